// The build-and-package flow, the up-to-date checks and the top package
// contents, on the packaging fixture.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/digest.hpp"
#include "base/duration.hpp"
#include "base/fileio.hpp"
#include "base/filelock.hpp"
#include "kit/kit.hpp"
#include "project/config.hpp"
#include "project/outputs.hpp"
#include "topdata/package/package_fixture.hpp"
#include "topdata/core/encodings.hpp"
#include "topdata/package/internal/steps.hpp"
#include "topdata/wiki/wiki.hpp"

namespace kilncraft::topdata {
namespace {

namespace fs = std::filesystem;
using base::kSecond;
using testing::ArchiveNames;
using testing::Lines;
using testing::MTime;
using testing::PaletteJSON;
using testing::PutPackageFixture;
using testing::SetMTime;
using testing::TopdataProject;
using testkit::Slurp;

// Changes the file's last byte where it is: the same file, its size and
// times kept.
void FlipLastByteInPlace(const std::string& path) {
  const int64_t mtime = MTime(path);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(-1, std::ios::end);
  const char c = static_cast<char>(f.get());
  f.seekp(-1, std::ios::end);
  f.put(static_cast<char>(c ^ 1));
  f.close();
  SetMTime(path, mtime);
}

// The bytes of the resource "name.ext" of an archive ("" when missing).
std::string ResourceBytes(const std::string& archive, const std::string& name) {
  auto a = erf::Read(Slurp(archive));
  if (!a) return "";
  for (const auto& r : a->Resources) {
    if (r.Name + "." + erf::ExtensionForResourceType(r.Type).value_or("?") == name) return std::string(r.Data.view());
  }
  return "";
}

struct Built {
  TopdataProject p;
  project::Project proj;
  Built() {
    PutPackageFixture(p);
    proj = p.Load();
    auto r = BuildAndPackageWithOptions(proj, {});
    EXPECT_TRUE(r) << r.error().text();
    auto build = project::HoldOutputFolder(proj, proj.BuildDir(), /*may_lead_outside=*/true);
    EXPECT_TRUE(build);
    if (!build) return;
    auto c = packagedBuildResult(proj, *build);
    EXPECT_TRUE(c) << c.error().text();
    if (c) cached = *c;
  }
  NativeBuildResult cached;
  std::string hak() const { return p("build/dkh_top.hak"); }
  std::string tlk() const { return p("build/dkh_tlk.tlk"); }
};

TEST(TopPackage, BuildThenCurrentThenRepackage) {
  TopdataProject p;
  PutPackageFixture(p);
  const project::Project proj = p.Load();
  auto r = BuildAndPackageWithOptions(proj, {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Mode, "native");
  EXPECT_EQ(r->PackageHAKPath, p("build/dkh_top.hak"));
  EXPECT_EQ(r->Compiled2DAFiles, 2);
  EXPECT_EQ(r->CompiledTLKFiles, 1);
  EXPECT_EQ(r->PackageResources, 4);
  EXPECT_EQ(r->PackageAssets, 2);
  EXPECT_EQ(ArchiveNames(p("build/dkh_top.hak")),
            (std::vector<std::string>{"alpha.tga", "custom.itp", "ref.2da", "skills.2da"}));
  auto archive = erf::Read(Slurp(p("build/dkh_top.hak")));
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->FileType, "HAK ");
  EXPECT_EQ(archive->Resources[0].Data.view(), std::string(3000, 'a'));
  EXPECT_TRUE(archive->Resources[1].Data.view().starts_with("ITP V3.2"));
  EXPECT_EQ(archive->Resources[2].Data.view(), Slurp(p.Out("2da/ref.2da")));
  EXPECT_EQ(Slurp(p("build/dkh_tlk.tlk")), Slurp(p.Out("dkh_tlk.tlk")));
  EXPECT_EQ(fs::status(p("build/dkh_top.hak")).permissions() & fs::perms::all,
            fs::perms(0666 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }()));

  // The TLK state is saved before the outputs: the package entry accepts
  // the build at once.
  EXPECT_LE(MTime(p.Source(".tlk_state.json")), MTime(p.Out("2da/ref.2da")));
  auto pkg = BuildPackage(proj, nullptr);
  ASSERT_TRUE(pkg) << pkg.error().text();
  EXPECT_EQ(pkg->Mode, "native");

  // Current: nothing written, same counts.
  const int64_t hakTime = MTime(p("build/dkh_top.hak"));
  SetMTime(p("build/dkh_top.hak"), hakTime + kSecond);
  SetMTime(p("build/dkh_tlk.tlk"), hakTime + kSecond);
  Lines lines;
  auto noop = BuildAndPackageWithOptions(proj, {.Force = false, .Wiki = true, .Progress = lines.func()});
  ASSERT_TRUE(noop) << noop.error().text();
  EXPECT_EQ(noop->Mode, "incremental-noop");
  EXPECT_EQ(noop->PackageResources, 4);
  EXPECT_EQ(noop->PackageAssets, 2);
  EXPECT_EQ(noop->WikiOutputDir, "");
  EXPECT_EQ(lines.lines, std::vector<std::string>{"Topdata outputs are current; skipping native build and top package refresh."});
  EXPECT_EQ(MTime(p("build/dkh_top.hak")), hakTime + kSecond);

