// The two paths through which the state files' loaders and savers reach
// the disk (topdata/core/state_files.hpp). For the files of src/topdata/core
// and their tests.
#pragma once

#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace kilncraft::topdata {

// Where to read the state file `path`: its copy when one was written, else
// `path`. Any other path comes back unchanged.
std::string stateFileReadPath(const std::string& path);

// Where to save the state file `path`: its copy (its parent directories
// created) while copies are kept, else `path` (nothing created). Errors:
// the directory creation's.
base::Result<std::string> stateFileWritePath(const std::string& path);

// Creates the folder of the state file at `target` (stateFileWritePath's
// answer) and its missing parents, 0755: inside the project that holds it
// when a stateFilesWithin says so (base::MkdirAll with its root). Errors:
// base::MkdirAll's.
base::Status makeStateFileFolder(const std::string& target);

// Replaces the state file at `target` (stateFileWritePath's answer) with
// `data` whole, through a synced temporary file ("PATH.tmp"; 0644 when new):
// inside the project that holds it when a stateFilesWithin says so
// (base::AtomicOptions::project_root). Errors: base::WriteFileAtomic's.
base::Status writeStateFile(const std::string& target, std::string_view data);

}  // namespace kilncraft::topdata
