// The module side of the builder: module resources from their sources, the
// custom palettes rebuilt from the blueprints, and the module HAK list.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/held_dir.hpp"
#include "erf/erf.hpp"
#include "gff/types.hpp"
#include "project/project_fwd.hpp"

namespace kilncraft::pipeline {

// ---- palette projection

// One blueprint entry of a custom palette.
struct paletteDescriptor {
  std::string name;              // display name, used without a string reference
  uint32_t strref = 0xFFFFFFFF;  // talk-table reference; 0xFFFFFFFF means none
  std::string resref;            // lower case
  bool creature = false;
  float cr = 0;
  std::string faction;
  // Every other text the toolset may have written as the palette NAME of
  // the blueprint, whole (isToolsetName): the toolset takes the names of its
  // own language, which need not be the first ones stored.
  std::vector<std::string> toolsetNames;
};

// Its ordering key: the lower-case name when it has no string reference and
// a name, else the lower-case resref.
std::string sortKey(const paletteDescriptor& d);

// What the module's blueprints say about one palette: the entries of each
// category id (in palette order), and the resrefs (lower case) of every
// blueprint of the palette's kind, listed or not. An entry whose RESREF is
// none of these is not the module's to change.
struct paletteCategories {
  std::map<uint8_t, std::vector<paletteDescriptor>> byID;
  std::set<std::string, std::less<>> blueprints;
};
// palette resref -> its categories.
using paletteProjection = std::map<std::string, paletteCategories>;

// True when `text` is what the toolset writes in a palette entry's NAME for
// the blueprint `d`, in any of the blueprint's languages: its name, or the
// text of any non-empty entry of its LocName or LocalizedName; for a
// creature, any non-empty FirstName entry alone, or joined to the LastName
// entry of the same language id (none counts as empty) as the name is, or
// with one blank between them as they stand (a trailing blank when the last
// name is empty); also the first non-empty first name and last name so
// joined whatever their ids; each of these also cut to its first 16 bytes.
// Names given by a string reference have no entries that count.
bool isToolsetName(const paletteDescriptor& d, std::string_view text);

// True when `resref`, in lower case, ends with "palcus".
bool isPaletteProjectionResref(std::string_view resref);

// The palette resref of a blueprint extension (".uti" -> "itempalcus"), or
// nothing for any other extension.
std::optional<std::string_view> paletteResrefForExtension(std::string_view ext);

// The faction names of a decoded faction file, indexed by faction id.
std::vector<std::string> factionNames(const gff::Document& repute);

// The palette entry of one blueprint, or nothing without a palette id (or
// with 255). A store (.utm) names its palette category in a BYTE ID, read
// when it has no PaletteID.
struct paletteEntry {
  uint8_t id = 0;
  paletteDescriptor descriptor;
};
std::optional<paletteEntry> blueprintDescriptor(const gff::Document& doc, std::string_view resref,
                                                std::string_view ext, const std::vector<std::string>& factions);

// The FactionID values of a blueprint's root, in field order, and the
// faction they name in a descriptor: that of the last one that `factions`
// holds (none leaves the faction as it is).
std::vector<uint16_t> blueprintFactionIDs(const gff::Document& doc);
void nameBlueprintFaction(paletteDescriptor& d, const std::vector<uint16_t>& ids,
                          const std::vector<std::string>& factions);

// Sorts every list of the projection (stable: by sortKey, then resref).
void sortPaletteProjection(paletteProjection& projection);

// Reads the sources and builds the projection ("read %s: %w", "parse gff
// json %s: %w" and the name errors of splitSourceName).
base::Result<paletteProjection> collectPaletteDescriptors(const project::Project& proj);

// Brings the palette tree of `doc` in line with one palette's categories
// (none counts as empty), keeping what the toolset wrote wherever the
// blueprints do not say otherwise: an entry whose RESREF is no module
// blueprint stays as it is, in its place; a module blueprint's entry stays in
// its place, its NAME or STRREF form kept (and a NAME's text while it is the
// toolset's text for the blueprint), while its blueprint is listed under
// that category (any listed blueprint, in a category node without an ID, or
// one whose category has no node) and is dropped otherwise; a listed blueprint without an entry anywhere joins
// the LIST of its category node, merged in by sortKey. Every LIST stays,
// even when it ends up empty; a category node that had none gets one for
// its new entries.
void projectPaletteDocument(gff::Document& doc, const paletteCategories* categories);

// ---- module resources

// Sets the document's Mod_HakList to `names` (one struct of type 8 holding a
// Mod_Hak string each): in place of the first field of that label, or
// appended to the root.
void setModuleHAKList(gff::Document& doc, const std::vector<std::string>& names);

// One GFF JSON source as a module resource, given the HAK list and the
// palette projection.
base::Result<erf::Resource> resourceFromJSON(const std::string& path, const std::vector<std::string>& haks,
                                             const paletteProjection& projection);

// A GFF JSON source taken over from the validation gate while it is
// decoded: encoded at once unless a later step changes it (the module info
// takes the HAK list, a custom palette the projection), which keeps it
// decoded; with what the palette projection needs from it.
struct preparedSource {
  std::optional<gff::Document> doc;                      // kept for a later change
  std::optional<base::Result<erf::Resource>> resource;  // else its resource
  std::optional<paletteEntry> entry;                     // a blueprint's, its faction not named yet
  std::vector<uint16_t> factionIDs;                      // a blueprint's
  std::optional<std::vector<std::string>> factions;      // a faction file's names
};
// `path` is the source's path (as collectModuleResources joins it).
preparedSource prepareModuleSource(const std::string& path, gff::Document doc);

// Every module resource (GFF JSON sources and scripts), sorted. `prepared`,
// when given, holds the sources already prepared (one per SourceFiles
// entry; an empty one is read here); they are consumed.
base::Result<std::vector<erf::Resource>> collectModuleResources(
    const project::Project& proj, const std::vector<std::string>& haks,
    std::vector<std::unique_ptr<preparedSource>>* prepared = nullptr);

// ---- module HAK order

// The module's HAK list: the HAK manifest's module_haks when it names any
// (read through the held build directory `build` when given), else planned
// afresh from the assets (the generated 2DA groups built: `warn` hears
// their warnings).
base::Result<std::vector<std::string>> plannedModuleHAKOrder(const project::Project& proj,
                                                             const base::HeldDir* build = nullptr,
                                                             const WarnFunc& warn = nullptr);
// The same from the manifest the caller read (none: there is none).
base::Result<std::vector<std::string>> plannedModuleHAKOrder(const project::Project& proj,
                                                             const std::optional<BuildManifest>& manifest,
                                                             const WarnFunc& warn);

// A module may name only HAK archives that are there: each name of its HAK
// list `haks` that the HAK manifest `manifest` (none: there is none, or
// none it can trust) lists among the archives it built, and each name this
// configuration generates (isConfiguredHAKName) whatever gave the list,
// must be a file in the build directory (looked at through the held `build`
// when given, else by its path). Other names (HAKs of other origins, the
// top package) are not looked for. The first one missing fails with "hak
// archive PATH is missing: the module's hak list (module_haks of MANIFEST,
// or planned afresh, as MANIFEST gives none) names NAME", with a hint.
base::Status requireListedHAKs(const project::Project& proj, const base::HeldDir* build,
                               const std::optional<BuildManifest>& manifest, const std::vector<std::string>& haks);

}  // namespace kilncraft::pipeline
