/*
 * Decides where a consumer's autogen manifest comes from and keeps the cached copy of released
 * ones. resolveAutogenConsumerManifest tries the sources in a fixed order: CDN channel, manifest
 * file, local asset scan, then the published release. The release path reads the cache, compares
 * it with the remote asset's update time, and downloads and rewrites it when it is missing, too
 * old, unreadable or outdated. Release metadata answers are shared through a mutex-guarded memo
 * that exists only while an owning autogenReleaseMemo lives. Both the download and the cache
 * reader also accept the older parts manifest form.
 */
#include "topdata/autogen/internal/resolve.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/redact.hpp"
#include "base/text.hpp"
#include "httpclient/httpclient.hpp"
#include "jsonio/decode.hpp"
#include "jsonio/parse.hpp"
#include "project/config.hpp"
#include "project/project.hpp"
#include "topdata/autogen/internal/assets_repo.hpp"
#include "topdata/autogen/internal/parts_manifest.hpp"

namespace kilncraft::topdata {

using base::Errorf;
using base::Fail;
using Json = nlohmann::json;
namespace fp = base::path;

namespace {

// ---------------------------------------------------------------- metadata memo

struct releaseAsset {
  std::string Name;
  std::string BrowserDownloadURL;
  std::string DownloadURL;
  std::string UpdatedAt;
};
using releaseAnswer = base::Result<std::vector<releaseAsset>>;

// Guards the g_memo pointer as well as the map behind it. A null pointer means that no memo is
// alive and each question goes to the server.
std::mutex g_memoMu;
std::unique_ptr<std::map<std::string, releaseAnswer>> g_memo;

// The "assets" of a release-by-tag answer; other members ignored.
releaseAnswer decodeReleaseAssets(const Json& doc) {
  std::vector<releaseAsset> out;
  // A null document, like a missing or null list below, is a release without assets and not an
  // error; the caller then reports the asset as not found.
  if (doc.is_null()) return out;
  if (!doc.is_object()) return Fail(jsonio::TypeError(jsonio::KindWord(doc), "topdata.releaseMetadata"));
  const Json* assets = jsonio::Member(doc, "assets");
  if (assets == nullptr || assets->is_null()) return out;
  if (!assets->is_array()) {
    return Fail(jsonio::TypeError(jsonio::KindWord(*assets), "[]topdata.releaseAsset", "releaseMetadata.assets"));
  }
  out.reserve(assets->size());
  for (const Json& a : *assets) {
    // Added before the null check, so a null element stays as a blank asset. It has no address, so
    // the lookup can never return it.
    releaseAsset& r = out.emplace_back();
    if (a.is_null()) continue;
    if (!a.is_object()) return Fail(jsonio::TypeError(jsonio::KindWord(a), "topdata.releaseAsset", "releaseMetadata.assets"));
    for (auto [key, target] : {std::pair{"name", &r.Name}, std::pair{"browser_download_url", &r.BrowserDownloadURL},
                               std::pair{"download_url", &r.DownloadURL}, std::pair{"updated_at", &r.UpdatedAt}}) {
      // A missing key leaves the member empty, while a value that GetString refuses fails the
      // whole answer.
      if (const Json* m = jsonio::Member(a, key)) {
        if (auto st = jsonio::GetString(*m, *target, std::string("releaseAsset.") + key); !st) return Fail(st.error());
      }
    }
  }
  return out;
}

releaseAnswer fetchReleaseAssets(const releaseServer& server, const std::string& url) {
  Json doc;
  if (auto st = fetchJSON(server, url, doc); !st) return Fail(st.error());
  return decodeReleaseAssets(doc);
}

// The answer for `url`, asked once while a memo lives.
releaseAnswer releaseAssets(const releaseServer& server, const std::string& url) {
  {
    // The lock covers only the lookup and is released before the request, so a slow server does
    // not hold up other threads. Two threads that miss together may both ask, and the later answer
    // stays.
    const std::lock_guard lock(g_memoMu);
    if (g_memo) {
      if (auto it = g_memo->find(url); it != g_memo->end()) return it->second;
    }
  }
  releaseAnswer answer = fetchReleaseAssets(server, url);
  const std::lock_guard lock(g_memoMu);
  // Failures are stored as well, so a URL that failed is not tried again during the memo's life.
  // The pointer is tested anew because the memo may have ended during the request.
  if (g_memo) g_memo->insert_or_assign(url, answer);
  return answer;
}

// ---------------------------------------------------------------- helpers

// For a "parts_rows" consumer the cause names the parts manifest.
base::Error unavailableFor(const project::AutogenConsumerConfig& consumer, const base::Error& cause) {
  if (consumer.Mode != "parts_rows") return unavailableAutogenManifest(cause);
  std::string text = cause.text();
  // Only the first match is replaced: "fetch autogen manifest release metadata" becomes "fetch
  // parts manifest release metadata". The wording of the errors made below therefore matters here.
  if (const size_t at = text.find("autogen manifest"); at != std::string::npos) {
    text.replace(at, std::string_view("autogen manifest").size(), "parts manifest");
  }
  return unavailableAutogenManifest(base::Error::New(std::move(text)));
}

// The cache's metadata for the consumer's release asset.
base::Result<autogenAssetMetadata> consumerAssetMetadata(const project::Project& proj,
                                                         const project::AutogenConsumerConfig& consumer) {
  auto spec = deriveDkhAssetsRepoSpec(proj);
  // Errors stay plain here, without the unavailable wrapping of the download path: a failed check
  // makes both users of the currency test fall back on the cached copy.
  if (!spec) return Fail(spec.error());
  return resolveAutogenManifestAssetMetadata({spec->ServerURL, proj.Settings.AssetsToken}, spec->Owner, spec->Repo,
                                             consumer.Manifest.ReleaseTag, consumer.Manifest.AssetName);
}

base::Result<autogenManifest> downloadReleasedAutogenManifest(const project::Project& proj,
                                                              const ProgressFunc& progress,
                                                              const project::AutogenConsumerConfig& consumer,
                                                              const std::string& cachePath) {
  auto spec = deriveDkhAssetsRepoSpec(proj);
  if (!spec) return Fail(unavailableAutogenManifest(spec.error()));
  const releaseServer server{spec->ServerURL, proj.Settings.AssetsToken, proj.Settings.AssetsHTTP};
  // Asks for the same address as the currency check, so while a memo lives a refresh reuses that
  // answer instead of sending a second metadata request.
  auto meta = resolveAutogenManifestAssetMetadata(server, spec->Owner, spec->Repo, consumer.Manifest.ReleaseTag,
                                                  consumer.Manifest.AssetName);
  if (!meta) return Fail(unavailableFor(consumer, meta.error()));
  // The address comes from the server's answer: shown masked, as errors are.
  sayProgress(progress, base::MaskSecrets(base::Sprintf("Fetching released autogen manifest from %s...", meta->URL),
                                          {server.Token}));
  auto manifest = fetchAutogenManifest(server, meta->URL);
  if (!manifest) return Fail(unavailableFor(consumer, manifest.error()));
  // Checked before the cache is written, so another producer's manifest cannot replace a good
  // copy. A manifest that declares no id is accepted.
  if (!manifest->ID.empty() && manifest->ID != consumer.Producer) {
    return Fail(Errorf("autogen manifest %s declared id %q, expected %q", consumer.Manifest.AssetName, manifest->ID,
                       consumer.Producer));
  }
  // A cache that cannot be written fails the resolve even though the manifest was downloaded.
  if (auto st = writeAutogenManifestCache(cachePath, *manifest); !st) return Fail(st.error());
  return manifest;
}

// A manifest without entries read again as a legacy parts manifest, when
// it is one with categories.
std::optional<autogenManifest> legacyFallback(const Json& doc) {
  auto legacy = parsePartsManifest(doc);
  // Without categories the document could be any object, since the parser ignores unknown members;
  // such a document is not taken for a legacy manifest.
  if (!legacy || legacy->Categories.empty()) return std::nullopt;
  return legacyPartsManifestToAutogen(*legacy);
}

}  // namespace

// Wall clock time since the epoch, so that it can be compared with file modification times; a
// steady clock could not be.
int64_t autogenNowNS() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool autogenRefreshRequested(const project::Project& proj) { return proj.Settings.AutogenRefresh; }

// The first instance creates the memo and owns it. One made while a memo exists just shares it, so
// nested scopes ask the server no more often than the outer one.
autogenReleaseMemo::autogenReleaseMemo() {
  const std::lock_guard lock(g_memoMu);
  if (!g_memo) {
    g_memo = std::make_unique<std::map<std::string, releaseAnswer>>();
    owner_ = true;
  }
}

// Only the owner ends the memo, so an inner scope that closes first leaves it in place. The owner
// has to be the outermost scope: after it is gone, remaining instances hold nothing.
autogenReleaseMemo::~autogenReleaseMemo() {
  if (!owner_) return;
  const std::lock_guard lock(g_memoMu);
  g_memo.reset();
}

// ---------------------------------------------------------------- sources

base::Result<autogenManifest> resolveAutogenConsumerManifest(const project::Project& proj, const ProgressFunc& progress,
                                                             const project::AutogenConsumerConfig& consumer) {
  // The order is the precedence. A source that is configured but fails returns its error, and the
  // later ones are not tried.
  if (consumer.Source.Kind == "cdn_channel") return resolveCDNChannelManifest(proj, progress, consumer);
  if (!consumer.ManifestFile.empty()) {
    return readAutogenConsumerManifestFile(proj, consumer.ManifestFile, progress, consumer);
  }
  auto root = resolveAutogenLocalOverrideRoot(proj, consumer);
  if (!root) return Fail(root.error());
  // An empty root means that no local override applies, and the release is used.
  if (!root->empty()) {
    sayProgress(progress, base::Sprintf("Scanning local autogen override for %s from %s...", consumer.ID, *root));
    auto entries = scanLocalAutogenEntries(*root, consumer);
    if (!entries) return Fail(entries.error());
    // A scanned manifest carries only the producer id and the entries; this function sets no ref
    // and no generation time.
    autogenManifest m;
    m.ID = consumer.Producer;
    m.Entries = std::move(*entries);
    return m;
  }
  return resolveReleasedAutogenManifest(proj, progress, consumer);
}

base::Result<autogenManifest> readAutogenConsumerManifestFile(const project::Project& proj, const std::string& path,
                                                              const ProgressFunc& progress,
                                                              const project::AutogenConsumerConfig& consumer) {
  const std::string file = proj.RootPath(path);
  auto bytes = base::ReadFile(file);
  if (!bytes) {
    // Only a missing file counts as an unavailable manifest; one that exists but cannot be read or
    // parsed is a plain error.
    if (base::IsNotExist(bytes.error())) {
      return Fail(unavailableAutogenManifest(base::Error::New(base::Sprintf("manifest file %s not found", file))));
    }
    return Fail(Errorf("read autogen manifest file %s: %w", file, bytes.error()));
  }
  auto m = parseAutogenManifest(*bytes);
  if (!m) return Fail(Errorf("parse autogen manifest file %s: %w", file, m.error()));
  if (!m->ID.empty() && m->ID != consumer.Producer) {
    return Fail(Errorf("autogen manifest file %s declared id %q, expected %q", file, m->ID, consumer.Producer));
  }
  // Reported after parsing and the id check, so the line appears only for a manifest that is
  // really used.
  sayProgress(progress, base::Sprintf("Reading local autogen manifest for %s from %s...", consumer.ID, file));
  return m;
}

base::Result<std::string> resolveAutogenLocalOverrideRoot(const project::Project& proj,
                                                          const project::AutogenConsumerConfig& consumer) {
  // The consumer's own root wins over topdata.assets and is not checked here, so a wrong path
  // shows up only in the scan.
  if (!consumer.LocalOverrideRoot.empty()) return proj.RootPath(consumer.LocalOverrideRoot);
  const std::string_view configured = base::TrimSpace(proj.Config->TopData.Assets);
  if (configured.empty()) return std::string();
  if (looksLikeGitRepoSpec(configured)) {
    return Fail(
        "topdata.assets no longer supports git repo specs for autogen discovery; use a local path override or the "
        "default released manifest");
  }
  const std::string dir = proj.TopDataAssetsDir();
  if (dir.empty()) return std::string();
  // A configured assets directory that cannot be reached is an error, unlike a missing consumer
  // folder inside it, which is an ordinary case.
  if (auto info = base::Stat(dir); !info) {
    return Fail(Errorf("configured topdata.assets path %s is not accessible: %w", dir, info.error()));
  }
  const std::string joined = fp::Join(dir, consumer.Root);
  auto info = base::Stat(joined);
  if (!info) {
    // The assets tree may serve other consumers and lack this one's folder; the empty result lets
    // the caller go on to the release.
    if (base::IsNotExist(info.error())) return std::string();
    return Fail(Errorf("configured topdata.assets override root %s is not accessible: %w", joined, info.error()));
  }
  if (!info->is_dir()) return Fail(Errorf("configured topdata.assets override root %s is not a directory", joined));
  // The joined path served only as a check; the caller gets the assets directory itself.
  return dir;
}

base::Result<autogenManifest> resolveReleasedAutogenManifest(const project::Project& proj, const ProgressFunc& progress,
                                                             const project::AutogenConsumerConfig& consumer) {
  const std::string cachePath = proj.AutogenCachePath(consumer.Manifest.CacheName);
  // A requested refresh skips both the cache and the remote check and goes straight to the
  // download.
  if (!autogenRefreshRequested(proj)) {
    // Three outcomes: an error means the file exists but is unusable, which is reported and then
    // downloaded again; an empty optional means missing or too old, which downloads without a
    // message; a value still has to pass the remote check.
    auto cached = readFreshAutogenManifestCache(cachePath, proj.AutogenCacheMaxAge().count());
    if (!cached) {
      sayProgress(progress, base::Sprintf("Ignoring cached autogen manifest %s: %v", consumer.Manifest.CacheName, cached.error()));
    } else if (*cached) {
      auto current = releasedAutogenManifestCacheCurrent(proj, cachePath, **cached, consumer);
      // A failed remote check keeps the cached copy, so a build with a fresh enough cache still
      // works when the server cannot be reached.
      if (!current) {
        sayProgress(progress, base::Sprintf("Using cached released autogen manifest %s (remote check failed: %v)...", cachePath,
                                    current.error()));
        return std::move(**cached);
      }
      if (current->Current) {
        sayProgress(progress, base::Sprintf("Using cached released autogen manifest %s...", cachePath));
        return std::move(**cached);
      }
      // Remote is set whenever Current is false, because the currency check answers true if the
      // asset has no update time. The dereference relies on that.
      sayProgress(progress, base::Sprintf("Refreshing released autogen manifest %s; remote asset changed at %s.",
                                  consumer.Manifest.CacheName, formatAutogenTime(*current->Remote)));
    }
  }
  return downloadReleasedAutogenManifest(proj, progress, consumer, cachePath);
}

// ---------------------------------------------------------------- release

std::string releasePathEscape(std::string_view text) { return httpclient::EscapeUnreserved(text); }

base::Result<autogenAssetMetadata> resolveAutogenManifestAssetMetadata(const releaseServer& server,
                                                                       const std::string& owner,
                                                                       const std::string& repo,
                                                                       const std::string& tag,
                                                                       const std::string& asset) {
  const std::string url =
      base::Sprintf("%s/api/v1/repos/%s/%s/releases/tags/%s", base::TrimRight(server.URL, "/"),
                    releasePathEscape(owner), releasePathEscape(repo), releasePathEscape(tag));
  auto assets = releaseAssets(server, url);
  if (!assets) return Fail(Errorf("fetch autogen manifest release metadata: %w", assets.error()));
  for (const releaseAsset& a : *assets) {
    if (a.Name != asset) continue;
    autogenAssetMetadata out;
    // A time that cannot be parsed stays empty instead of failing the lookup; the cache is then
    // taken as current.
    out.UpdatedAt = parseAutogenTime(base::TrimSpace(a.UpdatedAt));
    // The download_url member is preferred over browser_download_url. A matching asset with
    // neither is passed over, and the search goes on to later assets of the same name.
    out.URL = !a.DownloadURL.empty() ? a.DownloadURL : a.BrowserDownloadURL;
    if (!out.URL.empty()) return out;
  }
  return Fail(Errorf("autogen manifest asset %s not found in release %s/%s:%s", asset, owner, repo, tag));
}

base::Result<autogenManifest> fetchAutogenManifest(const releaseServer& server, const std::string& url) {
  Json doc;
  if (auto st = fetchJSON(server, url, doc); !st) return Fail(Errorf("download autogen manifest: %w", st.error()));
  // The current form is tried first and its decoding errors are final. A legacy document gets its
  // chance only if it decodes here as a manifest without entries.
  auto m = autogenManifestFromJSON(doc);
  if (!m) return Fail(Errorf("download autogen manifest: %w", m.error()));
  if (!m->Entries.empty()) return m;
  // The same answer read in the legacy form: one request serves both.
  if (auto legacy = legacyFallback(doc)) return std::move(*legacy);
  return Fail("download autogen manifest: entries is empty");
}

// ---------------------------------------------------------------- cache

std::optional<partsManifest> parsePartsManifest(const Json& doc) {
  partsManifest out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return std::nullopt;
  for (auto [key, target] : {std::pair{"repo", &out.Repo}, std::pair{"ref", &out.Ref},
                             std::pair{"generated_at", &out.GeneratedAt}}) {
    if (const Json* m = jsonio::Member(doc, key); m && !jsonio::GetString(*m, *target)) return std::nullopt;
  }
  const Json* categories = jsonio::Member(doc, "categories");
  if (categories == nullptr || categories->is_null()) return out;
  if (!categories->is_object()) return std::nullopt;
  for (const auto& [name, ids] : categories->items()) {
    // Created before the null check, so a category whose value is null is kept with an empty list.
    std::vector<int64_t>& list = out.Categories[name];
    if (ids.is_null()) continue;
    if (!ids.is_array()) return std::nullopt;
    // Sized in advance because each number is decoded straight into its slot.
    list.resize(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      if (!jsonio::GetInt64(ids[i], list[i])) return std::nullopt;
    }
  }
  return out;
}

// Legacy data has only categories and row numbers, so the entries get a group and a row but no
// source path or model stem. Categories outside the fixed list are dropped, and repeated numbers
// are kept.
autogenManifest legacyPartsManifestToAutogen(const partsManifest& legacy) {
  autogenManifest m;
  m.ID = "parts";
  m.Repo = legacy.Repo;
  m.Ref = legacy.Ref;
  m.GeneratedAt = legacy.GeneratedAt;
  for (std::string_view category : kAutogenPartCategories) {
    auto it = legacy.Categories.find(std::string(category));
    if (it == legacy.Categories.end()) continue;
    for (int64_t id : it->second) {
      autogenManifestEntry& e = m.Entries.emplace_back();
      e.Group = std::string(category);
      e.RowID = id;
    }
  }
  // Sorted by group, then by row number as a number: a category listed as [12, 3] comes out as 3,
  // 12.
  std::stable_sort(m.Entries.begin(), m.Entries.end(), [](const autogenManifestEntry& a, const autogenManifestEntry& b) {
    return a.Group != b.Group ? a.Group < b.Group : a.RowID < b.RowID;
  });
  return m;
}

base::Result<std::optional<autogenManifest>> readFreshAutogenManifestCache(const std::string& path, int64_t maxAgeNS) {
  auto info = base::Stat(path);
  if (!info) {
    if (base::IsNotExist(info.error())) return std::optional<autogenManifest>();
    return Fail(info.error());
  }
  // A limit of zero or less switches expiry off. An age equal to the limit is still fresh, and so
  // is a file dated in the future, whose age is negative.
  if (maxAgeNS > 0 && autogenNowNS() - info->mtime_ns > maxAgeNS) return std::optional<autogenManifest>();
  auto bytes = base::ReadFile(path);
  if (!bytes) return Fail(bytes.error());
  auto doc = jsonio::Parse(*bytes);
  if (!doc) return Fail(doc.error());
  auto m = autogenManifestFromJSON(*doc);
  if (!m) return Fail(m.error());
  // The same order as after a download: entries first, then the legacy form, and a document with
  // neither is an error.
  if (!m->Entries.empty()) return std::optional<autogenManifest>(std::move(*m));
  if (auto legacy = legacyFallback(*doc)) return std::optional<autogenManifest>(std::move(*legacy));
  return Fail("entries is empty");
}

// Accepts what the cache reader accepts once age is left aside; the two should change together.
base::Status decodesAsAutogenManifest(std::string_view text) {
  auto doc = jsonio::Parse(text);
  if (!doc) return Fail(doc.error());
  auto m = autogenManifestFromJSON(*doc);
  if (!m) return Fail(m.error());
  if (m->Entries.empty() && !legacyFallback(*doc)) return Fail("entries is empty");
  return {};
}

base::AtomicOptions autogenManifestFileOptions(std::string what) {
  base::AtomicOptions options{.mode = 0644, .tmp_suffix = ".tmp"};
  // Only these options carry the content test. writeAutogenManifestCache builds its own without it
  // and so replaces whatever the cache file holds.
  options.replaces_only = base::ReplacesOnlyText(std::move(what), decodesAsAutogenManifest);
  return options;
}

base::Status writeAutogenManifestCache(const std::string& path, const autogenManifest& manifest) {
  if (auto st = base::MkdirAll(fp::Dir(path), 0755); !st) {
    return Fail(Errorf("create autogen manifest cache dir: %w", st.error()));
  }
  auto json = writeAutogenManifest(manifest);
  if (!json) return Fail(Errorf("marshal autogen manifest cache: %w", json.error()));
  // Added before the comparison below, because the file on disk ends with it; otherwise an
  // unchanged manifest would never match.
  json->push_back('\n');
  auto existing = base::ReadFile(path);
  // Unchanged content is not rewritten, but its time must still move: freshness is judged by the
  // modification time, and an expired cache would otherwise be downloaded again on every run. The
  // null argument sets both file times to now.
  if (existing && *existing == *json) {
    if (::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) != 0) {
      return Fail(Errorf("refresh autogen manifest cache timestamp: %w", base::Error::Sys("utimensat", path, errno)));
    }
    return {};
  }
  // A missing file is the normal first write; any other read error stops here before a write is
  // attempted.
  if (!existing && !base::IsNotExist(existing.error())) {
    return Fail(Errorf("read autogen manifest cache: %w", existing.error()));
  }
  // A cache that does not read is the program's own leftover: replaced.
  auto written =
      base::WriteFileAtomic(path, base::AtomicData(*json), base::AtomicOptions{.mode = 0644, .tmp_suffix = ".tmp"});
  if (!written) {
    // The failed step picks the message: a failed rename is reported as a replacement error,
    // earlier steps as a write error.
    if (written.error().step == base::AtomicStep::Rename) {
      return Fail(Errorf("replace autogen manifest cache: %w", written.error().error));
    }
    return Fail(Errorf("write autogen manifest cache: %w", written.error().error));
  }
  return {};
}

