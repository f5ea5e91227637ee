// Older spellings of generated feat keys. A generated feat key is
// "feat:" + family key + "_" + child; lockfiles and migration snapshots may
// still hold a key under an older family key ("feat:skillfocus_hide",
// "feat:epicweaponfocus_longsword") or an older child name
// ("feat:skill_focus_openlock" for what is now security). These rules relate
// such aliases to the canonical key, so that the canonical key can take its
// id over.
//
//   auto aliases = collectGeneratedFamilyAliases("data/feat/generated");
//   generatedAliasLockForKey("feat:skill_focus_medicine", "feat:skillfocus_heal", *aliases);  // true
//   resolveCanonicalDatasetKey("feat:Power_Attack", lock);  // "feat:powerattack" when the lock holds it
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/collect/feat_generation.hpp"

namespace kilncraft::topdata {

// The family alias table of every family expansion file below
// `generatedDir` (path order; a later file with the same family key
// replaces an earlier one). An empty name or a missing directory gives an
// empty table. Errors: the listing's, loadJSONObject's, the parse's.
base::Result<generatedFamilyAliases> collectGeneratedFamilyAliases(const std::string& generatedDir);

// The legacy family keys the compatibility table gives the family key
// ("skill_focus" -> "skillfocus", "greater_weapon_focus" -> "epicweaponfocus"),
// or none.
std::vector<std::string> compatibilityGeneratedFamilyLegacyAliases(std::string_view familyKey);

// The table's list for a family key of the same identity, else the
// compatibility list.
std::vector<std::string> configuredGeneratedFamilyLegacyAliases(std::string_view familyKey,
                                                                const generatedFamilyAliases& aliases);

// The 26 built-in family keys, the table's keys and their legacy keys:
// trimmed, without blanks or repeats, longest first (equal lengths in byte
// order).
std::vector<std::string> knownGeneratedFamilyKeys(const generatedFamilyAliases& aliases);

// Family key and child of a key ("feat:weapon_of_choice_longsword" ->
// "weapon_of_choice", "longsword"); either may be empty.
std::pair<std::string, std::string> splitKnownGeneratedFamilyIdentity(std::string_view key,
                                                                      const generatedFamilyAliases& aliases);

// The older names of a child skill for the skill focus families, followed
// by the child itself; for other families the child alone.
std::vector<std::string> legacyFamilyChildAliases(std::string_view familyKey, std::string_view child);

// Whether `otherKey` is an alias of `canonicalKey`: the same family or one
// of its legacy families, with the same child or an older name of it, in
// any spelling of the same identity.
bool generatedAliasLockForKey(std::string_view canonicalKey, std::string_view otherKey,
                              const generatedFamilyAliases& aliases);

// Whether `key` may take `id` (above 0) over from a lock entry that holds it
// under an alias of `key`.
bool generatedCanonicalLockCanMove(std::string_view key, int64_t id, const lockData& lock,
                                   const generatedFamilyAliases& aliases);
// The same, given the keys that hold `id` in the lock.
bool generatedCanonicalLockCanMove(std::string_view key, int64_t id, const std::vector<std::string>& holders,
                                   const generatedFamilyAliases& aliases);

}  // namespace kilncraft::topdata
