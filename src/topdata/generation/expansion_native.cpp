#include "topdata/generation/expansion_native.hpp"

#include "base/format.hpp"

namespace kilncraft::topdata {

bool isExpansionValue(const Value& value) {
  return value.isObject() && value.find("value") != nullptr && value.find("data") != nullptr;
}

base::Result<std::vector<nativeCollectedDataset>> mergeExpansionData(std::vector<nativeCollectedDataset> datasets) {
  for (const nativeCollectedDataset& d : datasets) {
    for (const Value::Object& row : d.Rows) {
      for (const auto& [field, value] : row) {
        if (isExpansionValue(value)) {
          return base::Fail(base::Errorf("dataset %s: field %s: expansion data is not supported by this build",
                                         d.Dataset.Name, field));
        }
      }
    }
  }
  return datasets;
}

}  // namespace kilncraft::topdata
