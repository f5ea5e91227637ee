// HAK planning and splitting.
#include "pipeline/plan.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/digest.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "pipeline/internal.hpp"
#include "pipeline/plan_internal.hpp"
#include "pipeline/resources.hpp"

namespace kilncraft::pipeline {

using base::Errorf;
using base::Fail;

namespace {

// The resource key of an asset as one text: resref, NUL, type.
std::string resourceKey(const assetResource& a) {
  std::string k = a.Resource.Name;
  k.push_back('\0');
  k += std::to_string(a.Resource.Type);
  return k;
}

std::string keyDisplay(const erf::Resource& r) {
  auto ext = erf::ExtensionForResourceType(r.Type);
  if (!ext) return r.Name;
  return r.Name + "." + *ext;
}

base::Error conflictError(const assetResource& later, const assetResource& earlier, std::string_view chunkName) {
  return Errorf("resource %s from %s conflicts with %s inside generated hak %s", keyDisplay(later.Resource),
                later.Rel, earlier.Rel, chunkName);
}

base::Error aloneTooLarge(const assetResource& a, std::string_view group) {
  return Errorf("asset %s alone exceeds max_bytes for hak %s", a.Rel, group);
}

// What an asset adds to an archive (its index entry and payload), and the
// size of an archive holding it alone; sums never overflow.
int64_t entrySize(const assetResource& a) {
  return detail::addSizes(erf::kIndexEntrySize, erf::PayloadSize(a.Resource));
}
int64_t aloneSize(const assetResource& a) { return detail::addSizes(erf::kHeaderSize, entrySize(a)); }

std::string numberedName(std::string_view group, int n) { return base::Sprintf("%s_%02d", group, n); }

void sortBuildOrder(std::vector<assetResource>& assets) {
  std::stable_sort(assets.begin(), assets.end(), [](const assetResource& a, const assetResource& b) {
    return compareAssetBuildOrder(a, b) < 0;
  });
}

// A chunk being filled, with its resource keys so that appending an asset
// costs no copy and no rescan.
struct openChunk {
  hakChunk chunk;
  std::unordered_map<std::string, size_t> keys;  // resource key -> asset position

