// Environment variables: reading, switch values and injectable lookups.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace kilncraft::base {

// Looks a variable up by name; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The value of environment variable `name`, or nullopt when unset (set but empty gives "").
std::optional<std::string> Getenv(std::string_view name);
// Sets environment variable `name` for this process and its children; errors "setenv: invalid argument".
Status Setenv(std::string_view name, std::string_view value);
// Removes environment variable `name` from this process's environment.
Status Unsetenv(std::string_view name);
// True when the trimmed `value`, in any letter case, is "1", "on", "yes" or "true".
bool EnvSwitchOn(std::string_view value);
// True when variable `name` is set to a switch-on value (see EnvSwitchOn).
bool EnvEnabled(std::string_view name);
// True when `env` gives variable `name` a switch-on value.
bool EnvEnabled(const EnvLookup& env, std::string_view name);
// A lookup over the real process environment.
EnvLookup ProcessEnv();
// A lookup over a fixed table (for tests and callers that override the environment).
EnvLookup MapEnv(std::map<std::string, std::string, std::less<>> vars);

}  // namespace kilncraft::base
