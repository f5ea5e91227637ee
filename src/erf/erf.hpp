// ERF V1.0 archives (the module's .mod and the .hak files): the resource
// records, the resource-type table, the writer and the reader.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/fileio.hpp"

namespace kilncraft::base {
class HeldTree;
}  // namespace kilncraft::base

namespace kilncraft::erf {

// Payload bytes in memory: owned, or a view into a shared buffer (the
// resources of a read archive all view the one copy of the file). Copies
// share the bytes, which never change.
class Bytes {
 public:
  Bytes() = default;
  Bytes(std::string data);  // takes the bytes over
  Bytes(const char* text) : Bytes(std::string(text)) {}
  // A view of `view`, which must lie inside `*buffer`.
  Bytes(std::shared_ptr<const std::string> buffer, std::string_view view)
      : owner_(std::move(buffer)), view_(view) {}

  std::string_view view() const { return view_; }
  const char* data() const { return view_.data(); }
  size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  std::string str() const { return std::string(view_); }
  bool operator==(const Bytes& o) const { return view_ == o.view_; }

 private:
  std::shared_ptr<const std::string> owner_;
  std::string_view view_;
};

// One resource of an archive, as built for writing and as read.
struct Resource {
  std::string Name;  // resref without extension, at most 16 bytes, case kept
  uint16_t Type = 0;
  Bytes Data;              // the payload when non-empty
  std::string SourcePath;  // else a file streamed while writing
  // When set, SourcePath lies in this tree and is opened through its root
  // held (base::OpenTreeFile); it outlives the write.
  const base::HeldTree* SourceTree = nullptr;
  int64_t Size = 0;        // when positive: the announced and required length
  std::string ExpectedSHA256;  // empty, or the SourcePath file's digest (64 lower-case hex digits)
};

// One resource as an archive's index lists it.
struct IndexEntry {
  std::string Name;
  uint16_t Type = 0;
  int64_t Offset = 0;
  int64_t Size = 0;
  bool operator==(const IndexEntry&) const = default;
};

struct Archive {
  std::string FileType;  // four characters, e.g. "MOD " or "HAK "
  std::string Version;
  std::vector<Resource> Resources;
};

// The resource type of a file extension: lower-cased, one leading "."
// removed. Empty and unknown extensions give nothing.
std::optional<uint16_t> ResourceTypeForExtension(std::string_view ext);
// The canonical extension (lower case, no dot) of a resource type.
std::optional<std::string> ExtensionForResourceType(uint16_t type);

// The fixed parts of the layout, in bytes: the header, then one key (resref,
// resource id, type, two unused bytes) per resource, then one resource entry
// (payload offset and size) per resource, then the payloads.
inline constexpr int64_t kHeaderSize = 160;
inline constexpr int64_t kKeyEntrySize = 24;
inline constexpr int64_t kResourceEntrySize = 8;
// What each resource adds besides its payload: its key and its entry.
inline constexpr int64_t kIndexEntrySize = kKeyEntrySize + kResourceEntrySize;

// The bytes an archive of `count` resources takes besides their payloads
// (160 for none, 192 for one).
constexpr int64_t ArchiveOverhead(int64_t count) { return kHeaderSize + kIndexEntrySize * count; }
// The payload length the index gives a resource: its Size when positive,
// else its Data length.
inline int64_t PayloadSize(const Resource& r) { return r.Size > 0 ? r.Size : static_cast<int64_t>(r.Data.size()); }
// The exact size Write produces for these resources: ArchiveOverhead plus
// each resource's PayloadSize.
int64_t ArchiveSize(std::span<const Resource> resources);

// An archive of `file_type` (upper-cased, blank-padded or cut to four bytes),
// version "V1.0", with a copy of `resources` sorted by name bytes, then type.
Archive New(std::string_view file_type, std::vector<Resource> resources);

// Where Write sends the archive.
class Sink {
 public:
  virtual ~Sink() = default;
  // Takes all of `data` or fails.
  virtual base::Status Write(std::string_view data) = 0;
  // Takes all of `parts`, in order, or fails; by default one Write each.
  virtual base::Status WriteParts(std::span<const std::string_view> parts);
};

// Collects the archive in memory.
class StringSink : public Sink {
 public:
  base::Status Write(std::string_view data) override {
    out.append(data);
    return {};
  }
  std::string out;
};

// Writes to an open file descriptor (not closed here); errors name `path`.
// The disk write-back of what is written starts every few MiB, so a sync at
// the end has little left to wait for.
class FdSink : public Sink {
 public:
  FdSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  base::Status Write(std::string_view data) override;
  // Hands the parts to the kernel a batch at a time (writev).
  base::Status WriteParts(std::span<const std::string_view> parts) override;

 private:
  // Asks for the write-back of each finished stretch.
  void startWriteBack();

