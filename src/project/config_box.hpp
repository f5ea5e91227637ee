// The box a project holds its configuration in: the configuration lives
// behind a pointer so that a holder needs only the forward declaration of
// `Config`, and a file that reads a section includes that section's header
// (config_module.hpp, config_topdata.hpp, ...) or config.hpp.
#pragma once

#include <memory>

namespace kilncraft::project {

struct Config;

// A configuration with value semantics: a new box holds an empty
// configuration, copying a box copies the configuration, and `*box` and
// `box->` reach it. A moved-from box may only be assigned to or destroyed.
class ConfigBox {
 public:
  ConfigBox();
  // Implicit: a box is set from a configuration.
  ConfigBox(const Config& value);
  ConfigBox(Config&& value);
  ConfigBox(const ConfigBox& other);
  ConfigBox(ConfigBox&& other) noexcept;
  ConfigBox& operator=(const ConfigBox& other);
  ConfigBox& operator=(ConfigBox&& other) noexcept;
  ~ConfigBox();

  Config& operator*() { return *value_; }
  const Config& operator*() const { return *value_; }
  Config* operator->() { return value_.get(); }
  const Config* operator->() const { return value_.get(); }

 private:
  std::unique_ptr<Config> value_;
};

}  // namespace kilncraft::project
