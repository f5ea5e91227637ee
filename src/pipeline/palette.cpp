// Custom blueprint palettes rebuilt from the blueprints that name a palette
// category.
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>

#include "base/text.hpp"
#include "pipeline/module.hpp"

namespace kilncraft::pipeline {

namespace {

constexpr uint32_t kNoStrRef = 0xFFFFFFFF;
// The toolset cuts the names it writes into a palette to this many bytes.
constexpr size_t kToolsetNameBytes = 16;

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kPaletteByExtension = {{
    {".utc", "creaturepalcus"},
    {".utd", "doorpalcus"},
    {".ute", "encounterpalcus"},
    {".uti", "itempalcus"},
    {".utm", "storepalcus"},
    {".utp", "placeablepalcus"},
    {".uts", "soundpalcus"},
    {".utt", "triggerpalcus"},
    {".utw", "waypointpalcus"},
}};

// The text and reference of a localized name: without a reference, the
// first non-empty entry; with one, no text.
std::pair<std::string, uint32_t> locText(const gff::LocString& s) {
  if (s.StringRef != kNoStrRef) return {std::string(), s.StringRef};
  for (const auto& e : s.Entries) {
    if (!e.Value.empty()) return {e.Value, kNoStrRef};
  }
  return {std::string(), kNoStrRef};
}

std::string joinName(const std::string& name, const std::string& text) {
  return std::string(base::TrimSpace(name + " " + text));
}

// The name fields of a blueprint whose entries name it: the last of each
// kind, none when it names a string reference.
struct nameFields {
  const gff::LocString* named = nullptr;  // LocName or LocalizedName
  const gff::LocString* first = nullptr;
  const gff::LocString* last = nullptr;
};

const gff::LocString* withEntryText(const gff::LocString& s) { return s.StringRef == kNoStrRef ? &s : nullptr; }

// The text of the first entry of language id `id`, or empty.
std::string entryText(const gff::LocString* s, uint32_t id) {
  if (s == nullptr) return {};
  for (const auto& e : s->Entries) {
    if (e.ID == id) return e.Value;
  }
  return {};
}

// The whole texts, besides the name itself, that the toolset may have
// written as the blueprint's palette NAME (see isToolsetName).
std::vector<std::string> toolsetNames(const nameFields& n) {
  std::vector<std::string> out;
  if (n.named != nullptr) {
    for (const auto& e : n.named->Entries) {
      if (!e.Value.empty()) out.push_back(e.Value);
    }
  }
  if (n.first == nullptr) return out;
  for (const auto& e : n.first->Entries) {
    if (e.Value.empty()) continue;
    const std::string last = entryText(n.last, e.ID);
    out.push_back(e.Value);
    out.push_back(joinName(joinName("", e.Value), last));
    out.push_back(e.Value + " " + last);
  }
  const std::string first = locText(*n.first).first;
  if (!first.empty()) out.push_back(first + " " + (n.last != nullptr ? locText(*n.last).first : std::string()));
  return out;
}

const gff::Field* findField(const gff::Struct& s, std::string_view label) {
  for (const auto& f : s.Fields) {
    if (f.Label == label) return &f;
  }
  return nullptr;
}

std::vector<gff::Struct> descriptorList(const std::vector<paletteDescriptor>& descriptors) {
  std::vector<gff::Struct> out;
  out.reserve(descriptors.size());
  for (const auto& d : descriptors) {
    gff::Struct s;
    s.Type = 0;
    if (d.strref == kNoStrRef) {
      s.Fields.push_back(gff::NewField("NAME", gff::StringValue{d.name}));
    } else {
      s.Fields.push_back(gff::NewField("STRREF", gff::DWordValue{d.strref}));
    }
    s.Fields.push_back(gff::NewField("RESREF", gff::ResRefValue{d.resref}));
    if (d.creature) {
      s.Fields.push_back(gff::NewField("CR", gff::FloatValue{d.cr}));
      s.Fields.push_back(gff::NewField("FACTION", gff::StringValue{d.faction}));
    }
    out.push_back(std::move(s));
  }
  return out;
}

// The lower-case text of a RESREF field (a ResRef or a string), or nothing.
std::optional<std::string> entryResRef(const gff::Struct& s) {
  const gff::Field* f = findField(s, "RESREF");
  if (f == nullptr) return std::nullopt;
  if (const auto* v = std::get_if<gff::ResRefValue>(&f->Value)) return base::ToLower(v->value);
  if (const auto* v = std::get_if<gff::StringValue>(&f->Value)) return base::ToLower(v->value);
  return std::nullopt;
}

// A node's category id: the value of its last BYTE ID field, as a field map
// keeps it.
std::optional<uint8_t> categoryID(const gff::Struct& node) {
  std::optional<uint8_t> id;
  for (const auto& f : node.Fields) {
    if (f.Label != "ID") continue;
    if (const auto* b = std::get_if<gff::ByteValue>(&f.Value)) id = b->value;
  }
  return id;
}

// One palette's projection at work: the module blueprints listed, by
// resref, with their category id; the category ids the palette has nodes
// for; and the blueprints whose old entry stays.
struct paletteProjector {
  const paletteCategories* categories = nullptr;
  std::map<std::string, std::pair<uint8_t, const paletteDescriptor*>, std::less<>> listed;
  std::set<uint8_t> nodeIDs;
  std::set<std::string, std::less<>> kept;

