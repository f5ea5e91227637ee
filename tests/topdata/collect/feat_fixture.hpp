// A scratch topdata source with a feat dataset, for the feat generation
// tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "topdata/collect/internal/discovery.hpp"
#include "topdata/core/data_fixture.hpp"
#include "topdata/collect/internal/feat_context.hpp"
#include "topdata/collect/dataset_discovery.hpp"
#include "topdata/collect/feat_generation.hpp"

namespace kilncraft::topdata::testing {

// A topdata source (the temporary directory) with a feat dataset.
struct FeatTree : testing::DataTree {
  // The default feat dataset has no rows, so a test that needs authored feats passes its own
  // `base`. The single skill gives a family one child, "hide", to expand.
  explicit FeatTree(const std::string& base = R"({"columns":["LABEL"],"rows":[]})") {
    Put("feat/base.json", base);
    Put("skills/base.json", R"({"columns":["Label"],"rows":[{"key":"skills:hide","Label":"Hide"}]})");
  }
  void Snapshot(const std::string& lock) const { Write("migration_snapshot/data/feat/lock.json", lock); }
  // `keys` is spliced in as raw JSON members, without outer braces; an empty text gives an empty
  // entries object.
  void TLKState(const std::string& keys) const {
    Write(".tlk_state.json", R"({"version":1,"entries":{)" + keys + "}}");
  }

  nativeDataset Feat() const {
    auto ds = discoverNativeDatasets(data());
    EXPECT_TRUE(ds) << ds.error().text();
    for (const auto& d : *ds) {
      if (d.Name == "feat") return d;
    }
    ADD_FAILURE() << "no feat dataset";
    return {};
  }
  // Reads the files as they stand at the call, so a test writes them first. On an error the test
  // is marked failed and gets an empty context rather than a null pointer.
  std::unique_ptr<featGeneratedContext> Context(const lockData& lock = {}) const {
    auto ctx = newFeatGeneratedContext(lock, Feat());
    EXPECT_TRUE(ctx) << ctx.error().text();
    return ctx ? std::move(*ctx) : std::make_unique<featGeneratedContext>();
  }
};

}  // namespace kilncraft::topdata::testing
