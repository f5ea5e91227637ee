// Module resources from their sources: each GFF JSON source is read and
// decoded once, shared by the palette projection and the encoding, and
// encoded on a worker pool; errors keep the order of a one-by-one run.
#include <memory>
#include <optional>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/held_dir.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/workpool.hpp"
#include "gff/binary.hpp"
#include "gff/json.hpp"
#include "pipeline/module.hpp"
#include "pipeline/resources.hpp"
#include "project/project.hpp"

namespace kilncraft::pipeline {

using base::Errorf;
using base::Fail;

namespace {

// Reads (through the source tree held, `tree`) and decodes one GFF JSON
// source ("read %s: %w", "parse gff json %s: %w").
base::Result<gff::Document> readSourceDocument(const base::HeldTree* tree, const std::string& path) {
  auto data = base::ReadTreeFile(tree, path);
  if (!data) return Fail(Errorf("read %s: %w", path, data.error()));
  auto doc = gff::DocumentFromJSON(*data);
  if (!doc) return Fail(Errorf("parse gff json %s: %w", path, doc.error()));
  return doc;
}

// One GFF JSON source of the inventory, split and (when wanted) decoded,
// or prepared already.
struct loadedSource {
  std::string path;
  base::Result<std::pair<std::string, std::string>> split;
  std::optional<base::Result<gff::Document>> doc;  // unset: not read, or not kept by `prepared`
  preparedSource* prepared = nullptr;              // the caller's
};

// Splits every source and reads those `want` asks for, on a worker pool.
// Sources already prepared are taken from `prepared` (their documents moved
// out), here.
template <class Want>
std::vector<loadedSource> loadSources(const project::Project& proj, Want want,
                                      std::vector<std::unique_ptr<preparedSource>>* prepared = nullptr) {
  const auto& files = proj.Inventory.SourceFiles;
  const std::string dir = proj.SourceDir();
  std::vector<loadedSource> out(files.size());
  if (prepared != nullptr && prepared->size() != files.size()) prepared = nullptr;
  std::vector<size_t> toRead;
  for (size_t i = 0; i < files.size(); ++i) {
    loadedSource& s = out[i];
    s.path = base::path::Join(dir, files[i]);
    s.split = splitSourceName(s.path);
    if (!s.split || !want(s.split->second)) continue;
    if (prepared != nullptr && (*prepared)[i]) {
      s.prepared = &*(*prepared)[i];
      if (s.prepared->doc) s.doc = std::move(*s.prepared->doc);
    } else {
      toRead.push_back(i);
    }
  }
  base::RunPool(toRead.size(), base::FileWorkers(), [&](size_t k) {
    out[toRead[k]].doc = readSourceDocument(proj.SourceTree.get(), out[toRead[k]].path);
  });
  return out;
}

bool isFactionFile(const std::string& path) { return base::ToLower(path).ends_with("repute.fac.json"); }

// True when a later step changes the decoded source: the module info takes
// the HAK list, a custom palette the projection.
bool changedLater(std::string_view resref, std::string_view ext) {
  return (ext == ".ifo" && resref == "module") || (ext == ".itp" && isPaletteProjectionResref(resref));
}

// Refuses a source or script that is a link resolving outside the project:
// the module archive is published, so it must not pick up arbitrary files.
// The inventory walk follows no links, so only the files themselves can be.
// The files are looked at on a few workers; the links found are checked in
// inventory order (sources, then scripts).
base::Status checkSourceLinks(const project::Project& proj) {
  const std::string dir = proj.SourceDir();
  const auto& sources = proj.Inventory.SourceFiles;
  const auto& scripts = proj.Inventory.ScriptFiles;
  const auto pathOf = [&](size_t i) {
    return base::path::Join(dir, i < sources.size() ? sources[i] : scripts[i - sources.size()]);
  };
  const base::ProjectLinkCheck links(proj.Root);
  std::vector<base::Status> checked(sources.size() + scripts.size());
  base::RunPool(checked.size(), base::FileWorkers(),
                [&](size_t i) { checked[i] = base::CheckTreeLink(proj.SourceTree.get(), pathOf(i), links); });
  for (auto& st : checked) {
    if (!st) return st;
  }
  return {};
}

bool isBlueprint(std::string_view ext) { return paletteResrefForExtension(ext).has_value(); }

// The projection over loaded sources, with the errors in the order of a
// one-by-one run: the faction file first, then the sources in inventory order.
base::Result<paletteProjection> projectionOf(const project::Project& proj, std::vector<loadedSource>& sources) {
  std::vector<std::string> factions;
  const auto& files = proj.Inventory.SourceFiles;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!isFactionFile(files[i])) continue;
    const loadedSource& s = sources[i];
    if (s.prepared && s.prepared->factions) {
      factions = *s.prepared->factions;
    } else if (s.doc) {
      if (!*s.doc) return Fail(s.doc->error());
      factions = factionNames(**s.doc);
    } else {
      auto doc = readSourceDocument(proj.SourceTree.get(), s.path);
      if (!doc) return Fail(doc.error());
      factions = factionNames(*doc);
    }
    break;
  }
  // Each blueprint's entry is worked out on a few workers, then gathered in
  // inventory order; a prepared one only has its faction named, here.
  std::vector<std::optional<paletteEntry>> entries(sources.size());
  std::vector<size_t> toDescribe;
  for (size_t i = 0; i < sources.size(); ++i) {
    loadedSource& s = sources[i];
    if (!s.prepared) {
      if (s.split && s.doc && *s.doc && isBlueprint(s.split->second)) toDescribe.push_back(i);
    } else if ((entries[i] = std::move(s.prepared->entry))) {
      nameBlueprintFaction(entries[i]->descriptor, s.prepared->factionIDs, factions);
    }
  }
  base::RunPool(toDescribe.size(), base::FileWorkers(), [&](size_t k) {
    const loadedSource& s = sources[toDescribe[k]];
    entries[toDescribe[k]] = blueprintDescriptor(**s.doc, s.split->first, s.split->second, factions);
  });
  paletteProjection projection;
  for (size_t i = 0; i < sources.size(); ++i) {
    const loadedSource& s = sources[i];
    if (!s.split) return Fail(s.split.error());
    const auto palette = paletteResrefForExtension(s.split->second);
    if (!palette) continue;
    if (!s.prepared && !*s.doc) return Fail(s.doc->error());
    paletteCategories& categories = projection[std::string(*palette)];
    categories.blueprints.insert(base::ToLower(s.split->first));
    if (auto& entry = entries[i]) {
      categories.blueprints.insert(entry->descriptor.resref);
      categories.byID[entry->id].push_back(std::move(entry->descriptor));
    }
  }
  sortPaletteProjection(projection);
  return projection;
}

