/*
 * Splits text into trimmed, non-blank paragraphs and renders them as escaped HTML paragraphs.
 */
#include "topdata/wiki/internal/template_output.hpp"

#include "base/html.hpp"
#include "base/text.hpp"

namespace kilncraft::topdata {

std::vector<std::string> splitWikiTemplateParagraphs(std::string_view text) {
  std::string normalized;
  normalized.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops the carriage return of a CRLF pair, so "a\r\n\r\nb" also contains the "\n\n" separator
    // and gives "a" and "b".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normalized.push_back(text[i]);
  }
  std::vector<std::string> out;
  std::string_view rest = normalized;
  while (true) {
    const size_t sep = rest.find("\n\n");
    // On the last round sep is npos and substr takes all that is left.
    const std::string_view piece = base::TrimSpace(rest.substr(0, sep));
    if (!piece.empty()) out.emplace_back(piece);
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 2);
  }
  return out;
}

std::string renderWikiTemplatePlainHTML(std::string_view text) {
  std::string out;
  for (const std::string& paragraph : splitWikiTemplateParagraphs(text)) {
    out += "<p>";
    // Escaped before the breaks are added, so their tags survive.
    const std::string escaped = base::EscapeString(paragraph);
    for (char c : escaped) {
      if (c == '\n') {
        out += "<br>";
      } else {
        out.push_back(c);
      }
    }
    out += "</p>";
  }
  return out;
}

}  // namespace kilncraft::topdata
