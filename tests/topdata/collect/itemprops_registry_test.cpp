/*
 * Compiles small item property registries and compares the results with exact table texts, lock
 * files and error messages. A test writes four JSON files, for properties and for cost, param and
 * subtype models; the compile joins them through their refs into four shared tables plus one table
 * for each model that owns its own. Ids come from the lock first and are then given out in file
 * order, so the lock must be in place before the compile. The compile stops at its first error,
 * whereas the graph validation at the end gathers its findings in a report and writes no lock.
 */
#include "topdata/collect/internal/itemprops_registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "registry_fixture.hpp"
#include "topdata/core/data_fixture.hpp"
#include "topdata/collect/registries.hpp"

namespace kilncraft::topdata {
namespace {

using testing::Obj;
using testing::RegistryProject;

// The availability names one group in three spellings, which must end as a single filled column.
// The refs have to match the keys of the two models below.
constexpr const char* kProperty =
    R"({"key":"itemprop:ability_bonus","label":"Ability","availability":["Melee","0_melee"," melee "],"name":1000,)"
    R"("cost":{"value":1,"ref":"cost_models:bonus"},"param":{"ref":"param_models:ability"},"property_text":2000})";
// index_name, not label, is what fills the Name column of the cost table.
constexpr const char* kCostModels =
    R"({"rows":[{"key":"cost_models:bonus","index_name":"IPRP_BONUSCOST","label":"Bonus","client_load":1}]})";
// Has no index_name, so the Name cell of the param table stays empty. The resref sits inside
// `table`.
constexpr const char* kParamModels =
    R"({"rows":[{"key":"param_models:ability","label":"Ability","table":{"resref":"IPRP_ABILITIES"}}]})";

// The acceptance registry, with `property` as its one property row.
void PutRegistry(const RegistryProject& p, const std::string& property = kProperty,
                 const std::string& costModels = kCostModels, const std::string& paramModels = kParamModels,
                 const std::string& subtypeModels = R"({"rows":[]})") {
  // `property` is spliced between the brackets of the array, so it may hold several objects
  // separated by commas. The three model arguments are whole documents instead.
  p.Data("itemprops/registry/properties.json", R"({"rows":[)" + property + "]}");
  p.Data("itemprops/registry/cost_models.json", costModels);
  p.Data("itemprops/registry/param_models.json", paramModels);
  p.Data("itemprops/registry/subtype_models.json", subtypeModels);
}

// Gives an empty text when `n` is zero or less.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ItempropsRegistryTest, CompilesFourTables) {
  RegistryProject p;
  PutRegistry(p);
  auto r = p.Compile();
  ASSERT_TRUE(r) << r.error().text();
  // Ids are counted separately for each key prefix, so all three keys can hold 0.
  EXPECT_EQ(p.Lock("itemprops/registry"),
            "{\n  \"cost_models:bonus\": 0,\n  \"itemprop:ability_bonus\": 0,\n  \"param_models:ability\": 0\n}\n");

  // The availability columns are taken from the code under test, so this checks the cells under
  // them but not their names. "Melee" fills the first column; with the 21 empty cells after it
  // that makes 22 columns.
  std::string columns;
  for (const auto& c : itempropsAvailabilityColumns()) columns += c + "\t";
  EXPECT_EQ(p.Table("itemprops.2da"),
            "2DA V2.0\n\n" + columns + "StringRef\tLabel\n0\t1" + Repeat("\t****", 21) + "\t1000\tAbility\n");
  // The two zeros under CostTableResRef and Param1ResRef are the ids of the referenced models, not
  // table names. Cost is the property's own cost value, 1, and GameStrRef is its property_text.
  // Without a subtype or a description those cells stay "****".
  EXPECT_EQ(p.Table("itempropdef.2da"),
            "2DA V2.0\n\nName\tLabel\tSubTypeResRef\tCost\tCostTableResRef\tParam1ResRef\tGameStrRef\tDescription\n"
            "0\t1000\tAbility\t****\t1\t0\t0\t2000\t****\n");
  // Row 0 here is the row that the 0 under CostTableResRef in itempropdef.2da points to.
  EXPECT_EQ(p.Table("iprp_costtable.2da"), "2DA V2.0\n\nName\tLabel\tClientLoad\n0\tIPRP_BONUSCOST\tBonus\t1\n");
  EXPECT_EQ(p.Table("iprp_paramtable.2da"), "2DA V2.0\n\nName\tLable\tTableResRef\n0\t****\tAbility\tIPRP_ABILITIES\n");

