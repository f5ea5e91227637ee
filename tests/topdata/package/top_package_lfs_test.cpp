// Git LFS pointer stubs among the topdata assets: the scan, the skip switch,
// a missing git-lfs, and a real pull from a local repository (git-lfs's
// standalone file transfer).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "base/fileio.hpp"
#include "base/process.hpp"
#include "kit/git.hpp"
#include "kit/kit.hpp"
#include "topdata/package/package_fixture.hpp"
#include "topdata/package/internal/steps.hpp"

namespace kilncraft::topdata {
namespace {

namespace fs = std::filesystem;
using testing::Lines;
using testing::PutPackageFixture;
using testing::TopdataProject;
using testkit::Slurp;

// Checks how a build treats assets that are Git LFS pointers instead of real bytes. The scan and
// the switch parser are called directly; the other tests run the whole build, which either packs
// the stubs when told to skip, fails when git-lfs is absent, or pulls the real files and scans
// again. Settings reach the project through the MapEnv given at load, while PATH and HOME are
// changed in the process itself because the git child inherits them. The text below is a
// well-formed pointer of 130 bytes.
const std::string kStub =
    "version https://git-lfs.github.com/spec/v1\n"
    "oid sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\nsize 12345\n";

TEST(TopPackageLFS, StubScan) {
  struct Case {
    std::string name;
    std::string content;
    bool stub;
  };
  // Size and the place of the identifier decide, not the rest of the text. Padding the 130 bytes
  // with 894 more gives 1024, still a stub; one more byte makes it an ordinary file. The case with
  // 256 leading spaces is 386 bytes long, well within the size limit, so only the late identifier
  // rules it out.
  const std::vector<Case> cases{
      {"stub", kStub, true},
      {"empty", "", false},
      {"1025 bytes", kStub + std::string(1025 - kStub.size(), 'x'), false},
      {"1024 bytes", kStub + std::string(1024 - kStub.size(), 'x'), true},
      {"identifier after 256 bytes", std::string(256, ' ') + kStub, false},
      {"plain", "just a texture", false},
  };
  for (const auto& c : cases) {
    testkit::TempDir d;
    d.Write("a/b/file.tga", c.content);
    EXPECT_EQ(hasLFSPointerStubs(d.path()), c.stub) << c.name;
  }
  // A link to a stub counts; a link to a named pipe is never opened (an
  // open would wait for a writer forever).
  testkit::TempDir d;
  // The pipe lies outside the scanned folder, so the scan can meet it only through the link.
  ASSERT_EQ(::mkfifo(d("fifo").c_str(), 0644), 0);
  fs::create_directory(d("assets"));
  fs::create_symlink(d("fifo"), d("assets/a.tga"));
  d.Write("assets/b.tga", "no stub");
  EXPECT_FALSE(hasLFSPointerStubs(d("assets")));
  d.Write("stub", kStub);
  fs::create_symlink(d("stub"), d("assets/c.tga"));
  EXPECT_TRUE(hasLFSPointerStubs(d("assets")));
  // A root that does not exist holds no stubs; it is not an error.
  EXPECT_FALSE(hasLFSPointerStubs(d("nothing")));

  // One stub among many plain files in many directories is found wherever
  // it is; the root may be given with a trailing "/" or be the file itself.
  testkit::TempDir many;
  for (int f = 0; f < 12; ++f) {
    for (int a = 0; a < 5; ++a) many.Write("d" + std::to_string(f) + "/t" + std::to_string(a) + ".tga", "no stub");
  }
  EXPECT_FALSE(hasLFSPointerStubs(many.path()));
  // The stub joins 60 plain files, in the last of the 12 folders made.
  many.Write("d11/z.tga", kStub);
  for (const std::string& root : {many.path(), many.path() + "/", many("d11/z.tga")}) {
    EXPECT_TRUE(hasLFSPointerStubs(root)) << root;
  }
  // A root that is a file stands for itself alone: the stub beside it does not count.
  EXPECT_FALSE(hasLFSPointerStubs(many("d11/t0.tga")));
}

TEST(TopPackageLFS, SkipSwitch) {
  // Surrounding spaces and letter case do not matter, but only certain words switch it on:
  // "enabled" does not.
  for (const auto& [value, on] : std::vector<std::pair<std::string, bool>>{
           {"1", true}, {"  YES ", true}, {"on", true}, {"TRUE", true}, {"0", false}, {"off", false}, {"", false},
           {"enabled", false}}) {
    EXPECT_EQ(isTruthyEnv(value), on) << value;
  }
  TopdataProject p;
  PutPackageFixture(p);
  p.Put("assets/tex/alpha.tga", kStub);
  Lines lines;
  // The untrimmed value is used again to show that the build reads the switch by the same rule.
  auto r = BuildAndPackageWithOptions(p.Load(base::MapEnv({{"KILNCRAFT_SKIP_LFS", "  YES "}})),
                                      {.Progress = lines.func()});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_NE(std::find(lines.lines.begin(), lines.lines.end(),
                      "KILNCRAFT_SKIP_LFS set: leaving Git-LFS pointer stubs unmaterialized (package will be discarded)"),
            lines.lines.end());
  auto a = erf::Read(Slurp(p("build/dkh_top.hak")));
  ASSERT_TRUE(a);
  // The alpha texture comes first in the archive, and what was packed is the pointer text itself.
  EXPECT_EQ(a->Resources[0].Data.view(), kStub);
}

TEST(TopPackageLFS, MissingGitLFS) {
  TopdataProject p;
  PutPackageFixture(p);
  p.Put("assets/tex/alpha.tga", kStub);
  const project::Project proj = p.Load(base::MapEnv({}));
  // Looked up before PATH is replaced below, while the real git can still be found.
  auto git = base::LookPath("git");
  ASSERT_TRUE(git);
  testkit::TempDir bin;
  // A folder holding nothing but git lets the build start git and then fail on its lfs command.
  fs::create_symlink(*git, bin("git"));
  testkit::EnvGuard path("PATH", bin.path());  // the git child's PATH
  // This text is no HAK, so its survival shows that the build stopped without touching the package
  // path.
  p.Write("build/dkh_top.hak", "old");
  auto r = BuildAndPackageWithOptions(proj, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with(
      "asset tree has Git-LFS pointer stubs but git-lfs is unavailable; install git-lfs or enter the nix devshell: "
      "[lfs version]: git: 'lfs' is not a git command"))
      << r.error().text();
  EXPECT_EQ(Slurp(p("build/dkh_top.hak")), "old");
}

// A seed repository whose .tga assets are stored in Git LFS, and a clone of
// it holding only the pointer stubs, with the seed as its LFS store.
struct LFSClone {
  testkit::TempDir home;
  testkit::TempDir seedDir;
  testkit::TempDir cloneParent;
  // The paths are made from the temporary folders above, so those must stay declared first.
  std::string seed = seedDir("seed");
  std::string clone = cloneParent("clone");
  std::string texture = std::string(3000, 'a') + "real texture bytes";

