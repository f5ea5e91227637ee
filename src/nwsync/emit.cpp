// Emit: one artifact (a HAK or ERF, or one loose file such as the TLK)
// into blobs and an NSYM index of its own.
//
// The run has two halves. Until the artifact key is known to name the
// file's SHA-256, nothing is stored: meanwhile the index is read, every
// resource is read once and hashed with SHA-1, and contents that the sink
// surely lacks are compressed on the same worker and staged by the sink,
// out of every reader's sight. Once the key check passes, each new content
// is stored once: a staged blob is put in place, any other is compressed
// then.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/cancel.hpp"
#include "base/digest.hpp"
#include "base/format.hpp"
#include "base/resref.hpp"
#include "base/strconv.hpp"
#include "base/workpool.hpp"
#include "buildinfo/buildinfo.hpp"
#include "erf/erf.hpp"
#include "nwsync/nwsync.hpp"

namespace kilncraft::nwsync {

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The types emit leaves out, and the module-only types (which decide
// "includes_client_contents"), made once from their extensions.
std::vector<uint16_t> resTypes(std::initializer_list<std::string_view> exts) {
  std::vector<uint16_t> out;
  for (std::string_view ext : exts) {
    const auto t = erf::ResourceTypeForExtension(ext);
    if (!t) {
      std::fprintf(stderr, "nwsync: unknown restype %.*s\n", static_cast<int>(ext.size()), ext.data());
      std::abort();
    }
    out.push_back(*t);
  }
  return out;
}

const std::vector<uint16_t>& skippedTypes() {
  static const std::vector<uint16_t> types = resTypes({"nss", "ndb", "gic"});
  return types;
}

const std::vector<uint16_t>& moduleOnlyTypes() {
  static const std::vector<uint16_t> types = [] {
    auto t = resTypes({"are", "dlg", "fac", "gic", "git", "ifo", "itp", "jrl", "ncs", "ndb", "nss", "ptm", "utc",
                       "utd", "ute", "uti", "utm", "utp", "uts", "utt", "utw"});
    t.push_back(0);
    return t;
  }();
  return types;
}

bool contains(const std::vector<uint16_t>& list, uint16_t t) {
  return std::find(list.begin(), list.end(), t) != list.end();
}

// The key's last element without its extension.
std::string derivedName(const std::string& key) {
  std::string_view k = key;
  while (!k.empty() && k.back() == '/') k.remove_suffix(1);
  const size_t slash = k.rfind('/');
  std::string_view file = slash == std::string_view::npos ? k : k.substr(slash + 1);
  const size_t dot = file.rfind('.');
  return std::string(dot == std::string_view::npos ? file : file.substr(0, dot));
}

// The file's extension: from the last "." of its last element (stopping at
// "/" or "\").
std::string looseExt(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') return path.substr(i - 1);
  }
  return "";
}

// The SHA-256 of the whole file as lower-case hex; "hash artifact: %w".
base::Result<std::string> hashArtifact(erf::ReaderAt& r, int64_t size) {
  base::Sha256 h;
  std::string buf(4 << 20, '\0');
  for (int64_t at = 0; at < size;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), size - at));
    auto n = r.ReadAt(std::span<char>(buf.data(), want), static_cast<uint64_t>(at));
    if (!n) return base::Fail(base::Errorf("hash artifact: %w", n.error()));
    if (*n == 0) return base::Fail(base::Errorf("hash artifact: %w", base::Error::New("unexpected EOF")));
    h.Update(std::string_view(buf.data(), *n));
    at += static_cast<int64_t>(*n);
  }
  return h.HexSum();
}

// The working state of one run over the artifact's resources.
struct Work {
  erf::ReaderAt* reader = nullptr;
  Sink* sink = nullptr;
  bool verify = false;
  int64_t resource_limit = kMaxResourceSize;
  std::vector<Identity> identities;                // first-occurrence order
  std::map<Identity, erf::IndexEntry> latest;      // the last index entry of each identity
  std::vector<Entry> entries;                      // one per identity
  std::vector<char> owner;                         // this position stores its content
  std::vector<std::string> warnings;               // one per identity named by several entries

  std::mutex mu;
  std::set<std::array<uint8_t, 20>> seen;
  int64_t new_blobs = 0;
  int64_t new_bytes = 0;
  std::optional<base::Error> first_error;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> staged_bytes{0};

  void fail(base::Error e) {
    std::lock_guard lock(mu);
    if (!first_error) first_error = std::move(e);
    stop = true;
  }
};

}  // namespace

