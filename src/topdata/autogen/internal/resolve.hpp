// Where an autogen consumer's manifest comes from: a CDN channel listing,
// a local manifest file, a scan of a local asset tree, or the manifest
// asset of a release of the assets repository, kept in a local cache.
//
//   auto m = resolveAutogenConsumerManifest(proj, progress, consumer);
//   // "Using cached released autogen manifest <cache>..."
//   auto input = newestReleasedAutogenManifestInput(proj, nowNS, cachePath, consumer);
//
// The release cache: the autogen cache directory (`autogen.cache.root`,
// default the project cache) joined with the consumer's
// `manifest.cache_name`, holding the manifest as written by
// writeAutogenManifest plus a line feed. A cache younger than
// `autogen.cache.max_age` is used as long as the release's asset is not
// newer (one metadata request per use); the refresh variable
// (`autogen.cache.refresh_env`, default DKH_AUTOGEN_MANIFEST_REFRESH, set
// when its trimmed value is not blank) forces a download.
//
// Every failure that means "the manifest cannot be had right now" wraps
// errAutogenManifestUnavailable(), so that an optional consumer may go on
// without it.
//
// Within an autogenReleaseMemo's life every release metadata answer (or
// failure) is asked once per URL: a command run asks the release server
// once per release, however often its checks and compiles look.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "project/config_autogen.hpp"
#include "project/project_fwd.hpp"
#include "topdata/autogen/internal/assets_repo.hpp"
#include "topdata/autogen/internal/manifest.hpp"
#include "topdata/core/progress.hpp"

namespace kilncraft::topdata {

// ---------------------------------------------------------------- sources

// The consumer's manifest, from the first source that applies: a
// "cdn_channel" source, a non-blank manifest_file, a local override
// directory (scanned; id the consumer's producer), else the release. Here
// and below a consumer is one as the run reads it (its texts trimmed:
// project::NormalizedAutogenConsumer, as in proj.Settings.AutogenConsumers).
base::Result<autogenManifest> resolveAutogenConsumerManifest(const project::Project& proj, const ProgressFunc& progress,
                                                             const project::AutogenConsumerConfig& consumer);

// A manifest file (relative to the project root unless absolute), taken as
// read. Errors: "manifest file %s not found" (unavailable), "read autogen
// manifest file %s: %w", "parse autogen manifest file %s: %w", "autogen
// manifest file %s declared id %q, expected %q".
base::Result<autogenManifest> readAutogenConsumerManifestFile(const project::Project& proj, const std::string& path,
                                                              const ProgressFunc& progress,
                                                              const project::AutogenConsumerConfig& consumer);


// The released manifest through the cache (above). Errors: unavailable ones
// for the repository, the metadata and the download (for a "parts_rows"
// consumer with "parts manifest" in place of the cause's first "autogen
// manifest"), "autogen manifest %s declared id %q, expected %q", the cache
// write's.
base::Result<autogenManifest> resolveReleasedAutogenManifest(const project::Project& proj, const ProgressFunc& progress,
                                                             const project::AutogenConsumerConfig& consumer);

// ---------------------------------------------------------------- release

// Where a release asset is downloaded from and when it last changed.
struct autogenAssetMetadata {
  std::string URL;
  std::optional<autogenTime> UpdatedAt;  // nullopt when unknown
};

// Looks `asset` up in release `tag` of owner/repo on `server` (its token
// sent along): the first
// asset of that exact name with a download_url (else a
// browser_download_url). Errors: "fetch autogen manifest release metadata:
// %w", "autogen manifest asset %s not found in release %s/%s:%s".
base::Result<autogenAssetMetadata> resolveAutogenManifestAssetMetadata(const releaseServer& server,
                                                                       const std::string& owner,
                                                                       const std::string& repo,
                                                                       const std::string& tag,
                                                                       const std::string& asset);

// Every byte outside letters, digits and "-._~" percent-encoded.
std::string releasePathEscape(std::string_view text);

// Downloads a manifest (a legacy parts manifest read as one); the server's
// token goes along only when `url` has the server's origin. Errors: "download
// autogen manifest: %w", "download autogen manifest: entries is empty".
base::Result<autogenManifest> fetchAutogenManifest(const releaseServer& server, const std::string& url);


// ---------------------------------------------------------------- cache

// The legacy form of a released parts manifest.
struct partsManifest {
  std::string Repo;
  std::string Ref;
  std::string GeneratedAt;
  std::map<std::string, std::vector<int64_t>> Categories;  // part category -> row ids
};
// Reads a legacy manifest; nullopt when the JSON is not one.
std::optional<partsManifest> parsePartsManifest(const nlohmann::json& json);
// id "parts", one entry per known category and row id, sorted by group then
// row id; unknown categories dropped.
autogenManifest legacyPartsManifestToAutogen(const partsManifest& legacy);

// The cache when it exists and is not older than `maxAgeNS` (0 or less: no
// limit); nullopt when missing or too old. Errors: the lookup's, the
// read's, the decoder's, "entries is empty".
base::Result<std::optional<autogenManifest>> readFreshAutogenManifestCache(const std::string& path, int64_t maxAgeNS);

// Writes the cache through "<path>.tmp" (0644; removed on every failure),
// or, when it holds these bytes already, only sets its times to now.
// Errors: "create autogen manifest cache dir: %w", "marshal autogen
// manifest cache: %w", "refresh autogen manifest cache timestamp: %w",
// "read autogen manifest cache: %w", "write autogen manifest cache: %w",
// "replace autogen manifest cache: %w".
base::Status writeAutogenManifestCache(const std::string& path, const autogenManifest& manifest);

struct autogenCacheCurrency {
  bool Current = false;
  std::optional<autogenTime> Remote;  // the release asset's update time
};
// Whether the cached manifest is at least as new as the release's asset
// (an asset without a readable time always counts as older). Errors: the
// repository's and the metadata's.
base::Result<autogenCacheCurrency> releasedAutogenManifestCacheCurrent(const project::Project& proj,
                                                                       const std::string& cachePath,
                                                                       const autogenManifest& cached,
                                                                       const project::AutogenConsumerConfig& consumer);

// The later of the cache file's modification time and the manifest's
// generated_at, nanoseconds since the epoch (0: neither).
int64_t localAutogenManifestComparableTime(const std::string& cachePath, const autogenManifest& manifest);


// Whether the project's refresh variable is set.
bool autogenRefreshRequested(const project::Project& proj);

// Now, in nanoseconds since the epoch.
int64_t autogenNowNS();

}  // namespace kilncraft::topdata
