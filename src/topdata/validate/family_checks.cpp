// Generated feat family checks: the families the module relies on use the
// expected child source, each family expanded as the compile expands it
// emits exactly one row per eligible child, and the weapon feat columns of
// the base item table are complete or absent.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "base/text.hpp"
#include "topdata/collect/registries.hpp"
#include "topdata/collect/feat_generation.hpp"
#include "topdata/collect/row_rules.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/validate/internal/tree_checks.hpp"

namespace kilncraft::topdata {

namespace {

// A family the module relies on and the child source it must use; an empty
// dataset is not compared.
struct knownFamily {
  // Matched through normalizeKeyIdentity on both sides, so a declared key may be spelled
  // differently from the one listed here.
  std::string_view key;
  std::string_view dataset;
  // Compared exactly, even when empty: a family listed with an empty column must declare none. The
  // predicate below follows the same rule.
  std::string_view column;
  std::string_view predicate;
};

// The first two families fix only their predicate and leave the dataset open. The weapon families
// all read baseitems, each through its own column and without a predicate. A family listed here
// but not declared by the module is passed over without a finding.
constexpr knownFamily kKnownFamilies[] = {
    {"skillfocus", "", "", "accessible"},
    {"greaterskillfocus", "", "", "accessible"},
    {"weaponfocus", "baseitems", "WeaponFocusFeat", ""},
    {"weaponspecialization", "baseitems", "WeaponSpecializationFeat", ""},
    {"improvedcritical", "baseitems", "WeaponImprovedCriticalFeat", ""},
    {"overwhelmingcritical", "baseitems", "EpicWeaponOverwhelmingCriticalFeat", ""},
    {"greaterweaponfocus", "baseitems", "EpicWeaponFocusFeat", ""},
    {"greaterweaponspecialization", "baseitems", "EpicWeaponSpecializationFeat", ""},
    {"weaponofchoice", "baseitems", "WeaponOfChoiceFeat", ""},
};

// These six families together mark a module that carries the full weapon set. Only then are the
// baseitems columns checked and weaponofchoice demanded, which is why weaponofchoice itself is not
// in the list.
const std::vector<std::string_view> kProductionWeaponFamilies = {
    "weaponfocus",          "weaponspecialization", "improvedcritical",
    "overwhelmingcritical", "greaterweaponfocus",   "greaterweaponspecialization",
};

// One column for each of the six production families. The order here is the order in which a
// finding names the missing columns.
constexpr std::string_view kCoreWeaponFeatColumns[] = {
    "WeaponFocusFeat",     "WeaponSpecializationFeat",     "WeaponImprovedCriticalFeat",
    "EpicWeaponFocusFeat", "EpicWeaponSpecializationFeat", "EpicWeaponOverwhelmingCriticalFeat",
};

Value textList(const std::vector<std::string>& items) {
  Value::List out;
  out.reserve(items.size());
  for (const std::string& s : items) out.emplace_back(s);
  return Value(std::move(out));
}

// The declaration rebuilt from its spec, as the expansion reads it: the
// file's own overrides are left out, so every row shows the child it came
// from.
Value::Object declarationFromSpec(const familyExpansionSpec& spec) {
  Value::Object prereqs;
  // Each prerequisite field maps to the family that supplies it, and the pairs become the members
  // of one object.
  for (const auto& [field, family] : spec.AutoPrereqFields) prereqs.emplace(field, family);
  // The member names must be the ones the expansion reads, so a field added to the spec has to be
  // added here too, or the check would expand a different family from the one declared. Absent
  // default fields become an empty object.
  return Value::Object{
      {"family", spec.Family},
      {"family_key", spec.FamilyKey},
      {"template", spec.Template},
      {"name_prefix", spec.NamePrefix},
      {"label_prefix", spec.LabelPrefix},
      {"constant_prefix", spec.ConstantPrefix},
      {"template_fields", textList(spec.TemplateFields)},
      {"default_fields", Value(spec.DefaultFields.value_or(Value::Object{}))},
      {"apply_after_modules", spec.ApplyAfterModules},
      {"child_ref_field", spec.ChildRefField},
      {"identity_source", spec.IdentitySource},
      {"allow_existing_only", spec.AllowExistingOnly},
      {"auto_prereq_fields", Value(std::move(prereqs))},
      {"legacy_family_keys", textList(spec.LegacyFamilyKeys)},
      {"child_source", Value(Value::Object{{"dataset", spec.ChildSource.Dataset},
                                           {"column", spec.ChildSource.Column},
                                           {"predicate", spec.ChildSource.Predicate}})},
      {"overrides", Value(Value::Object{})},
  };
}

// meta.family.source of a generated row, or "".
std::string familySourceFromMeta(const Value::Object& row) {
  // Each step is guarded by a null test, so a member missing at any level, or a source that is not
  // text, ends as an empty string. The completeness check reports that as missing metadata.
  const Value* meta = findMember(row, "meta");
  const Value* family = meta != nullptr ? meta->find("family") : nullptr;
  const Value* source = family != nullptr ? family->find("source") : nullptr;
  return source != nullptr && source->isString() ? source->str() : std::string();
}

}  // namespace

// Stops at the first file that cannot be listed, read or parsed and returns that error, so a
// caller holds either the specs of the whole directory or none. Specs and Paths are filled
// together under the same key, which lets a finding name the declaring file.
base::Result<generatedFamilySpecs> collectGeneratedFamilySpecs(const std::string& generatedDir) {
  auto paths = collectModulePaths(generatedDir);
  if (!paths) return base::Fail(paths.error());
  generatedFamilySpecs out;
  for (const std::string& path : *paths) {
    auto object = loadJSONObject(path);
    if (!object) return base::Fail(object.error());
    // Generated files that list their entries or overrides outright may lie in the same directory;
    // they have no spec and are skipped.
    if (!isFamilyExpansionObject(*object)) continue;
    auto spec = parseFamilyExpansionSpec(path, *object);
    if (!spec) return base::Fail(spec.error());
    // Keys are compared as written here, not in normalized form. Two files with the same key fail
    // the whole collection, and the message names both paths.
    if (auto earlier = out.Paths.find(spec->FamilyKey); earlier != out.Paths.end()) {
      return base::Fail(base::Errorf("generated family %q is declared by both %s and %s", spec->FamilyKey,
                                     earlier->second, path));
    }
    out.Paths.emplace(spec->FamilyKey, path);
    // The key is copied out first, so the map key does not depend on a member of the spec that is
    // moved in the same call.
    std::string key = spec->FamilyKey;
    out.Specs.emplace(std::move(key), std::move(*spec));
  }
  return out;
}

// Normalizes both the wanted key and each declared key, hence the walk over all specs instead of a
// map lookup. The result points into the given specs, so it must not outlive them.
std::optional<foundFamilySpec> generatedFamilySpecByNormalizedKey(const generatedFamilySpecs& specs,
                                                                  std::string_view key) {
  const std::string want = normalizeKeyIdentity(key);
  for (const auto& [familyKey, spec] : specs.Specs) {  // byte order: the first key wins
    if (normalizeKeyIdentity(familyKey) != want) continue;
    auto path = specs.Paths.find(familyKey);
    return foundFamilySpec{path != specs.Paths.end() ? path->second : std::string(), &spec};
  }
  return std::nullopt;
}

// True only when each key finds a declared family; an empty list gives true.
bool hasGeneratedFamilySpecs(const generatedFamilySpecs& specs, const std::vector<std::string_view>& keys) {
  for (std::string_view key : keys) {
    if (!generatedFamilySpecByNormalizedKey(specs, key)) return false;
  }
  return true;
}

// Builds two sets of child sources and reports the difference in both directions: what the child
// dataset says should be there, and what the expansion emitted. With eligible children a and b,
// and rows emitted for a and c, it reports b as missing and c as unexpected. An error while either
// set is being built ends the check, because a partial set would give false differences.
void validateGeneratedFeatFamilyCompleteness(const std::string& path, featGeneratedContext& ctx,
                                             ValidationReport& report, const familyExpansionSpec& spec) {
  auto children = ctx.datasetRows(spec.ChildSource.Dataset);
  if (!children) {
    report.Add(kSeverityError, path, children.error().text());
    return;
  }
  // The real expansion runs on the rebuilt declaration, so this check follows the rules of the
  // compile and needs no copy of them.
  auto module = buildFamilyExpansionGeneratedModule(path, declarationFromSpec(spec), ctx);
  if (!module) {
    report.Add(kSeverityError, path, module.error().text());
    return;
  }
  // The restriction to existing feats applies only when the family already has rows in the
  // context. A family that allows existing rows only, but has none yet, is expected to cover all
  // its eligible children.
  const bool existingOnly = spec.AllowExistingOnly && ctx.familyHasExistingRows(spec.FamilyKey);

  // A sorted set, so the missing sources are reported in a stable order.
  std::set<std::string> expected;
  for (const auto& [rowKey, row] : **children) {  // byte order
    auto eligible = familyExpansionSourceEligible(*row, spec);
    if (!eligible) {
      report.Add(kSeverityError, path, eligible.error().text());
      return;
    }
    if (!*eligible) continue;
    if (existingOnly) {
      // The identity is resolved from the part after the first colon: "baseitems:longsword" gives
      // "longsword", and a key without a colon is used whole. The expected set still holds the
      // full row key, since that is what the emitted metadata is compared with.
      const size_t colon = rowKey.find(':');
      const std::string child = colon == std::string::npos ? rowKey : rowKey.substr(colon + 1);
      auto identity = ctx.resolveGeneratedFeatIdentity(child, *row, spec);
      if (!identity) {
        report.Add(kSeverityError, path, identity.error().text());
        return;
      }
      // A child whose feat key does not exist is not expected, so a row emitted for it would be
      // reported as unexpected.
      if (!ctx.featKeyExists(identity->key)) continue;
    }
    expected.insert(rowKey);
  }

  std::map<std::string, std::string> emitted;  // source -> the key of the row that emitted it
  // A module without an overrides list leaves the emitted map empty, and each expected source is
  // then reported as missing.
  if (const Value* overrides = findMember(*module, "overrides"); overrides != nullptr && overrides->isList()) {
    const Value::List& rows = overrides->list();
    for (size_t k = 0; k < rows.size(); ++k) {
      if (!rows[k].isObject()) continue;
      const Value::Object& row = rows[k].object();
      // A row without a source cannot be matched to a child. It gets its own finding and is left
      // out of the map, so its child is also reported as missing unless another row names it.
      std::string source = familySourceFromMeta(row);
      if (source.empty()) {
        report.Add(kSeverityError, path,
                   base::Sprintf("generated family %q row %d is missing family source metadata", spec.FamilyKey, k));
        continue;
      }
      const Value* key = findMember(row, "key");
      std::string rowKey = key != nullptr && key->isString() ? key->str() : std::string();
      // When the source is already present, try_emplace leaves the map unchanged and returns the
      // earlier entry, whose key the message needs.
      auto [it, fresh] = emitted.try_emplace(std::move(source), rowKey);
      if (!fresh) {
        report.Add(kSeverityError, path,
                   base::Sprintf("generated family %q emits source %q more than once (%s and row %d)",
                                 spec.FamilyKey, it->first, it->second, k));
        // The later row takes over the entry, so each repeat is reported against the one just
        // before it. With rows 0, 1 and 2 on one source, row 1 is reported against the key of row
        // 0 and row 2 against the key of row 1.
        it->second = std::move(rowKey);
      }
    }
  }
  for (const std::string& source : expected) {
    if (!emitted.contains(source)) {
      report.Add(kSeverityError, path, base::Sprintf("generated family %q is missing source %q", spec.FamilyKey, source));
    }
  }
  for (const auto& [source, key] : emitted) {
    if (!expected.contains(source)) {
      report.Add(kSeverityError, path,
                 base::Sprintf("generated family %q includes unexpected source %q", spec.FamilyKey, source));
    }
  }
}

// Findings are filed under the path the caller passes, which is the feat dataset's generated
// directory and not a baseitems file; the row key in the message leads to the row.
void validateBaseitemsWeaponFeatColumnCompleteness(const std::string& path, featGeneratedContext& ctx,
                                                   ValidationReport& report) {
  auto rows = ctx.datasetRows("baseitems");
  if (!rows) {
    report.Add(kSeverityError, path, base::Sprintf("validate baseitems weapon feat coverage: %s", rows.error().text()));
    return;
  }
  for (const auto& [rowKey, row] : **rows) {  // byte order
    std::vector<std::string> missing;
    for (std::string_view column : kCoreWeaponFeatColumns) {
      if (isNullishValue(lookupField(*row, column))) missing.emplace_back(column);
    }
    // None missing means full coverage and all six missing means the item has no weapon feats;
    // both are accepted. One to five missing columns make a partial row, which is reported once
    // with the names joined.
    if (missing.empty() || missing.size() == std::size(kCoreWeaponFeatColumns)) continue;
    report.Add(kSeverityError, path,
               base::Sprintf("baseitems row %q declares partial core weapon feat coverage; missing %s", rowKey,
                             base::JoinStrings(missing, ", ")));
  }
}

// A module that lacks even one of the six production families is not held to this rule. The family
// is looked up by normalized key, as in the other checks.
void validateRequiredProductionGeneratedFamilies(const std::string& path, const generatedFamilySpecs& specs,
                                                 ValidationReport& report) {
  if (!hasGeneratedFamilySpecs(specs, kProductionWeaponFamilies)) return;
  if (generatedFamilySpecByNormalizedKey(specs, "weaponofchoice")) return;
  report.Add(kSeverityError, path, "missing generated feat family \"weaponofchoice\"");
}

// Builds a tree that lives for this one call. A caller that already has a tree uses the other
// overload and so shares what the tree holds.
void validateGeneratedFeatFamilies(const std::string& dataDir, ValidationReport& report) {
  validationTree tree(dataDir);
  validateGeneratedFeatFamilies(tree, report);
}

// Each preparation step needs the one before it: datasets, feat dataset, lockfile, context, specs.
// A failure therefore adds one finding at the path concerned and ends the check.
void validateGeneratedFeatFamilies(validationTree& tree, ValidationReport& report) {
  const auto& datasets = tree.datasets();
  if (!datasets) {
    report.Add(kSeverityError, tree.dataDir(),
               base::Sprintf("discover feat dataset for generated family validation: %s", datasets.error().text()));
    return;
  }
  const nativeDataset* feat = nullptr;
  for (const nativeDataset& d : *datasets) {
    if (d.Name == kFeatDatasetName) {
      feat = &d;
      break;
    }
  }
  // A tree without a feat dataset has no families to check, so this is not a finding.
  if (feat == nullptr) return;
  auto lock = loadLockfile(feat->LockPath);
  if (!lock) {
    report.Add(kSeverityError, feat->LockPath,
               base::Sprintf("load feat lockfile for generated family validation: %s", lock.error().text()));
    return;
  }
  auto ctx = newFeatGeneratedContext(*lock, *feat);
  if (!ctx) {
    report.Add(kSeverityError, feat->GeneratedDir,
               base::Sprintf("prepare generated family validation: %s", ctx.error().text()));
    return;
  }
  (*ctx)->referencedKeys = tree.referencedKeys();
  auto specs = collectGeneratedFamilySpecs(feat->GeneratedDir);
  if (!specs) {
    report.Add(kSeverityError, feat->GeneratedDir,
               base::Sprintf("load generated family specs: %s", specs.error().text()));
    return;
  }
  // All specs go into the context before the first family is expanded, including those outside the
  // known list, so what the context holds does not depend on the order of that list.
  for (const auto& [key, spec] : specs->Specs) (*ctx)->storeFamilySpec(spec);

  for (const knownFamily& known : kKnownFamilies) {
    auto found = generatedFamilySpecByNormalizedKey(*specs, known.key);
    if (!found) continue;
    const familyExpansionSource& source = found->Spec->ChildSource;
    // The dataset is compared only when the table names one, while column and predicate are
    // compared in any case. For example, weaponfocus reading baseitems and WeaponFocusFeat but
    // with predicate "accessible" is reported.
    if ((!known.dataset.empty() && source.Dataset != known.dataset) || source.Column != known.column ||
        source.Predicate != known.predicate) {
      report.Add(kSeverityError, found->Path,
                 base::Sprintf("generated feat family %q must use child source dataset=%q column=%q predicate=%q",
                               known.key, known.dataset, known.column, known.predicate));
      // With the wrong child source the completeness check would compare against the wrong rows
      // and add misleading findings, so it is skipped for this family.
      continue;
    }
    validateGeneratedFeatFamilyCompleteness(found->Path, **ctx, report, *found->Spec);
  }
  // Partial weapon columns matter only to a module that declares all six families, so smaller
  // modules are spared this check.
  if (hasGeneratedFamilySpecs(*specs, kProductionWeaponFamilies)) {
    validateBaseitemsWeaponFeatColumnCompleteness(feat->GeneratedDir, **ctx, report);
  }
  validateRequiredProductionGeneratedFamilies(feat->GeneratedDir, *specs, report);
}

}  // namespace kilncraft::topdata
