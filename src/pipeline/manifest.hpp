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
// module_haks name a HAK-list entry (base::CheckHAKListName). Text that
// begins with a UTF-8 byte order mark is refused, saying so.
base::Result<BuildManifest> decodeBuildManifest(std::string_view json);
// The hint line of a decodeBuildManifest error (`cause`) that says how to
// write the file so that it decodes, when there is one (a byte order mark).
std::optional<std::string> buildManifestDecodeHint(const base::Error& cause);
// Whether `json` is a HAK manifest as a build writes one: an object with
// "module_haks" and "haks" that decodeBuildManifest accepts. What a file of
// the user's in the manifest's place is told apart by (another JSON file
// with none of the keys decodes as an empty manifest).
base::Status checkBuildManifestShape(std::string_view json);
// What a file at the manifest's name must be for the build to replace or
// remove it: a manifest of the build's shape (checkBuildManifestShape), or
// one cut short (buildManifestCutShort).
base::Status checkOwnBuildManifest(std::string_view json);
// "parse WHAT PATH: CAUSE (delete the file and the next build plans the HAKs
// afresh)", with buildManifestDecodeHint's line: a build's own manifest that
// cannot be decoded is only a cache of the last plan.
base::Error buildManifestParseError(std::string_view what, const std::string& path, const base::Error& cause);
// "CONTEXT: ERR", with the hint on a line of its own when there is one.
base::Error readError(std::string_view context, const base::Error& err, const std::optional<std::string>& hint);

// Whether `text` is a HAK manifest cut short (a disk that lost its end, a
// script stopped while it wrote one): no JSON, but, JSON white space aside,
// nothing at all (cut at its first byte) or a beginning of an object whose
// first member is "module_haks" or "haks", its text stopping before its
// end. Such a manifest is taken as none.
bool buildManifestCutShort(std::string_view text);

// The build's HAK manifest at `path` (named `what` in its errors), or
// nothing when the file does not exist or holds a manifest cut short
// (buildManifestCutShort), which `warn` hears of ("warning: PATH is a HAK
// manifest cut short (WHY); taken as none: the HAK build plans afresh").
// With `build`, the held build directory the manifest lies in, it is read
// through that folder, never by its path.
base::Result<std::optional<BuildManifest>> readBuildManifest(const std::string& path, const base::HeldDir* build,
                                                             std::string_view what, const WarnFunc& warn = nullptr);
// readBuildManifest as "previous hak manifest".
base::Result<std::optional<BuildManifest>> loadPreviousBuildManifest(const std::string& path,
                                                                     const base::HeldDir* build = nullptr,
                                                                     const WarnFunc& warn = nullptr);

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

// What identifies an archive file the build recorded: which file it is
// (device and inode), its size, its modification time, its status-change
// time and a sample of its bytes (the SHA-256 of its first and last
// kHAKStampSample bytes, or of the whole of a smaller file). A copy is
// another file, or takes a new status-change time where the system gives
// the freed inode back; a write in place, with the modification time put
// back or not, takes a new status-change time too; so does a rename, so an
// archive is stamped again once it is published. Taken of the file as the
// build writes it, never of a read of the whole archive again. A stamp an
// older kilncraft wrote has no status-change time (CTimeNs empty): it tells
// a changed file apart, but cannot show that a file is the one it stamped.
struct HAKFileStamp {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t MTimeNs = 0;
  std::string Sample;  // lower-case hexadecimal
  std::optional<int64_t> CTimeNs;
  bool operator==(const HAKFileStamp&) const = default;
};
inline constexpr int64_t kHAKStampSample = 64 << 10;
// The stamp of the open regular file `fd` (`path` names it in errors,
// "read PATH: ...") whose facts are `info`.
base::Result<HAKFileStamp> stampOfFile(int fd, const base::FileInfo& info, const std::string& path);
// The stamp of the archive at `path` below the held build directory as it
// is now: a regular file reached as archiveFolder reaches it, not a link;
// nothing for anything else.
std::optional<HAKFileStamp> currentHAKStamp(const base::HeldDir& build, const std::string& path);

// The folder of the archive `path` (below the held build directory) and
// the archive's name in it, opened through the build directory with
// OpenOptions::confine's rule: a link on the way is followed only where it
// stays inside the build directory, else "LINK: link points outside BUILD
// (TARGET)" (carrying base::LinkOutsideHeld). Archives are written, looked
// at and removed only this way. With `create`, missing folders are made.
base::Result<std::pair<base::HeldDir, std::string>> archiveFolder(const base::HeldDir& build, const std::string& path,
                                                                  bool create);
// Refuses, before anything is written, an outputs.hak_archive whose folder
// for a configured HAK leads out of the build directory through a link
// (archiveFolder), is a file, or is (or lies behind) a link that leads
// nowhere, naming the archive, the setting and what stands there, with a
// hint. A folder not there yet passes: it is made inside. The one rule of
// the archives' folders: config validate asks it (CheckBuildRecordPlaces),
// and so does every build that writes or names the archives.
base::Status checkHAKArchiveFolders(const project::Project& proj, const base::HeldDir& build);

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

// A step run once an archive's bytes are written, before it is published,
// told the stamp of the file about to take the archive's name.
using PublishStep = std::function<base::Status(const HAKFileStamp&)>;

