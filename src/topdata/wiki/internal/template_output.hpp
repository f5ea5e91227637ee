// How template values are written into a page: plain text as paragraphs of
// HTML.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kilncraft::topdata {

// The paragraphs of `text`: CR LF read as LF, split at every "\n\n", each
// piece trimmed, empty pieces dropped.
std::vector<std::string> splitWikiTemplateParagraphs(std::string_view text);

// Each paragraph as "<p>" + the paragraph HTML-escaped with its remaining
// line feeds written "<br>" + "</p>", with nothing between paragraphs; ""
// for a text without paragraphs.
std::string renderWikiTemplatePlainHTML(std::string_view text);

}  // namespace kilncraft::topdata
