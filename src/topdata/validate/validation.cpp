#include "topdata/validate/validate.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "project/effective.hpp"
#include "project/project.hpp"
#include "topdata/collect/dataset_discovery.hpp"
#include "topdata/collect/dataset_collection.hpp"
#include "topdata/collect/registries.hpp"
#include "base/workpool.hpp"
#include "topdata/generation/generation.hpp"
#include "topdata/validate/internal/file_checks.hpp"
#include "topdata/validate/internal/tree_checks.hpp"

namespace kilncraft::topdata {

namespace {

constexpr std::string_view kConfigFile = "modbench.yaml";

bool hasJSONSuffix(std::string_view name) {
  return name.size() >= 5 && base::EqualFold(name.substr(name.size() - 5), ".json");
}

bool contains(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }

// A member name each repeat of which within one object is reported.
struct repeatedKeyReporter {
  const validatedFile& file;
  ValidationReport& report;
  bool& repeated;
  void operator()(std::string_view name) const {
    repeated = true;
    report.Add(kSeverityError, file.Path, base::Sprintf("duplicate JSON object key %q", name));
  }
};

// A number of a data file that a 2DA cell would show as another value than
// the file holds: rows, entries, overrides, defaults, injections and
// registry rows all give 2DA cells, as they are or inside a list or object
// cell. A lockfile holds ids, no cells, and says so itself.
struct refusedNumberReporter {
  const validatedFile& file;
  ValidationReport& report;
  bool& refused;
  void operator()(const base::Error& refusal) const {
    refused = true;
    fail(report, file, refusal.text());
  }
};

// Moves the findings and counts of `from` into `into`, but the findings
// that only repeat the failure to read or decode one of the `undecoded`
// files: the tree-wide checks read every data file again, and each would
// report that file's error once more.
void moveFindingsButRepeats(ValidationReport& from, const std::vector<std::string>& undecoded,
                            ValidationReport& into) {
  const auto repeats = [&](const std::string& message) {
    for (const std::string& path : undecoded) {
      if (message.find("parse " + path + ": ") != std::string::npos ||
          message.find("read " + path + ": ") != std::string::npos ||
          message.find(path + " must contain a JSON object") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  for (Diagnostic& d : from.Diagnostics) {
    if (d.Severity == kSeverityError && repeats(d.Message)) continue;
    into.Add(d.Severity, std::move(d.Path), std::move(d.Message));
  }
  from.Diagnostics.clear();
  into.Files += std::exchange(from.Files, 0);
  into.DataFiles += std::exchange(from.DataFiles, 0);
  into.TLKFiles += std::exchange(from.TLKFiles, 0);
}

}  // namespace

validatedFile topdataFile(std::string_view sourceDir, std::string path) {
  std::string tree;
  if (!sourceDir.empty()) {
    auto rel = base::path::Rel(sourceDir, path);
    if (rel && *rel != ".." && !rel->starts_with("../")) tree = "/" + base::path::Slashed(*rel);
  }
  if (tree.empty()) tree = base::path::Slashed(path);
  return validatedFile{std::move(path), std::move(tree)};
}

void walkJSON(const std::string& root, const std::function<void(const std::string& path)>& fn,
              ValidationReport& report) {
  // The root is followed when it is a link (the driver examined it so);
  // links below it are files.
  auto info = base::Stat(root);
  if (!info) return;
  if (!info->is_dir()) {
    if (hasJSONSuffix(base::path::Base(root))) fn(root);
    return;
  }
  // Depth first without recursion: each level keeps its sorted entries.
  struct level {
    std::string dir;
    std::vector<base::DirEntry> entries;
    size_t next = 0;
  };
  std::vector<level> stack;
  auto open = [&](const std::string& dir) {
    auto entries = base::ReadDirSorted(dir);
    if (!entries) {
      report.Add(kSeverityError, dir, entries.error().text());
      return;
    }
    stack.push_back(level{dir, std::move(*entries), 0});
  };
  open(root);
  while (!stack.empty()) {
    level& top = stack.back();
    if (top.next >= top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const base::DirEntry& e = top.entries[top.next++];
    std::string path = base::path::Join(top.dir, e.name);
    if (e.is_dir()) {
      open(path);
    } else if (hasJSONSuffix(e.name)) {
      fn(path);
    }
  }
}

void validateJSONFile(const validatedFile& file, std::string_view kind, ValidationReport& report,
                      std::optional<Value::Object>* parsed) {
  auto data = base::ReadFile(file.Path);
  if (!data) {
    // The finding names the file: why alone, so that files of one cause
    // are one line.
    report.Add(kSeverityError, file.Path, base::ReadFailureReason(data.error()));
    return;
  }
  // One reading: the decode reports every repeated member name as it meets
  // it, so a file is never read or decoded twice.
  bool repeated = false;
  bool refusedNumber = false;
  const bool cells = kind == kFileKindData && base::path::Base(file.Tree) != "lock.json";
  auto value = parseTopdataJSON(*data, repeatedKeyReporter{file, report, repeated},
                                cells ? refusedNumberFunc(refusedNumberReporter{file, report, refusedNumber})
                                      : refusedNumberFunc());
  if (!value) {
    // Valid JSON holding a number the tables cannot take: the number is
    // what is refused, with its place.
    const base::Error& err = value.error();
    report.Add(kSeverityError, file.Path,
               err.Is(ErrRefusedNumber()) ? err.text() : base::Sprintf("invalid JSON: %s", err.text()));
    return;
  }
  if (!value->isObject()) {
    report.Add(kSeverityError, file.Path, "topdata files must contain a JSON object at the root");
    return;
  }
  const Value::Object& object = value->object();
  if (kind == kFileKindTLK) {
    validateTLKObject(file, object, report);
  } else if (kind == kFileKindState) {
    validateStateObject(file, object, report);
  } else if (kind == kFileKindBaseDialog) {
    validateBaseDialogObject(file, object, report);
  } else if (kind == kFileKindData) {
    validateDataObject(file, object, report);
  }
  // loadJSONObject refuses such a number: such a file has no document to
  // reuse.
  if (parsed != nullptr && !repeated && !refusedNumber) parsed->emplace(std::move(value->object()));
}

void validateDataObject(const validatedFile& file, const Value::Object& object, ValidationReport& report) {
  const std::string& tree = file.Tree;
  const topdataDataPath dataPath = parseTopdataDataPath(tree);
  if (!dataPath.Segments.empty()) {
    if (const datasetValidationInvariant* inv = datasetInvariant(dataPath.Segments.front())) {
      if (dataPath.BaseFile) {
        validateDatasetInvariantBaseFile(file, object, *inv, dataPath.Segments.front(), report);
        return;
      }
      if (dataPath.LockFile) {
        validateDatasetInvariantLockFile(file, object, *inv, report);
        return;
      }
    }
  }
  if (contains(tree, "/data/feat/generated/")) {
    validateFeatGeneratedFile(file, object, report);
    return;
  }
  if (contains(tree, "/data/parts/overrides/")) {
    validateOverridesFileWithColumns(file, object, report, true);
    return;
  }
  if (isClassSpellbookPath(tree)) {
    if (findMember(object, "class") == nullptr) {
      report.Add(kSeverityError, file.Path, "class spellbook requires class");
    } else if (findMember(object, "levels") == nullptr) {
      report.Add(kSeverityError, file.Path, "class spellbook requires levels");
    }
    return;
  }
  if (contains(tree, "/racialtypes/registry/races/")) {
    validateRacialtypesRegistryRaceFile(file, object, report);
    return;
  }
  const std::string name = base::path::Base(tree);
  if (name == "global.json") {
    validateGlobalJSONFile(file, object, report);
    return;
  }
  if (name == "lock.json") {
    validateLockObject(file, object, report);
    return;
  }
  if (name == "base.json") {
    validateSupportedKeys(file, object, "base.json root", kBaseRootKeys, report);
    validateRowsFileWithColumns(file, object, report, true, true);
    return;
  }
  if (!contains(tree, "/modules/")) {
    if (findMember(object, "rows") != nullptr) {
      validateSupportedKeys(file, object, "plain rows root", kPlainRowsRootKeys, report);
      validateRowsFileWithColumns(file, object, report, false, true);
    } else {
      report.Add(kSeverityWarning, file.Path, "unrecognized data file shape; parseable for compatibility, but not canonical yet");
    }
    return;
  }
  validateSupportedKeys(file, object, "module root", kModuleRootKeys, report);
  bool shaped = false;
  if (findMember(object, "columns") != nullptr) {
    shaped = true;
    validateColumnsFile(file, object, report);
  }
  if (findMember(object, "entries") != nullptr) {
    shaped = true;
    validateEntriesFileWithColumns(file, object, report, false);
  }
  if (findMember(object, "overrides") != nullptr) {
    shaped = true;
    validateOverridesFileWithColumns(file, object, report, false);
  }
  if (findMember(object, "rows") != nullptr) {
    shaped = true;
    validateRowsFileWithColumns(file, object, report, false, false);
  }
  if (!shaped) {
    report.Add(kSeverityWarning, file.Path,
               "module file does not use a recognized canonical shape yet; expected one of columns, entries, "
               "overrides, or rows");
  }
}

namespace {

// One file of the source tree, validated as the given kind.
void validateSourceFile(const std::string& sourceDir, const std::string& path, std::string_view kind,
                        ValidationReport& report) {
  validateJSONFile(topdataFile(sourceDir, path), kind, report);
}

// The source directory must be one that can be read: examinable, a
// directory, and reached through no link leading out of the project. False
// (with the finding) ends the validation.
bool checkSourceDir(const project::Project& proj, const std::string& sourceDir, ValidationReport& report) {
  auto sourceInfo = base::Stat(sourceDir);
  if (!sourceInfo) {
    report.Add(kSeverityError, sourceDir, sourceInfo.error().text());
    return false;
  }
  if (!sourceInfo->is_dir()) {
    report.Add(kSeverityError, sourceDir, "topdata source must be a directory");
    return false;
  }
  // Nothing is read through a link that leads out of the project, nor is a
  // file read that is none: the finding names the link (once) and where it
  // leads, or the file.
  if (auto st = proj.RequireReadable(proj.TopDataReadPlaces()); !st) {
    if (const auto* at = st.error().As<base::LinkOutsideProject>()) {
      report.Add(kSeverityError, at->link, "link points outside the project (" + base::ShownName(at->target) + ")");
    } else if (const auto* file = st.error().As<project::ReadFileNotRegular>()) {
      report.Add(kSeverityError, file->path, base::ReadFailureReason(st.error()));
    } else {
      report.Add(kSeverityError, sourceDir, st.error().text());
    }
    return false;
  }
  return true;
}

// The data directory must be a directory; validation goes on either way.
void checkDataDir(const std::string& dataDir, ValidationReport& report) {
  if (auto info = base::Stat(dataDir); !info) {
    report.Add(kSeverityError, dataDir, info.error().text());
  } else if (!info->is_dir()) {
    report.Add(kSeverityError, dataDir, "must be a directory");
  }
}

// The retired per-module TLK sources (still validated, and an error when
// there are any) and the TLK lockfile.
void validateTLKSources(const std::string& sourceDir, ValidationReport& report) {
  const std::string tlkDir = base::path::Join(sourceDir, "tlk");
  auto tlkInfo = base::Stat(tlkDir);
  if (!tlkInfo || !tlkInfo->is_dir()) return;
  const std::string modulesDir = base::path::Join(tlkDir, "modules");
  auto modulesInfo = base::Stat(modulesDir);
  if (modulesInfo && modulesInfo->is_dir()) {
    int64_t found = 0;
    walkJSON(
        modulesDir,
        [&](const std::string& path) {
          ++found;
          ++report.Files;
          ++report.TLKFiles;
          validateSourceFile(sourceDir, path, kFileKindTLK, report);
        },
        report);
    if (found > 0) {
      report.Add(kSeverityError, modulesDir,
                 "topdata/tlk/modules is no longer allowed for canonical authored input; inline TLK-in-data is "
                 "required");
    }
  } else if (!modulesInfo && !base::IsNotExist(modulesInfo.error())) {
    report.Add(kSeverityError, modulesDir, modulesInfo.error().text());
  }
  const std::string lockPath = base::path::Join(tlkDir, "lock.json");
  auto lockInfo = base::Stat(lockPath);
  if (lockInfo && !lockInfo->is_dir()) {
    ++report.Files;
    ++report.TLKFiles;
    validateSourceFile(sourceDir, lockPath, kFileKindTLK, report);
  } else if (!lockInfo && !base::IsNotExist(lockInfo.error())) {
    report.Add(kSeverityError, lockPath, lockInfo.error().text());
  }
}

// base_dialog.json, or a warning that it is missing.
void validateBaseDialog(const std::string& sourceDir, ValidationReport& report) {
  const std::string dialogPath = base::path::Join(sourceDir, "base_dialog.json");
  if (!base::Stat(dialogPath)) {
    report.Add(kSeverityWarning, dialogPath, "base_dialog.json is missing; dialog migration is not canonical yet");
  } else {
    ++report.Files;
    validateSourceFile(sourceDir, dialogPath, kFileKindBaseDialog, report);
  }
}

// Every JSON file under the data directory, in walk order; the decoded
// documents go to `tree` (the tree-wide checks and the trial compile take
// them over instead of reading them again). Returns the data files this pass
// reported as not decodable.
std::vector<std::string> validateDataFiles(const std::string& sourceDir, const std::string& dataDir,
                                           validationTree& tree, ValidationReport& report) {
  std::vector<std::string> undecoded;
  walkJSON(
      dataDir,
      [&](const std::string& path) {
        ++report.Files;
        ++report.DataFiles;
        std::optional<Value::Object> parsed;
        const int64_t errors = report.ErrorCount();
        validateJSONFile(topdataFile(sourceDir, path), kFileKindData, report, &parsed);
        if (!parsed && report.ErrorCount() > errors) undecoded.push_back(path);
        // Lockfiles are read by their own loader.
        if (parsed && base::path::Base(path) != "lock.json") tree.documents()->hold(path, std::move(*parsed));
      },
      report);
  return undecoded;
}

// The tree-wide checks, in their order. They read the data files again: a
// file the per-file pass could not decode would fail each of them with the
// error already reported, so such repeats are dropped.
void runTreeChecks(const project::Project& proj, const std::string& sourceDir, const std::string& dataDir,
                   validationTree& tree, const std::vector<std::string>& undecoded, const stageMarker& stage,
                   ValidationReport& report) {
  ValidationReport treeWide;
  const auto& rowGeneration = proj.Settings.TopDataRowGeneration;
  stage("top package assets");
  validateTopPackageAssets(sourceDir, tree, treeWide);
  stage("output catalog");
  validateNativeOutputCatalog(tree, treeWide);
  validateFilesBesideBaseJSON(tree, treeWide);
  tree.readModulesAhead();
  stage("entry key uniqueness");
  validateNativeEntryKeyUniqueness(tree, treeWide);
  stage("lock allocation");
  validateNativeLockAllocation(tree, rowGeneration, treeWide);
  stage("generated feat families");
  validateGeneratedFeatFamilies(tree, treeWide);
  stage("class spellbooks");
  validateClassSpellbooks(dataDir, tree.datasets(), tree.referencedKeys(), treeWide);
  stage("class feat accessibility");
  validateClassFeatMasterfeatAccessibility(tree, treeWide);
  stage("itemprops registry graph");
  validateItempropsRegistryGraph(dataDir, treeWide);
  moveFindingsButRepeats(treeWide, undecoded, report);
}

// The TLK state file, when there is one.
void validateStateFile(const std::string& sourceDir, ValidationReport& report) {
  const std::string statePath = base::path::Join(sourceDir, ".tlk_state.json");
  if (base::Stat(statePath)) {
    ++report.Files;
    validateSourceFile(sourceDir, statePath, kFileKindState, report);
  }
}

// The authoring warnings and the trial build, run when nothing so far was
// an error.
void runAuthoringWarningsAndTrial(const project::Project& proj, validationTree& tree, const trialCompileFunc& trial,
                                  const StepObserver& stages, const stageMarker& stage, ValidationReport& report) {
  if (report.HasErrors()) return;
  stage("authoring warnings");
  // The ghost-row check reads the rows the trial compile collects; its
  // warnings still come before the trial's findings.
  authoringWarnings warnings(tree, proj.Settings.TopDataRowGeneration);
  tree.observeCollection([&](const std::vector<nativeCollectedDataset>& c) { warnings.observe(c); });
  ValidationReport trialFindings;
  validateNativeBuildability(proj, tree, trialFindings, trial, &stages);
  tree.observeCollection(nullptr);
  warnings.finish(report);
  moveFindings(trialFindings, report);
}

}  // namespace

ValidationReport ValidateProject(const project::Project& proj, const trialCompileFunc& trial,
                                 const StepObserver& stages) {
  ValidationReport report;
  if (!proj.HasTopData()) {
    report.Add(kSeverityWarning, std::string(kConfigFile), "topdata is not configured for this project");
    return report;
  }
  const std::string sourceDir = proj.TopDataSourceDir();
  if (!checkSourceDir(proj, sourceDir, report)) return report;
  const stageMarker stage(stages);
  stage("per-file pass");
  const std::string dataDir = base::path::Join(sourceDir, "data");
  checkDataDir(dataDir, report);
  validateTLKSources(sourceDir, report);
  validateBaseDialog(sourceDir, report);
  validationTree tree(dataDir);
  const std::vector<std::string> undecoded = validateDataFiles(sourceDir, dataDir, tree, report);
  runTreeChecks(proj, sourceDir, dataDir, tree, undecoded, stage, report);
  stage("state file");
  validateStateFile(sourceDir, report);
  runAuthoringWarningsAndTrial(proj, tree, trial, stages, stage, report);
  return report;
}

void examineSideBySide(size_t n, const std::function<void(size_t i, ValidationReport& part)>& examine,
                       ValidationReport& report) {
  std::vector<ValidationReport> parts(n);
  base::RunPool(n, base::FileWorkers(), [&](size_t i) { examine(i, parts[i]); });
  for (ValidationReport& part : parts) moveFindings(part, report);
}

void moveFindings(ValidationReport& from, ValidationReport& into) {
  for (Diagnostic& d : from.Diagnostics) into.Add(d.Severity, std::move(d.Path), std::move(d.Message));
  from.Diagnostics.clear();
}

validationTree::validationTree(std::string dataDir)
    : dataDir_(std::move(dataDir)), docs_(std::make_unique<nativeSourceDocuments>()) {}

validationTree::~validationTree() = default;

const base::Result<std::vector<nativeDataset>>& validationTree::datasets() {
  if (!datasets_) datasets_.emplace(discoverNativeDatasets(dataDir_, docs_.get()));
  return *datasets_;
}

void validationTree::readModulesAhead() {
  const auto& found = datasets();
  if (!found) return;
  std::vector<std::string> paths;
  for (const nativeDataset& d : *found) {
    if (d.Kind != kNativeDatasetBase) continue;
    for (const std::string& dir : {d.ModulesDir, d.GeneratedDir}) {
      if (dir.empty()) continue;
      auto listed = collectModulePaths(dir);
      if (listed) paths.insert(paths.end(), listed->begin(), listed->end());
    }
  }
  docs_->load(paths, base::FileWorkers());
}

const base::Result<Value::Object>& validationTree::document(const std::string& path,
                                                            base::Result<Value::Object>& own) const {
  if (const base::Result<Value::Object>* held = docs_->find(path)) return *held;
  own = loadJSONObject(path);
  return own;
}

const base::Result<std::vector<nativeCollectedDataset>>& validationTree::registries() {
  if (!registries_) registries_.emplace(collectGeneratedRegistryDatasets(dataDir_, false));
  return *registries_;
}

bool validationTree::discoveredOrReported(ValidationReport& report) {
  if (const auto& found = datasets(); !found) {
    report.Add(kSeverityError, dataDir_, found.error().text());
    return false;
  }
  if (const auto& built = registries(); !built) {
    report.Add(kSeverityError, dataDir_, built.error().text());
    return false;
  }
  return true;
}

base::Result<std::map<std::string, std::string>> validationTree::outputCatalog() {
  const auto& found = datasets();
  if (!found) return base::Fail(found.error());
  const auto& built = registries();
  if (!built) return base::Fail(built.error());
  return nativeOutputCatalog(*found, *built);
}

}  // namespace kilncraft::topdata
