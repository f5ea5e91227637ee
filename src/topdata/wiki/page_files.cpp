#include "topdata/wiki/internal/page_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>

#include "base/paths.hpp"
#include "base/workpool.hpp"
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

namespace {

// What the judge of a folder's pages has found of one file: the file
// judged (its device, inode and change time) and whether it is a page a
// wiki build wrote.
struct judgedPage {
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t ctime_ns = 0;
  bool own = false;
};

int64_t changeTime(const struct stat& info) { return int64_t{info.st_ctim.tv_sec} * 1000000000 + info.st_ctim.tv_nsec; }

// Reads the head of the regular file `name` in the open folder `dir` and
// judges it; nothing when it cannot be opened as one.
std::optional<judgedPage> judgePage(int dir, const std::string& name, const std::string& shown) {
  base::UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat info;
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::array<char, kPageHeadBytes> head;
  auto n = base::ReadUpTo(fd.get(), shown, std::span<char>(head.data(), head.size()));
  return judgedPage{info.st_dev, info.st_ino, changeTime(info),
                    n && wikiManagedPageHead(std::string_view(head.data(), *n))};
}

struct pageJudgeState {
  int folder;
  std::string dir;
  base::UniqueFd dirFd;
  std::unordered_map<std::string, judgedPage> seen;
};

// Judges every page below the folder at once, on the file workers: a
// folder of pages is judged whole before its clear, and one head read
// after another is the slow part of it. What cannot be listed is left to
// the look one entry at a time.
void judgeAllPages(pageJudgeState& st) {
  std::vector<wikiPageFolder::file> files;
  if (!listPages(st.folder, "", "", files)) return;
  // Each folder opened once, in the order the listing met them.
  std::vector<base::UniqueFd> folders;
  std::vector<size_t> folderOf(files.size());
  std::string_view last;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string_view dir = splitRel(files[i].rel).first;
    if (folders.empty() || dir != last) {
      auto opened = base::OpenFolderBelow(st.folder, "", dir, false);
      folders.push_back(opened ? std::move(*opened) : base::UniqueFd());
      last = dir;
    }
    folderOf[i] = folders.size() - 1;
  }
  std::vector<std::optional<judgedPage>> judged(files.size());
  base::RunPool(files.size(), base::FileWorkers(), [&](size_t i) {
    const int dir = folders[folderOf[i]].get();
    if (dir >= 0) judged[i] = judgePage(dir, std::string(splitRel(files[i].rel).second), files[i].rel);
  });
  for (size_t i = 0; i < files.size(); ++i) {
    if (judged[i]) st.seen.emplace(std::move(files[i].rel), *judged[i]);
  }
}

}  // namespace

base::OwnEntry wikiOwnPageEntries(int folder) {
  // What one predicate has judged, by path below the folder: a file that is
  // still the one judged (its device, inode and change time) is not read
  // again, as a clear looks at every entry twice. The folder of the entries
  // met last stays open: a clear meets them folder by folder.
  auto st = std::make_shared<pageJudgeState>();
  st->folder = folder;
  judgeAllPages(*st);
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
    const std::string key(rel);
    if (auto it = st->seen.find(key); it != st->seen.end() && it->second.dev == info.st_dev &&
                                      it->second.ino == info.st_ino && it->second.ctime_ns == changeTime(info)) {
      return it->second.own;
    }
    const auto judged = judgePage(st->dirFd.get(), at, key);
    if (!judged) return false;
    st->seen.insert_or_assign(key, *judged);
    return judged->own;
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
