// HAK planning and splitting.
#include "pipeline/plan.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/digest.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/workpool.hpp"
#include "pipeline/internal.hpp"
#include "pipeline/plan_internal.hpp"
#include "pipeline/resources.hpp"
#include "project/config.hpp"
#include "project/effective.hpp"
#include "project/project.hpp"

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

// An asset's place in build order as a value (see compareAssetBuildOrder).
struct buildOrderKey {
  Time createdAt;
  ResourceKey key;
  std::string_view rel;
  auto operator<=>(const buildOrderKey&) const = default;
  bool operator==(const buildOrderKey&) const = default;
};

// Sorts into build order (stable). The lists met here are often in that
// order already.
void sortBuildOrder(std::vector<assetResource>& assets) {
  const auto less = [](const assetResource& a, const assetResource& b) { return compareAssetBuildOrder(a, b) < 0; };
  if (std::is_sorted(assets.begin(), assets.end(), less)) return;
  detail::stableSortByKey(assets, [](const assetResource& a) {
    return buildOrderKey{a.CreatedAt, resourceKeyOf(a.Resource), a.Rel};
  });
}

// A chunk being filled, with its resource keys so that appending an asset
// costs no copy and no rescan.
struct openChunk {
  hakChunk chunk;
  std::unordered_map<std::string, size_t> keys;  // resource key -> asset position

