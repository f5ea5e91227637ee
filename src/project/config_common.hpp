// What every section of the configuration tree uses: the list, map and
// generic value types, the field marks, and the box that holds a generic value.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/fields.hpp"
#include "project/config_box.hpp"

namespace kilncraft::project {

using StringList = std::vector<std::string>;
using StringMap = std::map<std::string, std::string>;
using GenericValue = nlohmann::ordered_json;

using base::kLowerCaseYAMLKey;
using base::kOmitEmpty;
using base::kOmitEmptyJSON;
using base::kOmitEmptyYAML;
using base::RecordOf;

// A generic value held by a record: null unless set. The value lives behind
// a pointer so that the records need only nlohmann's forward declarations;
// `*box` and `box->` reach it, and a box reads as a const GenericValue&. A
// moved-from box may only be assigned to or destroyed.
class GenericBox : public DeepBox<GenericValue> {
 public:
  static constexpr std::string_view kTypeName = "interface {}";

  using DeepBox::DeepBox;
  // Implicit: a box reads as its value.
  operator const GenericValue&() const { return **this; }
};

}  // namespace kilncraft::project
