/*
 * Checks how a YAML policy decides which wiki keys get a page and may be linked. The text is
 * parsed and validated, then loadWikiVisibility evaluates its rules over the context's rows until
 * the index settles, and the page, reference and link functions consult that index.
 * VisibilityContext supplies a small set of rows, and its Load rewrites one policy file and loads
 * it, so a test can apply several policies in turn. Policy and index are shared state in the
 * context: no policy, an empty policy and a policy whose index failed are three different states.
 */
#include "topdata/wiki/internal/visibility.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../core/data_fixture.hpp"
#include "kit/kit.hpp"
#include "topdata/wiki/internal/data_providers.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/pages.hpp"
#include "topdata/wiki/internal/template_links.hpp"
#include "rows_fixture.hpp"

namespace kilncraft::topdata {
namespace {

using testing::JSON;
using testing::Obj;
using testing::Val;

const std::string kVisibilityPath = "/w/visibility.yaml";

// Gives the error text, or an empty string when the definitions are accepted.
std::string definitionsError(const std::string& yaml) {
  auto r = parseWikiVisibilityDefinitions(yaml, kVisibilityPath);
  return r ? "" : r.error().text();
}

TEST(WikiVisibilityDefinitions, Decodes) {
  auto r = parseWikiVisibilityDefinitions(
      "reference_sets:\n"
      "  feat_sources:\n"
      "    target_dataset: feat\n"
      "    ignored: 1\n"
      "    sources:\n"
      "      - {dataset: classes, table_field: FeatsTable, table_kind: class_feats, row_ref_field: FeatIndex,\n"
      "         expand_masterfeat: true}\n"
      "datasets:\n"
      "  classes:\n"
      "  feat:\n"
      "    eligibility: {when: '{{ present(DESCRIPTION) }}'}\n"
      "    include: [{reference_set: ' feat_sources '}, {when: ALLCLASSESCANUSE == 1}]\n"
      "    exclude: [{when: 'present(NoSuchField)'}]\n",
      kVisibilityPath);
  // A dataset with no body, as classes here, is still governed. The unknown key ignored is
  // skipped, and the condition on NoSuchField is accepted without any row to check it against.
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->Datasets.size(), 2u);
  EXPECT_TRUE(r->governs("classes"));
  EXPECT_TRUE(r->governs("feat"));
  EXPECT_FALSE(r->governs("skills"));
  EXPECT_FALSE(r->governs("fea"));
  const wikiVisibilityDataset& feat = *r->policyFor("feat");
  EXPECT_EQ(feat.Eligibility.When, "{{ present(DESCRIPTION) }}");
  ASSERT_EQ(feat.Include.size(), 2u);
  // Parsing keeps the blanks around the name; trimming is left to loading, as
  // LoadTrimsRuleReferenceSets shows.
  EXPECT_EQ(feat.Include[0].ReferenceSet, " feat_sources ");
  const auto& source = r->ReferenceSets.at("feat_sources").Sources.at(0);
  EXPECT_EQ(source.TableKind, "class_feats");
  EXPECT_TRUE(source.ExpandMasterfeat);

