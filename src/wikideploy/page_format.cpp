/*
 * Finds, reads, hashes and rewrites the marked parts of wiki pages, and derives page ids, public
 * paths and titles from them. FindBounds locates the managed region's marker pair, and the hash,
 * extract and merge functions work from its result. Merging splices the local region into the
 * remote page, then collects the remote's manual sections by id and writes them over the target's
 * sections of the same id. Hashing streams the region through NormalizePreservedTo, so edits
 * inside complete manual sections leave the hash alone. No state outlives a call, but Bounds,
 * MarkersByID and ManualSectionAt hold views or offsets into a text that must stay alive and
 * unchanged.
 */
#include "wikideploy/page_format.hpp"

#include <algorithm>
#include <unordered_map>
#include <optional>

#include "base/digest.hpp"
#include "base/format.hpp"
#include "base/html.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace kilncraft::wikideploy {

namespace {

using namespace markers;
constexpr auto npos = std::string_view::npos;

// The marker pair as views into the page.
struct Bounds {
  std::string_view start_marker;
  std::string_view end_marker;
  size_t start = npos;
  size_t end = npos;

  bool found() const { return start != npos && end != npos; }
  // A region exists when the start marker ends at or before the end marker
  // begins: an end marker before the start marker, or one that closes a
  // start marker left open, gives none.
  bool has_region() const { return found() && start + start_marker.size() <= end; }
  // Call only when has_region() holds: with the markers in the wrong order end - from would wrap
  // around. `text` must be the page the bounds were found in.
  std::string_view region(std::string_view text) const {
    const size_t from = start + start_marker.size();
    return base::TrimSpace(text.substr(from, end - from));
  }
};

// Tries the HTML comment pair first and the Markdown pair only when the HTML one is incomplete. A
// complete HTML pair in the wrong order is still returned, without falling back, and has_region()
// then turns it down.
Bounds FindBounds(std::string_view text) {
  Bounds b;
  const size_t start = base::IndexFrom(text, kManagedStart);
  if (start != npos) {
    const size_t close = base::IndexFrom(text, kCommentEnd, start);
    // Searched from the beginning of the page, not from the start marker, so `end` may lie before
    // `start` or inside the start marker. Callers that cut text out must therefore test
    // has_region(), not just found().
    const size_t end = base::IndexFrom(text, kManagedEnd);
    if (close != npos && end != npos) {
      b.start = start;
      // The start marker runs up to its own "-->", so it takes in the hash attribute, whose text
      // differs from page to page.
      b.start_marker = text.substr(start, close + kCommentEnd.size() - start);
      b.end = end;
      b.end_marker = text.substr(end, kManagedEnd.size());
      return b;
    }
  }
  const size_t md_start = base::IndexFrom(text, kMarkdownStart);
  const size_t md_end = base::IndexFrom(text, kMarkdownEnd);
  if (md_start != npos && md_end != npos) {
    b.start = md_start;
    b.start_marker = text.substr(md_start, kMarkdownStart.size());
    b.end = md_end;
    b.end_marker = text.substr(md_end, kMarkdownEnd.size());
  }
  return b;
}

// Sorted positions of every "-->" in a text; the first at or after a
// position is a binary search away.
class CommentEnds {
 public:
  explicit CommentEnds(std::string_view text) {
    // The step of 3 is the length of "-->". Going forward only keeps pos_ ascending, which the
    // binary search in At needs.
    for (size_t p = base::IndexFrom(text, kCommentEnd); p != npos; p = base::IndexFrom(text, kCommentEnd, p + 3)) {
      pos_.push_back(p);
    }
  }
  size_t At(size_t from) const {
    const auto it = std::lower_bound(pos_.begin(), pos_.end(), from);
    return it == pos_.end() ? npos : *it;
  }

