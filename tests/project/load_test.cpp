// Finding the project root, strict loading, normalisation and provenance.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "project_test_util.hpp"

namespace kilncraft::project {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ScratchProject;
using testing::TempDir;

// ---------------------------------------------------------------- root search

TEST(FindRootTest, FindsNearestDirectoryWithAnyCandidate) {
  TempDir dir;
  dir.Write("proj/modbench.yml", "module: {name: Demo}\n");
  ::mkdir(dir("proj/a").c_str(), 0755);
  ::mkdir(dir("proj/a/b").c_str(), 0755);

  // The search starts two levels below the file. Neither proj/a/b nor proj/a holds a candidate, so
  // the right answer takes two steps up.
  auto root = FindRoot(dir("proj/a/b"));
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_EQ(*root, dir("proj"));

  // FindRoot only yields a directory. Which candidate inside it counts, and how it is to be
  // decoded, is a separate question asked of that directory.
  auto source = FindConfigSource(*root);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->Name, "modbench.yml");
  // Both YAML spellings share one format name, so the file name alone tells .yml from .yaml.
  EXPECT_EQ(source->Format, "yaml");
  EXPECT_FALSE(source->Legacy);
  EXPECT_EQ(source->Path, dir("proj/modbench.yml"));
}

TEST(FindRootTest, StartDirectoryIsReturnedAsGiven) {
  ScratchProject p("module: {name: Demo}\n");
  auto root = FindRoot(p.root());
  ASSERT_TRUE(root);
  // The comparison is on the text of the path. A search that resolved symbolic links or respelled
  // its start would fail here wherever the scratch directory is reached through a link.
  EXPECT_EQ(*root, p.root());
}

TEST(FindRootTest, OutsideAnyProjectNamesTheStartDirectory) {
  TempDir dir;
  ::mkdir(dir("x").c_str(), 0755);
  // The search climbs, so this relies on no directory above the scratch directory holding a
  // configuration file. One lying there would be found and the test would fail.
  auto root = FindRoot(dir("x"));
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().text(),
            "could not find modbench.yaml, modbench.yml, or legacy modbench.json from " + dir("x"));
  // Load is handed the directory itself. Its message therefore ends with "in" the directory, where
  // the search above says "from" it; the two texts are otherwise alike and easy to mix up.
  auto loaded = Load(dir("x"));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(),
            "could not find modbench.yaml, modbench.yml, or legacy modbench.json in " + dir("x"));
}

// The search goes by name alone, so a directory called modbench.yaml settles the root. The mistake
// only shows when Load tries to read it, and the error then names the file, not the root.
TEST(FindRootTest, DirectoryNamedLikeTheFileIsFoundButCannotBeRead) {
  TempDir dir;
  ::mkdir(dir("modbench.yaml").c_str(), 0755);
  auto root = FindRoot(dir.path());
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, dir.path());
  auto loaded = Load(*root);
  ASSERT_FALSE(loaded);
  // Only the start and one phrase are fixed, which leaves the wording between and after them free.
  EXPECT_THAT(loaded.error().text(), ::testing::StartsWith("read modbench.yaml: "));
  EXPECT_THAT(loaded.error().text(), HasSubstr("is a directory"));
}

// Both files are valid and carry different module names, so the loaded name proves which one was
// read. The JSON file is passed over without an error.
TEST(LoadTest, YAMLWinsOverLegacyJSONInOneDirectory) {
  TempDir dir;
  dir.Write("modbench.yaml", "module: {name: FromYAML}\n");
  dir.Write("modbench.json", R"({"module": {"name": "FromJSON"}})");
  auto p = Load(dir.path());
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->Config->Module.Name, "FromYAML");
  EXPECT_EQ(p->ConfigSource.Name, "modbench.yaml");
  EXPECT_FALSE(p->ConfigSource.Legacy);
  EXPECT_EQ(p->ConfigSource.Path, dir("modbench.yaml"));
}

// ---------------------------------------------------------------- strict decoding