  for (std::string_view yaml : {"", "other: 1\n", "datasets: {}\n"}) {
    auto empty = parseWikiVisibilityDefinitions(yaml, kVisibilityPath);
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_TRUE(empty->Datasets.empty());
  }
}

TEST(WikiVisibilityDefinitions, Checks) {
  const std::string pre = "wiki visibility definitions /w/visibility.yaml: ";
  // A complete, valid set that targets classes. It must be refused when feat uses it and accepted
  // when classes does, so the target alone decides.
  const std::string set =
      "reference_sets:\n  s:\n    target_dataset: classes\n    sources:\n"
      "      - {dataset: classes, table_field: T, table_kind: class_feats, row_ref_field: R}\n";
  struct Case {
    std::string yaml;
    // An empty want means the definitions must pass. Conditions are checked for syntax, helper
    // names, argument counts and literal reference datasets, but a field name that no row has is
    // let through.
    std::string want;
  } cases[] = {
      {"datasets:\n  Feat: {}\n", pre + "unknown dataset \"Feat\""},
      {"datasets:\n  items: {}\n", pre + "unknown dataset \"items\""},
      {"datasets:\n  feat: {include: [{when: ' ', reference_set: ' '}]}\n",
       pre + "dataset feat rule requires when or reference_set"},
      {"datasets:\n  feat: {exclude: [{when: 'Label =='}]}\n", pre + "dataset feat rule: unexpected token \"\""},
      {"datasets:\n  feat: {include: [{when: '{{ Label == }}'}]}\n", pre + "dataset feat rule: unexpected token \"\""},
      {"datasets:\n  feat: {eligibility: {when: 'Label =='}}\n", pre + "dataset feat eligibility: unexpected token \"\""},
      {"datasets:\n  feat: {eligibility: {when: 'nope(1)'}}\n", pre + "dataset feat eligibility: unknown helper \"nope\""},
      {"datasets:\n  feat: {include: [{when: 'hidden_ref(Label, \"items\")'}]}\n",
       pre + "dataset feat rule: unknown reference dataset \"items\""},
      {"datasets:\n  feat: {include: [{when: 'present()'}]}\n", pre + "dataset feat rule: present expects 1 argument"},
      // Names never fail validation, nor do helpers reading the data context.
      {"datasets:\n  feat: {include: [{when: 'NoRowHasThis == 1 || HasSpellsPerDay || hidden_ref(X, \"feat\") || "
       "link(Y) || ref(Z, \"classes\") || class_bab() == \"\"'}]}\n",
       ""},
      {"datasets:\n  feat: {include: [{reference_set: ' nope '}]}\n",
       pre + "dataset feat references unknown reference_set \"nope\""},
      {set + "datasets:\n  feat: {include: [{reference_set: s}]}\n",
       pre + "dataset feat cannot use reference_set \"s\" targeting classes"},
      {set + "datasets:\n  classes: {include: [{reference_set: ' s '}]}\n", ""},
      {"reference_sets:\n  s: {target_dataset: Feat}\n", pre + "reference_set s has unknown target_dataset \"Feat\""},
      {"reference_sets:\n  s: {target_dataset: feat}\n", pre + "reference_set s requires sources"},
      {"reference_sets:\n  s: {target_dataset: feat, sources: [{dataset: items}]}\n",
       pre + "reference_set s has unknown source dataset \"items\""},
      {"reference_sets:\n  s: {target_dataset: feat, sources: [{dataset: classes, table_field: T, row_ref_field: ' '}]}\n",
       pre + "reference_set s source classes requires table_field and row_ref_field"},
      {"reference_sets:\n  s: {target_dataset: feat, sources: [{dataset: classes, table_field: T, row_ref_field: R, "
       "table_kind: class_skills}]}\n",
       pre + "reference_set s source classes has unsupported table_kind \"class_skills\""},
      // Several faults: datasets first, each map in byte order of name.
      {"reference_sets:\n  a: {target_dataset: x}\ndatasets:\n  skills: {include: [{}]}\n  Feat: {}\n",
       pre + "unknown dataset \"Feat\""},
      {"reference_sets:\n  b: {target_dataset: x}\n  a: {target_dataset: feat}\n",
       pre + "reference_set a requires sources"},
  };
  for (const Case& c : cases) EXPECT_EQ(definitionsError(c.yaml), c.want) << c.yaml;

  // Structural faults carry a prefix that begins with parse, unlike the rule checks above. The
  // wording after it is matched loosely: a repeated key must say already defined, and a map in
  // place of a list needs just the prefix.
  const std::string decode = definitionsError("datasets:\n  feat: {}\n  feat: {}\n");
  EXPECT_TRUE(decode.starts_with("parse wiki visibility definitions /w/visibility.yaml: ")) << decode;
  EXPECT_NE(decode.find("already defined"), std::string::npos) << decode;
  EXPECT_TRUE(definitionsError("datasets:\n  feat: {include: {when: x}}\n")
                  .starts_with("parse wiki visibility definitions /w/visibility.yaml: "));
}

TEST(WikiVisibilityDefinitions, Files) {
  testkit::TempDir dir;
  // A missing file is a success holding a null pointer, which means no policy; an empty file gives
  // a real policy with no datasets. The two lead to different page rules, so they must stay
  // distinct.
  auto none = loadWikiVisibilityDefinitions(dir("visibility.yaml"));
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(*none, nullptr);
  auto empty = loadWikiVisibilityDefinitions(dir.Write("visibility.yaml", ""));
  ASSERT_TRUE(empty) << empty.error().text();
  ASSERT_NE(*empty, nullptr);
  EXPECT_TRUE((*empty)->Datasets.empty());
  // Something that is there but cannot be read, here a directory, is an error and must not pass
  // for a missing policy.
  auto unreadable = loadWikiVisibilityDefinitions(dir.path());
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().text().starts_with("read wiki visibility definitions " + dir.path() + ": "));
}

