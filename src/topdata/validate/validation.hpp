// The topdata validation: every JSON file of the tree checked by the
// validator of its place and shape, then the tree-wide checks, all appending
// to one ValidationReport (core/report.hpp).
//
// `ValidateProject` runs the whole validation for a compile gate or the
// `topdata validate` command, with the trial compile the caller hands in
// (ValidateProject(proj) in driver/trial_compile.hpp hands in the real one).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "project/config_topdata_datasets.hpp"
#include "project/project_fwd.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/core/generated.hpp"
#include "topdata/core/report.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// The trial compile: an unchecked compile of the project (wiki off, force
// off, no progress) into `scratchDir`/"build", whose lockfile and TLK-state
// saves go to copies below `scratchDir`/"state" (stateFileCopies): the
// source tree is only read. `stage`, when given, hears "trial build".
// `readAhead`, when given, is the validation's tree: the compile takes over
// the documents it holds and its referenced-key scan. The compile itself
// lives above this folder: driver/trial_compile.hpp hands buildInScratch in
// as the `trial` of the entries below.
class nativeSourceDocuments;
class validationTree;
struct trialBuild {
  base::Status Build;  // the compile's failure
  std::string Compiled2DADir;
  std::string CompiledTLKDir;
};
using trialCompileFunc = std::function<trialBuild(const project::Project& proj, const std::string& scratchDir,
                                                  const std::function<void(std::string_view)>* stage,
                                                  validationTree* readAhead)>;

// Validates the topdata tree of the project: every JSON file of the tree
// read once and checked by the validator of its place and shape, then the
// tree-wide checks, and last (when nothing failed) `trial`; never fails
// (every problem is a diagnostic). ValidateProject(proj) in
// driver/trial_compile.hpp is this with the real trial compile.
ValidationReport ValidateProject(const project::Project& proj, const trialCompileFunc& trial);

// ---------------------------------------------------------------- files

// The file a validator examines: `Path` as built (every diagnostic names
// it), `Tree` the slash form of the path below the topdata source directory
// with a leading "/" ("/data/feat/base.json"). Every path test looks at
// `Tree`, so a tree validates alike wherever it lies.
struct validatedFile {
  std::string Path;
  std::string Tree;
};

// A file of the tree rooted at `sourceDir`; a path outside it is tested
// whole (slash form).
validatedFile topdataFile(std::string_view sourceDir, std::string path);

// Appends an error about `file`.
inline void fail(ValidationReport& report, const validatedFile& file, std::string message) {
  report.Add(kSeverityError, file.Path, std::move(message));
}

// The file kinds of the driver.
inline constexpr std::string_view kFileKindData = "data";
inline constexpr std::string_view kFileKindTLK = "tlk";
inline constexpr std::string_view kFileKindBaseDialog = "base_dialog";
inline constexpr std::string_view kFileKindState = "state";

// Reads the file once: repeated member names ("duplicate JSON object key
// %q", one per repeat, also those before a syntax error), then "invalid
// JSON: %v", "topdata files must contain a JSON object at the root", then
// the validator of `kind`.
void validateJSONFile(const validatedFile& file, std::string_view kind, ValidationReport& report);

// Every non-directory entry below `root` whose name ends in ".json" (any
// case), depth first, names ascending. A directory that cannot be listed is
// an error at it with the system's text; the walk goes on after it. A root
// that cannot be examined gives nothing; a root that links to a directory
// is walked.
void walkJSON(const std::string& root, const std::function<void(const std::string& path)>& fn,
              ValidationReport& report);

// The data-file dispatch: the validator the file's place and shape select.
void validateDataObject(const validatedFile& file, const Value::Object& object, ValidationReport& report);

// ---------------------------------------------------------------- datasets

// The dataset path below the last "/data/": its segments, and whether it is
// exactly "<dataset>/base.json" or "<dataset>/lock.json".
struct topdataDataPath {
  std::vector<std::string> Segments;
  bool BaseFile = false;
  bool LockFile = false;
};
topdataDataPath parseTopdataDataPath(std::string_view slashPath);

