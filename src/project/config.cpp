// Small pieces of the configuration model.
#include "project/config.hpp"

#include "project/config_box.hpp"

#include <nlohmann/json.hpp>

namespace kilncraft::project {

// These definitions need a complete T for make_unique and for the deleter of unique_ptr. The
// headers that hold a box see just a forward declaration, so the bodies stay here, below the
// includes that complete both types.
template <class T>
DeepBox<T>::DeepBox() : value_(std::make_unique<T>()) {}
template <class T>
DeepBox<T>::DeepBox(const T& value) : value_(std::make_unique<T>(value)) {}
template <class T>
DeepBox<T>::DeepBox(T&& value) : value_(std::make_unique<T>(std::move(value))) {}
template <class T>
DeepBox<T>::DeepBox(const DeepBox& other) : value_(std::make_unique<T>(*other)) {}
template <class T>
DeepBox<T>::DeepBox(DeepBox&& other) noexcept = default;
template <class T>
DeepBox<T>& DeepBox<T>::operator=(const DeepBox& other) {
  // The new value is built before the old one is released, so a copy that throws leaves the box as
  // it was.
  if (this != &other) value_ = std::make_unique<T>(*other);
  return *this;
}
template <class T>
DeepBox<T>& DeepBox<T>::operator=(DeepBox&& other) noexcept = default;
template <class T>
DeepBox<T>::~DeepBox() = default;

// A box of a further type compiles against the header but fails to link until it is instantiated
// here.
template class DeepBox<GenericValue>;
template class DeepBox<Config>;

const std::vector<std::string>& ConfigCandidates() {
  static const std::vector<std::string> names = {kConfigYAMLName, kConfigYMLName, kConfigLegacyName};
  return names;
}

std::string ConfigValueProvenance::String() const {
  if (Detail.empty()) return Source;
  // For example "yaml (modbench.yaml)".
  return Source + " (" + Detail + ")";
}

}  // namespace kilncraft::project