  LFSClone() {
    // A constructor cannot use the fatal assertions, which return a value-less result, so the
    // failure is recorded and the clone is left unmade.
    if (auto lfs = base::LookPath("git-lfs"); !lfs) {
      ADD_FAILURE() << "these tests need git-lfs (Debian package git-lfs, installed by scripts/setup.sh)";
      return;
    }
    fs::create_directories(seed);
    testkit::GitInit(seed);
    testkit::Git(seed, {"lfs", "install", "--local"});
    // Tracking has to come before the add: only then does git store the texture as a pointer and
    // its bytes in the LFS store.
    testkit::Git(seed, {"lfs", "track", "*.tga"});
    const auto put = [&](const std::string& rel, const std::string& text) {
      fs::create_directories(fs::path(seed + "/" + rel).parent_path());
      ASSERT_TRUE(base::WriteFile(seed + "/" + rel, text));
    };
    put("modbench.yaml", testing::TopdataYAML());
    put(".editorconfig", "root = true\n");
    put("topdata/base_dialog.json", R"({"entries":{}})");
    put("topdata/data/ref.json", R"({"columns":["Label"],"rows":[{"key":"ref:a","Label":"a"}]})");
    put("topdata/assets/tex/alpha.tga", texture);
    testkit::Git(seed, {"add", "-A"});
    testkit::Git(seed, {"commit", "-q", "-m", "seed"});
    // Keeps the clone from fetching the real bytes at checkout. The guard ends with the
    // constructor, so it does not reach the later pull.
    testkit::EnvGuard skip("GIT_LFS_SKIP_SMUDGE", "1");
    testkit::Git(cloneParent.path(), {"clone", "-q", seed, "clone"});
    testkit::Git(clone, {"config", "lfs.url", "file://" + seed});
  }
};

TEST(TopPackageLFS, PullFromALocalStore) {
  LFSClone c;
  const std::string asset = c.clone + "/topdata/assets/tex/alpha.tga";
  const std::string stub = Slurp(asset);
  // Without a stub in the clone, the build would have nothing to pull and the test would prove
  // nothing.
  ASSERT_TRUE(stub.starts_with("version https://git-lfs.github.com/spec/v1")) << stub;
  testkit::EnvGuard home("HOME", c.home.path());  // git's
  // "0" leaves the switch off, so the pull runs.
  auto proj = project::Load(c.clone, base::MapEnv({{"KILNCRAFT_SKIP_LFS", "0"}}));
  ASSERT_TRUE(proj) << proj.error().text();

  // An untracked stub stays after the pull.
  {
    const std::string stray = c.clone + "/topdata/assets/tex/stray.tga";
    ASSERT_TRUE(base::WriteFile(stray, kStub));
    auto r = BuildAndPackageWithOptions(*proj, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "refusing to build from pointer stubs: Git-LFS pointer stubs remain under " +
                                    c.clone + "/topdata/assets after git lfs pull");
    fs::remove(stray);
  }
  // The refused build had already pulled: the tracked texture is real now, and only the stray stub
  // stopped it.
  EXPECT_EQ(Slurp(asset), c.texture);
  // Without the stub put back, the second build would find no pointers and skip the pull whose
  // message is expected below.
  ASSERT_TRUE(base::WriteFile(asset, stub));  // back to the checkout's stub
  Lines lines;
  auto r = BuildAndPackageWithOptions(*proj, {.Progress = lines.func()});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_NE(std::find(lines.lines.begin(), lines.lines.end(), "Materializing Git-LFS assets (git lfs pull)..."),
            lines.lines.end());
  EXPECT_EQ(Slurp(asset), c.texture);
  auto a = erf::Read(Slurp(c.clone + "/build/dkh_top.hak"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Resources[0].Name, "alpha");
  EXPECT_EQ(a->Resources[0].Data.view(), c.texture);
}

}  // namespace
}  // namespace kilncraft::topdata
