// The language id a talk table's header carries (topdata/core/tlk_writer.hpp).
// For the files of src/topdata/core and their tests.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors.hpp"

namespace kilncraft::topdata {

// The language id of a code (trimmed, case ignored): "" and "en" 0, "fr" 1,
// "de" 2, "it" 3, "es" 4, "pl" 5; else "unknown TLK language code %q" (the
// code as given).
base::Result<uint32_t> languageID(std::string_view code);

}  // namespace kilncraft::topdata
