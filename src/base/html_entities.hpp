// The HTML5 named character references (internal to base/html).
#pragma once

#include <cstddef>

namespace kilncraft::base::html_detail {

struct Entity {
  const char* name;  // without the "&"; the legacy names lack the final ";"
  char32_t first;
  char32_t second;   // 0 when the reference stands for one code point
};

extern const size_t kEntityCount;
// The length of the longest name that may stand without ";".
extern const size_t kLongestLegacyEntity;
// kEntityCount entries in byte order of the name.
extern const Entity kEntities[];

}  // namespace kilncraft::base::html_detail
