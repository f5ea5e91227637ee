// Sinks (a local repository tree, the storage zone) and the rules that tie
// an artifact's key to its file and to its index.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "base/cancel.hpp"
#include "base/digest.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "depot/depot.hpp"
#include "nwsync/nwsync.hpp"

namespace kilncraft::nwsync {

namespace {

// The last element of a key ("." for an empty one), trailing "/" ignored.
std::string keyFile(const std::string& key) {
  std::string_view k = key;
  while (!k.empty() && k.back() == '/') k.remove_suffix(1);
  if (k.empty()) return ".";
  const size_t slash = k.rfind('/');
  return std::string(slash == std::string_view::npos ? k : k.substr(slash + 1));
}

// The key's extension: from the last "." of its file part, or "".
std::string keyExt(const std::string& key) {
  const std::string file = keyFile(key);
  const size_t dot = file.rfind('.');
  return dot == std::string::npos ? "" : file.substr(dot);
}

// A key that stays inside the place it names once it becomes a storage
// address or a path: no empty, "." or ".." segment, no leading "/", no
// control character, "?", "#" or "%" (a server that decodes "%2e%2e" before
// normalising the path would read a ".." segment).
bool safeKey(const std::string& key) {
  if (key.empty() || key.front() == '/') return false;
  for (unsigned char c : key) {
    if (c < 0x20 || c == 0x7f || c == '?' || c == '#' || c == '%') return false;
  }
  size_t start = 0;
  for (;;) {
    const size_t slash = key.find('/', start);
    const std::string_view seg = std::string_view(key).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

constexpr mode_t kFileMode = 0644;

// Writes `data` at `path` through a ".tmp-<digits>" file beside it and a
// rename: a reader (or a later run) never sees a part of it.
base::Status placeFile(const std::string& path, std::string_view data) {
  const auto content = [&](int fd, const std::string& tmp) -> base::Status {
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::Fail(base::Error::Sys("write", tmp, errno));
      }
      done += static_cast<size_t>(n);
    }
    return {};
  };
  const base::AtomicOptions opts{.mode = kFileMode, .random_name = true, .sync = false};
  if (auto r = base::WriteFileAtomic(path, content, opts); !r) return base::Fail(std::move(r.error().error));
  return {};
}

class dirSink final : public Sink {
 public:
  explicit dirSink(std::string root) : root_(std::move(root)) {}
  ~dirSink() override { dropStaged(); }

  std::string describe(const std::string& key) const override { return base::path::Join(root_, key); }

  base::Result<std::pair<std::string, std::string>> getIndex(const std::string& key) override {
    const std::string path = describe(key);
    auto index = base::ReadFile(path);
    if (!index) return base::Fail(base::Errorf("read index: %w", index.error()));
    auto sidecar = base::ReadFile(path + ".json");
    if (!sidecar) return base::Fail(base::Errorf("read sidecar: %w", sidecar.error()));
    return std::pair{std::move(*index), std::move(*sidecar)};
  }

  Presence presence(const std::string& sha1, bool verify) const override {
    if (base::Exists(blobPath(root_, sha1))) return verify ? Presence::Unknown : Presence::Present;
    return Presence::Absent;
  }

  // A tree on disk holds what was written to it: a file at the blob's path
  // counts, whatever its size (verify reads it back).
  base::Result<int64_t> putBlob(const std::string& sha1, int64_t /*size*/, bool verify,
                                const BlobProducer& producer) override {
    if (auto placed = takeStaged(sha1, true)) return placed->second;
    const std::string path = blobPath(root_, sha1);
    if (base::Exists(path)) {
      if (!verify) return int64_t{0};
      // A blob larger than any legitimate one is damaged, not read whole.
      auto held = base::ReadFileHead(path, kMaxBlobBody + 1);
      if (held && static_cast<int64_t>(held->size()) <= kMaxBlobBody && blobMatchesName(*held, sha1)) {
        return int64_t{0};
      }
    }
    if (auto st = base::MkdirAll(base::path::Dir(path), 0755); !st) {
      return base::Fail(base::Errorf("create blob directory: %w", st.error()));
    }
    // A staged blob is placed by a rename; should that fail, it is
    // produced and written as any other.
    if (auto staged = takeStaged(sha1, false)) {
      // A damaged blob it replaces passes its permission bits on, as placeFile's do.
      if (base::KeepReplacedMode(path, staged->first) && ::rename(staged->first.c_str(), path.c_str()) == 0) {
        return staged->second;
      }
      (void)::unlink(staged->first.c_str());
    }
    auto blob = producer();
    if (!blob) return base::Fail(blob.error());
    if (auto st = placeFile(path, *blob); !st) return base::Fail(base::Errorf("write blob: %w", st.error()));
    return static_cast<int64_t>(blob->size());
  }

