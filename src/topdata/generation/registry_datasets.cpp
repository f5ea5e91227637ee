/*
 * Looks for three registry directories under the data directory and fails at the first one that
 * exists, so a successful call returns an empty list.
 */
#include "topdata/generation/registry_datasets.hpp"

#include <array>
#include <string_view>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"

namespace kilncraft::topdata {

base::Result<std::vector<nativeCollectedDataset>> collectGeneratedRegistryDatasets(const std::string& dataDir,
                                                                                  bool save) {
  (void)save;  // nothing is compiled, so no lock changes
  constexpr std::array<std::string_view, 3> kRegistries{"itemprops/registry", "damagetypes/registry",
                                                        "racialtypes/registry"};
  for (std::string_view rel : kRegistries) {
    std::string dir = base::path::Join(dataDir, rel);
    auto info = base::Lstat(dir);
    // Lstat does not follow links, so a link at a registry path counts as present even when its
    // target is gone, and the call fails there too.
    if (!info) {
      if (base::IsNotExist(info.error())) continue;
      return base::Fail(info.error());
    }
    return base::Fail(base::Errorf("%s: topdata registries are not supported by this build", dir));
  }
  return std::vector<nativeCollectedDataset>{};
}

}  // namespace kilncraft::topdata
