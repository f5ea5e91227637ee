// The NWSync publisher: NSYC blobs and NSYM manifests, the per-artifact
// indexes that `emit` writes, the manifest that `assemble` merges from
// them, and `verify`, which reads a published manifest back through the
// public pull zone. Everything goes to a local repository tree or to the
// storage zone (through the depot's key store).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/errors.hpp"
#include "base/flags.hpp"

namespace kilncraft::depot {
class KeyStore;
}

namespace kilncraft::nwsync {

// ---------------------------------------------------------------- NSYC blobs

// The 24-byte blob header.
inline constexpr size_t kBlobHeaderSize = 24;

// The blob of `payload`: the header and one zstd frame (level 3, content
// checksum, content size declared). Errors "compress blob: <zstd error>" and
// "refusing to emit a %d-byte blob whose zstd frame declares no content
// size (descriptor %#x)". Each thread compresses with a context of its own.
base::Result<std::string> compressBlob(std::string_view payload);
// compressBlob into `blob`, whose memory is reused (a worker compressing
// many payloads keeps one buffer); compressBlob's errors.
base::Status compressBlobInto(std::string_view payload, std::string& blob);

// The header checks and the payload ("blob too small: %d bytes", "invalid
// blob magic: %#x", ..., "decompress blob: %w", "blob size mismatch: header
// says %d, got %d"). Memory grows only with the bytes produced.
base::Result<std::string> decompressBlob(std::string_view blob);
// decompressBlob plus the rule that the frame declares its content size
// (errors "malformed framing: ...").
base::Result<std::string> inspectBlob(std::string_view blob);
// inspectBlob plus the check of the payload's SHA-1 against `name`:
// "blob %s holds the contents of %s". The payload is hashed as it is
// decompressed, never held whole.
base::Status blobMatchesName(std::string_view blob, std::string_view name);

// The most bytes of a stored object that blobHeadFits looks at: the
// header and the longest zstd frame header.
inline constexpr size_t kBlobHeadSize = kBlobHeaderSize + 18;
// Whether a stored object can be the blob of a `size`-byte payload, judged
// by its first bytes `head` (kBlobHeadSize of them, fewer only when the
// object is shorter) and its whole length `total` (-1: not known): the
// header passes decompressBlob's checks and gives that size; the zstd frame
// after it declares the same content size (an empty payload may have no
// frame at all); and the length is one such a blob can have. Nothing is
// decompressed: a blob with the right frame and size but other contents
// fits (blobMatchesName tells).
bool blobHeadFits(std::string_view head, int64_t total, int64_t size);

// What inspectBlob learns of a payload without keeping it.
struct BlobDigest {
  int64_t size = 0;
  std::array<uint8_t, 20> sha1{};
};
// inspectBlob's checks and errors, hashing the payload instead of keeping it.
base::Result<BlobDigest> inspectBlobDigest(std::string_view blob);
// inspectBlobDigest over a blob that arrives in pieces: feed them in order,
// then finish. The payload is decompressed and hashed as the pieces come.
class BlobDigestStream {
 public:
  BlobDigestStream();
  ~BlobDigestStream();
  BlobDigestStream(const BlobDigestStream&) = delete;
  BlobDigestStream& operator=(const BlobDigestStream&) = delete;
  void feed(std::string_view piece);
  base::Result<BlobDigest> finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The small-payload fix on a zstd frame: a frame of a 1-255-byte payload
// without a content size gets the single-segment flag and its window
// descriptor byte replaced by the payload length. Other frames are returned
// unchanged.
std::string fixSmallFrame(std::string_view frame, size_t payload_len);
// Applies fixSmallFrame to `frame` in place, then refuses a frame that
// still declares no content size: "refusing to emit a %d-byte blob whose
// zstd frame declares no content size (descriptor %#x)".
base::Status sealFrame(std::span<char> frame, size_t payload_len);
// True when `frame` starts with the zstd magic number and its descriptor
// declares the content size.
bool frameDeclaresSize(std::string_view frame);

// ---------------------------------------------------------------- NSYM manifests

// One resource of a manifest.
struct Entry {
  std::array<uint8_t, 20> SHA1{};
  uint32_t Size = 0;
  std::string ResRef;  // lower case, at most 16 bytes
  uint16_t ResType = 0;
  bool operator==(const Entry&) const = default;
};

// What makes two entries the same resource.
struct Identity {
  std::string ResRef;
  uint16_t ResType = 0;
  auto operator<=>(const Identity&) const = default;
};

inline constexpr size_t kResRefSize = 16;

// The manifest bytes: entries sorted (stably) by SHA-1 then resref; the
// first of each content is an entry record, the others mappings to it.
base::Result<std::string> writeManifest(const std::vector<Entry>& entries);
// Entry records in file order, then one Entry per mapping.
base::Result<std::vector<Entry>> readManifest(std::string_view data);
// The resref lower-cased (A-Z only) at the start of 16 zero bytes; "resref
// %q exceeds %d characters" when longer.
base::Result<std::array<char, kResRefSize>> padResRef(std::string_view resref);
// A stored resref: trailing zero bytes dropped, lower-cased (A-Z only).
std::string readResRef(std::string_view field);
// A-Z to a-z; every other byte kept.
std::string asciiLower(std::string_view s);

// The JSON document beside a manifest or index.
struct Sidecar {
  int64_t version = 0;
  std::string sha1;
  int64_t hash_tree_depth = 0;
  std::string module_name;
  std::string description;
  bool includes_module_contents = false;
  bool includes_client_contents = false;
  int64_t total_files = 0;
  int64_t total_bytes = 0;
  int64_t on_disk_bytes = 0;
  int64_t created = 0;
  std::string created_with;
  std::string emitter_version;  // left out when empty
  int64_t group_id = 0;         // left out when 0
};

// Two-space indented JSON ending "}\r\n".
std::string marshalSidecar(const Sidecar& s);
// Decodes a sidecar; unknown keys are ignored. Error "%s: %w" (location).
base::Status parseSidecar(std::string_view location, std::string_view data, Sidecar& out);

// "data/sha1/ab/cd/<sha1>".
std::string blobKey(std::string_view sha1);
// blobKey below `root`.
std::string blobPath(std::string_view root, std::string_view sha1);

// ---------------------------------------------------------------- sinks

// Produces a blob's bytes when a sink decides to write it.
using BlobProducer = std::function<base::Result<std::string>()>;

// What a sink can tell of a blob before anything is produced.
enum class Presence { Present, Absent, Unknown };

// The most bytes accepted for one blob, and for one manifest or index.
inline constexpr int64_t kMaxBlobBody = 32 << 20;
inline constexpr int64_t kMaxManifestBody = 256 << 20;

// Where blobs, indexes, manifests and sidecars go.
class Sink {
 public:
  virtual ~Sink() = default;
  // A human-readable location of `key`.
  virtual std::string describe(const std::string& key) const = 0;
  // An index or manifest and its sidecar.
  virtual base::Result<std::pair<std::string, std::string>> getIndex(const std::string& key) = 0;
  // Stores the blob named `sha1`, of a `size`-byte payload, unless held
  // already; the bytes written (0: none).
  virtual base::Result<int64_t> putBlob(const std::string& sha1, int64_t size, bool verify,
                                        const BlobProducer& producer) = 0;
  // Stores an index or manifest under `key` and its sidecar under key + ".json".
  virtual base::Status putIndex(const std::string& key, std::string_view index, std::string_view sidecar) = 0;
  // A cheap look ahead (no request): Absent only when putBlob will surely
  // write, so that the blob may be compressed early.
  virtual Presence presence(const std::string& sha1, bool verify) const {
    (void)sha1;
    (void)verify;
    return Presence::Unknown;
  }
  // Writes a blob ahead, where no reader looks for it, before the decision
  // to store it is taken; putBlob of that SHA-1 then puts the staged bytes
  // in place instead of calling its producer. False when the blob was not
  // staged (the sink cannot, or the write failed): putBlob produces it then.
  virtual bool stageBlob(const std::string& sha1, std::string_view blob) {
    (void)sha1;
    (void)blob;
    return false;
  }
  // Called once storing may begin: the sink may put all staged blobs in
  // place at once; putBlob of each still reports it as written.
  virtual void commitStaged() {}
  // Removes every staged blob that putBlob did not place, and what the
  // staging made for itself.
  virtual void dropStaged() {}
};

// A local repository tree.
std::unique_ptr<Sink> newDirSink(std::string root);
// The storage zone through a key store; `zone` only names it in describe.
// A blob read back above `blob_limit` bytes fails that read.
std::unique_ptr<Sink> newZoneSink(std::unique_ptr<depot::KeyStore> store, std::string zone,
                                  int64_t blob_limit = kMaxBlobBody);
// The storage zone from the depot settings with NWSYNC_STORAGE_ZONE and
// NWSYNC_STORAGE_PASSWORD in place of the zone and the keys.
base::Result<std::unique_ptr<Sink>> newZoneSink(const base::EnvLookup& env, int64_t blob_limit = kMaxBlobBody);
// `sink` when given, else a dirSink at `out`, else the storage zone from
// `env` (null: the process environment). The result borrows or owns;
// `holder` keeps an owned one.
base::Result<Sink*> openSink(const std::string& out, Sink* sink, std::unique_ptr<Sink>& holder,
                             const base::EnvLookup& env = {});

// The artifact key's file name without extension must be the SHA-256 of the
// bytes that `read` yields chunk by chunk.
base::Status checkArtifactKey(const std::string& key, const std::string& computed_sha256);
// The digest part of an artifact key ("does not name a sha256" when not 64
// characters long).
base::Result<std::string> artifactDigestPart(const std::string& key);
// The key with its extension replaced by ".nsym"; unsafe keys are refused.
base::Result<std::string> indexKey(const std::string& key);
// indexKey, only its last element when `out` is set.
base::Result<std::string> resolveIndexKey(const std::string& key, const std::string& out);

// ---------------------------------------------------------------- emit, assemble, verify

// The resource size limit (15 MiB): a larger resource is refused.
inline constexpr int64_t kMaxResourceSize = 15728640;

struct EmitOptions {
  std::string name;  // empty: derived from the key
  std::string out;   // empty: the storage zone
  int64_t jobs = 16;
  bool verify = false;
  Sink* sink = nullptr;  // used unchanged when given
  base::EnvLookup env;   // where the storage zone's settings are read; null: the process environment
  // Where the timing of the phases goes ("" for none): the key check's
  // share of the run among them.
  std::ostream* timings = nullptr;
  // The sidecar's "created" (seconds since 1970); nullopt: the time now.
  std::optional<int64_t> created;
  // The largest resource in bytes; tests lower it.
  int64_t resource_limit = kMaxResourceSize;
};

struct EmitResult {
  std::string name;
  std::string index;  // the sink's description of the index key
  int64_t resources = 0;
  int64_t new_blobs = 0;
  // One line per resource that several index entries name (their names
  // differ in case alone): the entries, and the one whose bytes were
  // published (the later; the resource keeps the first one's place).
  std::vector<std::string> warnings;
};

base::Result<EmitResult> Emit(const std::string& artifact_key, const std::string& file, const EmitOptions& opts);

struct AssembleOptions {
  std::string tlk_key;
  std::string out;
  int64_t group_id = 0;
  std::string module_name;
  std::string description;
  Sink* sink = nullptr;
  base::EnvLookup env;  // where the storage zone's settings are read; null: the process environment
  // The sidecar's "created" (seconds since 1970); nullopt: the time now.
  std::optional<int64_t> created;
};

struct AssembleResult {
  std::string sha1;
  std::string location;
  int64_t resources = 0;
};

base::Result<AssembleResult> Assemble(const std::vector<std::string>& artifact_keys, const AssembleOptions& opts);

// The sidecar's "created" of a run in `env`: its SOURCE_DATE_EPOCH when
// that is a decimal 64-bit number, else (and for a null `env`) the time now.
int64_t created(const base::EnvLookup& env);
// Fills the sidecar's fields from the entries (its "created" stays as
// given) and stores the pair.
base::Status putManifestPair(Sink& sink, const std::string& key, std::string_view manifest, int64_t on_disk_bytes,
                             const std::vector<Entry>& entries, Sidecar sidecar);

// Where verify reads published keys.
class BlobSource {
 public:
  virtual ~BlobSource() = default;
  virtual std::string describe(const std::string& key) const = 0;
  // The key's bytes; ErrMissing() when the source does not have it. Bodies
  // above `limit` bytes fail.
  virtual base::Result<std::string> get(const std::string& key, int64_t limit) = 0;
  // get's bytes handed to `take` in pieces, in order, with get's errors (a
  // failure may come after some pieces were handed over).
  virtual base::Status getPieces(const std::string& key, int64_t limit,
                                 const std::function<void(std::string_view)>& take) {
    auto body = get(key, limit);
    if (!body) return base::Fail(body.error());
    take(*body);
    return {};
  }
};

// "missing": a key the pull zone does not have.
const base::Error& ErrMissing();

// The pull zone's built-in base address (a build setting).
std::string_view DefaultPullBase();
// The public pull zone at `base` (DefaultPullBase() when empty), read
// anonymously with 60 seconds per request; `jobs` connections kept.
std::unique_ptr<BlobSource> newPullZone(std::string base, int jobs = 16);

struct VerifyResult {
  int64_t Entries = 0;
  int64_t Blobs = 0;
  int64_t Checked = 0;
  int64_t Failures = 0;
  int64_t Bytes = 0;
};

// Reads manifests/<sha1> and checks all its blobs, or `sample` random ones;
// failure lines (sorted) go to `out` when given. A blob above `blob_limit`
// bytes is unreadable.
base::Result<VerifyResult> Verify(const std::string& manifest_sha1, const std::string& base, int64_t sample,
                                  int64_t jobs, BlobSource* source, std::ostream* out,
                                  int64_t blob_limit = kMaxBlobBody);
// "" when the blob of `e` is good, else one failure line.
std::string checkEntry(BlobSource& source, const Entry& e, int64_t blob_limit = kMaxBlobBody);

// ---------------------------------------------------------------- command line

// The answer to words that name no nwsync subcommand (the command registry
// routes each subcommand to its run function): "-h", "help", "--help", the
// usage text on `out`, 0; no words or an unknown subcommand, the usage text
// on `err`, 64.
int Unrouted(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

// One subcommand: the words after its name, the writers and the
// environment; the exit code.
using Subcommand = int (*)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                           const base::EnvLookup& env);
// The subcommands' declared options and positional arguments: their run
// functions parse with them, and the command registry's synopses and help
// come from them.
extern const base::CommandSpec kEmitCommand;
extern const base::CommandSpec kAssembleCommand;
extern const base::CommandSpec kVerifyCommand;
int runEmit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const base::EnvLookup& env);
int runAssemble(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const base::EnvLookup& env);
int runVerify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const base::EnvLookup& env);

// The usage text (25 lines).
extern const std::string_view kUsage;

}  // namespace kilncraft::nwsync
