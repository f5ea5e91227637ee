// The wiki visibility policy: which rows of the governed datasets get pages
// and may be linked.
#pragma once

#include <string_view>

namespace kilncraft::topdata {

// One of the six datasets a policy may govern and references may name:
// "feat", "skills", "spells", "classes", "baseitems", "racialtypes".
bool isWikiVisibilityDataset(std::string_view name);

}  // namespace kilncraft::topdata
