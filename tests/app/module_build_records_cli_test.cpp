// The module build's records through the built program: the stale HAK
// record, records that are no files, the HAK-list refresh that fails, is
// killed or moves the build folder, and the reruns that finish what a
// failed or killed run left.
#include "app/module_build_fixture.hpp"

#include <sys/types.h>

#include "base/text.hpp"

namespace kilncraft::app {
namespace {

// Owns every file below `root` by `uid` (the tree's own folder too).
void chownTree(const std::string& root, uid_t uid) {
  ASSERT_EQ(::lchown(root.c_str(), uid, uid), 0) << root;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0) << e.path();
  }
}

// A stale archive whose removal fails once the manifest that no longer
// names it is published stays recorded: one plain rerun of either command
// removes it. (The build folder is sticky and the old archive root's, so
// user 65534 may write there but not remove it.)
TEST_F(ModuleBuildCLITest, AStaleArchiveWhoseRemovalFailedGoesOnTheRerun) {
  const std::map<std::string, std::string> reuse{{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}};
  for (const std::string command : {"build", "build-haks"}) {
    SCOPED_TRACE(command);
    fs::remove_all(dir("build"));
    writeConfig("");
    ASSERT_EQ(runHere({"build"}).code, 0);
    renameHAK("art");
    chownTree(dir.path(), 65534);
    ASSERT_EQ(::chown(dir("build").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(dir("build").c_str(), 01777), 0);
    ASSERT_EQ(::chown(dir("build/core.hak").c_str(), 0, 0), 0);
    const std::string failed = testkit::RunAsNobody([&] {
      const std::vector<std::string> args =
          command == "build" ? std::vector<std::string>{"module", "build"} : std::vector<std::string>{"hak", "build"};
      Outcome o = run(args, reuse);
      return std::to_string(o.code) + "\n" + o.err;
    });
    chownTree(dir.path(), 0);
    EXPECT_NE(failed.find("remove stale generated hak " + dir("build/core.hak") + ": operation not permitted"),
              std::string::npos)
        << failed;
    EXPECT_TRUE(failed.starts_with("1\n")) << failed;
    auto manifest = pipeline::decodeBuildManifest(Slurp(dir("build/haks.json")));
    ASSERT_TRUE(manifest) << manifest.error().text();
    ASSERT_EQ(manifest->HAKs.size(), 1u);
    EXPECT_EQ(manifest->HAKs[0].Name, "art");
    ASSERT_TRUE(fs::exists(dir("build/core.hak")));

    Outcome rerun = runHere({command}, reuse);
    EXPECT_EQ(rerun.code, 0) << rerun.err;
    EXPECT_FALSE(fs::exists(dir("build/core.hak")));
    EXPECT_FALSE(fs::exists(dir("build/.kilncraft-stale-haks.json")));
    EXPECT_TRUE(fs::exists(dir("build/art.hak")));
  }
}

// A stale HAK record that does not decode is the build's own (by its
// name): taken as none, named in a warning once by each command that reads
// it, and gone after the clean-up; an empty one is as none.
TEST_F(ModuleBuildCLITest, AStaleRecordThatDoesNotDecodeIsTakenAsNone) {
  const std::string record = dir("build/.kilncraft-stale-haks.json");
  const struct {
    std::string content, why;  // why: "" when no warning is given
  } cases[] = {
      {"", ""},
      {"{\"haks\":", "unexpected end of JSON input"},
      {"[]", "it has no \"haks\" list"},
      {"{\"a\": 1}", "it has no \"haks\" list"},
      {"{\"haks\": [1]}", "its entry 0 is not a string"},
      {"{\"haks\": [\"a\\nb.hak\"]}", "its entry \"a\\nb.hak\" holds a line break"},
  };
  ASSERT_EQ(runHere({"build"}).code, 0);
  // The refresh, when it runs, reads the record first.
  for (const auto& [command, refresh] : {std::pair{"build-haks", false}, {"build", false}, {"build", true}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command) + (refresh ? " with the refresh: " : ": ") + c.content);
      ASSERT_EQ(runHere({"build-haks"}).code, 0);  // a manifest that names the archive, for the refresh to record
      dir.Write("build/.kilncraft-stale-haks.json", c.content);
      Outcome o = runHere({command}, refresh ? std::map<std::string, std::string>{}
                                             : std::map<std::string, std::string>{
                                                   {"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}});
      ASSERT_EQ(o.code, 0) << o.err;
      const std::string warning = "warning: " + record + " is no stale HAK record (";
      if (c.why.empty()) {
        EXPECT_EQ(o.err.find(warning), std::string::npos) << o.err;
      } else {
        EXPECT_NE(o.err.find(warning + c.why + "); taken as none\n"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find(warning), o.err.rfind(warning)) << "said once: " << o.err;
      }
      EXPECT_FALSE(fs::exists(record));
      EXPECT_TRUE(fs::exists(dir("build/core.hak")));
    }
  }
}

// The stale HAK record proves a file is the build's only while it is what
// the build wrote there: each entry is acted on only when it is a name the
// HAK step writes, reached without a link, and a HAK archive. Everything
// else is named and kept, byte for byte, and the run goes on; an entry
// holding a NUL makes the record as none. For `hak build` and the HAK step of
// `module build` alike.
TEST_F(ModuleBuildCLITest, TheStaleRecordRemovesOnlyArchivesItCouldHaveWritten) {
  const std::map<std::string, std::string> reuse{{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}};
  const std::string record = dir("build/.kilncraft-stale-haks.json");
  const std::string onDisk = "HAK V1.0 an archive of an earlier build";
  struct Entry {
    std::string name, entry;  // entry: as the record lists it
    std::string file;         // what is made there: text, "<hak>", "<dir>", "<link:TARGET>"; "" nothing
    bool removed = false;
    std::string why;  // a part of the warning naming it
  };
  const std::vector<Entry> entries = {
      {"an archive of an earlier build", "old.hak", "<hak>", true, ""},
      {"a text file", "notes.txt", "keep", false, "where the HAK step writes no archive"},
      {"a text under an archive name", "notes.hak", "mine", false, "it is no HAK archive"},
      {"the lock, held", ".kilncraft.lock", "", false, "where the HAK step writes no archive"},
      {"a compiled table", "topdata/2da/skills.2da", "2DA V2.0", false, "where the HAK step writes no archive"},
      {"the build's own record", ".kilncraft-top-package.json", "{}", false, "where the HAK step writes no archive"},
      {"the manifest", "haks.json", "", false, "where the HAK step writes no archive"},
      {"a link into the project", "lnk/scripts/on_load.nss", "", false, "where the HAK step writes no archive"},
      {"a folder", "dir.hak", "<dir>", false, "it is a directory"},
      {"an upper-case twin", "CORE.hak", "<hak>", false, "differs only in case from " + dir("build/core.hak")},
      {"a link to an archive", "link.hak", "<link:../keep/other.hak>", false, "it is a symbolic link"},
      {"outside the build folder", "../keep/other.hak", "", false, "where the HAK step writes no archive"},
  };
  for (const std::string command : {"build-haks", "build"}) {
    SCOPED_TRACE(command);
    fs::remove_all(dir("build"));
    ASSERT_EQ(runHere({"build"}).code, 0);
    dir.Write("keep/other.hak", onDisk);
    fs::create_directory_symlink("../src", dir("build/lnk"));
    std::string list;
    for (const auto& e : entries) {
      list += std::string(list.empty() ? "" : ", ") + "\"" + e.entry + "\"";
      if (e.file == "<hak>") {
        dir.Write("build/" + e.entry, onDisk);
      } else if (e.file == "<dir>") {
        fs::create_directories(dir("build/" + e.entry + "/inside"));
      } else if (e.file.starts_with("<link:")) {
        fs::create_symlink(e.file.substr(6, e.file.size() - 7), dir("build/" + e.entry));
      } else if (!e.file.empty()) {
        dir.Write("build/" + e.entry, e.file);
      }
    }
    dir.Write("build/.kilncraft-stale-haks.json", "{\"haks\": [" + list + "]}\n");
    const auto user = testkit::treeSnapshot(dir("src"));
    Outcome o = runHere({command}, reuse);
    ASSERT_EQ(o.code, 0) << o.err;
    for (const auto& e : entries) {
      const std::string path = dir("build/" + e.entry);
      if (e.removed) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << e.name;
      } else if (!e.file.empty()) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << e.name;
      }
      if (!e.removed && e.file != "<dir>" && !e.file.empty() && !e.file.starts_with("<link")) {
        EXPECT_EQ(Slurp(path), e.file == "<hak>" ? onDisk : e.file) << e.name;
      }
      if (!e.why.empty()) {
        EXPECT_NE(o.err.find(e.why), std::string::npos) << e.name << ": " << o.err;
      }
    }
    EXPECT_EQ(Slurp(dir("keep/other.hak")), onDisk);
    EXPECT_EQ(testkit::treeChanges(user, testkit::treeSnapshot(dir("src"))), "");
    EXPECT_TRUE(fs::exists(dir("build/core.hak")));
    EXPECT_FALSE(fs::exists(record));
    EXPECT_NE(o.err.find("warning: the stale HAK record " + record + " lists " + dir("build/notes.txt") +
                         ", where the HAK step writes no archive (outputs.hak_archive \"{hak.name}.hak\"); it is "
                         "left as it is\n"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("warning: " + dir("build/notes.hak") +
                         " is kept, not removed: it is no HAK archive (it begins with \"mine\", not \"HAK V1.0\")\n"),
              std::string::npos)
        << o.err;

    // An entry holding a NUL: the record is as none, said once.
    dir.Write("build/a", "a file of the user's");
    dir.Write("build/.kilncraft-stale-haks.json", "{\"haks\": [\"a\\u0000b.hak\"]}\n");
    Outcome nul = runHere({command}, reuse);
    ASSERT_EQ(nul.code, 0) << nul.err;
    const std::string none = "warning: " + record + " is no stale HAK record (its entry \"a\\x00b.hak\" holds a NUL "
                             "byte); taken as none\n";
    EXPECT_NE(nul.err.find(none), std::string::npos) << nul.err;
    EXPECT_EQ(nul.err.find(none), nul.err.rfind(none)) << "said once: " << nul.err;
    EXPECT_EQ(Slurp(dir("build/a")), "a file of the user's");
    EXPECT_FALSE(fs::exists(record));
  }
}

// What stands at the name of the HAK manifest or of the stale HAK record
// and is no file of its own (a FIFO; a link, said as one) is refused by
// name with a hint, never waited on nor followed, before the refresh script
// runs or anything is written; it stays. `config validate` refuses it in
// the same words.
TEST_F(ModuleBuildCLITest, RecordsThatAreNoFilesAreRefused) {
  const std::map<std::string, std::string> reuse{{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}};
  const std::string manifestHint =
      "hint: the HAK build keeps its manifest at that name; move what stands there out of the build folder (the "
      "next build then plans the HAKs afresh), or point outputs.hak_manifest at a name of its own\n";
  const std::string recordHint = "hint: the build keeps its record of the HAK archives still to remove at that "
                                 "name; move what stands there out of the build folder\n";
  struct Case {
    std::string record, command;  // the command's words, blank-separated
    bool refresh;  // the HAK-list refresh runs
    std::string read, hint;
  };
  const std::vector<Case> cases = {
      {"haks.json", "build-haks", false, "read previous hak manifest", manifestHint},
      {"haks.json", "build", true, "read previous hak manifest", manifestHint},
      {"haks.json", "build", false, "read previous hak manifest", manifestHint},
      {"haks.json", "build-module", false, "read previous hak manifest", manifestHint},
      {"haks.json", "compare", false, "read hak manifest", manifestHint},
      {"haks.json", "config validate", false, "read previous hak manifest", manifestHint},
      {".kilncraft-stale-haks.json", "build-haks", false, "read stale hak record", recordHint},
      {".kilncraft-stale-haks.json", "build", true, "read stale hak record", recordHint},
      {".kilncraft-stale-haks.json", "build", false, "read stale hak record", recordHint},
      {".kilncraft-stale-haks.json", "config validate", false, "read stale hak record", recordHint},
  };
  ASSERT_EQ(runHere({"build"}).code, 0);
  for (const auto& c : cases) {
    for (const bool link : {false, true}) {
      // The compare only reads the manifest, a link to one too.
      if (link && c.command == "compare") continue;
      SCOPED_TRACE(c.record + ", " + c.command + (link ? ", a link" : ", a FIFO"));
      const std::string path = dir("build/" + c.record);
      const std::string kept = dir("kept");
      if (fs::exists(path)) fs::rename(path, kept);
      if (link) {
        fs::create_symlink(kept, path);
      } else {
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      }
      fs::remove(dir("rec/args"));
      const auto before = testkit::treeSnapshot(dir("src"));
      const std::string mod = Slurp(dir("build/demo.mod"));
      Outcome o = runHere(base::Split(c.command, " "), c.refresh ? std::map<std::string, std::string>{} : reuse);
      EXPECT_EQ(o.code, 1);
      const std::string why = link ? ": not a regular file (a symbolic link)\n" : ": not a regular file\n";
      EXPECT_NE(o.err.find(c.read + ": " + path + why + c.hint), std::string::npos) << o.err;
      EXPECT_FALSE(fs::exists(dir("rec/args"))) << "the refresh script ran";
      EXPECT_TRUE(link ? fs::is_symlink(path) : fs::is_fifo(path));
      EXPECT_EQ(Slurp(dir("build/demo.mod")), mod);
      EXPECT_EQ(testkit::treeChanges(before, testkit::treeSnapshot(dir("src"))), "");
      fs::remove(path);
      if (fs::exists(kept)) fs::rename(kept, path);
    }
  }
}

// Every intent is on disk before its step, and one plain rerun finishes
// what a failed run left, after a HAK rename: a refresh script that wrote
// its manifest and failed (the archives its manifest replaced were recorded
// before it ran), and a run that published the renamed HAK but failed to
// write the manifest naming it, the rename then reverted (the archive was
// recorded before it was published).
TEST_F(ModuleBuildCLITest, ARerunFinishesWhatAFailedRunLeft) {
  const std::map<std::string, std::string> reuse{{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}};
  const std::vector<std::string> left = {".kilncraft.lock", "art.hak", "demo.mod", "haks.json"};
  struct Case {
    std::string name, command;
    bool failedRefresh;  // else the manifest write fails
    std::string finalHAK;
  };
  const std::vector<Case> cases = {
      {"failed refresh, build", "build", true, "art"},
      {"failed refresh, build-module", "build-module", true, "art"},
      {"failed publish, build", "build", false, "core"},
      {"failed publish, hak build", "build-haks", false, "core"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir("build"));
    writeConfig("");
    ASSERT_EQ(runHere({"build"}).code, 0);
    renameHAK("art");
    Outcome failed;
    if (c.failedRefresh) {
      const testkit::EnvGuard exit("FAKE_EXIT", "1");  // read by the fake, a child
      failed = runHere({c.command});
    } else {
      fs::create_directories(dir("build/haks.json.tmp/in the way"));
      failed = runHere({c.command}, reuse);
      fs::remove_all(dir("build/haks.json.tmp"));
      EXPECT_TRUE(fs::exists(dir("build/art.hak")));
      renameHAK("core");
    }
    EXPECT_EQ(failed.code, 1) << failed.err;
    Outcome rerun = runHere({"build"});
    ASSERT_EQ(rerun.code, 0) << rerun.err;
    EXPECT_EQ(testkit::Names(dir("build")), (std::vector<std::string>{".kilncraft.lock", c.finalHAK + ".hak",
                                                                      "demo.mod", "haks.json"}));
  }
}

// A refresh script that moves, removes or replaces the build folder: the
// build refuses, naming the change, and writes nothing in either folder.
TEST_F(ModuleBuildCLITest, ARefreshThatMovesTheBuildFolderIsRefused) {
  struct Case {
    std::string run, where;
  };
  const std::vector<Case> cases = {
      {"mv build build.old && mkdir build", "is now at " + dir("build.old")},
      {"rm -rf build && mkdir build", "was removed"},
      {"rm -rf build", "was removed"},
  };
  for (const std::string command : {"build", "build-module"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(command + ": " + c.run);
      fs::remove_all(dir("build"));
      fs::remove_all(dir("build.old"));
      ASSERT_EQ(runHere({"build"}).code, 0);
      const std::string mod = Slurp(dir("build/demo.mod"));
      const testkit::EnvGuard run("FAKE_RUN", c.run);  // read by the fake, a child
      Outcome o = runHere({command});
      EXPECT_EQ(o.code, 1);
      EXPECT_NE(o.err.find("refusing to build: the build folder " + dir("build") +
                           " was moved or replaced while scripts/fetch-upstream-manifests.ps1 ran (the folder this "
                           "build held " + c.where + ")\nhint: "),
                std::string::npos)
          << o.err;
      EXPECT_EQ(testkit::Names(dir("build")), std::vector<std::string>{"haks.json"});
      if (fs::exists(dir("build.old"))) {
        EXPECT_EQ(Slurp(dir("build.old/demo.mod")), mod);
      }
    }
  }
}

// The refresh script ends with the program: killed while the script runs,
// the program leaves no script going on without the build's lock, and one
// plain rerun finishes the build (the renamed HAK's old archive goes).
TEST_F(ModuleBuildCLITest, TheRefreshScriptEndsWithTheProgram) {
  ASSERT_EQ(runHere({"build"}).code, 0);
  renameHAK("art");
  testkit::BackgroundProcess build(
      {testkit::ProgramPath(), "module", "build"},
      {.dir = dir.path(),
       .setEnv = {{"PATH", dir("bin") + ":/usr/bin:/bin"},
                  {"FAKE_RECORD", dir("rec")},
                  {"DKH_TOOLS_TTY_MODE", "off"},
                  {"FAKE_RUN", "echo $$ > \"$rec/pid\"; while [ ! -e \"$rec/go\" ]; do sleep 0.05; done"}}});
  ASSERT_TRUE(testkit::WaitUntil([&] { return fs::exists(dir("rec/pid")) && !Slurp(dir("rec/pid")).empty(); },
                                 "the script"));
  const int script = std::stoi(Slurp(dir("rec/pid")));
  build.deliver(SIGKILL);
  build.wait();
  EXPECT_TRUE(testkit::WaitUntil([&] { return !testkit::ProcessAlive(script); }, "the script's end"));
  dir.Write("rec/go", "");
  Outcome rerun = runHere({"build"});
  ASSERT_EQ(rerun.code, 0) << rerun.err;
  EXPECT_EQ(testkit::Names(dir("build")),
            (std::vector<std::string>{".kilncraft.lock", "art.hak", "demo.mod", "haks.json"}));
}

// The HAK-list refresh replaces the build's manifest with one that names
// other archives: those the build wrote are still known, and a renamed
// HAK's old archive goes.
TEST_F(ModuleBuildCLITest, TheRefreshLeavesNoStaleArchiveBehind) {
  ASSERT_EQ(runHere({"build"}).code, 0);
  ASSERT_TRUE(fs::exists(dir("build/core.hak")));
  renameHAK("art");
  Outcome o = runHere({"build"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_FALSE(fs::exists(dir("build/core.hak")));
  EXPECT_EQ(testkit::Names(dir("build")),
            (std::vector<std::string>{".kilncraft.lock", "art.hak", "demo.mod", "haks.json"}));
}

// A module build killed at each of its renames (held while the file to be
// renamed into place exists), after a HAK rename: one plain rerun leaves the
// module, the manifest and the archives naming each other, and nothing of
// the killed run behind.
TEST_F(ModuleBuildCLITest, AKilledBuildIsFinishedByOneRerun) {
  const std::map<std::string, std::string> reuse{{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}};
  // The temporary file of each rename, in the order the build makes them.
  for (const std::string held : {"demo.mod.tmp", "art.hak.tmp", ".kilncraft-stale-haks.json.tmp", "/haks.json.tmp"}) {
    SCOPED_TRACE(held);
    fs::remove_all(dir("build"));
    writeConfig("");
    ASSERT_EQ(runHere({"build"}).code, 0);
    renameHAK("art");
    testkit::BackgroundProcess child({testkit::ProgramPath(), "module", "build"},
                                     {.dir = dir.path(),
                                      .setEnv = {{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"},
                                                 {"DKH_TOOLS_TTY_MODE", "off"},
                                                 {"KILNCRAFT_TEST_HOLD", held}}});
    const std::string name = held.starts_with("/") ? held.substr(1) : held;
    ASSERT_TRUE(testkit::WaitUntil([&] { return fs::exists(dir("build/" + name)); }, name));
    child.deliver(SIGKILL);
    child.wait();

    Outcome o = runHere({"build"}, reuse);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(testkit::Names(dir("build")),
              (std::vector<std::string>{".kilncraft.lock", "art.hak", "demo.mod", "haks.json"}));
    auto manifest = pipeline::decodeBuildManifest(Slurp(dir("build/haks.json")));
    ASSERT_TRUE(manifest) << manifest.error().text();
    ASSERT_EQ(manifest->HAKs.size(), 1u);
    EXPECT_EQ(manifest->HAKs[0].Name, "art");
    EXPECT_EQ(manifest->ModuleHAKs.value_or(std::vector<std::string>{}), hakList(resource(readModule(), "module")));
  }
}

}  // namespace
}  // namespace kilncraft::app
