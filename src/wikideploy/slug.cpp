/*
 * Turns free text into canonical wiki path segments of ASCII letters, digits and single
 * underscores, and builds paths, comparison keys and the reserved-word check from them.
 * canonicalWikiSegment does the work for one segment; the slash-path functions split their input
 * at "/", pass each piece through it and drop the pieces that come out empty. The folded keys are
 * derived from canonical segments, so they rely on its output rules. The functions share no
 * mutable state, and their results depend only on their arguments.
 */
#include "wikideploy/page_format.hpp"

#include <array>

#include "base/html.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace kilncraft::wikideploy {

namespace {

// Letters that decomposition leaves alone, by their lower-case form.
struct Transliteration {
  char32_t lower;
  std::string_view replacement;
};
constexpr std::array<Transliteration, 12> kTransliterations{{
    {0x00DF, "ss"}, {0x00E6, "ae"}, {0x00F0, "d"}, {0x0111, "d"},
    {0x00F8, "o"},  {0x00FE, "th"}, {0x0127, "h"}, {0x0131, "i"},
    {0x0142, "l"},  {0x014B, "n"},  {0x0153, "oe"}, {0x0167, "t"},
}};

// The reserved first segments of public wiki paths (lower case).
constexpr std::array<std::string_view, 7> kReservedFirstSegments{
    "admin", "api", "category", "compose", "edit", "namespace", "search",
};

// Quotes vanish instead of separating words, so "Don't" becomes "Dont" and not "Don_t".
bool IsDroppedQuote(char32_t r) {
  switch (r) {
    case 0x22: case 0x27: case 0x60: case 0xAB: case 0xBB: case 0xB4:
    case 0x2032: case 0x2033: case 0x2039: case 0x203A: case 0xFF02: case 0xFF07:
      return true;
    default:
      return r >= 0x2018 && r <= 0x201F;
  }
}

std::string_view TransliterationOf(char32_t r) {
  // Every letter in the table lies above this bound, so the early return only saves the lookup. An
  // empty result means that the table has no entry.
  if (r < 0xC0) return {};
  const char32_t lower = base::ToLowerRune(r);
  for (const auto& t : kTransliterations) {
    if (t.lower == lower) return t.replacement;
  }
  return {};
}

bool IsASCIIAlnum(char32_t r) { return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9'); }

// Splits `path` (trimmed, outer slashes removed) at "/" and hands each piece
// to `f`.
template <class F>
void ForEachPathPiece(std::string_view path, F f) {
  // Only the outer slashes go: "/a//b/" hands over "a", "" and "b", so `f` must cope with empty
  // pieces. An empty path never calls `f`.
  std::string_view rest = base::Trim(base::TrimSpace(path), "/");
  if (rest.empty()) return;
  while (true) {
    const size_t slash = rest.find('/');
    f(rest.substr(0, slash));
    if (slash == std::string_view::npos) return;
    rest.remove_prefix(slash + 1);
  }
}

// Folding ASCII letters is enough because the input is already a canonical segment: "Main_Page"
// becomes "main page".
std::string FoldSegment(std::string_view segment) {
  std::string out(segment);
  for (char& c : out) {
    if (c == '_') c = ' ';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Canonical segments hold single underscores and none at the ends, so the
  // words are already separated by single blanks.
  return out;
}

}  // namespace

// Traced on "Crème &amp; Brûlée's": the entity becomes "&", decomposition splits the accents off,
// the marks and the quote are dropped, and the run of blank, "&" and blank gives one underscore,
// for "Creme_Brulees". Text without a usable character gives "".
std::string canonicalWikiSegment(std::string_view text) {
  std::string_view trimmed = base::TrimSpace(text);
  // Declared outside the block because `trimmed` views it after the block ends. Entities are
  // decoded before the scan, or "&amp;" would leave the letters "amp" in the segment.
  std::string unescaped;
  if (trimmed.find('&') != std::string_view::npos) {
    unescaped = base::UnescapeString(trimmed);
    trimmed = unescaped;
  }
  const std::string normalised = base::NFKD(trimmed);
  const std::string_view s = normalised;

  std::string out;
  out.reserve(s.size());
  bool underscore = false;
  // Writes nothing at the start or after another underscore, so a run of separators collapses into
  // one and no segment begins with one.
  const auto separator = [&] {
    if (!out.empty() && !underscore) {
      out.push_back('_');
      underscore = true;
    }
  };
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      if (IsASCIIAlnum(c)) {
        out.push_back(static_cast<char>(c));
        underscore = false;
      } else if (c == '_') {
        separator();
      } else if (!IsDroppedQuote(c)) {
        separator();
      }
      continue;
    }
    const auto d = base::utf8::Decode(s.substr(i));
    i += d.width;
    // Malformed UTF-8 separates words like punctuation does, and the scan goes on after the
    // decoded width.
    if (!d.valid) {
      separator();
      continue;
    }
    // Skipped without touching `underscore`, so a mark or quote neither splits a word nor ends a
    // run of separators.
    if (base::IsNonspacingMark(d.rune) || IsDroppedQuote(d.rune)) continue;
    if (const auto rep = TransliterationOf(d.rune); !rep.empty()) {
      out.append(matchWikiTransliterationCase(d.rune, rep));
      underscore = false;
      continue;
    }
    // Any other non-ASCII character separates, including letters of scripts that have no ASCII
    // decomposition.
    separator();
  }
  // separator() never writes two in a row, so removing one is enough.
  if (underscore) out.pop_back();
  return out;
}

