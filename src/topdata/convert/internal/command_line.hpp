// The convert command line: the flags of 2da-to-json and 2da-to-module,
// the usage text, and the arguments parsed and filled in from the project.
//
//   auto args = parseConvertArgs("2da-to-json", {"--namespace", "feat", "feat.2da", "feat.json"},
//                                false, "suffix");   // args->Options.Namespace == "feat"
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/errors.hpp"
#include "base/samefile.hpp"

namespace kilncraft::topdata {

// ---- the command line

// The parsed flags of 2da-to-json and 2da-to-module.
struct convertOptions {
  std::string Namespace;               // prefixes row keys; places module files
  std::vector<std::string> KeyFields;  // the columns row keys are built from, in order
  std::string Collision;               // "suffix" or "error"
  std::string BaseDialog;              // kept; no conversion reads it
  std::string ModuleType = "entries";  // "entries" or "override" (2da-to-module only)
  std::string Name;                    // the module name of an inferred file name
  std::map<std::string, std::string> FilenamePrefixes;  // module type -> file-name prefix
};

// Writes the usage text of the convert command.
void printConvertUsage(std::ostream& out);

// What parseConvertArgs gives: the options and the two paths (the output
// inferred for 2da-to-module without an output argument).
struct convertArgs {
  convertOptions Options;
  std::string Input;
  std::string Output;
  bool OutputInferred = false;  // Output is the module file placed in the topdata tree, no path typed
  // The configuration files read while filling the options in (the
  // project's, the template configuration): no output may be one of them.
  std::vector<base::FileRead> Configs;
  // The project root found, "" outside a project.
  std::string Root;
};

// Parses the arguments after `subcommand` ("2da-to-json" or
// "2da-to-module"), fills them in from the project found from the working
// directory (loaded with its settings read through `env`) and, for
// 2da-to-module, checks them and infers the output path. No input is read.
base::Result<convertArgs> parseConvertArgs(std::string_view subcommand, const std::vector<std::string>& args,
                                           bool moduleFlags, std::string_view defaultCollision,
                                           const base::EnvLookup& env = base::ProcessEnv());

}  // namespace kilncraft::topdata
