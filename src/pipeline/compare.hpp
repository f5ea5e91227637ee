// `module compare`: checks the built module and HAK archives against what
// the current sources would produce.
//
//   auto [res, err] = pipeline::Compare(proj, warn);
//   if (!err) -> print res; else -> err holds one line per difference
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "pipeline/extract.hpp"
#include "project/project_fwd.hpp"

namespace kilncraft::pipeline {

// What Compare checked.
struct ModuleCompareResult {
  std::string ModuleArchive;             // the module archive path
  std::vector<std::string> HAKArchives;  // the HAK archives compared; empty without asset files
  int64_t CheckedResources = 0;          // expected resources found with equal content
};

// Refuses when a source, script or asset is newer than the archive built
// from it, then compares every expected resource with the archives (GFF
// resources as documents, the rest byte for byte). Differences are collected
// and returned joined, one per line; other failures stop at once. Archive
// texts that are not UTF-8 are told to `warn`, one line per field.
std::pair<ModuleCompareResult, base::Status> Compare(const project::Project& proj, const WarnFunc& warn = {});

}  // namespace kilncraft::pipeline
