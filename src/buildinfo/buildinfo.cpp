/*
 * Builds the version text from the first non-empty of two revision strings, with "devel" as the
 * last resort, so String() never ends in a blank.
 */
#include "buildinfo/buildinfo.hpp"

#include "buildinfo/revision_gen.hpp"

namespace kilncraft::buildinfo {

std::string resolveRevision(std::string_view fixed, std::string_view recorded) {
  if (!fixed.empty()) return std::string(fixed);
  if (!recorded.empty()) return std::string(recorded);
  return "devel";
}

std::string revision() { return resolveRevision(KILNCRAFT_FIXED_REVISION, KILNCRAFT_RECORDED_REVISION); }

std::string String() { return "kilncraft " + revision(); }

}  // namespace kilncraft::buildinfo
