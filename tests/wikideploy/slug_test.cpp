/*
 * Pins how titles and slash paths become canonical wiki segments, how those fold into comparison
 * keys, and which first segments are reserved. The segment rules come first because the path and
 * key cases build on them: a path is split at slashes, its parts are made canonical, and parts
 * that end up empty vanish.
 */
#include "wikideploy/page_format.hpp"

#include <gtest/gtest.h>

namespace kilncraft::wikideploy {
namespace {

// Entities are decoded before the characters are judged, so "It&#39;s" loses its apostrophe and
// gives "Its". Other separators collapse to one underscore and are trimmed at the ends: in "Weapon
// Focus (Longsword)" the blank and the opening bracket make a single "_", and the closing bracket
// leaves nothing.
TEST(WikiSlug, CanonicalSegment) {
  struct Case { std::string in, want; };
  // Some literals are split in two because a hex escape would otherwise swallow a following letter
  // such as "e" or "b".
  const Case cases[] = {
      {"Weapon Focus (Longsword)", "Weapon_Focus_Longsword"},
      {" Dragon\xe2\x80\x99s Breath ", "Dragons_Breath"},
      {"Caf\xc3\xa9 au Lait", "Cafe_au_Lait"},
      {"x - y", "x_y"},
      {"Stra\xc3\x9f" "e", "Strasse"},
      {"\xc3\x86ther", "Aether"},
      {"\xc3\x86THER", "AeTHER"},
      {"\xc5\x81\xc3\xb3" "d\xc5\xba", "Lodz"},
      {"\xe1\xba\x9e", "Ss"},                         // capital sharp s
      {"\xc3\x98resund", "Oresund"},
      {"Fish &amp; Chips", "Fish_Chips"},
      {"Caf&eacute;", "Cafe"},
      {"It&#39;s", "Its"},
      {"\xc2\xbd Orc", "1_2_Orc"},
      {"\xef\xac\x81" "re", "fire"},
      {"a__b", "a_b"},
      {"_x_", "x"},
      {"---", ""},
      {"''", ""},
      {"", ""},
      {"a\xc2\xb4" "b", "a_b"},                       // the acute accent decomposes to a blank
      {"\xc2\xab" "Quoted\xc2\xbb", "Quoted"},
      {"\"a\" `b`", "a_b"},
      {"a\xff" "b", "a_b"},                           // an invalid byte separates
      {"\xff" "a", "a"},
      {"\xce\xb1\xce\xb2" "c", "c"},                  // other scripts separate, never lead
      {"snake_case", "snake_case"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalWikiSegment(c.in), c.want) << c.in;
}

// An upper-case source letter raises just the first letter of its replacement, which is why
// "ÆTHER" becomes "AeTHER" above. 0xDF is lower case and stays "ss".
TEST(WikiSlug, TransliterationCase) {
  EXPECT_EQ(matchWikiTransliterationCase(0xC6, "ae"), "Ae");
  EXPECT_EQ(matchWikiTransliterationCase(0x152, "oe"), "Oe");
  EXPECT_EQ(matchWikiTransliterationCase(0xDE, "th"), "Th");
  EXPECT_EQ(matchWikiTransliterationCase(0xD8, "o"), "O");
  EXPECT_EQ(matchWikiTransliterationCase(0xF8, "o"), "o");
  EXPECT_EQ(matchWikiTransliterationCase(0xDF, "ss"), "ss");
}

TEST(WikiSlug, SlashPathsAndKeys) {
  EXPECT_EQ(canonicalWikiSlashPath(" /Game//Feats/Power Attack/ "), "Game/Feats/Power_Attack");
  EXPECT_EQ(canonicalWikiSlashPath("///"), "");
  EXPECT_EQ(canonicalWikiSlashPath("a/---/b"), "a/b");
  // List elements are whole segments here, so a slash inside one turns into an underscore instead
  // of splitting it.
  EXPECT_EQ(canonicalWikiPath({"Game/Feats"}), "Game_Feats");
  EXPECT_EQ(canonicalWikiPath({"Weapon Focus", " ", "Longsword"}), "Weapon_Focus/Longsword");
  EXPECT_EQ(canonicalWikiPath({}), "");
  // Folding lowers the case and turns underscores into blanks, so different spellings of one page
  // share a key.
  EXPECT_EQ(canonicalWikiSlashPathFoldedKey("Feats/Power_Attack"), "feats/power attack");
  EXPECT_EQ(canonicalWikiSlashPathFoldedKey("feats/power-attack"), "feats/power attack");
  EXPECT_EQ(canonicalWikiSlashPathFoldedKey("//"), "");
  for (const auto* in : {"Power Attack", "power_attack", "POWER-ATTACK"}) {
    EXPECT_EQ(canonicalWikiSegmentFoldedKey(in), "power attack") << in;
  }
  EXPECT_EQ(canonicalWikiSlashPathSegments(" /a/ /b c/"), (std::vector<std::string>{"a", "b_c"}));
  EXPECT_TRUE(canonicalWikiSlashPathSegments("/-/").empty());
}

// The match ignores case and covers the whole first segment: "Searching" and "2024a" pass, while
// "2024" is reserved as all digits.
TEST(WikiSlug, ReservedFirstSegment) {
  struct Case { std::string in; bool want; };
  const Case cases[] = {
      {"Search/Foo", true}, {"/api", true},  {"2024/Notes", true}, {"ADMIN", true},
      {"namespace/x", true}, {"Searching/Foo", false}, {"", false}, {"///", false},
      {"Feats/Search", false}, {"2024a", false}, {"-/edit", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isReservedCanonicalWikiFirstSegment(c.in), c.want) << c.in;
  // Leading zeros still count as numeric, but an empty segment does not.
  EXPECT_TRUE(isCanonicalWikiNumericSegment("007"));
  EXPECT_FALSE(isCanonicalWikiNumericSegment(""));
}

}  // namespace
}  // namespace kilncraft::wikideploy
