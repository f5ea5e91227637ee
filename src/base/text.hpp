// Unicode-aware string helpers with the platform's rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kilncraft::base {

// `s` without leading and trailing Unicode white space.
// Looks only at the white space it removes and the characters beside it.
std::string_view TrimSpace(std::string_view s);
// True when `s` holds nothing but Unicode white space.
inline bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }
// True when `s` holds a NUL byte, where a C string would end.
inline bool HasNUL(std::string_view s) { return s.find('\0') != std::string_view::npos; }
// `s` without leading and trailing code points contained in `cutset`.
std::string_view Trim(std::string_view s, std::string_view cutset);
// `s` without leading code points contained in `cutset`.
std::string_view TrimLeft(std::string_view s, std::string_view cutset);
// `s` without trailing code points contained in `cutset`.
std::string_view TrimRight(std::string_view s, std::string_view cutset);
// The runs of non-white-space text in `s`.
std::vector<std::string> Fields(std::string_view s);
// The first of those runs (Fields(s)[0] without building the list), or "".
std::string_view FirstField(std::string_view s);
// `s` cut at every `sep`; an empty `sep` splits into code points.
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// Split into at most `n` parts, the last holding the rest; n < 0 means no limit, n == 0 none.
std::vector<std::string> SplitN(std::string_view s, std::string_view sep, int n);
// The parts joined with `sep` between them.
std::string JoinStrings(const std::vector<std::string>& parts, std::string_view sep);
// Lower case by Unicode simple case mapping; invalid bytes become U+FFFD.
std::string ToLower(std::string_view s);
// Upper case by Unicode simple case mapping; invalid bytes become U+FFFD.
std::string ToUpper(std::string_view s);
// Only the ASCII letters A-Z lowered; every other byte kept as it is (names
// of files and resources that may hold raw Windows-1252 bytes).
std::string ToLowerASCII(std::string_view s);
// True when `a` and `b` are equal under Unicode simple case folding.
bool EqualFold(std::string_view a, std::string_view b);
// The text before and after the first `sep`, or nullopt when `sep` is absent.
std::optional<std::pair<std::string_view, std::string_view>> Cut(std::string_view s, std::string_view sep);
// `s` without `prefix`, or nullopt when it does not start with it.
std::optional<std::string_view> CutPrefix(std::string_view s, std::string_view prefix);
// `s` without `suffix`, or nullopt when it does not end with it.
std::optional<std::string_view> CutSuffix(std::string_view s, std::string_view suffix);

// The position of the first `sub` in `s` at or after `from` (memmem, fast on
// markup full of "<"), or npos. An empty `sub` is found at `from`.
size_t IndexFrom(std::string_view s, std::string_view sub, size_t from = 0);

// Unicode compatibility decomposition (NFKD). Each byte that is not valid
// UTF-8 is kept as it is; the valid runs between them are decomposed.
std::string NFKD(std::string_view s);
// Unicode canonical composition (NFC), bytes that are not UTF-8 kept alike.
std::string NFC(std::string_view s);

// Simple case mappings of one code point (UnicodeData.txt). The simple upper
// case of ß is ß.
char32_t ToLowerRune(char32_t r);
char32_t ToUpperRune(char32_t r);
// The simple title case mapping; ß stays ß.
char32_t ToTitleRune(char32_t r);
// General category Mn (nonspacing mark).
bool IsNonspacingMark(char32_t r);
// General category Lu (upper-case letter).
bool IsUpperLetter(char32_t r);
// General category L (any letter: Lu, Ll, Lt, Lm, Lo).
bool IsLetter(char32_t r);

// `s` with the first character of every word title-cased and the rest as it
// is. A word begins at the start and after a separator: an ASCII character
// other than a letter, a digit or "_", or a non-ASCII white-space character.
// Invalid bytes become U+FFFD. "2nd-wave" gives "2nd-Wave", "weapon_focus"
// gives "Weapon_focus".
std::string TitleWords(std::string_view s);

}  // namespace kilncraft::base