  base::Status putIndex(const std::string& key, std::string_view index, std::string_view sidecar) override {
    const std::string path = describe(key);
    if (auto st = base::MkdirAll(base::path::Dir(path), 0755); !st) {
      return base::Fail(base::Errorf("create manifest directory: %w", st.error()));
    }
    if (auto st = placeFile(path, index); !st) return base::Fail(base::Errorf("write manifest: %w", st.error()));
    if (auto st = placeFile(path + ".json", sidecar); !st) {
      return base::Fail(base::Errorf("write sidecar: %w", st.error()));
    }
    return {};
  }

  // Staged blobs wait in a private directory below the root, in the
  // layout of the tree (on the same file system, so that placing one is a
  // rename). The root and its missing parents are made for it and removed
  // again with it when empty. Into a tree that holds no blob yet, all of
  // them are placed by one rename of the staged data directory.
  bool stageBlob(const std::string& sha1, std::string_view blob) override {
    std::string dir;
    {
      std::lock_guard lock(mu_);
      if (staging_.empty() && !staging_failed_) startStaging();
      if (staging_.empty()) return false;
      dir = staging_;
    }
    base::HoldForTest(dir);
    const std::string file = blobPath(dir, sha1);
    const std::string parent = base::path::Dir(file);
    if (!madeDir(parent)) {
      if (!base::MkdirAll(parent, 0755)) return false;
      std::lock_guard lock(mu_);
      staged_dirs_.insert(parent);
    }
    if (!base::WriteFile(file, blob, kFileMode)) {
      (void)::unlink(file.c_str());
      return false;
    }
    std::lock_guard lock(mu_);
    staged_[sha1] = {file, static_cast<int64_t>(blob.size())};
    return true;
  }

  void commitStaged() override {
    std::lock_guard lock(mu_);
    if (staged_.empty()) return;
    const std::string data = base::path::Join(root_, "data");
    if (base::Exists(data) || !base::RenameNoReplace(base::path::Join(staging_, "data"), data)) return;
    for (auto& [sha1, blob] : staged_) blob.placed = true;
  }

  void dropStaged() override {
    std::lock_guard lock(mu_);
    if (!staging_.empty()) (void)base::RemoveTemp(staging_);
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) (void)::rmdir(it->c_str());
    staging_.clear();
    staged_.clear();
    staged_dirs_.clear();
    made_.clear();
  }

 private:
  struct Staged {
    std::string file;
    int64_t size = 0;
    bool placed = false;  // in the tree already
  };

  // Under mu_.
  void startStaging() {
    for (std::string p = root_; !p.empty() && !base::Exists(p);) {
      made_.insert(made_.begin(), p);
      const std::string parent = base::path::Dir(p);
      if (parent == p) break;
      p = parent;
    }
    std::string name = base::path::Join(root_, ".staging-XXXXXX");
    const base::TempCreation creating;
    if (!base::MkdirAll(root_, 0755) || ::mkdtemp(name.data()) == nullptr) {
      staging_failed_ = true;
      for (auto it = made_.rbegin(); it != made_.rend(); ++it) (void)::rmdir(it->c_str());
      made_.clear();
      return;
    }
    base::RegisterTemp(name);
    staging_ = std::move(name);
  }

  bool madeDir(const std::string& dir) {
    std::lock_guard lock(mu_);
    return staged_dirs_.contains(dir);
  }

  // The staged blob of `sha1`, when it is (`placed`) or is not yet in the
  // tree; it is staged no more.
  std::optional<std::pair<std::string, int64_t>> takeStaged(const std::string& sha1, bool placed) {
    std::lock_guard lock(mu_);
    auto it = staged_.find(sha1);
    if (it == staged_.end() || it->second.placed != placed) return std::nullopt;
    std::pair<std::string, int64_t> found{std::move(it->second.file), it->second.size};
    staged_.erase(it);
    return found;
  }

  std::string root_;
  std::mutex mu_;
  std::string staging_;                // "" until the first blob is staged
  bool staging_failed_ = false;
  std::vector<std::string> made_;      // directories made for the staging, outermost first
  std::set<std::string> staged_dirs_;  // blob directories made in the staging
  std::map<std::string, Staged> staged_;  // by SHA-1
};

class zoneSink final : public Sink {
 public:
  zoneSink(std::unique_ptr<depot::KeyStore> store, std::string zone, int64_t blob_limit)
      : store_(std::move(store)), zone_(std::move(zone)), blob_limit_(blob_limit) {}

  std::string describe(const std::string& key) const override { return zone_ + "/" + key; }

  base::Result<std::pair<std::string, std::string>> getIndex(const std::string& key) override {
    auto index = store_->GetKey(key, kMaxManifestBody);
    if (!index) return base::Fail(base::Errorf("read index: %w", index.error()));
    auto sidecar = store_->GetKey(key + ".json", kMaxManifestBody);
    if (!sidecar) return base::Fail(base::Errorf("read sidecar: %w", sidecar.error()));
    return std::pair{std::move(*index), std::move(*sidecar)};
  }

