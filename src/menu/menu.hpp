// The interactive command menu.
#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/errors.hpp"

namespace kilncraft::menu {

// One entry of the menu.
struct Item {
  std::string Label;                 // "module build"
  std::string Desc;                  // the subcommand's description
  std::vector<std::string> Args;     // {"module", "build"}
  std::string Usage;                 // the subcommand's usage line
  std::vector<std::string> Options;  // the subcommand's option lines
};

// Terminal styles, written whether or not the terminal supports them.
inline constexpr const char* kBold = "\033[1m";
inline constexpr const char* kCyan = "\033[36m";
inline constexpr const char* kDim = "\033[2m";
inline constexpr const char* kReset = "\033[0m";

// Shows the numbered menu on `w`, reads the choice and then the extra
// arguments from `r`, and returns the chosen command line; nullopt when the
// user quit (empty input, "q", "Q", or end of input). Errors:
// "no commands available", "invalid selection %q", and base::ErrCancelled()
// once the run is cancelled (INT, TERM or HUP) while either prompt waits:
// nothing is chosen then.
base::Result<std::optional<std::vector<std::string>>> Select(std::ostream& w, std::istream& r,
                                                             const std::vector<Item>& items);

}  // namespace kilncraft::menu