// Only the first letter is raised: "ae" for an upper-case Æ gives "Ae", not "AE". A replaced
// letter that is not upper case leaves the text as it is.
std::string matchWikiTransliterationCase(char32_t replaced, std::string_view replacement) {
  std::string out(replacement);
  if (out.empty() || !base::IsUpperLetter(replaced)) return out;
  if (out.size() == 1) return base::ToUpper(out);
  const auto first = base::utf8::Decode(out);
  std::string head;
  base::utf8::Append(head, base::ToUpperRune(first.rune));
  return head + out.substr(static_cast<size_t>(first.width));
}

std::string canonicalWikiSegmentFoldedKey(std::string_view text) { return FoldSegment(canonicalWikiSegment(text)); }

std::string canonicalWikiSlashPath(std::string_view path) {
  std::string out;
  ForEachPathPiece(path, [&](std::string_view piece) {
    const std::string seg = canonicalWikiSegment(piece);
    // Tested before the slash is added, so "a/?/b" gives "a/b" without a doubled slash.
    if (seg.empty()) return;
    if (!out.empty()) out.push_back('/');
    out.append(seg);
  });
  return out;
}

// The key has blanks where the path has underscores, so it serves for comparing paths:
// "Main_Page/Sub" and "main page/sub" share one key.
std::string canonicalWikiSlashPathFoldedKey(std::string_view path) {
  std::string out;
  ForEachPathPiece(path, [&](std::string_view piece) {
    const std::string key = canonicalWikiSegmentFoldedKey(piece);
    if (key.empty()) return;
    if (!out.empty()) out.push_back('/');
    out.append(key);
  });
  return out;
}

std::vector<std::string> canonicalWikiSlashPathSegments(std::string_view path) {
  std::vector<std::string> out;
  ForEachPathPiece(path, [&](std::string_view piece) {
    std::string seg = canonicalWikiSegment(piece);
    if (!seg.empty()) out.push_back(std::move(seg));
  });
  return out;
}

bool isCanonicalWikiNumericSegment(std::string_view segment) {
  if (segment.empty()) return false;
  for (char c : segment) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The path is made canonical first, so "/API/x" matches "api". An all-digit first segment is
// reserved too: "2024/notes" is, "2024_notes/x" is not. A path without segments is not reserved.
bool isReservedCanonicalWikiFirstSegment(std::string_view path) {
  const auto segments = canonicalWikiSlashPathSegments(path);
  if (segments.empty()) return false;
  const std::string first = base::ToLower(segments.front());
  if (isCanonicalWikiNumericSegment(first)) return true;
  for (const auto word : kReservedFirstSegments) {
    if (first == word) return true;
  }
  return false;
}

// Parts are not split: a slash inside one becomes an underscore, so {"a/b", "c"} gives "a_b/c",
// where canonicalWikiSlashPath would see two segments in "a/b".
std::string canonicalWikiPath(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    const std::string seg = canonicalWikiSegment(part);
    if (seg.empty()) continue;
    if (!out.empty()) out.push_back('/');
    out.append(seg);
  }
  return out;
}

}  // namespace kilncraft::wikideploy
