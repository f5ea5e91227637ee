// HeldFolder: a folder a build clears, looked at and emptied through open
// descriptors only.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/held_dir.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace kilncraft::base {

namespace {

constexpr int kHeldFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::mutex gHeldHookMu;
std::function<void(const std::string&)> gHeldHook;

std::string relJoin(const std::string& rel, const std::string& name) { return rel.empty() ? name : rel + "/" + name; }

// The first entry below the open folder `fd` (shown as `shown`) that `own`
// refuses, as its shown path; nothing when `own` takes them all. With
// `remove`, each entry taken is removed as soon as it is judged, relative to
// the folder held above it (a subfolder opened in it, never through a
// link): a refused one (turned up after the look) stops the removal.
Result<std::optional<std::string>> walkOwn(int fd, const std::string& shown, const std::string& rel,
                                           const OwnEntry& own, bool remove) {
  auto entries = ReadDirSortedIn(fd, shown);
  if (!entries) return Fail(entries.error());
  for (const DirEntry& e : *entries) {
    const std::string childRel = relJoin(rel, e.name);
    const std::string child = path::Join(shown, e.name);
    auto mine = own(childRel, e);
    if (!mine) return Fail(mine.error());
    if (!*mine) return std::optional(child);
    if (!e.is_dir()) {
      if (remove && ::unlinkat(fd, e.name.c_str(), 0) != 0 && errno != ENOENT) {
        return Fail(Error::Sys("unlinkat", child, errno));
      }
      continue;
    }
    UniqueFd sub(::openat(fd, e.name.c_str(), kHeldFolderFlags));
    if (sub.get() < 0) {
      if (errno == ENOENT) continue;
      return Fail(Error::Sys("open", child, errno));
    }
    auto found = walkOwn(sub.get(), child, childRel, own, remove);
    if (!found || *found) return found;
    if (remove && ::unlinkat(fd, e.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return Fail(Error::Sys("unlinkat", child, errno));
    }
  }
  return std::optional<std::string>();
}

bool sameFolder(int parent, const std::string& name, int fd) {
  struct stat there;
  struct stat held;
  return ::fstatat(parent, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
         there.st_dev == held.st_dev && there.st_ino == held.st_ino;
}

}  // namespace

void SetHeldFolderHookForTest(std::function<void(const std::string&)> hook) {
  const std::lock_guard lock(gHeldHookMu);
  gHeldHook = std::move(hook);
}

void HeldFolderHook(const std::string& path) {
  std::function<void(const std::string&)> hook;
  {
    const std::lock_guard lock(gHeldHookMu);
    hook = gHeldHook;
  }
  if (hook) hook(path);
}

HeldFolder::HeldFolder(UniqueFd parent, std::string parent_path, std::string name)
    : parent_(std::move(parent)),
      parent_path_(std::move(parent_path)),
      name_(std::move(name)),
      path_(path::Join(parent_path_, name_)) {}

Result<HeldFolder> HeldFolder::Open(const std::string& dir, const std::string& project_root, bool create_parent) {
  const std::string clean = path::Clean(dir);
  const std::string name = path::Base(clean);
  if (name.empty() || name == "." || name == ".." || name == "/") return Fail(Error::Sys("open", dir, EINVAL));
  const std::string parentPath = path::Dir(clean);
  HeldFolderHook(clean);  // before the open: after a caller's look by name
  Result<UniqueFd> parent;
  if (project_root.empty()) {
    if (create_parent) {
      if (auto st = MkdirAll(parentPath, 0755); !st) return Fail(st.error());
    }
    parent = UniqueFd(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent->get() < 0) return Fail(Error::Sys("open", parentPath, errno));
  } else {
    parent = ProjectLinkCheck(project_root).OpenDir(parentPath, create_parent);
    if (!parent) return Fail(parent.error());
  }
  HeldFolder held(std::move(*parent), parentPath, name);
  if (auto st = held.openSelf(); !st) return Fail(st.error());
  return held;
}

Result<HeldFolder> HeldFolder::OpenIn(int parent, const std::string& parent_path, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return Fail(Error::Sys("open", path::Join(parent_path, name), EINVAL));
  }
  HeldFolderHook(path::Join(parent_path, name));
  UniqueFd copy(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
  if (copy.get() < 0) return Fail(Error::Sys("open", parent_path, errno));
  HeldFolder held(std::move(copy), parent_path, name);
  if (auto st = held.openSelf(); !st) return Fail(st.error());
  return held;
}

Result<HeldFolder> HeldFolder::Sibling(const std::string& name) const {
  UniqueFd parent(::fcntl(parent_.get(), F_DUPFD_CLOEXEC, 0));
  if (parent.get() < 0) return Fail(Error::Sys("open", parent_path_, errno));
  HeldFolder held(std::move(parent), parent_path_, name);
  if (auto st = held.openSelf(); !st) return Fail(st.error());
  return held;
}

Status HeldFolder::openSelf() {
  blocked_ = false;
  fd_ = UniqueFd(::openat(parent_.get(), name_.c_str(), kHeldFolderFlags));
  if (fd_.get() >= 0) return {};
  const int err = errno;
  if (err == ENOENT) return {};
  if (err == ELOOP || err == ENOTDIR) {
    blocked_ = true;
    return {};
  }
  return Fail(Error::Sys("open", path_, err));
}

Result<UniqueFd> OpenFolderBelow(int at, const std::string& shown, std::string_view rel, bool create, mode_t mode) {
  UniqueFd held(::openat(at, ".", kHeldFolderFlags));
  if (held.get() < 0) return Fail(Error::Sys("open", shown, errno));
  std::string way = shown;
  for (const std::string& name : Split(rel, "/")) {
    if (name.empty() || name == ".") continue;
    way = path::Join(way, name);
    if (create && ::mkdirat(held.get(), name.c_str(), mode) != 0 && errno != EEXIST) {
      return Fail(Error::Sys("mkdir", way, errno));
    }
    UniqueFd next(::openat(held.get(), name.c_str(), kHeldFolderFlags));
    if (next.get() < 0) return Fail(Error::Sys("open", way, errno));
    held = std::move(next);
  }
  return held;
}

std::string DescriptorPath(int fd, const std::string& fallback) {
  char buf[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof(buf));
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof(buf)) || buf[0] != '/') return fallback;
  return std::string(buf, static_cast<size_t>(n));
}

