// Writing one planned archive and the manifest file.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "erf/erf.hpp"
#include "pipeline/records.hpp"
#include "project/project_fwd.hpp"

namespace kilncraft::pipeline {

// Creates the archive's directory ("create hak archive dir: %w") and writes
// the chunk's resources through writeHAKArchive (`before_publish` goes to
// it). An asset still without a ContentID gets "file:<sha256>" of the bytes
// written for it.
base::Status writeChunkArchive(const std::string& path, hakChunk& chunk,
                               const erf::BeforePublish& before_publish = nullptr);

// Every planned chunk needs an archive file of its own: two chunks whose
// names lead to one archive path (a source manifest naming an archive twice,
// a group named like another group's numbered chunk) would have the second
// archive silently replace the first while the manifest lists both. Fails
// with "hak archive %s is planned for both %s and %s" (path, names).
base::Status checkDistinctArchivePaths(const project::Project& proj, const std::vector<hakChunk>& chunks);

// The manifest on disk while a write run replaces archives; it never
// contradicts them. It stays as it was while the first new archive is
// written, so a run cancelled or failing before any archive is published
// leaves it byte for byte. Just before that archive is published, the
// entries of every archive the run rewrites are withdrawn: a run killed from
// then on leaves no entry vouching for an archive it may have replaced, which
// a later run would otherwise reuse. A run that fails or is cancelled
// afterwards puts the manifest back as the archives now are (restoreAfter);
// a run that succeeds writes its own.
class ManifestDuringWrites {
 public:
  // `previous`: the manifest on disk (none: there is nothing to keep).
  ManifestDuringWrites(const project::Project& proj, const std::optional<BuildManifest>& previous);
  // The archives (clean paths) the run is about to write.
  void willRewrite(std::set<std::string> paths) { rewritten_ = std::move(paths); }
  // For writeChunkArchive: withdraws the entries of the archives to be
  // rewritten, the first time only. Errors as writeManifestFile's.
  erf::BeforePublish beforePublish();
  // The archive at `path` now holds what `entry` describes.
  void published(const std::string& path, const BuildManifestHAK& entry);
  // After a failure `err`: unless the manifest on disk is still the
  // previous one, rewrites it as the previous one with the entries of the
  // archives published since replaced by theirs (the previous bytes
  // themselves when no entry changed). The rewrite runs to its end on a
  // cancelled run too. `err`, joined with the failure to rewrite when there
  // is one.
  base::Error restoreAfter(base::Error err);

 private:
  const project::Project& proj_;
  const std::optional<BuildManifest>& previous_;
  std::set<std::string> rewritten_;
  std::optional<std::string> withdrawnBytes_;  // the bytes on disk before the withdrawal
  std::map<std::string, BuildManifestHAK> published_;
};

// Creates the manifest's directory ("create hak manifest dir: %w") and
// replaces the manifest through "<path>.tmp" and a rename ("write hak
// manifest: %w"), so a reader never sees a half-written manifest; a
// manifest that already holds `bytes` is left as it is
// (base::WriteFileAtomicIfChanged).
base::Status writeManifestFile(const std::string& path, std::string_view bytes);

}  // namespace kilncraft::pipeline
