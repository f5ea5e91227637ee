// The words decoder messages use for the type a value should have had:
// "text", "a 64-bit integer", "a list", "an object" ... The records name
// their field types in a compact notation (base/fields.hpp TypeName:
// "string", "int32", "[]T", "map[string]T", a record's own kTypeName); a
// user reading an error about a JSON or YAML file is told what is expected
// in the file's own terms instead.
#pragma once

#include <string>
#include <string_view>

namespace kilncraft::base {

// The notation's syntax words for lists and maps.
enum class DataSyntax { JSON, YAML };

// "text" for "string"; "true or false" for "bool" and "*bool"; "a 64-bit
// integer" for "int" and "int64", "a 32-bit integer" for "int32", "an
// unsigned 8-bit integer" for "uint8" (and so on); "a 64-bit float" for
// "float64", "a 32-bit float" for "float32"; "a list" ("a sequence" in YAML)
// for "[]T"; "a value" for "interface {}"; "an object" ("a mapping" in YAML)
// for "map[...]T" and every record name.
std::string DescribeType(std::string_view type_name, DataSyntax syntax = DataSyntax::JSON);

// The JSON path a record field is named by in messages: the field as the
// records write it ("Record.key.sub", the record's own name first) without
// the record's name ("key.sub"); a field without "." as it is.
std::string FieldPath(std::string_view field);

}  // namespace kilncraft::base
