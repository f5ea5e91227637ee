// Writing one planned archive and the manifest file.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.hpp"
#include "base/errors.hpp"
#include "base/held_dir.hpp"
#include "erf/erf.hpp"
#include "pipeline/manifest.hpp"
#include "pipeline/records.hpp"
#include "project/project_fwd.hpp"

namespace kilncraft::pipeline {

// Creates the archive's directory ("create hak archive dir: %w") and writes
// the chunk's resources through writeHAKArchive (`before_publish` goes to
// it). An asset still without a ContentID gets "file:<sha256>" of the bytes
// written for it.
base::Status writeChunkArchive(const base::HeldDir& build, const std::string& path, hakChunk& chunk,
                               const PublishStep& before_publish = nullptr);

// Every archive of a build needs a file of its own: two archives whose
// names lead to one file (a source manifest naming an archive twice, a
// group named like another group's numbered chunk, names that differ in
// case only) would have the second silently replace the first while the
// manifest lists both; fails with "hak archive %s is planned for both %s
// and %s" (path, names). Nor may an archive write a file another output of
// the build writes (project::OtherBuildOutputs: the module archive, the HAK
// manifest, the top package HAK and TLK, the autogen manifests); fails
// with "<what> %q and <output> both write <path>". `what` names an
// archive in that message ("hak archive", "source manifest hak").
base::Status checkArchiveOutputs(const project::Project& proj, const std::vector<std::string>& names,
                                 std::string_view what);
// checkArchiveOutputs of the planned chunks' names, as "hak archive".
base::Status checkDistinctArchivePaths(const project::Project& proj, const std::vector<hakChunk>& chunks);

// The manifest on disk while a write run replaces archives; it never
// contradicts them. It stays as it was while the first new archive is
// written, so a run cancelled or failing before any archive is published
// leaves it byte for byte. Just before that archive is published, the
// entries of every archive the run rewrites lose their content hash: a run
// killed from then on leaves no entry vouching for the content of an
// archive it may have replaced, which a later run would otherwise reuse,
// while the manifest still marks the archive as the build's (its module_haks
// name no archive it does not list). A run that fails or is cancelled
// afterwards puts the manifest back as the archives now are (restoreAfter),
// and so does a stop at once (a second INT: base::StopAction) whatever the
// run was doing; a run that succeeds writes its own (writeFinal).
//
// Each archive is recorded in the stale HAK record (rememberWrittenHAK,
// with the stamp of the file about to take its name) before it is
// published, whatever the manifest on disk names (a HAK-list refresh may
// have put another's there), stamped again once published (the rename
// changes its status-change time), and taken off once the run's own
// manifest, which names it, is written: a run stopped in between leaves it
// to the next clean-up.
//
// The stale archives are removed only once the run's own manifest, which
// names none of them, is written. Each change of the archives (one renamed
// into place and recorded) and of the manifest goes under the bookkeeping lock
// (base::LockBookkeeping), so that a put-back on the stopping thread sees
// each whole or not at all, and nothing changes after it has looked.
class ManifestDuringWrites {
 public:
  // `previous`: the manifest on disk (none: there is nothing to keep);
  // `build`: the held build directory every write goes through.
  ManifestDuringWrites(const project::Project& proj, const base::HeldDir& build,
                       const std::optional<BuildManifest>& previous, const WarnFunc& warn = nullptr);
  ~ManifestDuringWrites();
  ManifestDuringWrites(const ManifestDuringWrites&) = delete;
  ManifestDuringWrites& operator=(const ManifestDuringWrites&) = delete;
  // The archives (clean paths) the run is about to write.
  void willRewrite(std::set<std::string> paths) { rewritten_ = std::move(paths); }
  // For writeChunkArchive of the archive `path`, run once its bytes are
  // written: takes the bookkeeping lock until published() or restoreAfter(),
  // so that the rename and its record are one change; the first time,
  // withdraws the content hashes of the archives to be rewritten; then
  // records the archive. Errors as writeManifestFile's and the record's.
  PublishStep beforePublish(const std::string& path);
  // The archive at `path` now holds what `entry` describes: records its
  // stamp as published, and gives the lock back. Errors as the record's.
  base::Status published(const std::string& path, const BuildManifestHAK& entry);
  // Writes the run's own manifest (writeManifestFile) under the lock; once it
  // is written nothing is put back, and the archives recorded before their
  // publish are taken off the stale record.
  base::Status writeFinal(std::string_view bytes);
  // After a failure `err`: unless the manifest on disk is still the
  // previous one, rewrites it as the previous one with the entries of the
  // archives published since replaced by theirs (the previous bytes
  // themselves when no entry changed). The rewrite runs to its end on a
  // cancelled run too. `err`, joined with the failure to rewrite when there
  // is one and it says more than `err`.
  base::Error restoreAfter(base::Error err);

 private:
  // restoreAfter's rewrite, the lock held; nothing once writeFinal wrote.
  base::Status putBack();
  // The first time, the manifest on disk rewritten without the content
  // hashes of the archives to be rewritten (the lock held).
  base::Status withdraw();

  const project::Project& proj_;
  const base::HeldDir& build_;
  const std::optional<BuildManifest>& previous_;
  const WarnFunc warn_;
  std::set<std::string> rewritten_;
  std::vector<std::string> recorded_;  // archives recorded before their publish
  std::map<std::string, HAKFileStamp> stamped_;  // the stamp each had before its publish, until published()
  std::optional<std::string> withdrawnBytes_;  // the bytes on disk before the withdrawal
  std::map<std::string, BuildManifestHAK> published_;
  bool final_ = false;             // writeFinal wrote
  std::unique_lock<std::mutex> publishing_;  // from beforePublish to published
  base::StopAction onStop_;                  // constructed last: the put-back reads the members above
};

// Creates the manifest's directory ("create hak manifest dir: %w") and
// replaces the manifest through "<path>.tmp" and a rename ("write hak
// manifest: %w"), so a reader never sees a half-written manifest; a
// manifest that already holds `bytes` is left as it is
// (base::WriteFileAtomicIfChanged). Every step goes through the held build
// directory `build`. A file at `path` that does not decode as a HAK
// manifest is refused (base::OutputRefusal) and stays.
base::Status writeManifestFile(const base::HeldDir& build, const std::string& path, std::string_view bytes);

}  // namespace kilncraft::pipeline
