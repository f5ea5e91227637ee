// What the HAK build uses of the autogen subsystem: the autogen manifest
// producers and the generated 2DA asset groups.
//
// This build carries neither subsystem yet. With nothing configured both
// entries answer with empty lists and look at nothing; a project that
// configures producers or generated 2DA groups fails with an error naming
// the setting, so a build never silently leaves such content out.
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

// One produced autogen manifest.
struct ProducedAutogenManifest {
  std::string ID;          // the producer's id
  std::string AssetName;   // the producer's manifest.asset_name
  std::string OutputPath;  // the build directory joined with AssetName
  std::string Payload;     // the manifest JSON, two-space indented, final line feed
};

// One compiled 2DA file to pack into a HAK.
struct Generated2DAAsset {
  std::string Rel;         // package_root joined with the file name, "/" separators
  std::string SourcePath;  // the written file on disk
};

// One manifest per configured autogen producer, in configured order. Writes
// no file. With no producer configured: an empty list, nothing looked at.
base::Result<std::vector<ProducedAutogenManifest>> ProduceAutogenManifests(const project::Project& proj);

// The 2DA files of every configured generated_assets.topdata_2da group, in
// group order. With no group configured: an empty list, nothing done.
base::Result<std::vector<Generated2DAAsset>> BuildGenerated2DAAssets(const project::Project& proj,
                                                                    const ProgressFunc& progress);

}  // namespace kilncraft::topdata
