// HeldDir: a folder the program places its outputs in (or empties and fills
// again), opened once and held, handed down as a value to every step that
// looks, reads, writes or removes below it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors.hpp"
#include "base/fileio.hpp"

namespace kilncraft::base {

// A folder held open. Every write, replacement and removal below it goes
// through its descriptor (openat, renameat, unlinkat), never through the
// path again: a link turned on the way after the open leads none of them
// elsewhere. Subfolders are opened one step at a time in the one held above
// them; a link on the way is followed only where the folder it opens lies in
// the project (or in this held folder), else "PATH: link points outside the
// project (TARGET)".
//
//   auto build = base::HeldDir::Open(proj.BuildDir(), proj.Root,
//                                    {.create = true, .may_lead_outside = true});
//   build->WriteAtomic(fp::Join(proj.BuildDir(), "haks.json"), base::AtomicData(text), {});
// The detail of the refusal of a link below a folder held with
// OpenOptions::confine that leads out of it (errors.hpp As): the link's
// path and where it leads.
struct LinkOutsideHeld {
  std::string link;
  std::string target;
};

class HeldDir {
 public:
  struct OpenOptions {
    bool create = false;  // make the folder (and missing parents) when missing
    // The folder's setting may name a place outside the project (the build
    // folders): a link on the way that leads out of it is followed, and the
    // folder is held where it leads, as one written outside is.
    bool may_lead_outside = false;
    // Below the folder, a link on the way (Sub, FolderOf and all that use
    // them) is followed only where the folder it opens lies in this folder,
    // not merely in the project: for a tree whose files may not lie
    // elsewhere. One that leads out of it is refused with
    // "PATH: link points outside FOLDER (TARGET)", carrying LinkOutsideHeld.
    bool confine = false;
    mode_t mode = 0755;
  };

  HeldDir() = default;
  HeldDir(HeldDir&&) noexcept = default;
  HeldDir& operator=(HeldDir&&) noexcept = default;

  // Opens `dir` of the project rooted at `project_root` as
  // ProjectLinkCheck::OpenDir does (a `dir` not below the root is opened
  // where it resolves, once). Calls the held-folder test hook before the open
  // and once the folder is held. Errors "open DIR: ...", "mkdir DIR: ...",
  // "DIR: link points outside the project (TARGET)".
  static Result<HeldDir> Open(const std::string& dir, const std::string& project_root, const OpenOptions& options);

  bool held() const { return fd_.get() >= 0; }
  int fd() const { return fd_.get(); }
  // The folder's path as the caller spelled it (cleaned): the name in messages.
  const std::string& path() const { return path_; }
  // Where the folder is, as the kernel names it now (DescriptorPath).
  std::string Where() const;

  // Whether the folder held is the folder `folder` opens now, or lies below
  // it (walked up through "..", so a link on the way counts where it led
  // when the folder was held). Errors "open FOLDER: ...".
  Result<bool> LiesWithin(const std::string& folder) const;

  // `path` relative to this folder ('/'-separated, "." for the folder
  // itself), compared by clean spelling; nothing when it does not lie here.
  std::optional<std::string> RelOf(const std::string& path) const;

  // This folder held again (a descriptor of its own), with
  // OpenOptions::confine's rule below it: a link on the way is followed only
  // where the folder it opens lies in this folder. Errors "open DIR: ...".
  Result<HeldDir> Confined() const;

  // The folder `dir` (this one or one below it, spelled as path() is),
  // opened through this one; with `create` missing folders are made.
  Result<HeldDir> Sub(const std::string& dir, bool create) const;
  // The folder that holds the file `file` (below this one), opened as Sub
  // opens it, and the file's name in it.
  Result<std::pair<HeldDir, std::string>> FolderOf(const std::string& file, bool create) const;

