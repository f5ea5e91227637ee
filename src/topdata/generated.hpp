// What the HAK build uses of the autogen subsystem besides its manifest
// producers (topdata/autogen/autogen.hpp): the generated 2DA asset groups.
//
// This build does not carry them yet. With nothing configured the entry
// answers with an empty list and looks at nothing; a project that
// configures generated 2DA groups fails with an error naming the setting,
// so a build never silently leaves such content out.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "project/project.hpp"

namespace kilncraft::topdata {

// A progress callback: one line of progress text. An empty function does
// nothing.
using ProgressFunc = std::function<void(std::string_view)>;

// One compiled 2DA file to pack into a HAK.
struct Generated2DAAsset {
  std::string Rel;         // package_root joined with the file name, "/" separators
  std::string SourcePath;  // the written file on disk
};

// The 2DA files of every configured generated_assets.topdata_2da group, in
// group order. With no group configured: an empty list, nothing done.
base::Result<std::vector<Generated2DAAsset>> BuildGenerated2DAAssets(const project::Project& proj,
                                                                    const ProgressFunc& progress);

}  // namespace kilncraft::topdata