 private:
  std::vector<size_t> pos_;
};

// The positions of every `prefix` + id + '"' in a text, by id (the text up
// to the next double quote), each list ascending. Built in one pass: the
// prefix never overlaps itself and the quote search only moves forward.
class MarkersByID {
 public:
  MarkersByID(std::string_view text, std::string_view prefix) {
    size_t quote = 0;
    for (size_t p = base::IndexFrom(text, prefix); p != npos; p = base::IndexFrom(text, prefix, p + prefix.size())) {
      const size_t id_from = p + prefix.size();
      // A quote already found at or past id_from is still the first one there, so the search is
      // repeated only once the marker has moved beyond it.
      if (quote < id_from) quote = text.find('"', id_from);
      if (quote == npos) break;  // no later marker has its closing quote either
      // The key is a view into the text, so the index must not outlive it or be used after the
      // text changes.
      by_id_[text.substr(id_from, quote - id_from)].push_back(p);
    }
  }
  // The first position of `id`'s marker at or after `from`, or npos.
  size_t At(std::string_view id, size_t from) const {
    const auto it = by_id_.find(id);
    if (it == by_id_.end()) return npos;
    const auto pos = std::lower_bound(it->second.begin(), it->second.end(), from);
    return pos == it->second.end() ? npos : *pos;
  }

