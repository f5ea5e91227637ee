// The asset depot: a content-addressed store of asset files, each a blob
// named by the SHA-256 of its bytes, kept in three places with one layout
// (a tree on disk, the Bunny storage zone, the CDN pull zone in front of
// it), and the `depot` builder that keeps them in step with the asset
// manifests. The storage-zone key store here also serves the NWSync sink.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/errors.hpp"
#include "httpclient/httpclient.hpp"

namespace kilncraft::depot {

// ---------------------------------------------------------------- settings

// Settings of the depot and of the storage-zone key store.
struct Config {
  std::string CDNBase;      // base address of the CDN pull zone (no final "/")
  std::string StorageHost;  // storage API host, with or without a scheme
  std::string StorageZone;
  std::string ReadKey;      // access keys: never printed
  std::string WriteKey;
  int64_t ProbeJobs = 0;       // sweep workers; also idle connections kept per host
  int64_t Jobs = 0;            // push and pull transfer workers
  int64_t ConnectTimeout = 0;  // nanoseconds; 0: no limit of its own
  int64_t ProbeMaxTime = 0;    // nanoseconds, every whole request; 0: no limit
  int64_t ConfirmRetries = 0;
  int64_t ConfirmMax = 0;      // 0 or less: no limit
  // The most bytes a download takes for a blob whose size the manifests do
  // not give (and a probe of such a blob for its answer).
  int64_t MaxBlobSize = 0;
};

// The largest blob a download takes without a size from the manifests:
// 4 GiB, the largest archive the game's formats can hold.
inline constexpr int64_t kMaxBlobSize = int64_t{4} << 30;

// The defaults (CDNBase is the build's setting).
const Config& DefaultConfig();

// The settings from the environment (BUNNY_*, DEPOT_*); never fails: a
// malformed number or time span keeps the default.
Config LoadConfig(const base::EnvLookup& env);

// ---------------------------------------------------------------- blob layout

// True when `sha` is exactly 64 lower-case hexadecimal digits.
bool ValidSHA(std::string_view sha);
// "sha256/ab/cd/<sha>" for a valid digest; "" for a text under four characters.
std::string BlobKey(std::string_view sha);
// The SHA-256 of no bytes.
inline constexpr std::string_view kEmptySHA = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The storage address of `key`: StorageHost ("https://" put in front when
// it names no scheme, one final "/" dropped), the zone and the key.
std::string keyURL(const Config& cfg, const std::string& key);
// The CDN address of a blob: CDNBase as it is, "/" and the blob's key.
std::string cdnURL(const Config& cfg, const std::string& sha);

// ---------------------------------------------------------------- backends

enum ProbeState : int {
  ProbePresent = 0,  // the blob (or key) exists
  ProbeMissing = 1,  // it certainly does not
  ProbeUnknown = 2,  // presence could not be decided this time
};

// What one probe answers: the state, whether a later attempt may answer
// differently, and an error (with `transient`, one more undecided answer).
struct ProbeAnswer {
  ProbeState state = ProbeUnknown;
  bool transient = false;
  std::optional<base::Error> error;
};

// Waits for a time span in nanoseconds (the probe and confirmation pauses);
// tests pass one that records instead. The HTTP package's sleeper.
using Sleeper = httpclient::Sleeper;
using httpclient::RealSleeper;

// What a Put did.
enum class PutOutcome {
  Sent,            // the bytes went to the backend
  AlreadyPresent,  // the backend held the blob: nothing was sent
};

// The permissions of a new blob file in a depot tree (less the umask); a
// blob that replaces a file keeps that file's permission bits.
inline constexpr mode_t kBlobFileMode = 0600;

// Where the depot's blobs are. Digests passed in are always valid. A `size`
// is the blob's length in bytes as the manifests give it; 0 or less when
// they give none (the empty blob's size is always known: 0).
class Backend {
 public:
  virtual ~Backend() = default;
  // Fetches the blob, checks that its bytes hash to `sha`, and places it at
  // `dest` (directories created; a new file gets `mode` less the umask, a
  // replaced one keeps its permission bits); a failure leaves `dest` as it
  // was and no temporary file. A remote answer longer than a known size
  // fails as soon as it gets longer.
  virtual base::Status Get(const std::string& sha, const std::string& dest, int64_t size = -1,
                           mode_t mode = kBlobFileMode) = 0;
  // "local", "bunny" or "cdn".
  virtual std::string Name() const = 0;
  // Whether the backend holds the blob. A remote answer counts as the blob
  // only when it shows the known size (a server may answer 200 with a page
  // for any address); without a size, only a range answer counts.
  virtual ProbeAnswer Probe(const std::string& sha, int64_t size = -1) = 0;
  // Stores the bytes of file `src` as the blob of `sha`; bytes that do not
  // hash to `sha` are refused with "hash mismatch: expected %s, got %s".
  // Answers whether bytes were sent: a remote backend that already holds
  // the blob is sent nothing.
  virtual base::Result<PutOutcome> Put(const std::string& sha, const std::string& src) = 0;
};

// A depot tree on disk.
class LocalBackend : public Backend {
 public:
  explicit LocalBackend(std::string root) : Root(std::move(root)) {}
  base::Status Get(const std::string& sha, const std::string& dest, int64_t size = -1,
                   mode_t mode = kBlobFileMode) override;
  std::string Name() const override { return "local"; }
  ProbeAnswer Probe(const std::string& sha, int64_t size = -1) override;
  base::Result<PutOutcome> Put(const std::string& sha, const std::string& src) override;

  std::string Root;
};

// The start of a key's content, as a range request for it shows it.
struct KeyHead {
  ProbeAnswer probe;   // as ProbeKey answers
  std::string bytes;   // of a present key: its first bytes, at most the number asked for
  int64_t total = -1;  // of a present key: its whole length when the answer names it, else -1
};

// Arbitrary keys ("/"-separated, no leading "/") on the storage zone.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The key's whole content; a missing key is "get %s: unexpected status 404".
  // A body above `body_limit` bytes (when not negative) fails with
  // "response body exceeds N bytes".
  virtual base::Result<std::string> GetKey(const std::string& key, int64_t body_limit = -1) = 0;
  virtual ProbeAnswer ProbeKey(const std::string& key) = 0;
  // ProbeKey asking for the first `n` bytes (n >= 1) and keeping them: a
  // caller that must tell its own object from anything else at that key
  // looks at them. A server that ignores the range is read no further.
  virtual KeyHead ProbeKeyHead(const std::string& key, int64_t n) = 0;
  // Uploads `size` bytes from `reader` under `key` with their SHA-256
  // `sha256_hex` as the checksum.
  virtual base::Status PutReader(const std::string& key, const httpclient::BodyReader& reader, int64_t size,
                                 const std::string& sha256_hex) = 0;
};

// "cdn", "bunny" (storage zone) or "local" (a tree at `root`); errors
// "bunny backend requires BUNNY_STORAGE_HOST", "bunny backend requires
// BUNNY_STORAGE_READ_PASSWORD or BUNNY_STORAGE_PASSWORD", "local backend
// requires a non-empty root", "unknown backend %q". An empty sleeper sleeps
// for real.
base::Result<std::unique_ptr<Backend>> NewBackend(const std::string& name, const std::string& root, const Config& cfg,
                                                  Sleeper sleeper = {});
// The storage zone as a key store; errors "storage backend requires a
// storage host" / "... a storage zone" / "... a read key".
base::Result<std::unique_ptr<KeyStore>> NewKeyStore(const Config& cfg, Sleeper sleeper = {});

// ---------------------------------------------------------------- sweep

struct SweepResult {
  std::vector<std::string> present, missing, unconfirmed;  // each ascending
};

// The manifests' size of each digest (ReferencedSHAs).
using BlobSizes = std::map<std::string, int64_t>;

// Probes every digest on `ProbeJobs` workers, then confirms the undecided
// ones one at a time (unless more than `ConfirmMax`); "probed %d/%d" lines
// go to `progress`. Each probe is told the digest's size in `sizes`, when
// there. Errors "probe %s: %w", "confirm %s: %w".
base::Result<SweepResult> Sweep(Backend& backend, const std::vector<std::string>& shas, std::ostream& progress,
                                const Config& cfg, Sleeper sleeper = {}, const BlobSizes& sizes = {});

// Probes one digest up to `attempts` times (at least once), pausing i
// seconds after attempt i; ProbeUnknown when none decided.
base::Result<ProbeState> confirm(Backend& backend, const std::string& sha, int64_t attempts, const Sleeper& sleeper,
                                 int64_t size = -1);

// ---------------------------------------------------------------- commands

// The *.yml manifests directly in `dir` (no directory of that name), in
// byte order of their names: the files ReferencedSHAs reads. Errors: the
// listing's.
base::Result<std::vector<std::string>> ManifestFiles(const std::string& dir);
// The digests the *.yml manifests directly in `dir` reference, each with the
// largest size given for it.
base::Result<BlobSizes> ReferencedSHAs(const std::string& dir);

// The answer to words that name no depot subcommand (the command registry
// routes each subcommand to its run function): no words or an unknown
// subcommand, the usage text on `err`, 64.
int Unrouted(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

// The usage text (ten lines).
extern const std::string_view kUsage;

}  // namespace kilncraft::depot
