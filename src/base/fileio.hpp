// File-system helpers over POSIX calls: whole-file reads and writes, atomic
// replacement, directory creation and removal, sorted listings and walks
// that never follow symbolic links. Error texts read "open PATH: <reason>".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/samefile.hpp"

namespace kilncraft::base {

// The kind of a file as lstat sees it (a symbolic link is never followed).
enum class FileType { Regular, Directory, Symlink, Other };

// What Lstat/Stat report about one file.
struct FileInfo {
  FileType type = FileType::Other;
  mode_t perm = 0;        // permission bits (07777)
  int64_t size = 0;       // bytes
  int64_t mtime_ns = 0;   // modification time, nanoseconds since the Unix epoch
  // Status-change time, the same way: set by the system at every change of
  // the file (its bytes, times, mode, names); no tool sets it back.
  int64_t ctime_ns = 0;
  FileID id;              // device and inode: which file it is, by any name
  bool is_dir() const { return type == FileType::Directory; }
  bool is_regular() const { return type == FileType::Regular; }
};

// One directory entry: its name and its lstat type, and the inode number
// the listing gave (0 where none was read).
struct DirEntry {
  std::string name;
  FileType type = FileType::Other;
  ino_t ino = 0;
  bool is_dir() const { return type == FileType::Directory; }
  bool is_regular() const { return type == FileType::Regular; }
  bool is_symlink() const { return type == FileType::Symlink; }
};

// An open file descriptor, closed when the object goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  // Gives up ownership: the caller closes the descriptor.
  int release();
  // Closes now and reports close's errno (0 on success).
  int Close();

 private:
  int fd_ = -1;
};

// The sentinel wrapped by every "PATH: not a regular file" error.
const Error& ErrNotRegular();

// Opens `path` read-only (a link is followed) for reading its bytes: what it
// leads to must be a regular file. The open never blocks (O_NONBLOCK, so a
// named pipe or a device cannot stall the caller) and the type is taken from
// the open descriptor (fstat), so nothing can be swapped in between. Errors:
// "open PATH: ...", "stat PATH: ...", "read PATH: is a directory" for a
// directory (as reading it would say), else "PATH: not a regular file"
// (wrapping ErrNotRegular()). `info`, when given, receives the fstat facts.
// With `follow_link` false, a symbolic link at `path` itself is not opened:
// it fails with "open PATH: too many levels of symbolic links" (ELOOP), so a
// caller can open a plain file with one call and treat links apart.
Result<UniqueFd> OpenRegularFile(const std::string& path, FileInfo* info = nullptr, bool follow_link = true);
// OpenRegularFile of the file `name` in the folder `dir` holds open (`path`
// names it in errors); a link at `name` is followed unless `follow_link`
// is false (then ELOOP, as OpenRegularFile says). Never blocks on a FIFO or
// a device: what is not a regular file is refused, not waited on.
Result<UniqueFd> OpenRegularFileIn(int dir, const std::string& name, const std::string& path,
                                   FileInfo* info = nullptr, bool follow_link = true);
// `err`, a failure to open the entry `name` of the open folder `dir`
// (AT_FDCWD: `name` is a path) as a regular file, said as what stands there
// when that is a link, a folder or a socket: "PATH: not a regular file (a
// directory)", wrapping ErrNotRegular() and `err`; else `err` as it is.
Error NotRegularFileError(int dir, const std::string& name, const std::string& path, const Error& err);

// The mode of a new file a command is told to write (an output the user
// names, or one a command makes on the user's behalf, such as a converted
// module file), less the umask: the usual mode of a new file. A file that is
// replaced keeps its own permission bits (WriteFileAtomic).
inline constexpr mode_t kNewOutputMode = 0666;

