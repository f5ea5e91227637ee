// Reading NodeBB's answers: generic JSON values whose shape varies between
// endpoints and versions (results wrapped in "response", posts as
// "postData" or "mainPost", camel or snake case, ids as numbers or text).
// What is missing reads as "", 0 or false.
#include <nlohmann/json.hpp>

#include <limits>

#include "base/format.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "wikideploy/internal/nodebb_response.hpp"

namespace kilncraft::wikideploy {

namespace {

using json = nlohmann::json;

// A key that is present with a JSON null yields a pointer to that null value, not nullptr, so
// callers still test the type. The pointer aims into `object` and lasts only as long as it does.
const json* member(const json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Nothing is converted: a number, null or object under `name` reads as "" just as an absent member
// does.
std::string jsonTextMember(const json& object, std::string_view name) {
  const json* v = member(object, name);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// Follows "response" members (and, for posts, "postData") down to the
// object that holds the result.
const json& unwrap(const json& value, bool postData) {
  const json* v = &value;
  while (v->is_object()) {
    // "response" is tried before "postData" at each level, so {"response":{"postData":{"pid":5}}}
    // ends at the object with the pid. A wrapper may hold a non-object, which ends the loop and is
    // returned as it is; hence the is_object checks in the callers.
    if (const json* r = member(*v, "response")) {
      v = r;
    } else if (const json* p = postData ? member(*v, "postData") : nullptr) {
      v = p;
    } else {
      break;
    }
  }
  return *v;
}

}  // namespace

int64_t intFromAny(const json* value) {
  if (value == nullptr) return 0;
  // This test has to precede is_number_integer, which is also true for unsigned numbers. A value
  // above the int64 maximum gives 0 instead of wrapping to a negative id.
  if (value->is_number_unsigned()) {
    const auto u = value->get<uint64_t>();
    return u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(u) : 0;
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  if (value->is_number_float()) return base::TruncateToInt64(value->get<double>());
  if (value->is_string()) {
    int64_t n = 0;
    // `n` counts only when the scan reports no fault, so the text "42" gives 42 and unparsable
    // text gives 0.
    return base::ScanInt(value->get_ref<const std::string&>(), 10, 64, n) == base::NumFault::None ? n : 0;
  }
  return 0;
}

bool boolFromAny(const json* value) {
  if (value == nullptr) return false;
  if (value->is_boolean()) return value->get<bool>();
  // The match is exact and case-sensitive: "true" and "1" are true, "True" is false. JSON numbers
  // fall through to false.
  if (value->is_string()) {
    const auto& s = value->get_ref<const std::string&>();
    return s == "true" || s == "1";
  }
  return false;
}

// The first name that holds a string wins, even an empty one: with "title" as "" and "titleRaw" as
// "Home" the result is "". firstInt differs, since it passes over zeros.
std::string firstString(const json& object, std::initializer_list<std::string_view> names) {
  for (const auto name : names) {
    const json* v = member(object, name);
    if (v != nullptr && v->is_string()) return v->get<std::string>();
  }
  return "";
}

// A zero counts as missing, so {"pid":0,"mainPid":12} asked for pid and then mainPid gives 12.
int64_t firstInt(const json& object, std::initializer_list<std::string_view> names) {
  for (const auto name : names) {
    if (const int64_t n = intFromAny(member(object, name)); n != 0) return n;
  }
  return 0;
}

namespace {

// A post (or a topic through its main post), its answer's status aside.
nodeBBPost parsePost(const json& value) {
  const json& v = unwrap(value, true);
  nodeBBPost post;
  if (!v.is_object()) return post;
  if (const json* main = member(v, "mainPost")) {
    // The main post's own values take precedence and the topic around it fills only the gaps.
    // {"tid":7,"mainPid":12,"mainPost":{"content":"x"}} gives PID 12, TID 7 and Content "x".
    post = parsePost(*main);
    if (post.TID == 0) post.TID = intFromAny(member(v, "tid"));
    if (post.PID == 0) post.PID = intFromAny(member(v, "mainPid"));
    if (post.Title.empty()) post.Title = firstString(v, {"title", "titleRaw", "title_raw"});
    return post;
  }
  // A topic object without a "mainPost" still yields the id of its main post through "mainPid".
  post.PID = firstInt(v, {"pid", "mainPid"});
  post.TID = intFromAny(member(v, "tid"));
  post.Title = firstString(v, {"title", "titleRaw", "title_raw"});
  post.SourceContent = firstString(v, {"sourceContent", "source_content"});
  // An empty source falls back to "content", so Content alone does not tell which of the two it
  // came from; SourceSent below records whether a source was sent.
  post.Content = !post.SourceContent.empty() ? post.SourceContent : jsonTextMember(v, "content");
  // The flags record that a string was sent, not that it holds text: {"content":""} sets Text but
  // leaves SourceSent false, which keeps an empty post distinct from an answer without any content
  // member.
  for (const std::string_view name : {"sourceContent", "source_content", "content"}) {
    const json* text = member(v, name);
    const bool sent = text != nullptr && text->is_string();
    post.Text = post.Text || sent;
    if (name != "content") post.SourceSent = post.SourceSent || sent;
  }
  return post;
}

}  // namespace

nodeBBPost parseNodeBBPost(const json& value) {
  nodeBBPost post = parsePost(value);
  // The status is read from the whole answer, because it sits beside the "response" that parsePost
  // descends into.
  post.Answer = nodeBBAnswerMessage(value);
  return post;
}

nodeBBWikiPageList parseNodeBBWikiPageList(const json& value) {
  const json& v = unwrap(value, false);
  nodeBBWikiPageList list;
  if (!v.is_object()) return list;
  // Without a "pages" array the list stays empty, but the cursor and HasMore are still read below.
  // Entries that are not objects are skipped, while one without a tid is kept with TID 0.
  if (const json* pages = member(v, "pages"); pages != nullptr && pages->is_array()) {
    for (const json& p : *pages) {
      if (!p.is_object()) continue;
      list.Pages.push_back({
          .TID = intFromAny(member(p, "tid")),
          .Title = jsonTextMember(p, "title"),
          .TitleLeaf = firstString(p, {"titleLeaf", "title_leaf"}),
          .Slug = jsonTextMember(p, "slug"),
          .WikiPath = firstString(p, {"wikiPath", "wiki_path"}),
          .CanonicalPath = firstString(p, {"canonicalPath", "canonical_path"}),
          .CID = intFromAny(member(p, "cid")),
      });
    }
  }
  list.NextCursor = firstString(v, {"nextCursor", "next_cursor"});
  list.HasMore = boolFromAny(member(v, "hasMore"));
  return list;
}

std::string parseNodeBBEditLock(const json& value) { return jsonTextMember(unwrap(value, false), "token"); }

// With code "forbidden" and message "No access" the result is "No access" (status "forbidden"),
// quotes included. A message is reported even when the code is "ok"; without one, "ok" or an empty
// code gives "".
std::string nodeBBAnswerMessage(const json& value) {
  const json* status = member(value, "status");
  if (status == nullptr) return "";
  const std::string code = jsonTextMember(*status, "code");
  const std::string message = jsonTextMember(*status, "message");
  if (!base::IsBlank(message)) {
    return code.empty() ? base::Sprintf("%q", message) : base::Sprintf("%q (status %q)", message, code);
  }
  if (code.empty() || code == "ok") return "";
  return base::Sprintf("status %q", code);
}

// The leading line break lets callers append the result straight to an error text; an empty answer
// adds nothing.
std::string answeredLine(std::string_view answer) {
  return answer.empty() ? "" : base::Sprintf("\nthe forum answered %s", answer);
}

// Stricter than nodeBBAnswerMessage about what counts as an error: a status whose code is missing,
// not text or "ok" gives "", whatever its message says.
std::string nodeBBAnswerError(const json& value) {
  const json* status = member(value, "status");
  const json* code = status != nullptr ? member(*status, "code") : nullptr;
  if (code == nullptr || !code->is_string() || code->get_ref<const std::string&>() == "ok") return "";
  return nodeBBAnswerMessage(value);
}

// The topic id decides when there is one, as in "tid:42". Otherwise the first non-blank text in
// the listed order is trimmed and lower-cased, so entries differing only in case or outer blanks
// share an identity. An entry with none of these gives "".
std::string nodeBBWikiPageIdentity(const nodeBBWikiPage& page) {
  if (page.TID != 0) return base::Sprintf("tid:%d", page.TID);
  for (const std::string* s : {&page.WikiPath, &page.CanonicalPath, &page.Slug, &page.Title}) {
    const std::string_view t = base::TrimSpace(*s);
    if (!t.empty()) return base::ToLower(t);
  }
  return "";
}

}  // namespace kilncraft::wikideploy
