/*
 * Checks which rows earn a wiki page and what the page generator hands to its writer. Rows are
 * JSON objects: the first test passes them straight to shouldGeneratePage, the second files them
 * in a hand-filled context and records the calls of the writer callback. The context is the state
 * that steers both: implemented feats, statuses and the visibility policy are set on it before the
 * call that reads them. Each test changes its context or its writer partway, so the order of the
 * steps matters.
 */
#include "topdata/wiki/internal/pages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rows_fixture.hpp"

namespace kilncraft::topdata {
namespace {

using testing::Obj;

using PageContext = testing::RowContext;

TEST(ShouldGeneratePage, CategoryRules) {
  PageContext p;
  // The row feat:implemented has no ALLCLASSESCANUSE, so only its key in this set gives it a page.
  p.ctx.implementedFeats.insert("feat:implemented");
  struct Case {
    std::string category, row;
    bool want;
  } cases[] = {
      {"feat", R"({"key":"feat:a","FEAT":"A","DESCRIPTION":"d","ALLCLASSESCANUSE":1})", true},
      {"feat", R"({"key":"feat:b","FEAT":"B","DESCRIPTION":"d","ALLCLASSESCANUSE":0})", false},
      {"feat", R"({"key":"feat:implemented","FEAT":"I","DESCRIPTION":"d"})", true},
      {"feat", R"({"key":"feat:c","FEAT":"C","DESCRIPTION":"d","WIKIGENERATE":"1"})", true},
      {"feat", R"({"key":"feat:d","FEAT":"D","DESCRIPTION":"d","WIKIGENERATE":1})", false},  // a number is no override
      {"feat", R"({"key":"feat:e","FEAT":"E","WIKIGENERATE":"1"})", false},
      {"feat", R"({"key":"feat:f","FEAT":"F","DESCRIPTION":"d","ALLCLASSESCANUSE":1,"meta":{"wiki":{"generate":"0"}}})",
       false},
      {"skills", R"({"key":"skills:a","Name":"A","Description":"d","HideFromLevelUp":1})", false},
      {"skills", R"({"key":"skills:b","Name":"B","Description":"d","HideFromLevelUp":"1","WIKIGENERATE":" 1 "})", true},
      {"skills", R"({"key":"skills:c","Name":"C","Description":"d"})", true},
      {"skills", R"({"key":"skills:d","Description":"d"})", false},
      {"spells", R"({"key":"spells:a","Name":"A","SpellDesc":"d"})", true},
      {"spells", R"({"key":"spells:b","Name":"B","SpellDesc":"d","Label":"DM Tool 1","WIKIGENERATE":"1"})", false},
      {"spells", R"({"key":"spells:c","Name":"C","WIKIGENERATE":"1"})", false},
      {"classes", R"({"key":"classes:a","Name":"A","PlayerClass":1})", true},
      {"classes", R"({"key":"classes:b","Name":"B","PlayerClass":0,"WIKIGENERATE":"1"})", true},
      {"classes", R"({"key":"classes:c","Name":"C","PlayerClass":0})", false},
      {"classes", R"({"key":"classes:d","Name":"D","PlayerClass":1,"Constant":"CLASS_TYPE_PLAYER_TOOL"})", false},
      {"racialtypes", R"({"key":"racialtypes:a","Name":"A","Description":"d","PlayerRace":1})", true},
      {"racialtypes", R"({"key":"racialtypes:b","Name":"B","Description":"d","PlayerRace":0})", false},
      {"racialtypes", R"({"key":"racialtypes:c","Name":"C","PlayerRace":1})", false},
      {"baseitems", R"({"key":"baseitems:a","Name":"A","Description":"d"})", true},
      {"baseitems", R"({"key":"baseitems:b","Name":"B"})", false},
  };
  for (const auto& c : cases) {
    const Value::Object row = Obj(c.row);
    // The key comes from the row itself, while the category is passed separately and picks the set
    // of rules to apply.
    EXPECT_EQ(shouldGeneratePage(p.ctx, c.category, row.at("key").str(), &row), c.want) << c.row;
  }
  // With no row to read and no entry in implementedFeats, the answer is no page.
  EXPECT_FALSE(shouldGeneratePage(p.ctx, "feat", "feat:none", nullptr));

  // With a policy loaded, only whether the key may be referenced counts.
  p.ctx.visibilityPolicy = std::make_shared<const wikiVisibilityDefinitions>();
  // The category rules refuse all three rows: a hidden skill, a class that is no player class and
  // opts out, and a spell without a name. The policy, even with nothing in it, takes the place of
  // those rules.
  for (const char* json : {R"({"key":"skills:a","Name":"A","Description":"d","HideFromLevelUp":1})",
                           R"({"key":"classes:c","Name":"C","PlayerClass":0,"WIKIGENERATE":"0"})",
                           R"({"key":"spells:b","Label":"DM Tool 1"})"}) {
    const Value::Object row = Obj(json);
    // The category is the part of the key before the colon, so "skills:a" gives "skills".
    EXPECT_TRUE(shouldGeneratePage(p.ctx, row.at("key").str().substr(0, row.at("key").str().find(':')),
                                   row.at("key").str(), &row))
        << json;
  }
}

TEST(GenerateEntityPages, OrderTitlesStatusesAndErrors) {
  PageContext p;
  p.ctx.templateDir = "";
  // Filed before skills:a, so the expected order shows that pages follow the key and not the order
  // of adding. The slash in the key turns into an underscore in the page id.
  p.Add(p.ctx.skillRows, nullptr, R"({"key":"skills:b/x","Name":"Bee","Description":"d"})");
  p.Add(p.ctx.skillRows, nullptr,
        R"({"key":"skills:a","Name":"Ay","Description":"d","meta":{"wiki":{"status":"new"}}})");
  // HideFromLevelUp keeps this row out of the calls recorded below.
  p.Add(p.ctx.skillRows, nullptr, R"({"key":"skills:hidden","Name":"H","Description":"d","HideFromLevelUp":1})");
  p.Add(p.ctx.classRows, nullptr, R"({"key":"classes:z","PlayerClass":1})");  // no name: no page
  p.Add(p.ctx.classRows, nullptr, R"({"key":"classes:fighter","Name":"Fighter","PlayerClass":1})");
  p.Add(p.ctx.baseitemRows, nullptr, R"({"key":"baseitems:sword","Name":"Sword","Description":"d"})");
  p.Add(p.ctx.raceRows, nullptr, R"({"key":"racialtypes:elf","Name":"Elf","Description":"d","PlayerRace":1})");
  // The status is filed under the key as written, with its slash, and still has to reach the page
  // skills:b_x.
  p.ctx.statuses["skills"]["skills:b/x"] = "modified";
  std::vector<std::string> calls;
  std::string skillBody;
  auto st = generateEntityPages(p.ctx,
                                [&](const std::string& id, const std::string& body, const std::string& title,
                                    const std::string& status) -> base::Status {
                                  calls.push_back(id + "|" + title + "|" + status);
                                  // Only this body is kept, because its row has the status "new"
                                  // and the checks below look for the text which that status
                                  // brings.
                                  if (id == "skills:a") skillBody = body;
                                  return {};
                                });
  ASSERT_TRUE(st) << st.error().text();
  // Classes come first, then skills, item types and races. The ids use itemtypes and races where
  // the keys say baseitems and racialtypes, and a row without a status is passed as vanilla.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"classes:fighter|Fighter|vanilla", "skills:a|Ay|new", "skills:b_x|Bee|modified",
                                      "itemtypes:sword|Sword|vanilla", "races:elf|Elf|vanilla"}));
  // The default manual sections stand in for a context without any.
  EXPECT_NE(skillBody.find("<!-- dkh-topdata-wiki:manual:start id=\"user_top\" -->"), std::string::npos) << skillBody;
  EXPECT_NE(skillBody.find("This is a new skill!"), std::string::npos) << skillBody;

  // The writer's error ends the generation.
  calls.clear();
  st = generateEntityPages(
      p.ctx, [&](const std::string& id, const std::string&, const std::string&, const std::string&) -> base::Status {
        calls.push_back(id);
        return base::Fail("stop");
      });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "stop");
  // The same context gave five calls above. A single one here shows that nothing is tried after
  // the first failure.
  EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
}  // namespace kilncraft::topdata