int64_t created(const base::EnvLookup& env) {
  const std::string v = env ? env("SOURCE_DATE_EPOCH").value_or("") : "";
  if (!v.empty()) {
    if (auto n = base::ParseInt(v, 10, 64)) return *n;
  }
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

base::Status putManifestPair(Sink& sink, const std::string& key, std::string_view manifest, int64_t on_disk_bytes,
                             const std::vector<Entry>& entries, Sidecar sidecar) {
  sidecar.version = 3;
  sidecar.sha1 = base::SHA1Hex(manifest);
  sidecar.hash_tree_depth = 2;
  sidecar.includes_module_contents = false;
  sidecar.includes_client_contents = false;
  int64_t total = 0;
  for (const auto& e : entries) {
    if (!contains(moduleOnlyTypes(), e.ResType)) sidecar.includes_client_contents = true;
    total += e.Size;
  }
  sidecar.total_files = static_cast<int64_t>(entries.size());
  sidecar.total_bytes = total;
  sidecar.on_disk_bytes = on_disk_bytes;
  sidecar.created_with = "kilncraft " + buildinfo::revision();
  sidecar.emitter_version = "2";
  return sink.putIndex(key, manifest, marshalSidecar(sidecar));
}

namespace {

// Extensions of ERF containers, which are never published as one loose
// resource.
bool isArchiveExtension(std::string_view ext) {
  const std::string e = asciiLower(ext);
  return e == ".hak" || e == ".erf" || e == ".mod" || e == ".nwm" || e == ".sav";
}

// The artifact's resources: an archive's index, or the loose file as one.
base::Result<std::vector<erf::IndexEntry>> readArtifactIndex(const std::string& path, erf::ReaderAt& r, int64_t size,
                                                             const std::string& name) {
  std::string head;
  if (size >= 3) {
    head.assign(3, '\0');
    auto n = r.ReadAt(std::span<char>(head.data(), 3), 0);
    if (!n) return base::Fail(base::Errorf("%s: %w", path, n.error()));
    if (*n < 3) return base::Fail(base::Errorf("%s: %w", path, base::Error::New("unexpected EOF")));
  }
  if (head == "ERF" || head == "HAK") {
    auto index = erf::ReadIndex(r, size);
    if (!index) return base::Fail(base::Errorf("%s: %w", path, index.error()));
    return std::move(index->Entries);
  }
  if (head == "MOD") {
    return base::Fail(base::Sprintf("%s: a module is never emitted; a manifest is haks plus the TLK", path));
  }
  const std::string ext = looseExt(path);
  // An archive's extension on a file that is no archive (an empty or cut
  // download, a text file) would otherwise be published as one resource.
  if (isArchiveExtension(ext)) {
    if (size == 0) return base::Fail(base::Sprintf("%s: not an ERF archive: the file is empty", path));
    if (head.empty()) return base::Fail(base::Sprintf("%s: not an ERF archive: the file holds %d bytes", path, size));
    return base::Fail(
        base::Sprintf("%s: not an ERF archive: it begins with %q, not \"ERF\" or \"HAK\"", path, head));
  }
  const auto type = erf::ResourceTypeForExtension(ext);
  if (!type) return base::Fail(base::Sprintf("%s: unknown resource type %q", path, ext));
  return std::vector<erf::IndexEntry>{{name, *type, 0, size}};
}

// The entry at index position `at`, as the warnings name it: its position
// and its name and extension as stored.
std::string describeEntry(const std::vector<erf::IndexEntry>& index, size_t at) {
  const auto& e = index[at];
  return base::Sprintf("%d %q", at, e.Name + "." + erf::ExtensionForResourceType(e.Type).value_or("?"));
}

// One identity that several index entries name (their names differ in
// case alone, or not at all): which entries, and which one supplies the
// published data (the last).
std::string caseCollisionWarning(const std::vector<erf::IndexEntry>& index, const std::vector<size_t>& at) {
  std::string entries;
  for (size_t k = 0; k < at.size(); ++k) {
    entries += (k == 0 ? "" : k + 1 == at.size() ? " and " : ", ") + describeEntry(index, at[k]);
  }
  return base::Sprintf("entries %s are one resource (names ignore case); published entry %s", entries,
                       describeEntry(index, at.back()));
}

// emitResources' first steps: the identities, with the size limit checked;
// a warning for each identity that several entries name. Clients store
// each published resource as a file of its name, so a name that is no safe
// file name refuses the artifact (`file`), before anything is stored.
base::Status collect(Work& w, const std::vector<erf::IndexEntry>& index, const std::string& file) {
  std::vector<std::string> oversized;
  std::map<Identity, std::vector<size_t>> occurrences;  // index positions of each identity
  for (size_t at = 0; at < index.size(); ++at) {
    const auto& e = index[at];
    if (!erf::ExtensionForResourceType(e.Type)) {
      return base::Fail(base::Sprintf("resref %s is not resolvable (unknown restype %d)", e.Name, e.Type));
    }
    if (contains(skippedTypes(), e.Type)) continue;
    if (const auto fault = base::FindResourceNameFault(e.Name); fault != base::ResourceNameFault::kNone) {
      return base::Fail(base::Sprintf("%s: resource %q: %s", file, e.Name, base::ResourceNameFaultText(fault)));
    }
    // A name the index cannot hold refuses the artifact before any work.
    if (auto st = padResRef(e.Name); !st) return base::Fail(st.error());
    if (e.Size > w.resource_limit) {
      oversized.push_back(base::Sprintf("%s: %d bytes > %d", e.Name, e.Size, w.resource_limit));
      continue;
    }
    Identity id{asciiLower(e.Name), e.Type};
    occurrences[id].push_back(at);
    auto [it, fresh] = w.latest.insert_or_assign(id, e);
    if (fresh) w.identities.push_back(std::move(id));
  }
  for (const Identity& id : w.identities) {
    const auto& at = occurrences[id];
    if (at.size() > 1) w.warnings.push_back(caseCollisionWarning(index, at));
  }
  if (!oversized.empty()) {
    std::sort(oversized.begin(), oversized.end());
    std::string joined;
    for (size_t i = 0; i < oversized.size(); ++i) joined += (i ? "\n  " : "") + oversized[i];
    return base::Fail("resources exceed the file size limit:\n  " + joined);
  }
  w.entries.resize(w.identities.size());
  w.owner.assign(w.identities.size(), 0);
  return {};
}

// Reads and hashes one resource; compresses it and has the sink stage it
// when the sink surely lacks it. Stores nothing.
void hashOne(Work& w, size_t i) {
  if (w.stop) return;
  const Identity& id = w.identities[i];
  // One payload and one blob buffer per worker, reused from one resource
  // to the next.
  thread_local std::string payload, blob;
  if (auto st = erf::ReadPayloadInto(*w.reader, w.latest.at(id), payload); !st) return w.fail(st.error());
  Entry& e = w.entries[i];
  base::Sha1 h;
  h.Update(payload);
  e.SHA1 = h.Sum();
  e.Size = static_cast<uint32_t>(payload.size());
  e.ResRef = id.ResRef;
  e.ResType = id.ResType;
  {
    std::lock_guard lock(w.mu);
    if (!w.seen.insert(e.SHA1).second) return;
    w.owner[i] = 1;
  }
  const std::string sha1 = base::HexLower(std::span<const uint8_t>(e.SHA1));
  if (w.stop || w.sink->presence(sha1, w.verify) != Presence::Absent) return;
  if (auto st = compressBlobInto(payload, blob); !st) return w.fail(st.error());
  if (!w.stop && w.sink->stageBlob(sha1, blob)) w.staged_bytes += static_cast<int64_t>(blob.size());
}

// Stores the content of one owning position.
void storeOne(Work& w, size_t i) {
  if (w.stop) return;
  const Entry& e = w.entries[i];
  const BlobProducer producer = [&w, i]() -> base::Result<std::string> {
    auto payload = erf::ReadPayload(*w.reader, w.latest.at(w.identities[i]));
    if (!payload) return base::Fail(payload.error());
    return compressBlob(*payload);
  };
  auto wrote = w.sink->putBlob(base::HexLower(std::span<const uint8_t>(e.SHA1)), e.Size, w.verify, producer);
  if (!wrote) return w.fail(wrote.error());
  if (*wrote > 0) {
    std::lock_guard lock(w.mu);
    ++w.new_blobs;
    w.new_bytes += *wrote;
  }
}

// The workers that read and hash beside the key check: one core is left to
// it, the longest single task of the run.
int hashWorkers(int64_t jobs) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return static_cast<int>(std::clamp<int64_t>(std::min<int64_t>(jobs, cores - 1), 1, base::kMaxPoolThreads));
}

// Once the key is checked: stores each new content once, unless the run was
// cancelled (then what was staged goes with it).
base::Status storeNewContent(Work& w, int64_t jobs, const std::string& file) {
  if (auto st = base::CheckCancelled(); !st) return base::Fail(base::Errorf("store %s: %w", file, st.error()));
  w.sink->commitStaged();
  std::vector<size_t> owners;
  for (size_t i = 0; i < w.owner.size(); ++i) {
    if (w.owner[i]) owners.push_back(i);
  }
  base::RunPool(owners.size(), static_cast<int>(std::min<int64_t>(jobs, base::kMaxPoolThreads)),
                [&](size_t k) { storeOne(w, owners[k]); });
  if (w.first_error) return base::Fail(*w.first_error);
  return {};
}

void printTimings(std::ostream& out, double total, Clock::duration check_time, Clock::duration hash_time,
                  Clock::duration store_time, int64_t staged_bytes) {
  out << base::Sprintf(
      "key check (sha256) %.3f s = %.0f%% of the run; read+sha1 %.3f s beside it; store after the check %.3f s; "
      "total %.3f s; staged ahead %d bytes\n",
      seconds(check_time), total > 0 ? 100 * seconds(check_time) / total : 0.0, seconds(hash_time),
      seconds(store_time), total, staged_bytes);
}

}  // namespace

