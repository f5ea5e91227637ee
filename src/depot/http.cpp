#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/duration.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/strconv.hpp"
#include "base/workpool.hpp"
#include "depot/depot.hpp"
#include "depot/place.hpp"

namespace kilncraft::depot {

namespace {

using base::Status;
using httpclient::Header;
using httpclient::Request;

bool is2xx(int status) { return status >= 200 && status <= 299; }

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The client every HTTP backend builds from the settings.
httpclient::Options clientOptions(const Config& cfg) {
  int idle = -1;  // a negative count keeps no connection
  if (cfg.ProbeJobs > 0) {
    idle = static_cast<int>(std::min<int64_t>(cfg.ProbeJobs, base::kMaxPoolThreads));
  } else if (cfg.ProbeJobs == 0) {
    idle = 0;  // the client's small default
  }
  return httpclient::Options{
      .connect_timeout_ns = std::max<int64_t>(cfg.ConnectTimeout, 0),
      .timeout_ns = std::max<int64_t>(cfg.ProbeMaxTime, 0),
      .ipv4_only = true,
      .no_proxy = true,
      .idle_connections = idle,
  };
}

// A sink that reads a body to its end and drops it.
base::Status discard(std::string_view) { return {}; }

// The size a blob must have: the manifests' when they give one, 0 for the
// empty blob, else -1 (not known).
int64_t knownSize(const std::string& sha, int64_t size) {
  if (sha == kEmptySHA) return 0;
  return size > 0 ? size : -1;
}

// A header's value as a whole number of bytes, or -1.
int64_t byteCount(std::string_view text) {
  int64_t n = 0;
  if (text.empty() || text.front() == '+' || text.front() == '-') return -1;
  if (base::ScanInt(text, 10, 64, n) != base::NumFault::None) return -1;
  return n;
}

// The complete length of "bytes 0-<last>/<length>", or -1 for any other
// text; `last` is the range's last byte.
int64_t rangeTotal(std::string_view content_range, int64_t* last = nullptr) {
  constexpr std::string_view kFromStart = "bytes 0-";
  if (!content_range.starts_with(kFromStart)) return -1;
  content_range.remove_prefix(kFromStart.size());
  const size_t slash = content_range.find('/');
  if (slash == std::string_view::npos) return -1;
  const int64_t end = byteCount(content_range.substr(0, slash));
  if (end < 0) return -1;
  if (last != nullptr) *last = end;
  return byteCount(content_range.substr(slash + 1));
}

// The complete length of "bytes 0-0/<length>", or -1 for any other text.
int64_t firstByteRangeTotal(std::string_view content_range) {
  int64_t last = -1;
  const int64_t total = rangeTotal(content_range, &last);
  return last == 0 ? total : -1;
}

// The whole length of the object a 2xx answer to a range request shows:
// the total of a 206's Content-Range, a 200's Content-Length; else -1.
int64_t shownLength(const httpclient::Response& resp) {
  if (resp.status == 206) return rangeTotal(resp.Get("Content-Range"));
  if (resp.status == 200) return byteCount(resp.Get("Content-Length"));
  return -1;
}

// What a 2xx answer to "Range: bytes=0-0" shows. A storage zone or CDN may
// answer 200 with a page of its own for any address, so an answer counts as
// the blob only when it shows the blob's size: a 206 for the first byte of
// exactly that many, or a whole body of exactly that length. Another size is
// another object (missing); without a size to compare, a 206 for the first
// byte of a non-empty object counts and a whole body decides nothing.
ProbeAnswer classifyPresent(const httpclient::Response& resp, int64_t size) {
  int64_t shown = -1;
  if (resp.status == 206) {
    shown = firstByteRangeTotal(resp.Get("Content-Range"));
    if (size < 0 && shown > 0) return {ProbePresent, false, std::nullopt};
  } else if (size >= 0) {
    shown = byteCount(resp.Get("Content-Length"));
  }
  if (size >= 0) return {shown == size ? ProbePresent : ProbeMissing, false, std::nullopt};
  return {ProbeUnknown, false, std::nullopt};
}

// The storage zone ("bunny") or the CDN ("cdn"): a Backend, and on the
// storage zone a KeyStore.
class httpBackend final : public Backend, public KeyStore {
 public:
  httpBackend(std::string name, const Config& cfg, Sleeper sleeper)
      : name_(std::move(name)), client_(clientOptions(cfg)), cfg_(cfg), sleep_(std::move(sleeper)) {
    if (!sleep_) sleep_ = RealSleeper();
  }

