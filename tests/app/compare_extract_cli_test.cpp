// `kilncraft module compare` and `kilncraft module extract` through the
// built program, on a Demo project built by `hak build` and `module build`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/command_here.hpp"
#include "app/gff_fixtures.hpp"
#include "erf/erf.hpp"
#include "gff/binary.hpp"
#include "gff/json.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::app {
namespace {

namespace fs = std::filesystem;
using testkit::Outcome;
using testkit::Slurp;
using testkit::TempDir;

using fixtures::doc;
using fixtures::field;
using fixtures::loc;

// The entry area named here is the one that `kArea` supplies, so the module, area and blueprint
// sources of the fixture belong to one small project.
const std::string kIFO = doc("IFO ", {field("Mod_Name", "CExoLocString", loc("Demo")),
                                      field("Mod_Tag", "CExoString", "\"Demo\""),
                                      field("Mod_Entry_Area", "ResRef", "\"area01\"")});
// This text is not in the layout that extraction writes. Extraction leaves such a file alone when
// only its layout differs, and `ExtractDefaultsToTheModuleArchive` checks that by comparing the
// file with this very string.
const std::string kArea =
    doc("ARE ", {field("Tag", "CExoString", "\"area01\""), field("ResRef", "ResRef", "\"area01\""),
                 field("Name", "CExoLocString", loc("Town")), field("Version", "DWord", "3"),
                 field("Width", "Int", "1"), field("Height", "Int", "1")});
const std::string kSword =
    doc("UTI ", {field("TemplateResRef", "ResRef", "\"sword\""), field("Tag", "CExoString", "\"T\""),
                 field("BaseItem", "Int", "1"), field("LocalizedName", "CExoLocString", loc("Sword")),
                 field("PaletteID", "Byte", "3")});
const std::string kDialog = doc("DLG ", {field("DelayEntry", "DWord", "0"), field("NumWords", "DWord", "2")});
// Kept as the exact text of the source file, because `ExtractIntoEmptiedTrees` later checks that
// extraction left the palette as it was, byte for byte.
const std::string kPalette = doc("ITP ", {field("MAIN", "List", "[]")});

// Modification times in nanoseconds, set and read exactly.
void setMtime(const std::string& path, int64_t ns) {
  // The first entry is the access time and the second the modification time; both get the same
  // value. `ns` is split into seconds and a remainder, so 1'600'000'000'000'000'005 becomes
  // 1600000000 s and 5 ns. The remainder must not be negative, or the system call refuses it, so
  // callers pass times after the epoch.
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = ns / 1000000000;
  ts[0].tv_nsec = ts[1].tv_nsec = ns % 1000000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}
int64_t mtime(const std::string& path) {
  // Zeroed first, so a failed `stat` is recorded as a test failure and the function still returns
  // a defined value, 0. A fatal assertion cannot be used here, since those need a function
  // returning void.
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

// Every regular file below `root`: path -> (inode, mtime).
std::map<std::string, std::pair<ino_t, int64_t>> stamps(const std::string& root) {
  // The keys start with `root` as it was given, so a caller can hand them straight to `setMtime`.
  // A missing root gives an empty map.
  std::map<std::string, std::pair<ino_t, int64_t>> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Directories are left out because their own times change whenever an entry is added or
    // removed, which would hide whether the files themselves were touched.
    if (!e.is_regular_file()) continue;
    struct stat st{};
    ::stat(e.path().c_str(), &st);
    // The two values catch different kinds of write: a file replaced by a new one normally changes
    // its inode, and one rewritten in place changes its time. Equal maps therefore also mean the
    // same set of paths.
    out[e.path().string()] = {st.st_ino, mtime(e.path().string())};
  }
  return out;
}

std::vector<std::string> listFiles(const std::string& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Paths are made relative to `root`, so the expected lists in the tests do not depend on where
    // the temporary directory lies.
    if (!e.is_directory()) out.push_back(fs::relative(e.path(), root).string());
  }
  // Directory iteration has no defined order; sorting lets the result be compared with a literal
  // list.
  std::sort(out.begin(), out.end());
  return out;
}