// The loader trims the reference set each rule names, in both rule lists.
TEST(WikiVisibilityDefinitions, LoadTrimsRuleReferenceSets) {
  testkit::TempDir dir;
  auto defs = loadWikiVisibilityDefinitions(dir.Write(
      "visibility.yaml",
      "reference_sets:\n  s:\n    target_dataset: feat\n"
      "    sources: [{dataset: classes, table_field: FeatsTable, table_kind: class_feats, row_ref_field: FeatIndex}]\n"
      "datasets:\n  feat: {include: [{reference_set: ' s '}], exclude: [{when: x, reference_set: \"s\\t\"}]}\n"));
  ASSERT_TRUE(defs) << defs.error().text();
  const wikiVisibilityDataset& feat = *(*defs)->policyFor("feat");
  EXPECT_EQ(feat.Include.at(0).ReferenceSet, "s");
  EXPECT_EQ(feat.Exclude.at(0).ReferenceSet, "s");
}

TEST(WikiExpressionBody, BracesOptional) {
  // Outer blanks go first, then the braces, and those only as a pair around the whole text: on one
  // side alone they stay part of the expression. {{}} gives an empty body.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{{ present(Label) }}", "present(Label)"},
      {"  present(Label) ", "present(Label)"},
      {" {{x}} ", "x"},
      {"{{x", "{{x"},
      {"x}}", "x}}"},
      {"{{}}", ""},
      {"{}}", "{}}"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(wikiExpressionBody(in), want) << in;
}

// Feats, classes with feat tables, a masterfeat group and a skill.
struct VisibilityContext : testing::RowContext {
  testkit::TempDir dir;
  // Ids matter as much as keys: feat tables name feats by number, so FeatIndex 1 reaches
  // feat:dodge and 2 reaches feat:kick.
  VisibilityContext() {
    Add(ctx.classRows, &ctx.classIDToKey,
        R"({"id":4,"key":"classes:fighter","Name":"Fighter","Description":"d","FeatsTable":"cls_feat_fight"})");
    Add(ctx.classRows, &ctx.classIDToKey,
        R"({"id":5,"key":"classes:monk","Name":"Monk","Description":"d","FeatsTable":"cls_feat_monk",)"
        R"("WIKIGENERATE":"0"})");
    Add(ctx.classRows, &ctx.classIDToKey, R"({"id":6,"key":"classes:dm","Name":"DM Tool","Description":"d"})");
    Add(ctx.featRows, &ctx.featIDToKey, R"({"id":0,"key":"feat:alertness","FEAT":"Alertness","DESCRIPTION":"d"})");
    Add(ctx.featRows, &ctx.featIDToKey, R"({"id":1,"key":"feat:dodge","FEAT":"Dodge","DESCRIPTION":"d"})");
    Add(ctx.featRows, &ctx.featIDToKey, R"({"id":2,"key":"feat:kick","FEAT":"Kick","DESCRIPTION":"d"})");
    // The two wf feats name their masterfeat in different forms, an object with an id and a plain
    // string, and both must land in the same group.
    Add(ctx.featRows, &ctx.featIDToKey,
        R"({"id":3,"key":"feat:wf_axe","FEAT":"WF Axe","DESCRIPTION":"d","MASTERFEAT":{"id":"masterfeats:wf"}})");
    Add(ctx.featRows, &ctx.featIDToKey,
        R"({"id":4,"key":"feat:wf_bow","FEAT":"WF Bow","DESCRIPTION":"d","MASTERFEAT":"masterfeats:wf"})");
    // A description without a FEAT name. The index has an entry for this row once feat is
    // governed, yet the row does not become visible under the policies whose keys are listed
    // below.
    Add(ctx.featRows, &ctx.featIDToKey, R"({"id":5,"key":"feat:nameless","DESCRIPTION":"d"})");
    Add(ctx.masterfeatRows, nullptr, R"({"key":"masterfeats:wf","STRREF":"Weapon Focus"})");
    Add(ctx.skillRows, &ctx.skillIDToKey, R"({"id":0,"key":"skills:hide","Name":"Hide","Description":"d"})");
    // 99 matches no feat and must be passed over without an error; the masterfeat entry brings in
    // feats only for a set with expand_masterfeat.
    Table(ctx.classFeatTables, "cls_feat_fight", R"([{"FeatIndex":1},{"FeatIndex":"masterfeats:wf"},{"FeatIndex":99}])");
    Table(ctx.classFeatTables, "cls_feat_monk", R"([{"FeatIndex":2}])");
  }
  base::Status Load(const std::string& yaml) { return loadWikiVisibility(ctx, dir.Write("visibility.yaml", yaml)); }
  // The visible keys of the index, in order.
  std::string Visible() const {
    std::vector<std::string> keys;
    for (const auto& [k, v] : *ctx.visibleWikiKeys) {
      // Governed rows that are hidden stay in the index as false, so they have to be filtered out
      // here. Each key is followed by a space, the last included, so expected strings end in one.
      if (v) keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end());
    std::string out;
    for (const auto& k : keys) out += k + " ";
    return out;
  }
};

// Gathers the feats named in the feat tables of classes. Tests append a datasets section to it, so
// it has to end with a line break, ready for a new top-level key.
const std::string kFeatSources =
    "reference_sets:\n"
    "  class_feats:\n"
    "    target_dataset: feat\n"
    "    sources: [{dataset: classes, table_field: FeatsTable, table_kind: class_feats, row_ref_field: FeatIndex}]\n";

TEST(WikiVisibility, NoPolicyAndAnEmptyPolicy) {
  VisibilityContext v;
  ASSERT_TRUE(loadWikiVisibility(v.ctx, v.dir("visibility.yaml")));
  EXPECT_EQ(v.ctx.visibilityPolicy, nullptr);
  EXPECT_EQ(v.ctx.visibleWikiKeys, nullptr);
  for (std::string_view key : {"", "feat:dodge", "feat:gone", "classes:dm", "masterfeats:wf", "nocolon"}) {
    EXPECT_TRUE(v.ctx.canReferenceWikiKey(key)) << key;
  }

  // An empty file: a policy over nothing. Every key may be linked, and
  // canReferenceWikiKey alone picks pages: every named row gets one.
  ASSERT_TRUE(v.Load(""));
  ASSERT_NE(v.ctx.visibilityPolicy, nullptr);
  ASSERT_NE(v.ctx.visibleWikiKeys, nullptr);
  EXPECT_TRUE(v.ctx.visibleWikiKeys->empty());
  for (std::string_view key : {"feat:dodge", "feat:gone", "classes:dm"}) EXPECT_TRUE(v.ctx.canReferenceWikiKey(key));
  EXPECT_TRUE(shouldGeneratePage(v.ctx, "classes", "classes:monk", v.ctx.row("classes:monk")));  // override "0"
  EXPECT_TRUE(shouldGeneratePage(v.ctx, "classes", "classes:dm", v.ctx.row("classes:dm")));      // tool-like
  EXPECT_TRUE(shouldGeneratePage(v.ctx, "feat", "feat:kick", v.ctx.row("feat:kick")));           // no class has it
  EXPECT_FALSE(shouldGeneratePage(v.ctx, "feat", "feat:gone", nullptr));
  const Value::Object hidden = Obj(R"({"Name":"Hidden","HideFromLevelUp":1})");
  EXPECT_TRUE(shouldGeneratePage(v.ctx, "skills", "skills:x", &hidden));
  // Dropping policy and index together brings back the per-row page rules: the override hides monk
  // again and the HideFromLevelUp skill loses its page, though both had one a moment ago.
  v.ctx.visibilityPolicy.reset();
  v.ctx.visibleWikiKeys.reset();
  EXPECT_FALSE(shouldGeneratePage(v.ctx, "classes", "classes:monk", v.ctx.row("classes:monk")));
  EXPECT_FALSE(shouldGeneratePage(v.ctx, "skills", "skills:x", &hidden));
}

TEST(WikiVisibility, ReferenceSetsOverridesAndLinks) {
  VisibilityContext v;
  ASSERT_TRUE(v.Load(kFeatSources +
                     "datasets:\n"
                     "  classes: {}\n"
                     "  feat: {include: [{reference_set: class_feats}]}\n"));
  // Monk is hidden by its override, so its table adds nothing; the DM tool
  // cannot render; the masterfeat stays a key of its own.
  EXPECT_EQ(v.Visible(), "classes:fighter feat:dodge ");
  EXPECT_TRUE(v.ctx.canReferenceWikiKey("feat:dodge"));
  EXPECT_FALSE(v.ctx.canReferenceWikiKey("feat:kick"));
  EXPECT_FALSE(v.ctx.canReferenceWikiKey("feat:gone"));  // governed, no row
  EXPECT_FALSE(v.ctx.canReferenceWikiKey("classes:monk"));
  EXPECT_TRUE(v.ctx.canReferenceWikiKey("masterfeats:wf"));
  EXPECT_TRUE(v.ctx.canReferenceWikiKey("skills:hide"));  // not governed
  EXPECT_TRUE(v.ctx.canReferenceWikiKey("skills:gone"));
  EXPECT_FALSE(v.ctx.canReferenceWikiKey("feat"));  // a key without a colon names its dataset whole
  EXPECT_TRUE(v.ctx.canReferenceWikiKey(""));

  // Pages follow the index alone.
  EXPECT_TRUE(shouldGeneratePage(v.ctx, "feat", "feat:dodge", v.ctx.row("feat:dodge")));
  EXPECT_FALSE(shouldGeneratePage(v.ctx, "feat", "feat:kick", v.ctx.row("feat:kick")));
  EXPECT_TRUE(shouldGeneratePage(v.ctx, "skills", "skills:hide", v.ctx.row("skills:hide")));

  // References and links to a hidden key render as nothing.
  EXPECT_EQ(renderTemplateReference(v.ctx, wikiExprValue(1), "feat"), "[[Feats/Dodge|Dodge]]");
  // Id 2 is Kick, whose row exists; the empty result comes from the index, not from a failed
  // lookup.
  EXPECT_EQ(renderTemplateReference(v.ctx, wikiExprValue(2), "feat"), "");
  EXPECT_EQ(renderTemplateLink(v.ctx, wikiExprValue("feat:kick"), "Kick", nullptr), "");
  EXPECT_EQ(renderTemplateLink(v.ctx, wikiExprValue("feat:dodge"), "Dodge", nullptr), "[[Feats/Dodge|Dodge]]");

  // Race feats and class skills leave hidden keys out.
  v.Table(v.ctx.raceFeatTables, "race_feat_elf", R"([{"FeatIndex":2},{"FeatIndex":1}])");
  const Value::Object elf = Obj(R"({"FeatsTable":"race_feat_elf"})");
  const auto feats = raceFeatRows(v.ctx, elf);
  ASSERT_EQ(feats.size(), 1u);
  EXPECT_EQ(JSON(feats[0].at("FeatKey")), R"("feat:dodge")");
}

TEST(WikiVisibility, OverridesEligibilityAndRules) {
  VisibilityContext v;
  // "0" hides an included row and "1" shows one that no include rule
  // matches and an exclude rule does, but neither a row without a
  // description nor an ineligible one.
  v.ctx.rowStorage.push_back({Obj(R"({"key":"feat:off","FEAT":"Off","DESCRIPTION":"d","WIKIGENERATE":"0"})"),
                              Obj(R"({"key":"feat:on","FEAT":"On","DESCRIPTION":"d","WIKIGENERATE":"1"})"),
                              Obj(R"({"key":"feat:bare","FEAT":"Bare","WIKIGENERATE":"1"})"),
                              Obj(R"({"key":"feat:ineligible","FEAT":"No","DESCRIPTION":"d","WIKIGENERATE":"1",)"
                                  R"("Bad":1})")});
  // Addresses are taken only once the rows sit in rowStorage, because both maps keep plain
  // pointers and the storage must outlive them. The new rows carry no id, so they get no entry in
  // featIDToKey.
  for (const Value::Object& row : v.ctx.rowStorage.back()) {
    v.ctx.featRows[row.at("key").str()] = &row;
    v.ctx.rowsByKey[row.at("key").str()] = &row;
  }
  auto st = v.Load("datasets:\n"
                   "  feat:\n"
                   "    eligibility: {when: '{{ Bad != 1 }}'}\n"
                   "    include: [{when: 'FEAT != \"On\"'}]\n"
                   "    exclude: [{when: 'FEAT == \"Dodge\"'}, {when: 'FEAT == \"On\"'}]\n");
  ASSERT_TRUE(st) << st.error().text();
  // Only feat:ineligible has Bad, and for the others the missing field counts as different from 1
  // instead of raising the error it gives in a template. Dodge passes the include rule but the
  // first exclude removes it; feat:on fails the include, matches the second exclude and still
  // shows through its override.
  EXPECT_EQ(v.Visible(), "feat:alertness feat:kick feat:on feat:wf_axe feat:wf_bow ");
}

TEST(WikiVisibility, MasterfeatGroupsAndUngovernedSources) {
  VisibilityContext v;
  EXPECT_EQ(masterFeatGroupKeys(v.ctx, "masterfeats:wf"), (std::vector<std::string>{"feat:wf_axe", "feat:wf_bow"}));
  EXPECT_TRUE(masterFeatGroupKeys(v.ctx, "masterfeats:none").empty());
  EXPECT_EQ(v.ctx.masterfeatGroups().size(), 1u);

  std::string expanded = kFeatSources;
  // 24 is the length of the text being replaced, "row_ref_field: FeatIndex", so the closing brace
  // after it survives and the flag lands inside the same source.
  expanded.replace(expanded.find("row_ref_field: FeatIndex"), 24, "row_ref_field: FeatIndex, expand_masterfeat: true");
  // The fighter's table names the masterfeat: its whole group comes in.
  ASSERT_TRUE(v.Load(expanded + "datasets:\n  classes: {}\n  feat: {include: [{reference_set: class_feats}]}\n"));
  EXPECT_EQ(v.Visible(), "classes:fighter feat:dodge feat:wf_axe feat:wf_bow ");
  // Gathered again from the finished index, which decides which source rows contribute: the
  // visible fighter gives Dodge and the wf pair, while its entry 99 and the hidden monk give
  // nothing.
  auto sets = collectWikiVisibilityReferenceSets(v.ctx, *v.ctx.visibilityPolicy, *v.ctx.visibleWikiKeys);
  std::vector<std::string> keys(sets.at("class_feats").begin(), sets.at("class_feats").end());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"feat:dodge", "feat:wf_axe", "feat:wf_bow"}));

  // Classes not governed: the set gathers nothing, so no feat is included.
  ASSERT_TRUE(v.Load(expanded + "datasets:\n  feat: {include: [{reference_set: class_feats}]}\n"));
  EXPECT_EQ(v.Visible(), "");
  EXPECT_TRUE(v.ctx.canReferenceWikiKey("classes:monk"));
}

