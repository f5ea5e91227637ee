/*
 * Turns a release listing kept on a CDN into the sorted model entries of an autogen manifest.
 * resolveCDNChannelManifest drives the flow: it picks a channel, looks up that channel's tag in a
 * JSON map, fetches the tag's YAML listing and hands the bytes to the filter that fits the
 * consumer's mode. An offline listing skips the lookups but goes through the same filter. Failures
 * come in two kinds: those passed through unavailableAutogenManifest, for a source that gave no
 * usable answer, and plain errors, such as those for a malformed listing or an oversized body.
 */
#include "topdata/autogen/internal/parts_manifest.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/env.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "httpclient/httpclient.hpp"
#include "jsonio/decode.hpp"
#include "jsonio/parse.hpp"
#include "project/project.hpp"
#include "topdata/autogen/internal/assets_repo.hpp"
#include "yamlio/record.hpp"

namespace kilncraft::topdata {

using base::Errorf;
using base::Fail;

namespace {

// One asset of a release listing.
struct cdnListingAsset {
  static constexpr std::string_view kTypeName = "topdata.cdnListingAsset";
  std::string Path;
  std::string Restype;
};

// Ties the YAML keys to the members for the decoder; a new member needs its own line here, or
// decoding leaves it empty.
template <class V, base::RecordOf<cdnListingAsset> R>
void Fields(V& v, R& r) {
  v("path", r.Path);
  v("restype", r.Restype);
}

struct cdnListing {
  static constexpr std::string_view kTypeName = "topdata.cdnListing";
  std::vector<cdnListingAsset> Assets;
};

template <class V, base::RecordOf<cdnListing> R>
void Fields(V& v, R& r) {
  v("assets", r.Assets);
}

// The listing's assets; `name` ("part.yml", "vfxs.yml") names it in the
// errors. A listing without an assets list (none, or null) is malformed.
base::Result<std::vector<cdnListingAsset>> decodeListing(std::string_view bytes, std::string_view name) {
  auto doc = yamlio::Load(bytes);
  if (!doc) return Fail(Errorf("malformed %s (cannot parse): %w", name, doc.error()));
  const auto noAssets = [&] { return Fail(Errorf("malformed %s (no assets array)", name)); };
  // An empty document has no root to decode, so it is turned away before the root is dereferenced.
  if (doc->empty()) return noAssets();
  cdnListing listing;
  if (auto st = yamlio::DecodeRecord(*doc->root, listing, yamlio::Mode::Lenient); !st) {
    return Fail(Errorf("malformed %s (cannot parse): %w", name, st.error()));
  }
  const yamlio::Node& root = *doc->root;
  // The decoded vector is empty both for a missing key and for an empty list, so the nodes
  // themselves are searched for the key. An empty list passes here; an absent or null one does
  // not.
  bool present = false;
  if (root.IsMapping()) {
    for (size_t i = 0; i < root.pairs() && !present; ++i) {
      present = root.key(i).value == "assets" && !root.val(i).IsNull();
    }
  }
  if (!present) return noAssets();
  return std::move(listing.Assets);
}

// A model asset's path below `prefix` ("part/", "vfxs/") split at "/", with
// the trimmed, slashed path; nullopt for other assets.
std::optional<std::pair<std::string, std::vector<std::string>>> modelSegments(const cdnListingAsset& a,
                                                                              std::string_view prefix) {
  if (a.Restype != "mdl") return std::nullopt;
  std::string path(base::TrimSpace(a.Path));
  // Backslashes are turned before the prefix test, so a path written with them is still recognised
  // below the prefix.
  std::replace(path.begin(), path.end(), '\\', '/');
  auto rest = base::CutPrefix(path, prefix);
  if (!rest) return std::nullopt;
  std::vector<std::string> segments = base::Split(*rest, "/");
  // The segments are a group, perhaps some folders, and the file. A model right below the prefix
  // has no group and is passed over, while part/belt/x012.mdl gives belt and x012.mdl.
  if (segments.size() < 2) return std::nullopt;
  // The segments own their text, so the path can be moved out although they were cut from it. It
  // keeps its prefix here; the filters take it off.
  return std::pair{std::move(path), std::move(segments)};
}

std::string stemOf(std::string_view file) {
  if (auto stem = base::CutSuffix(file, ".mdl")) return std::string(*stem);
  return std::string(file);
}

// Orders entries by path instead of by their place in the listing; equal paths keep their listing
// order because the sort is stable.
void sortBySource(std::vector<autogenManifestEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const autogenManifestEntry& a, const autogenManifestEntry& b) { return a.Source < b.Source; });
}

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

