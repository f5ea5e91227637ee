/*
 * Puts a blob at its destination only once its bytes hash to the expected digest. placeVerified
 * has WriteFileAtomic open a temporary file and hands a BlobWriter on it to the caller's fill,
 * which streams the bytes in while the writer hashes them. A failed fill or a differing digest
 * fails the content callback, and with it the placing. copyFile is the fill for a source on disk.
 */
#include "depot/place.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/cancel.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"

namespace kilncraft::depot {

namespace {

constexpr size_t kChunk = 1 << 20;

}  // namespace

base::Status BlobWriter::Write(std::string_view data) {
  hash_.Update(data);
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::Error::Sys("write", tmp_, errno));
    }
    // write may take fewer bytes than offered: when 4 of 10 are taken, the loop goes on with the
    // last 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Status BlobWriter::Reset() {
  // Hash, sum and file start over together, so a second download into the same writer is not added
  // to the first one's bytes.
  hash_ = base::Sha256();
  sum_.clear();
  if (::ftruncate(fd_, 0) != 0) return base::Fail(base::Error::Sys("truncate", tmp_, errno));
  // ftruncate leaves the file offset where it was; without the seek the next write would land past
  // a gap of zero bytes.
  if (::lseek(fd_, 0, SEEK_SET) < 0) return base::Fail(base::Error::Sys("seek", tmp_, errno));
  return {};
}

const base::Error& ErrHashMismatch() {
  static const base::Error e = base::Error::New("hash mismatch");
  return e;
}

base::Error hashMismatch(std::string_view sha, std::string_view got) {
  return base::Error::Wrapping(base::Sprintf("hash mismatch: expected %s, got %s", sha, got), {ErrHashMismatch()});
}

base::Status placeVerified(const std::string& sha, const std::string& dest,
                           const std::function<base::Status(BlobWriter&)>& fill, mode_t mode) {
  if (auto st = base::MkdirAll(base::path::Dir(dest), 0755); !st) return st;
  const auto content = [&](int fd, const std::string& tmp) -> base::Status {
    BlobWriter w(fd, tmp);
    if (auto st = fill(w); !st) return st;
    const std::string got = w.HexSum();
    if (got != sha) return base::Fail(hashMismatch(sha, got));
    return {};
  };
  // No fsync per blob: pull hashes every local blob before trusting it, so
  // one torn by a crash is fetched again.
  const base::AtomicOptions opts{.mode = mode, .random_name = true, .sync = false};
  if (auto r = base::WriteFileAtomic(dest, content, opts); !r) return base::Fail(std::move(r.error().error));
  return {};
}

base::Status copyFile(const std::string& src, BlobWriter& w) {
  auto fd = base::OpenRegularFile(src);
  if (!fd) return base::Fail(fd.error());
  std::vector<char> buf(kChunk);
  for (;;) {
    const ssize_t n = ::read(fd->get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::Error::Sys("read", src, errno));
    }
    if (n == 0) return {};
    if (auto st = w.Write(std::string_view(buf.data(), static_cast<size_t>(n))); !st) return st;
    // Checked after each chunk of at most 1 MiB, so a cancelled copy of a large file stops early
    // and fails the placing.
    if (auto st = base::CheckCancelled(); !st) return base::Fail(base::Errorf("copy %s: %w", src, st.error()));
  }
}

}  // namespace kilncraft::depot
