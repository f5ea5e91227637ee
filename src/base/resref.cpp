// Resref rules.
#include "base/resref.hpp"

#include "base/format.hpp"

namespace kilncraft::base {

Status CheckResRefLength(std::string_view name) {
  if (name.size() > kResRefMaxBytes) return Fail(Errorf("resource %q exceeds 16-byte resref limit", name));
  return {};
}

Status CheckPlainResRef(std::string_view name) {
  if (name.empty()) return Fail("empty");
  if (name.size() > kResRefMaxBytes) return Fail("longer than 16 bytes");
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-';
    if (!plain) return Fail(Errorf("%q is not an ASCII letter, digit, \"_\" or \"-\"", std::string_view(&c, 1)));
  }
  return {};
}

}  // namespace kilncraft::base
