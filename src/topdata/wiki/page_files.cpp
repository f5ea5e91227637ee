#include "topdata/wiki/internal/page_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/workpool.hpp"
#include "topdata/wiki/internal/page_paths.hpp"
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

// The entries of the folder `rel` ("" for `top` itself) below the open
// folder `top` (shown as `shown`), each step opened in the one above it
// without following a link; the folder is let go once read, so that a walk
// holds a few descriptors however deep it goes.
base::Result<std::vector<base::DirEntry>> entriesBelow(int top, const std::string& shown, const std::string& rel) {
  auto folder = base::OpenFolderBelow(top, shown, rel, false);
  if (!folder) return base::Fail(folder.error());
  return base::ReadDirSortedIn(folder->get(), base::path::Join(shown, rel));
}

base::Status listPages(int top, const std::string& shown, const std::string& rel,
                       std::vector<wikiPageFolder::file>& out) {
  auto entries = entriesBelow(top, shown, rel);
  if (!entries) return base::Fail(entries.error());
  for (const base::DirEntry& e : *entries) {
    const std::string childRel = rel.empty() ? e.name : rel + "/" + e.name;
    if (!e.is_dir()) {
      if (htmlName(e.name)) out.push_back({base::path::Join(shown, childRel), childRel});
      continue;
    }
    if (auto st = listPages(top, shown, childRel, out); !st) return st;
  }
  return {};
}

// The page files below the open folder `fd` (shown as `shown`), counted.
// Each folder is opened once, in the one above it: the count runs alone, so
// the folders on its way stay open.
base::Status countPages(int fd, const std::string& shown, int64_t& count) {
  auto entries = base::ReadDirSortedIn(fd, shown);
  if (!entries) return base::Fail(entries.error());
  for (const base::DirEntry& e : *entries) {
    if (!e.is_dir()) {
      if (htmlName(e.name)) ++count;
      continue;
    }
    base::UniqueFd sub(::openat(fd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.get() < 0) return base::Fail(base::Error::Sys("open", base::path::Join(shown, e.name), errno));
    if (auto st = countPages(sub.get(), base::path::Join(shown, e.name), count); !st) return st;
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

int64_t changeTime(const struct stat& info) { return int64_t{info.st_ctim.tv_sec} * 1000000000 + info.st_ctim.tv_nsec; }

// Whether `page` is laid out exactly as renderNodeBBManagedHTML lays out
// the page `id` around its managed region, with `sections` after it: its
// start marker naming `hash`, the managed hash of the page (the region is
// the body the build trimmed, so its hash is the page's).
bool builtPageFrame(std::string_view page, std::string_view id, std::string_view hash,
                    const std::vector<wikiManualSection>& sections) {
  std::string_view rest = page;
  const auto take = [&rest](std::string_view piece) {
    if (!rest.starts_with(piece)) return false;
    rest.remove_prefix(piece.size());
    return true;
  };
  if (!take(markers::kPageMarkerStart) || !take(id) || !take(" -->\n") || !take(markers::kManagedStart) ||
      !take(" hash=\"sha256:") || !take(hash) || !take("\" -->\n")) {
    return false;
  }
  const size_t end = rest.find(markers::kManagedEnd);
  if (end == std::string_view::npos || end == 0 || rest[end - 1] != '\n') return false;
  const std::string_view body = rest.substr(0, end - 1);
  if (base::TrimSpace(body).size() != body.size()) return false;
  rest.remove_prefix(end + markers::kManagedEnd.size());
  // After the region: the block of every section the body does not hold.
  const auto present = extractManualRegions(body);
  for (const wikiManualSection& section : sections) {
    if (present.contains(section.ID)) continue;
    if (!take("\n") || !take(renderWikiManualSection(section))) return false;
  }
  return rest == "\n";
}

// The largest file taken for a page: anything bigger is no page the build
// wrote.
constexpr size_t kLargestPage = size_t{64} << 20;

// The folders a page file may lie in below a pages folder: no build writes
// deeper, and a judge reading ahead looks no deeper (the walk that asks
// still does).
constexpr int kDeepestPageFolder = 8;

}  // namespace

bool wikiPageJudge::judged::same(const struct stat& info) const {
  return dev == info.st_dev && ino == info.st_ino && ctime_ns == changeTime(info) && size == info.st_size;
}

// Reads the regular file `name` in the open folder `dir` and judges it
// (wikiPageIsTheBuilds): nothing when it is gone. A read error is said as
// one.
base::Result<std::optional<wikiPageJudge::judged>> wikiPageJudge::judgeFile(int dir, const std::string& name,
                                                                           std::string_view rel) const {
  base::UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<judged>();
    if (errno == ELOOP) return std::optional(judged{});
    return base::Fail(base::Error::Sys("open", base::path::Join(shown_, std::string(rel)), errno));
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) {
    return base::Fail(base::Error::Sys("stat", base::path::Join(shown_, std::string(rel)), errno));
  }
  judged out{info.st_dev, info.st_ino, changeTime(info), info.st_size};
  if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > kLargestPage) return std::optional(out);
  auto text = base::ReadRest(fd.get(), base::path::Join(shown_, std::string(rel)), info.st_size, kLargestPage);
  if (!text) return base::Fail(text.error());
  out.own = wikiPageIsTheBuilds(rel, *text, *listed_);
  return std::optional(out);
}