 private:
  // Ids are views into the indexed text; the lists are ascending because the constructor meets the
  // markers in page order.
  std::unordered_map<std::string_view, std::vector<size_t>> by_id_;
};

std::string_view TrimTrailingNewlines(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

// The range [first, second) that the sequential replacement of `id` would
// replace in `text`, or {npos, npos}.
std::pair<size_t, size_t> ReplacementRange(std::string_view text, std::string_view id) {
  std::string start(kManualStartID);
  start.append(id).push_back('"');
  // The prefix ends with an opening quote and the closing one is added here, so the id matches as
  // a whole: "feat" does not find a marker for "feats".
  const size_t a = base::IndexFrom(text, start);
  if (a == npos) return {npos, npos};
  std::string end(kManualEndID);
  end.append(id).push_back('"');
  // The end marker is sought from the beginning of the start marker, as replaceManualRegions does
  // with its index. Both searches must keep the same rule, or its two ways of replacing would give
  // different results.
  const size_t b = base::IndexFrom(text, end, a);
  if (b == npos) return {npos, npos};
  const size_t close = base::IndexFrom(text, kCommentEnd, b);
  if (close == npos) return {npos, npos};
  return {a, close + kCommentEnd.size()};
}

// True when `section` holds a start or end marker of a listed id other than
// `own`: replacing with it could change what a later id finds.
bool MentionsOtherID(std::string_view section, std::string_view own,
                     const std::map<std::string, std::string>& sections) {
  for (const auto prefix : {kManualStartID, kManualEndID}) {
    for (size_t p = base::IndexFrom(section, prefix); p != npos; p = base::IndexFrom(section, prefix, p + prefix.size())) {
      const size_t from = p + prefix.size();
      const size_t quote = section.find('"', from);
      // Both prefixes contain a double quote themselves, so with none left there can be no later
      // marker of this kind either.
      if (quote == npos) break;
      const std::string_view id = section.substr(from, quote - from);
      // The section's own id does no harm, because each id is replaced once and not looked up
      // again afterwards. An id that is not listed is never looked up at all.
      if (id != own && sections.contains(std::string(id))) return true;
    }
  }
  return false;
}

// "a:b:c" gives "c"; an id without a colon is returned whole.
std::string LastColonSegment(std::string_view pageID) {
  const size_t colon = pageID.rfind(':');
  return std::string(colon == npos ? pageID : pageID.substr(colon + 1));
}

// The first occurrence of `tag` (lower-case ASCII) in `text`, letters
// compared without regard to ASCII case, on the original bytes.
size_t FindTagFold(std::string_view text, std::string_view tag) {
  for (size_t p = text.find('<'); p != npos; p = text.find('<', p + 1)) {
    // Every later "<" has even less text behind it, so the search can end here. The check also
    // keeps text[p + i] within bounds.
    if (text.size() - p < tag.size()) return npos;
    bool match = true;
    // Starts at 1 because find has already matched the "<".
    for (size_t i = 1; i < tag.size() && match; ++i) {
      char c = text[p + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      match = c == tag[i];
    }
    if (match) return p;
  }
  return npos;
}

// The title inside the first heading pair of one level, or nullopt.
std::optional<std::string> HeadingTitle(std::string_view text, std::string_view open, std::string_view close) {
  const size_t a = FindTagFold(text, open);
  const size_t b = FindTagFold(text, close);
  // Both tags are the first in the text, so a closing tag standing before the opening one gives no
  // title. With a < b the closing "<" lies past the whole opening tag, which holds no second "<",
  // so the length below cannot wrap around.
  if (a == npos || b == npos || a >= b) return std::nullopt;
  std::string inner(base::TrimSpace(text.substr(a + open.size(), b - a - open.size())));
  std::replace(inner.begin(), inner.end(), '\n', ' ');
  if (inner.empty()) return std::nullopt;
  // Tags are stripped before references are decoded: "&lt;b&gt;" thus survives as the literal text
  // "<b>" instead of being removed as a tag.
  return base::UnescapeString(stripSimpleTags(inner));
}

}  // namespace

std::string computeManagedHash(std::string_view text) {
  const Bounds b = FindBounds(text);
  // Without a valid region the whole page counts. renderArchivedWikiPage relies on this when it
  // hashes a body that has no markers around it yet.
  const std::string_view input = b.has_region() ? b.region(text) : base::TrimSpace(text);
  // Normalisation changes only what lies between complete section markers,
  // so the trimmed input normalises to an already trimmed text.
  base::Sha256 digest;
  NormalizePreservedTo(input, [&](std::string_view piece) { digest.Update(piece); });
  return digest.HexSum();
}

ManagedRegion extractManagedRegion(std::string_view text) {
  const Bounds b = FindBounds(text);
  if (!b.has_region()) return {};
  return {std::string(b.region(text)), true};
}

// Asks only for found(), so the positions, which are byte offsets, may come back with the end
// before the start.
ManagedBounds managedRegionBounds(std::string_view text) {
  const Bounds b = FindBounds(text);
  if (!b.found()) return {};
  return {std::string(b.start_marker), std::string(b.end_marker), static_cast<int64_t>(b.start),
          static_cast<int64_t>(b.end)};
}

ManagedMarkers extractManagedMarkers(std::string_view text) {
  const Bounds b = FindBounds(text);
  return {std::string(b.start_marker), std::string(b.end_marker), b.found()};
}

std::string mergeManagedContent(std::string_view remote, std::string_view local) {
  const Bounds lb = FindBounds(local);
  // If either side lacks a valid region, there is no place to splice and the local page is
  // published whole, without the remote's manual sections.
  if (!lb.has_region()) return std::string(local);
  const Bounds rb = FindBounds(remote);
  if (!rb.has_region()) return std::string(local);
  // A local page that brings its own manual sections serves as the frame: only the remote's
  // sections of matching ids are copied into it, and remote text outside them is dropped.
  if (base::IndexFrom(local, kManualStart) != npos) return mergeManualRegions(local, remote);
  std::string out;
  const std::string_view region = lb.region(local);
  const std::string_view after = remote.substr(rb.end + rb.end_marker.size());
  // The extra 2 are the line feeds put around the region.
  out.reserve(rb.start + lb.start_marker.size() + region.size() + lb.end_marker.size() + after.size() + 2);
  out.append(remote.substr(0, rb.start));
  // The start marker comes from the local page, so the published hash is the one written for the
  // local region, not the remote's old one.
  out.append(lb.start_marker).push_back('\n');
  out.append(region).push_back('\n');
  out.append(lb.end_marker);
  out.append(after);
  // Sections outside the remote's region are already in `out`; this pass rewrites them in the form
  // Text() gives, with one line feed before the end marker. Where the remote repeats an id, its
  // last section is written over the first.
  return mergeManualRegions(out, remote);
}

// A section that exists only in `source` is not added: replacement skips ids that `target` has no
// complete section for.
std::string mergeManualRegions(std::string_view target, std::string_view source) {
  const auto sections = extractManualRegions(source);
  if (sections.empty()) return std::string(target);
  return replaceManualRegions(target, sections);
}

std::map<std::string, std::string> extractManualRegions(std::string_view text) {
  std::map<std::string, std::string> out;
  // A later section of an id replaces an earlier one.
  ScanManualSections(text, [&](const ManualSectionAt& s) { out.insert_or_assign(std::string(s.id), s.Text(text)); });
  return out;
}

// Only the first section of a repeated id is replaced, and ids without a complete section in
// `text` are skipped. The indexes are built once for the text, so a long list of ids does not
// rescan the page for each.
std::string replaceManualRegions(std::string_view text, const std::map<std::string, std::string>& sections) {
  // Where every section's range in the original text is apart from the
  // others' and no replacement text holds another listed id's markers, the
  // sequential replacements cannot see each other: one pass gives their
  // result. Otherwise they run one after another, in byte order of id.
  const CommentEnds arrows(text);
  const MarkersByID starts(text, kManualStartID);
  const MarkersByID ends(text, kManualEndID);
  struct Range {
    size_t from, to;
    // Points into `sections`, which is not changed while the ranges are in use.
    const std::string* with;
  };
  std::vector<Range> ranges;
  bool independent = true;
  for (const auto& [id, section] : sections) {
    const size_t a = starts.At(id, 0);
    if (a == npos) continue;
    const size_t b = ends.At(id, a);
    if (b == npos) continue;
    const size_t close = arrows.At(b);
    if (close == npos) continue;
    ranges.push_back({a, close + kCommentEnd.size(), &section});
    if (MentionsOtherID(section, id, sections)) {
      independent = false;
      break;
    }
  }
  if (independent) {
    // The ranges arrive in id order; sorted by position, comparing neighbours is enough to find
    // any overlap. Ranges that only touch, such as 10 to 20 and 20 to 30, count as apart.
    std::sort(ranges.begin(), ranges.end(), [](const Range& x, const Range& y) { return x.from < y.from; });
    for (size_t i = 1; i < ranges.size(); ++i) {
      if (ranges[i].from < ranges[i - 1].to) {
        independent = false;
        break;
      }
    }
  }
  if (independent) {
    std::string out;
    size_t size = text.size();
    // The old length is taken off before the new one is added: 100 bytes with the range 20 to 50
    // replaced by 40 bytes give 110. As the ranges do not overlap, the subtraction cannot go below
    // zero.
    for (const auto& r : ranges) size = size - (r.to - r.from) + r.with->size();
    out.reserve(size);
    size_t pos = 0;
    for (const auto& r : ranges) {
      out.append(text.substr(pos, r.from - pos));
      out.append(*r.with);
      pos = r.to;
    }
    out.append(text.substr(pos));
    return out;
  }
  std::string out(text);
  for (const auto& [id, section] : sections) {
    // Searched anew in `out` each time, because earlier replacements shift positions and may add
    // or remove markers. The map's ordering supplies the byte order of ids that the result depends
    // on.
    const auto [a, b] = ReplacementRange(out, id);
    if (a == npos) continue;
    out.replace(a, b - a, section);
  }
  return out;
}

// A missing attribute, an unclosed value and an empty value all give "", which
// NormalizePreservedTo takes as no id.
std::string markerID(std::string_view marker) {
  constexpr std::string_view kID = "id=\"";
  const size_t at = marker.find(kID);
  if (at == npos) return "";
  const size_t from = at + kID.size();
  const size_t quote = marker.find('"', from);
  if (quote == npos) return "";
  return std::string(marker.substr(from, quote - from));
}

// `pageID` is written into the marker unescaped, so it must be one that checkWikiMarkerKey
// accepts. The title is escaped and may hold any characters.
std::string renderArchivedWikiPage(std::string_view pageID, std::string_view title) {
  // Passing an empty text leaves no heading to find, so a blank title becomes the namespace title
  // of the id's last segment.
  const std::string heading = base::IsBlank(title) ? extractHTMLTitle("", pageID) : std::string(title);
  std::string body = "<h1>" + base::EscapeString(heading) + "</h1>\n";
  body.append("<p>This generated page is no longer present in the current Duskhollow topdata wiki source.</p>");
  std::string out(kPageMarkerStart);
  out.append(pageID).append(" -->\n");
  // The hash is taken over the bare body. The line feeds around the region are trimmed when the
  // page is read back, so they do not alter it.
  out.append(kManagedStart).append(" hash=\"sha256:").append(computeManagedHash(body)).append("\" -->\n");
  out.append(body).push_back('\n');
  out.append(kManagedEnd).push_back('\n');
  return out;
}

std::string extractWikiPageID(std::string_view text) {
  const size_t at = base::IndexFrom(text, kPagePrefix);
  if (at == npos) return "";
  std::string_view rest = text.substr(at + kPagePrefix.size());
  const size_t close = base::IndexFrom(rest, kCommentEnd);
  // Cutting at "-->" first keeps it out of the id when no blank stands before it: "page=feat:x-->"
  // gives "feat:x". A marker that is never closed still yields its first field, whereas
  // extractWikiPagePublicPath requires the closing.
  if (close != npos) rest = rest.substr(0, close);
  return std::string(base::Trim(base::FirstField(rest), "\""));
}

std::string extractWikiPagePublicPath(std::string_view text) {
  const size_t at = base::IndexFrom(text, kPagePrefix);
  if (at == npos) return "";
  const size_t from = at + kPagePrefix.size();
  const size_t close = base::IndexFrom(text, kCommentEnd, from);
  if (close == npos) return "";
  const std::string_view marker = text.substr(from, close - from);
  constexpr std::string_view kPublicPath = "public_path=";
  const size_t key = marker.find(kPublicPath);
  if (key == npos) return "";
  const std::string value(base::Trim(base::FirstField(marker.substr(key + kPublicPath.size())), "\""));
  // The path is refused, not repaired: "/feats/" canonicalises to "feats", differs from what was
  // written and gives "".
  if (value.empty() || canonicalWikiSlashPath(value) != value) return "";
  return value;
}

std::string extractPageTitle(std::string_view text, std::string_view pageID) {
  std::string title = extractMarkdownTitle(text);
  if (!title.empty()) return title;
  return extractHTMLTitle(text, pageID);
}

std::string extractMarkdownTitle(std::string_view text) {
  size_t pos = 0;
  // The bound includes text.size() so that an empty last line is handled like any other; the step
  // past a missing final line feed then ends the loop.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == npos) nl = text.size();
    const std::string_view line = base::TrimSpace(text.substr(pos, nl - pos));
    // The blank after "#" excludes deeper headings such as "## x". A lone "# " has lost its blank
    // to the trimming and does not match either.
    if (line.starts_with("# ")) {
      const std::string_view title = base::TrimSpace(line.substr(2));
      if (!title.empty()) return std::string(title);
    }
    pos = nl + 1;
  }
  return "";
}

std::string extractHTMLTitle(std::string_view text, std::string_view pageID) {
  if (auto t = HeadingTitle(text, "<h1>", "</h1>")) return *t;
  if (auto t = HeadingTitle(text, "<h2>", "</h2>")) return *t;
  return namespaceTitle(LastColonSegment(pageID));
}

// Nothing is put in a tag's place, so "a<br>b" gives "ab". A "<" that is never closed drops the
// rest of the text: "a < b" gives "a ".
std::string stripSimpleTags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_tag = false;
  for (size_t i = 0; i < text.size();) {
    const auto d = base::utf8::Decode(text.substr(i));
    i += d.width;
    if (in_tag) {
      if (d.rune == '>') in_tag = false;
      continue;
    }
    if (d.rune == '<') {
      in_tag = true;
    } else if (d.rune != '>') {
      base::utf8::Append(out, d.valid ? d.rune : base::utf8::kRuneError);
    }
  }
  return out;
}

