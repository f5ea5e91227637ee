#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>

#include "base/cancel.hpp"
#include "base/digest.hpp"
#include "base/filelock.hpp"
#include "base/fileio.hpp"
#include "erf/erf.hpp"
#include "pipeline/hak_write.hpp"
#include "pipeline/manifest.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline_test_util.hpp"

namespace kilncraft::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::ScratchProject;
using testing::Slurp;

const std::string kCore = "[{name: core, priority: 1, max_bytes: 0, split: false, include: [\"**\"]}]";
const std::string kTwoGroups =
    "[{name: core, priority: 1, max_bytes: 0, split: false, include: [\"models/**\"]},"
    " {name: tex, priority: 2, max_bytes: 0, split: false, include: [\"**\"]}]";

struct Outcome {
  base::Result<BuildResult> result;
  std::vector<std::string> progress;
};

Outcome build(const project::Project& p, bool write, BuildHAKsOptions opts = {}) {
  Outcome r{BuildResult{}, {}};
  ProgressFunc progress = [&](std::string_view line) { r.progress.emplace_back(line); };
  r.result = planOrBuildHAKs(p, progress, write, opts);
  return r;
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    proj.Write("assets/models/a.mdl", "model bytes");
    proj.Write("assets/textures/b.tga", "texture bytes");
  }
  void reset(const std::string& haks, const std::string& extra = "") {
    proj.Write("modbench.yaml", testing::ProjectYAML(haks, extra));
  }
  ScratchProject proj{testing::ProjectYAML(kCore)};
};

TEST_F(DriverTest, WritesArchiveAndManifestThenReuses) {
  auto p = proj.Load();
  Outcome first = build(p, true);
  ASSERT_TRUE(first.result) << first.result.error().text();
  const BuildResult& r = *first.result;
  EXPECT_EQ(r.HAKAssets, 2);
  EXPECT_EQ(r.PlannedHAKs, 1);
  EXPECT_EQ(r.WrittenHAKs, 1);
  EXPECT_EQ(r.ReusedHAKs, 0);
  EXPECT_EQ(r.HAKManifest, proj.path("build/haks.json"));
  EXPECT_EQ(r.HAKArchives, (std::vector<std::string>{proj.path("build/core.hak")}));
  ASSERT_EQ(r.HAKActions.size(), 1u);
  EXPECT_EQ(r.HAKActions[0], (HAKArchiveAction{"core", 2, false, proj.path("build/core.hak")}));
  EXPECT_EQ(first.progress,
            (std::vector<std::string>{"Validating project...", "Collecting asset resources...", "Planning HAK chunks...",
                                      "Resolving module HAK order...",
                                      "Reusing unchanged generated HAKs where possible...",
                                      "Writing HAK 1/1: core (2 assets)", "Writing HAK manifest...",
                                      "Cleaning stale generated HAKs..."}));

  const std::string archive = Slurp(proj.path("build/core.hak"));
  auto read = erf::Read(archive);
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->Resources.size(), 2u);
  EXPECT_EQ(read->Resources[0].Name, "a");
  EXPECT_EQ(read->Resources[0].Data.view(), "model bytes");
  EXPECT_EQ(read->Resources[1].Data.view(), "texture bytes");
  EXPECT_EQ(static_cast<int64_t>(archive.size()), 160 + 64 + 11 + 13);

  const std::string manifest = Slurp(proj.path("build/haks.json"));
  auto m = decodeBuildManifest(manifest);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->ModuleHAKs.has_value());
  ASSERT_EQ(m->HAKs.size(), 1u);
  EXPECT_EQ(m->HAKs[0].SizeBytes, static_cast<int64_t>(archive.size()));
  EXPECT_EQ(m->HAKs[0].Assets, (std::vector<std::string>{"models/a.mdl", "textures/b.tga"}));
  EXPECT_FALSE(fs::exists(proj.path("build/haks.json.tmp")));

  Outcome second = build(p, true);
  ASSERT_TRUE(second.result);
  EXPECT_EQ(second.result->ReusedHAKs, 1);
  EXPECT_EQ(second.result->WrittenHAKs, 0);
  EXPECT_TRUE(second.result->HAKActions[0].Reused);
  EXPECT_EQ(second.progress[5], "Reusing HAK 1/1: core (2 assets)");
  EXPECT_EQ(Slurp(proj.path("build/core.hak")), archive);
  EXPECT_EQ(Slurp(proj.path("build/haks.json")), manifest);

  fs::remove(proj.path("build/core.hak"));
  proj.Write("build/core.hak.tmp", "leftover of an interrupted run");
  Outcome third = build(p, true);
  ASSERT_TRUE(third.result);
  EXPECT_EQ(third.result->WrittenHAKs, 1);
  EXPECT_EQ(Slurp(proj.path("build/core.hak")), archive);
  EXPECT_FALSE(fs::exists(proj.path("build/core.hak.tmp")));

  // Changed content is written again.
  proj.Write("assets/textures/b.tga", "texture bytes, changed");
  Outcome fourth = build(proj.Load(), true);
  ASSERT_TRUE(fourth.result);
  EXPECT_EQ(fourth.result->WrittenHAKs, 1);
}

