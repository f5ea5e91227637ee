// Shared helpers of the project tests: scratch projects on disk and the
// texts of validation findings.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/kit.hpp"
#include "project/project.hpp"
#include "project/validate.hpp"

namespace kilncraft::project::testing {

using testkit::TempDir;

// A scratch directory holding a configuration file.
class ScratchProject {
 public:
  explicit ScratchProject(const std::string& yaml, const std::string& name = "modbench.yaml") {
    dir_.Write(name, yaml);
  }
  const std::string& root() const { return dir_.path(); }
  const TempDir& dir() const { return dir_; }

  base::Result<Project> Load() const { return project::Load(dir_.path()); }

  Project MustLoad() const {
    auto p = Load();
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().text());
    return p ? *p : Project{};
  }

 private:
  TempDir dir_;
};

// The text of each finding, in order.
inline std::vector<std::string> Texts(const Findings& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.text());
  return out;
}

inline base::EnvLookup NoEnv() { return base::MapEnv({}); }

}  // namespace kilncraft::project::testing
