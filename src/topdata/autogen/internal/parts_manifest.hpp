// Autogen manifests of consumers whose source is a CDN channel: the CDN
// publishes, per release tag, a YAML listing of the release's asset files
// (part.yml for armour parts, vfxs.yml for accessory visual effects) and a
// channel map, channels.json, naming the current tag of each channel.
//
//   auto m = resolveCDNChannelManifest(proj, progress, consumer);
//   // "parts: channel current -> tag v1.2.0"
//   // "parts: resolved 2 model entries from https://cdn.../releases/v1.2.0/part.yml"
//
// The channel comes from the consumer's channel variable, else from the
// release tag being built (deriveAssetChannel); the variables are read
// from the project's settings (project/settings.hpp). The consumer's offline
// variable may name a local listing (or a directory D holding
// D/assets/<listing>) instead; then nothing is requested.
//
// Failures that mean "no release to read" wrap errAutogenManifestUnavailable()
// (an optional consumer goes on without rows); a release that has its
// marker but lost its listing, a listing or channel map cut by the 8 MiB
// limit and a listing that does not filter stop the build.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "project/config_autogen.hpp"
#include "project/project_fwd.hpp"
#include "topdata/autogen/internal/manifest.hpp"
#include "topdata/core/progress.hpp"

namespace kilncraft::topdata {

// The manifest of a "cdn_channel" consumer: id the consumer's producer, ref
// the release tag (or "local" for an offline listing), the filtered
// entries; no repo, time or accessory block. An absent progress callback
// prints nothing. The consumer is one as the run reads it
// (project::NormalizedAutogenConsumer: its source's texts trimmed).
base::Result<autogenManifest> resolveCDNChannelManifest(const project::Project& proj, const ProgressFunc& progress,
                                                        const project::AutogenConsumerConfig& consumer);

// The listing's entries for the consumer's mode: parts for "parts_rows",
// accessory visual effects otherwise.
base::Result<std::vector<autogenManifestEntry>> filterCDNChannelEntries(std::string_view listing,
                                                                       const project::AutogenConsumerConfig& consumer);
// Models under "part/<category>/": group the category, row id the stem's
// trailing number (required, not 0); the first model of a category and row
// wins. None at all is an error.
base::Result<std::vector<autogenManifestEntry>> filterPartsCDNChannelEntries(std::string_view listing);
// Models under "vfxs/<group>/" for the consumer's own configured groups;
// none is no error.
base::Result<std::vector<autogenManifestEntry>> filterVFXCDNChannelEntries(
    std::string_view listing, const project::AutogenConsumerConfig& consumer);

// "testing" when the release tag (`ref`, the trimmed GITHUB_REF_NAME of the
// settings, else when empty the tag on the checked-out commit of `root`) is
// a pre-release ("v" and a "-"), else "current".
std::string deriveAssetChannel(const std::string& root, std::string ref);

// The listing's name: the last segment of the trimmed manifest path ("/"
// or "\" separating), "manifest.yml" when that is empty or ".".
std::string cdnListingName(std::string_view manifest_path);

}  // namespace kilncraft::topdata
