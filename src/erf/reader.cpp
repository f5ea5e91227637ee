// ERF reader: the index over a positional source, one payload at a time, or
// a whole archive in memory.
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/endian.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "erf/erf.hpp"

namespace kilncraft::erf {
namespace {

using base::Errorf;
using base::Fail;
using base::Result;
using base::Status;

// Lists are read in slices of this many records, so memory follows what the
// source actually holds rather than the counts it claims.
constexpr uint64_t kListChunk = 4096;

// Fills `out` from `offset`; a source that ends first gives "EOF" (nothing
// read, and `midway` false: `out` is the start of what the caller reads) or
// "unexpected EOF".
Status readFull(ReaderAt& src, std::span<char> out, uint64_t offset, bool midway = false) {
  size_t got = 0;
  while (got < out.size()) {
    auto n = src.ReadAt(out.subspan(got), offset + got);
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail(got == 0 && !midway ? "EOF" : "unexpected EOF");
    got += *n;
  }
  return {};
}

// Reads `count` records of `width` bytes from `offset`, slice by slice,
// handing each record to `take`.
template <class F>
Status readRecords(ReaderAt& src, uint64_t offset, uint64_t count, size_t width, F&& take) {
  std::vector<char> buf;
  for (uint64_t done = 0; done < count;) {
    const uint64_t n = std::min(kListChunk, count - done);
    buf.resize(n * width);
    if (auto st = readFull(src, buf, offset + done * width); !st) return st;
    for (uint64_t i = 0; i < n; ++i) take(buf.data() + i * width);
    done += n;
  }
  return {};
}

}  // namespace

Result<size_t> MemoryReaderAt::ReadAt(std::span<char> out, uint64_t offset) {
  if (offset >= data_.size()) return size_t{0};
  const size_t n = std::min<uint64_t>(out.size(), data_.size() - offset);
  std::memcpy(out.data(), data_.data() + offset, n);
  return n;
}

Result<std::unique_ptr<FileReaderAt>> FileReaderAt::Open(const std::string& path) {
  base::FileInfo info;
  auto fd = base::OpenRegularFile(path, &info);
  if (!fd) return Fail(fd.error());
  return std::unique_ptr<FileReaderAt>(new FileReaderAt(fd->release(), path, info.size));
}

std::unique_ptr<FileReaderAt> FileReaderAt::Adopt(base::UniqueFd fd, std::string path, int64_t size) {
  return std::unique_ptr<FileReaderAt>(new FileReaderAt(fd.release(), std::move(path), size));
}

FileReaderAt::~FileReaderAt() { ::close(fd_); }

Result<size_t> FileReaderAt::ReadAt(std::span<char> out, uint64_t offset) {
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(base::Error::Sys("read", path_, errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

Result<Index> ReadIndex(ReaderAt& source, int64_t size) {
  if (size < kHeaderSize) return Fail(Errorf("erf file too small: %d bytes", size));
  const auto usize = static_cast<uint64_t>(size);
  char h[kHeaderSize];
  if (auto st = readFull(source, h, 0); !st) return Fail(Errorf("decode erf header: %w", st.error()));
  Index out;
  out.FileType.assign(h, 4);
  out.Version.assign(h + 4, 4);
  // These versions lay keys and entries out differently; reading them as
  // V1.0 would misread every resource.
  if (out.Version == "V1.1" || out.Version == "E1.0") {
    return Fail(Errorf("unsupported erf version %q", out.Version));
  }
  const uint64_t count = base::LoadU32(h + 16);
  const uint64_t keyListOffset = base::LoadU32(h + 24);
  const uint64_t resourceListOffset = base::LoadU32(h + 28);

  if (keyListOffset + kKeyEntrySize * count > usize) return Fail("erf key list exceeds file bounds");
  std::vector<std::pair<std::string, uint16_t>> keys;
  auto keysRead = readRecords(source, keyListOffset, count, kKeyEntrySize, [&](const char* p) {
    std::string_view name(p, 16);
    while (!name.empty() && name.back() == '\0') name.remove_suffix(1);
    keys.emplace_back(std::string(name), base::LoadU16(p + 20));
  });
  if (!keysRead) return Fail(Errorf("decode key list: %w", keysRead.error()));

  if (resourceListOffset + kResourceEntrySize * count > usize) return Fail("erf resource list exceeds file bounds");
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  auto rangesRead = readRecords(source, resourceListOffset, count, kResourceEntrySize, [&](const char* p) {
    ranges.emplace_back(base::LoadU32(p), base::LoadU32(p + 4));
  });
  if (!rangesRead) return Fail(Errorf("decode resource list: %w", rangesRead.error()));

  out.Entries.reserve(keys.size());  // as many as were actually read
  for (uint64_t i = 0; i < count; ++i) {
    const auto [offset, length] = ranges[i];
    if (uint64_t{offset} + length > usize) return Fail(Errorf("resource %d exceeds file bounds", i));
    IndexEntry e;
    e.Name = std::move(keys[i].first);
    e.Type = keys[i].second;
    e.Offset = offset;
    e.Size = length;
    out.Entries.push_back(std::move(e));
  }
  return out;
}

Result<std::string> ReadPayload(ReaderAt& source, const IndexEntry& entry) {
  std::string out;
  if (auto st = ReadPayloadInto(source, entry, out); !st) return Fail(st.error());
  return out;
}

Status ReadPayloadInto(ReaderAt& source, const IndexEntry& entry, std::string& out) {
  if (entry.Offset < 0 || entry.Size < 0) {
    return Fail(Errorf("read resource %q: %w", entry.Name, base::Error::New("negative offset or size")));
  }
  // Every byte is read over: the buffer is not filled first. (The length
  // handed to the operation may exceed the one asked for when the string
  // grows, so the size is the asked one.)
  const auto size = static_cast<size_t>(entry.Size);
  out.resize_and_overwrite(size, [size](char*, size_t) { return size; });
  if (auto st = readFull(source, out, static_cast<uint64_t>(entry.Offset)); !st) {
    return Fail(Errorf("read resource %q: %w", entry.Name, st.error()));
  }
  return {};
}

Status ReadPayloadSlices(ReaderAt& source, const IndexEntry& entry, std::span<char> buf,
                         const std::function<bool(std::string_view slice)>& take) {
  const auto fail = [&](const base::Error& e) { return Fail(Errorf("read resource %q: %w", entry.Name, e)); };
  if (entry.Offset < 0 || entry.Size < 0) return fail(base::Error::New("negative offset or size"));
  if (buf.empty() && entry.Size > 0) return fail(base::Error::New("empty read buffer"));
  for (int64_t at = 0; at < entry.Size;) {
    const auto n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), entry.Size - at));
    if (auto st = readFull(source, buf.first(n), static_cast<uint64_t>(entry.Offset + at), at > 0); !st) {
      return fail(st.error());
    }
    if (!take(std::string_view(buf.data(), n))) return {};
    at += static_cast<int64_t>(n);
  }
  return {};
}

namespace {

// The slice size of the streaming payload helpers: a payload of up to this
// size is read in one call.
constexpr int64_t kPayloadSlice = int64_t{1} << 20;

std::vector<char> sliceBuffer(const IndexEntry& entry) {
  return std::vector<char>(static_cast<size_t>(std::clamp<int64_t>(entry.Size, 1, kPayloadSlice)));
}

}  // namespace

namespace {

// Copies the payload from the source's file to `fd` inside the kernel.
// Gives false, having copied nothing, where the file systems cannot do
// that, so that the caller copies through memory.
Result<bool> copyInKernel(ReaderAt& source, const IndexEntry& entry, int fd, const std::string& path) {
  const int in = source.Fd();
  if (in < 0) return false;
  if (entry.Offset < 0 || entry.Size < 0) {
    return Fail(Errorf("read resource %q: %w", entry.Name, base::Error::New("negative offset or size")));
  }
  loff_t from = entry.Offset;
  for (int64_t left = entry.Size; left > 0;) {
    const ssize_t n = ::copy_file_range(in, &from, fd, nullptr, static_cast<size_t>(left), 0);
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      const bool unsupported = err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
      if (unsupported && left == entry.Size) return false;
      return Fail(base::Error::Sys("write", path, err));
    }
    if (n == 0) return Fail(Errorf("read resource %q: %w", entry.Name, base::Error::New("unexpected EOF")));
    left -= n;
  }
  return true;
}

}  // namespace