base::Result<autogenCacheCurrency> releasedAutogenManifestCacheCurrent(const project::Project& proj,
                                                                       const std::string& cachePath,
                                                                       const autogenManifest& cached,
                                                                       const project::AutogenConsumerConfig& consumer) {
  auto meta = consumerAssetMetadata(proj, consumer);
  if (!meta) return Fail(meta.error());
  // With no remote time there is nothing to compare, so the cache counts as current and Remote
  // stays empty.
  if (!meta->UpdatedAt) return autogenCacheCurrency{true, std::nullopt};
  const int64_t local = localAutogenManifestComparableTime(cachePath, cached);
  // Equal times count as current: with a local time of 100, a remote time of 100 keeps the cache
  // and 101 makes it outdated.
  return autogenCacheCurrency{meta->UpdatedAt->NS <= local, meta->UpdatedAt};
}

// The later of the file's modification time and the manifest's own generation time: 50 and 80 give
// 80. If neither can be read the result is 0, so any remote time after the epoch counts as newer.
int64_t localAutogenManifestComparableTime(const std::string& cachePath, const autogenManifest& manifest) {
  int64_t local = 0;
  if (auto info = base::Stat(cachePath)) local = info->mtime_ns;
  if (auto generated = parseAutogenTime(base::TrimSpace(manifest.GeneratedAt))) local = std::max(local, generated->NS);
  return local;
}

