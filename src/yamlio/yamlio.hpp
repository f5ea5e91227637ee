// The platform YAML layer: loading (node.hpp), scalar resolution
// (resolve.hpp), decoding (decode.hpp; described records: record.hpp),
// conversion to JSON values (convert.hpp) and block-style output (emit.hpp).
#pragma once

#include "yamlio/convert.hpp"
#include "yamlio/decode.hpp"
#include "yamlio/emit.hpp"
#include "yamlio/node.hpp"
#include "yamlio/record.hpp"
#include "yamlio/resolve.hpp"