  std::string Name() const override { return name_; }

  ProbeAnswer Probe(const std::string& sha, int64_t size) override {
    const blobCheck check{true, knownSize(sha, size)};
    if (name_ == "cdn") return rangeProbe(cdnURL(sha), {}, check);
    return rangeProbe(storageURL(sha), {{"AccessKey", cfg_.ReadKey, true}}, check);
  }

  // Keys hold anything: any 2xx answer counts.
  ProbeAnswer ProbeKey(const std::string& key) override {
    return rangeProbe(keyURL(key), {{"AccessKey", cfg_.ReadKey, true}}, blobCheck{false, -1});
  }

  KeyHead ProbeKeyHead(const std::string& key, int64_t n) override {
    KeyHead head;
    head.probe = rangeProbe(keyURL(key), {{"AccessKey", cfg_.ReadKey, true}},
                            blobCheck{.blob = false, .size = -1, .head = &head, .head_bytes = std::max<int64_t>(n, 1)});
    return head;
  }

  base::Result<std::string> GetKey(const std::string& key, int64_t body_limit) override {
    Request req{.url = keyURL(key), .headers = {{"AccessKey", cfg_.ReadKey, true}}, .body_limit = body_limit};
    auto resp = client_.Do(req);
    if (!resp) return base::Fail(resp.error());
    if (!is2xx(resp->status)) return base::Fail(base::Sprintf("get %s: unexpected status %d", key, resp->status));
    return std::move(resp->body);
  }

  Status PutReader(const std::string& key, const httpclient::BodyReader& reader, int64_t size,
                   const std::string& sha256_hex) override {
    if (name_ == "cdn") return base::Fail("cdn backend is read-only");
    if (cfg_.WriteKey.empty()) return base::Fail("storage backend requires a write key to write");
    Request req{.method = "PUT",
                .url = keyURL(key),
                .headers = {{"AccessKey", cfg_.WriteKey, true}, {"Checksum", upper(sha256_hex)}},
                .body_reader = reader,
                .body_size = size,
                .sink = discard};
    auto resp = client_.Do(req);  // a PUT never follows a redirect: a 3xx is refused below
    if (!resp) return base::Fail(resp.error());
    if (!is2xx(resp->status)) return base::Fail(base::Sprintf("put %s: unexpected status %d", key, resp->status));
    return {};
  }

  base::Result<PutOutcome> Put(const std::string& sha, const std::string& src) override {
    if (name_ == "cdn") return base::Fail("cdn backend is read-only");
    if (cfg_.WriteKey.empty()) return base::Fail("bunny backend requires BUNNY_STORAGE_PASSWORD to write");
    // The zone holds the blob when it holds an object of the source's size.
    const auto info = base::Stat(src);
    const ProbeAnswer probe = Probe(sha, info ? info->size : -1);
    if (probe.error) return base::Fail(*probe.error);
    if (probe.state == ProbePresent) return PutOutcome::AlreadyPresent;
    if (auto st = putFile(sha, src); !st) return base::Fail(st.error());
    return PutOutcome::Sent;
  }

  // A download takes at most the manifests' size, or the cap without one.
  Status Get(const std::string& sha, const std::string& dest, int64_t size, mode_t mode) override {
    const int64_t known = knownSize(sha, size);
    const int64_t bound = known >= 0 ? known : cfg_.MaxBlobSize;
    return placeVerified(sha, dest, [&](BlobWriter& w) { return fetch(sha, bound, w); }, mode);
  }