// The file to replace when writing an output file the user named `path`,
// looked at before anything is read or written. What the kernel opens at the
// path (stat, every link followed) is judged: a directory is refused with
// "PATH: is a directory" (errno EISDIR), a device, a FIFO, a socket or a
// terminal with "PATH: not a regular file" (wrapping ErrNotRegular()):
// replacing it would destroy it and write nowhere. A symbolic link is then
// followed by its text to the end of its chain, and the answer is that
// file's resolved path, so that the new file is made beside it and renamed
// over it while the links stay. The end must be the file the kernel opens: a
// link whose text names another file or none at all (a descriptor's link in
// /proc to a deleted file reads "/x/f.json (deleted)") is refused with
// "PATH: opens a file that its link does not name (LINK -> TEXT)", and no file
// of that name is made. A link that leads nowhere yet answers the resolved
// path of the file it names, created by the write, in a directory that must
// exist ("open TARGET: no such file or directory" otherwise). A regular file,
// nothing yet or a path that cannot be looked at answer `path` itself, for
// the write to make or refuse in its own words. Errors also: "open PATH: too
// many levels of symbolic links" (and "open PATH: ..." for what else stops
// the kernel), "readlink LINK: ...", "lstat TARGET: ...", "realpath TARGET: ...".
Result<std::string> ResolveOutputFile(const std::string& path);

// Where the program itself places an output file (no path the user typed).
enum class PlacedIn {
  // The source tree: a symbolic link there is refused (a link committed to a
  // repository must not decide where the program writes).
  Source,
  // The build tree: a symbolic link there is replaced by the new file, the
  // file it led to untouched, as every build output replaces one.
  Build,
};

// Looks at `path`, where the program itself places a file (`what` names its
// kind in a refusal), before anything is read or written; the write then goes
// to `path` itself, never through a link. A directory there is refused with
// "PATH: is a directory", a device, a FIFO or a socket with "PATH: not a
// regular file" (wrapping ErrNotRegular()); a symbolic link in the source
// tree with LinkRefusal(what, path). Nothing there, a regular file, a link in
// the build tree and a path that cannot be looked at pass.
Status CheckPlacedOutput(const std::string& path, PlacedIn where, std::string_view what);

// "WHAT PATH is a symbolic link": the refusal of a link standing where the
// program places a file of its own in the source tree ("extraction target",
// "module file"), which it never writes through.
Error LinkRefusal(std::string_view what, std::string_view path);

// The whole contents of a regular file (OpenRegularFile); errors "open
// PATH: ...", "read PATH: ..." or "PATH: not a regular file".
Result<std::string> ReadFile(const std::string& path);
// The failure to remove what stands at the name `tmp` of a replacement's
// temporary before the replacement writes it (errno `err`): "remove TMP:
// WHY", and for a folder there (EISDIR) a line "hint: the folder is in the
// way of the temporary file this write makes; remove it or move it
// elsewhere" (TempFolderHint). Every atomic replacement fails so there.
Error TempRemovalFailure(const std::string& tmp, int err);
// The hint line on a folder at the name of a replacement's temporary:
// "hint: the folder is in the way of the temporary file this write makes;
// remove it or move it elsewhere".
std::string_view TempFolderHint();
// The warning of a run that writes nothing through the temporary `tmp` and
// finds a folder at its name: "warning: TMP is a folder, not a temporary
// file a build writes; it is kept", with TempRemovalFailure's hint line.
std::string TempFolderKeptWarning(const std::string& tmp);
// Why a read of a file failed, without the path its error names: "not a
// regular file", or the system's reason ("no such file or directory", "is a
// directory"); another error's text as it is. For a message that names the
// path itself (a finding, ReadFailure).
std::string ReadFailureReason(const Error& err);
// ReadFile's failure on `path` under the context "read PATH", the path said
// once: "read a.json: not a regular file"; the cause stays attached
// (IsNotExist and ErrNotRegular() answer through it).
Error ReadFailure(const std::string& path, const Error& err);
// ReadFile, giving what the open file is in `info` too (its identity: a
// reader that must know which files it read needs no second look).
Result<std::string> ReadFile(const std::string& path, FileInfo* info);
// At most the first `max` bytes of a regular file, with ReadFile's errors.
Result<std::string> ReadFileHead(const std::string& path, size_t max);
inline constexpr size_t kReadAll = static_cast<size_t>(-1);
// The rest of the open file `fd`, at most `max` bytes (named `path` in
// errors: "read PATH: ..."); `size_hint`, when known, saves growing the result.
Result<std::string> ReadRest(int fd, const std::string& path, int64_t size_hint = 0, size_t max = kReadAll);
// ReadRest of the whole rest in slices of a few MiB, looking at the run's
// cancellation before each (ErrCancelled()): for a file that may be huge (a
// record of millions of entries), whose reading must not outlast a
// cancellation.
Result<std::string> ReadRestUnlessCancelled(int fd, const std::string& path, int64_t size_hint);
// Reads up to `out.size()` bytes of the open file `fd` (named `path` in
// errors: "read PATH: ..."), retrying short reads; fewer only at its end.
// Returns the number read.
Result<size_t> ReadUpTo(int fd, const std::string& path, std::span<char> out);
// Writes all of `data` to the open file `fd`, retrying short writes; errors
// "write PATH: ...".
Status WriteFull(int fd, const std::string& path, std::string_view data);
// Creates or truncates `path` (permissions `mode` less the umask) and writes `data`.
Status WriteFile(const std::string& path, std::string_view data, mode_t mode = 0644);

