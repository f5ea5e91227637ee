#include "base/fileio.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include <functional>
#include <thread>
#include <vector>

#include "base/cancel.hpp"
#include "base/digest.hpp"
#include "base/paths.hpp"
#include "kit/kit.hpp"

namespace kilncraft::base {
namespace {

using testkit::PermOf;
using testkit::RunAsNobody;
using testkit::Slurp;
using testkit::TempDir;

mode_t Umask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

TEST(FileIO, ReadWriteRoundTrip) {
  TempDir dir;
  const std::string p = dir("f.bin");
  const std::string data("a\0b\xff\n", 5);
  ASSERT_TRUE(WriteFile(p, data).has_value());
  EXPECT_EQ(ReadFile(p).value(), data);
  EXPECT_EQ(PermOf(p), 0644 & ~Umask());
  // Truncates a longer file.
  ASSERT_TRUE(WriteFile(p, "xy").has_value());
  EXPECT_EQ(ReadFile(p).value(), "xy");
  ASSERT_TRUE(WriteFile(p, "").has_value());
  EXPECT_EQ(ReadFile(p).value(), "");
  const std::string big(300000, 'q');
  ASSERT_TRUE(WriteFile(p, big).has_value());
  EXPECT_EQ(ReadFile(p).value(), big);
  // The head of a file: at most the bytes asked for, across read chunks.
  EXPECT_EQ(ReadFileHead(p, 70000).value(), big.substr(0, 70000));
  EXPECT_EQ(ReadFileHead(p, 0).value(), "");
  ASSERT_TRUE(WriteFile(p, "short").has_value());
  EXPECT_EQ(ReadFileHead(p, 4096).value(), "short");
}

TEST(FileIO, ReadWriteErrors) {
  TempDir dir;
  const std::string missing = dir("nope/f");
  auto r = ReadFile(missing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "open " + missing + ": no such file or directory");
  EXPECT_TRUE(IsNotExist(r.error()));
  auto d = ReadFile(dir.path());
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().text(), "read " + dir.path() + ": is a directory");
  auto w = WriteFile(missing, "x");
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().text(), "open " + missing + ": no such file or directory");
}

TEST(FileIO, FileAppenderWritesInParts) {
  TempDir dir;
  const std::string p = dir("f.txt");
  ASSERT_TRUE(WriteFile(p, std::string(100, 'o')).has_value());
  auto out = FileAppender::Create(p, 0644, 8);
  ASSERT_TRUE(out.has_value());
  // Truncated at once; a part is written when the buffer reaches the mark.
  EXPECT_EQ(ReadFile(p).value(), "");
  std::string want;
  for (int i = 0; i < 20; ++i) {
    const std::string part = "part" + std::to_string(i) + ";";
    out->buffer() += part;
    want += part;
    ASSERT_TRUE(out->FlushIfFull().has_value());
    EXPECT_LT(out->buffer().size(), 8u);
  }
  EXPECT_EQ(ReadFile(p).value(), want.substr(0, want.size() - out->buffer().size()));
  // Texts appended whole: a short one is gathered, a long one goes out
  // after what was gathered.
  for (const std::string& text : {std::string("ab"), std::string(20, 'L'), std::string("c")}) {
    ASSERT_TRUE(out->Append(text).has_value());
    want += text;
  }
  EXPECT_EQ(ReadFile(p).value(), want.substr(0, want.size() - 1));
  ASSERT_TRUE(out->Close().has_value());
  EXPECT_EQ(ReadFile(p).value(), want);
  // A new file gets the mode.
  auto fresh = FileAppender::Create(dir("g.txt"), 0600);
  ASSERT_TRUE(fresh.has_value() && fresh->Close().has_value());
  EXPECT_EQ(PermOf(dir("g.txt")), 0600 & ~Umask());

  const std::string missing = dir("nope/f");
  auto bad = FileAppender::Create(missing);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "open " + missing + ": no such file or directory");
}

