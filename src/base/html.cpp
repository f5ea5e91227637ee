/*
 * Escapes text for HTML and turns character references back into text. Decoding walks from one "&"
 * to the next, copies the text between them unchanged and hands each "&" to a numeric or a named
 * decoder. A decoder appends to the shared output only on success and returns how many input bytes
 * it used; 0 means nothing was written, so the caller keeps the "&" as text.
 */
#include "base/html.hpp"

#include <algorithm>
#include <cstring>

#include "base/html_entities.hpp"
#include "base/utf8.hpp"
#include "base/windows1252.hpp"

namespace kilncraft::base {

namespace {

using html_detail::Entity;

const Entity* FindEntity(std::string_view name) {
  const Entity* begin = html_detail::kEntities;
  const Entity* end = begin + html_detail::kEntityCount;
  // The binary search needs kEntities in byte order. A ";" is part of the name, so "amp" and
  // "amp;" are separate lookups.
  const Entity* it = std::lower_bound(begin, end, name,
                                      [](const Entity& e, std::string_view n) { return std::string_view(e.name) < n; });
  if (it == end || std::string_view(it->name) != name) return nullptr;
  return it;
}

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the numeric reference at s[p] ("&#..."); the bytes consumed, or 0
// when no digit follows.
size_t UnescapeNumeric(std::string_view s, size_t p, std::string& out) {
  size_t i = p + 2;
  const bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
  if (hex) ++i;
  const size_t digits = i;
  // Saturates above the last code point: the value never wraps.
  constexpr uint32_t kTooBig = 0x110000;
  uint32_t value = 0;
  for (; i < s.size(); ++i) {
    const int d = hex ? HexValue(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
    if (d < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    // Clamping after each digit keeps the next step at most 0x110000 * 16 + 15, well inside 32
    // bits, however long the digit run is.
    if (value > kTooBig) value = kTooBig;
  }
  // In "&#x;" no digit was read, so nothing is appended and the text stays as written.
  if (i == digits) return 0;
  if (i < s.size() && s[i] == ';') ++i;
  char32_t r = value;
  if (value >= 0x80 && value <= 0x9F) {
    // What HTML reads in &#128; to &#159;.
    r = windows1252::Rune(static_cast<unsigned char>(value));
  } else if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
    r = utf8::kRuneError;
  }
  utf8::Append(out, r);
  return i - p;
}

void AppendEntity(const Entity& e, std::string& out) {
  utf8::Append(out, e.first);
  if (e.second != 0) utf8::Append(out, e.second);
}

// Decodes the named reference at s[p] ("&name"); the bytes consumed, or 0
// when no name matches.
size_t UnescapeNamed(std::string_view s, size_t p, std::string& out) {
  size_t end = p + 1;
  while (end < s.size() && IsAlnum(s[end])) ++end;
  const size_t run = end - p - 1;
  if (run == 0) return 0;
  if (end < s.size() && s[end] == ';') {
    // For "&amp;" run is 3: the lookup takes "amp;" and 5 bytes are used, "&" and ";" included.
    if (const Entity* e = FindEntity(s.substr(p + 1, run + 1))) {
      AppendEntity(*e, out);
      return run + 2;
    }
  }
  // Names that may stand without ";" are plain alphanumeric runs, so only a
  // prefix of the run can be one.
  for (size_t len = std::min(run, html_detail::kLongestLegacyEntity); len >= 2; --len) {
    // Longest first: "&ampx" tries "ampx", then "amp", and uses 4 bytes, leaving "x" as text.
    if (const Entity* e = FindEntity(s.substr(p + 1, len))) {
      AppendEntity(*e, out);
      return len + 1;
    }
  }
  return 0;
}

}  // namespace

std::string EscapeString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char* rep = nullptr;
    switch (s[i]) {
      case '&': rep = "&amp;"; break;
      case '\'': rep = "&#39;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&#34;"; break;
      // This continues the loop, not just the switch: start stays put, so plain bytes gather into
      // one run copied at once.
      default: continue;
    }
    out.append(s.substr(start, i - start));
    out.append(rep);
    start = i + 1;
  }
  out.append(s.substr(start));
  return out;
}

std::string UnescapeString(std::string_view s) {
  size_t amp = s.find('&');
  if (amp == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (amp != std::string_view::npos) {
    out.append(s.substr(pos, amp - pos));
    size_t used = 0;
    if (amp + 1 < s.size()) {
      used = s[amp + 1] == '#' ? UnescapeNumeric(s, amp, out) : UnescapeNamed(s, amp, out);
    }
    if (used == 0) {
      out.push_back('&');
      used = 1;
    }
    // The search resumes after the consumed input, so decoded text is not decoded again:
    // "&amp;lt;" gives "&lt;".
    pos = amp + used;
    amp = s.find('&', pos);
  }
  out.append(s.substr(pos));
  return out;
}

}  // namespace kilncraft::base