// The CDN address of `path` below `base`, "{tag}" replaced by `tag`
// escaped as one path segment.
std::string cdnURL(std::string_view base, std::string_view path, std::string_view tag) {
  std::string p(path);
  const std::string escaped = httpclient::PathEscape(tag);
  // The search resumes behind the inserted text, so the tag's own characters are not scanned
  // again. The 5 is the length of the placeholder. With tag v1.2, releases/{tag}/part.yml becomes
  // releases/v1.2/part.yml; an empty tag simply removes the placeholder.
  for (size_t at = p.find("{tag}"); at != std::string::npos; at = p.find("{tag}", at + escaped.size())) {
    p.replace(at, 5, escaped);
  }
  // Leading slashes of the path are dropped because the join adds one itself; the caller has
  // already trimmed those at the end of the base.
  return std::string(base) + "/" + std::string(base::TrimLeft(p, "/"));
}

// A CDN body cut by the size limit stops the build: a listing that lost
// its tail still parses and silently loses rows.
base::Error transportFailure(const base::Error& err, std::string_view name, const std::string& url,
                             std::string_view unreachable_format, int64_t cdnBodyLimit) {
  if (err.Is(httpclient::ErrBodyTooLarge())) {
    return base::Error::Wrapping(
        base::Sprintf("%s from %s: response body exceeds %d bytes", name, url,
                      cdnBodyLimit), {err});
  }
  // The caller's format must take the name, the address and the cause in this order.
  return unavailableAutogenManifest(Errorf(unreachable_format, name, url, err));
}

// The channel map: channel name -> release tag. A member that is not text
// makes the whole map unreadable.
base::Result<std::map<std::string, std::string>> decodeChannels(std::string_view body) {
  auto doc = jsonio::Parse(body);
  if (!doc) return Fail(doc.error());
  std::map<std::string, std::string> out;
  // A null document counts as an empty map, so the caller reports the channel as absent and not
  // the map as unreadable.
  if (doc->is_null()) return out;
  if (!doc->is_object()) return Fail(jsonio::TypeError(jsonio::KindWord(*doc), "map[string]string"));
  for (const auto& [key, value] : doc->items()) {
    if (!value.is_string()) return Fail(jsonio::TypeError(jsonio::KindWord(value), "string"));
    out[key] = value.get<std::string>();
  }
  return out;
}

}  // namespace

// The last path segment names the listing in messages and in an offline directory.
// releases/{tag}/part.yml gives part.yml; a path without a usable last segment gives manifest.yml.
std::string cdnListingName(std::string_view manifest_path) {
  std::string p = trimmed(manifest_path);
  std::replace(p.begin(), p.end(), '\\', '/');
  std::string name = base::path::Base(p);
  if (name.empty() || name == "." || name == "/") return "manifest.yml";
  return name;
}

// Without a ref, the tag that sits exactly on the checked-out commit is used. Only a ref that
// starts with v and has a hyphen means testing: v1.2.0-rc1 gives testing, while v1.2.0, a branch
// name or no tag at all gives current.
std::string deriveAssetChannel(const std::string& root, std::string ref) {
  if (ref.empty()) {
    if (auto tag = gitOutput(root, {"describe", "--tags", "--exact-match"})) ref = std::move(*tag);
  }
  return ref.starts_with("v") && ref.find('-') != std::string::npos ? "testing" : "current";
}