TEST(FileIO, WriteFileAtomicReplacesAndCleansUp) {
  TempDir dir;
  const std::string p = dir("out.hak");
  ASSERT_TRUE(WriteFileAtomic(p, "one").has_value());
  EXPECT_EQ(Slurp(p), "one");
  EXPECT_EQ(PermOf(p), 0644 & ~Umask());
  EXPECT_FALSE(Exists(p + ".tmp"));

  // A leftover temporary file is replaced, not appended to or kept.
  dir.Write("out.hak.tmp", "stale stale stale");
  ASSERT_TRUE(WriteFileAtomic(p, "two").has_value());
  EXPECT_EQ(Slurp(p), "two");
  EXPECT_FALSE(Exists(p + ".tmp"));

  // A leftover temporary that is a link is removed, never written through.
  const std::string outside = dir.Write("outside", "keep");
  ASSERT_EQ(::symlink(outside.c_str(), (p + ".tmp").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(p, "three").has_value());
  EXPECT_EQ(Slurp(p), "three");
  EXPECT_EQ(Slurp(outside), "keep");

  // Own suffix and mode.
  const std::string q = dir("blob");
  ASSERT_TRUE(WriteFileAtomic(q, "b", 0600, ".part").has_value());
  EXPECT_EQ(PermOf(q), 0600);
  EXPECT_FALSE(Exists(q + ".part"));
}

ino_t InodeOf(const std::string& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_ino;
}

// The file is left alone only when it already is exactly what a write would
// leave: the same bytes, a regular file of one name (whose permissions a
// write keeps).
TEST(FileIO, WriteFileAtomicIfChangedWritesOnlyWhatDiffers) {
  const std::string bytes("{\"c\": \"<c\xff\x00\x00>\"}\n", 17);
  struct Case {
    const char* name;
    std::function<void(TempDir&, const std::string&)> before;  // lays out the existing target
    bool written;
  };
  const std::vector<Case> cases = {
      {"same bytes", [&](TempDir& d, const std::string&) { d.Write("t.json", bytes); }, false},
      {"missing", [](TempDir&, const std::string&) {}, true},
      {"other bytes, same size",
       [&](TempDir& d, const std::string&) { d.Write("t.json", std::string(bytes.size(), 'x')); }, true},
      {"longer", [&](TempDir& d, const std::string&) { d.Write("t.json", bytes + " "); }, true},
      {"shorter", [&](TempDir& d, const std::string&) { d.Write("t.json", bytes.substr(1)); }, true},
      {"private (a replacement would keep that)",
       [&](TempDir& d, const std::string& p) {
         d.Write("t.json", bytes);
         ::chmod(p.c_str(), 0600);
       },
       false},
      {"a link to the same bytes",
       [&](TempDir& d, const std::string& p) {
         const std::string target = d.Write("elsewhere", bytes);
         ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0);
       },
       true},
      {"a second name",
       [&](TempDir& d, const std::string& p) {
         const std::string other = d.Write("other-name", bytes);
         ASSERT_EQ(::link(other.c_str(), p.c_str()), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string p = dir("t.json");
    c.before(dir, p);
    dir.Write("t.json.tmp", "left over");
    const ino_t inode = InodeOf(p);
    auto r = WriteFileAtomicIfChanged(p, bytes);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, c.written);
    EXPECT_EQ(Slurp(p), bytes);
    EXPECT_EQ(PermOf(p), std::string_view(c.name).starts_with("private") ? 0600 : 0644 & ~Umask());
    EXPECT_EQ(InodeOf(p) == inode, !c.written);
    EXPECT_FALSE(Exists(p + ".tmp"));
  }
  // What a link pointed at, or a second name held, is never written through.
  TempDir dir;
  const std::string outside = dir.Write("outside", "keep");
  ASSERT_EQ(::symlink(outside.c_str(), dir("t.json").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomicIfChanged(dir("t.json"), "new").value());
  EXPECT_EQ(Slurp(outside), "keep");
}

// A regular file that is replaced passes its permission bits to the new
// one, whatever the umask and the mode asked for; a new file, or one that
// replaces a link, gets the mode less the umask, and what the link led to
// keeps its bits and bytes. Every form of the replacement does so.
TEST(FileIO, WriteFileAtomicKeepsTheReplacedPermissions) {
  const testkit::UmaskGuard umask(022);
  struct Form {
    const char* name;
    std::function<bool(const std::string&)> write;  // writes "new" with mode 0644
  };
  const std::vector<Form> forms = {
      {"sibling", [](const std::string& p) { return WriteFileAtomic(p, "new").has_value(); }},
      {"random name",
       [](const std::string& p) {
         return WriteFileAtomic(p, AtomicData("new"), {.random_name = true, .sync = false}).has_value();
       }},
      {"if changed", [](const std::string& p) { return WriteFileAtomicIfChanged(p, "new").value_or(false); }},
  };
  struct Case {
    const char* name;
    mode_t before;  // the existing file's bits; 0: none there
    bool link;      // the target is a link to that file
    mode_t after;
  };
  const Case cases[] = {
      {"new", 0, false, 0644},         {"private", 0600, false, 0600}, {"open to all", 0666, false, 0666},
      {"executable", 0755, false, 0755}, {"read-only", 0444, false, 0444}, {"a link to a private file", 0600, true, 0644},
      {"set-user-ID and sticky", 05755, false, 0755},
  };
  for (const Form& f : forms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + ": " + c.name);
      TempDir dir;
      const std::string p = dir("out");
      const std::string file = c.link ? dir("elsewhere") : p;
      if (c.before != 0) dir.Write(c.link ? "elsewhere" : "out", "old", c.before);
      if (c.link) {
        ASSERT_EQ(::symlink("elsewhere", p.c_str()), 0);
      }
      ASSERT_TRUE(f.write(p));
      EXPECT_EQ(testkit::KindOf(p), "file");
      EXPECT_EQ(Slurp(p), "new");
      EXPECT_EQ(PermOf(p), c.after);
      if (c.link) {
        EXPECT_EQ(Slurp(file), "old");
        EXPECT_EQ(PermOf(file), c.before);
      }
      EXPECT_EQ(testkit::Names(dir.path()), c.link ? (std::vector<std::string>{"elsewhere", "out"})
                                                   : std::vector<std::string>{"out"});
    }
  }
  // Files another program made take the bits the same way.
  TempDir dir;
  const std::string kept = dir.Write("kept", "old", 0640);
  const std::string fresh = dir.Write("fresh", "new", 0644);
  ASSERT_TRUE(KeepReplacedMode(kept, fresh));
  EXPECT_EQ(PermOf(fresh), 0640);
  ASSERT_TRUE(KeepReplacedMode(dir("none"), fresh));
  EXPECT_EQ(PermOf(fresh), 0640);
}

// A replaced file keeps its owner and group where the process may give the
// new file away (as root): a private file of another user stays readable by
// that user. Where it may not, the write goes on and the new file is the
// writer's. Every form of the replacement, and files another program made.
TEST(FileIO, WriteFileAtomicKeepsTheReplacedOwner) {
  const std::vector<std::pair<const char*, std::function<Status(const std::string&)>>> forms = {
      {"sibling", [](const std::string& p) { return WriteFileAtomic(p, "new"); }},
      {"random name",
       [](const std::string& p) -> Status {
         if (auto r = WriteFileAtomic(p, AtomicData("new"), {.random_name = true, .sync = false}); !r) {
           return Fail(r.error().error);
         }
         return {};
       }},
      {"if changed",
       [](const std::string& p) -> Status {
         if (auto r = WriteFileAtomicIfChanged(p, "new"); !r) return Fail(r.error());
         return {};
       }},
      {"another program's file",
       [](const std::string& p) -> Status {
         const std::string fresh = p + ".fresh";
         if (auto st = WriteFile(fresh, "new"); !st) return st;
         if (auto st = KeepReplacedMode(p, fresh); !st) return st;
         return ::rename(fresh.c_str(), p.c_str()) == 0 ? Status{} : Fail(Error::Sys("rename", fresh, errno));
       }},
  };
  const auto ownerOf = [](const std::string& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::string("none");
    return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " + std::to_string(st.st_mode & 0777);
  };
  for (const auto& [name, write] : forms) {
    SCOPED_TRACE(name);
    if (::geteuid() == 0) {
      // Root gives the new file to the owner of the one it replaces.
      TempDir dir;
      const std::string p = dir.Write("nb", "old", 0600);
      ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
      ASSERT_TRUE(write(p));
      EXPECT_EQ(Slurp(p), "new");
      EXPECT_EQ(ownerOf(p), "65534:65534 384");
    }
    // Without the right to give a file away, the new file is the writer's.
    TempDir dir;
    const std::string sub = dir("open");
    ASSERT_TRUE(MkdirAll(sub));
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(sub.c_str(), 0777), 0);
    const std::string p = dir.Write("open/f", "old", 0644);
    const std::string got = RunAsNobody([&] {
      const std::string before = ownerOf(p);
      if (auto st = write(p); !st) return st.error().text();
      return before == ownerOf(p) ? std::string("owner kept") : ownerOf(p);
    });
    if (::geteuid() == 0) {
      EXPECT_EQ(got, "65534:65534 420");
      EXPECT_EQ(Slurp(p), "new");
    } else {
      EXPECT_EQ(got, "owner kept");  // the tests' own user replaced its own file
    }
  }
}

TEST(FileIO, WriteFileAtomicRemovesTempOnFailure) {
  TempDir dir;
  // Renaming over a non-empty directory fails after the data was written.
  const std::string target = dir("target");
  dir.Write("target/inner", "x");
  auto r = WriteFileAtomic(target, "data");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text().rfind("rename " + target + ".tmp " + target + ": ", 0), 0u) << r.error().text();
  EXPECT_FALSE(Exists(target + ".tmp"));
  EXPECT_TRUE(IsDir(target));

  // Missing parent directory.
  const std::string nodir = dir("missing/x");
  auto m = WriteFileAtomic(nodir, "data");
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().text(), "open " + nodir + ".tmp: no such file or directory");
}

TEST(FileIO, WriteFileAtomicStreamsContent) {
  TempDir dir;
  const std::string p = dir.Write("out.hak", "old");
  std::string shown;
  auto r = WriteFileAtomic(
      p,
      [&](int fd, const std::string& tmp) -> Status {
        shown = tmp;
        for (const char* part : {"new ", "content"}) {
          if (::write(fd, part, std::char_traits<char>::length(part)) < 0) return Fail(Error::Sys("write", tmp, errno));
        }
        return {};
      },
      {.mode = 0600, .tmp_suffix = ".part"});
  ASSERT_TRUE(r.has_value()) << r.error().error.text();
  EXPECT_EQ(shown, p + ".part");
  EXPECT_EQ(Slurp(p), "new content");
  EXPECT_EQ(PermOf(p), 0644);  // the replaced file's bits, not the mode of a new one
  EXPECT_FALSE(Exists(p + ".part"));
}

TEST(FileIO, WriteFileAtomicRandomPlacement) {
  TempDir dir;
  const std::string p = dir.Write("sha256/ab/blob", "old");
  // A file that looks like a leftover temporary name is never touched.
  const std::string other = dir.Write("sha256/ab/.tmp-1", "someone else's");
  const AtomicOptions opts{.mode = 0600, .random_name = true, .sync = false};
  std::string shown;
  auto r = WriteFileAtomic(
      p,
      [&](int fd, const std::string& tmp) -> Status {
        shown = tmp;
        return ::write(fd, "new", 3) == 3 ? Status{} : Fail(Error::Sys("write", tmp, errno));
      },
      opts);
  ASSERT_TRUE(r.has_value()) << r.error().error.text();
  EXPECT_EQ(Slurp(p), "new");
  EXPECT_EQ(PermOf(p), 0644);  // the replaced file's bits, not the mode of a new one
  const std::string prefix = dir("sha256/ab/.tmp-");
  ASSERT_EQ(shown.rfind(prefix, 0), 0u) << shown;
  const std::string digits = shown.substr(prefix.size());
  EXPECT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << shown;
  EXPECT_FALSE(Exists(shown));
  EXPECT_EQ(Slurp(other), "someone else's");

  // A writer's failure and a failed rename both leave no temporary file and the target as it was.
  static const Error kMismatch = Error::New("hash mismatch");
  auto bad = WriteFileAtomic(
      p, [&](int fd, const std::string& tmp) -> Status {
        shown = tmp;
        (void)::write(fd, "partial", 7);
        return Fail(kMismatch);
      },
      opts);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().error.same(kMismatch));
  EXPECT_FALSE(Exists(shown));
  EXPECT_EQ(Slurp(p), "new");
  dir.Write("dirtarget/inner", "x");
  auto rn = WriteFileAtomic(dir("dirtarget"), [](int, const std::string&) -> Status { return {}; }, opts);
  ASSERT_FALSE(rn.has_value());
  EXPECT_EQ(rn.error().step, AtomicStep::Rename);
  const auto names_in = [](const std::string& d) {
    std::vector<std::string> names;
    const auto entries = ReadDirSorted(d);
    for (const auto& e : entries.value()) names.push_back(e.name);
    return names;
  };
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dirtarget", "sha256"}));

  // Concurrent placements of one target each use their own name; one wins whole.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string body(4096, static_cast<char>('a' + t));
      (void)WriteFileAtomic(
          p, [&](int fd, const std::string&) -> Status {
            return ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()) ? Status{}
                                                                                                : Fail(Error::New("short"));
          },
          opts);
    });
  }
  for (auto& th : threads) th.join();
  const std::string final = Slurp(p);
  ASSERT_EQ(final.size(), 4096u);
  EXPECT_EQ(final.find_first_not_of(final[0]), std::string::npos);
  EXPECT_EQ(names_in(dir("sha256/ab")), (std::vector<std::string>{".tmp-1", "blob"}));
}

