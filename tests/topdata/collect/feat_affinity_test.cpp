// Racial skill-affinity feats: the module the races' grants give, and the
// rows it adds to the feat dataset.
#include <gtest/gtest.h>

#include <string>

#include "feat_fixture.hpp"
#include "topdata/collect/internal/base_datasets.hpp"
#include "topdata/collect/internal/feat_modules.hpp"
#include "topdata/collect/feat_generation.hpp"

namespace kilncraft::topdata {
namespace {

using testing::JSON;

// Members stand in byte order, capitals before small letters, as the serialised row has them. The
// FEAT line needs the delimiter j because its text contains a parenthesis followed by a quote,
// which would end a plain raw string. There is no "id" member, since neither a lock nor a snapshot
// supplies one.
constexpr std::string_view kListenRow =
    R"({"ALLCLASSESCANUSE":"0","Constant":"FEAT_SKILL_AFFINITY_LISTEN",)"
    R"("DESCRIPTION":{"tlk":{"key":"feat:skillaffinitylisten.description",)"
    R"("text":"Gain a +2 racial bonus to Listen checks. Prerequisites: Elf, Half-elf."}},)"
    R"j("FEAT":{"tlk":{"key":"feat:skillaffinitylisten.name","text":"Skill Affinity (Listen)"}},)j"
    R"("ICON":"ife_racial","LABEL":"FEAT_SKILL_AFFINITY_LISTEN","PreReqEpic":"0","ReqAction":"1",)"
    R"("TOOLSCATEGORIES":"6","key":"feat:skillaffinitylisten",)"
    R"("meta":{"family":{"child":"listen","parent":"skillaffinity","source":"skills:listen"}}})";

// A feat dataset whose columns take the generated members, a skills
// dataset, and race files.
struct AffinityTree : testing::FeatTree {
  // The one authored row holds id 0, so the first generated feat added on collection gets id 1.
  // The columns cover the upper-level members of a generated row that end up in the table.
  AffinityTree()
      : FeatTree(R"({"columns":["LABEL","FEAT","DESCRIPTION","ICON","ALLCLASSESCANUSE","TOOLSCATEGORIES",)"
                 R"("PreReqEpic","ReqAction","Constant"],"rows":[{"key":"feat:alertness","id":0,"LABEL":"Alertness"}]})") {
    Put("skills/base.json", R"({"columns":["Label"],"rows":[{"key":"skills:listen","id":0,"Label":"Listen"},)"
                            R"({"key":"skills:move_silently","id":1,"Label":"MoveSilently"}]})");
  }
  // Passes on the path that Put returns, which the tests need for error messages that name the
  // file. Putting the same name again replaces the race.
  std::string Race(const std::string& rel, const std::string& json) const {
    return Put("racialtypes/registry/races/" + rel, json);
  }
  // The module's JSON, "none", or "error: ...".
  std::string Module(const lockData& lock = {}) const {
    // A new context is made on each call, so files changed between two calls are seen by the
    // second. Errors from the context and from the module builder come back in the same form.
    auto ctx = newFeatGeneratedContext(lock, Feat());
    if (!ctx) return "error: " + ctx.error().text();
    auto module = buildRacialtypesSkillAffinityModule(**ctx);
    if (!module) return "error: " + module.error().text();
    return *module ? JSON(Value(**module)) : "none";
  }
};

// The feats text is pasted in unescaped. A caller can therefore pass several elements separated by
// commas, or elements of a wrong shape.
std::string Grant(std::string_view name, std::string_view feats) {
  return std::string(R"({"core":{"Name":")") + std::string(name) + R"("},"feats":[)" + std::string(feats) + "]}";
}

constexpr std::string_view kListen = R"({"FeatIndex":{"id":"feat:skillaffinitylisten"}})";

TEST(SkillAffinityModule, RowPerGrantedFeat) {
  AffinityTree t;
  t.Race("elf.json", Grant("Elf", kListen));
  // The same feat is granted twice by one race and once by another. That still gives one row, and
  // each race stands once among the prerequisites, the name being re-cased to "Half-elf".
  t.Race("halfelf.json", Grant("Half-Elf", std::string(kListen) + "," + std::string(kListen)));
  EXPECT_EQ(t.Module(), R"({"overrides":[)" + std::string(kListenRow) + "]}");

  // Collected, the feat dataset and its lock hold the key.
  auto feat = collectBaseDataset(t.Feat());
  // Collecting the feat directory runs the generated module along with the authored rows, so the
  // new row follows feat:alertness and takes the next free id, 1.
  ASSERT_TRUE(feat) << feat.error().text();
  ASSERT_EQ(feat->Rows.size(), 2u);
  EXPECT_EQ(feat->Rows[1].at("key"), Value("feat:skillaffinitylisten"));
  EXPECT_EQ(feat->Rows[1].at("ICON"), Value("ife_racial"));
  EXPECT_EQ(feat->LockData.at("feat:skillaffinitylisten"), 1);
}

TEST(SkillAffinityModule, PartialAffinityAndRacesAtAnyDepth) {
  AffinityTree t;
  // Read like the racial type registry reads races: below sub-directories
  // and with ".JSON" in capitals; other files and shapes are passed over.
  t.Race("small/Gnome.JSON", Grant("Gnome", R"({"FeatIndex":{"id":"feat:partialskillaffinity_move_silently"}})"));
  // This race has no core name, so its key half_orc becomes "Half Orc". Of its four grants only
  // the first has an object with a string id; the string, the numeric id and the bare 7 are
  // skipped without an error.
  t.Race("extra/orc.json",
         R"({"key":"racialtypes:half_orc","feats":[{"FeatIndex":{"id":"feat:partialskillaffinity_move_silently"}},)"
         R"({"FeatIndex":"feat:skillaffinityspot"},{"FeatIndex":{"id":5}},7]})");
  t.Race("notes.txt", "not json");
  const std::string got = t.Module();
  EXPECT_EQ(got,
            R"({"overrides":[{"ALLCLASSESCANUSE":"0","Constant":"FEAT_PARTIAL_SKILL_AFFINITY_MOVE_SILENTLY",)"
            R"("DESCRIPTION":{"tlk":{"key":"feat:partialskillaffinity_move_silently.description",)"
            R"("text":"Gain a +1 racial bonus to Move Silently checks. Prerequisites: Gnome, Half Orc."}},)"
            R"("FEAT":{"tlk":{"key":"feat:partialskillaffinity_move_silently.name",)"
            R"j("text":"Partial Skill Affinity (Move Silently)"}},"ICON":"ife_racial",)j"
            R"("LABEL":"FEAT_PARTIAL_SKILL_AFFINITY_MOVE_SILENTLY","PreReqEpic":"0","ReqAction":"1",)"
            R"("TOOLSCATEGORIES":"6","key":"feat:partialskillaffinity_move_silently",)"
            R"("meta":{"family":{"child":"move_silently","parent":"partialskillaffinity",)"
            R"("source":"skills:move_silently"}}}]})");

  // A race file that does not hold an object fails as the registry's would.
  const std::string bad = t.Race("zz.json", "[]");
  EXPECT_EQ(t.Module(), "error: " + bad + " must contain a JSON object");
}

// The broken skills module serves as a probe: any collection of the skills dataset fails on it.
// "none" therefore shows that skills were not read, and the parse error at the end shows that one
// usable grant is enough to have them read.
TEST(SkillAffinityModule, NoGrantReadsNoSkills) {
  AffinityTree t;
  t.Put("skills/modules/broken.json", "{ broken");  // only a collection reads it
  EXPECT_EQ(t.Module(), "none");  // no races directory
  // Neither grant counts: the first gives FeatIndex as a plain string, the second names a feat
  // outside the affinity families.
  t.Race("elf.json", Grant("Elf", R"({"FeatIndex":"feat:skillaffinitylisten"},{"FeatIndex":{"id":"feat:alertness"}})"));
  EXPECT_EQ(t.Module(), "none");
  t.Race("elf.json", Grant("Elf", kListen));
  EXPECT_TRUE(t.Module().starts_with("error: parse ")) << t.Module();
}

TEST(SkillAffinityModule, StableIDs) {
  AffinityTree t;
  t.Race("elf.json", Grant("Elf", kListen));
  // Cuts the number out of the module text: five characters for the quoted name and colon, then up
  // to the next comma. For "id":12, the comma is seven characters in, so two are taken. It relies
  // on another member following the id, which "key" does.
  auto idOf = [&](const lockData& lock) {
    const std::string got = t.Module(lock);
    const size_t at = got.find(R"("id":)");
    return at == std::string::npos ? std::string("none") : got.substr(at + 5, got.find(',', at) - at - 5);
  };
  // An id of 0 from the lock is a real id and is written out. The same 0 from the snapshot below
  // counts as no id, so the row has none, while 12 is taken over.
  EXPECT_EQ(idOf({{"feat:skillaffinitylisten", 0}}), "0");
  EXPECT_EQ(idOf({}), "none");
  t.Snapshot(R"({"feat:skillaffinitylisten": 0})");
  EXPECT_EQ(idOf({}), "none");
  t.Snapshot(R"({"feat:skillaffinitylisten": 12})");
  EXPECT_EQ(idOf({}), "12");
}

// Display names come from the skill key, split at '-' and '_', or from the feat key when nothing
// follows "skills:". Accented letters are capitalised too, and a byte that is not valid UTF-8
// passes unchanged. The literal "\xff" "ab" is split because a hex escape would otherwise swallow
// the a and b.
TEST(SkillAffinityNames, Rules) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {affinitySkillDisplayName("feat:skillaffinityx", "skills:move-silently_now"), "Move Silently Now"},
      {affinitySkillDisplayName("feat:partialskillaffinity_open_lock", "skills:"), "Open Lock"},
      {affinitySkillDisplayName("feat:skillaffinity_x", "skills:ébène_über"), "Ébène Über"},
      {affinitySkillDisplayName("feat:x", "skills:\xff" "ab"), "\xff" "ab"},
      {affinityTitleFromKey("feat:skillaffinityx", "Hide"), "Skill Affinity (Hide)"},
      {affinityTitleFromKey("feat:other", "Hide"), "Skill Affinity (Hide)"},
      {affinityTitleFromKey("feat:partialskillaffinityx", "Hide"), "Partial Skill Affinity (Hide)"},
      {affinityDescription("Hide", 2, {"A", "B"}), "Gain a +2 racial bonus to Hide checks. Prerequisites: A, B."},
      {affinityLabel("feat:skillaffinityknowledge_arcana"), "FEAT_SKILL_AFFINITY_KNOWLEDGE_ARCANA"},
      {affinityLabel("feat:other"), "FEAT_UNKNOWN_SKILL_AFFINITY"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // Trimming comes before comparing, so " b" and "b " fall together and the blank entries drop
  // out.
  EXPECT_EQ(dedupeAndSort({" b", "a", "", "b ", "  "}), (std::vector<std::string>{"a", "b"}));
  auto parsed = parseSkillAffinityKey("feat:skillaffinity");
  ASSERT_TRUE(parsed);
  // A key with nothing after its family still parses, with the bare prefix "skills:" as skill key
  // and the full bonus of 2.
  EXPECT_EQ(parsed->skillKey + "/" + std::to_string(parsed->bonus), "skills:/2");
  EXPECT_EQ(parseSkillAffinityKey("feat:x").error().text(), "unsupported skill affinity key \"feat:x\"");

  // The two empty objects only give the index distinct rows to point at; the resolver is tested on
  // the keys.
  const Value::Object a, b;
  const datasetRowIndex rows{{"skills:Move_Silently", &a}, {"skills:movesilently", &b}};
  // An exact key wins even though skills:Move_Silently has the same letters. Without an exact
  // match, case and underscores are ignored, and a key that matches nothing is returned as given.
  EXPECT_EQ(resolveAffinitySkillKey(rows, "skills:movesilently"), "skills:movesilently");
  EXPECT_EQ(resolveAffinitySkillKey(rows, "skills:_move_silently"), "skills:Move_Silently");
  EXPECT_EQ(resolveAffinitySkillKey(rows, "skills:hide"), "skills:hide");
}

// The skills dataset has no sleight_of_hand. The skill key taken from the feat key then serves for
// the title and the source, so the grant is not lost.
TEST(SkillAffinityModule, UnknownSkillStillGivesRow) {
  AffinityTree t;
  t.Race("elf.json", Grant("Elf", R"({"FeatIndex":{"id":"feat:skillaffinitysleight_of_hand"}})"));
  const std::string got = t.Module();
  EXPECT_NE(got.find(R"j("text":"Skill Affinity (Sleight Of Hand)")j"), std::string::npos) << got;
  EXPECT_NE(got.find(R"("LABEL":"FEAT_SKILL_AFFINITY_SLEIGHT_OF_HAND")"), std::string::npos) << got;
  EXPECT_NE(got.find(R"("source":"skills:sleight_of_hand")"), std::string::npos) << got;
}

}  // namespace
}  // namespace kilncraft::topdata