  // Appends the asset when its key is new; else the position of the holder.
  std::optional<size_t> add(assetResource a) {
    auto [it, fresh] = keys.try_emplace(resourceKey(a), chunk.Assets.size());
    if (!fresh) return it->second;
    chunk.Size = sizeWith(a);
    chunk.Assets.push_back(std::move(a));
    return std::nullopt;
  }
  bool has(const assetResource& a) const { return keys.contains(resourceKey(a)); }
  // The size with one more asset.
  int64_t sizeWith(const assetResource& a) const {
    return detail::addSizes(chunk.Size, entrySize(a));
  }
};

openChunk newOpenChunk(const project::HAKConfig& cfg, int index, std::string name) {
  openChunk c;
  c.chunk.Config = cfg;
  c.chunk.Index = index;
  c.chunk.Name = std::move(name);
  c.chunk.Size = erf::kHeaderSize;
  return c;
}

}  // namespace

int64_t chunkArchiveSize(const std::vector<assetResource>& assets) {
  int64_t size = erf::ArchiveOverhead(static_cast<int64_t>(assets.size()));
  for (const auto& a : assets) size = detail::addSizes(size, erf::PayloadSize(a.Resource));
  return size;
}

int compareAssetBuildOrder(const assetResource& a, const assetResource& b) {
  if (a.CreatedAt != b.CreatedAt) return a.CreatedAt < b.CreatedAt ? -1 : 1;
  if (int c = compareResourceKeys(a.Resource, b.Resource); c != 0) return c;
  if (int c = a.Rel.compare(b.Rel); c != 0) return c < 0 ? -1 : 1;
  return 0;
}

base::Status ensureUniqueChunkResources(const hakChunk& chunk) {
  std::unordered_map<std::string, size_t> seen;
  seen.reserve(chunk.Assets.size());
  for (size_t i = 0; i < chunk.Assets.size(); ++i) {
    auto [it, fresh] = seen.try_emplace(resourceKey(chunk.Assets[i]), i);
    if (!fresh) return Fail(conflictError(chunk.Assets[i], chunk.Assets[it->second], chunk.Name));
  }
  return {};
}

std::optional<hakChunk> chunkWithAppendedAsset(int64_t maxBytes, const hakChunk& chunk, const assetResource& asset) {
  hakChunk next = chunk;
  next.Assets.push_back(asset);
  next.Size = chunkArchiveSize(next.Assets);
  if (next.Size > maxBytes) return std::nullopt;
  if (!ensureUniqueChunkResources(next)) return std::nullopt;
  return next;
}

std::string nextChunkName(std::string_view group, const std::vector<hakChunk>& chunks) {
  std::set<std::string, std::less<>> names;
  for (const auto& c : chunks) names.insert(c.Name);
  for (int n = static_cast<int>(chunks.size()) + 1;; ++n) {
    std::string name = numberedName(group, n);
    if (!names.contains(name)) return name;
  }
}

base::Result<std::vector<hakChunk>> splitHAKGroup(const project::HAKConfig& cfg,
                                                  const std::vector<assetResource>& assets) {
  std::vector<hakChunk> out;
  if (cfg.MaxBytes == 0) {
    hakChunk c;
    c.Config = cfg;
    c.Index = 1;
    c.Name = cfg.Name;
    c.Assets = assets;
    c.Size = chunkArchiveSize(c.Assets);
    if (auto st = ensureUniqueChunkResources(c); !st) return Fail(st.error());
    out.push_back(std::move(c));
    return out;
  }

  std::vector<assetResource> current;
  int64_t currentSize = erf::kHeaderSize;
  int position = 1;
  bool closedAny = false;
  auto close = [&](std::string name) -> base::Status {
    hakChunk c;
    c.Config = cfg;
    c.Index = position;
    c.Name = std::move(name);
    c.Assets = std::move(current);
    c.Size = currentSize;
    current.clear();
    currentSize = erf::kHeaderSize;
    if (auto st = ensureUniqueChunkResources(c); !st) return st;
    out.push_back(std::move(c));
    return {};
  };

  for (const auto& a : assets) {
    const int64_t with = detail::addSizes(currentSize, entrySize(a));
    if (current.empty()) {
      if (with > cfg.MaxBytes) return Fail(aloneTooLarge(a, cfg.Name));
    } else if (with > cfg.MaxBytes) {
      if (!cfg.Split) return Fail(Errorf("hak %s exceeds max_bytes and split is disabled", cfg.Name));
      if (auto st = close(numberedName(cfg.Name, position)); !st) return Fail(st.error());
      closedAny = true;
      ++position;
      if (aloneSize(a) > cfg.MaxBytes) {
        return Fail(aloneTooLarge(a, cfg.Name));
      }
    }
    currentSize = detail::addSizes(currentSize, entrySize(a));
    current.push_back(a);
  }
  if (!current.empty()) {
    std::string name = (cfg.Split || closedAny) ? numberedName(cfg.Name, position) : cfg.Name;
    if (auto st = close(std::move(name)); !st) return Fail(st.error());
  }
  return out;
}

base::Result<std::vector<hakChunk>> splitHAKGroupWithPrevious(const project::HAKConfig& cfg,
                                                              const std::vector<assetResource>& assets,
                                                              const std::optional<BuildManifest>& previous) {
  if (!previous || cfg.MaxBytes == 0 || !cfg.Split) return splitHAKGroup(cfg, assets);

  std::vector<const BuildManifestHAK*> entries;
  for (const auto& e : previous->HAKs) {
    if (e.Group != cfg.Name) continue;
    if (e.Priority != cfg.Priority || e.MaxBytes != cfg.MaxBytes || e.Optional != cfg.Optional) {
      return splitHAKGroup(cfg, assets);
    }
    entries.push_back(&e);
  }
  if (entries.empty()) return splitHAKGroup(cfg, assets);

  std::unordered_map<std::string, size_t> byRel;
  byRel.reserve(assets.size());
  for (size_t i = 0; i < assets.size(); ++i) byRel[detail::slashed(assets[i].Rel)] = i;

  std::unordered_set<std::string> taken;
  std::vector<openChunk> chunks;
  int position = 0;
  for (const BuildManifestHAK* e : entries) {
    std::vector<size_t> members;
    for (const auto& listed : e->Assets) {
      std::string rel = detail::slashed(listed);
      auto it = byRel.find(rel);
      if (it == byRel.end()) continue;
      if (!taken.insert(rel).second) return splitHAKGroup(cfg, assets);
      members.push_back(it->second);
    }
    if (members.empty()) continue;
    // Two kept chunks of one name would share one archive file.
    if (std::any_of(chunks.begin(), chunks.end(), [&](const openChunk& k) { return k.chunk.Name == e->Name; })) {
      return splitHAKGroup(cfg, assets);
    }
    openChunk c = newOpenChunk(cfg, ++position, e->Name);
    for (size_t i : members) {
      if (c.add(assets[i])) return splitHAKGroup(cfg, assets);
    }
    if (c.chunk.Size > cfg.MaxBytes) return splitHAKGroup(cfg, assets);
    chunks.push_back(std::move(c));
  }

  std::vector<assetResource> remaining;
  for (const auto& a : assets) {
    if (!taken.contains(detail::slashed(a.Rel))) remaining.push_back(a);
  }
  sortBuildOrder(remaining);

  std::set<std::string, std::less<>> names;
  for (const auto& c : chunks) names.insert(c.chunk.Name);
  for (auto& a : remaining) {
    bool placed = false;
    for (size_t k = chunks.size(); k-- > 0;) {
      openChunk& c = chunks[k];
      if (c.sizeWith(a) > cfg.MaxBytes || c.has(a)) continue;
      c.add(std::move(a));
      placed = true;
      break;
    }
    if (placed) continue;
    std::string name;
    for (int n = static_cast<int>(chunks.size()) + 1;; ++n) {
      name = numberedName(cfg.Name, n);
      if (!names.contains(name)) break;
    }
    if (aloneSize(a) > cfg.MaxBytes) return Fail(aloneTooLarge(a, cfg.Name));
    names.insert(name);
    openChunk c = newOpenChunk(cfg, ++position, std::move(name));
    c.add(std::move(a));
    chunks.push_back(std::move(c));
  }

  std::vector<hakChunk> out;
  out.reserve(chunks.size());
  for (auto& c : chunks) out.push_back(std::move(c.chunk));
  return out;
}

base::Result<std::vector<hakChunk>> planHAKChunksWithPrevious(const project::Project& proj,
                                                              const std::vector<assetResource>& assets,
                                                              const std::optional<BuildManifest>& previous) {
  std::vector<hakChunk> out;
  if (assets.empty()) return out;

  if (proj.Config.HAKs.empty()) {
    // The legacy single archive named after the module. It is held to the
    // same duplicate rule as every configured group: two assets with one
    // resref and type would otherwise both land in it.
    hakChunk c;
    c.Config.Name = proj.EffectiveConfig().Module.ResRef;
    c.Config.Priority = 1;
    c.Index = 1;
    c.Name = c.Config.Name;
    c.Assets = assets;
    c.Size = chunkArchiveSize(c.Assets);
    if (auto st = ensureUniqueChunkResources(c); !st) return Fail(st.error());
    out.push_back(std::move(c));
    return out;
  }

  std::vector<project::HAKConfig> groups = proj.Config.HAKs;
  std::stable_sort(groups.begin(), groups.end(), [](const project::HAKConfig& a, const project::HAKConfig& b) {
    if (a.Priority != b.Priority) return a.Priority < b.Priority;
    return a.Name < b.Name;
  });

  std::vector<std::vector<assetResource>> members(groups.size());
  for (const auto& a : assets) {
    bool joined = false;
    for (size_t g = 0; g < groups.size(); ++g) {
      if (base::path::MatchesAnyPattern(a.Rel, groups[g].Include)) {
        members[g].push_back(a);
        joined = true;
        break;
      }
    }
    if (!joined) return Fail(Errorf("asset %s does not match any hak include pattern", a.Rel));
  }

  for (size_t g = 0; g < groups.size(); ++g) {
    if (members[g].empty()) continue;
    sortBuildOrder(members[g]);
    auto chunks = splitHAKGroupWithPrevious(groups[g], members[g], previous);
    if (!chunks) return Fail(chunks.error());
    for (auto& c : *chunks) out.push_back(std::move(c));
  }
  return out;
}

std::string chunkContentHash(const hakChunk& chunk) {
  base::Sha256 h;
  h.Update(base::Sprintf("name:%s\ngroup:%s\npriority:%d\nmax_bytes:%d\noptional:%t\nsize_bytes:%d\n", chunk.Name,
                         chunk.Config.Name, chunk.Config.Priority, chunk.Config.MaxBytes, chunk.Config.Optional,
                         chunk.Size));
  std::string line;
  for (const auto& a : chunk.Assets) {
    line.clear();
    line += "asset:" + a.Rel + "\n";
    line += "resref:" + a.Resource.Name + "\n";
    line += "restype:" + std::to_string(a.Resource.Type) + "\n";
    line += "datasize:" + std::to_string(a.Resource.Size) + "\n";
    line += "content:" + a.ContentID + "\n";
    h.Update(line);
  }
  return h.HexSum();
}

BuildManifestHAK buildManifestEntry(const hakChunk& chunk) {
  BuildManifestHAK e;
  e.Name = chunk.Name;
  e.Group = chunk.Config.Name;
  e.Priority = chunk.Config.Priority;
  e.MaxBytes = chunk.Config.MaxBytes;
  e.SizeBytes = chunk.Size;
  e.Optional = chunk.Config.Optional;
  e.Assets.reserve(chunk.Assets.size());
  for (const auto& a : chunk.Assets) e.Assets.push_back(a.Rel);
  e.ContentHash = chunkContentHash(chunk);
  return e;
}

base::Result<std::vector<hakChunk>> filterHAKChunksByName(std::vector<hakChunk> chunks,
                                                          const std::vector<std::string>& names) {
  std::set<std::string, std::less<>> wanted;
  for (const auto& n : names) {
    std::string k = base::ToLower(base::TrimSpace(n));
    if (!k.empty()) wanted.insert(std::move(k));
  }
  if (wanted.empty()) return chunks;

  std::vector<hakChunk> kept;
  std::set<std::string, std::less<>> matched;
  for (auto& c : chunks) {
    std::string k = base::ToLower(base::TrimSpace(c.Name));
    if (!wanted.contains(k)) continue;
    matched.insert(std::move(k));
    kept.push_back(std::move(c));
  }
  std::vector<std::string> unknown;
  for (const auto& n : names) {
    std::string k = base::ToLower(base::TrimSpace(n));
    if (!k.empty() && !matched.contains(k)) unknown.push_back(n);
  }
  if (!unknown.empty()) return Fail(Errorf("unknown hak archive(s): %s", base::JoinStrings(unknown, ", ")));
  return kept;
}

std::vector<std::string> resolveModuleHAKOrder(const project::Project& proj, const std::vector<hakChunk>& chunks) {
  const auto& order = proj.Config.Module.HAKOrder;
  std::vector<std::string> out;
  if (order.empty()) return out;

  std::set<std::string, std::less<>> optional;
  std::map<std::string, std::vector<std::string>, std::less<>> byGroup;
  for (const auto& c : chunks) {
    if (c.Config.Optional) {
      optional.insert(c.Name);
    } else {
      byGroup[c.Config.Name].push_back(c.Name);
    }
  }
  std::set<std::string, std::less<>> done;
  constexpr std::string_view kGroup = "group:";
  for (const auto& entry : order) {
    if (entry.starts_with(kGroup)) {
      auto it = byGroup.find(std::string_view(entry).substr(kGroup.size()));
      if (it == byGroup.end()) continue;
      for (const auto& name : it->second) {
        if (done.insert(name).second) out.push_back(name);
      }
      continue;
    }
    if (optional.contains(entry) || done.contains(entry)) continue;
    done.insert(entry);
    out.push_back(entry);
  }
  return out;
}

}  // namespace kilncraft::pipeline