// WriteFile for bytes made a part at a time: the text appended to buffer()
// goes to the file whenever FlushIfFull finds `flush_at` bytes or more
// there, and the rest at Close, so one buffer of about that size serves the
// whole file. Errors are WriteFile's ("open PATH: ...", "write PATH: ...",
// "close PATH: ..."); a file dropped before Close keeps what was written.
//
//   auto out = FileAppender::Create(path);
//   for (...) {
//     out->buffer() += line;
//     if (auto st = out->FlushIfFull(); !st) return st;
//   }
//   return out->Close();
class FileAppender {
 public:
  static constexpr size_t kDefaultFlushAt = size_t{256} << 10;
  static Result<FileAppender> Create(const std::string& path, mode_t mode = 0644, size_t flush_at = kDefaultFlushAt);
  // Create of the file `name` in the folder `dir` holds open (openat; a
  // link at the name is refused), named `path` in errors.
  static Result<FileAppender> CreateIn(int dir, const std::string& name, const std::string& path, mode_t mode = 0644,
                                       size_t flush_at = kDefaultFlushAt);

  std::string& buffer() { return buf_; }
  Status FlushIfFull() { return buf_.size() < flush_at_ ? Status{} : Flush(); }
  // Appends `data`, or (at least `flush_at` bytes with the buffer) flushes
  // and writes it directly: a large text is not copied.
  Status Append(std::string_view data);
  // Writes out what the buffer holds and empties it (its memory is kept).
  Status Flush();
  // Flushes and closes the file.
  Status Close();

 private:
  FileAppender(std::string path, UniqueFd fd, size_t flush_at);

  std::string path_;
  UniqueFd fd_;
  std::string buf_;
  size_t flush_at_;
};
// Flushes the entries of directory `dir` (names created, renamed or removed
// in it) to the disk; errors "open DIR: ..." or "sync DIR: ...". A file
// replaced atomically is durable once its directory is synced: a caller
// writing many files syncs each directory once, after its files. With
// `project_root`, `dir` is a folder of that project, opened as
// ProjectLinkCheck::OpenDir opens it (its refusal is the error).
Status SyncDir(const std::string& dir, const std::string& project_root = {});

// How WriteFileAtomic creates the new file; the one place for the naming,
// mode and syncing choices of atomic writes. The temporary file is the
// sibling path + tmp_suffix: a leftover one is removed first, and the new one
// is created exclusively (never written through a link), synced before the
// rename and removed on every failure.
//
// With `random_name` the temporary file is instead ".tmp-<random digits>" in
// the target's directory, created exclusively under a fresh name (a name in
// use is never reused or removed), as the depot places blobs: several
// writers of one target each write their own file and the last rename wins.
//
// A regular file that is replaced passes its permission bits (read, write,
// execute; not set-user-ID, set-group-ID or sticky) to the new one (set on
// the temporary file before the rename, whatever the umask): a file its
// owner kept private stays private. Where the process may (as root), it
// also passes its owner and group on, so its owner can still read it;
// where it may not, the new file is the writer's. A symbolic link that is
// replaced passes nothing; a new file gets `mode` less the umask.
//
// With `project_root`, the file is one the program places itself inside
// that project: the target's folder is opened first, from the root a folder
// at a time (ProjectLinkCheck::OpenDir, whose refusal of a link leading out
// of the project is the error of the Create step), and every step after it
// (the look at the replaced file, the temporary file, its removal and the
// rename) goes through that open folder, never through the path again: a
// link swapped in on the way after the check cannot lead the file out.
struct AtomicOptions {
  mode_t mode = 0644;               // permissions of a new file, less the umask; kept after the rename
  std::string tmp_suffix = ".tmp";  // must not be empty (unless random_name)
  bool random_name = false;         // ".tmp-<digits>" beside the target instead of path + tmp_suffix
  bool sync = true;                 // fsync the new file before the rename
  bool no_replace = false;          // the rename never replaces an existing target (RenameNoReplace)
  // The replacement runs to its end even once the run is cancelled (which
  // otherwise stops it before the rename, leaving the target as it was): for
  // a file that puts a record back in line with what the run already did,
  // which a cancelled run must leave true.
  bool finish_when_cancelled = false;
  // The root of the project the file is placed in (see above); empty: the
  // path is taken as it is.
  std::string project_root;
  // What a file already at the target must be for this write to replace it:
  // an output of this program, known by its JSON shape or its header. Called
  // with a non-empty regular file there, open for reading (`path` names it);
  // its error is the refusal (OutputRefusal) and the target stays as it was.
  // Empty: any file is replaced.
  std::function<Status(int fd, const std::string& path)> replaces_only;
};

