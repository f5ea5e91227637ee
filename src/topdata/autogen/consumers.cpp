/*
 * Adds autogen rows to the collected datasets, one configured consumer after another, each working
 * on what the one before left. A consumer that targets some dataset has its manifest resolved, and
 * its mode then picks how the entries become rows. If an optional consumer's manifest is
 * unavailable, the lock entries on disk are carried over instead, so their keys keep their row
 * IDs. The targeting, inventory and model name checks also serve the generated 2DA assets.
 */
#include "topdata/autogen/internal/consumers.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/format.hpp"
#include "base/resref.hpp"
#include "base/text.hpp"
#include "project/config.hpp"
#include "project/project.hpp"
#include "topdata/autogen/internal/resolve.hpp"
#include "topdata/autogen/internal/rows.hpp"
#include "topdata/core/lockfile.hpp"

namespace kilncraft::topdata {

using base::Errorf;
using base::Fail;

namespace {
constexpr std::string_view kAccessoryDataset = "visualeffects";
}  // namespace

// A mode not listed here targets nothing, so its consumer is skipped without an error.
bool autogenConsumerTargetsDataset(const nativeCollectedDataset& dataset,
                                   const project::AutogenConsumerConfig& consumer) {
  if (consumer.Mode == "parts_rows") return isAutogenEligiblePartsDataset(dataset);
  if (consumer.Mode == "cachedmodels_rows") return dataset.Dataset.Name == "cachedmodels";
  if (consumer.Mode == "accessory_visualeffects") return dataset.Dataset.Name == "visualeffects";
  return false;
}

bool autogenConsumerTargetsCollectedDataset(const std::vector<nativeCollectedDataset>& datasets,
                                            const project::AutogenConsumerConfig& consumer) {
  return std::any_of(datasets.begin(), datasets.end(),
                     [&](const nativeCollectedDataset& d) { return autogenConsumerTargetsDataset(d, consumer); });
}

autogenPartsInventory autogenPartsInventoryOf(const std::vector<autogenManifestEntry>& entries) {
  autogenPartsInventory inventory;
  // Gives each known category an empty set first: a category without entries is still present, and
  // the lookup below drops entries of other groups.
  for (std::string_view category : kAutogenPartCategories) inventory[std::string(category)];
  for (const autogenManifestEntry& e : entries) {
    // Zero and negative row IDs are left out of the inventory.
    if (e.RowID <= 0) continue;
    if (auto it = inventory.find(e.Group); it != inventory.end()) it->second.insert(e.RowID);
  }
  return inventory;
}

// Returns an empty text for a usable name, else the reason it is refused.
std::string_view autogenModelNameFault(std::string_view name) {
  // The project's one rule for a resource name first, then what a 2DA cell
  // and a resref hold.
  if (const auto fault = base::FindResourceNameFault(name); fault != base::ResourceNameFault::kNone) {
    return base::ResourceNameFaultText(fault);
  }
  // Counted in bytes: 16 pass, 17 do not. The text spells the limit out, so it must change along
  // with the constant.
  if (name.size() > base::kResRefMaxBytes) return "more than 16 bytes";
  // Columns of a 2DA row are parted by blanks and a double quote delimits a cell, so either would
  // break the row.
  if (name.find(' ') != std::string_view::npos) return "holds a blank";
  if (name.find('"') != std::string_view::npos) return "holds a double quote";
  return "";
}

// Checks just the entries that `writesModel` picks. A bad name drops the entry with a progress
// message for an optional consumer, and fails the whole call for a required one.
base::Result<std::vector<autogenManifestEntry>> autogenEntriesWithModelNames(
    std::vector<autogenManifestEntry> entries, const project::AutogenConsumerConfig& consumer,
    const std::function<bool(const autogenManifestEntry&)>& writesModel, const ProgressFunc& progress) {
  std::optional<base::Error> refused;
  std::erase_if(entries, [&](const autogenManifestEntry& e) {
    // The erase cannot be stopped midway, so after the first refusal the remaining entries are
    // passed over unchecked; the list is discarded anyway.
    if (refused || !writesModel(e)) return false;
    const std::string_view name = base::TrimSpace(e.ModelStem);
    const std::string_view fault = autogenModelNameFault(name);
    if (fault.empty()) return false;
    const std::string what =
        base::Sprintf("manifest entry %q: model name %q is not a valid resref (%s)", e.Source, name, fault);
    if (!consumer.Optional) {
      refused = base::Errorf("autogen consumer %s: %s", consumer.ID, what);
      return false;
    }
    sayProgress(progress, base::Sprintf("Autogen consumer %s: skipping %s", consumer.ID, what));
    return true;
  });
  if (refused) return Fail(*refused);
  return entries;
}

// Copies managed keys found only in the lockfile on disk into the lock data in memory, so that
// saving does not lose them.
base::Result<std::vector<nativeCollectedDataset>> preserveAutogenConsumerLockEntries(
    std::vector<nativeCollectedDataset> datasets, const project::AutogenConsumerConfig& consumer) {
  const auto matcher = autogenConsumerManagedLockKeyMatcher(consumer);
  if (!matcher) return datasets;
  for (nativeCollectedDataset& d : datasets) {
    if (!autogenConsumerTargetsDataset(d, consumer) || base::IsBlank(d.Dataset.LockPath)) continue;
    auto onDisk = loadLockfile(d.Dataset.LockPath);
    // A lockfile that cannot be loaded has nothing to carry over, and its dataset stays as it is.
    if (!onDisk) continue;
    bool added = false;
    for (const auto& [key, id] : *onDisk) {
      // A key already in memory keeps its ID, whatever the disk says.
      if (d.LockData.contains(key) || !(*matcher)(key)) continue;
      d.LockData.emplace(key, id);
      added = true;
    }
    // With {a:1} in memory and {a:1, b:2} on disk, adding b makes both equal and the lock
    // unmodified. If nothing was added, the earlier flag stands.
    if (added) d.LockModified = d.LockData != *onDisk;
  }
  return datasets;
}

base::Result<std::vector<nativeCollectedDataset>> applyAutogenConsumers(const project::Project& proj,
                                                                       std::vector<nativeCollectedDataset> datasets,
                                                                       const ProgressFunc& progress) {
  const auto& consumers = proj.Settings.AutogenConsumers;
  if (consumers.empty()) return datasets;
  const ProgressFunc report = progressOrNothing(progress);
  for (const project::AutogenConsumerConfig& consumer : consumers) {
    // Tested before the manifest is resolved, so a consumer without a matching dataset cannot fail
    // the build over its manifest.
    if (!autogenConsumerTargetsCollectedDataset(datasets, consumer)) continue;
    auto manifest = resolveAutogenConsumerManifest(proj, report, consumer);
    if (!manifest) {
      // Being optional excuses only an unavailable manifest; any other error still ends the call.
      if (!consumer.Optional || !manifest.error().Is(errAutogenManifestUnavailable())) return Fail(manifest.error());
      auto kept = preserveAutogenConsumerLockEntries(std::move(datasets), consumer);
      if (!kept) return kept;
      datasets = std::move(*kept);
      report(base::Sprintf(
          "Autogen consumer %s: released manifest unavailable (%v); preserving existing lock entries, generating "
          "no new rows",
          consumer.ID, manifest.error()));
      continue;
    }
    if (manifest->Entries.empty()) continue;
    if (consumer.Mode == "parts_rows") {
      datasets = augmentWithAutogeneratedPartsWithConfig(std::move(datasets), autogenPartsInventoryOf(manifest->Entries),
                                                         project::PartsRowsConfig{});
    } else if (consumer.Mode == "accessory_visualeffects") {
      // Points into `manifest`, which outlives its use below; null when the manifest brings no
      // such settings.
      const project::AccessoryVisualeffectsConfig* settings =
          manifest->AccessoryVisualeffects ? &*manifest->AccessoryVisualeffects : nullptr;
      const accessoryVisualeffectsPolicy policy = resolveAccessoryVisualeffectsPolicy(settings, consumer);
      // Only an entry that makes a row puts its model name into the table.
      const auto makesRow = [&](const autogenManifestEntry& e) {
        // Uses the policy resolved above, so entries that yield no identity are not refused for
        // their model name.
        return accessoryVisualeffectIdentity(kAccessoryDataset, e, policy).has_value();
      };
      auto entries = autogenEntriesWithModelNames(std::move(manifest->Entries), consumer, makesRow, report);
      if (!entries) return Fail(entries.error());
      auto withRows = augmentWithAutogeneratedAccessoryVisualeffects(std::move(datasets), *entries, settings, consumer);
      if (!withRows) return withRows;
      datasets = std::move(*withRows);
    } else {
      // "cachedmodels_rows" can get here: it targets a dataset, but its rows are made only by
      // applyAutogenConsumersForGeneratedAssets.
      return Fail(Errorf("unsupported autogen consumer mode %q", consumer.Mode));
    }
  }
  return datasets;
}

}  // namespace kilncraft::topdata