// A staged tree takes the place of the old one, which is gone afterwards;
// with nothing in place it is simply moved; a missing source changes
// nothing.
TEST(FileIO, ReplaceDir) {
  TempDir dir;
  dir.Write("old/a.html", "old a");
  dir.Write("old/gone/b.html", "old b");
  dir.Write("new/a.html", "new a");
  ASSERT_TRUE(ReplaceDir(dir("new"), dir("old")).has_value());
  EXPECT_EQ(Slurp(dir("old/a.html")), "new a");
  EXPECT_FALSE(Exists(dir("old/gone")));
  EXPECT_FALSE(Exists(dir("new")));
  EXPECT_FALSE(Exists(dir("old.old")));

  dir.Write("staged/c.html", "c");
  ASSERT_TRUE(ReplaceDir(dir("staged"), dir("fresh")).has_value());
  EXPECT_EQ(Slurp(dir("fresh/c.html")), "c");

  auto missing = ReplaceDir(dir("none"), dir("old"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "rename " + dir("none") + " " + dir("old") + ": no such file or directory");
  EXPECT_EQ(Slurp(dir("old/a.html")), "new a");

  // Swapped in without the removal: the old tree is left where the answer
  // says, for the caller; with nothing in place, the answer is "".
  dir.Write("next/d.html", "d");
  auto previous = SwapInDir(dir("next"), dir("old"));
  ASSERT_TRUE(previous.has_value()) << previous.error().text();
  EXPECT_EQ(Slurp(dir("old/d.html")), "d");
  EXPECT_EQ(Slurp(*previous + "/a.html"), "new a");
  auto none = SwapInDir(*previous, dir("other"));
  ASSERT_TRUE(none.has_value()) << none.error().text();
  EXPECT_EQ(*none, "");
  EXPECT_EQ(Slurp(dir("other/a.html")), "new a");
}

TEST(FileIO, RenameNoReplace) {
  TempDir dir;
  const std::string a = dir.Write("a", "A");
  const std::string b = dir.Write("b", "B");
  ASSERT_EQ(::symlink("nowhere", dir("dangling").c_str()), 0);
  // Anything at the target, a dangling link too, stops the rename.
  for (const std::string& to : {b, dir("dangling")}) {
    auto st = RenameNoReplace(a, to);
    ASSERT_FALSE(st.has_value()) << to;
    EXPECT_EQ(st.error().text(), "rename " + a + " " + to + ": file exists");
    EXPECT_TRUE(IsExist(st.error()));
  }
  EXPECT_EQ(Slurp(a), "A");
  EXPECT_EQ(Slurp(b), "B");
  ASSERT_TRUE(RenameNoReplace(a, dir("c")).has_value());
  EXPECT_FALSE(Exists(a));
  EXPECT_EQ(Slurp(dir("c")), "A");
  auto missing = RenameNoReplace(dir("none"), dir("d"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(IsNotExist(missing.error()));

  // An atomic write with no_replace never replaces the target and leaves no temporary file.
  const AtomicOptions opts{.random_name = true, .sync = false, .no_replace = true};
  const auto write_x = [](int fd, const std::string&) -> Status {
    return ::write(fd, "x", 1) == 1 ? Status{} : Fail(Error::New("short"));
  };
  auto kept = WriteFileAtomic(b, write_x, opts);
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error().step, AtomicStep::Rename);
  EXPECT_TRUE(IsExist(kept.error().error));
  EXPECT_EQ(Slurp(b), "B");
  ASSERT_TRUE(WriteFileAtomic(dir("fresh"), write_x, opts).has_value());
  EXPECT_EQ(Slurp(dir("fresh")), "x");
  std::vector<std::string> names;
  const auto entries = ReadDirSorted(dir.path());
  for (const auto& e : entries.value()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "c", "dangling", "fresh"}));
}

// A folder at the temporary's name: named, with what to do about it.
constexpr const char* kTempFolderInTheWay =
    "remove %s.tmp: is a directory\nhint: the folder is in the way of the temporary file this write makes; "
    "remove it or move it elsewhere";

TEST(FileIO, WriteFileAtomicReportsTheFailedStep) {
  static const Error kWriterFault = Error::New("writer gave up");
  const auto writes = [](int fd, const std::string&) -> Status {
    return ::write(fd, "x", 1) == 1 ? Status{} : Fail(Error::New("short"));
  };
  const auto gives_up = [](int, const std::string&) -> Status { return Fail(kWriterFault); };
  struct Case {
    std::string label;
    std::function<std::string(TempDir&)> setup;  // returns the target
    AtomicContent content;
    std::string suffix;
    AtomicStep step;
    std::string text;  // "%s" stands for the target
  };
  const Case cases[] = {
      {"leftover directory", [](TempDir& d) { d.Write("t.tmp/inner", "x"); return d("t"); }, writes, ".tmp",
       AtomicStep::RemoveStale, kTempFolderInTheWay},
      {"missing parent", [](TempDir& d) { return d("missing/t"); }, writes, ".tmp", AtomicStep::Create,
       "open %s.tmp: no such file or directory"},
      {"empty suffix", [](TempDir& d) { return d("t"); }, writes, "", AtomicStep::Create, "open %s: invalid argument"},
      {"writer fault", [](TempDir& d) { return d.Write("t", "old"); }, gives_up, ".tmp", AtomicStep::Write,
       "writer gave up"},
      {"target is a directory", [](TempDir& d) { d.Write("t/inner", "x"); return d("t"); }, writes, ".tmp",
       AtomicStep::Rename, "rename %s.tmp %s: "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string target = c.setup(dir);
    auto r = WriteFileAtomic(target, c.content, {.mode = 0644, .tmp_suffix = c.suffix});
    ASSERT_FALSE(r.has_value()) << c.label;
    EXPECT_EQ(r.error().step, c.step) << c.label;
    std::string want = c.text;
    for (size_t at; (at = want.find("%s")) != std::string::npos;) want.replace(at, 2, target);
    EXPECT_TRUE(r.error().error.text().starts_with(want)) << c.label << ": " << r.error().error.text();
    if (c.step != AtomicStep::RemoveStale) {
      EXPECT_FALSE(Exists(target + c.suffix)) << c.label << ": the temporary file is removed";
    }
  }
  // A write that changes nothing still clears the temporary's name: a
  // folder there is named alike.
  {
    TempDir dir;
    dir.Write("t.tmp/inner", "x");
    auto same = WriteFileAtomicIfChanged(dir.Write("t", "x"), "x");
    ASSERT_FALSE(same.has_value());
    std::string want = kTempFolderInTheWay;
    want.replace(want.find("%s"), 2, dir("t"));
    EXPECT_EQ(same.error().text(), want);
  }
  // The writer's own error comes back as it is, so callers can test for it.
  TempDir dir;
  auto r = WriteFileAtomic(dir.Write("t", "old"), gives_up);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().error.same(kWriterFault));
  EXPECT_EQ(Slurp(dir("t")), "old");
}

