// The manifest records, the include matcher, the derivation, the scan and
// the producers, against real directory trees and real git.
#include "topdata/autogen/internal/manifest.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "kit/git.hpp"
#include "kit/kit.hpp"
#include "project/config.hpp"
#include "project/project.hpp"
#include "topdata/autogen/produced_fixture.hpp"

namespace kilncraft::topdata {
namespace {

using testkit::EnvGuard;
using testkit::TempDir;

TEST(AutogenInclude, Table) {
  struct Case {
    std::string path;
    std::vector<std::string> patterns;
    bool want;
  };
  const Case cases[] = {
      {"Armor/Belt.MDL", {"**/*.mdl"}, true},
      {"x.mdl", {"**/*.mdl"}, true},
      {"a/b.tga", {"**/*.mdl"}, false},
      {"Armor/belt.mdl", {"armor/**/*.mdl"}, false},  // directories compare exactly
      {"armor/x/y/belt.mdl", {"armor/**/*.mdl"}, true},
      {"armor/belt.mdl", {"armor/**/*.mdl"}, true},
      {"armorx/belt.mdl", {"armor/**/*.mdl"}, false},
      {"armor/belt.mdl", {"armor/*.mdl"}, true},
      {"armor/x/belt.mdl", {"armor/*.mdl"}, false},
      {"belt.mdl", {"*.mdl"}, false},  // no other wildcard
      {"*.mdl", {"*.mdl"}, true},
      {"models/a/x.mdl", {"models/*/x.mdl"}, false},
      {"models/a/x.mdl", {"models/a/x.mdl"}, true},
      {"models\\a\\x.MDL", {" models\\**\\*.mdl "}, true},  // backslashes and blanks
      {"a/b.mdl", {"", "  "}, false},                        // only blank patterns
      {"a/b.mdl", {" ", "zzz", "a/*.mdl"}, true},
      {"a/b.mdl", {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matchesAutogenInclude(c.path, c.patterns), c.want)
        << c.path << " against " << base::JoinStrings(c.patterns, ",");
  }
}

TEST(AutogenDerive, TrailingNumericSuffix) {
  EXPECT_EQ(extractTrailingNumericSuffix("pmh0_chest012"), 12);
  EXPECT_EQ(extractTrailingNumericSuffix("model007"), 7);
  EXPECT_EQ(extractTrailingNumericSuffix("0"), 0);
  EXPECT_EQ(extractTrailingNumericSuffix("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(extractTrailingNumericSuffix("chest"), std::nullopt);
  EXPECT_EQ(extractTrailingNumericSuffix(""), std::nullopt);
  EXPECT_EQ(extractTrailingNumericSuffix("x12345678901234567890"), std::nullopt);  // 20 digits
  EXPECT_EQ(extractTrailingNumericSuffix("9223372036854775808"), std::nullopt);
}

TEST(AutogenDerive, Table) {
  struct Case {
    std::string path, kind, groupFrom;
    std::optional<autogenManifestEntry> want;
  };
  const std::string T = "trailing_numeric_suffix", F = "first_path_segment";
  const Case cases[] = {
      {"head_accessories/elf/hat/hfx_hat03.mdl", T, F,
       autogenManifestEntry{"head_accessories/elf/hat/hfx_hat03.mdl", "head_accessories", "elf/hat", "hat",
                            "hfx_hat03", 3}},
      {"belt/pfb0_belt012.mdl", T, F, autogenManifestEntry{"belt/pfb0_belt012.mdl", "belt", "", "", "pfb0_belt012", 12}},
      {"a/b/c.x.mdl", "model_stem", F, autogenManifestEntry{"a/b/c.x.mdl", "a", "b", "b", "c.x", 0}},
      {"a\\b\\c1.mdl", T, F, autogenManifestEntry{"a/b/c1.mdl", "a", "b", "b", "c1", 1}},
      {"root07.mdl", T, F, autogenManifestEntry{"root07.mdl", "", "", "", "root07", 7}},  // no group at the root
      {"belt/x0.mdl", T, F, autogenManifestEntry{"belt/x0.mdl", "belt", "", "", "x0", 0}},
      {"a/b/c1.mdl", T, "", autogenManifestEntry{"a/b/c1.mdl", "", "", "", "c1", 1}},  // no grouping asked
      {"belt/plain.mdl", T, F, std::nullopt},  // no row number: skipped
      {"belt/x1.mdl", "other", F, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deriveAutogenManifestEntry(c.path, c.kind, c.groupFrom), c.want) << c.path;
  }
}

TEST(AutogenManifestJSON, WriterKeepsOrderOmitsEmptiesAndEscapes) {
  autogenManifest m;
  m.ID = "vfx";
  m.Repo = "o/r";
  m.Ref = "abc";
  m.GeneratedAt = "2024-01-02T03:04:05Z";
  project::AccessoryVisualeffectsConfig block;
  block.Groups["head"].Prefix = "h<x>";
  block.Groups["arm"].ModelColumns = {"A", "B"};  // prefix always written
  block.Delimiter = "-";
  block.RowDefaults = {{"z", "1"}, {"a", "2"}};
  m.AccessoryVisualeffects = block;
  m.Entries = {{"a&b/c1.mdl", "a&b", "", "", "c1", 1}, {"x.mdl", "", "", "", "x", 0}};
  auto json = writeAutogenManifest(m);
  ASSERT_TRUE(json) << json.error().text();
  EXPECT_EQ(*json, R"({
  "id": "vfx",
  "repo": "o/r",
  "ref": "abc",
  "generated_at": "2024-01-02T03:04:05Z",
  "accessory_visualeffects": {
    "groups": {
      "arm": {
        "prefix": "",
        "model_columns": [
          "A",
          "B"
        ]
      },
      "head": {
        "prefix": "h\u003cx\u003e"
      }
    },
    "delimiter": "-",
    "row_defaults": {
      "a": "2",
      "z": "1"
    }
  },
  "entries": [
    {
      "source": "a\u0026b/c1.mdl",
      "group": "a\u0026b",
      "model_stem": "c1",
      "row_id": 1
    },
    {
      "source": "x.mdl",
      "model_stem": "x"
    }
  ]
})");

  // The reader gets it all back.
  auto back = parseAutogenManifest(*json);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->ID, "vfx");
  EXPECT_EQ(back->GeneratedAt, m.GeneratedAt);
  EXPECT_EQ(back->Entries, m.Entries);
  ASSERT_TRUE(back->AccessoryVisualeffects);
  EXPECT_EQ(back->AccessoryVisualeffects->Groups.at("head").Prefix, "h<x>");
  EXPECT_EQ(back->AccessoryVisualeffects->Groups.at("arm").ModelColumns, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(back->AccessoryVisualeffects->RowDefaults, block.RowDefaults);
}

TEST(AutogenManifestJSON, ReaderIgnoresUnknownKeysAndLetterCase) {
  auto m = parseAutogenManifest(R"({"ID": "p", "Extra": [1, 2], "REF": "v1",
    "Accessory_VisualEffects": {"Delimiter": "_", "GROUPS": {"g": {"Prefix": "x", "other": 1}}},
    "Entries": [{"Source": "a/b1.mdl", "ROW_ID": 1, "unknown": {}}]})");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->ID, "p");
  EXPECT_EQ(m->Ref, "v1");
  EXPECT_EQ(m->Repo, "");
  ASSERT_TRUE(m->AccessoryVisualeffects);
  EXPECT_EQ(m->AccessoryVisualeffects->Delimiter, "_");
  EXPECT_EQ(m->AccessoryVisualeffects->Groups.at("g").Prefix, "x");
  ASSERT_EQ(m->Entries.size(), 1u);
  EXPECT_EQ(m->Entries[0].Source, "a/b1.mdl");
  EXPECT_EQ(m->Entries[0].RowID, 1);

  EXPECT_FALSE(parseAutogenManifest(R"({"entries": [{"row_id": "x"}]})"));
  EXPECT_FALSE(parseAutogenManifest(R"({"id": 3})"));
  EXPECT_FALSE(parseAutogenManifest("{"));
}

TEST(AutogenSentinel, MatchesSentinelAndCause) {
  const base::Error cause = base::Error::New("channels.json HTTP 500 http://x");
  const base::Error wrapped = base::Errorf("dataset parts: %w", unavailableAutogenManifest(cause));
  EXPECT_EQ(wrapped.text(), "dataset parts: autogen manifest unavailable: channels.json HTTP 500 http://x");
  EXPECT_TRUE(wrapped.Is(errAutogenManifestUnavailable()));
  EXPECT_TRUE(wrapped.Is(cause));
  EXPECT_FALSE(cause.Is(errAutogenManifestUnavailable()));
  EXPECT_TRUE(isAutogenPartCategory("shoulder"));
  EXPECT_FALSE(isAutogenPartCategory("legs"));
}

TEST(AutogenScan, SortedFilteredAndRootCases) {
  TempDir d;
  for (const char* f : {"z/b9.mdl", "a/c/x2.MDL", "a/b1.mdl", "a/skip.mdl", "a/t1.tga", "top3.mdl"}) d.Write(f, "m");
  std::filesystem::create_symlink(d("a"), d("link"));  // links are not followed
  auto entries = scanConfiguredAutogenEntries(d.path(), {"**/*.mdl"}, "trailing_numeric_suffix", "first_path_segment");
  ASSERT_TRUE(entries) << entries.error().text();
  std::vector<std::string> sources;
  for (const auto& e : *entries) sources.push_back(e.Source);
  EXPECT_EQ(sources, (std::vector<std::string>{"a/b1.mdl", "a/c/x2.MDL", "top3.mdl", "z/b9.mdl"}));

  // A root given with a trailing "/" names entries the same way.
  auto again = scanConfiguredAutogenEntries(d.path() + "/", {"a/*.mdl"}, "model_stem", "");
  ASSERT_TRUE(again) << again.error().text();
  ASSERT_EQ(again->size(), 2u);
  EXPECT_EQ((*again)[0].Source, "a/b1.mdl");
  EXPECT_EQ((*again)[1].Source, "a/skip.mdl");

  // A consumer's local scan: its root below the directory, its settings.
  project::AutogenConsumerConfig consumer;
  consumer.Root = "a";
  consumer.Include = {"c/*.mdl"};
  consumer.Derive = {"trailing_numeric_suffix", "first_path_segment"};
  auto local = scanLocalAutogenEntries(d.path(), consumer);
  ASSERT_TRUE(local) << local.error().text();
  EXPECT_EQ(*local, (std::vector<autogenManifestEntry>{{"c/x2.MDL", "c", "", "", "x2", 2}}));

  auto missing = scanConfiguredAutogenEntries(d("none"), {"**/*.mdl"}, "model_stem", "");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  auto file = scanConfiguredAutogenEntries(d("top3.mdl"), {"**/*.mdl"}, "model_stem", "");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(), "autogen override root " + d("top3.mdl") + " is not a directory");

  // Through a plain file: the lookup itself fails.
  auto through = scanConfiguredAutogenEntries(d("top3.mdl/x"), {"**/*.mdl"}, "model_stem", "");
  ASSERT_FALSE(through);
  EXPECT_TRUE(through.error().text().starts_with("stat autogen override root " + d("top3.mdl/x") + ": "))
      << through.error().text();
}

TEST(AutogenScan, UnreadableDirectoryEndsTheScan) {
  TempDir d;
  d.Write("a/b1.mdl", "m");
  d.Write("locked/c1.mdl", "m");
  ASSERT_EQ(chmod(d("locked").c_str(), 0), 0);
  const std::string said = testkit::RunAsNobody([&] {
    auto r = scanConfiguredAutogenEntries(d.path(), {"**/*.mdl"}, "model_stem", "");
    return r ? std::string("ok") : r.error().text();
  });
  chmod(d("locked").c_str(), 0755);
  EXPECT_TRUE(said.starts_with("scan autogen override " + d.path() + ": ")) << said;
  EXPECT_NE(said.find("permission denied"), std::string::npos) << said;
}

TEST(AutogenProducerBlock, ConfiguredWhenAnyMemberIsSet) {
  project::AccessoryVisualeffectsConfig c;
  EXPECT_FALSE(autogenAccessoryVisualeffectsConfigConfigured(c));
  c.Case = "  ";
  EXPECT_FALSE(autogenAccessoryVisualeffectsConfigConfigured(c));
  c.Delimiter = " ";  // tested without trimming
  EXPECT_TRUE(autogenAccessoryVisualeffectsConfigConfigured(c));
  c = {};
  c.KeyFormat = "{group}";
  EXPECT_TRUE(autogenAccessoryVisualeffectsConfigConfigured(c));
  c = {};
  c.StripModelPrefixes = {"x"};
  EXPECT_TRUE(autogenAccessoryVisualeffectsConfigConfigured(c));
}

TEST(AutogenTime, RFC3339InUTC) {
  EXPECT_EQ(formatAutogenTime(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(formatAutogenTime(1700000000), "2023-11-14T22:13:20Z");
}

// ---------------------------------------------------------------- producers

class AutogenProduceTest : public ::testing::Test {
 protected:
  AutogenProduceTest()
      : global_("GIT_CONFIG_GLOBAL", "/dev/null"),
        nosystem_("GIT_CONFIG_NOSYSTEM", "1"),
        ceiling_("GIT_CEILING_DIRECTORIES", base::path::Dir(dir.path())) {
    proj.Root = dir.path();
    proj.Config->Paths.Assets = "assets";
    proj.Config->Paths.Build = "build";
    project::AutogenProducerConfig p;
    p.ID = "vfx";
    p.Root = "vfx";
    p.Include = {"**/*.mdl"};
    p.Derive = {"trailing_numeric_suffix", "first_path_segment"};
    p.Manifest = {"v1", "vfx_manifest.json", "vfx.json"};
    p.AccessoryVisualeffects.Delimiter = "-";
    p.AccessoryVisualeffects.Groups["head_accessories"].Prefix = "hfx";
    proj.Config->Autogen.Producers.push_back(p);
    fixture::WriteProducerTree(dir);
  }
  static int64_t fixedClock() { return 1700000000; }

  TempDir dir;
  EnvGuard global_, nosystem_, ceiling_;
  project::Project proj;
};

std::string produced(const std::string& repo, const std::string& ref) {
  return fixture::ProducedManifest(repo, ref, "2023-11-14T22:13:20Z");
}

TEST_F(AutogenProduceTest, InsideGitEachRemoteForm) {
  testkit::GitInit(dir.path());
  testkit::Git(dir.path(), {"add", "-A"});
  testkit::Git(dir.path(), {"commit", "-q", "-m", "init"});
  testkit::Git(dir.path(), {"tag", "v1"});
  const std::string head = std::string(base::TrimSpace(testkit::Git(dir.path(), {"rev-parse", "HEAD"})));
  testkit::Git(dir.path(), {"remote", "add", "origin", "git@git.example.invalid:owner/proj.git"});
  for (const char* origin : {"git@git.example.invalid:owner/proj.git", "ssh://git@git-ssh.example.invalid:2222/owner/proj.git",
                             "https://user:secret@git.example.invalid/owner/proj"}) {
    testkit::Git(dir.path(), {"remote", "set-url", "origin", origin});
    auto out = ProduceAutogenManifests(proj, fixedClock);
    ASSERT_TRUE(out) << out.error().text();
    ASSERT_EQ(out->size(), 1u);
    const auto& m = out->front();
    EXPECT_EQ(m.ID, "vfx");
    EXPECT_EQ(m.AssetName, "vfx_manifest.json");
    EXPECT_EQ(m.OutputPath, dir("build/vfx_manifest.json"));
    EXPECT_EQ(m.Payload, produced("owner/proj", head)) << origin;
  }
  EXPECT_FALSE(base::Exists(dir("build")));  // production writes nothing
}

TEST_F(AutogenProduceTest, OutsideGitAndWithoutGit) {
  auto out = ProduceAutogenManifests(proj, fixedClock);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->front().Payload, produced("", ""));

  TempDir empty;
  EnvGuard path("PATH", empty.path());
  auto bare = ProduceAutogenManifests(proj, fixedClock);
  ASSERT_TRUE(bare) << bare.error().text();
  EXPECT_EQ(bare->front().Payload, produced("", ""));
}

// A produced manifest replaces only a file that is one: a user's file at
// its path stays as it is.
TEST_F(AutogenProduceTest, AManifestReplacesOnlyAManifest) {
  auto out = ProduceAutogenManifests(proj, fixedClock);
  ASSERT_TRUE(out) << out.error().text();
  const auto options = autogenManifestFileOptions("autogen manifest");
  const std::string path = dir.Write("build/settings.json", "{\"editor.tabSize\": 2}\n");
  auto refused = base::WriteFileAtomic(path, base::AtomicData(out->front().Payload), options);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().error.text().starts_with("autogen manifest " + path + " is no autogen manifest ("))
      << refused.error().error.text();
  EXPECT_EQ(Slurp(path), "{\"editor.tabSize\": 2}\n");
  const std::string own = dir.Write("build/vfx_manifest.json", out->front().Payload);
  EXPECT_TRUE(base::WriteFileAtomic(own, base::AtomicData(out->front().Payload + "\n"), options));
  EXPECT_EQ(Slurp(own), out->front().Payload + "\n");
}

TEST_F(AutogenProduceTest, Failures) {
  // Without producers nothing is looked at, even without paths.assets.
  project::Project none;
  none.Root = "/nonexistent";
  auto empty = ProduceAutogenManifests(none);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  struct Case {
    std::function<void(project::Project&)> change;
    std::string want;
  };
  const Case cases[] = {
      {[](project::Project& p) { p.Config->Autogen.Producers[0].Root = "none"; },
       "autogen producer vfx discovered no matching entries under " + dir("assets/none")},
      {[](project::Project& p) { p.Config->Autogen.Producers[0].Include = {"*.mdl"}; },
       "autogen producer vfx discovered no matching entries under " + dir("assets/vfx")},
      {[](project::Project& p) { p.Config->Paths.Assets = ""; }, "autogen producers require paths.assets to be configured"},
      {[](project::Project& p) { p.Config->Paths.Assets = "assets/vfx/belt/x0.mdl"; },
       "assets root " + dir("assets/vfx/belt/x0.mdl") + " is not a directory"},
      {[](project::Project& p) { p.Config->Autogen.Producers[0].Root = "vfx/belt/x0.mdl"; },
       "scan autogen producer vfx: autogen override root " + dir("assets/vfx/belt/x0.mdl") + " is not a directory"},
  };
  for (const auto& c : cases) {
    project::Project p = proj;
    c.change(p);
    auto out = ProduceAutogenManifests(p, fixedClock);
    ASSERT_FALSE(out) << c.want;
    EXPECT_EQ(out.error().text(), c.want);
  }
  project::Project p = proj;
  p.Config->Paths.Assets = "missing";
  auto out = ProduceAutogenManifests(p, fixedClock);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().text().starts_with("stat assets root " + dir("missing") + ": ")) << out.error().text();
}

}  // namespace
}  // namespace kilncraft::topdata
