// Verify: a published manifest and its blobs read back anonymously through
// the public pull zone, the way a player's client gets them.
#include <algorithm>
#include <mutex>
#include <numeric>
#include <random>
#include <set>

#include "base/digest.hpp"
#include "base/duration.hpp"
#include "base/format.hpp"
#include "base/workpool.hpp"
#include "erf/erf.hpp"
#include "httpclient/httpclient.hpp"
#include "nwsync/nwsync.hpp"

#ifndef KILNCRAFT_NWSYNC_PULL_BASE
#error "KILNCRAFT_NWSYNC_PULL_BASE must be defined by the build"
#endif

namespace kilncraft::nwsync {

namespace {

// An empty string passes too, so a caller has to check the length itself, as Verify does with its
// test for 40 characters.
bool isHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// The pull zone: anonymous GETs below a base address.
class pullZone final : public BlobSource {
 public:
  // `jobs` is clamped to between 1 and the pool's thread limit, so each worker can keep a
  // connection open for its next blob.
  pullZone(std::string base, int jobs)
      : base_(std::move(base)),
        client_(httpclient::Options{
            .timeout_ns = 60 * base::kSecond,
            .idle_connections = std::clamp(jobs, 1, base::kMaxPoolThreads),
        }) {}

  std::string describe(const std::string& key) const override { return base_ + "/" + key; }

  base::Result<std::string> get(const std::string& key, int64_t limit) override {
    httpclient::Request req{.url = describe(key), .body_limit = limit};
    auto resp = client_.Do(req);
    if (!resp) return base::Fail(resp.error());
    if (auto st = answer(resp->status); !st) return base::Fail(st.error());
    return std::move(resp->body);
  }

  // The body goes to `take` as it arrives, never held whole.
  base::Status getPieces(const std::string& key, int64_t limit,
                         const std::function<void(std::string_view)>& take) override {
    // The status is judged only after Do returns, so pieces may already have reached `take` when
    // this fails. The caller must then discard them, as checkEntry does by returning before
    // digest.finish().
    httpclient::Request req{.url = describe(key), .body_limit = limit};
    req.sink = [&take](std::string_view chunk) -> base::Status {
      take(chunk);
      return {};
    };
    auto resp = client_.Do(req);
    if (!resp) return base::Fail(resp.error());
    return answer(resp->status);
  }

 private:
  // What a status means for a read.
  static base::Status answer(int status) {
    if (status >= 200 && status <= 299) return {};
    // Both statuses become ErrMissing, which checkEntry tells apart from other failures; a 503
    // ends up as "unexpected status 503" and is reported as unreadable.
    if (status == 404 || status == 410) return base::Fail(ErrMissing());
    return base::Fail(base::Sprintf("unexpected status %d", status));
  }

