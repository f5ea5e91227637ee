/*
 * Plays a wiki forum's web API on top of FakeHttpServer, whose custom handler passes each request
 * to Impl::answer. That looks first for a scripted answer to the exact method and target, and
 * otherwise, in forum mode, lets serve act on topics kept in memory; with the forum off,
 * unscripted requests get a 404. Text written to a post goes through stored, which can alter it as
 * a sanitizer would, and comes back through postRead in the chosen form. The mutex mu covers the
 * state; answer takes it, and serve and its helpers count on it being held.
 */
#include "kit/fake_nodebb.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>
#include <utf8proc.h>

namespace kilncraft::testkit {

namespace {

using json = nlohmann::json;

constexpr std::string_view kPluginPrefix = "/api/v3/plugins/lanthorn-wiki/";
constexpr std::string_view kNoRoute = R"({"status":{"code":"not-found","message":"[[error:no-route]]"},"response":{}})";

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A query component with "+" as blank and %XX escapes decoded.
std::string unescape(std::string_view s) {
  std::string out;
  // "a%20b+c" becomes "a b c". A % with fewer than two characters after it is kept as it stands.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::map<std::string, std::string> queryOf(const std::string& target) {
  std::map<std::string, std::string> out;
  const size_t q = target.find('?');
  if (q == std::string::npos) return out;
  std::string_view rest = std::string_view(target).substr(q + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    const size_t eq = item.find('=');
    // An item without "=" gets an empty value, and a repeated name keeps its last one.
    out[unescape(item.substr(0, eq))] = eq == std::string_view::npos ? "" : unescape(item.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return out;
}

// The number after `prefix` in `path`, or -1.
int64_t idAfter(const std::string& path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return -1;
  const std::string rest = path.substr(prefix.size());
  // Digits only, to the end of the path: "/api/v3/posts/12" gives 12 and "/api/v3/posts/12/x"
  // gives -1, so a longer path is not taken for the post itself.
  if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoll(rest);
}

FakeAnswer reply(int status, const json& v) { return FakeAnswer{.status = status, .body = v.dump()}; }
FakeAnswer ok(const json& response) { return reply(200, json{{"status", {{"code", "ok"}}}, {"response", response}}); }
FakeAnswer failure(int status, const std::string& code) {
  // The HTTP status and the code inside the body are separate: failure(404, "no-post") carries the
  // message "[[error:no-post]]" and an empty response object.
  return reply(status, json{{"status", {{"code", code}, {"message", "[[error:" + code + "]]"}}}, {"response", json::object()}});
}

// The text as a forum's sanitizer of the kind `rewrite` stores it.
std::string rewrittenHTML(std::string text, FakeHTMLRewrite rewrite) {
  if (rewrite == FakeHTMLRewrite::None) return text;
  // The rewrites come in three groups: Unicode normal forms of the whole text here, line by line
  // changes next, and for the rest a scan that tells tags, comments and text apart.
  if (rewrite == FakeHTMLRewrite::NFC || rewrite == FakeHTMLRewrite::NFD) {
    utf8proc_uint8_t* out = nullptr;
    const auto option = rewrite == FakeHTMLRewrite::NFC ? UTF8PROC_COMPOSE : UTF8PROC_DECOMPOSE;
    const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                            static_cast<utf8proc_ssize_t>(text.size()), &out,
                                            static_cast<utf8proc_option_t>(UTF8PROC_STABLE | option));
    // A negative result, as for text that is not valid UTF-8, leaves the text as it was.
    if (n < 0) return text;
    std::string mapped(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
    // utf8proc allocates the result with malloc and leaves freeing it to the caller. The copy
    // above goes by length, as no terminating NUL was asked for.
    std::free(out);
    return mapped;
  }
  if (rewrite == FakeHTMLRewrite::TrailingBlanks || rewrite == FakeHTMLRewrite::LooseLinesInP) {
    std::string out;
    size_t from = 0;
    while (from < text.size()) {
      size_t end = text.find('\n', from);
      const bool last = end == std::string::npos;
      if (last) end = text.size();
      std::string line = text.substr(from, end - from);
      if (rewrite == FakeHTMLRewrite::TrailingBlanks) {
        // On a line of blanks only, find_last_not_of gives npos and npos + 1 wraps to 0, so the
        // whole line is emptied.
        line.erase(line.find_last_not_of(" \t") + 1);
      } else if (line.find_first_not_of(" \t") != std::string::npos && line[line.find_first_not_of(" \t")] != '<') {
        // Only a line whose first non-blank character is not "<" gets here, and its leading blanks
        // go inside the paragraph with it.
        line = "<p>" + line + "</p>";
      }
      out += line;
      if (!last) out += '\n';
      from = end + 1;
    }
    return out;
  }
  // Reindented changes blanks only between two of these tags.
  static const std::set<std::string> kBlock = {"div", "h1", "h2", "h3", "li", "ol", "p", "table",
                                                "tbody", "td", "th", "thead", "tr", "ul"};
  const auto replaceAll = [](std::string t, std::string_view from, std::string_view to) {
    for (size_t at = t.find(from); at != std::string::npos; at = t.find(from, at + to.size())) {
      t.replace(at, from.size(), to);
    }
    return t;
  };
  // The text between two tags (or a tag and a comment) as stored.
  const auto storedText = [&](std::string t) {
    // Only text between tags passes here, so quotes in attributes and comments keep their form
    // under these four kinds.
    switch (rewrite) {
      case FakeHTMLRewrite::QuotesAsDecimal: return replaceAll(std::move(t), "'", "&#39;");
      case FakeHTMLRewrite::QuotesAsNamed: return replaceAll(std::move(t), "'", "&apos;");
      case FakeHTMLRewrite::QuotesAsHex: return replaceAll(std::move(t), "'", "&#x27;");
      case FakeHTMLRewrite::QuotesAsCharacters:
        return replaceAll(replaceAll(std::move(t), "&#39;", "'"), "&#34;", "\"");
      default: return t;
    }
  };
  const auto nameOf = [](const std::string& tag) {  // tag: "<name ..." or "</name ..."
    // An end tag's name starts one further, behind the slash, so start and end tags give the same
    // name.
    size_t from = tag[1] == '/' ? 2 : 1, to = from;
    while (to < tag.size() && std::isalnum(static_cast<unsigned char>(tag[to])) != 0) ++to;
    return lower(tag.substr(from, to - from));
  };
  std::string out, pending, last;  // the text since the last tag, and that tag's name
  const auto flush = [&](const std::string& next) {
    // Both neighbours must be block tags. Between a ul and an li tag, blanks or nothing at all
    // become a newline and two tabs, while blanks beside an inline tag or a comment stay.
    if (rewrite == FakeHTMLRewrite::Reindented && kBlock.contains(last) && kBlock.contains(next) &&
        pending.find_first_not_of(" \t\n") == std::string::npos) {
      pending = "\n\t\t";
    }
    out += storedText(std::move(pending));
    pending.clear();
  };
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 4, "<!--") == 0) {
      // An unclosed comment runs to the end: npos is cut to size - 3, and + 3 gives the size. The
      // subtraction cannot go below zero, as the text holds at least the four characters just
      // matched.
      const size_t end = std::min(text.find("-->", i), text.size() - 3) + 3;
      flush("");
      out.append(text, i, end - i);
      last.clear();
      i = end;
      continue;
    }
    // A start or end tag begins with a letter.
    const size_t letter = i + 1 < text.size() && text[i + 1] == '/' ? i + 2 : i + 1;
    // "a < b" has a blank after the "<", so it counts as text.
    if (text[i] != '<' || letter >= text.size() || std::isalpha(static_cast<unsigned char>(text[letter])) == 0) {
      pending += text[i++];
      continue;
    }
    const size_t close = text.find('>', i);
    if (close == std::string::npos) {
      // A tag that is never closed is kept as text, and the flush at the end writes it.
      pending.append(text, i);
      break;
    }
    std::string tag = text.substr(i, close - i);  // without its ">"
    const std::string name = nameOf(tag);
    flush(name);
    if (rewrite == FakeHTMLRewrite::VoidSlash && tag == "<br") tag += " /";
    if (rewrite == FakeHTMLRewrite::BlankInTags && tag[1] != '/') tag += " ";
    if (rewrite == FakeHTMLRewrite::SingleQuotes) {
      // An apostrophe inside a value is escaped first, as a sanitizer must.
      bool quoted = false;
      std::string swapped;
      for (const char ch : tag) {
        if (ch == '"') quoted = !quoted;
        // title="it's" becomes title='it&#39;s'; an apostrophe outside double quotes is left
        // alone.
        swapped += ch == '"' ? "'" : (quoted && ch == '\'' ? "&#39;" : std::string(1, ch));
      }
      tag = std::move(swapped);
    }
    if (rewrite == FakeHTMLRewrite::AttributesReordered) {
      // The name, then each blank-separated attribute (blanks inside
      // quotes kept), put back in reverse order.
      std::vector<std::string> parts(1);
      bool quoted = false;
      for (const char ch : tag) {
        if (ch == '"') quoted = !quoted;
        if (ch == ' ' && !quoted) {
          parts.emplace_back();
        } else {
          parts.back() += ch;
        }
      }
      // The first part, the tag name, keeps its place: a href="x" title="y z" becomes a title="y
      // z" href="x".
      std::reverse(parts.begin() + 1, parts.end());
      tag.clear();
      for (const auto& part : parts) tag += (tag.empty() ? "" : " ") + part;
    }
    // The first b in the tag is its name, with or without a slash before it; attributes follow
    // untouched.
    if (rewrite == FakeHTMLRewrite::StrongForBold && name == "b") tag.replace(tag.find('b'), 1, "strong");
    if (rewrite == FakeHTMLRewrite::LinksMarked && name == "a" && tag[1] != '/') {
      tag += " rel=\"nofollow ugc\" class=\"plugin-link\"";
    }
    out.append(tag).push_back('>');
    last = name;
    i = close + 1;
  }
  flush("");
  return out;
}

}  // namespace

