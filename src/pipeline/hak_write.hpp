// Writing one planned archive and the manifest file.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "pipeline/records.hpp"
#include "project/project_fwd.hpp"

namespace kilncraft::pipeline {

// Creates the archive's directory ("create hak archive dir: %w") and writes
// the chunk's resources through writeHAKArchive. An asset still without a
// ContentID gets "file:<sha256>" of the bytes written for it.
base::Status writeChunkArchive(const std::string& path, hakChunk& chunk);

// Every planned chunk needs an archive file of its own: two chunks whose
// names lead to one archive path (a source manifest naming an archive twice,
// a group named like another group's numbered chunk) would have the second
// archive silently replace the first while the manifest lists both. Fails
// with "hak archive %s is planned for both %s and %s" (path, names).
base::Status checkDistinctArchivePaths(const project::Project& proj, const std::vector<hakChunk>& chunks);

// Before archives are replaced: rewrites the manifest on disk, which holds
// `previous`, without the entries whose archives are among `paths` (clean
// archive paths about to be written), so that no manifest vouches for an
// archive while it is replaced or after a run that failed on the way.
// Nothing is written when no entry goes. Errors as writeManifestFile's.
base::Status withdrawManifestEntries(const project::Project& proj, const BuildManifest& previous,
                                     const std::set<std::string>& paths);

// Creates the manifest's directory ("create hak manifest dir: %w") and
// replaces the manifest through "<path>.tmp" and a rename ("write hak
// manifest: %w"), so a reader never sees a half-written manifest; a
// manifest that already holds `bytes` is left as it is
// (base::WriteFileAtomicIfChanged).
base::Status writeManifestFile(const std::string& path, std::string_view bytes);

}  // namespace kilncraft::pipeline