// The refusal to replace a file that is not the output `what` (a "HAK
// manifest"): "WHAT PATH is no WHAT (WHY); refusing to replace it",
// wrapping ErrOutputRefused().
Error OutputRefusal(std::string_view what, const std::string& path, const Error& why);
// The sentinel every OutputRefusal wraps: a writer tells its refusal of a
// file of the user's (the whole message, with a hint) from a failed step.
const Error& ErrOutputRefused();
// The hint line of such a refusal: "hint: the WHO at that name; move what
// stands there out of FOLDER, or point SETTING at a name of its own" (WHO
// says what the build keeps there: "HAK build writes an archive").
std::string OutputPlaceHint(std::string_view who, std::string_view folder, std::string_view setting);
// `err` and OutputPlaceHint's line on a line of its own when `err` is such
// a refusal (the whole message of a writer then); nothing otherwise.
std::optional<Error> RefusalWithPlaceHint(const Error& err, std::string_view who, std::string_view folder,
                                          std::string_view setting);
// AtomicOptions::replaces_only for an output `what` known by its text (a
// JSON record): the file there is read (at most `max` bytes; a larger file
// is no such output) and `decodes` must accept the text.
std::function<Status(int, const std::string&)> ReplacesOnlyText(std::string what,
                                                               std::function<Status(std::string_view)> decodes,
                                                               size_t max = size_t{64} << 20);
// AtomicOptions::replaces_only for an output `what` known by its first
// bytes (an archive's header): the file there must begin with `head`.
std::function<Status(int, const std::string&)> ReplacesOnlyHead(std::string what, std::string head);

// The prefix of the temporary names of random_name placements.
inline constexpr std::string_view kRandomTempPrefix = ".tmp-";

// Gives the new file `fresh`, about to be renamed over `path`, the owner,
// group and permission bits of the regular file at `path`, when there is one
// (a link there is not followed: the rename replaces the link itself), as
// WriteFileAtomic does. For files another program made. Errors "open FRESH:
// ...", "chown FRESH: ...", "chmod FRESH: ...".
Status KeepReplacedMode(const std::string& path, const std::string& fresh);

// The step at which an atomic replacement failed.
enum class AtomicStep { RemoveStale, Create, Write, Sync, Close, Rename };

// A failed atomic replacement: the step and its error ("open PATH.tmp: ...",
// "rename PATH.tmp PATH: ...", or what the content writer returned).
struct AtomicError {
  AtomicStep step;
  Error error;
};

// Streams the new content into the open temporary file `fd`; `tmp_path` is
// its name for messages.
using AtomicContent = std::function<Status(int fd, const std::string& tmp_path)>;

// Replaces `path` atomically with what `content` writes: readers see the old
// file or the whole new one, never a part.
std::expected<void, AtomicError> WriteFileAtomic(const std::string& path, const AtomicContent& content,
                                                 const AtomicOptions& options = {});
// WriteFileAtomic into the folder `dir` the caller holds open (as
// ProjectLinkCheck::OpenDir gives it): the target is the last element of
// `path` in that folder, every step goes through `dir`, and `path` names
// the files in messages (`options.project_root` is not looked at). For a
// caller that made the folder itself, so that it is opened once.
std::expected<void, AtomicError> WriteFileAtomicIn(int dir, const std::string& path, const AtomicContent& content,
                                                   const AtomicOptions& options = {});
