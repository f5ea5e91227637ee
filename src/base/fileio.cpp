#include "base/fileio.hpp"
#include "base/folder_steps.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <utility>

#include "base/cancel.hpp"
#include "base/env.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/workpool.hpp"

namespace kilncraft::base {

static FileType TypeOfMode(mode_t m) {
  if (S_ISREG(m)) return FileType::Regular;
  if (S_ISDIR(m)) return FileType::Directory;
  if (S_ISLNK(m)) return FileType::Symlink;
  return FileType::Other;
}

FileInfo InfoOf(const struct stat& st) {
  FileInfo fi;
  fi.type = TypeOfMode(st.st_mode);
  fi.perm = st.st_mode & 07777;
  fi.size = static_cast<int64_t>(st.st_size);
  fi.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  fi.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  fi.id = FileID{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return fi;
}

namespace {

// Writes all of `data`, retrying short writes and interruptions; 0 or errno.
// Each call writes at most 1 MiB: Linux copies one huge write into the page
// cache many times slower than the same bytes in pieces (a 90 MB buffer:
// 0.6 s against 0.02 s on ext4).
int WriteAll(int fd, std::string_view data) {
  constexpr size_t kWriteChunk = size_t{1} << 20;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), std::min(data.size(), kWriteChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// A random number for a temporary name; each thread draws from its own generator.
uint32_t RandomTempNumber() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return static_cast<uint32_t>(gen());
}

bool EndsWithDot(std::string_view p) {
  return p == "." || (p.size() >= 2 && p.back() == '.' && p[p.size() - 2] == '/');
}

// Removes everything inside the open directory `dirfd` (shown as `shown`).
// Keeps going after a failure and returns the first one.
Status RemoveContents(int dirfd, const std::string& shown) {
  const int listfd = ::dup(dirfd);
  if (listfd < 0) return Fail(Error::Sys("open", shown, errno));
  DIR* dir = ::fdopendir(listfd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(listfd);
    return Fail(Error::Sys("open", shown, err));
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  const int read_err = errno;
  ::closedir(dir);
  Status first;  // the first failure, kept while the rest is removed
  const auto note = [&first](Error e) {
    if (first) first = Fail(std::move(e));
  };
  if (read_err != 0) note(Error::Sys("readdirent", shown, read_err));
  for (const auto& name : names) {
    const std::string child = shown + "/" + name;
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) note(Error::Sys("lstat", child, errno));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (errno != ENOENT) note(Error::Sys("open", child, errno));
      } else {
        UniqueFd subfd(sub);
        if (auto st2 = RemoveContents(subfd.get(), child); !st2) note(st2.error());
      }
      if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        note(Error::Sys("unlinkat", child, errno));
      }
    } else if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) {
      note(Error::Sys("unlinkat", child, errno));
    }
  }
  return first;
}

// `listing`, when given, is the listing of `p` read ahead.
Status WalkDir(const std::string& p, const DirEntry& d, const WalkFunc& fn, int readers,
               Result<std::vector<DirEntry>>* listing) {
  if (auto st = fn(p, &d, nullptr); !st || !d.is_dir()) {
    if (!st && d.is_dir() && st.error().same(SkipDir())) return {};
    return st;
  }
  Result<std::vector<DirEntry>> own;
  if (listing == nullptr) {
    own = ReadDirSorted(p);
    listing = &own;
  }
  const auto& entries = *listing;
  if (!entries) {
    // A second call reports the listing error.
    auto st = fn(p, &d, &entries.error());
    if (!st && st.error().same(SkipDir())) return {};
    if (!st) return st;
    return {};
  }
  // An entry's path is path::Join(p, name). Below a clean directory path
  // (every one but perhaps the root) that is p, "/" and the name: a listed
  // name is never empty, ".", ".." or holds a "/".
  const bool plain = !p.empty() && p != "." && p != "/" && path::Clean(p) == p;
  std::vector<std::string> children;
  children.reserve(entries->size());
  std::vector<size_t> dirs;
  for (const auto& e : *entries) {
    if (e.is_dir()) dirs.push_back(children.size());
    children.push_back(plain ? p + "/" + e.name : path::Join(p, e.name));
  }
  // The subdirectories' listings, read side by side.
  std::vector<Result<std::vector<DirEntry>>> ahead;
  if (readers > 1 && dirs.size() > 1) {
    ahead.resize(children.size());
    RunPool(dirs.size(), readers, [&](size_t k) { ahead[dirs[k]] = ReadDirSorted(children[dirs[k]]); });
  }
  for (size_t k = 0; k < children.size(); ++k) {
    const DirEntry& e = (*entries)[k];
    auto st = WalkDir(children[k], e, fn, readers, ahead.empty() || !e.is_dir() ? nullptr : &ahead[k]);
    if (!st) {
      if (st.error().same(SkipDir())) break;
      return st;
    }
  }
  return {};
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

int UniqueFd::Close() {
  const int fd = release();
  return ::close(fd) == 0 ? 0 : errno;
}

const Error& ErrNotRegular() {
  static const Error err = Error::New("not a regular file");
  return err;
}

std::string_view TempFolderHint() {
  return "hint: the folder is in the way of the temporary file this write makes; remove it or move it elsewhere";
}

Error TempRemovalFailure(const std::string& tmp, int err) {
  Error e = Error::Sys("remove", tmp, err);
  if (err != EISDIR) return e;
  // No temporary a write left: it stays in the way of every write of the
  // target until someone moves it.
  return Errorf("%w\n%s", e, TempFolderHint());
}

std::string TempFolderKeptWarning(const std::string& tmp) {
  return Sprintf("warning: %s is a folder, not a temporary file a build writes; it is kept\n%s", ShownName(tmp),
                 TempFolderHint());
}

std::string ReadFailureReason(const Error& err) {
  if (err.Is(ErrNotRegular())) return ErrNotRegular().text();
  if (const int errnum = err.sys_errno(); errnum != 0) return ErrnoText(errnum);
  return err.text();
}

Error ReadFailure(const std::string& path, const Error& err) {
  return Error::Wrapping("read " + path + ": " + ReadFailureReason(err), {err});
}

namespace {

// The bits a replacement takes from the file it replaces: read, write and
// execute. Set-user-ID, set-group-ID and sticky are not passed on to content
// the file never held.
constexpr mode_t kKeptModeBits = 0777;

Error notRegular(const std::string& path) { return Error::Wrapping(path + ": not a regular file", {ErrNotRegular()}); }

// Gives the new file `fd` (named `fresh`) the owner and group of the
// replaced file `old`, then its kept mode bits. The owner first: a change of
// owner may clear bits the mode then sets. Where the process may not give
// the file away (only root may), the group alone is tried (an owner may give
// a file to a group of theirs); refused both ways, the new file stays the
// writer's, as any new file would.
Status passOnOwnerAndMode(int fd, const std::string& fresh, const struct stat& old) {
  if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
    const auto mayNot = [](int err) { return err == EPERM || err == EINVAL; };
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      if (!mayNot(errno)) return Fail(Error::Sys("chown", fresh, errno));
      if (old.st_gid != ::getegid() && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0 && !mayNot(errno)) {
        return Fail(Error::Sys("chown", fresh, errno));
      }
    }
  }
  // fchmod, unlike the create, is not narrowed by the umask.
  if (::fchmod(fd, old.st_mode & kKeptModeBits) != 0) return Fail(Error::Sys("chmod", fresh, errno));
  return {};
}

