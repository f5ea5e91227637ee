// Resref rules.
#include "base/resref.hpp"

#include "base/format.hpp"
#include "base/utf8.hpp"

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

ResourceNameFault FindResourceNameFault(std::string_view name) {
  if (name.empty()) return ResourceNameFault::kEmpty;
  if (name == "." || name == "..") return ResourceNameFault::kUnsafe;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return ResourceNameFault::kUnsafe;
  }
  if (!utf8::Valid(name)) return ResourceNameFault::kNotUTF8;
  return ResourceNameFault::kNone;
}

std::string_view ResourceNameFaultText(ResourceNameFault fault) {
  switch (fault) {
    case ResourceNameFault::kNone:
      return "";
    case ResourceNameFault::kEmpty:
      return "empty resource name";
    case ResourceNameFault::kUnsafe:
      return "unsafe resource name";
    case ResourceNameFault::kNotUTF8:
      return "resource name is not UTF-8";
  }
  return "";
}

}  // namespace kilncraft::base
