// Whole-line output shared by the depot's workers.
#pragma once

#include <ostream>
#include <string_view>

namespace kilncraft::depot {

// Writes `line` (with its line feed) to `os` in one piece and flushes, so
// lines from several workers never mix.
void writeLine(std::ostream& os, std::string_view line);

}  // namespace kilncraft::depot