 private:
  std::string keyURL(const std::string& key) const { return depot::keyURL(cfg_, key); }
  std::string storageURL(const std::string& sha) const { return depot::keyURL(cfg_, BlobKey(sha)); }
  std::string cdnURL(const std::string& sha) const { return depot::cdnURL(cfg_, sha); }

  // What a probe expects: for a blob (`blob`), an answer showing `size`
  // bytes (-1: not known). A key's probe may keep the first `head_bytes`
  // bytes of a present key in `head`.
  struct blobCheck {
    bool blob = false;
    int64_t size = -1;
    KeyHead* head = nullptr;
    int64_t head_bytes = 0;
  };

  // Up to three attempts while the answer may change, pausing 1 s and 2 s.
  ProbeAnswer rangeProbe(const std::string& url, const std::vector<Header>& extra, blobCheck check) {
    ProbeAnswer a = rangeProbeOnce(url, extra, check);
    for (int attempt = 1; a.transient && attempt < 3; ++attempt) {
      sleep_(attempt * base::kSecond);
      a = rangeProbeOnce(url, extra, check);
    }
    return a;
  }

  ProbeAnswer rangeProbeOnce(const std::string& url, const std::vector<Header>& extra, blobCheck check) {
    // A probe reads no more than its answer can use: the first byte, or a
    // whole blob of the known size. A server that ignores the range may
    // send a whole object, or one without end.
    const int64_t most = check.blob && check.size >= 0 ? check.size : 1;
    Request req{.url = url, .headers = {{"Range", "bytes=0-0"}}, .sink = discard, .body_limit = most};
    if (KeyHead* head = check.head) {
      // The head asked for is taken, whatever the server sends.
      head->bytes.clear();
      head->total = -1;
      req.headers[0].value = base::Sprintf("bytes=0-%d", check.head_bytes - 1);
      req.sink = [head](std::string_view chunk) {
        head->bytes.append(chunk);
        return base::Status{};
      };
      req.body_limit = -1;
      req.head_limit = check.head_bytes;
    }
    req.headers.insert(req.headers.end(), extra.begin(), extra.end());
    auto resp = client_.Do(req);
    if (!resp && resp.error().Is(httpclient::ErrBodyTooLarge())) {
      // Only a 2xx body reaches the limit: something is there. A key counts;
      // a blob is not one longer than its size, and without a size nothing
      // is decided (a download's digest decides then).
      if (!check.blob) return {ProbePresent, false, std::nullopt};
      return {check.size >= 0 ? ProbeMissing : ProbeUnknown, false, std::nullopt};
    }
    // An address that cannot be requested at all stays so: no retry mends it.
    if (!resp) return {ProbeUnknown, !resp.error().Is(httpclient::ErrInvalidAddress()), resp.error()};
    if (is2xx(resp->status)) {
      if (check.head != nullptr) check.head->total = shownLength(*resp);
      if (!check.blob) return {ProbePresent, false, std::nullopt};
      return classifyPresent(*resp, check.size);
    }
    // The empty blob has no first byte to give: a server holding it may
    // answer its range request with 416.
    if (resp->status == 416 && check.blob && check.size == 0) return {ProbePresent, false, std::nullopt};
    if (resp->status == 404 || resp->status == 410) return {ProbeMissing, false, std::nullopt};
    return {ProbeUnknown, true, std::nullopt};
  }

  // One GET whose 2xx body goes into `w`, failing once it is longer than
  // `size` (when known); the status, or the transport failure.
  base::Result<int> download(const std::string& url, std::vector<Header> headers, int64_t size, BlobWriter& w) {
    Request req{.url = url,
                .headers = std::move(headers),
                .sink = [&w](std::string_view c) { return w.Write(c); },
                .body_limit = size};
    auto resp = client_.Do(req);
    if (!resp) return base::Fail(resp.error());
    return resp->status;
  }

