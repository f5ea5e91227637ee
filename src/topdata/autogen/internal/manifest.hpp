// Autogen manifests: the list of model files of one asset tree, each with
// the group, subgroup, category, model stem and row number its path gives.
// The HAK build produces them (ProduceAutogenManifests, one per configured
// producer, written by the caller to the build directory); the topdata
// compile reads released, CDN or local copies to generate rows.
//
//   auto produced = ProduceAutogenManifests(proj);   // payloads, nothing written
//   auto entries = scanConfiguredAutogenEntries(root, {"**/*.mdl"}, "trailing_numeric_suffix",
//                                               "first_path_segment");
//
// A manifest is JSON indented by two spaces, members in record order, map
// keys in byte order, "<", ">" and "&" inside strings as \u003c, \u003e and
// \u0026. A reader ignores keys it does not know and matches member names
// regardless of letter case.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/errors.hpp"
#include "project/config_autogen.hpp"
#include "project/project_fwd.hpp"
#include "topdata/autogen/autogen.hpp"

namespace kilncraft::topdata {

// One model file of a manifest.
struct autogenManifestEntry {
  std::string Source;     // "source": path below the scanned root, "/" separators
  std::string Group;      // "group", left out when empty
  std::string Subgroup;   // "subgroup", left out when empty
  std::string Category;   // "category", left out when empty
  std::string ModelStem;  // "model_stem", left out when empty
  int64_t RowID = 0;      // "row_id", left out when 0
  bool operator==(const autogenManifestEntry&) const = default;
};

struct autogenManifest {
  std::string ID;           // "id"
  std::string Repo;         // "repo": owner/name of the scanned tree's repository, or empty
  std::string Ref;          // "ref": its commit (a CDN listing's: the tag, or "local")
  std::string GeneratedAt;  // "generated_at": UTC, RFC 3339, whole seconds, "Z"
  // "accessory_visualeffects", left out when absent: the producer's block
  // as configured.
  std::optional<project::AccessoryVisualeffectsConfig> AccessoryVisualeffects;
  std::vector<autogenManifestEntry> Entries;  // "entries"
};

// The manifest's JSON without a final line feed; the writer's error (a
// text that is not UTF-8 is written with replacement characters, so in
// practice none).
base::Result<std::string> writeAutogenManifest(const autogenManifest& m);
// Reads a manifest: unknown keys ignored, missing members empty, a member
// of the wrong JSON type an error.
base::Result<autogenManifest> parseAutogenManifest(std::string_view json);
// The same over a JSON value already parsed.
base::Result<autogenManifest> autogenManifestFromJSON(const nlohmann::json& json);

// "autogen manifest unavailable": what an optional consumer may go on
// without.
const base::Error& errAutogenManifestUnavailable();
// "autogen manifest unavailable: <cause>", matching both the sentinel and
// the cause.
base::Error unavailableAutogenManifest(const base::Error& cause);

// The armour-part categories, in order.
inline constexpr std::array<std::string_view, 12> kAutogenPartCategories = {
    "belt", "bicep", "chest", "foot", "forearm", "hand", "leg", "neck", "pelvis", "robe", "shin", "shoulder"};
bool isAutogenPartCategory(std::string_view name);

// The system clock.
int64_t autogenNow();
// "YYYY-MM-DDTHH:MM:SSZ" of a time in seconds since the Unix epoch.
std::string formatAutogenTime(int64_t unix_seconds);

// A time read from RFC 3339 text: nanoseconds since the Unix epoch and the
// UTC offset (seconds) it was written with.
struct autogenTime {
  int64_t NS = 0;
  int32_t Offset = 0;
  bool operator==(const autogenTime&) const = default;
};
// "2024-01-01T00:00:00Z", "2024-01-01T02:00:00.5+02:00": date, "T", time
// with optional fraction, "Z" or a "+hh:mm"/"-hh:mm" offset; nullopt for
// anything else (a blank or out-of-range field included).
std::optional<autogenTime> parseAutogenTime(std::string_view text);
// RFC 3339 in the offset the time was read with, whole seconds ("Z" for
// UTC).
std::string formatAutogenTime(const autogenTime& t);


// The entries of the model files below `root` that an include pattern
// accepts and the derivation keeps, sorted by source. A missing root gives
// none; "stat autogen override root %s: %w", "autogen override root %s is
// not a directory", "scan autogen override %s: %w".
base::Result<std::vector<autogenManifestEntry>> scanConfiguredAutogenEntries(const std::string& root,
                                                                            const std::vector<std::string>& include,
                                                                            std::string_view kind,
                                                                            std::string_view group_from);
// The scan of `dir` joined with the consumer's root, with its include and
// derive settings.
base::Result<std::vector<autogenManifestEntry>> scanLocalAutogenEntries(const std::string& dir,
                                                                       const project::AutogenConsumerConfig& consumer);


// The entry of a file, or nullopt when the derive kind skips it (kind
// "trailing_numeric_suffix" without a row number, an unknown kind).
std::optional<autogenManifestEntry> deriveAutogenManifestEntry(std::string_view rel, std::string_view kind,
                                                               std::string_view group_from);

// Owner/repo of the origin remote and the HEAD commit of the checkout at
// `dir`; either empty when git cannot tell. Never fails.
std::pair<std::string, std::string> autogenManifestSourceMetadata(const std::string& dir);

// The producer's manifest JSON (no final line feed) generated at `now`.
base::Result<std::string> formatAutogenManifest(std::string repo, std::string ref,
                                                std::vector<autogenManifestEntry> entries,
                                                const project::AutogenProducerConfig& producer, int64_t now);

// Whether any member of the accessory block is set.
bool autogenAccessoryVisualeffectsConfigConfigured(const project::AccessoryVisualeffectsConfig& c);

// The trailing decimal number of `text` when there is one that fits 64 bits.
std::optional<int64_t> extractTrailingNumericSuffix(std::string_view text);

}  // namespace kilncraft::topdata
