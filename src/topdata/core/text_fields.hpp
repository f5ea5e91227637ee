// Which columns of a dataset carry its display texts (names and
// descriptions), served from the talk table.
//
//   datasetTextSpec spec = specForDataset("classes/core");   // the classes row
//   spec.NameFields;                                        // in order of preference
//
// The role of a field and the column of a role: internal/text_roles.hpp.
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

}  // namespace kilncraft::topdata
