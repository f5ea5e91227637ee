// What people wrote in a remote page, and a merge that loses none of it.
// Every step is one pass over the page (a post may hold many thousand
// manual sections).
#include "wikideploy/internal/keep.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/format.hpp"
#include "base/html.hpp"
#include "base/text.hpp"
#include "wikideploy/page_format.hpp"

namespace kilncraft::wikideploy {

namespace {

using namespace markers;
constexpr size_t kNotFound = std::string_view::npos;
using markedSpan = std::pair<size_t, size_t>;  // [first, second)

// The end of the comment that begins at or after `from`, past its "-->".
size_t commentEnd(std::string_view text, size_t from) {
  const size_t close = base::IndexFrom(text, kCommentEnd, from);
  return close == kNotFound ? text.size() : close + kCommentEnd.size();
}

size_t findEither(std::string_view text, std::string_view a, std::string_view b) {
  const size_t at = base::IndexFrom(text, a);
  return at != kNotFound ? at : base::IndexFrom(text, b);
}

// A page's complete manual sections in page order, repeated ids included.
std::vector<ManualSectionAt> sectionsOf(std::string_view text) {
  std::vector<ManualSectionAt> out;
  ScanManualSections(text, [&](const ManualSectionAt& s) { out.push_back(s); });
  return out;
}

// The stretches of `text` that belong to markers or to what they enclose.
std::vector<markedSpan> markedSpans(std::string_view text, const std::vector<ManualSectionAt>& sections) {
  std::vector<markedSpan> out;
  out.reserve(sections.size() + 3);
  size_t pageEnd = 0;
  if (const size_t page = base::IndexFrom(text, kPageMarkerStart); page != kNotFound) {
    pageEnd = commentEnd(text, page);
    out.emplace_back(page, pageEnd);
  }
  for (const ManualSectionAt& s : sections) out.emplace_back(s.start, s.end_end);
  const size_t start = findEither(text, kManagedStart, kMarkdownStart);
  const size_t end = findEither(text, kManagedEnd, kMarkdownEnd);
  size_t endEnd = kNotFound;
  if (end != kNotFound) {
    endEnd = end + (text.substr(end).starts_with(kManagedEnd) ? kManagedEnd.size() : kMarkdownEnd.size());
  }
  if (start != kNotFound && end != kNotFound && start < end) {
    out.emplace_back(start, endEnd);
  } else {
    if (start != kNotFound) {
      const size_t manual = base::IndexFrom(text, kManualStart, start + 1);
      out.emplace_back(start, manual == kNotFound ? text.size() : manual);
    }
    if (end != kNotFound) out.emplace_back(std::min(pageEnd, end), endEnd);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The trimmed, non-blank stretches of `text` outside every marked span, in
// page order.
std::vector<std::string_view> looseText(std::string_view text, const std::vector<ManualSectionAt>& sections) {
  std::vector<std::string_view> out;
  size_t at = 0;
  const auto take = [&](size_t to) {
    if (to > at) {
      const std::string_view piece = base::TrimSpace(text.substr(at, to - at));
      if (!piece.empty()) out.push_back(piece);
    }
  };
  for (const auto& [from, to] : markedSpans(text, sections)) {
    take(from);
    at = std::max(at, to);
  }
  take(text.size());
  return out;
}

// The dropped text; with `first`, only up to the first piece found dropped.
droppedRemoteText dropped(std::string_view remote, std::string_view merged, bool first) {
  droppedRemoteText out;
  const std::vector<ManualSectionAt> remoteSections = sectionsOf(remote);
  // Each section the merged text holds, by its text (which names its id),
  // counted: a repeated section is kept only as often as it is held.
  std::unordered_map<std::string, size_t> held;
  ScanManualSections(merged, [&](const ManualSectionAt& s) { ++held[s.Text(merged)]; });
  for (const ManualSectionAt& s : remoteSections) {
    std::string text = s.Text(remote);
    const auto it = held.find(text);
    if (it != held.end() && it->second > 0) {
      --it->second;
      continue;
    }
    out.Sections.push_back(std::move(text));
    if (first) return out;
  }
  // Loose text is looked for after the last piece found (a merge keeps it
  // in page order), then anywhere.
  size_t cursor = 0;
  for (const std::string_view piece : looseText(remote, remoteSections)) {
    size_t at = base::IndexFrom(merged, piece, cursor);
    if (at == kNotFound) at = base::IndexFrom(merged.substr(0, std::min(merged.size(), cursor + piece.size())), piece);
    if (at != kNotFound) {
      cursor = std::max(cursor, at + piece.size());
      continue;
    }
    out.Loose.emplace_back(piece);
    if (first) return out;
  }
  return out;
}

}  // namespace

droppedRemoteText remoteTextDropped(std::string_view remote, std::string_view merged) {
  return dropped(remote, merged, false);
}

bool dropsRemoteText(std::string_view remote, std::string_view merged) {
  return !dropped(remote, merged, true).empty();
}

std::string mergeKeepingRemoteText(std::string_view remote, std::string_view local) {
  std::string out = mergeManagedContent(remote, local);
  if (!extractManagedRegion(remote).Found) out = mergeManualRegions(out, remote);
  const droppedRemoteText lost = remoteTextDropped(remote, out);
  if (lost.empty()) return out;
  // A dropped copy of a section whose id the result holds goes before the
  // first section of that id (copies of one id keep their order); the
  // others follow the result.
  std::unordered_map<std::string_view, size_t> firstOf;
  ScanManualSections(out, [&](const ManualSectionAt& s) { firstOf.try_emplace(s.id, s.start); });
  std::vector<std::pair<size_t, const std::string*>> before;
  std::string tail;
  for (const std::string& section : lost.Sections) {
    const std::string id = markerID(section.substr(0, section.find(kCommentEnd)));
    if (const auto it = firstOf.find(id); it != firstOf.end()) {
      before.emplace_back(it->second, &section);
      continue;
    }
    tail.append(section).push_back('\n');
  }
  if (!before.empty()) {
    std::stable_sort(before.begin(), before.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string with;
    with.reserve(out.size() + tail.size());
    size_t pos = 0;
    for (const auto& [at, section] : before) {
      with.append(out, pos, at - pos).append(*section).push_back('\n');
      pos = at;
    }
    with.append(out, pos);
    out = std::move(with);
  }
  if (!tail.empty()) {
    if (!out.empty() && !out.ends_with('\n')) out += '\n';
    out += tail;
  }
  if (lost.Loose.empty()) return out;
  const std::string loose = base::JoinStrings(lost.Loose, "\n");
  const size_t last = out.rfind(kManualEndID);
  if (last != std::string::npos) {
    out.insert(last, loose + "\n");
    return out;
  }
  if (!out.empty() && !out.ends_with('\n')) out += '\n';
  out.append(kManualStartID).append("user_bottom\" -->\n").append(loose).append("\n");
  out.append(kManualEndID).append("user_bottom\" -->\n");
  return out;
}

// ---- comparing what NodeBB holds with what was written

namespace {

bool isTagNameByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == ':'; }
bool isBlankByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool allBlank(std::string_view s) { return std::all_of(s.begin(), s.end(), isBlankByte); }

// `lower`: the element name in lower case.
bool isVoidElement(std::string_view lower) {
  static constexpr std::string_view kVoid[] = {"area", "base", "br",   "col",   "embed", "hr",    "img",
                                               "input", "link", "meta", "param", "source", "track", "wbr"};
  return std::find(std::begin(kVoid), std::end(kVoid), lower) != std::end(kVoid);
}

// The block-level and table elements: white space that stands between two
// of their tags (or such a tag and a comment) is no text of the page, and a
// forum that indents its HTML anew changes only that.
bool isBlockElement(std::string_view lower) {
  static constexpr std::string_view kBlock[] = {
      "address", "article", "aside",  "blockquote", "body",   "caption", "center",  "col",   "colgroup", "dd",
      "details", "dialog",  "dir",    "div",        "dl",     "dt",      "fieldset", "figcaption", "figure", "footer",
      "form",    "h1",      "h2",     "h3",         "h4",     "h5",      "h6",      "head",  "header",   "hgroup",
      "hr",      "html",    "legend", "li",         "main",   "menu",    "nav",     "ol",    "p",        "pre",
      "section", "summary", "table",  "tbody",      "td",     "tfoot",   "th",      "thead", "tr",       "ul"};
  return std::find(std::begin(kBlock), std::end(kBlock), lower) != std::end(kBlock);
}

// One start or end tag as it stands in a text: views into that text.
struct tagRead {
  bool end = false;  // "</name"
  std::string_view name;
  std::vector<std::pair<std::string_view, std::optional<std::string_view>>> attrs;  // no value: nullopt
  bool selfClosing = false;  // closed by "/>"
  size_t past = 0;           // the position past its ">"
};

// The tag that starts at text[at] ("<" then a letter, or "</" then one);
// nothing when it does not close before the text ends or another "<".
std::optional<tagRead> readTag(std::string_view text, size_t at) {
  tagRead t;
  size_t i = at + 1;
  if (i < text.size() && text[i] == '/') {
    t.end = true;
    ++i;
  }
  const size_t name = i;
  while (i < text.size() && isTagNameByte(text[i])) ++i;
  if (i == name) return std::nullopt;
  t.name = text.substr(name, i - name);
  for (;;) {
    while (i < text.size() && isBlankByte(text[i])) ++i;
    if (i >= text.size() || text[i] == '<') return std::nullopt;
    if (text[i] == '>') break;
    if (text[i] == '/') {
      size_t j = i + 1;
      while (j < text.size() && isBlankByte(text[j])) ++j;
      if (j < text.size() && text[j] == '>') {
        t.selfClosing = true;
        i = j;
        break;
      }
    }
    const size_t key = i;
    while (i < text.size() && !isBlankByte(text[i]) && text[i] != '=' && text[i] != '>' && text[i] != '<' &&
           (text[i] != '/' || i == key)) {
      ++i;
    }
    const std::string_view k = text.substr(key, i - key);
    size_t j = i;
    while (j < text.size() && isBlankByte(text[j])) ++j;
    if (j >= text.size() || text[j] != '=') {
      t.attrs.emplace_back(k, std::nullopt);
      continue;
    }
    ++j;
    while (j < text.size() && isBlankByte(text[j])) ++j;
    if (j >= text.size()) return std::nullopt;
    std::string_view value;
    if (text[j] == '"' || text[j] == '\'') {
      const size_t close = text.find(text[j], j + 1);
      if (close == kNotFound) return std::nullopt;
      value = text.substr(j + 1, close - j - 1);
      i = close + 1;
    } else {
      i = j;
      while (i < text.size() && !isBlankByte(text[i]) && text[i] != '>' && text[i] != '<') ++i;
      value = text.substr(j, i - j);
    }
    t.attrs.emplace_back(k, value);
  }
  t.past = i + 1;
  return t;
}

// The name of a raw text element ("script", "style") in lower case: its
// content is no markup, and no reference in it stands for a character;
// "" for any other name.
std::string_view rawTextElement(std::string_view name) {
  if (name.size() == 6 && base::EqualFold(name, "script")) return "script";
  if (name.size() == 5 && base::EqualFold(name, "style")) return "style";
  return {};
}

// Where the raw text of element `lower` (rawTextElement) that begins at
// `from` ends: at its end tag ("</" and the name in any case, then a
// blank, "/" or ">"), else at the end of the text.
size_t rawTextEnd(std::string_view text, std::string_view lower, size_t from) {
  for (size_t lt = base::IndexFrom(text, "</", from); lt != kNotFound; lt = base::IndexFrom(text, "</", lt + 2)) {
    const size_t past = lt + 2 + lower.size();
    if (past > text.size()) break;
    if (!base::EqualFold(text.substr(lt + 2, lower.size()), lower)) continue;
    if (past == text.size() || isBlankByte(text[past]) || text[past] == '/' || text[past] == '>') return lt;
  }
  return text.size();
}

// One part of an HTML text as scanHTML reads it, with the text before it.
struct htmlPart {
  enum class kind { comment, tag, end };
  kind what = kind::end;
  std::string_view before;       // the text since the last part (may be empty)
  std::string_view comment;      // a comment: all of it, "<!--" to "-->"
  const tagRead* tag = nullptr;  // a start or end tag
  std::string_view raw;          // after a <script> or <style> start tag: its raw text
};

// Reads `text` in one pass, part by part: each comment, each tag (with the
// raw text that follows a <script> or <style> start tag; no tag or comment
// is read in raw text), then the end of the text. A "<" that starts
// neither is text, and so is one whose next byte `candidate` (when given)
// refuses: a caller that needs some tags alone passes over the others.
template <class Visit>
void scanHTML(std::string_view text, Visit&& visit, bool (*candidate)(char) = nullptr) {
  size_t pos = 0;
  for (size_t lt = text.find('<'); lt != kNotFound; lt = text.find('<', lt + 1)) {
    if (text.substr(lt).starts_with("<!--")) {
      const size_t end = commentEnd(text, lt);
      visit(htmlPart{.what = htmlPart::kind::comment,
                     .before = text.substr(pos, lt - pos),
                     .comment = text.substr(lt, end - lt)});
      pos = end;
      lt = end - 1;
      continue;
    }
    if (candidate != nullptr && (lt + 1 >= text.size() || !candidate(text[lt + 1]))) continue;
    const auto tag = readTag(text, lt);
    if (!tag) continue;
    size_t past = tag->past;
    std::string_view raw;
    if (const std::string_view name = tag->end ? std::string_view() : rawTextElement(tag->name); !name.empty()) {
      const size_t end = rawTextEnd(text, name, past);
      raw = text.substr(past, end - past);
      past = end;
    }
    visit(htmlPart{.what = htmlPart::kind::tag, .before = text.substr(pos, lt - pos), .tag = &*tag, .raw = raw});
    pos = past;
    lt = pos - 1;
  }
  visit(htmlPart{.what = htmlPart::kind::end, .before = text.substr(pos)});
}

// The raw text of the <script> and <style> elements of `text`, in text
// order.
std::vector<markedSpan> rawTextSpans(std::string_view text) {
  std::vector<markedSpan> out;
  scanHTML(
      text,
      [&](const htmlPart& p) {
        if (p.raw.empty()) return;
        const auto at = static_cast<size_t>(p.raw.data() - text.data());
        out.emplace_back(at, at + p.raw.size());
      },
      // Only a name that starts with "s" can be one.
      [](char c) { return (c | 0x20) == 's'; });
  return out;
}

// Whether the element `lower` keeps its white space as text a reader sees.
bool keepsWhiteSpace(std::string_view lower) { return lower == "pre" || lower == "textarea"; }

// Whether a blank (a space, tab, form feed or carriage return) stands just
// before a line's end in `text`.
bool hasTrailingBlanks(std::string_view text) {
  for (size_t nl = text.find('\n'); nl != kNotFound; nl = text.find('\n', nl + 1)) {
    if (nl > 0 && text[nl - 1] != '\n' && isBlankByte(text[nl - 1])) return true;
  }
  return false;
}

// `text` without the blanks that stand just before a line's end: white
// space no reader sees outside the elements that keep it.
std::string withoutTrailingBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t nl = text.find('\n'); nl != kNotFound; nl = text.find('\n', nl + 1)) {
    size_t end = nl;
    while (end > pos && isBlankByte(text[end - 1])) --end;
    out.append(text, pos, end - pos).push_back('\n');
    pos = nl + 1;
  }
  out.append(text, pos);
  return out;
}

// A tag in one form: single blanks between its parts, every value
// double-quoted and escaped one way (whatever its quotes and references
// were), the "/" of a void element dropped. `canonical` also lower-cases
// the names, sorts the attributes by name and gives each its value (a
// valueless one ""), as serialising HTML does. `name`, when given, is
// written for the tag's own (canonical only).
std::string writtenTag(const tagRead& t, bool canonical, std::string_view name = {}) {
  const std::string lower = base::ToLowerASCII(t.name);
  std::string out = t.end ? "</" : "<";
  out.append(!name.empty() ? name : canonical ? std::string_view(lower) : t.name);
  auto attrs = t.attrs;
  if (canonical) {
    std::stable_sort(attrs.begin(), attrs.end(), [](const auto& a, const auto& b) {
      return base::ToLowerASCII(a.first) < base::ToLowerASCII(b.first);
    });
  }
  for (const auto& [key, value] : attrs) {
    out.push_back(' ');
    out.append(canonical ? base::ToLowerASCII(key) : std::string(key));
    if (value) {
      out.append("=\"").append(base::EscapeString(base::UnescapeString(*value))).push_back('"');
    } else if (canonical) {
      out.append("=\"\"");
    }
  }
  if (t.selfClosing && !isVoidElement(lower)) out += " /";
  out.push_back('>');
  return out;
}

// The hashed text of the managed region of canonicalHTML(text) (else of
// the whole text): what a read-back is compared by.
std::string comparedRegion(std::string_view text) {
  const std::string canonical = canonicalHTML(text);
  const ManagedRegion region = extractManagedRegion(canonical);
  std::string out;
  NormalizePreservedTo(region.Found ? std::string_view(region.Region) : base::TrimSpace(canonical),
                       [&](std::string_view piece) { out.append(piece); });
  return out;
}

// Some of `text` around position `at`, cut at character boundaries.
std::string around(std::string_view text, size_t at) {
  constexpr size_t kBefore = 24, kAfter = 40;
  const auto continuation = [&](size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  size_t from = at > kBefore ? at - kBefore : 0;
  while (from > 0 && continuation(from)) --from;
  size_t to = std::min(text.size(), at + kAfter);
  while (continuation(to)) ++to;
  return std::string(text.substr(from, to - from));
}

}  // namespace

std::string normalizedReferences(std::string_view text) {
  constexpr size_t kLongestName = 40;  // beyond every HTML5 name and number
  std::string out;
  size_t pos = 0;
  // The raw text of <script> and <style>, looked for at the first reference.
  std::optional<std::vector<markedSpan>> raw;
  size_t inRaw = 0;
  for (size_t amp = text.find('&'); amp != kNotFound; amp = text.find('&', amp + 1)) {
    size_t semi = amp + 1;
    while (semi < text.size() && semi - amp <= kLongestName &&
           (std::isalnum(static_cast<unsigned char>(text[semi])) != 0 || (semi == amp + 1 && text[semi] == '#'))) {
      ++semi;
    }
    if (semi >= text.size() || text[semi] != ';' || semi == amp + 1) continue;
    const std::string_view ref = text.substr(amp, semi + 1 - amp);
    const std::string decoded = base::UnescapeString(ref);
    const bool escaped = decoded.size() == 1 && std::string_view("&'<>\"").find(decoded[0]) != kNotFound;
    // A reference that stays as it is needs no look at where it stands.
    if (decoded == ref || (escaped && base::EscapeString(decoded) == ref)) continue;
    if (!raw) raw = rawTextSpans(text);
    while (inRaw < raw->size() && (*raw)[inRaw].second <= amp) ++inRaw;
    if (inRaw < raw->size() && (*raw)[inRaw].first <= amp) {
      // A reference in raw text is the characters it is written with.
      amp = (*raw)[inRaw].second - 1;
      continue;
    }
    if (out.empty()) out.reserve(text.size());
    out.append(text, pos, amp - pos);
    if (escaped) {
      out += base::EscapeString(decoded);
    } else {
      out += decoded;
    }
    pos = semi + 1;
    amp = semi;
  }
  if (pos == 0) return std::string(text);
  out.append(text, pos);
  return out;
}

std::string normalizedHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  scanHTML(text, [&](const htmlPart& p) {
    out.append(p.before);
    // A comment (a marker among them) and raw text stay as they are.
    if (p.what == htmlPart::kind::comment) out.append(p.comment);
    if (p.what == htmlPart::kind::tag) out.append(writtenTag(*p.tag, false)).append(p.raw);
  });
  return base::NFC(normalizedReferences(out));
}

namespace {

// canonicalHTML's one pass. Comments (every marker among them) are no
// boundary of a block and no text: white space that stands between two
// block boundaries with only comments beside it is dropped, and white
// space between text and a comment is kept.
class canonicalWriter {
 public:
  explicit canonicalWriter(size_t size) { out_.reserve(size); }

