// HTML text escaping and character reference decoding (the decoding rules
// of HTML5 for text content).
#pragma once

#include <string>
#include <string_view>

namespace kilncraft::base {

// `s` with exactly "&", "'", "<", ">" and '"' replaced by "&amp;", "&#39;",
// "&lt;", "&gt;" and "&#34;"; every other byte as it is.
std::string EscapeString(std::string_view s);

// `s` with its character references decoded; every other byte (invalid
// UTF-8 included) passes through.
//   Named: the run of ASCII letters and digits after "&" followed by ";"
//   when that is an HTML5 name; else the longest name that may stand without
//   ";" (at least two characters) beginning the run, the rest of the run
//   kept as text.
//   Numeric: "&#" decimal or "&#x"/"&#X" hexadecimal digits (at least one),
//   ";" optional; 0x80-0x9F read as Windows-1252; 0, surrogates and values
//   above U+10FFFF give U+FFFD.
//   Anything else stays as written.
std::string UnescapeString(std::string_view s);

}  // namespace kilncraft::base
