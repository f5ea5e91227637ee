// The source inventory scan, the project path accessors and HAK selection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "base/fileio.hpp"
#include "base/held_dir.hpp"

#include "kit/kit.hpp"
#include "project_test_util.hpp"

namespace kilncraft::project {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ScratchProject;

// ---------------------------------------------------------------- scan

TEST(ScanTest, ListsSourcesScriptsAssetsAndInnerExtensions) {
  ScratchProject p("module: {name: Demo, resref: demo}\npaths: {source: src, assets: assets}\n");
  const auto& d = p.dir();
  for (const char* f : {"src/module.ifo.json", "src/area01.are.json", "src/readme.json", "src/nw_test.nss",
                        "src/UPPER.UTC.JSON", "src/notes.txt", "src/dir/sub/x.dlg.json", "src/.hidden/h.uti.json",
                        "src/S.NSS", "assets/a.TGA", "assets/m/b.mdl", "assets/m.tga", "assets/c.txt",
                        "assets/noext"}) {
    d.Write(f, "x");
  }
  // A link to a directory is listed under its own name, never followed.
  std::filesystem::create_directory_symlink(d("src/dir"), d("src/link.utp.json"));

  Project proj = p.MustLoad();
  ASSERT_TRUE(proj.Scan()) << "scan";
  EXPECT_THAT(proj.Inventory.SourceFiles,
              ElementsAre(".hidden/h.uti.json", "UPPER.UTC.JSON", "area01.are.json", "dir/sub/x.dlg.json",
                          "link.utp.json", "module.ifo.json", "readme.json"));
  EXPECT_THAT(proj.Inventory.ScriptFiles, ElementsAre("S.NSS", "nw_test.nss"));
  // Byte order: "m.tga" before "m/b.mdl", which the walk meets first.
  EXPECT_THAT(proj.Inventory.AssetFiles, ElementsAre("a.TGA", "m.tga", "m/b.mdl"));
  EXPECT_THAT(proj.Inventory.Extensions, ElementsAre(".are", ".dlg", ".ifo", ".uti", ".utp"));
  Inventory::Summary report = proj.Inventory.Report();
  EXPECT_EQ(report.SourceFiles, 7u);
  EXPECT_EQ(report.ScriptFiles, 2u);
  EXPECT_EQ(report.AssetFiles, 3u);
  EXPECT_EQ(report.Extensions.size(), 5u);
}

TEST(ScanTest, SourceTreeAtTheRootIsNotWalked) {
  for (const char* yaml : {"module: {name: Demo}\n", "paths: {source: .}\n", "paths: {source: 'a/..'}\n"}) {
    ScratchProject p(yaml);
    p.dir().Write("module.ifo.json", "{}");
    Project proj = p.MustLoad();
    ASSERT_TRUE(proj.Scan());
    EXPECT_THAT(proj.Inventory.SourceFiles, IsEmpty()) << yaml;
    EXPECT_THAT(proj.Inventory.Extensions, IsEmpty()) << yaml;
  }
}

TEST(ScanTest, MissingTreesAreEmpty) {
  ScratchProject p("paths: {source: nosrc, assets: noassets}\n");
  Project proj = p.MustLoad();
  ASSERT_TRUE(proj.Scan());
  EXPECT_THAT(proj.Inventory.SourceFiles, IsEmpty());
  EXPECT_THAT(proj.Inventory.AssetFiles, IsEmpty());
}

TEST(ScanTest, ConfiguredAssetExtensionsDecide) {
  ScratchProject p("paths: {assets: assets}\ninventory: {asset_extensions: [TXT]}\n");
  p.dir().Write("assets/a.tga", "x");
  p.dir().Write("assets/b.Txt", "x");
  Project proj = p.MustLoad();
  ASSERT_TRUE(proj.Scan());
  EXPECT_THAT(proj.Inventory.AssetFiles, ElementsAre("b.Txt"));
}

// Root reads anything: the scan runs in a child without privileges. A failed
// scan keeps the inventory it had.
TEST(ScanTest, UnreadableSubdirectoryFailsTheScan) {
  ScratchProject p("paths: {source: src}\n");
  p.dir().Write("src/a.utc.json", "{}");
  p.dir().Write("src/locked/b.utc.json", "{}");
  ::chmod(p.dir()("src/locked").c_str(), 0);
  ::chmod(p.root().c_str(), 0755);
  Project proj = p.MustLoad();
  proj.Inventory.SourceFiles = {"kept.json"};
  const std::string got = testkit::RunAsNobody([&] {
    auto st = proj.Scan();
    std::string out = st ? "scanned" : st.error().text();
    for (const auto& f : proj.Inventory.SourceFiles) out += "\n" + f;
    return out;
  });
  ::chmod(p.dir()("src/locked").c_str(), 0755);
  EXPECT_EQ(got, "scan source tree: open " + p.root() + "/src/locked: permission denied\nkept.json");
}

// A folder of the source or asset tree, or a tree itself, that is a link:
// the scan lists nothing behind it, so the trees are refused as a whole,
// naming the link and where it leads. A link to a file is read.
TEST(ScanTest, LinkedFoldersInTheTreesAreRefused) {
  testkit::TempDir outside;
  const std::string shared = std::filesystem::canonical(outside.path()).string() + "/shared";
  outside.Write("shared/t.tga", "x");
  struct Case {
    // target: relative to the project root, or "@" for the shared folder
    // outside; with a leading "!", a place where nothing is (a drive not
    // mounted): the link leads nowhere.
    std::string link, target;
    std::string want;
    std::string paths = "{source: src, assets: assets}";
  };
  const std::string unmounted = outside.path() + "/unmounted";
  const std::string notRead = "and the %s tree is not read through links\nhint: ";
  const auto why = [&](const std::string& tree) {
    std::string out = notRead;
    return out.replace(out.find("%s"), 2, tree);
  };
  const Case cases[] = {
      {"assets", "real-assets",
       "paths.assets \"assets\" is a link (assets -> real-assets), " + why("assets") +
           "set paths.assets in modbench.yaml to the folder the link points to (\"real-assets\")"},
      {"assets", "@",
       "paths.assets \"assets\" is a link (assets -> " + shared + "), " + why("assets") +
           "move the folder the link points to (\"" + shared + "\") to assets, in place of the link"},
      {"assets/textures", "real-textures",
       "assets/textures is a link (assets/textures -> real-textures), " + why("assets") +
           "move the folder the link points to (\"real-textures\") to assets/textures, in place of the link"},
      {"src/areas", "real-areas",
       "src/areas is a link (src/areas -> real-areas), " + why("source") +
           "move the folder the link points to (\"real-areas\") to src/areas, in place of the link"},
      {"src/areas", "@",
       "src/areas is a link (src/areas -> " + shared + "), " + why("source") + "move the folder the link points to (\"" +
           shared + "\") to src/areas, in place of the link"},
      {"src", "real-src",
       "paths.source \"src\" is a link (src -> real-src), " + why("source") +
           "set paths.source in modbench.yaml to the folder the link points to (\"real-src\")"},
      {"assets", "!" + unmounted,
       "paths.assets \"assets\" is a link (assets -> " + unmounted + "), " + why("assets") +
           "the link leads nowhere: nothing is at \"" + unmounted +
           "\" (a drive not mounted?); put the folder itself at assets, in place of the link"},
      {"src", "!gone-src",
       "paths.source \"src\" is a link (src -> gone-src), " + why("source") +
           "the link leads nowhere: nothing is at \"gone-src\" (a drive not mounted?); put the folder itself at src, "
           "in place of the link"},
      // A link on the root's way that leads nowhere: the tree cannot be told
      // from a missing one.
      {"mnt", "!" + unmounted,
       "paths.assets \"mnt/assets\" lies behind a link that leads nowhere (mnt -> " + unmounted +
           ")\nhint: the link leads nowhere: nothing is at \"" + unmounted +
           "\" (a drive not mounted?); mount it, or correct paths.assets in modbench.yaml",
       "{source: src, assets: mnt/assets}"},
      {"mnt", "!gone",
       "paths.source \"mnt/src\" lies behind a link that leads nowhere (mnt -> gone)\nhint: the link leads "
       "nowhere: nothing is at \"gone\" (a drive not mounted?); mount it, or correct paths.source in modbench.yaml",
       "{source: mnt/src, assets: assets}"},
  };
  for (const Case& c : cases) {
    ScratchProject p("module: {name: Demo, resref: demo}\npaths: " + c.paths + "\n");
    const auto& d = p.dir();
    d.Write("src/module/module.ifo.json", "{}");
    d.Write("assets/a.tga", "x");
    // A link to a file is read as that file.
    d.Write("real-b.tga", "x");
    std::filesystem::create_symlink(d("real-b.tga"), d("assets/b.tga"));
    const bool nowhere = c.target.starts_with("!");
    const std::string target = c.target == "@" ? shared : nowhere ? c.target.substr(1) : d(c.target);
    if (c.target != "@" && !nowhere) d.Write(c.target + "/x.tga", "x");
    if (std::filesystem::exists(d(c.link))) std::filesystem::rename(d(c.link), d(c.link) + ".was");
    std::filesystem::create_directory_symlink(target, d(c.link));
    Project proj = p.MustLoad();
    ASSERT_TRUE(proj.Scan()) << c.link;
    auto st = proj.RequireTreesReadWhole();
    ASSERT_FALSE(st) << c.link;
    EXPECT_EQ(st.error().text(), c.want);
  }
  ScratchProject p("module: {name: Demo, resref: demo}\npaths: {source: src, assets: assets}\n");
  p.dir().Write("real-b.tga", "x");
  p.dir().Write("assets/a.tga", "x");
  std::filesystem::create_symlink(p.dir()("real-b.tga"), p.dir()("assets/b.tga"));
  Project proj = p.MustLoad();
  ASSERT_TRUE(proj.Scan());
  EXPECT_THAT(proj.Inventory.AssetFiles, ElementsAre("a.tga", "b.tga"));
  EXPECT_TRUE(proj.RequireTreesReadWhole());

  // The refusal names where a link led when the walk met it, also when the
  // folder is back at its name by the time it is said (a link turned while
  // the command ran).
  {
    ScratchProject q("module: {name: Demo, resref: demo}\npaths: {source: source, assets: assets}\n");
    q.dir().Write("source/module/module.ifo.json", "{}");
    q.dir().Write("keep/x.nss", "x");
    std::filesystem::create_directory_symlink("../keep", q.dir()("source/scripts"));
    Project turned = q.MustLoad();
    ASSERT_TRUE(turned.Scan());
    std::filesystem::remove(q.dir()("source/scripts"));
    std::filesystem::create_directory(q.dir()("source/scripts"));
    auto st = turned.RequireTreesReadWhole();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "source/scripts is a link (source/scripts -> keep), " + why("source") +
                                     "move the folder the link points to (\"keep\") to source/scripts, in place of "
                                     "the link");
  }

