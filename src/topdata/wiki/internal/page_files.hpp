// The page files of a wiki build, in folders held open: the build writes,
// lists and reads its pages through descriptors, never through the paths
// again, and a clear of a pages folder takes only the pages it can show the
// build wrote (their markers).
//
//   wikiPageFolder staging(std::move(fd), stagingDir);
//   staging.Write("skills/Hide.html", page);
//   auto files = staging.PageFiles();            // walk order
//   held.Clear(wikiOwnPageEntries(held.fd(), held.path(), &listed), kWikiPageKind);
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/errors.hpp"
#include "base/fileio.hpp"

namespace kilncraft::topdata {

// What a clear of a pages folder calls the entries it takes.
inline constexpr std::string_view kWikiPageKind = "a page the wiki build wrote";

// True when `head`, the first bytes of a file, begins as every page the
// wiki build writes begins: the page marker naming a page id, then on the
// next line the start marker of the managed region.
bool wikiManagedPageHead(std::string_view head);

// Whether `page`, the file at `rel` below a pages folder ('/'-separated),
// is a page a wiki build wrote there by its own marks: it begins with the
// managed-page markers (wikiManagedPageHead), its path is the one its page
// id gives (with or without its title), and its managed region matches the
// hash its start marker names. An edited page, or a copy under another
// name, is not.
bool wikiPageMarksItsOwn(std::string_view rel, std::string_view page);

// The pages the previous page index lists below one pages folder, by path
// below it ('/'-separated).
struct wikiListedPages {
  bool indexed = false;  // a page index was found: `rels` is what it lists
  std::unordered_set<std::string> rels;
  // Also take what is not listed when its marks show it as the build's
  // (wikiPageMarksItsOwn): for a folder of the build's own by its name,
  // whose pages a later index may no longer list.
  bool marksToo = false;
};

// The entries of the folder held at `folder` (shown as `shown` in errors)
// that a wiki build writes there: folders, and page files (".html" in any
// case, regular) that `listed` lists; without a page index (`listed` null
// or not indexed), those whose marks show them as the build's
// (wikiPageMarksItsOwn), read through `folder` without following a link.
// A file that cannot be read is an error ("open PATH: ..."), never a
// refusal. One predicate reads a file once: asked again, it answers from
// what it read while the file is still the one it read (device, inode,
// change time). `folder` must stay open while the predicate is used.
base::OwnEntry wikiOwnPageEntries(int folder, const std::string& shown, const wikiListedPages* listed);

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

}  // namespace kilncraft::topdata