  void part(const htmlPart& p) {
    if (p.what == htmlPart::kind::comment) {
      piece(p.before, next::comment);
      comment(p.comment);
      return;
    }
    if (p.what == htmlPart::kind::end) {
      piece(p.before, next::block);
      release(true);
      return;
    }
    const std::string lower = base::ToLowerASCII(p.tag->name);
    const bool block = isBlockElement(lower);
    piece(p.before, block ? next::block : next::inlineTag);
    if (keepsWhiteSpace(lower)) kept_ = p.tag->end ? std::max(0, kept_ - 1) : kept_ + 1;
    out_.append(writtenTag(*p.tag, true));
    // Raw text (a script, a style sheet) is no markup and holds no
    // reference: it stays as it is.
    out_.append(p.raw);
    blockBefore_ = block;
  }

  std::string done() { return base::NFC(out_); }

 private:
  enum class next { comment, block, inlineTag };

  // The text between two tags, decoded and escaped one way; outside the
  // elements that keep white space, without blanks before a line's end.
  std::string written(std::string_view piece) const {
    if (kept_ == 0 && hasTrailingBlanks(piece)) {
      return base::EscapeString(base::UnescapeString(withoutTrailingBlanks(piece)));
    }
    return base::EscapeString(base::UnescapeString(piece));
  }