  // WriteFileAtomicIn of the file `file` below this folder (its folder made
  // when missing); a folder that cannot be opened fails at the Create step.
  std::expected<void, AtomicError> WriteAtomic(const std::string& file, const AtomicContent& content,
                                               const AtomicOptions& options) const;
  // WriteFileAtomic with `data`; the error is the failed step's.
  Status WriteAtomic(const std::string& file, std::string_view data, const AtomicOptions& options) const;
  // WriteFileAtomicIfChangedIn of `file` below this folder.
  Result<bool> WriteAtomicIfChanged(const std::string& file, std::string_view data,
                                    const AtomicOptions& options) const;
  // What WriteAtomic with `options` would say of the file now at `file`
  // below this folder before writing anything: options.replaces_only's
  // refusal of a non-empty regular file there. A missing file (or folder)
  // passes. For a step that must know before it changes anything else.
  Status Replaceable(const std::string& file, const AtomicOptions& options) const;
  // Removes the file `file` below this folder; one already gone (or whose
  // folder is gone) is fine. True when a file was removed. Errors
  // "remove FILE: ...".
  Result<bool> Remove(const std::string& file) const;
  // Reads the file `file` below this folder (not following a link at its
  // name; a FIFO or device there is refused without waiting on it). Errors
  // are ReadFile's ("open FILE: ..."; IsNotExist when missing; "FILE: not a
  // regular file"), and "FILE: not a regular file (a symbolic link)" for a
  // link, "(a directory)" for a folder, "(a socket)" for a socket (wrapping
  // ErrNotRegular() and the failed step's error: ELOOP, EISDIR, ENXIO).
  // With `stop_when_cancelled`, read as ReadRestUnlessCancelled reads.
  Result<std::string> Read(const std::string& file, bool stop_when_cancelled = false) const;
  // ---- Trees read through their root: a folder a walk listed (WalkHeld)
  // and whose files are then read, each reached from here with no link
  // on its way followed, so a folder turned into a link after the walk
  // leads no read elsewhere.

  // The regular file `file` below this folder, opened through it, no link
  // on its way followed (one there now: "open FILE: too many levels of
  // symbolic links"). A link at the file's own name is refused the same
  // way without `links`; with it, the link is followed where the file it
  // opens lies inside the project (ProjectLinkCheck::CheckOpened, judged
  // on the descriptor), else that refusal, with `*refused` set when given.
  // Errors as OpenRegularFile's ("open FILE: ...", "FILE: not a regular
  // file", "read FILE: is a directory"); IsNotExist when missing.
  Result<UniqueFd> OpenBelow(const std::string& file, FileInfo* info, const ProjectLinkCheck* links,
                             bool* refused = nullptr) const;

  // The file (or folder) `file` below this folder, looked at through its
  // descriptor (fstatat of the path below it: only a look, so links on the
  // way are followed as stat follows them); with `follow` a link at its name
  // is followed too. Errors "stat FILE: ..." ("lstat" without `follow`;
  // IsNotExist when missing or not below this folder).
  Result<FileInfo> Stat(const std::string& file, bool follow) const;

  // Why the folder may not be emptied, or "" when it may: "it is not a
  // directory" (a place where something else stands), or "it holds PATH,
  // which is not WHAT" for the first entry (depth first, in byte order of
  // the names) that `own` refuses; "" for a place where nothing stands. Only
  // a look; errors "open PATH: ...", "readdirent PATH: ...", and those of
  // `own` as they are.
  Result<std::string> Refusal(const OwnEntry& own, std::string_view what) const;
  // Refusal, then (nothing refused) removes every entry below the folder
  // through the held descriptors (unlinkat; a subfolder opened in the one
  // held above it, never following a link). The folder itself stays. An
  // entry `own` refuses that turned up after the look is left where it is
  // and is the answer. The test hook is called between the look and the
  // first removal. Errors are the removals' ("unlinkat PATH: ...").
  Result<std::string> Clear(const OwnEntry& own, std::string_view what) const;

  // ---- Places: a folder held by its name in the folder above it, which is
  // held too, for the folders a build empties, makes, removes and exchanges.
  // A place may stand empty (nothing held) or hold something other than a
  // folder (blocked), as found when it was opened.
  //
  //   auto staging = base::HeldDir::OpenPlace(stagingDir, proj.Root);
  //   auto pages = staging->Sibling("pages");
  //   if (auto refusal = pages->Clear(own, "a page"); ...)
  //   staging->Make();  ...  staging->ExchangeWith(*pages);

  // The place `dir`: the folder above it opened (inside the project as
  // ProjectLinkCheck::OpenDir opens it, so no link on the way leads out;
  // with an empty `project_root` where it resolves), made when missing with
  // `create_parent`, then `dir` in it without following a link. Calls the
  // test hook before the open. Errors "open DIR: ...", "mkdir DIR: ...".
  static Result<HeldDir> OpenPlace(const std::string& dir, const std::string& project_root, bool create_parent = true);
  // The place `name` in this folder, which it shares as its folder above;
  // calls the test hook before the open.
  Result<HeldDir> Place(const std::string& name) const;
  // The place `name` beside this place, in the same folder above (shared).
  Result<HeldDir> Sibling(const std::string& name) const;

  // True when a folder stands at the place (then fd() holds it); always for
  // a folder held by Open or Sub.
  bool exists() const { return held(); }
  // True when something other than a folder (a link, a file) stood at the
  // place when it was opened.
  bool blocked() const { return blocked_; }
  // The folder above a place (-1 for a folder held by Open or Sub).
  int parent() const;

