// Authoring rules the collection applies and the validation checks again
// (row formats, injection conditions, supported keys, null rows), and the
// row helpers generation and the wiki share.
//
// One of the collect folder's public headers, by topic; the collection
// steps and their helpers are internal (internal/*.hpp).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// Callbacks of a format walk: literal runs, and the tokens "id" and "key".
using rowFormatTextFunc = std::function<void(std::string_view text)>;
using rowFormatTokenFunc = std::function<base::Status(std::string_view token)>;

// Walks a format, giving literal runs to `text` and tokens to `token`
// (either may be empty; a token callback's error ends the walk). Errors:
// "unterminated default format token in %q", "default format token {%s} is
// not supported", "unexpected default format token terminator in %q".
base::Status walkTopDataRowFormat(std::string_view format, const rowFormatTextFunc& text,
                                  const rowFormatTokenFunc& token);

// One parsed condition: both texts trimmed.
struct globalCondition {
  std::string Field;
  std::string ID;
  friend bool operator==(const globalCondition&, const globalCondition&) = default;
};

// An injection's conditions, each list parsed.
struct globalConditionGroups {
  std::vector<globalCondition> RequirePresent;
  std::vector<globalCondition> AnyPresent;
  std::vector<globalCondition> UnlessPresent;
  bool HasAnyPresent = false;  // "any_present" was given
};

// Parses an injection's conditions into `out`; a list that fails stays
// empty. Every problem goes to `report` as soon as it is found; the error
// joins them all, one per line. `label` defaults to "global injection".
base::Status parseGlobalConditionGroups(const Value::Object* injection, globalConditionGroups& out,
                                        std::string_view label = {},
                                        const std::function<void(const base::Error&)>& report = {});

// "%s contains unsupported key %q (supported keys: %s)" for the first
// unsupported member, or success.
base::Status unsupportedObjectKeysError(std::string_view label, const Value::Object* object,
                                        const std::vector<std::string_view>& allowed);

// "null" is a non-zero number, true, or a text that reads "true", "1" or
// "yes" (trimmed, any case).
bool overrideRequestsNullRow(const Value::Object& override);

// No value, a blank text or exactly "****".
bool isNullishValue(const Value* value);

// The rows (each with an integer "id") in ascending order of id; rows that
// share an id keep their order.
std::vector<Value::Object> sortedRowsByID(std::vector<Value::Object> rows);

// The text of `row`'s member `field`: a text as it is; a float that an
// int64 holds exactly as that integer ("3"), another in shortest plain
// decimal ("0.125", 1e20 -> "100000000000000000000"); anything else (absent,
// null, booleans, integers, lists, objects) "". A null or non-object `row`
// gives "".
std::string stringField(const Value::Object& row, std::string_view field);
std::string stringField(const Value* row, std::string_view field);

// An independent copy of `value` as a JSON round trip makes it: integers
// become floats. A value with no JSON form (a NaN or infinite float inside)
// is copied as it is.
Value deepCopyValue(const Value& value);

}  // namespace kilncraft::topdata