  // A link on the root's way that leads somewhere, inside the project or
  // out of it (a drive mounted), is walked through; a folder missing below
  // it, every folder on the way real, is an empty tree.
  for (const std::string& to : {std::string("drive"), shared}) {
    SCOPED_TRACE(to);
    ScratchProject q("module: {name: Demo, resref: demo}\npaths: {source: mnt/src, assets: mnt/shared}\n");
    q.dir().Write("drive/shared/t.tga", "x");
    std::filesystem::create_directory_symlink(to == shared ? outside.path() : q.dir()(to), q.dir()("mnt"));
    Project mounted = q.MustLoad();
    ASSERT_TRUE(mounted.Scan());
    EXPECT_THAT(mounted.Inventory.AssetFiles, ElementsAre("t.tga"));
    EXPECT_TRUE(mounted.Inventory.SourceFiles.empty());
    EXPECT_TRUE(mounted.RequireTreesReadWhole());
  }
}

// A tree's root is held where the scan looked at it: one turned at its
// open (after the look) into a link, another folder, or nothing, is
// refused, naming what stands there now; nothing of it is listed.
TEST(ScanTest, ARootChangedAtItsHoldIsRefused) {
  testkit::TempDir outside;
  outside.Write("o/t.tga", "outside");
  struct Case {
    std::string tree, setting;  // the tree's folder and its setting
    std::function<void(const testkit::TempDir&)> turn;
    std::string now;  // what the refusal says stands there; ROOT and OUT stand for the folders
  };
  const auto moved = [](const std::string& tree) {
    return [tree](const testkit::TempDir& d) { std::filesystem::rename(d(tree), d(tree + ".was")); };
  };
  const Case cases[] = {
      {"assets", "assets",
       [&](const testkit::TempDir& d) {
         std::filesystem::rename(d("assets"), d("assets.was"));
         std::filesystem::create_directory_symlink(outside("o"), d("assets"));
       },
       "is now a link (ROOT/assets -> OUT/o)"},
      {"src", "source",
       [&](const testkit::TempDir& d) {
         std::filesystem::rename(d("src"), d("src.was"));
         std::filesystem::create_directory_symlink("assets", d("src"));
       },
       "is now a link (ROOT/src -> ROOT/assets)"},
      {"assets", "assets",
       [&](const testkit::TempDir& d) {
         std::filesystem::rename(d("assets"), d("assets.was"));
         std::filesystem::create_directory(d("assets"));
       },
       "is now another folder"},
      {"src", "source", moved("src"), "is gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    ScratchProject p("module: {name: Demo, resref: demo}\npaths: {source: src, assets: assets}\n");
    const auto& d = p.dir();
    d.Write("src/module/module.ifo.json", "{}");
    d.Write("assets/a.tga", "x");
    Project proj = p.MustLoad();
    int calls = 0;
    base::SetHeldFolderHookForTest([&](const std::string& dir) {
      if (dir == d(c.tree) && ++calls == 1) c.turn(d);  // before the open
    });
    auto st = proj.Scan();
    base::SetHeldFolderHookForTest(nullptr);
    ASSERT_FALSE(st);
    std::string now = c.now;
    for (auto [from, to] : {std::pair<std::string, std::string>{"ROOT", d.path()}, {"OUT", outside.path()}}) {
      if (const size_t at = now.find(from); at != std::string::npos) now.replace(at, from.size(), to);
      if (const size_t at = now.find(from); at != std::string::npos) now.replace(at, from.size(), to);
    }
    EXPECT_EQ(st.error().text(), "refusing to read the " + std::string(c.setting) + " tree: " + d(c.tree) +
                                     " (paths." + c.setting + " \"" + c.tree +
                                     "\") was a folder when the command looked at it, and " + now +
                                     "\nhint: it was moved or replaced while the command ran; run the command again "
                                     "once it is back in place");
    EXPECT_TRUE(proj.Inventory.AssetFiles.empty());
    EXPECT_FALSE(proj.AssetsTree);
  }
}

// The configured trees kept inside the module source (the topdata source,
// its wiki source, the assets) are no part of the module: the scan leaves
// them out. A folder that only begins like one is read.
TEST(ScanTest, TreesNestedInTheSourceTreeAreLeftOut) {
  ScratchProject p("module: {name: Demo, resref: demo}\n"
                   "paths: {source: src, assets: src/art}\ntopdata: {source: src/topdata, "
                   "wiki: {source: src/wikisrc}}\n");
  for (const char* f : {"src/module/module.ifo.json", "src/topdata/base_dialog.json", "src/topdata/data/x.json",
                        "src/wikisrc/data.json", "src/art/a.tga", "src/art/b.json", "src/topdatax/c.utc.json"}) {
    p.dir().Write(f, "{}");
  }
  // A link inside a tree left out is no part of the module either: the
  // topdata tree's rule names it.
  std::filesystem::create_directory_symlink(p.dir()("src/module"), p.dir()("src/topdata/data/linked"));
  Project proj = p.MustLoad();
  ASSERT_TRUE(proj.Scan());
  EXPECT_THAT(proj.Inventory.SourceFiles, ElementsAre("module/module.ifo.json", "topdatax/c.utc.json"));
  EXPECT_THAT(proj.Inventory.AssetFiles, ElementsAre("a.tga"));
  EXPECT_THAT(proj.Inventory.LinkedFolders, IsEmpty());
  auto st = proj.RequireTreesReadWhole();
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text(), ::testing::StartsWith("src/topdata/data/linked is a link (src/topdata/data/linked -> "
                                                       "src/module), and the topdata tree"));

  // Named through a link that leads into the module source, the topdata
  // tree is left out all the same.
  ScratchProject q("module: {name: Demo, resref: demo}\npaths: {source: source}\n"
                   "topdata: {source: tdl, wiki: {source: tdl/wiki}}\n");
  for (const char* f : {"source/module/module.ifo.json", "source/topdata/base_dialog.json",
                        "source/topdata/wiki/data.json"}) {
    q.dir().Write(f, "{}");
  }
  std::filesystem::create_directory_symlink("source/topdata", q.dir()("tdl"));
  Project linked = q.MustLoad();
  ASSERT_TRUE(linked.Scan());
  EXPECT_THAT(linked.Inventory.SourceFiles, ElementsAre("module/module.ifo.json"));
  EXPECT_TRUE(linked.RequireTreesReadWhole());
}