std::string ManagedWikiPage(const std::string& marker, const std::string& body, const std::string& manual) {
  // The hash is a fixed text, not worked out from the body. The manual section sits inside the
  // managed markers, after the body, and is left out with its own markers when empty.
  std::string page = "<!-- dkh-topdata-wiki:page=" + marker + " -->\n"
                     "<!-- dkh-topdata-wiki:managed:start hash=\"sha256:0\" -->\n" + body + "\n";
  if (!manual.empty()) {
    page += "<!-- dkh-topdata-wiki:manual:start id=\"user_bottom\" -->\n" + manual +
            "\n<!-- dkh-topdata-wiki:manual:end id=\"user_bottom\" -->\n";
  }
  return page + "<!-- dkh-topdata-wiki:managed:end -->\n";
}

struct FakeNodeBB::Impl {
  mutable std::mutex mu;
  // Keyed by method and full target, so the same path with another query is another script. served
  // counts the answers already given for a key.
  std::map<std::pair<std::string, std::string>, std::vector<NodeBBAnswer>> scripts;
  std::map<std::pair<std::string, std::string>, size_t> served;
  // The forum.
  bool forum = false;
  // Ordered by tid, which gives listings a steady order for their cursors. Tombstoned topics stay
  // here until purged.
  std::map<int64_t, FakeWikiTopic> topics;
  std::map<int64_t, int64_t> postTopic;  // pid -> tid
  std::map<int64_t, std::string> locks;  // tid -> token of the last lock
  std::set<std::string> refusedTitles;
  std::map<int64_t, int> refusedDeletions;
  std::optional<std::string> token;
  bool pluginAbsent = false;
  bool collideBySlug = false;
  FakePostReads postReads = FakePostReads::Source;
  bool rewriteEntities = false;
  FakeHTMLRewrite rewriteHTML = FakeHTMLRewrite::None;
  std::function<std::string(std::string)> rewriteStored, rewriteReads;
  int pageSize = 80;
  int64_t nextTID = 1, nextPID = 1, lockCount = 0;
  FakeHttpServer http;  // last: it stops before the rest goes