TEST(FileIO, WriteFileAtomicPermissionDenied) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string ro = dir("ro");
  ASSERT_TRUE(MkdirAll(ro).has_value());
  const std::string target = dir.Write("ro/f", "old");
  const std::string got = RunAsNobody([&] {
    auto r = WriteFileAtomic(target, "new");
    return r ? std::string("ok") : r.error().text();
  });
  EXPECT_EQ(got, "open " + target + ".tmp: permission denied");
  EXPECT_EQ(Slurp(target), "old");
  EXPECT_FALSE(Exists(target + ".tmp"));
}

TEST(FileIO, MkdirAll) {
  TempDir dir;
  const std::string deep = dir("a/b/c");
  ASSERT_TRUE(MkdirAll(deep).has_value());
  EXPECT_TRUE(IsDir(deep));
  EXPECT_EQ(PermOf(deep), 0755 & ~Umask());
  EXPECT_TRUE(MkdirAll(deep).has_value());             // already there
  EXPECT_TRUE(MkdirAll(dir("a/b/d/")).has_value());    // trailing slash
  EXPECT_TRUE(MkdirAll(dir("a//e/./f")).has_value());
  EXPECT_TRUE(IsDir(dir("a/e/f")));

  const std::string file = dir.Write("file", "x");
  auto r = MkdirAll(file + "/sub");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "mkdir " + file + ": not a directory");
  auto r2 = MkdirAll(file);
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error().text(), "mkdir " + file + ": not a directory");
}

TEST(FileIO, RemoveAllDoesNotFollowLinks) {
  TempDir dir;
  dir.Write("keep/precious", "p");
  dir.Write("tree/a/b/file", "x");
  dir.Write("tree/top", "y");
  ASSERT_EQ(::symlink(dir("keep").c_str(), dir("tree/a/link").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent", dir("tree/dangling").c_str()), 0);
  ASSERT_TRUE(RemoveAll(dir("tree")).has_value());
  EXPECT_FALSE(Exists(dir("tree")));
  EXPECT_EQ(Slurp(dir("keep/precious")), "p");

  // A link as the argument: the link goes, its target stays.
  ASSERT_EQ(::symlink(dir("keep").c_str(), dir("l").c_str()), 0);
  ASSERT_TRUE(RemoveAll(dir("l")).has_value());
  EXPECT_FALSE(Exists(dir("l")));
  EXPECT_TRUE(IsRegular(dir("keep/precious")));

  EXPECT_TRUE(RemoveAll(dir("missing")).has_value());
  EXPECT_TRUE(RemoveAll("").has_value());
  const std::string single = dir.Write("single", "s");
  EXPECT_TRUE(RemoveAll(single).has_value());
  EXPECT_FALSE(Exists(single));

  auto dot = RemoveAll(dir("keep/."));
  ASSERT_FALSE(dot.has_value());
  EXPECT_EQ(dot.error().text(), "RemoveAll " + dir("keep/.") + ": invalid argument");
  EXPECT_TRUE(IsDir(dir("keep")));
}

TEST(FileIO, RemoveAllPermissionDenied) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  dir.Write("locked/inner/f", "x");
  ASSERT_EQ(::chmod(dir("locked/inner").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir("locked").c_str(), 0777), 0);
  const std::string got = RunAsNobody([&] {
    auto r = RemoveAll(dir("locked"));
    return r ? std::string("ok") : r.error().text();
  });
  EXPECT_EQ(got, "unlinkat " + dir("locked/inner/f") + ": permission denied");
  EXPECT_TRUE(IsRegular(dir("locked/inner/f")));
}

TEST(FileIO, LstatAndPredicates) {
  TempDir dir;
  const std::string f = dir.Write("f", "12345");
  ASSERT_TRUE(MkdirAll(dir("d")).has_value());
  ASSERT_EQ(::symlink(dir("d").c_str(), dir("ld").c_str()), 0);
  ASSERT_EQ(::symlink(f.c_str(), dir("lf").c_str()), 0);
  ASSERT_EQ(::symlink("missing", dir("dangling").c_str()), 0);
  struct Case { std::string name; bool exists, is_dir, is_regular; FileType type; };
  const Case cases[] = {
      {"f", true, false, true, FileType::Regular},
      {"d", true, true, false, FileType::Directory},
      {"ld", true, false, false, FileType::Symlink},
      {"lf", true, false, false, FileType::Symlink},
      {"dangling", true, false, false, FileType::Symlink},
  };
  for (const auto& c : cases) {
    const std::string p = dir(c.name);
    EXPECT_EQ(Exists(p), c.exists) << c.name;
    EXPECT_EQ(IsDir(p), c.is_dir) << c.name;
    EXPECT_EQ(IsRegular(p), c.is_regular) << c.name;
    EXPECT_EQ(Lstat(p).value().type, c.type) << c.name;
  }
  EXPECT_FALSE(Exists(dir("none")));
  EXPECT_EQ(Lstat(f).value().size, 5);
  EXPECT_TRUE(Stat(dir("ld")).value().is_dir());
  auto s = Stat(dir("dangling"));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "stat " + dir("dangling") + ": no such file or directory");
  auto l = Lstat(dir("none"));
  ASSERT_FALSE(l.has_value());
  EXPECT_EQ(l.error().text(), "lstat " + dir("none") + ": no such file or directory");
}

// Ends the test program should a read block after all (a named pipe without
// a writer, an endless device): a hang becomes a failure.
class HangGuard {
 public:
  explicit HangGuard(unsigned seconds) { ::alarm(seconds); }
  ~HangGuard() { ::alarm(0); }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;
};

TEST(FileIO, ReadersRefuseWhatIsNotARegularFile) {
  HangGuard guard(60);
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir("pipe").c_str(), 0644), 0);
  ASSERT_EQ(::symlink(dir("pipe").c_str(), dir("to-pipe").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir("zero").c_str()), 0);
  const std::string file = dir.Write("f", "bytes");
  ASSERT_EQ(::symlink(file.c_str(), dir("to-f").c_str()), 0);

  struct Reader {
    std::string name;
    std::function<Status(const std::string&)> read;
  } readers[] = {
      {"ReadFile", [](const std::string& p) -> Status {
         if (auto r = ReadFile(p); !r) return Fail(r.error());
         return {};
       }},
      {"SHA256FileHex", [](const std::string& p) -> Status {
         if (auto r = SHA256FileHex(p); !r) return Fail(r.error());
         return {};
       }},
      {"ReadFileHead", [](const std::string& p) -> Status {
         if (auto r = ReadFileHead(p, 16); !r) return Fail(r.error());
         return {};
       }},
      {"OpenRegularFile", [](const std::string& p) -> Status {
         if (auto r = OpenRegularFile(p); !r) return Fail(r.error());
         return {};
       }},
  };
  for (const auto& r : readers) {
    for (const std::string& path : {dir("pipe"), dir("to-pipe"), dir("zero"), std::string("/dev/null")}) {
      auto st = r.read(path);
      ASSERT_FALSE(st) << r.name << " " << path;
      EXPECT_EQ(st.error().text(), path + ": not a regular file") << r.name;
      EXPECT_TRUE(st.error().Is(ErrNotRegular())) << r.name;
    }
    EXPECT_TRUE(r.read(dir("to-f"))) << r.name << ": a link to a regular file is read as before";
    auto d = r.read(dir.path());
    ASSERT_FALSE(d) << r.name;
    EXPECT_EQ(d.error().text(), "read " + dir.path() + ": is a directory") << r.name;
  }
  EXPECT_EQ(ReadFile(dir("to-f")).value(), "bytes");
  FileInfo info;
  auto fd = OpenRegularFile(file, &info);
  ASSERT_TRUE(fd);
  EXPECT_GE(fd->get(), 0);
  EXPECT_EQ(info.size, 5);
  EXPECT_TRUE(info.is_regular());

  // Without following links, a link is refused before anything is opened.
  EXPECT_TRUE(OpenRegularFile(file, nullptr, false));
  for (const std::string& link : {dir("to-f"), dir("to-pipe"), dir("zero")}) {
    auto r = OpenRegularFile(link, nullptr, false);
    ASSERT_FALSE(r) << link;
    EXPECT_EQ(r.error().text(), "open " + link + ": too many levels of symbolic links");
  }
}