// The manifest a failed run leaves describes the archives on disk. A run
// that fails before publishing any archive leaves it byte for byte; one that
// fails after replacing an archive records that archive as it now is, so
// that the inputs returning to the old state (a branch switched there and
// back) do not reuse the newer file.
TEST_F(DriverTest, FailedRunsManifestDescribesTheArchivesOnDisk) {
  reset("[{name: aaa, priority: 1, max_bytes: 0, split: false, include: [\"models/**\"]},"
        " {name: bbb, priority: 2, max_bytes: 0, split: false, include: [\"textures/**\"]}]");
  ASSERT_TRUE(build(proj.Load(), true).result);
  const std::string original = Slurp(proj.path("build/aaa.hak"));
  const std::string before = Slurp(proj.path("build/haks.json"));
  auto old = decodeBuildManifest(before);
  ASSERT_TRUE(old);
  ASSERT_EQ(old->HAKs.size(), 2u);

  // The first archive fails: nothing was published.
  proj.Write("assets/models/a.mdl", "model bytes, changed");
  proj.Write("assets/models/this_name_is_too_long_for_erf.mdl", "x");
  Outcome first = build(proj.Load(), true);
  ASSERT_FALSE(first.result);
  EXPECT_EQ(first.result.error().text(),
            "write hak archive: resource \"this_name_is_too_long_for_erf\" exceeds 16-byte resref limit");
  EXPECT_EQ(Slurp(proj.path("build/haks.json")), before);
  EXPECT_EQ(Slurp(proj.path("build/aaa.hak")), original);
  fs::remove(proj.path("assets/models/this_name_is_too_long_for_erf.mdl"));

  // The second one fails after the first was replaced.
  proj.Write("assets/textures/this_name_is_too_long_for_erf.tga", "x");
  Outcome failed = build(proj.Load(), true);
  ASSERT_FALSE(failed.result);
  EXPECT_EQ(failed.result.error().text(),
            "write hak archive: resource \"this_name_is_too_long_for_erf\" exceeds 16-byte resref limit");
  EXPECT_NE(Slurp(proj.path("build/aaa.hak")), original) << "the first archive was replaced";
  auto left = decodeBuildManifest(Slurp(proj.path("build/haks.json")));
  ASSERT_TRUE(left) << Slurp(proj.path("build/haks.json"));
  ASSERT_EQ(left->HAKs.size(), 2u);
  EXPECT_NE(left->HAKs[0].ContentHash, old->HAKs[0].ContentHash);
  EXPECT_EQ(left->HAKs[0].SizeBytes, static_cast<int64_t>(fs::file_size(proj.path("build/aaa.hak"))));
  EXPECT_EQ(left->HAKs[1], old->HAKs[1]) << "the second archive is as it was";
  EXPECT_EQ(left->ModuleHAKs, old->ModuleHAKs);

  // Back to the old inputs: the replaced archive is written again, the
  // untouched one reused.
  proj.Write("assets/models/a.mdl", "model bytes");
  fs::remove(proj.path("assets/textures/this_name_is_too_long_for_erf.tga"));
  Outcome back = build(proj.Load(), true);
  ASSERT_TRUE(back.result) << back.result.error().text();
  EXPECT_EQ(back.result->WrittenHAKs, 1);
  EXPECT_EQ(back.result->ReusedHAKs, 1);
  EXPECT_EQ(Slurp(proj.path("build/aaa.hak")), original);
  EXPECT_EQ(Slurp(proj.path("build/haks.json")), before);
}

// What the manifest on disk says while archives are replaced: the previous
// one until the first new archive is about to be published, then with the
// entries of the archives being rewritten left without their content hash
// (what a run killed there leaves: still the build's archives, vouched for
// by no hash), and after a failure the archives as they are. Each archive
// is recorded before its publish with the stamp it is told.
TEST_F(DriverTest, ManifestWhileArchivesAreReplaced) {
  reset(kTwoGroups);
  ASSERT_TRUE(build(proj.Load(), true).result);
  const std::string before = Slurp(proj.path("build/haks.json"));
  const std::optional<BuildManifest> previous = *decodeBuildManifest(before);
  ASSERT_EQ(previous->HAKs.size(), 2u);
  const auto p = proj.Load();
  const std::string core = p.HAKArchivePath("core");

  // Withdrawn once, then put back byte for byte when nothing was published.
  const base::HeldDir held = *holdBuildDir(p);
  ManifestDuringWrites untouched(p, held, previous);
  untouched.willRewrite({core});
  EXPECT_EQ(untouched.restoreAfter(base::Error::New("failed")).text(), "failed");
  EXPECT_EQ(Slurp(proj.path("build/haks.json")), before);
  const auto publish = untouched.beforePublish(core);
  const HAKFileStamp stamp{1, 2, 3, 4, "s", 5};
  ASSERT_TRUE(publish(stamp));
  auto withdrawn = decodeBuildManifest(Slurp(proj.path("build/haks.json")));
  ASSERT_TRUE(withdrawn);
  ASSERT_EQ(withdrawn->HAKs.size(), 2u);
  EXPECT_EQ(withdrawn->HAKs[0].Name, "core");
  EXPECT_EQ(withdrawn->HAKs[0].ContentHash, "");
  EXPECT_EQ(withdrawn->HAKs[1], previous->HAKs[1]);
  EXPECT_EQ(withdrawn->ModuleHAKs, previous->ModuleHAKs);
  EXPECT_EQ(Slurp(proj.path("build/.kilncraft-stale-haks.json")),
            "{\n  \"haks\": [\n    {\n      \"path\": \"core.hak\",\n      \"size\": 3,\n      \"mtime_ns\": 4,\n"
            "      \"ctime_ns\": 5,\n      \"device\": 1,\n      \"inode\": 2,\n      \"sample_sha256\": \"s\"\n    }\n  ]\n}\n");
  ASSERT_TRUE(publish(stamp));
  EXPECT_EQ(untouched.restoreAfter(base::Error::New("failed")).text(), "failed");
  EXPECT_EQ(Slurp(proj.path("build/haks.json")), before);

  // A published archive is recorded by its new entry, the rest stays.
  ManifestDuringWrites replaced(p, held, previous);
  replaced.willRewrite({core});
  ASSERT_TRUE(replaced.beforePublish(core)(stamp));
  BuildManifestHAK now = previous->HAKs[0];
  now.ContentHash = std::string(64, 'f');
  replaced.published(core, now);
  replaced.restoreAfter(base::Error::New("failed"));
  auto left = decodeBuildManifest(Slurp(proj.path("build/haks.json")));
  ASSERT_TRUE(left);
  EXPECT_EQ(left->HAKs, (std::vector<BuildManifestHAK>{now, previous->HAKs[1]}));
}

