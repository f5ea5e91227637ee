// Source build manifests and direct builds from a content-addressed store.
#include "pipeline/source_manifest.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "buildinfo/buildinfo.hpp"
#include "jsonio/jsonio.hpp"
#include "pipeline/assets.hpp"
#include "pipeline/hak_write.hpp"
#include "pipeline/internal.hpp"
#include "pipeline/manifest.hpp"
#include "pipeline/plan.hpp"
#include "pipeline/resources.hpp"
#include "project/project.hpp"

namespace kilncraft::pipeline {

using base::Errorf;
using base::Fail;
namespace fp = base::path;
using Json = nlohmann::json;

namespace {

// Runs `fn` on the member `name` of `obj` when it is there.
template <class Fn>
base::Status member(const Json& obj, std::string_view name, Fn&& fn) {
  // An absent member is a success and leaves the target untouched, so the defaults in the structs
  // decide what a missing field means. `fn` runs for a JSON null too, so null is its business.
  if (const Json* v = jsonio::Member(obj, name); v) return fn(*v);
  return {};
}

// Fills `h` member by member and stops at the first one of the wrong type, so on failure `h` may
// be half filled and the caller must drop it. Member names that are not asked for here are
// ignored.
base::Status decodeSourceHAK(const Json& v, SourceManifestHAK& h) {
  // A null list element passes as an entry with default fields. The caller still appends it, and
  // its blank name is what validateDirectSourceManifest later refuses.
  if (v.is_null()) return {};
  if (!v.is_object()) {
    return Fail(jsonio::TypeError(jsonio::KindWord(v), "pipeline.SourceManifestHAK", "SourceBuildManifest.haks"));
  }
  base::Status st;
  if (st = member(v, "name", [&](const Json& m) { return jsonio::GetString(m, h.Name, "SourceManifestHAK.name"); }); !st)
    return st;
  if (st = member(v, "group", [&](const Json& m) { return jsonio::GetString(m, h.Group, "SourceManifestHAK.group"); });
      !st)
    return st;
  if (st = member(v, "priority",
                  [&](const Json& m) { return jsonio::GetInt(m, h.Priority, "SourceManifestHAK.priority"); });
      !st)
    return st;
  if (st = member(v, "max_bytes",
                  [&](const Json& m) { return jsonio::GetInt64(m, h.MaxBytes, "SourceManifestHAK.max_bytes"); });
      !st)
    return st;
  if (st = member(v, "optional",
                  [&](const Json& m) { return jsonio::GetBool(m, h.Optional, "SourceManifestHAK.optional"); });
      !st)
    return st;
  if (st = member(v, "assets",
                  [&](const Json& m) { return jsonio::GetStrings(m, h.Assets, "SourceManifestHAK.assets"); });
      !st)
    return st;
  return member(v, "build_key",
                [&](const Json& m) { return jsonio::GetString(m, h.BuildKey, "SourceManifestHAK.build_key"); });
}

// Checks JSON types only. Rules about the values, such as the schema number, digests and paths,
// belong to validateDirectSourceManifest, so a decoded manifest is not yet fit to build from.
base::Result<SourceBuildManifest> decodeSourceBuildManifest(std::string_view bytes) {
  auto doc = jsonio::Parse(bytes);
  if (!doc) return Fail(doc.error());
  SourceBuildManifest m;
  // A document that is just null decodes to an empty manifest. Its Schema stays 0, which
  // validation refuses because it accepts only 1.
  if (doc->is_null()) return m;
  if (!doc->is_object()) return Fail(jsonio::TypeError(jsonio::KindWord(*doc), "pipeline.SourceBuildManifest"));
  const Json& o = *doc;
  base::Status st;
  if (st = member(o, "schema", [&](const Json& v) { return jsonio::GetInt(v, m.Schema, "SourceBuildManifest.schema"); });
      !st)
    return Fail(st.error());
  if (st = member(o, "builder_id",
                  [&](const Json& v) { return jsonio::GetString(v, m.BuilderID, "SourceBuildManifest.builder_id"); });
      !st)
    return Fail(st.error());
  if (st = member(o, "module_haks",
                  [&](const Json& v) {
                    return jsonio::GetStrings(v, m.ModuleHAKs, "SourceBuildManifest.module_haks");
                  });
      !st)
    return Fail(st.error());
  // Null counts as absent here, while any other value that is not an array is an error.
  if (const Json* v = jsonio::Member(o, "haks"); v && !v->is_null()) {
    if (!v->is_array()) {
      return Fail(jsonio::TypeError(jsonio::KindWord(*v), "[]pipeline.SourceManifestHAK", "SourceBuildManifest.haks"));
    }
    for (const auto& e : *v) {
      SourceManifestHAK h;
      if (st = decodeSourceHAK(e, h); !st) return Fail(st.error());
      m.HAKs.push_back(std::move(h));
    }
  }
  if (const Json* v = jsonio::Member(o, "asset_sources"); v && !v->is_null()) {
    if (!v->is_object()) {
      return Fail(jsonio::TypeError(jsonio::KindWord(*v), "map[string]pipeline.SourceAsset",
                                    "SourceBuildManifest.asset_sources"));
    }
    for (const auto& [k, a] : v->items()) {
      SourceAsset src;
      // A null value still creates the map entry, with an empty digest and size 0. The path then
      // counts as having a source, and it is left to validation to judge the digest.
      if (!a.is_null()) {
        if (!a.is_object()) {
          return Fail(jsonio::TypeError(jsonio::KindWord(a), "pipeline.SourceAsset", "SourceBuildManifest.asset_sources"));
        }
        if (st = member(a, "sha256", [&](const Json& x) { return jsonio::GetString(x, src.SHA256, "SourceAsset.sha256"); });
            !st)
          return Fail(st.error());
        if (st = member(a, "size_bytes",
                        [&](const Json& x) { return jsonio::GetInt64(x, src.SizeBytes, "SourceAsset.size_bytes"); });
            !st)
          return Fail(st.error());
      }
      m.AssetSources[k] = std::move(src);
    }
  }
  return m;
}

// "--hak A --archive B": a selection as given, blank names left out.
std::string describeSelection(const std::vector<std::string>& groups, const std::vector<std::string>& archives) {
  std::vector<std::string> parts;
  for (const auto& g : groups) {
    if (!base::IsBlank(g)) parts.push_back("--hak " + g);
  }
  for (const auto& a : archives) {
    if (!base::IsBlank(a)) parts.push_back("--archive " + a);
  }
  return base::JoinStrings(parts, " ");
}

// The hint line naming what a source manifest's entries offer a selection:
// their groups and archive names, each once, in file order.
template <class Entry>
std::string selectableHint(std::string_view path, const std::vector<Entry>& entries) {
  // Linear searches keep the names in file order, which a sorted or hashed set would lose. The
  // cost grows with entries times distinct names, which matters only for very long manifests.
  std::vector<std::string> groups, names;
  for (const auto& e : entries) {
    if (std::find(groups.begin(), groups.end(), e.Group) == groups.end()) groups.push_back(e.Group);
    if (std::find(names.begin(), names.end(), e.Name) == names.end()) names.push_back(e.Name);
  }
  const auto list = [](const std::vector<std::string>& v) { return v.empty() ? "none" : base::JoinStrings(v, ", "); };
  return base::Sprintf("hint: source manifest %s: groups: %s; archives: %s (--hak selects the archives of a group "
                       "that is a configured HAK, --archive an archive by name)",
                       path, list(groups), list(names));
}

template <class Entry>
base::Status checkSelection(std::string_view path, const std::vector<Entry>& entries,
                            const std::vector<std::string>& groups, const std::vector<std::string>& archives) {
  if (!isSelectiveHAKBuild(groups, archives)) return {};
  std::vector<hakChunk> layout;
  layout.reserve(entries.size());
  for (const auto& e : entries) {
    hakChunk c;
    c.Name = e.Name;
    c.Config.Name = e.Group;
    layout.push_back(std::move(c));
  }
  // Each archive name is tried alone: a selection that keeps no archive is
  // refused as such; one that keeps some but names an archive the file
  // lacks, as the selection itself refuses it (unknown hak archive).
  auto inGroups = selectHAKChunks(layout, groups, {});
  // A group selection that fails counts as one that keeps nothing. Its own error is dropped in
  // favour of the one below, which lists what the file offers.
  bool any = inGroups && !inGroups->empty();
  // Archive names are tried only against what the groups kept. Say the groups keep just archive a:
  // naming b alone leaves `any` false and gets the hint, while naming a and x leaves it true
  // because a matches, and x is then judged by the full selection at the end.
  if (any && isSelectiveHAKBuild({}, archives)) {
    any = std::any_of(archives.begin(), archives.end(), [&](const std::string& name) {
      if (base::IsBlank(name)) return false;
      auto one = filterHAKChunksByName(*inGroups, {name});
      return one && !one->empty();
    });
  }
  if (!any) {
    return Fail(Errorf("%s selects none of the archives of source manifest %s\n%s",
                       describeSelection(groups, archives), path, selectableHint(path, entries)));
  }
  // This is the last use of `layout`, so it can be moved; the earlier call had to leave it intact.
  // The kept chunks are thrown away, since only the error matters here.
  if (auto kept = selectHAKChunks(std::move(layout), groups, archives); !kept) return Fail(kept.error());
  return {};
}

}  // namespace

base::Status checkSourceManifestSelection(std::string_view path, const std::vector<BuildManifestHAK>& entries,
                                          const std::vector<std::string>& groups,
                                          const std::vector<std::string>& archives) {
  return checkSelection(path, entries, groups, archives);
}

base::Status checkSourceManifestSelection(std::string_view path, const std::vector<SourceManifestHAK>& entries,
                                          const std::vector<std::string>& groups,
                                          const std::vector<std::string>& archives) {
  return checkSelection(path, entries, groups, archives);
}

// Picks the decoder by the form of the file, as a build does. The direct form is decoded but not
// validated, so a hint can be given even for a manifest that a build would refuse.
base::Result<std::string> sourceManifestSelectionHint(const std::string& path) {
  auto data = base::ReadFile(path);
  if (!data) return Fail(Errorf("read source manifest %s: %w", path, data.error()));
  if (hasAssetSources(*data)) {
    auto m = decodeSourceBuildManifest(*data);
    if (!m) return Fail(Errorf("parse source manifest %s: %w", path, m.error()));
    return selectableHint(path, m->HAKs);
  }
  auto m = decodeBuildManifest(*data);
  if (!m) return Fail(Errorf("parse source manifest %s: %w", path, m.error()));
  return selectableHint(path, m->HAKs);
}

// Text that does not parse gives false rather than an error, so callers treat it as a plain
// manifest. An empty asset_sources object gives true, and a null one gives false.
bool hasAssetSources(std::string_view bytes) {
  auto doc = jsonio::Parse(bytes);
  if (!doc || !doc->is_object()) return false;
  const Json* v = jsonio::Member(*doc, "asset_sources");
  return v != nullptr && v->is_object();
}

// Has three outcomes: an error when the file cannot be read or decoded, an empty optional when
// there is no direct manifest, and otherwise the manifest. The manifest comes back unvalidated;
// collectDirectSourceResources does that before using it.
base::Result<std::optional<SourceBuildManifest>> loadDirectSourceManifest(const std::string& path) {
  if (base::IsBlank(path)) return std::optional<SourceBuildManifest>{};
  auto data = base::ReadFile(path);
  if (!data) return Fail(Errorf("read source manifest %s: %w", path, data.error()));
  // Malformed JSON also leaves by this line, without an error, because hasAssetSources is false
  // for it. A caller that goes on to the plain form must be ready for text that does not decode.
  if (!hasAssetSources(*data)) return std::optional<SourceBuildManifest>{};
  auto m = decodeSourceBuildManifest(*data);
  if (!m) return Fail(Errorf("parse source manifest %s: %w", path, m.error()));
  return std::optional<SourceBuildManifest>(std::move(*m));
}

// Accepts only a relative path with forward slashes that is already in its cleaned form. One file
// thus has one spelling, which lets validateDirectSourceManifest find duplicates and look up
// sources by comparing plain strings.
bool validLogicalAssetPath(std::string_view path) {
  if (path.empty() || fp::IsAbs(path) || path.find('\\') != std::string_view::npos) return false;
  if (fp::Clean(path) != path) return false;
  // These forms are already clean, so the comparison above lets them through and they need their
  // own test. The slash in "../" matters: a file named "..x" is a legal path, "../x" is not.
  return path != "." && path != ".." && !path.starts_with("../");
}

// Makes the listed assets and the asset_sources keys match one to one: the first loop requires a
// source for each listed path, the second a listing for each source. collectDirectSourceResources
// relies on this when it looks up sources without checking.
base::Status validateDirectSourceManifest(const SourceBuildManifest& m) {
  if (m.Schema != 1) return Fail(Errorf("unsupported source manifest schema %d", m.Schema));
  const std::string expected = buildinfo::String();
  // The match is exact, so a manifest made by a different build of the tool is refused, even when
  // its schema is the same.
  if (m.BuilderID != expected) {
    return Fail(Errorf("source manifest builder_id %q does not match builder %q", m.BuilderID, expected));
  }
  if (m.ModuleHAKs.empty()) return Fail(base::Error::New("source manifest module_haks is empty"));
  std::unordered_set<std::string> listed;
  for (const auto& h : m.HAKs) {
    if (base::IsBlank(h.Name)) return Fail(base::Error::New("source manifest hak has empty name"));
    // The name becomes the archive's file name.
    if (!checkHAKName(h.Name)) return Fail(Errorf("source manifest hak has unsafe name %q", h.Name));
    for (const auto& p : h.Assets) {
      if (!validLogicalAssetPath(p)) return Fail(Errorf("source manifest hak %s has invalid asset path %q", h.Name, p));
      // `listed` spans all archives, so a path repeated within one archive is refused here as well
      // as one shared by two.
      if (!listed.insert(p).second) return Fail(Errorf("source manifest asset %q referenced by more than one hak", p));
      auto it = m.AssetSources.find(p);
      if (it == m.AssetSources.end()) {
        return Fail(Errorf("source manifest hak %s asset %q has no asset_sources entry", h.Name, p));
      }
      if (!isSHA256Hex(it->second.SHA256)) {
        return Fail(Errorf("source manifest asset %q has invalid sha256 %q", p, it->second.SHA256));
      }
      // Zero is allowed, as an empty file is a legitimate asset.
      if (it->second.SizeBytes < 0) {
        return Fail(Errorf("source manifest asset %q has negative size %d", p, it->second.SizeBytes));
      }
    }
  }
  for (const auto& [p, src] : m.AssetSources) {
    // Listed paths have all passed this same test, so an invalid key could never be found in
    // `listed`. Testing the path first gives the more precise error.
    if (!validLogicalAssetPath(p)) return Fail(Errorf("source manifest asset_sources has invalid path %q", p));
    if (!listed.contains(p)) return Fail(Errorf("source manifest asset_sources entry %q is not referenced by any hak", p));
  }
  return {};
}

// Blobs sit two directory levels deep, named by the first two pairs of digest characters: a digest
// beginning "abcd" lies at root/sha256/ab/cd/ under its full digest. The digest must be checked
// before it is cut up, since substr throws when its start lies past the end.
base::Result<std::string> contentAddressedBlobPath(std::string_view root, std::string_view digest) {
  if (base::IsBlank(root)) return Fail(base::Error::New("content-addressed root is required"));
  if (!isSHA256Hex(digest)) return Fail(Errorf("invalid content-addressed sha256 %q", digest));
  return fp::Join(root, "sha256", digest.substr(0, 2), digest.substr(2, 2), digest);
}

// Turns each listed path into a resource backed by its blob. Only the blob's presence and size are
// checked here; its contents are not read, and the declared digest travels on in ExpectedSHA256.
base::Result<std::vector<assetResource>> collectDirectSourceResources(const SourceBuildManifest& m,
                                                                      std::string_view root) {
  if (auto st = validateDirectSourceManifest(m); !st) return Fail(st.error());
  // Checked ahead of the loop so that a manifest without assets fails too, and so that the error
  // names the option to set.
  if (base::IsBlank(root)) return Fail(base::Error::New("content-addressed source manifest requires --content-addressed-root"));
  std::vector<assetResource> out;
  for (const auto& h : m.HAKs) {
    for (const auto& p : h.Assets) {
      const SourceAsset& src = m.AssetSources.at(p);
      // Splits the file name into resource name and extension. For "tex/Wall.TGA", `last` is
      // "Wall.TGA", `dot` is 4, `ext` is ".TGA" with its dot, and the resource is named "wall".
      // Without a dot the extension is empty and the whole file name is the name. The views point
      // into `p`, which the manifest keeps alive.
      std::string_view last = std::string_view(p).substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
      size_t dot = last.rfind('.');
      std::string_view ext = dot == std::string_view::npos ? std::string_view() : last.substr(dot);
      auto type = erf::ResourceTypeForExtension(ext);
      if (!type) return Fail(Errorf("unsupported HAK resource extension %q for %s", ext, p));
      auto blob = contentAddressedBlobPath(root, src.SHA256);
      if (!blob) return Fail(blob.error());
      auto info = base::Stat(*blob);
      if (!info) return Fail(Errorf("missing source blob for %s: %w", p, info.error()));
      // Compares sizes before anything is written, which catches a truncated blob without hashing
      // it.
      if (info->size != src.SizeBytes) {
        return Fail(Errorf("source blob size mismatch for %s: expected %d, got %d", p, src.SizeBytes, info->size));
      }
      assetResource a;
      a.Rel = p;
      a.Resource.Name = base::ToLower(last.substr(0, dot == std::string_view::npos ? last.size() : dot));
      a.Resource.Type = *type;
      a.Resource.SourcePath = *blob;
      a.Resource.Size = src.SizeBytes;
      a.Resource.ExpectedSHA256 = src.SHA256;
      // Two sizes are kept: Resource.Size is the payload alone, while this one adds the archive
      // overhead of a single entry.
      a.Size = detail::addSizes(src.SizeBytes, erf::ArchiveOverhead(1));
      a.ContentID = "sha256:" + src.SHA256;
      out.push_back(std::move(a));
    }
  }
  // Resources with equal keys keep their manifest order, so the result is the same on each run.
  // The order inside an archive does not come from here: chunksFromManifest follows each entry's
  // own list.
  std::stable_sort(out.begin(), out.end(), [](const assetResource& a, const assetResource& b) {
    return compareResourceKeys(a.Resource, b.Resource) < 0;
  });
  return out;
}

// Rebuilds the chunks exactly as the entries lay them out, without splitting or moving assets;
// MaxBytes is copied but not enforced here. The index holds pointers into `assets`, which must
// stay unchanged during the call, and the chunks receive copies. If two assets share a path, the
// later one wins.
base::Result<std::vector<hakChunk>> chunksFromManifest(const std::vector<assetResource>& assets,
                                                       const std::vector<BuildManifestHAK>& entries) {
  std::unordered_map<std::string, const assetResource*> byRel;
  byRel.reserve(assets.size());
  for (const auto& a : assets) byRel[base::path::Slashed(a.Rel)] = &a;
  std::vector<hakChunk> out;
  out.reserve(entries.size());
  for (size_t j = 0; j < entries.size(); ++j) {
    const BuildManifestHAK& e = entries[j];
    if (auto st = checkHAKName(e.Name); !st) return Fail(st.error());
    hakChunk c;
    c.Name = e.Name;
    c.Config.Name = e.Group;
    c.Config.Priority = e.Priority;
    c.Config.MaxBytes = e.MaxBytes;
    c.Config.Optional = e.Optional;
    c.Index = static_cast<int>(j);
    c.Assets.reserve(e.Assets.size());
    for (const auto& listed : e.Assets) {
      auto it = byRel.find(base::path::Slashed(listed));
      if (it == byRel.end()) {
        // Listed paths are relative to the assets tree; one that leads out
        // of it is never collected, whether or not a file is there.
        const std::string cleaned = fp::Clean(fp::Slashed(listed));
        // Both branches refuse the asset; only the message differs. For example, "a/../../x"
        // cleans to "../x" and is reported as lying outside the tree, while "a/x" is reported as
        // missing.
        if (fp::IsAbs(cleaned) || cleaned == ".." || cleaned.starts_with("../")) {
          return Fail(Errorf("source manifest references asset %s in archive %s, which lies outside the assets tree",
                             listed, e.Name));
        }
        return Fail(Errorf("source manifest references missing asset %s in archive %s", listed, e.Name));
      }
      c.Assets.push_back(*it->second);
    }
    c.Size = chunkArchiveSize(c.Assets);
    // Distinct paths can still collide as resources, because directories are dropped and names
    // lowercased: "a/wall.tga" and "b/Wall.tga" both become "wall" of the same type. Comparing
    // paths does not show that.
    if (auto st = ensureUniqueChunkResources(c); !st) return Fail(st.error());
    out.push_back(std::move(c));
  }
  return out;
}

// Converts direct entries to the plain form so that both kinds of manifest go through one layout
// routine. BuildKey is left behind.
base::Result<std::vector<hakChunk>> chunksFromSourceManifest(const std::vector<assetResource>& assets,
                                                             const std::vector<SourceManifestHAK>& haks) {
  std::vector<BuildManifestHAK> entries;
  entries.reserve(haks.size());
  for (const auto& h : haks) {
    BuildManifestHAK e;
    e.Name = h.Name;
    e.Group = h.Group;
    e.Priority = h.Priority;
    e.MaxBytes = h.MaxBytes;
    e.Optional = h.Optional;
    e.Assets = h.Assets;
    entries.push_back(std::move(e));
  }
  return chunksFromManifest(assets, entries);
}

// A manifest that lists no assets gives an empty set in Paths, which is not the same as no set at
// all: the latter means no manifest was given. The paths have their slashes normalised but are
// neither cleaned nor validated here.
base::Result<sourceManifestAssetSet> loadSourceManifestAssetSet(const std::string& path) {
  sourceManifestAssetSet out;
  if (base::IsBlank(path)) return out;
  auto data = base::ReadFile(path);
  if (!data) return Fail(Errorf("read source manifest %s: %w", path, data.error()));
  auto m = decodeBuildManifest(*data);
  if (!m) return Fail(Errorf("parse source manifest %s: %w", path, m.error()));
  std::set<std::string> paths;
  for (const auto& e : m->HAKs) {
    for (const auto& a : e.Assets) paths.insert(base::path::Slashed(a));
  }
  out.Paths = std::move(paths);
  out.Manifest = std::move(*m);
  return out;
}

namespace {

// Collects the names of the whole manifest, not of a selection, so a clash between two archives is
// refused even when a run would build only one of them.
template <class Entries>
base::Status checkSourceManifestArchives(const project::Project& proj, const Entries& haks) {
  std::vector<std::string> names;
  for (const auto& h : haks) {
    if (!base::IsBlank(h.Name) && checkHAKName(h.Name)) names.push_back(h.Name);
  }
  return checkArchiveOutputs(proj, names, "source manifest hak");
}

}  // namespace

base::Status checkSourceManifestOutputs(const project::Project& proj, const SourceBuildManifest& m) {
  return checkSourceManifestArchives(proj, m.HAKs);
}

base::Status checkSourceManifestOutputs(const project::Project& proj, const BuildManifest& m) {
  return checkSourceManifestArchives(proj, m.HAKs);
}

// Validates and collects, lays out, selects, then writes the archives and last the manifest. With
// `write` false the archives are skipped, but the HAK manifest is still written and WrittenHAKs
// stays 0.
base::Result<BuildResult> buildDirectHAKs(const project::Project& proj, const base::HeldDir& build,
                                          const ProgressFunc& progress, bool write, const SourceBuildManifest& m,
                                          const BuildHAKsOptions& opts) {
  auto say = [&](std::string_view line) {
    if (progress) progress(line);
  };
  BuildResult res;
  say("Collecting asset resources...");
  // Works on the entire manifest even for a selective build, so a missing blob of an unselected
  // archive fails the run, and HAKAssets counts all assets rather than the selected ones.
  auto assets = collectDirectSourceResources(m, opts.ContentAddressedRoot);
  if (!assets) return Fail(assets.error());
  res.HAKAssets = static_cast<int64_t>(assets->size());

  say("Planning HAK chunks...");
  auto planned = chunksFromSourceManifest(*assets, m.HAKs);
  if (!planned) return Fail(planned.error());
  // Must come before selectHAKChunks, so that a selection matching nothing gets the error with the
  // hint. The manifest path serves only for the message.
  if (auto st = checkSourceManifestSelection(opts.SourceManifest, m.HAKs, opts.HAKs, opts.Archives); !st) {
    return Fail(st.error());
  }
  auto chunks = selectHAKChunks(std::move(*planned), opts.HAKs, opts.Archives);
  if (!chunks) return Fail(chunks.error());
  // Entry names may repeat in the manifest; archive files may not.
  if (auto st = checkDistinctArchivePaths(proj, *chunks); !st) return Fail(st.error());

  BuildManifest manifest;
  // Taken whole even when only some archives are built, since the module's list does not depend on
  // the selection.
  manifest.ModuleHAKs = m.ModuleHAKs;
  for (const auto& c : *chunks) manifest.HAKs.push_back(buildManifestEntry(c));
  // One that does not decode vouches for nothing, and a selective build
  // then has no other entries to keep; one that cannot be read (what stands
  // there no file among them) is said as such.
  auto loaded = loadPreviousBuildManifest(proj.HAKManifestPath(), &build, opts.Warn);
  if (!loaded && buildManifestUnreadable(loaded.error())) {
    return Fail(loaded.error());
  }
  // Past the check above, a failed load can only be one that did not decode, and it is treated
  // like having no previous manifest.
  const std::optional<BuildManifest> previous = loaded ? std::move(*loaded) : std::nullopt;
  // A full build replaces the list of entries outright. Only a selective one merges, because its
  // own list lacks the archives it did not build.
  if (isSelectiveHAKBuild(opts.HAKs, opts.Archives)) {
    manifest.HAKs = mergeSelectedManifestEntries(previous, std::move(manifest.HAKs));
  }
  // The final text is settled before the first archive is written, so an encoding step never
  // stands between the last archive and its manifest.
  const std::string bytes = encodeBuildManifest(manifest);
  res.PlannedHAKs = static_cast<int64_t>(chunks->size());

  // Every archive is written afresh; until the new manifest is written,
  // the one on disk describes the archives there.
  // Each is recorded before it is published, until the new manifest names
  // it.
  ManifestDuringWrites onDisk(proj, build, previous, opts.Warn);
  if (write) {
    say("Writing HAK archives...");
    std::set<std::string> paths;
    for (const auto& c : *chunks) paths.insert(fp::Clean(proj.HAKArchivePath(c.Name)));
    // All paths are announced together before the first write, in cleaned form, so the tracker
    // knows the full set of archives this run replaces.
    onDisk.willRewrite(std::move(paths));
    const size_t n = chunks->size();
    for (size_t k = 0; k < n; ++k) {
      hakChunk& c = (*chunks)[k];
      const std::string path = proj.HAKArchivePath(c.Name);
      say(base::Sprintf("Writing HAK %d/%d: %s (%d assets)", k + 1, n, c.Name, c.Assets.size()));
      // Each archive goes through a fixed sequence: the beforePublish hook is handed to the
      // writer, and published() follows once the write succeeds. From here on, an error must be
      // returned through restoreAfter, so that the on-disk manifest is dealt with before the run
      // ends.
      if (auto st = writeChunkArchive(build, path, c, onDisk.beforePublish(path)); !st) {
        return Fail(onDisk.restoreAfter(st.error()));
      }
      if (auto st = onDisk.published(path, buildManifestEntry(c)); !st) return Fail(onDisk.restoreAfter(st.error()));
      ++res.WrittenHAKs;
      res.HAKActions.push_back({c.Name, static_cast<int64_t>(c.Assets.size()), false, path});
      res.HAKArchives.push_back(path);
    }
  }

  say("Writing HAK manifest...");
  // Comes after the last archive, so the final manifest never names one whose write is still
  // pending. A failure here goes through restoreAfter as well, since archives may already have
  // been replaced.
  if (auto st = onDisk.writeFinal(bytes); !st) return Fail(onDisk.restoreAfter(st.error()));
  res.HAKManifest = proj.HAKManifestPath();
  return res;
}

}  // namespace kilncraft::pipeline