  // Appends the asset when its key is new; else the position of the holder.
  std::optional<size_t> add(assetResource a) {
    if (auto holder = reserve(a)) return holder;
    chunk.Assets.push_back(std::move(a));
    return std::nullopt;
  }
  // Takes the asset's key and size as add does, the asset itself to be
  // appended by the caller (in the same order).
  std::optional<size_t> reserve(const assetResource& a) {
    auto [it, fresh] = keys.try_emplace(resourceKey(a), keys.size());
    if (!fresh) return it->second;
    chunk.Size = sizeWith(a);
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

base::Result<std::vector<hakChunk>> splitHAKGroup(const project::HAKConfig& cfg, std::vector<assetResource> assets) {
  std::vector<hakChunk> out;
  if (cfg.MaxBytes == 0) {
    hakChunk c;
    c.Config = cfg;
    c.Index = 1;
    c.Name = cfg.Name;
    c.Assets = std::move(assets);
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

  for (auto& a : assets) {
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
    current.push_back(std::move(a));
  }
  if (!current.empty()) {
    std::string name = (cfg.Split || closedAny) ? numberedName(cfg.Name, position) : cfg.Name;
    if (auto st = close(std::move(name)); !st) return Fail(st.error());
  }
  return out;
}

namespace {

// Steps 1-2: the previous manifest's entries of the group, in manifest
// order; none when the previous layout cannot be used (no manifest, no
// limit, split off, no entry, or an entry of other settings).
std::vector<const BuildManifestHAK*> previousGroupEntries(const project::HAKConfig& cfg,
                                                          const std::optional<BuildManifest>& previous) {
  std::vector<const BuildManifestHAK*> entries;
  if (!previous || cfg.MaxBytes == 0 || !cfg.Split) return entries;
  for (const auto& e : previous->HAKs) {
    if (e.Group != cfg.Name) continue;
    if (e.Priority != cfg.Priority || e.MaxBytes != cfg.MaxBytes || e.Optional != cfg.Optional) return {};
    entries.push_back(&e);
  }
  return entries;
}

// A path with backslashes as slashes: the path itself when it has none,
// else a slashed copy in `scratch`.
std::string_view slashedView(std::string_view rel, std::string& scratch) {
  if (rel.find('\\') == std::string_view::npos) return rel;
  scratch = base::path::Slashed(rel);
  return scratch;
}

// The group's assets by slashed path (the last of equal paths wins), with
// whether a kept chunk took that path. The keys view the assets' own paths,
// or a slashed copy kept aside; the slots stay where they are, so each
// asset keeps a pointer to its own.
class assetsByRel {
 public:
  struct slot {
    size_t index = 0;
    bool taken = false;
  };

  explicit assetsByRel(const std::vector<assetResource>& assets) : slotOf_(assets.size()) {
    byRel_.reserve(assets.size());
    for (size_t i = 0; i < assets.size(); ++i) {
      std::string scratch;
      std::string_view key = slashedView(assets[i].Rel, scratch);
      if (!scratch.empty()) key = slashedCopies_.emplace_back(std::move(scratch));
      slot& s = byRel_[key];
      s.index = i;
      slotOf_[i] = &s;
    }
  }
  assetsByRel(const assetsByRel&) = delete;
  assetsByRel& operator=(const assetsByRel&) = delete;

  // The slot of a listed path, or none when no asset of the group has it.
  slot* find(std::string_view listed) {
    std::string scratch;
    auto it = byRel_.find(slashedView(listed, scratch));
    return it == byRel_.end() ? nullptr : &it->second;
  }
  bool taken(size_t asset) const { return slotOf_[asset]->taken; }

 private:
  std::deque<std::string> slashedCopies_;
  std::unordered_map<std::string_view, slot> byRel_;
  std::vector<slot*> slotOf_;
};

// Step 3: the previous chunks with the assets they still hold, checked
// before any asset is moved; none when the layout no longer holds (an
// asset listed twice, two chunks of one name, an over-full or conflicting
// chunk), and the group is split afresh.
std::optional<std::vector<openChunk>> keptPreviousChunks(const project::HAKConfig& cfg,
                                                         const std::vector<const BuildManifestHAK*>& entries,
                                                         std::vector<assetResource>& assets, assetsByRel& byRel) {
  std::vector<openChunk> chunks;
  std::vector<std::vector<size_t>> kept;
  int position = 0;
  for (const BuildManifestHAK* e : entries) {
    std::vector<size_t> members;
    for (const auto& listed : e->Assets) {
      assetsByRel::slot* s = byRel.find(listed);
      if (s == nullptr) continue;
      if (s->taken) return std::nullopt;
      s->taken = true;
      members.push_back(s->index);
    }
    if (members.empty()) continue;
    // Two kept chunks of one name would share one archive file.
    if (std::any_of(chunks.begin(), chunks.end(), [&](const openChunk& k) { return k.chunk.Name == e->Name; })) {
      return std::nullopt;
    }
    openChunk c = newOpenChunk(cfg, ++position, e->Name);
    for (size_t i : members) {
      if (c.reserve(assets[i])) return std::nullopt;
    }
    if (c.chunk.Size > cfg.MaxBytes) return std::nullopt;
    chunks.push_back(std::move(c));
    kept.push_back(std::move(members));
  }
  for (size_t k = 0; k < chunks.size(); ++k) {
    chunks[k].chunk.Assets.reserve(kept[k].size());
    for (size_t i : kept[k]) chunks[k].chunk.Assets.push_back(std::move(assets[i]));
  }
  return chunks;
}

// Step 4: the assets no kept chunk took, in build order, each appended to
// the last chunk that takes it, or opening a new numbered chunk.
base::Status placeRemainingAssets(const project::HAKConfig& cfg, std::vector<assetResource> remaining,
                                  std::vector<openChunk>& chunks) {
  sortBuildOrder(remaining);
  int position = static_cast<int>(chunks.size());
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
    for (int num = static_cast<int>(chunks.size()) + 1;; ++num) {
      name = numberedName(cfg.Name, num);
      if (!names.contains(name)) break;
    }
    if (aloneSize(a) > cfg.MaxBytes) return Fail(aloneTooLarge(a, cfg.Name));
    names.insert(name);
    openChunk c = newOpenChunk(cfg, ++position, std::move(name));
    c.add(std::move(a));
    chunks.push_back(std::move(c));
  }
  return {};
}

}  // namespace

base::Result<std::vector<hakChunk>> splitHAKGroupWithPrevious(const project::HAKConfig& cfg,
                                                              std::vector<assetResource> assets,
                                                              const std::optional<BuildManifest>& previous) {
  // 1-2. The previous entries of the group, if its layout may be kept.
  const std::vector<const BuildManifestHAK*> entries = previousGroupEntries(cfg, previous);
  if (entries.empty()) return splitHAKGroup(cfg, std::move(assets));

  // 3. The previous chunks with the assets they still hold.
  assetsByRel byRel(assets);
  auto kept = keptPreviousChunks(cfg, entries, assets, byRel);
  if (!kept) return splitHAKGroup(cfg, std::move(assets));
  std::vector<openChunk> chunks = std::move(*kept);

  // 4. The remaining assets.
  std::vector<assetResource> remaining;
  for (size_t i = 0; i < assets.size(); ++i) {
    if (!byRel.taken(i)) remaining.push_back(std::move(assets[i]));
  }
  if (auto st = placeRemainingAssets(cfg, std::move(remaining), chunks); !st) return Fail(st.error());

  // 5. The kept chunks in manifest order, then the new ones.
  std::vector<hakChunk> out;
  out.reserve(chunks.size());
  for (auto& c : chunks) out.push_back(std::move(c.chunk));
  return out;
}

base::Result<std::vector<hakChunk>> planHAKChunksWithPrevious(const project::Project& proj,
                                                              std::vector<assetResource> assets,
                                                              const std::optional<BuildManifest>& previous) {
  std::vector<hakChunk> out;
  if (assets.empty()) return out;

  if (proj.Config->HAKs.empty()) {
    // The legacy single archive named after the module. It is held to the
    // same duplicate rule as every configured group: two assets with one
    // resref and type would otherwise both land in it.
    hakChunk c;
    c.Config.Name = proj.EffectiveConfig().Module.ResRef;
    c.Config.Priority = 1;
    c.Index = 1;
    c.Name = c.Config.Name;
    c.Assets = std::move(assets);
    c.Size = chunkArchiveSize(c.Assets);
    if (auto st = ensureUniqueChunkResources(c); !st) return Fail(st.error());
    out.push_back(std::move(c));
    return out;
  }

  std::vector<project::HAKConfig> groups = proj.Config->HAKs;
  std::stable_sort(groups.begin(), groups.end(), [](const project::HAKConfig& a, const project::HAKConfig& b) {
    if (a.Priority != b.Priority) return a.Priority < b.Priority;
    return a.Name < b.Name;
  });

  // Each asset joins the first group that takes it (matched on a few
  // workers; the first asset without a group is reported).
  std::vector<size_t> groupOf(assets.size());
  base::RunPool(assets.size(), base::FileWorkers(), [&](size_t i) {
    size_t g = 0;
    while (g < groups.size() && !base::path::MatchesAnyPattern(assets[i].Rel, groups[g].Include)) ++g;
    groupOf[i] = g;
  });
  std::vector<size_t> counts(groups.size() + 1);
  for (size_t i = 0; i < assets.size(); ++i) {
    if (groupOf[i] == groups.size()) {
      return Fail(Errorf("asset %s does not match any hak include pattern", assets[i].Rel));
    }
    ++counts[groupOf[i]];
  }
  std::vector<std::vector<assetResource>> members(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) members[g].reserve(counts[g]);
  for (size_t i = 0; i < assets.size(); ++i) members[groupOf[i]].push_back(std::move(assets[i]));

  // The groups are planned independently, side by side; the first failing
  // group in order gives the error.
  std::vector<base::Result<std::vector<hakChunk>>> planned(groups.size());
  base::RunPool(groups.size(), base::FileWorkers(), [&](size_t g) {
    if (members[g].empty()) return;
    sortBuildOrder(members[g]);
    planned[g] = splitHAKGroupWithPrevious(groups[g], std::move(members[g]), previous);
  });
  for (auto& chunks : planned) {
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
  // The asset lines go to the digest in batches.
  constexpr size_t kBatch = 64 << 10;
  std::string text;
  text.reserve(kBatch + 512);
  char number[24];
  const auto appendNumber = [&](int64_t v) {
    const auto r = std::to_chars(number, number + sizeof number, v);
    text.append(number, r.ptr);
  };
  for (const auto& a : chunk.Assets) {
    text.append("asset:").append(a.Rel).append("\nresref:").append(a.Resource.Name).append("\nrestype:");
    appendNumber(a.Resource.Type);
    text.append("\ndatasize:");
    appendNumber(a.Resource.Size);
    text.append("\ncontent:").append(a.ContentID).append("\n");
    if (text.size() >= kBatch) {
      h.Update(text);
      text.clear();
    }
  }
  h.Update(text);
  return h.HexSum();
}

BuildManifestHAK buildManifestEntry(const hakChunk& chunk) {
  BuildManifestHAK e = manifestEntryLayout(chunk);
  e.ContentHash = chunkContentHash(chunk);
  return e;
}

BuildManifestHAK manifestEntryLayout(const hakChunk& chunk) {
  BuildManifestHAK e;
  e.Name = chunk.Name;
  e.Group = chunk.Config.Name;
  e.Priority = chunk.Config.Priority;
  e.MaxBytes = chunk.Config.MaxBytes;
  e.SizeBytes = chunk.Size;
  e.Optional = chunk.Config.Optional;
  e.Assets.reserve(chunk.Assets.size());
  for (const auto& a : chunk.Assets) e.Assets.push_back(a.Rel);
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

  std::vector<std::string> known;
  for (const auto& c : chunks) known.push_back(c.Name);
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
  if (!unknown.empty()) {
    return Fail(Errorf("unknown hak archive(s): %s\nhint: archive names go without \".hak\"; known archives: %s",
                       base::JoinStrings(unknown, ", "), known.empty() ? "none" : base::JoinStrings(known, ", ")));
  }
  return kept;
}

namespace {

std::set<std::string, std::less<>> wantedNames(const std::vector<std::string>& names) {
  std::set<std::string, std::less<>> wanted;
  for (const auto& n : names) {
    std::string k = base::ToLower(base::TrimSpace(n));
    if (!k.empty()) wanted.insert(std::move(k));
  }
  return wanted;
}

}  // namespace

bool isSelectiveHAKBuild(const std::vector<std::string>& groups, const std::vector<std::string>& archives) {
  return !wantedNames(groups).empty() || !wantedNames(archives).empty();
}

base::Result<std::vector<hakChunk>> selectHAKChunks(std::vector<hakChunk> chunks, const std::vector<std::string>& groups,
                                                    const std::vector<std::string>& archives) {
  const auto wanted = wantedNames(groups);
  if (!wanted.empty()) {
    std::erase_if(chunks, [&](const hakChunk& c) { return !wanted.contains(base::ToLower(base::TrimSpace(c.Config.Name))); });
  }
  return filterHAKChunksByName(std::move(chunks), archives);
}

std::vector<BuildManifestHAK> mergeSelectedManifestEntries(const std::optional<BuildManifest>& previous,
                                                           std::vector<BuildManifestHAK> built) {
  std::vector<BuildManifestHAK> out;
  std::vector<char> placed(built.size());
  if (previous) {
    out.reserve(previous->HAKs.size() + built.size());
    for (const auto& e : previous->HAKs) {
      auto it = std::find_if(built.begin(), built.end(), [&](const BuildManifestHAK& b) { return b.Name == e.Name; });
      if (it == built.end()) {
        out.push_back(e);
        continue;
      }
      const size_t k = static_cast<size_t>(it - built.begin());
      if (!placed[k]) out.push_back(std::move(*it));
      placed[k] = 1;
    }
  }
  for (size_t k = 0; k < built.size(); ++k) {
    if (!placed[k]) out.push_back(std::move(built[k]));
  }
  return out;
}

std::vector<std::string> resolveModuleHAKOrder(const project::Project& proj, const std::vector<hakChunk>& chunks) {
  const auto& order = proj.Config->Module.HAKOrder;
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
  constexpr std::string_view kGroup = project::kHAKOrderGroupPrefix;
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