// What the topdata builds read is held to the same rule: a folder link
// there is named and refused (its readers walk it without following
// links); a linked topdata root is read through, and the rest of the tree
// is left alone.
TEST(ScanTest, LinkedFoldersInTheTopdataTreeAreRefused) {
  struct Case {
    std::string source, link, target;  // relative to the project root; tdl leads to real-topdata
    std::string want;                  // "" when read whole
  };
  const std::string hint = ", and the topdata tree is not read through links\nhint: move the folder the link points to ";
  const Case cases[] = {
      {"topdata", "topdata/data/skills", "real-skills",
       "topdata/data/skills is a link (topdata/data/skills -> real-skills)" + hint +
           "(\"real-skills\") to topdata/data/skills, in place of the link"},
      {"topdata", "topdata/data", "real-data",
       "topdata/data is a link (topdata/data -> real-data)" + hint + "(\"real-data\") to topdata/data, in place of the link"},
      {"tdl", "", "", ""},
      {"tdl", "real-topdata/data/skills", "real-skills",
       "tdl/data/skills is a link (tdl/data/skills -> real-skills)" + hint +
           "(\"real-skills\") to tdl/data/skills, in place of the link"},
      {"topdata", "topdata/wiki/templates", "real-templates",
       "topdata/wiki/templates is a link (topdata/wiki/templates -> real-templates), and the wiki source tree is not "
       "read through links\nhint: move the folder the link points to (\"real-templates\") to topdata/wiki/templates, "
       "in place of the link"},
      {"topdata", "topdata/wiki", "real-wiki",
       "topdata.wiki.source \"topdata/wiki\" is a link (topdata/wiki -> real-wiki), and the wiki source tree is not "
       "read through links\nhint: set topdata.wiki.source in modbench.yaml to the folder the link points to "
       "(\"real-wiki\")"},
      // No build reads there.
      {"topdata", "topdata/docs/img", "imgs", ""},
      // A configured tree, or the folder holding the link, is not moved.
      {"topdata", "topdata/data/mod", "src",
       "topdata/data/mod is a link (topdata/data/mod -> src), and the topdata tree is not read through links\n"
       "hint: remove the link: the folder it points to (\"src\") is the module source (paths.source \"src\"), and "
       "stays where it is"},
      {"topdata", "topdata/data/up", "topdata",
       "topdata/data/up is a link (topdata/data/up -> topdata), and the topdata tree is not read through links\n"
       "hint: remove the link: the folder it points to (\"topdata\") holds the link itself, and stays where it is"},
      // A name that does not print as text is quoted.
      {"topdata", "topdata/data/a\nb", "real-skills",
       "\"topdata/data/a\\nb\" is a link (\"topdata/data/a\\nb\" -> real-skills)" + hint +
           "(\"real-skills\") to \"topdata/data/a\\nb\", in place of the link"},
  };
  for (const Case& c : cases) {
    ScratchProject p("module: {name: Demo, resref: demo}\npaths: {source: src}\ntopdata: {source: " + c.source +
                     "}\n");
    const auto& d = p.dir();
    d.Write("src/module/module.ifo.json", "{}");
    const std::string tree = c.source == "tdl" ? "real-topdata" : "topdata";
    d.Write(tree + "/data/ref.json", "{}");
    d.Write(tree + "/wiki/data.yaml", "{}");
    if (c.source == "tdl") std::filesystem::create_directory_symlink(d(tree), d("tdl"));
    if (!c.link.empty()) {
      if (std::filesystem::exists(d(c.link))) std::filesystem::rename(d(c.link), d(c.target));
      d.Write(c.target + "/base.json", "{}");
      std::filesystem::create_directories(std::filesystem::path(d(c.link)).parent_path());
      std::filesystem::create_directory_symlink(d(c.target), d(c.link));
    }
    Project proj = p.MustLoad();
    ASSERT_TRUE(proj.Scan()) << c.link;
    for (const auto& st : {proj.RequireTopDataReadWhole(), proj.RequireTreesReadWhole()}) {
      EXPECT_EQ(st ? "" : st.error().text(), c.want) << c.link;
    }
  }
}

