// ERF writer: canonical order, index pass, then the streamed layout.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/cancel.hpp"
#include "base/digest.hpp"
#include "base/endian.hpp"
#include "base/fileio.hpp"
#include "base/held_dir.hpp"
#include "base/format.hpp"
#include "base/resref.hpp"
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
// How much FdSink writes before it asks for the disk write-back to start.
constexpr uint64_t kWriteBackStretch = 8 << 20;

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
  auto info = r.SourceTree != nullptr ? r.SourceTree->Root().Stat(r.SourcePath, /*follow=*/true)
                                       : base::Stat(r.SourcePath);
  if (!info) return Fail(Errorf("stat resource %q: %w", r.SourcePath, info.error()));
  return static_cast<uint64_t>(info->size);
}

// Hashes payloads on a few worker threads while the calling thread goes on
// reading and writing, and compares each finished digest with the expected
// one and/or stores it. Each payload goes whole to one worker (its chunks in
// order), the next payload to the next worker, so several payloads are
// hashed at once. Chunks are read into a small ring of copy buffers; a
// buffer is handed out again only once no worker still reads it. Workers
// are started as payloads come (at most kWorkers) and joined when the
// pipeline is destroyed, so none outlives the Write call.
//
// Payloads finish out of order, but mismatches are reported as if the
// payloads were checked one after another: the earliest payload's, and only
// once every payload before it is done.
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
    for (auto& w : workers_) w->wake.notify_all();
    for (auto& w : workers_) {
      if (w->thread.joinable()) w->thread.join();
    }
  }

  // The next copy buffer, once no worker reads it any more.
  char* NextBuffer() {
    slot_ = (slot_ + 1) % kBuffers;
    if (!buffers_[slot_]) buffers_[slot_].reset(new char[kCopyBuffer]);
    std::unique_lock lock(mu_);
    done_cv_.wait(lock, [&] { return readers_[slot_] == 0; });
    return buffers_[slot_].get();
  }

  // Starts the digest of a payload, to be compared with `expected` (when
  // not empty) and stored in `*sum` (when given).
  void Begin(const std::string& path, const std::string& expected, std::string* sum) {
    const uint64_t payload = payloads_++;
    {
      std::lock_guard lock(mu_);
      finished_.push_back(0);
    }
    current_ = pickWorker(payload);
    post(Job{Job::kBegin, {}, 0, payload, &path, &expected, sum});
  }
  // Adds the first `n` bytes of the buffer NextBuffer last gave.
  void Add(size_t n) { post(Job{Job::kChunk, {buffers_[slot_].get(), n}, slot_, 0, nullptr, nullptr, nullptr}); }
  // Ends the payload's digest; the comparison happens on the worker.
  void End() { post(Job{Job::kEnd, {}, 0, 0, nullptr, nullptr, nullptr}); }

  // The earliest mismatch, once every payload before it is done; without
  // waiting.
  Status Peek() {
    std::lock_guard lock(mu_);
    if (firstBad_ && *firstBad_ < settled_) return Fail(*badError_);
    return {};
  }
  // Waits until every queued job is done; the earliest mismatch, if any.
  Status Finish() {
    std::unique_lock lock(mu_);
    done_cv_.wait(lock, [&] { return done_ >= posted_; });
    if (firstBad_) return Fail(*badError_);
    return {};
  }

 private:
  static constexpr size_t kWorkers = 4;
  static constexpr size_t kBuffers = 2 * kWorkers + 1;

  struct Job {
    enum Kind { kBegin, kChunk, kEnd } kind;
    std::string_view chunk;
    size_t buffer;     // kChunk: the ring slot the chunk lies in
    uint64_t payload;  // kBegin: the payload's number
    const std::string* path;
    const std::string* expected;
    std::string* sum;
  };

  // One hashing thread with its queue and its payload's digest state (the
  // state is only touched by that thread, or by the caller when inline).
  struct Worker {
    std::thread thread;
    std::condition_variable wake;
    std::deque<Job> jobs;
    base::Sha256 digest;
    uint64_t payload = 0;
    const std::string* path = nullptr;
    const std::string* expected = nullptr;
    std::string* sum = nullptr;
  };

  // The worker for payload number `payload`: round robin over the workers,
  // a new one started while there are fewer than kWorkers. Without any
  // thread to be had, payloads are hashed on the caller (nullptr).
  Worker* pickWorker(uint64_t payload) {
    if (workers_.size() < kWorkers && !noMoreThreads_) {
      auto w = std::make_unique<Worker>();
      Worker* raw = w.get();
      try {
        w->thread = base::StartThread([this, raw] { run(*raw); });
        workers_.push_back(std::move(w));
      } catch (const std::system_error&) {
        noMoreThreads_ = true;
      }
    }
    if (workers_.empty()) return nullptr;
    return workers_[payload % workers_.size()].get();
  }

  // Queues a job for the current payload's worker (or does it here when
  // there is none).
  void post(const Job& job) {
    std::unique_lock lock(mu_);
    if (job.kind == Job::kChunk) ++readers_[job.buffer];
    if (current_ == nullptr) {
      lock.unlock();
      process(inline_, job);
      return;
    }
    current_->jobs.push_back(job);
    ++posted_;
    lock.unlock();
    current_->wake.notify_one();
  }

  void run(Worker& w) {
    std::unique_lock lock(mu_);
    for (;;) {
      w.wake.wait(lock, [&] { return stop_ || !w.jobs.empty(); });
      if (stop_) return;
      const Job job = w.jobs.front();
      w.jobs.pop_front();
      lock.unlock();
      process(w, job);
      lock.lock();
      ++done_;
      done_cv_.notify_all();
    }
  }

  // Runs on the worker `w` (or on the caller when there is none); the run
  // loop wakes the waiters after each job.
  void process(Worker& w, const Job& job) {
    switch (job.kind) {
      case Job::kBegin:
        w.payload = job.payload;
        w.path = job.path;
        w.expected = job.expected;
        w.sum = job.sum;
        return;
      case Job::kChunk: {
        w.digest.Update(job.chunk);
        std::lock_guard lock(mu_);
        --readers_[job.buffer];
        return;
      }
      case Job::kEnd: {
        std::string got = w.digest.HexSum();
        const bool match = w.expected->empty() || got == *w.expected;
        if (match && w.sum != nullptr) *w.sum = got;
        std::lock_guard lock(mu_);
        if (!match && (!firstBad_ || w.payload < *firstBad_)) {
          firstBad_ = w.payload;
          badError_ = Errorf("resource %q sha256 mismatch: expected %s, got %s", *w.path, *w.expected, got);
        }
        finished_[w.payload] = 1;
        while (settled_ < finished_.size() && finished_[settled_]) ++settled_;
        return;
      }
    }
  }

  std::array<std::unique_ptr<char[]>, kBuffers> buffers_;
  size_t slot_ = 0;
  uint64_t payloads_ = 0;
  std::vector<std::unique_ptr<Worker>> workers_;
  bool noMoreThreads_ = false;
  Worker* current_ = nullptr;
  Worker inline_;

  std::mutex mu_;
  std::condition_variable done_cv_;
  std::array<size_t, kBuffers> readers_{};  // chunks posted from each buffer, not yet hashed
  uint64_t posted_ = 0, done_ = 0;          // jobs queued for workers, and done
  std::vector<char> finished_;              // by payload number
  size_t settled_ = 0;                      // payloads before this one are all finished
  bool stop_ = false;
  std::optional<uint64_t> firstBad_;  // the earliest mismatching payload
  std::optional<base::Error> badError_;
};

