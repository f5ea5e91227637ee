// The steps of a lockfile save (topdata/core/lockfile.hpp): the key order of
// the file on disk and the written text; and the walk that gathers the
// lock data of every lockfile below a directory. For the files of
// src/topdata/core and their tests.
#pragma once

#include <string>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/lockfile.hpp"

namespace kilncraft::topdata {

// The key order of a saved lockfile: the keys of the existing file that
// `data` still holds, in the file's order (a key standing there twice keeps
// its first place), then the others in byte order.
base::Result<std::vector<std::string>> orderedLockfileKeys(const std::string& path, const lockData& data);

// The member names of the file's top-level object in document order, each
// once. Errors: the read error (a missing file included), "%s must contain a
// JSON object", the JSON reader's syntax error.
base::Result<std::vector<std::string>> readLockfileKeyOrder(const std::string& path);

// The written form of a lockfile; an empty `newline` counts as LF.
base::Result<std::string> marshalOrderedLockfile(const std::vector<std::string>& keys, const lockData& data,
                                                 const std::string& indent, const std::string& newline,
                                                 bool finalNewline);

// The lock data of every file named "lock.json" below `dir`; a key keeps the
// id of the first file the walk meets. A missing `dir` gives empty data.
base::Result<lockData> collectReferenceLockIDs(const std::string& dir);

}  // namespace kilncraft::topdata
