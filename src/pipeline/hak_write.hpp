// Writing one planned archive and the manifest file.
#pragma once

#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "pipeline/records.hpp"

namespace kilncraft::pipeline {

// Creates the archive's directory ("create hak archive dir: %w") and writes
// the chunk's resources in chunk order through writeHAKArchive.
base::Status writeChunkArchive(const std::string& path, const hakChunk& chunk);

// Creates the manifest's directory ("create hak manifest dir: %w") and
// replaces the manifest through "<path>.tmp" and a rename ("write hak
// manifest: %w"), so a reader never sees a half-written manifest.
base::Status writeManifestFile(const std::string& path, std::string_view bytes);

}  // namespace kilncraft::pipeline