// A run cancelled at any step leaves the manifest describing the archives
// on disk: the entries withdrawn before the first archive was published are
// put back (a cancellation does not stop that), each archive published by
// then with its new entry, the others as they were. The next run reuses
// exactly the published ones and writes the rest.
TEST_F(DriverTest, CancelledRunsManifestDescribesTheArchivesOnDisk) {
  struct Case {
    std::string at;  // the progress line the cancellation arrives with
    int sig;
    size_t published;  // archives replaced before the run stopped
  } cases[] = {
      {"Writing HAK 1/3", SIGTERM, 0},         {"Writing HAK 2/3", SIGTERM, 1},
      {"Writing HAK 3/3", SIGINT, 2},          {"Writing HAK manifest", SIGINT, 3},
  };
  const std::vector<std::string> names = {"aaa", "bbb", "ccc"};
  struct Uncancel {
    ~Uncancel() { base::ResetCancelForTest(); }
  } uncancel;
  reset("[{name: aaa, priority: 1, max_bytes: 0, split: false, include: [\"a/**\"]},"
        " {name: bbb, priority: 2, max_bytes: 0, split: false, include: [\"b/**\"]},"
        " {name: ccc, priority: 3, max_bytes: 0, split: false, include: [\"**\"]}]");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    base::ResetCancelForTest();
    for (const auto& n : names) proj.Write("assets/" + n.substr(0, 1) + "/x.tga", n + ", first state");
    ASSERT_TRUE(build(proj.Load(), true).result);
    const std::string before = Slurp(proj.path("build/haks.json"));
    auto old = decodeBuildManifest(before);
    ASSERT_TRUE(old);
    ASSERT_EQ(old->HAKs.size(), 3u);
    std::vector<std::string> oldBytes;
    for (const auto& n : names) oldBytes.push_back(Slurp(proj.path("build/" + n + ".hak")));

    for (const auto& n : names) proj.Write("assets/" + n.substr(0, 1) + "/x.tga", n + ", second state");
    const auto p = proj.Load();
    auto cancelled = planOrBuildHAKs(p, [&](std::string_view line) {
      if (line.starts_with(c.at)) base::RequestCancel(c.sig);
    }, true, {});
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().Is(base::ErrCancelled())) << cancelled.error().text();
    base::ResetCancelForTest();
    for (const auto& e : fs::directory_iterator(proj.path("build"))) {
      EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
    }
    const std::string left = Slurp(proj.path("build/haks.json"));
    if (c.published == 0) {
      EXPECT_EQ(left, before);
    }
    auto leftManifest = decodeBuildManifest(left);
    ASSERT_TRUE(leftManifest) << left;
    ASSERT_EQ(leftManifest->HAKs.size(), 3u) << left;
    std::vector<std::string> leftBytes;
    for (const auto& n : names) leftBytes.push_back(Slurp(proj.path("build/" + n + ".hak")));

    Outcome next = build(p, true);
    ASSERT_TRUE(next.result) << next.result.error().text();
    EXPECT_EQ(next.result->ReusedHAKs, static_cast<int64_t>(c.published));
    EXPECT_EQ(next.result->WrittenHAKs, static_cast<int64_t>(3 - c.published));
    auto now = decodeBuildManifest(Slurp(proj.path("build/haks.json")));
    ASSERT_TRUE(now);
    for (size_t k = 0; k < names.size(); ++k) {
      SCOPED_TRACE(names[k]);
      if (k < c.published) {
        EXPECT_EQ(leftManifest->HAKs[k], now->HAKs[k]);
        EXPECT_EQ(Slurp(proj.path("build/" + names[k] + ".hak")), leftBytes[k]);
      } else {
        EXPECT_EQ(leftManifest->HAKs[k], old->HAKs[k]);
        EXPECT_EQ(leftBytes[k], oldBytes[k]);
      }
    }
  }
}

