// ERF writer: canonical order, index pass, then the streamed layout.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/digest.hpp"
#include "base/endian.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "erf/erf.hpp"

namespace kilncraft::erf {
namespace {

using base::Errorf;
using base::Fail;
using base::Result;
using base::Status;

constexpr uint64_t kMaxU32 = 0xFFFFFFFFull;
constexpr size_t kCopyBuffer = 1 << 20;

bool validDigest(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The four-byte tag form: upper case, blank-padded or cut to four bytes.
std::string padFour(std::string_view s) {
  std::string out = base::ToUpper(s);
  out.resize(4, ' ');
  return out;
}

bool streamed(const Resource& r) { return r.Data.empty() && !r.SourcePath.empty(); }

// The payload length the index announces.
Result<uint64_t> payloadSize(const Resource& r) {
  if (r.Size > 0 || !streamed(r)) return static_cast<uint64_t>(PayloadSize(r));
  struct stat st;
  if (::stat(r.SourcePath.c_str(), &st) != 0) {
    return Fail(Errorf("stat resource %q: %w", r.SourcePath, base::Error::Sys("stat", r.SourcePath, errno)));
  }
  return static_cast<uint64_t>(st.st_size);
}

// Hashes payload chunks on one worker thread while the calling thread goes
// on reading and writing, and compares each finished digest with the
// expected one. Chunks are read into a small ring of copy buffers; a buffer
// is handed out again only once the worker is done with it. The worker is
// started with the first digest and joined when the pipeline is destroyed,
// so it never outlives the Write call.
class CopyPipeline {
 public:
  CopyPipeline() = default;
  CopyPipeline(const CopyPipeline&) = delete;
  CopyPipeline& operator=(const CopyPipeline&) = delete;
  ~CopyPipeline() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  // The next copy buffer, once the worker no longer reads it.
  char* NextBuffer() {
    slot_ = (slot_ + 1) % kBuffers;
    if (!buffers_[slot_]) buffers_[slot_].reset(new char[kCopyBuffer]);
    std::unique_lock lock(mu_);
    done_cv_.wait(lock, [&] { return done_ >= lastUse_[slot_]; });
    return buffers_[slot_].get();
  }

  // Starts the digest of a payload, to be compared with `expected`.
  void Begin(const std::string& path, const std::string& expected) {
    if (!worker_.joinable() && !inline_) {
      try {
        worker_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        inline_ = true;  // no thread to be had: hash on the caller
      }
    }
    post(Job{Job::kBegin, {}, &path, &expected});
  }
  // Adds the first `n` bytes of the buffer NextBuffer last gave.
  void Add(size_t n) { lastUse_[slot_] = post(Job{Job::kChunk, {buffers_[slot_].get(), n}, nullptr, nullptr}); }
  // Ends the payload's digest; the comparison happens on the worker.
  void End() { post(Job{Job::kEnd, {}, nullptr, nullptr}); }

  // The first mismatch found so far, without waiting.
  Status Peek() {
    std::lock_guard lock(mu_);
    return status_;
  }
  // Waits until every queued job is done; the first mismatch, if any.
  Status Finish() {
    std::unique_lock lock(mu_);
    done_cv_.wait(lock, [&] { return done_ >= posted_; });
    return status_;
  }

 private:
  static constexpr size_t kBuffers = 3;

  struct Job {
    enum Kind { kBegin, kChunk, kEnd } kind;
    std::string_view chunk;
    const std::string* path;
    const std::string* expected;
  };

  // Queues a job (or does it here when there is no worker); its number.
  uint64_t post(const Job& job) {
    if (inline_) {
      process(job);
      return 0;
    }
    uint64_t n;
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(job);
      n = ++posted_;
    }
    wake_.notify_one();
    return n;
  }

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      const Job job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      process(job);
      lock.lock();
      ++done_;
      done_cv_.notify_all();
    }
  }

  // Runs on the worker only (or on the caller when there is none), so the
  // digest state needs no lock; the status does.
  void process(const Job& job) {
    switch (job.kind) {
      case Job::kBegin:
        path_ = job.path;
        expected_ = job.expected;
        return;
      case Job::kChunk:
        digest_.Update(job.chunk);
        return;
      case Job::kEnd: {
        const std::string got = digest_.HexSum();
        if (got == *expected_) return;
        std::lock_guard lock(mu_);
        if (status_) status_ = Fail(Errorf("resource %q sha256 mismatch: expected %s, got %s", *path_, *expected_, got));
        return;
      }
    }
  }

  std::array<std::unique_ptr<char[]>, kBuffers> buffers_;
  std::array<uint64_t, kBuffers> lastUse_{};
  size_t slot_ = 0;
  bool inline_ = false;
  std::thread worker_;

  std::mutex mu_;
  std::condition_variable wake_, done_cv_;
  std::deque<Job> jobs_;
  uint64_t posted_ = 0, done_ = 0;
  bool stop_ = false;
  Status status_;

  base::Sha256 digest_;
  const std::string* path_ = nullptr;
  const std::string* expected_ = nullptr;
};

