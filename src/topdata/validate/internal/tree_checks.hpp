// The tree-wide checks of the topdata validation and the parts of them
// worth calling on their own: the owner record of the output catalog, the
// per-dataset authoring warnings, the feat family lookups, and the scratch
// directory of the trial compile and the self-compare.
//
//   validationTree tree(dataDir);
//   validateNativeOutputCatalog(tree, report);   // "duplicate 2da output %q also produced by %s"
//   const scratchDirGuard scratch(*base::MkdirTemp("dkh-topdata-validate-*"));
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "project/config_topdata_datasets.hpp"
#include "project/project_fwd.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/core/family_expansion.hpp"
#include "topdata/validate/validate.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

class featGeneratedContext;

// ---------------------------------------------------------------- tree-wide checks

// The tree-wide checks, in the order the driver runs them. Each form taking
// a data directory runs alone (its own discovery); ValidateProject hands one
// validationTree to all of them.
void validateTopPackageAssets(const std::string& sourceDir, const std::string& dataDir, ValidationReport& report);
void validateTopPackageAssets(const std::string& sourceDir, validationTree& tree, ValidationReport& report);
void validateNativeOutputCatalog(const std::string& dataDir, ValidationReport& report);
void validateNativeOutputCatalog(validationTree& tree, ValidationReport& report);
// A warning at every JSON file beside a base dataset's base.json that the
// compile never reads (all but base.json, lock.json and global.json).
void validateFilesBesideBaseJSON(validationTree& tree, ValidationReport& report);
void validateNativeEntryKeyUniqueness(const std::string& dataDir, ValidationReport& report);
void validateNativeEntryKeyUniqueness(validationTree& tree, ValidationReport& report);
void validateNativeLockAllocation(const std::string& dataDir,
                                  const std::vector<project::TopDataRowGenerationConfig>& rowGeneration,
                                  ValidationReport& report);
void validateNativeLockAllocation(validationTree& tree,
                                  const std::vector<project::TopDataRowGenerationConfig>& rowGeneration,
                                  ValidationReport& report);
void validateGeneratedFeatFamilies(const std::string& dataDir, ValidationReport& report);
void validateGeneratedFeatFamilies(validationTree& tree, ValidationReport& report);
void validateClassFeatMasterfeatAccessibility(const std::string& dataDir, ValidationReport& report);
void validateClassFeatMasterfeatAccessibility(validationTree& tree, ValidationReport& report);
void validateNativeAuthoringWarnings(const std::string& dataDir,
                                     const std::vector<project::TopDataRowGenerationConfig>& rowGeneration,
                                     ValidationReport& report);
void validateNativeAuthoringWarnings(validationTree& tree,
                                     const std::vector<project::TopDataRowGenerationConfig>& rowGeneration,
                                     ValidationReport& report);
// The trial compile into a scratch directory, its lockfile and TLK-state
// saves kept there too (buildability_check.cpp); `stages`, when given, is
// handed to the trial compile (which tells it "trial build").
void validateNativeBuildability(const project::Project& proj, ValidationReport& report, const trialCompileFunc& trial);
void validateNativeBuildability(const project::Project& proj, validationTree& tree, ValidationReport& report,
                                const trialCompileFunc& trial, const StepObserver* stages = nullptr);

// Appends the findings of `from` to `into`, leaving `from` without them.
void moveFindings(ValidationReport& from, ValidationReport& into);

// Runs `examine(i, part)` for every i below `n` side by side on the file
// workers, each into a report of its own; their findings then join
// `report` in the order of i, as if examined one after the other. For
// checks of independent datasets.
void examineSideBySide(size_t n, const std::function<void(size_t i, ValidationReport& part)>& examine,
                       ValidationReport& report);

// ---------------------------------------------------------------- output catalog

// Output name, lower-cased -> the dataset that first produced it.
using nativeOutputOwners = std::map<std::string, std::string>;

// Records `dataset` as the producer of `output` unless a dataset already
// produces that name in any letter case (game resource names ignore it):
// then "duplicate 2da output %q also produced by %s" at the dataset's name.
void recordNativeOutputOwner(const std::string& output, const std::string& dataset, nativeOutputOwners& owners,
                             ValidationReport& report);

