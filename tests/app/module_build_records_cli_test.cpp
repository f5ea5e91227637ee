// The module build's records through the built program: the stale HAK
// record, records that are no files, the HAK-list refresh that fails, is
// killed or moves the build folder, and the reruns that finish what a
// failed or killed run left.
#include "app/module_build_fixture.hpp"

#include "base/format.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/text.hpp"

namespace kilncraft::app {
namespace {

// Owns every file below `root` by `uid` (the tree's own folder too); one
// that is already its own is left alone, as a chown changes a file's
// status-change time, which the stale record's stamps look at.
void chownTree(const std::string& root, uid_t uid) {
  const auto own = [uid](const std::string& path) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    if (st.st_uid != uid || st.st_gid != uid) ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
  };
  own(root);
  for (const auto& e : fs::recursive_directory_iterator(root)) own(e.path());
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
// the build recorded there: each entry is acted on only when it is a name
// the HAK step writes, carries the stamp of the file it recorded, and the
// file there still has it, reached without a link, and is a HAK archive.
// An entry without a stamp (a record of an older build, one written by
// hand or copied with a folder) removes nothing; neither does one whose
// file was written over in place or copied in since, its time put back or
// not, nor one an older kilncraft stamped, whose stamp cannot tell those
// apart. Everything else is named and kept, byte for byte, and the run
// goes on; the record is then gone. An entry holding a NUL makes the
// record as none. For `hak build` and the HAK step of `module build` alike.
TEST_F(ModuleBuildCLITest, TheStaleRecordRemovesOnlyArchivesItCouldHaveWritten) {
  const std::map<std::string, std::string> reuse{{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}};
  const std::string record = dir("build/.kilncraft-stale-haks.json");
  const std::string onDisk = "HAK V1.0 an archive of an earlier build";
  // An archive over 128 KiB: its stamp samples its first and last 64 KiB.
  const std::string large = "HAK V1.0 " + std::string(200 << 10, 'a');
  const std::string noStamp = "without what identifies the archive it recorded";
  const std::string notNamed = "where the HAK step writes no archive";
  const std::string changed = "it is not the archive the stale HAK record lists there";
  const std::string older = "the stale HAK record lists it with the stamp of an older kilncraft";
  enum Stamp { None, Current, Older };  // how the entry lists it: no stamp, or one without a status-change time
  struct Entry {
    std::string name, entry;  // entry: as the record lists it
    // What is made there: text, "<hak>", "<dir>", "<link:TARGET>"; "" nothing.
    // "<hak:over>" and "<hak:copy>": an archive stamped, then written over in
    // place or removed and copied in again; "<hak:middle>" and "<hak:copy-p>":
    // a large one written over in its middle in place, or removed and copied
    // in again, its modification time put back each time.
    std::string file;
    Stamp stamped = None;
    bool removed = false;
    std::string why;  // a part of the warning naming it
  };
  const std::vector<Entry> entries = {
      {"an archive this build stamped", "old.hak", "<hak>", Current, true, ""},
      {"an archive an older build listed", "older.hak", "<hak>", None, false, noStamp},
      {"an archive an older build stamped", "olderstamp.hak", "<hak>", Older, false, older},
      {"written over in place", "over.hak", "<hak:over>", Current, false, changed},
      {"copied in", "copy.hak", "<hak:copy>", Current, false, changed},
      {"written over in its middle, its time put back", "middle.hak", "<hak:middle>", Current, false, changed},
      {"copied in with its time", "copyp.hak", "<hak:copy-p>", Current, false, changed},
      {"a text file", "notes.txt", "keep", Current, false, notNamed},
      {"a text under an archive name", "notes.hak", "mine", Current, false, "it is no HAK archive"},
      {"the lock, held", ".kilncraft.lock", "", None, false, notNamed},
      {"a compiled table", "topdata/2da/skills.2da", "2DA V2.0", None, false, notNamed},
      {"the build's own record", ".kilncraft-top-package.json", "{}", None, false, notNamed},
      {"the manifest", "haks.json", "", None, false, notNamed},
      {"a link into the project", "lnk/scripts/on_load.nss", "", None, false, notNamed},
      {"a folder", "dir.hak", "<dir>", Current, false, "it is a directory"},
      {"an upper-case twin", "CORE.hak", "<hak>", Current, false, "differs only in case from " + dir("build/core.hak")},
      {"a link to an archive", "link.hak", "<link:../keep/other.hak>", Current, false, "it is a symbolic link"},
      {"outside the build folder", "../keep/other.hak", "", None, false, notNamed},
  };
  // Puts the modification time of `path` back to what `before` had.
  const auto putTimeBack = [](const std::string& path, const struct stat& before) {
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  };
  for (const std::string command : {"build-haks", "build"}) {
    SCOPED_TRACE(command);
    fs::remove_all(dir("build"));
    ASSERT_EQ(runHere({"build"}).code, 0);
    dir.Write("keep/other.hak", onDisk);
    fs::create_directory_symlink("../src", dir("build/lnk"));
    auto held = base::HeldDir::Open(dir("build"), dir.path(), {});
    ASSERT_TRUE(held);
    std::string list;
    for (const auto& e : entries) {
      const std::string path = dir("build/" + e.entry);
      const bool isLarge = e.file == "<hak:middle>" || e.file == "<hak:copy-p>";
      if (e.file.starts_with("<hak")) {
        dir.Write("build/" + e.entry, isLarge ? large : onDisk);
      } else if (e.file == "<dir>") {
        fs::create_directories(path + "/inside");
      } else if (e.file.starts_with("<link:")) {
        fs::create_symlink(e.file.substr(6, e.file.size() - 7), path);
      } else if (!e.file.empty()) {
        dir.Write("build/" + e.entry, e.file);
      }
      std::string item = "\"" + e.entry + "\"";
      if (e.stamped != None) {
        const auto stamp = pipeline::currentHAKStamp(*held, path).value_or(pipeline::HAKFileStamp{});
        const std::string ctime =
            e.stamped == Current ? base::Sprintf(R"("ctime_ns": %d, )", stamp.CTimeNs.value_or(0)) : "";
        item = base::Sprintf(R"({"path": %s, "size": %d, "mtime_ns": %d, %s"device": %d, "inode": %d, )"
                             R"("sample_sha256": "%s"})",
                             item, stamp.Size, stamp.MTimeNs, ctime, stamp.Device, stamp.Inode, stamp.Sample);
      }
      list += (list.empty() ? "" : ", ") + item;
      struct stat before {};
      if (e.file.starts_with("<hak")) ASSERT_EQ(::lstat(path.c_str(), &before), 0) << path;
      if (e.file == "<hak:over>") dir.Write("build/" + e.entry, "HAK V1.0 the user's archive, same size!");
      if (e.file == "<hak:copy>") {
        fs::remove(path);
        dir.Write("build/" + e.entry, onDisk);
      }
      if (e.file == "<hak:middle>") {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "b", 1, 100 << 10), 1);
        ::close(fd);
        putTimeBack(path, before);
      }
      if (e.file == "<hak:copy-p>") {
        fs::remove(path);
        dir.Write("build/" + e.entry, large);
        putTimeBack(path, before);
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
      if (!e.why.empty()) {
        EXPECT_NE(o.err.find(e.why), std::string::npos) << e.name << ": " << o.err;
      }
    }
    EXPECT_EQ(Slurp(dir("build/notes.hak")), "mine");
    EXPECT_EQ(Slurp(dir("build/older.hak")), onDisk);
    EXPECT_EQ(Slurp(dir("build/over.hak")), "HAK V1.0 the user's archive, same size!");
    std::string edited = large;
    edited[100 << 10] = 'b';
    EXPECT_EQ(Slurp(dir("build/middle.hak")), edited);
    EXPECT_EQ(Slurp(dir("build/copyp.hak")), large);
    // Kept, and forgotten: the hint says how to end it.
    for (const std::string name : {"middle.hak", "olderstamp.hak"}) {
      const std::string path = dir("build/" + name);
      EXPECT_NE(o.err.find("warning: " + path + " is kept, not removed: " + (name == "middle.hak" ? changed : older)),
                std::string::npos)
          << o.err;
      EXPECT_NE(o.err.find("\nhint: remove " + path + " by hand if it is an archive an earlier build left\n"),
                std::string::npos)
          << o.err;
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
    EXPECT_NE(o.err.find("warning: the stale HAK record " + record + " lists " + dir("build/older.hak") + " " +
                         noStamp + " (a record of an older kilncraft, or one written by hand); it is left as it is\n"
                         "hint: remove " + dir("build/older.hak") + " by hand if it is an archive an earlier "
                         "build left\n"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("warning: " + dir("build/notes.hak") +
                         " is kept, not removed: it is no HAK archive (it begins with \"mine\", not \"HAK V1.0\")\n"),
              std::string::npos)
        << o.err;

    // Said once: the record is gone, and the next run says nothing of it.
    Outcome again = runHere({command}, reuse);
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.err.find("stale HAK record"), std::string::npos) << again.err;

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

// An archive of a former HAK that the clean-up cannot reach (a folder on
// its way turned into a link leading out of the build folder, into the
// project or out of it) is recorded with its stamp, by a write run and a
// plan-only run alike, named by every run while it is out of reach, and
// removed by the first run that reaches it again, still the file it
// stamped.
TEST_F(ModuleBuildCLITest, AnArchiveOutOfReachIsRecordedUntilItIsReached) {
  const std::map<std::string, std::string> reuse{{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}};
  const auto configure = [&](const std::string& name) {
    dir.Write("modbench.yaml", "module:\n  name: Demo\n  resref: demo\npaths:\n  source: src\n  assets: assets\n"
                               "  build: build\noutputs:\n  hak_archive: \"{hak.name}/{hak.name}.hak\"\nhaks: [{name: " +
                                   name + ", priority: 1, max_bytes: 0, split: false, include: [\"**\"]}]\n");
  };
  TempDir outside;
  struct Case {
    std::string name;
    std::vector<std::string> first;  // the run that finds it out of reach
    std::string away;                // where its folder is moved, the link leading there
  };
  const std::vector<Case> cases = {
      {"into the project, hak build", {"build-haks"}, dir("old")},
      {"into the project, a plan-only run", {"build-haks", "--plan-only"}, dir("old")},
      {"out of the project, hak build", {"build-haks"}, outside("old")},
  };
  const std::string archive = dir("build/core/core.hak");
  const std::string record = dir("build/.kilncraft-stale-haks.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir("build"));
    configure("core");
    ASSERT_EQ(runHere({"build-haks"}).code, 0);
    ASSERT_TRUE(fs::exists(archive));
    const std::string bytes = Slurp(archive);
    configure("art");
    fs::rename(dir("build/core"), c.away);
    fs::create_directory_symlink(c.away, dir("build/core"));
    const std::string outOfReach = "warning: " + archive + " is kept, not removed: a folder on its way is a link "
                                   "that leads out of the build folder (" + dir("build/core") + " -> " + c.away + ")\n";
    for (const auto& args : {c.first, std::vector<std::string>{"build-haks"}}) {
      Outcome o = runHere(args, reuse);
      ASSERT_EQ(o.code, 0) << o.err;
      EXPECT_NE(o.err.find(outOfReach), std::string::npos) << "named while out of reach: " << o.err;
      EXPECT_NE(Slurp(record).find("\"core/core.hak\""), std::string::npos) << Slurp(record);
    }
    EXPECT_EQ(Slurp(c.away + "/core.hak"), bytes);
    // Reached again: removed, and the record with it.
    fs::remove(dir("build/core"));
    fs::rename(c.away, dir("build/core"));
    Outcome o = runHere({"build-haks"}, reuse);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err.find("warning: "), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_TRUE(fs::exists(dir("build/art/art.hak")));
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
  // What stands there, and how the refusal says it.
  struct Kind {
    std::string name, why;
  };
  const std::vector<Kind> kinds = {{"a FIFO", ": not a regular file\n"},
                                   {"a link", ": not a regular file (a symbolic link)\n"},
                                   {"a folder", ": not a regular file (a directory)\n"},
                                   {"a socket", ": not a regular file (a socket)\n"}};
  ASSERT_EQ(runHere({"build"}).code, 0);
  for (const auto& c : cases) {
    for (const Kind& k : kinds) {
      // The compare only reads the manifest, a link to one too.
      if (k.name == "a link" && c.command == "compare") continue;
      SCOPED_TRACE(c.record + ", " + c.command + ", " + k.name);
      const std::string path = dir("build/" + c.record);
      const std::string kept = dir("kept");
      if (fs::exists(path)) fs::rename(path, kept);
      if (k.name == "a link") {
        fs::create_symlink(kept, path);
      } else if (k.name == "a folder") {
        fs::create_directories(path + "/inside");
      } else if (k.name == "a socket") {
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        std::copy(path.begin(), path.end(), addr.sun_path);
        ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(sock);
      } else {
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      }
      const auto there = fs::symlink_status(path).type();
      fs::remove(dir("rec/args"));
      const auto before = testkit::treeSnapshot(dir("src"));
      const std::string mod = Slurp(dir("build/demo.mod"));
      Outcome o = runHere(base::Split(c.command, " "), c.refresh ? std::map<std::string, std::string>{} : reuse);
      EXPECT_EQ(o.code, 1);
      EXPECT_NE(o.err.find(c.read + ": " + path + k.why + c.hint), std::string::npos) << o.err;
      EXPECT_FALSE(fs::exists(dir("rec/args"))) << "the refresh script ran";
      EXPECT_EQ(fs::symlink_status(path).type(), there);
      EXPECT_EQ(Slurp(dir("build/demo.mod")), mod);
      EXPECT_EQ(testkit::treeChanges(before, testkit::treeSnapshot(dir("src"))), "");
      fs::remove_all(path);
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

// The refresh script ends with the program, and so does everything it
// started: killed with SIGKILL while the script runs, the program leaves
// nothing of the script's group to write after its end. No one is left to
// wait for a graceful end, so the group is killed at once (it never hears
// a TERM), and the build's lock stays held until none of it lives: a rerun
// started at once finishes the build (the renamed HAK's old archive goes),
// and its manifest stands.
TEST_F(ModuleBuildCLITest, TheRefreshScriptEndsWithTheProgram) {
  const std::string wait = "while [ ! -e \"$rec/go\" ]; do sleep 0.05; done";
  // A TERM is heard, noted and ignored.
  const std::string ignoresTerm = "trap 'echo term >> \"$rec/term\"' TERM; ";
  const std::string late = "echo late > \"$rec/late\"; cp \"$rec/manifest.json\" \"$4\"";
  struct Case {
    std::string name, run;
  };
  const std::vector<Case> cases = {
      {"a plain script", "echo $$ > \"$rec/pid\"; " + wait + "; " + late},
      {"a script that ignores TERM", ignoresTerm + "echo $$ > \"$rec/pid\"; " + wait + "; " + late},
      {"a process the script started", "(" + ignoresTerm + wait + "; " + late + ") & echo $! > \"$rec/pid\"; " + wait},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir("build"));
    for (const std::string f : {"rec/pid", "rec/go", "rec/late", "rec/term"}) fs::remove(dir(f));
    writeConfig("");
    ASSERT_EQ(runHere({"build"}).code, 0);
    renameHAK("art");
    testkit::BackgroundProcess build(
        {testkit::ProgramPath(), "module", "build"},
        {.dir = dir.path(),
         .setEnv = {{"PATH", dir("bin") + ":/usr/bin:/bin"},
                    {"FAKE_RECORD", dir("rec")},
                    {"DKH_TOOLS_TTY_MODE", "off"},
                    {"FAKE_RUN", c.run}}});
    ASSERT_TRUE(testkit::WaitUntil([&] { return fs::exists(dir("rec/pid")) && !Slurp(dir("rec/pid")).empty(); },
                                   "the script"));
    const int script = std::stoi(Slurp(dir("rec/pid")));
    build.deliver(SIGKILL);
    build.wait();
    // At once: the rerun takes the lock only once the script is gone.
    Outcome rerun = runHere({"build"}, {{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}});
    ASSERT_EQ(rerun.code, 0) << rerun.err;
    EXPECT_FALSE(testkit::ProcessAlive(script));
    const std::string manifest = Slurp(dir("build/haks.json"));
    dir.Write("rec/go", "");
    EXPECT_TRUE(testkit::WaitUntil([&] { return !testkit::ProcessAlive(script); }, "the script's end"));
    EXPECT_FALSE(fs::exists(dir("rec/late")));
    EXPECT_FALSE(fs::exists(dir("rec/term"))) << "killed at once, never asked to end";
    EXPECT_EQ(Slurp(dir("build/haks.json")), manifest);
    EXPECT_EQ(testkit::Names(dir("build")),
              (std::vector<std::string>{".kilncraft.lock", "art.hak", "demo.mod", "haks.json"}));
    fs::remove(dir("rec/go"));
  }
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

// The HAK-list refresh path stopped at a named step, after a HAK rename:
// what the stop left is finished by one plain rerun, the refresh on or
// off. Each archive is recorded before it is published whatever the
// refreshed manifest names; the manifest left names no generated archive
// it does not mark, and the module build refuses to name one that is not
// there; the step's temporaries of names no longer planned, and the
// module's own, go; a manifest a stopped script cut short is taken as none.
TEST_F(ModuleBuildCLITest, AStoppedRefreshIsFinishedByOneRerun) {
  const std::map<std::string, std::string> reuse{{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}};
  // The published manifest names the renamed HAK and marks it.
  const std::string namingArt =
      "{\"module_haks\": [\"art\"], \"haks\": [{\"name\": \"art\", \"group\": \"art\", \"priority\": 1, "
      "\"size_bytes\": 1, \"assets\": [\"models/a.mdl\"], \"content_hash\": \"" + std::string(64, 'a') + "\"}]}\n";
  struct Case {
    std::string name;
    std::string hold;  // where the run is stopped (a named step or a temporary), or "" for the script's wait
    std::string run;   // what the refresh script does besides copying the manifest
    bool revert;       // the rename is reverted before the rerun
    std::string after;  // a command run before the rerun, which must refuse naming the archive, or ""
    bool refreshedRerun;
    std::vector<std::string> left;  // what the rerun leaves in the build folder
  };
  const std::vector<std::string> withCore = {".kilncraft.lock", "core.hak", "demo.mod", "haks.json"};
  const std::vector<std::string> withArt = {".kilncraft.lock", "art.hak", "demo.mod", "haks.json"};
  const std::vector<Case> cases = {
      {"after the archive's publish", "published " + dir("build/art.hak"), "", true, "", true, withCore},
      {"after the archive's publish, no refresh", "published " + dir("build/art.hak"), "", true, "", false, withCore},
      {"at the archive's publish", "publishing " + dir("build/art.hak"), "", false, "build-module", true, withArt},
      {"at the archive's temporary", "art.hak.tmp", "", true, "", true, withCore},
      {"at the archive's temporary, no refresh", "art.hak.tmp", "", true, "", false, withCore},
      {"at the module source's temporary", "module.ifo.json.tmp", "", false, "", false, withArt},
      {"a manifest cut short", "",
       "printf '{\"module_haks\": [\"art\"], \"haks\": [{\"na' > \"$4\"; echo $$ > \"$rec/pid\"; "
       "while :; do sleep 0.05; done",
       false, "", false, withArt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir("build"));
    fs::remove(dir("rec/pid"));
    fs::remove(dir("src/module/module.ifo.json.tmp"));
    writeConfig("");
    dir.Write("rec/manifest.json", kManifest);
    ASSERT_EQ(runHere({"build"}).code, 0);
    renameHAK("art");
    dir.Write("rec/manifest.json", namingArt);
    std::map<std::string, std::string> env{{"PATH", dir("bin") + ":/usr/bin:/bin"},
                                           {"FAKE_RECORD", dir("rec")},
                                           {"DKH_TOOLS_TTY_MODE", "off"}};
    if (!c.hold.empty()) env["KILNCRAFT_TEST_HOLD"] = c.hold;
    if (!c.run.empty()) env["FAKE_RUN"] = c.run;
    testkit::BackgroundProcess child({testkit::ProgramPath(), "module", "build"}, {.dir = dir.path(), .setEnv = env});
    // Held there: the temporary, or the archive about to be or just published, is there.
    const std::string there = c.hold.starts_with("publish") ? c.hold.substr(c.hold.find(' ') + 1)
                              : c.hold == "module.ifo.json.tmp" ? dir("src/module/" + c.hold)
                              : c.hold.empty()                  ? dir("rec/pid")
                                                                : dir("build/" + c.hold);
    const bool before = c.hold.starts_with("publishing");
    ASSERT_TRUE(testkit::WaitUntil(
        [&] { return before ? fs::exists(dir("build/art.hak.tmp")) && Slurp(dir("build/haks.json")).find("\"art\"") !=
                                                                           std::string::npos
                            : fs::exists(there); },
        there));
    if (c.hold.empty()) {
      ASSERT_TRUE(testkit::WaitUntil([&] { return Slurp(dir("build/haks.json")).ends_with("\"na"); }, "the cut"));
    }
    child.deliver(SIGKILL);
    child.wait();
    if (c.revert) {
      renameHAK("core");
      dir.Write("rec/manifest.json", kManifest);
    }
    if (!c.after.empty()) {
      Outcome refused = runHere({c.after}, reuse);
      EXPECT_EQ(refused.code, 1);
      EXPECT_NE(refused.err.find("hak archive " + dir("build/art.hak") + " is missing: the module's hak list"),
                std::string::npos)
          << refused.err;
    }
    Outcome rerun = runHere({"build"}, c.refreshedRerun ? std::map<std::string, std::string>{} : reuse);
    ASSERT_EQ(rerun.code, 0) << rerun.err;
    EXPECT_EQ(testkit::Names(dir("build")), c.left);
    EXPECT_FALSE(fs::exists(dir("src/module/module.ifo.json.tmp")));
    if (c.hold.empty()) {
      const std::string cut = "warning: " + dir("build/haks.json") + " is a HAK manifest cut short (";
      EXPECT_NE(rerun.err.find(cut), std::string::npos) << rerun.err;
      EXPECT_EQ(rerun.err.find(cut), rerun.err.rfind(cut)) << "said once: " << rerun.err;
    }
  }
  // A manifest of the code before that names the archive in module_haks
  // alone, the archive not there: the module build refuses it too.
  dir.Write("build/haks.json", "{\"module_haks\": [\"art\"], \"haks\": []}\n");
  fs::remove(dir("build/art.hak"));
  Outcome refused = runHere({"build-module"}, reuse);
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("hak archive " + dir("build/art.hak") + " is missing"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace kilncraft::app
