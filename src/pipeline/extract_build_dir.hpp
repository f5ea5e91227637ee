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

// An aside of an archive a pattern names whose id no process can have
// (".dhmini.mod.consumed-99999999999", an id written with a leading zero):
// no consumption left it, so none puts it back; it is kept, and named where
// the archive's pattern matches nothing (idlessAsideHint), else warned of
// (idlessAsideWarning).
struct idlessAside {
  std::string archive;  // the archive's path below the build directory, "/" separators
  std::string path;     // the aside, as shown
  std::string id;       // as written
};
// "warning: PATH is kept: it is named as an archive a stopped run moved
// aside while consuming it, but no process can have its id (ID)", and a
// hint line saying how to end the warning: rename it back to ARCHIVE if it
// is that archive, else remove it.
std::string idlessAsideWarning(const idlessAside& a);
// "hint: PATH is the name a stopped run moves ARCHIVE aside to, but no
// process can have its id (ID); if it is that archive, rename it back to
// ARCHIVE".
std::string idlessAsideHint(const idlessAside& a);

// What the walk of the build directory found: the files (relative, "/"
// separators, in walk order; the build lock and consumption asides are none
// of them), the warning lines about the asides it met, and the asides whose
// id no process can have.
struct buildDirListing {
  std::vector<std::string> files;
  std::vector<std::string> notes;
  std::vector<idlessAside> idless;
};

// The files under the build directory held as `build` (named `buildDir`),
// walked through it in byte order, depth-first, never following a link
// ("scan build directory DIR: ..."). Only an entry of an aside's name in
// the folder of an archive one of `patterns` (build-relative) names is
// looked at: one a consumption could have left (a ".mod" or ".hak", a
// regular file beginning as an archive of its extension does) whose process
// is gone is put back under its name when that is free, else named and
// kept; every other one (a user's file, a link, a folder, one whose process
// id runs) is named and kept, one whose id no process can have listed in
// `idless` (this runs under the build lock). An entry of an aside's name
// whose archive no pattern names is no business of the extraction's: it is
// kept without a word.
base::Result<buildDirListing> buildDirFiles(const base::HeldDir& build, const std::string& buildDir,
                                            const std::vector<std::string>& patterns);

// A pattern without wildcards names one file: true when it is a regular
// file as the builds wrote it, looked up through the held build directory
// (a link in the project on the way is followed, as the writers follow it).
bool literalArchiveThere(const base::HeldDir& build, const std::string& buildDir, const std::string& pattern);

}  // namespace kilncraft::pipeline
