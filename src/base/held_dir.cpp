// HeldDir: a folder held open, every look, read, write and removal below it
// through its descriptor.
#include "base/held_dir.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "base/fileio.hpp"
#include "base/folder_steps.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/workpool.hpp"

namespace kilncraft::base {

namespace {

// With O_NOFOLLOW a link at the last name makes the open fail instead of leading elsewhere. Links
// earlier in a path are not covered, which is why callers pass one name at a time or an already
// held folder.
constexpr int kHeldDirFlags = kOpenFolderFlags | O_NOFOLLOW;

// Guards gHeldHook, which may be set on one thread while another opens a folder.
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
  // The whole listing is taken before the first removal, so unlinking entries cannot disturb the
  // reading of the folder.
  auto entries = ReadDirSortedIn(fd, shown);
  if (!entries) return Fail(entries.error());
  for (const DirEntry& e : *entries) {
    const std::string childRel = relJoin(rel, e.name);
    const std::string child = path::Join(shown, e.name);
    auto mine = own(childRel, e);
    if (!mine) return Fail(mine.error());
    // A refused entry is a normal result, not an error. It is judged before it is opened, so
    // nothing below a refused folder is looked at or removed.
    if (!*mine) return std::optional(child);
    if (!e.is_dir()) {
      // ENOENT means the entry went away by itself, which is the state the removal wanted.
      if (remove && ::unlinkat(fd, e.name.c_str(), 0) != 0 && errno != ENOENT) {
        return Fail(Error::Sys("unlinkat", child, errno));
      }
      continue;
    }
    // The listing may be out of date by now: if the folder was swapped for a link, this open fails
    // instead of walking the link's target.
    UniqueFd sub(::openat(fd, e.name.c_str(), kHeldDirFlags));
    if (sub.get() < 0) {
      if (errno == ENOENT) continue;
      return Fail(Error::Sys("open", child, errno));
    }
    auto found = walkOwn(sub.get(), child, childRel, own, remove);
    // An error or a refused entry goes straight up through all levels, so no folder on the way to
    // it is removed.
    if (!found || *found) return found;
    // The subfolder has been emptied by the call above. If something was added to it since its
    // listing, AT_REMOVEDIR fails and the new entry survives.
    if (remove && ::unlinkat(fd, e.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return Fail(Error::Sys("unlinkat", child, errno));
    }
  }
  return std::optional<std::string>();
}

// Device and inode together identify a folder, whatever its name. The name is looked at without
// following a link, so a link to the held folder does not count as that folder. A failed stat
// counts as "not the same".
bool sameFolder(int parent, const std::string& name, int fd) {
  struct stat there;
  struct stat held;
  return ::fstatat(parent, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
         there.st_dev == held.st_dev && there.st_ino == held.st_ino;
}

// The look at the folder open as `fd` (shown as `shown`), and with `remove`
// its emptying once the look refused nothing: HeldDir::Refusal and
// HeldDir::Clear.
Result<std::string> refuseOrClear(int fd, const std::string& shown, const OwnEntry& own, std::string_view what,
                                  bool remove) {
  const auto refusal = [&](const std::string& found) {
    return "it holds " + ShownName(found) + ", which is not " + std::string(what);
  };
  // This first pass removes nothing, so a folder with one foreign entry anywhere in it is left
  // whole. Callers get three outcomes: an error, a reason as text, or an empty string when nothing
  // was refused.
  auto found = walkOwn(fd, shown, "", own, false);
  if (!found) return Fail(found.error());
  if (*found) return refusal(**found);
  if (!remove) return std::string();
  // Called between the two passes, so a test can add an entry that the first pass did not see.
  HeldFolderHook(shown);
  // Each entry is judged again as it is removed, because the tree may have changed since the look.
  // A refusal here can come after some entries are already gone.
  auto foreign = walkOwn(fd, shown, "", own, true);
  if (!foreign) return Fail(foreign.error());
  return *foreign ? refusal(**foreign) : std::string();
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
    // The hook is copied under the lock and run without it, so a hook may itself call
    // SetHeldFolderHookForTest or open folders without a deadlock.
    hook = gHeldHook;
  }
  if (hook) hook(path);
}

Result<UniqueFd> OpenFolderBelow(int at, const std::string& shown, std::string_view rel, bool create, mode_t mode) {
  // Opening "." gives a descriptor of its own: `at` stays the caller's, and an empty `rel` returns
  // the starting folder.
  UniqueFd held(::openat(at, ".", kHeldDirFlags));
  if (held.get() < 0) return Fail(Error::Sys("open", shown, errno));
  std::string way = shown;
  for (const std::string& name : Split(rel, "/")) {
    // Split leaves empty steps for an empty `rel` or for doubled slashes, as in "a//b".
    if (name.empty() || name == ".") continue;
    way = path::Join(way, name);
    // EEXIST is no failure, since the folder may be old or just made by another process. The open
    // that follows decides whether it really is a folder.
    if (create && ::mkdirat(held.get(), name.c_str(), mode) != 0 && errno != EEXIST) {
      return Fail(Error::Sys("mkdir", way, errno));
    }
    UniqueFd next(::openat(held.get(), name.c_str(), kHeldDirFlags));
    if (next.get() < 0) return Fail(Error::Sys("open", way, errno));
    held = std::move(next);
  }
  return held;
}

std::string DescriptorPath(int fd, const std::string& fallback) {
  char buf[PATH_MAX];
  // The kernel keeps this link pointing at the folder's present path, so a folder renamed after it
  // was opened is shown under its new name.
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof(buf));
  // readlink cuts a long target without saying so, so a result that fills the buffer is treated as
  // unusable. It adds no terminating zero either, hence the explicit length below.
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof(buf)) || buf[0] != '/') return fallback;
  return std::string(buf, static_cast<size_t>(n));
}

