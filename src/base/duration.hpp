// Durations as signed 64-bit nanosecond counts, read from and written as
// texts such as "1h30m", "1.5s", "300ms".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace kilncraft::base {

inline constexpr int64_t kNanosecond = 1;
inline constexpr int64_t kMicrosecond = 1000 * kNanosecond;
inline constexpr int64_t kMillisecond = 1000 * kMicrosecond;
inline constexpr int64_t kSecond = 1000 * kMillisecond;
inline constexpr int64_t kMinute = 60 * kSecond;
inline constexpr int64_t kHour = 60 * kMinute;

// Nanoseconds of a text like "1h30m", "1.5s", "-2ms", "0" (units ns us µs ms s m h); errors "time: ...".
Result<int64_t> ParseDuration(std::string_view text);
// The text form of `ns` nanoseconds: "1h0m0s", "1.5s", "2µs", "0s", "-1m30s".
std::string FormatDuration(int64_t ns);

}  // namespace kilncraft::base
