// What people wrote in a remote page, and a merge that loses none of it.
#include "wikideploy/internal/keep.hpp"

#include <algorithm>
#include <map>
#include <utility>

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

// The stretches of `text` that belong to markers or to what they enclose.
std::vector<markedSpan> markedSpans(std::string_view text) {
  std::vector<markedSpan> out;
  size_t pageEnd = 0;
  if (const size_t page = base::IndexFrom(text, kPageMarkerStart); page != kNotFound) {
    pageEnd = commentEnd(text, page);
    out.emplace_back(page, pageEnd);
  }
  for (const auto& [id, section] : extractManualRegions(text)) {
    const size_t a = base::IndexFrom(text, std::string(kManualStartID) + id + "\"");
    if (a == kNotFound) continue;
    const size_t b = base::IndexFrom(text, std::string(kManualEndID) + id + "\"", a);
    if (b == kNotFound) continue;
    out.emplace_back(a, commentEnd(text, b));
  }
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

// The trimmed, non-blank stretches of `text` outside every marked span.
std::vector<std::string> looseText(std::string_view text) {
  std::vector<std::string> out;
  size_t at = 0;
  const auto take = [&](size_t to) {
    if (to > at) {
      const std::string_view piece = base::TrimSpace(text.substr(at, to - at));
      if (!piece.empty()) out.emplace_back(piece);
    }
  };
  for (const auto& [from, to] : markedSpans(text)) {
    take(from);
    at = std::max(at, to);
  }
  take(text.size());
  return out;
}

}  // namespace

droppedRemoteText remoteTextDropped(std::string_view remote, std::string_view merged) {
  droppedRemoteText out;
  const auto kept = extractManualRegions(merged);
  for (auto& [id, section] : extractManualRegions(remote)) {
    const auto it = kept.find(id);
    if (it == kept.end() || it->second != section) out.Sections.push_back(std::move(section));
  }
  for (std::string& piece : looseText(remote)) {
    if (base::IndexFrom(merged, piece) == kNotFound) out.Loose.push_back(std::move(piece));
  }
  return out;
}

std::string mergeKeepingRemoteText(std::string_view remote, std::string_view local) {
  std::string out = mergeManagedContent(remote, local);
  if (!extractManagedRegion(remote).Found) out = mergeManualRegions(out, remote);
  const droppedRemoteText dropped = remoteTextDropped(remote, out);
  if (dropped.empty()) return out;
  const auto held = extractManualRegions(out);
  for (const std::string& section : dropped.Sections) {
    if (held.contains(markerID(section.substr(0, section.find(kCommentEnd))))) continue;
    if (!out.empty() && !out.ends_with('\n')) out += '\n';
    out.append(section).push_back('\n');
  }
  if (dropped.Loose.empty()) return out;
  const std::string loose = base::JoinStrings(dropped.Loose, "\n");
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

}  // namespace kilncraft::wikideploy
