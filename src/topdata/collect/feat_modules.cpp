/*
 * Turns one generated feat file into a module. A family expansion file is expanded: the eligible
 * rows of its source dataset are given a feat key, and an id where one is known, by the generation
 * context, and become override rows. Other files have their entries and overrides copied through
 * after a shape check. An expanded row is built in layers in which later ones replace earlier
 * ones: identity and template, prerequisites, name, values for new feats, family defaults, and
 * last the file's own override for that source row.
 */
#include "topdata/collect/internal/feat_modules.hpp"

#include <utility>

#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "topdata/collect/registries.hpp"
#include "topdata/collect/feat_generation.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/core/rows.hpp"

namespace kilncraft::topdata {

namespace {

// {"tlk": {"key": key, "text": text}}
Value inlineTLK(std::string key, std::string_view text) {
  return Value(Value::Object{{"tlk", Value(Value::Object{{"key", std::move(key)}, {"text", text}})}});
}

// The id member holds the key's text, not a number: "feat:a" gives {"id": "feat:a"}.
Value keyReference(std::string_view key) { return Value(Value::Object{{"id", key}}); }

// Whether a source row's field leaves it without a child: absent, null, blank
// or exactly "****".
bool nullLikeField(const Value* v) {
  if (v == nullptr || v->isNull()) return true;
  // A value that is not text counts as filled, the number 0 included.
  if (!v->isString()) return false;
  return base::IsBlank(v->str()) || v->str() == "****";
}

}  // namespace

// The family check comes before the two forms part, so a legacy file needs a family too, although
// its builder does not read it.
base::Result<Value::Object> buildFeatGeneratedModule(const std::string& path, const Value::Object& obj,
                                                     featGeneratedContext& ctx) {
  if (nonBlankText(findMember(obj, "family")) == nullptr) {
    return base::Fail(base::Errorf("generated feat file %s is missing family", path));
  }
  if (isFamilyExpansionObject(obj)) return buildFamilyExpansionGeneratedModule(path, obj, ctx);
  return buildLegacyFeatGeneratedModule(path, obj);
}

// Here overrides must be an array, while the expansion form takes an object keyed by source row.
// Only the presence of a member counts at the end: {"entries": {}} is accepted, and a file with
// neither member fails.
base::Result<Value::Object> buildLegacyFeatGeneratedModule(const std::string& path, const Value::Object& obj) {
  Value::Object module;
  const Value* entries = findMember(obj, "entries");
  const Value* overrides = findMember(obj, "overrides");
  if (entries != nullptr) {
    if (!entries->isObject()) return base::Fail(base::Errorf("generated feat file %s entries must be an object", path));
    module.emplace("entries", *entries);
  }
  if (overrides != nullptr) {
    if (!overrides->isList()) return base::Fail(base::Errorf("generated feat file %s overrides must be an array", path));
    module.emplace("overrides", *overrides);
  }
  if (module.empty()) return base::Fail(base::Errorf("generated feat file %s must contain entries and/or overrides", path));
  return module;
}

// The map borrows pointers into the given value, which must outlive it and stay unchanged. An
// absent or null value means no overrides.
base::Result<std::map<std::string, const Value::Object*>> parseCompactSourceOverrides(const Value* value) {
  std::map<std::string, const Value::Object*> out;
  if (value == nullptr || value->isNull()) return out;
  if (!value->isObject()) return base::Fail("overrides must be an object keyed by source dataset key");
  for (const auto& [key, o] : value->object()) {
    if (!o.isObject()) return base::Fail(base::Errorf("override %q must be an object", key));
    out.emplace(key, &o.object());
  }
  return out;
}

// The short members name, description_text and icon become FEAT, DESCRIPTION and ICON. The key is
// read before any member is copied, so the text keys are built from the generated key even when
// the override replaces "key". For key "feat:a", the name " Hide " gives the text "Hide" under
// "feat:a.name".
void mergeGeneratedOverride(Value::Object& row, const Value::Object* override) {
  if (override == nullptr || override->empty()) return;
  std::string key;
  if (const Value* k = findMember(row, "key"); k != nullptr && k->isString()) key = k->str();
  if (const Value* name = findMember(*override, "name"); nonBlankText(name) != nullptr) {
    row.insert_or_assign("FEAT", inlineTLK(key + ".name", base::TrimSpace(name->str())));
  }
  if (const Value* text = findMember(*override, "description_text"); nonBlankText(text) != nullptr) {
    row.insert_or_assign("DESCRIPTION", inlineTLK(key + ".description", base::TrimSpace(text->str())));
  }
  if (const Value* icon = findMember(*override, "icon")) row.insert_or_assign("ICON", *icon);
  // Running last lets a plain FEAT, DESCRIPTION or ICON member win over its short form. A blank
  // name or description_text is skipped here as well, which leaves the row's earlier value
  // standing.
  for (const auto& [member, value] : *override) {
    if (member == "name" || member == "description_text" || member == "icon") continue;
    row.insert_or_assign(member, value);
  }
}

// The column test comes first, so a row with an empty column is turned down before the predicate
// is looked at. An unsupported predicate therefore fails only on a row that passes the column
// test.
base::Result<bool> familyExpansionSourceEligible(const Value::Object& row, const familyExpansionSpec& spec) {
  const familyExpansionSource& source = spec.ChildSource;
  if (!source.Column.empty() && nullLikeField(lookupField(row, source.Column))) return false;
  if (source.Predicate.empty()) return true;
  if (source.Predicate == "accessible") return !isHiddenSkill(row);
  return base::Fail(base::Errorf("unsupported child_source.predicate %q", source.Predicate));
}

// Only the value 1 hides a skill, as an integer, a float or trimmed text: " 1 " hides it, "01"
// does not. A row without the field counts as accessible.
bool isHiddenSkill(const Value::Object& row) {
  const Value* v = lookupField(row, "HideFromLevelUp");
  if (v == nullptr) return false;
  if (v->isInt()) return v->integer() == 1;
  if (v->isFloat()) return v->number() == 1.0;
  if (v->isString()) return base::TrimSpace(v->str()) == "1";
  return false;
}

// Resolves the same child in another family, so that a prerequisite gets the key the context
// settles on there. An empty or unknown family, or a failed resolution, gives nothing, and the
// caller then leaves the field out. The family key must match a stored one exactly.
std::optional<std::string> generatedFamilyPrereqKey(featGeneratedContext& ctx, const Value::Object& row,
                                                    std::string_view child, std::string_view familyKey) {
  if (familyKey.empty()) return std::nullopt;
  auto spec = ctx.familySpecs.find(std::string(familyKey));
  if (spec == ctx.familySpecs.end()) return std::nullopt;
  auto identity = ctx.resolveGeneratedFeatIdentity(child, row, spec->second);
  if (!identity) return std::nullopt;
  return std::move(identity->key);
}

base::Result<Value::Object> buildFamilyExpansionGeneratedModule(const std::string& path, const Value::Object& obj,
                                                                featGeneratedContext& ctx) {
  auto parsed = parseFamilyExpansionSpec(path, obj);
  if (!parsed) return base::Fail(parsed.error());
  const familyExpansionSpec& spec = *parsed;
  auto overrides = parseCompactSourceOverrides(findMember(obj, "overrides"));
  if (!overrides) return base::Fail(base::Errorf("generated feat file %s: %w", path, overrides.error()));
  // The feat dataset's own rows are what this generation is building:
  // collecting them here would start the generation over, without end.
  if (spec.ChildSource.Dataset == kFeatDatasetName) {
    return base::Fail(base::Errorf("generated file %s: child_source.dataset %q must not be the feat dataset", path,
                                   spec.ChildSource.Dataset));
  }
  auto rows = ctx.datasetRows(spec.ChildSource.Dataset);
  if (!rows) return base::Fail(rows.error());
  // Asked once before the loop, and only matters for families limited to existing feats.
  const bool familyHasRows = spec.AllowExistingOnly && ctx.familyHasExistingRows(spec.FamilyKey);

  Value::List out;
  // The index is an ordered map, so the output order depends on the source keys alone and is the
  // same from run to run.
  for (const auto& [sourceKey, sourceRow] : **rows) {
    const Value::Object& source = *sourceRow;
    auto eligible = familyExpansionSourceEligible(source, spec);
    if (!eligible) return base::Fail(base::Errorf("generated feat file %s: %w", path, eligible.error()));
    if (!*eligible) continue;
    auto colon = sourceKey.find(':');
    // The child is what follows the first colon: "skills:hide" gives "hide", and a key without a
    // colon is used whole. It is a view into the map's key, which outlives the loop body.
    const std::string_view child =
        colon == std::string::npos ? std::string_view(sourceKey) : std::string_view(sourceKey).substr(colon + 1);
    auto identity = ctx.resolveGeneratedFeatIdentity(child, source, spec);
    if (!identity) return base::Fail(base::Errorf("generated feat file %s: %w", path, identity.error()));
    const std::string& key = identity->key;
    // Taken from the settled key, not from child, because the context may have kept another
    // spelling.
    const std::string token = childTokenFromExpandedKey(key, spec.FamilyKey);
    const std::string name = ctx.displayNameForGeneratedSource(spec.ChildSource.Dataset, source);

    const bool exists = ctx.featKeyExists(key);
    // The limit to existing feats applies only once the family has authored rows. A family that
    // has none yet still gets all its eligible children.
    if (spec.AllowExistingOnly && familyHasRows && !exists) continue;
    Value::Object row{
        {"key", key},
        {"MASTERFEAT", keyReference(spec.Template)},
        {"meta", Value(familyMetadata(spec.FamilyKey, token, sourceKey, spec.Template))},
    };
    // Without a known id the row carries no id member at all, rather than a 0.
    if (identity->hasID) row.emplace("id", identity->id);
    if (!spec.ChildRefField.empty()) row.insert_or_assign(spec.ChildRefField, keyReference(sourceKey));
    for (const auto& [field, family] : spec.AutoPrereqFields) {
      if (auto prereq = generatedFamilyPrereqKey(ctx, source, child, family)) {
        row.insert_or_assign(field, keyReference(*prereq));
      }
    }
    if (!spec.NamePrefix.empty()) {
      const std::string title = applyFamilyExpansionTitleStyle(name, spec.TitleStyle.ChildCase,
                                                               spec.TitleStyle.ChildParenthetical);
      // The prefix "Skill Focus" and the title "Hide" give "Skill Focus (Hide)".
      row.insert_or_assign("FEAT", inlineTLK(key + ".name", base::Sprintf("%s (%s)", spec.NamePrefix, title)));
    }
    // An already authored feat gets no label, template fields or constant from here, so these
    // generated values do not compete with its own.
    if (!exists) {
      const std::string snake = upperSnake(name);
      if (!spec.LabelPrefix.empty()) row.insert_or_assign("LABEL", spec.LabelPrefix + "_" + snake);
      for (const std::string& field : spec.TemplateFields) {
        // Stores a reference to the template's field, not a copy of its value.
        row.insert_or_assign(field, Value(Value::Object{{"field", field}, {"ref", spec.Template}}));
      }
      if (!spec.ConstantPrefix.empty()) row.insert_or_assign("Constant", spec.ConstantPrefix + "_" + snake);
    }
    if (spec.DefaultFields) {
      // Applies to new and existing feats alike, and replaces whatever a step above put in the
      // same field, the name and prerequisites included.
      for (const auto& [field, value] : *spec.DefaultFields) row.insert_or_assign(field, value);
    }
    // Looked up by the full source key, such as "skills:hide", not by the feat key. It comes last
    // so that it wins over the defaults.
    if (auto o = overrides->find(sourceKey); o != overrides->end()) mergeGeneratedOverride(row, o->second);
    out.emplace_back(std::move(row));
  }
  return Value::Object{{"overrides", Value(std::move(out))}};
}

}  // namespace kilncraft::topdata
