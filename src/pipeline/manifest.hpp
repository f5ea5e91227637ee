// The HAK manifest file, archive reuse, archive writing and the clean-up of
// archives a build no longer produces.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "erf/erf.hpp"
#include "pipeline/records.hpp"
#include "project/project.hpp"

namespace kilncraft::pipeline {

// A HAK name becomes a file name: it must be one path element (not empty,
// no "/", "\" or NUL, not "." or ".."). Fails with "unsafe hak name %q".
base::Status checkHAKName(std::string_view name);

// The manifest as JSON: two-space indentation, "optional" only when true,
// "content_hash" only when set, one final line feed.
std::string encodeBuildManifest(const BuildManifest& m);
// Decodes manifest JSON (keys matched without regard to case, unknown keys
// ignored) and checks that every entry's name is a safe file name.
base::Result<BuildManifest> decodeBuildManifest(std::string_view json);

// The manifest at `path`, or nothing when the file does not exist.
base::Result<std::optional<BuildManifest>> loadPreviousBuildManifest(const std::string& path);

// True when the previous manifest has an equal entry of this name and the
// archive file exists.
base::Result<bool> reuseExistingHAK(const std::optional<BuildManifest>& previous, const std::string& archivePath,
                                    const BuildManifestHAK& entry);

// Writes the archive through "<path>.tmp", synced and renamed over `path`;
// the temporary file is removed on every failure.
base::Status writeHAKArchive(const std::string& archivePath, std::vector<erf::Resource> resources);

// The archives the current manifest names (or, with no manifest, the
// "*.hak" files of the build directory but the top package HAK).
base::Result<std::vector<std::string>> manifestHAKPaths(const project::Project& proj);

// Removes the archives of the current manifest that the new plan does not
// produce, and the legacy module-named archive unless it is planned.
// Archives are compared by their full paths.
base::Status cleanupStaleGeneratedHAKs(const project::Project& proj, const std::set<std::string>& plannedNames);
// Removes every archive of the current manifest, the legacy archive and the
// manifest itself.
base::Status cleanupGeneratedHAKs(const project::Project& proj);

}  // namespace kilncraft::pipeline
