// The page files of a wiki build, in folders held open: the build writes,
// lists and reads its pages through descriptors, never through the paths
// again, and a clear of a pages folder takes only the pages it can show the
// build wrote (its page index and their marks).
//
//   wikiPageFolder staging(std::move(fd), stagingDir);
//   staging.Write("skills/Hide.html", page);
//   auto files = staging.PageFiles();            // walk order
//   held.Clear(wikiOwnPageEntries(held.fd(), held.path(), listed), kWikiPageKind);
#pragma once

#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/errors.hpp"
#include "base/fileio.hpp"
#include "base/workpool.hpp"
#include "topdata/wiki/internal/preserve.hpp"
#include "topdata/wiki/internal/visibility.hpp"

namespace kilncraft::topdata {

// What a clear of a pages folder calls the entries it takes.
inline constexpr std::string_view kWikiPageKind = "a page the wiki build wrote";

// True when `head`, the first bytes of a file, begins as every page the
// wiki build writes begins: the page marker naming a page id, then on the
// next line the start marker of the managed region.
bool wikiManagedPageHead(std::string_view head);

// The pages the previous page index lists below one pages folder, by path
// below it ('/'-separated): the page id and the managed hash it recorded of
// each. And the manual sections this build writes after a page's managed
// region, by which a page no index lists is judged.
struct wikiListedPage {
  std::string id;
  std::string hash;
};
struct wikiListedPages {
  std::unordered_map<std::string, wikiListedPage, wikiKeyHash, std::equal_to<>> rels;
  std::vector<wikiManualSection> sections;
};

// Whether `page`, the file at `rel` below a pages folder ('/'-separated),
// is a page a wiki build wrote there by its own marks: it is laid out
// exactly as the build lays out the page of the id its marker names (the
// page marker, the start marker naming the hash of the managed region, the
// region, the end marker, then the blocks of `sections` the region does not
// hold, as the build writes them), at the path that id gives (with or
// without its title). An edited page (inside its managed region or out of
// it), or a copy under another name, is not.
bool wikiPageMarksItsOwn(std::string_view rel, std::string_view page, const std::vector<wikiManualSection>& sections);

// Whether `page` at `rel` is a page a wiki build wrote: the page `listed`
// lists at `rel` while its marker names the listed id and its managed region
// still hashes to the listed hash (what lies outside the region is the
// people's), else a page whose marks show it (wikiPageMarksItsOwn with
// `listed.sections`): a build stopped between putting its pages in place
// and writing their index leaves such pages. Either way it begins as every
// page the build writes begins (wikiManagedPageHead). `page` is read once;
// its managed hash is computed once.
bool wikiPageIsTheBuilds(std::string_view rel, std::string_view page, const wikiListedPages& listed);

// The entries of the folder held at `folder` (shown as `shown` in errors)
// that a wiki build writes there: folders, and page files (".html" in any
// case, regular) that wikiPageIsTheBuilds takes, read through `folder`
// without following a link. A file that cannot be read is an error ("open
// PATH: ..."), never a refusal. One predicate reads a file once: asked
// again, it answers from what it read while the file is still the one it
// read (device, inode, change time, size). `folder` must stay open, and
// `listed` live, while the predicate is used.
base::OwnEntry wikiOwnPageEntries(int folder, const std::string& shown, const wikiListedPages& listed);

// The judge behind wikiOwnPageEntries, for a build that judges the pages of
// its pages folder before it writes and removes them after: ReadAll reads
// and judges every page ahead, side by side, each folder opened once below
// the folder held; Recheck looks again at every page judged (one look each,
// each folder opened once) and forgets the judgement of what changed. A
// page ReadAll or Recheck found unchanged is answered for while the listing
// the predicate is asked with names the inode judged; anything else (not
// judged by them, changed since, or named by another inode now) the
// predicate looks at and reads as wikiOwnPageEntries does. So: ReadAll, the
// look, then Recheck just before the clear, so that a page changed while
// the build wrote its own is read again before it is removed.
//
//   auto judge = std::make_shared<wikiPageJudge>(pages.fd(), pages.path(), listed);
//   const base::OwnEntry own = wikiPageJudge::Entries(judge);
//   judge->ReadAll(workers);  pages.Refusal(own, kWikiPageKind);  ...
//   judge->Recheck(workers);  pages.Clear(own, kWikiPageKind);
class wikiPageJudge {
 public:
  // `folder` (-1: none) must stay open, and `listed` live, while the judge
  // is used.
  wikiPageJudge(int folder, std::string shown, const wikiListedPages& listed)
      : folder_(folder), shown_(std::move(shown)), listed_(&listed) {}

