// The module validate command and the bounded printer of diagnostic
// summaries that the validate commands share.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "validator/validator.hpp"

namespace kilncraft::app {

// Prints the validator's summary: the diagnostics summarised with at most 5
// paths per line, at most 20 lines (label "validation diagnostics"), then,
// when there are text models, one "info: ASCII/decompiled .mdl files
// detected [...]" line listing at most 12 of them.
void emitValidatorReport(std::ostream& w, const validator::Report& report);

// Prints the lines, each followed by a newline. When limit > 0 and there are
// more lines than that, only the first `limit` lines are printed, followed by
// "info: N additional <label> omitted".
void emitSummaryLines(std::ostream& w, const std::vector<std::string>& lines, int limit, std::string_view label);

// The "Validate ----------" block of a validation without errors.
void emitValidationResult(const console::Console& c, const validator::Report& report, std::string_view root,
                          size_t sourceFiles, size_t scriptFiles, size_t assetFiles,
                          const std::vector<std::string>& extensions);

}  // namespace kilncraft::app
