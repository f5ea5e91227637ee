// The steps of the authoring shorthand (topdata/core/sugar.hpp): each
// shorthand on its own, the parent a row inherits from, whether the author
// set a column. For the files of src/topdata/core and their tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/text_fields.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// Places each "_tlk" role (taken in byte order) into the dataset's name or
// description column. Errors: "dataset %s: _tlk must be an object",
// "dataset %s: unsupported _tlk role %q", "dataset %s: _tlk.%s has no
// matching text column", "dataset %s: cannot use _tlk.%s and field %s
// together", "dataset %s: _tlk.%s must be a string or object".
base::Result<Value::Object> expandRowTLKSugar(const std::vector<std::string>& columns, const Value::Object& authored,
                                              Value::Object row, const nativeDataset& dataset);

// Row inheritance: every listed column the author left empty refers to the
// parent row's column. Errors: "dataset %s: %w" around the parse and parent
// errors, "inherit field %q is not a known column".
base::Result<Value::Object> expandRowInheritanceSugar(const std::vector<std::string>& columns,
                                                      const Value::Object& authored, Value::Object row,
                                                      const nativeDataset& dataset);

// The parent key that the row's field `from` designates: a text holding
// ":", or an object's keyed "id", or its keyed "ref" without "field".
// Errors: "inherit.from field %q was not found on row", "inherit.from field
// %q must resolve to a keyed parent row reference".
base::Result<std::string> resolveInheritanceParentKey(const Value::Object& row, std::string_view from);

// Whether the author set `column`: directly, under any spelling of it, or
// through a "_tlk" role that lands on it.
bool rowFieldWasAuthored(const Value::Object& authored, const std::vector<std::string>& columns,
                         std::string_view column, const datasetTextSpec& spec);

// A deep copy of an authored value (values never share their parts).
inline Value cloneAuthoringValue(const Value& value) { return value; }

}  // namespace kilncraft::topdata
