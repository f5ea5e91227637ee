// The progress and stage callbacks the topdata entries share: a progress
// line callback, a stage marker for validation stages, and the compile's
// phase hook that tests and benchmarks set.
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

}  // namespace kilncraft::topdata