  // Release TLK gone: only the package is refreshed, the tables stay.
  const int64_t tableTime = MTime(p.Out("2da/ref.2da"));
  fs::remove(p("build/dkh_tlk.tlk"));
  lines.lines.clear();
  auto refreshed = BuildAndPackageWithOptions(proj, {.Progress = lines.func()});
  ASSERT_TRUE(refreshed) << refreshed.error().text();
  EXPECT_EQ(refreshed->Mode, "native");
  EXPECT_EQ(refreshed->CompiledTLKFiles, 1);
  EXPECT_EQ(lines.lines, (std::vector<std::string>{
                             "Compiled topdata outputs are current; refreshing dkh_top.hak and dkh_tlk.tlk only.",
                             "Packaging compiled topdata resources into dkh_top.hak...",
                             "Preparing compiled TLK release output dkh_tlk.tlk...",
                         }));
  EXPECT_EQ(MTime(p.Out("2da/ref.2da")), tableTime);
  EXPECT_TRUE(fs::exists(p("build/dkh_tlk.tlk")));

  // Forced: the compile runs although everything is current.
  lines.lines.clear();
  auto forced = BuildAndPackageWithOptions(proj, {.Force = true, .Progress = lines.func()});
  ASSERT_TRUE(forced) << forced.error().text();
  EXPECT_EQ(forced->Mode, "native");
  EXPECT_NE(std::find(lines.lines.begin(), lines.lines.end(), "Preparing native topdata build outputs..."),
            lines.lines.end());
}

// `topdata build`, `topdata package` and `wiki build` write the build
// directory (and the first the source's lockfiles): each holds the lock
// `hak build` takes, and waits for another holder, then gives up. A caller
// that holds the lock hands it down; a current package writes nothing and
// takes no lock. The three wait side by side.
TEST(TopPackage, EntriesHoldTheBuildLock) {
  Built b;
  const std::string hak = Slurp(b.hak());
  {
    auto held = base::LockBuildDir(b.p("build"));
    ASSERT_TRUE(held) << held.error().text();
    auto noop = BuildAndPackageWithOptions(b.proj, {});
    ASSERT_TRUE(noop) << noop.error().text();
    EXPECT_EQ(noop->Mode, "incremental-noop");

    SetMTime(b.hak(), testing::kPast);
    const auto errorOf = [](const auto& r) { return r ? std::string("ok") : r.error().text(); };
    const std::vector<std::function<std::string()>> entries = {
        [&] { return errorOf(BuildAndPackageWithOptions(b.proj, {.Force = true})); },
        [&] { return errorOf(BuildPackage(b.proj, {})); },
        [&] { return errorOf(BuildWikiWithOptions(b.proj, {.Force = true})); },
    };
    std::vector<std::string> results(entries.size());
    std::vector<std::thread> runs;
    for (size_t i = 0; i < entries.size(); ++i) runs.emplace_back([&, i] { results[i] = entries[i](); });
    for (std::thread& t : runs) t.join();
    for (size_t i = 0; i < results.size(); ++i) {
      EXPECT_EQ(results[i], "another build is running in " + b.p("build")) << i;
    }
    EXPECT_EQ(MTime(b.hak()), testing::kPast);
    EXPECT_FALSE(base::Exists(b.p("build/topdata/wiki")));

    auto mine = BuildAndPackageWithOptions(b.proj, {.Force = true, .BuildLock = &*held});
    ASSERT_TRUE(mine) << mine.error().text();
  }
  EXPECT_EQ(Slurp(b.hak()), hak);
  EXPECT_NE(MTime(b.hak()), testing::kPast);
  auto pkg = BuildPackage(b.proj, {});
  ASSERT_TRUE(pkg) << pkg.error().text();
}

TEST(TopPackage, StaleOutputsAreRefused) {
  Built b;
  const std::string hak = Slurp(b.hak());
  const int64_t out = MTime(b.p.Out("2da/ref.2da"));
  // Equal times count as current.
  SetMTime(b.p.Source("data/ref.json"), out);
  EXPECT_TRUE(BuildPackage(b.proj, nullptr));
  // A source file changed since, or a folder whose entries did (a dataset
  // folder removed from it), named as what it is.
  for (const auto& [rel, kind] : {std::pair{"data/ref.json", "file"}, std::pair{"data", "folder"}}) {
    SetMTime(b.p.Source(rel), out + 5 * kSecond);
    auto older = BuildPackage(b.proj, nullptr);
    ASSERT_FALSE(older);
    EXPECT_EQ(older.error().text(), std::string("topdata build output is older than source ") + kind + " " +
                                        b.p.Source(rel) + "; run kilncraft topdata build first");
    SetMTime(b.p.Source(rel), out);
  }
  // Changes below the templates folder and the legacy outputs do not count.
  SetMTime(b.p.Source("data/ref.json"), out);
  b.p.Put("templates/x.txt", "t");
  b.p.Put(".wiki/x.txt", "t");
  SetMTime(b.p.Source("templates/x.txt"), out + 9 * kSecond);
  SetMTime(b.p.Source("templates"), out);
  SetMTime(b.p.Source(".wiki"), out);
  SetMTime(b.p.Source(""), out);
  EXPECT_TRUE(BuildPackage(b.proj, nullptr)) << "templates count";

  // A table that is no dataset's: a build's (its record lists it, as after
  // a dataset was removed), which the next compile removes; else one no
  // build wrote, which the compile refuses too, named so with the hint; a
  // folder without a record cannot tell.
  const std::string record = b.p.Out("2da/.kilncraft-tables.json");
  const std::string recorded = Slurp(record);
  const std::string moveOut = "\nhint: move it out of the build's folder, or point topdata.compiled_2da_dir at a "
                              "folder of its own";
  const struct {
    std::string name, record;  // record: "" none
    std::string want;
  } strays[] = {
      {"listed", "{\"tables\": [\"ref.2da\", \"zzz.2da\"]}\n",
       "topdata build output contains stale compiled 2da zzz.2da; run kilncraft topdata build first"},
      {"not listed", recorded, "topdata build output contains compiled 2da zzz.2da, which no topdata build wrote" + moveOut},
      {"no record", "",
       "topdata build output contains compiled 2da zzz.2da, which no record shows a topdata build wrote\nhint: the "
       "folder holds no record of the tables a build wrote there; a table an earlier build wrote can be removed by "
       "hand" + moveOut},
  };
  for (const auto& c : strays) {
    SCOPED_TRACE(c.name);
    b.p.Write("build/topdata/2da/zzz.2da", "x");
    if (c.record.empty()) {
      fs::remove(record);
    } else {
      b.p.Write("build/topdata/2da/.kilncraft-tables.json", c.record);
    }
    auto stale = BuildPackage(b.proj, nullptr);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().text(), c.want);
  }
  b.p.Write("build/topdata/2da/.kilncraft-tables.json", recorded);
  fs::remove(b.p.Out("2da/ref.2da"));
  auto missing = BuildPackage(b.proj, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "topdata build output is missing compiled 2da ref.2da; run kilncraft topdata build first");
  EXPECT_EQ(Slurp(b.hak()), hak);

