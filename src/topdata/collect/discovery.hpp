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

// Every dataset under `dataDir`, sorted by name (bytes; a base dataset before
// a plain one of the same name). Errors: the walk's and the file system's,
// loadJSONObject's, "dataset %s: output %q must be a plain file name".
base::Result<std::vector<nativeDataset>> discoverNativeDatasets(const std::string& dataDir);

// The same, keeping the dataset files it parses in `docs` for the
// collection to take (null: none kept). The files are parsed on `workers`
// threads (0: base::FileWorkers()); the result and the first error are
// those of reading them one after the other.
class nativeSourceDocuments;
base::Result<std::vector<nativeDataset>> discoverNativeDatasets(const std::string& dataDir, nativeSourceDocuments* docs,
                                                                int workers = 0);

// Output name -> dataset name: the discovered datasets whose output the
// self-compare checks, then the generated registry datasets; a later entry
// replaces an earlier one.
base::Result<std::map<std::string, std::string>> discoverNativeOutputCatalog(const std::string& dataDir);
// The same catalog of datasets already discovered and registry datasets
// already built.
std::map<std::string, std::string> nativeOutputCatalog(const std::vector<nativeDataset>& datasets,
                                                       const std::vector<nativeCollectedDataset>& registries);

// The last element of `path` (a plain dataset's without its extension) and
// ".2da".
std::string nativeDatasetDefaultOutputName(std::string_view path, std::string_view kind);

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

// The plain dataset files that discovery finds in `dir` (`rel` its path
// below the data directory, "" for the data directory itself), in name
// order; when `dir`/lock.json exists they all share it. None for a base
// dataset's directory and for one discovery never enters (modules,
// generated, the skipped paths and everything below them).
base::Result<std::vector<std::string>> plainDatasetFilesOfDir(const std::string& dir, std::string_view rel);

// The member `field` when it is a boolean, else `fallback`.
bool optionalBool(const Value::Object& object, std::string_view field, bool fallback);

}  // namespace kilncraft::topdata
