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

// "yaml" unless an argument selects otherwise: every argument must be exactly
// "--json" or "--yaml" (the last wins), else "usage: LABEL [--json|--yaml]".
base::Result<std::string> parseConfigFormatArgs(std::string_view label, const std::vector<std::string>& args);

// Writes the effective configuration ("json": two-space indented JSON;
// "yaml": block YAML with four-space indentation), ending in one line feed,
// in one write. Other formats fail with "unsupported config output format %q".
base::Status emitConfigValue(std::ostream& w, const project::EffectiveConfig& effective, std::string_view format);
// The same for a generic value; object members come out in key order.
base::Status emitConfigValue(std::ostream& w, const project::GenericValue& value, std::string_view format);

// The compact JSON text of a value (texts quoted, lists and objects as JSON).
std::string formatConfigScalar(const project::GenericValue& value);

}  // namespace kilncraft::app
