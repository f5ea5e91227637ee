/*
 * Converts between UTF-8 bytes and code points, and sorts code points into printable and white
 * space. The loops over text advance by the width the decoder reports, which is 1 even for an
 * invalid byte, so they end on any input. Decoding rejects surrogates and values above 0x10FFFF,
 * and encoding replaces the same values with U+FFFD.
 */
#include "base/utf8.hpp"

#include <utf8proc.h>

#include "base/bytescan.hpp"

namespace kilncraft::base::utf8 {

Decoded DecodeMultiByte(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  int need;
  char32_t r;
  char32_t min;
  // 0xC0 and 0xC1 could only start overlong ASCII, and 0x80 to 0xBF only continue a sequence, so
  // these bytes end in the error branch. `min` is the smallest value that needs the chosen length.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1; r = b0 & 0x1F; min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2; r = b0 & 0x0F; min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3; r = b0 & 0x07; min = 0x10000;
  } else {
    return {kRuneError, 1, false};
  }
  if (s.size() < static_cast<size_t>(need) + 1) return {kRuneError, 1, false};
  for (int i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {kRuneError, 1, false};
    // For E2 82 AC, r starts as 0x2, becomes 0x82 and ends as 0x20AC.
    r = (r << 6) | (b & 0x3F);
  }
  // The byte patterns alone let bad values through: E0 80 80 gives 0, ED A0 80 gives 0xD800 and F4
  // 90 80 80 gives 0x110000.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {kRuneError, 1, false};
  return {r, need + 1, true};
}

bool Valid(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) { ++i; continue; }
    auto d = Decode(s.substr(i));
    if (!d.valid) return false;
    i += d.width;
  }
  return true;
}

size_t FirstInvalid(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    i = bytescan::Find(s, i, bytescan::High, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (i >= s.size()) break;
    const auto d = DecodeMultiByte(s.substr(i));
    if (!d.valid) return i;
    i += static_cast<size_t>(d.width);
  }
  return std::string_view::npos;
}

void Append(std::string& out, char32_t r) {
  // Replaced before the length is chosen, so such a value is written as the three bytes of U+FFFD.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string ToValid(std::string_view s) {
  if (Valid(s)) return std::string(s);
  std::string out;
  // U+FFFD takes three bytes in place of one, so many invalid bytes can still outgrow this
  // reserve.
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    auto d = Decode(s.substr(i));
    if (d.valid) {
      out.append(s.substr(i, d.width));
    } else {
      Append(out, kRuneError);
    }
    i += d.width;
  }
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += Decode(s.substr(i)).width;
  return n;
}

bool IsPrint(char32_t r) {
  // Other spaces, such as U+00A0, have a separator category that the switch leaves to its default,
  // so the ASCII space must be accepted first.
  if (r == ' ') return true;
  if (r < 0x20 || r == 0x7F) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

bool IsSpaceSlow(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The range stops before U+200B, the zero width space, which lacks the White_Space property.
      return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace kilncraft::base::utf8
