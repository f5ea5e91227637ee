/*
 * Recognises keys of generated feat families, such as feat:skill_focus_heal, under their present
 * and older spellings. generatedFamilyAliases holds the legacy family keys read from family
 * expansion files, with a built-in table as fallback, and keeps a longest-first list of known
 * family keys by which splitKnownGeneratedFamilyIdentity cuts a key into family and child. On that
 * split, generatedAliasLockForKey decides whether two keys name the same feat, and
 * generatedCanonicalLockCanMove whether a locked id may pass to the new key. Separately,
 * resolveCanonicalDatasetKey maps a dataset key to the spelling the lock uses, by a scan or
 * through a prepared index.
 */
#include "topdata/collect/internal/feat_aliases.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "base/text.hpp"
#include "topdata/core/family_expansion.hpp"
#include "topdata/core/value.hpp"
#include "topdata/collect/feat_generation.hpp"

namespace kilncraft::topdata {

namespace {

// Both spellings are listed because splitKnownGeneratedFamilyIdentity compares raw text, not
// normalised identities. The order here is free, since knownGeneratedFamilyKeys sorts by length.
constexpr std::array<std::string_view, 26> kBuiltinGeneratedFamilyKeys = {
    "greater_weapon_specialization", "epic_weapon_specialization", "greaterweaponspecialization",
    "epicweaponspecialization",      "overwhelming_critical",      "epic_overwhelming_critical",
    "overwhelmingcritical",          "epicoverwhelmingcritical",   "greater_weapon_focus",
    "epic_weapon_focus",             "greaterweaponfocus",         "epicweaponfocus",
    "greater_skill_focus",           "epic_skill_focus",           "greaterskillfocus",
    "epicskillfocus",                "weapon_specialization",      "weaponspecialization",
    "improved_critical",             "improvedcritical",           "weapon_of_choice",
    "weaponofchoice",                "weapon_focus",               "weaponfocus",
    "skill_focus",                   "skillfocus"};

// Normalised family key -> its one legacy family key.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kCompatibilityLegacyFamilies = {{
    {"skillfocus", "skillfocus"},
    {"greaterskillfocus", "epicskillfocus"},
    {"greaterweaponfocus", "epicweaponfocus"},
    {"overwhelmingcritical", "epicoverwhelmingcritical"},
    {"greaterweaponspecialization", "epicweaponspecialization"},
}};

// The child is compared with the output of normalizeKeyIdentity, so a new row must be written in
// that form or it will not match.
struct childAliasRow {
  std::string_view child;
  std::array<std::string_view, 2> older;  // empty entries unused
};

// Normalised child skill -> its older names, in order.
constexpr std::array<childAliasRow, 14> kOlderChildNames = {{
    {"medicine", {"heal", ""}},
    {"security", {"openlock", ""}},
    {"diplomacy", {"influence", "persuade"}},
    {"influence", {"persuade", ""}},
    {"acrobatics", {"tumble", ""}},
    {"intimidate", {"taunt", ""}},
    {"disabledevice", {"disabletrap", ""}},
    {"investigation", {"search", ""}},
    {"sleightofhand", {"pickpocket", ""}},
    {"animalhandling", {"animalempathy", ""}},
    {"crafttinkering", {"settrap", ""}},
    {"craftwoodworking", {"crafttrap", ""}},
    {"craftarmorsmithing", {"craftarmor", ""}},
    {"craftweaponsmithing", {"craftweapon", ""}},
}};

// The result is a view into the argument and lives no longer than that text. Trimming comes first
// so that leading blanks do not hide the prefix.
std::string_view dropFeatPrefix(std::string_view key) {
  key = base::TrimSpace(key);
  if (key.starts_with("feat:")) key.remove_prefix(5);
  return key;
}

// Whether `other` is `family` + "_" + a name of the same identity as one
// of `childIdentities`.
bool namesChildOf(std::string_view other, std::string_view family, const std::vector<std::string>& childIdentities) {
  // The size test has to come first, as it makes the index other[family.size()] valid. The family
  // must match as spelled; only the child part is normalised.
  if (other.size() <= family.size() || !other.starts_with(family) || other[family.size()] != '_') return false;
  const std::string rest = normalizeKeyIdentity(other.substr(family.size() + 1));
  return std::find(childIdentities.begin(), childIdentities.end(), rest) != childIdentities.end();
}

// The namespace and name identity of a map key, as the index keys them.
std::string namespacedIdentity(std::string_view ns, std::string_view name) {
  std::string out(ns);
  // The NUL keeps the two parts apart, so that "ab" + "c" and "a" + "bc" do not share an index
  // key.
  out.push_back('\0');
  out += normalizeKeyIdentity(name);
  return out;
}

}  // namespace