// Large assets are hashed while their archive is written, or before an
// archive that might be reused is compared: either way the manifest is the
// one a plan that hashed everything first gives.
TEST_F(DriverTest, LargeAssetsHashedWhileWrittenOrBeforeReuse) {
  reset(kTwoGroups);
  const auto pattern = [](size_t n, int seed) {
    std::string data(n, '\0');
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 13 + seed + (i >> 10));
    return data;
  };
  proj.Write("assets/models/big.mdl", pattern(300 << 10, 1));
  proj.Write("assets/textures/big.tga", pattern(200 << 10, 2));
  // The manifest of a plan-only run (which removes the archives).
  const auto planned = [&] {
    EXPECT_TRUE(build(proj.Load(), false).result);
    return Slurp(proj.path("build/haks.json"));
  };
  const std::string plan = planned();

  Outcome first = build(proj.Load(), true);
  ASSERT_TRUE(first.result) << first.result.error().text();
  EXPECT_EQ(first.result->WrittenHAKs, 2);
  EXPECT_EQ(Slurp(proj.path("build/haks.json")), plan);
  Outcome again = build(proj.Load(), true);
  ASSERT_TRUE(again.result);
  EXPECT_EQ(again.result->ReusedHAKs, 2);
  EXPECT_EQ(Slurp(proj.path("build/haks.json")), plan);

  // Same size, other bytes: only that archive is written again.
  proj.Write("assets/models/big.mdl", pattern(300 << 10, 3));
  Outcome changed = build(proj.Load(), true);
  ASSERT_TRUE(changed.result);
  EXPECT_EQ(changed.result->WrittenHAKs, 1);
  EXPECT_EQ(changed.result->ReusedHAKs, 1);
  EXPECT_EQ(changed.result->HAKActions[0], (HAKArchiveAction{"core", 2, false, proj.path("build/core.hak")}));
  const std::string written = Slurp(proj.path("build/haks.json"));
  auto archive = erf::Read(Slurp(proj.path("build/core.hak")));
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->Resources[1].Data.view(), pattern(300 << 10, 3));
  EXPECT_NE(written, plan);
  EXPECT_EQ(written, planned());
}

// An archive file of another size than the manifest records (truncated, or
// put there by someone else) is written again, and a reused archive loses the
// temporary file an interrupted run left beside it.
TEST_F(DriverTest, ReuseNeedsThePlannedSizeAndClearsLeftovers) {
  auto p = proj.Load();
  ASSERT_TRUE(build(p, true).result);
  const std::string archive = Slurp(proj.path("build/core.hak"));
  proj.Write("build/core.hak.tmp", std::string(4096, 'L'));
  Outcome reused = build(p, true);
  ASSERT_TRUE(reused.result);
  EXPECT_EQ(reused.result->ReusedHAKs, 1);
  EXPECT_FALSE(fs::exists(proj.path("build/core.hak.tmp")));

  proj.Write("build/core.hak", archive.substr(0, archive.size() - 1));
  Outcome truncated = build(p, true);
  ASSERT_TRUE(truncated.result);
  EXPECT_EQ(truncated.result->WrittenHAKs, 1);
  EXPECT_EQ(Slurp(proj.path("build/core.hak")), archive);
}