  std::string base_;
  httpclient::Client client_;
};

}  // namespace

const base::Error& ErrMissing() {
  // Built on first use and then shared; the language runs this initialisation once even when
  // several workers arrive together.
  static const base::Error e = base::Error::New("missing");
  return e;
}

std::string_view DefaultPullBase() { return KILNCRAFT_NWSYNC_PULL_BASE; }

std::unique_ptr<BlobSource> newPullZone(std::string base, int jobs) {
  if (base.empty()) base = std::string(DefaultPullBase());
  return std::make_unique<pullZone>(std::move(base), jobs);
}

// Returns an empty string when the blob matches its entry, otherwise one line naming the first
// check that failed. Verify relies on this to tell success from failure.
std::string checkEntry(BlobSource& source, const Entry& e, int64_t blob_limit) {
  const std::string sha = base::HexLower(std::span<const uint8_t>(e.SHA1));
  const auto ext = erf::ExtensionForResourceType(e.ResType);
  // A resource type without a known extension is shown by its number.
  const std::string label = base::Sprintf("%s (%s.%s)", sha, e.ResRef, ext ? *ext : std::to_string(e.ResType));
  // Decompressed and hashed as it arrives.
  BlobDigestStream digest;
  if (auto st = source.getPieces(blobKey(sha), blob_limit, [&](std::string_view piece) { digest.feed(piece); }); !st) {
    if (st.error().Is(ErrMissing())) return label + ": missing";
    return label + ": unreadable: " + st.error().text();
  }
  auto got = digest.finish();
  if (!got) return label + ": " + got.error().text();
  // Compared before the hash, so a blob cut short is reported with its two sizes rather than as a
  // hash mismatch.
  if (got->size != static_cast<int64_t>(e.Size)) {
    return base::Sprintf("%s: size mismatch: %d bytes, manifest says %d", label, got->size, e.Size);
  }
  if (got->sha1 != e.SHA1) {
    return base::Sprintf("%s: hash mismatch: contents hash to %s", label,
                         base::HexLower(std::span<const uint8_t>(got->sha1)));
  }
  return "";
}

// Fails only when the manifest itself can't be named, fetched, matched or parsed. Bad blobs don't
// make it fail: they are counted in Failures and listed on `out`, so a caller must look at that
// count.
base::Result<VerifyResult> Verify(const std::string& manifest_sha1, const std::string& base, int64_t sample,
                                  int64_t jobs, BlobSource* source, std::ostream* out, int64_t blob_limit) {
  if (manifest_sha1.size() != 40 || !isHex(manifest_sha1)) {
    return base::Fail(base::Sprintf("%q is not a manifest sha1", manifest_sha1));
  }
  // The minimum is taken in 64 bits before the cast, so a huge `jobs` can't wrap; zero or less
  // gives 16 workers.
  const int workers = static_cast<int>(jobs > 0 ? std::min<int64_t>(jobs, base::kMaxPoolThreads) : 16);
  std::unique_ptr<BlobSource> own;
  if (source == nullptr) {
    // `own` keeps the pull zone alive until return, while a source passed in stays the caller's.
    // Either way all workers share the one object.
    own = newPullZone(base, workers);
    source = own.get();
  }
  const std::string key = "manifests/" + manifest_sha1;
  const std::string where = source->describe(key);
  auto data = source->get(key, kMaxManifestBody);
  if (!data) return base::Fail(base::Errorf("%s: %w", where, data.error()));
  if (const std::string got = base::SHA1Hex(*data); got != manifest_sha1) {
    return base::Fail(base::Sprintf("%s hashes to %s, not the manifest asked for", where, got));
  }
  auto entries = readManifest(*data);
  if (!entries) return base::Fail(base::Errorf("%s: %w", where, entries.error()));

  // These point into `entries`, which must stay unchanged until the pool is done.
  std::vector<const Entry*> blobs;
  std::set<std::array<uint8_t, 20>> seen;
  for (const auto& e : *entries) {
    // Entries with the same contents are fetched once, under the first one's name: 5 entries of
    // which 2 share a hash give Entries 5 and Blobs 4.
    if (seen.insert(e.SHA1).second) blobs.push_back(&e);
  }
  VerifyResult r;
  r.Entries = static_cast<int64_t>(entries->size());
  r.Blobs = static_cast<int64_t>(blobs.size());

  std::vector<const Entry*> chosen = blobs;
  // A sample of zero or less, or one at least as large as the blob count, checks every blob.
  if (sample > 0 && sample < r.Blobs) {
    std::vector<size_t> order(blobs.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::mt19937_64 gen{std::random_device{}()};
    std::shuffle(order.begin(), order.end(), gen);
    chosen.clear();
    // Taking the front of a shuffled index list can't pick a blob twice: with 10 blobs, a sample
    // of 3 and an order starting 7, 2, 9, those three are checked.
    for (int64_t i = 0; i < sample; ++i) chosen.push_back(blobs[order[static_cast<size_t>(i)]]);
  }
  r.Checked = static_cast<int64_t>(chosen.size());

  std::mutex mu;
  std::vector<std::string> failures;
  base::RunPool(chosen.size(), workers, [&](size_t i) {
    std::string line = checkEntry(*source, *chosen[i], blob_limit);
    // Locked only after the download, so workers wait for each other just to record results.
    std::lock_guard lock(mu);
    if (!line.empty()) {
      failures.push_back(std::move(line));
    } else {
      // The manifest's size equals the bytes received here, since checkEntry compared them; failed
      // blobs add nothing.
      r.Bytes += chosen[i]->Size;
    }
  });
  // Workers finish in no fixed order; sorting lists the failures by hash, as each line starts with
  // it.
  std::sort(failures.begin(), failures.end());
  if (out != nullptr) {
    std::string text;
    for (const auto& f : failures) text += f + "\n";
    *out << text << std::flush;
  }
  r.Failures = static_cast<int64_t>(failures.size());
  return r;
}

}  // namespace kilncraft::nwsync
