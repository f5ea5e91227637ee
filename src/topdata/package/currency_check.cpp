// Whether the compiled topdata outputs and the top package are current,
// decided from modification times and file names alone.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <set>

#include "base/digest.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/workpool.hpp"
#include "project/config.hpp"
#include "project/project.hpp"
#include "topdata/autogen/autogen.hpp"
#include "topdata/collect/dataset_discovery.hpp"
#include "topdata/collect/registries.hpp"
#include "topdata/core/encodings.hpp"
#include "topdata/core/output_guards.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/core/settings.hpp"
#include "topdata/package/internal/steps.hpp"

namespace kilncraft::topdata {

using base::Errorf;
using base::Fail;
namespace fp = base::path;

namespace {

// File times are wall-clock times, so the system clock is needed here; a steady clock has no
// relation to them.
int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The earlier of two times, a zero time counting as absent.
int64_t earlierPresent(int64_t a, int64_t b) {
  // A plain minimum would pick the zero that means absent: (0, 50) gives 50, while (40, 50) gives
  // 40.
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

// What the errors that mean "the compiled outputs are not current" wrap:
// a compile makes them current (and refuses what is in its way itself).
const base::Error& errNotCurrent() {
  // One shared instance serves as the marker that currentCompiledWithScan looks for with Is, so
  // the message texts can change freely without affecting the decision.
  static const base::Error e = base::Error::New("compiled topdata outputs are not current");
  return e;
}

// Keeps the text of `e` as the message and wraps the marker beside it, so the user sees the reason
// and the caller can still tell its kind.
base::Error notCurrent(const base::Error& e) { return base::Error::Wrapping(e.text(), {e, errNotCurrent()}); }

// The set is ordered, so the same names give the same message each time: "a.2da, b.2da".
std::string joinSorted(const std::set<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// The compiled-output check, through the compiled folders held below the
// build folder `build` (nothing is made); `scanned` receives the newest
// input it took, so that the package check need not walk the sources again.
base::Result<NativeBuildResult> checkCompiledOutputs(const project::Project& proj, const base::HeldDir& build,
                                                     newestInput* scanned, scannedFileSizes* sizes) {
  // Presence is checked before the catalog, and the catalog before the walk over the sources, so a
  // missing output is reported without the costlier scan. Failures that a compile settles go
  // through notCurrent; the others, such as an unreadable folder, stay plain errors and stop the
  // caller.
  if (!proj.HasTopData()) return Fail(std::string(kTopDataNotConfigured));
  const std::string dir2DA = proj.TopDataCompiled2DADir();
  const std::string dirTLK = proj.TopDataCompiledTLKDir();
  auto folders = holdCompiledFolders(proj, &build, /*create=*/false);
  if (!folders) {
    if (base::IsNotExist(folders.error())) {
      // Only the start of the error text tells which folder is missing, so this depends on the
      // wording "create tlk" in the error from holdCompiledFolders.
      const bool tlkOnly = folders.error().text().starts_with("create tlk");
      return Fail(notCurrent(Errorf("topdata %s output missing: %s", tlkOnly ? "tlk" : "build", kRunTopDataBuildFirst)));
    }
    return Fail(folders.error());
  }
  const std::string tlkName = fp::Base(proj.TopDataCompiledTLKPath());
  auto tlkInfo = folders->TLK->Stat(fp::Join(folders->TLK->path(), tlkName), false);
  if (!tlkInfo) {
    if (base::IsNotExist(tlkInfo.error())) {
      return Fail(notCurrent(Errorf("topdata tlk output missing: %s", kRunTopDataBuildFirst)));
    }
    return Fail(Errorf("stat compiled tlk output %s: %w", proj.TopDataCompiledTLKPath(), tlkInfo.error()));
  }
  auto counted = countCompiledFiles(*folders->Tables, ".2da");
  if (!counted) return Fail(counted.error());
  // A TLK without a single table counts as no build. Past this line Oldest holds a real file's
  // time.
  if (counted->Count == 0) return Fail(notCurrent(Errorf("topdata build output missing: %s", kRunTopDataBuildFirst)));
  if (auto st = validateCompiled2DAOutputCatalog(proj, *folders->Tables); !st) return Fail(st.error());
  auto newest = newestTopDataInput(proj, nowNanos(), sizes);
  if (!newest) return Fail(newest.error());
  // Filled only once the scan has succeeded; after an earlier return the caller's value is
  // untouched.
  if (scanned != nullptr) *scanned = *newest;
  // The oldest output is set against the newest input, so one outdated file is enough. With tables
  // at 100 and 300, the TLK at 200 and a source at 150, outputTime is 100 and the outputs are not
  // current.
  const int64_t outputTime = earlierPresent(tlkInfo->mtime_ns, counted->Oldest);
  // Equal times pass as current, and a zero on either side means there is nothing to compare.
  if (newest->Time != 0 && outputTime != 0 && newest->Time > outputTime) {
    return Fail(notCurrent(Errorf("topdata build output is older than source %s %s; %s",
                                  newest->Folder ? "folder" : "file", newest->Path, kRunTopDataBuildFirst)));
  }
  // The held folders move into the result, so later steps read the same folders that were checked
  // here. The wiki fields stay empty because this check does not look at the wiki.
  return NativeBuildResult{
      .Mode = "native",
      .Compiled2DADir = dir2DA,
      .CompiledTLKDir = dirTLK,
      .Compiled2DAFiles = counted->Count,
      .CompiledTLKFiles = 1,
      .WikiOutputDir = {},
      .WikiPages = 0,
      .WikiStatus = {},
      .Folders = std::move(*folders),
  };
}

// Sorts the outcome into three: a current result, an empty one when the error carries the
// not-current marker, and a real error for the rest.
base::Result<currentCompiled> currentCompiledWithScan(const project::Project& proj, const base::HeldDir& build,
                                                     newestInput* scanned, scannedFileSizes* sizes) {
  auto r = checkCompiledOutputs(proj, build, scanned, sizes);
  if (r) return currentCompiled{std::move(*r), true};
  if (r.error().Is(errNotCurrent())) return currentCompiled{};
  return Fail(r.error());
}

}  // namespace

// Here outputs that are not current are an error, whose text tells the user what to run;
// currentCompiledBuildResult gives the same finding as a plain answer.
base::Result<NativeBuildResult> packagedBuildResult(const project::Project& proj, const base::HeldDir& build) {
  return checkCompiledOutputs(proj, build, nullptr, nullptr);
}

// For callers that compile when needed: outputs that are not current come back as a result with
// Current unset, not as an error.
base::Result<currentCompiled> currentCompiledBuildResult(const project::Project& proj, const base::HeldDir& build) {
  return currentCompiledWithScan(proj, build, nullptr, nullptr);
}

// Goes from cheap to costly: compiled outputs, presence of both package files, their times, then
// their contents. An empty currentPackage means that the package has to be written again; an error
// means that the question could not be answered.
base::Result<currentPackage> currentTopPackageResult(const project::Project& proj, const base::HeldDir& build,
                                                     const ProgressFunc& progress) {
  newestInput newest;
  // The source scan fills this with the sizes of regular files, and collectTopPackageResources
  // uses it to avoid a second stat of the same assets.
  scannedFileSizes sizes;
  // The digests below start up meanwhile (a few milliseconds, once).
  base::Result<currentCompiled> compiled;
  // The tasks share no data: the first alone writes `compiled`, `newest` and `sizes`, which are
  // read only after the pool has finished, so no lock is needed.
  base::RunPool(2, 2, [&](size_t i) {
    if (i == 0) {
      compiled = currentCompiledWithScan(proj, build, &newest, &sizes);
    } else {
      base::PrepareDigests();
    }
  });
  if (!compiled) return Fail(compiled.error());
  if (!compiled->Current) return currentPackage{};
  const NativeBuildResult& cached = compiled->Result;
  const std::string hakPath = proj.TopDataPackageHAKPath();
  const std::string tlkPath = proj.TopDataPackageTLKPath();
  auto hak = packageFileIn(build, hakPath, /*digest=*/false);
  if (!hak) {
    // A package file that does not exist is an ordinary reason to build it, so it gives the empty
    // answer and not an error.
    if (base::IsNotExist(hak.error())) return currentPackage{};
    return Fail(Errorf("stat top package hak %s: %w", hakPath, hak.error()));
  }
  auto tlk = packageFileIn(build, tlkPath, /*digest=*/true);
  if (!tlk) {
    if (base::IsNotExist(tlk.error())) return currentPackage{};
    return Fail(Errorf("stat top package tlk %s: %w", tlkPath, tlk.error()));
  }
  const CompiledFolders& folders = cached.Folders;
  // The newest table counts here, where the compiled check used the oldest: the package must be no
  // older than anything packed into it.
  auto newestOutput = newestFileModTime(*folders.Tables, ".2da");
  if (!newestOutput) return Fail(newestOutput.error());
  const std::string compiledTLK = proj.TopDataCompiledTLKPath();
  auto compiledTLKInfo = folders.TLK->Stat(fp::Join(folders.TLK->path(), fp::Base(compiledTLK)), false);
  if (!compiledTLKInfo) return Fail(Errorf("stat compiled tlk output %s: %w", compiledTLK, compiledTLKInfo.error()));
  const int64_t outputs = std::max(*newestOutput, compiledTLKInfo->mtime_ns);
  const int64_t newestAll = outputs > newest.Time ? outputs : newest.Time;
  // The older of the two package files decides. With the HAK at 500, the TLK at 400 and the newest
  // output at 450, 450 is later than 400 and the package is not current.
  const int64_t packageTime = std::min(tlk->Info.mtime_ns, hak->Info.mtime_ns);
  if (newestAll != 0 && newestAll > packageTime) return currentPackage{};
  // Times alone cannot tell the package from another file at its path (an
  // older layout's HAK of the same name, written after the tables), nor a
  // package from one that packed other tables: only the files the package
  // step recorded, holding what the compiled outputs hold now, are it.
  auto resources = collectTopPackageResources(proj, *folders.Tables, &sizes);
  if (!resources) return Fail(resources.error());
  auto source = openCompiledTLK(*folders.TLK, fp::Base(compiledTLK));
  if (!source) return Fail(source.error());
  auto tlkSum = base::SHA256FdHex(source->get(), compiledTLK);
  if (!tlkSum) return Fail(tlkSum.error());
  // The digest is built from what the compiled outputs hold at this moment, the tables first and
  // the TLK second, and is passed on with the package files found above.
  auto recorded = topPackageRecorded(proj, build, *hak, *tlk, packedDigest(resources->Tables, *tlkSum), progress);
  if (!recorded) return Fail(recorded.error());
  if (!*recorded) return currentPackage{};
  currentPackage out;
  out.Current = true;
  out.Folders = cached.Folders;
  // The resource and asset counts come from the collection just made; the HAK is not opened to
  // count its entries.
  out.Result = TopDataPackageResult{
      .Mode = "incremental-noop",
      .Compiled2DADir = cached.Compiled2DADir,
      .CompiledTLKDir = cached.CompiledTLKDir,
      .PackageHAKPath = hakPath,
      .PackageTLKPath = tlkPath,
      .Compiled2DAFiles = cached.Compiled2DAFiles,
      .CompiledTLKFiles = cached.CompiledTLKFiles,
      .PackageResources = static_cast<int64_t>(resources->Resources.size()),
      .PackageAssets = resources->Assets,
      .WikiOutputDir = cached.WikiOutputDir,
      .WikiPages = cached.WikiPages,
      .WikiStatus = cached.WikiStatus,
  };
  return out;
}

// The file names a complete compile should leave in the table folder. Passing false for `save`
// keeps this check from writing locks. An error here, such as a registry folder being present, is
// a plain one and does not mean "not current".
base::Result<std::set<std::string>> expectedCompiled2DAOutputs(const project::Project& proj) {
  const std::string dataDir = fp::Join(proj.TopDataSourceDir(), "data");
  auto discovered = discoverNativeDatasets(dataDir);
  if (!discovered) return Fail(discovered.error());
  auto registries = collectGeneratedRegistryDatasets(dataDir, false);
  if (!registries) return Fail(registries.error());
  std::set<std::string> out;
  for (const auto& d : *discovered) out.insert(d.OutputName);
  for (const auto& r : *registries) out.insert(r.Dataset.OutputName);
  return out;
}

// Lists tables that may be present beside the expected ones; validateCompiled2DAOutputCatalog uses
// them to excuse extra files and does not demand them. The list may therefore hold more names than
// a compile writes.
base::Result<std::set<std::string>> allowedSidecar2DAOutputs(const project::Project& proj) {
  std::set<std::string> out;
  const auto& encodings = proj.Settings.TopDataValueEncodings;
  const auto isExternal = [](const project::TopDataValueEncodingConfig& e) { return e.Mode == "external_hex_list"; };
  // Without an external encoding there can be no sidecar, so the datasets need not be discovered
  // and read.
  if (std::none_of(encodings.begin(), encodings.end(), isExternal)) return out;
  const std::string dataDir = fp::Join(proj.TopDataSourceDir(), "data");
  auto discovered = discoverNativeDatasets(dataDir);
  if (!discovered) return Fail(discovered.error());
  for (const nativeDataset& d : applyTopDataValueEncodings(std::move(*discovered), encodings)) {
    std::set<std::string> external;  // trimmed, lower-cased column keys
    for (const auto& [key, e] : d.ValueEncodings) {
      if (!isExternal(e)) continue;
      external.insert(key);
      // The configured spelling, in case the dataset's columns cannot be read.
      out.insert(sidecarOutputName(d.OutputName, e.Column));
    }
    if (external.empty()) continue;
    // The compile names a sidecar after the field as the dataset spells it.
    auto file = loadJSONObject(d.BasePath);
    // A dataset that cannot be read is passed over without an error here, and likewise one whose
    // columns do not parse below; the configured spelling added above still stands for it.
    if (!file) continue;
    auto columns = parseColumns(*file, d.Name);
    if (!columns) continue;
    for (const auto& c : *columns) {
      // The keys are trimmed and lower-cased, so the column is folded the same way for the lookup,
      // while the file name keeps the dataset's spelling: a column "SpellList" matches the key
      // "spelllist" and names its sidecar with "SpellList".
      if (external.contains(base::ToLower(base::TrimSpace(c)))) out.insert(sidecarOutputName(d.OutputName, c));
    }
  }
  return out;
}

// The extension matches in either case, but names are returned as they stand on disk and later
// compared exactly, so "Spells.2DA" does not fill the place of "spells.2da".
base::Result<std::set<std::string>> compiled2DAOutputNames(const base::HeldDir& dir) {
  auto entries = base::ReadDirSortedIn(dir.fd(), dir.path());
  if (!entries) return Fail(Errorf("read compiled 2da output dir %s: %w", dir.path(), entries.error()));
  std::set<std::string> out;
  for (const auto& e : *entries) {
    if (!e.is_dir() && hasExtensionFold(e.name, ".2da")) out.insert(e.name);
  }
  return out;
}

// Compares the names both ways. Expected {a, b} and present {b, c} give missing {a} and stale {c}.
// Missing tables are reported first, and extra ones are judged only when nothing is missing.
base::Status validateCompiled2DAOutputCatalog(const project::Project& proj, const base::HeldDir& dir2DA) {
  auto expected = expectedCompiled2DAOutputs(proj);
  if (!expected) return Fail(expected.error());
  auto present = compiled2DAOutputNames(dir2DA);
  if (!present) return Fail(present.error());
  std::set<std::string> missing;
  std::set<std::string> stale;
  for (const auto& n : *expected) {
    if (!present->contains(n)) missing.insert(n);
  }
  for (const auto& n : *present) {
    if (!expected->contains(n)) stale.insert(n);
  }
  if (!missing.empty()) {
    return Fail(notCurrent(
        Errorf("topdata build output is missing compiled 2da %s; %s", joinSorted(missing), kRunTopDataBuildFirst)));
  }
  // The allowed sidecars are worked out only when extra tables exist, since that may mean reading
  // dataset files.
  if (!stale.empty()) {
    auto sidecars = allowedSidecar2DAOutputs(proj);
    if (!sidecars) return Fail(sidecars.error());
    std::erase_if(stale, [&](const std::string& n) { return sidecars->contains(n); });
  }
  if (stale.empty()) return {};
  // A table the record lists is a build's: the next compile removes it. Any
  // other is not the build's to remove: the compile refuses it too.
  std::optional<std::set<std::string>> listed;  // none: no record that decodes
  if (auto record = readTablesRecord(dir2DA)) listed = std::move(*record);
  std::set<std::string> foreign;
  for (const std::string& n : stale) {
    // Without a record that decodes, nothing shows who wrote the extra tables, so all of them
    // count as foreign.
    if (!listed || !listed->contains(n)) foreign.insert(n);
  }
  if (foreign.empty()) {
    return Fail(notCurrent(
        Errorf("topdata build output contains stale compiled 2da %s; %s", joinSorted(stale), kRunTopDataBuildFirst)));
  }
  // One foreign table is enough for this message, which then names the foreign tables only and
  // leaves out stale ones that the record lists.
  std::string text = base::Sprintf("topdata build output contains compiled 2da %s, which %s", joinSorted(foreign),
                                    listed ? "no topdata build wrote" : "no record shows a topdata build wrote");
  if (!listed) text += "\n" + noTablesRecordHint();
  text += "\n" + moveOutHint("topdata.compiled_2da_dir");
  return Fail(notCurrent(base::Error::New(text)));
}

// Gives the number of matching files and the oldest time among them in one pass. Subfolders are
// not entered, and an empty folder gives a count of zero.
base::Result<compiledFileCount> countCompiledFiles(const base::HeldDir& dir, std::string_view ext) {
  auto entries = base::ReadDirSortedIn(dir.fd(), dir.path());
  if (!entries) return Fail(Errorf("read compiled output dir %s: %w", dir.path(), entries.error()));
  compiledFileCount out;
  for (const auto& e : *entries) {
    if (e.is_dir() || !hasExtensionFold(e.name, ext)) continue;
    auto info = dir.Stat(fp::Join(dir.path(), e.name), false);
    if (!info) return Fail(Errorf("stat compiled output %s: %w", fp::Join(dir.path(), e.name), info.error()));
    // The first file sets Oldest whatever its time; starting from zero alone, no ordinary time
    // would ever be smaller.
    if (out.Count == 0 || info->mtime_ns < out.Oldest) out.Oldest = info->mtime_ns;
    ++out.Count;
  }
  return out;
}

// The counterpart of countCompiledFiles for the package check; zero means that no file matched.
base::Result<int64_t> newestFileModTime(const base::HeldDir& dir, std::string_view ext) {
  auto entries = base::ReadDirSortedIn(dir.fd(), dir.path());
  if (!entries) return Fail(Errorf("read output dir %s: %w", dir.path(), entries.error()));
  int64_t newest = 0;
  for (const auto& e : *entries) {
    if (e.is_dir() || !hasExtensionFold(e.name, ext)) continue;
    auto info = dir.Stat(fp::Join(dir.path(), e.name), false);
    if (!info) return Fail(Errorf("stat output %s: %w", fp::Join(dir.path(), e.name), info.error()));
    newest = std::max(newest, info->mtime_ns);
  }
  return newest;
}

// On equal times the source wins, as an autogen input must be strictly newer to be named. `now`
// matters only to the autogen part, which uses it in place of a time it cannot read.
base::Result<newestInput> newestTopDataInput(const project::Project& proj, int64_t now, scannedFileSizes* sizes) {
  auto source = newestTopDataSource(proj, sizes);
  if (!source) return Fail(source.error());
  auto autogen = newestAutogenInput(proj, now);
  if (!autogen) return Fail(autogen.error());
  return autogen->Time > source->Time ? *autogen : *source;
}

base::Result<newestInput> newestTopDataSource(const project::Project& proj, scannedFileSizes* sizes) {
  const std::string root = proj.TopDataSourceDir();
  // Generated wiki pages and tables may lie inside the source folder; if they counted as input, a
  // build's own writes would make its outputs look old. Both these paths and the walked ones are
  // cleaned, so that they compare as plain strings.
  const std::set<std::string> skip{
      fp::Clean(fp::Join(root, "templates")),
      fp::Clean(legacyWikiOutputRootDir(proj)),
      fp::Clean(legacyCompiled2DAOutputDir(proj)),
      fp::Clean(proj.TopDataWikiRootDir()),
  };
  newestInput out;
  bool taken = false;
  auto st = base::Walk(
      root,
      [&](const std::string& path, const base::DirEntry* entry, const base::Error* err) -> base::Status {
        if (err != nullptr) return Fail(*err);
        // The root's own time is left out: adding or removing an entry directly in it changes that
        // time. Entries below it are still looked at one by one.
        if (path == root) return {};
        if (entry->is_dir() && skip.contains(fp::Clean(path))) return Fail(base::SkipDir());
        // Lstat gives the time of a link itself, not of its target. Only regular files enter
        // `sizes`, so topPackageResourceFromPath stats a linked asset for the size of its target.
        auto info = base::Lstat(path);
        if (!info) return Fail(info.error());
        if (sizes != nullptr && info->is_regular()) sizes->emplace(path, info->size);
        // Folders count along with files, because deleting a file leaves its trace only in the
        // time of the folder that held it. `taken` lets the first entry in even if its time is
        // zero, so that Path is filled.
        if (!taken || info->mtime_ns > out.Time) {
          out.Time = info->mtime_ns;
          out.Path = path;
          out.Folder = info->is_dir();
          taken = true;
        }
        return {};
      },
      4);
  if (!st) return Fail(Errorf("scan topdata sources: %w", st.error()));
  return out;
}

// Takes the newest input over the configured consumers. Each has one of three origins: a manifest
// file, a local override folder, or a released manifest. With no consumers the time stays zero and
// the source scan decides.
base::Result<newestInput> newestAutogenInput(const project::Project& proj, int64_t now) {
  newestInput newest;
  for (const project::AutogenConsumerConfig& consumer : proj.Settings.AutogenConsumers) {
    newestInput input;
    if (!consumer.ManifestFile.empty() && consumer.Source.Kind != "cdn_channel") {
      // The file the compile reads; no release cache stands behind it.
      input.Path = proj.RootPath(consumer.ManifestFile);
      auto info = base::Stat(input.Path);
      if (info) {
        input.Time = info->mtime_ns;
      } else if (base::IsNotExist(info.error())) {
        // A missing manifest takes the present time, which is later than outputs written before:
        // with outputs at 100 and `now` at 900 they are not current, so a compile runs and meets
        // the missing file itself.
        input.Time = now;
      } else {
        return Fail(Errorf("stat autogen manifest file %s: %w", input.Path, info.error()));
      }
    } else {
      auto root = resolveAutogenLocalOverrideRoot(proj, consumer);
      if (!root) return Fail(root.error());
      // A local override folder goes before the release, so the release manifest is not consulted
      // while one is set.
      if (!root->empty()) {
        auto scanned = newestMatchingAutogenOverrideInput(fp::Join(*root, consumer.Root), consumer.Include);
        if (!scanned) return Fail(scanned.error());
        input = std::move(*scanned);
      } else {
        auto released = newestReleasedAutogenManifestInput(
            proj, now, proj.AutogenCachePath(consumer.Manifest.CacheName), consumer);
        if (!released) return Fail(released.error());
        input = newestInput{released->Time, std::move(released->Path)};
      }
    }
    // The comparison is strict, so of several inputs with the same time the first consumer's is
    // kept and named in the message.
    if (input.Time > newest.Time) newest = std::move(input);
  }
  return newest;
}

// Unlike the source scan, this counts only files that match `include`; folder times are ignored. A
// folder that does not exist gives a zero time, which cannot outdate the outputs, while something
// else at that path is an error.
base::Result<newestInput> newestMatchingAutogenOverrideInput(const std::string& dir,
                                                            const std::vector<std::string>& include) {
  auto info = base::Stat(dir);
  if (!info) {
    if (base::IsNotExist(info.error())) return newestInput{};
    return Fail(Errorf("stat autogen override root %s: %w", dir, info.error()));
  }
  if (!info->is_dir()) return Fail(Errorf("autogen override root %s is not a directory", dir));
  const std::string clean = fp::Clean(dir);
  newestInput newest;
  auto st = base::Walk(clean, [&](const std::string& path, const base::DirEntry* entry,
                                  const base::Error* err) -> base::Status {
    if (err != nullptr) return Fail(*err);
    // Returning success here still lets the walk enter the folder; only its own time is passed
    // over.
    if (entry->is_dir()) return {};
    auto rel = fp::Rel(clean, path);
    if (!rel) return Fail(rel.error());
    // The patterns are matched against the path relative to the override folder with "/"
    // separators, so where that folder lies has no effect on the match.
    if (!matchesAutogenInclude(fp::ToSlash(*rel), include)) return {};
    auto file = base::Lstat(path);
    if (!file) return Fail(file.error());
    if (file->mtime_ns > newest.Time) newest = newestInput{file->mtime_ns, path};
    return {};
  });
  if (!st) return Fail(Errorf("scan autogen override %s: %w", dir, st.error()));
  return newest;
}

}  // namespace kilncraft::topdata