// With no manifest the build directory may hold archives of other origins (a
// game's hak folder): only names this configuration produces are removed,
// each removal told, and only when the file there is a HAK archive: a text
// or a module archive under a planned, split-part or legacy name is kept and
// named.
TEST_F(DriverTest, WithoutManifestOnlyConfiguredArchivesAreRemoved) {
  reset(kTwoGroups);
  const std::string hak = "HAK V1.0 old";
  const std::string mod = "MOD V1.0 module";
  // Each file with what it holds.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"cep2_top.hak", hak}, {"core_07.hak", hak},   {"tex_123.hak", hak},     {"tex_1.hak", hak},
      {"core_x.hak", hak},   {"demo.hak", hak},      {"texture.hak", hak},     {"core.hak.bak", hak},
      {"core_08.hak", mod},  {"tex_09.hak", "text"}, {"core_10.hak", "HAK V"},
  };
  struct Case {
    std::string label;
    bool write;
    std::vector<std::string> removed;
  } cases[] = {
      {"write", true, {"core_07.hak", "tex_123.hak", "demo.hak"}},
      {"plan only", false, {"core.hak", "core_07.hak", "tex.hak", "tex_123.hak", "demo.hak"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(proj.path("build"));
    for (const auto& [f, bytes] : files) proj.Write("build/" + f, bytes);
    proj.Write("build/core.hak", hak);
    proj.Write("build/tex.hak", hak);
    std::vector<std::string> told, warned;
    BuildHAKsOptions opts;
    opts.Removed = [&](std::string_view path, std::string_view) { told.emplace_back(path); };
    opts.Warn = [&](std::string_view line) { warned.emplace_back(line); };
    Outcome r = build(proj.Load(), c.write, opts);
    ASSERT_TRUE(r.result) << c.label << ": " << r.result.error().text();
    std::vector<std::string> want;
    for (const auto& f : c.removed) want.push_back(proj.path("build/" + f));
    EXPECT_EQ(told, want) << c.label;
    for (const auto& [f, bytes] : files) {
      const bool gone = std::find(c.removed.begin(), c.removed.end(), f) != c.removed.end();
      EXPECT_EQ(fs::exists(proj.path("build/" + f)), !gone) << c.label << ": " << f;
      if (!gone) {
        EXPECT_EQ(Slurp(proj.path("build/" + f)), bytes) << c.label << ": " << f;
      }
    }
    const auto kept = [&](const std::string& f, const std::string& head) {
      return "warning: " + proj.path("build/" + f) + " is kept, not removed: it is no HAK archive (it begins with " +
             head + ", not \"HAK V1.0\")\nhint: the HAK build looks at that name for an archive it wrote; move or "
             "rename the file to end this warning";
    };
    EXPECT_EQ(warned, (std::vector<std::string>{kept("core_08.hak", "\"MOD V1.0\""),
                                                kept("core_10.hak", "\"HAK V\""), kept("tex_09.hak", "\"text\"")}))
        << c.label;
  }

  // With no group configured, the module-named archive is the only one: a
  // text there stays too.
  reset("");
  fs::remove_all(proj.path("build"));
  for (const auto& [f, bytes] : files) proj.Write("build/" + f, bytes);
  ASSERT_TRUE(build(proj.Load(), false).result);
  EXPECT_FALSE(fs::exists(proj.path("build/demo.hak")));
  EXPECT_TRUE(fs::exists(proj.path("build/core_07.hak")));
  EXPECT_TRUE(fs::exists(proj.path("build/cep2_top.hak")));
  proj.Write("build/demo.hak", "text");
  ASSERT_TRUE(build(proj.Load(), false).result);
  EXPECT_EQ(Slurp(proj.path("build/demo.hak")), "text");
}

// One run at a time works in a build directory; a caller that holds its lock
// already (a full build) hands it down instead.
TEST_F(DriverTest, BuildDirectoryLock) {
  auto p = proj.Load();
  auto held = base::LockBuildDir(proj.path("build"));
  ASSERT_TRUE(held) << held.error().text();
  for (bool write : {true, false}) {
    Outcome busy = build(p, write);
    ASSERT_FALSE(busy.result) << write;
    EXPECT_EQ(busy.result.error().text(), "another build is running in " + proj.path("build"));
    EXPECT_EQ(busy.progress, std::vector<std::string>{"Validating project..."});
  }
  EXPECT_FALSE(fs::exists(proj.path("build/core.hak")));

  Outcome mine = build(p, true, {.BuildLock = &*held});
  ASSERT_TRUE(mine.result) << mine.result.error().text();
  EXPECT_TRUE(fs::exists(proj.path("build/core.hak")));
}

TEST_F(DriverTest, ArchiveFilterBuildsOnlyNamedArchivesAndKeepsTheOthers) {
  reset(kTwoGroups);
  auto p = proj.Load();
  ASSERT_TRUE(build(p, true).result);
  const std::string before = Slurp(proj.path("build/haks.json"));
  proj.Write("build/demo.hak", "legacy");
  Outcome r = build(p, true, {.Archives = {" TEX "}});
  ASSERT_TRUE(r.result) << r.result.error().text();
  EXPECT_EQ(r.result->PlannedHAKs, 1);
  EXPECT_EQ(r.result->ReusedHAKs, 1);
  for (auto f : {"build/tex.hak", "build/core.hak", "build/demo.hak"}) EXPECT_TRUE(fs::exists(proj.path(f))) << f;
  EXPECT_EQ(Slurp(proj.path("build/haks.json")), before);

  // A plan-only selection drops only the selected archive.
  Outcome planned = build(p, false, {.HAKs = {"core"}});
  ASSERT_TRUE(planned.result) << planned.result.error().text();
  EXPECT_FALSE(fs::exists(proj.path("build/core.hak")));
  EXPECT_TRUE(fs::exists(proj.path("build/tex.hak")));
  auto m = decodeBuildManifest(Slurp(proj.path("build/haks.json")));
  ASSERT_EQ(m->HAKs.size(), 2u);
  EXPECT_EQ(m->HAKs[0].Name, "core");
  EXPECT_EQ(m->HAKs[1].Name, "tex");

  Outcome bad = build(p, true, {.Archives = {"nope", "tex"}});
  ASSERT_FALSE(bad.result);
  EXPECT_EQ(bad.result.error().text(),
            "unknown hak archive(s): nope\nhint: archive names go without \".hak\"; known archives: core, tex");
}

TEST_F(DriverTest, PlanOnlyRemovesPreviousOutputsEvenWhenKeepingExisting) {
  reset(kTwoGroups, "build:\n  keep_existing_haks: true\n");
  auto p = proj.Load();
  ASSERT_TRUE(build(p, true).result);
  proj.Write("build/demo.hak", "HAK V1.0 legacy");
  Outcome r = build(p, false);
  ASSERT_TRUE(r.result) << r.result.error().text();
  EXPECT_EQ(r.result->PlannedHAKs, 2);
  EXPECT_EQ(r.result->WrittenHAKs, 0);
  EXPECT_TRUE(r.result->HAKArchives.empty());
  EXPECT_EQ(r.result->HAKManifest, proj.path("build/haks.json"));
  for (auto f : {"build/core.hak", "build/tex.hak", "build/demo.hak"}) EXPECT_FALSE(fs::exists(proj.path(f))) << f;
  EXPECT_TRUE(fs::exists(proj.path("build/haks.json")));
  EXPECT_EQ(r.progress.back(), "Writing HAK manifest...");
  EXPECT_EQ(r.progress[r.progress.size() - 2], "Cleaning previous generated HAKs...");
}

// Nothing to pack: the previous archives go, and the manifest records the
// empty plan (with the module's plain HAK names), so that a module build
// told not to fetch one finds it.
TEST_F(DriverTest, EmptyAssetTreeRemovesArchivesAndRecordsAnEmptyPlan) {
  auto p = proj.Load();
  ASSERT_TRUE(build(p, true).result);
  fs::remove_all(proj.path("assets"));
  for (bool write : {true, false}) {
    Outcome r = build(proj.Load(), write);
    ASSERT_TRUE(r.result) << r.result.error().text();
    EXPECT_EQ(r.result->HAKAssets, 0);
    EXPECT_EQ(r.result->PlannedHAKs, 0);
    EXPECT_EQ(r.result->HAKManifest, proj.path("build/haks.json"));
    EXPECT_FALSE(fs::exists(proj.path("build/core.hak")));
    EXPECT_EQ(Slurp(proj.path("build/haks.json")), "{\n  \"module_haks\": null,\n  \"haks\": []\n}\n");
    // A write run removes the previous archives once the manifest names none.
    EXPECT_EQ(r.progress.back(), write ? "Cleaning previous generated HAKs..." : "Writing HAK manifest...");
  }
  proj.Write("modbench.yaml", "module:\n  name: Demo\n  resref: demo\n  hak_order: [\"group:core\", top_pkg]\n"
                              "paths:\n  source: src\n  assets: assets\n  build: build\nhaks: " + kCore + "\n");
  ASSERT_TRUE(build(proj.Load(), true).result);
  auto m = decodeBuildManifest(Slurp(proj.path("build/haks.json")));
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->ModuleHAKs, (std::vector<std::string>{"top_pkg"}));
  EXPECT_TRUE(m->HAKs.empty());
}