// "PATH: is a directory", keeping EISDIR.
Error isDirectory(const std::string& path) { return Error::Sys(path, "", EISDIR); }

// The refusal of what `st` shows at `path` as a file to replace, if any.
std::optional<Error> notReplaceable(const std::string& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return isDirectory(path);
  if (!S_ISREG(st.st_mode)) return notRegular(path);
  return std::nullopt;
}

// A link at `path` that the kernel opens to a file its text does not name:
// `link` is the last link of the chain and `text` what it reads.
Error unnamedFile(const std::string& path, const std::string& link, const std::string& text) {
  return Error::New(path + ": opens a file that its link does not name (" + link + " -> " + text + ")");
}

// The text of the symbolic link `path`; errors "readlink PATH: ...".
Result<std::string> readLink(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return Fail(Error::Sys("readlink", path, errno));
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// As many links as the kernel follows in one path before it gives up.
constexpr int kMaxLinkHops = 40;

// "PATH: link points outside the project (TARGET)".
Error linkOutside(const std::string& path, const std::string& target) {
  return Error::WithDetail(ShownName(path) + ": link points outside the project (" + ShownName(target) + ")",
                           LinkOutsideProject{path, target});
}

// Whether the open folder `fd` is the folder `root` describes (fstat) or
// lies below it: going up from it, one ".." at a time, meets the root before
// the top of the file system. Any failure answers no.
bool heldWithin(int fd, const struct stat& root) {
  // More folders than a path of PATH_MAX bytes can name.
  constexpr int kMaxDepth = 4096;
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  UniqueFd up;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    if (st.st_dev == root.st_dev && st.st_ino == root.st_ino) return true;
    UniqueFd parent(::openat(up.get() >= 0 ? up.get() : fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above;
    if (parent.get() < 0 || ::fstat(parent.get(), &above) != 0) return false;
    if (above.st_dev == st.st_dev && above.st_ino == st.st_ino) return false;  // the top
    up = std::move(parent);
    st = above;
  }
  return false;
}

// Where the open folder `fd` is, as the kernel names it; else the real
// path of `way`, the name it was opened by; else `way`.
std::string heldPath(int fd, const std::string& way) {
  if (auto text = readLink("/proc/self/fd/" + std::to_string(fd)); text && path::IsAbs(*text)) return *text;
  auto real = RealPath(way);
  return real ? *real : way;
}

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The folder `name` in the open folder `at`, opened: `way` is its path in
// messages. A folder that is a symbolic link is followed and must stay
// within `root`; with `create` a missing one is made (`mode`).
Result<UniqueFd> openFolderIn(int at, const std::string& name, const std::string& way, bool create, mode_t mode,
                              const struct stat& root) {
  for (bool made = false;;) {
    UniqueFd fd(::openat(at, name.c_str(), kOpenFolder | O_NOFOLLOW));
    if (fd.get() >= 0) return fd;
    const int err = errno;
    if (err == ENOENT && create && !made) {
      if (::mkdirat(at, name.c_str(), mode) != 0 && errno != EEXIST) return Fail(Error::Sys("mkdir", way, errno));
      made = true;
      continue;
    }
    struct stat st;
    const bool link = (err == ELOOP || err == ENOTDIR) && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(st.st_mode);
    if (!link) return Fail(Error::Sys(FolderOpenStep(create, err), way, err));
    // Followed from the folder held above it: the folder it opens is judged.
    fd = UniqueFd(::openat(at, name.c_str(), kOpenFolder));
    if (fd.get() < 0) {
      // A link leading nowhere: no folder is made on its say-so.
      const int openErr = errno == ENOENT && create ? EEXIST : errno;
      return Fail(Error::Sys(FolderOpenStep(create, openErr), way, openErr));
    }
    if (!heldWithin(fd.get(), root)) return Fail(linkOutside(way, heldPath(fd.get(), way)));
    return fd;
  }
}

}  // namespace

bool HeldWithin(int fd, const struct stat& root) { return heldWithin(fd, root); }

Result<std::string> ReadLink(const std::string& path) { return readLink(path); }

const char* FolderOpenStep(bool create, int err) {
  const bool noFolderThere = err == ENOENT || err == ENOTDIR || err == EEXIST || err == ELOOP;
  return create && noFolderThere ? "mkdir" : "open";
}

Result<UniqueFd> OpenFolderIn(int at, const std::string& name, const std::string& way, bool create, mode_t mode,
                              const struct stat& root) {
  return openFolderIn(at, name, way, create, mode, root);
}

Result<std::string> ResolveOutputFile(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return path;
  if (!S_ISLNK(st.st_mode)) {
    if (auto refused = notReplaceable(path, st)) return Fail(*refused);
    return path;
  }
  // What the kernel opens at the path is what is judged; nothing there
  // (ENOENT) is a link the write may make its file for.
  struct stat opened;
  const bool opens = ::stat(path.c_str(), &opened) == 0;
  if (!opens && errno != ENOENT) return Fail(Error::Sys("open", path, errno));
  if (opens) {
    if (auto refused = notReplaceable(path, opened)) return Fail(*refused);
  }
  std::string p = path;
  std::string link;
  std::string text;
  for (int hops = 0; S_ISLNK(st.st_mode); ++hops) {
    if (hops == kMaxLinkHops) return Fail(Error::Sys("open", path, ELOOP));
    auto target = readLink(p);
    if (!target) return Fail(target.error());
    link = std::move(p);
    text = std::move(*target);
    // A relative target is read from the link's own directory, as the
    // kernel reads it: the text is joined, never cleaned.
    p = path::IsAbs(text) ? text : path::Split(link).first + text;
    if (::lstat(p.c_str(), &st) == 0) continue;
    if (errno != ENOENT) return Fail(Error::Sys("lstat", p, errno));
    // A descriptor's link in /proc reads "/x/f.json (deleted)" for a file
    // that has no name any more: no file of that name is made.
    if (opens) return Fail(unnamedFile(path, link, text));
    // The end of a dangling chain: the write creates it, in its directory
    // as it stands (no missing directory is made on a link's say-so).
    auto [dir, name] = path::Split(p);
    auto real = RealPath(dir.empty() ? "." : dir);
    if (!real) return Fail(Error::Sys("open", p, real.error().sys_errno()));
    return path::Join(*real, name);
  }
  if (!opens || st.st_dev != opened.st_dev || st.st_ino != opened.st_ino) return Fail(unnamedFile(path, link, text));
  return RealPath(p);
}

Error LinkRefusal(std::string_view what, std::string_view path) {
  return Error::New(std::string(what) + " " + std::string(path) + " is a symbolic link");
}

Status CheckPlacedOutput(const std::string& path, PlacedIn where, std::string_view what) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) return where == PlacedIn::Build ? Status{} : Fail(LinkRefusal(what, path));
  if (auto refused = notReplaceable(path, st)) return Fail(*refused);
  return {};
}

