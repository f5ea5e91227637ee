// The convert command: 2DA text tables to topdata JSON and back.
//
//   std::ostringstream out;
//   auto st = RunConvertCommand({"2da-to-json", "--namespace", "feat", "feat.2da", "feat.json"}, out);
//   auto st = RunConvertCommand({"2da-to-module", "--namespace", "feat", "--name", "Epic Feats", "epic.2da"}, out);
//   auto st = RunConvertCommand({"json-to-2da", "feat.json", "feat.2da"}, out);
//
// Three shapes of topdata JSON come out of a 2DA table:
//   canonical rows  {"columns": [...], "rows": [{"id": 0, "key": "feat:x", "LABEL": "X", ...}]}
//   module entries  {"entries": {"feat:x": {"LABEL": "X", ...}}}      (null cells and ids left out)
//   override rows   {"overrides": [{"id": 0, "LABEL": "X", ...}]}     (null cells left out)
// and canonical rows go back to a 2DA table sorted by id. Row keys are the
// dataset namespace, a colon and a name made from the row's own cells.
//
// The command looks for a project from the working directory only for the
// convert template configuration (topdata/templates/config.yaml) and for the
// place of a module file written without an output path; outside a project
// every conversion still runs from the command line alone.
//
// Every output is written through a sibling temporary file renamed over the
// target, so a failed conversion leaves an existing output as it was.
//
// This is the folder's public header: the command and the 2DA line
// tokenizer (with which other folders' tests read written tables back).
// The flags, the template configuration, the 2DA reader and writers and
// the conversions are internal (internal/command_line.hpp,
// internal/template_config.hpp, internal/table_files.hpp,
// internal/conversions.hpp, for this folder's files and tests).
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/errors.hpp"

namespace kilncraft::topdata {

// Runs one convert subcommand. `args` follow the command word; the only text
// written to `out` is usage text and the count line of 2da-to-module. A 2DA
// input with cells that are not UTF-8 gives one warning line to `warn`, and
// each of its lines that ends inside an opened double quote one more;
// 2da-to-json of a table whose row labels do not ascend one more, and
// json-to-2da one per row member that names no column. An output that is
// the input file (also through a link) is refused before anything is
// written. A project found is loaded with its settings read through `env`.
base::Status RunConvertCommand(const std::vector<std::string>& args, std::ostream& out,
                               const std::function<void(std::string_view)>& warn = {},
                               const base::EnvLookup& env = base::ProcessEnv());

// The tokens of a 2DA line: blanks and tabs separate, a double quote toggles
// quoting and is dropped, empty tokens vanish. A token whose bytes are not
// UTF-8 is read whole as Windows-1252, the game's code page; with
// `windows1252` (a table whose text is not all UTF-8) every token is.
// With `rowLine`, once the first token (the row id) is out, a double quote
// starts a token too, so "" is an empty cell that keeps its place. This is
// the rule written out byte by byte; the readers use tokenize2DALine, which
// gives the same tokens.
std::vector<std::string> split2DALine(std::string_view line, bool rowLine = false, bool windows1252 = false);

}  // namespace kilncraft::topdata