// An output path: what a write must replace, judged by what the kernel
// opens there. Nothing there and a file stay the path; a directory, a
// device, FIFO or socket is refused, also at the end of a chain of links or
// behind a descriptor's link in /proc; a link answers the file its chain
// ends at, made anew when it leads nowhere yet (in a directory that
// exists), unless its text names no file while the kernel opens one (a
// deleted file). A file the program places itself is never reached through a
// link: in the source tree a link there is refused, in the build tree it
// passes, for the write to replace it.
TEST(FileIO, ResolveOutputFile) {
  TempDir tmp;
  const std::string root = RealPath(tmp.path()).value();
  const auto at = [&root](const std::string& rel) { return root + "/" + rel; };
  tmp.Write("file", "old");
  tmp.Write("sub/f", "sub");
  ASSERT_TRUE(MkdirAll(at("dir")));
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
  // A character device with the numbers of /dev/null, made here.
  ASSERT_EQ(::mknod(at("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0) << std::strerror(errno);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = at("sock");
  ASSERT_LT(sockPath.size(), sizeof(addr.sun_path));
  std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0) << std::strerror(errno);
  ::close(sock);
  // Descriptors as /dev/stdout leads to them: a pipe, and a file deleted
  // while open (its link in /proc reads "PATH (deleted)").
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const UniqueFd pipeRead(pipeFds[0]), pipeWrite(pipeFds[1]);
  const UniqueFd gone(::open(tmp.Write("gone.json", "old").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(gone.get(), 0);
  ASSERT_EQ(::unlink(at("gone.json").c_str()), 0);
  const std::string pipeLink = "/proc/self/fd/" + std::to_string(pipeWrite.get());
  const std::string goneLink = "/proc/self/fd/" + std::to_string(gone.get());
  const std::string goneErr = ": opens a file that its link does not name (" + goneLink + " -> " + at("gone.json") +
                              " (deleted))";
  const std::pair<std::string, std::string> links[] = {
      {"to-file", "file"},        {"chain", "to-file"},      {"abs", at("sub/f")},   {"sub/up", "../file"},
      {"sub/via-up", "up"},       {"to-dir", "dir"},         {"to-fifo", "fifo"},    {"to-null", "null"},
      {"chain-null", "to-null"},  {"to-sock", "sock"},       {"dangling", "new.out"}, {"sub/dangling", "../new2.out"},
      {"no-dir", "nodir/x.out"},  {"loop-a", "loop-b"},      {"loop-b", "loop-a"},   {"to-pipe-fd", pipeLink},
      {"to-gone-fd", goneLink},
  };
  for (const auto& [link, target] : links) ASSERT_EQ(::symlink(target.c_str(), at(link).c_str()), 0) << link;

  struct Case {
    std::string rel;   // below the scratch folder, or an absolute path
    std::string want;  // the answer, or else
    std::string err;   // the error
    std::string source = "=";  // as a file placed in the source tree: "=" the path passes, else the error
  };
  const std::string isLink = " is a symbolic link";
  const Case cases[] = {
      {"absent.out", at("absent.out"), ""},
      {"file", at("file"), ""},
      {"dir", "", at("dir") + ": is a directory", at("dir") + ": is a directory"},
      {"nodir/x", at("nodir/x"), ""},
      {"fifo", "", at("fifo") + ": not a regular file", at("fifo") + ": not a regular file"},
      {"null", "", at("null") + ": not a regular file", at("null") + ": not a regular file"},
      {"sock", "", at("sock") + ": not a regular file", at("sock") + ": not a regular file"},
      {"to-file", at("file"), "", "out " + at("to-file") + isLink},
      {"chain", at("file"), "", "out " + at("chain") + isLink},
      {"abs", at("sub/f"), "", "out " + at("abs") + isLink},
      {"sub/up", at("file"), "", "out " + at("sub/up") + isLink},
      {"sub/via-up", at("file"), "", "out " + at("sub/via-up") + isLink},
      {"to-dir", "", at("to-dir") + ": is a directory", "out " + at("to-dir") + isLink},
      {"to-fifo", "", at("to-fifo") + ": not a regular file", "out " + at("to-fifo") + isLink},
      {"to-null", "", at("to-null") + ": not a regular file", "out " + at("to-null") + isLink},
      {"chain-null", "", at("chain-null") + ": not a regular file", "out " + at("chain-null") + isLink},
      {"to-sock", "", at("to-sock") + ": not a regular file", "out " + at("to-sock") + isLink},
      {"dangling", at("new.out"), "", "out " + at("dangling") + isLink},
      {"sub/dangling", at("new2.out"), "", "out " + at("sub/dangling") + isLink},
      {"no-dir", "", "open " + at("nodir/x.out") + ": no such file or directory", "out " + at("no-dir") + isLink},
      {"loop-a", "", "open " + at("loop-a") + ": too many levels of symbolic links", "out " + at("loop-a") + isLink},
      {pipeLink, "", pipeLink + ": not a regular file", "out " + pipeLink + isLink},
      {"to-pipe-fd", "", at("to-pipe-fd") + ": not a regular file", "out " + at("to-pipe-fd") + isLink},
      {goneLink, "", goneLink + goneErr, "out " + goneLink + isLink},
      {"to-gone-fd", "", at("to-gone-fd") + goneErr, "out " + at("to-gone-fd") + isLink},
  };
  for (const auto& c : cases) {
    const std::string p = c.rel.starts_with('/') ? c.rel : at(c.rel);
    SCOPED_TRACE(c.rel);
    auto r = ResolveOutputFile(p);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().text(), c.err);
      EXPECT_EQ(r.error().Is(ErrNotRegular()), c.err.ends_with("not a regular file"));
    }
    // Placed by the program: the path itself, never what a link leads to.
    const auto source = CheckPlacedOutput(p, PlacedIn::Source, "out");
    const auto build = CheckPlacedOutput(p, PlacedIn::Build, "out");
    const bool link = Lstat(p).has_value() && Lstat(p)->type == FileType::Symlink;
    if (c.source == "=") {
      EXPECT_TRUE(source) << source.error().text();
    } else {
      ASSERT_FALSE(source);
      EXPECT_EQ(source.error().text(), c.source);
    }
    if (link || c.source == "=") {
      EXPECT_TRUE(build) << build.error().text();
    } else {
      ASSERT_FALSE(build);
      EXPECT_EQ(build.error().text(), c.source);
    }
  }
  // Nothing was made on the way: no file of an invented name.
  EXPECT_FALSE(Exists(at("gone.json (deleted)")));
  // A relative path answers relative to the working directory.
  {
    testkit::CurrentDir cd(root);
    EXPECT_EQ(ResolveOutputFile("file").value(), "file");
    EXPECT_EQ(ResolveOutputFile("absent.out").value(), "absent.out");
    EXPECT_EQ(ResolveOutputFile("to-file").value(), at("file"));
    EXPECT_EQ(ResolveOutputFile("dangling").value(), at("new.out"));
    EXPECT_EQ(ResolveOutputFile("to-dir").error().text(), "to-dir: is a directory");
  }

  // Replacing the answer keeps the link and gives its target the new bytes,
  // through a temporary file beside the target.
  const std::string target = ResolveOutputFile(at("sub/via-up")).value();
  ASSERT_TRUE(WriteFileAtomic(target, "new"));
  EXPECT_EQ(Lstat(at("sub/via-up")).value().type, FileType::Symlink);
  EXPECT_EQ(Lstat(at("sub/up")).value().type, FileType::Symlink);
  EXPECT_EQ(Slurp(at("sub/via-up")), "new");
  EXPECT_EQ(Slurp(at("file")), "new");
  EXPECT_FALSE(Exists(at("file.tmp")));
  EXPECT_FALSE(Exists(at("sub/via-up.tmp")));
}

TEST(FileIO, ReadRestFromAnOpenFile) {
  TempDir dir;
  std::string data;
  for (int i = 0; i < 20000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  const std::string file = dir.Write("f", data);
  // The size is only a hint: too small, too large or unknown, all is read.
  for (int64_t hint : {int64_t{0}, int64_t{1}, int64_t{4095}, int64_t{20000}, int64_t{1 << 20}}) {
    auto fd = OpenRegularFile(file);
    ASSERT_TRUE(fd);
    char head[7];
    ASSERT_EQ(::read(fd->get(), head, sizeof head), 7);
    EXPECT_EQ(ReadRest(fd->get(), file, hint).value(), data.substr(7)) << hint;
    EXPECT_EQ(ReadRest(fd->get(), file, hint).value(), "") << "at the end";
  }
  auto bad = ReadRest(-1, file);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "read " + file + ": bad file descriptor");
}

// The same in slices, whatever the hint says (a file larger than a slice,
// exactly a slice, and the hint a slice too small); a cancelled run stops
// before the next slice.
TEST(FileIO, ReadRestUnlessCancelledReadsInSlices) {
  struct Uncancel {
    ~Uncancel() { ResetCancelForTest(); }
  } uncancel;
  TempDir dir;
  constexpr int64_t kSlice = int64_t{8} << 20;
  for (const int64_t size : {int64_t{0}, kSlice, kSlice * 2 + 5}) {
    std::string data(static_cast<size_t>(size), 'x');
    for (size_t i = 0; i < data.size(); i += 4097) data[i] = static_cast<char>('a' + i % 26);
    const std::string file = dir.Write("f", data);
    for (const int64_t hint : {int64_t{0}, size, size > 0 ? size - kSlice : 0}) {
      auto fd = OpenRegularFile(file);
      ASSERT_TRUE(fd);
      auto got = ReadRestUnlessCancelled(fd->get(), file, hint);
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_TRUE(*got == data) << size << ", hint " << hint;
    }
  }
  RequestCancel(SIGTERM);
  auto fd = OpenRegularFile(dir("f"));
  ASSERT_TRUE(fd);
  auto cancelled = ReadRestUnlessCancelled(fd->get(), dir("f"), 0);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(ErrCancelled()));
}

TEST(FileIO, CheckLinkWithin) {
  TempDir outside;
  const std::string secret = outside.Write("secret.txt", "s");
  TempDir dir;
  const std::string root = dir("proj");
  dir.Write("proj/assets/a.tga", "a");
  dir.Write("proj/other/b.tga", "b");
  ASSERT_TRUE(MkdirAll(dir("proj/links")));
  const auto link = [&](const std::string& name, const std::string& target) {
    EXPECT_EQ(::symlink(target.c_str(), dir("proj/links/" + name).c_str()), 0) << name;
    return dir("proj/links/" + name);
  };
  auto real = RealPath(root);
  ASSERT_TRUE(real) << real.error().text();
  auto realSecret = RealPath(secret);
  ASSERT_TRUE(realSecret);

  std::string climb;  // from the links folder up to "/" (and a little beyond, which stays there)
  for (int i = 0; i < 20; ++i) climb += "../";
  struct Case {
    std::string name, target;
    bool inside;
  } cases[] = {
      {"relative", "../assets/a.tga", true},
      {"absolute", dir("proj/other/b.tga"), true},
      {"to a link inside", "relative", true},
      {"dangling", "../missing.tga", true},
      {"outside", secret, false},
      {"climbing out", climb + outside.path().substr(1) + "/secret.txt", false},
      {"to a link outside", "outside", false},
      {"beside the root", "../../proj-sibling.tga", true},  // dangling: nothing to read
  };
  for (const auto& c : cases) {
    const std::string path = link(c.name, c.target);
    auto st = CheckLinkWithin(path, *real);
    EXPECT_EQ(st.has_value(), c.inside) << c.name;
    if (!c.inside && !st) {
      EXPECT_EQ(st.error().text(), path + ": link points outside the project (" + *realSecret + ")") << c.name;
    }
  }
  // A name that merely starts like the root is outside it.
  dir.Write("proj-sibling.tga", "x");
  auto sibling = CheckLinkWithin(dir("proj/links/beside the root"), *real);
  ASSERT_FALSE(sibling);
  EXPECT_EQ(sibling.error().text(), dir("proj/links/beside the root") + ": link points outside the project (" +
                                        RealPath(dir("proj-sibling.tga")).value() + ")");
  auto none = RealPath(dir("none"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "realpath " + dir("none") + ": no such file or directory");
}

// Every link of a tree is checked against the project root, which is
// resolved once; the first refused one in walk order is the answer.
TEST(FileIO, ProjectLinkCheckTree) {
  TempDir outside;
  const std::string secret = outside.Write("secret.txt", "s");
  ASSERT_TRUE(MkdirAll(outside("dir")));
  const std::string realSecret = RealPath(secret).value();
  TempDir dir;
  dir.Write("proj/tree/a/file.json", "{}");
  dir.Write("proj/shared/x.json", "{}");
  const auto link = [&](const std::string& rel, const std::string& target) {
    EXPECT_TRUE(MkdirAll(path::Dir(dir(rel))));
    EXPECT_EQ(::symlink(target.c_str(), dir(rel).c_str()), 0) << rel;
    return dir(rel);
  };
  link("proj/tree/a/inside.json", "../../shared/x.json");
  link("proj/tree/a/dir", "../../shared");
  link("proj/tree/dangling.json", "/nonexistent/kilncraft/x.json");
  const ProjectLinkCheck links(dir("proj"));
  EXPECT_TRUE(links.CheckTree(dir("proj/tree")));
  EXPECT_TRUE(links.CheckTree(dir("proj/none")));

  struct Case {
    std::string name, tree, link, target, refused;
  };
  const Case cases[] = {
      {"a file", "proj/tree", "proj/tree/b/secret.json", secret, realSecret},
      {"a directory", "proj/tree", "proj/tree/b/dir", outside("dir"), RealPath(outside("dir")).value()},
      {"the tree itself", "proj/linked", "proj/linked", outside.path(), RealPath(outside.path()).value()},
  };
  for (const Case& c : cases) {
    const std::string path = link(c.link, c.target);
    auto st = links.CheckTree(dir(c.tree));
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().text(), path + ": link points outside the project (" + c.refused + ")") << c.name;
    ASSERT_EQ(::unlink(path.c_str()), 0);
  }
  // Two refused links: the first in walk order is named.
  link("proj/tree/b/y.json", secret);
  link("proj/tree/b/x.json", secret);
  EXPECT_EQ(links.CheckTree(dir("proj/tree")).error().text(),
            dir("proj/tree/b/x.json") + ": link points outside the project (" + realSecret + ")");

  // A root that cannot be resolved fails once a link turns up.
  const ProjectLinkCheck lost(dir("gone"));
  EXPECT_TRUE(lost.CheckTree(dir("proj/shared")));
  EXPECT_EQ(lost.CheckTree(dir("proj/tree")).error().text(),
            "resolve project root: realpath " + dir("gone") + ": no such file or directory");
}

// The way from the project root to a file: each folder below the root that
// holds it, and the file itself, is looked at; a link among them that leads
// out of the project is refused, naming it. Links that stay inside, a path
// not below the root and the parts that do not exist yet pass.
TEST(FileIO, ProjectLinkCheckWay) {
  TempDir outside;
  ASSERT_TRUE(MkdirAll(outside("a/b")));
  outside.Write("f.json", "{}");
  TempDir dir;
  dir.Write("proj/shared/b/f.json", "{}");
  const std::string root = dir("proj");
  const ProjectLinkCheck links(root);
  struct Case {
    std::string link, target;  // made below the project root, then removed
    std::string path;          // the path looked at, below the root
    std::string refused;       // the link named, "" when the way passes
  };
  const Case cases[] = {
      {"a", outside("a"), "a/b/f.json", "a"},
      {"x/a", outside("a"), "x/a/b/f.json", "x/a"},
      {"y/a/b", outside("a/b"), "y/a/b/f.json", "y/a/b"},
      {"x/f.json", outside("f.json"), "x/f.json", "x/f.json"},
      {"x/a", "../shared", "x/a/b/f.json", ""},  // stays inside
      {"x/a", "../shared", "x/a/b/new/g.json", ""},
      {"x/a", outside("gone"), "x/a/b/f.json", ""},  // leads nowhere: nothing to write through
      {"x/a", outside("a"), "x/new/f.json", ""},     // not on the way
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(MkdirAll(path::Dir(dir("proj/" + c.link))));
    ASSERT_EQ(::symlink(c.target.c_str(), dir("proj/" + c.link).c_str()), 0) << c.link;
    auto st = links.CheckWay(dir("proj/" + c.path));
    if (c.refused.empty()) {
      EXPECT_TRUE(st) << c.link << " " << c.path << ": " << st.error().text();
    } else {
      ASSERT_FALSE(st) << c.link << " " << c.path;
      EXPECT_EQ(st.error().text(), dir("proj/" + c.refused) + ": link points outside the project (" +
                                       RealPath(c.target).value() + ")")
          << c.link;
    }
    ASSERT_EQ(::unlink(dir("proj/" + c.link).c_str()), 0);
  }
  // Only what lies below the root is looked at: the root itself, a path
  // above or beside it, and one spelled relative to another directory.
  ASSERT_EQ(::symlink(outside.path().c_str(), dir("linked-root").c_str()), 0);
  const ProjectLinkCheck linked(dir("linked-root"));
  for (const std::string& p : {dir("linked-root"), dir("linked-root/../proj/x"), dir("proj"), std::string("x/y")}) {
    EXPECT_TRUE(linked.CheckWay(p)) << p;
  }
}

// A project with a folder "shared", and a folder "a" outside it, for the
// files the program places inside a project.
struct PlacedTree {
  TempDir outside;
  TempDir dir;
  std::string root = dir("proj");
  std::string realOutside;  // the real path of outside("a")
  PlacedTree() {
    EXPECT_TRUE(MkdirAll(outside("a")));
    EXPECT_TRUE(MkdirAll(dir("proj/shared")));
    realOutside = RealPath(outside("a")).value_or("");
  }
  // The refusal of `link`, a link to outside("a").
  std::string Refusal(const std::string& link) const {
    return link + ": link points outside the project (" + realOutside + ")";
  }
};

// The folder a file is placed in is opened from the project root a folder at
// a time: a folder that is a link is followed, and refused (naming it) when
// what it opens lies outside the project; one that stays inside works as any
// folder. With create, missing folders are made in the folder held above
// them, never through a link that leads out or nowhere.
TEST(FileIO, ProjectLinkCheckOpenDir) {
  const PlacedTree t;
  const TempDir& outside = t.outside;
  const TempDir& dir = t.dir;
  ASSERT_TRUE(MkdirAll(dir("proj/shared/b")));
  dir.Write("proj/x/file", "");
  const ProjectLinkCheck links(t.root);
  struct Case {
    std::vector<std::pair<std::string, std::string>> links;  // made below the root for the case, then removed
    std::string dir;                                         // opened, below the root
    bool create;
    std::string error;  // "" when it opens; "@" stands for the project root
    std::string opens;  // what it then holds, below the root
  };
  const std::string refused = t.Refusal("@/x/a");
  const std::string nowhere = "/nonexistent/kilncraft";
  const Case cases[] = {
      {{{"x/a", outside("a")}}, "x/a", false, refused, ""},
      {{{"x/a", outside("a")}}, "x/a/new/deeper", true, refused, ""},
      {{{"x/a", "../y"}, {"y", outside("a")}}, "x/a/b", false, refused, ""},  // the whole chain is followed
      {{{"x/a", "../shared"}}, "x/a/b", false, "", "shared/b"},
      {{{"x/a", "../shared"}}, "x/a/c/d", true, "", "shared/c/d"},
      {{{"x/a", nowhere}}, "x/a/c", true, "mkdir @/x/a: file exists", ""},
      {{{"x/a", nowhere}}, "x/a/c", false, "open @/x/a: no such file or directory", ""},
      {{}, "x/file/c", true, "mkdir @/x/file: not a directory", ""},
      {{}, "x/none", false, "open @/x/none: no such file or directory", ""},
      {{}, "n/m", true, "", "n/m"},
      {{}, ".", false, "", "."},
  };
  for (const Case& c : cases) {
    for (const auto& [link, target] : c.links) {
      ASSERT_EQ(::symlink(target.c_str(), dir("proj/" + link).c_str()), 0) << link;
    }
    auto fd = links.OpenDir(dir("proj/" + c.dir), c.create);
    if (!c.error.empty()) {
      ASSERT_FALSE(fd) << c.dir;
      std::string want = c.error;
      want.replace(want.find('@'), 1, dir("proj"));
      EXPECT_EQ(fd.error().text(), want) << c.dir;
    } else {
      ASSERT_TRUE(fd) << c.dir << ": " << fd.error().text();
      struct stat held, named;
      ASSERT_EQ(::fstat(fd->get(), &held), 0);
      ASSERT_EQ(::lstat(dir("proj/" + c.opens).c_str(), &named), 0) << c.opens;
      EXPECT_TRUE(held.st_ino == named.st_ino && held.st_dev == named.st_dev) << c.dir;
    }
    EXPECT_EQ(testkit::Names(outside("a")), std::vector<std::string>{}) << c.dir;
    for (const auto& [link, target] : c.links) ASSERT_EQ(::unlink(dir("proj/" + link).c_str()), 0);
  }
  // A folder not below the root is opened (and made) as it is, and a root
  // that is a link is the folder it leads to.
  ASSERT_EQ(::symlink(outside.path().c_str(), dir("linked-root").c_str()), 0);
  const ProjectLinkCheck linked(dir("linked-root"));
  EXPECT_TRUE(linked.OpenDir(dir("linked-root/a/new"), true));
  EXPECT_TRUE(IsDir(outside("a/new")));
  EXPECT_TRUE(linked.OpenDir(dir("proj/elsewhere"), true));
  EXPECT_TRUE(IsDir(dir("proj/elsewhere")));
}

// With a project root, an atomic replacement holds its folder open from the
// root on and does every step through it: a folder that is a link leading
// out of the project is refused at the Create step and nothing is made
// outside; a link that stays inside works. So do WriteFileAtomicIfChanged,
// MkdirAll and SyncDir.
TEST(FileIO, WriteFileAtomicWithinAProject) {
  const PlacedTree t;
  const TempDir& outside = t.outside;
  const TempDir& dir = t.dir;
  const std::string& root = t.root;
  ASSERT_TRUE(MkdirAll(dir("proj/x")));
  const std::string link = dir("proj/x/a");
  const std::string file = link + "/f.json";
  const std::string refusal = t.Refusal(link);

  ASSERT_EQ(::symlink(outside("a").c_str(), link.c_str()), 0);
  auto w = WriteFileAtomic(file, AtomicData("new"), {.project_root = root});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().step, AtomicStep::Create);
  EXPECT_EQ(w.error().error.text(), refusal);
  auto changed = WriteFileAtomicIfChanged(file, "new", AtomicOptions{.project_root = root});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text(), refusal);
  EXPECT_EQ(MkdirAll(link + "/sub", 0755, root).error().text(), refusal);
  EXPECT_EQ(SyncDir(link, root).error().text(), refusal);
  EXPECT_EQ(testkit::Names(outside("a")), std::vector<std::string>{});
  EXPECT_TRUE(RegisteredTemps().empty());

  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_EQ(::symlink("../shared", link.c_str()), 0);
  ASSERT_TRUE(MkdirAll(link + "/sub", 0755, root));
  EXPECT_TRUE(IsDir(dir("proj/shared/sub")));
  ASSERT_TRUE(WriteFileAtomic(file, AtomicData("one"), {.project_root = root}));
  EXPECT_EQ(Slurp(dir("proj/shared/f.json")), "one");
  ASSERT_EQ(::chmod(dir("proj/shared/f.json").c_str(), 0600), 0);
  EXPECT_EQ(WriteFileAtomicIfChanged(file, "one", AtomicOptions{.project_root = root}).value(), false);
  EXPECT_EQ(WriteFileAtomicIfChanged(file, "two", AtomicOptions{.project_root = root}).value(), true);
  EXPECT_EQ(Slurp(dir("proj/shared/f.json")), "two");
  EXPECT_EQ(PermOf(dir("proj/shared/f.json")), 0600u) << "the replaced file's bits are kept";
  ASSERT_TRUE(WriteFileAtomic(file, AtomicData("three"), {.random_name = true, .project_root = root}));
  EXPECT_EQ(Slurp(dir("proj/shared/f.json")), "three");
  EXPECT_TRUE(SyncDir(link, root));
  EXPECT_EQ(testkit::Names(dir("proj/shared")), (std::vector<std::string>{"f.json", "sub"}));
  EXPECT_TRUE(RegisteredTemps().empty());
}

