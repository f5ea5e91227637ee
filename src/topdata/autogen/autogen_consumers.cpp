#include "topdata/autogen/autogen_consumers.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace kilncraft::topdata {

base::Result<std::vector<nativeCollectedDataset>> applyAutogenConsumers(const project::Project& proj,
                                                                       std::vector<nativeCollectedDataset> datasets,
                                                                       const ProgressFunc& progress) {
  (void)progress;
  const auto& consumers = proj.Config.Autogen.Consumers;
  if (consumers.empty()) return datasets;
  return base::Fail(base::Errorf(
      "autogen.consumers is configured (%d consumer(s), first %q) but autogen consumers are not available in "
      "this build",
      consumers.size(), consumers.front().ID));
}

project::PartsRowsConfig partsRowsConfigForProject(const project::Project& proj) {
  for (const auto& c : proj.Config.Autogen.Consumers) {
    if (base::TrimSpace(c.Mode) == "parts_rows") return c.PartsRows;
  }
  return {};
}

base::Result<std::vector<nativeCollectedDataset>> normalizePartsRowsACBonus(
    std::vector<nativeCollectedDataset> datasets, const project::PartsRowsConfig& settings) {
  (void)settings;
  return datasets;
}

base::Result<std::vector<nativeCollectedDataset>> applyPartOverridesWithConfig(
    const std::string& sourceDir, std::vector<nativeCollectedDataset> datasets,
    const project::PartsRowsConfig& settings) {
  (void)settings;
  const bool hasParts = std::any_of(datasets.begin(), datasets.end(), [](const nativeCollectedDataset& d) {
    return d.Dataset.Name.starts_with("parts/");
  });
  if (!hasParts) return datasets;
  constexpr std::array<std::string_view, 2> kDirs{"overrides", "modules"};
  for (std::string_view rel : kDirs) {
    const std::string dir = base::path::Join(sourceDir, "data", "parts", rel);
    auto info = base::Lstat(dir);
    if (!info) {
      if (base::IsNotExist(info.error())) continue;
      return base::Fail(info.error());
    }
    return base::Fail(base::Errorf("%s: armour part override files are not supported by this build", dir));
  }
  return datasets;
}

}  // namespace kilncraft::topdata