// A generated group's datasets are read as the topdata datasets are: a
// folder link among them is refused; its source's other folders are left
// alone.
TEST(ScanTest, LinkedFoldersInAGeneratedGroupsDatasetsAreRefused) {
  ScratchProject p("module: {name: Demo, resref: demo}\npaths: {source: src}\ngenerated_assets:\n  topdata_2da:\n"
                   "    - id: armour\n      source: gentop\n      include_datasets: [armour]\n");
  p.dir().Write("src/module/module.ifo.json", "{}");
  p.dir().Write("real/armour.json", "{}");
  std::filesystem::create_directories(p.dir()("gentop/notes"));
  std::filesystem::create_directory_symlink(p.dir()("real"), p.dir()("gentop/notes/real"));
  std::filesystem::create_directories(p.dir()("gentop/data"));
  Project proj = p.MustLoad();
  ASSERT_TRUE(proj.Scan());
  EXPECT_TRUE(proj.RequireTreesReadWhole());
  std::filesystem::create_directory_symlink(p.dir()("real"), p.dir()("gentop/data/more"));
  auto st = proj.RequireTreesReadWhole();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "gentop/data/more is a link (gentop/data/more -> real), and the topdata tree is not read through links\n"
            "hint: move the folder the link points to (\"real\") to gentop/data/more, in place of the link");
}

