// The build directory as module extract sees it: its files, walked through
// the folder held, the asides a stopped consumption left, and an archive
// named whole.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/held_dir.hpp"

namespace kilncraft::pipeline {

// The private name an archive being consumed is moved aside to, in its
// folder: ".NAME.consumed-PID", or, for a name too long to take that within
// a file name's 255 bytes, its first bytes, "~" and a digest of the whole
// name in place of NAME.
std::string consumedAsideName(const std::string& name, pid_t pid);

// What the walk of the build directory found: the files (relative, "/"
// separators, in walk order; the build lock and consumption asides are none
// of them), and the warning lines about the asides it met.
struct buildDirListing {
  std::vector<std::string> files;
  std::vector<std::string> notes;
};

// The files under the build directory held as `build` (named `buildDir`),
// walked through it in byte order, depth-first, never following a link
// ("scan build directory DIR: ..."). An aside a consumption could have
// left (named after an archive one of `patterns`, build-relative, matches
// as a ".mod" or ".hak", in that archive's folder, a regular file beginning
// as an archive of its extension does) whose process is gone is put back
// under its name when that is free, else named and kept; every other entry
// of an aside's name (a user's file, a link, a folder, one whose process
// id runs) is named and kept (this runs under the build lock).
base::Result<buildDirListing> buildDirFiles(const base::HeldDir& build, const std::string& buildDir,
                                            const std::vector<std::string>& patterns);

// A pattern without wildcards names one file: true when it is a regular
// file as the builds wrote it, looked up through the held build directory
// (a link in the project on the way is followed, as the writers follow it).
bool literalArchiveThere(const base::HeldDir& build, const std::string& buildDir, const std::string& pattern);

}  // namespace kilncraft::pipeline
