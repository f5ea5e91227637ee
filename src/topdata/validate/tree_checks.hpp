// The parts of the tree-wide topdata checks, the trial compile and the
// self-compare that are worth calling on their own: the owner record of the
// output catalog, the per-dataset authoring warnings, the feat family
// lookups, the trial compile into a scratch directory, and the 2DA normal
// form and listings of the self-compare.
//
//   const scratchDirGuard scratch(*base::MkdirTemp("dkh-topdata-validate-*"));
//   trialBuild built = trial(proj, scratch.path, nullptr);   // the source tree only read
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "project/project_fwd.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/core/family_expansion.hpp"
#include "topdata/validate/validation.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

class featGeneratedContext;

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

// ---------------------------------------------------------------- self-compare

// The self-compare's counts and the rebuild's failure, if any.
base::Result<TopDataCompareResult> compareNativeSelfCheck(const project::Project& proj, const std::string& current2DA,
                                                          const std::string& currentTLK, const trialCompileFunc& trial);

// The form in which two 2DA tables compare: LF line ends, no row labels,
// no authoring-only ("WIKI...") columns, short rows padded with "****", and
// the rows of "cls_feat_*.2da" tables sorted. Text that is no 2DA table
// comes back unchanged.
std::string normalize2DAForCompare(std::string_view outputName, std::string_view bytes);

// The files below `root` whose extension (".tlk") matches ignoring case, or
// every file for an empty extension: relative "/" paths in byte order. A
// missing root gives none.
base::Result<std::vector<std::string>> listRelativeFilesByExtension(const std::string& root,
                                                                    std::string_view extension);

// The names in exactly one of two sorted lists.
int64_t symmetricDiffCount(const std::vector<std::string>& a, const std::vector<std::string>& b);

// (files of the fresh directory, differences): names in one listing only,
// then every common file whose bytes differ or cannot be read.
base::Result<std::pair<int64_t, int64_t>> compareExactDirFilesByExtension(const std::string& current,
                                                                          const std::string& fresh,
                                                                          std::string_view extension);

}  // namespace kilncraft::topdata
