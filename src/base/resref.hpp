// Resource references (resrefs): the names the game gives its resources and
// archives. An archive stores at most 16 bytes of each name.
//
//   if (auto st = base::CheckResRefLength(name); !st) ...   // any bytes, at most 16
//   if (auto st = base::CheckHAKListName(hak); !st) ...     // an entry of a module's HAK list
//   if (auto f = base::FindResourceNameFault(n); f != base::ResourceNameFault::kNone) ...  // a file name's stem
#pragma once

#include <cstddef>
#include <string_view>

#include "base/errors.hpp"

namespace kilncraft::base {

// The most bytes of a resref that an archive's key holds.
inline constexpr size_t kResRefMaxBytes = 16;

// Fails with "resource %q exceeds 16-byte resref limit" when `name` is longer
// than an archive can store. Any bytes are accepted: names extracted from
// real archives keep whatever they hold.
Status CheckResRefLength(std::string_view name);

// An entry of a module's HAK list (Mod_HakList), which the game looks up as
// a file of its HAK folder, the name without ".hak": any 1 to 16 bytes that
// stay one file name there. Blanks, dots and bytes of 0x80 and up (names in
// Windows-1252) are kept as real modules write them. Fails with "empty",
// "longer than 16 bytes", "\".\" and \"..\" name folders", "%q is a path
// separator" or "%q is a control byte" (the first such byte: below 0x20, or
// 0x7F), for the caller to name the entry around it.
Status CheckHAKListName(std::string_view name);

// What keeps a resource name, as an archive stores it, from being the stem
// of a file name of its own (extraction writes "name.ext"; NWSync clients
// store what a manifest names the same way). Tried in this order:
enum class ResourceNameFault {
  kNone,
  kEmpty,    // the name is empty (debris the game never loads)
  kUnsafe,   // ".", "..", or a "/", "\", NUL or other control byte (below 0x20, 0x7F)
  kNotUTF8,  // bytes that are not UTF-8
};
ResourceNameFault FindResourceNameFault(std::string_view name);

// The fault as a reason after the name: "empty resource name", "unsafe
// resource name", "resource name is not UTF-8"; "" for kNone.
std::string_view ResourceNameFaultText(ResourceNameFault fault);

}  // namespace kilncraft::base