// A selective build with nothing to pack plans nothing to select: it keeps
// every archive and the manifest, and an archive name it was given is
// unknown.
TEST_F(DriverTest, EmptyAssetTreeSelectiveBuildKeepsEverything) {
  auto p = proj.Load();
  ASSERT_TRUE(build(p, true).result);
  const std::string before = Slurp(proj.path("build/haks.json"));
  fs::remove_all(proj.path("assets"));
  for (bool write : {true, false}) {
    Outcome r = build(proj.Load(), write, {.HAKs = {"core"}});
    ASSERT_TRUE(r.result) << r.result.error().text();
    EXPECT_EQ(r.result->HAKAssets, 0);
    EXPECT_TRUE(r.result->HAKManifest.empty());
    EXPECT_EQ(r.progress.back(), "Collecting asset resources...");

    Outcome named = build(proj.Load(), write, {.Archives = {"core"}});
    ASSERT_FALSE(named.result);
    EXPECT_EQ(named.result.error().text(),
              "unknown hak archive(s): core\nhint: archive names go without \".hak\"; known archives: none");
  }
  EXPECT_TRUE(fs::exists(proj.path("build/core.hak")));
  EXPECT_EQ(Slurp(proj.path("build/haks.json")), before);
}
// A group that left the configuration: its archive goes unless the
// settings keep existing HAKs (how the switch is read: project settings).
TEST_F(DriverTest, KeepExistingHAKs) {
  for (bool keep : {true, false}) {
    reset(kTwoGroups);
    ASSERT_TRUE(build(proj.Load(), true).result);
    reset(kCore);
    project::Project p = proj.Load();
    p.Settings.KeepExistingHAKs = keep;
    ASSERT_TRUE(build(p, true).result);
    EXPECT_EQ(fs::exists(proj.path("build/tex.hak")), keep) << keep;
    EXPECT_TRUE(fs::exists(proj.path("build/core.hak"))) << keep;
    fs::remove_all(proj.path("build"));
  }
}

TEST_F(DriverTest, CustomArchiveTemplateKeepsWhatWasJustWritten) {
  reset(kCore, "outputs:\n  hak_archive: \"{hak.name}.v2.hak\"\n");
  auto p = proj.Load();
  ASSERT_TRUE(build(p, true).result);
  ASSERT_TRUE(build(p, true).result);
  EXPECT_TRUE(fs::exists(proj.path("build/core.v2.hak")));
}

TEST_F(DriverTest, BadPreviousManifestStopsBeforeWriting) {
  proj.Write("build/haks.json", "{not json");
  Outcome r = build(proj.Load(), true);
  ASSERT_FALSE(r.result);
  EXPECT_TRUE(r.result.error().text().starts_with("parse previous hak manifest " + proj.path("build/haks.json") +
                                                   ": "))
      << r.result.error().text();
  EXPECT_FALSE(fs::exists(proj.path("build/core.hak")));

  proj.Write("victim.hak", "precious");
  proj.Write("build/haks.json", R"({"module_haks":null,"haks":[{"name":"../victim","group":"core"}]})");
  r = build(proj.Load(), true);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().text(), "parse previous hak manifest " + proj.path("build/haks.json") +
                                         ": unsafe hak name \"../victim\" (delete the file and the next build "
                                         "plans the HAKs afresh)");
  EXPECT_EQ(Slurp(proj.path("victim.hak")), "precious");
}

