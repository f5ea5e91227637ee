// The single steps by which base opens folders and judges outputs below a
// folder it holds: shared by the atomic writes (fileio.cpp) and the held
// folders (held_dir.cpp). Not for use outside base.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "base/errors.hpp"
#include "base/fileio.hpp"

namespace kilncraft::base {

// The file information of `st`.
FileInfo InfoOf(const struct stat& st);

// How a folder is opened to be held.
inline constexpr int kOpenFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Whether the open folder `fd` is the folder `root` describes (fstat) or
// lies below it. Any failure answers no.
bool HeldWithin(int fd, const struct stat& root);

// The step a failed open of a folder (`err`, its errno) names: with
// `create`, "mkdir" where what stands at its place keeps a folder from being
// made there (a file, a link leading nowhere), else "open", the step that
// failed (too many open files, no right to read it) of a folder that may
// well exist.
const char* FolderOpenStep(bool create, int err);

// The folder `name` in the open folder `at`, opened (`way` is its path in
// messages): a folder that is a symbolic link is followed and must stay
// within `root`; with `create` a missing one is made (`mode`). Errors
// "open WAY: ...", "mkdir WAY: ...", "WAY: link points outside the project
// (TARGET)".
Result<UniqueFd> OpenFolderIn(int at, const std::string& name, const std::string& way, bool create, mode_t mode,
                              const struct stat& root);

// `fd` when it is open on a regular file (its facts to `info`), else
// OpenRegularFile's refusal of what it is ("read PATH: is a directory",
// "PATH: not a regular file").
Result<UniqueFd> KeepRegularFile(UniqueFd fd, const std::string& path, FileInfo* info);

// ReadDirSorted of the folder open as `folder` (named `dir` in errors),
// read from that descriptor, which is closed once read.
Result<std::vector<DirEntry>> ReadDirSortedOf(UniqueFd folder, const std::string& dir);

// The refusal of options.replaces_only of the regular file `name` in the
// open folder `dir` (shown as `path`); a missing or empty file passes.
Status CheckReplaceableIn(int dir, const std::string& name, const std::string& path, const AtomicOptions& options);

}  // namespace kilncraft::base
