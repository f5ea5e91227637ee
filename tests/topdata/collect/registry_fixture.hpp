// A scratch project for the registry tests: registry sources under
// topdata/data, an unchecked compile, and the compiled tables.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/kit.hpp"
#include "topdata/driver/driver.hpp"
#include "topdata/driver/project_fixture.hpp"

namespace kilncraft::topdata::testing {

struct RegistryProject : TopdataProject {
  // A file under the data directory.
  std::string Data(const std::string& rel, const std::string& text) const { return Put("data/" + rel, text); }
  std::string DataPath(const std::string& rel) const { return Source("data/" + rel); }
  std::string dataDir() const { return Source("data"); }

  base::Result<NativeBuildResult> Compile() const { return buildNativeUnchecked(Load(), {}); }
  // The compile's error text, "" when it succeeded.
  std::string CompileError() const {
    auto r = Compile();
    return r ? "" : r.error().text();
  }
  std::string Table(const std::string& name) const { return testkit::Slurp(Out("2da/" + name)); }
  std::string Lock(const std::string& registryRel) const {
    return testkit::Slurp(DataPath(registryRel + "/lock.json"));
  }

  // Compiles once more after dating the registry's lock back: `tables`
  // keep their bytes and the lock is not written again.
  void ExpectStableRecompile(const std::string& registryRel, const std::vector<std::string>& tables) const {
    const std::string lock = DataPath(registryRel + "/lock.json");
    SetMTime(lock, 1000000000);
    std::vector<std::string> before;
    for (const auto& t : tables) before.push_back(Table(t));
    auto r = Compile();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(MTime(lock), 1000000000) << lock;
    for (size_t i = 0; i < tables.size(); ++i) EXPECT_EQ(Table(tables[i]), before[i]) << tables[i];
  }
};

}  // namespace kilncraft::topdata::testing