base::Result<std::vector<autogenManifestEntry>> filterPartsCDNChannelEntries(std::string_view listing) {
  auto assets = decodeListing(listing, "part.yml");
  if (!assets) return Fail(assets.error());
  std::vector<autogenManifestEntry> entries;
  // Keyed by category and row number, not by path: two models of one category ending in 012 and 12
  // are the same row. The first in listing order stays, as this runs before the sort.
  std::set<std::pair<std::string, int64_t>> seen;
  for (const auto& a : *assets) {
    auto model = modelSegments(a, "part/");
    if (!model) continue;
    const auto& [path, segments] = *model;
    // Other categories are skipped before the number check, so their file names need no row
    // number.
    if (!isAutogenPartCategory(segments.front())) continue;
    std::string stem = stemOf(segments.back());
    // Walks back over the trailing ASCII digits. For belt_012 the walk stops at index 5, leaving
    // the digits 012 and row 12.
    size_t start = stem.size();
    while (start > 0 && stem[start - 1] >= '0' && stem[start - 1] <= '9') --start;
    if (start == stem.size()) {
      return Fail(Errorf("part.yml: supported-category model %q has no trailing row number", path));
    }
    const std::string digits = stem.substr(start);
    auto row = base::ParseInt(digits, 10, 64);
    // Only digits get this far, so a parse failure means a number too large for 64 bits. Row 0 is
    // refused as well.
    if (!row || *row == 0) {
      return Fail(Errorf("part.yml: supported-category model %q resolves to invalid row id %q", path, digits));
    }
    if (!seen.emplace(segments.front(), *row).second) continue;
    autogenManifestEntry e;
    // Drops the five characters of part/, which modelSegments has already matched.
    e.Source = path.substr(5);
    e.Group = segments.front();
    e.ModelStem = std::move(stem);
    e.RowID = *row;
    entries.push_back(std::move(e));
  }
  // An empty result is an error for parts, whereas the visual effects filter returns an empty
  // list.
  if (entries.empty()) return Fail("part.yml: zero supported part rows after filtering");
  sortBySource(entries);
  return entries;
}

base::Result<std::vector<autogenManifestEntry>> filterVFXCDNChannelEntries(
    std::string_view listing, const project::AutogenConsumerConfig& consumer) {
  auto assets = decodeListing(listing, "vfxs.yml");
  if (!assets) return Fail(assets.error());
  std::set<std::string, std::less<>> groups;
  // Group names are trimmed and blank ones dropped. With no group left, no asset matches and the
  // result is empty.
  for (const auto& [name, group] : consumer.AccessoryVisualeffects.Groups) {
    if (std::string g = trimmed(name); !g.empty()) groups.insert(std::move(g));
  }
  std::vector<autogenManifestEntry> entries;
  for (const auto& a : *assets) {
    auto model = modelSegments(a, "vfxs/");
    if (!model) continue;
    const auto& [path, segments] = *model;
    if (!groups.contains(segments.front())) continue;
    autogenManifestEntry e;
    // The prefix vfxs/ is five characters long too.
    e.Source = path.substr(5);
    e.Group = segments.front();
    e.ModelStem = stemOf(segments.back());
    // The folders between group and file form the subgroup: head/a/b/x.mdl has group head and
    // subgroup a/b, while head/x.mdl leaves it empty.
    if (segments.size() >= 3) {
      e.Subgroup = base::JoinStrings(std::vector<std::string>(segments.begin() + 1, segments.end() - 1), "/");
    }
    entries.push_back(std::move(e));
  }
  sortBySource(entries);
  return entries;
}

base::Result<std::vector<autogenManifestEntry>> filterCDNChannelEntries(std::string_view listing,
                                                                       const project::AutogenConsumerConfig& consumer) {
  // Every mode other than parts_rows takes the visual effects filter.
  if (consumer.Mode == "parts_rows") return filterPartsCDNChannelEntries(listing);
  return filterVFXCDNChannelEntries(listing, consumer);
}