  // A zone may answer 200 with anything (a page of its own, an empty body,
  // another object): a key counts as the blob only when its start and its
  // length can be the blob's; anything else is replaced.
  base::Result<int64_t> putBlob(const std::string& sha1, int64_t size, bool verify,
                                const BlobProducer& producer) override {
    const std::string key = blobKey(sha1);
    const depot::KeyHead head = store_->ProbeKeyHead(key, kBlobHeadSize);
    if (head.probe.error) return base::Fail(base::Errorf("probe blob %s: %w", sha1, *head.probe.error));
    if (head.probe.state == depot::ProbePresent && blobHeadFits(head.bytes, head.total, size)) {
      if (!verify) return int64_t{0};
      auto held = store_->GetKey(key, blob_limit_);
      if (!held) return base::Fail(base::Errorf("read back blob %s: %w", sha1, held.error()));
      if (blobMatchesName(*held, sha1)) return int64_t{0};
    }
    auto blob = producer();
    if (!blob) return base::Fail(blob.error());
    if (auto st = upload(key, *blob); !st) return base::Fail(base::Errorf("upload blob %s: %w", sha1, st.error()));
    return static_cast<int64_t>(blob->size());
  }

  base::Status putIndex(const std::string& key, std::string_view index, std::string_view sidecar) override {
    if (auto st = upload(key + ".json", sidecar); !st) {
      return base::Fail(base::Errorf("upload sidecar %s: %w", key, st.error()));
    }
    if (auto st = upload(key, index); !st) return base::Fail(base::Errorf("upload index %s: %w", key, st.error()));
    return {};
  }

 private:
  base::Status upload(const std::string& key, std::string_view data) {
    size_t pos = 0;
    const auto reader = [&](char* buf, size_t n) -> base::Result<size_t> {
      const size_t k = std::min(n, data.size() - pos);
      std::memcpy(buf, data.data() + pos, k);
      pos += k;
      return k;
    };
    return store_->PutReader(key, reader, static_cast<int64_t>(data.size()), base::SHA256Hex(data));
  }

  std::unique_ptr<depot::KeyStore> store_;
  std::string zone_;
  int64_t blob_limit_;
};

}  // namespace

std::unique_ptr<Sink> newDirSink(std::string root) { return std::make_unique<dirSink>(std::move(root)); }

std::unique_ptr<Sink> newZoneSink(std::unique_ptr<depot::KeyStore> store, std::string zone, int64_t blob_limit) {
  return std::make_unique<zoneSink>(std::move(store), std::move(zone), blob_limit);
}

base::Result<std::unique_ptr<Sink>> newZoneSink(const base::EnvLookup& env, int64_t blob_limit) {
  depot::Config cfg = depot::LoadConfig(env);
  cfg.StorageZone = env("NWSYNC_STORAGE_ZONE").value_or("");
  cfg.ReadKey = cfg.WriteKey = env("NWSYNC_STORAGE_PASSWORD").value_or("");
  if (cfg.StorageZone.empty()) return base::Fail("NWSYNC_STORAGE_ZONE is unset (or pass --out DIR to write locally)");
  if (cfg.ReadKey.empty()) return base::Fail("NWSYNC_STORAGE_PASSWORD is unset (or pass --out DIR to write locally)");
  if (cfg.StorageHost.empty()) return base::Fail("BUNNY_STORAGE_HOST is unset");
  auto store = depot::NewKeyStore(cfg);
  if (!store) return base::Fail(store.error());
  return newZoneSink(std::move(*store), cfg.StorageZone, blob_limit);
}

base::Result<Sink*> openSink(const std::string& out, Sink* sink, std::unique_ptr<Sink>& holder,
                             const base::EnvLookup& env) {
  if (sink != nullptr) return sink;
  if (!out.empty()) {
    holder = newDirSink(out);
    return holder.get();
  }
  auto zone = newZoneSink(env ? env : base::ProcessEnv());
  if (!zone) return base::Fail(zone.error());
  holder = std::move(*zone);
  return holder.get();
}

base::Result<std::string> artifactDigestPart(const std::string& key) {
  const std::string file = keyFile(key);
  const std::string digest = file.substr(0, file.size() - keyExt(key).size());
  if (digest.size() != 64) return base::Fail(base::Sprintf("artifact key %q does not name a sha256", key));
  return digest;
}

base::Status checkArtifactKey(const std::string& key, const std::string& computed_sha256) {
  auto digest = artifactDigestPart(key);
  if (!digest) return base::Fail(digest.error());
  if (*digest != computed_sha256) {
    return base::Fail(
        base::Sprintf("artifact key %q names digest %s but the file hashes to %s", key, *digest, computed_sha256));
  }
  return {};
}

base::Result<std::string> indexKey(const std::string& key) {
  if (!safeKey(key)) return base::Fail(base::Sprintf("artifact key %q is not a safe storage key", key));
  const std::string ext = keyExt(key);
  if (ext.empty()) return base::Fail(base::Sprintf("artifact key %q has no extension", key));
  return key.substr(0, key.size() - ext.size()) + ".nsym";
}

base::Result<std::string> resolveIndexKey(const std::string& key, const std::string& out) {
  auto k = indexKey(key);
  if (!k || out.empty()) return k;
  return keyFile(*k);
}

}  // namespace kilncraft::nwsync