  int64_t add(FakeWikiTopic t) {
    // Id 0 means one is assigned. A given id moves the counter past it: after tid 10 the next is
    // at least 11, so an assigned id does not meet one given earlier.
    if (t.tid == 0) t.tid = nextTID;
    if (t.pid == 0) t.pid = nextPID;
    nextTID = std::max(nextTID, t.tid + 1);
    nextPID = std::max(nextPID, t.pid + 1);
    postTopic[t.pid] = t.tid;
    const int64_t tid = t.tid;
    topics[tid] = std::move(t);
    return tid;
  }

  FakeWikiTopic* topic(int64_t tid) {
    auto it = topics.find(tid);
    // A tombstoned topic counts as missing for reads, edits, locks and moves; hard-purge looks in
    // topics directly.
    return it == topics.end() || it->second.tombstoned ? nullptr : &it->second;
  }

  FakeWikiTopic* post(int64_t pid) {
    auto it = postTopic.find(pid);
    return it == postTopic.end() ? nullptr : topic(it->second);
  }

  // The text a written post is stored as.
  std::string stored(std::string text) const {
    // The steps run in this order: the HTML rewrite, then the entity change, then the test's own
    // function, which sees the result of the others.
    text = rewrittenHTML(std::move(text), rewriteHTML);
    if (rewriteEntities) {
      for (const auto& [from, to] : {std::pair{"&#39;", "&apos;"}, std::pair{"&#34;", "&quot;"}}) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
          text.replace(at, std::string_view(from).size(), to);
        }
      }
    }
    return rewriteStored ? rewriteStored(std::move(text)) : text;
  }

  json postRead(int64_t pid, const FakeWikiTopic& t) const {
    const std::string shown = rewriteReads ? rewriteReads(t.content) : t.content;
    json out{{"pid", pid}, {"tid", t.tid}, {"content", shown}};
    // Only this kind gives the source next to the content; a reader faced with the others has to
    // do without sourceContent.
    if (postReads == FakePostReads::Source) out["sourceContent"] = shown;
    if (postReads == FakePostReads::Neither) out.erase("content");
    if (postReads == FakePostReads::Empty) out["content"] = "";
    if (postReads == FakePostReads::Rendered) {
      std::string text = shown;
      // After an erase, at already points to the text behind the comment, so the search goes on
      // there. An unclosed comment takes the rest of the text with it.
      for (size_t at = text.find("<!--"); at != std::string::npos; at = text.find("<!--", at)) {
        const size_t end = text.find("-->", at);
        text.erase(at, end == std::string::npos ? std::string::npos : end + 3 - at);
      }
      out["content"] = text;
    }
    return out;
  }

  static json listed(const FakeWikiTopic& t) {
    json p{{"tid", t.tid}, {"cid", t.cid}, {"title", t.title}};
    for (const auto& [k, v] : {std::pair{"titleLeaf", &t.titleLeaf}, std::pair{"slug", &t.slug},
                               std::pair{"wikiPath", &t.wikiPath}, std::pair{"canonicalPath", &t.canonicalPath}}) {
      if (!v->empty()) p[k] = *v;
    }
    return p;
  }

  FakeAnswer listing(int64_t cid, const std::string& target) {
    const auto q = queryOf(target);
    int limit = pageSize;
    // A request may lower the page size but not raise it.
    if (auto it = q.find("limit"); it != q.end()) limit = std::min(limit, std::stoi(it->second));
    const std::string search = q.contains("q") ? lower(q.at("q")) : "";
    std::vector<const FakeWikiTopic*> hits;
    for (const auto& [tid, t] : topics) {
      const bool shown = t.cid == cid || std::find(t.alsoListedIn.begin(), t.alsoListedIn.end(), cid) !=
                                              t.alsoListedIn.end();
      if (!shown || t.tombstoned) continue;
      // Without a search only listed topics show; a search finds unlisted ones too, by title, slug
      // or wikiPath, whatever the case of ASCII letters. The line breaks between the fields keep a
      // one-line search from matching across two of them.
      if (search.empty() ? !t.listed
                         : lower(t.title + "\n" + t.slug + "\n" + t.wikiPath).find(search) ==
                               std::string::npos) {
        continue;
      }
      hits.push_back(&t);
    }
    size_t from = 0;
    if (auto it = q.find("after"); it != q.end()) {
      if (!it->second.starts_with("c")) return failure(400, "invalid-cursor");
      // The cursor is "c" and an index into the hits. With 5 hits and pages of 2, the answers
      // carry c2, then c4, then none. The hits are gathered anew each time, so a topic purged
      // between pages shifts those after it.
      from = std::stoul(it->second.substr(1));
    }
    json pages = json::array();
    size_t i = from;
    for (; i < hits.size() && i < from + static_cast<size_t>(limit); ++i) pages.push_back(listed(*hits[i]));
    json out{{"pages", pages}, {"hasMore", i < hits.size()}};
    if (i < hits.size()) out["nextCursor"] = "c" + std::to_string(i);
    return ok(out);
  }

  std::optional<FakeAnswer> serve(const RecordedRequest& req) {
    // The token is checked before everything else, so a wrong one gets 401 on unknown paths too.
    if (token && req.Header("Authorization") != "Bearer " + *token) {
      return FakeAnswer{.status = 401, .body = "Unauthorized"};
    }
    if (pluginAbsent && req.path.starts_with(kPluginPrefix)) return FakeAnswer{.status = 404, .body = "Not Found"};
    json body;
    if (!req.body.empty()) {
      body = json::parse(req.body, nullptr, false);
      if (body.is_discarded()) return failure(400, "invalid-json");
    }
    const auto num = [&](const char* k) -> int64_t {
      // A missing or mistyped field reads as 0, and in text below as "". Topic ids are never 0, so
      // a request without a tid finds no topic.
      return body.is_object() && body.contains(k) && body[k].is_number_integer() ? body[k].get<int64_t>() : 0;
    };
    const auto text = [&](const char* k) -> std::string {
      return body.is_object() && body.contains(k) && body[k].is_string() ? body[k].get<std::string>() : "";
    };
    const std::string& m = req.method;
    const std::string& p = req.path;
    if (m == "GET") {
      if (int64_t pid = idAfter(p, "/api/v3/posts/"); pid >= 0) {
        FakeWikiTopic* t = post(pid);
        if (t == nullptr) return failure(404, "no-post");
        return ok(postRead(pid, *t));
      }
      if (int64_t tid = idAfter(p, "/api/v3/topics/"); tid >= 0) {
        FakeWikiTopic* t = topic(tid);
        if (t == nullptr) return failure(404, "no-topic");
        return ok({{"tid", t->tid}, {"cid", t->cid}, {"title", t->title}, {"mainPid", t->pid}});
      }
      const std::string ns = "/api/v3/plugins/lanthorn-wiki/namespace/";
      if (p.starts_with(ns) && p.ends_with("/pages")) {
        // 6 is the length of "/pages": a path ending in "namespace/7/pages" leaves "7".
        return listing(std::stoll(p.substr(ns.size(), p.size() - ns.size() - 6)), req.target);
      }
    }
    if (m == "POST" && p == "/api/v3/topics") {
      const std::string title = text("title");
      if (num("cid") == 0 || title.empty()) return failure(400, "invalid-data");
      if (refusedTitles.contains(title)) return failure(400, "namespace-page-collision");
      if (collideBySlug) {
        for (const auto& [tid, t] : topics) {
          // The new title is lower-cased and compared with the slug, or with the lower-cased title
          // of a topic that has none: "Main Page" collides with "main page" in the same cid.
          // Tombstoned topics do not count.
          if (t.cid == num("cid") && !t.tombstoned && (t.slug.empty() ? lower(t.title) : t.slug) == lower(title)) {
            return failure(400, "namespace-page-collision");
          }
        }
      }
      FakeWikiTopic t{.cid = num("cid"), .title = title, .content = stored(text("sourceContent")), .slug = lower(title)};
      t.note = text("_uid_note");
      const int64_t tid = add(std::move(t));
      return ok({{"tid", tid}, {"mainPid", topics[tid].pid}, {"title", title}});
    }
    if (m == "PUT" && p == "/api/v3/plugins/lanthorn-wiki/edit-lock") {
      FakeWikiTopic* t = topic(num("tid"));
      if (t == nullptr) return failure(404, "no-topic");
      // A new lock replaces the last one, whose token then no longer works. lockCount only grows,
      // so tokens are not repeated.
      locks[t->tid] = "lock-" + std::to_string(t->tid) + "-" + std::to_string(++lockCount);
      return ok({{"token", locks[t->tid]}});
    }
    if (int64_t pid = idAfter(p, "/api/v3/posts/"); m == "PUT" && pid >= 0) {
      FakeWikiTopic* t = post(pid);
      if (t == nullptr) return failure(404, "no-post");
      const auto lock = locks.find(t->tid);
      if (lock == locks.end() || lock->second != text("wikiEditLockToken")) return failure(409, "wiki-edit-locked");
      // A lock is good for one write; the next edit must ask for another. A refused write leaves
      // the lock in place.
      locks.erase(lock);
      t->content = stored(text("sourceContent"));
      t->note = text("_uid_note");
      t->listed = true;  // indexed once written
      return ok(json::object());
    }
    if (m == "PUT" && p == "/api/v3/plugins/lanthorn-wiki/page/move") {
      FakeWikiTopic* t = topic(num("tid"));
      if (t == nullptr) return failure(404, "no-topic");
      // Both fields are taken as sent, so a move has to name the cid and the title even if one
      // stays the same.
      t->cid = num("cid");
      t->title = text("title");
      return ok(json::object());
    }
    if (m == "PUT" && p == "/api/v3/plugins/lanthorn-wiki/page/tombstone") {
      FakeWikiTopic* t = topic(num("tid"));
      if (t == nullptr) return failure(404, "no-topic");
      // Checked before the mark is set, so a refused topic stays live.
      if (auto r = refusedDeletions.find(t->tid); r != refusedDeletions.end()) {
        return failure(r->second, "no-privileges");
      }
      t->tombstoned = true;
      return ok(json::object());
    }
    if (m == "DELETE" && p == "/api/v3/plugins/lanthorn-wiki/page/hard-purge") {
      auto it = topics.find(num("tid"));
      if (it == topics.end()) return failure(404, "no-topic");
      // Purging takes two steps: the topic must be tombstoned first.
      if (!it->second.tombstoned) return failure(409, "not-tombstoned");
      postTopic.erase(it->second.pid);
      topics.erase(it);
      return ok(json::object());
    }
    return FakeAnswer{.status = 404, .body = std::string(kNoRoute)};
  }

  std::optional<FakeAnswer> answer(const RecordedRequest& req) {
    NodeBBAnswer a{404, std::string(kNoRoute)};
    bool scripted = false;
    {
      std::lock_guard lock(mu);
      const auto key = std::pair{req.method, req.target};
      if (auto it = scripts.find(key); it != scripts.end() && !it->second.empty()) {
        size_t& n = served[key];
        // The last answer repeats: with two scripted, requests get the first, the second, then the
        // second again.
        a = it->second[std::min(n, it->second.size() - 1)];
        ++n;
        scripted = true;
      }
    }
    // Called without the lock, so that it may change the forum through the public methods, which
    // take mu themselves.
    if (a.before) a.before();
    {
      std::lock_guard lock(mu);
      if (scripted) {
        // The forum carries the request out but the client sees a 504, as when an answer is lost
        // on the way back.
        if (a.lost && forum) {
          serve(req);
          return FakeAnswer{.status = 504, .body = "Gateway Timeout"};
        }
        // Here the request takes effect too, but the scripted answer goes out; otherwise a status
        // of 0 hands the whole request to the forum.
        if (a.acted && forum) {
          serve(req);
        } else if (a.status == 0 && forum) {
          return serve(req);
        }
      } else if (forum) {
        return serve(req);
      }
    }
    // Outside the lock, so other requests go on meanwhile. The returns above skip the wait.
    if (a.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.delay_ms));
    FakeAnswer out{.status = a.status, .body = a.body, .headers = a.headers, .endless = a.endless};
    return out;
  }
};

