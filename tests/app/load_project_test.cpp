// Project loading for the legacy commands: the "Loaded config" notice, the
// legacy warning, quiet level, the joined layout and scan failures, and the
// settings read through the context.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "app/config_fixtures.hpp"
#include "app/load_project.hpp"
#include "base/env.hpp"
#include "kit/kit.hpp"
#include "project/project.hpp"

namespace kilncraft::app {
namespace {

using fixtures::kYAML;
using testkit::TempDir;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Collects what loadProject prints, so a test can compare the notices on err and the silence on
// out with exact text. Each test builds a TempDir project, passes the context from ctx() to
// loadProject, then checks the returned project or error as well as the streams.
struct Captured {
  std::ostringstream out, err;
  // The context points at this object's own streams, so the Captured must outlive each load that
  // uses it.
  CommandContext ctx(const std::string& workdir, logLevel level = logLevel::Normal) {
    CommandContext c;
    c.Stdout = &out;
    c.Stderr = &err;
    c.WorkDir = workdir;
    c.Args = {"validate"};
    c.Level = level;
    return c;
  }
};

TEST(LoadProject, FindsTheRootAboveAndScans) {
  TempDir dir;
  dir.Write("modbench.yaml", kYAML);
  dir.Write("src/module/module.ifo.json", "{}");
  dir.Write("src/scripts/a.nss", "");
  // The start folder is two levels below src and holds no files, so the load must climb to find
  // modbench.yaml, and the folder adds nothing to the inventory.
  std::filesystem::create_directories(dir("src/deeper/still"));
  Captured io;
  auto proj = loadProject(io.ctx(dir("src/deeper/still")));
  ASSERT_TRUE(proj.has_value()) << proj.error().text();
  EXPECT_EQ(proj->Root, dir.path());
  // Inventory paths are relative to the source root, not the project root:
  // src/module/module.ifo.json is listed as module/module.ifo.json.
  EXPECT_THAT(proj->Inventory.SourceFiles, ElementsAre("module/module.ifo.json"));
  EXPECT_THAT(proj->Inventory.ScriptFiles, ElementsAre("scripts/a.nss"));
  EXPECT_EQ(io.err.str(), "Loaded config: modbench.yaml\n");
  EXPECT_EQ(io.out.str(), "");
}

// The settings are read through the context's lookup, whatever the process
// environment holds.
TEST(LoadProject, SettingsComeFromTheContextLookup) {
  TempDir dir;
  dir.Write("modbench.yaml", kYAML);
  for (const bool on : {true, false}) {
    Captured io;
    CommandContext ctx = io.ctx(dir.path());
    ctx.Env = on ? base::MapEnv({{"KILNCRAFT_SKIP_LFS", "1"}, {"DKH_HAK_MANIFEST_PATH", "lists/haks.json"}})
                 : base::MapEnv({});
    auto proj = loadProject(ctx);
    ASSERT_TRUE(proj.has_value()) << proj.error().text();
    EXPECT_EQ(proj->Settings.SkipLFS, on);
    // A relative override is resolved against the project root; with an empty lookup the setting
    // falls back to the project's own HAKManifestPath().
    EXPECT_EQ(proj->Settings.HAKManifestPath, on ? dir("lists/haks.json") : proj->HAKManifestPath());
  }
}

TEST(LoadProject, LegacyFileAddsTheMigrationWarning) {
  TempDir dir;
  dir.Write("modbench.json", R"({"module": {"name": "T", "resref": "t"}, "paths": {"source": "src"}})");
  Captured io;
  auto proj = loadProject(io.ctx(dir.path()));
  ASSERT_TRUE(proj.has_value()) << proj.error().text();
  EXPECT_EQ(io.err.str(),
            "Loaded config: modbench.json\n"
            "Warning: modbench.json is legacy repository configuration; migrate to modbench.yaml.\n");
}

TEST(LoadProject, QuietPrintsNothing) {
  for (const char* name : {"modbench.yaml", "modbench.json"}) {
    TempDir dir;
    // Wrapping one side in std::string compares the characters; two const char* operands would
    // compare addresses.
    dir.Write(name, name == std::string("modbench.json")
                        ? R"({"module": {"name": "T", "resref": "t"}, "paths": {"source": "src"}})"
                        : kYAML);
    Captured io;
    auto proj = loadProject(io.ctx(dir.path(), logLevel::Quiet));
    ASSERT_TRUE(proj.has_value()) << proj.error().text();
    EXPECT_EQ(io.err.str(), "") << name;
  }
}

TEST(LoadProject, OutsideAnyProjectFailsBeforePrinting) {
  TempDir dir;
  Captured io;
  auto proj = loadProject(io.ctx(dir.path()));
  ASSERT_FALSE(proj.has_value());
  EXPECT_EQ(proj.error().text(),
            "could not find modbench.yaml, modbench.yml, or legacy modbench.json from " + dir.path());
  // The empty stream shows that the notice waits until a configuration file has been found.
  EXPECT_EQ(io.err.str(), "");
}

TEST(LoadProject, LoadErrorsComeBackUnchanged) {
  TempDir dir;
  // The --- line starts a second YAML document, which makes the parse itself fail, so no notice is
  // printed.
  dir.Write("modbench.yaml", "module: {name: T}\n---\nx: 1\n");
  Captured io;
  auto proj = loadProject(io.ctx(dir.path()));
  ASSERT_FALSE(proj.has_value());
  EXPECT_EQ(proj.error().text(), "parse modbench.yaml: multiple YAML documents are not supported");
  EXPECT_EQ(io.err.str(), "");
}

TEST(LoadProject, LayoutAndScanFailuresAreJoinedLayoutFirst) {
  TempDir dir;
  // This parses but lacks module.name, so the notice appears before the layout error.
  dir.Write("modbench.yaml", "module: {resref: t}\npaths: {source: src}\n");
  dir.Write("src/locked/a.utc.json", "{}");
  ::chmod(dir("src/locked").c_str(), 0);
  ::chmod(dir.path().c_str(), 0755);
  // Root bypasses permission bits, so the mode 0 folder stops the scan only for an ordinary user.
  // Stderr and the error come back as one string, split by a -- line.
  const std::string got = testkit::RunAsNobody([&] {
    Captured io;
    auto proj = loadProject(io.ctx(dir.path()));
    return io.err.str() + "--\n" + (proj ? std::string("loaded") : proj.error().text());
  });
  ::chmod(dir("src/locked").c_str(), 0755);
  EXPECT_THAT(got, StartsWith("Loaded config: modbench.yaml\n--\nmodule.name is required\nscan source tree: "));
  EXPECT_THAT(got, ::testing::HasSubstr("permission denied"));
  // The three newlines end the notice, the -- line and the module.name line, so the scan error is
  // a single line with no newline after it.
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 3);
}

TEST(LoadProject, LayoutErrorAloneIsReturnedAsIs) {
  TempDir dir;
  dir.Write("modbench.yaml", "paths: {source: src}\n");
  Captured io;
  auto proj = loadProject(io.ctx(dir.path()));
  ASSERT_FALSE(proj.has_value());
  // Both missing fields are reported, one per line; src was never created, yet no scan error joins
  // them.
  EXPECT_EQ(proj.error().text(), "module.name is required\nmodule.resref is required");
}

}  // namespace
}  // namespace kilncraft::app
