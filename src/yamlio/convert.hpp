// Generic conversion of YAML nodes to JSON values (for lenient side files
// and for walking a document's keys).
//
// Mappings become objects in document order (merge keys expanded, see
// decode.hpp); scalars resolve by the core rules: null, true/false,
// integers (int64, or uint64 above its range), floats (.inf and .nan stay
// non-finite floats), timestamps and everything else as their text,
// !!binary as its decoded bytes. Keys are the key scalars' texts; a mapping
// or sequence used as a key is an error.
#pragma once

#include <nlohmann/json.hpp>

#include "base/errors.hpp"
#include "yamlio/node.hpp"

namespace kilncraft::yamlio {

base::Result<nlohmann::ordered_json> ToJSON(const Node& n);

}  // namespace kilncraft::yamlio
