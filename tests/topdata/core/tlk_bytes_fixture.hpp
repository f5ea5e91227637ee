// Reads the little-endian words of a written TLK file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/endian.hpp"

namespace kilncraft::topdata::testing {

// The 32-bit word at byte `at` of `bytes`.
inline uint32_t U32At(const std::string& bytes, size_t at) { return base::LoadU32(bytes.data() + at); }

}  // namespace kilncraft::topdata::testing