  explicit paletteProjector(const paletteCategories* c) : categories(c) {
    if (c == nullptr) return;
    for (const auto& [id, list] : c->byID) {
      for (const auto& d : list) listed.try_emplace(d.resref, id, &d);
    }
  }

  bool moduleBlueprint(const std::string& resref) const {
    return categories != nullptr && categories->blueprints.contains(resref);
  }
  // The descriptor an old entry of a module blueprint takes, inside a node
  // of category `container` (none: a node without an ID), or nothing when
  // the entry goes: the blueprint is not listed, or it is listed under
  // another category that has a node of its own.
  const paletteDescriptor* keeps(const std::string& resref, std::optional<uint8_t> container) const {
    auto it = listed.find(resref);
    if (it == listed.end()) return nullptr;
    const uint8_t id = it->second.first;
    if (container && *container != id && nodeIDs.contains(id)) return nullptr;
    return it->second.second;
  }
};

// Notes the category id of every node.
void collectNodeIDs(paletteProjector& p, const std::vector<gff::Struct>& nodes) {
  for (const auto& node : nodes) {
    if (findField(node, "RESREF") != nullptr) continue;
    if (auto id = categoryID(node)) p.nodeIDs.insert(*id);
    for (const auto& f : node.Fields) {
      if (f.Label != "LIST") continue;
      if (const auto* l = std::get_if<gff::ListValue>(&f.Value)) collectNodeIDs(p, l->value);
    }
  }
}

// Marks the module blueprints whose old entries stay.
void markKept(paletteProjector& p, const std::vector<gff::Struct>& nodes, std::optional<uint8_t> container) {
  for (const auto& node : nodes) {
    if (auto resref = entryResRef(node)) {
      if (p.moduleBlueprint(*resref) && p.keeps(*resref, container) != nullptr) p.kept.insert(*resref);
      continue;
    }
    if (findField(node, "RESREF") != nullptr) continue;
    for (const auto& f : node.Fields) {
      if (f.Label != "LIST") continue;
      if (const auto* l = std::get_if<gff::ListValue>(&f.Value)) markKept(p, l->value, categoryID(node));
    }
  }
}

// An old entry of a module blueprint, brought in line with its descriptor
// in place: a NAME stays a NAME (the toolset writes the text of a string
// reference there) and keeps its text while that is the toolset's text for
// the blueprint; a STRREF is renewed, or becomes a NAME when the blueprint
// has none any more; a creature's CR, and its FACTION when the faction is
// known, follow the blueprint.
gff::Struct updatedEntry(gff::Struct entry, const paletteDescriptor& d) {
  for (auto& f : entry.Fields) {
    if (const auto* name = f.Label == "NAME" ? std::get_if<gff::StringValue>(&f.Value) : nullptr) {
      if (d.strref == kNoStrRef && !isToolsetName(d, name->value)) f.Value = gff::StringValue{d.name};
    } else if (f.Label == "STRREF" && std::holds_alternative<gff::DWordValue>(f.Value)) {
      f = d.strref == kNoStrRef ? gff::NewField("NAME", gff::StringValue{d.name})
                                : gff::NewField("STRREF", gff::DWordValue{d.strref});
    } else if (d.creature && f.Label == "CR" && std::holds_alternative<gff::FloatValue>(f.Value)) {
      f.Value = gff::FloatValue{d.cr};
    } else if (d.creature && !d.faction.empty() && f.Label == "FACTION" &&
               std::holds_alternative<gff::StringValue>(f.Value)) {
      f.Value = gff::StringValue{d.faction};
    }
  }
  return entry;
}

// The ordering key of an old entry: its lower-case NAME when it has a
// non-empty one, else its lower-case RESREF; nothing for a node.
std::optional<std::string> entryKey(const gff::Struct& s) {
  auto resref = entryResRef(s);
  if (!resref) return std::nullopt;
  if (const gff::Field* f = findField(s, "NAME")) {
    const auto* v = std::get_if<gff::StringValue>(&f->Value);
    if (v != nullptr && !v->value.empty()) return base::ToLower(v->value);
  }
  return resref;
}

// Merges the new entries (sorted) into a LIST's kept structs: each goes
// before the first later entry whose key is greater.
void mergeNewEntries(std::vector<gff::Struct>& list, const std::vector<gff::Struct>& added,
                     const std::vector<paletteDescriptor>& from) {
  size_t at = 0;
  for (size_t i = 0; i < added.size(); ++i) {
    const std::string key = sortKey(from[i]);
    while (at < list.size()) {
      auto k = entryKey(list[at]);
      if (k && *k > key) break;
      ++at;
    }
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), added[i]);
    ++at;
  }
}

