// How the value resolver (topdata/core/resolve.hpp) reads a row: the fields
// it resolves, the feat cells it keeps as literal text, and how an
// inheriting row or object merges over its target. For the files of
// src/topdata/core and their tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// The fields of a row to resolve: the columns it holds under exactly their
// name, in column order; then its other fields in byte order, without "id",
// "key", "__columns", "inherit" and the metadata field.
// The names are views into `row` and `columns`.
std::vector<std::string_view> rowColumns(const Value::Object& row, const std::vector<std::string>& columns);

// Whether a feat row keeps MinLevelClass {"id": key} as literal text: the
// weapon masterfeats and the rows of their families.
bool shouldPreserveFeatMinLevelClass(const Value::Object& row);

// `own` over a copy of `target`, field by field (mergeInheritedValues).
Value::Object mergeInheritedMaps(const Value::Object& target, const Value::Object& own);
// A null-like own value takes the target's; two plain objects merge deeply;
// anything else (lists, texts, numbers, objects holding "tlk", "ref", "id"
// or "table") replaces the target's whole.
Value mergeInheritedValues(const Value& target, const Value& own);

}  // namespace kilncraft::topdata
