// Windows-1252, the code page of the game's text: the WHATWG table, with the
// five bytes it leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) standing for
// the C1 controls of the same value, so that every byte is a character and
// any byte string decodes to UTF-8 and encodes back to the same bytes.
//
//   std::string text = windows1252::ToUTF8("caf\xe9");       // "café"
//   auto bytes = windows1252::FromUTF8(text);                 // "caf\xe9"
#pragma once

#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace kilncraft::base::windows1252 {

// The character of one byte.
char32_t Rune(unsigned char b);
// The byte of a character, or -1 when the code page has none.
int Byte(char32_t r);

// Appends `bytes` read as Windows-1252 to `out` as UTF-8. Never fails.
void AppendUTF8(std::string& out, std::string_view bytes);
std::string ToUTF8(std::string_view bytes);

// Appends `text` (UTF-8) encoded as Windows-1252. Fails, leaving `out` as it
// was, on a character the code page lacks ("character U+2603 has no
// Windows-1252 byte") or on bytes that are not UTF-8 ("byte 0xFF at offset
// 3 is not valid UTF-8").
Status Append(std::string& out, std::string_view text);
Result<std::string> FromUTF8(std::string_view text);

}  // namespace kilncraft::base::windows1252
