// Dataset discovery: which files of the data directory are datasets (base
// datasets with their modules, plain datasets with their lockfile), the
// output catalog the self-compare reads, and the plain dataset files of one
// directory.
//
//   nativeSourceDocuments docs;
//   auto datasets = discoverNativeDatasets(dataDir, &docs);  // parses the dataset files once
//
// One of the collect folder's public headers, by topic; the collection
// steps and their helpers are internal (internal/*.hpp).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"

namespace kilncraft::topdata {

class nativeSourceDocuments;

// Every dataset under `dataDir`, sorted by name (bytes; a base dataset before
// a plain one of the same name). Errors: the walk's and the file system's,
// loadJSONObject's, "dataset %s: output %q must be a plain file name", and
// for a link to a folder met in the walk (the data directory itself
// included), which is not followed, project::LinkedFolderError.
base::Result<std::vector<nativeDataset>> discoverNativeDatasets(const std::string& dataDir);

// The same, keeping the dataset files it parses in `docs` for the
// collection to take (null: none kept). The files are parsed on `workers`
// threads (0: base::FileWorkers()); the result and the first error are
// those of reading them one after the other.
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

// The plain dataset files that discovery finds in `dir` (`rel` its path
// below the data directory, "" for the data directory itself), in name
// order; when `dir`/lock.json exists they all share it. None for a base
// dataset's directory and for one discovery never enters (modules,
// generated, the skipped paths and everything below them).
base::Result<std::vector<std::string>> plainDatasetFilesOfDir(const std::string& dir, std::string_view rel);

}  // namespace kilncraft::topdata