// Streams one payload; `announced` is the length the index gave it. A
// digest mismatch is found by the pipeline, possibly after this returns.
Status writeResourceData(Sink& sink, const Resource& r, uint64_t announced, CopyPipeline& pipe) {
  if (!streamed(r)) return sink.Write(r.Data.view());

  const std::string& path = r.SourcePath;
  if (!r.ExpectedSHA256.empty() && !validDigest(r.ExpectedSHA256)) {
    return Fail(Errorf("resource %q has invalid expected sha256", path));
  }
  // A payload comes from a regular file only: a pipe or a device would
  // stall the copy or never end.
  auto opened = base::OpenRegularFile(path);
  if (!opened) return Fail(Errorf("open resource %q: %w", path, opened.error()));
  const int fd = opened->get();
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  // Hashing costs about as much as the copy itself, so it runs only when
  // there is a digest to compare with, and beside the copy.
  const bool hashing = !r.ExpectedSHA256.empty();
  if (hashing) pipe.Begin(path, r.ExpectedSHA256);
  uint64_t copied = 0;
  for (;;) {
    char* buffer = pipe.NextBuffer();
    ssize_t n;
    do {
      n = ::read(fd, buffer, kCopyBuffer);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail(Errorf("copy resource %q: %w", path, base::Error::Sys("read", path, errno)));
    if (n == 0) break;
    if (hashing) pipe.Add(static_cast<size_t>(n));
    if (auto st = sink.Write(std::string_view(buffer, static_cast<size_t>(n))); !st) {
      return Fail(Errorf("copy resource %q: %w", path, st.error()));
    }
    copied += static_cast<uint64_t>(n);
  }
  // A file whose length differs from the index entry (a positive Size, or
  // the length found in the index pass) would misplace every later payload.
  if (copied != announced) {
    return Fail(Errorf("copy resource %q: expected %d bytes, wrote %d", path, announced, copied));
  }
  if (hashing) pipe.End();
  return {};
}

// Canonical order: name bytes (unsigned), then type.
bool resourceLess(const Resource& a, const Resource& b) {
  if (int c = std::string_view(a.Name).compare(b.Name); c != 0) return c < 0;
  return a.Type < b.Type;
}

}  // namespace

Status FdSink::Write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(base::Error::Sys("write", path_, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Archive New(std::string_view file_type, std::vector<Resource> resources) {
  std::stable_sort(resources.begin(), resources.end(), resourceLess);
  Archive a;
  a.FileType = padFour(file_type);
  a.Version = "V1.0";
  a.Resources = std::move(resources);
  return a;
}

Status Write(Sink& sink, const Archive& archive) {
  const std::string fileType = padFour(archive.FileType.empty() ? "MOD " : archive.FileType);
  const std::string version = padFour(archive.Version.empty() ? "V1.0" : archive.Version);
  const uint64_t count = archive.Resources.size();

  // Index pass: nothing is written until every entry is known to fit.
  std::string keys, entries;
  std::vector<uint64_t> sizes;
  sizes.reserve(count);
  uint64_t offset = ArchiveOverhead(static_cast<int64_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    const Resource& r = archive.Resources[i];
    if (r.Name.size() > 16) return Fail(Errorf("resource %q exceeds 16-byte resref limit", r.Name));
    auto n = payloadSize(r);
    if (!n) return Fail(n.error());
    if (*n > kMaxU32) return Fail(Errorf("resource %q exceeds 4 GiB resource size limit", r.Name));
    // An in-memory payload is written as it is, so an index announcing
    // another length would describe a corrupt archive.
    if (!streamed(r) && *n != r.Data.size()) {
      return Fail(Errorf("resource %q size %d differs from its %d data bytes", r.Name, *n, r.Data.size()));
    }
    // Offsets are 32-bit: every payload has to end within the first 4 GiB,
    // and even an empty one has to start at an offset that fits.
    if (offset > kMaxU32 || offset + *n > kMaxU32 + 1) return Fail(Errorf("resource %q exceeds 4 GiB archive size limit", r.Name));
    base::AppendU32(entries, static_cast<uint32_t>(offset));
    base::AppendU32(entries, static_cast<uint32_t>(*n));
    keys += r.Name;
    keys.append(16 - r.Name.size(), '\0');
    base::AppendU32(keys, static_cast<uint32_t>(i));
    base::AppendU16(keys, r.Type);
    base::AppendU16(keys, 0);
    sizes.push_back(*n);
    offset += *n;
  }

  std::string header;
  header.reserve(kHeaderSize);
  header += fileType;
  header += version;
  // No localized strings: their empty list and the keys both start right
  // after the header.
  const uint64_t keysAt = kHeaderSize, entriesAt = keysAt + kKeyEntrySize * count;
  for (uint64_t v : {uint64_t{0}, uint64_t{0}, count, keysAt, keysAt, entriesAt, uint64_t{0}, uint64_t{0}, kMaxU32}) {
    base::AppendU32(header, static_cast<uint32_t>(v));
  }
  header.resize(kHeaderSize, '\0');

  for (const std::string* part : {&header, &keys, &entries}) {
    if (auto st = sink.Write(*part); !st) return st;
  }
  // Payloads are checked in order, so the first failing one gives the
  // error, as if each were checked before the next is copied.
  CopyPipeline pipe;
  for (uint64_t i = 0; i < count; ++i) {
    if (auto earlier = pipe.Peek(); !earlier) return earlier;
    if (auto st = writeResourceData(sink, archive.Resources[i], sizes[i], pipe); !st) {
      if (auto earlier = pipe.Finish(); !earlier) return earlier;
      return st;
    }
  }
  return pipe.Finish();
}

}  // namespace kilncraft::erf