  // Appends the comments and white space held since the last block
  // boundary: the white space left out when a block boundary follows them.
  void release(bool blockAfter) {
    if (!holding_) return;
    out_.append(blockAfter ? heldBare_ : held_);
    held_.clear();
    heldBare_.clear();
    holding_ = false;
  }

  void comment(std::string_view c) {
    if (kept_ == 0 && blockBefore_) {
      held_.append(c);
      heldBare_.append(c);
      holding_ = true;
      return;
    }
    out_.append(c);
  }

  // The text `p` between two parts, followed by `after`.
  void piece(std::string_view p, next after) {
    const bool blockAfter = after == next::block;
    if (p.empty()) {
      if (after != next::comment) release(blockAfter);
      return;
    }
    if (kept_ == 0 && blockBefore_ && allBlank(p)) {
      // White space after a block boundary: what follows decides.
      if (after == next::comment) {
        held_.append(written(p));
        holding_ = true;
        return;
      }
      release(blockAfter);
      if (!blockAfter) out_.append(written(p));
      return;
    }
    release(false);
    out_.append(written(p));
    blockBefore_ = false;
  }

  std::string out_;
  int kept_ = 0;              // elements open that keep their white space (<pre>)
  bool blockBefore_ = true;   // the last tag (comments aside) bounds a block; so does the text's start
  bool holding_ = false;
  std::string held_, heldBare_;  // since the last block boundary: with and without its white space
};

}  // namespace

std::string canonicalHTML(std::string_view text) {
  canonicalWriter w(text.size());
  scanHTML(text, [&](const htmlPart& p) { w.part(p); });
  return w.done();
}

bool sameManagedRegion(std::string_view a, std::string_view b) {
  return computeManagedHash(a) == computeManagedHash(b) ||
         computeManagedHash(normalizedReferences(a)) == computeManagedHash(normalizedReferences(b)) ||
         computeManagedHash(normalizedHTML(a)) == computeManagedHash(normalizedHTML(b)) ||
         computeManagedHash(canonicalHTML(a)) == computeManagedHash(canonicalHTML(b));
}

bool sameHTML(std::string_view a, std::string_view b) { return a == b || canonicalHTML(a) == canonicalHTML(b); }

managedDifference firstManagedDifference(std::string_view sent, std::string_view stored) {
  const std::string a = comparedRegion(sent), b = comparedRegion(stored);
  const size_t at = static_cast<size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
  return {around(a, at), around(b, at)};
}

bool readablePost(const nodeBBPost& post) { return post.Text; }

base::Error unreadablePostError(const nodeBBPost& post, int64_t pid) {
  return base::Errorf("NodeBB post %d cannot be read back (the forum's answer holds neither its content nor its "
                      "source content); refusing to write over it%s",
                      pid, answeredLine(post.Answer));
}

bool holdsSent(const nodeBBPost& post, std::string_view sent) {
  return readablePost(post) && sameManagedRegion(post.Content, sent) &&
         (!dropsRemoteText(sent, post.Content) || !dropsRemoteText(canonicalHTML(sent), canonicalHTML(post.Content)));
}

bool comparablePost(const nodeBBPost& post) {
  // A rendering drops every comment, and with them every marker; an empty
  // one proves nothing of what is stored (the deployer never writes an
  // empty page, and a forum may render a post to nothing). A post whose
  // source content and content both read empty is empty.
  return !post.SourceContent.empty() || (post.SourceSent && post.Content.empty()) ||
         base::IndexFrom(post.Content, "dkh-topdata-wiki:") != kNotFound;
}

bool emptyRendering(const nodeBBPost& post) { return post.Text && !post.SourceSent && post.Content.empty(); }

base::Error unjudgedPostError(int64_t pid) {
  return base::Errorf("NodeBB post %d cannot be read back (the forum sends no source content and its content lacks "
                      "the markers this deployer wrote); refusing to write over it",
                      pid);
}

// ---- the forum's own form of a page

namespace {

enum class forumRewriteKind {
  sameElement,       // `name` and `as` are one element to a reader
  addedAttribute,    // an attribute a forum may add to a tag ("data-*": every name beginning "data-")
  looseTextWrapper,  // the element a forum may put around loose text
  blanksDropped,     // white space a forum may drop, where `name` says
};
struct forumRewrite {
  forumRewriteKind kind;
  std::string_view name;
  std::string_view as = {};
};

// The rewrites a forum makes in storing a page that change nothing a reader
// sees or follows: the only differences by which a read-back may hold what
// was sent in markup of the forum's own (sameInForumForm). Both texts are
// read in this form (forumForm): each tag in canonical form (writtenTag)
// and named as its `as`; a wrapper's start tag without attributes and its
// end tag a paragraph break, which a block boundary (a block-level tag,
// the text's ends) beside it takes in; outside the elements that keep
// their white space (<pre>, <textarea>), the text decoded with each run of
// white space one blank (so a blank before a line's end is part of the one
// blank that the line's end is), never none, and no blank at a block
// boundary or a paragraph break; comments (every marker among them) as
// they are, and no boundary. The stored form may hold an added attribute
// where the sent form holds none of its name. Every other difference (a
// link's address, another element, an attribute a reader sees, a blank
// dropped or added inside a line, the text of <pre>) is one a reader sees.
constexpr forumRewrite kForumRewrites[] = {
    {forumRewriteKind::sameElement, "b", "strong"},
    {forumRewriteKind::sameElement, "i", "em"},
    {forumRewriteKind::addedAttribute, "rel"},
    {forumRewriteKind::addedAttribute, "class"},
    {forumRewriteKind::addedAttribute, "target"},
    {forumRewriteKind::addedAttribute, "data-*"},
    {forumRewriteKind::looseTextWrapper, "p"},
    {forumRewriteKind::blanksDropped, "block boundary"},
};

constexpr bool forumRewrites(forumRewriteKind kind, std::string_view name) {
  for (const forumRewrite& r : kForumRewrites) {
    if (r.kind == kind && r.name == name) return true;
  }
  return false;
}

constexpr bool kBlanksDroppedAtBoundaries = forumRewrites(forumRewriteKind::blanksDropped, "block boundary");

// The name element `lower` is written with in the forum's form.
std::string_view forumElementName(std::string_view lower) {
  for (const forumRewrite& r : kForumRewrites) {
    if (r.kind == forumRewriteKind::sameElement && r.name == lower) return r.as;
  }
  return lower;
}

// Whether attribute `key` (lower case) is one a forum may add.
bool forumAddedAttribute(std::string_view key) {
  for (const forumRewrite& r : kForumRewrites) {
    if (r.kind != forumRewriteKind::addedAttribute) continue;
    if (r.name == key) return true;
    if (r.name.ends_with('*') && key.size() >= r.name.size() && key.starts_with(r.name.substr(0, r.name.size() - 1))) {
      return true;
    }
  }
  return false;
}

// A paragraph break in the forum's form: no tag, comment or text reads so.
constexpr std::string_view kParagraphBreak = "<#>";

// forumForm's one pass. What stands between two solid parts (text, a tag,
// raw text, the text's ends) is a gap: its comments are written at once,
// and its white space and paragraph breaks are written, as one blank or one
// break, just before the solid part that follows, unless a block boundary
// stands on either side.
class forumFormWriter {
 public:
  explicit forumFormWriter(size_t size) { out_.reserve(size); }

