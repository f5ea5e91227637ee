#include "topdata/wiki/internal/page_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <span>
#include <unordered_map>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "topdata/wiki/wiki.hpp"

namespace kilncraft::topdata {

namespace {

// Where a page's markers end at the latest: a page id is far shorter.
constexpr size_t kPageHeadBytes = 4096;

// `rel` split at its last '/': the folder ("" for none) and the name.
std::pair<std::string_view, std::string_view> splitRel(std::string_view rel) {
  const size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos) return {{}, rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

bool htmlName(std::string_view name) { return base::ToLower(base::path::Ext(name)) == ".html"; }

// Opens the file `rel` below the folder `at` (shown as `shown`) for reading,
// no link followed on the way or at the name.
base::Result<base::UniqueFd> openPageFile(int at, const std::string& shown, std::string_view rel) {
  const auto [dir, name] = splitRel(rel);
  auto folder = base::OpenFolderBelow(at, shown, dir, false);
  if (!folder) return base::Fail(folder.error());
  base::UniqueFd fd(::openat(folder->get(), std::string(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return base::Fail(base::Error::Sys("open", base::path::Join(shown, std::string(rel)), errno));
  return fd;
}

base::Status listPages(int fd, const std::string& shown, const std::string& rel,
                       std::vector<wikiPageFolder::file>& out) {
  auto entries = base::ReadDirSortedIn(fd, shown);
  if (!entries) return base::Fail(entries.error());
  for (const base::DirEntry& e : *entries) {
    const std::string child = base::path::Join(shown, e.name);
    const std::string childRel = rel.empty() ? e.name : rel + "/" + e.name;
    if (!e.is_dir()) {
      if (htmlName(e.name)) out.push_back({child, childRel});
      continue;
    }
    base::UniqueFd sub(::openat(fd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.get() < 0) return base::Fail(base::Error::Sys("open", child, errno));
    if (auto st = listPages(sub.get(), child, childRel, out); !st) return st;
  }
  return {};
}

}  // namespace

bool wikiManagedPageHead(std::string_view head) {
  if (!head.starts_with(markers::kPageMarkerStart)) return false;
  const size_t close = head.find(markers::kCommentEnd);
  if (close == std::string_view::npos || extractWikiPageID(head.substr(0, close + markers::kCommentEnd.size())).empty()) {
    return false;
  }
  std::string_view rest = head.substr(close + markers::kCommentEnd.size());
  if (!rest.starts_with('\n')) return false;
  return rest.substr(1).starts_with(markers::kManagedStart);
}

base::OwnEntry wikiOwnPageEntries(int folder) {
  // What one predicate has judged, by path below the folder: a file that is
  // still the one judged (its device, inode and change time) is not read
  // again, as a clear looks at every entry twice. The folder of the entries
  // met last stays open: a clear meets them folder by folder.
  struct judged {
    dev_t dev;
    ino_t ino;
    int64_t ctime_ns;
    bool own;
  };
  struct state {
    int folder;
    std::string dir;
    base::UniqueFd dirFd;
    std::unordered_map<std::string, judged> seen;
  };
  auto st = std::make_shared<state>();
  st->folder = folder;
  return [st](std::string_view rel, const base::DirEntry& entry) {
    if (entry.is_dir()) return true;
    if (!entry.is_regular() || !htmlName(entry.name)) return false;
    const auto [dir, name] = splitRel(rel);
    if (st->dirFd.get() < 0 || st->dir != dir) {
      auto opened = base::OpenFolderBelow(st->folder, "", dir, false);
      if (!opened) return false;
      st->dirFd = std::move(*opened);
      st->dir = std::string(dir);
    }
    const std::string at(name);
    struct stat info;
    if (::fstatat(st->dirFd.get(), at.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
      return false;
    }
    const int64_t ctime = int64_t{info.st_ctim.tv_sec} * 1000000000 + info.st_ctim.tv_nsec;
    const std::string key(rel);
    if (auto it = st->seen.find(key);
        it != st->seen.end() && it->second.dev == info.st_dev && it->second.ino == info.st_ino &&
        it->second.ctime_ns == ctime) {
      return it->second.own;
    }
    base::UniqueFd fd(::openat(st->dirFd.get(), at.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) return false;
    std::array<char, kPageHeadBytes> head;
    auto n = base::ReadUpTo(fd.get(), key, std::span<char>(head.data(), head.size()));
    const bool own = n && wikiManagedPageHead(std::string_view(head.data(), *n));
    st->seen.insert_or_assign(
        key, judged{info.st_dev, info.st_ino, int64_t{info.st_ctim.tv_sec} * 1000000000 + info.st_ctim.tv_nsec, own});
    return own;
  };
}

base::Result<wikiPageFolder> wikiPageFolder::Open(const std::string& dir, bool create) {
  if (create) {
    if (auto st = base::MkdirAll(dir, 0755); !st) return base::Fail(st.error());
  }
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return base::Fail(base::Error::Sys("open", dir, errno));
  return wikiPageFolder(std::move(fd), dir);
}

base::Status wikiPageFolder::Write(std::string_view rel, std::string_view data) {
  const auto [dir, name] = splitRel(rel);
  int at = fd_.get();
  if (!dir.empty()) {
    auto it = dirs_.find(dir);
    if (it == dirs_.end()) {
      auto made = base::OpenFolderBelow(fd_.get(), path_, dir, true);
      if (!made) return base::Fail(made.error());
      it = dirs_.emplace(std::string(dir), std::move(*made)).first;
    }
    at = it->second.get();
  }
  const std::string path = base::path::Join(path_, std::string(rel));
  base::UniqueFd fd(
      ::openat(at, std::string(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return base::Fail(base::Error::Sys("open", path, errno));
  if (auto st = base::WriteFull(fd.get(), path, data); !st) return st;
  if (const int err = fd.Close()) return base::Fail(base::Error::Sys("close", path, err));
  return {};
}

base::Result<std::string> wikiPageFolder::Read(std::string_view rel) const {
  auto fd = openPageFile(fd_.get(), path_, rel);
  if (!fd) return base::Fail(fd.error());
  return base::ReadRest(fd->get(), base::path::Join(path_, std::string(rel)));
}

base::Result<std::vector<wikiPageFolder::file>> wikiPageFolder::PageFiles() const {
  std::vector<file> out;
  if (auto st = listPages(fd_.get(), path_, "", out); !st) return base::Fail(st.error());
  return out;
}

}  // namespace kilncraft::topdata