  int fd_;
  std::string path_;
  uint64_t written_ = 0;  // bytes written
  uint64_t started_ = 0;  // bytes whose write-back was asked for
};

// Digests of payloads, taken while they are written.
struct PayloadDigests {
  std::vector<char> want;        // by archive position: digest this payload
  std::vector<std::string> sums;  // by archive position: the SHA-256 (lower-case hex) of each wanted payload
};

// Lays the archive out and streams it to `sink`: header, keys, resource
// entries, then each payload from memory or from its file (checking the
// copied length and the expected SHA-256). Names, sizes and offsets are
// checked before anything is written. With `digests`, the wanted payloads'
// SHA-256 sums are taken from the bytes as they are copied (a file is not
// read twice) and are complete when Write returns successfully.
base::Status Write(Sink& sink, const Archive& archive, PayloadDigests* digests = nullptr);

// Called once the new archive's bytes are all written, before it is
// published; its error fails the write (as a Write step).
using BeforePublish = std::function<base::Status()>;

// Writes an archive of that file type ("HAK ", "MOD ") through
// "<path>.tmp" (created with `mode` before the umask), synced and renamed
// over `path`; the temporary file is removed on every failure, which leaves
// an existing archive as it was. `digests` goes to Write. With `dir` (a
// folder the caller holds open), every step goes through that folder
// (base::WriteFileAtomicIn): `archivePath` then only names the file.
// `replaces_only` goes to base::AtomicOptions.
std::expected<void, base::AtomicError> WriteArchiveFile(
    const std::string& archivePath, std::string_view fileType, std::vector<Resource> resources, mode_t mode,
    PayloadDigests* digests = nullptr, const BeforePublish& before_publish = nullptr, int dir = -1,
    std::function<base::Status(int, const std::string&)> replaces_only = nullptr);

// A source read at given positions.
class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Reads up to `out.size()` bytes at `offset`; fewer only at the end of the
  // source. Returns the number read.
  virtual base::Result<size_t> ReadAt(std::span<char> out, uint64_t offset) = 0;
  // The open file behind the source, for copies inside the kernel; -1 when
  // there is none.
  virtual int Fd() const { return -1; }
};

class MemoryReaderAt : public ReaderAt {
 public:
  explicit MemoryReaderAt(std::string_view data) : data_(data) {}
  base::Result<size_t> ReadAt(std::span<char> out, uint64_t offset) override;

 private:
  std::string_view data_;
};

// A file opened for reading; closed with the object.
class FileReaderAt : public ReaderAt {
 public:
  // Opens `path`, which must lead to a regular file, without blocking
  // (base::OpenRegularFile): "open PATH: ...", "read PATH: is a directory"
  // or "PATH: not a regular file" for a named pipe, a device or a socket.
  static base::Result<std::unique_ptr<FileReaderAt>> Open(const std::string& path);
  // The regular file `fd` (of `size` bytes, named `path` in errors), opened
  // by the caller (base::OpenRegularFileIn): read as Open's.
  static std::unique_ptr<FileReaderAt> Adopt(base::UniqueFd fd, std::string path, int64_t size);
  ~FileReaderAt() override;
  FileReaderAt(const FileReaderAt&) = delete;
  FileReaderAt& operator=(const FileReaderAt&) = delete;
  base::Result<size_t> ReadAt(std::span<char> out, uint64_t offset) override;
  int Fd() const override { return fd_; }
  // The file's size when it was opened.
  int64_t size() const { return size_; }

 private:
  FileReaderAt(int fd, std::string path, int64_t size) : fd_(fd), path_(std::move(path)), size_(size) {}
  int fd_;
  std::string path_;
  int64_t size_;
};

struct Index {
  std::string FileType;  // 4 bytes as stored
  std::string Version;   // 4 bytes as stored
  std::vector<IndexEntry> Entries;  // in key order
};

// Reads the header and the two lists of an archive of `size` bytes.
base::Result<Index> ReadIndex(ReaderAt& source, int64_t size);
// The Size bytes at Offset of one entry.
base::Result<std::string> ReadPayload(ReaderAt& source, const IndexEntry& entry);
// ReadPayload into `out`, whose memory is reused (a worker reading many
// payloads keeps one buffer); ReadPayload's errors.
base::Status ReadPayloadInto(ReaderAt& source, const IndexEntry& entry, std::string& out);
// Hands the payload of one entry to `take` in order, a slice of at most
// `buf.size()` bytes (read into `buf`) at a time, so that no payload is held
// whole; `take` returns false to stop early. Errors "read resource %q: %w".
base::Status ReadPayloadSlices(ReaderAt& source, const IndexEntry& entry, std::span<char> buf,
                               const std::function<bool(std::string_view slice)>& take);
// Streams the payload of one entry into the open file `fd` (named `path` in
// errors): inside the kernel when the source is a file (copy_file_range),
// else a slice at a time.
base::Status CopyPayload(ReaderAt& source, const IndexEntry& entry, int fd, const std::string& path);
// True when the rest of the open file `fd` (named `path` in errors) holds
// exactly the payload of one entry; both are read a slice at a time.
base::Result<bool> PayloadEqualsFile(ReaderAt& source, const IndexEntry& entry, int fd, const std::string& path);
// An archive from its whole bytes; the resources' Data view that one buffer.
base::Result<Archive> Read(std::string data);
base::Result<Archive> Read(std::shared_ptr<const std::string> data);

}  // namespace kilncraft::erf
