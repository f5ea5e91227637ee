// The bundled example, as a new user would take it through the program:
// built, extracted back into its own trees, validated, built and compared
// again. Extraction writes every resource to the file the project holds for
// it, so the checkout shows no change outside build/.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "kit/git.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::app {
namespace {

TEST(ExampleRoundTrip, ExtractedExampleBuildsAndComparesUnchanged) {
  testkit::TempDir dir;
  std::error_code ec;
  std::filesystem::copy(testkit::SourceDir() + "/examples/duskhollow-mini", dir.path(),
                        std::filesystem::copy_options::recursive, ec);
  ASSERT_FALSE(ec) << ec.message();
  testkit::GitInit(dir.path());
  testkit::Git(dir.path(), {"add", "-A"});
  testkit::Git(dir.path(), {"commit", "-q", "-m", "example"});

  const testkit::RunOptions opts{.dir = dir.path(),
                                 .setEnv = {{"DKH_TOOLS_TTY_MODE", "off"},
                                            {"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}},
                                 .unsetEnv = {"DKH_HAK_MANIFEST_PATH"}};
  const std::vector<std::vector<std::string>> steps = {
      {"hak", "build"},       {"module", "build"}, {"module", "extract"},
      {"module", "validate"}, {"module", "build"}, {"module", "compare"},
  };
  for (const auto& args : steps) {
    const testkit::Outcome o = testkit::RunProgram(args, opts);
    ASSERT_EQ(o.code, 0) << base::JoinStrings(args, " ") << "\n" << o.out << o.err;
  }

  std::vector<std::string> changed;
  for (const std::string& line : base::Split(testkit::Git(dir.path(), {"status", "--porcelain"}), "\n")) {
    if (line.size() > 3 && !line.substr(3).starts_with("build/")) changed.push_back(line);
  }
  EXPECT_EQ(changed, std::vector<std::string>{});
}

}  // namespace
}  // namespace kilncraft::app