// The listed blueprints of category `id` that have no entry left anywhere.
std::vector<paletteDescriptor> newEntries(const paletteProjector& p, uint8_t id) {
  std::vector<paletteDescriptor> out;
  if (p.categories == nullptr) return out;
  auto it = p.categories->byID.find(id);
  if (it == p.categories->byID.end()) return out;
  for (const auto& d : it->second) {
    if (!p.kept.contains(d.resref)) out.push_back(d);
  }
  return out;
}

std::vector<gff::Struct> projectPaletteNodes(const paletteProjector& p, const std::vector<gff::Struct>& nodes,
                                             std::optional<uint8_t> container);

// One node that is no entry: its fields in place, each LIST projected; a
// category node's new entries go into its first LIST (a new one at the end
// when it has none).
gff::Struct projectPaletteNode(const paletteProjector& p, const gff::Struct& node) {
  gff::Struct next;
  next.Type = node.Type;
  const std::optional<uint8_t> id = categoryID(node);
  std::vector<paletteDescriptor> fresh;
  if (id) fresh = newEntries(p, *id);
  for (const auto& f : node.Fields) {
    const auto* l = f.Label == "LIST" ? std::get_if<gff::ListValue>(&f.Value) : nullptr;
    if (l == nullptr) {
      next.Fields.push_back(f);
      continue;
    }
    gff::ListValue list{projectPaletteNodes(p, l->value, id)};
    if (!fresh.empty()) {
      mergeNewEntries(list.value, descriptorList(fresh), fresh);
      fresh.clear();
    }
    next.Fields.push_back(gff::NewField("LIST", std::move(list)));
  }
  if (!fresh.empty()) next.Fields.push_back(gff::NewField("LIST", gff::ListValue{descriptorList(fresh)}));
  return next;
}

std::vector<gff::Struct> projectPaletteNodes(const paletteProjector& p, const std::vector<gff::Struct>& nodes,
                                             std::optional<uint8_t> container) {
  std::vector<gff::Struct> out;
  out.reserve(nodes.size());
  for (const auto& node : nodes) {
    if (auto resref = entryResRef(node)) {
      if (!p.moduleBlueprint(*resref)) {
        out.push_back(node);
      } else if (const paletteDescriptor* d = p.keeps(*resref, container)) {
        out.push_back(updatedEntry(node, *d));
      }
      continue;
    }
    if (findField(node, "RESREF") != nullptr) {
      out.push_back(node);  // a RESREF of another kind: not a blueprint this module can name
      continue;
    }
    out.push_back(projectPaletteNode(p, node));
  }
  return out;
}

}  // namespace

std::string sortKey(const paletteDescriptor& d) {
  if (d.strref == kNoStrRef && !d.name.empty()) return base::ToLower(d.name);
  return base::ToLower(d.resref);
}

bool isToolsetName(const paletteDescriptor& d, std::string_view text) {
  const auto is = [&](std::string_view form) {
    return text == form || (form.size() > kToolsetNameBytes && text == form.substr(0, kToolsetNameBytes));
  };
  return is(d.name) || std::any_of(d.toolsetNames.begin(), d.toolsetNames.end(), is);
}

bool isPaletteProjectionResref(std::string_view resref) { return base::ToLower(resref).ends_with("palcus"); }

std::optional<std::string_view> paletteResrefForExtension(std::string_view ext) {
  for (const auto& [e, palette] : kPaletteByExtension) {
    if (e == ext) return palette;
  }
  return std::nullopt;
}

