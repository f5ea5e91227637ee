// --skip-lfs of the topdata build commands reaches the Git LFS step as a
// setting of the loaded project; the process environment stays as it was.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/command_here.hpp"
#include "base/env.hpp"
#include "kit/kit.hpp"

namespace kilncraft::app {
namespace {

struct SkipLFSProject : testkit::TempDir {
  SkipLFSProject() {
    Write(".editorconfig", "root = true\n");
    Write("modbench.yaml", "module: {name: Demo, resref: demo}\ntopdata: {source: topdata}\n");
    Write("topdata/base_dialog.json", R"({"entries":{}})");
    Write("topdata/data/ref.json", R"({"columns":["Label"],"rows":[{"key":"ref:a","Label":"a"}]})");
    Write("topdata/assets/tex/alpha.tga",
          "version https://git-lfs.github.com/spec/v1\noid sha256:" + std::string(64, 'a') + "\nsize 3\n");
  }
};

testkit::RunOptions skipLFSRun(const std::string& dir) {
  return {.dir = dir, .setEnv = {{"DKH_TOOLS_TTY_MODE", "off"}}, .unsetEnv = {"KILNCRAFT_SKIP_LFS"}};
}

TEST(TopdataSkipLFS, FlagReachesTheLFSStepWithoutTheEnvironment) {
  const std::string skipLine =
      "[debug] KILNCRAFT_SKIP_LFS set: leaving Git-LFS pointer stubs unmaterialized (package will be discarded)\n";
  const std::string pullError = "asset tree has Git-LFS pointer stubs but git-lfs is unavailable";
  // No git on the PATH the git child is looked up on: a pull that ran would
  // fail the command.
  const testkit::EnvGuard path("PATH", "/nonexistent");
  const std::optional<std::string> ours = base::Getenv("KILNCRAFT_SKIP_LFS");
  SkipLFSProject p;
  // build-top-package packages what build-topdata compiled.
  for (const std::string command : {"build-topdata", "build-top-package"}) {
    const testkit::Outcome o = here::RunLegacyCommand({command, "--skip-lfs", "--debug"}, skipLFSRun(p.path()));
    EXPECT_EQ(o.code, 0) << command << ": " << o.err;
    EXPECT_NE(o.out.find(skipLine), std::string::npos) << command << ": " << o.out;
    EXPECT_EQ(base::Getenv("KILNCRAFT_SKIP_LFS"), ours) << command;
  }
  // Without the flag the pull is attempted.
  const testkit::Outcome pkg = here::RunLegacyCommand({"build-top-package"}, skipLFSRun(p.path()));
  EXPECT_EQ(pkg.code, 1);
  EXPECT_NE(pkg.err.find(pullError), std::string::npos) << pkg.err;
  SkipLFSProject fresh;
  const testkit::Outcome built = here::RunLegacyCommand({"build-topdata"}, skipLFSRun(fresh.path()));
  EXPECT_EQ(built.code, 1);
  EXPECT_NE(built.err.find(pullError), std::string::npos) << built.err;
}

}  // namespace
}  // namespace kilncraft::app
