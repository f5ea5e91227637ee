// The progress and stage callbacks the topdata entries share: a progress
// line callback, the observer of named steps (a compile's phases, a
// validation's stages) and the marker that tells one.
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

// Hears the name of each step of a run as the step begins and "" when the
// run ends, on every way out; an empty one hears nothing. The caller hands
// it in (CompileServices in driver/driver.hpp). A compile's phases:
// "discovery and settings", "collection", "expansion rows", "lockfile
// saving", "registry and key maps", "resolution and 2DA writing",
// "sidecars", "TLK", "count and wiki". A generated 2DA group's: "output
// check and discovery", "collection", "autogen rows and part rules", "TLK
// check", "lockfile saving", "registry and key maps", "resolution and 2DA
// writing". A validation's: "per-file pass", the name of each tree-wide
// check, "trial build".
using StepObserver = std::function<void(std::string_view step)>;

// Calls `hook`, when it is set, with each stage name as the stage begins,
// and with "" when the marker goes, on every way out.
//
//   stageMarker stage(services.Stage);
//   stage("per-file pass");
class stageMarker {
 public:
  explicit stageMarker(const StepObserver& hook) : hook_(hook) {}
  stageMarker(const stageMarker&) = delete;
  stageMarker& operator=(const stageMarker&) = delete;
  ~stageMarker() {
    if (hook_) hook_("");
  }
  void operator()(std::string_view stage) const {
    if (hook_) hook_(stage);
  }

 private:
  const StepObserver& hook_;
};

}  // namespace kilncraft::topdata
