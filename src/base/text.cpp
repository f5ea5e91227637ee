#include "base/text.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <utf8proc.h>

#include "base/utf8.hpp"

namespace kilncraft::base {

namespace {

bool IsASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool InCutset(char32_t r, std::string_view cutset) {
  for (size_t i = 0; i < cutset.size();) {
    const auto d = utf8::Decode(cutset.substr(i));
    if (d.rune == r) return true;
    i += d.width;
  }
  return false;
}

// Trims code points matching `pred` from the chosen ends. Scanning forward
// keeps invalid bytes (never matched) as one-byte units.
template <class Pred>
std::string_view TrimBy(std::string_view s, bool left, bool right, Pred pred) {
  size_t start = s.size();
  size_t end = 0;
  bool found = false;
  for (size_t i = 0; i < s.size();) {
    const auto d = utf8::Decode(s.substr(i));
    if (!d.valid || !pred(d.rune)) {
      if (!found) start = i;
      found = true;
      end = i + d.width;
    }
    i += d.width;
  }
  if (!found) return left ? s.substr(s.size()) : (right ? s.substr(0, 0) : s);
  if (!left) start = 0;
  if (!right) end = s.size();
  return s.substr(start, end - start);
}

char32_t LowerRune(char32_t r) { return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r))); }
// utf8proc upper-cases ß to ẞ; Unicode's simple mapping (and ours) keeps it.
char32_t UpperRune(char32_t r) {
  if (r == 0xDF) return r;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

template <class F>
std::string MapRunes(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto d = utf8::Decode(s.substr(i));
    if (d.rune < 0x80) {
      out.push_back(static_cast<char>(f(d.rune)));
    } else {
      utf8::Append(out, d.valid ? f(d.rune) : utf8::kRuneError);
    }
    i += d.width;
  }
  return out;
}

// One representative of a rune's class under simple case folding. Upper then
// lower case joins the forms that only fold one way (ſ, ς, ϑ, µ, K...).
// The Turkic dotted capital I and dotless small i fold only to themselves.
char32_t FoldKey(char32_t r) {
  if (r == 0x130 || r == 0x131) return r;
  return LowerRune(UpperRune(r));
}

}  // namespace

namespace {

// The width of the white-space character that begins `s`, or 0. An ASCII
// byte is its own character: no decoding.
size_t LeadingSpace(std::string_view s) {
  if (!s.empty() && static_cast<unsigned char>(s.front()) < 0x80) return utf8::IsSpace(s.front()) ? 1 : 0;
  const auto d = utf8::Decode(s);
  return d.valid && utf8::IsSpace(d.rune) ? static_cast<size_t>(d.width) : 0;
}

// The width of the white-space character that ends `s`, or 0. A valid
// sequence ending there is what a forward scan meets too: its lead byte can
// be no other sequence's continuation.
size_t TrailingSpace(std::string_view s) {
  if (!s.empty() && static_cast<unsigned char>(s.back()) < 0x80) return utf8::IsSpace(s.back()) ? 1 : 0;
  const size_t max = std::min<size_t>(4, s.size());
  for (size_t w = 1; w <= max; ++w) {
    const auto d = utf8::Decode(s.substr(s.size() - w));
    if (d.valid && static_cast<size_t>(d.width) == w) return utf8::IsSpace(d.rune) ? w : 0;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    const size_t w = LeadingSpace(s);
    if (w == 0) break;
    s.remove_prefix(w);
  }
  while (!s.empty()) {
    const size_t w = TrailingSpace(s);
    if (w == 0) break;
    s.remove_suffix(w);
  }
  return s;
}

// Trim by a cutset: one of ASCII bytes only matches a rune exactly when the
// rune is that byte, and no such byte lies inside a longer sequence, so the
// ends are trimmed byte by byte without decoding the rest.
std::string_view TrimCutset(std::string_view s, bool left, bool right, std::string_view cutset) {
  if (!IsASCII(cutset)) return TrimBy(s, left, right, [cutset](char32_t r) { return InCutset(r, cutset); });
  size_t a = 0;
  size_t b = s.size();
  if (left) {
    while (a < b && cutset.find(s[a]) != std::string_view::npos) ++a;
  }
  if (right) {
    while (b > a && cutset.find(s[b - 1]) != std::string_view::npos) --b;
  }
  return s.substr(a, b - a);
}

std::string_view Trim(std::string_view s, std::string_view cutset) { return TrimCutset(s, true, true, cutset); }

std::string_view TrimLeft(std::string_view s, std::string_view cutset) { return TrimCutset(s, true, false, cutset); }

std::string_view TrimRight(std::string_view s, std::string_view cutset) { return TrimCutset(s, false, true, cutset); }

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  bool in_field = false;
  for (size_t i = 0; i < s.size();) {
    const auto d = utf8::Decode(s.substr(i));
    const bool space = d.valid && utf8::IsSpace(d.rune);
    if (space && in_field) {
      out.emplace_back(s.substr(start, i - start));
      in_field = false;
    } else if (!space && !in_field) {
      start = i;
      in_field = true;
    }
    i += d.width;
  }
  if (in_field) out.emplace_back(s.substr(start));
  return out;
}

