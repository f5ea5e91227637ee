/*
 * Turns an input into a slightly damaged copy by applying a few random edits in a row. Mutate
 * draws the number of edits and mutateOnce the kind of each, with interesting32 supplying words
 * and mutateText the token edits. All choices come from the one generator behind Below, so the
 * same seed and sequence of calls give the same mutants, and an added or reordered draw shifts
 * those after it.
 */
#include "mutate.hpp"

#include <algorithm>

namespace kilncraft::fuzz {

uint32_t Mutator::interesting32(size_t size) {
  static const uint32_t kValues[] = {0,          1,          2,          3,          4,          8,
                                     12,         16,         24,         56,         160,        255,
                                     256,        0x7F,       0x80,       0xFF,       0xFFFF,     0x10000,
                                     0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFF0, 0x40000000};
  switch (Below(4)) {
    // With a size of 100 this gives 68 to 131; for a size under 32 it can wrap round to a huge
    // value.
    case 0: return static_cast<uint32_t>(size + Below(64)) - 32;  // near the end of the input
    case 1: return static_cast<uint32_t>(Below(size + 1));        // somewhere inside
    default: return kValues[Below(std::size(kValues))];
  }
}

void Mutator::mutateText(std::string& s) {
  static const char* const kTokens[] = {
      "null", "true", "0", "-0", "1.0", "1e2", "-1", "255", "256", "4294967296", "18446744073709551615",
      "18446744073709551616", "-9223372036854775809", "1e39", "3.4028235e38", "7.038531e-26", "1e-46",
      "\"\"", "\"1\"", "\"\\u003c\"", "\"\\ud800\"", "\"\xff\"", "\"YQ==\"", "\"YQ=\"", "\"!!!!\"", "[]", "{}",
      "[{}]", "[null]", "{\"fields\":[]}", "\"Struct\"", "\"List\"", "\"Void\"", "\"CExoLocString\"",
      "\"Float\"", "\"Byte\"", "\"int\"", "\"FieldType(18)\"", "\"Label\"", "\"VALUE\"", "\"Entries\"", ",", ":",
      "{", "}", "[", "]", "\"", "\\",
  };
  const std::string tok = kTokens[Below(std::size(kTokens))];
  // Replace a token-ish span (a run of non-structural characters) or insert.
  const size_t at = Below(s.size() + 1);
  if (Below(2) == 0 && at < s.size()) {
    size_t end = at;
    while (end < s.size() && std::string_view(",:{}[]").find(s[end]) == std::string_view::npos) ++end;
    // The span runs up to the next structural character: in {"a":12} a start at the 1 replaces 12.
    // A start on a structural character gives an empty span, widened to one so that the character
    // itself is replaced.
    s.replace(at, std::max<size_t>(end - at, 1), tok);
  } else {
    s.insert(at, tok);
  }
}

void Mutator::mutateOnce(std::string& s, const std::string& other, bool text) {
  const size_t n = s.size();
  // Case 10, the token edit, can be drawn only for text, where the ten byte edits stay possible as
  // well.
  switch (Below(text ? 11 : 10)) {
    case 0:  // flip a bit
      if (n) s[Below(n)] ^= static_cast<char>(1u << Below(8));
      break;
    case 1:  // an interesting byte
      if (n) s[Below(n)] = static_cast<char>(std::vector<uint8_t>{0, 1, 0x7F, 0x80, 0xFF, 0x10, 0x20}[Below(7)]);
      break;
    case 2:
    case 3: {  // an interesting little-endian word at a 4-aligned or any offset
      if (n < 4) break;
      size_t at = Below(n - 3);
      // Two times in three the offset is rounded down to a multiple of 4, which keeps it in range.
      if (Below(3)) at &= ~size_t{3};
      const uint32_t v = interesting32(n);
      for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
      break;
    }
    case 4:  // add a small number to a word
      if (n >= 4) {
        const size_t at = Below(n - 3) & ~size_t{3};
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(s[at + i])} << (8 * i);
        // Adds -16 to 16 in unsigned arithmetic, so 3 minus 5 wraps to 0xFFFFFFFE.
        v += static_cast<uint32_t>(Below(33)) - 16;
        for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
      }
      break;
    case 5:  // delete a block
      if (n) {
        const size_t at = Below(n);
        s.erase(at, 1 + Below(std::min<size_t>(n - at, 64)));
      }
      break;
    case 6: {  // duplicate a block
      if (!n) break;
      const size_t at = Below(n);
      const std::string block = s.substr(at, 1 + Below(std::min<size_t>(n - at, 64)));
      s.insert(Below(n + 1), block);
      break;
    }
    case 7:  // truncate
      if (n) s.resize(Below(n));
      break;
    case 8: {  // splice with another input
      if (other.empty()) break;
      const size_t cut = Below(n + 1);
      const size_t from = Below(other.size());
      s = s.substr(0, cut) + other.substr(from);
      break;
    }
    case 9: {  // overwrite with a block of another input
      if (other.empty() || !n) break;
      const size_t from = Below(other.size());
      const size_t len = 1 + Below(std::min<size_t>(other.size() - from, 32));
      const size_t at = Below(n);
      // With n = 10, at = 8 and len = 5, the last 2 bytes give way to 5 and the string grows to
      // 13.
      s.replace(at, std::min(len, n - at), other.substr(from, len));
      break;
    }
    default:
      mutateText(s);
  }
}

std::string Mutator::Mutate(const std::string& input, const std::string& other, bool text, size_t max_size) {
  std::string s = input;
  // Half the time this gives 1 to 3 edits, otherwise 1 to 8, so small changes prevail.
  const int rounds = 1 + static_cast<int>(Below(Below(2) ? 3 : 8));
  for (int i = 0; i < rounds; ++i) mutateOnce(s, other, text);
  if (s.size() > max_size) s.resize(max_size);
  return s;
}

}  // namespace kilncraft::fuzz
