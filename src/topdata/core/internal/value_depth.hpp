// How deep a value nests (topdata/core/value.hpp), for the resolver's depth
// limit. For the files of src/topdata/core and their tests.
#pragma once

#include <cstddef>

#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// How deep `v` nests: 0 for a scalar, 1 for a list or object of scalars.
// Walked without recursion.
size_t valueDepth(const Value& v);

}  // namespace kilncraft::topdata
