// The markers of a page's manual (preserved) sections, and the placeholder
// that stands for a section's body in the managed hash.
#pragma once

#include <string>

namespace kilncraft::wikideploy::testing {

inline const std::string kPreservedPlaceholder = "\n<!-- preserved-section-body -->\n";

inline std::string ManualStart(const std::string& id) {
  return "<!-- dkh-topdata-wiki:manual:start id=\"" + id + "\" -->";
}
inline std::string ManualEnd(const std::string& id) { return "<!-- dkh-topdata-wiki:manual:end id=\"" + id + "\" -->"; }

}  // namespace kilncraft::wikideploy::testing
