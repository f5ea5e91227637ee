// Small pieces of the configuration model.
#include "project/config.hpp"

#include "project/config_box.hpp"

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

ConfigBox::ConfigBox() : value_(std::make_unique<Config>()) {}
ConfigBox::ConfigBox(const Config& value) : value_(std::make_unique<Config>(value)) {}
ConfigBox::ConfigBox(Config&& value) : value_(std::make_unique<Config>(std::move(value))) {}
ConfigBox::ConfigBox(const ConfigBox& other) : value_(std::make_unique<Config>(*other)) {}
ConfigBox::ConfigBox(ConfigBox&& other) noexcept = default;
ConfigBox& ConfigBox::operator=(const ConfigBox& other) {
  if (this != &other) value_ = std::make_unique<Config>(*other);
  return *this;
}
ConfigBox& ConfigBox::operator=(ConfigBox&& other) noexcept = default;
ConfigBox::~ConfigBox() = default;

const std::vector<std::string>& ConfigCandidates() {
  static const std::vector<std::string> names = {kConfigYAMLName, kConfigYMLName, kConfigLegacyName};
  return names;
}

std::string ConfigValueProvenance::String() const {
  if (Detail.empty()) return Source;
  return Source + " (" + Detail + ")";
}

}  // namespace kilncraft::project