// The race the descriptor closes: a folder swapped in a tight loop between a
// link inside the project and one leading out of it while files are made
// and written below it. Each attempt either writes inside or is refused
// naming the link; nothing ever appears outside.
TEST(FileIO, APlacedFileNeverLeavesTheProjectWhileALinkIsSwapped) {
  const PlacedTree t;
  const TempDir& outside = t.outside;
  const TempDir& dir = t.dir;
  const std::string& root = t.root;
  const std::string link = dir("proj/sw");
  ASSERT_EQ(::symlink("shared", link.c_str()), 0);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string next = dir("proj/sw.next");
    for (bool out = true; !stop.load(); out = !out) {
      (void)::symlink(out ? outside("a").c_str() : "shared", next.c_str());
      (void)::rename(next.c_str(), link.c_str());
    }
  });
  const std::string refusal = t.Refusal(link);
  int written = 0;
  int refused = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (int i = 0; i < 200 && std::chrono::steady_clock::now() < deadline; ++i) {
    Status st = MkdirAll(link + "/sub", 0755, root);
    if (st) {
      const std::string data = std::to_string(i);
      auto w = WriteFileAtomic(link + "/sub/f.json", AtomicData(data), {.sync = false, .project_root = root});
      st = w ? Status{} : Fail(w.error().error);
    }
    if (st) {
      ++written;
    } else {
      ++refused;
      EXPECT_EQ(st.error().text(), refusal);
    }
    std::this_thread::yield();
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(testkit::Names(outside("a")), std::vector<std::string>{})
      << written << " written, " << refused << " refused";
  EXPECT_TRUE(RegisteredTemps().empty());
}

