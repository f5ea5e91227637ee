// Artifact keys, the directory sink's placement and the storage-zone sink
// against loopback fake storage.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/digest.hpp"
#include "base/duration.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "depot/depot.hpp"
#include "kit/fake_http.hpp"
#include "kit/kit.hpp"
#include "nwsync/helpers.hpp"
#include "nwsync/nwsync.hpp"

namespace kilncraft::nwsync {
namespace {

using testkit::FakeHttpServer;
using testkit::TempDir;

const std::string kSha256 = base::SHA256Hex("artifact");

TEST(ArtifactKeys, CheckIndexAndResolve) {
  EXPECT_TRUE(checkArtifactKey("hak/" + kSha256 + ".hak", kSha256));
  std::string upper = kSha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Digests compare case-sensitively, so the same value in capitals is a mismatch. With one digit
  // removed, 63 remain, and the name no longer counts as a sha256 at all.
  EXPECT_EQ(checkArtifactKey("hak/" + upper + ".hak", kSha256).error().text(),
            "artifact key \"hak/" + upper + ".hak\" names digest " + upper + " but the file hashes to " + kSha256);
  EXPECT_EQ(checkArtifactKey("hak/" + kSha256.substr(1) + ".hak", kSha256).error().text(),
            "artifact key \"hak/" + kSha256.substr(1) + ".hak\" does not name a sha256");
  // An extension is optional for the digest check but needed for the index key, which is made by
  // swapping it for .nsym.
  EXPECT_TRUE(checkArtifactKey("hak/" + kSha256, kSha256));
  EXPECT_EQ(indexKey("hak/" + kSha256).error().text(), "artifact key \"hak/" + kSha256 + "\" has no extension");

  EXPECT_EQ(*indexKey("hak/" + kSha256 + ".hak"), "hak/" + kSha256 + ".nsym");
  // Given "repo", the index key is reduced to its file name; without a directory it keeps the
  // prefix.
  EXPECT_EQ(*resolveIndexKey("hak/" + kSha256 + ".hak", "repo"), kSha256 + ".nsym");
  EXPECT_EQ(*resolveIndexKey("hak/" + kSha256 + ".hak", ""), "hak/" + kSha256 + ".nsym");

  // Keys become storage addresses and paths: nothing may climb out.
  for (const std::string bad : {"hak/../../other/x.hak", "../x.hak", "hak/./x.hak", "hak//x.hak", "/hak/x.hak",
                                "hak/x.hak/", "hak/x\n.hak", "hak/x?.hak", "hak/x#.hak", "hak/x\x7f.hak", "",
                                "x/%2e%2e/%2e%2e/otherzone/x.hak", "hak/%2E%2E/x.hak", "hak/x%20.hak"}) {
    // Percent signs are refused even in a plain %20, since a server may decode %2e%2e to .. after
    // the check; ? and # would end the path of a URL.
    SCOPED_TRACE(bad);
    auto k = indexKey(bad);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().text(), base::Sprintf("artifact key %q is not a safe storage key", bad));
  }
  // Dots are refused as whole . and .. segments; two dots inside a longer name are fine.
  EXPECT_TRUE(indexKey("tlk/x..y.tlk"));
}

TEST(DirSink, PlacesThroughTemporaryFiles) {
  TempDir dir;
  auto sink = newDirSink(dir("repo"));
  const std::string payload = "payload";
  const std::string sha = base::SHA1Hex(payload);
  const auto size = static_cast<int64_t>(payload.size());
  // Counts compressions. The sink is to call the producer only when it is going to store the blob,
  // so the count follows the real writes: 1 after the first put, 2 after the repair under verify.
  int produced = 0;
  const BlobProducer producer = [&]() -> base::Result<std::string> {
    ++produced;
    return compressBlob(payload);
  };
  EXPECT_EQ(sink->presence(sha, false), Presence::Absent);
  auto wrote = sink->putBlob(sha, size, false, producer);
  ASSERT_TRUE(wrote) << wrote.error().text();
  const std::string path = blobPath(dir("repo"), sha);
  // putBlob returns the number of compressed bytes stored, and 0 when it keeps the blob that is
  // already there.
  EXPECT_EQ(*wrote, static_cast<int64_t>(testkit::Slurp(path).size()));
  EXPECT_EQ(base::Stat(path)->perm, 0644u);
  EXPECT_EQ(base::Stat(base::path::Dir(path))->perm, 0755u);
  EXPECT_EQ(*sink->putBlob(sha, size, false, producer), 0);
  EXPECT_EQ(produced, 1);
  EXPECT_EQ(sink->presence(sha, false), Presence::Present);

  // A damaged blob: trusted without verify, replaced by a rename with it
  // (a hard link to the old file keeps the old bytes).
  ASSERT_TRUE(base::WriteFile(path, "NSYC trunc"));
  ASSERT_EQ(::link(path.c_str(), dir("old").c_str()), 0);
  EXPECT_EQ(*sink->putBlob(sha, size, false, producer), 0);
  EXPECT_GT(*sink->putBlob(sha, size, true, producer), 0);
  EXPECT_EQ(testkit::Slurp(dir("old")), "NSYC trunc");
  EXPECT_TRUE(blobMatchesName(testkit::Slurp(path), sha));
  EXPECT_EQ(*sink->putBlob(sha, size, true, producer), 0);
  EXPECT_EQ(produced, 2);

  // A producer's failure stores nothing and leaves no temporary file.
  const std::string other = base::SHA1Hex("other");
  auto failed = sink->putBlob(other, 5, false, [] { return base::Result<std::string>(base::Fail("compress blob: boom")); });
  EXPECT_EQ(failed.error().text(), "compress blob: boom");
  EXPECT_FALSE(base::Exists(blobPath(dir("repo"), other)));

  ASSERT_TRUE(sink->putIndex("x.nsym", "index", "{}\r\n"));
  auto pair = sink->getIndex("x.nsym");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first, "index");
  EXPECT_EQ(pair->second, "{}\r\n");
  EXPECT_EQ(sink->getIndex("none.nsym").error().text(),
            "read index: open " + dir("repo/none.nsym") + ": no such file or directory");
  EXPECT_EQ(sink->describe("manifests/abc"), dir("repo") + "/manifests/abc");
  const auto names = base::ReadDirSorted(base::path::Dir(path));
  ASSERT_TRUE(names);
  // Both writes of the blob, the first and the repair, went through this directory, so a temporary
  // file left by either would show here.
  for (const auto& e : *names) EXPECT_EQ(e.name.find(".tmp-"), std::string::npos) << e.name;
}

