// Writing one planned archive and the manifest file.
#pragma once

#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "pipeline/records.hpp"
#include "project/project.hpp"

namespace kilncraft::pipeline {

// Creates the archive's directory ("create hak archive dir: %w") and writes
// the chunk's resources in chunk order through writeHAKArchive.
base::Status writeChunkArchive(const std::string& path, const hakChunk& chunk);

// Every planned chunk needs an archive file of its own: two chunks whose
// names lead to one archive path (a source manifest naming an archive twice,
// a group named like another group's numbered chunk) would have the second
// archive silently replace the first while the manifest lists both. Fails
// with "hak archive %s is planned for both %s and %s" (path, names).
base::Status checkDistinctArchivePaths(const project::Project& proj, const std::vector<hakChunk>& chunks);

// Creates the manifest's directory ("create hak manifest dir: %w") and
// replaces the manifest through "<path>.tmp" and a rename ("write hak
// manifest: %w"), so a reader never sees a half-written manifest.
base::Status writeManifestFile(const std::string& path, std::string_view bytes);

}  // namespace kilncraft::pipeline