std::string HeldFolder::Where() const {
  const std::string parent = DescriptorPath(parent_.get(), "");
  return parent.empty() ? path_ : path::Join(parent, name_);
}

namespace {

// The look at the folder open as `fd` (shown as `shown`), and with `remove`
// its emptying once the look refused nothing: HeldFolder::Refusal and
// ::Clear, HeldDir's likewise.
Result<std::string> refuseOrClear(int fd, const std::string& shown, const OwnEntry& own, std::string_view what,
                                  bool remove) {
  const auto refusal = [&](const std::string& found) {
    return "it holds " + ShownName(found) + ", which is not " + std::string(what);
  };
  auto found = walkOwn(fd, shown, "", own, false);
  if (!found) return Fail(found.error());
  if (*found) return refusal(**found);
  if (!remove) return std::string();
  HeldFolderHook(shown);
  auto foreign = walkOwn(fd, shown, "", own, true);
  if (!foreign) return Fail(foreign.error());
  return *foreign ? refusal(**foreign) : std::string();
}

}  // namespace

Result<std::string> HeldFolder::Refusal(const OwnEntry& own, std::string_view what) const {
  if (blocked_) return std::string("it is not a directory");
  if (!exists()) return std::string();
  return refuseOrClear(fd_.get(), path_, own, what, false);
}

Result<std::string> HeldFolder::Clear(const OwnEntry& own, std::string_view what) {
  if (blocked_) return std::string("it is not a directory");
  if (!exists()) return std::string();
  return refuseOrClear(fd_.get(), path_, own, what, true);
}

Result<std::string> HeldDir::Refusal(const OwnEntry& own, std::string_view what) const {
  return refuseOrClear(fd_.get(), path_, own, what, false);
}

Result<std::string> HeldDir::Clear(const OwnEntry& own, std::string_view what) const {
  return refuseOrClear(fd_.get(), path_, own, what, true);
}

Status HeldFolder::RemoveEmpty() {
  if (!exists()) return {};
  if (sameFolder(parent_.get(), name_, fd_.get()) && ::unlinkat(parent_.get(), name_.c_str(), AT_REMOVEDIR) != 0 &&
      errno != ENOENT) {
    return Fail(Error::Sys("unlinkat", path_, errno));
  }
  fd_ = UniqueFd();
  return {};
}

Status HeldFolder::Make(mode_t mode) {
  if (exists()) return {};
  if (blocked_) return Fail(Error::Sys("mkdir", path_, EEXIST));
  if (::mkdirat(parent_.get(), name_.c_str(), mode) != 0 && errno != EEXIST) {
    return Fail(Error::Sys("mkdir", path_, errno));
  }
  if (auto st = openSelf(); !st) return st;
  if (!exists()) return Fail(Error::Sys("mkdir", path_, blocked_ ? EEXIST : ENOENT));
  return {};
}

Status HeldFolder::ExchangeWith(HeldFolder& other) {
  const auto fail = [](const std::string& a, const std::string& b, int err) {
    return Fail(Error::Sys("rename", a + " " + b, err));
  };
  const int at = parent_.get();
  if (other.blocked_) return fail(path_, other.path_, ENOTDIR);
  if (!other.exists()) {
    if (::renameat2(at, name_.c_str(), at, other.name_.c_str(), RENAME_NOREPLACE) != 0) {
      return fail(path_, other.path_, errno);
    }
  } else if (::renameat2(at, name_.c_str(), at, other.name_.c_str(), RENAME_EXCHANGE) != 0) {
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return fail(path_, other.path_, err);
    // No exchange here: the other folder goes aside first, and comes back
    // when this one cannot take its place.
    const std::string aside = other.name_ + ".old";
    if (::renameat2(at, other.name_.c_str(), at, aside.c_str(), RENAME_NOREPLACE) != 0) {
      return fail(other.path_, path::Join(parent_path_, aside), errno);
    }
    if (::renameat(at, name_.c_str(), at, other.name_.c_str()) != 0) {
      const int moveErr = errno;
      ::renameat(at, aside.c_str(), at, other.name_.c_str());
      return fail(path_, other.path_, moveErr);
    }
    std::swap(name_, other.name_);
    std::swap(path_, other.path_);
    other.name_ = aside;
    other.path_ = path::Join(parent_path_, aside);
    return {};
  }
  std::swap(name_, other.name_);
  std::swap(path_, other.path_);
  return {};
}

}  // namespace kilncraft::base
