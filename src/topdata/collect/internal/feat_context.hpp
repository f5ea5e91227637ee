// The feat generation context: what one generation run of the feat dataset
// reads once to give generated feats stable keys and ids (the feat lock, the
// migration snapshot's ids, the TLK state's keys, the authored and retired
// feat keys, the other datasets' rows), and the identity rules over it.
//
//   auto ctx = newFeatGeneratedContext(lock, featDataset);
//   ctx->storeFamilySpec(spec);                    // every family first
//   auto id = ctx->resolveGeneratedFeatIdentity("hide", skillRow, spec);
//   // id->key "feat:skill_focus_hide" (or the lock's spelling of it), id->id
//
// A generated feat keeps the spelling of its child that the lock (else the
// snapshot, else the TLK state) already knows, and takes over the id of an
// older spelling of its family or child. Lookups under a key prefix answer
// from indexes built once per map and prefix.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/core/tlk_sources.hpp"
#include "topdata/core/family_expansion.hpp"
#include "topdata/collect/internal/feat_aliases.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// base.json and the module files of a feat directory as a collection has
// them parsed (borrowed, modules in path order).
struct parsedFeatFiles {
  std::string basePath;    // the directory's base.json
  std::string modulesDir;  // the directory's modules
  const Value::Object* base = nullptr;
  std::vector<std::pair<std::string, const Value::Object*>> modules;
};

// The keys that base.json and the module files of the feat directory author.
// Errors: loadJSONObject's, the listing's.
base::Result<std::set<std::string>> collectExistingFeatKeys(const std::string& featDir);

// The keys that overrides of the feat module files took away from rows
// (re-keyed, cleared or nulled), with the id they had. Errors: the files',
// "entry %q in %s has non-numeric id %v", "override %d in %s must be an
// object", "override %d in %s has non-numeric id %v".
base::Result<std::map<std::string, int64_t>> collectRetiredFeatKeys(const std::string& featDir);

// The id a child value gives: nullish 0; an integer; a float truncated; a
// decimal text. Errors: asInt's, "cannot derive feat id from %T".
base::Result<int64_t> featSourceID(const Value* value);

// Of two keys the one with fewer "_", then the shorter, then the smaller.
const std::string& betterExpandedKey(const std::string& a, const std::string& b);
// The best of `keys`, or nothing for an empty list.
std::optional<std::string> preferredExpandedKey(const std::vector<std::string>& keys);

}  // namespace kilncraft::topdata