struct FailCase {
  // Labels a failed check and also becomes part of the test's name, so it must stay unique once
  // its punctuation and spaces are replaced.
  const char* name;
  // The file name picks the decoder: modbench.json goes through the legacy JSON path,
  // modbench.yaml through the YAML one.
  const char* file;
  const char* text;
  const char* want;  // exact error text, or a prefix when `prefix_only`
  // Set for the cases whose message ends in "for provenance: ", where the rest of the text is left
  // unchecked. The default lets the exact cases leave it out.
  bool prefix_only = false;
};

class StrictLoadTest : public ::testing::TestWithParam<FailCase> {};

// Uses Load and not MustLoad, because MustLoad records a test failure for the very error that is
// expected here.
TEST_P(StrictLoadTest, Fails) {
  const FailCase& c = GetParam();
  // The constructor takes the text first and the file name second, the reverse of the order in
  // FailCase. Both are strings, so a swap would still compile.
  ScratchProject p(c.text, c.file);
  auto loaded = p.Load();
  // Has to stop the test, since the checks below read the error, which exists only when loading
  // failed.
  ASSERT_FALSE(loaded) << c.name;
  if (c.prefix_only) {
    EXPECT_THAT(loaded.error().text(), ::testing::StartsWith(c.want)) << c.name;
  } else {
    EXPECT_EQ(loaded.error().text(), c.want) << c.name;
  }
}

