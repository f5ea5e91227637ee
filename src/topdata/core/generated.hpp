// What the HAK build uses of the autogen subsystem besides its manifest
// producers (topdata/autogen/autogen.hpp): the generated 2DA asset groups
// (topdata/autogen/generated_assets.hpp); and the progress and stage
// callbacks the topdata entries share.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "project/project_fwd.hpp"

namespace kilncraft::topdata {

// A progress callback: one line of progress text. An empty function does
// nothing.
using ProgressFunc = std::function<void(std::string_view)>;

// Hands `line` to `progress` when it is set.
inline void sayProgress(const ProgressFunc& progress, std::string_view line) {
  if (progress) progress(line);
}

// `progress`, or a callback that does nothing when it is empty.
inline ProgressFunc progressOrNothing(const ProgressFunc& progress) {
  return progress ? progress : ProgressFunc([](std::string_view) {});
}

// Calls `hook`, when it is set, with each stage name as the stage begins,
// and with "" when the marker goes, on every way out.
//
//   stageMarker stage(validationStageHook());
//   stage("per-file pass");
class stageMarker {
 public:
  explicit stageMarker(const std::function<void(std::string_view)>& hook) : hook_(hook) {}
  stageMarker(const stageMarker&) = delete;
  stageMarker& operator=(const stageMarker&) = delete;
  ~stageMarker() {
    if (hook_) hook_("");
  }
  void operator()(std::string_view stage) const {
    if (hook_) hook_(stage);
  }

 private:
  const std::function<void(std::string_view)>& hook_;
};

// Optional: called with a phase name as each phase of a compile begins
// ("discovery and settings", "collection", "expansion rows", "lockfile
// saving", "registry and key maps", "resolution and 2DA writing",
// "sidecars", "TLK", "count and wiki") and with "" at its end, on every way
// out. A generated 2DA group's build marks its own phases through it
// ("output check and discovery", "collection", "autogen rows and part
// rules", "TLK check", "lockfile saving", "registry and key maps",
// "resolution and 2DA writing"). Tests and benchmarks set it.
inline std::function<void(std::string_view phase)>& compilePhaseHook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}

// One compiled 2DA file to pack into a HAK.
struct Generated2DAAsset {
  std::string Rel;         // package_root joined with the file name, "/" separators
  std::string SourcePath;  // the written file on disk
};

// The 2DA files of every configured generated_assets.topdata_2da group, in
// group order, each group announced as "Building generated 2DA assets for
// %s..."; the first failing group's error ends the call. With no group
// configured: an empty list, nothing done.
base::Result<std::vector<Generated2DAAsset>> BuildGenerated2DAAssets(const project::Project& proj,
                                                                    const ProgressFunc& progress);

}  // namespace kilncraft::topdata