// The rules a dataset's own files obey beyond their shape.
struct datasetValidationInvariant {
  std::string Name;
  std::string KeyPrefix;                     // every row and lock key's; "" for none
  std::vector<std::string> RequiredColumns;  // of base.json
};
// The invariant of a dataset directory name, or null.
const datasetValidationInvariant* datasetInvariant(std::string_view dataset);

// The supported root keys per file shape, in message order.
extern const std::vector<std::string_view> kBaseRootKeys;
extern const std::vector<std::string_view> kPlainRowsRootKeys;
extern const std::vector<std::string_view> kModuleRootKeys;

// The error of unsupportedObjectKeysError for `label`, when there is one.
void validateSupportedKeys(const validatedFile& file, const Value::Object& object, std::string_view label,
                           const std::vector<std::string_view>& keys, ValidationReport& report);

void validateDatasetInvariantBaseFile(const validatedFile& file, const Value::Object& object,
                                      const datasetValidationInvariant& inv, std::string_view dataset,
                                      ValidationReport& report);
void validateDatasetInvariantLockFile(const validatedFile& file, const Value::Object& object,
                                      const datasetValidationInvariant& inv, ValidationReport& report);
void validateFeatGeneratedFile(const validatedFile& file, const Value::Object& object, ValidationReport& report);
void validateFeatFamilyExpansionFile(const validatedFile& file, const Value::Object& object,
                                     ValidationReport& report);
void validateRacialtypesRegistryRaceFile(const validatedFile& file, const Value::Object& object,
                                         ValidationReport& report);
// Ids are members' integer parts; a non-number or one beyond the integer
// range is "lock entry %q must be numeric" (id 0). Members in byte order.
void validateLockObject(const validatedFile& file, const Value::Object& object, ValidationReport& report);
void validateColumnsFile(const validatedFile& file, const Value::Object& object, ValidationReport& report);
void validateRowsFileWithColumns(const validatedFile& file, const Value::Object& object, ValidationReport& report,
                                 bool columnsRequired, bool columnsExamined);
void validateEntriesFileWithColumns(const validatedFile& file, const Value::Object& object,
                                    ValidationReport& report, bool columnsExamined);
void validateOverridesFileWithColumns(const validatedFile& file, const Value::Object& object,
                                      ValidationReport& report, bool columnsExamined);

// ---------------------------------------------------------------- global.json

void validateGlobalJSONFile(const validatedFile& file, const Value::Object& object, ValidationReport& report);

// The columns a default may name: base.json's, the modules' new ones, then
// global.json's own; `ok` is false only when base.json does not load.
struct globalValidationColumns {
  std::vector<std::string> Columns;
  bool BaseLoaded = false;
};
globalValidationColumns topdataColumnsForGlobalValidation(const std::string& path, const Value::Object& object);

// ---------------------------------------------------------------- TLK

void validateTLKObject(const validatedFile& file, const Value::Object& object, ValidationReport& report);
void validateBaseDialogObject(const validatedFile& file, const Value::Object& object, ValidationReport& report);
void validateLegacyDialogEntries(const validatedFile& file, const Value::Object& object, ValidationReport& report,
                                 std::string_view label);
// Entries in byte order of their keys.
void validateStateObject(const validatedFile& file, const Value::Object& object, ValidationReport& report);

// ---------------------------------------------------------------- rows

// The checks of every row of a list (non-objects keep their place in the
// numbering); `owner`'s "columns" are the known columns.
void validateRowCollection(const validatedFile& file, const Value::Object& owner, const Value::List& rows,
                           ValidationReport& report);
void validateRowMetadata(const validatedFile& file, std::string_view label, const Value::Object& row,
                         ValidationReport& report);
void validateInlineTextUsage(const validatedFile& file, std::string_view label, const Value::Object& row,
                             ValidationReport& report);
// classes/core's base.json keeps its WIKIGENERATE column.
bool preserveLegacyWikiColumnForPath(std::string_view slashPath, std::string_view name);
// An authoring-only name that the file does not keep.
bool deprecatedWikiName(const validatedFile& file, std::string_view name);

// ---------------------------------------------------------------- tree-wide checks