TEST_F(DriverTest, SplitGroupsAndModuleOrder) {
  proj.Write("modbench.yaml",
             "module:\n  name: Demo\n  resref: demo\n  hak_order: [\"group:core\", top]\npaths:\n  source: src\n"
             "  assets: assets\n  build: build\nhaks: [{name: core, priority: 1, max_bytes: 230, split: true, "
             "include: [\"**\"]}]\n");
  Outcome r = build(proj.Load(), true);
  ASSERT_TRUE(r.result) << r.result.error().text();
  EXPECT_EQ(r.result->PlannedHAKs, 2);
  auto m = decodeBuildManifest(Slurp(proj.path("build/haks.json")));
  EXPECT_EQ(m->ModuleHAKs, (std::vector<std::string>{"core_01", "core_02", "top"}));
  EXPECT_TRUE(fs::exists(proj.path("build/core_01.hak")));
  EXPECT_TRUE(fs::exists(proj.path("build/core_02.hak")));
}

TEST_F(DriverTest, PlainSourceManifestBuildsExactlyItsArchives) {
  BuildManifest src;
  src.ModuleHAKs = std::vector<std::string>{};
  BuildManifestHAK e;
  e.Name = "only";
  e.Group = "g";
  e.Priority = 4;
  e.Assets = {"textures/b.tga"};
  BuildManifestHAK e2 = e;
  e2.Name = "second";
  e2.Assets = {"models/a.mdl"};
  src.HAKs = {e, e2};
  proj.Write("src.json", encodeBuildManifest(src));
  auto p = proj.Load();
  Outcome r = build(p, false, {.SourceManifest = proj.path("src.json")});
  ASSERT_TRUE(r.result) << r.result.error().text();
  EXPECT_EQ(r.result->HAKAssets, 2);
  EXPECT_EQ(r.result->PlannedHAKs, 2);
  auto m = decodeBuildManifest(Slurp(proj.path("build/haks.json")));
  ASSERT_TRUE(m->ModuleHAKs.has_value());
  EXPECT_TRUE(m->ModuleHAKs->empty());
  EXPECT_EQ(m->HAKs[0].Name, "only");
  EXPECT_EQ(m->HAKs[0].Priority, 4);
  EXPECT_NE(Slurp(proj.path("build/haks.json")).find("\"module_haks\": [],"), std::string::npos);

  r = build(p, true, {.SourceManifest = proj.path("src.json")});
  ASSERT_TRUE(r.result) << r.result.error().text();
  EXPECT_TRUE(fs::exists(proj.path("build/only.hak")));
  EXPECT_TRUE(fs::exists(proj.path("build/second.hak")));

  // Two entries of one name would share one archive file.
  BuildManifest twice = src;
  twice.HAKs[1].Name = "only";
  proj.Write("twice.json", encodeBuildManifest(twice));
  r = build(p, true, {.SourceManifest = proj.path("twice.json")});
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().text(), "hak archive " + proj.path("build/only.hak") + " is planned for both only and only");

  // A listed asset that collection does not find: gone from the assets
  // tree, or outside it (a file there or not).
  fs::remove(proj.path("assets/textures/b.tga"));
  proj.Write("elsewhere/secret.2da", "secret");
  const std::string outside = " in archive only, which lies outside the assets tree";
  const struct {
    std::string listed, want;
  } notCollected[] = {
      {"textures/b.tga", "source manifest references missing asset textures/b.tga in archive only"},
      {"../elsewhere/secret.2da", "source manifest references asset ../elsewhere/secret.2da" + outside},
      {"textures/../../elsewhere/secret.2da",
       "source manifest references asset textures/../../elsewhere/secret.2da" + outside},
      {"..\\elsewhere\\gone.2da", "source manifest references asset ..\\elsewhere\\gone.2da" + outside},
      {proj.path("elsewhere/secret.2da"),
       "source manifest references asset " + proj.path("elsewhere/secret.2da") + outside},
  };
  for (const auto& c : notCollected) {
    BuildManifest listed = src;
    listed.HAKs[0].Assets = {c.listed};
    proj.Write("listed.json", encodeBuildManifest(listed));
    r = build(proj.Load(), true, {.SourceManifest = proj.path("listed.json")});
    ASSERT_FALSE(r.result) << c.listed;
    EXPECT_EQ(r.result.error().text(), c.want);
  }

  // With every listed asset gone the run is no run without assets: it fails
  // the same way and the archives of the last build stay.
  fs::remove_all(proj.path("assets"));
  fs::create_directories(proj.path("assets"));
  r = build(proj.Load(), true, {.SourceManifest = proj.path("src.json")});
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().text(), "source manifest references missing asset textures/b.tga in archive only");
  EXPECT_TRUE(fs::exists(proj.path("build/only.hak")));
  EXPECT_TRUE(fs::exists(proj.path("build/second.hak")));
}

