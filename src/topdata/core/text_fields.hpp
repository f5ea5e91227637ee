// Which columns of a dataset carry its display texts (names and
// descriptions), served from the talk table.
//
//   const datasetTextSpec& spec = specForDataset("classes/core");   // the classes row
//   roleForField(spec, "Description");                             // "description"
//   columnForRole({"Label", "name"}, spec, "name");                 // "name"
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kilncraft::topdata {

struct datasetTextSpec {
  std::vector<std::string> NameFields;         // in order of preference
  std::vector<std::string> DescriptionFields;  // in order of preference
  friend bool operator==(const datasetTextSpec&, const datasetTextSpec&) = default;
};

// The name and description fields of a dataset: the table row whose key is the name, or whose key
// and "/" begin it (the longest such key); empty lists when none applies.
datasetTextSpec specForDataset(std::string_view dataset);

// "name" when `column` is one of the name fields, else "description" when it
// is one of the description fields (case ignored), else `column` lower-cased.
std::string roleForField(const datasetTextSpec& spec, std::string_view column);

// The column that carries `role` ("name" or "description", exactly): for
// each of the role's fields in order, the first of `columns` equal to it
// ignoring case, in the column's own spelling. "" for no match or another
// role.
std::string columnForRole(const std::vector<std::string>& columns, const datasetTextSpec& spec,
                          std::string_view role);

}  // namespace kilncraft::topdata
