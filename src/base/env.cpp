/*
 * Reads and changes the process environment through the C library, turning string views into
 * terminated strings and failed changes into Error values. Names bound for the C library pass one
 * check first, so a bad name reads as unset but makes a change fail with EINVAL. The switch tests
 * sit on top of a lookup, which is either the live environment or a table owned by the returned
 * function.
 */
#include "base/env.hpp"

#include <cerrno>
#include <cstdlib>

#include "base/text.hpp"

namespace kilncraft::base {

namespace {
bool ValidName(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}
}  // namespace

std::optional<std::string> Getenv(std::string_view name) {
  if (!ValidName(name)) return std::nullopt;
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  // Copied at once, since a later setenv or unsetenv may invalidate the pointer.
  return std::string(v);
}

Status Setenv(std::string_view name, std::string_view value) {
  // A NUL inside the value would end the C string early, storing only the part before it.
  if (!ValidName(name) || value.find('\0') != std::string_view::npos) {
    return Fail(Error::Sys("setenv", "", EINVAL));
  }
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    return Fail(Error::Sys("setenv", "", errno));
  }
  return {};
}

Status Unsetenv(std::string_view name) {
  if (!ValidName(name)) return Fail(Error::Sys("unsetenv", "", EINVAL));
  if (::unsetenv(std::string(name).c_str()) != 0) return Fail(Error::Sys("unsetenv", "", errno));
  return {};
}

bool EnvSwitchOn(std::string_view value) {
  const std::string v = ToLower(TrimSpace(value));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

bool EnvEnabled(std::string_view name) {
  const auto v = Getenv(name);
  return v.has_value() && EnvSwitchOn(*v);
}

bool EnvEnabled(const EnvLookup& env, std::string_view name) {
  const auto v = env(name);
  return v.has_value() && EnvSwitchOn(*v);
}

EnvLookup ProcessEnv() {
  return [](std::string_view name) { return Getenv(name); };
}

EnvLookup MapEnv(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    // std::less<> lets find compare the string_view directly, without building a std::string key.
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace kilncraft::base
