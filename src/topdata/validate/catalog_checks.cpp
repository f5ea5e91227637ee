// The checks across datasets of one data directory: no two datasets write
// one 2DA output, no entry key is declared twice within a dataset, lockfile
// ids agree with the configured row allocation, the loose assets of the
// top package collide neither with each other nor with a compiled output,
// and no JSON file lies unread beside a dataset's base.json.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "project/topdata_inputs.hpp"
#include "topdata/collect/registries.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/core/settings.hpp"
#include "topdata/validate/internal/tree_checks.hpp"

namespace kilncraft::topdata {

namespace {

// Calls `fn` with every module file of the dataset, its modules directory
// first, then its generated one. A directory that cannot be listed or a
// file that cannot be loaded is an error ("collect module paths for
// <check>: ...", "load module for <check>: ...") and is skipped.
void forEachModuleFile(const validationTree& tree, const nativeDataset& d, std::string_view check,
                       ValidationReport& report,
                       const std::function<void(const std::string& path, const Value::Object& module)>& fn) {
  // The order matters to both callers: explicitModuleIDs lets a later file win, so an id from the
  // generated directory replaces one from modules, and the uniqueness check names the earlier file
  // as the first declarer.
  for (const std::string& dir : {d.ModulesDir, d.GeneratedDir}) {
    auto paths = collectModulePaths(dir);
    if (!paths) {
      report.Add(kSeverityError, dir, base::Sprintf("collect module paths for %s: %s", check, paths.error().text()));
      continue;
    }
    for (const std::string& path : *paths) {
      // The slot for the document lives for one pass of the loop, as long as module is in use. A
      // callback must therefore copy what it wants to keep, as both callers here do with their
      // keys.
      base::Result<Value::Object> own;
      const auto& module = tree.document(path, own);
      if (!module) {
        report.Add(kSeverityError, path, base::Sprintf("load module for %s: %s", check, module.error().text()));
        continue;
      }
      fn(path, *module);
    }
  }
}

// The ids that the dataset's module files state explicitly (a later file's
// id wins); each failure is reported and that directory or file skipped.
std::map<std::string, int64_t> explicitModuleIDs(const validationTree& tree, const nativeDataset& d,
                                                ValidationReport& report) {
  std::map<std::string, int64_t> ids;
  forEachModuleFile(tree, d, "lock allocation validation", report, [&](const std::string& path, const Value::Object& module) {
    auto found = collectExplicitModuleIDs(d.Name, path, module);
    if (!found) {
      report.Add(kSeverityError, path, found.error().text());
      return;
    }
    // If a file under modules gives a key 1200 and one under generated gives it 1300, the map ends
    // with 1300. No finding is made here for the difference.
    for (auto& [key, id] : *found) ids.insert_or_assign(key, id);
  });
  return ids;
}

// What the base file says about allocation: its keys (borrowed from the
// document), the id of its last object row, and (under first_null_row, the
// only mode that reuses them) the ids of its unkeyed all-null rows.
struct baseAllocation {
  // The views point into strings of the parsed base document, so this struct must not outlive it.
  // examineLockAllocation keeps the document in scope until its last lookup.
  std::unordered_set<std::string_view> keys;
  std::set<int64_t> nullRows;
  int64_t lastID = -1;
};

// Gathers in one pass what examineLockAllocation needs to judge a lock id. Entries that are not
// objects are passed over but still take up a position, because i counts them too.
baseAllocation scanBaseAllocation(const nativeDataset& d, const Value::Object& base, const Value::List& rows,
                                  bool wantNullRows) {
  baseAllocation out;
  // Fallback for a list without a single object row: three such entries give 2. The first object
  // row replaces it.
  out.lastID = static_cast<int64_t>(rows.size()) - 1;
  out.keys.reserve(rows.size());
  std::vector<std::string> cols;
  if (wantNullRows) {
    // When the columns cannot be parsed, cols stays empty and no null row is collected. Nothing is
    // reported for it here. The shape below is built from cols, so cols must be filled before it.
    if (auto columns = parseColumns(base, d.Name)) cols = std::move(*columns);
  }
  const canonicalRowShape shape(cols);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].isObject()) continue;
    const Value::Object& row = rows[i].object();
    const int64_t id = authoredRowID(row, i);
    // This is the id of the last object row in list order, not the largest: rows with ids 0, 10
    // and 5 leave 5.
    out.lastID = id;
    // Keys are taken before the column test below, since they are needed in every allocation mode
    // while null rows are not.
    if (const std::string* key = nativeRowKey(row)) out.keys.insert(*key);
    if (cols.empty()) continue;
    auto canonical = canonicalizeBaseRow(shape, row, static_cast<int64_t>(i), d);
    if (canonical && isNativeAllocationNullRow(*canonical, cols)) out.nullRows.insert(id);
  }
  return out;
}

