// The module build, the module HAK list, its application to the module
// source, and the full build.
#include <fcntl.h>
#include <cerrno>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

#include "base/digest.hpp"
#include "base/fileio.hpp"
#include "base/filelock.hpp"
#include "base/findings.hpp"
#include "base/format.hpp"
#include "base/held_dir.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/workpool.hpp"
#include "gff/json.hpp"
#include "pipeline/assets.hpp"
#include "pipeline/hak_build.hpp"
#include "pipeline/manifest.hpp"
#include "pipeline/module.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/plan.hpp"
#include "project/effective.hpp"
#include "project/project.hpp"
#include "topdata/autogen/autogen.hpp"
#include "topdata/core/output_guards.hpp"
#include "topdata/package/package.hpp"

namespace kilncraft::pipeline {

using base::Errorf;
using base::Fail;
namespace fp = base::path;

ProgressFunc WarningsOnly(const WarnFunc& warn) {
  if (!warn) return nullptr;
  return [warn](std::string_view line) {
    if (base::IsWarningLine(line)) warn(line);
  };
}

base::Result<std::vector<std::string>> plannedModuleHAKOrder(const project::Project& proj,
                                                             const base::HeldDir* build, const WarnFunc& warn) {
  auto previous = loadPreviousBuildManifest(proj.HAKManifestPath(), build, warn);
  if (!previous) return Fail(previous.error());
  return plannedModuleHAKOrder(proj, *previous, warn);
}

base::Result<std::vector<std::string>> plannedModuleHAKOrder(const project::Project& proj,
                                                             const std::optional<BuildManifest>& previous,
                                                             const WarnFunc& warn) {
  if (previous && previous->ModuleHAKs && !previous->ModuleHAKs->empty()) return *previous->ModuleHAKs;

  auto generated = topdata::BuildGenerated2DAAssets(proj, WarningsOnly(warn));
  if (!generated) return Fail(generated.error());
  auto assets = collectAssetResources(proj, false, std::nullopt, *generated);
  if (!assets) return Fail(assets.error());
  auto chunks = planHAKChunksWithPrevious(proj, std::move(*assets), std::nullopt);
  if (!chunks) return Fail(chunks.error());
  return resolveModuleHAKOrder(proj, *chunks);
}

base::Status requireListedHAKs(const project::Project& proj, const base::HeldDir* build,
                               const std::optional<BuildManifest>& manifest, const std::vector<std::string>& haks) {
  const bool fromManifest = manifest && manifest->ModuleHAKs && !manifest->ModuleHAKs->empty();
  for (const std::string& name : haks) {
    const bool built = manifest && std::any_of(manifest->HAKs.begin(), manifest->HAKs.end(),
                                               [&](const BuildManifestHAK& e) { return e.Name == name; });
    if (!built && !isConfiguredHAKName(proj, name)) continue;
    const std::string path = proj.HAKArchivePath(name);
    struct stat st {};
    if (build == nullptr) {
      if (::lstat(path.c_str(), &st) == 0) continue;
    } else if (auto folder = archiveFolder(*build, path, false);
               folder && ::fstatat(folder->first.fd(), folder->second.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      continue;
    }
    const std::string from = fromManifest ? base::Sprintf("module_haks of %s", proj.HAKManifestPath())
                                          : base::Sprintf("planned afresh, as %s gives none", proj.HAKManifestPath());
    return Fail(Errorf("hak archive %s is missing: the module's hak list (%s) names %s\n"
                       "hint: run `kilncraft hak build` to write it, or `kilncraft module build` to build both",
                       path, from, name));
  }
  return {};
}

namespace {

// The module's GFF JSON sources as the validation gate decoded them, one
// per SourceFiles entry, for the encoding that follows.
using preparedSources = std::vector<std::unique_ptr<preparedSource>>;

// The module step's gate: "Validating project...", then validateForBuild,
// whose decoded sources are prepared into `prepared`, each on the worker
// that decoded it, while it is fresh.
base::Status validateModuleSources(const project::Project& proj, const ProgressFunc& progress,
                                   preparedSources& prepared) {
  if (progress) progress("Validating project...");
  const auto& files = proj.Inventory.SourceFiles;
  // Each is made by its worker: the table itself stays small.
  prepared.clear();
  prepared.resize(files.size());
  const std::string sourceDir = proj.SourceDir();
  const auto prepare = [&](size_t i, gff::Document& doc) {
    prepared[i] = std::make_unique<preparedSource>(prepareModuleSource(fp::Join(sourceDir, files[i]), std::move(doc)));
  };
  return validateForBuild(proj, prepare);
}

// The module archive from the validated sources, naming `haks` (none: the
// source's own Mod_HakList), written through the held build directory
// `build`. With `replaced`, the archive that the new one replaces is held
// open there: the file system frees it once that is closed, not in the
// rename. `before_publish` runs once the archive's bytes are written, before
// it replaces the previous one; its failure is the answer as it is, and the
// previous archive stays. A file at the archive's path that is no module
// archive is refused and stays.
base::Result<BuildResult> writeModuleArchive(const project::Project& proj, const base::HeldDir& build,
                                             const ProgressFunc& progress, const std::vector<std::string>& haks,
                                             preparedSources& prepared, base::UniqueFd* replaced = nullptr,
                                             const erf::BeforePublish& before_publish = nullptr) {
  auto say = [&](std::string_view line) {
    if (progress) progress(line);
  };
  say("Collecting module resources...");
  auto resources = collectModuleResources(proj, haks, &prepared);
  if (!resources) return Fail(resources.error());
  const auto count = static_cast<int64_t>(resources->size());

  say("Writing module archive...");
  const std::string path = proj.ModuleArchivePath();
  auto folder = build.FolderOf(path, true);
  if (!folder) return Fail(Errorf("create module output dir: %w", folder.error()));
  // A folder in the archive's place would refuse the rename only once
  // everything else was written: refused first.
  if (struct stat st {}; ::fstatat(folder->first.fd(), folder->second.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISDIR(st.st_mode)) {
    return Fail(Errorf("create module archive: %w", base::Error::Sys("open", path, EISDIR)));
  }
  if (replaced != nullptr) {
    *replaced = base::UniqueFd(::openat(folder->first.fd(), folder->second.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  }
  const BeforePublishStep before(before_publish);
  const ReplaceCheck only(base::ReplacesOnlyHead("module archive", std::string(kModuleArchiveHead)));
  auto written = erf::WriteArchiveFile(path, "MOD ", std::move(*resources), 0666, nullptr, before.fn,
                                       folder->first.fd(), only.fn);
  if (!written) {
    const base::Error& err = written.error().error;
    if (*before.failed) return Fail(**before.failed);
    if (*only.refused) {
      return Fail(Errorf("%w\n%s", err, outputPlaceHint("module build writes its archive", "outputs.module_archive")));
    }
    switch (written.error().step) {
      case base::AtomicStep::RemoveStale:
      case base::AtomicStep::Create: return Fail(Errorf("create module archive: %w", err));
      case base::AtomicStep::Rename: return Fail(publishFailure("module archive", path, err));
      default: return Fail(Errorf("write module archive: %w", err));
    }
  }
  BuildResult res;
  res.ModuleArchive = path;
  res.ModuleResources = count;
  return res;
}

}  // namespace

base::Result<BuildHold> HoldBuild(const project::Project& proj) {
  auto build = holdBuildDir(proj);
  if (!build) return Fail(build.error());
  auto lock = base::LockBuildDirIn(*build);
  if (!lock) return Fail(lock.error());
  return BuildHold{std::move(*build), std::move(*lock)};
}

namespace {

// `hold` when the caller holds the build directory, else one taken here
// into `own`.
base::Status holdUnlessHeld(const project::Project& proj, const BuildHold*& hold, std::optional<BuildHold>& own) {
  if (hold != nullptr) return {};
  auto taken = HoldBuild(proj);
  if (!taken) return Fail(taken.error());
  own = std::move(*taken);
  hold = &*own;
  return {};
}

}  // namespace

namespace {

// The module information source, relative to the source directory: where
// extraction writes it and where the HAK list is applied.
constexpr std::string_view kModuleInfoSource = "module/module.ifo.json";

std::string moduleInfoSourcePath(std::string_view sourceDir) { return fp::Join(sourceDir, kModuleInfoSource); }

// Removes what a stopped run left of the module information source's
// temporary, which the HAK-list refresh writes, by its exact name, with the
// refresh on or off (the module archive's own goes with the archive's
// write). A folder there is kept: the refresh's write names it.
base::Status removeModuleTemporaries(const project::Project& proj) {
  if (proj.EffectiveConfig().Paths.Source.empty() || !proj.SourceTree) return {};
  const std::string ifo = moduleInfoSourcePath(proj.SourceDir());
  // Through the source tree's root held since the scan.
  auto folder = proj.SourceTree->Root().Sub(fp::Dir(ifo), /*create=*/false);
  if (!folder) return {};  // no module folder there: nothing of ours either (the build names what is missing)
  return topdata::removeOwnTemporaries(*folder, {ifo + ".tmp"}, nullptr);
}

}  // namespace

base::Result<BuildResult> buildModule(const project::Project& proj, const ProgressFunc& progress,
                                      const BuildHold* hold) {
  // Taken before the sources are read, unless the caller holds it: an
  // extraction (which takes it too) cannot write them between the read and
  // the archive. The lock file lies in the build directory held here, and
  // the manifest and the archives are looked at through it.
  std::optional<BuildHold> own;
  if (auto st = holdUnlessHeld(proj, hold, own); !st) return Fail(st.error());
  const base::HeldDir& build = hold->Dir;
  // The archives the module names are looked for where the HAK step puts
  // them: a folder of theirs that cannot be one is said as the builds say it.
  if (auto st = checkHAKArchiveFolders(proj, build); !st) return Fail(st.error());
  if (auto st = removeModuleTemporaries(proj); !st) return Fail(st.error());
  preparedSources prepared;
  if (auto st = validateModuleSources(proj, progress, prepared); !st) return Fail(st.error());
  if (progress) progress("Resolving module HAK order...");
  // Read once; only its warnings and those of the generated groups a plan
  // may build are said.
  auto manifest = loadPreviousBuildManifest(proj.HAKManifestPath(), &build, progress);
  if (!manifest) return Fail(manifest.error());
  auto haks = plannedModuleHAKOrder(proj, *manifest, progress);
  if (!haks) return Fail(haks.error());
  if (auto st = requireListedHAKs(proj, &build, *manifest, *haks); !st) return Fail(st.error());
  auto res = writeModuleArchive(proj, build, progress, *haks, prepared);
  if (res && !*manifest) res->HAKManifestTakenAsNone = build.Stat(proj.HAKManifestPath(), false).has_value();
  return res;
}

base::Status RequireModuleSource(const project::Project& proj) {
  const auto& sources = proj.Inventory.SourceFiles;
  if (std::binary_search(sources.begin(), sources.end(), kModuleInfoSource)) return {};
  const std::string configured = proj.EffectiveConfig().Paths.Source;
  const std::string& file = proj.ConfigSource.Name;
  if (configured.empty()) {
    return Fail(Errorf("no module information source: paths.source is not configured\n"
                       "hint: set paths.source in %s to the folder that holds %s",
                       file, kModuleInfoSource));
  }
  const std::string dir = proj.SourceDir();
  const std::string ifo = moduleInfoSourcePath(dir);
  if (auto info = base::Stat(dir); !info && base::IsNotExist(info.error())) {
    return Fail(Errorf("source directory %s (paths.source %q) does not exist\n"
                       "hint: correct paths.source in %s, or run `kilncraft module extract` to unpack a built "
                       "module there",
                       dir, configured, file));
  }
  return Fail(Errorf("module information source %s not found (paths.source %q)\n"
                     "hint: a module is built from %s under its source directory; correct paths.source in %s, "
                     "or run `kilncraft module extract` to unpack a built module there",
                     ifo, configured, kModuleInfoSource, file));
}

base::Result<ApplyHAKManifestResult> ApplyHAKManifest(const project::Project& proj, const std::string& manifestPath,
                                                      const base::HeldDir* build) {
  const std::string manifest = manifestPath.empty() ? proj.HAKManifestPath() : manifestPath;
  if (proj.EffectiveConfig().Paths.Source.empty()) {
    return Fail(base::Error::New("cannot apply hak manifest: paths.source is not configured"));
  }
  const std::string sourceDir = fp::Clean(proj.SourceDir());
  if (sourceDir == "." || sourceDir == "/" || sourceDir == fp::Clean(proj.Root)) {
    return Fail(Errorf("cannot apply hak manifest: paths.source resolves to unsafe source root %s", sourceDir));
  }
  auto data = build != nullptr && build->RelOf(manifest) ? build->Read(manifest) : base::ReadFile(manifest);
  if (!data) {
    // The build's own manifest has a hint when what stands there is no file.
    const bool own = fp::Clean(manifest) == fp::Clean(proj.HAKManifestPath());
    return Fail(readError("read hak manifest", data.error(), own ? buildManifestReadHint(data.error()) : std::nullopt));
  }
  auto decoded = decodeBuildManifest(*data);
  if (!decoded) {
    return Fail(readError("parse hak manifest " + manifest, decoded.error(), buildManifestDecodeHint(decoded.error())));
  }
  const std::vector<std::string> haks = decoded->ModuleHAKs.value_or(std::vector<std::string>{});

  const std::string ifo = moduleInfoSourcePath(sourceDir);
  // The source is read and then replaced: a link leading out of the
  // project, at it or on a folder above it, would hand its target's content
  // to the module (as the build refuses it, so does this) and be replaced.
  if (auto st = base::ProjectLinkCheck(proj.Root).CheckWay(ifo); !st) return Fail(st.error());
  // A source root the scan would not hold (a link, one leading nowhere) is
  // refused as the builds refuse it.
  const auto& linked = proj.Inventory.LinkedFolders;
  if (!proj.SourceTree && std::any_of(linked.begin(), linked.end(), [](const auto& l) { return !l.Assets; })) {
    return Fail(proj.RequireTreesReadWhole().error());
  }
  // Its folder, reached through the source tree's root held since the
  // scan: the source read is the one replaced.
  auto folder = proj.SourceTree ? proj.SourceTree->Root().Sub(fp::Dir(ifo), /*create=*/false)
                                : base::Result<base::HeldDir>(Fail(base::Error::Sys("open", fp::Dir(ifo), ENOENT)));
  if (!folder) {
    if (base::IsNotExist(folder.error())) {
      return Fail(Errorf("read module ifo source: %w", base::Error::Sys("open", ifo, ENOENT)));
    }
    return Fail(Errorf("read module ifo source: %w", folder.error()));
  }
  auto text = folder->Read(ifo);
  if (!text) return Fail(Errorf("read module ifo source: %w", text.error()));
  auto doc = gff::DocumentFromJSON(*text);
  if (!doc) return Fail(Errorf("parse module ifo source: %w", doc.error()));
  if (haks.empty()) return ApplyHAKManifestResult{manifest, ifo, 0, true};
  setModuleHAKList(*doc, haks);
  auto encoded = gff::MarshalJSON(*doc, 2);
  if (!encoded) return Fail(Errorf("marshal updated module ifo: %w", encoded.error()));
  encoded->push_back('\n');
  // Written only when its bytes change: a new time stamp alone would make
  // the built archives look older than their sources. Through the folder
  // held above: a link swapped in after the check cannot take the file out
  // of the project.
  if (auto st = folder->WriteAtomicIfChanged(ifo, *encoded, {.mode = 0644, .tmp_suffix = ".tmp"}); !st) {
    return Fail(Errorf("write module ifo source: %w", st.error()));
  }
  return ApplyHAKManifestResult{manifest, ifo, static_cast<int64_t>(haks.size())};
}

base::Result<std::vector<std::string>> RecordManifestHAKsBeforeRefresh(const project::Project& proj,
                                                                       const BuildHold& hold,
                                                                       const std::string& manifestPath,
                                                                       const WarnFunc& warn) {
  if (fp::Clean(manifestPath) != fp::Clean(proj.HAKManifestPath())) return std::vector<std::string>{};
  auto current = loadPreviousBuildManifest(proj.HAKManifestPath(), &hold.Dir, warn);
  if (!current) {
    // One that does not decode names none of the build's archives: the HAK
    // step says why when it reads the refreshed one. A read error is one.
    if (buildManifestUnreadable(current.error())) return Fail(current.error());
    return std::vector<std::string>{};
  }
  if (!*current) return std::vector<std::string>{};
  const std::vector<std::string> paths = listedPaths(proj, **current);
  if (auto st = rememberStaleHAKs(proj, hold.Dir, paths, warn); !st) return Fail(st.error());
  return paths;
}

base::Status ForgetRefreshedHAKs(const project::Project& proj, const BuildHold& hold,
                                 const std::vector<std::string>& recorded, const WarnFunc& warn) {
  if (recorded.empty()) return {};
  // One that cannot be read or decoded keeps them all: applying it says why.
  auto refreshed = loadPreviousBuildManifest(proj.HAKManifestPath(), &hold.Dir);
  if (!refreshed || !*refreshed) return {};
  std::set<std::string> named;
  for (const auto& p : listedPaths(proj, **refreshed)) named.insert(fp::Clean(p));
  std::vector<std::string> listed;
  for (const auto& p : recorded) {
    if (named.contains(fp::Clean(p))) listed.push_back(p);
  }
  return forgetStaleHAKs(proj, hold.Dir, listed, warn);
}

base::Status RequireBuildFolderStillHeld(const project::Project& proj, const BuildHold& hold,
                                         std::string_view during) {
  const std::string dir = fp::Clean(proj.BuildDir());
  struct stat held {};
  struct stat now {};
  if (::fstat(hold.Dir.fd(), &held) != 0) return Fail(base::Error::Sys("stat", dir, errno));
  if (::stat(dir.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) return {};
  std::string where = hold.Dir.Where();
  if (held.st_nlink == 0 || where.ends_with(" (deleted)")) {
    where = "was removed";
  } else {
    where = "is now at " + where;
  }
  return Fail(Errorf("refusing to build: the build folder %s was moved or replaced while %s ran (the folder this "
                     "build held %s)\nhint: the script may write the HAK manifest into the build folder, but not "
                     "move, remove or replace the folder; run the command again to build in the folder there now",
                     dir, during, where));
}

namespace {

// The full build's module and HAK steps, once the module's gate passed:
// the HAKs are planned, and the module named after that plan (the list the
// new HAK manifest records, so that one build ships a module whose HAK list
// is the archives it leaves) is written to its temporary file; a failing
// module step leaves the archives and manifest as they were. Only then are
// the archives written and the manifest naming them, then the module
// published, then the stale archives removed: at every instant, and after
// any failure or signal, the module and the manifest on disk each name
// only archives that are there.
base::Result<BuildResult> buildModuleAndHAKs(const project::Project& proj, const base::HeldDir& build,
                                             const BuildHAKsOptions& opts, preparedSources& prepared) {
  // No progress, but the warnings of the generated groups it builds.
  auto plan = planHAKBuild(proj, build, WarningsOnly(opts.Warn), true, opts, false);
  if (!plan) return Fail(plan.error());
  base::UniqueFd replaced;
  std::optional<base::Result<BuildResult>> haks;
  auto module = writeModuleArchive(proj, build, nullptr, plan->moduleHAKs.value_or(std::vector<std::string>{}),
                                   prepared, &replaced, [&]() -> base::Status {
                                     haks = publishHAKBuild(proj, build, nullptr, opts, *plan);
                                     if (!*haks) return Fail(haks->error());
                                     return {};
                                   });
  if (!module) return Fail(module.error());
  // The archive the module build replaced is let go of meanwhile: freeing
  // its blocks is no part of the clean-up.
  base::Status stale;
  base::RunPool(replaced.get() >= 0 ? 2 : 1, 2, [&](size_t i) {
    if (i == 0) {
      stale = removeStaleHAKs(proj, build, nullptr, opts, *plan);
    } else {
      replaced = base::UniqueFd();
    }
  });
  if (!stale) return Fail(stale.error());
  BuildResult res;
  res.ModuleArchive = std::move(module->ModuleArchive);
  res.ModuleResources = module->ModuleResources;
  res.HAKArchives = std::move((*haks)->HAKArchives);
  res.HAKManifest = std::move((*haks)->HAKManifest);
  res.HAKAssets = (*haks)->HAKAssets;
  return res;
}

}  // namespace

base::Result<BuildResult> Build(const project::Project& proj, const BuildHold* hold, const WarnFunc& warn) {
  // The build directory, held from here on (or by the caller): the top
  // package, the module archive and every look, read, write and removal of
  // the HAK step go through it. Its lock, taken in it before anything is
  // read (an extraction, which takes it too, cannot change the sources
  // under the build); every step keeps using it.
  std::optional<BuildHold> own;
  if (auto st = holdUnlessHeld(proj, hold, own); !st) return Fail(st.error());
  const base::HeldDir* build = &hold->Dir;
  const base::FileLock* lock = &hold->Lock;
  // Archives leading out of the build folder are refused before anything
  // is written, the top package included.
  if (auto st = checkHAKArchiveFolders(proj, *build); !st) return Fail(st.error());
  if (auto st = removeModuleTemporaries(proj); !st) return Fail(st.error());
  // Topdata first: compiled and packaged, only repackaged, or left alone
  // when current. A failure stops the build before the module is touched.
  std::optional<topdata::TopDataPackageResult> top;
  if (!proj.EffectiveConfig().TopData.Source.empty()) {
    // No progress, but its warnings.
    auto r = topdata::BuildAndPackageWithOptions(
        proj, {.Progress = WarningsOnly(warn), .BuildLock = &*lock, .Build = &*build});
    if (!r) return Fail(r.error());
    top = std::move(*r);
  }
  // The module's gate; what the HAK step asks git is looked up meanwhile
  // (only its reads and its own cache depend on it), and the digests it
  // takes of the assets are set up meanwhile too.
  preparedSources prepared;
  std::optional<assetGitFacts> git;
  base::Status valid;
  base::RunPool(2, 2, [&](size_t i) {
    if (i == 0) {
      valid = validateModuleSources(proj, nullptr, prepared);
    } else {
      git = lookUpAssetGitFacts(proj);
      base::PrepareDigests();
    }
  });
  if (!valid) return Fail(valid.error());
  std::vector<std::pair<std::string, std::string>> left;
  BuildHAKsOptions opts;
  opts.Removed = [&left](std::string_view path, std::string_view writer) {
    if (!writer.empty()) left.emplace_back(path, writer);
  };
  opts.Warn = warn;
  opts.BuildLock = &*lock;
  opts.Validated = true;
  opts.AssetGit = &*git;
  auto res = buildModuleAndHAKs(proj, *build, opts, prepared);
  if (!res) return Fail(res.error());
  res->LeftArchives = std::move(left);
  if (top) {
    res->TopPackageHAK = std::move(top->PackageHAKPath);
    res->TopPackageTLK = std::move(top->PackageTLKPath);
    res->TopPackageResources = top->PackageResources;
  }
  return res;
}

}  // namespace kilncraft::pipeline
