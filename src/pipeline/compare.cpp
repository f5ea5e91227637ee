// Compare with built archives: every resource the current sources would
// produce against what the module and HAK archives hold.
//
// Nothing is held whole: GFF sources are kept as the SHA-256 of their
// canonical compact JSON, archives are read by index and payload, GFF
// payloads are decoded one at a time, and raw files are compared with their
// payloads in slices. The comparisons run on a few workers; their outcomes
// are taken in key order, so messages keep the order of a one-by-one run.
#include "pipeline/compare.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "base/digest.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/held_dir.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/workpool.hpp"
#include "erf/erf.hpp"
#include "gff/binary.hpp"
#include "gff/json.hpp"
#include "pipeline/manifest.hpp"
#include "pipeline/module.hpp"
#include "pipeline/resources.hpp"
#include "project/project.hpp"

namespace kilncraft::pipeline {

using base::Errorf;
using base::Fail;
namespace fp = base::path;

namespace {

// Resource types compared as GFF documents.
bool isDocumentType(std::string_view ext) {
  static const std::set<std::string_view> types = {"are", "dlg", "fac", "gic", "git", "ifo", "itp", "jrl", "utc",
                                                   "utd", "ute", "uti", "utm", "utp", "uts", "utt", "utw"};
  return types.contains(ext);
}

// Lower-case name, ".", lower-case extension without its dot.
std::string resourceKey(std::string_view name, std::string_view ext) {
  if (ext.starts_with('.')) ext.remove_prefix(1);
  return base::ToLower(name) + "." + base::ToLower(ext);
}

using digest = std::array<uint8_t, base::Sha256::kSize>;

digest sha256(std::string_view data) {
  base::Sha256 h;
  h.Update(data);
  return h.Sum();
}

// One expected resource: a GFF source as the digest of its compact JSON, or
// a raw file to compare by its bytes.
struct resourceExpectation {
  bool gffJSON = false;
  digest sum{};      // gffJSON
  std::string path;  // raw
  const base::HeldTree* tree = nullptr;  // raw: the tree `path` is read through
  int64_t size = 0;  // raw
};

// ---------------------------------------------------------------- staleness

struct newestFile {
  int64_t mtime = 0;
  std::string path;
};

base::Status newestOf(const base::HeldTree* tree, const std::string& dir, const std::vector<std::string>& files,
                      std::optional<newestFile>& out) {
  for (const auto& rel : files) {
    const std::string path = fp::Join(dir, rel);
    auto info = tree != nullptr ? tree->Root().Stat(path, /*follow=*/true) : base::Stat(path);
    if (!info) return Fail(Errorf("stat source %s: %w", path, info.error()));
    if (!out || info->mtime_ns > out->mtime) out = newestFile{info->mtime_ns, path};
  }
  return {};
}

base::Error staleError(const std::string& path) {
  return Errorf("built archives are older than source file %s; run kilncraft module build or kilncraft hak build "
                "before compare",
                path);
}

// A built archive that cannot be looked at; one that is not there says
// which command builds it.
base::Error archiveStatError(const std::string& path, const base::Error& err, std::string_view builder) {
  if (!base::IsNotExist(err)) return Errorf("stat archive %s: %w", path, err);
  return Errorf("stat archive %s: %w\nhint: the archive is built by %s", path, err, builder);
}

// Sources and scripts must not be newer than the module archive; assets not
// newer than the HAK manifest (every HAK build rewrites it, while unchanged
// archives keep their times), or without one than the oldest HAK archive.
// Equal times pass.
base::Status ensureBuildIsCurrent(const project::Project& proj, const std::string& module,
                                  const std::vector<std::string>& haks) {
  auto mod = base::Stat(module);
  if (!mod) return Fail(archiveStatError(module, mod.error(), "`kilncraft module build`"));
  std::optional<int64_t> oldestHAK;
  for (const auto& path : haks) {
    auto info = base::Stat(path);
    if (!info) {
      return Fail(archiveStatError(path, info.error(), "`kilncraft hak build` (a `--plan-only` run builds none)"));
    }
    if (!oldestHAK || info->mtime_ns < *oldestHAK) oldestHAK = info->mtime_ns;
  }
  const auto& inv = proj.Inventory;
  std::optional<newestFile> source;
  if (auto st = newestOf(proj.SourceTree.get(), proj.SourceDir(), inv.SourceFiles, source); !st) return st;
  if (auto st = newestOf(proj.SourceTree.get(), proj.SourceDir(), inv.ScriptFiles, source); !st) return st;
  if (source && source->mtime > mod->mtime_ns) return Fail(staleError(source->path));

  std::optional<newestFile> asset;
  if (auto st = newestOf(proj.AssetsTree.get(), proj.AssetsDir(), inv.AssetFiles, asset); !st) return st;
  if (!asset) return {};
  std::optional<int64_t> assetsBuilt = oldestHAK;
  const std::string manifest = proj.HAKManifestPath();
  if (auto info = base::Stat(manifest)) {
    assetsBuilt = info->mtime_ns;
  } else if (!base::IsNotExist(info.error())) {
    return Fail(Errorf("stat manifest %s: %w", manifest, info.error()));
  }
  if (assetsBuilt && asset->mtime > *assetsBuilt) return Fail(staleError(asset->path));
  return {};
}

// ---------------------------------------------------------------- expectations

using expectationMap = std::map<std::string, resourceExpectation>;

base::Result<std::pair<std::string, resourceExpectation>> sourceExpectation(const base::HeldTree* tree,
                                                                            const std::string& path,
                                                                            const std::vector<std::string>& haks,
                                                                            const paletteProjection& projection) {
  auto split = splitSourceName(path);
  if (!split) return Fail(split.error());
  const auto& [resref, ext] = *split;
  auto data = base::ReadTreeFile(tree, path);
  if (!data) return Fail(Errorf("read %s: %w", path, data.error()));
  auto doc = gff::DocumentFromJSON(*data);
  if (!doc) return Fail(Errorf("parse gff json %s: %w", path, doc.error()));
  if (ext == ".ifo" && resref == "module" && !haks.empty()) setModuleHAKList(*doc, haks);
  if (ext == ".itp" && isPaletteProjectionResref(resref)) {
    auto it = projection.find(resref);
    projectPaletteDocument(*doc, it == projection.end() ? nullptr : &it->second);
  }
  auto json = gff::MarshalJSON(*doc);
  if (!json) return Fail(Errorf("marshal canonical gff json %s: %w", path, json.error()));
  resourceExpectation e;
  e.gffJSON = true;
  e.sum = sha256(*json);
  return std::pair{resourceKey(resref, ext), std::move(e)};
}

base::Result<std::pair<std::string, resourceExpectation>> rawExpectation(const base::HeldTree* tree,
                                                                         const std::string& path) {
  base::FileInfo info;
  auto fd = base::OpenTreeFile(tree, path, &info);
  if (!fd) return Fail(Errorf("read %s: %w", path, fd.error()));
  const std::string name = fp::Base(path);
  const std::string ext = fp::Ext(name);
  resourceExpectation e;
  e.path = path;
  e.tree = tree;
  e.size = info.size;
  return std::pair{resourceKey(std::string_view(name).substr(0, name.size() - ext.size()), ext), std::move(e)};
}

// `haks`: the module's HAK list.
base::Result<expectationMap> expectedResources(const project::Project& proj, const std::vector<std::string>& haks) {
  auto projection = collectPaletteDescriptors(proj);
  if (!projection) return Fail(projection.error());

  const auto& inv = proj.Inventory;
  const std::string sourceDir = proj.SourceDir();
  const std::string assetsDir = proj.AssetsDir();
  const size_t nSources = inv.SourceFiles.size();
  const size_t nScripts = inv.ScriptFiles.size();
  std::vector<std::optional<base::Result<std::pair<std::string, resourceExpectation>>>> found(
      nSources + nScripts + inv.AssetFiles.size());
  base::RunPool(found.size(), base::FileWorkers(), [&](size_t i) {
    if (i < nSources) {
      found[i] = sourceExpectation(proj.SourceTree.get(), fp::Join(sourceDir, inv.SourceFiles[i]), haks, *projection);
    } else if (i < nSources + nScripts) {
      found[i] = rawExpectation(proj.SourceTree.get(), fp::Join(sourceDir, inv.ScriptFiles[i - nSources]));
    } else {
      found[i] = rawExpectation(proj.AssetsTree.get(), fp::Join(assetsDir, inv.AssetFiles[i - nSources - nScripts]));
    }
  });
  expectationMap out;
  for (auto& f : found) {
    if (!*f) return Fail(f->error());
    out[std::move((*f)->first)] = std::move((*f)->second);  // a later file of the same key wins
  }
  return out;
}

// ---------------------------------------------------------------- archives

struct openArchive {
  std::string path;
  std::unique_ptr<erf::FileReaderAt> reader;
};

struct builtEntry {
  size_t archive = 0;
  erf::IndexEntry entry;
  std::string ext;  // the type's extension
};

// The resources of the built archives. Those of a type with an extension
// are known by their key; the others (no source makes them, so they are
// always extra) by lower-case name and type number, apart, so that no key
// of a source can ever meet them.
struct builtIndex {
  std::map<std::string, builtEntry> typed;
  std::set<std::pair<std::string, uint16_t>> untyped;
};

// Opens an archive and indexes its resources into `index` (a later entry of
// the same key replaces an earlier one).
base::Status indexArchive(const std::string& path, std::vector<openArchive>& archives, builtIndex& index) {
  auto reader = erf::FileReaderAt::Open(path);
  if (!reader) return Fail(Errorf("open archive %s: %w", path, reader.error()));
  auto idx = erf::ReadIndex(**reader, (*reader)->size());
  if (!idx) return Fail(Errorf("read archive %s: %w", path, idx.error()));
  const size_t at = archives.size();
  archives.push_back(openArchive{path, std::move(*reader)});
  for (erf::IndexEntry& e : idx->Entries) {
    auto ext = erf::ExtensionForResourceType(e.Type);
    if (!ext) {
      index.untyped.emplace(base::ToLower(e.Name), e.Type);
      continue;
    }
    std::string key = resourceKey(e.Name, *ext);
    index.typed[std::move(key)] = builtEntry{at, std::move(e), std::move(*ext)};
  }
  return {};
}

// What is left in the index once every expected key took its entry, in
// byte order: the keys, and "name (resource type N)" for the untyped.
std::vector<std::string> extraResources(const builtIndex& index) {
  std::vector<std::string> out;
  for (const auto& [key, built] : index.typed) out.push_back(key);
  for (const auto& [name, type] : index.untyped) out.push_back(base::Sprintf("%s (resource type %d)", name, type));
  std::sort(out.begin(), out.end());
  return out;
}

// ---------------------------------------------------------------- comparing

constexpr size_t kSlice = 1 << 20;

// Streams the file's bytes through `take` slice by slice; the file's total
// length is returned.
template <class Take>
base::Result<int64_t> streamFile(const base::HeldTree* tree, const std::string& path, std::vector<char>& buf,
                                 Take take) {
  auto fd = base::OpenTreeFile(tree, path, nullptr);
  if (!fd) return Fail(Errorf("read %s: %w", path, fd.error()));
  int64_t total = 0;
  for (;;) {
    auto n = base::ReadUpTo(fd->get(), path, buf);
    if (!n) return Fail(Errorf("read %s: %w", path, n.error()));
    if (*n == 0) return total;
    if (!take(std::string_view(buf.data(), *n), total)) return int64_t{-1};
    total += static_cast<int64_t>(*n);
  }
}

// True when the file holds exactly `bytes`.
base::Result<bool> fileEquals(const resourceExpectation& want, std::string_view bytes, std::vector<char>& buf) {
  auto total = streamFile(want.tree, want.path, buf, [&](std::string_view part, int64_t at) {
    return static_cast<size_t>(at) + part.size() <= bytes.size() && bytes.substr(at, part.size()) == part;
  });
  if (!total) return Fail(total.error());
  return *total == static_cast<int64_t>(bytes.size());
}

// True when the file holds exactly the payload of `e`.
base::Result<bool> fileEqualsPayload(const resourceExpectation& want, const openArchive& a, const erf::IndexEntry& e) {
  auto fd = base::OpenTreeFile(want.tree, want.path, nullptr);
  if (!fd) return Fail(Errorf("read %s: %w", want.path, fd.error()));
  auto equal = erf::PayloadEqualsFile(*a.reader, e, fd->get(), want.path);
  if (!equal) return Fail(Errorf("read archive %s: %w", a.path, equal.error()));
  return *equal;
}

// The SHA-256 of a payload, read slice by slice.
base::Result<digest> payloadDigest(const openArchive& a, const erf::IndexEntry& e, std::vector<char>& buf) {
  base::Sha256 h;
  auto st = erf::ReadPayloadSlices(*a.reader, e, buf, [&](std::string_view slice) {
    h.Update(slice);
    return true;
  });
  if (!st) return Fail(Errorf("read archive %s: %w", a.path, st.error()));
  return h.Sum();
}

struct comparison {
  std::optional<base::Error> err;  // a read failure stops the compare
  bool equal = false;
  std::vector<std::string> warnings;
};

// One expected resource against its archive entry. GFF types are compared
// through their compact JSON form (the raw payload when it does not decode);
// the rest byte for byte.
comparison compareEntry(const resourceExpectation& want, const builtEntry& built, const openArchive& a) {
  comparison out;
  std::vector<char> buf(kSlice);
  base::Result<bool> equal = false;
  if (isDocumentType(built.ext)) {
    auto payload = erf::ReadPayload(*a.reader, built.entry);
    if (!payload) {
      out.err = Errorf("read archive %s: %w", a.path, payload.error());
      return out;
    }
    std::string bytes = std::move(*payload);
    if (auto doc = gff::Read(bytes)) {
      if (auto json = gff::MarshalJSON(*doc)) {
        bytes = std::move(*json);
        for (const auto& label : nonUTF8TextFields(*doc)) {
          out.warnings.push_back(lossyTextWarning(a.path, built.entry.Name, built.ext, label));
        }
      }
    }
    equal = want.gffJSON ? base::Result<bool>(sha256(bytes) == want.sum)
                         : (want.size == static_cast<int64_t>(bytes.size()) ? fileEquals(want, bytes, buf)
                                                                              : base::Result<bool>(false));
  } else if (want.gffJSON) {
    auto sum = payloadDigest(a, built.entry, buf);
    equal = sum ? base::Result<bool>(*sum == want.sum) : base::Result<bool>(Fail(sum.error()));
  } else if (want.size == built.entry.Size) {
    equal = fileEqualsPayload(want, a, built.entry);
  }
  if (!equal) {
    out.err = equal.error();
  } else {
    out.equal = *equal;
  }
  return out;
}

}  // namespace

std::pair<ModuleCompareResult, base::Status> Compare(const project::Project& proj, const WarnFunc& warn) {
  ModuleCompareResult res;
  res.ModuleArchive = proj.ModuleArchivePath();
  if (!proj.Inventory.AssetFiles.empty()) {
    auto haks = manifestHAKPaths(proj);
    if (!haks) return {ModuleCompareResult{}, Fail(haks.error())};
    res.HAKArchives = std::move(*haks);
  }
  if (auto st = ensureBuildIsCurrent(proj, res.ModuleArchive, res.HAKArchives); !st) return {std::move(res), st};
  // The module's HAK list, and the archives of this configuration it names:
  // a module naming one that is not there does not match its build.
  auto manifest = loadPreviousBuildManifest(proj.HAKManifestPath(), nullptr, warn);
  if (!manifest) return {ModuleCompareResult{}, Fail(manifest.error())};
  auto haks = plannedModuleHAKOrder(proj, *manifest, warn);
  if (!haks) return {ModuleCompareResult{}, Fail(haks.error())};
  if (auto st = requireListedHAKs(proj, nullptr, *manifest, *haks); !st) return {std::move(res), st};

  std::vector<openArchive> archives;
  builtIndex index;
  if (auto st = indexArchive(res.ModuleArchive, archives, index); !st) return {ModuleCompareResult{}, st};
  auto expected = expectedResources(proj, *haks);
  if (!expected) return {ModuleCompareResult{}, Fail(expected.error())};
  for (const auto& path : res.HAKArchives) {
    if (auto st = indexArchive(path, archives, index); !st) return {ModuleCompareResult{}, st};
  }

  // Pair each expected key, in order, with its archive entry; what stays in
  // the index afterwards is extra.
  struct pairing {
    const std::string* key;
    const resourceExpectation* want;
    std::optional<builtEntry> built;  // none: missing
  };
  std::vector<pairing> pairs;
  pairs.reserve(expected->size());
  for (const auto& [key, want] : *expected) {
    pairing p{&key, &want, std::nullopt};
    if (auto it = index.typed.find(key); it != index.typed.end()) {
      p.built = std::move(it->second);
      index.typed.erase(it);
    }
    pairs.push_back(std::move(p));
  }
  std::vector<comparison> outcomes(pairs.size());
  base::RunPool(pairs.size(), base::FileWorkers(), [&](size_t i) {
    const pairing& p = pairs[i];
    if (p.built) outcomes[i] = compareEntry(*p.want, *p.built, archives[p.built->archive]);
  });

  std::vector<base::Error> differences;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const comparison& c = outcomes[i];
    if (warn) {
      for (const auto& line : c.warnings) warn(line);
    }
    if (c.err) return {ModuleCompareResult{}, Fail(*c.err)};
    if (!pairs[i].built) {
      differences.push_back(Errorf("missing resource in built archives: %s", *pairs[i].key));
    } else if (c.equal) {
      ++res.CheckedResources;
    } else {
      differences.push_back(Errorf("resource content mismatch: %s", *pairs[i].key));
    }
  }
  for (const auto& extra : extraResources(index)) {
    differences.push_back(Errorf("unexpected extra resource in built archives: %s", extra));
  }
  if (!differences.empty()) return {std::move(res), Fail(base::Join(differences))};
  return {std::move(res), {}};
}

}  // namespace kilncraft::pipeline