  // The stray table is no compile's: refused by name, then removed by hand.
  auto refused = BuildAndPackageWithOptions(b.proj, {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().find(b.p.Out("2da/zzz.2da") + ", which is not a table this build wrote") !=
              std::string::npos)
      << refused.error().text();
  fs::remove(b.p.Out("2da/zzz.2da"));
  auto rebuilt = BuildAndPackageWithOptions(b.proj, {});
  ASSERT_TRUE(rebuilt) << rebuilt.error().text();
  EXPECT_EQ(rebuilt->Mode, "native");
  EXPECT_TRUE(BuildPackage(b.proj, nullptr));

  TopdataProject none(testing::TopdataYAML(""));
  auto unconfigured = BuildPackage(none.Load(), nullptr);
  ASSERT_FALSE(unconfigured);
  EXPECT_EQ(unconfigured.error().text(), "topdata is not configured for this project");
}

TEST(TopPackage, PackagingErrors) {
  struct Case {
    std::string name;
    std::function<void(const TopdataProject&)> setup;
    std::function<std::string(const TopdataProject&)> want;
  };
  const std::vector<Case> cases{
      {"collision", [](const TopdataProject& p) { p.Put("assets/ref.2da", "x"); },
       [](const TopdataProject& p) {
         return "topdata asset " + p.Source("assets/ref.2da") + " collides with " + p("build/topdata/2da/ref.2da") +
                " for top package resource ref.2da";
       }},
      {"palette type", [](const TopdataProject& p) { p.Put("assets/_pal/bad.itp.json", PaletteJSON("UTI ")); },
       [](const TopdataProject& p) { return p.Source("assets/_pal/bad.itp.json") + ": file_type must be ITP"; }},
      // Another TLK beside it is never taken for the configured one.
      {"compiled tlk gone",
       [](const TopdataProject& p) {
         p.Write("build/topdata/extra.tlk", "x");
         fs::remove(p.Out("dkh_tlk.tlk"));
       },
       [](const TopdataProject& p) {
         return "compiled tlk output: open " + p.Out("dkh_tlk.tlk") + ": no such file or directory";
       }},
      {"long resref", [](const TopdataProject& p) { p.Put("assets/abcdefghijklmnopq.tga", "x"); },
       [](const TopdataProject&) {
         return std::string("write top package hak: resource \"abcdefghijklmnopq\" exceeds 16-byte resref limit");
       }},
  };
  for (const auto& c : cases) {
    Built b;
    const std::string hak = Slurp(b.hak());
    const std::string tlk = Slurp(b.tlk());
    c.setup(b.p);
    auto r = packageBuiltTopData(b.proj, nullptr, b.cached);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.want(b.p)) << c.name;
    if (c.name != "compiled tlk gone") {
      EXPECT_EQ(Slurp(b.hak()), hak) << c.name;
    }
    EXPECT_EQ(Slurp(b.tlk()), tlk) << c.name;
    EXPECT_FALSE(fs::exists(b.hak() + ".tmp")) << c.name;
  }
}