base::Result<bool> wikiPageJudge::Own(std::string_view rel, const base::DirEntry& entry) {
  if (entry.is_dir()) return true;
  if (!entry.is_regular() || !htmlName(entry.name)) return false;
  auto it = seen_.find(rel);
  // Looked at since the last read or Recheck, and the listing still names
  // the file looked at: the answer stands.
  if (it != seen_.end() && it->second.checked && entry.ino != 0 && it->second.listed == entry.ino) {
    return it->second.own;
  }
  const std::string key(rel);
  const auto [dir, name] = splitRel(rel);
  const std::string shown = base::path::Join(shown_, key);
  // Its folder is opened for the look alone: a judge kept for a whole build
  // holds no descriptor between its calls.
  auto folder = base::OpenFolderBelow(folder_, shown_, dir, false);
  if (!folder) {
    if (base::IsNotExist(folder.error())) return true;  // gone: nothing of it is left to judge
    return base::Fail(folder.error());
  }
  const std::string at(name);
  // Judged before: still the file judged, the answer stands (a file not
  // judged yet is looked at once, as it is read).
  if (it != seen_.end()) {
    struct stat info;
    if (::fstatat(folder->get(), at.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return true;
      return base::Fail(base::Error::Sys("stat", shown, errno));
    }
    if (it->second.same(info)) {
      return it->second.own;
    }
  }
  auto found = judgeFile(folder->get(), at, rel);
  if (!found) return base::Fail(found.error());
  if (!*found) return true;
  (*found)->listed = entry.ino;
  seen_.insert_or_assign(key, **found);
  return (*found)->own;
}

void wikiPageJudge::readAhead(const std::string& rel, int depth, int workers) {
  std::vector<base::DirEntry> entries;
  {
    auto folder = base::OpenFolderBelow(folder_, shown_, rel, false);
    if (!folder) return;  // the walk that asks says why
    auto read = base::ReadDirSortedIn(folder->get(), shown_);
    if (!read) return;
    entries = std::move(*read);
    std::vector<const base::DirEntry*> pages;
    for (const base::DirEntry& e : entries) {
      if (e.is_regular() && htmlName(e.name)) pages.push_back(&e);
    }
    std::vector<std::optional<judged>> found(pages.size());
    base::RunPool(pages.size(), workers, [&](size_t i) {
      auto one = judgeFile(folder->get(), pages[i]->name, rel.empty() ? pages[i]->name : rel + "/" + pages[i]->name);
      // What cannot be read now is read again when asked, and its error said.
      if (one && *one) {
        found[i] = **one;
        found[i]->listed = pages[i]->ino;
        found[i]->checked = true;
      }
    });
    for (size_t i = 0; i < pages.size(); ++i) {
      if (found[i]) seen_.insert_or_assign(rel.empty() ? pages[i]->name : rel + "/" + pages[i]->name, *found[i]);
    }
  }
  // Below, each folder opened anew from the top: the walk holds no folder
  // on its way down.
  if (depth >= kDeepestPageFolder) return;
  for (const base::DirEntry& e : entries) {
    if (e.is_dir()) readAhead(rel.empty() ? e.name : rel + "/" + e.name, depth + 1, workers);
  }
}

void wikiPageJudge::ReadAll(int workers) {
  if (folder_ >= 0) readAhead("", 0, workers);
}

void wikiPageJudge::Recheck(int workers) {
  // The pages judged, by their folder: each folder opened once.
  std::map<std::string_view, std::vector<std::pair<std::string_view, judged*>>> byFolder;
  for (auto& [rel, page] : seen_) {
    const auto [dir, name] = splitRel(rel);
    byFolder[dir].emplace_back(name, &page);
  }
  for (auto& [dir, pages] : byFolder) {
    auto folder = base::OpenFolderBelow(folder_, shown_, dir, false);
    base::RunPool(pages.size(), workers, [&](size_t i) {
      auto& [name, page] = pages[i];
      struct stat info;
      page->checked =
          folder && ::fstatat(folder->get(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && page->same(info);
    });
  }
}

namespace {

// wikiPageMarksItsOwn of `page` whose marker names `id` and whose managed
// hash is `hash`.
bool marksItsOwn(std::string_view rel, std::string_view page, const std::string& id, std::string_view hash,
                 const std::vector<wikiManualSection>& sections) {
  if (rel != base::path::ToSlash(wikiPageIDToRelPath(id)) &&
      rel != base::path::ToSlash(wikiPageOutputRelPath(id, extractHTMLTitle(page, id)))) {
    return false;
  }
  return builtPageFrame(page, id, hash, sections);
}

}  // namespace

bool wikiPageMarksItsOwn(std::string_view rel, std::string_view page, const std::vector<wikiManualSection>& sections) {
  if (!wikiManagedPageHead(page.substr(0, kPageHeadBytes))) return false;
  return marksItsOwn(rel, page, extractWikiPageID(page), computeManagedHash(page), sections);
}

bool wikiPageIsTheBuilds(std::string_view rel, std::string_view page, const wikiListedPages& listed) {
  if (!wikiManagedPageHead(page.substr(0, kPageHeadBytes))) return false;
  const std::string id = extractWikiPageID(page);
  const std::string hash = computeManagedHash(page);
  if (const auto it = listed.rels.find(rel);
      it != listed.rels.end() && it->second.id == id && it->second.hash == hash) {
    return true;
  }
  return marksItsOwn(rel, page, id, hash, listed.sections);
}

base::OwnEntry wikiPageJudge::Entries(std::shared_ptr<wikiPageJudge> judge) {
  return [judge = std::move(judge)](std::string_view rel, const base::DirEntry& entry) {
    return judge->Own(rel, entry);
  };
}

base::OwnEntry wikiOwnPageEntries(int folder, const std::string& shown, const wikiListedPages& listed) {
  return wikiPageJudge::Entries(std::make_shared<wikiPageJudge>(folder, shown, listed));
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
    // Pages come folder by folder: the folder of the last one stays open,
    // and no more (a build holds few descriptors, however many folders).
    if (dirFd_.get() < 0 || dir_ != dir) {
      dirFd_ = base::UniqueFd();
      auto made = base::OpenFolderBelow(fd_.get(), path_, dir, true);
      if (!made) return base::Fail(made.error());
      dirFd_ = std::move(*made);
      dir_ = std::string(dir);
    }
    at = dirFd_.get();
  }
  const std::string path = base::path::Join(path_, std::string(rel));
  base::UniqueFd fd(
      ::openat(at, std::string(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return base::Fail(base::Error::Sys("open", path, errno));
  if (auto st = base::WriteFull(fd.get(), path, data); !st) return st;
  if (const int err = fd.Close()) return base::Fail(base::Error::Sys("close", path, err));
  return {};
}

void wikiPageFolder::LetGoOfWriteFolder() {
  dirFd_ = base::UniqueFd();
  dir_.clear();
}

base::Result<std::string> wikiPageFolder::Read(std::string_view rel) const {
  auto fd = openPageFile(fd_.get(), path_, rel);
  if (!fd) return base::Fail(fd.error());
  return base::ReadRest(fd->get(), base::path::Join(path_, std::string(rel)));
}

base::Result<int64_t> wikiPageFolder::PageCount() const {
  int64_t count = 0;
  if (auto st = countPages(fd_.get(), path_, count); !st) return base::Fail(st.error());
  return count;
}

base::Result<std::vector<wikiPageFolder::file>> wikiPageFolder::PageFiles() const {
  std::vector<file> out;
  if (auto st = listPages(fd_.get(), path_, "", out); !st) return base::Fail(st.error());
  return out;
}

}  // namespace kilncraft::topdata