TEST(FileIO, ReadDirSorted) {
  TempDir dir;
  for (const char* n : {"b", "a0", "a.b", "B", "a", "\xc3\xa9", "_"}) dir.Write(n, "");
  ASSERT_TRUE(MkdirAll(dir("sub")).has_value());
  ASSERT_EQ(::symlink(dir("sub").c_str(), dir("linkdir").c_str()), 0);
  auto r = ReadDirSorted(dir.path());
  ASSERT_TRUE(r.has_value());
  std::vector<std::string> names;
  for (const auto& e : *r) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "_", "a", "a.b", "a0", "b", "linkdir", "sub", "\xc3\xa9"}));
  for (const auto& e : *r) {
    if (e.name == "sub") EXPECT_TRUE(e.is_dir());
    else if (e.name == "linkdir") EXPECT_TRUE(e.is_symlink() && !e.is_dir());
    else EXPECT_TRUE(e.is_regular()) << e.name;
  }
  auto m = ReadDirSorted(dir("missing"));
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().text(), "open " + dir("missing") + ": no such file or directory");
  auto f = ReadDirSorted(dir("a"));
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().text(), "open " + dir("a") + ": not a directory");
}

// Records a walk as "path kind" lines relative to the root.
struct Recorder {
  std::string root;
  std::vector<std::string> seen;
  std::string Rel(const std::string& p) const { return p.size() > root.size() ? p.substr(root.size() + 1) : "."; }
  void Add(const std::string& p, const DirEntry* e, const Error* err) {
    std::string line = Rel(p);
    line += e == nullptr ? " ?" : e->is_dir() ? " d" : e->is_symlink() ? " l" : " f";
    if (err) line += " err:" + err->text();
    seen.push_back(line);
  }
};

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("b/z", "");
    dir_.Write("b/a/1", "");
    dir_.Write("a", "");
    dir_.Write("c/x", "");
    dir_.Write("c/y", "");
    dir_.Write("d/q", "");
    ASSERT_EQ(::symlink(dir_("b").c_str(), dir_("bl").c_str()), 0);
  }
  TempDir dir_;
};

