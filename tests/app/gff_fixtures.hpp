// GFF JSON source texts for the command tests, written the way a person
// would (not in the canonical layout).
#pragma once

#include <string>
#include <vector>

namespace kilncraft::app::fixtures {

inline std::string field(const std::string& label, const std::string& type, const std::string& value) {
  return "{\"label\": \"" + label + "\", \"type\": \"" + type + "\", \"value\": " + value + "}";
}
inline std::string loc(const std::string& text) {
  return "{\"string_ref\": 4294967295, \"entries\": [{\"id\": 0, \"value\": \"" + text + "\"}]}";
}
inline std::string doc(const std::string& type, const std::vector<std::string>& fields) {
  std::string out = "{\"file_type\": \"" + type + "\", \"file_version\": \"V3.2\", \"root\": {\"struct_type\": "
                    "4294967295, \"fields\": [";
  for (size_t i = 0; i < fields.size(); ++i) out += (i ? ", " : "") + fields[i];
  return out + "]}}";
}

}  // namespace kilncraft::app::fixtures