// Compares one dataset's lockfile with the places its ids may come from: base rows, explicit
// module ids, rows after the base and, under first_null_row, null rows of the base. The sources
// are collected first and the lock is judged last. If the base document, the lockfile or the
// generated feat modules cannot be had, an error is reported and no count is made.
void examineLockAllocation(validationTree& tree, const nativeDataset& d, ValidationReport& report) {
  nativeReferencedKeysCache* cache = tree.referencedKeys();
  base::Result<Value::Object> own;
  const auto& base = tree.document(d.BasePath, own);
  if (!base) {
    report.Add(kSeverityError, d.BasePath,
               base::Sprintf("load base rows for lock allocation validation: %s", base.error().text()));
    return;
  }
  const Value* rows = findMember(*base, "rows");
  // Without base rows there is nothing to measure the lock ids against, so a missing, mistyped or
  // empty list ends the check without a finding.
  if (rows == nullptr || !rows->isList() || rows->list().empty()) return;
  const int64_t minRow = d.RowGenerationMinRow;
  const bool firstNull = d.RowGeneration == "first_null_row";
  const baseAllocation alloc = scanBaseAllocation(d, *base, rows->list(), firstNull);
  std::map<std::string, int64_t> explicitIDs = explicitModuleIDs(tree, d, report);

  auto lock = loadLockfile(d.LockPath);
  if (!lock) {
    report.Add(kSeverityError, d.LockPath,
               base::Sprintf("load lockfile for allocation validation: %s", lock.error().text()));
    return;
  }
  if (d.Name == kFeatDatasetName) {
    // The feat dataset has further modules that are worked out from the lock itself, so the
    // lockfile must be loaded by now. They are merged last, and their ids replace those read from
    // files.
    auto modules = collectGeneratedModules(*lock, d, cache);
    if (!modules) {
      report.Add(kSeverityError, d.GeneratedDir,
                 base::Sprintf("collect generated feat modules for lock allocation validation: %s",
                               modules.error().text()));
      return;
    }
    for (const nativeGeneratedModule& m : *modules) {
      auto found = collectExplicitModuleIDs(d.Name, m.Name, m.Data);
      if (!found) {
        report.Add(kSeverityError, m.Name, found.error().text());
        continue;
      }
      for (auto& [key, id] : *found) explicitIDs.insert_or_assign(key, id);
    }
  }

  int64_t mismatches = 0;
  for (const auto& [key, id] : *lock) {
    // The tests run from the strongest reason to accept an id to the weakest. A key that a base
    // row carries is accepted here whatever id the lock holds for it.
    if (alloc.keys.contains(key)) continue;
    // An explicit id counts if the lock agrees with it, even below minRow. If they differ, the
    // entry is not yet a mismatch: it goes on to the range tests like any generated row.
    if (auto e = explicitIDs.find(key); e != explicitIDs.end() && e->second == id) continue;
    // This must come before the test against the last base row. With minRow 1000 and a last base
    // id of 800, id 900 lies past the base but is still counted, while 1000 passes. A minRow of 0
    // or less turns this test off.
    if (minRow > 0 && id < minRow) {
      ++mismatches;
      continue;
    }
    if (id > alloc.lastID) continue;
    // Under first_null_row an id inside the base is fine if its row is all null. With a last base
    // id of 800, minRow 0 and null row 50, id 50 passes and id 51 is counted.
    if (firstNull && alloc.nullRows.contains(id) && id >= minRow) continue;
    ++mismatches;
  }
  // One warning carries the count for the whole lockfile, so a changed row setting does not
  // produce a finding for each entry.
  if (mismatches > 0) {
    report.Add(kSeverityWarning, d.LockPath,
               base::Sprintf("%d lock entrie(s) do not match configured generated-row allocation and will be "
                             "regenerated",
                             mismatches));
  }
}

// An asset's resource name: "Foo.TGA" -> "foo.tga", "README" -> "readme.".
std::string assetResourceName(std::string_view rel) {
  // The directory part is dropped, so "a/Foo.TGA" and "b/foo.tga" give the same name and collide.
  // The test for an empty extension is needed because substr(1) throws on an empty string.
  const std::string name = base::path::Base(rel);
  const std::string ext = base::path::Ext(name);
  const std::string stem = name.substr(0, name.size() - ext.size());
  return base::ToLower(stem) + "." + base::ToLower(ext.empty() ? ext : ext.substr(1));
}

}  // namespace