// Gives each test a fresh project in its own temporary directory: seven sources under src and two
// assets. A test usually calls `build`, changes sources, archives or times, then runs a command
// through `run` or `runHere` and checks exit code, output and files. Changes to file times belong
// after `build`, which resets the time of every input.
class CompareExtractCLITest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration comes first only by habit of reading; what matters is that all of it is on
    // disk before a command runs. Tests that need other settings call `writeConfig` again.
    writeConfig("");
    dir.Write("src/module/module.ifo.json", kIFO);
    dir.Write("src/areas/area01.are.json", kArea);
    dir.Write("src/blueprints/items/sword.uti.json", kSword);
    dir.Write("src/dialogs/greet.dlg.json", kDialog);
    dir.Write("src/palettes/itempalcus.itp.json", kPalette);
    dir.Write("src/scripts/hello.nss", "void main() {}\n");
    dir.Write("src/scripts/bye.nss", "void main() { bye(); }\n");
    dir.Write("assets/tga/alpha.tga", "alpha texture");
    dir.Write("assets/mdl/beta.mdl", "beta model");
  }
  void writeConfig(const std::string& extra) {
    // The whole file is written anew, so settings from an earlier call do not linger. `extra` is
    // appended after the last top-level key and must itself start at the left margin. The single
    // HAK entry takes in every asset, which is why the tests expect one archive, core.hak.
    dir.Write("modbench.yaml",
              "module:\n  name: Demo\n  resref: demo\npaths:\n  source: src\n  assets: assets\n  build: build\n"
              "haks: [{name: core, priority: 1, max_bytes: 0, split: false, include: [\"**\"]}]\n" +
                  extra);
  }
  testkit::RunOptions options() const {
    // Shared by `run` and `runHere`, so both ways of running see the same directory and
    // environment. PATH must stay out of these lists, because `RunLegacyCommand` reports a test
    // failure when it finds it there.
    return {.dir = dir.path(),
            .setEnv = {{"DKH_TOOLS_TTY_MODE", "off"}, {"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}},
            .unsetEnv = {"DKH_HAK_MANIFEST_PATH"}};
  }
  static Outcome withoutNotice(Outcome o) {
    const std::string notice = "Loaded config: modbench.yaml\n";
    // Only a notice at the very start is removed, and only once. Anything else on standard error
    // stays, so the tests can compare the rest exactly, even with an empty string.
    if (o.err.starts_with(notice)) o.err.erase(0, notice.size());
    return o;
  }
  // Runs the program; the loading notice is taken off standard error.
  Outcome run(std::vector<std::string> args) const { return withoutNotice(testkit::RunProgram(args, options())); }
  // The same in-process, the command named as in the command table
  // ("extract", "build-haks"); for the tables of cases.
  Outcome runHere(std::vector<std::string> args) const {
    // The first argument is the registry name alone, so the program's `module extract` is just
    // `extract` here.
    return withoutNotice(here::RunLegacyCommand(args, options()));
  }
  // hak build, then module build; every input is then older than the outputs.
  void build(bool inProcess = false) {
    // Compare refuses inputs newer than the built archives, so every input is moved to a fixed
    // time in the past before building. This also undoes times that a test set earlier, which lets
    // a test call `build` again in a loop.
    for (const auto& [rel, _] : stamps(dir("src"))) setMtime(rel, kPast);
    for (const auto& [rel, _] : stamps(dir("assets"))) setMtime(rel, kPast);
    Outcome h = inProcess ? runHere({"build-haks"}) : run({"hak", "build"});
    // A fatal assertion leaves only this helper, so after a failed HAK build the module build is
    // skipped but the calling test carries on.
    ASSERT_EQ(h.code, 0) << h.err;
    Outcome m = inProcess ? runHere({"build-module"}) : run({"module", "build-module"});
    ASSERT_EQ(m.code, 0) << m.err;
  }
  // Empties both trees but keeps the custom palette's source.
  void emptyTrees() {
    fs::remove_all(dir("assets"));
    // Read before the tree is removed, then put back. Extraction does not write this file, so
    // without it the trees could not build and compare as the same nine resources afterwards.
    const std::string palette = Slurp(dir("src/palettes/itempalcus.itp.json"));
    fs::remove_all(dir("src"));
    dir.Write("src/palettes/itempalcus.itp.json", palette);
  }
  // 1600000000 whole seconds after the epoch, with no nanoseconds left over. Tests add small
  // offsets to it, such as 5, to place a file just after the inputs.
  static constexpr int64_t kPast = 1'600'000'000'000'000'000;
  TempDir dir;
};

// The nine resources are the seven files under src and the two under assets. Adding a file to
// `SetUp` changes this count and those of the extract summaries below.
const std::string kCompareOK =
    "Compare ----------\nproject: Demo\nmodule: build/demo.mod\nhak archives: 1\nchecked resources: 9\n"
    "compare: ok\n";

TEST_F(CompareExtractCLITest, CompareAfterBuild) {
  build();
  // An unknown argument stops the command before any result: standard output stays empty although
  // the archives are in order.
  Outcome o = run({"module", "compare", "--also"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "unknown compare argument \"--also\"\n");
  o = run({"module", "compare"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, kCompareOK);
  EXPECT_EQ(o.err, "");

  // Re-indenting a GFF source changes nothing.
  auto area = gff::DocumentFromJSON(kArea);
  ASSERT_TRUE(area.has_value());
  // Four-space indentation and an extra blank line change the bytes of the file but not the
  // document it holds.
  dir.Write("src/areas/area01.are.json", *gff::MarshalJSON(*area, 4) + "\n\n");
  // Writing the file gave it the present time, later than the archive's. Without this step compare
  // would refuse the archive as stale before looking at contents.
  setMtime(dir("src/areas/area01.are.json"), kPast);
  o = run({"module", "compare"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, kCompareOK);
}

TEST_F(CompareExtractCLITest, CompareRefusesStaleArchives) {
  build();
  const std::string area = dir("src/areas/area01.are.json");
  const std::string asset = dir("assets/tga/alpha.tga");
  // Both times are taken from the files just built, since the checks below work at the exact
  // boundary: equal passes, one nanosecond more does not.
  const int64_t module = mtime(dir("build/demo.mod"));
  const int64_t manifest = mtime(dir("build/haks.json"));

  // Equal times pass, to the nanosecond.
  setMtime(area, module);
  setMtime(asset, manifest);
  EXPECT_EQ(run({"module", "compare"}).code, 0);

  // One nanosecond past the module archive is enough to be refused, which shows that times are not
  // rounded to seconds.
  setMtime(area, module + 1);
  Outcome o = run({"module", "compare"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "built archives are older than source file " + area +
                       "; run kilncraft module build or kilncraft hak build before compare\n");
  // Puts the area back at the passing limit, so that the asset is the only stale file in the next
  // check and the one the message must name.
  setMtime(area, module);

  // An asset is held against the HAK manifest, not the module archive.
  setMtime(asset, manifest + 1);
  o = run({"module", "compare"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "built archives are older than source file " + asset +
                       "; run kilncraft module build or kilncraft hak build before compare\n");
  setMtime(asset, kPast);

  // Editing an area and rebuilding only the module is enough, although the
  // reused HAK archive keeps its old time.
  setMtime(dir("build/core.hak"), kPast + 5);
  setMtime(dir("build/haks.json"), kPast + 5);
  dir.Write("src/areas/area01.are.json",
            doc("ARE ", {field("Tag", "CExoString", "\"area01\""), field("Width", "Int", "2")}));
  ASSERT_EQ(run({"module", "build-module"}).code, 0);
  o = run({"module", "compare"});
  EXPECT_EQ(o.code, 0) << o.err;

  // A missing archive is still looked up, and the hint names what builds
  // it: a plan-only HAK build leaves the manifest and removes the archives.
  const struct {
    std::vector<std::string> before;  // the command that leaves the archive out
    std::string archive, hint;
  } cases[] = {
      {{"hak", "build", "--plan-only"}, "build/core.hak",
       "the archive is built by `kilncraft hak build` (a `--plan-only` run builds none)"},
      {{}, "build/demo.mod", "the archive is built by `kilncraft module build`"},
  };
  for (const auto& c : cases) {
    // Each case removes an archive, so both are rebuilt first. This also brings the inputs back to
    // the past, leaving the missing archive as the only problem.
    build();
    // With no command given, the case deletes the archive directly; otherwise the command itself
    // is expected to leave it out.
    if (c.before.empty()) {
      fs::remove(dir(c.archive));
    } else {
      ASSERT_EQ(run(c.before).code, 0);
    }
    // Makes sure the case is set up as meant: were the archive still there, the compare below
    // would be testing something else.
    ASSERT_FALSE(fs::exists(dir(c.archive)));
    o = run({"module", "compare"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "stat archive " + dir(c.archive) + ": stat " + dir(c.archive) +
                         ": no such file or directory\nhint: " + c.hint + "\n");
  }
}

TEST_F(CompareExtractCLITest, CompareReportsEveryDifference) {
  build();
  // One change of each kind: hello.nss differs, new.nss exists only as a source, and bye.nss
  // exists only in the archive. The module is deliberately not rebuilt.
  dir.Write("src/scripts/hello.nss", "void main() { changed(); }\n");
  dir.Write("src/scripts/new.nss", "void main() {}\n");
  fs::remove(dir("src/scripts/bye.nss"));
  // The two files just written would count as newer than the archive, and compare would stop at
  // that instead of listing the differences.
  setMtime(dir("src/scripts/hello.nss"), kPast);
  setMtime(dir("src/scripts/new.nss"), kPast);
  Outcome o = run({"module", "compare"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  // All three differences come from one run, in the order mismatch, missing, extra, and the whole
  // text is compared, so a fourth line would fail the test.
  EXPECT_EQ(o.err,
            "resource content mismatch: hello.nss\nmissing resource in built archives: new.nss\n"
            "unexpected extra resource in built archives: bye.nss\n");
}

// Of the nine resources, six sources and two assets are written; the palette is the one skipped.
const std::string kExtractFirst =
    "Extract ----------\nproject: Demo\nmodule: build/demo.mod\nhak archives: 1\nwritten: 8\noverwritten: 0\n"
    "removed: 0\nskipped: 1\n";
const std::string kExtractAgain =
    "Extract ----------\nproject: Demo\nmodule: build/demo.mod\nhak archives: 1\nwritten: 0\noverwritten: 0\n"
    "removed: 0\nskipped: 9\n";

TEST_F(CompareExtractCLITest, ExtractIntoEmptiedTrees) {
  build();
  // Taken before the trees are emptied, because the expected text below is worked out from the
  // original source.
  const std::string sword = Slurp(dir("src/blueprints/items/sword.uti.json"));
  emptyTrees();
  Outcome o = run({"module", "extract", "demo.mod", "core.hak"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, kExtractFirst);
  EXPECT_EQ(listFiles(dir("src")),
            (std::vector<std::string>{"areas/area01.are.json", "blueprints/items/sword.uti.json",
                                      "dialogs/greet.dlg.json", "module/module.ifo.json",
                                      "palettes/itempalcus.itp.json", "scripts/bye.nss", "scripts/hello.nss"}));
  // The assets come back in folders named after their extension, which here are the same places
  // they were packed from.
  EXPECT_EQ(listFiles(dir("assets")), (std::vector<std::string>{"mdl/beta.mdl", "tga/alpha.tga"}));
  EXPECT_EQ(Slurp(dir("assets/tga/alpha.tga")), "alpha texture");
  EXPECT_EQ(Slurp(dir("src/scripts/hello.nss")), "void main() {}\n");
  EXPECT_EQ(Slurp(dir("src/palettes/itempalcus.itp.json")), kPalette);  // never written

  // Two-space GFF JSON with one final line feed.
  const std::string text = Slurp(dir("src/blueprints/items/sword.uti.json"));
  auto want = gff::DocumentFromJSON(sword);
  ASSERT_TRUE(want.has_value());
  EXPECT_EQ(text, *gff::MarshalJSON(*want, 2) + "\n");
  // The check above takes its expected text from `MarshalJSON`; this literal pins the two-space
  // layout and the leading key without relying on that function.
  EXPECT_TRUE(text.starts_with("{\n  \"file_type\": \"UTI \"")) << text;
  struct stat st{};
  ASSERT_EQ(::stat(dir("src/areas/area01.are.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A second run touches nothing.
  const auto before = stamps(dir("src"));
  const auto assetsBefore = stamps(dir("assets"));
  o = run({"module", "extract", "demo.mod", "core.hak"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, kExtractAgain);
  EXPECT_EQ(stamps(dir("src")), before);
  EXPECT_EQ(stamps(dir("assets")), assetsBefore);

  // The extracted trees build and compare as before.
  for (const auto& [path, _] : stamps(dir("src"))) setMtime(path, kPast);
  for (const auto& [path, _] : stamps(dir("assets"))) setMtime(path, kPast);
  ASSERT_EQ(run({"module", "build-module"}).code, 0);
  o = run({"module", "compare"});
  EXPECT_EQ(o.out, kCompareOK) << o.err;
}

TEST_F(CompareExtractCLITest, ExtractHAKKeepsAssetsWhereTheManifestRecordsThem) {
  // A texture kept at a place of the user's own, packed into the HAK: the
  // HAK manifest records it there, so extracting the HAK alone leaves it in
  // place and makes no copy at the usual place; a second HAK build works.
  dir.Write("assets/a/tex.tga", "texture");
  build();
  Outcome o = run({"module", "extract", "core.hak"});
  ASSERT_EQ(o.code, 0) << o.err;
  // The three skipped files are tex.tga, alpha.tga and beta.mdl. The module line is empty because
  // no module archive was named, and nothing is removed from src on account of a HAK alone.
  EXPECT_EQ(o.out,
            "Extract ----------\nproject: Demo\nmodule: \nhak archives: 1\nwritten: 0\noverwritten: 0\nremoved: 0\n"
            "skipped: 3\n");
  EXPECT_EQ(listFiles(dir("assets")), (std::vector<std::string>{"a/tex.tga", "mdl/beta.mdl", "tga/alpha.tga"}));
  EXPECT_EQ(run({"hak", "build"}).code, 0);
}

TEST_F(CompareExtractCLITest, HAKBlueprintsAndScriptsRoundTripAsAssets) {
  // A content HAK holding a blueprint, a script and a texture: extracted
  // into emptied assets (no manifest: each at <ext>/name.ext), the source
  // tree untouched, and packed again byte for byte.
  writeConfig("inventory:\n  asset_extensions: [.mdl, .nss, .tga, .uti]\n");
  auto item = gff::DocumentFromJSON(kSword);
  ASSERT_TRUE(item.has_value());
  auto itemBytes = gff::Encode(*item);
  ASSERT_TRUE(itemBytes.has_value());
  fs::remove(dir("assets/mdl/beta.mdl"));
  // Assets are packed as they are, so this one is the binary form of the item, unlike the JSON
  // kept under src.
  dir.Write("assets/blueprints/relic.uti", *itemBytes);
  dir.Write("assets/scripts/inc_relic.nss", "void relic() {}\n");
  build();
  const std::string hak = Slurp(dir("build/core.hak"));
  auto packed = erf::Read(hak);
  ASSERT_TRUE(packed.has_value());
  // The script, the texture and the blueprint; beta.mdl was removed above to keep the set to these
  // three.
  ASSERT_EQ(packed->Resources.size(), 3u);

  fs::remove_all(dir("assets"));
  // With the manifest present, extraction would follow the places recorded there, such as
  // blueprints/relic.uti, and the rule of one folder per extension would not be tested.
  fs::remove(dir("build/haks.json"));
  const auto sources = stamps(dir("src"));
  Outcome o = run({"module", "extract", "core.hak"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(listFiles(dir("assets")),
            (std::vector<std::string>{"nss/inc_relic.nss", "tga/alpha.tga", "uti/relic.uti"}));
  EXPECT_EQ(Slurp(dir("assets/uti/relic.uti")), *itemBytes);
  EXPECT_EQ(stamps(dir("src")), sources);

  // Removed so that the bytes compared below come from a new packing and not from the file left by
  // the first build.
  fs::remove(dir("build/core.hak"));
  o = run({"hak", "build"});
  ASSERT_EQ(o.code, 0) << o.err;
  // The files now lie in other folders than at the first build, so equal bytes also show that the
  // folder of an asset does not affect the archive.
  EXPECT_EQ(Slurp(dir("build/core.hak")), hak);
}

TEST_F(CompareExtractCLITest, ExtractPlansBeforeItWrites) {
  build();
  const auto before = stamps(dir("src"));
  // A HAK manifest that cannot be read: nothing is written, and no result.
  const std::string manifest = Slurp(dir("build/haks.json"));
  dir.Write("build/haks.json", "{\"haks\": [}");
  // Gives the extraction something it would have to write. The file still being absent afterwards
  // shows that the unreadable manifest stopped the run during planning.
  fs::remove(dir("src/scripts/hello.nss"));
  Outcome o = run({"module", "extract", "demo.mod", "core.hak"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(o.err.starts_with("parse previous hak manifest " + dir("build/haks.json") + ": ")) << o.err;
  EXPECT_TRUE(o.err.ends_with("\nnothing was written: 1 problem found while planning\n")) << o.err;
  EXPECT_FALSE(fs::exists(dir("src/scripts/hello.nss")));

  // A failure while writing: what was written is still told.
  dir.Write("build/haks.json", manifest);
  // An archive in which one resource cannot be decoded and another can be written. Type 2012 comes
  // out as .are and type 3 as .tga, as the checks below show.
  erf::StringSink sink;
  ASSERT_TRUE(erf::Write(sink, erf::New("MOD", {erf::Resource{.Name = "broken", .Type = 2012, .Data = "not gff"},
                                               erf::Resource{.Name = "fresh", .Type = 3, .Data = "pixels"}}))
                  .has_value());
  dir.Write("build/extra.mod", sink.out);
  o = run({"module", "extract", "extra.mod"});
  EXPECT_EQ(o.code, 1);
  // The count of one is fresh.tga, written although the other resource failed. There is no HAK
  // line, because no HAK took part.
  EXPECT_EQ(o.out,
            "Extract ----------\nproject: Demo\nmodule: build/extra.mod\nwritten: 1\noverwritten: 0\nremoved: 0\n"
            "skipped: 0\n");
  EXPECT_TRUE(o.err.starts_with("decode gff broken.are: ")) << o.err;
  EXPECT_EQ(Slurp(dir("assets/tga/fresh.tga")), "pixels");
  fs::remove(dir("assets/tga/fresh.tga"));
  dir.Write("src/scripts/hello.nss", "void main() {}\n");
  // With hello.nss put back, the count is seven again. None of the other six sources is in
  // extra.mod, so the failed run did not clear them away as stale.
  EXPECT_EQ(stamps(dir("src")).size(), before.size());
}

TEST_F(CompareExtractCLITest, ExtractDefaultsToTheModuleArchive) {
  build();
  // The sources were not in their canonical form: the area differs only in
  // layout and stays, the others are rewritten. Only the source tree is
  // touched, so the assets stay.
  Outcome o = run({"module", "extract"});
  ASSERT_EQ(o.code, 0) << o.err;
  // Of the module's seven resources, the module, item and dialog files are overwritten. The area,
  // the palette and the two scripts make up the four skipped.
  EXPECT_EQ(o.out,
            "Extract ----------\nproject: Demo\nmodule: build/demo.mod\nwritten: 0\noverwritten: 3\nremoved: 0\n"
            "skipped: 4\n");
  EXPECT_EQ(Slurp(dir("src/areas/area01.are.json")), kArea);
  EXPECT_TRUE(fs::exists(dir("assets/tga/alpha.tga")));

  // The placeholder is filled from the configuration, where resref is demo, so this names the same
  // demo.mod. The three files rewritten before are now in the written form, hence seven skipped.
  o = run({"module", "extract", "{module.resref}.mod"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "Extract ----------\nproject: Demo\nmodule: build/demo.mod\nwritten: 0\noverwritten: 0\nremoved: 0\n"
            "skipped: 7\n");
}

TEST_F(CompareExtractCLITest, ExtractPatternErrors) {
  build();
  // The file must exist, or the pattern would match nothing and give a different error from the
  // one about ERF archives.
  dir.Write("build/x.erf", "not read");
  const auto before = stamps(dir("src"));
  struct Case {
    std::vector<std::string> patterns;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"../x.mod"}, "extract archive pattern \"../x.mod\" must not escape paths.build"},
      {{"/x.mod"}, "extract archive pattern \"/x.mod\" must be relative to paths.build"},
      {{"demo.mod", "nomatch*.mod"}, "extract archive pattern \"nomatch*.mod\" matched no files under " + dir("build")},
      {{"*.json"}, "extract archive \"haks.json\" uses unsupported extension \".json\""},
      // The build lock the build left is never taken for an archive.
      {{"*.lock"}, "extract archive pattern \"*.lock\" matched no files under " + dir("build")},
      {{"x.erf"}, "extract archive \"x.erf\" is an .erf; ERF extraction is unsafe because ERFs lack module.ifo "
                  "context"},
      {{"  "}, "extract archive pattern must not be empty"},
  };
  // The first case goes through the program, the others run in-process.
  for (const Case& c : cases) {
    // Compares addresses to find the first case. This works because the loop variable is a
    // reference into `cases`; with a copy the addresses would differ and the program would not be
    // run at all.
    const bool program = &c == &cases.front();
    std::vector<std::string> args{"extract"};
    if (program) args = {"module", "extract"};
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    Outcome o = program ? run(args) : runHere(args);
    EXPECT_EQ(o.code, 1) << c.err;
    EXPECT_EQ(o.out, "");
    // The whole of standard error is compared, so each bad pattern gives exactly one line, even
    // when a valid demo.mod stands beside it.
    EXPECT_EQ(o.err, c.err + "\n");
  }
  // Checked once after the loop, which covers all the cases together: none of them touched a
  // source.
  EXPECT_EQ(stamps(dir("src")), before);

  // A missing build directory is reported as such, not as a pattern that matched no files.
  fs::remove_all(dir("build"));
  Outcome o = run({"module", "extract"});
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(o.err.starts_with("scan build directory " + dir("build") + ": lstat " + dir("build") +
                                ": no such file or directory"))
      << o.err;
}

TEST_F(CompareExtractCLITest, ExtractRemovesStaleSources) {
  build();
  dir.Write("src/old/deep/gone.uti.json", kSword);
  dir.Write("src/scripts/gone.nss", "x");
  dir.Write("assets/tga/kept.tga", "x");  // the assets tree is not touched
  Outcome o = run({"module", "extract", "demo.mod"});
  ASSERT_EQ(o.code, 0) << o.err;
  // The two removed are gone.uti.json and gone.nss, which have no resource in demo.mod.
  EXPECT_NE(o.out.find("removed: 2\n"), std::string::npos) << o.out;
  EXPECT_FALSE(fs::exists(dir("src/old")));  // emptied folders go too
  EXPECT_FALSE(fs::exists(dir("src/scripts/gone.nss")));
  EXPECT_TRUE(fs::exists(dir("src/scripts/hello.nss")));
  EXPECT_TRUE(fs::exists(dir("src/palettes/itempalcus.itp.json")));
  EXPECT_TRUE(fs::exists(dir("assets/tga/kept.tga")));

  // Without clean-up nothing is removed.
  writeConfig("extract:\n  cleanup_stale: false\n");
  // As stale as the files removed above, since demo.mod does not hold it; only the setting keeps
  // it in place.
  dir.Write("src/scripts/kept.nss", "x");
  o = run({"module", "extract"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("removed: 0\n"), std::string::npos) << o.out;
  EXPECT_TRUE(fs::exists(dir("src/scripts/kept.nss")));
}

TEST_F(CompareExtractCLITest, ExtractReportsAssetsOutsideTheInventory) {
  build();
  erf::StringSink sink;
  ASSERT_TRUE(erf::Write(sink, erf::New("HAK", {erf::Resource{.Name = "onload", .Type = 2010, .Data = "ncs"}}))
                  .has_value());
  dir.Write("build/scripts.hak", sink.out);
  Outcome o = run({"module", "extract", "demo.mod", "*.hak"});
  ASSERT_EQ(o.code, 0) << o.err;
  // The message goes to standard error as a warning; the exit code stays 0 and the file is written
  // all the same.
  EXPECT_EQ(o.err,
            "warning: 1 extracted .ncs files are not in inventory.asset_extensions, so no build packs them; add "
            "\".ncs\" to inventory.asset_extensions\n");
  // Ten resources in all: onload.ncs is written, three module sources are overwritten, and the six
  // skipped are the other four module sources and the two assets from core.hak.
  EXPECT_EQ(o.out,
            "Extract ----------\nproject: Demo\nmodule: build/demo.mod\nhak archives: 2\nwritten: 1\n"
            "overwritten: 3\nremoved: 0\nskipped: 6\noutside inventory: 1\n");
  EXPECT_EQ(Slurp(dir("assets/ncs/onload.ncs")), "ncs");
}

TEST_F(CompareExtractCLITest, ConsumingArchives) {
  struct Case {
    std::string config;
    std::vector<std::string> deleted;  // under build/
  };
  // The fourth case shows which setting wins: `consume_archives: false` keeps the module archive
  // even though its own setting asks for deletion.
  const std::vector<Case> cases = {
      {"extract:\n  consume_archives: true\n", {"core.hak", "demo.mod"}},
      // The HAK holds nothing but ignored types, which the assets tree still
      // holds (a skipped type is never stale): it goes too.
      {"extract:\n  consume_archives: true\n  ignore_extensions: [tga, mdl]\n", {"core.hak", "demo.mod"}},
      {"extract:\n  delete_module_archive_after_success: true\n", {"demo.mod"}},
      {"extract:\n  consume_archives: false\n  delete_module_archive_after_success: true\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    writeConfig(c.config);
    // Rebuilds what the previous case may have deleted, in-process because it is repeated for
    // every case.
    build(true);
    Outcome o = runHere({"extract", "demo.mod", "core.hak"});
    ASSERT_EQ(o.code, 0) << o.err;
    const bool some = !c.deleted.empty();
    // When nothing is deleted the summary has no such line at all; for those cases this looks for
    // a count of 0 and expects not to find it.
    EXPECT_EQ(o.out.find("deleted archives: " + std::to_string(c.deleted.size()) + "\n") != std::string::npos,
              some)
        << c.config << o.out;
    for (const std::string name : {"core.hak", "demo.mod"}) {
      const bool gone = std::find(c.deleted.begin(), c.deleted.end(), name) != c.deleted.end();
      EXPECT_EQ(fs::exists(dir("build/" + name)), !gone) << c.config << name;
    }
  }

  // Any error keeps every archive.
  writeConfig("extract:\n  consume_archives: true\n");
  build();
  erf::StringSink sink;
  ASSERT_TRUE(erf::Write(sink, erf::New("MOD", {erf::Resource{.Name = "bad", .Type = 2012, .Data = "not gff"}}))
                  .has_value());
  dir.Write("build/extra.mod", sink.out);
  // The patterns take in three archives: core.hak, demo.mod and extra.mod. Only the last holds a
  // bad resource, yet all three must remain.
  Outcome o = run({"module", "extract", "*.hak", "*.mod"});
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(o.err.starts_with("decode gff bad.are: ")) << o.err;
  EXPECT_TRUE(fs::exists(dir("build/core.hak")));
  EXPECT_TRUE(fs::exists(dir("build/demo.mod")));
  EXPECT_TRUE(fs::exists(dir("build/extra.mod")));
}

// Adds a UTI resource `dream` of these fields to build/demo.mod.
void addDreamItem(testkit::TempDir& dir, std::vector<gff::Field> fields) {
  gff::Document d;
  d.FileType = "UTI ";
  d.FileVersion = "V3.2";
  d.Root.Type = 0xFFFFFFFF;
  d.Root.Fields = std::move(fields);
  auto bytes = gff::Encode(d);
  ASSERT_TRUE(bytes.has_value());
  // Works on the archive already in the build directory, so `build` has to come first. All
  // existing resources are carried over and the new one is added at the end.
  auto mod = erf::Read(Slurp(dir("build/demo.mod")));
  ASSERT_TRUE(mod.has_value());
  std::vector<erf::Resource> resources = mod->Resources;
  resources.push_back(erf::Resource{.Name = "dream", .Type = 2025, .Data = *bytes});
  erf::StringSink sink;
  ASSERT_TRUE(erf::Write(sink, erf::New("MOD", resources)).has_value());
  // The archive now holds an item that has no source, and its time is that of this write.
  dir.Write("build/demo.mod", sink.out);
}

TEST_F(CompareExtractCLITest, Windows1252TextsKeepTheirBytes) {
  build();
  // "Träume" in Windows-1252, as older modules store it.
  addDreamItem(dir, {gff::NewField("Tag", gff::StringValue{"dream"}),
                     gff::NewField("Description", gff::StringValue{"Tr\xE4ume"}),
                     gff::NewField("LocalizedName", gff::LocString{0xFFFFFFFF, {{0, "Tr\xE4ume"}}, false})});
  Outcome o = run({"module", "extract", "demo.mod", "core.hak"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out.find("lossy texts"), std::string::npos) << o.out;
  const std::string json = Slurp(dir("src/blueprints/items/dream.uti.json"));
  // The one byte E4 becomes the two bytes C3 A4 in the JSON, which is UTF-8; the mark beside the
  // value records how to turn it back.
  EXPECT_NE(json.find("\"value\": \"Tr\xC3\xA4ume\",\n        \"encoding\": \"windows-1252\""), std::string::npos)
      << json;

  // The rebuilt resource holds the same bytes: compare finds nothing.
  const auto dream = [&] {
    auto mod = erf::Read(Slurp(dir("build/demo.mod")));
    EXPECT_TRUE(mod.has_value());
    for (const auto& r : mod->Resources) {
      if (r.Name == "dream" && r.Type == 2025) return r.Data.str();
    }
    return std::string();
  };
  // Must be read before the module build below replaces the archive.
  const std::string original = dream();
  setMtime(dir("src/blueprints/items/dream.uti.json"), kPast);
  ASSERT_EQ(run({"module", "build-module"}).code, 0);
  EXPECT_EQ(dream(), original);
  o = run({"module", "compare"});
  EXPECT_EQ(o.code, 0) << o.err;

  // The same text without the mark would be written as UTF-8: other bytes.
  std::string edited = Slurp(dir("src/blueprints/items/dream.uti.json"));
  // The mark includes the comma before it, so cutting it out leaves valid JSON. Only the first one
  // found is cut, and one changed field is enough to make the resource differ.
  const std::string mark = ",\n        \"encoding\": \"windows-1252\"";
  edited.erase(edited.find(mark), mark.size());
  dir.Write("src/blueprints/items/dream.uti.json", edited);
  setMtime(dir("src/blueprints/items/dream.uti.json"), kPast);
  o = run({"module", "compare"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "resource content mismatch: dream.uti\n");
}

TEST_F(CompareExtractCLITest, ResRefsThatAreNotUTF8AreReported) {
  build();
  addDreamItem(dir, {gff::NewField("Tag", gff::StringValue{"dream"}),
                     gff::NewField("TemplateResRef", gff::ResRefValue{"tr\xE4ume"})});
  const std::string warnings =
      "warning: " + dir("build/demo.mod") +
      ": dream.uti: field \"TemplateResRef\" holds text that is not UTF-8 (stored with U+FFFD)\n";
  Outcome o = run({"module", "extract", "demo.mod", "core.hak"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, warnings);
  EXPECT_TRUE(o.out.ends_with("\nlossy texts: 1\n")) << o.out;
  // The source holds the replacement character as a JSON escape, so the original byte E4 can no
  // longer be recovered from it.
  EXPECT_NE(Slurp(dir("src/blueprints/items/dream.uti.json")).find("\"tr\\ufffdume\""), std::string::npos);

  // Compare tells the same before its verdict on the archive's resource,
  // whose text the source lost.
  for (const auto& [path, _] : stamps(dir("src"))) setMtime(path, kPast);
  // The extracted sources are newer than the archive. They are moved back in time instead of
  // rebuilding, because a rebuild would replace the very resource whose original byte the
  // comparison needs.
  for (const auto& [path, _] : stamps(dir("assets"))) setMtime(path, kPast);
  o = run({"module", "compare"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, warnings + "resource content mismatch: dream.uti\n");
}

}  // namespace
}  // namespace kilncraft::app