// The resource of one decoded source: file type and version filled in, the
// HAK list and the palette projection applied, encoded.
base::Result<erf::Resource> resourceFromDocument(const std::string& path, const std::string& resref,
                                                 const std::string& ext, uint16_t type, gff::Document doc,
                                                 const std::vector<std::string>& haks,
                                                 const paletteProjection& projection) {
  if (doc.FileType.empty()) doc.FileType = base::ToUpper(std::string_view(ext).substr(1));
  if (doc.FileVersion.empty()) doc.FileVersion = "V3.2";
  if (ext == ".ifo" && resref == "module" && !haks.empty()) setModuleHAKList(doc, haks);
  if (ext == ".itp" && isPaletteProjectionResref(resref)) {
    auto it = projection.find(base::ToLower(resref));
    projectPaletteDocument(doc, it == projection.end() ? nullptr : &it->second);
  }
  auto bytes = gff::Encode(doc);
  if (!bytes) return Fail(Errorf("encode gff %s: %w", path, bytes.error()));
  erf::Resource r;
  r.Name = base::ToLower(resref);
  r.Type = type;
  r.Data = erf::Bytes(std::move(*bytes));
  return r;
}

}  // namespace

base::Result<paletteProjection> collectPaletteDescriptors(const project::Project& proj) {
  auto sources = loadSources(proj, isBlueprint);
  return projectionOf(proj, sources);
}

