// Resref rules.
#include "base/resref.hpp"

#include "base/format.hpp"

namespace kilncraft::base {

Status CheckResRefLength(std::string_view name) {
  if (name.size() > kResRefMaxBytes) return Fail(Errorf("resource %q exceeds 16-byte resref limit", name));
  return {};
}

Status CheckHAKListName(std::string_view name) {
  if (name.empty()) return Fail("empty");
  if (name.size() > kResRefMaxBytes) return Fail("longer than 16 bytes");
  if (name == "." || name == "..") return Fail("\".\" and \"..\" name folders");
  for (const char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\') return Fail(Errorf("%q is a path separator", std::string_view(&c, 1)));
    if (byte < 0x20 || byte == 0x7F) return Fail(Errorf("%q is a control byte", std::string_view(&c, 1)));
  }
  return {};
}

}  // namespace kilncraft::base
