// The HAK build command (build-haks).
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/errors.hpp"
#include "console/console.hpp"
#include "pipeline/pipeline.hpp"

namespace kilncraft::app {

// The parsed arguments of build-haks.
struct BuildHAKsArgs {
  std::vector<std::string> HAKs;      // every --hak, in order
  std::vector<std::string> Archives;  // every --archive, in order
  std::string SourceManifest;         // the last --source-manifest
  std::string ContentAddressedRoot;   // the last --content-addressed-root
  bool PlanOnly = false;              // --plan-only
  int Level = 0;                      // 0 none given, 1 quiet, 2 verbose, 3 debug
};

// Parses the arguments after the command name; on error the record holds
// what was parsed so far.
base::Result<BuildHAKsArgs> parseBuildHAKArgs(const std::vector<std::string>& args);

// Writes the Build HAKs block and its Summary for a successful run.
void emitBuildHAKsResult(const console::Console& c, bool planOnly, const pipeline::BuildResult& r);

}  // namespace kilncraft::app