// The first dataset to claim an output stays its owner, so a third claimant is also reported
// against the first. Names are compared lower-cased: "Feat.2da" and "feat.2da" are one output. The
// finding is filed under the dataset's name, not under a file path.
void recordNativeOutputOwner(const std::string& output, const std::string& dataset, nativeOutputOwners& owners,
                             ValidationReport& report) {
  auto [it, fresh] = owners.try_emplace(base::ToLower(output), dataset);
  if (!fresh) {
    report.Add(kSeverityError, dataset, base::Sprintf("duplicate 2da output %q also produced by %s", output, it->second));
  }
}

void validateNativeOutputCatalog(const std::string& dataDir, ValidationReport& report) {
  validationTree tree(dataDir);
  validateNativeOutputCatalog(tree, report);
}

void validateNativeOutputCatalog(validationTree& tree, ValidationReport& report) {
  // The loops below dereference the datasets and the registries without a test of their own, so
  // they rely on this guard.
  if (!tree.discoveredOrReported(report)) return;
  nativeOutputOwners owners;
  // Datasets and registries share one owners map, which also catches a clash between the two
  // kinds. Datasets go first and so are named as the earlier owner.
  for (const nativeDataset& d : *tree.datasets()) recordNativeOutputOwner(d.OutputName, d.Name, owners, report);
  for (const nativeCollectedDataset& r : *tree.registries()) {
    recordNativeOutputOwner(r.Dataset.OutputName, r.Dataset.Name, owners, report);
  }
}

void validateFilesBesideBaseJSON(validationTree& tree, ValidationReport& report) {
  const auto& datasets = tree.datasets();
  if (!datasets) return;  // the output catalog reports why
  for (const nativeDataset& d : *datasets) {
    if (d.Kind != kNativeDatasetBase) continue;
    auto entries = base::ReadDirSorted(d.RootPath);
    // A directory that cannot be listed is passed over without a finding.
    if (!entries) continue;
    for (const base::DirEntry& e : *entries) {
      if (e.is_dir() || !base::ToLower(e.name).ends_with(".json")) continue;
      // The extension is matched in any letter case but these names exactly, so "Base.json" draws
      // the warning. Subdirectories were skipped above, which leaves modules and generated out of
      // it.
      if (e.name == "base.json" || e.name == "lock.json" || e.name == "global.json") continue;
      report.Add(kSeverityWarning, base::path::Join(d.RootPath, e.name),
                 "file is not read: a directory with base.json is one dataset, whose rows come from base.json and "
                 "the files under modules and generated");
    }
  }
}

void validateNativeEntryKeyUniqueness(const std::string& dataDir, ValidationReport& report) {
  validationTree tree(dataDir);
  validateNativeEntryKeyUniqueness(tree, report);
}

void validateNativeEntryKeyUniqueness(validationTree& tree, ValidationReport& report) {
  const auto& datasets = tree.datasets();
  if (!datasets) {
    report.Add(kSeverityError, tree.dataDir(),
               base::Sprintf("discover native datasets for entry key uniqueness validation: %s",
                             datasets.error().text()));
    return;
  }
  for (const nativeDataset& d : *datasets) {
    if (d.Kind != kNativeDatasetBase) continue;
    // Maps each key to the file that declared it first. It starts afresh for each dataset, so two
    // datasets may declare the same key.
    std::map<std::string, std::string> declaredBy;
    forEachModuleFile(tree, d, "entry key uniqueness validation", report,
                      [&](const std::string& path, const Value::Object& module) {
                        const Value* entries = findMember(module, "entries");
                        if (entries == nullptr || !entries->isObject()) return;
                        for (const auto& [key, entry] : entries->object()) {  // byte order
                          if (key.empty()) continue;
                          // A repeated key leaves the first path in place, so a third file is also
                          // reported against the first. The scan goes on after a duplicate and
                          // finds the rest.
                          auto [it, fresh] = declaredBy.try_emplace(key, path);
                          if (!fresh) {
                            report.Add(kSeverityError, path,
                                       base::Sprintf("duplicate entries key %q declared by %s and %s", key,
                                                     it->second, path));
                          }
                        }
                      });
  }
}