Result<UniqueFd> KeepRegularFile(UniqueFd fd, const std::string& path, FileInfo* info) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Fail(Error::Sys("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return Fail(Error::Sys("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail(notRegular(path));
  if (info != nullptr) *info = InfoOf(st);
  return fd;
}

Result<UniqueFd> OpenRegularFile(const std::string& path, FileInfo* info, bool follow_link) {
  // O_NONBLOCK has no effect on the regular file that is kept; O_NOCTTY keeps
  // a terminal that is refused from becoming ours meanwhile.
  UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_link ? 0 : O_NOFOLLOW)));
  if (fd.get() < 0) return Fail(Error::Sys("open", path, errno));
  return KeepRegularFile(std::move(fd), path, info);
}

Result<UniqueFd> OpenRegularFileIn(int dir, const std::string& name, const std::string& path, FileInfo* info,
                                   bool follow_link) {
  UniqueFd fd(
      ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_link ? 0 : O_NOFOLLOW)));
  if (fd.get() < 0) return Fail(Error::Sys("open", path, errno));
  return KeepRegularFile(std::move(fd), path, info);
}

Error NotRegularFileError(int dir, const std::string& name, const std::string& path, const Error& err) {
  // A link, a folder or a socket is no file to read: said as what it is, as
  // a FIFO or a device is (the failed step's error stays attached: ELOOP,
  // EISDIR, ENXIO).
  const int errnum = err.sys_errno();
  struct stat st {};
  if ((errnum != ELOOP && errnum != EISDIR && errnum != ENXIO) ||
      ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return err;
  }
  const char* what = S_ISLNK(st.st_mode)    ? "a symbolic link"
                     : S_ISDIR(st.st_mode)  ? "a directory"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                                            : nullptr;
  if (what == nullptr) return err;
  return Error::Wrapping(path + ": not a regular file (" + what + ")", {ErrNotRegular(), err});
}

Result<std::string> ReadFileHead(const std::string& path, size_t max) {
  FileInfo info;
  auto fd = OpenRegularFile(path, &info);
  if (!fd) return Fail(fd.error());
  return ReadRest(fd->get(), path, info.size, max);
}

Result<std::string> ReadRest(int fd, const std::string& path, int64_t size_hint, size_t max) {
  // Read straight into the result: a file of the hinted size takes one read
  // plus the one that finds its end.
  std::string out;
  size_t used = 0;
  out.resize(std::min(size_hint > 0 ? static_cast<size_t>(size_hint) + 1 : size_t{4096}, max));
  while (used < max) {
    if (used == out.size()) out.resize(std::min(out.size() * 2, max));
    const size_t want = out.size() - used;
    auto n = ReadUpTo(fd, path, std::span(out).subspan(used));
    if (!n) return Fail(n.error());
    used += *n;
    if (*n < want) break;  // the end of the file
  }
  out.resize(used);
  return out;
}

Result<std::string> ReadRestUnlessCancelled(int fd, const std::string& path, int64_t size_hint) {
  constexpr size_t kSlice = size_t{8} << 20;
  std::string out;
  if (size_hint > 0) out.reserve(static_cast<size_t>(size_hint) + 1);
  for (;;) {
    if (auto st = CheckCancelled(); !st) return Fail(st.error());
    // Within the room reserved while there is some: a file of the hinted
    // size is read without growing (and copying) the result.
    const size_t used = out.size();
    const size_t want = out.capacity() > used ? std::min(kSlice, out.capacity() - used) : kSlice;
    out.resize(used + want);
    auto n = ReadUpTo(fd, path, std::span(out).subspan(used));
    if (!n) return Fail(n.error());
    out.resize(used + *n);
    if (*n < want) return out;  // the end of the file
  }
}