TEST(WikiVisibility, PassesSettleOrFail) {
  VisibilityContext v;
  // Each of two rows is included when the other is hidden: the seeding pass
  // sees every governed key hidden and shows both; the first pass hides the
  // first in key order and keeps the second.
  auto st = v.Load(
      "datasets:\n"
      "  skills: {}\n"
      "  feat:\n"
      "    eligibility: {when: 'FEAT == \"Dodge\" || FEAT == \"Kick\"'}\n"
      "    include:\n"
      "      - {when: 'FEAT == \"Dodge\" && hidden_ref(\"feat:kick\", \"feat\")'}\n"
      "      - {when: 'FEAT == \"Kick\" && hidden_ref(\"feat:dodge\", \"feat\")'}\n");
  ASSERT_TRUE(st) << st.error().text();
  // Results change in place during a pass: Dodge sees Kick visible and goes, then Kick already
  // sees Dodge hidden and stays. The next pass changes nothing, so the index is settled. Judged
  // from a fixed copy of the last pass, both would flip together without end.
  EXPECT_EQ(v.Visible(), "feat:kick skills:hide ");
  EXPECT_FALSE(v.ctx.canReferenceWikiKey("feat:dodge"));

  // Every feat included exactly when Dodge is hidden never settles.
  st = v.Load("datasets:\n  feat: {include: [{when: 'hidden_ref(\"feat:dodge\", \"feat\")'}]}\n");
  // Dodge is included exactly when it is itself hidden, so each pass turns it over.
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "wiki visibility index did not converge");
  // The parsed policy stays while the index is cleared, so the index from the earlier load cannot
  // outlast a failed one.
  EXPECT_NE(v.ctx.visibilityPolicy, nullptr);
  EXPECT_EQ(v.ctx.visibleWikiKeys, nullptr);

  // A ring of three (each included when the next is hidden) goes round
  // four states without end.
  st = v.Load(
      "datasets:\n  feat:\n    include:\n"
      "      - {when: 'FEAT == \"Alertness\" && hidden_ref(\"feat:dodge\", \"feat\")'}\n"
      "      - {when: 'FEAT == \"Dodge\" && hidden_ref(\"feat:kick\", \"feat\")'}\n"
      "      - {when: 'FEAT == \"Kick\" && hidden_ref(\"feat:alertness\", \"feat\")'}\n");
  // Written as Alertness, Dodge, Kick with 1 for visible, the seed is 111 and the passes give 001,
  // 100, 110, 011 and then 001 again. No two passes in a row agree, so there is no point at which
  // to stop with an answer.
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "wiki visibility index did not converge");
}