TEST(DirSink, FailedWriteLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string sha = base::SHA1Hex("p");
  const std::string leaf = base::path::Dir(blobPath(dir("repo"), sha));
  ASSERT_TRUE(base::MkdirAll(leaf));
  // The other user must be able to reach the leaf through the test directory, yet not create files
  // in it: 0555 allows listing and passing but not writing. Creating the leaf beforehand makes the
  // failure come from opening the temporary file, not from making directories.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(leaf.c_str(), 0555), 0);
  // Root is not held back by permission bits, so the write has to run as an unprivileged user to
  // fail.
  const std::string out = testkit::RunAsNobody([&] {
    auto sink = newDirSink(dir("repo"));
    auto r = sink->putBlob(sha, 1, false, [] { return compressBlob("p"); });
    return r ? std::string("stored") : r.error().text();
  });
  EXPECT_EQ(out.rfind("write blob: open " + leaf + "/.tmp-", 0), 0u) << out;
  EXPECT_NE(out.find("permission denied"), std::string::npos) << out;
  EXPECT_TRUE(base::ReadDirSorted(leaf)->empty());
}

TEST(ZoneSink, EnvironmentChecksInOrder) {
  std::map<std::string, std::string, std::less<>> env;
  const auto err = [&] {
    auto s = newZoneSink(base::MapEnv(env));
    return s ? std::string("ok") : s.error().text();
  };
  EXPECT_EQ(err(), "NWSYNC_STORAGE_ZONE is unset (or pass --out DIR to write locally)");
  // The BUNNY_ zone and password do not stand in for the NWSYNC_ ones: with both set, the missing
  // NWSYNC_ password is still reported.
  env["BUNNY_STORAGE_ZONE"] = "depot-zone";
  env["BUNNY_STORAGE_PASSWORD"] = "depot-key";
  env["NWSYNC_STORAGE_ZONE"] = "nwsync";
  EXPECT_EQ(err(), "NWSYNC_STORAGE_PASSWORD is unset (or pass --out DIR to write locally)");
  env["NWSYNC_STORAGE_PASSWORD"] = "pw";
  EXPECT_EQ(err(), "BUNNY_STORAGE_HOST is unset");
  env["BUNNY_STORAGE_HOST"] = "storage.example";
  EXPECT_EQ(err(), "ok");
}

// The read-back limit of the zone sinks here: small, so that the test of
// the limit sends kilobytes.
constexpr int64_t kZoneBlobLimit = 64 << 10;