std::string_view FirstField(std::string_view s) {
  size_t start = s.size();
  for (size_t i = 0; i < s.size();) {
    const auto d = utf8::Decode(s.substr(i));
    const bool space = d.valid && utf8::IsSpace(d.rune);
    if (space && start != s.size()) return s.substr(start, i - start);
    if (!space && start == s.size()) start = i;
    i += d.width;
  }
  return s.substr(start);
}

std::vector<std::string> SplitN(std::string_view s, std::string_view sep, int n) {
  std::vector<std::string> out;
  if (n == 0) return out;
  if (sep.empty()) {
    for (size_t i = 0; i < s.size();) {
      if (n > 0 && static_cast<int>(out.size()) == n - 1) {
        out.emplace_back(s.substr(i));
        return out;
      }
      const auto d = utf8::Decode(s.substr(i));
      out.emplace_back(s.substr(i, d.width));
      i += d.width;
    }
    return out;
  }
  size_t pos = 0;
  while (n < 0 || static_cast<int>(out.size()) < n - 1) {
    const size_t hit = s.find(sep, pos);
    if (hit == std::string_view::npos) break;
    out.emplace_back(s.substr(pos, hit - pos));
    pos = hit + sep.size();
  }
  out.emplace_back(s.substr(pos));
  return out;
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) { return SplitN(s, sep, -1); }

std::string JoinStrings(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

namespace {

// The case mapping of ASCII text: only the 26 letters change.
std::string MapASCII(std::string_view s, char from, char to) {
  std::string out(s);
  for (char& c : out) {
    if (c >= from && c <= static_cast<char>(from + 25)) c = static_cast<char>(c - from + to);
  }
  return out;
}

}  // namespace

std::string ToLower(std::string_view s) { return IsASCII(s) ? MapASCII(s, 'A', 'a') : MapRunes(s, LowerRune); }

std::string ToUpper(std::string_view s) { return IsASCII(s) ? MapASCII(s, 'a', 'A') : MapRunes(s, UpperRune); }

std::string ToLowerASCII(std::string_view s) { return MapASCII(s, 'A', 'a'); }

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {
      // Two ASCII bytes: one rune each, no decoding needed.
      const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
      if (lower(ca) != lower(cb)) return false;
      ++i, ++j;
      continue;
    }
    const auto da = utf8::Decode(a.substr(i));
    const auto db = utf8::Decode(b.substr(j));
    i += da.width;
    j += db.width;
    if (da.rune == db.rune) continue;
    if (da.rune < 0x80 && db.rune < 0x80) {
      const auto lower = [](char32_t r) { return r >= 'A' && r <= 'Z' ? r + ('a' - 'A') : r; };
      if (lower(da.rune) == lower(db.rune)) continue;
      return false;
    }
    if (FoldKey(da.rune) != FoldKey(db.rune)) return false;
  }
  return i == a.size() && j == b.size();
}