// What stands at a file the topdata builds read, or a generated group's
// build, and is no regular file is refused, naming it; at a name no build
// reads it is left alone.
TEST(ScanTest, WhatIsNoFileWhereTheBuildsReadIsRefused) {
  const struct {
    std::string at;  // a FIFO there, below the root; "=": a socket
    bool refused;
  } cases[] = {
      {"topdata/data/skills/base.json", true},
      {"topdata/data/feat/modules/a.JSON", true},
      {"topdata/data/skills/notes.yaml", true},  // hashed with the wiki's sources
      {"topdata/data/appearance/notes.yaml", false},
      {"topdata/data/skills/notes.txt", false},
      {"topdata/tlk/lock.json", true},
      {"topdata/tlk/custom.tlk.yml", true},
      {"topdata/tlk/notes.yml", false},
      {"topdata/migration_snapshot/data/skills/lock.json", true},
      {"topdata/migration_snapshot/data/skills/base.json", false},
      {"topdata/assets/icons/a.tga", true},
      {"topdata/assets/pal/a.itp.json", true},
      {"topdata/assets/_drafts/a.tga", false},
      {"topdata/assets/notes.md", false},
      {"topdata/wiki/namespaces.yaml", true},
      {"=topdata/wiki/templates/pages/skills.html", true},
      {"topdata/wiki/notes.txt", false},
      {"topdata/notes/a.json", false},
      {"gentop/data/armour.json", true},
      {"gentop/data/notes.yaml", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    ScratchProject p("module: {name: Demo, resref: demo}\npaths: {source: src}\ntopdata: {source: topdata}\n"
                     "generated_assets:\n  topdata_2da:\n    - id: armour\n      source: gentop\n");
    const auto& d = p.dir();
    d.Write("src/module/module.ifo.json", "{}");
    const bool socket = c.at.starts_with("=");
    const std::string at = d(socket ? c.at.substr(1) : c.at);
    std::filesystem::create_directories(std::filesystem::path(at).parent_path());
    if (socket) {
      ASSERT_NO_FATAL_FAILURE(testkit::MakeSocket(at));
    } else {
      ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
    }
    Project proj = p.MustLoad();
    auto st = proj.RequireReadable(proj.BuildReadPlaces());
    EXPECT_EQ(st ? "" : st.error().text(), c.refused ? at + ": not a regular file" + (socket ? " (a socket)" : "") : "");
    if (!st) {
      const auto* named = st.error().As<ReadFileNotRegular>();
      ASSERT_NE(named, nullptr);
      EXPECT_EQ(named->path, at);
    }
  }
}

// ---------------------------------------------------------------- accessors

TEST(PathAccessorsTest, DefaultsUnderTheRoot) {
  ScratchProject p("module: {name: Demo, resref: mymod}\n");
  Project proj = p.MustLoad();
  const std::string r = p.root();
  EXPECT_EQ(proj.SourceDir(), r);
  EXPECT_EQ(proj.AssetsDir(), "");
  EXPECT_EQ(proj.BuildDir(), r + "/build");
  EXPECT_EQ(proj.CacheDir(), r + "/.cache");
  EXPECT_EQ(proj.ModuleArchivePath(), r + "/build/mymod.mod");
  EXPECT_EQ(proj.HAKManifestPath(), r + "/build/haks.json");
  EXPECT_EQ(proj.HAKArchivePath("core"), r + "/build/core.hak");
  EXPECT_FALSE(proj.HasTopData());
  EXPECT_EQ(proj.TopDataSourceDir(), "");
  EXPECT_EQ(proj.TopDataBuildDir(), r + "/build/topdata");
  EXPECT_EQ(proj.TopDataAssetsDir(), "");
  EXPECT_FALSE(proj.TopDataUsesRepoCache());
  EXPECT_EQ(proj.TopDataCompiled2DADir(), r + "/build/topdata/2da");
  EXPECT_EQ(proj.TopDataCompiledTLKPath(), r + "/build/topdata/dkh_tlk.tlk");
  EXPECT_EQ(proj.TopDataCompiledTLKDir(), r + "/build/topdata");
  EXPECT_EQ(proj.TopDataWikiRootDir(), r + "/build/topdata/wiki");
  EXPECT_EQ(proj.TopDataWikiSourceDir(), r + "/topdata/wiki");
  EXPECT_EQ(proj.TopDataWikiPagesDir(), r + "/build/topdata/wiki/pages");
  EXPECT_EQ(proj.TopDataWikiStatePath(), r + "/build/topdata/wiki/state.json");
  EXPECT_EQ(proj.TopDataWikiPageIndexPath(), r + "/build/topdata/wiki/page-index.json");
  EXPECT_EQ(proj.TopDataWikiDataPath(), r + "/topdata/wiki/data.yaml");
  EXPECT_EQ(proj.TopDataWikiPagePathsPath(), r + "/topdata/wiki/wiki.yaml");
  EXPECT_EQ(proj.TopDataWikiPageTemplatesDir(), r + "/topdata/wiki/templates/pages");
  EXPECT_EQ(proj.TopDataWikiManualSectionsPath(), r + "/topdata/wiki/manual-sections/default.yaml");
  EXPECT_EQ(proj.TopDataPackageHAKName(), "dkh_top.hak");
  EXPECT_EQ(proj.TopDataPackageTLKName(), "dkh_tlk.tlk");
  EXPECT_EQ(proj.TopDataPackageHAKPath(), r + "/build/dkh_top.hak");
  EXPECT_EQ(proj.TopDataPackageTLKPath(), r + "/build/dkh_tlk.tlk");
  EXPECT_EQ(proj.AutogenCacheDir(), r + "/.cache");
  EXPECT_EQ(proj.AutogenCachePath(" cache.json "), r + "/.cache/cache.json");
  EXPECT_EQ(proj.AutogenCacheMaxAge(), std::chrono::hours(1));
  EXPECT_EQ(proj.AutogenRefreshEnv(), "DKH_AUTOGEN_MANIFEST_REFRESH");
  EXPECT_EQ(proj.AssetsServerURLEnv(), "DKH_ASSETS_SERVER_URL");
  EXPECT_EQ(proj.AssetsRepoEnv(), "DKH_ASSETS_REPO");
}

TEST(PathAccessorsTest, TopDataBuildInTheCache) {
  ScratchProject p(R"(topdata:
  source: " topdata "
  build: "{paths.cache}"
  assets: /abs/assets
  wiki: {source: /abs/wiki}
autogen:
  cache: {max_age: 90m}
paths: {build: /abs/build, assets: ../shared}
)");
  Project proj = p.MustLoad();
  const std::string r = p.root();
  EXPECT_TRUE(proj.HasTopData());
  EXPECT_EQ(proj.TopDataSourceDir(), r + "/topdata");
  EXPECT_TRUE(proj.TopDataUsesRepoCache());
  EXPECT_EQ(proj.TopDataCompiledTLKPath(), "/abs/build/dkh_tlk.tlk");
  EXPECT_EQ(proj.TopDataWikiRootDir(), r + "/.cache/wiki");
  EXPECT_EQ(proj.TopDataCompiled2DADir(), r + "/.cache/2da");
  EXPECT_EQ(proj.TopDataAssetsDir(), "/abs/assets");
  EXPECT_EQ(proj.TopDataWikiSourceDir(), "/abs/wiki");
  EXPECT_EQ(proj.BuildDir(), "/abs/build");
  EXPECT_EQ(proj.AssetsDir(), std::filesystem::path(r).parent_path().string() + "/shared");
  EXPECT_EQ(proj.AutogenCacheMaxAge(), std::chrono::minutes(90));
}

TEST(PathAccessorsTest, AbsoluteTopDataSourceIsKept) {
  ScratchProject p("topdata: {source: /srv/topdata}\n");
  Project proj = p.MustLoad();
  EXPECT_EQ(proj.TopDataSourceDir(), "/srv/topdata");
}

TEST(PathAccessorsTest, UnreadableMaxAgeIsOneHour) {
  for (const char* age : {"5", "soon", "-1h"}) {
    ScratchProject p(std::string("autogen: {cache: {max_age: '") + age + "'}}\n");
    Project proj = p.MustLoad();
    auto want = std::string(age) == "-1h" ? std::chrono::nanoseconds(-std::chrono::hours(1))
                                           : std::chrono::nanoseconds(std::chrono::hours(1));
    EXPECT_EQ(proj.AutogenCacheMaxAge(), want) << age;
  }
}

// ---------------------------------------------------------------- HAK selection

TEST(CloneWithHAKNamesTest, SelectsCaseInsensitivelyInConfiguredOrder) {
  ScratchProject p("haks:\n  - {name: core}\n  - {name: Music}\n  - {name: ' tiles '}\n");
  Project proj = p.MustLoad();
  proj.Inventory.SourceFiles = {"x.json"};

  auto one = proj.CloneWithHAKNames({"Core", "  "});
  ASSERT_TRUE(one);
  ASSERT_EQ(one->Config->HAKs.size(), 1u);
  EXPECT_EQ(one->Config->HAKs[0].Name, "core");
  EXPECT_THAT(one->Inventory.SourceFiles, ElementsAre("x.json"));
  EXPECT_EQ(proj.Config->HAKs.size(), 3u);

  auto two = proj.CloneWithHAKNames({"TILES", "music"});
  ASSERT_TRUE(two);
  ASSERT_EQ(two->Config->HAKs.size(), 2u);
  EXPECT_EQ(two->Config->HAKs[0].Name, "Music");
  EXPECT_EQ(two->Config->HAKs[1].Name, " tiles ");

  for (const std::vector<std::string>& none : {std::vector<std::string>{}, std::vector<std::string>{" ", ""}}) {
    auto all = proj.CloneWithHAKNames(none);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->Config->HAKs.size(), 3u);
  }

  auto bad = proj.CloneWithHAKNames({"core", "nope", "nope"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "unknown hak name(s): nope, nope\nhint: HAK names go without \".hak\"; configured HAKs: core, Music,  tiles ");
}

}  // namespace
}  // namespace kilncraft::project