Status CopyPayload(ReaderAt& source, const IndexEntry& entry, int fd, const std::string& path) {
  auto copied = copyInKernel(source, entry, fd, path);
  if (!copied) return Fail(copied.error());
  if (*copied) return {};
  std::vector<char> buf = sliceBuffer(entry);
  std::optional<base::Error> failed;
  auto st = ReadPayloadSlices(source, entry, buf, [&](std::string_view slice) {
    if (auto w = base::WriteFull(fd, path, slice); !w) failed = w.error();
    return !failed;
  });
  if (!st) return st;
  if (failed) return Fail(*failed);
  return {};
}

Result<bool> PayloadEqualsFile(ReaderAt& source, const IndexEntry& entry, int fd, const std::string& path) {
  std::vector<char> buf = sliceBuffer(entry);
  std::vector<char> other(buf.size() + 1);  // one more byte finds a longer file
  std::optional<base::Error> failed;
  bool equal = true;
  auto st = ReadPayloadSlices(source, entry, buf, [&](std::string_view slice) {
    auto n = base::ReadUpTo(fd, path, std::span(other).first(slice.size()));
    if (!n) failed = n.error();
    equal = n && *n == slice.size() && std::memcmp(other.data(), slice.data(), slice.size()) == 0;
    return equal;
  });
  if (!st) return Fail(st.error());
  if (failed) return Fail(*failed);
  if (!equal) return false;
  auto rest = base::ReadUpTo(fd, path, std::span(other).first(1));
  if (!rest) return Fail(rest.error());
  return *rest == 0;
}

Result<Archive> Read(std::shared_ptr<const std::string> data) {
  MemoryReaderAt source(*data);
  auto index = ReadIndex(source, static_cast<int64_t>(data->size()));
  if (!index) return Fail(index.error());
  Archive a;
  a.FileType = std::move(index->FileType);
  a.Version = std::move(index->Version);
  a.Resources.reserve(index->Entries.size());
  for (IndexEntry& e : index->Entries) {
    Resource r;
    r.Name = std::move(e.Name);
    r.Type = e.Type;
    r.Data = Bytes(data, std::string_view(*data).substr(static_cast<size_t>(e.Offset), static_cast<size_t>(e.Size)));
    r.Size = e.Size;
    a.Resources.push_back(std::move(r));
  }
  return a;
}

Result<Archive> Read(std::string data) { return Read(std::make_shared<const std::string>(std::move(data))); }

}  // namespace kilncraft::erf
