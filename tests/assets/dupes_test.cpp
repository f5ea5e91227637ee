/*
 * Exercises check-dupes and clean-dupes on small trees in the work directory. Two files collide
 * when their names with extension match regardless of letter case, whatever folder they are in.
 * The check only reports collisions, while the clean deletes the colliding files of its second
 * tree and never those of the first. Much of the code guards that deletion: overlapping trees,
 * links and mounts must not lead it to files it should keep.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "assets/fixture.hpp"
#include "kit/process.hpp"

namespace kilncraft::assets {
namespace {

using Dupes = AssetsTest;

// The directories are walked in the order given, so the file in b is reported as colliding with
// the one already seen in a.
TEST_F(Dupes, CheckReportsCollisionsAcrossTrees) {
  Write("a/foo.tga", "1");
  Write("a/foo.dds", "2");  // same stem, other extension: no collision
  Write("b/x/FOO.tga", "3");
  auto r = Assets({"check-dupes", "a", "b"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "runtime-name collision: b/x/FOO.tga collides with a/foo.tga\ncheck-dupes: found runtime-name collision(s)\n");

  auto ok = Assets({"check-dupes", "a"});
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.out, "check-dupes: OK\n");
}

// The collision in a is printed before the missing directory is noticed, and the exit code is then
// 64 for the bad argument instead of 1 for the collision.
TEST_F(Dupes, CheckWithinOneTreeAndMissingDir) {
  Write("a/p/Tex.png", "1");
  Write("a/q/tex.PNG", "2");
  auto r = Assets({"check-dupes", "a", "nope"});
  EXPECT_EQ(r.code, 64);
  EXPECT_EQ(r.err, "runtime-name collision: a/q/tex.PNG collides with a/p/Tex.png\nassets check-dupes: no such dir: nope\n");
  Write("file", "x");
  // A regular file given as a directory gets the same answer as a missing one, and clean-dupes
  // checks both of its arguments.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"check-dupes"}, "assets check-dupes: usage: check-dupes <dir>...\n"},
      {{"check-dupes", "file"}, "assets check-dupes: no such dir: file\n"},
      {{"check-dupes", "-x"}, "flag provided but not defined: -x\nUsage of check-dupes:\n"},
      {{"clean-dupes", "a"}, "assets clean-dupes: usage: clean-dupes [--dry-run] <primary> <clean>\n"},
      {{"clean-dupes", "a", "b", "c"}, "assets clean-dupes: usage: clean-dupes [--dry-run] <primary> <clean>\n"},
      {{"clean-dupes", "nope", "a"}, "assets clean-dupes: no such dir: nope\n"},
      {{"clean-dupes", "a", "file"}, "assets clean-dupes: no such dir: file\n"},
  };
  for (const auto& c : cases) {
    auto e = Assets(c.args);
    EXPECT_EQ(e.code, 64) << c.args.back();
    EXPECT_EQ(e.err, c.err) << c.args.back();
  }
}

TEST_F(Dupes, CleanDryRunThenForReal) {
  Write("a/foo.tga", "1");
  Write("b/x/FOO.tga", "3");
  Write("b/x/keep.tga", "4");
  auto dry = Assets({"clean-dupes", "--dry-run", "a", "b"});
  EXPECT_EQ(dry.code, 0);
  EXPECT_EQ(dry.err, "would delete clean-tree collision: b/x/FOO.tga\n");
  EXPECT_EQ(dry.out, "clean-dupes: would remove 1 file(s)\n");
  // The dry run names the file it would delete but must leave it in place.
  EXPECT_TRUE(Exists("b/x/FOO.tga"));

  auto real = Assets({"clean-dupes", "a", "b"});
  EXPECT_EQ(real.code, 0);
  EXPECT_EQ(real.err, "deleted clean-tree collision: b/x/FOO.tga\n");
  EXPECT_EQ(real.out, "clean-dupes: removed 1 file(s)\n");
  EXPECT_EQ(List("b/x"), "keep.tga");
  EXPECT_TRUE(Exists("a/foo.tga"));

  // With the collision gone a repeated run finds nothing, and that is no failure.
  auto none = Assets({"clean-dupes", "a", "b"});
  EXPECT_EQ(none.out, "clean-dupes: removed 0 file(s)\n");
}

TEST_F(Dupes, CleanRefusesOverlappingDirs) {
  Write("a/x/f.tga", "1");
  Write("ab/f.tga", "2");
  // The link target is relative to the link's own folder, the work tree, so "inside" leads to a/x.
  ASSERT_EQ(::symlink("a/x", Abs("inside").c_str()), 0);
  // In turn: clean inside primary, primary inside clean, both the same, and clean inside primary
  // through a link. In each, f.tga would be met in both trees and collide with itself, so deleting
  // it would destroy the only copy.
  for (const auto& pair : std::vector<std::vector<std::string>>{{"a", "a/x"}, {"a/x", "a"}, {"a", "a"}, {"a", "inside"}}) {
    auto r = Assets({"clean-dupes", pair[0], pair[1]});
    EXPECT_EQ(r.code, 64) << pair[1];
    EXPECT_EQ(r.err, "assets clean-dupes: primary and clean dirs must not overlap\n");
  }
  EXPECT_TRUE(Exists("a/x/f.tga"));
  // Siblings whose names share a prefix do not overlap.
  auto r = Assets({"clean-dupes", "a", "ab"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "clean-dupes: removed 1 file(s)\n");
  EXPECT_FALSE(Exists("ab/f.tga"));
}

TEST_F(Dupes, CleanRefusesTheSameTreeUnderAnotherMount) {
  // Names cannot tell a bind mount of a tree from another tree: the overlap
  // check asks the file system. The mount lives in a private mount
  // namespace of the child; where none can be made, the same tree named
  // through another path still has to be refused.
  Write("a/sub/f.tga", "1");
  // Both folders only serve as mount points and have to exist before the mount commands run.
  ASSERT_EQ(::mkdir(Abs("c").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Abs("up").c_str(), 0755), 0);
  // The same tree spelled as an absolute path and by way of "..", which a plain comparison of the
  // arguments would miss.
  for (const auto& pair : std::vector<std::vector<std::string>>{{"a", Abs("a")}, {"a/sub", "a/sub/../../a"}}) {
    auto r = Assets({"clean-dupes", pair[0], pair[1]});
    EXPECT_EQ(r.code, 64) << pair[1];
  }
  // Making a mount namespace usually needs privileges, so a harmless command tries it first; on
  // failure the cases are skipped with a note and the test can still pass.
  const testkit::Outcome probe = testkit::Run({"/usr/bin/unshare", "-m", "/bin/true"});
  if (probe.code != 0) {
    std::cerr << "no private mount namespace here (" << probe.err << "): bind-mount cases not run\n";
  } else {
    struct Case {
      std::string mount;  // what is bound onto the other name
      std::string primary, clean;
    };
    const Case cases[] = {
        {"mount --bind a c", "a", "c"},           // the tree itself
        {"mount --bind a c", "c/sub", "a"},       // inside it
        {"mount --bind a/sub c", "a", "c"},       // a part of the primary tree
        {"mount --bind . up", "a", "up/a"},       // an ancestor bound elsewhere
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.mount + ": " + c.primary + " " + c.clean);
      // With sh -c, the words after the script become $0, $1 and $2: the program, the primary and
      // the clean directory. exec replaces the shell, so the exit code seen is the program's own.
      const std::string script = c.mount + " && exec \"$0\" assets clean-dupes \"$1\" \"$2\"";
      // Relative names in the script resolve against the work tree. Each case gets its own
      // namespace, so its mount vanishes with the child and cannot affect the next one.
      const testkit::Outcome o = testkit::Run(
          {"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, testkit::ProgramPath(), c.primary, c.clean},
          {.dir = Abs("")});
      EXPECT_EQ(o.code, 64) << o.err;
      EXPECT_EQ(o.err, "assets clean-dupes: primary and clean dirs must not overlap\n");
    }
  }
  // The file is still there after all the refused runs.
  EXPECT_EQ(Read("a/sub/f.tga"), "1");
}

TEST_F(Dupes, LinksToDirectoriesAreFilesNeverFollowed) {
  Write("a/tex.png", "1");
  Write("target/tex.png", "keep me");  // outside both trees
  Write("target/other.png", "keep me too");
  ASSERT_EQ(::symlink(Abs("target").c_str(), Abs("b/tex.png").c_str()), -1);  // b does not exist yet
  Write("b/plain.png", "2");
  // The link's name collides with a/tex.png, though it points to a directory.
  ASSERT_EQ(::symlink(Abs("target").c_str(), Abs("b/TEX.png").c_str()), 0);
  // If this link were followed, target/tex.png would be reported as another collision and then
  // deleted.
  ASSERT_EQ(::symlink(Abs("target").c_str(), Abs("b/linked").c_str()), 0);

  // The link is a file with its own runtime name; nothing below it is seen.
  auto check = Assets({"check-dupes", "a", "b"});
  EXPECT_EQ(check.err, "runtime-name collision: b/TEX.png collides with a/tex.png\ncheck-dupes: found runtime-name collision(s)\n");

  auto clean = Assets({"clean-dupes", "a", "b"});
  EXPECT_EQ(clean.code, 0) << clean.err;
  // Only the link itself is removed; the directory it points to keeps its contents.
  EXPECT_EQ(clean.err, "deleted clean-tree collision: b/TEX.png\n");
  EXPECT_EQ(List("b"), "linked plain.png");
  EXPECT_EQ(Read("target/tex.png"), "keep me");
  EXPECT_EQ(Read("target/other.png"), "keep me too");
}

// A link named on the command line is followed, unlike one met inside a tree, and the report keeps
// the name as given.
TEST_F(Dupes, ALinkGivenAsTheDirectoryIsWalked) {
  Write("real/x/foo.tga", "1");
  Write("a/FOO.tga", "2");
  ASSERT_EQ(::symlink("real", Abs("lnk").c_str()), 0);
  auto r = Assets({"check-dupes", "a", "lnk"});
  EXPECT_EQ(r.err, "runtime-name collision: lnk/x/foo.tga collides with a/FOO.tga\ncheck-dupes: found runtime-name collision(s)\n");
}

TEST_F(Dupes, UnremovableFileIs70AndUnlistableTreeIs70) {
  Write("a/f.tga", "1");
  Write("b/f.tga", "2");
  Write("c/sub/g.tga", "3");
  ::chmod(Abs("c/sub").c_str(), 0);
  // The other user must be able to enter the work tree, or the runs would fail before reaching the
  // files under test.
  OpenToAll();
  // Root would pass both permission checks, so the commands run as an unprivileged user. Results
  // are packed into one string and compared outside.
  const std::string got = testkit::RunAsNobody([&] {
    auto rm = Assets({"clean-dupes", "a", "b"});  // b belongs to root
    auto ls = Assets({"check-dupes", "c"});
    return std::to_string(rm.code) + "|" + rm.err + std::to_string(ls.code) + "|" + ls.err;
  });
  ::chmod(Abs("c/sub").c_str(), 0755);
  // System errors give 70, apart from the 64 for bad arguments.
  EXPECT_EQ(got,
            "70|assets clean-dupes: remove b/f.tga: permission denied\n"
            "70|assets check-dupes: open c/sub: permission denied\n");
  EXPECT_TRUE(Exists("b/f.tga"));
}

}  // namespace
}  // namespace kilncraft::assets
