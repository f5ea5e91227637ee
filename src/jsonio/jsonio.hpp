// The platform JSON layer: writer (writer.hpp), generic encoding
// (encode.hpp), reader (parse.hpp) and record decoding helpers (decode.hpp).
// The headers only declare the JSON value types (<nlohmann/json_fwd.hpp>); a
// source that works with the values includes <nlohmann/json.hpp> itself.
#pragma once

#include "jsonio/decode.hpp"
#include "jsonio/encode.hpp"
#include "jsonio/parse.hpp"
#include "jsonio/writer.hpp"