std::string namespaceTitle(std::string_view id) {
  if (id == "feat") return "Feats";
  if (id == "itemtypes") return "Item Types";
  return base::TitleWords(id);
}

// With title "AC", namespace "feat" and minimum 3, the two code points are too few and the result
// is "Feats: AC". An empty title is replaced by one made from the page id's last segment. The
// lengthened title is not measured against `minimum` again.
std::string nodeBBTopicTitle(std::string_view pageID, std::string_view title, std::string_view ns, int64_t minimum) {
  const std::string_view trimmed = base::TrimSpace(title);
  if (minimum <= 0) minimum = 3;
  if (base::utf8::RuneCount(trimmed) >= static_cast<uint64_t>(minimum)) return std::string(trimmed);
  std::string prefix(base::TrimSpace(namespaceTitle(ns)));
  if (prefix.empty()) prefix = "Wiki";
  const std::string leaf = trimmed.empty() ? namespaceTitle(LastColonSegment(pageID)) : std::string(trimmed);
  return prefix + ": " + leaf;
}

std::string ensureTrailingNewline(std::string_view text) {
  std::string out(text);
  if (!out.ends_with('\n')) out.push_back('\n');
  return out;
}

namespace markers {

std::string ManualSectionAt::Text(std::string_view page) const {
  const std::string_view marker = page.substr(start, start_end - start);
  // Only line feeds are trimmed, and exactly one is put back below, even for an empty body. A
  // section taken through extraction and merging again therefore stays the same instead of
  // growing.
  const std::string_view body = TrimTrailingNewlines(page.substr(start_end, end - start_end));
  std::string section;
  section.reserve(marker.size() + body.size() + 1 + (end_end - end));
  section.append(marker).append(body).append("\n").append(page.substr(end, end_end - end));
  return section;
}

void ScanManualSections(std::string_view text, const std::function<void(const ManualSectionAt&)>& sink) {
  const size_t first = base::IndexFrom(text, kManualStart);
  // Leaves before the indexes are built, so a page without manual sections costs one search.
  if (first == npos) return;
  const CommentEnds arrows(text);
  const MarkersByID ends(text, kManualEndID);
  size_t pos = first;
  while (true) {
    const size_t start = base::IndexFrom(text, kManualStart, pos);
    if (start == npos) return;
    const size_t close = arrows.At(start);
    if (close == npos) return;
    ManualSectionAt s;
    s.start = start;
    s.start_end = close + kCommentEnd.size();
    // Set before the checks below, so that a section skipped for a missing id or end marker
    // resumes the scan right after its start marker.
    pos = s.start_end;
    const std::string_view marker = text.substr(start, s.start_end - start);
    const size_t idAt = marker.find("id=\"");
    if (idAt == npos) continue;
    const size_t quote = marker.find('"', idAt + 4);
    if (quote == npos || quote == idAt + 4) continue;
    s.id = marker.substr(idAt + 4, quote - idAt - 4);
    s.end = ends.At(s.id, s.start_end);
    if (s.end == npos) continue;
    const size_t end_close = arrows.At(s.end);
    // No "-->" follows the end marker, so the scan ends here without reporting the section.
    if (end_close == npos) return;
    s.end_end = end_close + kCommentEnd.size();
    sink(s);
    // Continues behind the end marker; start markers nested inside a reported section are treated
    // as part of its body.
    pos = s.end_end;
  }
}

// Start and end markers are passed on unchanged and only the body between them becomes the
// placeholder, so renaming or removing a section changes the hash while editing its body does not.
// Pieces come in page order and are views, which `sink` must use or copy at once.
void NormalizePreservedTo(std::string_view text, const std::function<void(std::string_view)>& sink) {
  constexpr auto npos = std::string_view::npos;
  size_t pos = 0;
  while (true) {
    const size_t start = base::IndexFrom(text, kManualStart, pos);
    if (start == npos) break;
    const size_t close = base::IndexFrom(text, kCommentEnd, start);
    if (close == npos) break;
    const size_t start_end = close + kCommentEnd.size();
    const std::string_view marker = text.substr(start, start_end - start);
    const std::string id = markerID(marker);
    if (id.empty()) {
      // A start marker without an id opens no section; it is passed on as ordinary text and the
      // search resumes behind it.
      sink(text.substr(pos, start_end - pos));
      pos = start_end;
      continue;
    }
    std::string end_marker(kManualEndID);
    end_marker.append(id).push_back('"');
    const size_t end = base::IndexFrom(text, end_marker, start_end);
    // Unlike ScanManualSections, which skips such a section, a missing end marker ends the
    // replacing: everything from `pos` on, later sections included, goes out unchanged in the
    // final piece.
    if (end == npos) break;
    const size_t end_close = base::IndexFrom(text, kCommentEnd, end);
    if (end_close == npos) break;
    const size_t end_end = end_close + kCommentEnd.size();
    sink(text.substr(pos, start_end - pos));
    sink(kPreservedBody);
    sink(text.substr(end, end_end - end));
    pos = end_end;
  }
  sink(text.substr(pos));
}

}  // namespace markers

std::string_view wikiMarkerUnsafe(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Without the cast, a signed char would make the bytes of non-ASCII UTF-8 characters negative,
    // and the test below would report them as control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    // A single hyphen is allowed: "power-attack" passes and "a--b" does not. The returned views
    // point to string literals, so they stay valid after `text` is gone.
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') return "\"--\"";
    if (c == '>') return "\">\"";
    if (c < 0x20 || c == 0x7f) return "a control character";
  }
  return "";
}

base::Status checkWikiMarkerKey(std::string_view pageID) {
  if (const std::string_view why = wikiMarkerUnsafe(pageID); !why.empty()) {
    return base::Fail(base::Errorf("wiki page id %q cannot stand in a page marker: it holds %s", pageID, why));
  }
  return {};
}

}  // namespace kilncraft::wikideploy
