// Generic conversion of YAML nodes to JSON values (for generic record
// fields, lenient side files and walking a document's keys).
//
// Mappings become objects in the order of their entries (merge keys
// expanded, see decode.hpp), each key by its text (TextOf: a sequence or
// mapping used as a key gives the empty text; a later entry with the same
// text replaces the earlier value in its place); scalars resolve by the
// core rules: null, true/false, integers (int64, or uint64 above its
// range), floats (.inf and .nan stay non-finite floats), timestamps and
// everything else as their text, !!binary as its decoded bytes.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "base/errors.hpp"
#include "yamlio/node.hpp"

namespace kilncraft::yamlio {

base::Result<nlohmann::ordered_json> ToJSON(const Node& n);

}  // namespace kilncraft::yamlio
