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
class GenericBox {
 public:
  static constexpr std::string_view kTypeName = "interface {}";

  GenericBox();
  // Implicit both ways: a box is set from a value and reads as one.
  GenericBox(const GenericValue& value);
  GenericBox(GenericValue&& value);
  GenericBox(const GenericBox& other);
  GenericBox(GenericBox&& other) noexcept;
  GenericBox& operator=(const GenericBox& other);
  GenericBox& operator=(GenericBox&& other) noexcept;
  ~GenericBox();

  GenericValue& operator*() { return *value_; }
  const GenericValue& operator*() const { return *value_; }
  GenericValue* operator->() { return value_.get(); }
  const GenericValue* operator->() const { return value_.get(); }
  operator const GenericValue&() const { return *value_; }

 private:
  std::unique_ptr<GenericValue> value_;
};

}  // namespace kilncraft::project
