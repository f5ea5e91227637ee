/*
 * Reads the ids that a module file fixes for its keys, and refuses generated feat content where it
 * finds some. collectExplicitModuleIDs works on one parsed module and touches no disk. For the
 * feat dataset, collectGeneratedModules checks the generated directory through
 * collectGeneratedFamilyAliases, then the races directory through refuseRaceFiles, and returns an
 * empty list when both let it pass. The two lock questions answer false to match the empty alias
 * table.
 */
#include "topdata/compiler/native_feat_generated.hpp"

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "topdata/compiler/native_ids.hpp"

namespace kilncraft::topdata {

namespace {

// The file is named relative to `dir`; when no relative path can be formed, it appears as it was
// passed.
base::Error generatedContentError(const std::string& dir, const std::string& file) {
  auto rel = base::path::Rel(dir, file);
  return base::Errorf("dataset %s: generated feat content is not supported: %s holds %s", kFeatDatasetName, dir,
                      rel ? *rel : file);
}

// Refuses the races directory when a file directly in it is named "*.json".
base::Status refuseRaceFiles(const std::string& dir) {
  auto entries = base::ReadDirSorted(dir);
  if (!entries) {
    // A dataset need not have a races directory; a listing that fails for another reason is passed
    // on.
    if (base::IsNotExist(entries.error())) return {};
    return base::Fail(entries.error());
  }
  for (const auto& e : *entries) {
    if (!e.is_dir() && base::path::Ext(e.name) == ".json") return base::Fail(generatedContentError(dir, e.name));
  }
  return {};
}

}  // namespace

base::Result<std::map<std::string, int64_t>> collectExplicitModuleIDs(std::string_view dataset,
                                                                      std::string_view modulePath,
                                                                      const Value::Object& module) {
  std::map<std::string, int64_t> ids;
  // `entry` picks the wording of the error and nothing else. Storing replaces an earlier id of the
  // same key, so the order of the calls below decides: with an entry "a" at 40 and an override "a"
  // at 41, the result is 41.
  auto record = [&](const std::string& key, const Value& id, bool entry) -> base::Status {
    auto n = asInt(id);
    if (!n) {
      if (entry) return base::Fail(base::Errorf("dataset %s: entry %q id %s is not numeric", dataset, key, goValueText(id)));
      return base::Fail(base::Errorf("dataset %s: override id %s is not numeric", dataset, goValueText(id)));
    }
    ids.insert_or_assign(key, *n);
    return {};
  };
  if (const Value* entries = findMember(module, "entries")) {
    if (!entries->isObject()) {
      return base::Fail(base::Errorf("dataset %s: entries in %s must be an object", dataset, modulePath));
    }
    for (const auto& [key, entry] : entries->object()) {
      if (!entry.isObject()) {
        return base::Fail(base::Errorf("dataset %s: entry %q in %s must be an object", dataset, key, modulePath));
      }
      // An entry without an "id" is valid and adds nothing to the result.
      if (const Value* id = entry.find("id")) {
        if (auto st = record(key, *id, true); !st) return base::Fail(st.error());
      }
    }
  }
  if (const Value* overrides = findMember(module, "overrides")) {
    if (overrides->isObject()) {
      for (const auto& [key, o] : overrides->object()) {
        if (!o.isObject()) {
          return base::Fail(base::Errorf("dataset %s: override %q in %s must be an object", dataset, key, modulePath));
        }
        if (const Value* id = o.find("id")) {
          if (auto st = record(key, *id, false); !st) return base::Fail(st.error());
        }
      }
    } else if (overrides->isList()) {
      const Value::List& list = overrides->list();
      for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].isObject()) {
          return base::Fail(base::Errorf("dataset %s: override %d in %s must be an object", dataset, i, modulePath));
        }
        const Value* id = list[i].find("id");
        const Value* key = list[i].find("key");
        // A list item that lacks an id or a non-empty text key is passed over, not refused: it
        // ties no id to a key.
        if (id == nullptr || key == nullptr || !key->isString() || key->str().empty()) continue;
        if (auto st = record(key->str(), *id, false); !st) return base::Fail(st.error());
      }
    } else {
      return base::Fail(base::Errorf("dataset %s: overrides in %s must be an array or object", dataset, modulePath));
    }
  }
  return ids;
}

base::Result<generatedFamilyAliases> collectGeneratedFamilyAliases(const std::string& generatedDir) {
  if (generatedDir.empty()) return generatedFamilyAliases{};
  auto files = collectModulePaths(generatedDir);
  if (!files) return base::Fail(files.error());
  // One file is enough to refuse the directory; the error names the first path listed.
  if (!files->empty()) return base::Fail(generatedContentError(generatedDir, files->front()));
  return generatedFamilyAliases{};
}

// Fits the empty table that collectGeneratedFamilyAliases returns; if that table were ever filled,
// this and generatedCanonicalLockCanMove would have to look at it.
bool generatedAliasLockForKey(std::string_view, std::string_view, const generatedFamilyAliases&) { return false; }

bool generatedCanonicalLockCanMove(std::string_view, int64_t, const lockData&, const generatedFamilyAliases&) {
  return false;
}

base::Result<std::vector<nativeGeneratedModule>> collectGeneratedModules(const lockData&, const nativeDataset& dataset) {
  // Other datasets leave here before any directory is looked at.
  if (dataset.Name != kFeatDatasetName) return std::vector<nativeGeneratedModule>{};
  if (auto aliases = collectGeneratedFamilyAliases(dataset.GeneratedDir); !aliases) return base::Fail(aliases.error());
  std::string races = base::path::Join(nativeDatasetSourceDir(dataset), "data", "racialtypes", "registry", "races");
  if (auto st = refuseRaceFiles(races); !st) return base::Fail(st.error());
  return std::vector<nativeGeneratedModule>{};
}

}  // namespace kilncraft::topdata