// What the tree-wide checks of one validation share, each made once, on
// first use: the datasets of the data directory (or discovery's error), the
// registry datasets built without saving their locks (or their error), and
// one referenced-key scan for every dataset collection of the checks. Exact,
// since no check writes a data file and lockfiles are not scanned. The
// dataset files that discovery parses stay held (and the module files too,
// after readModulesAhead), so that the checks read each once and the trial
// compile takes them over instead of reading them again.
class validationTree {
 public:
  explicit validationTree(std::string dataDir);
  ~validationTree();
  validationTree(const validationTree&) = delete;
  validationTree& operator=(const validationTree&) = delete;

  const std::string& dataDir() const { return dataDir_; }
  const base::Result<std::vector<nativeDataset>>& datasets();
  const base::Result<std::vector<nativeCollectedDataset>>& registries();
  // discoverNativeOutputCatalog's answer: discovery's error, else the
  // registries', else the catalog.
  base::Result<std::map<std::string, std::string>> outputCatalog();
  nativeReferencedKeysCache* referencedKeys() { return &referenced_; }
  // True when both the datasets and the registry datasets are there; else
  // false, the first failure's text reported as an error at the data
  // directory.
  bool discoveredOrReported(ValidationReport& report);

  // Parses the module files of every base dataset discovered, side by side,
  // into the documents held.
  void readModulesAhead();
  // loadJSONObject(path): the answer held for `path`, else the file read
  // now into `own`. Safe on several threads at once.
  const base::Result<Value::Object>& document(const std::string& path, base::Result<Value::Object>& own) const;
  // The documents held, for the trial compile to take over (after which
  // `document` reads the taken ones again).
  nativeSourceDocuments* documents() { return docs_.get(); }

 private:
  std::string dataDir_;
  std::unique_ptr<nativeSourceDocuments> docs_;
  std::optional<base::Result<std::vector<nativeDataset>>> datasets_;
  std::optional<base::Result<std::vector<nativeCollectedDataset>>> registries_;
  nativeReferencedKeysCache referenced_;
};

// The tree-wide checks, in the order the driver runs them. Each form taking
// a data directory runs alone (its own discovery); ValidateProject hands one
// validationTree to all of them.
void validateTopPackageAssets(const std::string& sourceDir, const std::string& dataDir, ValidationReport& report);
void validateTopPackageAssets(const std::string& sourceDir, validationTree& tree, ValidationReport& report);
void validateNativeOutputCatalog(const std::string& dataDir, ValidationReport& report);
void validateNativeOutputCatalog(validationTree& tree, ValidationReport& report);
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
// saves kept there too (buildability_check.cpp).
void validateNativeBuildability(const project::Project& proj, ValidationReport& report, const trialCompileFunc& trial);
void validateNativeBuildability(const project::Project& proj, validationTree& tree, ValidationReport& report,
                                const trialCompileFunc& trial);

// Called, when set, as each stage of ValidateProject begins: "per-file
// pass", the name of each tree-wide check, "trial build"; and with "" when
// the validation ends. For measurements.
std::function<void(std::string_view stage)>& validationStageHook();

// ---------------------------------------------------------------- self-compare

// The answer of `topdata compare`. A failed rebuild leaves its error in
// RebuildError, every catalog output counted as a mismatch.
struct TopDataCompareResult {
  std::string Mode;  // "native"
  int64_t Checked2DAFiles = 0;
  int64_t CheckedTLKFiles = 0;
  int64_t NativePass = 0;
  int64_t NotYetCanonical = 0;  // always 0
  int64_t NativeMismatch = 0;
  std::optional<base::Error> RebuildError;
};

// Rebuilds the topdata tree into a scratch directory and compares the fresh
// 2DA tables (in their normal form) and TLK files (bytes) with the compiled
// outputs of the last build. The lockfiles and TLK state the rebuild saves
// are put back. `progress` is never called. Errors: "topdata build output
// missing: run build-topdata first", the catalog's, "create native compare
// temp dir: %w", "snapshot topdata files for native compare: %w", "restore
// topdata files after native compare: %w", the listings'.
base::Result<TopDataCompareResult> Compare(const project::Project& proj, const ProgressFunc& progress,
                                           const trialCompileFunc& trial);

// The number of entries under `root` that are not directories (the root
// itself counts when it is a file). A walk failure, a missing root
// included, is the error.
base::Result<int64_t> countFiles(const std::string& root);

}  // namespace kilncraft::topdata
