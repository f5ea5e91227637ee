// The two paths through which the state files' loaders and savers reach
// the disk (topdata/core/state_files.hpp). For the files of src/topdata/core
// and their tests.
#pragma once

#include <string>

#include "base/errors.hpp"

namespace kilncraft::topdata {

// Where to read the state file `path`: its copy when one was written, else
// `path`. Any other path comes back unchanged.
std::string stateFileReadPath(const std::string& path);

// Where to save the state file `path`: its copy (its parent directories
// created) while copies are kept, else `path` (nothing created). Errors:
// the directory creation's.
base::Result<std::string> stateFileWritePath(const std::string& path);

}  // namespace kilncraft::topdata
