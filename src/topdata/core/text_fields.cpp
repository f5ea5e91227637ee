/*
 * Maps between the columns of a dataset and the text roles "name" and "description", using one
 * fixed table of datasets. A caller first gets the spec of its dataset, then passes it to the two
 * role functions, which work in opposite directions. Dataset names must match in case, while
 * column names match in any case.
 */
#include "topdata/core/text_fields.hpp"

#include <utility>

#include "base/text.hpp"
#include "topdata/core/internal/text_roles.hpp"

namespace kilncraft::topdata {

namespace {

struct specRow {
  std::string_view key;
  datasetTextSpec spec;
};

const std::vector<specRow>& datasetTextSpecs() {
  static const std::vector<specRow> rows = {
      {"baseitems", {{"Name"}, {"Description"}}},
      {"classes", {{"Short", "Name", "Plural", "Lower", "CLASS"}, {"Description"}}},
      {"feat", {{"FEAT"}, {"DESCRIPTION"}}},
      {"masterfeats", {{"STRREF"}, {"DESCRIPTION"}}},
      {"itemprops", {{"Name", "StringRef"}, {"Description", "GameStrRef"}}},
      {"racialtypes", {{"Name", "RACIALTYPE"}, {"Description"}}},
      {"skills", {{"Name", "SKILL"}, {"Description"}}},
      {"spells", {{"Name", "SPELL"}, {"SpellDesc", "DESCRIPTION"}}},
  };
  return rows;
}

bool matchesAny(const std::vector<std::string>& fields, std::string_view column) {
  for (const auto& f : fields) {
    if (base::EqualFold(f, column)) return true;
  }
  return false;
}

}  // namespace

datasetTextSpec specForDataset(std::string_view dataset) {
  const specRow* best = nullptr;
  for (const auto& row : datasetTextSpecs()) {
    // The slash test accepts "classes/core" for the key "classes" but not "classes2"; the size
    // test before it keeps the index in range.
    bool applies = dataset == row.key ||
                   (dataset.size() > row.key.size() && dataset.starts_with(row.key) && dataset[row.key.size()] == '/');
    if (applies && (!best || row.key.size() > best->key.size())) best = &row;
  }
  return best ? best->spec : datasetTextSpec{};
}

// A column without a text role gets its own lower-case name as the role, so the result is empty
// only for an empty column.
std::string roleForField(const datasetTextSpec& spec, std::string_view column) {
  if (matchesAny(spec.NameFields, column)) return "name";
  if (matchesAny(spec.DescriptionFields, column)) return "description";
  return base::ToLower(column);
}

std::string columnForRole(const std::vector<std::string>& columns, const datasetTextSpec& spec,
                          std::string_view role) {
  const std::vector<std::string>* fields = nullptr;
  if (role == "name") {
    fields = &spec.NameFields;
  } else if (role == "description") {
    fields = &spec.DescriptionFields;
  } else {
    return "";
  }
  // Preference outranks column order: for skills, columns {"SKILL", "Name"} give "Name". The
  // spelling returned is that of the table's column, not of the spec.
  for (const auto& f : *fields) {
    for (const auto& c : columns) {
      if (base::EqualFold(f, c)) return c;
    }
  }
  return "";
}

}  // namespace kilncraft::topdata
