// `kilncraft topdata build` and `topdata package` through the built program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kit/kit.hpp"
#include "kit/process.hpp"
#include "topdata/package/package_fixture.hpp"

namespace kilncraft::topdata {
namespace {

namespace fs = std::filesystem;
using testing::MTime;
using testing::PutPackageFixture;
using testing::SetMTime;
using testing::TopdataProject;
using testkit::Outcome;
using testkit::Slurp;

// Runs the built program as a child process and checks its exit code, both output streams and the
// files it leaves. Each test makes its own PackageCLIProject, whose constructor lays out the
// sources and whose run starts the program in that folder. Where a test packages or rebuilds, it
// relies on the outputs its first build left. The text below ends the output of a build, an
// up-to-date build and a package run alike: 2 tables plus 2 packed assets give the 4 resources.
const std::string kCounts =
    "topdata 2da output: build/topdata/2da\ntopdata tlk output: build/topdata\ntop package hak: build/dkh_top.hak\n"
    "top package tlk: build/dkh_tlk.tlk\n2da files: 2\ntlk files: 1\ntop package resources: 4\n"
    "top package assets: 2\n";

struct PackageCLIProject {
  TopdataProject p{"module: {name: Demo, resref: demo}\ntopdata: {source: topdata}\n"};
  PackageCLIProject() { PutPackageFixture(p); }
  Outcome run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) const {
    // Emplaced, not assigned, so that a value the test passes itself is kept.
    env.try_emplace("DKH_TOOLS_TTY_MODE", "off");
    // The skip variable is cleared so that one set in the developer's shell cannot decide how a
    // test runs.
    return testkit::RunProgram(args, {.dir = p.path(), .setEnv = std::move(env), .unsetEnv = {"KILNCRAFT_SKIP_LFS"}});
  }
};

TEST(TopPackageCLI, BuildNoopAndPackage) {
  PackageCLIProject c;
  Outcome built = c.run({"topdata", "build"});
  ASSERT_EQ(built.code, 0) << built.err;
  EXPECT_EQ(built.out, "Build Topdata ----------\nproject: Demo\nmode: native\n" + kCounts);

  const int64_t hak = MTime(c.p("build/dkh_top.hak"));
  // The first run printed no progress line; --debug brings the reason for skipping into the
  // output.
  Outcome noop = c.run({"topdata", "build", "--debug"});
  ASSERT_EQ(noop.code, 0) << noop.err;
  EXPECT_NE(noop.out.find("[debug] Topdata outputs are current; skipping native build and top package refresh.\n"
                          "Build Topdata ----------\nproject: Demo\nmode: incremental-noop\n" + kCounts),
            std::string::npos)
      << noop.out;
  EXPECT_EQ(MTime(c.p("build/dkh_top.hak")), hak);

  Outcome pkg = c.run({"topdata", "package", "--force"});
  ASSERT_EQ(pkg.code, 0) << pkg.err;
  EXPECT_EQ(pkg.out, "Build Top Package ----------\nproject: Demo\nmode: native\n" + kCounts);

  // A source newer than the outputs: refused, nothing written.
  SetMTime(c.p.Source("data/ref.json"), MTime(c.p.Out("dkh_tlk.tlk")) + 1000000000);
  // Read after the forced package run, which may write the HAK anew. Time and bytes are both kept,
  // as a rewrite with equal contents would show only in the time.
  const std::string before = Slurp(c.p("build/dkh_top.hak"));
  const int64_t pkgTime = MTime(c.p("build/dkh_top.hak"));
  Outcome stale = c.run({"topdata", "package"});
  EXPECT_EQ(stale.code, 1);
  EXPECT_NE(stale.err.find("topdata build output is older than source file " + c.p.Source("data/ref.json") +
                           "; run kilncraft topdata build first"),
            std::string::npos)
      << stale.err;
  EXPECT_EQ(MTime(c.p("build/dkh_top.hak")), pkgTime);
  EXPECT_EQ(Slurp(c.p("build/dkh_top.hak")), before);
}

// A topdata asset that links out of the project (here to /etc/passwd) is
// never packed: `topdata build` refuses it before compiling, `topdata
// package` before writing the HAK.
TEST(TopPackageCLI, AssetLinkOutOfTheProjectIsRefused) {
  PackageCLIProject c;
  Outcome built = c.run({"topdata", "build"});
  ASSERT_EQ(built.code, 0) << built.err;
  const std::string hak = Slurp(c.p("build/dkh_top.hak"));
  const std::string link = c.p.Source("assets/tex/passwd.tga");
  ASSERT_EQ(::symlink("/etc/passwd", link.c_str()), 0);
  // Older than the outputs, so that `topdata package` takes them as current.
  SetMTime(link, testing::kPast);
  // Making the link gave its folder a new time, and a source folder newer than the outputs is
  // refused as stale, which would hide the refusal tested here.
  SetMTime(c.p.Source("assets/tex"), testing::kPast);
  const std::string refused = link + ": link points outside the project (/etc/passwd)";
  // The build is forced so that it cannot end as an up-to-date run, the link being older than the
  // outputs.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"topdata", "package"},
                                               std::vector<std::string>{"topdata", "build", "--force"}}) {
    Outcome o = c.run(args);
    EXPECT_EQ(o.code, 1) << args[1];
    EXPECT_NE(o.err.find(refused), std::string::npos) << args[1] << ": " << o.err;
    EXPECT_EQ(Slurp(c.p("build/dkh_top.hak")), hak) << args[1];
  }
}

TEST(TopPackageCLI, Arguments) {
  PackageCLIProject c;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Asking for help counts as a failure here too: the usage text goes to the error stream and the
  // exit code is 1.
  const std::vector<Case> cases{
      {{"topdata", "build", "--nope"}, "unknown build-topdata argument \"--nope\""},
      {{"topdata", "build", "--force=1"}, "unknown build-topdata argument \"--force=1\""},
      {{"topdata", "package", "--force", "--help"}, "usage: build-top-package [--force] [--wiki] [--skip-lfs]"},
      {{"topdata", "package", "--wiki"},
       "--wiki is not supported with build-top-package; use kilncraft topdata build when wiki generation is required"},
  };
  for (const auto& k : cases) {
    Outcome o = c.run(k.args);
    EXPECT_EQ(o.code, 1) << k.err;
    EXPECT_NE(o.err.find(k.err), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "") << k.err;
    // The cases share one project that was never built, so a build folder can only come from a
    // command that went past its arguments.
    EXPECT_FALSE(fs::exists(c.p("build"))) << k.err;
  }
}

TEST(TopPackageCLI, SkipLFSFlag) {
  PackageCLIProject c;
  c.p.Put("assets/tex/alpha.tga",
          "version https://git-lfs.github.com/spec/v1\noid sha256:" + std::string(64, 'a') + "\nsize 3\n");
  // With this PATH no git can be looked up, so the build has to succeed without a pull. run clears
  // the variable, so the message below comes from the flag alone.
  Outcome o = c.run({"topdata", "build", "--skip-lfs", "--debug"}, {{"PATH", "/nonexistent"}});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("[debug] KILNCRAFT_SKIP_LFS set: leaving Git-LFS pointer stubs unmaterialized (package will "
                       "be discarded)\n"),
            std::string::npos)
      << o.out;
}

}  // namespace
}  // namespace kilncraft::topdata