preparedSource prepareModuleSource(const std::string& path, gff::Document doc) {
  preparedSource p;
  if (isFactionFile(path)) p.factions = factionNames(doc);
  auto split = splitSourceName(path);
  if (split && isBlueprint(split->second)) {
    p.entry = blueprintDescriptor(doc, split->first, split->second, {});
    p.factionIDs = blueprintFactionIDs(doc);
  }
  auto type = split ? erf::ResourceTypeForExtension(split->second) : std::nullopt;
  // What cannot be encoded here is kept for collectModuleResources to say.
  if (!type || changedLater(split->first, split->second)) {
    p.doc = std::move(doc);
    return p;
  }
  p.resource = resourceFromDocument(path, split->first, split->second, *type, std::move(doc), {}, {});
  return p;
}

void setModuleHAKList(gff::Document& doc, const std::vector<std::string>& names) {
  gff::ListValue list;
  list.value.reserve(names.size());
  for (const auto& n : names) {
    gff::Struct s;
    s.Type = 8;
    s.Fields.push_back(gff::NewField("Mod_Hak", gff::StringValue{n}));
    list.value.push_back(std::move(s));
  }
  for (auto& f : doc.Root.Fields) {
    if (f.Label == "Mod_HakList") {
      f = gff::NewField("Mod_HakList", std::move(list));
      return;
    }
  }
  doc.Root.Fields.push_back(gff::NewField("Mod_HakList", std::move(list)));
}

base::Result<erf::Resource> resourceFromJSON(const std::string& path, const std::vector<std::string>& haks,
                                             const paletteProjection& projection) {
  auto split = splitSourceName(path);
  if (!split) return Fail(split.error());
  auto type = erf::ResourceTypeForExtension(split->second);
  if (!type) return Fail(Errorf("unsupported source extension %q", split->second));
  auto doc = readSourceDocument(nullptr, path);
  if (!doc) return Fail(doc.error());
  return resourceFromDocument(path, split->first, split->second, *type, std::move(*doc), haks, projection);
}

base::Result<std::vector<erf::Resource>> collectModuleResources(const project::Project& proj,
                                                                const std::vector<std::string>& haks,
                                                                std::vector<std::unique_ptr<preparedSource>>* prepared) {
  // The validation gate that prepared the sources has refused links
  // already, as checkSourceLinks does.
  if (prepared == nullptr) {
    if (auto st = checkSourceLinks(proj); !st) return Fail(st.error());
  }
  std::vector<loadedSource> sources = loadSources(proj, [](std::string_view) { return true; }, prepared);
  auto projection = projectionOf(proj, sources);
  if (!projection) return Fail(projection.error());

  // The sources are encoded and the scripts read on one pool; their
  // results are taken in order, sources first.
  const size_t n = sources.size();
  const auto& scripts = proj.Inventory.ScriptFiles;
  const std::string dir = proj.SourceDir();
  std::vector<std::optional<base::Result<erf::Resource>>> encoded(n + scripts.size());
  base::RunPool(encoded.size(), base::FileWorkers(), [&](size_t i) {
    if (i >= n) {
      encoded[i] = rawResource(base::path::Join(dir, scripts[i - n]), proj.SourceTree.get());
      return;
    }
    loadedSource& s = sources[i];
    auto type = erf::ResourceTypeForExtension(s.split->second);
    if (s.prepared && s.prepared->resource) {
      encoded[i] = std::move(*s.prepared->resource);
    } else if (!type) {
      encoded[i] = Fail(Errorf("unsupported source extension %q", s.split->second));
    } else if (!*s.doc) {
      encoded[i] = Fail(s.doc->error());
    } else {
      encoded[i] = resourceFromDocument(s.path, s.split->first, s.split->second, *type, std::move(**s.doc), haks,
                                        *projection);
    }
    s.doc.reset();
    if (s.prepared != nullptr) {
      s.prepared = nullptr;
      (*prepared)[i].reset();  // freed here, on the workers
    }
  });

  for (const auto& r : encoded) {
    if (!*r) return Fail(r->error());
  }
  // Each resource is moved once, to its sorted place.
  const auto order = resourceOrder(encoded.size(), [&](size_t i) -> const erf::Resource& { return **encoded[i]; });
  std::vector<erf::Resource> out;
  out.reserve(encoded.size());
  for (size_t i : order) out.push_back(std::move(**encoded[i]));
  return out;
}

}  // namespace kilncraft::pipeline