// Gives the time and name of the newest input behind the released manifest without downloading it.
// The current time stands for a copy that has to be fetched or is too old to rely on: refresh
// requested, cache missing, or cache older than an hour.
base::Result<autogenInputTime> newestReleasedAutogenManifestInput(const project::Project& proj, int64_t nowNS,
                                                                  const std::string& cachePath,
                                                                  const project::AutogenConsumerConfig& consumer) {
  if (autogenRefreshRequested(proj)) return autogenInputTime{nowNS, cachePath};
  auto info = base::Stat(cachePath);
  if (!info) {
    if (base::IsNotExist(info.error())) return autogenInputTime{nowNS, cachePath};
    return Fail(Errorf("stat autogen manifest cache %s: %w", cachePath, info.error()));
  }
  // A fixed hour, whatever autogen.cache.max_age says.
  constexpr int64_t kHour = 3600LL * 1000 * 1000 * 1000;
  if (nowNS - info->mtime_ns > kHour) return autogenInputTime{nowNS, cachePath};
  const autogenInputTime cacheTime{info->mtime_ns, cachePath};
  auto bytes = base::ReadFile(cachePath);
  // A cache that cannot be read or parsed still answers with its file time; this function reports
  // no error for its content.
  if (!bytes) return cacheTime;
  auto m = parseAutogenManifest(*bytes);
  if (!m) return cacheTime;
  auto current = releasedAutogenManifestCacheCurrent(proj, cachePath, *m, consumer);
  // A failed remote check also falls back on the cache time. Only a newer remote asset gives its
  // own time, labelled with the asset name instead of the cache path.
  if (!current || current->Current || !current->Remote) return cacheTime;
  return autogenInputTime{current->Remote->NS, consumer.Manifest.AssetName};
}

}  // namespace kilncraft::topdata
