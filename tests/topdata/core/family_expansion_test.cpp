// Family files: which kind a file is, the strict parse of a family expansion
// file, and the small helpers of family rows.
#include "topdata/core/family_expansion.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "topdata/core/data_fixture.hpp"
#include "topdata/core/internal/family_fields.hpp"

namespace kilncraft::topdata {
namespace {

using testing::JSON;
using testing::Obj;
using testing::Val;

// The parser gets an object that is already parsed; the path turns up in the prefix of its error
// messages.
constexpr const char* kExpansionPath = "data/feat/generated/f.json";

// A valid expansion file with `extra` members (",..." JSON) added.
std::string ValidExpansion(const std::string& extra = "") {
  // The object is left open until the end, so extra must bring its own leading comma.
  return R"({"family":"F","family_key":"skillfocus","template":"masterfeats:sf","child_source":{"dataset":"skills"})" +
         extra + "}";
}

// The presence of a member decides, not its value: family_key null marks an expansion file, which
// the parser then refuses in the first row of ParseErrors. A title_style alone is enough as well,
// while entries or overrides are not.
TEST(FamilyExpansionFile, KindsOfFile) {
  struct Case {
    const char* json;
    bool expansion;
  } cases[] = {
      {R"({"family":"F","overrides":{}})", false},
      {R"({"family":"F","overrides":[]})", false},
      {R"({"family":"F","entries":{},"columns":["X"]})", false},
      {R"({"family":"F","family_key":null})", true},
      {R"({"title_style":{}})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isFamilyExpansionObject(Obj(c.json)), c.expansion) << c.json;
}

TEST(FamilyExpansionFile, ParseErrors) {
  struct Case {
    std::string json, want;  // want: the message after "generated file <path>: "
  };
  // Several short rows lack later members too, so they also fix the order of the checks: a blank
  // family is reported before the missing template and child_source. Fixed words are compared with
  // their letter case, so Lower is refused, but family keys are compared without case or
  // underscores, so Skill_Focus counts as skillfocus.
  const std::vector<Case> cases = {
      {R"({"family":"F","family_key":null})", "family_key must be a non-empty string"},
      {R"({"family_key":"k","template":"t","child_source":{"dataset":"d"}})", "family must be a non-empty string"},
      {R"({"family":" ","family_key":"k"})", "family must be a non-empty string"},
      {R"({"family":"F","family_key":"k","template":7})", "template must be a non-empty string"},
      {R"({"family":"F","family_key":"k","template":"t"})", "child_source is required"},
      {R"({"family":"F","family_key":"k","template":"t","child_source":null})", "child_source is required"},
      {R"({"family":"F","family_key":"k","template":"t","child_source":[]})", "child_source must be an object"},
      {R"({"family":"F","family_key":"k","template":"t","child_source":{"dataset":" "}})",
       "child_source.dataset must be a non-empty string"},
      {ValidExpansion(R"(,"identity_source":"Child_Source_Value")"),
       "identity_source must be empty or child_source_value"},
      {ValidExpansion(R"(,"title_style":{"child_case":"Lower"})"), "title_style.child_case must be preserve or lower"},
      {ValidExpansion(R"(,"title_style":{"child_parenthetical":"Comma"})"),
       "title_style.child_parenthetical must be preserve or comma"},
      {ValidExpansion(R"(,"title_style":"lower")"), "title_style must be an object"},
      {ValidExpansion(R"(,"template_fields":["ICON"," "])"), "template_fields must contain only non-empty strings"},
      {ValidExpansion(R"(,"template_fields":"ICON")"), "template_fields must be an array of strings"},
      {ValidExpansion(R"(,"default_fields":[])"), "default_fields must be an object"},
      {ValidExpansion(R"(,"apply_after_modules":"yes")"), "apply_after_modules must be a boolean"},
      {ValidExpansion(R"(,"allow_existing_only":1)"), "allow_existing_only must be a boolean"},
      {ValidExpansion(R"(,"auto_prereq_fields":["x"])"), "auto_prereq_fields must be an object of strings"},
      {ValidExpansion(R"(,"auto_prereq_fields":{"PREREQFEAT1":""})"),
       "auto_prereq_fields must contain only non-empty string values"},
      {ValidExpansion(R"(,"legacy_family_keys":["Skill_Focus"])"),
       "legacy_family_keys must not include family_key \"skillfocus\""},
      {R"({"family":"F","family_key":"skill_focus","template":"t","child_source":{"dataset":"d"},)"
       R"("legacy_family_keys":["epic_skill_focus","x","EpicSkillFocus"]})",
       "legacy_family_keys contains duplicate-equivalent keys \"epic_skill_focus\" and \"EpicSkillFocus\""},
      // The first failing step wins: identity_source (step 9) before title_style (step 12).
      {ValidExpansion(R"(,"identity_source":"x","title_style":5)"),
       "identity_source must be empty or child_source_value"},
  };
  for (const auto& c : cases) {
    auto got = parseFamilyExpansionSpec(kExpansionPath, Obj(c.json));
    ASSERT_FALSE(got) << c.json;
    EXPECT_EQ(got.error().text(), std::string("generated file ") + kExpansionPath + ": " + c.want) << c.json;
  }
}

// Some optional texts are read leniently: a number in name_prefix or child_source.column becomes
// empty text, and child_case 3 falls back to preserve, although an unknown word such as Lower is
// an error. Blanks around string values are trimmed before they are checked or stored.
TEST(FamilyExpansionFile, ParsedFamily) {
  auto spec = parseFamilyExpansionSpec(kExpansionPath, Obj(R"({
      "family":" Skill Focus ","family_key":" skill_focus ","template":" masterfeats:sf ",
      "child_source":{"dataset":" skills ","column":7,"predicate":" accessible "},
      "name_prefix":5,"label_prefix":" FEAT_SF ","constant_prefix":"  ",
      "template_fields":[" ICON ","ICON"],"default_fields":{"X":1},"apply_after_modules":true,
      "child_ref_field":" SKILL ","identity_source":" child_source_value ","allow_existing_only":null,
      "auto_prereq_fields":{" A ":" weapon_focus "},"legacy_family_keys":[" skillfocus_old "],
      "title_style":{"child_case":3,"child_parenthetical":"comma"},"overrides":[]})"));
  // The lines below read through spec, so a failed parse has to end the test here.
  ASSERT_TRUE(spec) << spec.error().text();
  EXPECT_EQ(spec->Family, "Skill Focus");
  EXPECT_EQ(spec->FamilyKey, "skill_focus");
  EXPECT_EQ(spec->Template, "masterfeats:sf");
  EXPECT_EQ(spec->ChildSource.Dataset, "skills");
  EXPECT_EQ(spec->ChildSource.Column, "");
  EXPECT_EQ(spec->ChildSource.Predicate, "accessible");
  EXPECT_EQ(spec->NamePrefix, "");
  EXPECT_EQ(spec->LabelPrefix, "FEAT_SF");
  EXPECT_EQ(spec->ConstantPrefix, "");
  // Entries are trimmed but not merged, so a repeated field stays in the list twice.
  EXPECT_EQ(spec->TemplateFields, (std::vector<std::string>{"ICON", "ICON"}));
  ASSERT_TRUE(spec->DefaultFields);
  EXPECT_EQ(JSON(Value(*spec->DefaultFields)), R"({"X":1})");
  EXPECT_TRUE(spec->ApplyAfterModules);
  EXPECT_EQ(spec->ChildRefField, "SKILL");
  EXPECT_EQ(spec->IdentitySource, "child_source_value");
  // An explicit null counts as false, where the number 1 is refused in ParseErrors.
  EXPECT_FALSE(spec->AllowExistingOnly);
  // Values are trimmed but names are not: " A " keeps its blanks and so differs from a field named
  // A.
  EXPECT_EQ(spec->AutoPrereqFields, (std::map<std::string, std::string>{{" A ", "weapon_focus"}}));
  EXPECT_EQ(spec->LegacyFamilyKeys, std::vector<std::string>{"skillfocus_old"});
  EXPECT_EQ(spec->TitleStyle.ChildCase, "preserve");
  EXPECT_EQ(spec->TitleStyle.ChildParenthetical, "comma");

  // Defaults: no optional member, an empty title style, an empty list.
  spec = parseFamilyExpansionSpec(kExpansionPath, Obj(ValidExpansion(R"(,"title_style":{},"template_fields":[])")));
  ASSERT_TRUE(spec) << spec.error().text();
  EXPECT_EQ(spec->TitleStyle.ChildCase, "preserve");
  EXPECT_EQ(spec->TitleStyle.ChildParenthetical, "preserve");
  EXPECT_TRUE(spec->TemplateFields.empty());
  // A missing default_fields leaves the optional unset instead of holding an empty object, so
  // callers have to test it before reading it.
  EXPECT_FALSE(spec->DefaultFields);
  EXPECT_FALSE(spec->ApplyAfterModules);
}

TEST(FamilyExpansionFile, FamilyMetadata) {
  // The arguments are parent, child, source and template; texts are trimmed, and the blank
  // template gets no member at all.
  EXPECT_EQ(JSON(Value(familyMetadata(" skill_focus ", "hide", " skills:hide ", " "))),
            R"({"family":{"child":"hide","parent":"skill_focus","source":"skills:hide"}})");
  // A blank child is dropped and an unknown member is ignored, whereas a blank parent is an error,
  // as the last check of this test shows.
  auto parsed = parseFamilyMetadata(Val(R"({"parent":" p ","child":" ","template":"t","extra":1})"));
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(JSON(Value(*parsed)), R"({"parent":"p","template":"t"})");
  EXPECT_EQ(parseFamilyMetadata(Val("[]")).error().text(), "must be an object");
  EXPECT_EQ(parseFamilyMetadata(Val(R"({"parent":" "})")).error().text(), "parent must be a non-empty string");
}

TEST(FamilyExpansionFile, ChildTokensAndIdentitySplits) {
  // The text up to the colon goes first, then the family key, then an underscore if one follows:
  // feat:skillfocus_discipline becomes discipline, and feat:skillaffinitylisten becomes listen. A
  // key that does not start with the family gives an empty token.
  struct Token {
    const char* key;
    const char* family;
    const char* want;
  } tokens[] = {
      {"feat:skillfocus_discipline", "skillfocus", "discipline"},
      {" feat:skillaffinitylisten ", "skillaffinity", "listen"},
      {"feat:weaponfocus_x", "skillfocus", ""},
      {"skill_focus_move_silently", "skill_focus", "move_silently"},
      {"feat:SkillFocus_hide", "skillfocus", ""},  // letter case counts
  };
  for (const auto& t : tokens) EXPECT_EQ(childTokenFromExpandedKey(t.key, t.family), t.want) << t.key;

  // The split is at the first underscore; if either side would be empty, the whole identity is the
  // family. With no family given, skill_focus_x would split into skill and focus_x, whereas
  // childTokenFromExpandedKey is told the family and so copes with skill_focus.
  struct Split {
    const char* identity;
    const char* family;
    const char* child;
  } splits[] = {
      {"skillfocus_move_silently", "skillfocus", "move_silently"},
      {"a_b_c", "a", "b_c"},
      {"_a", "_a", ""},
      {"a_", "a_", ""},
      {" plain ", "plain", ""},
      {"", "", ""},
  };
  for (const auto& s : splits) {
    auto [family, child] = splitFamilyExpansionIdentity(s.identity);
    EXPECT_EQ(family, s.family) << s.identity;
    EXPECT_EQ(child, s.child) << s.identity;
  }
}

// Outer whitespace is trimmed, inner spaces and underscores are removed and letters are
// lowercased, Ä included. An inner tab stays, as the last line shows.
TEST(FamilyExpansionFile, KeyIdentity) {
  EXPECT_EQ(normalizeKeyIdentity("  Skill_Focus \n"), "skillfocus");
  EXPECT_EQ(normalizeKeyIdentity("Weapon of Choice"), "weaponofchoice");
  EXPECT_EQ(normalizeKeyIdentity("Ä_b\tc"), "äb\tc");
}

TEST(GoValueTexts, TypesAndValues) {
  struct Case {
    Value v;
    const char* type;
    const char* text;
  };
  // The texts are those Go prints with %T and %v: 100000 stays plain, 1e6 turns into 1e+06 with a
  // two-digit exponent, negative zero keeps its sign, and map keys come out sorted whatever their
  // order in the JSON.
  const std::vector<Case> cases = {
      {Value(true), "bool", "true"},
      {Value("a b"), "string", "a b"},
      {Value(100000.0), "float64", "100000"},
      {Value(1e6), "float64", "1e+06"},
      {Value(1.5), "float64", "1.5"},
      {Value(1e-5), "float64", "1e-05"},
      {Value(-0.0), "float64", "-0"},
      {Value(), "<nil>", "<nil>"},
      {Val(R"({"b":"x","a":1})"), "map[string]interface {}", "map[a:1 b:x]"},
      {Val(R"([1,"x"])"), "[]interface {}", "[1 x]"},
  };
  for (const auto& c : cases) {
    // Each check prints the other column as its message, which helps to find the row when one of
    // them fails.
    EXPECT_EQ(goTypeText(c.v), c.type) << c.text;
    EXPECT_EQ(goValueText(c.v), c.text) << c.type;
  }
}

}  // namespace
}  // namespace kilncraft::topdata