namespace {

// The folder `dir` of the project `root` (both cleaned, `dir` below it)
// opened a step at a time as OpenDir opens it; with `may_lead_outside` the
// first link that leads out of the project is followed where it leads, and
// the rest is opened below the folder it opens. The root's facts go to
// `rootInfo`.
Result<UniqueFd> openProjectFolder(const std::string& root, const std::string& rel, const HeldDir::OpenOptions& opt,
                                   struct stat& rootInfo) {
  UniqueFd held(::open(root.c_str(), kOpenFolderFlags));
  if (held.get() < 0) return Fail(Error::Sys("open", root, errno));
  // Filled before the early return for ".", because the caller keeps these facts in every case to
  // judge links later.
  if (::fstat(held.get(), &rootInfo) != 0) return Fail(Error::Sys("stat", root, errno));
  if (rel == ".") return held;
  std::string way = root;
  bool outside = false;
  for (const std::string& name : Split(rel, "/")) {
    way = path::Join(way, name);
    if (outside) {
      // Below a folder held outside the project: links are not followed.
      UniqueFd next(::openat(held.get(), name.c_str(), kOpenFolderFlags | O_NOFOLLOW));
      // Opening comes first and mkdir only after ENOENT, so an existing folder is never touched.
      // The second open also accepts a folder that another process made in the meantime.
      if (next.get() < 0 && errno == ENOENT && opt.create) {
        if (::mkdirat(held.get(), name.c_str(), opt.mode) != 0 && errno != EEXIST) {
          return Fail(Error::Sys("mkdir", way, errno));
        }
        next = UniqueFd(::openat(held.get(), name.c_str(), kOpenFolderFlags | O_NOFOLLOW));
      }
      if (next.get() < 0) return Fail(Error::Sys(FolderOpenStep(opt.create, errno), way, errno));
      held = std::move(next);
      continue;
    }
    auto next = OpenFolderIn(held.get(), name, way, opt.create, opt.mode, rootInfo);
    // The step is tried again with the link followed. It counts only if the name is a link and the
    // folder reached lies outside the project; otherwise the first error stands and is returned
    // below.
    if (!next && opt.may_lead_outside) {
      // A link leading out of the project, where the setting may name a
      // place outside: held where it leads.
      UniqueFd there(::openat(held.get(), name.c_str(), kOpenFolderFlags));
      struct stat st;
      if (there.get() >= 0 && ::fstatat(held.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode) && !HeldWithin(there.get(), rootInfo)) {
        held = std::move(there);
        // From here on OpenFolderIn is no longer used, since its checks against the project's
        // facts would not fit a folder outside. `way` goes on spelling the configured path, not
        // the link's target.
        outside = true;
        continue;
      }
    }
    if (!next) return Fail(next.error());
    held = std::move(*next);
  }
  return held;
}

}  // namespace

Result<HeldDir> HeldDir::Open(const std::string& dir, const std::string& project_root, const OpenOptions& options) {
  const std::string clean = path::Clean(dir);
  HeldFolderHook(clean);  // before the open: after a caller's look by name
  const std::string root = path::Clean(project_root);
  auto rel = project_root.empty() ? Result<std::string>(Fail(Error::New("no project")))
                                  : path::Rel(root, clean);
  struct stat rootInfo {};
  bool hasRoot = false;
  UniqueFd fd;
  // With root "/p", the folder "/p/a/b" gives "a/b" and is opened step by step, while "/q" gives
  // "../q" and is opened by its name here. No project root at all also ends up here.
  if (!rel || *rel == ".." || rel->starts_with("../")) {
    // Where the configuration, not a link, puts it.
    if (options.create) {
      if (auto st = MkdirAll(clean, options.mode); !st) return Fail(st.error());
    }
    fd = UniqueFd(::open(clean.c_str(), kOpenFolderFlags));
    if (fd.get() < 0) return Fail(Error::Sys("open", clean, errno));
    // A project root that cannot be looked at does not fail the open; the folder is then held
    // without project facts, and Sub judges links by the folder itself.
    hasRoot = !project_root.empty() && ::stat(root.c_str(), &rootInfo) == 0;
  } else {
    auto opened = openProjectFolder(root, *rel, options, rootInfo);
    if (!opened) return Fail(opened.error());
    fd = std::move(*opened);
    hasRoot = true;
  }
  std::string confinedTo;
  if (options.confine) {
    // Links below are judged by the folder itself from now on.
    if (::fstat(fd.get(), &rootInfo) != 0) return Fail(Error::Sys("stat", clean, errno));
    hasRoot = true;
    confinedTo = clean;
  }
  HeldDir held(std::move(fd), clean, rootInfo, hasRoot, std::move(confinedTo));
  HeldFolderHook(clean);  // and once it is held
  return held;
}

