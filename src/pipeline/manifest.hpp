// The HAK manifest file, archive reuse, archive writing and the clean-up of
// archives a build no longer produces.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/fileio.hpp"
#include "base/held_dir.hpp"
#include "erf/erf.hpp"
#include "pipeline/records.hpp"
#include "project/project_fwd.hpp"

namespace kilncraft::pipeline {

// A HAK name becomes a file name: it must be one path element (not empty,
// no "/", "\" or NUL, not "." or ".."). Fails with "unsafe hak name %q".
base::Status checkHAKName(std::string_view name);

// The manifest as JSON: two-space indentation, "optional" only when true,
// "content_hash" only when set, one final line feed.
std::string encodeBuildManifest(const BuildManifest& m);
// Decodes manifest JSON (keys matched without regard to case, unknown keys
// ignored) and checks that every entry's name is a safe file name and every
// module_haks name a HAK-list entry (base::CheckHAKListName).
base::Result<BuildManifest> decodeBuildManifest(std::string_view json);
// Whether `json` is a HAK manifest as a build writes one: an object with
// "module_haks" and "haks" that decodeBuildManifest accepts. What a file of
// the user's in the manifest's place is told apart by (another JSON file
// with none of the keys decodes as an empty manifest).
base::Status checkBuildManifestShape(std::string_view json);
// "parse WHAT PATH: CAUSE (delete the file and the next build plans the HAKs
// afresh)": a build's own manifest that cannot be decoded is only a cache
// of the last plan.
base::Error buildManifestParseError(std::string_view what, const std::string& path, const base::Error& cause);
// "CONTEXT: ERR", with the hint on a line of its own when there is one.
base::Error readError(std::string_view context, const base::Error& err, const std::optional<std::string>& hint);

// The manifest at `path`, or nothing when the file does not exist. With
// `build`, the held build directory the manifest lies in, it is read
// through that folder, never by its path.
base::Result<std::optional<BuildManifest>> loadPreviousBuildManifest(const std::string& path,
                                                                     const base::HeldDir* build = nullptr);

// True when an error of loadPreviousBuildManifest is a read error (what is
// at the manifest's name could not be read as a file), not a manifest that
// does not decode.
bool buildManifestUnreadable(const base::Error& err);

// True when the previous manifest has an equal entry of this name and the
// archive is a regular file of the entry's size (looked at through `build`
// when given).
base::Result<bool> reuseExistingHAK(const std::optional<BuildManifest>& previous, const std::string& archivePath,
                                    const BuildManifestHAK& entry, const base::HeldDir* build = nullptr);
// False when reuseExistingHAK is false whatever the entry's content hash:
// the previous manifest has no entry of this name that equals it in all the
// rest. (The hash needs every asset's digest; this check needs none.)
bool mayReuseHAK(const std::optional<BuildManifest>& previous, const BuildManifestHAK& entry);

// The first bytes of the archives a build writes: a file at an archive's
// path that does not begin so is none of the build's, and is never replaced.
inline constexpr std::string_view kHAKArchiveHead = "HAK V1.0";
inline constexpr std::string_view kModuleArchiveHead = "MOD V1.0";

// The project's build directory, opened once and held for a step
// (project::HoldOutputFolder; made when missing, and held where a link
// leading out of the project takes it, as a build folder written outside
// is). Every write and removal of the step in it goes through it, handed
// down as a value. Errors "open build directory: %w".
base::Result<base::HeldDir> holdBuildDir(const project::Project& proj);

// AtomicOptions::replaces_only made of `check` that remembers whether it
// refused: that refusal is the whole message, not a failed step's.
struct ReplaceCheck {
  explicit ReplaceCheck(std::function<base::Status(int, const std::string&)> check);
  std::function<base::Status(int, const std::string&)> fn;
  std::shared_ptr<bool> refused;
};

// The step an archive write runs before it publishes (`step`, none: a step
// that passes), as `fn` to hand to erf::WriteArchiveFile, keeping what it
// failed with in `failed`: that failure is the write's answer as it is.
struct BeforePublishStep {
  explicit BeforePublishStep(erf::BeforePublish step);
  erf::BeforePublish fn;
  std::shared_ptr<std::optional<base::Error>> failed;
};

// Writes the HAK archive through "<path>.tmp", synced and renamed over `path`;
// the temporary file is removed on every failure; its folder is made when
// missing ("create hak archive dir: %w") and every step goes through it,
// opened in the held build directory `build`. A file at `path` that is no
// HAK archive is refused (base::OutputRefusal, with outputPlaceHint) and
// stays. `digests`, when given, goes to erf::Write (positions in the
// archive's canonical order); `before_publish` runs once the bytes are
// written, before the rename: its failure is the answer as it is. A failed
// rename is publishFailure's.
base::Status writeHAKArchive(const base::HeldDir& build, const std::string& archivePath, std::vector<erf::Resource> resources,
                             erf::PayloadDigests* digests = nullptr,
                             const erf::BeforePublish& before_publish = nullptr);
// Removes "<path>.tmp" left by an interrupted run ("remove stale temporary
// hak %s: %w"; a folder there: base::TempRemovalFailure); none there is
// fine.
base::Status removeLeftoverTemporary(const base::HeldDir& build, const std::string& archivePath);

// The archives the current manifest names (or, with no manifest, the
// "*.hak" files of the build directory but the top package HAK); read and
// listed through `build` when given.
base::Result<std::vector<std::string>> manifestHAKPaths(const project::Project& proj,
                                                        const base::HeldDir* build = nullptr);

// The hint of a read of the HAK manifest (or the stale HAK record) that
// found no file of its own at its name (a folder, a link, a FIFO or a
// device: base::HeldDir::Read refuses them): what to do about the thing
// there. Nothing for any other error.
std::optional<std::string> buildManifestReadHint(const base::Error& err);
std::optional<std::string> staleHAKRecordReadHint(const base::Error& err);
// The hint of a user's file where an output of the build goes (no file of
// its own there, or one that is no such output): "hint: the WHO at that
// name; move what stands there out of the build folder, or point SETTING at
// a name of its own", for a HAK archive and the module archive; the HAK
// manifest's says too that the next build then plans the HAKs afresh.
std::string outputPlaceHint(std::string_view who, std::string_view setting);

// The failure to publish the output `path` (the rename of its temporary
// over it, or a run cancelled right before it): "publish WHAT PATH: CAUSE",
// naming the output, never the writer's own temporary ("cancelled" for a
// cancelled run, which the answer still wraps).
base::Error publishFailure(std::string_view what, const std::string& path, const base::Error& err);
std::string buildManifestPlaceHint();

// The clean-ups consider the archives the current manifest names; with no
// manifest, only the build directory's archives that this project's
// configuration could have produced (a group's archive, alone or numbered
// "<group>_NN", or the module-named one when no group is configured). Every
// removed archive is told to `removed`.
//
// Every removal goes through the held build directory `build`, and removes
// only a HAK archive: a regular file reached without following a link that
// begins with kHAKArchiveHead. Anything else there (a text file, a module
// archive, a folder, a link), and a name that differs only in case from an
// archive the run writes (which on a file system that ignores case is that
// archive), is kept and named to `warn` ("warning: PATH is kept, not
// removed: WHY").
//
// Removes those archives (and those the stale record lists) that the new
// plan does not produce, and the legacy module-named archive unless it is
// planned; then the record. Archives are compared by their full paths.
base::Status cleanupStaleGeneratedHAKs(const project::Project& proj, const base::HeldDir& build,
                                       const std::set<std::string>& plannedNames,
                                       const RemovedFunc& removed = nullptr, const WarnFunc& warn = nullptr);
// The same, with the manifest on disk known to the caller (`current`, empty
// when there is none): it is not read again. A manifest that differs from
// the one on disk only in entries of planned archives gives the same
// clean-up.
base::Status cleanupStaleGeneratedHAKs(const project::Project& proj, const base::HeldDir& build,
                                       const std::optional<BuildManifest>& current,
                                       const std::set<std::string>& plannedNames, const RemovedFunc& removed,
                                       const WarnFunc& warn = nullptr);
// The build's record of the HAK archives it wrote that are still to be
// removed, or that it is about to publish before a manifest names them:
// written before the manifest that stops naming them is published, before
// the HAK-list refresh replaces the manifest, and before a new archive is
// published; removed once every archive it lists is gone, so that a removal
// that fails, or a run stopped between a publish and the removal, is
// finished by the next clean-up. A file at its exact name in the build
// directory is the build's; one that does not decode (an entry holding a
// NUL or a line break included) counts as none, named to `warn` by the
// first step that reads it ("warning: PATH is no stale HAK record (WHY);
// taken as none"), which then replaces or removes it. What is not a regular
// file there is refused by name, with buildManifestReadHint's like.
//
// A listed entry is acted on only when it is a name the HAK step writes
// (an outputs.hak_archive name, with the default template directly in the
// build folder) and the file there is a HAK archive; every other entry is
// named and kept, and forgotten with the record.
inline constexpr std::string_view kStaleHAKRecordName = ".kilncraft-stale-haks.json";
std::string staleHAKRecordPath(const project::Project& proj);
// The archives the record lists (paths: a relative entry below the build
// directory), none without a record or when it does not decode (said to
// `warn`). Errors: a read error ("read stale hak record: ..."), with the
// hint on a line of its own for what is not a file.
base::Result<std::vector<std::string>> loadStaleHAKRecord(const project::Project& proj, const base::HeldDir& build,
                                                          const WarnFunc& warn = nullptr);
// Adds those of `paths` that are files below the build directory to the
// record (written only when that changes it; a record that does not decode
// is replaced, or removed when nothing is to be listed).
base::Status rememberStaleHAKs(const project::Project& proj, const base::HeldDir& build,
                               const std::vector<std::string>& paths, const WarnFunc& warn = nullptr);
// Takes `paths` off the record (removed when nothing is left): the archives
// a manifest now names.
base::Status forgetStaleHAKs(const project::Project& proj, const base::HeldDir& build,
                             const std::vector<std::string>& paths, const WarnFunc& warn = nullptr);
// The archives a write run's clean-up will remove (cleanupStaleGeneratedHAKs
// with the same `current` and `plannedNames`), recorded before the run
// publishes the manifest that names none of them.
base::Status rememberStaleGeneratedHAKs(const project::Project& proj, const base::HeldDir& build,
                                        const std::optional<BuildManifest>& current,
                                        const std::set<std::string>& plannedNames, const WarnFunc& warn = nullptr);
// The archives `m` names, where the HAK step writes them.
std::vector<std::string> listedPaths(const project::Project& proj, const BuildManifest& m);
// The archives of `paths` about to be published that `current` (the
// manifest on disk) does not name, recorded before the first of them is:
// a run that fails before its manifest names them leaves them to the next
// clean-up. Returns those recorded, for forgetStaleHAKs once a manifest
// names them.
base::Result<std::vector<std::string>> rememberUnlistedHAKs(const project::Project& proj, const base::HeldDir& build,
                                                            const std::optional<BuildManifest>& current,
                                                            const std::vector<std::string>& paths,
                                                            const WarnFunc& warn = nullptr);

// Removes the archives of the named chunks only (a selective plan-only run:
// the manifest stops vouching for them).
base::Status removeGeneratedHAKArchives(const project::Project& proj, const base::HeldDir& build,
                                        const std::vector<std::string>& names, const RemovedFunc& removed,
                                        const WarnFunc& warn = nullptr);
// Removes all those archives, the legacy archive and the manifest itself.
base::Status cleanupGeneratedHAKs(const project::Project& proj, const base::HeldDir& build,
                                  const RemovedFunc& removed = nullptr, const WarnFunc& warn = nullptr);

}  // namespace kilncraft::pipeline
