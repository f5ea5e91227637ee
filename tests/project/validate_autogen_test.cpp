// Checks of generated 2DA asset groups, autogen producers and consumers,
// accessory visual-effect settings and parts-row AC-bonus policies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project/project_test_util.hpp"
#include "project/validate.hpp"

namespace kilncraft::project {
namespace {

using testing::Texts;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds autogen, accessory, parts-row and generated-group settings in memory, hands them straight
// to the validators and compares the finding texts they give back, mostly as a complete list. The
// two builders return records that draw no finding of their own, so a test spoils single fields
// and sees just the findings those cause. ElementsAre compares wording and order together, so an
// extra finding, a changed text or a reordered check fails a test. Several tests keep changing one
// record step by step, so later expectations rest on the earlier assignments.
AutogenProducerConfig producer(std::string id) {
  AutogenProducerConfig p;
  p.ID = id;
  p.Root = "art";
  p.Include = {"**/*.mdl"};
  p.Derive.Kind = "model_stem";
  p.Manifest = {"assets-v1", "parts.json", "parts-cache.json"};
  return p;
}

// The manifest file name is what lets root, include, derive and manifest stay empty here; once it
// is cleared, validateAutogenConfig asks for them. Two unchanged consumers pass that function, but
// validateAutogenConsumerSources counts both as parts_rows.
AutogenConsumerConfig consumer(std::string id, std::string producer_id, std::string dataset) {
  AutogenConsumerConfig c;
  c.ID = id;
  c.Producer = producer_id;
  c.Dataset = dataset;
  c.Mode = "parts_rows";
  c.ManifestFile = "m.json";
  return c;
}

TEST(ValidateAutogen, ProducersAndConsumers) {
  AutogenConfig a;
  // An id has to be unique only within its own list: the consumer "parts" beside the producer
  // "parts" draws nothing, while the second producer of that id does.
  a.Producers = {producer("parts"), producer("parts")};
  a.Consumers = {consumer("parts", "parts", "d1"), consumer("c2", "nope", "d1")};
  EXPECT_THAT(Texts(validateAutogenConfig(a)),
              ElementsAre("autogen.producers[1].id \"parts\" is duplicated",
                          "autogen.consumers[1].dataset \"d1\" is duplicated",
                          "autogen.consumers[1].producer \"nope\" does not match a configured producer"));
  // With no producer at all the producer reference is not judged.
  a.Producers.clear();
  EXPECT_THAT(Texts(validateAutogenConfig(a)), ElementsAre("autogen.consumers[1].dataset \"d1\" is duplicated"));
}

TEST(ValidateAutogen, ConsumerScanSettingsUnlessManifestFileOrCDN) {
  AutogenConfig a;
  a.Consumers = {consumer("c", "p", "d")};
  // The producer "p" exists nowhere, which is accepted here because the list of producers is
  // empty.
  a.Consumers[0].Mode = "accessory_visualeffects";
  EXPECT_THAT(Texts(validateAutogenConfig(a)), IsEmpty());
  // Without a manifest file the consumer has to describe a scan itself, so six settings become
  // required at once.
  a.Consumers[0].ManifestFile = "";
  EXPECT_THAT(Texts(validateAutogenConfig(a)),
              ElementsAre("autogen.consumers[0].root is required",
                          "autogen.consumers[0].include must contain at least one glob",
                          "autogen.consumers[0].derive.kind is required",
                          "autogen.consumers[0].manifest.release_tag is required",
                          "autogen.consumers[0].manifest.asset_name is required",
                          "autogen.consumers[0].manifest.cache_name is required"));
  // This source kind lifts the same six requirements although the manifest file is still empty.
  // Its own missing channels_path and manifest_path are not reported here;
  // validateAutogenConsumerSources does that.
  a.Consumers[0].Source.Kind = "cdn_channel";
  EXPECT_THAT(Texts(validateAutogenConfig(a)), IsEmpty());
  a.Consumers[0].Mode = "";
  // A lone blank counts as no id, just as the empty mode counts as no mode.
  a.Consumers[0].ID = " ";
  EXPECT_THAT(Texts(validateAutogenConfig(a)),
              ElementsAre("autogen.consumers[0].id is required", "autogen.consumers[0].mode is required"));
}

TEST(ValidateAutogen, ConsumerSources) {
  // The count over the whole list comes first: entries 0 and 1 keep the builder's parts_rows mode,
  // which makes 2. After it come the findings of the single consumers in list order, with
  // <unnamed> in place of the empty id of entry 1.
  std::vector<AutogenConsumerConfig> cs = {consumer("a", "p", "d1"), consumer("", "p", "d2"),
                                           consumer("c", "p", "d3")};
  cs[1].Source.Kind = "cdn_channel";
  cs[1].Source.ManifestPath = "assets/latest.json";
  cs[2].Mode = "accessory_visualeffects";
  // The blanks around the kind are ignored; if they counted, the missing manifest_path of consumer
  // "c" would go unreported.
  cs[2].Source.Kind = " cdn_channel ";
  cs[2].Source.ChannelsPath = "channels.json";
  EXPECT_THAT(Texts(validateAutogenConsumerSources(cs)),
              ElementsAre("at most one autogen consumer may use mode parts_rows; found 2 (override precedence "
                          "would be ambiguous)",
                          "autogen consumer <unnamed>: source.channels_path is required for kind cdn_channel",
                          "autogen consumer <unnamed>: source.manifest_path must contain {tag}",
                          "autogen consumer c: source.manifest_path is required for kind cdn_channel"));
}

TEST(ValidateAutogen, DeriveAndManifest) {
  EXPECT_THAT(Texts(validateAutogenDeriveConfig("p", "model_stem", "")), IsEmpty());
  EXPECT_THAT(Texts(validateAutogenDeriveConfig("p", "trailing_numeric_suffix", "first_path_segment")), IsEmpty());
  // Both settings are judged independently, so a wrong kind does not hide a wrong group_from.
  EXPECT_THAT(Texts(validateAutogenDeriveConfig("p", "stem", "last")),
              ElementsAre("p.kind \"stem\" is not supported", "p.group_from \"last\" is not supported"));
  // "C.JSON" draws no finding: the extension is compared without regard to letter case. The path
  // in the asset name is refused even though it ends in .json.
  EXPECT_THAT(Texts(validateAutogenManifestConfig("m", "t", "a/b.json", "C.JSON")),
              ElementsAre("m.asset_name must be a file name, not a path: \"a/b.json\""));
  EXPECT_THAT(Texts(validateAutogenManifestConfig("m", "t", "a.yaml", "c.json")),
              ElementsAre("m.asset_name must use .json extension: \"a.yaml\""));
}

TEST(ValidateAutogen, AccessorySettings) {
  AccessoryVisualeffectsConfig only_space;
  // A blank delimiter alone does not make the section count as configured, yet the validator still
  // objects to it when called, as the first two findings further down show.
  only_space.Delimiter = " ";
  EXPECT_FALSE(accessoryVisualeffectsConfigConfigured(only_space));

  AccessoryVisualeffectsConfig c = only_space;
  // Groups are reported in key order, not in the order of insertion: the blank key comes first,
  // then ".", then "with space". The blank key gives one finding and is not examined further,
  // while "." gives two, for its path and for its missing prefix.
  c.Groups["."] = {};
  c.Groups["with space"] = {"pfx", "", {" ", "a b"}, {{" ", "1"}}};
  c.Groups[" "] = {};
  // The length 3 is needed: built from the literal alone, the string would end at the NUL byte and
  // hold just "a".
  c.StripModelPrefixes = {" ", std::string("a\0b", 3)};
  c.Case = "title";
  EXPECT_TRUE(accessoryVisualeffectsConfigConfigured(c));
  EXPECT_THAT(Texts(validateAccessoryVisualeffectsConfig("q", c)),
              ElementsAre("q.delimiter must not be only whitespace",
                          "q.delimiter must not contain whitespace or NUL bytes", "q.case \"title\" is not supported",
                          "q.groups contains an empty group key",
                          "q.groups[.] must not resolve to the repository root: \".\"",
                          "q.groups[.].prefix is required",
                          "q.groups[with space].model_columns[0] must not be empty",
                          "q.groups[with space].model_columns[1] must not contain whitespace or NUL bytes",
                          "q.groups[with space].row_defaults contains an empty column name",
                          "q.strip_model_prefixes[0] must not be empty",
                          "q.strip_model_prefixes[1] must not contain NUL bytes"));

  AccessoryVisualeffectsConfig folders;
  // With this token source a group needs no prefix, so the empty group "boots" passes where "."
  // above was asked for one.
  folders.GroupTokenSource = "folder_name";
  folders.Groups["boots"] = {};
  EXPECT_THAT(Texts(validateAccessoryVisualeffectsConfig("q", folders)), IsEmpty());
}

TEST(ValidateAutogen, PartsRowsPolicies) {
  PartsRowsConfig rows;
  // Row defaults alone make the section configured without calling for any AC-bonus policy.
  rows.RowDefaults = {{"COSTMODIFIER", "0"}};
  EXPECT_TRUE(partsRowsConfigConfigured(rows));
  EXPECT_THAT(Texts(validatePartsRowsConfig("r", rows)), IsEmpty());

  // Per-dataset policies bring the default strategy into play, which is then required. Findings
  // run from the default through acbonus.datasets to datasets, by name inside each, so "a"
  // precedes "b" although "b" was added first. "y" and "z" pass with 0 and 10, while the
  // descending policy of "a" is faulted for both of its zeros.
  rows.Datasets["b"].ACBonus = {"fixed", 0, 0, "", ""};
  rows.Datasets["a"].ACBonus = {"descending_row_id_sort_key", 0, 0, "%d", ""};
  rows.ACBonus.Datasets["z"] = {"ascending_row_id_sort_key", 0, 10, "%.2f", ""};
  rows.ACBonus.Datasets["y"] = {"ascending_row_id_sort_key", 0, 10, "%%!%.2f", ""};
  rows.ACBonus.Datasets["x"] = {"random", 0, 0, "", ""};
  EXPECT_THAT(Texts(validatePartsRowsConfig("r", rows)),
              ElementsAre("r.acbonus.default.strategy is required",
                          "r.acbonus.datasets.x.strategy \"random\" is not supported",
                          "r.datasets.a.acbonus.max_row_id must be greater than 0",
                          "r.datasets.a.acbonus.divisor must be greater than 0",
                          "r.datasets.a.acbonus.format \"%d\" is invalid: must format a numeric value",
                          "r.datasets.b.acbonus.value is required for fixed strategy"));
  // A fixed strategy with a value ignores an unusable format.
  EXPECT_THAT(Texts(validatePartsRowsACBonusPolicy("s", false, {"fixed", 0, 0, "%d", "2"})), IsEmpty());
}

TEST(ValidateAutogen, PartsRowsFormat) {
  // A usable format has one verb that can show a float, with optional flags, width and precision.
  // "%%" is a literal percent sign and does not count, so "%%!%.2f" still has one verb.
  for (const char* f : {"%.2f", "%%!%.2f", "AC %+.1f", "%v", "%e", "%08.3g", "%x"}) {
    EXPECT_TRUE(validatePartsRowsFormat(f).has_value()) << f;
  }
  for (const char* f : {"", "  "}) {
    auto st = validatePartsRowsFormat(f);
    ASSERT_FALSE(st.has_value()) << f;
    EXPECT_EQ(st.error().text(), "must not be empty");
  }
  // Each of these fails to give one float verb in plain form: a wrong verb, a width taken from an
  // argument, an argument index, two verbs, no verb, or a percent sign with nothing after it.
  for (const char* f : {"%T", "%d", "%s", "%*f", "%[1]f", "%f %f", "plain", "%%", "%"}) {
    auto st = validatePartsRowsFormat(f);
    ASSERT_FALSE(st.has_value()) << f;
    EXPECT_EQ(st.error().text(), "must format a numeric value") << f;
  }
}

TEST(ValidateAutogen, GeneratedGroups) {
  GeneratedTopData2DAConfig g;
  g.ID = "armor";
  g.Source = "gen";
  g.Output = ".cache/generated-assets/armor";
  g.PackageRoot = "armor";
  g.IncludeDatasets = {"parts/*"};
  // Without a mode the autogen record is not judged at all.
  g.Autogen.Root = "..";
  EXPECT_THAT(Texts(validateGeneratedConfig({g})), IsEmpty());

  // The copy keeps the id "armor" and the autogen root "..". The first makes entry 1 a duplicate
  // of entry 0; the second is reported only once a mode is set below.
  GeneratedTopData2DAConfig bad = g;
  bad.Source = ".";
  bad.Output = "";
  bad.PackageRoot = "../x";
  bad.IncludeDatasets = {};
  bad.Autogen.Mode = "cachedmodels_rows";
  bad.Autogen.PartsRows.ACBonus.Default.Strategy = "random";  // never judged in this mode
  EXPECT_THAT(Texts(validateGeneratedConfig({g, bad})),
              ElementsAre("generated_assets.topdata_2da[1].id \"armor\" is duplicated",
                          "generated_assets.topdata_2da[1].source must not resolve to the repository root: \".\"",
                          "generated_assets.topdata_2da[1].output is required",
                          "generated_assets.topdata_2da[1].package_root must not escape the repository root: \"../x\"",
                          "generated_assets.topdata_2da[1].include_datasets must contain at least one pattern",
                          "generated_assets.topdata_2da[1].autogen.root must not escape the repository root: \"..\"",
                          "generated_assets.topdata_2da[1].autogen.include must contain at least one glob",
                          "generated_assets.topdata_2da[1].autogen.derive.kind is required"));

  // Validated alone, the group becomes entry 0. The parts_rows findings follow those on root,
  // include and derive, so the last text is the one the mode change adds.
  bad.Autogen.Mode = "parts_rows";
  auto got = Texts(validateGeneratedConfig({bad}));
  EXPECT_EQ(got.back(), "generated_assets.topdata_2da[0].autogen.parts_rows.acbonus.default.strategy \"random\" is not supported");
}

}  // namespace
}  // namespace kilncraft::project