// The content writer of bytes already in memory (`data` must outlive it).
AtomicContent AtomicData(std::string_view data);
// WriteFileAtomic with `data` as the content; the error is the failed step's.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644,
                       std::string_view tmp_suffix = ".tmp");
// WriteFileAtomic, unless `path` already is what it would leave there: a
// regular file of one name (no link) holding exactly `data` (its permission
// bits are what a replacement would keep). Then that file stays as it is
// (the same inode and time stamps, nothing synced again) and only a leftover
// temporary file is removed ("remove PATH.tmp: ..."). True when it wrote.
// For outputs rebuilt far more often than they change.
Result<bool> WriteFileAtomicIfChanged(const std::string& path, std::string_view data, mode_t mode = 0644,
                                      std::string_view tmp_suffix = ".tmp");
// WriteFileAtomicIfChanged with the options of the replacement (the mode
// and the temporary suffix are taken from them; `random_name` is not for
// this form). With `project_root`, the look at the file and the removal of a
// leftover go through the open folder as well.
Result<bool> WriteFileAtomicIfChanged(const std::string& path, std::string_view data, const AtomicOptions& options);
// WriteFileAtomicIfChanged into the folder `dir` the caller holds open, as
// WriteFileAtomicIn writes: every step goes through `dir`.
Result<bool> WriteFileAtomicIfChangedIn(int dir, const std::string& path, std::string_view data,
                                        const AtomicOptions& options);
// Renames `from` to `to` unless something (a dangling link included) exists
// at `to`: renameat2 with RENAME_NOREPLACE, or link and unlink where the file
// system refuses the flag. An existing target fails with "rename FROM TO:
// file exists" (IsExist) and both files stay as they were.
Status RenameNoReplace(const std::string& from, const std::string& to);
// RenameNoReplace of the names `from` and `to` in the folder `dir` the
// caller holds open; `shown_from` and `shown_to` name them in messages.
Status RenameNoReplaceIn(int dir, const std::string& from, const std::string& to, const std::string& shown_from,
                         const std::string& shown_to);
// Puts the tree at `from` in the place of `to` and removes what stood at
// `to` before (both in one directory, or at least on one file system).
// Where the file system exchanges two names atomically (renameat2 with
// RENAME_EXCHANGE) readers see the old tree or the new one at `to`, never
// neither; elsewhere the old tree is moved aside (`to` + ".old") first and
// put back when the move of `from` fails. Errors: "rename FROM TO: ..." and
// the removal's.
Status ReplaceDir(const std::string& from, const std::string& to);
// ReplaceDir without the removal: the answer is where the old tree now is
// (`from`, or `to` + ".old"), for the caller to remove, or "" when there was
// none at `to`.
Result<std::string> SwapInDir(const std::string& from, const std::string& to);
// Creates `path` and its missing parents; an existing directory is fine.
// With `project_root`, `path` is a folder of that project, made as
// ProjectLinkCheck::OpenDir makes it: no folder is made through a link
// leading out of the project.
Status MkdirAll(const std::string& path, mode_t mode = 0755, const std::string& project_root = {});
// Removes `path` and everything below it without following links; a missing path is fine.
Status RemoveAll(const std::string& path);
// Creates a fresh directory (mode 0700) in $TMPDIR, else /tmp, named
// `pattern` with a final "*" (or, without one, its end) replaced by the
// owner tag and a unique random part;
// errors "mkdirtemp PATH: ...".
// The name carries the owner's OwnerTag ("dkh-topdata-validate-4242.81234-Ab3xYz"):
// trees of earlier runs whose owner is gone are removed first. The tree is
// registered for removal when the run ends (cancel.hpp); remove it earlier
// with RemoveTemp.
Result<std::string> MkdirTemp(std::string_view pattern);
// MkdirTemp in `dir` instead of $TMPDIR.
Result<std::string> MkdirScratch(const std::string& dir, std::string_view pattern);
// Removes a registered temporary path (RemoveAll) and, once it is gone,
// drops it from the register.
Status RemoveTemp(const std::string& path);
// lstat: facts about `path` itself, a symbolic link not followed; errors "lstat PATH: ...".
Result<FileInfo> Lstat(const std::string& path);
// Lstat of the entry `name` of the open folder `dir` (`path` names it in
// errors: "lstat PATH: ...").
Result<FileInfo> LstatIn(int dir, const std::string& name, const std::string& path);
// stat: facts about the file `path` leads to; errors "stat PATH: ...".
Result<FileInfo> Stat(const std::string& path);
// The text of the symbolic link `path` (readlink); errors "readlink PATH: ...".
Result<std::string> ReadLink(const std::string& path);
// The absolute path `path` leads to, every link resolved (realpath);
// errors "realpath PATH: ...".
Result<std::string> RealPath(const std::string& path);
// `path` made absolute against the working directory, cleaned.
std::string AbsoluteClean(const std::string& path);
// The forms by which two places are compared: `path` absolute and clean
// and, when it differs, its real form: the real path of its deepest
// existing part joined with the rest (a link on the way counts even before
// the path itself is made).
std::vector<std::string> PathForms(const std::string& path);
// What every refusal "PATH: link points outside the project (TARGET)"
// carries (Error::As), for a caller that says what to do about it: the link
// as the refusal names it, and where it leads, resolved.
struct LinkOutsideProject {
  std::string link;
  std::string target;
};