std::string HeldDir::Where() const {
  // A place is named through its parent's descriptor instead of its own, so the answer also works
  // while the folder does not exist.
  if (!parent_) return DescriptorPath(fd_.get(), path_);
  const std::string parent = DescriptorPath(parent_->get(), "");
  return parent.empty() ? path_ : path::Join(parent, name_);
}

// Compares identities on the way up rather than path texts, so links and renames do not mislead
// it.
Result<bool> HeldDir::LiesWithin(const std::string& folder) const {
  const UniqueFd there(::open(folder.c_str(), kOpenFolderFlags));
  struct stat target {};
  if (there.get() < 0 || ::fstat(there.get(), &target) != 0) return Fail(Error::Sys("open", folder, errno));
  // Walked up through "..": a step that fails (too many open files) is an
  // error, never taken for "outside".
  constexpr int kMaxDepth = 4096;
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return Fail(Error::Sys("stat", path_, errno));
  UniqueFd up;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    // Tested before the first step up, so a folder lies within itself.
    if (st.st_dev == target.st_dev && st.st_ino == target.st_ino) return true;
    // O_PATH asks for no read permission on the folders above, so unreadable ancestors do not stop
    // the climb.
    UniqueFd parent(::openat(up.get() >= 0 ? up.get() : fd_.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (parent.get() < 0 || ::fstat(parent.get(), &above) != 0) {
      return Fail(Error::Sys("open", path::Join(Where(), ".."), errno));
    }
    // At the top of the file system ".." is the folder itself, so an unchanged identity means
    // nothing is left to compare.
    if (above.st_dev == st.st_dev && above.st_ino == st.st_ino) return false;  // the top
    up = std::move(parent);
    st = above;
  }
  return false;
}

// Works on the cleaned text alone and asks nothing of the disk: below "/a/b", "/a/b/c/../d" gives
// "d" and "/a/b" itself gives ".".
std::optional<std::string> HeldDir::RelOf(const std::string& path) const {
  const std::string clean = path::Clean(path);
  if (clean == path_) return std::string(".");
  // The added slash keeps "/a/bc" from counting as below "/a/b"; for "/" it is left out, since
  // "//" would match no cleaned path.
  const std::string prefix = path_ == "/" ? path_ : path_ + "/";
  if (clean.size() > prefix.size() && clean.starts_with(prefix)) return clean.substr(prefix.size());
  return std::nullopt;
}

Result<HeldDir> HeldDir::Confined() const {
  // The copy gets its own descriptor, so either object can be dropped without closing the other's
  // folder.
  UniqueFd held(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  struct stat self {};
  if (held.get() < 0 || ::fstat(held.get(), &self) != 0) return Fail(Error::Sys("open", path_, errno));
  // The folder's own facts take the place of the project's, and a non-empty last argument is what
  // switches Sub to the confined rules.
  return HeldDir(std::move(held), path_, self, true, path_);
}

Result<HeldDir> HeldDir::Sub(const std::string& dir, bool create) const {
  const auto rel = RelOf(dir);
  if (!rel) return Fail(Error::New(path::Clean(dir) + ": not below " + path_));
  UniqueFd held(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (held.get() < 0) return Fail(Error::Sys("open", path_, errno));
  std::string way = path_;
  if (*rel != ".") {
    // Links below are followed where they stay in the project or in this
    // folder; the project's facts, else this folder's, judge them. Below a
    // confined folder, only where they stay in it.
    struct stat within = root_;
    // Without project facts this folder becomes the limit. In a confined folder `root_` already
    // holds the facts of the folder it is confined to.
    if (!has_root_ && ::fstat(fd_.get(), &within) != 0) return Fail(Error::Sys("stat", path_, errno));
    // Two limits matter only when the project's facts are in use: a folder held outside the
    // project may have links that stay inside it, which the project check alone would turn down.
    const bool orInHere = has_root_ && confined_to_.empty();
    struct stat self {};
    if (orInHere && ::fstat(fd_.get(), &self) != 0) return Fail(Error::Sys("stat", path_, errno));
    for (const std::string& name : Split(*rel, "/")) {
      way = path::Join(way, name);
      auto next = OpenFolderIn(held.get(), name, way, create, 0755, within);
      // Second chance for a step the first check refused: the name is opened with links followed,
      // and accepted if it lands inside this folder. On failure `next` still holds the first
      // error.
      if (!next && orInHere) {
        UniqueFd there(::openat(held.get(), name.c_str(), kOpenFolderFlags));
        if (there.get() >= 0 && HeldWithin(there.get(), self)) next = std::move(there);
      }
      if (!next && !confined_to_.empty()) return Fail(confinedRefusal(held.get(), name, way, next.error()));
      if (!next) return Fail(next.error());
      held = std::move(*next);
    }
  }
  // The limits are handed on unchanged, so a Sub of a Sub is judged by the same folder as the
  // first and cannot widen or narrow what links may reach.
  return HeldDir(std::move(held), path::Clean(dir), root_, has_root_, confined_to_);
}

Error HeldDir::confinedRefusal(int at, const std::string& name, const std::string& way, const Error& cause) const {
  // The step judged the link by the confined folder's facts: a link it
  // found leading out is one leading out of that folder, wherever in the
  // project it leads. Else a link there that opens a folder now is one.
  std::string target;
  if (const auto* out = cause.As<LinkOutsideProject>()) {
    target = out->target;
  } else {
    struct stat st;
    // Anything that is not a link, or is gone, keeps the error it came with, such as a missing
    // folder or a lack of permission.
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return cause;
    const UniqueFd there(::openat(at, name.c_str(), kOpenFolderFlags));
    if (there.get() < 0) return cause;
    target = DescriptorPath(there.get(), way);
  }
  // The detail record carries the link and its target, so callers can recognise this case without
  // reading the message.
  return Error::WithDetail(ShownName(way) + ": link points outside " + ShownName(confined_to_) + " (" +
                               ShownName(target) + ")",
                           LinkOutsideHeld{way, target});
}

// For a folder held as "/h", the file "/h/a/b.txt" gives the folder "/h/a" and the name "b.txt". A
// file outside the held folder fails in Sub.
Result<std::pair<HeldDir, std::string>> HeldDir::FolderOf(const std::string& file, bool create) const {
  const std::string clean = path::Clean(file);
  auto folder = Sub(path::Dir(clean), create);
  if (!folder) return Fail(folder.error());
  return std::pair{std::move(*folder), path::Base(clean)};
}

std::expected<void, AtomicError> HeldDir::WriteAtomic(const std::string& file, const AtomicContent& content,
                                                      const AtomicOptions& options) const {
  auto folder = FolderOf(file, /*create=*/true);
  // Failing to reach or make the folder is reported as the Create step, so callers handle one
  // error type for the whole write.
  if (!folder) return std::unexpected<AtomicError>(AtomicError{AtomicStep::Create, std::move(folder.error())});
  return WriteFileAtomicIn(folder->first.fd(), path::Clean(file), content, options);
}

Status HeldDir::WriteAtomic(const std::string& file, std::string_view data, const AtomicOptions& options) const {
  // The step is dropped here; only the error inside it is passed on.
  if (auto r = WriteAtomic(file, AtomicData(data), options); !r) return Fail(std::move(r.error().error));
  return {};
}

Result<bool> HeldDir::WriteAtomicIfChanged(const std::string& file, std::string_view data,
                                           const AtomicOptions& options) const {
  // Missing folders are made before the contents are compared.
  auto folder = FolderOf(file, /*create=*/true);
  if (!folder) return Fail(folder.error());
  return WriteFileAtomicIfChangedIn(folder->first.fd(), path::Clean(file), data, options);
}

Status HeldDir::Replaceable(const std::string& file, const AtomicOptions& options) const {
  if (!options.replaces_only) return {};
  auto folder = FolderOf(file, /*create=*/false);
  if (!folder) {
    // Where the folder is missing there is no file to be replaced, so nothing stands against the
    // write.
    if (IsNotExist(folder.error())) return {};
    return Fail(folder.error());
  }
  return CheckReplaceableIn(folder->first.fd(), folder->second, path::Clean(file), options);
}

// Returns true when this call removed the file and false when there was none, including when its
// folder is missing. A link is removed itself, never its target, and a folder at that name is an
// error.
Result<bool> HeldDir::Remove(const std::string& file) const {
  auto folder = FolderOf(file, /*create=*/false);
  if (!folder) {
    if (IsNotExist(folder.error())) return false;
    return Fail(folder.error());
  }
  if (::unlinkat(folder->first.fd(), folder->second.c_str(), 0) == 0) return true;
  if (errno == ENOENT) return false;
  return Fail(Error::Sys("remove", path::Clean(file), errno));
}

Result<std::string> HeldDir::Read(const std::string& file, bool stop_when_cancelled) const {
  auto folder = FolderOf(file, /*create=*/false);
  if (!folder) return Fail(folder.error());
  // A FIFO or a device at a record's name is refused, never waited on.
  FileInfo info;
  auto fd = OpenRegularFileIn(folder->first.fd(), folder->second, path::Clean(file), &info, /*follow_link=*/false);
  if (!fd) return Fail(NotRegularFileError(folder->first.fd(), folder->second, path::Clean(file), fd.error()));
  if (stop_when_cancelled) return ReadRestUnlessCancelled(fd->get(), path::Clean(file), info.size);
  return ReadRest(fd->get(), path::Clean(file), info.size);
}

Result<FileInfo> HeldDir::Stat(const std::string& file, bool follow) const {
  const char* op = follow ? "stat" : "lstat";
  const std::string clean = path::Clean(file);
  const auto rel = RelOf(clean);
  // A path outside the held folder is answered as missing, without a look at the disk.
  if (!rel) return Fail(Error::Sys(op, clean, ENOENT));
  const int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  struct stat st {};
  if (::fstatat(fd_.get(), rel->c_str(), &st, flags) != 0) return Fail(Error::Sys(op, clean, errno));
  return InfoOf(st);
}

Result<std::string> HeldDir::Refusal(const OwnEntry& own, std::string_view what) const {
  if (blocked_) return std::string("it is not a directory");
  // An absent folder holds nothing foreign, so it gets the same empty answer as one that passed; a
  // non-folder at the name is refused above.
  if (!exists()) return std::string();
  return refuseOrClear(fd_.get(), path_, own, what, false);
}

// Empties the folder but leaves the folder itself, which RemoveEmpty can take away afterwards.
Result<std::string> HeldDir::Clear(const OwnEntry& own, std::string_view what) const {
  if (blocked_) return std::string("it is not a directory");
  if (!exists()) return std::string();
  return refuseOrClear(fd_.get(), path_, own, what, true);
}

// ---------------------------------------------------------------- places

HeldDir::HeldDir(std::shared_ptr<const UniqueFd> parent, std::string parent_path, std::string name)
    : path_(path::Join(parent_path, name)),
      parent_(std::move(parent)),
      parent_path_(std::move(parent_path)),
      name_(std::move(name)) {}

Result<HeldDir> HeldDir::OpenPlace(const std::string& dir, const std::string& project_root, bool create_parent) {
  const std::string clean = path::Clean(dir);
  const std::string name = path::Base(clean);
  // A place is held as a parent folder and a name in it, so there must be a real last name to
  // create, rename or remove.
  if (name.empty() || name == "." || name == ".." || name == "/") return Fail(Error::Sys("open", dir, EINVAL));
  const std::string parentPath = path::Dir(clean);
  HeldFolderHook(clean);  // before the open: after a caller's look by name
  Result<UniqueFd> parent;
  // Without a project the parent is opened by path with links followed; with one, the project's
  // link check opens it.
  if (project_root.empty()) {
    if (create_parent) {
      if (auto st = MkdirAll(parentPath, 0755); !st) return Fail(st.error());
    }
    parent = UniqueFd(::open(parentPath.c_str(), kOpenFolderFlags));
    if (parent->get() < 0) return Fail(Error::Sys("open", parentPath, errno));
  } else {
    parent = ProjectLinkCheck(project_root).OpenDir(parentPath, create_parent);
    if (!parent) return Fail(parent.error());
  }
  HeldDir held(std::make_shared<const UniqueFd>(std::move(*parent)), parentPath, name);
  // An absent folder, or something else at its name, is still a success here and is recorded in
  // the object; only other open errors fail.
  if (auto st = held.openSelf(); !st) return Fail(st.error());
  return held;
}

Result<HeldDir> HeldDir::Place(const std::string& name) const {
  // Only a single name is taken: a slash or ".." would reach a folder other than a direct child of
  // this one.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return Fail(Error::Sys("open", path::Join(path_, name), EINVAL));
  }
  HeldFolderHook(path::Join(path_, name));
  UniqueFd copy(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (copy.get() < 0) return Fail(Error::Sys("open", path_, errno));
  // The copied descriptor is put in a shared pointer, so this place and its later siblings can
  // outlive the object they came from.
  HeldDir held(std::make_shared<const UniqueFd>(std::move(copy)), path_, name);
  // Passes the link limits on, so folders opened below the place are judged as those below this
  // folder are.
  held.root_ = root_;
  held.has_root_ = has_root_;
  held.confined_to_ = confined_to_;
  if (auto st = held.openSelf(); !st) return Fail(st.error());
  return held;
}

Result<HeldDir> HeldDir::Sibling(const std::string& name) const {
  // Only a folder held as a place knows its parent; one opened directly has no siblings to offer.
  if (!parent_) return Fail(Error::Sys("open", path_, EINVAL));
  // Shares the very same parent pointer, which ExchangeWith compares before it renames.
  HeldDir held(parent_, parent_path_, name);
  held.root_ = root_;
  held.has_root_ = has_root_;
  held.confined_to_ = confined_to_;
  if (auto st = held.openSelf(); !st) return Fail(st.error());
  return held;
}

int HeldDir::parent() const { return parent_ ? parent_->get() : -1; }

Status HeldDir::openSelf() {
  // Reset because Make calls this again after an earlier look may have found something in the way.
  blocked_ = false;
  fd_ = UniqueFd(::openat(parent_->get(), name_.c_str(), kHeldDirFlags));
  if (fd_.get() >= 0) return {};
  const int err = errno;
  if (err == ENOENT) return {};
  // Either errno can mean a link or a non-folder at the name. That is kept as a state, so that
  // Refusal and Clear can explain it and Make can refuse.
  if (err == ELOOP || err == ENOTDIR) {
    blocked_ = true;
    return {};
  }
  return Fail(Error::Sys("open", path_, err));
}

Status HeldDir::RemoveEmpty() {
  if (!exists()) return {};
  if (!parent_) return Fail(Error::Sys("unlinkat", path_, EINVAL));
  // If another folder now stands at the name, it is left alone and only the descriptor is given
  // up. A folder that still has entries makes unlinkat fail, and then the descriptor is kept.
  if (sameFolder(parent_->get(), name_, fd_.get()) &&
      ::unlinkat(parent_->get(), name_.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return Fail(Error::Sys("unlinkat", path_, errno));
  }
  fd_ = UniqueFd();
  return {};
}

Status HeldDir::Make(mode_t mode) {
  if (exists()) return {};
  if (blocked_ || !parent_) return Fail(Error::Sys("mkdir", path_, EEXIST));
  // EEXIST is let through because someone may have made the folder since the last look; openSelf
  // then finds out what is there.
  if (::mkdirat(parent_->get(), name_.c_str(), mode) != 0 && errno != EEXIST) {
    return Fail(Error::Sys("mkdir", path_, errno));
  }
  if (auto st = openSelf(); !st) return st;
  // openSelf succeeded without a folder: either something else took the name, reported as EEXIST,
  // or the new folder vanished at once, reported as ENOENT.
  if (!exists()) return Fail(Error::Sys("mkdir", path_, blocked_ ? EEXIST : ENOENT));
  return {};
}

Status HeldDir::ExchangeWith(HeldDir& other) {
  const auto fail = [](const std::string& a, const std::string& b, int err) {
    return Fail(Error::Sys("rename", a + " " + b, err));
  };
  // One parent descriptor has to serve both names, so both places must share the same pointer; two
  // places with equal parent paths that were opened separately are turned down.
  if (!parent_ || other.parent_ != parent_) return fail(path_, other.path_, EINVAL);
  const int at = parent_->get();
  if (other.blocked_) return fail(path_, other.path_, ENOTDIR);
  if (!other.exists()) {
    // RENAME_NOREPLACE makes the move fail if something has turned up at the other name since it
    // was found absent, instead of replacing it.
    if (::renameat2(at, name_.c_str(), at, other.name_.c_str(), RENAME_NOREPLACE) != 0) {
      return fail(path_, other.path_, errno);
    }
  } else if (::renameat2(at, name_.c_str(), at, other.name_.c_str(), RENAME_EXCHANGE) != 0) {
    const int err = errno;
    // These three errors can mean that the kernel or the file system has no exchange; any other
    // one is a real failure.
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return fail(path_, other.path_, err);
    // No exchange here: the other folder goes aside first, and comes back
    // when this one cannot take its place.
    const std::string aside = other.name_ + ".old";
    // A leftover folder with the ".old" name stops the exchange before anything has moved.
    if (::renameat2(at, other.name_.c_str(), at, aside.c_str(), RENAME_NOREPLACE) != 0) {
      return fail(other.path_, path::Join(parent_path_, aside), errno);
    }
    if (::renameat(at, name_.c_str(), at, other.name_.c_str()) != 0) {
      // Saved first, because the rename that puts the other folder back may overwrite errno.
      const int moveErr = errno;
      ::renameat(at, aside.c_str(), at, other.name_.c_str());
      return fail(path_, other.path_, moveErr);
    }
    // With this place "new" and the other "cur", the disk now has "cur" and "cur.old". The swap
    // names this one "cur", and the two lines after it name the other "cur.old".
    std::swap(name_, other.name_);
    std::swap(path_, other.path_);
    other.name_ = aside;
    other.path_ = path::Join(parent_path_, aside);
    return {};
  }
  // Only names and paths change hands: a descriptor follows its folder through a rename, so each
  // object still holds the folder it held before. Where the other was absent, it now stands for
  // the vacated name.
  std::swap(name_, other.name_);
  std::swap(path_, other.path_);
  return {};
}

// ---------------------------------------------------------------- trees

namespace {

// `rel` (clean, below the folder `at`) opened with `flags`, no link on its
// way nor at its name followed: in one call where the kernel resolves a
// path so (openat2), else a folder at a time. -1 with errno as the failed
// step left it.
int openBeneath(int at, const std::string& rel, int flags) {
  // Shared by all threads and never reset: once openat2 proves unusable, later calls go straight
  // to the stepwise way. Relaxed order is enough, since no other data depends on the flag; a late
  // reader merely repeats one failing call.
  static std::atomic<bool> stepwise{false};
  if (!stepwise.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags);
    // A link anywhere in `rel` ends in ELOOP, the errno that OpenBelow looks for, and no step may
    // climb above `at`.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int tries = 0;; ++tries) {
      const long fd = ::syscall(SYS_openat2, at, rel.c_str(), &how, sizeof(how));
      if (fd >= 0) return static_cast<int>(fd);
      // A rename elsewhere on the file system may ask for a retry.
      if ((errno == EAGAIN || errno == EINTR) && tries < 16) continue;
      // A kernel without the call, or a filter that refuses it.
      if (errno != ENOSYS && errno != EPERM) return -1;
      break;
    }
    stepwise.store(true, std::memory_order_relaxed);
  }
  UniqueFd held;
  int cur = at;
  for (size_t start = 0;;) {
    const size_t slash = rel.find('/', start);
    const std::string name = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // For "a/b/c" the loop opens "a", then "b" inside it, and here "c" with the caller's flags.
    // Only this last open uses them; the folders on the way need the folder flags.
    if (slash == std::string::npos) return ::openat(cur, name.c_str(), flags | O_NOFOLLOW);
    UniqueFd next(::openat(cur, name.c_str(), kHeldDirFlags));
    if (next.get() < 0) return -1;
    // `held` keeps the current folder open while `cur` is just its number, so the two must be
    // updated together.
    held = std::move(next);
    cur = held.get();
    start = slash + 1;
  }
}

// O_NONBLOCK keeps the open of a FIFO without a writer from waiting, and O_NOCTTY keeps a terminal
// from becoming the controlling one. What was opened is examined afterwards.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The folder that holds `rel` (clean, below the folder `at`), opened as
// openBeneath opens it, and the name of `rel` in it (`name`).
UniqueFd folderBeneath(int at, const std::string& rel, std::string& name) {
  const size_t slash = rel.rfind('/');
  name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  // A name with no slash still gets a duplicate of `at`, so the caller owns the result either way.
  // For "a/b/c" the folder is "a/b" and `name` is "c".
  return UniqueFd(slash == std::string::npos ? ::fcntl(at, F_DUPFD_CLOEXEC, 0)
                                             : openBeneath(at, rel.substr(0, slash), kHeldDirFlags));
}

}  // namespace

Result<UniqueFd> HeldDir::OpenBelow(const std::string& file, FileInfo* info, const ProjectLinkCheck* links,
                                    bool* refused) const {
  // Becomes true only when the link check turns the target down, so callers can tell a forbidden
  // link from a missing or unreadable file.
  if (refused != nullptr) *refused = false;
  const std::string clean = path::Clean(file);
  const auto rel = RelOf(clean);
  if (!rel || *rel == ".") return Fail(Error::Sys("open", clean, ENOENT));
  UniqueFd fd(openBeneath(fd_.get(), *rel, kReadFlags));
  if (fd.get() >= 0) return KeepRegularFile(std::move(fd), clean, info);
  const int err = errno;
  // Only ELOOP suggests a link. Without `links` there is nothing to judge a target by, so the link
  // stays unfollowed.
  if (err != ELOOP || links == nullptr) return Fail(Error::Sys("open", clean, err));
  // A link at the file's name is followed from its folder, reached as
  // the file would be; a link on the way stays refused.
  std::string name;
  const UniqueFd dir = folderBeneath(fd_.get(), *rel, name);
  // Its folder not reached: the link is on the way.
  if (dir.get() < 0) return Fail(Error::Sys("open", clean, ELOOP));
  struct stat at {};
  if (::fstatat(dir.get(), name.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0) return Fail(Error::Sys("open", clean, errno));
  // ELOOP with no link at the name now: the entry was changed in between, and the first answer
  // stands.
  if (!S_ISLNK(at.st_mode)) return Fail(Error::Sys("open", clean, ELOOP));
  // O_PATH pins what the link leads to without opening it for reading, so a device or FIFO is not
  // set off, and the check works on that object and not on a name that could change.
  const UniqueFd led(::openat(dir.get(), name.c_str(), O_PATH | O_CLOEXEC));
  if (led.get() < 0) return Fail(Error::Sys("open", clean, errno));
  if (auto st = links->CheckOpened(led.get(), clean); !st) {
    if (refused != nullptr) *refused = true;
    return Fail(st.error());
  }
  auto opened = OpenRegularFileIn(dir.get(), name, clean, info, /*follow_link=*/true);
  if (!opened) return opened;
  // The file read is the one judged: the link was not turned between.
  struct stat judged {};
  struct stat read {};
  // The O_PATH descriptor cannot be read from, so the file had to be opened a second time by name.
  // Equal device and inode show that both opens reached the same file.
  if (::fstat(led.get(), &judged) != 0 || ::fstat(opened->get(), &read) != 0 || judged.st_dev != read.st_dev ||
      judged.st_ino != read.st_ino) {
    return Fail(Error::New("open " + clean + ": the link changed while it was opened"));
  }
  return opened;
}

Result<UniqueFd> OpenTreeFile(const HeldTree* tree, const std::string& file, FileInfo* info, bool follow_link,
                              const ProjectLinkCheck* links, bool* refused) {
  if (refused != nullptr) *refused = false;
  // Files below the held tree go through its descriptor, and its own link check replaces the
  // caller's `links`.
  if (tree != nullptr && tree->Root().RelOf(file)) {
    return tree->Root().OpenBelow(file, info, follow_link ? &tree->Links() : nullptr, refused);
  }
  auto fd = OpenRegularFile(file, info, /*follow_link=*/false);
  // The first open follows no link, so plain files cost no check. Only ELOOP, with following
  // allowed, leads on to the judged second open.
  if (fd || fd.error().sys_errno() != ELOOP || !follow_link) return fd;
  // With a null `links` the link is followed unjudged.
  if (links != nullptr) {
    if (auto st = links->Check(file); !st) {
      if (refused != nullptr) *refused = true;
      return Fail(st.error());
    }
  }
  return OpenRegularFile(file, info, /*follow_link=*/true);
}

Result<std::string> ReadTreeFile(const HeldTree* tree, const std::string& file, bool follow_link,
                                 const ProjectLinkCheck* links, bool* refused) {
  FileInfo info;
  auto fd = OpenTreeFile(tree, file, &info, follow_link, links, refused);
  if (!fd) return Fail(fd.error());
  return ReadRest(fd->get(), file, info.size);
}

Status CheckTreeLink(const HeldTree* tree, const std::string& file, const ProjectLinkCheck& links) {
  if (tree == nullptr || !tree->Root().RelOf(file)) return links.Check(file);
  const std::string clean = path::Clean(file);
  std::string name;
  const UniqueFd dir = folderBeneath(tree->Root().fd(), *tree->Root().RelOf(clean), name);
  struct stat st {};
  // Only a link at the file's own name is judged here. A plain file, a missing one or an
  // unreachable folder gives success, and the open that follows reports its own error.
  if (dir.get() < 0 || ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
    return {};
  }
  const UniqueFd led(::openat(dir.get(), name.c_str(), O_PATH | O_CLOEXEC));
  // The link's target could not be opened, so there is nothing to judge.
  if (led.get() < 0) return {};
  return tree->Links().CheckOpened(led.get(), clean);
}

namespace {

using listing = Result<std::vector<DirEntry>>;

// A subfolder's listing read ahead of its visit, and which folder it was.
struct listedAhead {
  // Empty when the subfolder could not be opened ahead; a listing that failed is kept here as its
  // error.
  std::optional<listing> entries;
  // Taken from the descriptor the listing was read through, for comparison at the visit.
  struct stat id {};
};

bool sameID(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Walks the entries of the held folder `fd` (shown as `shown`), WalkHeld's
// way.
Status walkHeldEntries(int fd, const std::string& shown, const std::vector<DirEntry>& entries,
                       const HeldWalkFunc& fn, int readers) {
  // A clean path can be extended by plain concatenation, which spares a Join for each entry; "/"
  // is excluded because it would give "//name".
  const bool plain = shown != "/" && path::Clean(shown) == shown;
  const auto childOf = [&](const DirEntry& e) { return plain ? shown + "/" + e.name : path::Join(shown, e.name); };
  std::vector<size_t> dirs;
  for (size_t k = 0; k < entries.size(); ++k) {
    if (entries[k].is_dir()) dirs.push_back(k);
  }
  std::vector<listedAhead> ahead;
  if (readers > 1 && dirs.size() > 1) {
    // Indexed like `entries`, not like `dirs`, so the visiting loop can use its own `k`. Sized
    // before the pool starts, so each task writes to its own slot and no lock is needed.
    ahead.resize(entries.size());
    RunPool(dirs.size(), readers, [&](size_t k) {
      const DirEntry& e = entries[dirs[k]];
      UniqueFd sub(::openat(fd, e.name.c_str(), kHeldDirFlags));
      // A failure is not reported here: the slot stays empty, and the visit opens and lists the
      // folder itself and reports what it finds.
      if (sub.get() < 0 || ::fstat(sub.get(), &ahead[dirs[k]].id) != 0) return;
      ahead[dirs[k]].entries = ReadDirSortedOf(std::move(sub), childOf(e));
    });
  }
  const auto visited = [](const Status& st) { return st || st.error().same(SkipDir()); };
  // The callback runs only in this loop, one entry at a time in listing order, however many
  // readers there are.
  for (size_t k = 0; k < entries.size(); ++k) {
    const std::string child = childOf(entries[k]);
    DirEntry e = entries[k];
    UniqueFd sub;
    int openErr = 0;
    if (e.is_dir()) {
      // Opened before the callback sees the entry, so the folder walked afterwards is the one held
      // here, even if the callback or another process renames it.
      sub = UniqueFd(::openat(fd, e.name.c_str(), kHeldDirFlags));
      openErr = sub.get() < 0 ? errno : 0;
      struct stat now {};
      // Turned into something else since the listing: given as what it is.
      if ((openErr == ELOOP || openErr == ENOTDIR) && ::fstatat(fd, e.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
          !S_ISDIR(now.st_mode)) {
        e.type = InfoOf(now).type;
      }
    }
    if (!e.is_dir()) {
      auto st = fn(child, e, fd, nullptr);
      // SkipDir from a non-folder leaves out the remaining entries of this folder but counts as
      // success for the folder above. From a folder it skips that folder alone.
      if (!st && st.error().same(SkipDir())) break;  // the rest of this folder
      if (!st) return st;
      continue;
    }
    auto st = fn(child, e, fd, nullptr);
    if (!st) {
      if (st.error().same(SkipDir())) continue;
      return st;
    }
    // Starts out as the open error and is replaced only if the folder was opened, so one check
    // below covers both a failed open and a failed listing.
    listing own = Fail(Error::Sys("open", child, openErr));
    listing* list = &own;
    if (sub.get() >= 0) {
      listedAhead* read = ahead.empty() ? nullptr : &ahead[k];
      struct stat id {};
      // The name may have come to mean another folder since the early listing; its entries would
      // then be looked up through the wrong descriptor.
      if (read != nullptr && read->entries && ::fstat(sub.get(), &id) == 0 && !sameID(id, read->id)) {
        return Fail(Error::New("open " + child + ": it changed while it was read"));
      }
      if (read != nullptr && read->entries) {
        list = &*read->entries;
      } else {
        own = ReadDirSortedIn(sub.get(), child);
      }
    }
    if (!*list) {
      // Second call for the same folder, now with the error. Success or SkipDir from it lets the
      // walk go on with the next entry, and any other result ends the walk.
      if (auto again = fn(child, e, fd, &list->error()); !visited(again)) return again;
      continue;
    }
    if (auto below = walkHeldEntries(sub.get(), child, **list, fn, readers); !below) return below;
  }
  return {};
}

}  // namespace

Status WalkHeld(const HeldDir& dir, const HeldWalkFunc& fn, int readers) {
  const DirEntry self{path::Base(dir.path()), FileType::Directory};
  // The top folder has no parent descriptor to offer, so the callback gets -1 for it.
  Status result = fn(dir.path(), self, -1, nullptr);
  if (result) {
    auto entries = ReadDirSortedIn(dir.fd(), dir.path());
    if (!entries) {
      result = fn(dir.path(), self, -1, &entries.error());
    } else {
      result = walkHeldEntries(dir.fd(), dir.path(), *entries, fn, readers);
    }
  }
  // SkipAll travels up through every level as an error and becomes success only here, as does
  // SkipDir returned for the top folder.
  if (!result && (result.error().same(SkipDir()) || result.error().same(SkipAll()))) return {};
  return result;
}

}  // namespace kilncraft::base
