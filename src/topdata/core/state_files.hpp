// The files a compile saves in its topdata source directory: the lockfiles
// (every file named exactly "lock.json" below "data") and the TLK state
// (".tlk_state.json"). Their loaders and savers reach the disk through two
// paths (internal/state_paths.hpp), so that a trial compile can keep its
// saves to itself:
//
//   const stateFileCopies copies(sourceDir, scratch + "/state");
//   ... compile: saves land in the copies; a read takes the copy once one
//   ... was written, else the source file; the source tree is never written
//
// While a stateFileCopies object lives, every state file of its source
// directory is saved to the same relative path inside its copy directory.
// Without one the paths are the files themselves. Paths are compared as
// given: callers join them from the same source directory.
//
// A compile that saves the files in place says which project holds its
// source directory (stateFilesWithin): they are then saved through folders
// held open from the project root on, so that a folder that is, or is
// swapped into, a link leading out of the project never takes them there
// (base::AtomicOptions::project_root):
//
//   const stateFilesWithin placed(sourceDir, proj.Root);
#pragma once

#include <string>

#include "base/errors.hpp"

namespace kilncraft::topdata {

class stateFilesWithin {
 public:
  // `sourceDir` and `projectRoot` are spelled alike (project::Project's
  // paths are joined from its root).
  stateFilesWithin(const std::string& sourceDir, std::string projectRoot);
  ~stateFilesWithin();
  stateFilesWithin(const stateFilesWithin&) = delete;
  stateFilesWithin& operator=(const stateFilesWithin&) = delete;
};

class stateFileCopies {
 public:
  // `sourceDir` must not have copies already.
  stateFileCopies(const std::string& sourceDir, const std::string& copyDir);
  ~stateFileCopies();
  stateFileCopies(const stateFileCopies&) = delete;
  stateFileCopies& operator=(const stateFileCopies&) = delete;

 private:
  std::string sourceDir_;
};

}  // namespace kilncraft::topdata