FakeNodeBB::FakeNodeBB(bool forum) : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  impl->forum = forum;
  // http lives inside Impl and stops first, so the raw pointer stays good for each call.
  impl->http.Handle([impl](const RecordedRequest& req) { return impl->answer(req); });
}

FakeNodeBB::~FakeNodeBB() = default;

int FakeNodeBB::port() const { return impl_->http.port(); }
std::string FakeNodeBB::url() const { return impl_->http.url(); }

void FakeNodeBB::Script(const std::string& method, const std::string& target, std::vector<NodeBBAnswer> answers) {
  std::lock_guard lock(impl_->mu);
  const auto key = std::pair{method, target};
  impl_->scripts[key] = std::move(answers);
  // The count starts over, so a new script plays from its first answer.
  impl_->served.erase(key);
}

void FakeNodeBB::Answer(const std::string& method, const std::string& target, std::string body, int status) {
  // A list of one, which repeats for each such request.
  Script(method, target, {NodeBBAnswer{.status = status, .body = std::move(body)}});
}

int64_t FakeNodeBB::AddTopic(FakeWikiTopic topic) {
  std::lock_guard lock(impl_->mu);
  return impl_->add(std::move(topic));
}

std::optional<FakeWikiTopic> FakeNodeBB::Topic(int64_t tid) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->topics.find(tid);
  // Looks in topics itself, so tombstoned ones are returned too.
  if (it == impl_->topics.end()) return std::nullopt;
  return it->second;
}

