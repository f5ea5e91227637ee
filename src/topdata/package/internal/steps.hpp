// The top package's internals, for this folder's files and tests: the
// compile-and-package flow's steps, the up-to-date checks on file times, the
// package contents and the Git LFS step. Other folders use package.hpp.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/errors.hpp"
#include "base/fileio.hpp"
#include "base/held_dir.hpp"
#include "erf/erf.hpp"
#include "project/project_fwd.hpp"
#include "project/topdata_inputs.hpp"
#include "topdata/package/package.hpp"
#include "topdata/driver/driver.hpp"
#include "topdata/core/progress.hpp"

namespace kilncraft::topdata {

// ---------------------------------------------------------------- flow

base::Result<TopDataPackageResult> buildAndPackageFull(const project::Project& proj, bool force, bool wiki,
                                                       const ProgressFunc& progress,
                                                       const base::HeldDir* build = nullptr);
// Materialises LFS assets, writes the HAK, then copies the compiled TLK,
// all through `build`, the build folder the caller holds (nullptr: held
// here, once).
base::Result<TopDataPackageResult> packageBuiltTopData(const project::Project& proj, const ProgressFunc& progress,
                                                       const NativeBuildResult& native,
                                                       const base::HeldDir* build = nullptr);

// What a stopped run may leave in the folders the top package step and the
// compile hold (`build`, the build folder held; `folders`, the compiled
// outputs' below it): the temporaries of the package files, their record,
// the compiled TLK and the tables record, by their exact names; and a
// compiled 2DA folder without its tables record (an earlier build kept
// none, or it was removed).
struct topdataLeftovers {
  std::vector<std::string> Build;   // temporaries below the build folder
  std::vector<std::string> TLK;     // ... the compiled TLK's folder
  std::vector<std::string> Tables;  // ... the compiled 2DA folder
};
topdataLeftovers topdataTemporaries(const project::Project& proj, const CompiledFolders& folders);
// Whether anything is left to finish: a temporary there, or the tables
// record lacking (`warning` receives the warning of one that does not
// decode). Only a look; errors those of tablesRecordLacking.
base::Result<bool> topdataLeftoversFound(const project::Project& proj, const base::HeldDir& build,
                                         const CompiledFolders& folders, std::string* warning);
// Finishes what topdataLeftoversFound finds: removes the temporaries
// (removeOwnTemporaries; `progress` hears its warnings) and gives a 2DA
// folder lacking its record the record of the tables in it
// (recordPresentTables): for compiled outputs found current, under the
// build folder's lock. With `packaging` the run writes the package files
// and their record next: a folder at one of their temporaries is left
// unsaid here, for that write to name once, with its hint.
base::Status finishTopdataLeftovers(const project::Project& proj, const base::HeldDir& build,
                                    const CompiledFolders& folders, const ProgressFunc& progress,
                                    bool packaging = false);

// ---------------------------------------------------------------- checks

// A modification time (nanoseconds since the epoch; 0: none found) and the
// path that carries it.
struct newestInput {
  int64_t Time = 0;
  std::string Path;
  bool Folder = false;  // a folder whose entries changed (one added, renamed or removed)
};

// The compiled outputs as a cached compile result (its folders held below
// the build folder `build`, nothing made), or an error; the errors that
// mean "not current" (a compile makes them current, or refuses what stands
// in its way) are told apart by currentCompiledBuildResult.
base::Result<NativeBuildResult> packagedBuildResult(const project::Project& proj, const base::HeldDir& build);

struct currentCompiled {
  NativeBuildResult Result;
  bool Current = false;
};
// packagedBuildResult with its "not current" errors as not current.
base::Result<currentCompiled> currentCompiledBuildResult(const project::Project& proj, const base::HeldDir& build);

struct currentPackage {
  TopDataPackageResult Result;
  bool Current = false;
  CompiledFolders Folders;  // the compiled outputs' folders, held below the build folder (when current)
};
// The package is current: the compiled outputs are, the package files are
// newer than every input and are the ones recorded, holding what the
// compiled outputs (read through the folders held below `build`) hold now.
// `progress` hears a warning about a record that does not decode.
base::Result<currentPackage> currentTopPackageResult(const project::Project& proj, const base::HeldDir& build,
                                                     const ProgressFunc& progress);

// The names a complete compile leaves in the compiled 2DA directory: every
// discovered dataset's and every registry dataset's output name.
base::Result<std::set<std::string>> expectedCompiled2DAOutputs(const project::Project& proj);
// The sidecar tables the compile may write: sidecarOutputName(output,
// column) for every column an "external_hex_list" encoding applies to.
base::Result<std::set<std::string>> allowedSidecar2DAOutputs(const project::Project& proj);
// The ".2da" names (any case) of the directory's non-directory entries.
base::Result<std::set<std::string>> compiled2DAOutputNames(const base::HeldDir& dir);
// Missing names first, then stale ones (sidecar tables accepted): those
// the folder's tables record lists, "... contains stale compiled 2da NAMES;
// run kilncraft topdata build first"; when any is not listed there (a
// user's table, or a folder without a record), only those, "... contains
// compiled 2da NAMES, which no topdata build wrote" (or "which no record
// shows a topdata build wrote", with noTablesRecordHint) and moveOutHint.
base::Status validateCompiled2DAOutputCatalog(const project::Project& proj, const base::HeldDir& dir2DA);

struct compiledFileCount {
  int64_t Count = 0;
  int64_t Oldest = 0;
};
base::Result<compiledFileCount> countCompiledFiles(const base::HeldDir& dir, std::string_view ext);
base::Result<int64_t> newestFileModTime(const base::HeldDir& dir, std::string_view ext);

// The sizes of the regular files a source scan met, by path: the package
// check hands them to collectTopPackageResources instead of asking again.
using scannedFileSizes = std::unordered_map<std::string, int64_t>;

base::Result<newestInput> newestTopDataInput(const project::Project& proj, int64_t now,
                                             scannedFileSizes* sizes = nullptr);
base::Result<newestInput> newestTopDataSource(const project::Project& proj, scannedFileSizes* sizes = nullptr);
// The newest autogen input over every consumer, seen at `now`: a manifest
// file's time (`now` when it is missing), the newest matching file of a
// local override tree, or the released manifest's input
// (newestReleasedAutogenManifestInput).
base::Result<newestInput> newestAutogenInput(const project::Project& proj, int64_t now);
// The newest file below `dir` that an include pattern accepts; a missing
// directory gives none. Errors: "stat autogen override root %s: %w",
// "autogen override root %s is not a directory", "scan autogen override %s:
// %w".
base::Result<newestInput> newestMatchingAutogenOverrideInput(const std::string& dir,
                                                            const std::vector<std::string>& include);

// ---------------------------------------------------------------- record

// The file, in the build directory, that records which files the package
// step last wrote at the package paths.
std::string topPackageRecordPath(const project::Project& proj);
// The hint of what stands at the record's name and is no file: "hint: the
// topdata build keeps its record of the top package files at that name;
// move what stands there out of the build folder".
std::string topPackageRecordPlaceHint();
// A package file as it is now: its path, what the file is (a link at its
// name is not followed) and the digest of its bytes ("" when it is no
// regular file or was not asked for).
struct packageFile {
  std::string Path;
  base::FileInfo Info;
  std::string SHA256;
};
// The file `path` below the held folder `in`, read through it when
// `digest` (the HAK is not: it holds every asset, and is known by what it
// packed and which file it is). Errors
// "open PATH: ..." (IsNotExist when missing), "stat PATH: ...", "read
// PATH: ...".
base::Result<packageFile> packageFileIn(const base::HeldDir& in, const std::string& path, bool digest);
// Records `hak` and `tlk` as the package step's, and `packed`
// (packedDigest) as what they hold of the compile, written through `build`
// at the record's own name. Errors "write top package record: %w" (with
// topPackageRecordPlaceHint's line when what stands there is no file).
base::Status recordTopPackage(const project::Project& proj, const base::HeldDir& build, const packageFile& hak,
                              const packageFile& tlk, std::string_view packed);
// Why `text` is no top package record, or nothing when it decodes as one
// (an earlier build's record without digests included).
base::Status decodesAsTopPackageRecord(std::string_view text);
// True when the record (read through `build`) names both files as they are
// now, bytes included, and `packed` as what they hold: the package is the
// one the package step wrote of these compiled outputs. A missing, empty or
// earlier record describes nothing; one that does not decode neither, and
// `warn` hears "warning: top package record PATH does not decode (...); the
// package is rebuilt". Errors "read top package record: %w" (with
// topPackageRecordPlaceHint's line when what stands there is no file).
base::Result<bool> topPackageRecorded(const project::Project& proj, const base::HeldDir& build,
                                      const packageFile& hak, const packageFile& tlk, std::string_view packed,
                                      const ProgressFunc& warn);

// ---------------------------------------------------------------- contents

// True when `name` ends in `ext` ("." included) in any letter case.
bool hasExtensionFold(std::string_view name, std::string_view ext);

struct topPackageResources {
  std::vector<erf::Resource> Resources;  // in key order
  int64_t Assets = 0;
  std::string Tables;  // the digest of the compiled tables taken (names and bytes)
};

// The compiled tables, read through the folder `tables` holds, and the
// topdata assets. `known`, when given, holds the sizes of regular asset
// files as a scan just found them; others are examined.
base::Result<topPackageResources> collectTopPackageResources(const project::Project& proj,
                                                             const base::HeldDir& tables,
                                                             const scannedFileSizes* known = nullptr);
std::string legacyCompiled2DAOutputDir(const project::Project& proj);
std::string legacyWikiOutputRootDir(const project::Project& proj);
base::Result<erf::Resource> topPackageResourceFromPath(const std::string& path, const scannedFileSizes* known = nullptr);
base::Result<erf::Resource> topPackageITPResourceFromJSON(const std::string& path);
std::string topPackageResourceKey(const erf::Resource& r);
// Writes the HAK through "<path>.tmp" in the build folder `build` holds,
// replacing only a file that begins as a HAK does ("HAK V1.0"; another is
// refused as it is, "top package HAK PATH is no top package HAK (...);
// refusing to replace it", with a hint line naming topdata.package_hak).
// Errors: "create top package hak: %w", "write top package hak: %w".
base::Status writeHAK(const base::HeldDir& build, const std::string& path, std::vector<erf::Resource> resources);
// The compiled TLK `name` (the configured file name) opened in the folder
// `dir` holds. Errors: "compiled tlk output: %w" (the open), "compiled tlk
// output %s is a directory", "... is not a regular file".
base::Result<base::UniqueFd> openCompiledTLK(const base::HeldDir& dir, std::string_view name);
// Replaces `dst` (the release TLK, below the folder `held` holds) with a copy
// of the open file `src` (named `shown`) through "<dst>.tmp"; nothing when
// `dst` leads to that very file. An existing `dst` that is no talk table is
// not replaced (refused as it is, with a hint line naming
// topdata.package_tlk). The digest of the bytes copied, or errors "create
// %s: %w", "copy %s to %s: %w", "read %s: ...".
base::Result<std::string> copyFile(const base::HeldDir& held, const std::string& dst, int src,
                                   const std::string& shown);
// The digest of what a package holds of the compile: its tables' digest
// (topPackageResources::Tables) and the compiled TLK's.
std::string packedDigest(std::string_view tables, std::string_view tlk);

// ---------------------------------------------------------------- Git LFS

// Pulls the LFS objects when the asset tree holds pointer stubs.
base::Status materializeAssetLFS(const project::Project& proj, const ProgressFunc& progress);
// True when a regular file (or a link to one) below `dir` of 1 to 1024
// bytes holds the LFS pointer identifier in its first 256 bytes.
bool hasLFSPointerStubs(const std::string& dir);
bool isTruthyEnv(std::string_view value);

}  // namespace kilncraft::topdata
