// The warnings of the builds, on a copy of the bundled example run in this
// process: a record of the build's that does not decode (taken as none), or
// a folder at the name of a temporary the build writes, is said on standard
// error, once, by every command that reads it, at the default level, under
// --quiet and under --debug alike (never echoed as a debug line).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/command_here.hpp"
#include "kit/kit.hpp"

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
  };
  const std::string topWarning = "warning: top package record " + topRecord + " does not decode (";
  const std::string tablesWarning = "warning: compiled tables record " + tables + " does not decode (";
  const std::string staleWarning = "warning: " + stale + " is no stale HAK record (";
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
      {{"build-topdata"}, [&] { fs::create_directory(topTemporary); },
       "warning: " + topTemporary + " is a folder, not a temporary file a build writes; it is kept\n"},
      {{"build", "--quiet"}, [&] { fs::create_directory(topTemporary); },
       "warning: " + topTemporary + " is a folder, not a temporary file a build writes; it is kept\n"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name + "| " + c.warning);
    c.before();
    const Outcome o = runHere(c.args);
    ASSERT_EQ(o.code, 0) << o.err;
    const size_t at = o.err.find(c.warning);
    EXPECT_NE(at, std::string::npos) << o.err;
    EXPECT_EQ(at, o.err.rfind(c.warning)) << "said once: " << o.err;
    EXPECT_EQ(o.out.find("warning: "), std::string::npos) << "on standard error only: " << o.out;
    EXPECT_FALSE(fs::exists(dir("build/dhmini_old.hak")));
    fs::remove_all(topTemporary);
  }
}

}  // namespace
}  // namespace kilncraft::app