std::vector<FakeWikiTopic> FakeNodeBB::Topics() const {
  std::lock_guard lock(impl_->mu);
  std::vector<FakeWikiTopic> out;
  for (const auto& [tid, t] : impl_->topics) out.push_back(t);
  return out;
}

void FakeNodeBB::EditPost(int64_t tid, std::string content) {
  std::lock_guard lock(impl_->mu);
  // Sets the text as given, past stored and the edit lock; at throws for an unknown tid.
  impl_->topics.at(tid).content = std::move(content);
}

void FakeNodeBB::RefuseCreate(std::string title) {
  std::lock_guard lock(impl_->mu);
  impl_->refusedTitles.insert(std::move(title));
}

void FakeNodeBB::CollideBySlug(bool on) {
  std::lock_guard lock(impl_->mu);
  impl_->collideBySlug = on;
}

void FakeNodeBB::RefuseDeletion(int64_t tid, int status) {
  std::lock_guard lock(impl_->mu);
  if (status == 0) {
    impl_->refusedDeletions.erase(tid);
  } else {
    impl_->refusedDeletions[tid] = status;
  }
}

void FakeNodeBB::RequireToken(std::string token) {
  std::lock_guard lock(impl_->mu);
  impl_->token = std::move(token);
}

void FakeNodeBB::SetPluginAbsent(bool absent) {
  std::lock_guard lock(impl_->mu);
  impl_->pluginAbsent = absent;
}

