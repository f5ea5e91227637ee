#include "topdata/wiki/internal/preserve.hpp"

#include "base/format.hpp"
#include "base/html.hpp"
#include "base/text.hpp"
#include "topdata/wiki/internal/markers.hpp"
#include "topdata/wiki/internal/managed_page.hpp"

namespace kilncraft::topdata {

namespace markers {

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
      sink(text.substr(pos, start_end - pos));
      pos = start_end;
      continue;
    }
    std::string end_marker(kManualEndID);
    end_marker.append(id).push_back('"');
    const size_t end = base::IndexFrom(text, end_marker, start_end);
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

std::string normalizePreservedSectionBodies(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  markers::NormalizePreservedTo(text, [&](std::string_view piece) { out.append(piece); });
  return out;
}

std::string renderWikiManualSection(const wikiManualSection& section) {
  const std::string id = base::EscapeString(section.ID);
  std::string out(markers::kManualStartID);
  out.append(id).append("\" -->\n");
  out.append(base::TrimSpace(section.InitialHTML)).push_back('\n');
  out.append(markers::kManualEndID).append(id).append("\" -->");
  return out;
}

std::string renderNodeBBManagedHTML(std::string_view pageID, std::string_view body,
                                    const std::vector<wikiManualSection>& sections) {
  const std::string_view trimmed = base::TrimSpace(body);
  const std::string hash = computeManagedHash(trimmed);
  std::string out;
  out.reserve(trimmed.size() + 256 + sections.size() * 160);
  out.append(markers::kPageMarkerStart).append(pageID).append(" -->\n");
  out.append(markers::kManagedStart).append(" hash=\"sha256:").append(hash).append("\" -->\n");
  out.append(trimmed).push_back('\n');
  out.append(markers::kManagedEnd);
  if (!sections.empty()) {
    const auto present = extractManualRegions(trimmed);
    for (const auto& section : sections) {
      if (present.contains(section.ID)) continue;
      out.push_back('\n');
      out.append(renderWikiManualSection(section));
    }
  }
  if (!out.ends_with('\n')) out.push_back('\n');
  return out;
}

std::string_view wikiMarkerUnsafe(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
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

std::string renderInlineHTML(std::string_view text) {
  // Escaping leaves "[", "]" and "|" alone, so link spans stay links while
  // their targets and labels, which come from data, stay text.
  return base::EscapeString(text);
}

std::string renderWikiLinks(std::string_view text) { return base::EscapeString(text); }

}  // namespace kilncraft::topdata
