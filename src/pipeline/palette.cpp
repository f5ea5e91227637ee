// Custom blueprint palettes rebuilt from the blueprints that name a palette
// category.
#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "pipeline/module.hpp"

namespace kilncraft::pipeline {

namespace {

constexpr uint32_t kNoStrRef = 0xFFFFFFFF;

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

std::vector<gff::Struct> projectPaletteNodes(const std::vector<gff::Struct>& nodes, const paletteCategories* categories) {
  std::vector<gff::Struct> out;
  for (const auto& node : nodes) {
    if (findField(node, "RESREF") != nullptr) continue;  // an old blueprint entry
    gff::Struct next;
    next.Type = node.Type;
    std::optional<uint8_t> id;
    for (const auto& f : node.Fields) {
      if (f.Label == "LIST") continue;
      next.Fields.push_back(f);
      if (f.Label == "ID") {
        if (const auto* b = std::get_if<gff::ByteValue>(&f.Value)) id = b->value;
      }
    }
    // The ID field that counts is the last BYTE one, as a field map keeps it.
    if (id) {
      if (categories != nullptr) {
        if (auto it = categories->find(*id); it != categories->end() && !it->second.empty()) {
          next.Fields.push_back(gff::NewField("LIST", gff::ListValue{descriptorList(it->second)}));
        }
      }
    } else {
      for (const auto& f : node.Fields) {
        if (f.Label != "LIST") continue;
        if (const auto* l = std::get_if<gff::ListValue>(&f.Value)) {
          next.Fields.push_back(gff::NewField("LIST", gff::ListValue{projectPaletteNodes(l->value, categories)}));
        }
      }
    }
    out.push_back(std::move(next));
  }
  return out;
}

}  // namespace

std::string sortKey(const paletteDescriptor& d) {
  if (d.strref == kNoStrRef && !d.name.empty()) return base::ToLower(d.name);
  return base::ToLower(d.resref);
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
  std::optional<uint8_t> id;
  for (const auto& f : doc.Root.Fields) {
    const std::string& l = f.Label;
    if (l == "LocName" || l == "LocalizedName") {
      if (const auto* v = std::get_if<gff::LocString>(&f.Value)) std::tie(d.name, d.strref) = locText(*v);
    } else if (l == "FirstName") {
      if (const auto* v = std::get_if<gff::LocString>(&f.Value)) {
        auto [text, ref] = locText(*v);
        d.name = joinName(d.name, text);
        if (d.strref == kNoStrRef) d.strref = ref;
      }
    } else if (l == "LastName") {
      if (const auto* v = std::get_if<gff::LocString>(&f.Value)) d.name = joinName(d.name, locText(*v).first);
    } else if (l == "PaletteID") {
      if (const auto* v = std::get_if<gff::ByteValue>(&f.Value)) id = v->value;
    } else if (l == "TemplateResRef") {
      if (const auto* v = std::get_if<gff::ResRefValue>(&f.Value); v && !v->value.empty()) {
        d.resref = base::ToLower(v->value);
      }
    } else if (l == "ChallengeRating") {
      if (const auto* v = std::get_if<gff::FloatValue>(&f.Value)) d.cr = v->value;
    }
  }
  if (!id || *id == 255) return std::nullopt;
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
    for (auto& [id, list] : categories) {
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
  for (auto& f : doc.Root.Fields) {
    if (f.Label != "MAIN") continue;
    if (auto* l = std::get_if<gff::ListValue>(&f.Value)) l->value = projectPaletteNodes(l->value, categories);
  }
}

}  // namespace kilncraft::pipeline
