/*
 * Runs the remote backends and the key store against fake HTTP servers, checking both the results
 * handed to the caller and the requests the servers recorded. A Remote joins a storage server and
 * a CDN server to one Config; a test first stores files or sets up answers, adjusts the settings,
 * and only then builds a backend or key store from them. Retry pauses go to a recorder instead of
 * being slept, so tests can compare them exactly. The cases move from probing to uploading and
 * downloading of blobs, and then to plain keys in the storage zone.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/duration.hpp"
#include "base/fileio.hpp"
#include "depot/depot.hpp"
#include "depot/helpers.hpp"
#include "kit/fake_http.hpp"
#include "kit/kit.hpp"

namespace kilncraft::depot {
namespace {

using base::kSecond;
using testing::Blob;
using testing::MakeBlob;
using testkit::FakeHttpServer;
using testkit::TempDir;

// A storage zone and a CDN, with the settings that point at them.
struct Remote {
  FakeHttpServer storage;
  FakeHttpServer cdn;
  // The sleeper handed to a backend keeps a pointer to this recorder, so a Remote has to outlive
  // the backends and key stores built from it.
  testing::Pauses pauses;
  Config cfg = DefaultConfig();
  Remote() {
    cfg.CDNBase = cdn.url();
    cfg.StorageHost = storage.url();
    cfg.StorageZone = "zone";
    // The read and write keys differ so that a recorded AccessKey header shows which of the two
    // was sent.
    cfg.ReadKey = "rk";
    cfg.WriteKey = "wk";
    // An upper bound that the fake servers normally stay well under; the time-out tests lower it
    // before they build a backend.
    cfg.ProbeMaxTime = 5 * kSecond;
  }
  // The CDN serves a blob directly under its key, while the storage server has the zone name in
  // front, so the same blob has two paths.
  std::string cdnPath(const Blob& b) const { return "/" + BlobKey(b.sha); }
  std::string zonePath(const Blob& b) const { return "/zone/" + BlobKey(b.sha); }
  void hold(const Blob& b) {
    cdn.PutFile(cdnPath(b), b.data);
    storage.PutFile(zonePath(b), b.data);
  }
  // Takes the settings as they stand at the call, which is why tests change cfg first. The check
  // is an EXPECT because gtest's ASSERT macros work only in functions that return void.
  std::unique_ptr<Backend> backend(const std::string& name) {
    auto b = NewBackend(name, "", cfg, pauses.sleeper());
    EXPECT_TRUE(b) << b.error().text();
    return std::move(*b);
  }
};

// Each case runs against both backends, which must classify the same status sequence alike and
// wait the same time between attempts.
TEST(HTTPBackend, ProbeClassifiesAnswers) {
  const auto blob = MakeBlob("blob");
  const auto empty = MakeBlob("");
  // The 416 case rests on this: a probe can tell the empty blob only by its digest, so the
  // constant must equal the digest of no bytes.
  ASSERT_EQ(empty.sha, kEmptySHA);
  struct Case {
    const char* name;
    Blob b;
    std::vector<int> script;  // 0: served from the stored file
    bool stored;
    ProbeState state;
    bool transient;
    size_t requests;
    std::vector<int64_t> pauses;
  };
  // 404 and 410 settle the matter in one request, while 403, 429 and 5xx are tried again. For
  // "429, 503, then stored" that means three requests with pauses of 1 s and 2 s between them.
  // After a third failure there is no further pause, and the answer is unknown and transient. A
  // 416 proves presence only for the empty blob, because a body of no bytes cannot satisfy a range
  // that starts at byte 0.
  const Case cases[] = {
      {"stored", blob, {}, true, ProbePresent, false, 1, {}},
      {"404", blob, {}, false, ProbeMissing, false, 1, {}},
      {"410 at once", blob, {410}, true, ProbeMissing, false, 1, {}},
      {"500 thrice", blob, {500, 500, 500}, true, ProbeUnknown, true, 3, {kSecond, 2 * kSecond}},
      {"500 then 200", blob, {500, 0}, true, ProbePresent, false, 2, {kSecond}},
      {"403 then 404", blob, {403}, false, ProbeMissing, false, 2, {kSecond}},
      {"429, 503, then stored", blob, {429, 503}, true, ProbePresent, false, 3, {kSecond, 2 * kSecond}},
      {"empty blob 416", empty, {}, true, ProbePresent, false, 1, {}},
      {"416 for another blob", blob, {416, 416, 416}, true, ProbeUnknown, true, 3, {kSecond, 2 * kSecond}},
  };
  for (const auto& c : cases) {
    for (const std::string name : {"cdn", "bunny"}) {
      SCOPED_TRACE(std::string(c.name) + " on " + name);
      Remote r;
      // Without a stored file the server answers 404 once the script runs out, which gives "403
      // then 404" its second answer.
      if (c.stored) r.hold(c.b);
      const std::string path = name == "cdn" ? r.cdnPath(c.b) : r.zonePath(c.b);
      // Both servers get the script, but the path belongs to the one under test, and only that
      // server's requests are examined.
      r.cdn.Script(path, c.script);
      r.storage.Script(path, c.script);
      auto be = r.backend(name);
      const ProbeAnswer a = be->Probe(c.b.sha);
      EXPECT_EQ(a.state, c.state);
      EXPECT_EQ(a.transient, c.transient);
      EXPECT_FALSE(a.error);
      FakeHttpServer& srv = name == "cdn" ? r.cdn : r.storage;
      const auto reqs = srv.Requests();
      // This must stop the test on a mismatch, since the lines below index the first request.
      ASSERT_EQ(reqs.size(), c.requests);
      EXPECT_EQ(reqs[0].method, "GET");
      EXPECT_EQ(reqs[0].path, path);
      // One byte is enough: a range answer names the total length, so a probe does not have to
      // transfer the blob.
      EXPECT_EQ(reqs[0].Header("Range"), "bytes=0-0");
      // Only the storage zone may see the read key; a request to the CDN must not carry the header
      // at all.
      EXPECT_EQ(reqs[0].Header("AccessKey"), name == "bunny" ? std::optional<std::string>("rk") : std::nullopt);
      EXPECT_EQ(r.pauses.seen, c.pauses);
    }
  }
}

TEST(HTTPBackend, ProbeCountsOnlyAnswersShowingTheSize) {
  // Zones and CDNs that answer 200 with a page of their own for any address
  // must not make blobs present; an answer counts only by the blob's size.
  const auto blob = MakeBlob("payload");  // 7 bytes
  const auto empty = MakeBlob("");
  const std::string page = "<html>no such file</html>";
  struct Case {
    const char* name;
    Blob b;
    int64_t size;  // as the manifests give it; 0: none
    testkit::FakeAnswer answer;
    ProbeState state;
  };
  // With a size of 7, "bytes 0-0/7" matches, while a total of 8, an unknown total or a missing
  // range header makes the blob missing. The page is 25 bytes long, so a 200 carrying it fails the
  // same comparison. With no size given, a range total above zero is accepted and a plain 200
  // stays undecided. The empty blob needs no size from the caller, as its digest already implies a
  // length of 0.
  const Case cases[] = {
      {"206 for the first of 7", blob, 7, {206, "p", {{"Content-Range", "bytes 0-0/7"}}}, ProbePresent},
      {"206 for the first of 8", blob, 7, {206, "p", {{"Content-Range", "bytes 0-0/8"}}}, ProbeMissing},
      {"206 of unknown length", blob, 7, {206, "p", {{"Content-Range", "bytes 0-0/*"}}}, ProbeMissing},
      {"206 without a range", blob, 7, {206, "p", {}}, ProbeMissing},
      {"200 with a page", blob, 7, {200, page, {}}, ProbeMissing},
      {"200 with the whole blob", blob, 7, {200, blob.data, {}}, ProbePresent},
      {"no size: 206 for the first byte", blob, 0, {206, "p", {{"Content-Range", "bytes 0-0/7"}}}, ProbePresent},
      {"no size: 206 for the first of none", blob, 0, {206, "", {{"Content-Range", "bytes 0-0/0"}}}, ProbeUnknown},
      {"no size: 200 decides nothing", blob, 0, {200, page, {}}, ProbeUnknown},
      {"empty blob: 200 with nothing", empty, 0, {200, "", {}}, ProbePresent},
      {"empty blob: 200 with a page", empty, 0, {200, page, {}}, ProbeMissing},
  };
  for (const auto& c : cases) {
    for (const std::string name : {"cdn", "bunny"}) {
      SCOPED_TRACE(std::string(c.name) + " on " + name);
      Remote r;
      const testkit::FakeAnswer answer = c.answer;
      const auto lie = [answer](const testkit::RecordedRequest&) { return std::optional(answer); };
      // The handler gives this answer for whatever path is asked, so nothing but the answer's
      // content can decide the state.
      r.cdn.Handle(lie);
      r.storage.Handle(lie);
      const ProbeAnswer a = r.backend(name)->Probe(c.b.sha, c.size);
      EXPECT_EQ(a.state, c.state);
      // Even the unknown results are final here: the server did answer, so the probe neither marks
      // them transient nor pauses for another attempt.
      EXPECT_FALSE(a.transient);
      EXPECT_FALSE(a.error);
      EXPECT_TRUE(r.pauses.seen.empty());
    }
  }
  // Served honestly, with and without a size.
  Remote honest;
  honest.hold(blob);
  EXPECT_EQ(honest.backend("cdn")->Probe(blob.sha, 7).state, ProbePresent);
  EXPECT_EQ(honest.backend("bunny")->Probe(blob.sha, 7).state, ProbePresent);
  EXPECT_EQ(honest.backend("bunny")->Probe(blob.sha).state, ProbePresent);
  // The right bytes lie at this address, but 7 of them against an expected 70 still count as
  // missing.
  EXPECT_EQ(honest.backend("bunny")->Probe(blob.sha, 70).state, ProbeMissing);
}

TEST(HTTPBackend, ProbeTimeOutAndRedirects) {
  Remote r;
  const auto blob = MakeBlob("blob");
  r.hold(blob);
  // Lowered before the backend is built, so that the delayed CDN answer runs into the limit.
  r.cfg.ProbeMaxTime = 200 * base::kMillisecond;
  r.cdn.Delay("/", 600);
  auto cdn = r.backend("cdn");
  const ProbeAnswer a = cdn->Probe(blob.sha);
  EXPECT_EQ(a.state, ProbeUnknown);
  EXPECT_TRUE(a.transient);
  // A time-out leaves its error in the answer, unlike three 500 replies, which also end unknown
  // and transient but with no error set.
  ASSERT_TRUE(a.error);
  EXPECT_TRUE(a.error->Is(httpclient::ErrTimeout())) << a.error->text();

  // The storage zone redirecting elsewhere: the access key stays behind.
  Remote s;
  FakeHttpServer elsewhere;
  elsewhere.PutFile("/zone/" + BlobKey(blob.sha), blob.data);
  s.storage.Redirect("/zone/", elsewhere.url());
  auto bunny = s.backend("bunny");
  // A probe follows the redirect and accepts what it finds there; an upload, by contrast, treats a
  // redirect as a failure.
  EXPECT_EQ(bunny->Probe(blob.sha).state, ProbePresent);
  ASSERT_EQ(elsewhere.Requests().size(), 1u);
  EXPECT_EQ(elsewhere.Requests()[0].Header("AccessKey"), std::nullopt);
  EXPECT_EQ(s.storage.Requests()[0].Header("AccessKey"), "rk");
}

// Put works in a fixed order: it checks that writing is allowed, probes for the blob, compares the
// source file with its digest, and only then uploads. The cases below stop it at different stages.
TEST(HTTPBackend, PutProbesChecksAndUploads) {
  TempDir dir;
  const auto held = MakeBlob("held");
  const auto fresh = MakeBlob("fresh bytes");
  const std::string heldSrc = dir.Write("src/held", held.data);
  const std::string freshSrc = dir.Write("src/fresh", fresh.data);
  Remote r;
  r.storage.PutFile(r.zonePath(held), held.data);
  auto bunny = r.backend("bunny");

  auto outcome = bunny->Put(held.sha, heldSrc);  // present: nothing sent
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, PutOutcome::AlreadyPresent);
  EXPECT_EQ(r.storage.Count("PUT", r.zonePath(held)), 0u);

  outcome = bunny->Put(fresh.sha, freshSrc);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, PutOutcome::Sent);
  EXPECT_EQ(r.storage.File(r.zonePath(fresh)), fresh.data);
  const auto reqs = r.storage.Requests();
  // The probe for the absent blob comes first in the record, so the upload is the last request.
  const auto& put = reqs.back();
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.Header("AccessKey"), "wk");
  std::string upper = fresh.sha;
  // The header carries the digest in upper-case hex, while the blob's own is lower-case. The cast
  // to unsigned char is needed because std::toupper is undefined for negative values.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(put.Header("Checksum"), upper);
  EXPECT_EQ(put.Header("Content-Length"), std::to_string(fresh.data.size()));

  // A source whose bytes do not match: refused before anything is sent.
  const auto other = MakeBlob("other");
  r.storage.ClearRequests();
  auto st = bunny->Put(other.sha, freshSrc);
  ASSERT_FALSE(st);
  // The digest asked for comes first and that of the source file second; here the file holds the
  // bytes of the "fresh" blob.
  EXPECT_EQ(st.error().text(), "hash mismatch: expected " + other.sha + ", got " + fresh.sha);
  EXPECT_EQ(r.storage.Count("PUT", r.zonePath(other)), 0u);

  // Refusals: a redirect is not an upload; a 5xx after the probe.
  r.storage.Redirect("/zone/" + BlobKey(other.sha), r.cdn.url(), 307);
  const std::string otherSrc = dir.Write("src/other", other.data);
  st = bunny->Put(other.sha, otherSrc);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "put " + BlobKey(other.sha) + ": unexpected status 307") << st.error().text();
  for (const auto& q : r.cdn.Requests()) {  // only the probe went there, without the key
    EXPECT_EQ(q.method, "GET");
    EXPECT_EQ(q.Header("AccessKey"), std::nullopt);
  }

  // The CDN never writes; the storage zone needs the write key.
  Remote ro;
  ro.cfg.WriteKey = "";
  st = ro.backend("cdn")->Put(fresh.sha, freshSrc);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "cdn backend is read-only");
  st = ro.backend("bunny")->Put(fresh.sha, freshSrc);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "bunny backend requires BUNNY_STORAGE_PASSWORD to write");
  // Both refusals come before the probe, so neither server has seen a request.
  EXPECT_TRUE(ro.storage.Requests().empty());
  EXPECT_TRUE(ro.cdn.Requests().empty());
}

TEST(HTTPBackend, GetChecksAndFallsBack) {
  TempDir dir;
  const auto blob = MakeBlob("payload");
  Remote r;
  // Only the storage zone holds the blob, so the same digest fails through "cdn" and succeeds
  // through "bunny", which asks the CDN first and then falls back.
  r.storage.PutFile(r.zonePath(blob), blob.data);
  auto cdn = r.backend("cdn");
  auto bunny = r.backend("bunny");

  auto st = cdn->Get(blob.sha, dir("out/x.bin"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "cdn get " + blob.sha + ": unexpected status 404");
  // A failed download must leave neither the destination nor a temporary file.
  EXPECT_TRUE(base::ReadDirSorted(dir("out"))->empty());

  // bunny: the CDN's 404 is not reported; the storage zone answers.
  ASSERT_TRUE(bunny->Get(blob.sha, dir("out/x.bin")));
  EXPECT_EQ(testkit::Slurp(dir("out/x.bin")), "payload");
  EXPECT_EQ(r.storage.Requests().back().Header("AccessKey"), "rk");
  EXPECT_EQ(r.cdn.Requests().back().Header("AccessKey"), std::nullopt);

  // A CDN answer with wrong bytes: bunny takes the blob from the storage
  // zone instead; the CDN alone fails the check and places nothing.
  r.cdn.PutFile(r.cdnPath(blob), "wrong");
  // The earlier fallback already fetched this path once; without clearing, the count below would
  // include that request.
  r.storage.ClearRequests();
  ASSERT_TRUE(bunny->Get(blob.sha, dir("out/w.bin")));
  EXPECT_EQ(testkit::Slurp(dir("out/w.bin")), "payload");
  EXPECT_EQ(r.storage.Count("GET", r.zonePath(blob)), 1u);
  st = cdn->Get(blob.sha, dir("out/y.bin"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "hash mismatch: expected " + blob.sha + ", got " + base::SHA256Hex("wrong"));
  EXPECT_EQ(base::ReadDirSorted(dir("out"))->size(), 2u);  // x.bin and w.bin only
  EXPECT_FALSE(base::Exists(dir("out/y.bin")));
  // With the good copy gone, both sources fail. The error reported is the storage zone's 404, the
  // last one met, and not the CDN's hash mismatch.
  r.storage.RemoveFile(r.zonePath(blob));
  st = bunny->Get(blob.sha, dir("out/y.bin"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "bunny get " + blob.sha + ": unexpected status 404");

  // Neither holds it.
  const auto none = MakeBlob("none");
  st = bunny->Get(none.sha, dir("out/z.bin"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "bunny get " + none.sha + ": unexpected status 404");

  // A transfer cut short by the time limit leaves nothing either.
  Remote slow;
  slow.hold(blob);
  // The limit set for probes bounds this download too, so the delayed CDN answer ends it with a
  // time-out.
  slow.cfg.ProbeMaxTime = 200 * base::kMillisecond;
  slow.cdn.Delay("/", 600);
  st = slow.backend("cdn")->Get(blob.sha, dir("slow/x.bin"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(httpclient::ErrTimeout()));
  EXPECT_TRUE(base::ReadDirSorted(dir("slow"))->empty());
}

TEST(HTTPBackend, DownloadsStopAtTheBlobsSize) {
  // A body longer than the blob ends the download as soon as it is: the
  // temporary file never grows past the size asked for.
  TempDir dir;
  const auto blob = MakeBlob("payload");
  Remote r;
  const std::string huge(256 * 1024, 'x');
  r.cdn.PutFile(r.cdnPath(blob), huge);
  // Both servers hold the long body, so "bunny" cannot recover by falling back and must report the
  // same error as "cdn".
  r.storage.PutFile(r.zonePath(blob), huge);
  for (const std::string name : {"cdn", "bunny"}) {
    SCOPED_TRACE(name);
    // The last argument is the expected size. The body is 262144 bytes against 7, so the length
    // check ends the transfer before a digest could be compared.
    auto st = r.backend(name)->Get(blob.sha, dir("out/x.bin"), 7);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(httpclient::ErrBodyTooLarge())) << st.error().text();
    EXPECT_NE(st.error().text().find("response body exceeds 7 bytes"), std::string::npos) << st.error().text();
    EXPECT_TRUE(base::ReadDirSorted(dir("out"))->empty());
  }
  // bunny: a CDN body too long for the blob falls back to the storage zone.
  r.storage.PutFile(r.zonePath(blob), blob.data);
  ASSERT_TRUE(r.backend("bunny")->Get(blob.sha, dir("out/x.bin"), 7));
  EXPECT_EQ(testkit::Slurp(dir("out/x.bin")), "payload");
  // Without a size the body is taken whole and checked by its digest.
  r.cdn.PutFile(r.cdnPath(blob), blob.data);
  ASSERT_TRUE(r.backend("cdn")->Get(blob.sha, dir("out/y.bin")));
  EXPECT_EQ(testkit::Slurp(dir("out/y.bin")), "payload");
}

// Covers which settings are demanded, and in what wording, before turning to reads and writes of
// plain keys. The key store and the "bunny" backend need the same settings but word their errors
// differently.
TEST(KeyStore, ConstructorAndKeys) {
  Config c = DefaultConfig();
  struct Case {
    std::string host, zone, read;
    std::string err;
  };
  const Case cases[] = {
      {"", "z", "r", "storage backend requires a storage host"},
      {"h", "", "r", "storage backend requires a storage zone"},
      {"h", "z", "", "storage backend requires a read key"},
  };
  // Each case sets all three fields, since c is shared and keeps its values from one round to the
  // next.
  for (const auto& k : cases) {
    c.StorageHost = k.host;
    c.StorageZone = k.zone;
    c.ReadKey = k.read;
    auto ks = NewKeyStore(c);
    ASSERT_FALSE(ks);
    EXPECT_EQ(ks.error().text(), k.err);
  }
  EXPECT_EQ(NewBackend("Bunny", "", c).error().text(), "unknown backend \"Bunny\"");
  EXPECT_EQ(NewBackend("local", "", c).error().text(), "local backend requires a non-empty root");
  // The last case above left c with zone "z" and an empty read key. That is why an empty host is
  // reported here, and why restoring the host below moves the complaint on to the read key.
  c.StorageHost = "";
  EXPECT_EQ(NewBackend("bunny", "", c).error().text(), "bunny backend requires BUNNY_STORAGE_HOST");
  c.StorageHost = "h";
  EXPECT_EQ(NewBackend("bunny", "", c).error().text(),
            "bunny backend requires BUNNY_STORAGE_READ_PASSWORD or BUNNY_STORAGE_PASSWORD");

  Remote r;
  r.cfg.WriteKey = "";
  // A key is the plain path below the zone, with no digest layout added.
  r.storage.PutFile("/zone/nwsync/manifests/m.json", "{}");
  auto ks = NewKeyStore(r.cfg, r.pauses.sleeper());
  ASSERT_TRUE(ks);
  auto got = (*ks)->GetKey("nwsync/manifests/m.json");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "{}");
  EXPECT_EQ((*ks)->GetKey("nwsync/none").error().text(), "get nwsync/none: unexpected status 404");
  EXPECT_EQ((*ks)->ProbeKey("nwsync/manifests/m.json").state, ProbePresent);
  EXPECT_EQ((*ks)->ProbeKey("nwsync/none").state, ProbeMissing);
  // Returns 0 at once, meaning end of input. That agrees with the size 0 and the empty digest
  // passed along, so the missing write key is all that is left to refuse.
  const auto reader = [](char*, size_t) -> base::Result<size_t> { return size_t{0}; };
  EXPECT_EQ((*ks)->PutReader("k", reader, 0, std::string(kEmptySHA)).error().text(),
            "storage backend requires a write key to write");
  r.cfg.WriteKey = "wk";
  auto writable = NewKeyStore(r.cfg, r.pauses.sleeper());
  const std::string body = "sidecar";
  // Shared with the reader by reference. Each call hands over at most the bytes that remain, so
  // after the 7 bytes of "sidecar" it returns 0 and the upload ends.
  size_t pos = 0;
  const auto from_body = [&](char* buf, size_t n) -> base::Result<size_t> {
    const size_t take = std::min(n, body.size() - pos);
    std::memcpy(buf, body.data() + pos, take);
    pos += take;
    return take;
  };
  ASSERT_TRUE((*writable)->PutReader("nwsync/x", from_body, 7, base::SHA256Hex(body)));
  EXPECT_EQ(r.storage.File("/zone/nwsync/x"), "sidecar");
  r.storage.SetStatus("/zone/nwsync/y", 400);
  // Rewinds the reader; otherwise the second upload would find the body already used up.
  pos = 0;
  EXPECT_EQ((*writable)->PutReader("nwsync/y", from_body, 7, base::SHA256Hex(body)).error().text(),
            "put nwsync/y: unexpected status 400");
}

// ProbeKeyHead fetches the first bytes of a key along with its state and full length, and has to
// cope with servers that ignore the range.
TEST(KeyStore, ProbeKeyHead) {
  Remote r;
  r.storage.PutFile("/zone/k/short", "abc");
  r.storage.PutFile("/zone/k/long", "0123456789abcdef");
  // Returning nullopt passes the request on to the stored files, so only the two keys named here
  // get special answers.
  r.storage.Handle([](const testkit::RecordedRequest& q) -> std::optional<testkit::FakeAnswer> {
    if (q.path == "/zone/k/whole") return testkit::FakeAnswer{200, "0123456789abcdef", {}};
    if (q.path == "/zone/k/endless") return testkit::FakeAnswer{.status = 200, .body = "0123", .endless = true};
    return std::nullopt;
  });
  auto ks = NewKeyStore(r.cfg, r.pauses.sleeper());
  ASSERT_TRUE(ks);
  struct Case {
    std::string key;
    ProbeState state;
    std::string bytes;
    int64_t total;
  };
  // The head is cut at 10 bytes even when the server sends more. The endless body repeats "0123",
  // so its first ten bytes are "0123012301", and its total stays -1 because no end is ever seen. A
  // missing key also reports -1.
  const Case cases[] = {
      {"k/long", ProbePresent, "0123456789", 16},   // a range answer: its total
      {"k/short", ProbePresent, "abc", 3},          // shorter than asked
      {"k/whole", ProbePresent, "0123456789", 16},  // the range ignored: its length
      {"k/endless", ProbePresent, "0123012301", -1},
      {"k/none", ProbeMissing, "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const KeyHead head = (*ks)->ProbeKeyHead(c.key, 10);
    EXPECT_EQ(head.probe.state, c.state);
    EXPECT_FALSE(head.probe.error);
    EXPECT_EQ(head.bytes, c.bytes);
    EXPECT_EQ(head.total, c.total);
  }
  // Range bounds are inclusive, so asking for 10 bytes means 0 to 9.
  EXPECT_EQ(r.storage.Requests().front().Header("Range"), "bytes=0-9");
  EXPECT_EQ(r.storage.Requests().front().Header("AccessKey"), "rk");
}

}  // namespace
}  // namespace kilncraft::depot
