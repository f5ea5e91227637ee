#include "topdata/generation/class_spellbooks.hpp"

#include "base/format.hpp"
#include "base/paths.hpp"
#include "topdata/compiler/native_lockfile.hpp"

namespace kilncraft::topdata {

base::Result<std::vector<nativeCollectedDataset>> applyClassSpellbooks(const std::string& sourceDir,
                                                                      std::vector<nativeCollectedDataset> datasets) {
  const std::string dir = base::path::Join(sourceDir, "data", "classes", "spellbooks");
  auto files = collectModulePaths(dir);
  if (!files) return base::Fail(files.error());
  if (!files->empty()) {
    return base::Fail(base::Errorf("%s: class spellbook files are not supported by this build", dir));
  }
  return datasets;
}

}  // namespace kilncraft::topdata