// For a symbolic link `path` inside a project whose resolved root is `root`
// (RealPath of the project root): fails with "PATH: link points outside the
// project (TARGET)" when the link's resolved target lies outside the root.
// A link that leads nowhere (dangling, a loop) passes; opening it fails on
// its own.
Status CheckLinkWithin(const std::string& path, const std::string& root);

// CheckLinkWithin against one project root, resolved (RealPath) once, when
// the first link turns up; safe on several threads at once. Every tree read
// from a project goes through one of these, so that no link leads out of it:
//
//   const base::ProjectLinkCheck links(proj.Root);
//   if (auto st = links.Check(path); !st) return st;      // one file
//   if (auto st = links.CheckWay(path); !st) return st;   // a file and the folders above it
//   if (auto st = links.CheckTree(dir); !st) return st;   // a whole tree first
//   auto fd = links.OpenDir(dir, /*create=*/true);         // a folder to place files in
class ProjectLinkCheck {
 public:
  explicit ProjectLinkCheck(std::string root) : root_(std::move(root)) {}
  ProjectLinkCheck(const ProjectLinkCheck&) = delete;
  ProjectLinkCheck& operator=(const ProjectLinkCheck&) = delete;
  // Fine when `path` itself is not a symbolic link (or cannot be looked at:
  // opening it then fails on its own); a link is CheckLink's.
  Status Check(const std::string& path) const;
  // CheckLinkWithin of `path`, already known to be a symbolic link;
  // "resolve project root: %w" when the root cannot be resolved.
  Status CheckLink(const std::string& path) const;
  // CheckLink of the file or folder open as `fd`, reached through the link
  // `link`: judged where the descriptor is (DescriptorPath), not by the
  // link's path again, so what is checked is what is read.
  Status CheckOpened(int fd, const std::string& link) const;
  // CheckLink of every symbolic link on the way from the root to `path`:
  // each folder below the root that holds `path`, and `path` itself, as far
  // as they exist. A file the program places in the project goes nowhere
  // else: a link there that leads out of the project is refused, naming it.
  // `path` and the root are spelled alike (both absolute, or both relative
  // to the working directory); a path not below the root passes (it is
  // where the configuration, not a link, puts it). A look before the work,
  // for a clear early refusal: the write itself holds its folder open
  // (OpenDir; AtomicOptions::project_root).
  Status CheckWay(const std::string& path) const;
  // CheckLink of every symbolic link at or below `dir` (walked without
  // following links, in walk order); the first refused one is the error. A
  // missing `dir` and directories that cannot be listed pass: their readers
  // report them in their own words.
  Status CheckTree(const std::string& dir) const;
  // Opens the folder `dir`, where the program places files of its own, for
  // placing them through the descriptor (openat, renameat): from the root a
  // folder at a time, each one opened in the one held above it. A folder
  // that is a symbolic link is followed, and the folder it opens must lie
  // inside the project (going up from it meets the root), else CheckLink's
  // refusal naming that link; so what is checked is what is held, and a link
  // swapped after the check changes nothing. A link that stays inside works
  // as any folder. With `create`, a missing folder is made (`mode` less the
  // umask) in the folder held above it. `dir` and the root are spelled alike
  // (CheckWay); a `dir` not below the root is opened (and made, MkdirAll) as
  // it is. Errors name the folder that failed: "open DIR: ...", with
  // `create` "mkdir DIR: ..." (a file or a link leading nowhere in its
  // place: "not a directory", "file exists").
  Result<UniqueFd> OpenDir(const std::string& dir, bool create = false, mode_t mode = 0755) const;
  // Check of `path`, then ReadFile of it, with one open for a plain file:
  // only a path that is a link at the open is looked at further. A refusal
  // is returned as it is and sets `*refused`; a read error is ReadFile's.
  Result<std::string> ReadFile(const std::string& path, bool* refused) const;