  // The predicate over the folder, answering through `judge`.
  static base::OwnEntry Entries(std::shared_ptr<wikiPageJudge> judge);

  // Reads and judges every page file below the folder on `workers`
  // workers, each holding one file open; what cannot be read is left for
  // the predicate to read and say. Not to be called beside the predicate.
  void ReadAll(int workers);
  // Looks again at every page judged, on `workers` workers.
  void Recheck(int workers);
  // Whether the entry `entry` at `rel` below the folder is one a wiki build
  // writes there (wikiOwnPageEntries).
  base::Result<bool> Own(std::string_view rel, const base::DirEntry& entry);

 private:
  // What is known of one page file: the file judged (its device, inode,
  // change time and size), the inode the listing named when it was read,
  // whether it was looked at by ReadAll or Recheck and since then not
  // changed, and whether it is a page a wiki build wrote.
  struct judged {
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t ctime_ns = 0;
    int64_t size = 0;
    ino_t listed = 0;
    bool checked = false;
    bool own = false;
    // Whether `info` (an lstat) is of the file judged, unchanged.
    bool same(const struct stat& info) const;
  };
  base::Result<std::optional<judged>> judgeFile(int dir, const std::string& name, std::string_view rel) const;
  void readAhead(const std::string& rel, int depth, int workers);

  int folder_;
  std::string shown_;
  const wikiListedPages* listed_;
  std::unordered_map<std::string, judged, wikiKeyHash, std::equal_to<>> seen_;  // by path below the folder
};

// A folder of page files held open.
class wikiPageFolder {
 public:
  wikiPageFolder(base::UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  // The folder `dir`, made (with its parents) when missing and opened by
  // path: for callers that are handed a path only. Errors "mkdir DIR: ...",
  // "open DIR: ...".
  static base::Result<wikiPageFolder> Open(const std::string& dir, bool create);

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // Writes `data` to the file `rel` ('/'-separated) below the folder,
  // created or truncated (mode 0644 less the umask), its folders made when
  // missing; no link is followed on the way or at the name. Errors
  // "mkdir PATH: ...", "open PATH: ...", "write PATH: ...", "close PATH: ...".
  base::Status Write(std::string_view rel, std::string_view data);
  // Lets go of the folder the last write met, held for the next write.
  void LetGoOfWriteFolder();
  // Reads the file `rel` below the folder, as Write reaches it. Errors
  // "open PATH: ...", "read PATH: ...".
  base::Result<std::string> Read(std::string_view rel) const;

  struct file {
    std::string path;  // the folder's path joined with rel
    std::string rel;   // '/'-separated
  };
  // The files below the folder whose name ends ".html" (any case), depth
  // first in byte order of the names; links are listed, never followed.
  // Errors "open PATH: ...", "readdirent PATH: ...".
  base::Result<std::vector<file>> PageFiles() const;
  // How many files PageFiles lists, counted without naming them.
  base::Result<int64_t> PageCount() const;

 private:
  base::UniqueFd fd_;
  std::string path_;
  std::string dir_;       // the folder Write met last, by rel
  base::UniqueFd dirFd_;  // ... held open
};

// The pages of a build written into a folder on a thread of their own, in
// the order handed over, while the caller renders the next ones. The first
// failure stops every later write: Push says it from then on, Flush once
// every page handed over is written (or dropped after it). The folder is
// the queue's from the first Push until Flush returns; the destructor
// flushes. Without a thread to be had, Push writes at once.
//
//   wikiPageQueue queue(staging);
//   if (auto st = queue.Push("skills/Hide.html", std::move(page)); !st) return st;
//   if (auto st = queue.Flush(); !st) return st;
class wikiPageQueue {
 public:
  explicit wikiPageQueue(wikiPageFolder& folder) : folder_(folder), writer_(kMaxWaiting) {}

  // wikiPageFolder::Write of `data` at `rel`, later.
  base::Status Push(std::string rel, std::string data) {
    return writer_.Push([this, rel = std::move(rel), data = std::move(data)] { return folder_.Write(rel, data); });
  }
  base::Status Flush() { return writer_.Wait(); }

 private:
  // Pages handed over and not written yet, at the most: Push waits for the
  // writes beyond them.
  static constexpr size_t kMaxWaiting = 64;

  wikiPageFolder& folder_;
  base::SerialWorker writer_;
};

}  // namespace kilncraft::topdata
