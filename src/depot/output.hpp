// Whole-line output shared by the depot's workers, and error texts as they
// are shown.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "depot/depot.hpp"

namespace kilncraft::depot {

// Writes `line` (with its line feed) to `os` in one piece and flushes, so
// lines from several workers never mix.
void writeLine(std::ostream& os, std::string_view line);

// The text of `e` as the commands print it: addresses' credentials and the
// access keys in use hidden.
std::string shown(const base::Error& e, const Config& cfg);

}  // namespace kilncraft::depot
