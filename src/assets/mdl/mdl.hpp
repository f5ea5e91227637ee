// NWN model names: telling a text ("ASCII", uncompiled) model from a
// compiled one, checking the names a text model carries against its file
// stem, and rewriting them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"

namespace kilncraft::mdl {

// One name of a text model that differs from the expected name.
struct Mismatch {
  int Line = 0;      // 1-based line of the offending line; 0 for the root node
  std::string What;  // "newmodel", "donemodel", "setsupermodel model", "beginmodelgeom",
                     // "endmodelgeom", "newanim model", "doneanim model" or "root node"
  std::string Got;   // the name found in the file
  bool operator==(const Mismatch&) const = default;
};

// The model name a path should carry: its last element without a final
// ".mdl" (any letter case), letter case kept.
std::string ExpectedName(std::string_view path);

// Whether `data` is a text model (only its first 256 bytes are looked at).
bool IsASCIIBytes(std::string_view data);
// Reads the file and tells whether it is a text model.
base::Result<bool> IsASCII(const std::string& path);

// The findings of a text model's bytes against `expected`, in line order
// with the root node's finding last; none when the model has no newmodel line.
std::vector<Mismatch> CheckNameBytes(std::string_view data, std::string_view expected);
// Reads the file and checks its names against ExpectedName(path); a
// compiled model has no findings.
base::Result<std::vector<Mismatch>> CheckNames(const std::string& path);

// The bytes with every model name (and the root node's name, where it
// differs) rewritten to `expected`, and whether they changed. A rewritten
// line becomes its words joined by single blanks. Compiled models come back
// unchanged.
std::pair<std::string, bool> FixNames(std::string_view data, std::string_view expected);

}  // namespace kilncraft::mdl
