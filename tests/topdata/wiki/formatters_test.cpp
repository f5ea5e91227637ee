// Formatters and the plain-text output of templates.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "topdata/wiki/internal/formatters.hpp"
#include "topdata/wiki/internal/template_output.hpp"
#include "rows_fixture.hpp"

namespace kilncraft::topdata {
namespace {

using testing::Obj;

// A context with a few feats, skills and classes and their tables.
struct FormatterContext : testing::RowContext {
  // Files the table under its stem, so a second call with the same stem replaces the first. Rows
  // keep the order they are given in, and each string must hold one JSON object.
  void Table(wikiTableMap& tables, const std::string& stem, const std::vector<std::string>& rows) {
    auto t = std::make_shared<wikiTable>();
    t->Output = stem + ".2da";
    t->OutputStem = stem;
    for (const auto& r : rows) t->Rows.push_back(Obj(r));
    tables[stem] = t;
  }

  // The ids set here are what the numeric references in the tables below resolve to: FeatIndex 2
  // is feat:dodge, SkillIndex 0 is skills:hide. The tables also hold indexes that have no row, 99
  // for feats and 7 for skills, so a row added later must not take those ids. The display names
  // end up in the expected links, so renaming one changes the expected texts too.
  FormatterContext() {
    Add(ctx.featRows, &ctx.featIDToKey, R"({"id":0,"key":"feat:alertness","FEAT":"Alertness"})");
    Add(ctx.featRows, &ctx.featIDToKey, R"({"id":1,"key":"feat:cleave","FEAT":"Cleave","MINATTACKBONUS":4})");
    Add(ctx.featRows, &ctx.featIDToKey, R"({"id":2,"key":"feat:dodge","FEAT":"Dodge"})");
    Add(ctx.featRows, &ctx.featIDToKey, R"({"id":3,"key":"feat:toughness","FEAT":"Toughness"})");
    Add(ctx.skillRows, &ctx.skillIDToKey, R"({"id":0,"key":"skills:hide","Name":"Hide"})");
    Add(ctx.skillRows, &ctx.skillIDToKey, R"({"id":1,"key":"skills:spot","Name":"Spot"})");
    Add(ctx.classRows, &ctx.classIDToKey, R"({"id":4,"key":"classes:fighter","Name":"Fighter"})");
    // Mixes the spellings a table may use: an index by number or by key, a level as a number or as
    // text. Level -1 makes Toughness selectable instead of granted, and index 99 leaves no trace
    // in the output.
    Table(ctx.classFeatTables, "cls_feat_fight",
          {R"({"FeatIndex":0,"GrantedOnLevel":1})", R"({"FeatIndex":"feat:cleave","GrantedOnLevel":"10"})",
           R"({"FeatIndex":2,"GrantedOnLevel":2})", R"({"FeatIndex":3,"GrantedOnLevel":-1})",
           R"({"FeatIndex":99,"GrantedOnLevel":1})"});
    // Both the text "-1" and "****" count as no granting level, so this table yields selectable
    // feats and no granted ones.
    Table(ctx.classFeatTables, "cls_feat_sel",
          {R"({"FeatIndex":0,"GrantedOnLevel":"-1"})", R"({"FeatIndex":2,"GrantedOnLevel":"****"})"});
    // Spot comes twice: by number with ClassSkill "0", which leaves it out, then by key with "1",
    // which lists it. Hide is listed through a numeric 1, and index 7 names no skill, so the list
    // ends up with two items.
    Table(ctx.classSkillTables, "cls_skill_fight",
          {R"({"SkillIndex":0,"ClassSkill":1})", R"({"SkillIndex":1,"ClassSkill":"0"})",
           R"({"SkillIndex":"skills:spot","ClassSkill":"1"})", R"({"SkillIndex":7,"ClassSkill":1})"});
    // One row is enough for a class page to name this table under Bonus Feats; the table after it
    // has no rows and must render as nothing.
    Table(ctx.classBonusTables, "cls_bfeat_fight", {R"({"Bonus":1})"});
    Table(ctx.classBonusTables, "cls_bfeat_none", {});
  }

