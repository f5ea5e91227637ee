// Resref rules.
#include "base/resref.hpp"

#include "base/format.hpp"
#include "base/utf8.hpp"

namespace kilncraft::base {

Status CheckResRefLength(std::string_view name) {
  // Counts bytes, not characters: a name of exactly 16 passes and 17 fails, and a letter that
  // takes two bytes in UTF-8 uses up two of them.
  if (name.size() > kResRefMaxBytes) return Fail(Errorf("resource %q exceeds 16-byte resref limit", name));
  return {};
}

Status CheckHAKListName(std::string_view name) {
  if (name.empty()) return Fail("empty");
  if (name.size() > kResRefMaxBytes) return Fail("longer than 16 bytes");
  if (name == "." || name == "..") return Fail("\".\" and \"..\" name folders");
  for (const char& c : name) {
    // Where char is signed, a byte such as 0xE9 would be negative and fall below 0x20, so the cast
    // keeps names in Windows-1252 from being refused as control bytes.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\') return Fail(Errorf("%q is a path separator", std::string_view(&c, 1)));
    if (byte < 0x20 || byte == 0x7F) return Fail(Errorf("%q is a control byte", std::string_view(&c, 1)));
  }
  return {};
}

ResourceNameFault FindResourceNameFault(std::string_view name) {
  if (name.empty()) return ResourceNameFault::kEmpty;
  if (name == "." || name == "..") return ResourceNameFault::kUnsafe;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return ResourceNameFault::kUnsafe;
  }
  // Runs last, so a name with both a "/" and broken UTF-8 is reported as kUnsafe.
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
  // Reached only by a value that is none of the enumerators.
  return "";
}

}  // namespace kilncraft::base