// A sink wired to a fake storage server. `storage` is declared first, so it is built before its
// URL is needed and destroyed after `sink`. The fixed settings overwrite equal names in `extra`.
// The two passwords differ, so a request shows which one the sink sent.
struct Zone {
  FakeHttpServer storage;
  std::unique_ptr<Sink> sink;
  explicit Zone(std::map<std::string, std::string, std::less<>> extra = {}) {
    extra["BUNNY_STORAGE_HOST"] = storage.url();
    extra["NWSYNC_STORAGE_ZONE"] = "zone";
    extra["NWSYNC_STORAGE_PASSWORD"] = "pw";
    extra["BUNNY_STORAGE_PASSWORD"] = "depot";
    extra["DEPOT_PROBE_MAX_TIME"] = "5";
    auto s = newZoneSink(base::MapEnv(extra), kZoneBlobLimit);
    EXPECT_TRUE(s) << s.error().text();
    sink = std::move(*s);
  }
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(ZoneSink, UploadsProbesAndRepairs) {
  Zone z;
  const std::string payload = "zone payload";
  const std::string sha = base::SHA1Hex(payload);
  const auto size = static_cast<int64_t>(payload.size());
  const std::string path = "/zone/" + blobKey(sha);
  const BlobProducer producer = [&] { return compressBlob(payload); };
  auto wrote = z.sink->putBlob(sha, size, false, producer);
  ASSERT_TRUE(wrote) << wrote.error().text();
  const auto blob = z.storage.File(path);
  ASSERT_TRUE(blob);
  EXPECT_EQ(*wrote, static_cast<int64_t>(blob->size()));
  // Without this flag the loop would pass even when no upload was recorded.
  bool put_seen = false;
  for (const auto& r : z.storage.Requests()) {
    if (r.method != "PUT") continue;
    put_seen = true;
    // The key is the NWSYNC_ password, not the BUNNY_ one, and the checksum covers the compressed
    // blob as stored, in upper-case hex.
    EXPECT_EQ(r.Header("AccessKey"), "pw");
    EXPECT_EQ(r.Header("Checksum"), Upper(base::SHA256Hex(*blob)));
  }
  EXPECT_TRUE(put_seen);
  EXPECT_EQ(*z.sink->putBlob(sha, size, false, producer), 0);
  EXPECT_EQ(z.storage.Count("PUT", path), 1u);

  // A blob of other contents of the same size passes for the blob; under
  // verify it is uploaded again.
  z.storage.PutFile(path, *compressBlob("zone pAyload"));
  EXPECT_EQ(*z.sink->putBlob(sha, size, false, producer), 0);
  // Under verify the blob is read back and its contents are checked, which exposes the changed
  // letter; the PUT count goes from 1 to 2.
  EXPECT_GT(*z.sink->putBlob(sha, size, true, producer), 0);
  EXPECT_EQ(z.storage.Count("PUT", path), 2u);
  EXPECT_TRUE(blobMatchesName(*z.storage.File(path), sha));
  EXPECT_EQ(*z.sink->putBlob(sha, size, true, producer), 0);

  // A read-back above the limit fails that fetch.
  const std::string big = testing::Noise(kZoneBlobLimit + 1000);
  const std::string big_sha = base::SHA1Hex(big);
  // Noise does not compress, so 65536 + 1000 bytes of it stay above the 65536-byte limit as a
  // blob.
  z.storage.PutFile("/zone/" + blobKey(big_sha), *compressBlob(big));
  // The oversized read-back is returned as an error; it is not taken for damage that an upload
  // would repair.
  EXPECT_EQ(z.sink->putBlob(big_sha, static_cast<int64_t>(big.size()), true, [&] { return compressBlob(big); })
                .error()
                .text()
                .rfind("read back blob " + big_sha + ": response body exceeds 65536 bytes", 0),
            0u);

  // Sidecar first, then the index.
  z.storage.ClearRequests();
  ASSERT_TRUE(z.sink->putIndex("hak/x.nsym", "index", "{}\r\n"));
  const auto reqs = z.storage.Requests();
  // Earlier requests were cleared, so these two are exactly those of putIndex. With the sidecar
  // stored first, an index that can be seen already has its sidecar.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/zone/hak/x.nsym.json");
  EXPECT_EQ(reqs[1].path, "/zone/hak/x.nsym");
  EXPECT_EQ(z.sink->describe("hak/x.nsym"), "zone/hak/x.nsym");
  EXPECT_EQ(z.sink->getIndex("hak/x.nsym")->first, "index");
  EXPECT_EQ(z.sink->getIndex("hak/none.nsym").error().text(),
            "read index: get hak/none.nsym: unexpected status 404");
}

TEST(ZoneSink, UndecidedProbeUploads) {
  Zone z;
  const std::string sha = base::SHA1Hex("p");
  const std::string path = "/zone/" + blobKey(sha);
  // A 403 tells neither that the blob is there nor that it is missing, so the sink uploads; at
  // worst that stores the same contents again.
  z.storage.Script(path, {403, 403, 403});
  auto wrote = z.sink->putBlob(sha, 1, false, [] { return compressBlob("p"); });
  ASSERT_TRUE(wrote) << wrote.error().text();
  EXPECT_GT(*wrote, 0);
  EXPECT_EQ(z.storage.Count("PUT", path), 1u);
  // Now the upload fails as well. The blob stored above does not help, since a probe answered with
  // 500 cannot confirm it.
  z.storage.SetStatus(path, 500);
  EXPECT_NE(z.sink->putBlob(sha, 1, false, [] { return compressBlob("p"); }).error().text().find("upload blob " + sha + ": put "),
            std::string::npos);
}

}  // namespace
}  // namespace kilncraft::nwsync
