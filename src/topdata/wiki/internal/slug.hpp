// Canonical wiki slugs: the one form in which wiki paths are built and
// compared. A canonical segment is a run of ASCII letters, ASCII digits and
// single underscores that neither begins nor ends with an underscore;
// letters keep their case. Pure functions, no errors.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kilncraft::topdata {

// One canonical segment of `text` (possibly empty): trimmed, HTML-unescaped,
// NFKD-normalised; ASCII letters and digits kept, nonspacing marks and
// quotation characters dropped, a few letters transliterated ("ß" gives
// "ss"), every other run of characters one "_", no "_" at the ends.
std::string canonicalWikiSegment(std::string_view text);

// `replacement` with the case of the replaced character `replaced`: for an
// upper-case letter a one-letter replacement is upper-cased and a longer one
// gets only its first letter upper-cased ("Æ" gives "Ae").
std::string matchWikiTransliterationCase(char32_t replaced, std::string_view replacement);

// The comparison key of a canonical segment: underscores as blanks, lower
// case ("Power Attack", "power_attack" and "POWER-ATTACK" give "power attack").
std::string canonicalWikiSegmentFoldedKey(std::string_view text);

// The canonical form of a "/"-separated path: outer blanks and slashes
// removed, each piece a canonical segment, empty pieces dropped.
std::string canonicalWikiSlashPath(std::string_view path);

// canonicalWikiSlashPath with the folded key of each piece.
std::string canonicalWikiSlashPathFoldedKey(std::string_view path);

// The non-empty canonical segments of a "/"-separated path.
std::vector<std::string> canonicalWikiSlashPathSegments(std::string_view path);

// True for a non-empty run of ASCII digits.
bool isCanonicalWikiNumericSegment(std::string_view segment);

// True when the first canonical segment of `path`, lower-cased, is numeric
// or one of the reserved first segments (admin, api, category, compose,
// edit, namespace, search); false when the path has no segment.
bool isReservedCanonicalWikiFirstSegment(std::string_view path);

// One canonical segment per part ("/" inside a part gives "_"), empty
// segments dropped, joined with "/".
std::string canonicalWikiPath(const std::vector<std::string>& parts);

}  // namespace kilncraft::topdata
