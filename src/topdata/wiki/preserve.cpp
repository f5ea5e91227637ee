/*
 * Wraps page bodies in marker comments that separate managed text from manual sections, and
 * escapes text for HTML. renderNodeBBManagedHTML writes the page marker, the hashed managed block
 * and then a manual section for each one the body lacks, built by renderWikiManualSection.
 */
#include "topdata/wiki/internal/preserve.hpp"

#include "base/format.hpp"
#include "base/html.hpp"
#include "base/text.hpp"
#include "topdata/wiki/wiki.hpp"

namespace kilncraft::topdata {

std::string normalizePreservedSectionBodies(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The normalizer hands over its result in pieces, which are collected here into one string.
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
  // The hash is taken from the same trimmed text that is written below, so blank space around
  // `body` does not change it.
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
      // A section already in the body is kept as it stands there; adding it again would put two
      // regions with one ID on the page.
      if (present.contains(section.ID)) continue;
      out.push_back('\n');
      out.append(renderWikiManualSection(section));
    }
  }
  if (!out.ends_with('\n')) out.push_back('\n');
  return out;
}

std::string renderInlineHTML(std::string_view text) {
  // Escaping leaves "[", "]" and "|" alone, so link spans stay links while
  // their targets and labels, which come from data, stay text.
  return base::EscapeString(text);
}

std::string renderWikiLinks(std::string_view text) { return base::EscapeString(text); }

}  // namespace kilncraft::topdata
