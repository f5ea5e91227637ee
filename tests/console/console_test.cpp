#include <gtest/gtest.h>

#include <sstream>

#include "console/console.hpp"
#include "console/phases.hpp"

namespace kilncraft::console {
namespace {

TEST(Phases, PrefixTablesInOrder) {
  struct Case {
    consoleKind kind;
    const char* line;
    const char* want;
  };
  using K = consoleKind;
  const Case cases[] = {
      {K::Project, "Refreshing hak list from the latest published dkh-assets manifest...", "refreshing HAK manifest"},
      {K::Project, "Using existing hak manifest at build/hak.json; skipping", "reusing HAK manifest"},
      {K::Project, "Writing module archive build/m.mod", "writing module archive"},
      {K::Project, "validating project", ""},  // case counts
      {K::Project, "Planning HAK chunks", ""},
      {K::BuildHAKs, "Writing HAK manifest...", "writing HAK manifest"},
      {K::BuildHAKs, "Writing HAK 2/3: core_01 (12 assets)", "writing HAK archives"},
      {K::BuildHAKs, "Reusing HAK 1/3: core_00 (4 assets)", "writing HAK archives"},
      {K::BuildHAKs, "Reusing unchanged generated HAKs", "reusing unchanged HAKs"},
      {K::BuildHAKs, "Writing autogen manifest build/a.json", "writing autogen manifests"},
      {K::BuildHAKs, "Writing autogen manifests", ""},  // the blank is part of the prefix
      {K::BuildHAKs, "Resolving module HAK order", "resolving module HAK order"},
      // The compile's own lines, in the order it sends them.
      {K::Topdata, "Preparing native topdata build outputs...", "preparing native outputs"},
      {K::Topdata, "Building native topdata datasets...", "building native outputs"},
      {K::Topdata, "Compiling feat datasets (1 output tables from 3 source fragments)...", "compiling datasets"},
      {K::Topdata, "Compiled topdata outputs are current; refreshing x and y only.", "refreshing top package"},
      {K::Topdata, "Topdata outputs are current", "checking cached outputs"},
      {K::Topdata, "NodeBB wiki plan: 3 create", "planning wiki deploy"},
      {K::Topdata, "Planning NodeBB wiki page feats/x", "planning wiki pages"},
      {K::Topdata, "Executing NodeBB wiki actions", "executing wiki deploy"},
      {K::Topdata, "Executing NodeBB wiki action 1/2", "executing wiki actions"},
      {K::Topdata, "Collecting pages", "collecting pages"},
      {K::Topdata, "Collecting", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(phaseLabel(c.kind, c.line), c.want) << c.line;
}

TEST(Phases, CommandLabels) {
  EXPECT_EQ(projectCommandLabel("apply-hak-manifest"), "Apply HAK Manifest");
  EXPECT_EQ(projectCommandLabel("build-module"), "Build Module");
  EXPECT_EQ(projectCommandLabel("other"), "other");
  EXPECT_EQ(topdataCommandLabel("build-top-package"), "Build Top Package");
  EXPECT_EQ(topdataCommandLabel("deploy-wiki"), "Deploy Wiki");
  EXPECT_EQ(topdataCommandLabel("build"), "build");
}

Console testConsole(std::ostream& out, spinner& spin, logLevel level, consoleKind kind, std::string label) {
  Console c;
  c.out = &out;
  c.projectRoot = "/p";
  c.projectName = "duskhollow";
  c.commandLabel = std::move(label);
  c.level = level;
  c.kind = kind;
  c.spin = &spin;
  return c;
}

TEST(Console, ProgressUpdatesThePhaseAndEchoesAtDebug) {
  std::ostringstream out;
  spinner spin;  // never enabled: records text only
  Console c = testConsole(out, spin, logLevel::Normal, consoleKind::BuildHAKs, "Build HAKs");
  spin.start("Build HAKs: starting");
  c.progress("Planning HAK chunks");
  EXPECT_EQ(spin.text(), "Build HAKs: planning HAK chunks");
  c.progress("something unknown");
  EXPECT_EQ(spin.text(), "Build HAKs: planning HAK chunks");
  EXPECT_EQ(out.str(), "");

  Console d = testConsole(out, spin, logLevel::Debug, consoleKind::Topdata, "Build Topdata");
  auto f = d.progressFunc();
  f("Building native topdata datasets...");
  f("unmatched line");
  EXPECT_EQ(spin.text(), "Build Topdata: building native outputs");
  EXPECT_EQ(out.str(), "[debug] Building native topdata datasets...\n[debug] unmatched line\n");
}

// A warning among the progress lines is written to standard error at every
// level, once: never echoed as a debug line, never a phase.
TEST(Console, WarningLinesGoToStandardErrorAtEveryLevel) {
  for (const logLevel level : {logLevel::Normal, logLevel::Quiet, logLevel::Verbose, logLevel::Debug}) {
    std::ostringstream out, err;
    spinner spin;
    Console c = testConsole(out, spin, level, consoleKind::Topdata, "Build Topdata");
    c.err = &err;
    spin.start("Build Topdata: starting");
    c.progressFunc()("warning: record x does not decode (y); it is taken as none");
    c.warnFunc()("warning: told directly");
    c.progress("Collecting things");
    EXPECT_EQ(err.str(), "warning: record x does not decode (y); it is taken as none\nwarning: told directly\n");
    EXPECT_EQ(out.str(), level == logLevel::Debug ? "[debug] Collecting things\n" : "");
    EXPECT_EQ(spin.text(), "Build Topdata: collecting pages");
  }
}

TEST(Console, ResultBlock) {
  std::ostringstream out;
  spinner spin;
  Console c = testConsole(out, spin, logLevel::Normal, consoleKind::Project, "Build");
  c.block("Build")
      .Field("project", c.projectName)
      .Path("module", "/p/build/duskhollow.mod")
      .Int("resources", 1234)
      .Count("assets", 1234)
      .Line("  note: indented");
  EXPECT_EQ(out.str(),
            "Build ----------\n"
            "project: duskhollow\n"
            "module: build/duskhollow.mod\n"
            "resources: 1234\n"
            "assets: 1,234\n"
            "  note: indented\n");
  EXPECT_EQ(c.relPath(""), "");
}

}  // namespace
}  // namespace kilncraft::console
