// UTF-8 decoding with the platform's rules: each invalid byte is one error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kilncraft::base::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;

struct Decoded {
  char32_t rune;  // kRuneError for an invalid byte
  int width;      // bytes consumed (1 for an invalid byte)
  bool valid;
};

// Decode for a first byte of 0x80 or above.
Decoded DecodeMultiByte(std::string_view s);

// Decodes the rune at the start of `s` (which must not be empty). Overlong
// forms, surrogates and values above U+10FFFF are invalid. ASCII, the
// common case of every text loop, is decoded inline.
inline Decoded Decode(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1, true};
  return DecodeMultiByte(s);
}
bool Valid(std::string_view s);
// The offset of the first byte of `s` that is not part of valid UTF-8, or
// npos when all of it is. ASCII is passed over eight bytes at a time.
size_t FirstInvalid(std::string_view s);
void Append(std::string& out, char32_t r);
// Each invalid byte becomes U+FFFD.
std::string ToValid(std::string_view s);
// Number of code points (an invalid byte counts as one).
size_t RuneCount(std::string_view s);
// Unicode's printable runes: letters, marks, numbers, punctuation, symbols
// and the ASCII space.
bool IsPrint(char32_t r);
bool IsSpaceSlow(char32_t r);
// Unicode white space (the White_Space property); ASCII answered inline.
inline bool IsSpace(char32_t r) {
  if (r < 0x80) return r == ' ' || (r >= '\t' && r <= '\r');
  return IsSpaceSlow(r);
}

}  // namespace kilncraft::base::utf8