base::Result<autogenManifest> resolveCDNChannelManifest(const project::Project& proj, const ProgressFunc& progress,
                                                        const project::AutogenConsumerConfig& consumer) {
  const auto say = [&](const std::string& line) {
    if (progress) progress(line);
  };
  const project::AutogenSourceConfig& source = consumer.Source;
  const std::string name = cdnListingName(source.ManifestPath);
  autogenManifest m;
  m.ID = consumer.Producer;

  // 1. An offline listing wins and asks the network nothing.
  if (std::string path = proj.Settings.Env(source.OfflineOverrideEnv); !path.empty()) {
    // A directory is read as its assets folder plus the listing name. If Stat fails the path stays
    // as given, and the read below reports the error.
    if (auto info = base::Stat(path); info && info->is_dir()) path = base::path::Join(path, "assets", name);
    auto bytes = base::ReadFile(path);
    // Once an override is set, a failure to read or filter it ends the resolve; the CDN is not
    // tried instead.
    if (!bytes) return Fail(Errorf("offline %s override %s: %w", name, path, bytes.error()));
    auto entries = filterCDNChannelEntries(*bytes, consumer);
    if (!entries) return Fail(entries.error());
    say(base::Sprintf("Using offline %s override for %s from %s...", name, consumer.ID, path));
    m.Ref = "local";
    m.Entries = std::move(*entries);
    return m;
  }

  // 2, 3. The channel and the CDN.
  std::string channel = proj.Settings.Env(source.ChannelEnv);
  // The environment's channel wins; deriving one may ask git, so that is done only when it is
  // empty.
  if (channel.empty()) channel = deriveAssetChannel(proj.Root, proj.Settings.ReleaseRef);
  std::string base = source.CDNBase;
  // The consumer's own setting comes first, then the environment variable, then the built-in
  // default.
  if (base.empty()) base = proj.Settings.Env(source.CDNBaseEnv);
  if (base.empty()) base = defaultAutogenCDNBase();
  base = std::string(base::TrimRight(base, "/"));
  const std::string& baseEnv = source.CDNBaseEnv;
  const std::string settings =
      baseEnv.empty()
          ? base::Sprintf("source.cdn_base of autogen consumer %s, or an environment variable named by its "
                          "source.cdn_base_env",
                          trimmed(consumer.ID))
          : base::Sprintf("source.cdn_base of autogen consumer %s, or the environment variable %s (its "
                          "source.cdn_base_env)",
                          trimmed(consumer.ID), baseEnv);
  // Checked ahead of the first request, so a refused base costs no network call.
  if (auto st = refuseBuiltinPlaceholder(base, defaultAutogenCDNBase(), "autogen CDN", settings); !st) {
    return Fail(unavailableAutogenManifest(st.error()));
  }

  // 5. The channel's tag.
  const std::string channelsURL = cdnURL(base, source.ChannelsPath, "");
  const assetsHTTPLimits& limits = proj.Settings.AssetsHTTP;
  auto channels = httpGetStatus(channelsURL, limits);
  if (!channels) {
    return Fail(
        transportFailure(channels.error(), "channels.json", channelsURL, "%s unreachable %s: %w", limits.CDNBody));
  }
  if (channels->Status != 200) {
    return Fail(unavailableAutogenManifest(Errorf("channels.json HTTP %d %s", channels->Status, channelsURL)));
  }
  auto tags = decodeChannels(channels->Body);
  if (!tags) return Fail(unavailableAutogenManifest(Errorf("channels.json not JSON %s: %w", channelsURL, tags.error())));
  std::string tag;
  if (auto it = tags->find(channel); it != tags->end()) tag = trimmed(it->second);
  // A channel mapped to blank text ends up here just like a missing one.
  if (tag.empty()) {
    return Fail(unavailableAutogenManifest(Errorf("channel %q absent in channels.json (%s)", channel, channelsURL)));
  }

  // 6, 7. The tag's listing.
  std::string label = trimmed(consumer.ID);
  if (label.empty()) label = "autogen";
  say(base::Sprintf("%s: channel %s -> tag %s", label, channel, tag));
  const std::string listingURL = cdnURL(base, source.ManifestPath, tag);
  auto listing = httpGetStatus(listingURL, limits);
  if (!listing) {
    return Fail(transportFailure(listing.error(), name, listingURL, "%s unreachable %s: %w", limits.CDNBody));
  }

  // 8. A release that has its marker but no listing would lose its rows
  // without a word: that is no "unavailable".
  if (listing->Status == 404) {
    const std::string& marker = source.ReleaseMarkerPath;
    if (!marker.empty()) {
      // The marker is asked for only after a 404. If that request fails or answers anything but
      // 200, the release counts as unpublished and the error is the unavailable kind.
      auto answer = httpGetStatus(cdnURL(base, marker, tag), limits);
      if (answer && answer->Status == 200) {
        return Fail(Errorf("release %s has %s but no %s (%s) — rows would silently vanish; backfill/republish %s for %s",
                           tag, marker, name, listingURL, name, tag));
      }
    }
    return Fail(unavailableAutogenManifest(Errorf("%s 404 %s (no published release for %s)", name, listingURL, tag)));
  }
  if (listing->Status != 200) {
    return Fail(unavailableAutogenManifest(Errorf("%s HTTP %d %s", name, listing->Status, listingURL)));
  }

  // 10. The entries.
  auto entries = filterCDNChannelEntries(listing->Body, consumer);
  // Filter errors are passed on unwrapped: the listing was reached, but its content is wrong.
  if (!entries) return Fail(entries.error());
  say(base::Sprintf("%s: resolved %d model entries from %s", label, entries->size(), listingURL));
  m.Ref = tag;
  m.Entries = std::move(*entries);
  return m;
}

}  // namespace kilncraft::topdata