 private:
  std::string root_;
  mutable std::once_flag resolved_;
  mutable Result<std::string> real_;
};

// Whether an entry of a folder a build clears is one that build writes
// there: `rel` is its path below the folder ('/'-separated), `entry` its name
// and lstat type. A folder it accepts is looked into; one it refuses is the
// refusal, whatever it holds. An error (a file that could not be read to
// judge it) ends the look or the clear with that error: a read error is said
// as one, never taken for a file of someone else's.
using OwnEntry = std::function<Result<bool>(std::string_view rel, const DirEntry& entry)>;

// Where the open file or folder `fd` is, as the kernel names it now (its
// real path); `fallback` when the kernel does not tell.
std::string DescriptorPath(int fd, const std::string& fallback);

// For tests: `hook` (empty: none) is called with the folder's path as a
// HeldDir is opened (after a caller's look by name), once it is held, and
// again between the look at a held folder and the first removal through it,
// so a test can swap links or folders there. HeldDir is in held_dir.hpp.
void SetHeldFolderHookForTest(std::function<void(const std::string&)> hook);
// Calls the test hook, when one is set, with `path`.
void HeldFolderHook(const std::string& path);
// The folder `rel` ('/'-separated; "" or "." for `at` itself) below the
// open folder `at` (shown as `shown` in messages), each step opened in the
// one above it without following a link; with `create` missing folders are
// made (`mode` less the umask). Errors "open PATH: ...", "mkdir PATH: ...".
Result<UniqueFd> OpenFolderBelow(int at, const std::string& shown, std::string_view rel, bool create,
                                 mode_t mode = 0755);
// A symbolic link that leads nowhere (a drive not mounted, a loop), and
// where its text points (made absolute and cleaned).
struct LinkNowhere {
  std::string link;
  std::string target;
};
// The first link on the way from the project root `root` to `path` (each
// folder below the root that holds it, then `path` itself) that leads
// nowhere; none when each link there leads somewhere, or something on the
// way is missing before one is met (a plain missing folder). Of a `path`
// not below the root, only `path` itself is looked at.
std::optional<LinkNowhere> LinkNowhereOnWay(const std::string& root, const std::string& path);
// True when something (a dangling link included) exists at `path`.
bool Exists(const std::string& path);
// True when `path` itself is a directory (a link to one is not).
bool IsDir(const std::string& path);
// True when `path` itself is a regular file (a link to one is not).
bool IsRegular(const std::string& path);
// The entries of `dir` (without "." and "..") in byte order of their names.
Result<std::vector<DirEntry>> ReadDirSorted(const std::string& dir);
// ReadDirSorted of the folder `folder` holds open (named `dir` in errors).
Result<std::vector<DirEntry>> ReadDirSortedIn(int folder, const std::string& dir);

// The sentinel a walk callback returns to skip a directory (or the rest of a file's directory).
const Error& SkipDir();
// The sentinel a walk callback returns to end the walk without an error.
const Error& SkipAll();

// Called for every path of a walk. `entry` is null only when the root cannot be lstat'ed; `err` is
// non-null when lstat of the root or the listing of directory `path` failed (then called a second time).
using WalkFunc = std::function<Status(const std::string& path, const DirEntry* entry, const Error* err)>;

// Depth-first walk of `root` in byte order; links are reported, never followed.
// A callback error stops the walk and is returned; SkipDir / SkipAll are handled as their names say.
// With `readers` above one, the listings of a directory's subdirectories are read on that many
// workers at once, ahead of their visit (the callback still runs on the caller, in order): only for
// callbacks that change nothing in the tree.
Status Walk(const std::string& root, const WalkFunc& fn, int readers = 1);

}  // namespace kilncraft::base