TEST(TopPackage, AssetSelection) {
  for (const auto& [rel, skip] : std::vector<std::pair<std::string, bool>>{
           {"tex/alpha.tga", false}, {"_x/a.tga", true},    {".h.tga", true},       {"a/.b/c.tga", true},
           {"notes.MD", true},       {"noext", true},       {"x.unknownext", true}, {"x\\_p\\y.tga", true},
           {"m/a.mdl", false}}) {
    EXPECT_EQ(project::SkipsTopPackageAsset(rel), skip) << rel;
  }
  // Without an asset tree, only the tables.
  TopdataProject p;
  testing::PutSkillsAndRef(p);
  p.Put("base_dialog.json", R"({"entries":{}})");
  auto r = BuildAndPackageWithOptions(p.Load(), {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->PackageResources, 2);
  EXPECT_EQ(r->PackageAssets, 0);
}

TEST(TopPackage, ReleaseTLKLinkedToTheCompiledOne) {
  Built b;
  const std::string compiled = Slurp(b.p.Out("dkh_tlk.tlk"));
  ASSERT_FALSE(compiled.empty());
  fs::remove(b.tlk());
  fs::create_symlink(b.p.Out("dkh_tlk.tlk"), b.tlk());
  auto build = project::HoldOutputFolder(b.proj, b.proj.BuildDir(), /*may_lead_outside=*/true);
  ASSERT_TRUE(build);
  auto folders = holdCompiledFolders(b.proj, &*build);
  ASSERT_TRUE(folders);
  auto source = openCompiledTLK(*folders->TLK, "dkh_tlk.tlk");
  ASSERT_TRUE(source);
  auto copied = copyFile(*build, b.tlk(), source->get(), b.p.Out("dkh_tlk.tlk"));
  ASSERT_TRUE(copied) << copied.error().text();
  EXPECT_EQ(*copied, base::SHA256Hex(compiled));
  EXPECT_EQ(Slurp(b.p.Out("dkh_tlk.tlk")), compiled);
  EXPECT_TRUE(fs::is_symlink(b.tlk()));
}

// Only the files the package step wrote are the package. Another file put
// at either package path (as a HAK build writes an older layout's asset HAK
// of that name: a new file renamed into place, after the tables) is written
// over, however new it is and even of the same size; the package itself is
// reused, its times changed or not.
// A package that does not hold what the compile wrote (a table changed
// since, in place, with its size and times kept) is rebuilt by a plain run.
TEST(TopPackage, APackageHoldsWhatTheCompileWrote) {
  Built b;
  const std::string table = b.p.Out("2da/skills.2da");
  FlipLastByteInPlace(table);
  auto r = BuildAndPackageWithOptions(b.proj, {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Mode, "native");
  EXPECT_EQ(ResourceBytes(b.hak(), "skills.2da"), Slurp(table));
}

TEST(TopPackage, OnlyTheFilesItWroteAreThePackage) {
  const auto replace = [](Built& b, const std::string& rel) {
    std::string bytes = Slurp(b.p(rel));
    bytes.back() = static_cast<char>(bytes.back() ^ 1);
    fs::rename(b.p.Write(rel + ".new", bytes), b.p(rel));
    SetMTime(b.p(rel), MTime(b.p(rel)) + kSecond);
  };
  struct Case {
    std::string name;
    std::function<void(Built&)> change;
    bool rewritten;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](Built&) {}, false},
      {"times changed", [](Built& b) { SetMTime(b.hak(), MTime(b.hak()) + kSecond); }, false},
      {"another hak at the path", [&](Built& b) { replace(b, "build/dkh_top.hak"); }, true},
      {"another tlk at the path", [&](Built& b) { replace(b, "build/dkh_tlk.tlk"); }, true},
      // The same file, its size and times kept: only its bytes tell.
      {"tlk bytes changed in place", [](Built& b) { FlipLastByteInPlace(b.tlk()); }, true},
  };
  for (const Case& c : cases) {
    Built b;
    const std::string hak = Slurp(b.hak());
    const std::string tlk = Slurp(b.tlk());
    c.change(b);
    const auto ino = [](const std::string& path) { return base::Stat(path)->id.ino; };
    const uint64_t hakIno = ino(b.hak());
    auto r = BuildAndPackageWithOptions(b.proj, {});
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    EXPECT_EQ(r->Mode, c.rewritten ? "native" : "incremental-noop") << c.name;
    EXPECT_EQ(Slurp(b.hak()), hak) << c.name;
    EXPECT_EQ(Slurp(b.tlk()), tlk) << c.name;
    EXPECT_EQ(ino(b.hak()) == hakIno, !c.rewritten) << c.name;
    // Written anew, it is current again.
    auto again = BuildAndPackageWithOptions(b.proj, {});
    ASSERT_TRUE(again) << c.name << ": " << again.error().text();
    EXPECT_EQ(again->Mode, "incremental-noop") << c.name;
  }
}

