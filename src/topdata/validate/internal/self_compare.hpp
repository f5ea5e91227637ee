// The parts of the self-compare worth calling on their own: the compare
// of a fresh trial compile with the outputs, the 2DA normal form in which
// tables compare, and the listings of the two output directories.
//
//   normalize2DAForCompare("cls_feat_x.2da", bytes);   // LF ends, no labels, rows sorted
//   auto tlks = listRelativeFilesByExtension(dir, ".tlk");
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "project/project_fwd.hpp"
#include "topdata/validate/validate.hpp"

namespace kilncraft::topdata {

// ---------------------------------------------------------------- self-compare

// The self-compare's counts and the rebuild's failure, if any: the compiled
// outputs read in `current2DA` and `currentTLK` (where the project's build
// folders are, links followed), the differing ones named by the settings.
base::Result<TopDataCompareResult> compareNativeSelfCheck(const project::Project& proj, const std::string& current2DA,
                                                          const std::string& currentTLK, const trialCompileFunc& trial);

// The form in which two 2DA tables compare: LF line ends, no row labels,
// no authoring-only ("WIKI...") columns, short rows padded with "****", and
// the rows of "cls_feat_*.2da" tables sorted. Text that is no 2DA table
// comes back unchanged.
std::string normalize2DAForCompare(std::string_view outputName, std::string_view bytes);

// The files below `root` whose extension (".tlk") matches ignoring case, or
// every file for an empty extension: relative "/" paths in byte order. A
// missing root gives none.
base::Result<std::vector<std::string>> listRelativeFilesByExtension(const std::string& root,
                                                                    std::string_view extension);

// The names in exactly one of two sorted lists; `names`, when given,
// receives them.
int64_t symmetricDiffCount(const std::vector<std::string>& a, const std::vector<std::string>& b,
                           std::vector<std::string>* names = nullptr);

// (files of the fresh directory, differences): names in one listing only,
// then every common file whose bytes differ or cannot be read; `differing`,
// when given, receives the names of those files.
base::Result<std::pair<int64_t, int64_t>> compareExactDirFilesByExtension(const std::string& current,
                                                                          const std::string& fresh,
                                                                          std::string_view extension,
                                                                          std::vector<std::string>* differing = nullptr);

}  // namespace kilncraft::topdata