  void part(const htmlPart& p) {
    text(p.before);
    if (p.what == htmlPart::kind::comment) out_.append(p.comment);
    if (p.what == htmlPart::kind::end) solid({}, true);
    if (p.what == htmlPart::kind::tag) tag(*p.tag, p.raw);
  }

  std::string done() { return base::NFC(out_); }

 private:
  void solid(std::string_view written, bool boundary) {
    if (!boundaryBefore_ && !boundary) {
      if (gapBreak_) {
        out_.append(kParagraphBreak);
      } else if (gapBlank_) {
        out_.push_back(' ');
      }
    } else if (gapBlank_ && !gapBreak_ && !kBlanksDroppedAtBoundaries) {
      out_.push_back(' ');
    }
    gapBreak_ = gapBlank_ = false;
    out_.append(written);
    boundaryBefore_ = boundary;
  }

  void tag(const tagRead& t, std::string_view raw) {
    const std::string lower = base::ToLowerASCII(t.name);
    if (forumRewrites(forumRewriteKind::looseTextWrapper, lower) && (t.end || t.attrs.empty())) {
      gapBreak_ = true;
      return;
    }
    solid(writtenTag(t, true, forumElementName(lower)), isBlockElement(lower));
    if (keepsWhiteSpace(lower)) kept_ = t.end ? std::max(0, kept_ - 1) : kept_ + 1;
    // Raw text, escaped: in the forum's form every "<" begins a part.
    if (!raw.empty()) solid(base::EscapeString(raw), false);
  }