// Streams one payload from its file; `announced` is the length the index
// gave it. A digest mismatch is found by the pipeline, possibly after this
// returns, and so is the payload's digest when `sum` asks for it.
Status copyResourceFile(Sink& sink, const Resource& r, uint64_t announced, CopyPipeline& pipe, std::string* sum) {
  const std::string& path = r.SourcePath;
  if (!r.ExpectedSHA256.empty() && !validDigest(r.ExpectedSHA256)) {
    return Fail(Errorf("resource %q has invalid expected sha256", path));
  }
  // A payload comes from a regular file only: a pipe or a device would
  // stall the copy or never end.
  auto opened = base::OpenTreeFile(r.SourceTree, path, nullptr);
  if (!opened) return Fail(Errorf("open resource %q: %w", path, opened.error()));
  const int fd = opened->get();
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  // Hashing costs about as much as the copy itself, so it runs only when
  // there is a digest to compare with or to report, and beside the copy.
  const bool hashing = !r.ExpectedSHA256.empty() || sum != nullptr;
  if (hashing) pipe.Begin(path, r.ExpectedSHA256, sum);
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

Status Sink::WriteParts(std::span<const std::string_view> parts) {
  for (std::string_view part : parts) {
    if (auto st = Write(part); !st) return st;
  }
  return {};
}

Status FdSink::Write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(base::Error::Sys("write", path_, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
    written_ += static_cast<uint64_t>(n);
  }
  startWriteBack();
  return {};
}

Status FdSink::WriteParts(std::span<const std::string_view> parts) {
  std::vector<iovec> iov;
  size_t k = 0;     // the first part not wholly written
  size_t done = 0;  // how much of parts[k] is
  while (k < parts.size()) {
    iov.clear();
    for (size_t j = k; j < parts.size() && iov.size() < IOV_MAX; ++j) {
      std::string_view part = parts[j].substr(j == k ? done : 0);
      if (!part.empty()) iov.push_back(iovec{const_cast<char*>(part.data()), part.size()});
    }
    if (iov.empty()) break;
    const ssize_t n = ::writev(fd_, iov.data(), static_cast<int>(iov.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(base::Error::Sys("write", path_, errno));
    }
    written_ += static_cast<uint64_t>(n);
    for (size_t left = static_cast<size_t>(n); k < parts.size();) {
      const size_t rest = parts[k].size() - done;
      if (left < rest) {
        done += left;
        break;
      }
      left -= rest;
      ++k;
      done = 0;
    }
    startWriteBack();
  }
  return {};
}

void FdSink::startWriteBack() {
  // Start writing each finished stretch to disk now, while the copy goes
  // on, so that the closing fsync finds little left to wait for. Only a
  // request: a descriptor that cannot take it (a pipe) is fine, and real
  // write errors still come from that fsync.
  if (written_ - started_ >= kWriteBackStretch) {
    ::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                      SYNC_FILE_RANGE_WRITE);
    started_ = written_;
  }
}

Archive New(std::string_view file_type, std::vector<Resource> resources) {
  // Callers often hand them over in order already.
  if (!std::is_sorted(resources.begin(), resources.end(), resourceLess)) {
    std::stable_sort(resources.begin(), resources.end(), resourceLess);
  }
  Archive a;
  a.FileType = padFour(file_type);
  a.Version = "V1.0";
  a.Resources = std::move(resources);
  return a;
}

Status Write(Sink& sink, const Archive& archive, PayloadDigests* digests) {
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
    if (auto st = base::CheckResRefLength(r.Name); !st) return st;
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

  if (digests != nullptr) {
    digests->want.resize(count);
    digests->sums.assign(count, std::string());
  }
  // The index and each run of in-memory payloads go out as one gathered
  // write; a payload copied from its file ends the run.
  std::vector<std::string_view> run{header, keys, entries};
  run.reserve(count + 3);
  // Payloads are checked in order, so the first failing one gives the
  // error, as if each were checked before the next is copied.
  CopyPipeline pipe;
  const auto failed = [&](Status st) {
    if (auto earlier = pipe.Finish(); !earlier) return earlier;
    return st;
  };
  for (uint64_t i = 0; i < count; ++i) {
    if (auto earlier = pipe.Peek(); !earlier) return earlier;
    const Resource& r = archive.Resources[i];
    std::string* sum = digests != nullptr && digests->want[i] ? &digests->sums[i] : nullptr;
    if (!streamed(r)) {
      if (sum != nullptr) *sum = base::SHA256Hex(r.Data.view());
      run.push_back(r.Data.view());
      continue;
    }
    if (auto st = sink.WriteParts(run); !st) return failed(std::move(st));
    run.clear();
    if (auto st = copyResourceFile(sink, r, sizes[i], pipe, sum); !st) return failed(std::move(st));
  }
  if (auto st = sink.WriteParts(run); !st) return failed(std::move(st));
  return pipe.Finish();
}

std::expected<void, base::AtomicError> WriteArchiveFile(const std::string& archivePath, std::string_view fileType,
                                                        std::vector<Resource> resources, mode_t mode,
                                                        PayloadDigests* digests, const BeforePublish& before_publish,
                                                        int dir,
                                                        std::function<base::Status(int, const std::string&)> replaces_only) {
  const auto content = [&](int fd, const std::string& tmp) -> base::Status {
    const Archive archive = New(fileType, std::move(resources));
    FdSink sink(fd, tmp);
    if (auto st = Write(sink, archive, digests); !st) return st;
    return before_publish ? before_publish() : base::Status{};
  };
  const base::AtomicOptions options{.mode = mode, .tmp_suffix = ".tmp", .replaces_only = std::move(replaces_only)};
  if (dir >= 0) return base::WriteFileAtomicIn(dir, archivePath, content, options);
  return base::WriteFileAtomic(archivePath, content, options);
}

}  // namespace kilncraft::erf
