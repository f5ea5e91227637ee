// ERF writer: canonical order, index pass, then the streamed layout.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "base/digest.hpp"
#include "base/format.hpp"
#include "erf/erf.hpp"

namespace kilncraft::erf {
namespace {

using base::Errorf;
using base::Fail;
using base::Result;
using base::Status;

constexpr uint64_t kHeaderSize = 160;
constexpr uint64_t kMaxU32 = 0xFFFFFFFFull;
constexpr size_t kCopyBuffer = 1 << 20;

void putU32(std::string& out, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

void putU16(std::string& out, uint16_t v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  char b[2];
  std::memcpy(b, &v, 2);
  out.append(b, 2);
}

bool validDigest(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool streamed(const Resource& r) { return r.Data.empty() && !r.SourcePath.empty(); }

// The payload length the index announces.
Result<uint64_t> payloadSize(const Resource& r) {
  if (r.Size > 0) return static_cast<uint64_t>(r.Size);
  if (!streamed(r)) return r.Data.size();
  struct stat st;
  if (::stat(r.SourcePath.c_str(), &st) != 0) {
    return Fail(Errorf("stat resource %q: %w", r.SourcePath, base::Error::Sys("stat", r.SourcePath, errno)));
  }
  return static_cast<uint64_t>(st.st_size);
}

// Closes a descriptor on every path out of a scope.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Streams one payload; `announced` is the length the index gave it.
// `buffer` is the copy buffer shared by all payloads of one Write.
Status writeResourceData(Sink& sink, const Resource& r, uint64_t announced, std::unique_ptr<char[]>& buffer) {
  if (!streamed(r)) return sink.Write(r.Data.view());

  const std::string& path = r.SourcePath;
  if (!r.ExpectedSHA256.empty() && !validDigest(r.ExpectedSHA256)) {
    return Fail(Errorf("resource %q has invalid expected sha256", path));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Errorf("open resource %q: %w", path, base::Error::Sys("open", path, errno)));
  FdCloser closer{fd};
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  // Hashing costs as much as the copy itself, so it runs only when there is
  // a digest to compare with.
  const bool hashing = !r.ExpectedSHA256.empty();
  base::Sha256 digest;
  if (!buffer) buffer.reset(new char[kCopyBuffer]);
  uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), kCopyBuffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("copy resource %q: %w", path, base::Error::Sys("read", path, errno)));
    }
    if (n == 0) break;
    const std::string_view chunk(buffer.get(), static_cast<size_t>(n));
    if (hashing) digest.Update(chunk);
    if (auto st = sink.Write(chunk); !st) return Fail(Errorf("copy resource %q: %w", path, st.error()));
    copied += static_cast<uint64_t>(n);
  }
  // A file whose length differs from the index entry (a positive Size, or
  // the length found in the index pass) would misplace every later payload.
  if (copied != announced) {
    return Fail(Errorf("copy resource %q: expected %d bytes, wrote %d", path, announced, copied));
  }
  if (hashing) {
    const std::string got = digest.HexSum();
    if (got != r.ExpectedSHA256) {
      return Fail(Errorf("resource %q sha256 mismatch: expected %s, got %s", path, r.ExpectedSHA256, got));
    }
  }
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
  a.FileType = detail::padFour(file_type);
  a.Version = "V1.0";
  a.Resources = std::move(resources);
  return a;
}

Status Write(Sink& sink, const Archive& archive) {
  const std::string fileType = detail::padFour(archive.FileType.empty() ? "MOD " : archive.FileType);
  const std::string version = detail::padFour(archive.Version.empty() ? "V1.0" : archive.Version);
  const uint64_t count = archive.Resources.size();

  // Index pass: nothing is written until every entry is known to fit.
  std::string keys, entries;
  std::vector<uint64_t> sizes;
  sizes.reserve(count);
  uint64_t offset = kHeaderSize + 32 * count;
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
    // Offsets are 32-bit: every payload has to end within the first 4 GiB.
    if (offset + *n > kMaxU32 + 1) return Fail(Errorf("resource %q exceeds 4 GiB archive size limit", r.Name));
    putU32(entries, static_cast<uint32_t>(offset));
    putU32(entries, static_cast<uint32_t>(*n));
    keys += r.Name;
    keys.append(16 - r.Name.size(), '\0');
    putU32(keys, static_cast<uint32_t>(i));
    putU16(keys, r.Type);
    putU16(keys, 0);
    sizes.push_back(*n);
    offset += *n;
  }

  std::string header;
  header.reserve(kHeaderSize);
  header += fileType;
  header += version;
  for (uint64_t v : {uint64_t{0}, uint64_t{0}, count, kHeaderSize, kHeaderSize, kHeaderSize + 24 * count,
                     uint64_t{0}, uint64_t{0}, kMaxU32}) {
    putU32(header, static_cast<uint32_t>(v));
  }
  header.resize(kHeaderSize, '\0');

  for (const std::string* part : {&header, &keys, &entries}) {
    if (auto st = sink.Write(*part); !st) return st;
  }
  std::unique_ptr<char[]> buffer;
  for (uint64_t i = 0; i < count; ++i) {
    if (auto st = writeResourceData(sink, archive.Resources[i], sizes[i], buffer); !st) return st;
  }
  return {};
}

}  // namespace kilncraft::erf
