/*
 * Turns field-type codes into names and back through one table indexed by code, and builds fields
 * whose type code is worked out from the value they hold.
 */
#include "gff/types.hpp"

#include <array>

#include "base/format.hpp"

namespace kilncraft::gff {
namespace {

// The field-type name table: the index is the code.
constexpr std::array<std::string_view, kFieldTypeCount> kFieldTypeNames = {
    "Byte",  "Char",   "Word",       "Short",  "DWord",         "Int",
    "DWord64", "Int64", "Float",     "Double", "CExoString",    "ResRef",
    "CExoLocString", "Void", "Struct", "List", "Orientation", "Vector",
};

}  // namespace

std::string String(FieldType t) {
  const auto code = static_cast<uint32_t>(t);
  if (code < kFieldTypeNames.size()) return std::string(kFieldTypeNames[code]);
  // Code 17 still gives "Vector"; 18 is past the table and gives "FieldType(18)".
  return base::Sprintf("FieldType(%d)", code);
}

bool FieldTypeForName(std::string_view name, FieldType* out) {
  for (uint32_t code = 0; code < kFieldTypeNames.size(); ++code) {
    if (kFieldTypeNames[code] == name) {
      *out = static_cast<FieldType>(code);
      return true;
    }
  }
  // `*out` is left untouched for an unknown name, so the result must be checked first.
  return false;
}

Field NewField(std::string label, gff::Value value) {
  Field f;
  f.Label = std::move(label);
  f.Type = fieldType(value);
  f.Value = std::move(value);
  return f;
}

}  // namespace kilncraft::gff
