// Dataset discovery: which directories and files of the topdata data
// directory are datasets, what each is called, which 2DA it becomes and
// which lock, modules and global files belong to it.
//
//   data/appearance.json            plain dataset "appearance" -> appearance.2da
//   data/feat/base.json             base dataset "feat" (lock.json, modules/,
//                                   generated/ and global.json beside it)
//   data/classes/feats/a.json       plain dataset "classes/feats/a" -> a.2da
//
// Discovery reads the dataset files only as far as these decisions need and
// writes nothing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/table_2da.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// Whether an output name is one plain file-name element, so that it names a
// table at the top of the compiled directory: not empty, not "." or "..",
// no "/", "\" or NUL.
bool isPlainOutputName(std::string_view name);

// The name, trimmed, is "global.json" in any letter case.
bool isGlobalJSONName(std::string_view name);

// `dir`/global.json when it exists. Errors: examining it fails otherwise.
base::Result<std::optional<std::string>> collectExistingGlobalJSONPath(const std::string& dir);

// The global.json files of `dataDir` and of every directory down to `dir`,
// outermost first.
base::Result<std::vector<std::string>> collectGlobalJSONPaths(const std::string& dataDir, const std::string& dir);

// Whether a plain dataset file needs its directory's lock.json: the lock
// exists, or a row has a key that is not blank and no "id" member at all.
bool plainDatasetNeedsLock(const std::string& lockPath, const Value::Object& file);

// The member `field` when it is a boolean, else `fallback`.
bool optionalBool(const Value::Object& object, std::string_view field, bool fallback);

}  // namespace kilncraft::topdata