// knownGeneratedFamilyKeys reads entries() of the object still being built, so the member behind
// entries() must be declared before known_.
generatedFamilyAliases::generatedFamilyAliases() : known_(knownGeneratedFamilyKeys(*this)) {}

generatedFamilyAliases::generatedFamilyAliases(
    std::initializer_list<std::pair<const std::string, std::vector<std::string>>> entries) {
  for (const auto& [key, legacy] : entries) set(key, legacy);
  // Needed when the list is empty or holds only empty legacy lists: set() then returns early and
  // known_ would lack even the built-in keys.
  known_ = knownGeneratedFamilyKeys(*this);
}

// An empty legacy list changes nothing, so an earlier entry for the family stays in force.
void generatedFamilyAliases::set(const std::string& familyKey, std::vector<std::string> legacy) {
  if (legacy.empty()) return;
  entries_.insert_or_assign(familyKey, std::move(legacy));
  // Two spellings of one family keep separate entries, but the identity leads to the one set last,
  // and that is what find() returns.
  byIdentity_.insert_or_assign(normalizeKeyIdentity(familyKey), familyKey);
  known_ = knownGeneratedFamilyKeys(*this);
}

const std::vector<std::string>* generatedFamilyAliases::find(std::string_view familyKey) const {
  auto it = byIdentity_.find(normalizeKeyIdentity(familyKey));
  if (it == byIdentity_.end()) return nullptr;
  return &entries_.at(it->second);
}

// An exact key in the lock wins; otherwise the byte-smallest key of the same namespace and
// identity is taken. A key that is empty, has no colon or lacks either part comes back trimmed but
// otherwise unchanged.
std::string resolveCanonicalDatasetKey(std::string_view key, const lockData& lock) {
  const std::string trimmed(base::TrimSpace(key));
  if (trimmed.empty() || lock.contains(trimmed)) return trimmed;
  auto parts = base::Cut(trimmed, ":");
  if (!parts || parts->first.empty() || parts->second.empty()) return trimmed;
  const std::string identity = normalizeKeyIdentity(parts->second);
  // Keys of the namespace sort together: "ns:" up to "ns;".
  const std::string from = std::string(parts->first) + ":";
  for (auto it = lock.lower_bound(from); it != lock.end() && it->first.starts_with(from); ++it) {
    if (normalizeKeyIdentity(std::string_view(it->first).substr(from.size())) == identity) return it->first;
  }
  return trimmed;
}

// The index stores pointers to the keys of the given lock, so that lock must outlive it and keep
// those keys.
canonicalDatasetKeyIndex::canonicalDatasetKeyIndex(const lockData& lock) : lock_(lock) {
  // The map walks in byte order, so the first key of each identity is the
  // smallest.
  for (const auto& [key, id] : lock) {
    auto parts = base::Cut(key, ":");
    if (!parts) continue;
    // try_emplace leaves the first key in place, which gives the same choice as the scan in
    // resolveCanonicalDatasetKey.
    smallest_.try_emplace(namespacedIdentity(parts->first, parts->second), &key);
  }
}

std::string canonicalDatasetKeyIndex::resolve(std::string_view key) const {
  const std::string trimmed(base::TrimSpace(key));
  if (trimmed.empty() || lock_.contains(trimmed)) return trimmed;
  auto parts = base::Cut(trimmed, ":");
  if (!parts || parts->first.empty() || parts->second.empty()) return trimmed;
  auto it = smallest_.find(namespacedIdentity(parts->first, parts->second));
  return it == smallest_.end() ? trimmed : *it->second;
}

std::string resolveCanonicalDatasetKey(std::string_view key, const canonicalDatasetKeyIndex& index) {
  return index.resolve(key);
}

// An empty directory name gives aliases with just the built-in known keys. The first file that
// fails to load or parse ends the collection with its error, and a later file for the same family
// key replaces the earlier legacy list.
base::Result<generatedFamilyAliases> collectGeneratedFamilyAliases(const std::string& generatedDir) {
  generatedFamilyAliases out;
  if (generatedDir.empty()) return out;
  auto files = collectModulePaths(generatedDir);
  if (!files) return base::Fail(files.error());
  for (const std::string& path : *files) {
    auto obj = loadJSONObject(path);
    if (!obj) return base::Fail(obj.error());
    if (!isFamilyExpansionObject(*obj)) continue;
    auto spec = parseFamilyExpansionSpec(path, *obj);
    if (!spec) return base::Fail(spec.error());
    out.set(spec->FamilyKey, std::move(spec->LegacyFamilyKeys));
  }
  return out;
}

std::vector<std::string> compatibilityGeneratedFamilyLegacyAliases(std::string_view familyKey) {
  const std::string identity = normalizeKeyIdentity(familyKey);
  for (const auto& [family, legacy] : kCompatibilityLegacyFamilies) {
    if (family == identity) return {std::string(legacy)};
  }
  return {};
}

