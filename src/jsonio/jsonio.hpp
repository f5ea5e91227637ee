// The platform JSON layer: writer (writer.hpp), generic encoding
// (encode.hpp), reader (parse.hpp) and record decoding helpers (decode.hpp).
#pragma once

#include "jsonio/decode.hpp"
#include "jsonio/encode.hpp"
#include "jsonio/parse.hpp"
#include "jsonio/writer.hpp"
