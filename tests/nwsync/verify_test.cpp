// Verify against a loopback pull zone serving a repository tree.
#include <gtest/gtest.h>

#include <sstream>

#include "base/digest.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "kit/fake_http.hpp"
#include "kit/kit.hpp"
#include "nwsync/helpers.hpp"
#include "nwsync/nwsync.hpp"

namespace kilncraft::nwsync {
namespace {

using testing::MakeArchive;
using testing::WriteArtifact;
using testkit::EnvGuard;
using testkit::FakeHttpServer;
using testkit::TempDir;

// A published manifest of 10 resources, 3 of which share one content.
// The blob limit of the verifies here: small, so that the test of the limit
// sends kilobytes.
constexpr int64_t kVerifyBlobLimit = 64 << 10;

// Builds a small repository once per test and serves it over loopback. The constructor packs the
// archive, has Emit write into root, and lets Assemble name the manifest whose sha1 the tests ask
// for. Member order matters: root is made from dir, so dir must be declared first.
struct Published {
  TempDir dir;
  FakeHttpServer zone;
  std::string root = dir("repo");
  std::string sha1;
  Published() {
    const auto hak = WriteArtifact(dir, "x.hak",
                                   MakeArchive({{"a", "txt", "shared"}, {"b", "txt", "shared"}, {"c", "txt", "shared"},
                                                {"d", "txt", "d"}, {"e", "txt", "ee"}, {"f", "tga", "fff"},
                                                {"g", "tga", "gggg"}, {"h", "tga", "hhhhh"}, {"i", "txt", "iiiiii"},
                                                {"j", "txt", "jjjjjjj"}}));
    EXPECT_TRUE(Emit(hak.key, hak.path, {.out = root}));
    auto m = Assemble({hak.key}, {.out = root});
    EXPECT_TRUE(m);
    sha1 = m->sha1;
    zone.ServeDirectory(root);
  }
  // The leading slash lets one string serve as the URL path on the zone and, appended to root, as
  // the path on disk.
  std::string blob(const std::string& content) const { return "/" + blobKey(base::SHA1Hex(content)); }
  // An empty arg stands for the published manifest. lines may be null when a test does not look at
  // the report.
  base::Result<VerifyResult> verify(int64_t sample, std::string* lines, const std::string& arg = "") {
    std::ostringstream out;
    auto r = Verify(arg.empty() ? sha1 : arg, zone.url(), sample, 4, nullptr, &out, kVerifyBlobLimit);
    if (lines) *lines = out.str();
    return r;
  }
};

TEST(Verify, AllAndSample) {
  Published p;
  std::string lines;
  auto r = p.verify(0, &lines);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Entries, 10);
  // Three entries share the content "shared", so 10 entries need only 10 - 2 = 8 blobs.
  EXPECT_EQ(r->Blobs, 8);
  EXPECT_EQ(r->Checked, 8);
  EXPECT_EQ(r->Failures, 0);
  // Bytes counts uncompressed content, once per distinct blob: "shared" gives 6 and the others 1
  // to 7, 34 in all.
  EXPECT_EQ(r->Bytes, 6 + 1 + 2 + 3 + 4 + 5 + 6 + 7);
  EXPECT_EQ(lines, "");

  // Dropping the requests of the full run leaves only those of the sampled one to count.
  p.zone.ClearRequests();
  r = p.verify(5, nullptr);
  EXPECT_EQ(r->Checked, 5);
  std::set<std::string> fetched;
  for (const auto& q : p.zone.Requests()) fetched.insert(q.path);
  EXPECT_EQ(fetched.size(), 6u);  // the manifest and 5 distinct blobs
  EXPECT_EQ(p.verify(8, nullptr)->Checked, 8);
  // A sample larger than the manifest is cut to the 8 blobs there are.
  EXPECT_EQ(p.verify(100, nullptr)->Checked, 8);

