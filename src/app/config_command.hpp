// Helpers of the config command (runConfig is declared in commands.hpp).
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "project/config_common.hpp"
#include "project/project_fwd.hpp"

namespace kilncraft::app {

// The words of a config command, checked before any project is read.
struct ConfigCall {
  std::string Sub;              // validate, effective, inspect, explain or sources
  std::string Format = "yaml";  // "--json" or "--yaml", the last wins
  std::string Key;              // the key of inspect and explain
  bool HaveKey = false;
};

// Parses the arguments after "config". Each subcommand takes only its own
// words; anything else fails with the subcommand's usage line ("usage:
// config effective [--json|--yaml]", ...); no subcommand fails with "usage:
// config <validate|effective|inspect|explain|sources> ...", an unknown one
// with "unknown config subcommand %q".
// The synopsis of each config subcommand, in order ("config validate",
// "config effective [--json|--yaml]", ...).
std::vector<std::string> configUsageLines();

base::Result<ConfigCall> parseConfigArgs(const std::vector<std::string>& args);

// Writes the effective configuration ("json": two-space indented JSON;
// "yaml": block YAML with four-space indentation), ending in one line feed,
// in one write. Other formats fail with "unsupported config output format %q".
base::Status emitConfigValue(std::ostream& w, const project::EffectiveConfig& effective, std::string_view format);
// The same for a generic value; object members come out in key order.
base::Status emitConfigValue(std::ostream& w, const project::GenericValue& value, std::string_view format);

// The compact JSON text of a value (texts quoted, lists and objects as JSON).
std::string formatConfigScalar(const project::GenericValue& value);

}  // namespace kilncraft::app
