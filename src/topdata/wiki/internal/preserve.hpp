// Managed page HTML: the page file layout around a rendered body, the
// normalisation under which the managed hash ignores manual section bodies,
// and the text-to-HTML helpers that keep wiki link spans intact.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/fields.hpp"

namespace kilncraft::topdata {

// One user-editable section of a page (the manual sections file).
struct wikiManualSection {
  static constexpr std::string_view kTypeName = "topdata.wikiManualSection";
  std::string ID;
  std::string Alias;
  std::string Heading;
  std::string Placement;
  std::string InitialHTML;
};

template <class V, base::RecordOf<wikiManualSection> R>
void Fields(V& v, R& r) {
  v("id", r.ID);
  v("alias", r.Alias);
  v("heading", r.Heading);
  v("placement", r.Placement);
  v("initial_html", r.InitialHTML);
}

// The complete page file: the page marker, the managed start marker with the
// hash of the trimmed body, the trimmed body, the managed end marker, then
// the block of every section (in list order) whose complete section the body
// does not already hold; ends with "\n".
std::string renderNodeBBManagedHTML(std::string_view pageID, std::string_view body,
                                    const std::vector<wikiManualSection>& sections);

// `text` with the body of every complete manual section replaced by
// "\n<!-- preserved-section-body -->\n". Never fails.
std::string normalizePreservedSectionBodies(std::string_view text);

// The block of one manual section: start marker (HTML-escaped id), the
// initial HTML trimmed, end marker, joined with "\n".
std::string renderWikiManualSection(const wikiManualSection& section);

// `text` HTML-escaped, wiki link spans ("[[target|label]]") included: the
// escaping keeps "[", "]" and "|", so the spans still link, while nothing
// inside them can become markup.
std::string renderInlineHTML(std::string_view text);

// `text` as HTML with its wiki link spans kept as links: the same escaping
// as renderInlineHTML.
std::string renderWikiLinks(std::string_view text);

}  // namespace kilncraft::topdata
