// Small pieces of the configuration model.
#include "project/config.hpp"

namespace kilncraft::project {

const std::vector<std::string>& ConfigCandidates() {
  static const std::vector<std::string> names = {kConfigYAMLName, kConfigYMLName, kConfigLegacyName};
  return names;
}

std::string ConfigValueProvenance::String() const {
  if (Detail.empty()) return Source;
  return Source + " (" + Detail + ")";
}

}  // namespace kilncraft::project