TEST_F(WalkTest, DepthFirstByteOrderWithoutFollowingLinks) {
  // Listings read ahead on several workers change nothing in what is seen.
  for (int readers : {1, 4}) {
    Recorder rec{dir_.path()};
    auto st = Walk(dir_.path(), [&](const std::string& p, const DirEntry* e, const Error* err) -> Status {
      rec.Add(p, e, err);
      return {};
    }, readers);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(rec.seen, (std::vector<std::string>{". d", "a f", "b d", "b/a d", "b/a/1 f", "b/z f", "bl l", "c d",
                                                  "c/x f", "c/y f", "d d", "d/q f"}))
        << readers;
  }
}

TEST_F(WalkTest, SkipDirSkipAllAndErrors) {
  struct Case { std::string stop_at; Error ret; bool want_ok; std::vector<std::string> want; };
  const Error boom = Error::New("boom");
  const Case cases[] = {
      // SkipDir on a directory skips its contents only.
      {"b", SkipDir(), true, {". d", "a f", "b d", "bl l", "c d", "c/x f", "c/y f", "d d", "d/q f"}},
      // SkipDir on a file skips the rest of its directory.
      {"c/x", SkipDir(), true, {". d", "a f", "b d", "b/a d", "b/a/1 f", "b/z f", "bl l", "c d", "c/x f", "d d", "d/q f"}},
      // SkipAll ends the walk without an error.
      {"b/a", SkipAll(), true, {". d", "a f", "b d", "b/a d"}},
      // Any other error ends the walk and is returned.
      {"c", boom, false, {". d", "a f", "b d", "b/a d", "b/a/1 f", "b/z f", "bl l", "c d"}},
      // SkipDir on the root is a finished walk.
      {".", SkipDir(), true, {". d"}},
  };
  for (const auto& c : cases) {
    Recorder rec{dir_.path()};
    auto st = Walk(dir_.path(), [&](const std::string& p, const DirEntry* e, const Error* err) -> Status {
      rec.Add(p, e, err);
      if (rec.Rel(p) == c.stop_at) return Fail(c.ret);
      return {};
    });
    EXPECT_EQ(st.has_value(), c.want_ok) << c.stop_at;
    if (!c.want_ok) {
      EXPECT_TRUE(st.error().same(c.ret));
    }
    EXPECT_EQ(rec.seen, c.want) << c.stop_at;
  }
}

TEST_F(WalkTest, RootCasesAndJoinedPaths) {
  // A missing root is reported to the callback without an entry.
  std::vector<std::string> seen;
  auto st = Walk(dir_("none"), [&](const std::string& p, const DirEntry* e, const Error* err) -> Status {
    seen.push_back(p + (e ? " entry" : " null") + (err ? " " + err->text() : ""));
    return err ? Fail(*err) : Status{};
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{dir_("none") + " null lstat " + dir_("none") + ": no such file or directory"}));

  // A link as the root is one entry, not followed.
  seen.clear();
  ASSERT_TRUE(Walk(dir_("bl"), [&](const std::string& p, const DirEntry* e, const Error*) -> Status {
    seen.push_back(p + (e->is_symlink() ? " l" : " ?"));
    return {};
  }).has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{dir_("bl") + " l"}));

  // Child paths are joined and cleaned; the root is passed as given.
  seen.clear();
  ASSERT_TRUE(Walk(dir_("d/"), [&](const std::string& p, const DirEntry*, const Error*) -> Status {
    seen.push_back(p);
    return {};
  }).has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{dir_("d/"), dir_("d/q")}));
  seen.clear();
  ASSERT_TRUE(Walk(dir_.path() + "//./b/", [&](const std::string& p, const DirEntry*, const Error*) -> Status {
    seen.push_back(p);
    return {};
  }).has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{dir_.path() + "//./b/", dir_("b/a"), dir_("b/a/1"), dir_("b/z")}));
}

TEST_F(WalkTest, UnreadableDirectoryIsReportedTwice) {
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  for (const char* d : {"b", "b/a", "c", "d"}) ASSERT_EQ(::chmod(dir_(d).c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir_("c").c_str(), 0311), 0);  // enterable, not listable
  for (int readers : {1, 4}) {
    const std::string got = RunAsNobody([&] {
      Recorder rec{dir_.path()};
      auto st = Walk(dir_.path(), [&](const std::string& p, const DirEntry* e, const Error* err) -> Status {
        rec.Add(p, e, err);
        return {};  // keep going past the error
      }, readers);
      std::string out = st ? "ok" : st.error().text();
      for (const auto& s : rec.seen) out += "\n" + s;
      return out;
    });
    EXPECT_EQ(got, "ok\n. d\na f\nb d\nb/a d\nb/a/1 f\nb/z f\nbl l\nc d\nc d err:open " + dir_("c") +
                       ": permission denied\nd d\nd/q f")
        << readers;
  }
}

}  // namespace
}  // namespace kilncraft::base