base::Result<EmitResult> Emit(const std::string& artifact_key, const std::string& file, const EmitOptions& opts) {
  const auto t0 = Clock::now();
  auto reader = erf::FileReaderAt::Open(file);
  if (!reader) return base::Fail(base::Errorf("read artifact: %w", reader.error()));
  const int64_t size = (*reader)->size();
  if (auto digest = artifactDigestPart(artifact_key); !digest) return base::Fail(digest.error());

  const int64_t jobs = opts.jobs > 0 ? opts.jobs : 16;
  EmitResult result;
  result.name = opts.name.empty() ? derivedName(artifact_key) : opts.name;

  Work w;
  w.reader = reader->get();
  w.verify = opts.verify;
  w.resource_limit = opts.resource_limit;
  std::unique_ptr<Sink> holder;
  std::string index_key;
  // Whatever was staged and not stored goes on every way out.
  struct DropStaged {
    Work& w;
    ~DropStaged() {
      if (w.sink != nullptr) w.sink->dropStaged();
    }
  } drop_staged{w};

  // The key check runs beside everything that stores nothing.
  base::Result<std::string> sha256 = std::string();
  std::optional<base::Error> early;  // the first failure of the steps that store nothing
  Clock::duration check_time{}, hash_time{};
  std::atomic<bool> key_bad{false};
  base::RunPool(2, 2, [&](size_t task) {
    if (task == 0) {
      const auto s = Clock::now();
      sha256 = hashArtifact(**reader, size);
      if (!sha256 || *sha256 != *artifactDigestPart(artifact_key)) {
        key_bad = true;
        w.stop = true;
      }
      check_time = Clock::now() - s;
      return;
    }
    const auto s = Clock::now();
    const auto step = [&]() -> base::Status {
      auto k = resolveIndexKey(artifact_key, opts.out);
      if (!k) return base::Fail(k.error());
      index_key = std::move(*k);
      auto index = readArtifactIndex(file, **reader, size, result.name);
      if (!index) return base::Fail(index.error());
      auto sink = openSink(opts.out, opts.sink, holder, opts.env);
      if (!sink) return base::Fail(sink.error());
      w.sink = *sink;
      return collect(w, *index, file);
    };
    if (auto st = step(); !st) {
      early = st.error();
      return;
    }
    base::RunPool(w.identities.size(), hashWorkers(jobs), [&](size_t i) { hashOne(w, i); });
    hash_time = Clock::now() - s;
  });
  if (!sha256) return base::Fail(sha256.error());
  if (auto st = checkArtifactKey(artifact_key, *sha256); !st) return base::Fail(st.error());
  if (early) return base::Fail(*early);
  if (w.first_error) return base::Fail(*w.first_error);

  if (w.entries.empty()) return base::Fail(base::Sprintf("%s: nothing to index (no publishable resources)", file));
  // The index is made before anything is stored: a fault in it stores no
  // blob.
  auto manifest = writeManifest(w.entries);
  if (!manifest) return base::Fail(manifest.error());
  const auto store_start = Clock::now();
  if (auto st = storeNewContent(w, jobs, file); !st) return base::Fail(st.error());
  const auto store_time = Clock::now() - store_start;

  Sidecar sidecar;
  sidecar.module_name = result.name;
  sidecar.created = opts.created ? *opts.created : created(nullptr);
  if (auto st = putManifestPair(*w.sink, index_key, *manifest, w.new_bytes, w.entries, sidecar); !st) {
    return base::Fail(st.error());
  }
  result.index = w.sink->describe(index_key);
  result.resources = static_cast<int64_t>(w.entries.size());
  result.new_blobs = w.new_blobs;
  result.warnings = std::move(w.warnings);
  if (opts.timings != nullptr) {
    printTimings(*opts.timings, seconds(Clock::now() - t0), check_time, hash_time, store_time, w.staged_bytes.load());
  }
  return result;
}

}  // namespace kilncraft::nwsync
