// The id limits of the tables a compile writes: the rows a dense 2DA table
// may fill (topdata/core/table_2da.hpp) and the indexes of the talk table's
// custom string references (topdata/core/tlk_compiler.hpp). For the files of
// src/topdata/core and their tests.
#pragma once

#include <cstdint>

namespace kilncraft::topdata {

// The largest row id a dense table may fill up to (the game's string
// references start above it, and no table comes near it).
inline constexpr int64_t kMaxDense2DARowID = 16777215;

// The offset of custom talk-table string references: index + 16777216.
inline constexpr int64_t kCustomTLKStrrefBase = 16777216;
// The highest index a string reference can carry.
inline constexpr int64_t kMaxTLKIndex = 16777215;

}  // namespace kilncraft::topdata