void FakeNodeBB::SetPostReads(FakePostReads reads) {
  std::lock_guard lock(impl_->mu);
  impl_->postReads = reads;
}

void FakeNodeBB::RewriteHTML(FakeHTMLRewrite rewrite) {
  std::lock_guard lock(impl_->mu);
  impl_->rewriteHTML = rewrite;
}

void FakeNodeBB::RewriteStored(std::function<std::string(std::string)> rewrite) {
  std::lock_guard lock(impl_->mu);
  impl_->rewriteStored = std::move(rewrite);
}

void FakeNodeBB::RewriteReads(std::function<std::string(std::string)> rewrite) {
  std::lock_guard lock(impl_->mu);
  impl_->rewriteReads = std::move(rewrite);
}

void FakeNodeBB::RewriteEntities(bool on) {
  std::lock_guard lock(impl_->mu);
  impl_->rewriteEntities = on;
}

void FakeNodeBB::SetListingPageSize(int n) {
  std::lock_guard lock(impl_->mu);
  impl_->pageSize = n;
}

std::vector<RecordedRequest> FakeNodeBB::Requests() const { return impl_->http.Requests(); }

std::vector<RecordedRequest> FakeNodeBB::Requests(const std::string& method, const std::string& target) const {
  std::vector<RecordedRequest> out;
  // Requests() returns a copy, so moving out of it leaves the log alone.
  for (auto& r : impl_->http.Requests()) {
    if (r.method == method && r.target == target) out.push_back(std::move(r));
  }
  return out;
}

size_t FakeNodeBB::Count(const std::string& method, const std::string& target) const {
  // Goes by the full target with its query, where FakeHttpServer::Count goes by the path.
  return Requests(method, target).size();
}

void FakeNodeBB::ClearRequests() { impl_->http.ClearRequests(); }

}  // namespace kilncraft::testkit