// Writes the HAK archive through "<path>.tmp", synced and renamed over `path`;
// the temporary file is removed on every failure; its folder is made when
// missing ("create hak archive dir: %w") and every step goes through it,
// opened in the held build directory `build` (archiveFolder). A file at
// `path` that is no HAK archive is refused (base::OutputRefusal, with
// outputPlaceHint) and stays; so is a folder at the temporary's name
// ("write hak archive: remove TMP: ...", with its hint). `digests`, when given, goes to erf::Write
// (positions in the archive's canonical order); `before_publish` runs once
// the bytes are written, before the rename: its failure is the answer as
// it is. A failed rename is publishFailure's.
base::Status writeHAKArchive(const base::HeldDir& build, const std::string& archivePath, std::vector<erf::Resource> resources,
                             erf::PayloadDigests* digests = nullptr, const PublishStep& before_publish = nullptr);
// Removes "<path>.tmp" left by an interrupted run of an archive this run
// reuses ("remove stale temporary hak %s: %w"); none there is fine, and a
// folder there, in the way of no write of this run, is named to `warn`
// (base::TempFolderKeptWarning) and kept.
base::Status removeLeftoverTemporary(const base::HeldDir& build, const std::string& archivePath,
                                     const WarnFunc& warn = nullptr);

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
// removed, or that it is about to publish before its manifest names them:
// written before the manifest that stops naming them is published, before
// the HAK-list refresh replaces the manifest, and before each archive is
// published; removed once every archive it lists is gone, so that a removal
// that fails, or a run stopped between a publish and the removal, is
// finished by the next clean-up. A file at its exact name in the build
// directory is the build's; one that does not decode (an entry holding a
// NUL or a line break included) counts as none, named to `warn` by the
// first step that reads it ("warning: PATH is no stale HAK record (WHY);
// taken as none"), which then replaces or removes it. What is not a regular
// file there is refused by name, with buildManifestReadHint's like.
//
// Each entry the build adds carries the stamp (HAKFileStamp) of the file it
// recorded, and removes a file only while the file there still has it: a
// record copied with a folder, edited, or left by another project names no
// file of this build's. A listed entry is acted on only when it is a name
// the HAK step writes (an outputs.hak_archive name, with the default
// template directly in the build folder); every other entry, one without a
// stamp (a record of an older build, or one written by hand) and one whose
// file its stamp does not show to be the one stamped (one an older
// kilncraft stamped included) are named once and forgotten. An archive the
// run could not reach (a folder on its way leads out of the build folder)
// is recorded with its stamp and stays listed, named by every run until it
// is reached. The record is read and written as a cancellation allows,
// whatever its size (stale_record.hpp); a cancelled step names it.
inline constexpr std::string_view kStaleHAKRecordName = ".kilncraft-stale-haks.json";
std::string staleHAKRecordPath(const project::Project& proj);
// The read error of the record (what stands at its name is no file, or
// cannot be read), or none: one that does not decode passes, said by the
// build that reads it.
base::Status checkStaleHAKRecordReadable(const project::Project& proj, const base::HeldDir& build);
// Adds those of `paths` that are regular files below the build directory
// (reached as archiveFolder reaches them, or, out of its reach, where the
// link on their way leads) to the record, each with its stamp (written only
// when that changes it; a record that does not decode is replaced, or
// removed when nothing is to be listed).
base::Status rememberStaleHAKs(const project::Project& proj, const base::HeldDir& build,
                               const std::vector<std::string>& paths, const WarnFunc& warn = nullptr);
// Adds the archive `path` about to be published, with the stamp of the
// file that takes its name.
base::Status rememberWrittenHAK(const project::Project& proj, const base::HeldDir& build, const std::string& path,
                                const HAKFileStamp& stamp, const WarnFunc& warn = nullptr);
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

// Removes the archives of the named chunks only (a selective plan-only run:
// the manifest stops vouching for them); those it cannot reach are
// recorded (rememberStaleHAKs), as the next function records them.
base::Status removeGeneratedHAKArchives(const project::Project& proj, const base::HeldDir& build,
                                        const std::vector<std::string>& names, const RemovedFunc& removed,
                                        const WarnFunc& warn = nullptr);
// Removes all those archives, the legacy archive and the manifest itself
// (one cut short too); with `current`, the manifest on disk as the caller
// read it, not read again. An archive it cannot reach is recorded
// (rememberStaleHAKs) before the manifest that names it goes.
base::Status cleanupGeneratedHAKs(const project::Project& proj, const base::HeldDir& build,
                                  const RemovedFunc& removed = nullptr, const WarnFunc& warn = nullptr);
base::Status cleanupGeneratedHAKs(const project::Project& proj, const base::HeldDir& build,
                                  const std::optional<BuildManifest>& current, const RemovedFunc& removed,
                                  const WarnFunc& warn = nullptr);

// Removes what stopped runs left of the HAK step's own temporaries, by
// their exact names: the manifest's and the stale record's, and an
// archive's ("<archive>.tmp" of any name outputs.hak_archive gives, where
// the name lies in the file's own name, planned or not) when it is a
// regular file that is empty or begins with kHAKArchiveHead. A folder at
// any of these names is kept: the write that comes names it.
base::Status removeHAKTemporaries(const project::Project& proj, const base::HeldDir& build);

// True when `name` is the name of an archive this project's configuration
// generates: a configured group's, alone or numbered as a split part, or,
// with no group configured, the module's.
bool isConfiguredHAKName(const project::Project& proj, std::string_view name);

// The warning naming a file a clean-up keeps ("warning: PATH is kept, not
// removed: WHY"), with a hint line on how to end it.
std::string keptFileWarning(const std::string& path, std::string_view why);

}  // namespace kilncraft::pipeline
