// The walk inside collectReferencedLockKeys (topdata/core/row_ids.hpp): the
// keys one decoded file mentions. For the files of src/topdata/core and
// their tests.
#pragma once

#include "topdata/core/row_ids.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// Adds the keys `value` mentions to `keys`; `insideExpansion` marks values
// below an object holding both "value" and "data".
void collectReferencedLockKeysFromValueWithExpansion(const Value& value, referencedKeySet& keys,
                                                     bool insideExpansion);

}  // namespace kilncraft::topdata
