/*
 * Exercises the backend that keeps blobs in a directory tree, using real files under a temporary
 * directory. Blobs are planted in or removed from the tree directly, and the tests then look at
 * results, error texts and directory listings. The listings matter because a failed Get or Put
 * must leave no stray file behind. The last test lowers the process's rights to reach an error
 * other than absence.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fileio.hpp"
#include "depot/depot.hpp"
#include "depot/helpers.hpp"
#include "kit/kit.hpp"

namespace kilncraft::depot {
namespace {

using testing::MakeBlob;
using testkit::Names;
using testkit::Slurp;
using testkit::TempDir;

mode_t Perm(const std::string& p) {
  // Zeroed so that a failed stat yields 0, which cannot pass for the expected mode.
  struct stat st{};
  ::stat(p.c_str(), &st);
  // Drops the file type bits and keeps the permission bits together with setuid, setgid and
  // sticky.
  return st.st_mode & 07777;
}

TEST(LocalBackend, ProbeGetPut) {
  TempDir dir;
  const auto a = MakeBlob("alpha");
  const auto b = MakeBlob("beta");
  testing::WriteBlob(dir, "depot", a);
  LocalBackend local(dir("depot"));
  EXPECT_EQ(local.Name(), "local");

  auto p = local.Probe(a.sha);
  EXPECT_EQ(p.state, ProbePresent);
  EXPECT_FALSE(p.transient);
  p = local.Probe(b.sha);  // prefix directories absent too
  EXPECT_EQ(p.state, ProbeMissing);
  EXPECT_FALSE(p.error);
  ASSERT_TRUE(base::MkdirAll(dir("depot/" + BlobKey(b.sha))));
  EXPECT_EQ(local.Probe(b.sha).state, ProbePresent);  // a directory counts
  // Clears the path again, because the Get and Put of this blob further down need it absent.
  ASSERT_TRUE(base::RemoveAll(dir("depot/" + BlobKey(b.sha))));

  // Get into missing directories: the checked copy, mode 0600, nothing else.
  ASSERT_TRUE(local.Get(a.sha, dir("out/deep/x.bin")));
  EXPECT_EQ(Slurp(dir("out/deep/x.bin")), "alpha");
  EXPECT_EQ(Perm(dir("out/deep/x.bin")), 0600u);
  EXPECT_EQ(Names(dir("out/deep")), std::vector<std::string>{"x.bin"});

  // An altered blob: hash mismatch, destination untouched, no temporary file.
  dir.Write("out/deep/x.bin", "old");
  dir.Write("depot/" + BlobKey(a.sha), "tampered");
  auto st = local.Get(a.sha, dir("out/deep/x.bin"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "hash mismatch: expected " + a.sha + ", got " + base::SHA256Hex("tampered"));
  EXPECT_EQ(Slurp(dir("out/deep/x.bin")), "old");
  EXPECT_EQ(Names(dir("out/deep")), std::vector<std::string>{"x.bin"});

  // A blob not in the tree.
  st = local.Get(b.sha, dir("out/y"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "open " + dir("depot/" + BlobKey(b.sha)) + ": no such file or directory");
  EXPECT_EQ(Names(dir("out")), std::vector<std::string>{"deep"});

  // Put copies a matching file in; a missing source leaves no file.
  const std::string src = dir.Write("src/b", "beta");
  auto put = local.Put(b.sha, src);
  ASSERT_TRUE(put);
  EXPECT_EQ(*put, PutOutcome::Sent);
  EXPECT_EQ(Slurp(dir("depot/" + BlobKey(b.sha))), "beta");
  put = local.Put(a.sha, dir("src/none"));
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().text(), "open " + dir("src/none") + ": no such file or directory");
  // Twelve characters cover "sha256/", two hex digits, a slash and two more, which is the blob's
  // directory. Only the altered blob from above is in it, with no temporary file beside it.
  EXPECT_EQ(Names(dir("depot/" + BlobKey(a.sha).substr(0, 12))), std::vector<std::string>{a.sha});
}

TEST(LocalBackend, PutRefusesBytesThatDoNotMatchTheirDigest) {
  TempDir dir;
  const auto a = MakeBlob("alpha");
  LocalBackend local(dir("depot"));
  const std::string src = dir.Write("src/a", "not alpha");
  auto st = local.Put(a.sha, src);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "hash mismatch: expected " + a.sha + ", got " + base::SHA256Hex("not alpha"));
  EXPECT_EQ(local.Probe(a.sha).state, ProbeMissing);
  EXPECT_TRUE(Names(dir("depot/sha256/" + a.sha.substr(0, 2) + "/" + a.sha.substr(2, 2))).empty());

  // An existing, correct blob is not replaced by a mismatching one either.
  testing::WriteBlob(dir, "depot", a);
  // The source is checked even though the blob is already in the tree, unlike the storage zone's
  // Put, which returns early when its probe finds the blob.
  ASSERT_FALSE(local.Put(a.sha, src));
  EXPECT_EQ(Slurp(dir("depot/" + BlobKey(a.sha))), "alpha");
}

TEST(LocalBackend, ProbeFailureOtherThanAbsence) {
  TempDir dir;
  const auto a = MakeBlob("alpha");
  testing::WriteBlob(dir, "depot", a);
  // Only the owner may now enter this directory, so stat on a blob below it fails with a
  // permission error and not with "no such file".
  ASSERT_EQ(::chmod(dir("depot/sha256").c_str(), 0700), 0);
  // The way down to the tree has to stay open to other users, or the failure would come from a
  // directory higher up.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string got = testkit::RunAsNobody([&] {
    LocalBackend local(dir("depot"));
    const auto p = local.Probe(a.sha);
    std::ostringstream progress;
    auto swept = Sweep(local, {a.sha}, progress, DefaultConfig());
    return std::to_string(p.state) + " " + (p.error ? p.error->text() : "none") + " | " +
           (swept ? "ok" : swept.error().text());
  });
  const std::string blob = dir("depot/" + BlobKey(a.sha));
  // The leading 1 is the numeric value of the probe state, so renumbering that enum changes this
  // text. The sweep puts "probe" and the digest in front of the same error.
  EXPECT_EQ(got, "1 stat " + blob + ": permission denied | probe " + a.sha + ": stat " + blob + ": permission denied");
}

}  // namespace
}  // namespace kilncraft::depot