std::vector<std::string> factionNames(const gff::Document& repute) {
  std::vector<std::string> out;
  for (const auto& f : repute.Root.Fields) {
    if (f.Label != "FactionList") continue;
    const auto* list = std::get_if<gff::ListValue>(&f.Value);
    if (list == nullptr) continue;
    for (const auto& s : list->value) {
      std::string name;
      for (const auto& g : s.Fields) {
        if (g.Label != "FactionName") continue;
        if (const auto* v = std::get_if<gff::StringValue>(&g.Value)) name = v->value;
      }
      out.push_back(std::move(name));
    }
  }
  return out;
}

std::optional<paletteEntry> blueprintDescriptor(const gff::Document& doc, std::string_view resref,
                                                std::string_view ext, const std::vector<std::string>& factions) {
  paletteDescriptor d;
  d.resref = base::ToLower(resref);
  d.creature = ext == ".utc";
  std::optional<uint8_t> id, storeID;
  nameFields names;
  for (const auto& f : doc.Root.Fields) {
    const std::string& l = f.Label;
    if (l == "LocName" || l == "LocalizedName") {
      if (const auto* v = std::get_if<gff::LocString>(&f.Value)) {
        std::tie(d.name, d.strref) = locText(*v);
        names.named = withEntryText(*v);
      }
    } else if (l == "FirstName") {
      if (const auto* v = std::get_if<gff::LocString>(&f.Value)) {
        auto [text, ref] = locText(*v);
        d.name = joinName(d.name, text);
        names.first = withEntryText(*v);
        if (d.strref == kNoStrRef) d.strref = ref;
      }
    } else if (l == "LastName") {
      if (const auto* v = std::get_if<gff::LocString>(&f.Value)) {
        d.name = joinName(d.name, locText(*v).first);
        names.last = withEntryText(*v);
      }
    } else if (l == "PaletteID") {
      if (const auto* v = std::get_if<gff::ByteValue>(&f.Value)) id = v->value;
    } else if (l == "ID" && ext == ".utm") {
      if (const auto* v = std::get_if<gff::ByteValue>(&f.Value)) storeID = v->value;
    } else if (l == "TemplateResRef") {
      if (const auto* v = std::get_if<gff::ResRefValue>(&f.Value); v && !v->value.empty()) {
        d.resref = base::ToLower(v->value);
      }
    } else if (l == "ChallengeRating") {
      if (const auto* v = std::get_if<gff::FloatValue>(&f.Value)) d.cr = v->value;
    }
  }
  if (!id) id = storeID;
  if (!id || *id == 255) return std::nullopt;
  if (d.strref == kNoStrRef) d.toolsetNames = toolsetNames(names);
  nameBlueprintFaction(d, blueprintFactionIDs(doc), factions);
  return paletteEntry{*id, std::move(d)};
}

std::vector<uint16_t> blueprintFactionIDs(const gff::Document& doc) {
  std::vector<uint16_t> ids;
  for (const auto& f : doc.Root.Fields) {
    if (f.Label != "FactionID") continue;
    if (const auto* v = std::get_if<gff::WordValue>(&f.Value)) ids.push_back(v->value);
  }
  return ids;
}

void nameBlueprintFaction(paletteDescriptor& d, const std::vector<uint16_t>& ids,
                          const std::vector<std::string>& factions) {
  for (uint16_t id : ids) {
    if (id < factions.size()) d.faction = factions[id];
  }
}

void sortPaletteProjection(paletteProjection& projection) {
  for (auto& [palette, categories] : projection) {
    for (auto& [id, list] : categories.byID) {
      std::vector<std::pair<std::string, size_t>> keys;
      keys.reserve(list.size());
      for (size_t i = 0; i < list.size(); ++i) keys.emplace_back(sortKey(list[i]), i);
      std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return list[a.second].resref < list[b.second].resref;
      });
      std::vector<paletteDescriptor> sorted;
      sorted.reserve(list.size());
      for (const auto& k : keys) sorted.push_back(std::move(list[k.second]));
      list = std::move(sorted);
    }
  }
}

void projectPaletteDocument(gff::Document& doc, const paletteCategories* categories) {
  std::vector<gff::ListValue*> mains;
  for (auto& f : doc.Root.Fields) {
    if (f.Label != "MAIN") continue;
    if (auto* l = std::get_if<gff::ListValue>(&f.Value)) mains.push_back(l);
  }
  paletteProjector p(categories);
  for (const auto* l : mains) collectNodeIDs(p, l->value);
  for (const auto* l : mains) markKept(p, l->value, std::nullopt);
  for (auto* l : mains) l->value = projectPaletteNodes(p, l->value, std::nullopt);
}

}  // namespace kilncraft::pipeline