// A configured list replaces the built-in one and is not merged with it: if greaterskillfocus is
// configured with other keys, epicskillfocus no longer counts.
std::vector<std::string> configuredGeneratedFamilyLegacyAliases(std::string_view familyKey,
                                                                const generatedFamilyAliases& aliases) {
  if (const auto* legacy = aliases.find(familyKey)) return *legacy;
  return compatibilityGeneratedFamilyLegacyAliases(familyKey);
}

std::vector<std::string> knownGeneratedFamilyKeys(const generatedFamilyAliases& aliases) {
  std::vector<std::string> keys;
  std::set<std::string, std::less<>> seen;
  auto add = [&](std::string_view key) {
    key = base::TrimSpace(key);
    if (key.empty() || seen.contains(key)) return;
    seen.emplace(key);
    keys.emplace_back(key);
  };
  for (std::string_view key : kBuiltinGeneratedFamilyKeys) add(key);
  for (const auto& [family, legacy] : aliases.entries()) {
    add(family);
    for (const std::string& key : legacy) add(key);
  }
  // Longest first, because the split takes the first match. With both weapon and weapon_focus
  // known, weapon_focus_axe must give weapon_focus + axe, not weapon + focus_axe.
  std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  return keys;
}

// For feat:greater_skill_focus_heal this returns greater_skill_focus and heal. A bare family key
// gives an empty child, which callers treat as no generated feat. A family followed by something
// other than an underscore is passed over, and text without a known family goes to the general
// split.
std::pair<std::string, std::string> splitKnownGeneratedFamilyIdentity(std::string_view key,
                                                                      const generatedFamilyAliases& aliases) {
  std::string_view rest = dropFeatPrefix(key);
  for (const std::string& family : aliases.knownFamilyKeys()) {
    if (!rest.starts_with(family)) continue;
    if (rest.size() == family.size()) return {family, {}};
    if (rest[family.size()] == '_') return {family, std::string(rest.substr(family.size() + 1))};
  }
  return splitFamilyExpansionIdentity(rest);
}

// Older names come first and the child itself last, so the result has at least one name. For
// skillfocus, diplomacy gives influence, persuade, diplomacy. Rows are not followed further, which
// is why persuade stands in the diplomacy row as well.
std::vector<std::string> legacyFamilyChildAliases(std::string_view familyKey, std::string_view child) {
  std::vector<std::string> out;
  const std::string family = normalizeKeyIdentity(familyKey);
  if (family == "skillfocus" || family == "greaterskillfocus") {
    const std::string identity = normalizeKeyIdentity(child);
    for (const childAliasRow& row : kOlderChildNames) {
      if (row.child != identity) continue;
      for (std::string_view older : row.older) {
        if (!older.empty()) out.emplace_back(older);
      }
      break;
    }
  }
  out.emplace_back(child);
  return out;
}

// For feat:greaterskillfocus_medicine and feat:epicskillfocus_heal, the child names are heal and
// medicine; the other key fails under greaterskillfocus but, without a configured list, matches
// under the legacy family epicskillfocus.
bool generatedAliasLockForKey(std::string_view canonicalKey, std::string_view otherKey,
                              const generatedFamilyAliases& aliases) {
  const std::string_view canonical = dropFeatPrefix(canonicalKey);
  const std::string_view other = dropFeatPrefix(otherKey);
  if (canonical.empty() || other.empty()) return false;
  auto [family, child] = splitKnownGeneratedFamilyIdentity(canonical, aliases);
  if (family.empty() || child.empty()) return false;
  std::vector<std::string> childIdentities;
  for (const std::string& name : legacyFamilyChildAliases(family, child)) {
    childIdentities.push_back(normalizeKeyIdentity(name));
  }
  if (namesChildOf(other, family, childIdentities)) return true;
  for (const std::string& legacy : configuredGeneratedFamilyLegacyAliases(family, aliases)) {
    if (namesChildOf(other, legacy, childIdentities)) return true;
  }
  return false;
}

// Walks the whole lock to find the holders of the id; a caller that already knows them can use the
// other overload.
bool generatedCanonicalLockCanMove(std::string_view key, int64_t id, const lockData& lock,
                                   const generatedFamilyAliases& aliases) {
  std::vector<std::string> holders;
  for (const auto& [other, held] : lock) {
    if (held == id) holders.push_back(other);
  }
  return generatedCanonicalLockCanMove(key, id, holders, aliases);
}

// One holder that is an alias of the key is enough, and an id of zero or below does not move.
bool generatedCanonicalLockCanMove(std::string_view key, int64_t id, const std::vector<std::string>& holders,
                                   const generatedFamilyAliases& aliases) {
  if (id <= 0) return false;
  for (const std::string& other : holders) {
    if (generatedAliasLockForKey(key, other, aliases)) return true;
  }
  return false;
}

}  // namespace kilncraft::topdata