TEST(WikiVisibility, BuildingRestoresTheContextIndex) {
  VisibilityContext v;
  wikiVisibilityDefinitions defs;
  defs.Datasets["feat"].Include.push_back({.When = "hidden_ref(\"feat:dodge\", \"feat\")", .ReferenceSet = ""});
  auto earlier = std::make_shared<const wikiVisibilityIndex>(wikiVisibilityIndex{{"feat:x", true}});
  // The context gets its own copy, so later edits to defs reach only the builds that are handed
  // defs.
  v.ctx.visibilityPolicy = std::make_shared<const wikiVisibilityDefinitions>(defs);
  v.ctx.visibleWikiKeys = earlier;
  auto index = buildWikiVisibilityIndex(v.ctx, defs);
  ASSERT_FALSE(index);
  // Compares pointers: the very index that was there before must be in place, after a failed build
  // as well as after a good one. A leftover from the build would make later link checks use
  // unfinished results.
  EXPECT_EQ(v.ctx.visibleWikiKeys, earlier);

  defs.Datasets["feat"].Include = {{.When = "FEAT == \"Kick\"", .ReferenceSet = ""}};
  index = buildWikiVisibilityIndex(v.ctx, defs);
  ASSERT_TRUE(index) << index.error().text();
  EXPECT_EQ(v.ctx.visibleWikiKeys, earlier);
  // All six feats have an entry, the hidden ones and the nameless one too; classes and skills have
  // none, as defs governs only feat.
  EXPECT_EQ(index->size(), 6u);
  EXPECT_TRUE(index->at("feat:kick"));
  EXPECT_FALSE(index->at("feat:dodge"));

  // Evaluation errors name the dataset, the part and the row.
  const struct {
    // Put straight into defs, these policies skip the checks made at parsing, which would refuse
    // the first two, and so their errors arise at evaluation.
    wikiVisibilityDataset policy;
    std::string want;
  } cases[] = {
      {{.Eligibility = {"FEAT FEAT"}, .Include = {}, .Exclude = {}},
       "evaluate wiki visibility dataset feat eligibility for feat:alertness: unexpected token \"FEAT\""},
      {{.Eligibility = {}, .Include = {{.When = "", .ReferenceSet = "s"}, {.When = "nope()", .ReferenceSet = ""}},
        .Exclude = {}},
       "evaluate wiki visibility dataset feat include for feat:alertness: unknown helper \"nope\""},
      {{.Eligibility = {}, .Include = {}, .Exclude = {{.When = "alignments(FEAT)", .ReferenceSet = ""}}},
       "evaluate wiki visibility dataset feat exclude for feat:alertness: alignment code \"Alertness\" must use two "
       "letters"},
  };
  for (const auto& c : cases) {
    // feat:alertness comes first in key order, so it is the row each message names. In the second
    // policy the set s matches nothing, so evaluation goes on to the failing rule after it.
    defs.Datasets["feat"] = c.policy;
    index = buildWikiVisibilityIndex(v.ctx, defs);
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().text(), c.want);
    EXPECT_EQ(v.ctx.visibleWikiKeys, earlier);
  }
}

