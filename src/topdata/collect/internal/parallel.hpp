// The lockfile side of the dataset files read ahead for a compile. The
// store itself (nativeSourceDocuments), the parallel collection, the key
// maps, the lockfile save, the table writer and the background release are
// declared in dataset_collection.hpp.
#pragma once

#include <string>

#include "base/errors.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/collect/dataset_collection.hpp"

namespace kilncraft::topdata {

// loadLockfile(path), through `docs` when given.
base::Result<lockData> loadDatasetLockfile(const std::string& path, nativeSourceDocuments* docs);

// The same as data a dataset may share with the others of its lockfile
// (nativeSourceDocuments::sharedLockfile), its own without `docs`.
base::Result<datasetLockData> loadSharedDatasetLockfile(const std::string& path, nativeSourceDocuments* docs);

}  // namespace kilncraft::topdata