// Each output replaces only a file that is that output: a user's file at
// its path is refused by name, with the hint of what to do, and stays byte
// for byte; so does a folder at the name of an output's temporary, said
// once (no warning before the refusal). The outputs a build wrote are
// replaced by the next.
TEST(TopPackage, OutputsReplaceOnlyTheirOwnKind) {
  struct Case {
    std::string rel, bytes, want;  // want: the error, "PATH" for the file's path; bytes "": a folder
  };
  const auto hint = [](std::string who, std::string folder, std::string setting) {
    return "\nhint: the topdata build writes its " + who + " at that name; move what stands there out of the " +
           folder + ", or point " + setting + " at a name of its own";
  };
  const std::string inTheWay =
      ": remove PATH: is a directory\nhint: the folder is in the way of the temporary file this write makes; "
      "remove it or move it elsewhere";
  const std::vector<Case> cases{
      {"build/topdata/dkh_tlk.tlk", "notes\n",
       "compiled TLK PATH is no compiled TLK (it begins with \"notes\\n\", not \"TLK V3.0\"); refusing to replace "
       "it" + hint("compiled TLK", "topdata build folder", "topdata.compiled_tlk")},
      {"build/dkh_top.hak", "MOD V1.0",
       "top package HAK PATH is no top package HAK (it begins with \"MOD V1.0\", not \"HAK V1.0\"); refusing to "
       "replace it" + hint("top package HAK", "build folder", "topdata.package_hak")},
      {"build/dkh_tlk.tlk", "TLK V3.",
       "release TLK PATH is no release TLK (it begins with \"TLK V3.\", not \"TLK V3.0\"); refusing to replace it" +
           hint("release TLK", "build folder", "topdata.package_tlk")},
      {"build/dkh_top.hak.tmp", "", "create top package hak" + inTheWay},
      {"build/.kilncraft-top-package.json.tmp", "", "write top package record" + inTheWay},
      {"build/topdata/dkh_tlk.tlk.tmp", "", inTheWay.substr(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    TopdataProject p;
    PutPackageFixture(p);
    if (c.bytes.empty()) {
      fs::create_directories(p(c.rel + "/mine"));
    } else {
      p.Write(c.rel, c.bytes);
    }
    Lines lines;
    auto r = BuildAndPackageWithOptions(p.Load(), {.Force = true, .Progress = lines.func()});
    ASSERT_FALSE(r);
    std::string want = c.want;
    for (size_t at; (at = want.find("PATH")) != std::string::npos;) want.replace(at, 4, p(c.rel));
    EXPECT_EQ(r.error().text(), want);
    for (const std::string& line : lines.lines) EXPECT_EQ(line.find(p(c.rel)), std::string::npos) << line;
    if (c.bytes.empty()) {
      EXPECT_EQ(testkit::KindOf(p(c.rel + "/mine")), "directory");
    } else {
      EXPECT_EQ(Slurp(p(c.rel)), c.bytes);
    }
  }
  Built b;
  const auto ino = [](const std::string& path) { return base::Stat(path)->id.ino; };
  const uint64_t hak = ino(b.hak()), tlk = ino(b.tlk()), record = ino(topPackageRecordPath(b.proj));
  ASSERT_TRUE(BuildAndPackageWithOptions(b.proj, {.Force = true}));
  EXPECT_NE(ino(b.hak()), hak);
  EXPECT_NE(ino(b.tlk()), tlk);
  EXPECT_NE(ino(topPackageRecordPath(b.proj)), record);
}

// The build folders held once: paths.build a link leading out of the
// project is written where it leads; one turned into the module source
// after it is held leads no write there.
TEST(TopPackage, TheBuildFolderIsHeldOnce) {
  {
    TopdataProject p(testing::TopdataYAML("topdata", "  build: tb\n"));
    PutPackageFixture(p);
    const std::string out = p.path() + "-out";
    p.Write("../" + fs::path(out).filename().string() + "/keep", "k");
    fs::create_symlink(out, p("build"));
    auto r = BuildAndPackageWithOptions(p.Load(), {});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(ArchiveNames(out + "/dkh_top.hak"),
              (std::vector<std::string>{"alpha.tga", "custom.itp", "ref.2da", "skills.2da"}));
    EXPECT_TRUE(Slurp(out + "/dkh_tlk.tlk").starts_with("TLK V3.0"));
    fs::remove_all(out);
  }
  TopdataProject p(testing::TopdataYAML("topdata", "  build: tb\n"));
  PutPackageFixture(p);
  p.Write("src/dkh_top.hak", "mine");
  fs::create_directory(p("bsafe"));
  fs::create_symlink("bsafe", p("build"));
  const auto before = testkit::treeSnapshot(p("src"));
  int calls = 0;
  base::SetHeldFolderHookForTest([&](const std::string& dir) {
    // Once the build folder is held for the package: turned to the source.
    if (dir != p("build") || ++calls != 2) return;
    fs::remove(p("build"));
    fs::create_symlink("src", p("build"));
  });
  auto r = BuildAndPackageWithOptions(p.Load(), {});
  base::SetHeldFolderHookForTest(nullptr);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_GE(calls, 2);
  EXPECT_EQ(fs::read_symlink(p("build")), "src");
  EXPECT_EQ(testkit::treeChanges(before, testkit::treeSnapshot(p("src"))), "");
  EXPECT_EQ(ArchiveNames(p("bsafe/dkh_top.hak")),
            (std::vector<std::string>{"alpha.tga", "custom.itp", "ref.2da", "skills.2da"}));
  EXPECT_TRUE(base::Exists(p("bsafe/.kilncraft-top-package.json")));
}

// The compiled outputs are read through the folders held: a root's link
// turned to a user's folder once the command holds it leads no read nor
// write there, and the package holds this compile's tables and TLK.
TEST(TopPackage, ARootTurnedOnceHeldLeadsNowhereElse) {
  struct Case {
    std::string name, root;  // root: the link turned
    bool force;              // topdata build --force; else build-top-package
  };
  const std::vector<Case> cases{
      {"build --force, topdata.build turned", "tb", true},
      {"build-top-package, topdata.build turned", "tb", false},
      {"build-top-package, paths.build turned", "build", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TopdataProject p(testing::TopdataYAML("topdata", "  build: tb\n"));
    PutPackageFixture(p);
    p.Write("mydata/2da/skills.2da", "2DA V2.0\n\nLabel\n0\tMine\n");
    p.Write("mydata/dkh_tlk.tlk", "TLK V3.0 mine");
    p.Write("mydata/dkh_top.hak", "HAK V1.0 mine");
    fs::create_directory(p("tbsafe"));
    fs::create_directory(p("bsafe"));
    fs::create_symlink("tbsafe", p("tb"));
    fs::create_symlink("bsafe", p("build"));
    const project::Project proj = p.Load();
    if (!c.force) {
      ASSERT_TRUE(BuildAndPackageWithOptions(proj, {}));
    }
    const auto before = testkit::treeSnapshot(p("mydata"));
    int calls = 0;
    base::SetHeldFolderHookForTest([&](const std::string& dir) {
      if (dir != p(c.root) || ++calls != 2) return;
      fs::remove(p(c.root));
      fs::create_symlink("mydata", p(c.root));
    });
    auto r = c.force ? BuildAndPackageWithOptions(proj, {.Force = true}) : BuildPackage(proj, nullptr);
    base::SetHeldFolderHookForTest(nullptr);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_GE(calls, 2);
    EXPECT_EQ(testkit::treeChanges(before, testkit::treeSnapshot(p("mydata"))), "");
    EXPECT_EQ(ResourceBytes(p("bsafe/dkh_top.hak"), "skills.2da"), Slurp(p("tbsafe/2da/skills.2da")));
    EXPECT_EQ(Slurp(p("bsafe/dkh_tlk.tlk")), Slurp(p("tbsafe/dkh_tlk.tlk")));
  }
}

// A top package record that does not decode is taken as none (said in a
// warning naming it): the package is rebuilt and the record written anew.
TEST(TopPackage, ARecordThatDoesNotDecodeIsNone) {
  struct Case {
    std::string name, bytes;
    bool warned;
  };
  const std::vector<Case> cases{
      {"empty", "", false},
      {"truncated", "{\"hak\":", true},
      {"other shape", "[]", true},
      {"other object", "{\"a\":1}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b;
    const std::string record = topPackageRecordPath(b.proj);
    b.p.Write(record.substr(b.p.path().size() + 1), c.bytes);
    std::vector<std::string> heard;
    auto r = BuildAndPackageWithOptions(b.proj, {.Progress = [&](std::string_view l) { heard.emplace_back(l); }});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->Mode, "native");
    const std::string warning = "warning: top package record " + record + " does not decode";
    EXPECT_EQ(std::any_of(heard.begin(), heard.end(), [&](const std::string& l) { return l.starts_with(warning); }),
              c.warned);
    EXPECT_TRUE(decodesAsTopPackageRecord(Slurp(record)));
    auto again = BuildAndPackageWithOptions(b.proj, {});
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->Mode, "incremental-noop");
  }
}

// A stopped run's leftovers in the folders the build holds are finished by
// the next plain build, though it has nothing else to do: its temporaries,
// by their exact names, are removed (a folder at such a name is named and
// kept), and a 2DA folder without its tables record (an earlier build kept
// none) gets one, so that a dataset removed later takes its table with it.
TEST(TopPackage, APlainBuildFinishesWhatAStoppedOneLeft) {
  struct Case {
    std::string name;
    std::function<void(Built&)> leave;
    std::string mode;     // the plain build's
    std::string kept;     // a folder kept at a temporary's name
    std::string changed;  // what else changed (testkit::treeChanges)
  };
  const auto lay = [](std::vector<std::string> rels) {
    return [rels](Built& b) {
      for (const std::string& rel : rels) b.p.Write(rel, "partial");
    };
  };
  const std::vector<Case> cases{
      {"every temporary",
       lay({"build/topdata/2da/.kilncraft-tables.json.tmp", "build/topdata/dkh_tlk.tlk.tmp", "build/dkh_top.hak.tmp",
            "build/dkh_tlk.tlk.tmp", "build/.kilncraft-top-package.json.tmp"}),
       "incremental-noop", ""},
      {"the compiled TLK's temporary, the package to refresh",
       [](Built& b) {
         b.p.Write("build/topdata/dkh_tlk.tlk.tmp", "partial");
         fs::remove(b.hak());
       },
       "native", "", "~build/.kilncraft-top-package.json\n"},
      {"a folder at the compiled TLK's temporary's name",
       [](Built& b) { fs::create_directories(b.p("build/topdata/dkh_tlk.tlk.tmp/mine")); }, "incremental-noop",
       "build/topdata/dkh_tlk.tlk.tmp"},
      {"no tables record", [](Built& b) { fs::remove(b.p.Out("2da/.kilncraft-tables.json")); }, "incremental-noop",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b;
    const std::string hak = Slurp(b.hak());
    const auto before = testkit::treeSnapshot(b.p.path());
    c.leave(b);
    Lines lines;
    auto r = BuildAndPackageWithOptions(b.proj, {.Progress = lines.func()});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->Mode, c.mode);
    EXPECT_EQ(Slurp(b.hak()), hak);
    if (c.kept.empty()) {
      EXPECT_EQ(testkit::treeChanges(before, testkit::treeSnapshot(b.p.path())), c.changed);
    } else {
      EXPECT_EQ(testkit::KindOf(b.p(c.kept + "/mine")), "directory");
      EXPECT_NE(std::find(lines.lines.begin(), lines.lines.end(),
                          "warning: " + b.p(c.kept) + " is a folder, not a temporary file a build writes; it is kept\n" +
                              std::string(base::TempFolderHint())),
                lines.lines.end());
    }
  }

  // The record the plain build wrote lists the tables: a dataset removed
  // then takes its table with it.
  Built b;
  fs::remove(b.p.Out("2da/.kilncraft-tables.json"));
  ASSERT_TRUE(BuildAndPackageWithOptions(b.proj, {}));
  fs::remove(b.p.Source("data/ref.json"));
  b.p.Put("data/skills/base.json", R"({"columns":["Label"],"rows":[{"key":"skills:hide","Label":"Hide"}]})");
  auto r = BuildAndPackageWithOptions(b.proj, {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(testkit::Names(b.p.Out("2da")), (std::vector<std::string>{".kilncraft-tables.json", "skills.2da"}));
}

// A FIFO, a socket or a folder (anything else that is no regular file) at
// the name of a record the package step or the compile keeps is refused by
// name, as what it is, at once, never waited on, and kept, with the hint of
// the record that stands there.
TEST(TopPackage, ARecordThatIsNoFileIsRefused) {
  struct Case {
    std::string name, rel, want;  // want: the error, "%s" for the record's path
    std::function<base::Result<TopDataPackageResult>(const project::Project&)> run;
    std::string kind = "fifo";  // what stands at the record's name
  };
  const auto plain = [](const project::Project& proj) { return BuildAndPackageWithOptions(proj, {}); };
  const auto forced = [](const project::Project& proj) { return BuildAndPackageWithOptions(proj, {.Force = true}); };
  const auto package = [](const project::Project& proj) { return BuildPackage(proj, {}); };
  const std::string record = "build/.kilncraft-top-package.json";
  const std::string tables = "build/topdata/2da/.kilncraft-tables.json";
  const std::string recordHint =
      "\nhint: the topdata build keeps its record of the top package files at that name; move what stands there out "
      "of the build folder";
  const std::string tablesHint =
      "\nhint: the build keeps its record of the tables it wrote in that folder at that name; move what stands there "
      "out of the folder";
  const std::vector<Case> cases{
      {"package record, plain", record, "read top package record: %s: not a regular file" + recordHint, plain},
      {"package record, forced", record, "write top package record: %s: not a regular file" + recordHint, forced},
      {"package record, package", record, "write top package record: %s: not a regular file" + recordHint, package},
      {"package record a socket, plain", record,
       "read top package record: %s: not a regular file (a socket)" + recordHint, plain, "socket"},
      {"package record a folder, package", record,
       "write top package record: %s: not a regular file (a directory)" + recordHint, package, "directory"},
      {"tables record, plain", tables, "read compiled tables record: %s: not a regular file" + tablesHint, plain},
      {"tables record, forced", tables, "clean topdata 2da output dir: %s: not a regular file" + tablesHint, forced},
      {"tables record, package", tables, "read compiled tables record: %s: not a regular file" + tablesHint, package},
      {"tables record a socket, forced", tables,
       "clean topdata 2da output dir: %s: not a regular file (a socket)" + tablesHint, forced, "socket"},
      {"tables record a folder, plain", tables,
       "read compiled tables record: %s: not a regular file (a directory)" + tablesHint, plain, "directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b;
    const std::string hak = Slurp(b.hak());
    fs::remove(b.p(c.rel));
    if (c.kind == "socket") {
      ASSERT_NO_FATAL_FAILURE(testkit::MakeSocket(b.p(c.rel)));
    } else if (c.kind == "directory") {
      fs::create_directories(b.p(c.rel + "/mine"));
    } else {
      ASSERT_EQ(::mkfifo(b.p(c.rel).c_str(), 0644), 0);
    }
    auto r = c.run(b.proj);
    ASSERT_FALSE(r);
    std::string want = c.want;
    want.replace(want.find("%s"), 2, b.p(c.rel));
    EXPECT_EQ(r.error().text(), want);
    EXPECT_EQ(testkit::KindOf(b.p(c.rel)), c.kind);
    EXPECT_EQ(Slurp(b.hak()), hak);
  }
}

TEST(TopPackage, CurrentPackageReadsNoAssetBytes) {
  Built b;
  SetMTime(b.hak(), MTime(b.hak()) + kSecond);
  SetMTime(b.tlk(), MTime(b.hak()));
  ::chmod(b.p.Source("assets/tex/alpha.tga").c_str(), 0);
  ::chmod(b.p.path().c_str(), 0755);
  const std::string got = testkit::RunAsNobody([&] {
    auto r = BuildAndPackageWithOptions(b.proj, {});
    if (!r) return r.error().text();
    return r->Mode + " " + std::to_string(r->PackageResources);
  });
  ::chmod(b.p.Source("assets/tex/alpha.tga").c_str(), 0644);
  EXPECT_EQ(got, "incremental-noop 4");
}

TEST(TopPackage, SidecarTablesAreAccepted) {
  TopdataProject p(testing::TopdataYAML("topdata",
                                        "  value_encodings:\n"
                                        "    - {dataset: classes, column: alignrestrict, mode: external_hex_list, "
                                        "min: 0, max: 255, hex_width: 2}\n"));
  p.Put("data/classes.json",
        R"({"columns":["Label","AlignRestrict"],"rows":[{"key":"classes:fighter","Label":"Fighter",)"
        R"("AlignRestrict":{"list":[1,2]}}]})");
  const project::Project proj = p.Load();
  auto r = BuildAndPackageWithOptions(proj, {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Compiled2DAFiles, 2);
  EXPECT_TRUE(fs::exists(p.Out("2da/" + sidecarOutputName("classes.2da", "AlignRestrict"))));
  EXPECT_TRUE(BuildPackage(proj, nullptr));
  // Accepted, never required.
  fs::remove(p.Out("2da/" + sidecarOutputName("classes.2da", "AlignRestrict")));
  EXPECT_TRUE(BuildPackage(proj, nullptr));
}

TEST(TopPackage, AutogenInputs) {
  // Local sources need no server: an override tree's newest matching file,
  // a manifest file's own time (the current time when it is missing).
  TopdataProject p(testing::TopdataYAML("topdata") +
                   "autogen:\n  consumers:\n"
                   "    - {id: a, mode: parts_rows, root: part, include: [\"belt/*.mdl\"], local_override_root: over}\n"
                   "    - {id: b, mode: accessory_visualeffects, manifest_file: m.json}\n");
  p.Write("over/part/belt/b1.mdl", "");
  p.Write("over/part/belt/b2.mdl", "");
  p.Write("over/part/belt/notes.txt", "");
  p.Write("over/part/chest/c1.mdl", "");
  p.Write("m.json", "{}");
  SetMTime(p("over/part/belt/b1.mdl"), 30 * kSecond);
  SetMTime(p("over/part/belt/b2.mdl"), 20 * kSecond);
  SetMTime(p("over/part/belt/notes.txt"), 90 * kSecond);
  SetMTime(p("over/part/chest/c1.mdl"), 80 * kSecond);
  SetMTime(p("m.json"), 10 * kSecond);
  const project::Project proj = p.Load();
  auto newest = newestAutogenInput(proj, 1000 * kSecond);
  ASSERT_TRUE(newest) << newest.error().text();
  EXPECT_EQ(newest->Time, 30 * kSecond);
  EXPECT_EQ(newest->Path, p("over/part/belt/b1.mdl"));
  SetMTime(p("m.json"), 40 * kSecond);
  EXPECT_EQ(newestAutogenInput(proj, 1000 * kSecond)->Path, p("m.json"));
  fs::remove(p("m.json"));
  newest = newestAutogenInput(proj, 1000 * kSecond);
  EXPECT_EQ(newest->Time, 1000 * kSecond);
  EXPECT_EQ(newest->Path, p("m.json"));

  auto missing = newestMatchingAutogenOverrideInput(p("none"), {"**/*.mdl"});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->Time, 0);
  auto file = newestMatchingAutogenOverrideInput(p("over/part/belt/b1.mdl"), {"**/*.mdl"});
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(), "autogen override root " + p("over/part/belt/b1.mdl") + " is not a directory");

  // A git address in topdata.assets stops the check as it stops the compile.
  project::Project git = proj;
  git.Config->Autogen.Consumers[0].LocalOverrideRoot.clear();
  git.Config->TopData.Assets = "git@h:o/a.git";
  git.Settings = project::ResolveSettings(git, base::MapEnv({}));
  auto refused = newestAutogenInput(git, 1000 * kSecond);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("topdata.assets no longer supports git repo specs"));
}

TEST(TopPackage, OutputScans) {
  testkit::TempDir d;
  d.Write("a.2da", "");
  d.Write("B.2DA", "");
  d.Write("c.txt", "");
  fs::create_directory(d("x.2da"));
  SetMTime(d("a.2da"), 5 * kSecond);
  SetMTime(d("B.2DA"), 3 * kSecond);
  SetMTime(d("c.txt"), 9 * kSecond);
  auto held = base::HeldDir::Open(d.path(), d.path(), {});
  ASSERT_TRUE(held);
  auto counted = countCompiledFiles(*held, ".2da");
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->Count, 2);
  EXPECT_EQ(counted->Oldest, 3 * kSecond);
  EXPECT_EQ(*newestFileModTime(*held, ".2da"), 5 * kSecond);
  EXPECT_EQ(*compiled2DAOutputNames(*held), (std::set<std::string>{"B.2DA", "a.2da"}));
}

}  // namespace
}  // namespace kilncraft::topdata
