// The topdata validation and the self-compare as the rest of the program
// calls them: every JSON file of the tree checked by the validator of its
// place and shape, then the tree-wide checks, all appending to one
// ValidationReport (core/report.hpp), and last a trial compile; and the
// self-compare of a fresh compile with the outputs of the last build.
//
//   ValidationReport report = ValidateProject(proj, buildInScratch);   // never fails
//   auto compared = Compare(proj, progress, buildInScratch);
//   // compared->NativeMismatch == 0 when the outputs are what the sources give
//
// The compile itself lives above this folder: the caller hands it in as
// the `trial` of both entries (driver/driver.hpp's ValidateProject(proj) and
// Compare(proj, progress) hand in the real one, buildInScratch), and hands
// the compile the documents this validation's tree read ahead.
//
// This is the folder's public header; the per-file validators and the
// tree-wide checks are internal (internal/file_checks.hpp,
// internal/tree_checks.hpp, internal/self_compare.hpp, for this folder's
// files and tests).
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
#include "project/project_fwd.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/progress.hpp"
#include "topdata/core/report.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// ---------------------------------------------------------------- the trial compile

// The trial compile: an unchecked compile of the project (wiki off, force
// off, no progress) into `scratchDir`/"build", whose lockfile and TLK-state
// saves go to copies below `scratchDir`/"state" (stateFileCopies): the
// source tree is only read. `stage`, when given, hears "trial build".
// `readAhead`, when given, is the validation's tree: the compile takes over
// the documents it holds and its referenced-key scan. The compile itself
// lives above this folder: driver/driver.hpp hands buildInScratch in as the
// `trial` of the entries below.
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

// ---------------------------------------------------------------- the validation

// Validates the topdata tree of the project: every JSON file of the tree
// read once and checked by the validator of its place and shape, then the
// tree-wide checks, and last (when nothing failed) `trial`; never fails
// (every problem is a diagnostic). `stages` hears each stage as it begins
// ("per-file pass", the name of each tree-wide check, and what the trial
// tells it) and "" when the validation ends. ValidateProject(proj, services)
// in driver/driver.hpp is this with the real trial compile.
ValidationReport ValidateProject(const project::Project& proj, const trialCompileFunc& trial,
                                 const StepObserver& stages = {});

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

  // What the trial compile hands the datasets it collects to (empty when
  // no check waits for them), so that a check reads those rows instead of
  // collecting the datasets again.
  using collectionObserverFunc = std::function<void(const std::vector<nativeCollectedDataset>&)>;
  const collectionObserverFunc& collectionObserver() const { return observer_; }
  void observeCollection(collectionObserverFunc observer) { observer_ = std::move(observer); }

 private:
  std::string dataDir_;
  std::unique_ptr<nativeSourceDocuments> docs_;
  std::optional<base::Result<std::vector<nativeDataset>>> datasets_;
  std::optional<base::Result<std::vector<nativeCollectedDataset>>> registries_;
  nativeReferencedKeysCache referenced_;
  collectionObserverFunc observer_;
};

// ---------------------------------------------------------------- the self-compare

// The answer of `topdata compare`. A failed rebuild leaves its error in
// RebuildError, every catalog output counted as a mismatch.
struct TopDataCompareResult {
  std::string Mode;  // "native"
  int64_t Checked2DAFiles = 0;
  int64_t CheckedTLKFiles = 0;
  int64_t NativePass = 0;
  int64_t NotYetCanonical = 0;  // always 0
  int64_t NativeMismatch = 0;   // the outputs in Differing, each once
  std::optional<base::Error> RebuildError;
  // The current outputs that differ from the fresh ones (or are on one side
  // only), 2DA tables first, each in byte order: by path as the project's
  // settings name their folders (a linked build folder by its link).
  std::vector<std::string> Differing;
};

// Rebuilds the topdata tree into a scratch directory and compares the fresh
// 2DA tables (in their normal form) and TLK files (bytes) with the compiled
// outputs of the last build. The lockfiles and TLK state the rebuild saves
// are put back. `progress` is never called. Errors: "topdata build output
// missing: run kilncraft topdata build first", the catalog's, "create
// native compare temp dir: %w", "snapshot topdata files for native compare:
// %w", "restore topdata files after native compare: %w", the listings'.
base::Result<TopDataCompareResult> Compare(const project::Project& proj, const ProgressFunc& progress,
                                           const trialCompileFunc& trial);

// The number of entries under `root` that are not directories (the root
// itself counts when it is a file). A walk failure, a missing root
// included, is the error. The compile counts its 2DA outputs with it.
base::Result<int64_t> countFiles(const std::string& root);

}  // namespace kilncraft::topdata