  // Removes the (emptied) folder of a place from the folder above, when the
  // name there still names the folder held. Errors "unlinkat PATH: ...".
  Status RemoveEmpty();
  // Creates the folder of a place (`mode` less the umask) when none stands
  // there, and holds it. Errors "mkdir PATH: ...", "open PATH: ...".
  Status Make(mode_t mode = 0755);
  // Exchanges the folders of this place and `other` (its Sibling) by name:
  // renameat2 with RENAME_EXCHANGE, or, where the file system refuses the
  // flag, `other` moved aside (its name + ".old") and this one moved in its
  // place; a plain rename when nothing stands at `other`. Each object then
  // names the place its folder went to. Errors "rename FROM TO: ...".
  Status ExchangeWith(HeldDir& other);

 private:
  HeldDir(UniqueFd fd, std::string path, struct stat root, bool has_root, std::string confined_to = {})
      : fd_(std::move(fd)),
        path_(std::move(path)),
        root_(root),
        has_root_(has_root),
        confined_to_(std::move(confined_to)) {}
  HeldDir(std::shared_ptr<const UniqueFd> parent, std::string parent_path, std::string name);
  // Opens the folder of a place in the folder above it.
  Status openSelf();
  // The error of a step of Sub below a confined folder that failed with
  // `cause`: the refusal of a link at `name` in the folder `at` (named
  // `way`) that leads out of the confined folder, else `cause`.
  Error confinedRefusal(int at, const std::string& name, const std::string& way, const Error& cause) const;

  UniqueFd fd_;
  std::string path_;
  struct stat root_ {};
  bool has_root_ = false;  // root_ describes the project root
  // With OpenOptions::confine, the path of the folder first held, which
  // root_ then describes; empty otherwise.
  std::string confined_to_;
  // A place: the folder above it (shared by its siblings), its path and the
  // place's name in it.
  std::shared_ptr<const UniqueFd> parent_;
  std::string parent_path_;
  std::string name_;
  bool blocked_ = false;
};

// A tree read through its root held (the module's source and asset trees):
// the root, and the project's rule by which a link at a file's own name is
// followed (only where it leads inside the project).
class HeldTree {
 public:
  HeldTree(HeldDir root, std::string project_root) : root_(std::move(root)), links_(std::move(project_root)) {}
  const HeldDir& Root() const { return root_; }
  const ProjectLinkCheck& Links() const { return links_; }

 private:
  HeldDir root_;
  ProjectLinkCheck links_;
};

// The regular file `file` of a tree: through `tree` when it is given and
// holds `file` (HeldDir::OpenBelow, a link at its name followed by the
// tree's link rule); else by the path, OpenRegularFile of it, a link at its
// name judged by `links` when given (its refusal, `*refused` set), then
// followed. Without `follow_link` a link at its name is refused either way
// (ELOOP), for a caller that opens plain files with one call and treats
// links apart.
Result<UniqueFd> OpenTreeFile(const HeldTree* tree, const std::string& file, FileInfo* info, bool follow_link = true,
                              const ProjectLinkCheck* links = nullptr, bool* refused = nullptr);
// OpenTreeFile, then the file's bytes.
Result<std::string> ReadTreeFile(const HeldTree* tree, const std::string& file, bool follow_link = true,
                                 const ProjectLinkCheck* links = nullptr, bool* refused = nullptr);

// The look at the file `file` of a tree, as ProjectLinkCheck::Check looks:
// fine when it is no symbolic link (or cannot be looked at: reading it then
// fails on its own); a link is judged where it leads. Through `tree` when it
// holds `file` (the link reached with none on its way, judged on the
// descriptor it opens; one leading nowhere passes); else by the path, with
// `links`.
Status CheckTreeLink(const HeldTree* tree, const std::string& file, const ProjectLinkCheck& links);

// Called for every entry of a held walk: its path (the held folder's path
// joined with the entry's), the entry as found, the folder held above it
// (`at`; -1 for the walk's own folder), and `err` when the entry is a
// folder that could not be opened or listed (then called a second time, as
// Walk does). SkipDir and SkipAll work as for Walk.
using HeldWalkFunc = std::function<Status(const std::string& path, const DirEntry& entry, int at, const Error* err)>;

// Walks the held folder `dir` as Walk walks a path (depth first, each
// folder's entries in byte order, the folder itself first), through the
// descriptors: each subfolder opened in the one held above it without
// following a link. A folder turned into something else since it was
// listed is given as what it is at its open (a link, a file). With
// `readers` above one, the listings of a folder's subfolders are read on
// that many workers ahead of their visit; a subfolder replaced between
// that read and its visit fails the walk ("open PATH: it changed while it
// was read"). Only for callbacks that change nothing in the tree.
Status WalkHeld(const HeldDir& dir, const HeldWalkFunc& fn, int readers = 1);

}  // namespace kilncraft::base
