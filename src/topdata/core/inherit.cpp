// Object inheritance at resolution time: {"inherit": {"ref": K}} starts from
// a copy of row K, {"inherit": {"ref": K, "field": F}} from the object in
// K's field F, and the object's own fields override it.
#include <algorithm>
#include <utility>

#include "base/format.hpp"
#include "topdata/core/internal/authoring_sugar.hpp"
#include "topdata/core/internal/resolve_rows.hpp"
#include "topdata/core/row_metadata.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/core/resolve.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/core/sugar.hpp"

namespace kilncraft::topdata {

namespace {

// An object holding a reference or a payload is one value, never merged.
bool isAtomicAuthoringMap(const Value::Object& obj) {
  return obj.contains("tlk") || obj.contains("ref") || obj.contains("id") || obj.contains("table");
}

}  // namespace

Value mergeInheritedValues(const Value& target, const Value& own) {
  if (isNullLike(&own)) return cloneAuthoringValue(target);
  if (target.isObject() && own.isObject() && !isAtomicAuthoringMap(target.object()) &&
      !isAtomicAuthoringMap(own.object())) {
    return Value(mergeInheritedMaps(target.object(), own.object()));
  }
  return cloneAuthoringValue(own);
}

Value::Object mergeInheritedMaps(const Value::Object& target, const Value::Object& own) {
  Value::Object out = target;
  for (const auto& [name, v] : own) {
    if (name == "inherit") continue;
    if (auto it = out.find(name); it != out.end()) {
      it->second = mergeInheritedValues(it->second, v);
    } else {
      out.emplace(name, cloneAuthoringValue(v));
    }
  }
  return out;
}

base::Result<Value::Object> valueResolver::resolveInheritedObject(const Value::Object& row,
                                                                  std::string_view contextKey,
                                                                  const Value::Object& object, path& p) {
  const nestingLevel level(*this, row, {}, contextKey);
  if (auto refused = level.tooDeep()) return base::Fail(std::move(*refused));
  auto spec = parseGenericInheritanceSpec(object);
  if (!spec) return base::Fail(spec.error());
  Value::Object own;
  for (const auto& [name, v] : object) {
    if (name != "inherit") own.emplace(name, cloneAuthoringValue(v));
  }
  if (!spec->Present) return own;
  std::string marker = "inherit:" + std::string(contextKey);
  if (std::find(p.begin(), p.end(), marker) != p.end()) {
    return base::Fail(base::Errorf("cyclic inheritance detected at %s", contextKey));
  }
  p.push_back(std::move(marker));
  auto target = resolveGenericInheritanceTarget(row, spec->Ref, spec->Field, p);
  p.pop_back();
  if (!target) return base::Fail(target.error());
  return mergeInheritedMaps(*target, own);
}

base::Result<Value::Object> valueResolver::resolveGenericInheritanceTarget(const Value::Object& /*row*/,
                                                                           std::string_view ref,
                                                                           std::string_view field, path& p) {
  auto it = keyToRow_.find(ref);
  if (it == keyToRow_.end()) return base::Fail(base::Errorf("inherit target %q was not found", ref));
  // The target row with its own inheritance merged, as references see it.
  auto target = mergedRow(*it->second, p);
  if (!target) return base::Fail(target.error());
  if (field.empty()) return **target;
  const Value* v = lookupField(**target, field);
  if (v == nullptr) return base::Fail(base::Errorf("inherit target field %q was not found on %s", field, ref));
  if (!v->isObject()) return base::Fail(base::Errorf("inherit target %s.%s must resolve to an object", ref, field));
  return resolveInheritedObject(**target, std::string(ref) + "." + std::string(field), v->object(), p);
}

base::Result<const Value::Object*> valueResolver::mergedRow(const Value::Object& row, path& p) {
  return mergedRowOf(row, identityOf(row), p);
}

base::Result<std::pair<const Value::Object*, valueResolver::identityRef>> valueResolver::mergedRowWithIdentity(
    const Value::Object& row, path& p) {
  const identityRef identity = identityOf(row);
  auto merged = mergedRowOf(row, identity, p);
  if (!merged) return base::Fail(merged.error());
  // The merged row keeps the row's key; only a keyless one is named anew.
  if (*merged == &row) return std::pair{*merged, identity};
  return std::pair{*merged, identityOf(**merged)};
}

base::Result<const Value::Object*> valueResolver::mergedRowOf(const Value::Object& row, identityRef identity, path& p) {
  if (const Value::Object* known = states_[identity.number].merged) return known;
  if (nativeRowMember(row, "inherit") == nullptr) {
    states_[identity.number].merged = &row;
    return &row;
  }
  auto merged = resolveInheritedObject(row, *identity.text, row, p);
  if (!merged) return base::Fail(merged.error());
  // The row keeps its own identity: a parent's key would make it share the
  // parent's memo entries, TLK keys and sidecar label.
  merged->erase("key");
  if (const Value* key = findMember(row, "key")) merged->emplace("key", *key);
  if (findMember(row, "meta") == nullptr) merged->erase("meta");
  const Value::Object* stored = &mergedStore_.emplace_back(std::move(*merged));
  // A row met while this one merged keeps the place it took.
  const Value::Object*& known = states_[identity.number].merged;
  if (known == nullptr) known = stored;
  return stored;
}

}  // namespace kilncraft::topdata