TEST(WikiVisibility, RuleMatching) {
  VisibilityContext v;
  const Value::Object* kick = v.ctx.row("feat:kick");
  wikiVisibilityReferenceSets sets;
  sets["s"].insert("feat:kick");
  const struct {
    wikiVisibilityRule rule;
    // Either part alone is enough: a true condition wins despite an unknown set, and a set holding
    // the key wins over a false condition. A blank condition is no match by itself, and a missing
    // field is false instead of an error.
    bool want;
  } cases[] = {
      {{.When = "FEAT == \"Kick\"", .ReferenceSet = ""}, true},
      {{.When = "{{ FEAT == \"Kick\" }}", .ReferenceSet = "nope"}, true},
      {{.When = "", .ReferenceSet = " s "}, true},
      {{.When = "false", .ReferenceSet = "s"}, true},
      {{.When = "false", .ReferenceSet = "t"}, false},
      {{.When = "  ", .ReferenceSet = ""}, false},
      {{.When = "Missing", .ReferenceSet = ""}, false},
  };
  for (const auto& c : cases) {
    auto m = matchWikiVisibilityRule(v.ctx, normalizedWikiVisibilityRule(c.rule), "feat:kick", kick, sets);
    ASSERT_TRUE(m) << c.rule.When << ": " << m.error().text();
    EXPECT_EQ(*m, c.want) << c.rule.When << " / " << c.rule.ReferenceSet;
  }
  // Both parts are evaluated when both are given.
  auto m = matchWikiVisibilityRule(v.ctx, {.When = "nope()", .ReferenceSet = "s"}, "feat:kick", kick, sets);
  // The key is in s, yet the bad condition still fails the match, so a matching set does not mask
  // a broken expression.
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text(), "unknown helper \"nope\"");
  // Conditions see no page: the page-row names are false.
  auto p = evalWikiVisibilityPredicate(v.ctx, "HasSpellsPerDay || HasClassSpellbook", kick);
  // The result must be a success holding false, not an error, so that a policy may mention these
  // names without failing the whole index.
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_FALSE(*p);
}

}  // namespace
}  // namespace kilncraft::topdata
