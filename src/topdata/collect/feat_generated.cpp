/*
 * Reads the ids that module files state for their keys, and turns the feat dataset's generated
 * files into modules. The module build makes two passes over the listed files: the first loads
 * each one and stores its family spec, if it has one, in a shared generation context, and the
 * second builds the modules from the loaded objects against that context. The racial
 * skill-affinity module is built from the same context and goes last. The first error ends the run
 * without a partial result.
 */
#include "topdata/collect/registries.hpp"
#include "topdata/collect/feat_generation.hpp"

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/collect/internal/feat_context.hpp"
#include "topdata/collect/internal/feat_modules.hpp"

namespace kilncraft::topdata {

// Entries are read before overrides and both write to the same map, so the order settles a clash:
// an entry "feat:a" with id 10 and an override for "feat:a" with id 12 leave 12. A module with
// neither member gives an empty map.
base::Result<std::map<std::string, int64_t>> collectExplicitModuleIDs(std::string_view dataset,
                                                                      std::string_view modulePath,
                                                                      const Value::Object& module) {
  std::map<std::string, int64_t> ids;
  // The entry flag only picks the error text. A later call for the same key replaces the earlier
  // id.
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
      if (const Value* id = entry.find("id")) {
        if (auto st = record(key, *id, true); !st) return base::Fail(st.error());
      }
    }
  }
  if (const Value* overrides = findMember(module, "overrides")) {
    if (overrides->isObject()) {
      // In the object form the member name is the key; a "key" member inside the object is not
      // looked at.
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
        // An item without an id or without a usable key ties no id to a key, so it is passed over
        // before its id is parsed as a number.
        if (id == nullptr || key == nullptr || !key->isString() || key->str().empty()) continue;
        if (auto st = record(key->str(), *id, false); !st) return base::Fail(st.error());
      }
    } else {
      return base::Fail(base::Errorf("dataset %s: overrides in %s must be an array or object", dataset, modulePath));
    }
  }
  return ids;
}

base::Result<std::vector<nativeGeneratedModule>> collectGeneratedModules(const lockData& lock,
                                                                         const nativeDataset& dataset,
                                                                         nativeReferencedKeysCache* referenced,
                                                                         const parsedFeatFiles* parsed) {
  std::vector<nativeGeneratedModule> out;
  // Returning before the context is created spares other datasets the reading of the snapshot,
  // dialog and authored feat files.
  if (dataset.Name != kFeatDatasetName) return out;
  auto ctx = newFeatGeneratedContext(lock, dataset, parsed);
  if (!ctx) return base::Fail(ctx.error());
  (*ctx)->referencedKeys = referenced;

  std::vector<std::string> paths;
  // Without a generated directory the list stays empty, yet the affinity module below is still
  // tried.
  if (!dataset.GeneratedDir.empty()) {
    auto listed = collectModulePaths(dataset.GeneratedDir);
    if (!listed) return base::Fail(listed.error());
    paths = std::move(*listed);
  }
  // Every family is known before the first module is built, so that
  // prerequisites and legacy keys may name a family of a later file.
  std::vector<generatedSource> sources;
  // Runs parallel to sources: both get one element per path, so one index serves both in the
  // second pass.
  std::vector<bool> applyAfter;
  sources.reserve(paths.size());
  for (std::string& path : paths) {
    auto obj = loadJSONObject(path);
    if (!obj) return base::Fail(obj.error());
    bool after = false;
    if (isFamilyExpansionObject(*obj)) {
      auto spec = parseFamilyExpansionSpec(path, *obj);
      if (!spec) return base::Fail(spec.error());
      // Must be read before the spec is moved into the context on the next line.
      after = spec->ApplyAfterModules;
      (*ctx)->storeFamilySpec(std::move(*spec));
    }
    sources.push_back({std::move(path), std::move(*obj)});
    applyAfter.push_back(after);
  }
  out.reserve(sources.size() + 1);
  for (size_t i = 0; i < sources.size(); ++i) {
    auto module = buildFeatGeneratedModule(sources[i].path, sources[i].obj, **ctx);
    if (!module) return base::Fail(module.error());
    // The path is moved out only now, because the build above still needed it for its error
    // messages.
    out.push_back({std::move(sources[i].path), std::move(*module), applyAfter[i]});
  }
  auto affinity = buildRacialtypesSkillAffinityModule(**ctx);
  if (!affinity) return base::Fail(affinity.error());
  // The result wraps an optional: success with nothing inside means there is no affinity module to
  // add.
  if (*affinity) {
    // This module does not come from a listed file, so its path is a label composed under the
    // dataset root.
    out.push_back({base::path::Join(dataset.RootPath, "generated", "skill_affinity<racialtypes>"),
                   std::move(**affinity), false});
  }
  return out;
}

}  // namespace kilncraft::topdata
