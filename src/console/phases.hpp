// Progress lines to spinner phases, and the display labels of commands.
#pragma once

#include <string>
#include <string_view>

namespace kilncraft::console {

// Which console turns a command's progress lines into phases.
enum class consoleKind {
  Project,    // build-module and the HAK-list refresh
  BuildHAKs,  // build-haks
  Topdata,    // build-topdata, build-top-package, compare-topdata, build-wiki, deploy-wiki
};

// The phase label for one progress line, or empty text when no row of the
// console's table matches. Each row is a case-sensitive prefix test, tried
// in order.
std::string_view phaseLabel(consoleKind kind, std::string_view line);

// Display labels of the project and topdata commands; any other name is its
// own label.
std::string projectCommandLabel(std::string_view name);
std::string topdataCommandLabel(std::string_view name);

// The label of the HAK build console.
inline constexpr std::string_view kBuildHAKsLabel = "Build HAKs";

}  // namespace kilncraft::console