  // The text between two parts: decoded; as it is inside the elements that
  // keep white space, else its words with one blank between each two.
  void text(std::string_view piece) {
    if (piece.empty()) return;
    std::string decoded;
    if (piece.find('&') != kNotFound) {
      decoded = base::UnescapeString(piece);
      piece = decoded;
    }
    if (kept_ > 0) {
      solid(base::EscapeString(piece), false);
      return;
    }
    words_.clear();
    size_t i = 0;
    while (i < piece.size() && isBlankByte(piece[i])) ++i;
    if (i > 0) gapBlank_ = true;
    size_t end = piece.size();
    while (end > i && isBlankByte(piece[end - 1])) --end;
    for (; i < end; ++i) {
      if (!isBlankByte(piece[i])) {
        words_.push_back(piece[i]);
      } else if (!isBlankByte(piece[i - 1])) {
        words_.push_back(' ');
      }
    }
    if (!words_.empty()) solid(base::EscapeString(words_), false);
    if (end < piece.size()) gapBlank_ = true;
  }

  std::string out_;
  std::string words_;  // the words of the text being written, reused
  int kept_ = 0;       // elements open that keep their white space
  bool boundaryBefore_ = true;  // the last solid part bounds a block; so does the text's start
  bool gapBlank_ = false, gapBreak_ = false;
};

// `text` in the forum's form (kForumRewrites).
std::string forumForm(std::string_view text) {
  forumFormWriter w(text.size());
  scanHTML(text, [&](const htmlPart& p) { w.part(p); });
  return w.done();
}

// In a forum form: where the start tag open at `at` begins (its "<"),
// reading from `from` (which begins a part); npos when `at` is in no start
// tag.
size_t openStartTag(std::string_view form, size_t from, size_t at) {
  for (size_t lt = form.find('<', from); lt != kNotFound && lt < at; lt = form.find('<', lt + 1)) {
    if (form.substr(lt).starts_with("<!--")) {
      lt = commentEnd(form, lt) - 1;
      if (lt >= at) return kNotFound;
      continue;
    }
    const size_t gt = form.find('>', lt);
    if (gt == kNotFound) return kNotFound;
    if (gt >= at) return lt + 1 < form.size() && isTagNameByte(form[lt + 1]) ? lt : kNotFound;
    lt = gt;
  }
  return kNotFound;
}

// The parts of a canonical tag without its ">" (writtenTag: "<name", then
// each attribute as ` key="value"`; values hold no double quote).
std::vector<std::string_view> tagParts(std::string_view tag) {
  std::vector<std::string_view> out;
  size_t from = 0;
  bool quoted = false;
  for (size_t i = 0; i <= tag.size(); ++i) {
    if (i < tag.size() && tag[i] == '"') quoted = !quoted;
    if (i == tag.size() || (tag[i] == ' ' && !quoted)) {
      out.push_back(tag.substr(from, i - from));
      from = i + 1;
    }
  }
  return out;
}

// Whether the stored start tag is the sent one with attributes a forum may
// add (none whose name the sent tag has).
bool addsForumAttributes(std::string_view sent, std::string_view stored) {
  const auto keyOf = [](std::string_view attr) { return attr.substr(0, attr.find('=')); };
  const std::vector<std::string_view> a = tagParts(sent), b = tagParts(stored);
  if (a.front() != b.front()) return false;
  size_t k = 1;
  for (size_t i = 1; i < b.size(); ++i) {
    if (k < a.size() && a[k] == b[i]) {
      ++k;
      continue;
    }
    const std::string_view key = keyOf(b[i]);
    if (!forumAddedAttribute(key) ||
        std::any_of(a.begin() + 1, a.end(), [&](std::string_view attr) { return keyOf(attr) == key; })) {
      return false;
    }
  }
  return k == a.size();
}

}  // namespace

bool sameInForumForm(std::string_view sent, std::string_view stored) {
  const std::string a = forumForm(sent), b = forumForm(stored);
  // Equal but for attributes the stored form adds: each difference is
  // looked at where it stands, and the two forms are equal again after it.
  size_t i = 0, j = 0;
  for (;;) {
    const auto [pa, pb] = std::mismatch(a.begin() + static_cast<std::ptrdiff_t>(i), a.end(),
                                        b.begin() + static_cast<std::ptrdiff_t>(j), b.end());
    const auto at = static_cast<size_t>(pa - a.begin());
    if (pa == a.end() && pb == b.end()) return true;
    const size_t lt = openStartTag(a, i, at);
    if (lt == kNotFound) return false;
    const size_t storedLt = j + (lt - i);
    const size_t gt = a.find('>', lt), storedGt = b.find('>', storedLt);
    if (storedGt == kNotFound ||
        !addsForumAttributes(std::string_view(a).substr(lt, gt - lt),
                             std::string_view(b).substr(storedLt, storedGt - storedLt))) {
      return false;
    }
    i = gt + 1;
    j = storedGt + 1;
  }
}

bool managedRegionEdited(std::string_view text) {
  const ManagedBounds b = managedRegionBounds(text);
  constexpr std::string_view kHash = "hash=\"sha256:";
  const size_t at = b.StartMarker.find(kHash);
  if (at == std::string::npos) return false;
  const std::string_view claimed = std::string_view(b.StartMarker).substr(at + kHash.size()).substr(0, 65);
  if (claimed.size() != 65 || claimed[64] != '"' ||
      claimed.substr(0, 64).find_first_not_of("0123456789abcdef") != kNotFound) {
    return false;
  }
  const std::string_view hash = claimed.substr(0, 64);
  return computeManagedHash(text) != hash && computeManagedHash(normalizedReferences(text)) != hash &&
         computeManagedHash(normalizedHTML(text)) != hash;
}

}  // namespace kilncraft::wikideploy
