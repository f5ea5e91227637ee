// The text roles of a dataset's columns (topdata/core/text_fields.hpp): which
// role a field plays, which column carries a role.
//
//   roleForField(spec, "Description");                // "description"
//   columnForRole({"Label", "name"}, spec, "name");    // "name"
//
// For the files of src/topdata/core and their tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "topdata/core/text_fields.hpp"

namespace kilncraft::topdata {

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
