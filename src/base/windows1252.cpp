/*
 * Converts text between Windows-1252 bytes and UTF-8, copying ASCII runs whole and mapping the
 * other characters one at a time. One table serves both directions: decoding indexes it and
 * encoding searches it, so its entries must stay distinct for bytes to survive a round trip.
 */
#include "base/windows1252.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "base/format.hpp"
#include "base/utf8.hpp"

namespace kilncraft::base::windows1252 {

namespace {

// The characters of bytes 0x80-0x9F; the rest of the bytes are the code
// points of the same value.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The length of the ASCII run at the start of `s`, eight bytes at a time.
size_t asciiPrefix(std::string_view s) {
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // A top bit set in any of the eight bytes ends the block loop, whatever the byte order; the
    // loop below then finds the exact position.
    if (w & 0x8080808080808080ull) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

char32_t Rune(unsigned char b) { return b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b; }

int Byte(char32_t r) {
  if (r < 0x80 || (r >= 0xA0 && r <= 0xFF)) return static_cast<int>(r);
  // U+20AC sits at index 0 and gives 0x80. U+0080 is not in the table, so it gives -1.
  for (size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] == r) return static_cast<int>(0x80 + i);
  }
  return -1;
}

void AppendUTF8(std::string& out, std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t run = asciiPrefix(bytes.substr(i));
    out.append(bytes.data() + i, run);
    i += run;
    if (i == bytes.size()) break;
    utf8::Append(out, Rune(static_cast<unsigned char>(bytes[i])));
    ++i;
  }
}

std::string ToUTF8(std::string_view bytes) {
  std::string out;
  // A lower bound: each byte of 0x80 or above grows to two or three bytes.
  out.reserve(bytes.size());
  AppendUTF8(out, bytes);
  return out;
}

Status Append(std::string& out, std::string_view text) {
  // The length on entry; both failures cut `out` back to it, dropping what was already converted.
  const size_t mark = out.size();
  size_t i = 0;
  while (i < text.size()) {
    const size_t run = asciiPrefix(text.substr(i));
    out.append(text.data() + i, run);
    i += run;
    if (i == text.size()) break;
    const auto d = utf8::Decode(text.substr(i));
    if (!d.valid) {
      out.resize(mark);
      return Fail(Errorf("byte 0x%02X at offset %d is not valid UTF-8",
                         static_cast<unsigned>(static_cast<unsigned char>(text[i])), i));
    }
    const int b = Byte(d.rune);
    if (b < 0) {
      out.resize(mark);
      return Fail(Errorf("character U+%04X has no Windows-1252 byte", static_cast<uint32_t>(d.rune)));
    }
    out += static_cast<char>(b);
    i += static_cast<size_t>(d.width);
  }
  return {};
}

Result<std::string> FromUTF8(std::string_view text) {
  std::string out;
  // Enough for the whole result, since every character takes at least one byte in UTF-8 and
  // exactly one here.
  out.reserve(text.size());
  if (auto st = Append(out, text); !st) return Fail(st.error());
  return out;
}

}  // namespace kilncraft::base::windows1252