  p.ExpectStableRecompile("itemprops/registry",
                          {"itemprops.2da", "itempropdef.2da", "iprp_costtable.2da", "iprp_paramtable.2da"});
}

TEST(ItempropsRegistryTest, PropertyRows) {
  RegistryProject p;
  // Three properties new to the lock, listed against their ids after the
  // lock fixes them; a subtype model named twice (the later wins); an owned
  // cost table.
  PutRegistry(
      p,
      R"({"key":"itemprop:c","label":"C","set_name":null,"name":7,"cost":5,"subtype":{"ref":"st"}},)"
      R"({"key":"itemprop:a","label":"A","set_label":"SetA","set_name":8,"name":9,"availability":["Misc Uneq","misc-uneq","15-Misc-Uneq","glove"],"description":" "},)"
      R"({"key":"itemprop:b","label":"B","availability":[],"cost":{"ref":"cost_models:x"},"description":"d"})",
      R"({"rows":[{"key":"cost_models:x","index_name":"IX","client_load":"  ","table":{"ownership":"OWNED","resref":"iprp_x","columns":["Label","Value"],"rows":[{"Label":"a","Value":1},{"id":4,"Label":"b"}]}}]})",
      R"({"rows":[]})", R"({"rows":[{"key":"st","table_resref":"OLD"},{"key":"st","table_resref":"IPRP_ST"}]})");
  // b stands last in the file yet is locked at 0, so rows left in file order would fail the checks
  // below.
  p.Data("itemprops/registry/lock.json", R"({"itemprop:b": 0})");
  ASSERT_EQ(p.CompileError(), "");
  // The collected datasets come in a fixed order that the indexes below rely on: the property sets
  // at 0, the definitions at 1, the cost table at 2, and the table owned by cost_models:x last, at
  // 4.
  auto ds = collectItempropsRegistryDatasets(p.dataDir(), false);
  ASSERT_TRUE(ds) << ds.error().text();
  ASSERT_EQ(ds->size(), 5u);
  const auto& sets = (*ds)[0].Rows;
  const auto& defs = (*ds)[1].Rows;
  ASSERT_EQ(sets.size(), 3u);
  // b locked at 0; c and a new in file order: c 1, a 2.
  EXPECT_EQ(sets[0].at("key"), Value("itemprops:b"));
  EXPECT_EQ(sets[1].at("key"), Value("itemprops:c"));
  EXPECT_EQ(sets[2].at("key"), Value("itemprops:a"));
  // One property gives a row in two tables, and each table puts its own prefix before the same
  // name: itemprop:a becomes itemprops:a and itempropdef:a.
  EXPECT_EQ(defs[2].at("key"), Value("itempropdef:a"));
  // An empty list, as in b, and a missing one, as in c, both leave every group empty. For a, three
  // spellings of misc_uneq fill one column and "glove" fills another.
  for (const auto& c : itempropsAvailabilityColumns()) {
    EXPECT_EQ(sets[0].at(c), Value("****")) << c;
    EXPECT_EQ(sets[1].at(c), Value("****")) << c;
    EXPECT_EQ(sets[2].at(c), Value(c == "15_Misc_Uneq" || c == "21_Glove" ? "1" : "****")) << c;
  }
  EXPECT_EQ(sets[1].at("StringRef"), Value());  // set_name null beats name
  // A set_name of 8 beats the name 9. In the same way set_label replaces the label, but only in
  // the set table; the definition below keeps "A".
  EXPECT_EQ(sets[2].at("StringRef"), Value(8.0));
  EXPECT_EQ(sets[2].at("Label"), Value("SetA"));
  EXPECT_EQ(defs[2].at("Label"), Value("A"));
  // A description of spaces counts as not given.
  EXPECT_EQ(defs[2].at("Description"), Value("****"));
  EXPECT_EQ(defs[0].at("Description"), Value("d"));
  // b refers to a cost model but gives no value, so the cost cell is empty while the reference
  // still resolves to id 0.
  EXPECT_EQ(defs[0].at("Cost"), Value("****"));
  EXPECT_EQ(defs[0].at("CostTableResRef"), Value("0"));
  EXPECT_EQ(defs[1].at("Cost"), Value("****"));  // a bare number is no cost object
  EXPECT_EQ(defs[1].at("CostTableResRef"), Value("****"));
  EXPECT_EQ(defs[1].at("SubTypeResRef"), Value("IPRP_ST"));
  // A client_load of spaces is treated as unset.
  EXPECT_EQ((*ds)[2].Rows[0].at("ClientLoad"), Value("****"));

  // The ownership "OWNED" is matched without regard to case. The dataset is named after the
  // model's key without its prefix, and the file after the lower-case resref plus ".2da".
  const nativeCollectedDataset& owned = (*ds)[4];
  EXPECT_EQ(owned.Dataset.Name, "itemprops/registry/cost_models/x");
  EXPECT_EQ(owned.Dataset.OutputName, "iprp_x.2da");
  EXPECT_EQ(owned.Columns, (std::vector<std::string>{"Label", "Value"}));
  ASSERT_EQ(owned.Rows.size(), 2u);
  // A row without an id takes 0, and the second keeps the id 4 that it states.
  EXPECT_EQ(owned.Rows[0].at("id"), Value(0));
  EXPECT_EQ(owned.Rows[1].at("id"), Value(4));
  // Ids 1 to 3 are unused and come out as empty rows, so that b stands on row 4. Its missing Value
  // is an empty cell as well.
  EXPECT_EQ(p.Table("iprp_x.2da"),
            "2DA V2.0\n\nLabel\tValue\n0\ta\t1\n1\t****\t****\n2\t****\t****\n3\t****\t****\n4\tb\t****\n");
}

TEST(ItempropsRegistryTest, Refusals) {
  struct Case {
    const char* name;
    std::string property;
    std::string paramModels = kParamModels;
    std::string costModels = kCostModels;
    std::string want;  // ROOT: the registry directory
  };
  // Most cases break one file and keep the others valid, so the message can be tied to its cause.
  // The row number in "owned table row 1" counts from zero: the list is [{},2] and the 2 is at
  // fault. The resref "/x" is checked with ".2da" already added. The last case is valid by itself,
  // but its output name is already used by one of the shared tables.
  const std::vector<Case> cases{
      {"unknown group", R"({"key":"itemprop:ability_bonus","availability":["wings"]})", kParamModels, kCostModels,
       R"(itemprop:ability_bonus: unknown availability group "wings")"},
      {"availability not a list", R"({"key":"itemprop:ability_bonus","availability":"melee"})", kParamModels,
       kCostModels, "itemprop:ability_bonus: availability must be an array"},
      {"availability not texts", R"({"key":"itemprop:ability_bonus","availability":["melee",1]})", kParamModels,
       kCostModels, "itemprop:ability_bonus: availability values must be strings"},
      {"unknown cost", R"({"key":"itemprop:ability_bonus","cost":{"ref":"cost_models:nope"}})", kParamModels,
       kCostModels, "itemprop:ability_bonus: unknown cost ref cost_models:nope"},
      {"unknown param", R"({"key":"itemprop:ability_bonus","param":{"ref":"param_models:nope"}})", kParamModels,
       kCostModels, "itemprop:ability_bonus: unknown param ref param_models:nope"},
      {"unknown subtype", R"({"key":"itemprop:ability_bonus","subtype":{"ref":"nope"}})", kParamModels, kCostModels,
       "itemprop:ability_bonus: unknown subtype ref nope"},
      {"param without table", kProperty, R"({"rows":[{"key":"param_models:ability","label":"Ability"}]})", kCostModels,
       "param_models:ability: param model missing table"},
      {"property prefix", R"({"key":"prop:x"})", kParamModels, kCostModels,
       R"(registry key "prop:x" must use prefix "itemprop:")"},
      {"owned output outside", R"({"key":"itemprop:a"})", kParamModels,
       R"({"rows":[{"key":"cost_models:c","table":{"ownership":"owned","output":"../x.2da","columns":[],"rows":[]}}]})",
       R"(cost_models:c: output "../x.2da" must be a plain file name)"},
      {"owned resref outside", R"({"key":"itemprop:a"})", kParamModels,
       R"({"rows":[{"key":"cost_models:c","table":{"ownership":"owned","resref":"/x","columns":[],"rows":[]}}]})",
       R"(cost_models:c: output "/x.2da" must be a plain file name)"},
      {"owned columns", R"({"key":"itemprop:a"})", kParamModels,
       R"({"rows":[{"key":"cost_models:c","table":{"ownership":"owned","resref":"x","rows":[]}}]})",
       "cost_models:c: owned table is missing columns"},
      {"owned column kinds", R"({"key":"itemprop:a"})", kParamModels,
       R"({"rows":[{"key":"cost_models:c","table":{"ownership":"owned","resref":"x","columns":[1],"rows":[]}}]})",
       "cost_models:c: owned table columns must be strings"},
      {"owned row kinds", R"({"key":"itemprop:a"})", kParamModels,
       R"({"rows":[{"key":"cost_models:c","table":{"ownership":"owned","resref":"x","columns":[],"rows":[{},2]}}]})",
       "cost_models:c: owned table row 1 must be an object"},
      {"owned output taken", R"({"key":"itemprop:a"})", kParamModels,
       R"({"rows":[{"key":"cost_models:bonus","table":{"ownership":"owned","output":"itempropdef.2da","columns":[],"rows":[]}}]})",
       R"(dataset itemprops/registry/cost_models/bonus: duplicate 2da output "itempropdef.2da" also produced by itemprops/registry/itempropdef)"},
  };
  for (const Case& c : cases) {
    RegistryProject p;
    // The cost models go before the param models here, the reverse of their order in Case. Both
    // are strings, so a swap would still compile and test the wrong file.
    PutRegistry(p, c.property, c.costModels, c.paramModels);
    EXPECT_EQ(p.CompileError(), c.want) << c.name;
    EXPECT_FALSE(base::Exists(p.Out("2da"))) << c.name << ": nothing written before the checks";
  }

  // A missing rows file is its read error.
  RegistryProject p;
  PutRegistry(p);
  ASSERT_TRUE(base::RemoveAll(p.DataPath("itemprops/registry/subtype_models.json")));
  std::string err = p.CompileError();
  // Only the start is compared, because the rest of the message is the read error itself, whose
  // wording may depend on the system.
  EXPECT_TRUE(err.starts_with("read " + p.DataPath("itemprops/registry/subtype_models.json") + ": ")) << err;
}

TEST(ItempropsRegistryTest, AvailabilityNames) {
  struct Case {
    const char* in;
    // The name is trimmed and lower-cased, a leading number is dropped, and spaces and hyphens
    // become underscores: "15-Misc-Uneq" gives misc_uneq. An unknown name such as "wings" passes
    // through unchanged, since normalizing does not check whether the group exists.
    const char* want;
  } cases[] = {
      {"Melee", "melee"},       {" 0_MELEE ", "melee"}, {"Misc Uneq", "misc_uneq"}, {"15-Misc-Uneq", "misc_uneq"},
      {"arm-shld", "arm_shld"}, {"wings", "wings"},     {"21_glove", "glove"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeAvailabilityName(c.in), c.want) << c.in;
  // The repeated torch is merged although its case differs, and ammo comes first, so the result
  // does not follow the order of the list.
  auto groups = canonicalAvailability(Obj(R"({"availability":["torch","ammo","Torch"]})"));
  ASSERT_TRUE(groups);
  EXPECT_EQ(*groups, (std::vector<std::string>{"ammo", "torch"}));
}

// The findings of one validation, as "file: message" with the registry
// directory left out.
std::vector<std::string> GraphFindings(const RegistryProject& p) {
  ValidationReport report;
  validateItempropsRegistryGraph(p.dataDir(), report);
  std::vector<std::string> out;
  const std::string root = p.DataPath("itemprops/registry");
  for (const Diagnostic& d : report.Diagnostics) {
    EXPECT_EQ(d.Severity, "error");
    std::string path = d.Path;
    // The slash is part of the test, so a directory whose name merely begins the same is not
    // shortened. A finding at the registry directory itself keeps its whole path.
    if (path.starts_with(root + "/")) path = path.substr(root.size() + 1);
    out.push_back(path + ": " + d.Message);
  }
  return out;
}

TEST(ValidateItempropsRegistryGraphTest, Findings) {
  struct Case {
    const char* name;
    // Each text holds the inside of a rows array, so an empty one means a file without rows.
    std::string properties, costModels, paramModels, subtypeModels;
    std::vector<std::string> want;
  };
  // The expected order is part of the check: cost, param and subtype models come before the
  // properties that refer to them. Labels and output names collide even when only their case
  // differs, and a collision between a cost and a param model is reported in the param file. An
  // owned table with neither resref nor columns is reported for the resref alone. The three rows
  // with key "s" give one finding, although a compile accepts a repeated subtype model and uses
  // the later one.
  const std::vector<Case> cases{
      {"labels differing in case",
       R"({"key":"itemprop:a","label":"Ability"},{"key":"itemprop:b","label":"ability"})",
       "",
       "",
       "",
       {R"(properties.json: generated itempropdef label collision between "itemprop:a" and "itemprop:b")",
        R"(properties.json: generated itemprops set label collision between "itemprop:a" and "itemprop:b")"}},
      {"owned outputs differing in case",
       R"({"key":"itemprop:a","label":"A"})",
       R"({"key":"cost_models:c","table":{"ownership":"owned","resref":"r","output":"X.2da","columns":[],"rows":[]}})",
       R"({"key":"param_models:p","table":{"ownership":"Owned","resref":"r","output":"x.2da","columns":[],"rows":[]}})",
       "",
       {R"(param_models.json: owned table output collision between "cost_models:c" and "param_models:p")"}},
      {"keys and references",
       R"({"label":"x"},{"key":"itemprop:a"},{"key":"itemprop:a","label":"L","set_label":"S","availability":"x","subtype":{"ref":"nope"},"cost":{"ref":"cost_models:nope"},"param":{"ref":"p:nope"}})",
       R"({},{"key":"cost_models:c"},{"key":"cost_models:c","table":{"ownership":"owned","rows":[]}})",
       R"({"key":"param_models:p","table":{"ownership":"owned","resref":"r","columns":{},"rows":{}}})",
       R"({"key":"s","table_resref":"A"},{"key":"s","table_resref":"a"},{"key":"s","table_resref":"b"},{})",
       {"cost_models.json: cost model row is missing key",
        R"(cost_models.json: duplicate cost model key "cost_models:c")",
        "cost_models.json: cost_models:c: owned table is missing resref",
        "param_models.json: param_models:p: owned table columns must be an array",
        "param_models.json: param_models:p: owned table rows must be an array",
        R"(subtype_models.json: duplicate subtype model key "s")",
        "subtype_models.json: subtype model row is missing key", "properties.json: property row is missing key",
        "properties.json: itemprop:a is missing label", "properties.json: itemprop:a is missing itemprops set label",
        R"(properties.json: duplicate property key "itemprop:a")",
        "properties.json: itemprop:a: availability must be an array",
        "properties.json: itemprop:a: unknown subtype ref nope",
        "properties.json: itemprop:a: unknown cost ref cost_models:nope",
        "properties.json: itemprop:a: unknown param ref p:nope"}},
  };
  for (const Case& c : cases) {
    RegistryProject p;
    auto rows = [](const std::string& r) { return R"({"rows":[)" + r + "]}"; };
    p.Data("itemprops/registry/properties.json", rows(c.properties));
    p.Data("itemprops/registry/cost_models.json", rows(c.costModels));
    p.Data("itemprops/registry/param_models.json", rows(c.paramModels));
    p.Data("itemprops/registry/subtype_models.json", rows(c.subtypeModels));
    EXPECT_EQ(GraphFindings(p), c.want) << c.name;
    // Validation must leave the source as it was, so no ids are given out and no lock appears.
    EXPECT_FALSE(base::Exists(p.DataPath("itemprops/registry/lock.json"))) << c.name;
  }

  // A source without a registry is valid and gives no findings.
  RegistryProject absent;
  EXPECT_TRUE(GraphFindings(absent).empty());

  // A registry that does not load: one finding at its directory.
  RegistryProject broken;
  // The other three files are absent too, but loading ends at this error, so exactly one finding
  // is expected. Its path is the directory, and the file at fault is named in the message.
  broken.Data("itemprops/registry/properties.json", R"({"rows":{}})");
  ValidationReport report;
  validateItempropsRegistryGraph(broken.dataDir(), report);
  ASSERT_EQ(report.Diagnostics.size(), 1u);
  EXPECT_EQ(report.Diagnostics[0].Path, broken.DataPath("itemprops/registry"));
  EXPECT_EQ(report.Diagnostics[0].Message,
            broken.DataPath("itemprops/registry/properties.json") + ": rows must be an array");
}

}  // namespace
}  // namespace kilncraft::topdata