Result<std::string> ReadFile(const std::string& path) { return ReadFileHead(path, kReadAll); }

Result<std::string> ReadFile(const std::string& path, FileInfo* info) {
  auto fd = OpenRegularFile(path, info);
  if (!fd) return Fail(fd.error());
  return ReadRest(fd->get(), path, info->size, kReadAll);
}

Result<size_t> ReadUpTo(int fd, const std::string& path, std::span<char> out) {
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      // A read of a pipe blocks until a signal: once the run is cancelled,
      // the interruption ends it.
      if (RetryInterrupted(errno)) continue;
      return Fail(Error::Sys("read", path, errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

Status WriteFull(int fd, const std::string& path, std::string_view data) {
  if (const int err = WriteAll(fd, data)) return Fail(Error::Sys("write", path, err));
  return {};
}

Status SyncDir(const std::string& dir, const std::string& project_root) {
  UniqueFd fd;
  if (project_root.empty()) {
    fd = UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return Fail(Error::Sys("open", dir, errno));
  } else if (auto held = ProjectLinkCheck(project_root).OpenDir(dir); held) {
    fd = std::move(*held);
  } else {
    return Fail(std::move(held.error()));
  }
  if (::fsync(fd.get()) != 0) return Fail(Error::Sys("sync", dir, errno));
  return {};
}

Status WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return Fail(Error::Sys("open", path, errno));
  if (const int err = WriteAll(fd.get(), data)) return Fail(Error::Sys("write", path, err));
  if (const int err = fd.Close()) return Fail(Error::Sys("close", path, err));
  return {};
}

FileAppender::FileAppender(std::string path, UniqueFd fd, size_t flush_at)
    : path_(std::move(path)), fd_(std::move(fd)), flush_at_(flush_at) {
  // A line or two past the mark fits without a regrowth.
  buf_.reserve(flush_at_ + flush_at_ / 4);
}

Result<FileAppender> FileAppender::Create(const std::string& path, mode_t mode, size_t flush_at) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return Fail(Error::Sys("open", path, errno));
  return FileAppender(path, std::move(fd), flush_at);
}

Result<FileAppender> FileAppender::CreateIn(int dir, const std::string& name, const std::string& path, mode_t mode,
                                           size_t flush_at) {
  UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return Fail(Error::Sys("open", path, errno));
  return FileAppender(path, std::move(fd), flush_at);
}

Status FileAppender::Flush() {
  if (auto st = WriteFull(fd_.get(), path_, buf_); !st) return st;
  buf_.clear();
  return {};
}

Status FileAppender::Append(std::string_view data) {
  if (buf_.size() + data.size() < flush_at_) {
    buf_ += data;
    return {};
  }
  if (auto st = Flush(); !st) return st;
  return WriteFull(fd_.get(), path_, data);
}

Status FileAppender::Close() {
  if (auto st = Flush(); !st) return st;
  if (const int err = fd_.Close()) return Fail(Error::Sys("close", path_, err));
  return {};
}

namespace {

// renameat2 of `from` to `to` in the folder `dirfd` (AT_FDCWD: whole paths)
// with RENAME_NOREPLACE, or link and unlink where the file system refuses
// the flag; RenameNoReplace's errors, the paths shown as `shown_from` and
// `shown_to`.
Status renameNoReplaceAt(int dirfd, const std::string& from, const std::string& to, const std::string& shown_from,
                         const std::string& shown_to) {
  const auto fail = [&](int err) { return Fail(Error::Sys("rename", shown_from + " " + shown_to, err)); };
  if (::renameat2(dirfd, from.c_str(), dirfd, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return fail(err);
  // No RENAME_NOREPLACE here: a hard link is created only where nothing is,
  // and then the old name goes.
  if (::linkat(dirfd, from.c_str(), dirfd, to.c_str(), 0) != 0) return fail(errno);
  if (::unlinkat(dirfd, from.c_str(), 0) != 0) {
    const int uerr = errno;
    ::unlinkat(dirfd, to.c_str(), 0);
    return fail(uerr);
  }
  return {};
}

// Where an atomic replacement works: the folder `dirfd` and the target's
// name `at` in it, or (AT_FDCWD) the target's whole path; `path` is the
// target as messages show it. The steps are the same calls either way (the
// *at forms), so a replacement by path costs what it always did.
struct atomicPlace {
  int dirfd = AT_FDCWD;
  std::string at;
  const std::string& path;

  // The name in the folder of the file `shown` (a sibling of the target).
  std::string name(const std::string& shown) const { return dirfd == AT_FDCWD ? shown : path::Base(shown); }
};

using atomicResult = std::expected<void, AtomicError>;

std::unexpected<AtomicError> atomicFailure(AtomicStep step, Error e) {
  return std::unexpected<AtomicError>(AtomicError{step, std::move(e)});
}

// Creates the temporary file of a replacement at `place` exclusively
// (never through a link, never a file someone else just made), registered
// for removal; `tmp` receives its shown path.
std::expected<UniqueFd, AtomicError> createAtomicTemp(const atomicPlace& place, const AtomicOptions& options,
                                                      std::string& tmp) {
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  // The creation and its registration are one step for a stop at once.
  const TempCreation creating;
  if (options.random_name) {
    // A fresh name each time; one already taken is left alone.
    const std::string dir = path::Dir(place.path);
    for (int attempt = 0;; ++attempt) {
      tmp = path::Join(dir, std::string(kRandomTempPrefix) + std::to_string(RandomTempNumber()));
      RegisterTemp(tmp);
      UniqueFd fd(::openat(place.dirfd, place.name(tmp).c_str(), kCreate, options.mode));
      if (fd.get() >= 0) return fd;
      const int err = errno;
      ForgetTemp(tmp);
      if (err != EEXIST || attempt >= 10000) return atomicFailure(AtomicStep::Create, Error::Sys("open", tmp, err));
    }
  }
  tmp = place.path + options.tmp_suffix;
  if (options.tmp_suffix.empty()) return atomicFailure(AtomicStep::Create, Error::Sys("open", tmp, EINVAL));
  const std::string at = place.at + options.tmp_suffix;
  // A leftover is removed only when one is there (the common case costs
  // one call that locks the directory, not two).
  const auto create = [&] { return UniqueFd(::openat(place.dirfd, at.c_str(), kCreate, options.mode)); };
  // Registered before it exists: a run stopped at any point after the
  // create removes it.
  RegisterTemp(tmp);
  UniqueFd fd = create();
  if (fd.get() < 0 && errno == EEXIST) {
    if (::unlinkat(place.dirfd, at.c_str(), 0) != 0 && errno != ENOENT) {
      const int err = errno;
      ForgetTemp(tmp);
      return atomicFailure(AtomicStep::RemoveStale, TempRemovalFailure(tmp, err));
    }
    fd = create();
  }
  if (fd.get() < 0) {
    const int err = errno;
    ForgetTemp(tmp);
    return atomicFailure(AtomicStep::Create, Error::Sys("open", tmp, err));
  }
  return fd;
}

// WriteFileAtomic at `place`.
// The refusal of AtomicOptions::replaces_only when the regular file at
// `place` is not the output it would replace; a missing or empty file passes.
Status checkReplaceable(const atomicPlace& place, const AtomicOptions& options) {
  if (!options.replaces_only) return {};
  UniqueFd fd(::openat(place.dirfd, place.at.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (fd.get() < 0) return {};  // nothing there, or no regular file: the rename says what it is
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return {};
  return options.replaces_only(fd.get(), place.path);
}

atomicResult writeAtomicAt(const atomicPlace& place, const AtomicContent& content, const AtomicOptions& options) {
  if (auto st = checkReplaceable(place, options); !st) return atomicFailure(AtomicStep::Create, st.error());
  // A regular file that is replaced passes its owner, group and permission
  // bits on.
  struct stat old;
  const bool replacing =
      ::fstatat(place.dirfd, place.at.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
  std::string tmp;
  auto fd = createAtomicTemp(place, options, tmp);
  if (!fd) return std::unexpected(std::move(fd.error()));
  const std::string tmpAt = place.name(tmp);
  const auto abandon = [&](AtomicStep step, Error e) {
    ::unlinkat(place.dirfd, tmpAt.c_str(), 0);
    ForgetTemp(tmp);
    return atomicFailure(step, std::move(e));
  };
  if (replacing) {
    if (auto st = passOnOwnerAndMode(fd->get(), tmp, old); !st) return abandon(AtomicStep::Create, st.error());
  }
  HoldForTest(tmp);
  if (auto st = content(fd->get(), tmp); !st) return abandon(AtomicStep::Write, st.error());
  if (options.sync && ::fsync(fd->get()) != 0) return abandon(AtomicStep::Sync, Error::Sys("sync", tmp, errno));
  if (const int err = fd->Close()) return abandon(AtomicStep::Close, Error::Sys("close", tmp, err));
  // A cancelled run publishes nothing more: the target keeps what it held.
  if (auto st = options.finish_when_cancelled ? Status{} : CheckCancelled(); !st) {
    // The output is named, not the temporary: that is the writer's own.
    return abandon(AtomicStep::Rename,
                   Error::Wrapping(place.path + ": cancelled before it was replaced", {st.error()}));
  }
  if (options.no_replace) {
    if (auto st = renameNoReplaceAt(place.dirfd, tmpAt, place.at, tmp, place.path); !st) {
      return abandon(AtomicStep::Rename, st.error());
    }
  } else if (::renameat(place.dirfd, tmpAt.c_str(), place.dirfd, place.at.c_str()) != 0) {
    return abandon(AtomicStep::Rename, Error::Sys("rename", tmp + " " + place.path, errno));
  }
  ForgetTemp(tmp);
  return {};
}

// The folder of `path` held open, checked against `project_root`
// (ProjectLinkCheck::OpenDir), and the target's name in it.
Result<std::pair<UniqueFd, std::string>> openTargetFolder(const std::string& path, const std::string& project_root) {
  auto dir = ProjectLinkCheck(project_root).OpenDir(path::Dir(path));
  if (!dir) return Fail(dir.error());
  return std::pair{std::move(*dir), path::Base(path)};
}

}  // namespace

Status CheckReplaceableIn(int dir, const std::string& name, const std::string& path, const AtomicOptions& options) {
  return checkReplaceable(atomicPlace{dir, name, path}, options);
}

std::expected<void, AtomicError> WriteFileAtomic(const std::string& path, const AtomicContent& content,
                                                 const AtomicOptions& options) {
  if (options.project_root.empty()) return writeAtomicAt(atomicPlace{AT_FDCWD, path, path}, content, options);
  auto folder = openTargetFolder(path, options.project_root);
  if (!folder) return atomicFailure(AtomicStep::Create, std::move(folder.error()));
  return writeAtomicAt(atomicPlace{folder->first.get(), folder->second, path}, content, options);
}

std::expected<void, AtomicError> WriteFileAtomicIn(int dir, const std::string& path, const AtomicContent& content,
                                                   const AtomicOptions& options) {
  return writeAtomicAt(atomicPlace{dir, path::Base(path), path}, content, options);
}

Status RenameNoReplace(const std::string& from, const std::string& to) {
  return renameNoReplaceAt(AT_FDCWD, from, to, from, to);
}

Status RenameNoReplaceIn(int dir, const std::string& from, const std::string& to, const std::string& shown_from,
                         const std::string& shown_to) {
  return renameNoReplaceAt(dir, from, to, shown_from, shown_to);
}

Result<std::string> SwapInDir(const std::string& from, const std::string& to) {
  const auto fail = [](const std::string& a, const std::string& b, int err) {
    return Fail(Error::Sys("rename", a + " " + b, err));
  };
  if (!Exists(to)) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(from, to, errno);
    return std::string();
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) return from;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return fail(from, to, err);
  std::string aside = to + ".old";
  if (auto st = RemoveAll(aside); !st) return Fail(st.error());
  if (::rename(to.c_str(), aside.c_str()) != 0) return fail(to, aside, errno);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int moveErr = errno;
    ::rename(aside.c_str(), to.c_str());
    return fail(from, to, moveErr);
  }
  return aside;
}

Status ReplaceDir(const std::string& from, const std::string& to) {
  auto old = SwapInDir(from, to);
  if (!old) return Fail(old.error());
  return old->empty() ? Status{} : RemoveAll(*old);
}

Status KeepReplacedMode(const std::string& path, const std::string& fresh) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  UniqueFd fd(::open(fresh.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return Fail(Error::Sys("open", fresh, errno));
  return passOnOwnerAndMode(fd.get(), fresh, st);
}

const Error& ErrOutputRefused() {
  static const Error err = Error::New("refusing to replace a file that is no output of the build");
  return err;
}

Error OutputRefusal(std::string_view what, const std::string& path, const Error& why) {
  return Error::Wrapping(std::string(what) + " " + path + " is no " + std::string(what) + " (" + why.text() +
                             "); refusing to replace it",
                         {why, ErrOutputRefused()});
}

std::string OutputPlaceHint(std::string_view who, std::string_view folder, std::string_view setting) {
  return Sprintf("hint: the %s at that name; move what stands there out of %s, or point %s at a name of its own",
                 who, folder, setting);
}

std::optional<Error> RefusalWithPlaceHint(const Error& err, std::string_view who, std::string_view folder,
                                          std::string_view setting) {
  if (!err.Is(ErrOutputRefused())) return std::nullopt;
  return Errorf("%w\n%s", err, OutputPlaceHint(who, folder, setting));
}

std::function<Status(int, const std::string&)> ReplacesOnlyText(std::string what,
                                                               std::function<Status(std::string_view)> decodes,
                                                               size_t max) {
  return [what = std::move(what), decodes = std::move(decodes), max](int fd, const std::string& path) -> Status {
    // Its size, when the file tells it, saves growing the text read.
    struct stat info;
    const int64_t size = ::fstat(fd, &info) == 0 ? info.st_size : 0;
    auto text = ReadRest(fd, path, size, max + 1);
    if (!text) return Fail(text.error());
    if (text->size() > max) return Fail(OutputRefusal(what, path, Error::New("it holds more than any such file")));
    if (auto st = decodes(*text); !st) return Fail(OutputRefusal(what, path, st.error()));
    return {};
  };
}

std::function<Status(int, const std::string&)> ReplacesOnlyHead(std::string what, std::string head) {
  return [what = std::move(what), head = std::move(head)](int fd, const std::string& path) -> Status {
    std::string got(head.size(), '\0');
    auto n = ReadUpTo(fd, path, std::span<char>(got.data(), got.size()));
    if (!n) return Fail(n.error());
    got.resize(*n);
    if (got != head) {
      return Fail(OutputRefusal(what, path, Error::New("it begins with " + Quote(got) + ", not " + Quote(head))));
    }
    return {};
  };
}

AtomicContent AtomicData(std::string_view data) {
  return [data](int fd, const std::string& tmp) -> Status { return WriteFull(fd, tmp, data); };
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode, std::string_view tmp_suffix) {
  if (auto r = WriteFileAtomic(path, AtomicData(data), AtomicOptions{mode, std::string(tmp_suffix)}); !r) {
    return Fail(std::move(r.error().error));
  }
  return {};
}

namespace {

// True when the file `at` in the folder `dirfd` (AT_FDCWD: a whole path),
// shown as `path`, is a regular file of one name holding exactly `data` (its
// permission bits are what a replacement keeps); any doubt (an error
// included) answers false.
bool holdsExactly(int dirfd, const std::string& at, const std::string& path, std::string_view data) {
  UniqueFd fd(::openat(dirfd, at.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (fd.get() < 0) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      st.st_size != static_cast<off_t>(data.size())) {
    return false;
  }
  // One byte more than expected is asked for: a file that grew since the
  // stat is not taken for the same.
  auto bytes = ReadRest(fd.get(), path, st.st_size, data.size() + 1);
  return bytes && *bytes == data;
}

}  // namespace

Result<bool> WriteFileAtomicIfChanged(const std::string& path, std::string_view data, mode_t mode,
                                      std::string_view tmp_suffix) {
  return WriteFileAtomicIfChanged(path, data, AtomicOptions{mode, std::string(tmp_suffix)});
}

namespace {

// WriteFileAtomicIfChanged at `place`.
Result<bool> writeIfChangedAt(const atomicPlace& place, std::string_view data, const AtomicOptions& options) {
  const std::string& path = place.path;
  if (!options.random_name && !options.tmp_suffix.empty() && holdsExactly(place.dirfd, place.at, path, data)) {
    const std::string tmp = path + options.tmp_suffix;
    if (::unlinkat(place.dirfd, place.name(tmp).c_str(), 0) != 0 && errno != ENOENT) {
      return Fail(TempRemovalFailure(tmp, errno));
    }
    return false;
  }
  if (auto r = writeAtomicAt(place, AtomicData(data), options); !r) return Fail(std::move(r.error().error));
  return true;
}

}  // namespace

Result<bool> WriteFileAtomicIfChanged(const std::string& path, std::string_view data, const AtomicOptions& options) {
  if (options.project_root.empty()) return writeIfChangedAt(atomicPlace{AT_FDCWD, path, path}, data, options);
  auto folder = openTargetFolder(path, options.project_root);
  if (!folder) return Fail(std::move(folder.error()));
  return writeIfChangedAt(atomicPlace{folder->first.get(), folder->second, path}, data, options);
}

Result<bool> WriteFileAtomicIfChangedIn(int dir, const std::string& path, std::string_view data,
                                        const AtomicOptions& options) {
  return writeIfChangedAt(atomicPlace{dir, path::Base(path), path}, data, options);
}

Result<std::string> MkdirTemp(std::string_view pattern) {
  std::string dir = Getenv("TMPDIR").value_or("");
  if (dir.empty()) dir = "/tmp";
  return MkdirScratch(dir, pattern);
}

Result<std::string> MkdirScratch(const std::string& dir, std::string_view pattern) {
  if (pattern.ends_with('*')) pattern.remove_suffix(1);
  RemoveStaleScratch(dir, pattern);
  std::string path = path::Join(dir, std::string(pattern) + OwnerTag() + "-XXXXXX");
  {
    const TempCreation creating;
    if (::mkdtemp(path.data()) == nullptr) return Fail(Error::Sys("mkdirtemp", path, errno));
    RegisterTemp(path);
  }
  HoldForTest(path);
  return path;
}

Status RemoveTemp(const std::string& path) {
  auto st = RemoveAll(path);
  if (st) ForgetTemp(path);
  return st;
}

Status MkdirAll(const std::string& path, mode_t mode, const std::string& project_root) {
  if (!project_root.empty()) {
    auto held = ProjectLinkCheck(project_root).OpenDir(path, /*create=*/true, mode);
    if (!held) return Fail(std::move(held.error()));
    return {};
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(Error::Sys("mkdir", path, ENOTDIR));
  }
  // Make sure the parent exists, then create this one.
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  while (i > 0 && path[i - 1] != '/') --i;
  if (i > 0) {
    const std::string parent = path.substr(0, i - 1);
    if (!parent.empty()) {
      if (auto s = MkdirAll(parent, mode); !s) return s;
    }
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int err = errno;
    // Names like "a/." fail but leave a directory behind.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(Error::Sys("mkdir", path, err));
  }
  return {};
}

Status RemoveAll(const std::string& path) {
  if (path.empty()) return {};
  if (EndsWithDot(path)) return Fail(Error::Sys("RemoveAll", path, EINVAL));
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Fail(Error::Sys("lstat", path, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(Error::Sys("unlinkat", path, errno));
    return {};
  }
  Status contents;
  {
    const int dfd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) {
      if (errno == ENOENT) return {};
      contents = Fail(Error::Sys("open", path, errno));
    } else {
      UniqueFd fd(dfd);
      contents = RemoveContents(fd.get(), path);
    }
  }
  if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return {};  // everything is gone after all
  if (!contents) return contents;
  return Fail(Error::Sys("unlinkat", path, errno));
}

Result<FileInfo> Lstat(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Fail(Error::Sys("lstat", path, errno));
  return InfoOf(st);
}

Result<FileInfo> LstatIn(int dir, const std::string& name, const std::string& path) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Fail(Error::Sys("lstat", path, errno));
  return InfoOf(st);
}

Result<FileInfo> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(Error::Sys("stat", path, errno));
  return InfoOf(st);
}

Result<std::string> RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return Fail(Error::Sys("realpath", path, errno));
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::string AbsoluteClean(const std::string& path) {
  if (path::IsAbs(path)) return path::Clean(path);
  std::string cwd(4096, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return path::Clean(path);
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  return path::Join(cwd, path);
}

std::vector<std::string> PathForms(const std::string& path) {
  std::vector<std::string> forms{AbsoluteClean(path)};
  std::string head = forms.front();
  std::string rest;
  for (;;) {
    if (auto real = RealPath(head)) {
      std::string full = rest.empty() ? *real : path::Join(*real, rest);
      if (full != forms.front()) forms.push_back(std::move(full));
      break;
    }
    const std::string parent = path::Dir(head);
    if (parent == head) break;
    rest = rest.empty() ? path::Base(head) : path::Join(path::Base(head), rest);
    head = parent;
  }
  return forms;
}

Status CheckLinkWithin(const std::string& path, const std::string& root) {
  auto target = RealPath(path);
  if (!target) return {};
  const bool inside = *target == root || (target->starts_with(root) && (root.ends_with('/') ||
                                                                         (*target)[root.size()] == '/'));
  if (inside) return {};
  return Fail(linkOutside(path, *target));
}

Status ProjectLinkCheck::Check(const std::string& path) const {
  auto info = Lstat(path);
  if (!info || info->type != FileType::Symlink) return {};
  return CheckLink(path);
}

Result<std::string> ProjectLinkCheck::ReadFile(const std::string& path, bool* refused) const {
  *refused = false;
  FileInfo info;
  auto fd = OpenRegularFile(path, &info, false);
  if (fd) return ReadRest(fd->get(), path, info.size);
  // Any other failure is the one a read following a link would meet too.
  if (fd.error().sys_errno() != ELOOP) return Fail(fd.error());
  if (auto st = Check(path); !st) {
    *refused = true;
    return Fail(st.error());
  }
  return base::ReadFile(path);
}

Status ProjectLinkCheck::CheckLink(const std::string& path) const {
  std::call_once(resolved_, [this] { real_ = RealPath(root_); });
  if (!real_) return Fail(Errorf("resolve project root: %w", real_.error()));
  return CheckLinkWithin(path, *real_);
}

Status ProjectLinkCheck::CheckOpened(int fd, const std::string& link) const {
  std::call_once(resolved_, [this] { real_ = RealPath(root_); });
  if (!real_) return Fail(Errorf("resolve project root: %w", real_.error()));
  const std::string target = DescriptorPath(fd, "");
  // Where the kernel does not tell, the link's path is judged.
  if (target.empty()) return CheckLinkWithin(link, *real_);
  if (path::Within(target, *real_)) return {};
  return Fail(linkOutside(link, target));
}

Status ProjectLinkCheck::CheckWay(const std::string& path) const {
  auto rel = path::Rel(path::Clean(root_), path::Clean(path));
  if (!rel || *rel == "." || *rel == ".." || rel->starts_with("../")) return {};
  std::string way = path::Clean(root_);
  for (const std::string& name : Split(*rel, "/")) {
    way = path::Join(way, name);
    struct stat st;
    // Nothing there: nor anything below it.
    if (::lstat(way.c_str(), &st) != 0) return {};
    if (!S_ISLNK(st.st_mode)) continue;
    if (auto checked = CheckLink(way); !checked) return checked;
  }
  return {};
}

Result<UniqueFd> ProjectLinkCheck::OpenDir(const std::string& dir, bool create, mode_t mode) const {
  const std::string root = path::Clean(root_);
  auto rel = path::Rel(root, path::Clean(dir));
  if (!rel || *rel == ".." || rel->starts_with("../")) {
    // Where the configuration, not a link, puts it.
    if (create) {
      if (auto st = MkdirAll(dir, mode); !st) return Fail(st.error());
    }
    UniqueFd fd(::open(dir.c_str(), kOpenFolder));
    if (fd.get() < 0) return Fail(Error::Sys("open", dir, errno));
    return fd;
  }
  UniqueFd held(::open(root.c_str(), kOpenFolder));
  if (held.get() < 0) return Fail(Error::Sys("open", root, errno));
  struct stat rootInfo;
  if (::fstat(held.get(), &rootInfo) != 0) return Fail(Error::Sys("stat", root, errno));
  if (*rel == ".") return held;
  std::string way = root;
  for (const std::string& name : Split(*rel, "/")) {
    way = path::Join(way, name);
    auto next = openFolderIn(held.get(), name, way, create, mode, rootInfo);
    if (!next) return Fail(next.error());
    held = std::move(*next);
  }
  return held;
}

Status ProjectLinkCheck::CheckTree(const std::string& dir) const {
  return Walk(dir, [this](const std::string& path, const DirEntry* entry, const Error* err) -> Status {
    if (err != nullptr || !entry->is_symlink()) return {};
    return CheckLink(path);
  });
}

std::optional<LinkNowhere> LinkNowhereOnWay(const std::string& root, const std::string& path) {
  const std::string clean = path::Clean(root);
  auto rel = path::Rel(clean, path::Clean(path));
  if (rel && *rel == ".") return std::nullopt;
  // A path outside the project is where the configuration puts it: only
  // the path itself is looked at.
  const bool outside = !rel || *rel == ".." || rel->starts_with("../");
  std::string way = outside ? path::Clean(path) : clean;
  for (const std::string& name : outside ? std::vector<std::string>{""} : Split(*rel, "/")) {
    way = path::Join(way, name);
    struct stat st;
    // Nothing there: nothing below it either.
    if (::lstat(way.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISLNK(st.st_mode)) continue;
    if (::stat(way.c_str(), &st) == 0) continue;
    if (errno != ENOENT && errno != ELOOP) return std::nullopt;
    auto text = readLink(way);
    if (!text) return std::nullopt;
    return LinkNowhere{way, AbsoluteClean(path::IsAbs(*text) ? *text : path::Join(path::Dir(way), *text))};
  }
  return std::nullopt;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegular(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// The sorted listing of the folder open as `dfd` (closed here), shown as `dir`.
Result<std::vector<DirEntry>> readDirSortedOf(int dfd, const std::string& dir) {
  if (dfd < 0) return Fail(Error::Sys("open", dir, errno));
  DIR* d = ::fdopendir(dfd);
  if (d == nullptr) {
    const int err = errno;
    ::close(dfd);
    return Fail(Error::Sys("open", dir, err));
  }
  std::vector<DirEntry> out;
  int read_err = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      read_err = errno;
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry{std::string(name), FileType::Other, e->d_ino};
    switch (e->d_type) {
      case DT_REG: entry.type = FileType::Regular; break;
      case DT_DIR: entry.type = FileType::Directory; break;
      case DT_LNK: entry.type = FileType::Symlink; break;
      case DT_UNKNOWN: {
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;  // removed meanwhile
          const int err = errno;
          ::closedir(d);
          return Fail(Error::Sys("lstat", path::Join(dir, entry.name), err));
        }
        entry.type = TypeOfMode(st.st_mode);
        break;
      }
      default: break;
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  if (read_err != 0) return Fail(Error::Sys("readdirent", dir, read_err));
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

}  // namespace

Result<std::vector<DirEntry>> ReadDirSorted(const std::string& dir) {
  return readDirSortedOf(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), dir);
}

Result<std::vector<DirEntry>> ReadDirSortedOf(UniqueFd folder, const std::string& dir) {
  return readDirSortedOf(folder.release(), dir);
}

Result<std::vector<DirEntry>> ReadDirSortedIn(int folder, const std::string& dir) {
  // A fresh open of the folder itself: the caller's descriptor keeps its place.
  return readDirSortedOf(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), dir);
}

const Error& SkipDir() {
  static const Error err = Error::New("skip this directory");
  return err;
}

const Error& SkipAll() {
  static const Error err = Error::New("skip everything and stop the walk");
  return err;
}

Status Walk(const std::string& root, const WalkFunc& fn, int readers) {
  struct stat st;
  Status result;
  if (::lstat(root.c_str(), &st) != 0) {
    const Error err = Error::Sys("lstat", root, errno);
    result = fn(root, nullptr, &err);
  } else {
    const DirEntry d{path::Base(root), TypeOfMode(st.st_mode)};
    result = WalkDir(root, d, fn, readers, nullptr);
  }
  if (!result && (result.error().same(SkipDir()) || result.error().same(SkipAll()))) return {};
  return result;
}

}  // namespace kilncraft::base
