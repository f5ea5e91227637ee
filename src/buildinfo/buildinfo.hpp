// The build revision of the program.
#pragma once

#include <string>
#include <string_view>

namespace kilncraft::buildinfo {

// The revision text: the revision fixed into the program when it was built,
// else the full commit the build recorded, else "devel". Never fails.
std::string revision();

// "kilncraft " followed by revision(): the program's version text.
std::string String();

// The choice revision() makes, over explicit inputs.
std::string resolveRevision(std::string_view fixed, std::string_view recorded);

}  // namespace kilncraft::buildinfo
