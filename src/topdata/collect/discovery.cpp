/*
 * Finds the dataset files below the data directory and turns each into a nativeDataset with its
 * name, output name, lock path and global.json paths. The work runs in stages: a walk that only
 * notes datasetFile entries, a parse of those files on worker threads, and a sequential pass that
 * builds the descriptors in walk order and then sorts them by name. Because errors surface only in
 * the sequential pass, thread timing can't change which one is reported. Below the root, a
 * directory with a base.json becomes one base dataset, while other directories yield a plain
 * dataset per eligible JSON file. The output catalog is derived from the sorted list plus the
 * generated registry datasets.
 */
#include "topdata/collect/internal/discovery.hpp"

#include <algorithm>
#include <cerrno>
#include <array>
#include <utility>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/workpool.hpp"
#include "project/project.hpp"
#include "topdata/collect/internal/parallel.hpp"
#include "topdata/core/text_fields.hpp"
#include "topdata/collect/internal/registry_datasets.hpp"
#include "topdata/collect/dataset_discovery.hpp"
#include "topdata/collect/dataset_collection.hpp"
#include "topdata/collect/registries.hpp"

namespace kilncraft::topdata {

namespace {

// Relative paths under the data directory that discovery never enters.
constexpr std::array<std::string_view, 5> kSkippedPaths{
    "parts/overrides", "classes/spellbooks", "itemprops/registry", "damagetypes/registry", "racialtypes/registry"};

// Matches the whole relative path exactly, so "parts/overrides" is hit but "parts/overrides/x" is
// not. Callers must stop descending at a hit or test each parent prefix themselves.
bool isSkippedPath(std::string_view rel) {
  return std::find(kSkippedPaths.begin(), kSkippedPaths.end(), rel) != kSkippedPaths.end();
}

bool endsWithJSON(std::string_view name) { return base::ToLower(name).ends_with(".json"); }

// The output name, the text fields and the compare flag of a dataset file.
base::Status fillOutput(nativeDataset& d, const Value::Object& file, std::string_view path) {
  const Value* output = findMember(file, "output");
  // A missing, non-string or blank output is no error and falls through to the default name; only
  // a real string is checked for being a plain file name.
  if (output != nullptr && output->isString() && !base::IsBlank(output->str())) {
    // A table outside the top of the compiled directory would be written
    // outside it, or never packaged.
    if (!isPlainOutputName(output->str())) {
      return base::Fail(base::Errorf("dataset %s: output %q must be a plain file name", d.Name, output->str()));
    }
    d.OutputName = output->str();
  } else {
    // For a base dataset `path` has to be the directory, not its base.json: "data/feat" gives
    // "feat.2da", whereas the file path would give "base.json.2da".
    d.OutputName = nativeDatasetDefaultOutputName(path, d.Kind);
  }
  // The spec is looked up by dataset name, so callers must have set d.Name, and d.Kind for the
  // default output name above, before they call this.
  d.Spec = specForDataset(d.Name);
  d.CompareReference = optionalBool(file, "compare_reference", true);
  // An explicit null counts as no encoding given. Any other value must be the one known name, in
  // any letter case, or discovery fails rather than reading the text wrongly.
  if (const Value* encoding = findMember(file, "encoding"); encoding != nullptr && !encoding->isNull()) {
    if (!encoding->isString() || !base::EqualFold(encoding->str(), "windows-1252")) {
      return base::Fail(base::Errorf("dataset %s: unknown text encoding %s (only \"windows-1252\" is known)", d.Name,
                                     encoding->isString() ? base::Quote(encoding->str()) : goValueText(*encoding)));
    }
    d.Windows1252 = true;
  }
  return {};
}

// A dataset file that the walk found: read and parsed once the walk is over,
// on several threads; the descriptors are then made in walk order.
struct datasetFile {
  // Decides which builder describes the file: baseDataset when true, plainDataset when false.
  bool base = false;
  std::string dir;
  // Slash-separated path of `dir` below the data directory, empty for the data directory itself.
  // It becomes the dataset name or the front part of it.
  std::string rel;
  std::string fileName;  // plain only
  std::string path;      // the file to parse
};

// Takes the parse result, not the parsed object, so that a file that failed on a worker thread
// reports its error here, when its turn in walk order comes.
base::Result<nativeDataset> plainDataset(const std::string& dataDir, const datasetFile& f,
                                         const base::Result<Value::Object>& file) {
  nativeDataset d;
  d.Kind = std::string(kNativeDatasetPlain);
  std::string stem = outputStem(f.fileName);
  // At the data root `rel` is empty and the slash must go too, or "appearance" would be named
  // "/appearance".
  d.Name = f.rel.empty() ? stem : f.rel + "/" + stem;
  d.RootPath = f.dir;
  d.BasePath = f.path;
  if (!file) return base::Fail(file.error());
  // A plain dataset inherits the global files of each directory from the data root down to its
  // own; baseDataset below looks only in its own directory.
  auto globals = collectGlobalJSONPaths(dataDir, f.dir);
  if (!globals) return base::Fail(globals.error());
  d.GlobalPaths = std::move(*globals);
  std::string lock = base::path::Join(f.dir, "lock.json");
  // LockPath is set only when a lock exists or the rows call for one, so an unset path means this
  // dataset works without a lock.
  if (plainDatasetNeedsLock(lock, *file)) d.LockPath = lock;
  if (auto st = fillOutput(d, *file, d.BasePath); !st) return base::Fail(st.error());
  return d;
}

base::Result<nativeDataset> baseDataset(const datasetFile& f, const base::Result<Value::Object>& file) {
  nativeDataset d;
  d.Kind = std::string(kNativeDatasetBase);
  d.Name = f.rel;
  d.RootPath = f.dir;
  d.BasePath = f.path;
  if (!file) return base::Fail(file.error());
  // These three paths are set without looking at the disk; the lock and either directory may be
  // absent.
  d.LockPath = base::path::Join(f.dir, "lock.json");
  d.ModulesDir = base::path::Join(f.dir, "modules");
  d.GeneratedDir = base::path::Join(f.dir, "generated");
  auto global = collectExistingGlobalJSONPath(f.dir);
  if (!global) return base::Fail(global.error());
  if (*global) d.GlobalPaths.push_back(**global);
  if (auto st = fillOutput(d, *file, f.dir); !st) return base::Fail(st.error());
  return d;
}

// The plain dataset files among the files of `dir`.
base::Status addPlainDatasets(const std::string& dir, std::string_view rel, bool root, std::vector<datasetFile>& out) {
  auto entries = base::ReadDirSorted(dir);
  if (!entries) return base::Fail(entries.error());
  for (const auto& e : *entries) {
    // lock.json and global.json sit beside the datasets as supporting files, so they must not
    // become datasets themselves.
    if (e.is_dir() || !endsWithJSON(e.name) || e.name == "lock.json" || isGlobalJSONName(e.name)) continue;
    // The root is never tested for being a base dataset, so its base.json has to be dropped here.
    // Elsewhere a base.json turns the directory into a base dataset before this function is
    // reached.
    if (root && e.name == "base.json") continue;
    out.push_back({false, dir, std::string(rel), e.name, base::path::Join(dir, e.name)});
  }
  return {};
}

// Whether something exists at `path`; a failure other than its absence is an
// error.
base::Result<bool> pathExists(const std::string& path) {
  auto st = base::Stat(path);
  if (st) return true;
  // ENOTDIR means a parent in the path is a file, so nothing can exist below it; that is absence
  // too, not a failure.
  if (base::IsNotExist(st.error()) || st.error().sys_errno() == ENOTDIR) return false;
  return base::Fail(st.error());
}

}  // namespace

std::string nativeDatasetDefaultOutputName(std::string_view path, std::string_view kind) {
  std::string last = base::path::Base(base::path::Slashed(path));
  // Only a plain dataset's path ends in a file whose extension must go. A directory name keeps its
  // dots, so a base dataset "v1.5" becomes "v1.5.2da".
  if (kind == kNativeDatasetPlain) last = outputStem(last);
  return last + ".2da";
}

bool isPlainOutputName(std::string_view name) {
  // The explicit length 3 keeps the NUL in the set of refused characters; built from the bare
  // literal, the view would end before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool isGlobalJSONName(std::string_view name) { return base::EqualFold(base::TrimSpace(name), "global.json"); }

base::Result<std::optional<std::string>> collectExistingGlobalJSONPath(const std::string& dir) {
  std::string path = base::path::Join(dir, "global.json");
  auto exists = pathExists(path);
  if (!exists) return base::Fail(exists.error());
  // Absence is a success holding an empty optional, so callers have to test the result first and
  // the optional second.
  if (!*exists) return std::optional<std::string>();
  return std::optional<std::string>(std::move(path));
}

base::Result<std::vector<std::string>> collectGlobalJSONPaths(const std::string& dataDir, const std::string& dir) {
  std::vector<std::string> out;
  auto rel = base::path::Rel(dataDir, dir);
  if (!rel) return base::Fail(rel.error());
  std::string current = dataDir;
  auto add = [&]() -> base::Status {
    auto path = collectExistingGlobalJSONPath(current);
    if (!path) return base::Fail(path.error());
    if (*path) out.push_back(std::move(**path));
    return {};
  };
  // The data directory comes first, then one level per segment: for "classes/feats" the lookups
  // are the root, "classes" and "classes/feats". When both directories are the same, the "."
  // segment is skipped below so the root isn't listed twice.
  if (auto st = add(); !st) return base::Fail(st.error());
  for (const auto& segment : base::Split(base::path::Slashed(*rel), "/")) {
    if (base::IsBlank(segment) || segment == ".") continue;
    current = base::path::Join(current, segment);
    if (auto st = add(); !st) return base::Fail(st.error());
  }
  return out;
}

bool plainDatasetNeedsLock(const std::string& lockPath, const Value::Object& file) {
  // Any failure to stat the lock counts as no lock, and the rows then decide.
  if (base::Stat(lockPath)) return true;
  const Value* rows = findMember(file, "rows");
  if (rows == nullptr || !rows->isList()) return false;
  for (const Value& row : rows->list()) {
    // The mere presence of "id" settles a row, even with a null value: {"key": "x"} asks for a
    // lock, {"key": "x", "id": null} does not.
    if (!row.isObject() || row.find("id") != nullptr) continue;
    const Value* key = row.find("key");
    if (key != nullptr && key->isString() && !base::IsBlank(key->str())) return true;
  }
  return false;
}

// Applies the rules of the walk in discoverNativeDatasets to a single directory without walking. A
// change to what the walk skips or accepts must be made in both places.
base::Result<std::vector<std::string>> plainDatasetFilesOfDir(const std::string& dir, std::string_view rel) {
  std::vector<std::string> out;
  const std::string relPath = base::path::Slashed(rel);
  const bool root = relPath.empty() || relPath == ".";
  if (!root) {
    // A directory the walk never enters, itself or through a parent.
    std::string prefix;
    for (const auto& segment : base::Split(relPath, "/")) {
      if (segment == "modules" || segment == "generated") return out;
      prefix += (prefix.empty() ? "" : "/") + segment;
      // Testing each growing prefix stands in for the walk's pruning: "parts/overrides/x" is
      // refused once the prefix reaches "parts/overrides".
      if (isSkippedPath(prefix)) return out;
    }
    auto hasBase = pathExists(base::path::Join(dir, "base.json"));
    if (!hasBase) return base::Fail(hasBase.error());
    if (*hasBase) return out;
  }
  std::vector<datasetFile> files;
  if (auto st = addPlainDatasets(dir, root ? "" : relPath, root, files); !st) return base::Fail(st.error());
  for (datasetFile& f : files) out.push_back(std::move(f.path));
  return out;
}

bool optionalBool(const Value::Object& object, std::string_view field, bool fallback) {
  const Value* v = findMember(object, field);
  // A value of another type, such as the string "false" or the number 0, is ignored and gives the
  // fallback.
  return v != nullptr && v->isBool() ? v->boolean() : fallback;
}

base::Result<std::vector<nativeDataset>> discoverNativeDatasets(const std::string& dataDir) {
  return discoverNativeDatasets(dataDir, nullptr);
}

base::Result<std::vector<nativeDataset>> discoverNativeDatasets(const std::string& dataDir, nativeSourceDocuments* docs,
                                                                int workers) {
  std::vector<datasetFile> files;
  // A walk error is kept in `walked` and not returned yet, because a bad file found before the
  // walk stopped has to be reported first.
  auto walked = base::Walk(dataDir, [&](const std::string& path, const base::DirEntry* entry,
                                        const base::Error* err) -> base::Status {
    if (err != nullptr) return base::Fail(*err);
    // Ordinary files need nothing here: addPlainDatasets lists them when their directory is
    // visited.
    if (!entry->is_dir()) {
      // The walk does not follow links: what lies behind a folder link
      // would be left out without a word.
      if (!entry->is_symlink()) return {};
      auto led = base::Stat(path);
      if (!led || !led->is_dir()) return {};
      return base::Fail(project::LinkedFolderError("", path, "topdata"));
    }
    auto rel = base::path::Rel(dataDir, path);
    if (!rel) return base::Fail(rel.error());
    std::string relPath = base::path::Slashed(*rel);
    if (relPath == ".") return addPlainDatasets(path, "", true, files);
    // SkipDir travels as an error but only tells the walk not to descend. The test comes before
    // the one for base.json, so a base.json inside "modules" never makes a dataset.
    if (entry->name == "modules" || entry->name == "generated" || isSkippedPath(relPath)) return base::Fail(base::SkipDir());
    auto hasBase = pathExists(base::path::Join(path, "base.json"));
    if (!hasBase) return base::Fail(hasBase.error());
    if (!*hasBase) return addPlainDatasets(path, relPath, false, files);
    files.push_back({true, path, std::move(relPath), "", base::path::Join(path, "base.json")});
    // Success, not SkipDir: the walk goes on into a base dataset's other subdirectories, which can
    // hold datasets of their own.
    return {};
  });

  // The files parsed side by side; the descriptors made in walk order: the
  // first failing file, else the walk's own error, ends discovery as a walk
  // reading file after file would end. Without a store to keep them in, the
  // documents are parsed a few at a time and dropped once described.
  if (workers <= 0) workers = base::FileWorkers();
  // With a store, one batch covers all files. Without one, 4 workers mean 8 files at a time, which
  // bounds how many documents are held at once. An empty list gives a batch of 0 with a store, but
  // then the loop doesn't run.
  const size_t batch = docs != nullptr ? files.size() : 2 * static_cast<size_t>(workers);
  std::vector<nativeDataset> out;
  out.reserve(files.size());
  for (size_t from = 0; from < files.size(); from += batch) {
    const size_t to = std::min(files.size(), from + batch);
    nativeSourceDocuments own;
    nativeSourceDocuments& store = docs != nullptr ? *docs : own;
    std::vector<std::string> paths;
    for (size_t i = from; i < to; ++i) paths.push_back(files[i].path);
    store.load(paths, workers);
    for (size_t i = from; i < to; ++i) {
      const datasetFile& f = files[i];
      const base::Result<Value::Object>* file = store.find(f.path);
      base::Result<Value::Object> reread;
      // When the store has no entry for the path, the file is read on this thread. `reread` is
      // declared outside the block so that `file` stays valid until the descriptor is built.
      if (file == nullptr) {
        reread = loadJSONObject(f.path);
        file = &reread;
      }
      auto d = f.base ? baseDataset(f, *file) : plainDataset(dataDir, f, *file);
      if (!d) return base::Fail(d.error());
      out.push_back(std::move(*d));
    }
  }
  if (!walked) return base::Fail(walked.error());
  // Two datasets of one name (a base directory a/b and a file a/b.json): the
  // base dataset first, so the order never depends on the walk.
  std::stable_sort(out.begin(), out.end(), [](const nativeDataset& a, const nativeDataset& b) {
    if (a.Name != b.Name) return a.Name < b.Name;
    return a.Kind == kNativeDatasetBase && b.Kind != kNativeDatasetBase;
  });
  return out;
}

base::Result<std::map<std::string, std::string>> discoverNativeOutputCatalog(const std::string& dataDir) {
  auto datasets = discoverNativeDatasets(dataDir);
  if (!datasets) return base::Fail(datasets.error());
  auto registries = collectGeneratedRegistryDatasets(dataDir, false);
  if (!registries) return base::Fail(registries.error());
  return nativeOutputCatalog(*datasets, *registries);
}

std::map<std::string, std::string> nativeOutputCatalog(const std::vector<nativeDataset>& datasets,
                                                       const std::vector<nativeCollectedDataset>& registries) {
  std::map<std::string, std::string> catalog;
  for (const auto& d : datasets) {
    // Two datasets may share an output name; as the list is sorted by name, the later name wins.
    // Datasets with compare_reference false don't enter the catalog.
    if (d.CompareReference) catalog.insert_or_assign(d.OutputName, d.Name);
  }
  // Added last so that a registry dataset takes over an output name that a discovered one also
  // claims. Its compare flag is not consulted.
  for (const auto& r : registries) catalog.insert_or_assign(r.Dataset.OutputName, r.Dataset.Name);
  return catalog;
}

}  // namespace kilncraft::topdata
