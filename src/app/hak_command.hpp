// The HAK build command (build-haks) and the inline form of value options
// ("--name=value") that several command parsers share.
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

// "<option>=value": the value trimmed of white space, and whether the
// argument has that form.
std::pair<std::string, bool> parseInlineFlagValue(std::string_view arg, std::string_view option);
// parseInlineFlagValue that refuses an empty value with "%s requires a value".
base::Result<std::pair<std::string, bool>> requireInlineFlagValue(std::string_view arg, std::string_view option);
// requireInlineFlagValue for each of `options` in turn: the first option
// whose inline form `arg` has, with its value; nullopt when none.
base::Result<std::optional<std::pair<std::string_view, std::string>>> matchInlineFlag(
    std::string_view arg, std::span<const std::string_view> options);

// An argument as an "unknown argument" message may show it: a "-name=value"
// argument keeps its name, its value (perhaps a mistyped secret option's)
// shown as "<set>".
std::string shownArgument(std::string_view arg);

// Writes the Build HAKs block and its Summary for a successful run.
void emitBuildHAKsResult(const console::Console& c, bool planOnly, const pipeline::BuildResult& r);

}  // namespace kilncraft::app
