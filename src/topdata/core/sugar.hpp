// Authoring shorthand, expanded while rows are canonicalised:
//
//   "_tlk": {"name": "Fire"}          the dataset's name column gets
//                                     {"tlk": {"text": "Fire"}}
//   "inherit": {"from": "MASTERFEAT", "fields": ["Icon"]}
//                                     an Icon the row leaves empty becomes
//                                     {"ref": <MASTERFEAT's key>, "field": "Icon"}
//
// Object inheritance ("inherit": {"ref": K, "field": F}) stays in the row;
// the value resolver merges it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// The "_tlk" shorthand, then row inheritance, over the canonical row built
// from `authored`; the first error is returned.
base::Result<Value::Object> expandRowAuthoringSugar(const std::vector<std::string>& columns,
                                                    const Value::Object& authored, Value::Object row,
                                                    const nativeDataset& dataset);

// "inherit": {"from": F, "fields": [...]}: F as authored and the field
// names, repeats (ignoring case) dropped. Not present without "inherit" or
// for object inheritance.
struct rowInheritanceSpec {
  std::string From;
  std::vector<std::string> Fields;
  bool Present = false;
};
base::Result<rowInheritanceSpec> parseRowInheritanceSpec(const Value::Object& object);

// "inherit": {"ref": K, "field": F}: both trimmed, F empty when absent. Not
// present without "inherit" or for row inheritance.
struct genericInheritanceSpec {
  std::string Ref;
  std::string Field;
  bool Present = false;
};
base::Result<genericInheritanceSpec> parseGenericInheritanceSpec(const Value::Object& object);

}  // namespace kilncraft::topdata
