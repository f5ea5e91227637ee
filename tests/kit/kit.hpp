// The test kit: scratch directories under TMPDIR, whole-file reads, guards
// for the working directory and environment variables, an unprivileged
// child, and the locations CTest hands to every test.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kilncraft::testkit {

// The source tree (KILNCRAFT_SOURCE_DIR) and the built program
// (KILNCRAFT_BIN), both set in the environment of every test CTest runs.
// When a test program is started by hand without them, the test fails
// naming the variable and the result is empty.
std::string SourceDir();
std::string ProgramPath();

// A fresh directory under the temporary directory (TMPDIR, else /tmp),
// created 0700 and removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `rel` inside the directory.
  std::string operator()(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes `data` to `rel` with permissions `mode`, creating parent folders;
  // returns the file's path.
  std::string Write(const std::string& rel, const std::string& data, mode_t mode = 0644) const;

 private:
  std::string path_;
};

// The whole content of a file; empty when it cannot be read.
std::string Slurp(const std::string& path);

// What stands at `path`, a link not followed: "absent", "file",
// "directory", "link", "fifo", "char device", "block device" or "socket".
std::string KindOf(const std::string& path);

// The names in the directory `dir`, in byte order; none when it cannot be
// listed (or is not there).
std::vector<std::string> Names(const std::string& dir);

// The permission bits of what stands at `path` (a link not followed); 0
// when nothing does.
mode_t PermOf(const std::string& path);

// Outputs that are not plain files, made in the scratch directory `dir`
// (created when missing) for the tests of commands that write a file the
// user names:
//   fifo      a named pipe
//   device    a character device with the numbers of /dev/null (as root,
//             as the tests run; never the system's own)
//   link      a symbolic link to "target", a file holding "old\n" (0644)
//   dangling  a symbolic link to "made", where nothing is yet
//   dir       an empty directory
//   to-dir    a symbolic link to "dir"
//   private   a file holding "old\n" that only its owner may read (0600)
// A failure to make one fails the test.
void MakeOddOutputs(const std::string& dir);

// Makes a Unix-domain socket at `path` (bound, then its descriptor closed:
// the socket file stays). A failure to make it fails the test.
void MakeSocket(const std::string& path);

// The umask the tests of MakeOddOutputs's outputs set (UmaskGuard), under
// which a new file a command is told to write (0666 less the umask) differs
// from 0644.
inline constexpr mode_t kOddOutputsUmask = 002;

// The outputs of MakeOddOutputs that every such command refuses, before
// anything is read: the refusal reads "PATH: <why>", and `kind` (KindOf)
// stays at the path.
struct RefusedOutput {
  const char* name;
  const char* why;
  const char* kind;
};
inline constexpr RefusedOutput kRefusedOutputs[] = {
    {"fifo", "not a regular file", "fifo"},
    {"device", "not a regular file", "char device"},
    {"dir", "is a directory", "directory"},
    {"to-dir", "is a directory", "link"},
};

// The outputs of MakeOddOutputs that such a command writes: `file` gets
// what a plain output gets, with permissions `perm` (a replaced file keeps
// its own, a new one is 0666 less kOddOutputsUmask), and `kind` stays at the
// output.
struct WrittenOutput {
  const char* name;
  const char* file;
  const char* kind;
  mode_t perm;
};
inline constexpr WrittenOutput kWrittenOutputs[] = {
    {"link", "target", "link", 0644},
    {"private", "private", "file", 0600},
    {"dangling", "made", "link", 0664},
};

// Sets the process's umask for the life of the guard; children started
// meanwhile inherit it.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask);
  ~UmaskGuard();
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;

 private:
  mode_t old_;
};

// Makes `dir` the working directory for the life of the guard.
class CurrentDir {
 public:
  explicit CurrentDir(const std::string& dir);
  ~CurrentDir();
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;

 private:
  std::string saved_;
};

// Sets (or, with nullopt, removes) an environment variable for the life of
// the guard.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Runs `body` in a forked child with the identity of user and group 65534
// (root ignores permission bits) and returns the text it produced. When the
// tests already run unprivileged the child keeps its identity. A child that
// cannot drop its privileges, or cannot enter the temporary directory after
// dropping them, yields a text saying so instead.
std::string RunAsNobody(const std::function<std::string()>& body);

// Lowers the open-file limit of this process (a forked child's, such as
// RunAsNobody's) so that `spare` more files can be opened and no more.
void LeaveDescriptors(int spare);

// Runs `body` on a thread with a stack of `bytes` and waits for it. Input
// nested to the readers' full depth limit recurses deeper than a sanitizer
// build's frames fit in the default 8 MiB.
void RunOnStack(size_t bytes, const std::function<void()>& body);

// Every path below `root` (directories too) with the bytes of each file
// ("<dir>" for a directory): a snapshot to compare before and after a run.
std::map<std::string, std::string> treeSnapshot(const std::string& root);

// The paths added ("+"), removed ("-") or changed ("~") from `before` to
// `after`, one a line; "" when the trees are alike. With `emptyDirsOk`, new
// directories that hold no file are no change.
std::string treeChanges(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after, bool emptyDirsOk = false);

}  // namespace kilncraft::testkit
