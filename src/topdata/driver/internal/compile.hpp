// The compile's inner parts that this folder's files and tests share: the
// reuse test of stored wiki pages and the counts of its progress lines.
//
//   auto stats = nativeCompileGroupStats(collected);   // "spells" -> {tables, source fragments}
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "project/project_fwd.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/progress.hpp"
#include "topdata/core/report.hpp"
#include "topdata/driver/driver.hpp"
#include "topdata/wiki/wiki.hpp"

namespace kilncraft::topdata {

// The stored wiki pages as a "skipped" result when they can be reused: some
// relevant source exists and none is newer than the wiki state file, the
// pages directory is a directory, the state reads and the pages match it.
// Any failed test gives nothing; none is an error.
std::optional<WikiBuildResult> reusableWikiBuildResult(const project::Project& proj);

// ---------------------------------------------------------------- groups

// The progress-line counts of one compile group.
struct nativeCompileGroupStat {
  int64_t OutputTables = 0;
  int64_t SourceFragments = 0;
};

// The text before the first "/" of a dataset name, or the whole name.
std::string nativeCompileGroup(std::string_view datasetName);

std::map<std::string, nativeCompileGroupStat> nativeCompileGroupStats(
    const std::vector<nativeCollectedDataset>& datasets);

// 1 for a plain dataset; 1 plus the module files of its modules and
// generated directories for a base dataset.
int64_t nativeDatasetSourceFragments(const nativeDataset& dataset);

// The JSON files below `dir` (collectModulePaths); 0 for a blank name or a
// failed walk.
int64_t countModuleFiles(const std::string& dir);

}  // namespace kilncraft::topdata