std::optional<std::pair<std::string_view, std::string_view>> Cut(std::string_view s, std::string_view sep) {
  const size_t hit = s.find(sep);
  if (hit == std::string_view::npos) return std::nullopt;
  return std::pair{s.substr(0, hit), s.substr(hit + sep.size())};
}

std::optional<std::string_view> CutPrefix(std::string_view s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return std::nullopt;
  return s.substr(prefix.size());
}

std::optional<std::string_view> CutSuffix(std::string_view s, std::string_view suffix) {
  if (!s.ends_with(suffix)) return std::nullopt;
  return s.substr(0, s.size() - suffix.size());
}

size_t IndexFrom(std::string_view s, std::string_view sub, size_t from) {
  if (from > s.size()) return std::string_view::npos;
  if (sub.empty()) return from;
  const void* hit = memmem(s.data() + from, s.size() - from, sub.data(), sub.size());
  if (hit == nullptr) return std::string_view::npos;
  return static_cast<size_t>(static_cast<const char*>(hit) - s.data());
}

namespace {

constexpr utf8proc_option_t kNFKDOptions =
    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT);
constexpr utf8proc_option_t kNFCOptions = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);

// Normalises one run of valid UTF-8 onto `out` (decomposed, then composed
// again when `options` asks for it).
void AppendNormalized(std::string_view run, std::string& out, utf8proc_option_t options) {
  thread_local std::vector<utf8proc_int32_t> buffer(256);
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(run.data());
  const auto len = static_cast<utf8proc_ssize_t>(run.size());
  auto n = utf8proc_decompose(bytes, len, buffer.data(), static_cast<utf8proc_ssize_t>(buffer.size()), options);
  if (n > static_cast<utf8proc_ssize_t>(buffer.size())) {
    buffer.resize(static_cast<size_t>(n));
    n = utf8proc_decompose(bytes, len, buffer.data(), n, options);
  }
  if (n >= 0 && (options & UTF8PROC_COMPOSE) != 0) n = utf8proc_normalize_utf32(buffer.data(), n, options);
  if (n < 0) {  // not reached for valid UTF-8
    out.append(run);
    return;
  }
  for (utf8proc_ssize_t i = 0; i < n; ++i) utf8::Append(out, static_cast<char32_t>(buffer[static_cast<size_t>(i)]));
}

// Each valid run of `s` normalised with `options`; the bytes that are not
// valid UTF-8 kept as they are between them.
std::string Normalized(std::string_view s, utf8proc_option_t options) {
  if (IsASCII(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  size_t run = 0;
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const auto d = utf8::Decode(s.substr(i));
    if (!d.valid) {
      AppendNormalized(s.substr(run, i - run), out, options);
      out.push_back(s[i]);
      run = i + 1;
    }
    i += d.width;
  }
  AppendNormalized(s.substr(run), out, options);
  return out;
}

}  // namespace

std::string NFKD(std::string_view s) { return Normalized(s, kNFKDOptions); }
std::string NFC(std::string_view s) { return Normalized(s, kNFCOptions); }

char32_t ToLowerRune(char32_t r) { return LowerRune(r); }
char32_t ToUpperRune(char32_t r) { return UpperRune(r); }

// utf8proc title-cases ß to ẞ; Unicode's simple mapping keeps it.
char32_t ToTitleRune(char32_t r) {
  if (r == 0xDF) return r;
  return static_cast<char32_t>(utf8proc_totitle(static_cast<utf8proc_int32_t>(r)));
}

bool IsNonspacingMark(char32_t r) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_MN;
}

bool IsUpperLetter(char32_t r) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_LU;
}

bool IsLetter(char32_t r) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

std::string TitleWords(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool word_start = true;
  for (size_t i = 0; i < s.size();) {
    const auto d = utf8::Decode(s.substr(i));
    const char32_t r = d.valid ? d.rune : utf8::kRuneError;
    utf8::Append(out, word_start ? ToTitleRune(r) : r);
    if (r < 0x80) {
      const bool word_char = (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '_';
      word_start = !word_char;
    } else {
      word_start = utf8::IsSpace(r);
    }
    i += d.width;
  }
  return out;
}

}  // namespace kilncraft::base