// ---------------------------------------------------------------- authoring warnings

// The id of the authored base row at `position` of its rows list: its "id"
// read as an integer when it is one (asInt), else the position.
int64_t authoredRowID(const Value::Object& row, size_t position);

// The three warnings of one base dataset (its row-generation settings
// applied); `cache` serves the collection of the ghost-row check, `tree`
// (when given) the documents it holds.
void validateDatasetOverrideTargetWarnings(ValidationReport& report, const nativeDataset& dataset,
                                           const validationTree* tree = nullptr);
void validateDatasetNormalizedLockWarnings(ValidationReport& report, const nativeDataset& dataset);
void validateDatasetGhostRowWarnings(ValidationReport& report, const nativeDataset& dataset,
                                     nativeReferencedKeysCache* cache = nullptr, const validationTree* tree = nullptr);

// The authoring warnings of one validation in two steps, findings in the
// order of validateNativeAuthoringWarnings. Made before the trial compile,
// it runs the checks of the documents the tree holds (before the compile
// takes them over); the ghost-row check waits for the collected rows:
// `observe` takes those of the datasets a compile collected from the same
// inputs (the tree's collection observer), and `finish` collects each
// dataset no compile handed over, then moves every finding into `report`.
class authoringWarnings {
 public:
  authoringWarnings(validationTree& tree, const std::vector<project::TopDataRowGenerationConfig>& rowGeneration);
  void observe(const std::vector<nativeCollectedDataset>& collected);
  void finish(ValidationReport& report);

 private:
  validationTree& tree_;
  std::vector<nativeDataset> bases_;
  std::vector<ValidationReport> parts_;
  // Per dataset, the ids of its keyed base rows, until its rows are examined.
  std::vector<std::set<int64_t>> keyedIDs_;
};

// ---------------------------------------------------------------- feat families

// The family expansion files of a generated directory by family key, with
// the file that declares each.
struct generatedFamilySpecs {
  std::map<std::string, familyExpansionSpec> Specs;
  std::map<std::string, std::string> Paths;
};

// Errors: the listing's, loadJSONObject's, the parse's, "generated family %q
// is declared by both %s and %s".
base::Result<generatedFamilySpecs> collectGeneratedFamilySpecs(const std::string& generatedDir);

// The first family, in byte order of the family keys, whose key has the
// identity of `key` (normalizeKeyIdentity), with its declaring path.
struct foundFamilySpec {
  std::string Path;
  const familyExpansionSpec* Spec = nullptr;
};
std::optional<foundFamilySpec> generatedFamilySpecByNormalizedKey(const generatedFamilySpecs& specs,
                                                                  std::string_view key);
// Every key found (true for none).
bool hasGeneratedFamilySpecs(const generatedFamilySpecs& specs, const std::vector<std::string_view>& keys);

void validateGeneratedFeatFamilyCompleteness(const std::string& path, featGeneratedContext& ctx,
                                             ValidationReport& report, const familyExpansionSpec& spec);
void validateBaseitemsWeaponFeatColumnCompleteness(const std::string& path, featGeneratedContext& ctx,
                                                   ValidationReport& report);
void validateRequiredProductionGeneratedFamilies(const std::string& path, const generatedFamilySpecs& specs,
                                                 ValidationReport& report);

// ---------------------------------------------------------------- trial compile

// A scratch directory (base::MkdirTemp), removed with everything in it when
// the guard goes, on every way out; removal failures are ignored.
struct scratchDirGuard {
  std::string path;
  explicit scratchDirGuard(std::string p) : path(std::move(p)) {}
  scratchDirGuard(const scratchDirGuard&) = delete;
  scratchDirGuard& operator=(const scratchDirGuard&) = delete;
  ~scratchDirGuard();
};

// The failure of a trial compile into a scratch directory as its caller
// says it: one the limit on open files stopped is "too many open files",
// without the scratch file it was opening (no file of the user's, gone
// with the directory), the cause attached; any other as it is.
base::Error trialCompileFailure(const base::Error& err);

}  // namespace kilncraft::topdata
