// The wiki visibility policy.
#include "topdata/wiki/wiki_visibility.hpp"

namespace kilncraft::topdata {

// The comparison is exact and case-sensitive, so "Feat" or an empty name gives false.
bool isWikiVisibilityDataset(std::string_view name) {
  return name == "feat" || name == "skills" || name == "spells" || name == "classes" || name == "baseitems" ||
         name == "racialtypes";
}

}  // namespace kilncraft::topdata