  // The row is handed over by address, so it must outlive the page; null stands for a page without
  // a row. The id stays feat:x whatever the category, which is why the expected error texts name
  // feat:x.
  wikiTemplatePage Page(const std::string& category, const Value::Object* row, const std::string& status = "new") {
    return wikiTemplatePage{"feat:x", category, "feat:x", "X", status, row, {}};
  }
  // Folds success and failure into one string, so that one list of cases can hold both. The ERROR
  // prefix keeps a failure from passing for an empty rendering.
  std::string Format(std::string_view name, const wikiTemplatePage& page) {
    auto got = renderWikiFormatter(ctx, name, page);
    return got ? *got : "ERROR " + got.error().text();
  }
};

// A known formatter with nothing to say for a page gives an empty string, such as SkillList on a
// feat page; the errors here are for empty and unknown names.
TEST(RenderWikiFormatter, NamesAndPages) {
  FormatterContext f;
  const Value::Object feat = Obj(R"({"MINATTACKBONUS":"3","DESCRIPTION":"a\nb\n\nc & d"})");
  // The row names its tables by stem, and the stems must match those registered in the constructor
  // for the class lists to find their rows.
  const Value::Object fighter =
      Obj(R"({"HitDie":8,"FeatsTable":"cls_feat_fight","SkillsTable":"cls_skill_fight","BonusFeatsTable":"cls_bfeat_fight"})");
  const auto featPage = f.Page("feat", &feat);
  const auto classPage = f.Page("classes", &fighter);
  struct Case {
    // The name is matched with its case and by its first word: "FactsTable extra words" runs
    // FactsTable, "factstable" is unknown, and a name of blanks alone counts as empty.
    std::string name;
    const wikiTemplatePage* page;
    std::string want;
  } cases[] = {
      {"", &featPage, "ERROR render wiki template for feat:x: empty formatter"},
      {" \t ", &featPage, "ERROR render wiki template for feat:x: empty formatter"},
      {"factstable", &featPage, "ERROR render wiki template for feat:x: unknown formatter \"factstable\""},
      {"FactsTable extra words", &featPage,
       "<table class=\"wiki-facts\"><tbody><tr><th scope=\"row\">Minimum Attack Bonus</th><td>3</td></tr></tbody></table>"},
      {"Description", &featPage, "<p>a<br>b</p><p>c &amp; d</p>"},
      {"StatusCallout", &featPage, buildWikiStatusBlock("new", "feat")},
      {"SkillList", &featPage, ""},
      {"FeatProgression", &featPage, ""},
      {"ClassFeatureTable", &featPage, ""},
      {"SpellTable", &classPage, ""},
      {"BABProgression", &classPage, ""},
      {"SavesProgression", &featPage, ""},
      {"UserBottomFallback", &classPage, ""},
      {"Prerequisites", &featPage, ""},
      {"RaceFeatList", &featPage, ""},
      {"RaceNameForms", &featPage, ""},
      {"SkillList", &classPage,
       "<h4>Class Skills</h4><ul class=\"wiki-list wiki-class-skills\"><li>[[Skills/Hide|Hide]]</li>\n"
       "<li>[[Skills/Spot|Spot]]</li></ul>"},
      {"ClassFeatureTable", &classPage,
       "<h4>Bonus Feats</h4><ul class=\"wiki-list wiki-class-bonus-feats\"><li>Bonus feat table: cls_bfeat_fight</li></ul>"},
      {"FactsTable", &classPage,
       "<table class=\"wiki-facts\"><tbody><tr><th scope=\"row\">Hit Die</th><td>d8</td></tr></tbody></table>"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.Format(c.name, *c.page), c.want) << c.name;

  // A page without a row renders nothing, without error.
  const auto rowless = f.Page("classes", nullptr);
  // These names are tried with a null row pointer, so each formatter has to check it before
  // reading a field.
  for (const char* name : {"FactsTable", "Description", "Prerequisites", "RaceFeatList", "RaceNameForms", "SkillList",
                           "FeatProgression", "ClassFeatureTable"}) {
    EXPECT_EQ(f.Format(name, rowless), "") << name;
  }
}

// The category picks which fields become facts, and its case matters: "Classes" and masterfeats
// show nothing for a HitDie that a "classes" page would list.
TEST(RenderFactsHTML, FactsByCategory) {
  FormatterContext f;
  const auto& ctx = f.ctx;
  struct Case {
    // Flags accept 1 and "0" here, but "true" and " 1" lose their line rather than reading as No.
    // Numbers given as text work for adjustments: 2 becomes "+2 Strength" and "-2" becomes "-2
    // Dexterity". In the item class, "&" is escaped both inside and outside the link, while the
    // link's brackets and bar stay.
    std::string category, row, want;
  } cases[] = {
      {"skills", R"({"KeyAbility":"DEX","Untrained":1,"ArmorCheckPenalty":"0"})",
       "<table class=\"wiki-facts\"><tbody><tr><th scope=\"row\">Key Ability</th><td>DEX</td></tr>\n"
       "<tr><th scope=\"row\">Untrained</th><td>Yes</td></tr>\n"
       "<tr><th scope=\"row\">Armor Check Penalty</th><td>No</td></tr></tbody></table>"},
      {"skills", R"({"Untrained":"true","ArmorCheckPenalty":" 1"})", ""},
      {"classes", R"({"HitDie":"****","SkillPointBase":2,"PrimaryAbil":"STR"})",
       "<table class=\"wiki-facts\"><tbody><tr><th scope=\"row\">Skill Points</th><td>2</td></tr>\n"
       "<tr><th scope=\"row\">Primary Ability</th><td>STR</td></tr></tbody></table>"},
      {"spells", R"({"Constant":"SPELL_X"})",
       "<table class=\"wiki-facts\"><tbody><tr><th scope=\"row\">Constant</th><td>SPELL_X</td></tr></tbody></table>"},
      {"feat", R"({"PREREQFEAT1":1,"MinFortSave":"4"})",
       "<table class=\"wiki-facts\"><tbody><tr><th scope=\"row\">Prerequisites</th><td>[[Feats/Cleave|Cleave]]</td></tr>\n"
       "<tr><th scope=\"row\">Minimum Fortitude Save</th><td>4</td></tr></tbody></table>"},
      {"baseitems", R"({"ItemClass":"A & B [[feat/x|X & Y]]","meta":{"wiki":{"reqfeats":[0,"feat:dodge"]}}})",
       "<table class=\"wiki-facts\"><tbody><tr><th scope=\"row\">Item Class</th><td>A &amp; B [[feat/x|X &amp; Y]]</td></tr>\n"
       "<tr><th scope=\"row\">Required Feats</th><td>[[Feats/Alertness|Alertness]], [[Feats/Dodge|Dodge]]</td></tr>"
       "</tbody></table>"},
      {"racialtypes", R"({"StrAdjust":2,"DexAdjust":"-2","Favored":4,"FavoredEnemyFeat":"feat:dodge"})",
       "<table class=\"wiki-facts\"><tbody>"
       "<tr><th scope=\"row\">Ability Adjustments</th><td>+2 Strength, -2 Dexterity</td></tr>\n"
       "<tr><th scope=\"row\">Favored Class</th><td>[[Classes/Fighter|Fighter]]</td></tr>\n"
       "<tr><th scope=\"row\">Favored Enemy</th><td>[[Feats/Dodge|Dodge]]</td></tr></tbody></table>"},
      {"classes", "{}", ""},
      {"Classes", R"({"HitDie":8})", ""},
      {"masterfeats", R"({"HitDie":8})", ""},
  };
  for (const auto& c : cases) {
    // The row needs a variable of its own because the renderer takes its address. The text
    // "ignored" turns up in none of the expected results.
    const Value::Object row = Obj(c.row);
    EXPECT_EQ(renderFactsHTML(ctx, c.category, "ignored", &row), c.want) << c.category << " " << c.row;
  }
}

TEST(RenderClassFeatProgressionHTML, GrantedByLevelTextThenSelectable) {
  FormatterContext f;
  // Granted feats are ordered by level as text, so Level 10 stands before Level 2.
  EXPECT_EQ(renderClassFeatProgressionHTML(f.ctx, Obj(R"({"FeatsTable":"cls_feat_fight"})")),
            "<h4>Granted Feats</h4><ul class=\"wiki-list wiki-class-granted-feats\">"
            "<li>Level 1: [[Feats/Alertness|Alertness]]</li>\n"
            "<li>Level 10: [[Feats/Cleave|Cleave]]</li>\n"
            "<li>Level 2: [[Feats/Dodge|Dodge]]</li></ul>\n"
            "<h4>Selectable Feats</h4><ul class=\"wiki-list wiki-class-selectable-feats\">"
            "<li>[[Feats/Toughness|Toughness]]</li></ul>");
  // With no granted feats their heading is left out as well, and the selectable feats share one
  // list item, joined by commas.
  EXPECT_EQ(renderClassFeatProgressionHTML(f.ctx, Obj(R"({"FeatsTable":"cls_feat_sel"})")),
            "<h4>Selectable Feats</h4><ul class=\"wiki-list wiki-class-selectable-feats\">"
            "<li>[[Feats/Alertness|Alertness]], [[Feats/Dodge|Dodge]]</li></ul>");
  // Three ways to have nothing to list: a stem with no table, a table with no rows, and a row that
  // names no table. Each gives an empty string, without a heading.
  EXPECT_EQ(renderClassFeatProgressionHTML(f.ctx, Obj(R"({"FeatsTable":"missing"})")), "");
  EXPECT_EQ(renderClassFeatureTableHTML(f.ctx, Obj(R"({"BonusFeatsTable":"cls_bfeat_none"})")), "");
  EXPECT_EQ(renderClassSkillListHTML(f.ctx, Obj("{}")), "");
}

TEST(WikiFormatterParts, FactTablesListsAndNameForms) {
  // The value is cut into lines, each one is trimmed and blank ones are dropped, so the first
  // value keeps just "a" and "b" with one break between them. A value that is blank throughout
  // drops its whole row.
  EXPECT_EQ(renderWikiFactTableHTML({{"Hit & Run", " a\r\n\r\n  b  \n"}, {"Empty", " \n "}}),
            "<table class=\"wiki-facts\"><tbody><tr><th scope=\"row\">Hit &amp; Run</th><td>a<br>b</td></tr>"
            "</tbody></table>");
  EXPECT_EQ(renderWikiFactTableHTML({}), "");
  // A closed link keeps its brackets while its label is escaped; "[[open" is not closed and passes
  // as plain text.
  EXPECT_EQ(renderMultilineInlineHTML("<b>\n[[x|<y>]] & [[open"), "&lt;b&gt;<br>[[x|&lt;y&gt;]] &amp; [[open");
  // Items keep their outer spaces, unlike fact values, but an item of blanks alone is skipped. An
  // empty class name leaves the attribute out.
  EXPECT_EQ(renderWikiListHTML("", {" a ", "  ", "<b>"}), "<ul><li> a </li>\n<li>&lt;b&gt;</li></ul>");
  EXPECT_EQ(renderWikiListHTML("x\"y", {"a"}), "<ul class=\"x&#34;y\"><li>a</li></ul>");
  EXPECT_EQ(renderWikiListHTML("c", {" "}), "");

  FormatterContext f;
  // The dialog is keyed by the number's decimal text, so NamePlural 7 finds "Dwarves" under "7".
  // It has to be set before the rendering below.
  f.ctx.dialog["7"] = "Dwarves";
  EXPECT_EQ(renderRaceNameFormsHTML(f.ctx, Obj(R"({"NamePlural":7,"ConverName":" Dwarf ","ConverNameLower":"****"})")),
            "<table class=\"wiki-facts\"><tbody><tr><th scope=\"row\">Plural</th><td>Dwarves</td></tr>\n"
            "<tr><th scope=\"row\">Converted Name</th><td>Dwarf</td></tr></tbody></table>");
  // The fact list has its four entries even for an empty row; blank ones drop out when the table
  // is rendered. The size is asserted first because feats[3] would read past the end of a shorter
  // list.
  const auto feats = renderFeatFactsHTML(f.ctx, Obj("{}"));
  ASSERT_EQ(feats.size(), 4u);
  EXPECT_EQ(feats[3].Label, "Minimum Fortitude Save");
}

TEST(WikiTemplatePlainHTML, Paragraphs) {
  struct Case {
    std::string text;
    // Paragraphs are compared as plain text with single newlines inside; escapes and break
    // elements belong to the HTML alone.
    std::vector<std::string> paragraphs;
    std::string html;
  } cases[] = {
      {"a\nb\n\nc & d", {"a\nb", "c & d"}, "<p>a<br>b</p><p>c &amp; d</p>"},
      {"\r\n one\r\ntwo \r\n\r\n\r\n\r\nthree\n\n\nfour ", {"one\ntwo", "three", "four"},
       "<p>one<br>two</p><p>three</p><p>four</p>"},
      {"  \n\n \n\n", {}, ""},
      {"", {}, ""},
      {"it's <x>", {"it's <x>"}, "<p>it&#39;s &lt;x&gt;</p>"},
  };
  // In the second case each \r\n counts as one newline, and the three blank lines before "three"
  // make one paragraph break, as the two before "four" do. Text of blanks alone gives no paragraph
  // at all, not an empty one.
  for (const auto& c : cases) {
    EXPECT_EQ(splitWikiTemplateParagraphs(c.text), c.paragraphs) << c.text;
    EXPECT_EQ(renderWikiTemplatePlainHTML(c.text), c.html) << c.text;
  }
}

}  // namespace
}  // namespace kilncraft::topdata