  Status fetch(const std::string& sha, int64_t size, BlobWriter& w) {
    if (name_ == "cdn") {
      auto status = download(cdnURL(sha), {}, size, w);
      if (!status) return base::Fail(status.error());
      if (!is2xx(*status)) return base::Fail(base::Sprintf("cdn get %s: unexpected status %d", sha, *status));
      return {};
    }
    // The CDN first; the storage zone decides when the CDN failed, or gave
    // bytes that are not the blob.
    if (auto status = download(cdnURL(sha), {}, size, w); status && is2xx(*status) && w.HexSum() == sha) return {};
    if (auto st = w.Reset(); !st) return st;
    auto status = download(storageURL(sha), {{"AccessKey", cfg_.ReadKey, true}}, size, w);
    if (!status) return base::Fail(status.error());
    if (!is2xx(*status)) return base::Fail(base::Sprintf("bunny get %s: unexpected status %d", sha, *status));
    return {};
  }

  // Uploads `src` after checking that its bytes hash to `sha`: a corrupt
  // source blob is never published under a wrong name.
  Status putFile(const std::string& sha, const std::string& src) {
    base::FileInfo info;
    auto fd = base::OpenRegularFile(src, &info);
    if (!fd) return base::Fail(fd.error());
    auto got = base::SHA256FdHex(fd->get(), src);
    if (!got) return base::Fail(got.error());
    if (*got != sha) return base::Fail(hashMismatch(sha, *got));
    if (::lseek(fd->get(), 0, SEEK_SET) < 0) return base::Fail(base::Error::Sys("seek", src, errno));
    const int raw = fd->get();
    const auto reader = [raw, &src](char* buf, size_t n) -> base::Result<size_t> {
      for (;;) {
        const ssize_t r = ::read(raw, buf, n);
        if (r >= 0) return static_cast<size_t>(r);
        if (errno != EINTR) return base::Fail(base::Error::Sys("read", src, errno));
      }
    };
    return PutReader(BlobKey(sha), reader, info.size, sha);
  }

  std::string name_;
  httpclient::Client client_;
  Config cfg_;
  Sleeper sleep_;
};

}  // namespace

std::string keyURL(const Config& cfg, const std::string& key) {
  std::string host = cfg.StorageHost;
  if (host.find("://") == std::string::npos) host = "https://" + host;
  if (host.back() == '/') host.pop_back();
  return base::Sprintf("%s/%s/%s", host, cfg.StorageZone, key);
}

std::string cdnURL(const Config& cfg, const std::string& sha) {
  return base::Sprintf("%s/%s", cfg.CDNBase, BlobKey(sha));
}

base::Result<std::unique_ptr<Backend>> NewBackend(const std::string& name, const std::string& root, const Config& cfg,
                                                  Sleeper sleeper) {
  if (name == "cdn") return std::make_unique<httpBackend>("cdn", cfg, std::move(sleeper));
  if (name == "bunny") {
    if (cfg.StorageHost.empty()) return base::Fail("bunny backend requires BUNNY_STORAGE_HOST");
    if (cfg.ReadKey.empty()) return base::Fail("bunny backend requires BUNNY_STORAGE_READ_PASSWORD or BUNNY_STORAGE_PASSWORD");
    return std::make_unique<httpBackend>("bunny", cfg, std::move(sleeper));
  }
  if (name == "local") {
    if (root.empty()) return base::Fail("local backend requires a non-empty root");
    return std::make_unique<LocalBackend>(root);
  }
  return base::Fail(base::Sprintf("unknown backend %q", name));
}

base::Result<std::unique_ptr<KeyStore>> NewKeyStore(const Config& cfg, Sleeper sleeper) {
  if (cfg.StorageHost.empty()) return base::Fail("storage backend requires a storage host");
  if (cfg.StorageZone.empty()) return base::Fail("storage backend requires a storage zone");
  if (cfg.ReadKey.empty()) return base::Fail("storage backend requires a read key");
  return std::make_unique<httpBackend>("bunny", cfg, std::move(sleeper));
}

}  // namespace kilncraft::depot
