// Small pieces of the configuration model.
#include "project/config.hpp"

#include <nlohmann/json.hpp>

namespace kilncraft::project {

GenericBox::GenericBox() : value_(std::make_unique<GenericValue>()) {}
GenericBox::GenericBox(const GenericValue& value) : value_(std::make_unique<GenericValue>(value)) {}
GenericBox::GenericBox(GenericValue&& value) : value_(std::make_unique<GenericValue>(std::move(value))) {}
GenericBox::GenericBox(const GenericBox& other) : value_(std::make_unique<GenericValue>(*other)) {}
GenericBox::GenericBox(GenericBox&& other) noexcept = default;
GenericBox& GenericBox::operator=(const GenericBox& other) {
  if (this != &other) value_ = std::make_unique<GenericValue>(*other);
  return *this;
}
GenericBox& GenericBox::operator=(GenericBox&& other) noexcept = default;
GenericBox::~GenericBox() = default;

const std::vector<std::string>& ConfigCandidates() {
  static const std::vector<std::string> names = {kConfigYAMLName, kConfigYMLName, kConfigLegacyName};
  return names;
}

std::string ConfigValueProvenance::String() const {
  if (Detail.empty()) return Source;
  return Source + " (" + Detail + ")";
}

}  // namespace kilncraft::project