void validateNativeLockAllocation(const std::string& dataDir,
                                  const std::vector<project::TopDataRowGenerationConfig>& rowGeneration,
                                  ValidationReport& report) {
  validationTree tree(dataDir);
  validateNativeLockAllocation(tree, rowGeneration, report);
}

void validateNativeLockAllocation(validationTree& tree,
                                  const std::vector<project::TopDataRowGenerationConfig>& rowGeneration,
                                  ValidationReport& report) {
  const auto& found = tree.datasets();
  if (!found) {
    report.Add(kSeverityError, tree.dataDir(),
               base::Sprintf("discover native datasets for lock allocation validation: %s", found.error().text()));
    return;
  }
  std::vector<nativeDataset> bases;
  // The row generation settings are applied before the check because examineLockAllocation reads
  // the mode and the minimum row from the dataset itself.
  for (nativeDataset& d : applyTopDataRowGeneration(*found, rowGeneration)) {
    if (d.Kind == kNativeDatasetBase) bases.push_back(std::move(d));
  }
  // Each body writes its findings to the part it is given, not to the shared report. The tree is
  // shared by all of them, and bases must not change while they run.
  examineSideBySide(
      bases.size(), [&](size_t i, ValidationReport& part) { examineLockAllocation(tree, bases[i], part); }, report);
}

void validateTopPackageAssets(const std::string& sourceDir, const std::string& dataDir, ValidationReport& report) {
  validationTree tree(dataDir);
  validateTopPackageAssets(sourceDir, tree, report);
}

void validateTopPackageAssets(const std::string& sourceDir, validationTree& tree, ValidationReport& report) {
  const std::string assetsDir = base::path::Join(sourceDir, "assets");
  const std::string assets2DA = base::path::Join(assetsDir, "2da");
  auto info = base::Stat(assetsDir);
  if (!info) {
    // The assets directory is optional: if it does not exist there is no finding, while any other
    // failure to stat it is an error.
    if (!base::IsNotExist(info.error())) report.Add(kSeverityError, assetsDir, info.error().text());
    return;
  }
  if (!info->is_dir()) {
    report.Add(kSeverityError, assetsDir, "must be a directory");
    return;
  }
  auto catalog = tree.outputCatalog();
  if (!catalog) {
    report.Add(kSeverityError, assetsDir, catalog.error().text());
    return;
  }
  // Both land in the top package under one name whatever their letter
  // case: outputs are looked up lower-cased (the first in byte order).
  std::map<std::string, const std::string*> outputs;
  // The map holds pointers to dataset names inside the catalog, so catalog must stay alive and
  // unchanged until the walk is over.
  for (const auto& [output, dataset] : *catalog) outputs.try_emplace(base::ToLower(output), &dataset);

  std::map<std::string, std::string> seen;  // resource name -> relative path
  auto st = base::Walk(assetsDir, [&](const std::string& path, const base::DirEntry* entry,
                                      const base::Error* err) -> base::Status {
    if (err != nullptr) return base::Fail(*err);
    // The skip applies to the 2da directory directly under assets; a directory of that name
    // further down is walked like any other.
    if (entry->is_dir()) return path == assets2DA ? base::Fail(base::SkipDir()) : base::Status{};
    // Counted before the skip rule and the collision tests, so the total includes files that are
    // then left out.
    ++report.Files;
    auto rel = base::path::Rel(assetsDir, path);
    if (!rel) return base::Fail(rel.error());
    const std::string relPath = base::path::ToSlash(*rel);
    if (project::SkipsTopPackageAsset(relPath)) return {};
    std::string name = assetResourceName(relPath);
    // A duplicate keeps the first file on record and is not tested against the compiled outputs
    // again, as that first file already was.
    if (auto earlier = seen.find(name); earlier != seen.end()) {
      report.Add(kSeverityError, path,
                 base::Sprintf("duplicate topdata asset resource %q also defined by %s", name, earlier->second));
      return {};
    }
    if (auto owner = outputs.find(name); owner != outputs.end()) {
      report.Add(kSeverityError, path,
                 base::Sprintf("topdata asset resource %q collides with compiled topdata output from %s", name,
                               *owner->second));
    }
    // A file that collides with an output is recorded too, so a later file of the same name is
    // still reported as a duplicate. The name is moved here, after its last use.
    seen.emplace(std::move(name), relPath);
    return {};
  });
  // An error returned from the callback ends the walk, and this single finding covers the files
  // not reached. Findings made before it stay in the report.
  if (!st) report.Add(kSeverityError, assetsDir, st.error().text());
}

}  // namespace kilncraft::topdata