// No archive takes the place of another output of the build. A source
// manifest's archives are held to it when the file is read, archives named
// by the previous layout when planned; nothing is written either way. The
// archive named after the module, which a project with haks[] removes as
// a leftover, stays when it is the top package.
TEST_F(DriverTest, NoArchiveTakesAnotherOutputsFile) {
  const std::string split = "[{name: core, priority: 1, max_bytes: 100000, split: true, include: [\"**\"]}]";
  BuildManifest named;
  named.HAKs = {BuildManifestHAK{.Name = "dkh_top", .Group = "core", .Priority = 1, .MaxBytes = 100000,
                                 .Assets = {"models/a.mdl", "textures/b.tga"}}};
  BuildManifest cased = named;
  cased.HAKs[0].Name = "Core";
  cased.HAKs.push_back(BuildManifestHAK{.Name = "core", .Group = "core"});
  const std::string top = "hak archive \"dkh_top\" and topdata.package_hak \"dkh_top.hak\" both write build/dkh_top.hak";
  struct Case {
    std::string label;
    std::string haks;
    const BuildManifest* source;    // given as --source-manifest
    const BuildManifest* previous;  // the HAK manifest on disk
    std::string want;
  } cases[] = {
      {"source manifest", kCore, &named, nullptr,
       "source manifest hak \"dkh_top\" and topdata.package_hak \"dkh_top.hak\" both write build/dkh_top.hak"},
      {"names that differ in case", kCore, &cased, nullptr,
       "hak archive " + proj.path("build/core.hak") + " is planned for both Core and core"},
      {"previous layout", split, nullptr, &named, top},
  };
  for (const auto& c : cases) {
    for (bool write : {true, false}) {
      fs::remove_all(proj.path("build"));
      reset(c.haks, "topdata: {source: td}\n");
      proj.Write("build/dkh_top.hak", "top");
      BuildHAKsOptions opts;
      if (c.source) opts.SourceManifest = proj.Write("src.json", encodeBuildManifest(*c.source));
      if (c.previous) proj.Write("build/haks.json", encodeBuildManifest(*c.previous));
      const std::string before = c.previous ? Slurp(proj.path("build/haks.json")) : "";
      Outcome r = build(proj.Load(), write, opts);
      ASSERT_FALSE(r.result) << c.label;
      EXPECT_EQ(r.result.error().text(), c.want) << c.label;
      EXPECT_EQ(Slurp(proj.path("build/dkh_top.hak")), "top") << c.label;
      EXPECT_EQ(fs::exists(proj.path("build/haks.json")) ? Slurp(proj.path("build/haks.json")) : "", before);
      EXPECT_FALSE(fs::exists(proj.path("build/core.hak")) || fs::exists(proj.path("build/core_01.hak"))) << c.label;
    }
  }

  for (bool write : {true, false}) {
    fs::remove_all(proj.path("build"));
    reset(kCore, "topdata: {source: td, package_hak: demo.hak}\n");
    proj.Write("build/demo.hak", "top");
    ASSERT_TRUE(build(proj.Load(), write).result) << write;
    EXPECT_EQ(Slurp(proj.path("build/demo.hak")), "top") << write;
  }
}

class LFSDriverTest : public DriverTest {
 protected:
  void SetUp() override {
    testing::GitInit(proj.root());
    proj.Write("assets/models/a.mdl", "model bytes");
    proj.Write("assets/textures/big.tga",
               "version https://git-lfs.github.com/spec/v1\noid sha256:" + oid + "\nsize " +
                   std::to_string(content.size()) + "\n");
  }
  std::string objectPath() const { return proj.path(".git/lfs/objects/" + oid.substr(0, 2) + "/" + oid.substr(2, 2) + "/" + oid); }
  std::string content = std::string(5000, 'O');
  std::string oid = base::SHA256Hex(content);
};

TEST_F(LFSDriverTest, ObjectsAreNeededOnlyForWriting) {
  Outcome plan = build(proj.Load(), false);
  ASSERT_TRUE(plan.result) << plan.result.error().text();
  auto m = decodeBuildManifest(Slurp(proj.path("build/haks.json")));
  EXPECT_EQ(m->HAKs[0].SizeBytes, 160 + 64 + 11 + 5000);

  Outcome missing = build(proj.Load(), true);
  ASSERT_FALSE(missing.result);
  EXPECT_TRUE(missing.result.error().text().starts_with("missing downloaded LFS object for " +
                                                         proj.path("assets/textures/big.tga") + ": "))
      << missing.result.error().text();
  EXPECT_FALSE(fs::exists(proj.path("build/core.hak")));

  // A damaged download is refused, not shipped.
  proj.Write(objectPath().substr(proj.root().size() + 1), std::string(5000, 'X'));
  Outcome corrupt = build(proj.Load(), true);
  ASSERT_FALSE(corrupt.result);
  EXPECT_NE(corrupt.result.error().text().find("sha256 mismatch"), std::string::npos) << corrupt.result.error().text();
  EXPECT_FALSE(fs::exists(proj.path("build/core.hak")));
  EXPECT_FALSE(fs::exists(proj.path("build/core.hak.tmp")));

  proj.Write(objectPath().substr(proj.root().size() + 1), content);
  Outcome ok = build(proj.Load(), true);
  ASSERT_TRUE(ok.result) << ok.result.error().text();
  auto read = erf::Read(Slurp(proj.path("build/core.hak")));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Resources[1].Name, "big");
  EXPECT_EQ(read->Resources[1].Data.view(), content);
}

}  // namespace
}  // namespace kilncraft::pipeline
