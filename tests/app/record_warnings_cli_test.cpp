// The warnings of the builds, on a copy of the bundled example run in this
// process: a record of the build's that does not decode (taken as none), or
// a folder at the name of a temporary the build writes, is said on standard
// error, once, by every command that reads it, at the default level, under
// --quiet and under --debug alike (never echoed as a debug line). A run
// that must write through such a temporary fails, saying so once, with the
// hint of what to do.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/command_here.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::app {
namespace {

namespace fs = std::filesystem;
using testkit::Outcome;

class RecordWarningsCLITest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    fs::copy(testkit::SourceDir() + "/examples/duskhollow-mini", dir.path(), fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    for (const char* command : {"build-haks", "build-topdata", "build-wiki", "build"}) {
      const Outcome o = runHere({command});
      ASSERT_EQ(o.code, 0) << command << ": " << o.err;
    }
  }
  Outcome runHere(std::vector<std::string> args) const {
    return here::RunLegacyCommand(args, {.dir = dir.path(),
                                         .setEnv = {{"DKH_TOOLS_TTY_MODE", "off"},
                                                    {"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}},
                                         .unsetEnv = {"DKH_HAK_MANIFEST_PATH"}});
  }
  // A HAK archive of an earlier build that the HAK manifest names and the
  // plan no longer makes: the next HAK step removes it.
  void staleArchive() const {
    fs::copy_file(dir("build/dhmini_core.hak"), dir("build/dhmini_old.hak"), fs::copy_options::overwrite_existing);
    std::string manifest = testkit::Slurp(dir("build/haks.json"));
    const std::string entries = "\"haks\": [";
    manifest.replace(manifest.find(entries), entries.size(),
                     entries + R"({"name": "dhmini_old", "group": "dhmini_old", "priority": 1, "max_bytes": 0, )"
                               R"("size_bytes": 1, "assets": [], "content_hash": ""},)");
    dir.Write("build/haks.json", manifest);
  }
  testkit::TempDir dir;
};

TEST_F(RecordWarningsCLITest, EachIsSaidOnceByEveryCommandThatReadsIt) {
  const std::string topRecord = dir("build/.kilncraft-top-package.json");
  const std::string tables = dir("build/topdata/2da/.kilncraft-tables.json");
  const std::string stale = dir("build/.kilncraft-stale-haks.json");
  const std::string index = dir("build/topdata/wiki/page-index.json");
  const std::string state = dir("build/topdata/wiki/state.json");
  const std::string topTemporary = dir("build/dkh_top.hak.tmp");
  const auto writes = [this](std::string rel, std::string text) {
    return [this, rel, text] { dir.Write(rel, text); };
  };
  const auto cutShort = [this](std::string rel) {
    return [this, rel] { dir.Write(rel, testkit::Slurp(dir(rel)).substr(0, 20)); };
  };
  struct Case {
    std::vector<std::string> args;
    std::function<void()> before;
    std::string warning;  // the start of the line said once
    int code = 0;
  };
  const auto folderAt = [this](std::string rel) {
    return [this, rel] { fs::create_directories(dir(rel + "/mine")); };
  };
  const auto inTheWay = [this](std::string context, std::string rel) {
    return (context.empty() ? "" : context + ": ") + "remove " + dir(rel) +
           ": is a directory\nhint: the folder is in the way of the temporary file this write makes; remove it or "
           "move it elsewhere\n";
  };
  // A folder at a temporary's name, on a run that writes nothing there:
  // kept, with the hint the run that writes there gives.
  const auto kept = [this](std::string rel) {
    return "warning: " + dir(rel) + " is a folder, not a temporary file a build writes; it is kept\nhint: the "
           "folder is in the way of the temporary file this write makes; remove it or move it elsewhere\n";
  };
  const std::string topWarning = "warning: top package record " + topRecord + " does not decode (";
  const std::string tablesWarning = "warning: compiled tables record " + tables + " does not decode (";
  const std::string staleWarning = "warning: " + stale + " is no stale HAK record (";
  const std::string legacyKept = "warning: " + dir("build/dhmini.hak") +
                                 " is kept, not removed: it is no HAK archive (it begins with \"mine\\n\", not "
                                 "\"HAK V1.0\")\nhint: the HAK build looks at that name for an archive it wrote; move or "
                                 "rename the file to end this warning\n";
  const std::string cutShortManifest =
      "warning: " + dir("build/haks.json") + " is a HAK manifest cut short (unexpected end of JSON input); taken "
      "as none: the HAK build plans afresh\n";
  const std::vector<Case> cases = {
      {{"build-topdata"}, writes("build/.kilncraft-top-package.json", "{\"hak\":"), topWarning},
      {{"build-topdata"}, writes("build/.kilncraft-top-package.json", "[]"), topWarning},
      {{"build-topdata", "--quiet"}, writes("build/.kilncraft-top-package.json", "{\"a\":1}"), topWarning},
      {{"build"}, writes("build/.kilncraft-top-package.json", "{\"hak\":"), topWarning},
      {{"build", "--quiet"}, writes("build/.kilncraft-top-package.json", "{\"a\":1}"), topWarning},
      {{"build-topdata"}, writes("build/topdata/2da/.kilncraft-tables.json", "{\"x\":1}"), tablesWarning},
      {{"build-topdata", "--force", "--debug"}, writes("build/topdata/2da/.kilncraft-tables.json", "{\"x\":1}"),
       tablesWarning},
      {{"build-top-package"}, writes("build/topdata/2da/.kilncraft-tables.json", "{\"x\":1}"), tablesWarning},
      {{"build"}, writes("build/topdata/2da/.kilncraft-tables.json", "{\"x\":1}"), tablesWarning},
      // With an archive the clean-up removes, and without.
      {{"build-haks"}, [&] { staleArchive(); dir.Write("build/.kilncraft-stale-haks.json", "{\"haks\":"); },
       staleWarning},
      {{"build-haks", "--quiet"}, writes("build/.kilncraft-stale-haks.json", "{\"haks\":"), staleWarning},
      {{"build"}, [&] { staleArchive(); dir.Write("build/.kilncraft-stale-haks.json", "[]"); }, staleWarning},
      // A current wiki (a state that decodes) is not built, so its page
      // index is not read.
      {{"build-wiki", "--force"}, cutShort("build/topdata/wiki/page-index.json"),
       "warning: wiki page index " + index + " does not decode ("},
      {{"build-wiki"}, cutShort("build/topdata/wiki/state.json"),
       "warning: wiki state " + state + " does not decode ("},
      {{"build-topdata", "--wiki", "--force"}, cutShort("build/topdata/wiki/state.json"),
       "warning: wiki state " + state + " does not decode ("},
      {{"build-topdata"}, [&] { fs::create_directory(topTemporary); }, kept("build/dkh_top.hak.tmp")},
      {{"build", "--quiet"}, [&] { fs::create_directory(topTemporary); }, kept("build/dkh_top.hak.tmp")},
      {{"build-wiki"}, folderAt("build/topdata/wiki/page-index.json.tmp"),
       kept("build/topdata/wiki/page-index.json.tmp")},
      {{"build-wiki", "--quiet"}, folderAt("build/topdata/wiki/state.json.tmp"), kept("build/topdata/wiki/state.json.tmp")},
      {{"build-topdata", "--force"}, folderAt("build/dkh_top.hak.tmp"),
       inTheWay("create top package hak", "build/dkh_top.hak.tmp"), 1},
      {{"build-haks"}, folderAt("build/haks.json.tmp"), inTheWay("write hak manifest", "build/haks.json.tmp"), 1},
      {{"build-haks"},
       [&] {
         staleArchive();
         folderAt("build/.kilncraft-stale-haks.json.tmp")();
       },
       inTheWay("write stale hak record", "build/.kilncraft-stale-haks.json.tmp"), 1},
      {{"build"}, folderAt("build/dhmini.mod.tmp"), inTheWay("create module archive", "build/dhmini.mod.tmp"), 1},
      {{"build-wiki", "--force"}, folderAt("build/topdata/wiki/state.json.tmp"),
       inTheWay("write wiki state", "build/topdata/wiki/state.json.tmp"), 1},
      // A HAK reused (by either command: the run writes nothing there, and
      // goes on), then one written anew (an asset changed).
      {{"build-haks"}, folderAt("build/dhmini_core.hak.tmp"), kept("build/dhmini_core.hak.tmp")},
      {{"build"}, folderAt("build/dhmini_core.hak.tmp"), kept("build/dhmini_core.hak.tmp")},
      {{"build-haks"},
       [&] {
         folderAt("build/dhmini_core.hak.tmp")();
         dir.Write("assets/2da/dh_lights.2da", testkit::Slurp(dir("assets/2da/dh_lights.2da")) + "# changed\n");
       },
       inTheWay("write hak archive", "build/dhmini_core.hak.tmp"), 1},
      // A file of the user's at the module's legacy HAK name: kept, with how
      // to end the warning, by every HAK step.
      {{"build-haks"}, writes("build/dhmini.hak", "mine\n"), legacyKept},
      {{"build-haks", "--plan-only"}, writes("build/dhmini.hak", "mine\n"), legacyKept},
      {{"build"}, writes("build/dhmini.hak", "mine\n"), legacyKept},
      // A HAK manifest cut short (a refresh script stopped while it wrote
      // it): taken as none, and the build plans afresh.
      {{"build-haks"}, writes("build/haks.json", "{\"module_haks\": [\"dhmini_co"), cutShortManifest},
      {{"build"}, writes("build/haks.json", "{\"module_haks\": [\"dhmini_co"), cutShortManifest},
      {{"build-module"}, writes("build/haks.json", "{\"module_haks\": [\"dhmini_co"), cutShortManifest},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name + "| " + c.warning);
    c.before();
    const Outcome o = runHere(c.args);
    ASSERT_EQ(o.code, c.code) << o.err;
    const size_t at = o.err.find(c.warning);
    EXPECT_NE(at, std::string::npos) << o.err;
    EXPECT_EQ(at, o.err.rfind(c.warning)) << "said once: " << o.err;
    if (c.code != 0) {
      // The folder is named by the failure alone: no warning before it.
      const size_t from = c.warning.find("remove ") + 7;
      const std::string folder = c.warning.substr(from, c.warning.find(": is a directory") - from);
      EXPECT_EQ(o.err.find(folder), o.err.rfind(folder)) << "named once: " << o.err;
    }
    EXPECT_EQ(o.out.find("warning: "), std::string::npos) << "on standard error only: " << o.out;
    if (c.code == 0) {
      EXPECT_FALSE(fs::exists(dir("build/dhmini_old.hak")));
    }
    for (const char* rel : {"build/dkh_top.hak.tmp", "build/haks.json.tmp", "build/.kilncraft-stale-haks.json.tmp",
                            "build/dhmini.mod.tmp", "build/topdata/wiki/state.json.tmp",
                            "build/topdata/wiki/page-index.json.tmp", "build/dhmini_core.hak.tmp", "build/dhmini.hak"}) {
      fs::remove_all(dir(rel));
    }
  }
}

// Under a limit on open files too tight for them, the topdata and wiki
// commands stop saying what to do about it (the start failure's words), and
// never name a scratch file of their own: the validation's trial compile
// and the compare's rebuild say "too many open files" alone. The limit is
// swept, whatever this build needs.
TEST_F(RecordWarningsCLITest, ATightLimitOnOpenFilesIsSaidWithWhatToDo) {
  const std::string reason =
      "too few file descriptors are free under the limit on open files; raise it (ulimit -n)";
  const std::vector<std::vector<std::string>> commands{{"topdata", "build", "--force"},
                                                       {"topdata", "validate"},
                                                       {"topdata", "compare"},
                                                       {"topdata", "package"},
                                                       {"wiki", "build", "--force"}};
  bool trialStopped = false, hinted = false;
  for (const auto& args : commands) {
    for (int limit = 8; limit <= 20; ++limit) {
      SCOPED_TRACE(args[0] + " " + args[1] + " under " + std::to_string(limit));
      const Outcome o = testkit::RunProgram(
          args, {.dir = dir.path(), .setEnv = {{"DKH_TOOLS_TTY_MODE", "off"}}, .openFiles = limit});
      if (o.code == 0) continue;
      EXPECT_EQ(o.err.find("dkh-topdata-"), std::string::npos) << o.err;
      if (o.err.find("too many open files") == std::string::npos) continue;
      const size_t said = o.err.find(reason);
      EXPECT_NE(said, std::string::npos) << o.err;
      EXPECT_EQ(said, o.err.rfind(reason)) << "said once: " << o.err;
      trialStopped |= o.err.find("buildability check failed: too many open files (" + reason + ") [") !=
                      std::string::npos;
      hinted |= o.err.find(": too many open files\nhint: " + reason + "\n") != std::string::npos;
    }
    const Outcome o = testkit::RunProgram(args, {.dir = dir.path(), .setEnv = {{"DKH_TOOLS_TTY_MODE", "off"}}});
    EXPECT_EQ(o.code, 0) << o.err;
  }
  EXPECT_TRUE(trialStopped);
  EXPECT_TRUE(hinted);
}

}  // namespace
}  // namespace kilncraft::app
