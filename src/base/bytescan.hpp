// Word-at-a-time byte scanning: eight bytes of text tested at once with
// plain integer operations, for the hot loops of the text readers.
//
//   // the first blank, tab or quote at or after i
//   i = bytescan::Find(text, i, [](uint64_t w) {
//     return bytescan::Equal(w, ' ') | bytescan::Equal(w, '\t') | bytescan::Equal(w, '"');
//   }, [](char c) { return c == ' ' || c == '\t' || c == '"'; });
//
// Every test gives a mask with the high bit of each byte that matches set
// and nothing else, exactly: no carry crosses from one byte into the next,
// so masks combine with | and & freely.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kilncraft::base::bytescan {

inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHighs = 0x8080808080808080ULL;
inline constexpr uint64_t kLows = 0x7F7F7F7F7F7F7F7FULL;

// Eight bytes from `p`, the first in the lowest byte of the word.
inline uint64_t Load(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// The bytes that are not zero.
inline uint64_t NonZero(uint64_t w) { return (((w & kLows) + kLows) | w) & kHighs; }
// The bytes equal to `c`.
inline uint64_t Equal(uint64_t w, unsigned char c) { return ~NonZero(w ^ (kOnes * c)) & kHighs; }
// The bytes below `n` (n at most 0x80).
inline uint64_t Below(uint64_t w, unsigned char n) {
  return ~(((w & kLows) + kOnes * (0x80u - n)) | w) & kHighs;
}
// The bytes of 0x80 and above.
inline uint64_t High(uint64_t w) { return w & kHighs; }

// The place of the first byte a mask marks (the mask not zero).
inline size_t First(uint64_t mask) { return static_cast<size_t>(std::countr_zero(mask)) / 8; }

// The first position from `i` on whose byte matches: `words(w)` marks the
// matching bytes of a word, `byte(c)` tells one byte (for the last few).
// s.size() when none matches.
template <class Words, class Byte>
inline size_t Find(std::string_view s, size_t i, const Words& words, const Byte& byte) {
  const size_t n = s.size();
  const char* p = s.data();
  while (i + 8 <= n) {
    if (const uint64_t m = words(Load(p + i))) return i + First(m);
    i += 8;
  }
  while (i < n && !byte(p[i])) ++i;
  return i;
}

}  // namespace kilncraft::base::bytescan
