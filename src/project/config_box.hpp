// Values held behind a pointer, with value semantics: a record that holds a
// DeepBox<T> needs only the forward declaration of T. The configuration a
// project holds (ConfigBox) and the generic values of the records
// (GenericBox, config_common.hpp) are kept this way; a file that reads a
// configuration section includes that section's header (config_module.hpp,
// config_topdata.hpp, ...) or config.hpp.
#pragma once

#include <memory>

namespace kilncraft::project {

// A new box holds a value-initialised T, copying a box copies the value,
// and `*box` and `box->` reach it. A moved-from box may only be assigned to
// or destroyed. The members are defined once, in config.cpp, for the boxed
// types of the configuration.
template <class T>
class DeepBox {
 public:
  DeepBox();
  // Implicit: a box is set from a value.
  DeepBox(const T& value);
  DeepBox(T&& value);
  DeepBox(const DeepBox& other);
  DeepBox(DeepBox&& other) noexcept;
  DeepBox& operator=(const DeepBox& other);
  DeepBox& operator=(DeepBox&& other) noexcept;
  ~DeepBox();

  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }

 private:
  std::unique_ptr<T> value_;
};

struct Config;
using ConfigBox = DeepBox<Config>;

}  // namespace kilncraft::project
