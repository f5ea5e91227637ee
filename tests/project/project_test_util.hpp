// Shared helpers of the project tests: scratch projects on disk.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kit/kit.hpp"
#include "project/project.hpp"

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

inline base::EnvLookup NoEnv() { return base::MapEnv({}); }

}  // namespace kilncraft::project::testing