// YAML complaints are gathered, one per line with its line number; legacy JSON stops at the first
// and names the field path instead. Duplicate keys and broken syntax are reported with "for
// provenance" in the message. For the integer limits, 9223372036854775808 is one above the int64
// maximum but fits uint64, so it is still tagged !!int, while 99999999999999999999 exceeds uint64
// and is tagged !!float. Quoted values are shortened when long: the ten characters of 2147483648
// are shown whole, the nineteen of 9223372036854775808 become 9223372 and dots.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictLoadTest,
    ::testing::Values(
        FailCase{"unknown nested key", "modbench.yaml", "module:\n  name: Demo\npaths:\n  sorce: src\n",
                 "parse modbench.yaml: yaml: decode errors:\n  line 4: unknown key sorce"},
        FailCase{"unknown key deep in a list entry", "modbench.yaml",
                 "autogen:\n  consumers:\n    - id: a\n      parts_rows:\n        acbonus:\n          default:\n"
                 "            stratgy: fixed\n",
                 "parse modbench.yaml: yaml: decode errors:\n  line 7: unknown key stratgy"},
        FailCase{"every complaint is listed", "modbench.yaml", "nope: 1\npaths:\n  x: 1\n",
                 "parse modbench.yaml: yaml: decode errors:\n  line 1: unknown key nope\n  line 3: unknown key x"},
        FailCase{"second document", "modbench.yaml", "module: {name: A}\n---\nmodule: {name: B}\n",
                 "parse modbench.yaml: multiple YAML documents are not supported"},
        FailCase{"empty file", "modbench.yaml", "", "parse modbench.yaml: EOF"},
        FailCase{"comments only", "modbench.yaml", "# nothing here\n", "parse modbench.yaml: EOF"},
        FailCase{"float into integer", "modbench.yaml", "haks:\n  - name: core\n    priority: 1.5\n",
                 "parse modbench.yaml: yaml: decode errors:\n  line 3: expected a 64-bit integer, got !!float `1.5`"},
        FailCase{"whole float into integer", "modbench.yaml", "haks:\n  - name: core\n    max_bytes: 5.0\n",
                 "parse modbench.yaml: yaml: decode errors:\n  line 3: expected a 64-bit integer, got !!float `5.0`"},
        FailCase{"quoted number into integer", "modbench.yaml", "topdata:\n  wiki:\n    title_prefix_min_length: \"4\"\n",
                 "parse modbench.yaml: yaml: decode errors:\n  line 3: expected a 64-bit integer, got !!str `4`"},
        FailCase{"integer above the int64 range", "modbench.yaml",
                 "haks:\n  - name: core\n    max_bytes: 9223372036854775808\n",
                 "parse modbench.yaml: yaml: decode errors:\n  line 3: expected a 64-bit integer, got !!int `9223372...`"},
        FailCase{"integer above the uint64 range reads as a float", "modbench.yaml",
                 "haks:\n  - name: core\n    max_bytes: 99999999999999999999\n",
                 "parse modbench.yaml: yaml: decode errors:\n  line 3: expected a 64-bit integer, got !!float `9999999...`"},
        FailCase{"set field value above int32", "modbench.yaml",
                 "extract:\n  merge:\n    gff_json:\n      - target: a\n        set_fields:\n"
                 "          - {field: F, value: 2147483648}\n",
                 "parse modbench.yaml: yaml: decode errors:\n  line 6: expected a 32-bit integer, got !!int `2147483648`"},
        FailCase{"list into text", "modbench.yaml", "paths:\n  source: [a, b]\n",
                 "parse modbench.yaml: yaml: decode errors:\n  line 2: expected text, got !!seq"},
        FailCase{"text into boolean", "modbench.yaml", "build:\n  keep_existing_haks: maybe\n",
                 "parse modbench.yaml: yaml: decode errors:\n  line 2: expected true or false, got !!str `maybe`"},
        FailCase{"scalar into record", "modbench.yaml", "paths: src\n",
                 "parse modbench.yaml: yaml: decode errors:\n  line 1: expected a mapping, got !!str `src`"},
        FailCase{"duplicate key", "modbench.yaml", "paths:\n  source: a\n  source: b\n",
                 "parse modbench.yaml for provenance: ", true},
        FailCase{"not well-formed", "modbench.yaml", "paths: [a\n", "parse modbench.yaml for provenance: ", true},
        FailCase{"effective-only key config_source", "modbench.yaml", "config_source: {Path: x}\n",
                 "parse modbench.yaml: yaml: decode errors:\n  line 1: unknown key config_source"},
        FailCase{"effective-only key provenance", "modbench.yaml", "provenance: {}\n",
                 "parse modbench.yaml: yaml: decode errors:\n  line 1: unknown key provenance"},
        FailCase{"effective-only key overrides", "modbench.yaml", "overrides: []\n",
                 "parse modbench.yaml: yaml: decode errors:\n  line 1: unknown key overrides"},
        FailCase{"effective-only key parts_manifest_refresh_env", "modbench.yaml",
                 "autogen:\n  cache:\n    parts_manifest_refresh_env: X\n",
                 "parse modbench.yaml: yaml: decode errors:\n  line 3: unknown key parts_manifest_refresh_env"},
        FailCase{"merged keys are reported where the merge key stands", "modbench.yaml",
                 "paths:\n  tols: z\n  <<: {sorce: x, buld: y}\n  assetz: q\n",
                 "parse modbench.yaml: yaml: decode errors:\n  line 2: unknown key tols\n  line 3: unknown key sorce\n  line 3: unknown key buld\n  line 4: unknown key assetz"},
        FailCase{"a merged mapping's own merge key is not expanded", "modbench.yaml",
                 "haks:\n  - &a {name: a, priority: 1}\n  - &b {<<: *a, split: true}\n  - {<<: *b, name: c}\n",
                 "parse modbench.yaml: yaml: decode errors:\n  line 3: unknown key <<"},
        FailCase{"null key", "modbench.yaml", "module:\n  ~: x\n",
                 "parse modbench.yaml: yaml: decode errors:\n  line 2: expected text, got !!null `~`"},
        FailCase{"timestamp into integer", "modbench.yaml", "haks:\n  - {name: a, priority: 2001-01-01}\n",
                 "parse modbench.yaml: yaml: decode errors:\n  line 2: expected a 64-bit integer, got !!str `2001-01-01`"},
        FailCase{"YAML 1.1 words are not booleans", "modbench.yaml", "build: {keep_existing_haks: yes}\n",
                 "parse modbench.yaml: yaml: decode errors:\n  line 1: expected true or false, got !!str `yes`"},
        FailCase{"text into optional boolean", "modbench.yaml", "extract: {cleanup_stale: 5}\n",
                 "parse modbench.yaml: yaml: decode errors:\n  line 1: expected true or false, got !!int `5`"},
        FailCase{"list into map", "modbench.yaml", "validation:\n  required_fields: [a]\n",
                 "parse modbench.yaml: yaml: decode errors:\n  line 2: expected a mapping, got !!seq"},
        FailCase{"legacy unknown member", "modbench.json", R"({"paths": {"sorce": "src"}})",
                 "parse legacy modbench.json: unknown field \"sorce\""},
        FailCase{"legacy number into text", "modbench.json", R"({"module": {"name": 5}})",
                 "parse legacy modbench.json: field \"module.name\": expected text, got a number"},
        FailCase{"legacy float into integer", "modbench.json", R"({"haks": [{"name": "a", "priority": 1.5}]})",
                 "parse legacy modbench.json: field \"haks.priority\": number 1.5 is not a 64-bit integer"},
        FailCase{"legacy whole float into integer", "modbench.json", R"({"haks": [{"priority": 5.0}]})",
                 "parse legacy modbench.json: field \"haks.priority\": number 5 out of range for a 64-bit integer"},
        FailCase{"legacy record inside a map", "modbench.json",
                 R"({"autogen": {"consumers": [{"parts_rows": {"datasets": {"x": 5}}}]}})",
                 "parse legacy modbench.json: field \"autogen.consumers.parts_rows.datasets\": expected an object, got "
                 "number 5"},
        FailCase{"legacy set field value above int32", "modbench.json",
                 R"({"extract": {"merge": {"gff_json": [{"set_fields": [{"value": 2147483648}]}]}}})",
                 "parse legacy modbench.json: field \"extract.merge.gff_json.set_fields.value\": number 2147483648 out of range for a 32-bit integer"},
        FailCase{"legacy text into optional boolean", "modbench.json", R"({"extract": {"cleanup_stale": "yes"}})",
                 "parse legacy modbench.json: field \"extract.cleanup_stale\": expected true or false, got a string"},
        FailCase{"legacy first complaint only", "modbench.json", R"({"module": {"name": 1, "zz": 2}, "nope": 3})",
                 "parse legacy modbench.json: field \"module.name\": expected text, got a number"},
        FailCase{"legacy top-level list", "modbench.json", "[1]",
                 "parse legacy modbench.json: expected an object, got a list"},
        FailCase{"legacy trailing content", "modbench.json", "{} {}", "parse legacy modbench.json for provenance: ",
                 true},
        FailCase{"legacy empty file", "modbench.json", "", "parse legacy modbench.json for provenance: ", true},
        FailCase{"legacy duplicate member", "modbench.json", R"({"paths": {"source": "a", "source": "b"}})",
                 "parse legacy modbench.json for provenance: ", true}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name and refuses
      // duplicates. "empty file" becomes empty_file; two names that differ only in punctuation
      // would collide and stop the run.
      std::string n = info.param.name;
      for (char& ch : n) {
        // Passing a negative char to isalnum is undefined, and plain char may be signed. The cast
        // keeps the argument in the allowed range.
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

// Module, NAME and Build all reach their fields although the letter case differs from the usual
// spelling. Letter case is the only freedom: a misspelt member is still an error, as the failing
// cases show.
TEST(LoadTest, LegacyMemberNamesMatchWithoutLetterCase) {
  ScratchProject p(R"({"Module": {"NAME": "Demo", "resref": "demo"}, "paths": {"Build": "out"}})", "modbench.json");
  Project proj = p.MustLoad();
  EXPECT_EQ(proj.Config->Module.Name, "Demo");
  EXPECT_EQ(proj.Config->Paths.Build, "out");
  EXPECT_TRUE(proj.ConfigSource.Legacy);
  // The source's format is plain "json" and the legacy mark stands apart in its own flag.
  // Provenance entries put both in one text, "legacy json", so the two must not be compared with
  // each other.
  EXPECT_EQ(proj.ConfigSource.Format, "json");
}

// The second entry merges one mapping and overrides its name. The third merges a list of two, an
// alias and an inline mapping, which both give a priority.
TEST(LoadTest, MergeKeysAndNullListItems) {
  ScratchProject p(R"(module: &m {name: Merged, resref: m}
haks:
  - &h {name: a, priority: 3}
  - <<: *h
    name: b
    max_bytes: 5
  - {<<: [*h, {split: true, priority: 9}], name: c, include: [x, ~]}
autogen:
  consumers:
    - parts_rows: {row_defaults: {~: x, a: ~}}
)");
  Project proj = p.MustLoad();
  const auto& haks = proj.Config->HAKs;
  // MustLoad records a failure but still returns an empty project, so this check must stop the
  // test before the list is indexed.
  ASSERT_EQ(haks.size(), 3u);
  // The entry's own name beats the merged "a", although the merge key is written above it.
  EXPECT_EQ(haks[1].Name, "b");
  // Comes from the first entry through the alias, as this entry writes no priority itself.
  EXPECT_EQ(haks[1].Priority, 3);
  EXPECT_EQ(haks[1].MaxBytes, 5);
  EXPECT_EQ(haks[2].Priority, 3);  // the earlier merge source wins
  // Losing the priority does not discard the second source: its split key is still taken, because
  // the first source has none.
  EXPECT_TRUE(haks[2].Split);
  EXPECT_THAT(haks[2].Include, ElementsAre("", "x"));  // a null item is kept as "" (sorted first)
  // In a free map a null key and a null value both read as empty text. A null key in a record is
  // an error instead, as the failing case "null key" shows.
  EXPECT_EQ(proj.Config->Autogen.Consumers[0].PartsRows.RowDefaults, (StringMap{{"", "x"}, {"a", ""}}));
}

TEST(LoadTest, TextFieldsTakeAnyYAMLScalarAsWritten) {
  ScratchProject p("module:\n  name: 0x1F\n  resref: true\n  description: 1.50\n");
  Project proj = p.MustLoad();
  // The text is taken from the source, not from the resolved value. Read as a number, 0x1F would
  // come back as 31 and 1.50 would lose its last zero. The leniency runs one way only: a quoted
  // "4" is refused where an integer is expected.
  EXPECT_EQ(proj.Config->Module.Name, "0x1F");
  EXPECT_EQ(proj.Config->Module.ResRef, "true");
  EXPECT_EQ(proj.Config->Module.Description, "1.50");
}

// A null, written as ~, as null or as nothing after the colon, counts as no value. Fields with a
// default keep it and optional fields stay unset.
TEST(LoadTest, NullLeavesFieldsAsTheyWere) {
  ScratchProject p(
      "paths:\n  build: ~\n  source:\ntopdata:\n  wiki:\n    status_pages: null\nextract:\n  cleanup_stale: "
      "false\n  consume_archives: ~\nhaks:\n");
  Project proj = p.MustLoad();
  // The default survives the null. The next field has no default and stays empty, so the pair
  // shows that null does not write an empty text.
  EXPECT_EQ(proj.Config->Paths.Build, "build");
  EXPECT_EQ(proj.Config->Paths.Source, "");
  EXPECT_FALSE(proj.Config->TopData.Wiki.StatusPages.has_value());
  // An unset option and a written false are different answers. Comparing with a filled optional
  // checks both that it is present and that it is false.
  EXPECT_EQ(proj.Config->Extract.CleanupStale, std::optional<bool>(false));
  EXPECT_FALSE(proj.Config->Extract.ConsumeArchives.has_value());
  EXPECT_TRUE(proj.Config->HAKs.empty());
  // Written keys keep their provenance even when null.
  EXPECT_TRUE(proj.Written("paths.build"));
  // A bare "haks:" is null too. The list is empty, yet the key counts as written, so an empty
  // field does not prove that the file left it out.
  EXPECT_TRUE(proj.Written("haks"));
}

TEST(LoadTest, DecodesTheWholeTree) {
  ScratchProject p(R"(module:
  name: Demo
  resref: demo
  hak_order: [b, a]
haks:
  - name: core
    priority: 2
    max_bytes: 9007199254740993
    split: true
    optional: true
    include: ["  z/*", a/**]
topdata:
  source: topdata
  value_defaults:
    - dataset: feat
      column: X
      value: {b: 1, a: [true, null, 2.5, "s"], big: 18446744073709551615}
  wiki:
    status_pages: false
    alignment_links: {target_pattern: "x", link_format: html_anchor}
autogen:
  consumers:
    - id: c
      optional: true
      source: {kind: cdn_channel, manifest_path: "m/{tag}"}
      parts_rows:
        row_defaults: {A: "1"}
        acbonus:
          default: {strategy: fixed, value: "3", max_row_id: 7}
          datasets: {x: {strategy: fixed}}
      accessory_visualeffects:
        groups: {g1: {prefix: p, model_columns: [m1]}}
extract:
  merge:
    gff_json:
      - target: " ./a//b/../c.utc.json "
        preserve_fields: [B, " A"]
        merge_lists: [{field: " F ", key_field: K, strategy: " s "}]
        set_fields: [{field: " G ", value: -7}]
)");
  // The references taken below point into this project's configuration, so the project has to live
  // to the end of the test.
  Project proj = p.MustLoad();
  const Config& c = *proj.Config;
  EXPECT_THAT(c.Module.HAKOrder, ElementsAre("b", "a"));
  ASSERT_EQ(c.HAKs.size(), 1u);
  EXPECT_EQ(c.HAKs[0].Priority, 2);
  // The value is 2^53 + 1, which a double cannot hold. Decoding through floating point would give
  // 9007199254740992.
  EXPECT_EQ(c.HAKs[0].MaxBytes, 9007199254740993LL);
  EXPECT_TRUE(c.HAKs[0].Split);
  EXPECT_TRUE(c.HAKs[0].Optional);
  EXPECT_THAT(c.HAKs[0].Include, ElementsAre("a/**", "  z/*"));
  ASSERT_EQ(c.TopData.ValueDefaults.size(), 1u);
  const GenericValue& v = c.TopData.ValueDefaults[0].Value;
  // A generic value keeps its members in the written order, b before a, and its number types. The
  // last number is the uint64 maximum, which neither int64 nor a double could carry unchanged.
  EXPECT_EQ(v.dump(), R"({"b":1,"a":[true,null,2.5,"s"],"big":18446744073709551615})");
  EXPECT_EQ(c.TopData.Wiki.StatusPages, std::optional<bool>(false));
  EXPECT_EQ(c.TopData.Wiki.AlignmentLinks.LinkFormat, "html_anchor");
  ASSERT_EQ(c.Autogen.Consumers.size(), 1u);
  const auto& consumer = c.Autogen.Consumers[0];
  EXPECT_TRUE(consumer.Optional);
  EXPECT_EQ(consumer.Source.ManifestPath, "m/{tag}");
  EXPECT_EQ(consumer.PartsRows.RowDefaults.at("A"), "1");
  EXPECT_EQ(consumer.PartsRows.ACBonus.Default.MaxRowID, 7);
  EXPECT_EQ(consumer.PartsRows.ACBonus.Datasets.at("x").Strategy, "fixed");
  EXPECT_THAT(consumer.AccessoryVisualeffects.Groups.at("g1").ModelColumns, ElementsAre("m1"));
  ASSERT_EQ(c.Extract.Merge.GFFJSON.size(), 1u);
  const auto& rule = c.Extract.Merge.GFFJSON[0];
  // The target is trimmed and then cleaned as a path: the leading ./ goes, the double slash
  // collapses, and b/.. cancels out, leaving a/c.utc.json.
  EXPECT_EQ(rule.Target, "a/c.utc.json");
  // These names are sorted but not trimmed, unlike the field and strategy texts of the lists and
  // set fields below.
  EXPECT_THAT(rule.PreserveFields, ElementsAre(" A", "B"));
  EXPECT_EQ(rule.MergeLists[0].Field, "F");
  EXPECT_EQ(rule.MergeLists[0].Strategy, "s");
  EXPECT_EQ(rule.SetFields[0].Field, "G");
  // Set values are signed 32-bit numbers, so negative ones are allowed; 2147483648 is refused in
  // the failing cases above.
  EXPECT_EQ(rule.SetFields[0].Value, -7);
}

// ---------------------------------------------------------------- normalisation

TEST(NormalizeTest, ListsAndRequiredFields) {
  ScratchProject p(R"(inventory:
  source_extensions: [UTC, .Dlg, " "]
  asset_extensions: [TGA, .tga]
validation:
  profile: "  NWN_Module "
  builtin_script_prefixes: [NW_, "", x0_]
  required_fields:
    .IFO: [" Mod_Name ", ""]
    " ": [X]
extract:
  ignore_extensions: [b, " a", c]
  archives: [z.mod, " a.hak"]
autogen:
  producers:
    - {id: p, include: [b, a]}
generated_assets:
  topdata_2da:
    - id: g
      autogen: {include: [b, a]}
)");
  Project proj = p.MustLoad();
  const Config& c = *proj.Config;
  // Extensions are trimmed, lowercased and given a leading dot, then sorted. A blank item becomes
  // empty text, gets no dot and is not dropped, so it sorts first.
  EXPECT_THAT(c.Inventory.SourceExtensions, ElementsAre("", ".dlg", ".utc"));
  // TGA and .tga end up alike and both stay: the list is normalised without removing duplicates.
  EXPECT_THAT(c.Inventory.AssetExtensions, ElementsAre(".tga", ".tga"));
  EXPECT_EQ(c.Validation.Profile, "nwn_module");
  // Prefixes are lowercased as well, but here the blank item is dropped. Kept, it would be a
  // prefix of every name.
  EXPECT_THAT(c.Validation.BuiltinScriptPrefixes, ElementsAre("nw_", "x0_"));
  // Two keys are written and one survives: " " trims to nothing and is dropped, while .IFO becomes
  // ifo. These keys lose their dot, whereas the extension lists above gain one.
  ASSERT_EQ(c.Validation.RequiredFields.size(), 1u);
  // Field names are trimmed and blank ones dropped, but their letter case is kept.
  EXPECT_THAT(c.Validation.RequiredFields.at("ifo"), ElementsAre("Mod_Name"));
  // The raw list keeps even the key that normalisation drops, in its original spelling.
  ASSERT_EQ(c.Validation.RequiredFieldsAsWritten.size(), 2u);
  EXPECT_EQ(c.Validation.RequiredFieldsAsWritten[0].Key, ".IFO");
  EXPECT_EQ(c.Validation.RequiredFieldsAsWritten[1].Key, " ");
  // Sorted only: the space before "a" stays in the stored text.
  EXPECT_THAT(c.Extract.IgnoreExtensions, ElementsAre(" a", "b", "c"));
  EXPECT_THAT(c.Extract.Archives, ElementsAre(" a.hak", "z.mod"));
  EXPECT_THAT(c.Autogen.Producers[0].Include, ElementsAre("a", "b"));
  // The generated group's own autogen include list stays as written.
  EXPECT_THAT(c.Generated.TopData2DA[0].Autogen.Include, ElementsAre("b", "a"));
}

TEST(NormalizeTest, RequiredFieldsKeysThatNormaliseAlikeKeepTheFirstInByteOrder) {
  // ".IFO" < "IFO" < "ifo" in byte order: ".IFO" wins wherever it stands.
  for (const char* yaml : {"validation:\n  required_fields:\n    ifo: [C]\n    IFO: [B]\n    .IFO: [A]\n",
                           "validation:\n  required_fields:\n    .IFO: [A]\n    ifo: [C]\n    IFO: [B]\n"}) {
    // The winning key stands last in one text and first in the other, so neither "first written
    // wins" nor "last written wins" could pass both rounds.
    ScratchProject p(yaml);
    Project proj = p.MustLoad();
    ASSERT_EQ(proj.Config->Validation.RequiredFields.size(), 1u) << yaml;
    // The lists of the colliding keys are not joined; B and C are gone from the normalised map and
    // remain only in the entries as written.
    EXPECT_THAT(proj.Config->Validation.RequiredFields.at("ifo"), ElementsAre("A")) << yaml;
    EXPECT_EQ(proj.Config->Validation.RequiredFieldsAsWritten.size(), 3u);
  }
}

// ---------------------------------------------------------------- provenance

TEST(ProvenanceTest, OnlyWrittenLeavesAreRecorded) {
  ScratchProject p("topdata:\n  wiki:\n    pages_dir: pages2\nhaks:\n  - name: core\n  - name: music\n");
  Project proj = p.MustLoad();
  // Two entries in all: parent keys such as topdata.wiki record nothing, and a list is one leaf,
  // so the names inside the two haks add no entries of their own.
  ASSERT_EQ(proj.Provenance.size(), 2u);
  EXPECT_EQ(proj.Provenance.at("topdata.wiki.pages_dir"), (ConfigValueProvenance{"yaml", "modbench.yaml", false}));
  EXPECT_TRUE(proj.Provenance.contains("haks"));
  EXPECT_EQ(proj.Provenance.at("haks").String(), "yaml (modbench.yaml)");
}

TEST(ProvenanceTest, FileWithoutPathsStillBuildsIntoBuild) {
  ScratchProject p("module: {name: Demo}\n");
  Project proj = p.MustLoad();
  EXPECT_EQ(proj.Config->Paths.Build, "build");
  // The value above is a default. Having a value and having been written are separate facts, and
  // only the latter leaves an entry here.
  EXPECT_FALSE(proj.Provenance.contains("paths.build"));
  // With no source path configured the inventory has nothing to list, and loading still succeeds.
  EXPECT_TRUE(proj.Inventory.SourceFiles.empty());
}

TEST(ProvenanceTest, MapsWithNonTextKeysAreOneLeaf) {
  ScratchProject p("validation:\n  required_fields:\n    1: [A]\n    ifo: [B]\n");
  Project proj = p.MustLoad();
  // The key 1 is an integer, so the map is not split into a path per key. Even ifo, which is text,
  // gets no entry of its own.
  EXPECT_TRUE(proj.Provenance.contains("validation.required_fields"));
  EXPECT_FALSE(proj.Provenance.contains("validation.required_fields.ifo"));
  // Decoding is not affected by this: the integer key is taken as the text "1".
  EXPECT_THAT(proj.Config->Validation.RequiredFields.at("1"), ElementsAre("A"));
}

TEST(ProvenanceTest, LegacyKeysAreDeprecated) {
  ScratchProject p(R"({"module": {"name": "Demo", "resref": "demo"}, "paths": {}, "haks": []})", "modbench.json");
  Project proj = p.MustLoad();
  // The three are module.name, module.resref and haks. An empty list still counts as a leaf, while
  // the empty paths map does not.
  ASSERT_EQ(proj.Provenance.size(), 3u);
  for (const auto& [key, entry] : proj.Provenance) {
    EXPECT_EQ(entry, (ConfigValueProvenance{"legacy json", "modbench.json", true})) << key;
  }
  EXPECT_TRUE(proj.Provenance.contains("module.name"));
  EXPECT_TRUE(proj.Provenance.contains("haks"));
  EXPECT_FALSE(proj.Provenance.contains("paths"));  // an empty map records nothing
}

// ---------------------------------------------------------------- copies

// A project holds its configuration in a box; every copy owns its own.
TEST(ProjectCopyTest, CopiesOwnTheirConfiguration) {
  ScratchProject p("module: {name: Demo}\nhaks:\n  - {name: core}\n");
  Project proj = p.MustLoad();
  // Construction and assignment are separate operations, so each gets its own copy to test. A
  // default-made project already has a box to assign over.
  Project copied = proj;
  Project assigned;
  assigned = proj;
  copied.Config->Module.Name = "Copied";
  // Each copy is changed in a different place, so the checks below catch sharing between any two
  // of the three projects.
  assigned.Config->HAKs.clear();
  EXPECT_EQ(proj.Config->Module.Name, "Demo");
  EXPECT_EQ(proj.Config->HAKs.size(), 1u);
  EXPECT_EQ(copied.Config->HAKs.size(), 1u);
  EXPECT_EQ(assigned.Config->Module.Name, "Demo");

  // Assigning through a reference is still self-assignment, but compilers do not warn about it as
  // they may for the plain form. An assignment that released its own box before copying would lose
  // the name.
  const Project& self = copied;
  copied = self;
  EXPECT_EQ(copied.Config->Module.Name, "Copied");

  // The changed name must travel with the move, so the new project holds the copy's configuration
  // and not a default one.
  Project moved = std::move(copied);
  EXPECT_EQ(moved.Config->Module.Name, "Copied");
  copied = proj;  // a moved-from project may be assigned to
  EXPECT_EQ(copied.Config->Module.Name, "Demo");
}

}  // namespace
}  // namespace kilncraft::project