  // Loopback is never proxied, whatever the environment says.
  EnvGuard proxy("http_proxy", "http://127.0.0.1:9");
  EnvGuard proxy2("HTTP_PROXY", "http://127.0.0.1:9");
  EXPECT_EQ(p.verify(0, nullptr)->Failures, 0);
}

// Breaks seven of the eight blobs, each in its own way. They become report lines and a failure
// count, while Verify itself still succeeds.
TEST(Verify, FailingBlobsAreLinesSorted) {
  Published p;
  const std::string d = base::SHA1Hex("d"), e = base::SHA1Hex("ee"), f = base::SHA1Hex("fff"),
                    g = base::SHA1Hex("gggg"), h = base::SHA1Hex("hhhhh"), i = base::SHA1Hex("iiiiii"),
                    j = base::SHA1Hex("jjjjjjj");
  p.zone.PutFile(p.blob("d"), testkit::Slurp(p.root + p.blob("d")).substr(0, 10));
  ASSERT_TRUE(base::RemoveAll(p.root + p.blob("ee")));
  // A 410 is reported as missing, just like a file that is not there, whereas a 503 leaves open
  // whether the blob exists and is unreadable.
  p.zone.SetStatus(p.blob("fff"), 410);
  p.zone.SetStatus(p.blob("gggg"), 503);
  p.zone.PutFile(p.blob("hhhhh"), *compressBlob("HHHHH"));  // same size, other content
  // Five bytes where the manifest says six: the size is reported, not the hash, which differs as
  // well.
  p.zone.PutFile(p.blob("iiiiii"), *compressBlob("short"));
  // One byte past the limit, 65537 against 65536, is enough to have the body refused.
  p.zone.PutFile(p.blob("jjjjjjj"), std::string(kVerifyBlobLimit + 1, 'j'));
  std::string lines;
  auto r = p.verify(0, &lines);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Failures, 7);
  // Only "shared" verifies, and failed blobs add nothing to the sum.
  EXPECT_EQ(r->Bytes, 6);
  std::vector<std::string> want = {
      d + " (d.txt): malformed framing: blob too small: 10 bytes",
      e + " (e.txt): missing",
      f + " (f.tga): missing",
      g + " (g.tga): unreadable: unexpected status 503",
      h + " (h.tga): hash mismatch: contents hash to " + base::SHA1Hex("HHHHH"),
      i + " (i.txt): size mismatch: 5 bytes, manifest says 6",
      j + " (j.txt): unreadable: response body exceeds 65536 bytes: response body too large",
  };
  // Lines start with the blob's hash, so sorting whole lines gives the order of the hashes.
  std::sort(want.begin(), want.end());
  std::string joined;
  for (const auto& w : want) joined += w + "\n";
  EXPECT_EQ(lines, joined);
}

// Problems with the manifest itself make Verify return an error, not report lines.
TEST(Verify, ManifestLevelErrors) {
  Published p;
  const std::string upper = [&] {
    std::string s = p.sha1;
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  // The same bytes under an upper-case name still hash to the lower-case sha1, so the comparison
  // with the name asked for fails.
  p.zone.PutFile("/manifests/" + upper, testkit::Slurp(p.root + "/manifests/" + p.sha1));
  const std::string other(40, 'a');
  // Stored under its own hash, this four-byte text passes the hash check and gets as far as the
  // header parser.
  p.zone.PutFile("/manifests/" + base::SHA1Hex("NSYM"), "NSYM");
  struct Case {
    std::string arg, error;
  };
  const Case cases[] = {
      {"abc", "\"abc\" is not a manifest sha1"},
      {p.sha1.substr(1), base::Sprintf("%q is not a manifest sha1", p.sha1.substr(1))},
      {p.sha1.substr(1) + "g", base::Sprintf("%q is not a manifest sha1", p.sha1.substr(1) + "g")},
      {upper, p.zone.url() + "/manifests/" + upper + " hashes to " + p.sha1 + ", not the manifest asked for"},
      {other, p.zone.url() + "/manifests/" + other + ": missing"},
      {base::SHA1Hex("NSYM"),
       p.zone.url() + "/manifests/" + base::SHA1Hex("NSYM") + ": truncated manifest header: EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    p.zone.ClearRequests();
    auto r = p.verify(0, nullptr, c.arg);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
    // An argument of the wrong form is turned down before anything is fetched.
    if (c.error.find("is not a manifest") != std::string::npos) {
      EXPECT_TRUE(p.zone.Requests().empty());
    }
  }
}

// A source that answers from memory.
class MapSource : public BlobSource {
 public:
  std::map<std::string, std::string> keys;
  std::string describe(const std::string& key) const override { return "mem:" + key; }
  // Keys have no leading slash here. An absent key must fail with ErrMissing for the report to say
  // "missing".
  base::Result<std::string> get(const std::string& key, int64_t) override {
    auto it = keys.find(key);
    if (it == keys.end()) return base::Fail(ErrMissing());
    return it->second;
  }
};

TEST(Verify, UnknownTypeLabel) {
  MapSource src;
  // The hash is filled in below. The size of 1 has to match the content "x", or the last check
  // would fail.
  Entry e{{}, 1, "odd", 4242};
  base::Sha1 h;
  h.Update("x");
  e.SHA1 = h.Sum();
  const std::string m = *writeManifest({e});
  src.keys["manifests/" + base::SHA1Hex(m)] = m;
  std::ostringstream out;
  auto r = Verify(base::SHA1Hex(m), "", 0, 0, &src, &out);
  ASSERT_TRUE(r);
  // Type 4242 has no extension to show, so the label falls back to the number.
  EXPECT_EQ(out.str(), base::SHA1Hex("x") + " (odd.4242): missing\n");
  src.keys[blobKey(base::SHA1Hex("x"))] = *compressBlob("x");
  EXPECT_EQ(Verify(base::SHA1Hex(m), "", 0, 0, &src, nullptr)->Failures, 0);
}

}  // namespace
}  // namespace kilncraft::nwsync
