/*
 * Turns the JSON objects of generated feat family files into checked specs, and builds and reads
 * the small family values that go with feat rows. Parsing runs in one pass: required texts first,
 * then the optional members through small typed parsers, and the first failure ends it with a
 * message that names the file. The parsers share a convention that JSON null counts as absent,
 * while a wrong type is an error in some members and reads as empty in the plain text ones. Key
 * comparison rests on one normalization, so that spellings differing in case, spaces or
 * underscores meet.
 */
#include "topdata/core/family_expansion.hpp"

#include <array>
#include <string_view>

#include "base/format.hpp"
#include "base/text.hpp"
#include "topdata/core/internal/family_fields.hpp"

namespace kilncraft::topdata {

namespace {

// The keys that make a file a family expansion file.
constexpr std::array<std::string_view, 15> kFamilyExpansionKeys = {
    "family_key",     "template",           "child_source",        "name_prefix",      "label_prefix",
    "constant_prefix", "template_fields",   "default_fields",      "apply_after_modules", "child_ref_field",
    "identity_source", "allow_existing_only", "auto_prereq_fields", "legacy_family_keys", "title_style"};

// The member `name`, or null when it is absent or JSON null.
const Value* present(const Value::Object& obj, std::string_view name) {
  const Value* v = findMember(obj, name);
  return v == nullptr || v->isNull() ? nullptr : v;
}

// The trimmed text of member `name` when it is a text that is not blank.
std::string_view trimmedMemberText(const Value::Object& obj, std::string_view name) {
  // A number or list here gives the same empty result as a missing member, so a required text
  // reports "must be a non-empty string" while an optional one just stays empty. The result is a
  // view, so a caller that keeps the text copies it into a std::string.
  const Value* v = findMember(obj, name);
  if (v == nullptr || !v->isString()) return {};
  return base::TrimSpace(v->str());
}

// A title style word: a text that is not blank, else "preserve".
base::Result<std::string> styleWord(const Value::Object& obj, std::string_view name, std::string_view other) {
  // Only surrounding white space is forgiven: with `other` "lower", " lower " gives "lower", but
  // "Lower" is an error because the comparison is case sensitive. A value that is not a text falls
  // back to "preserve".
  std::string_view word = trimmedMemberText(obj, name);
  if (word.empty() || word == "preserve") return std::string("preserve");
  if (word == other) return std::string(word);
  return base::Fail(base::Sprintf("title_style.%s must be preserve or %s", name, other));
}

}  // namespace

bool isFamilyExpansionObject(const Value::Object& object) {
  for (std::string_view key : kFamilyExpansionKeys) {
    // Tests mere presence, unlike present(). {"family": "Old", "template": null} therefore counts
    // as an expansion file, and parseFamilyExpansionSpec then refuses it for its missing
    // family_key.
    if (object.contains(key)) return true;
  }
  return false;
}

std::string optionalTrimmedString(const Value::Object& object, std::string_view key) {
  return std::string(trimmedMemberText(object, key));
}

base::Result<std::optional<std::vector<std::string>>> parseOptionalStringArray(const Value* value,
                                                                              std::string_view key) {
  // No value gives an empty optional and [] gives an optional holding an empty list, so a caller
  // can tell the two apart.
  if (value == nullptr || value->isNull()) return std::optional<std::vector<std::string>>{};
  if (!value->isList()) return base::Fail(base::Sprintf("%s must be an array of strings", key));
  std::vector<std::string> out;
  out.reserve(value->list().size());
  for (const Value& e : value->list()) {
    // Anything that is not a text becomes an empty view, so one check covers wrong types and
    // blanks alike. A single bad element fails the whole array; duplicates pass.
    std::string_view text = e.isString() ? base::TrimSpace(e.str()) : std::string_view();
    if (text.empty()) return base::Fail(base::Sprintf("%s must contain only non-empty strings", key));
    out.emplace_back(text);
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

base::Result<std::optional<Value::Object>> parseOptionalObject(const Value* value, std::string_view key) {
  if (value == nullptr || value->isNull()) return std::optional<Value::Object>{};
  if (!value->isObject()) return base::Fail(base::Sprintf("%s must be an object", key));
  return std::optional<Value::Object>(value->object());
}

base::Result<std::optional<std::map<std::string, std::string>>> parseOptionalStringMap(const Value* value,
                                                                                      std::string_view key) {
  if (value == nullptr || value->isNull()) return std::optional<std::map<std::string, std::string>>{};
  if (!value->isObject()) return base::Fail(base::Sprintf("%s must be an object of strings", key));
  std::map<std::string, std::string> out;
  for (const auto& [name, v] : value->object()) {
    std::string_view text = v.isString() ? base::TrimSpace(v.str()) : std::string_view();
    if (text.empty()) return base::Fail(base::Sprintf("%s must contain only non-empty string values", key));
    // Only the value is trimmed; the member name is kept exactly as written.
    out.emplace(name, text);
  }
  return std::optional<std::map<std::string, std::string>>(std::move(out));
}

base::Result<bool> parseOptionalBoolField(const Value* value, std::string_view key) {
  if (value == nullptr || value->isNull()) return false;
  // There is no conversion: the text "true" or the number 1 is an error, not true.
  if (!value->isBool()) return base::Fail(base::Sprintf("%s must be a boolean", key));
  return value->boolean();
}

base::Result<familyExpansionSource> parseFamilyExpansionSource(const Value* value) {
  if (value == nullptr || value->isNull()) return base::Fail("child_source is required");
  if (!value->isObject()) return base::Fail("child_source must be an object");
  const Value::Object& obj = value->object();
  familyExpansionSource out;
  out.Dataset = trimmedMemberText(obj, "dataset");
  if (out.Dataset.empty()) return base::Fail("child_source.dataset must be a non-empty string");
  // Both are optional, so a blank, missing or non-text column or predicate is stored as "" without
  // an error.
  out.Column = trimmedMemberText(obj, "column");
  out.Predicate = trimmedMemberText(obj, "predicate");
  return out;
}

base::Result<familyExpansionTitleStyle> parseFamilyExpansionTitleStyle(const Value* value) {
  familyExpansionTitleStyle out;
  if (value == nullptr || value->isNull()) return out;
  if (!value->isObject()) return base::Fail("title_style must be an object");
  auto childCase = styleWord(value->object(), "child_case", "lower");
  if (!childCase) return base::Fail(childCase.error());
  auto parenthetical = styleWord(value->object(), "child_parenthetical", "comma");
  if (!parenthetical) return base::Fail(parenthetical.error());
  out.ChildCase = std::move(*childCase);
  out.ChildParenthetical = std::move(*parenthetical);
  return out;
}

base::Status validateLegacyFamilyKeys(std::string_view familyKey, const std::vector<std::string>& keys) {
  // Compares identities, not spellings: with family_key "skill_focus", the legacy key "SkillFocus"
  // is refused because both become "skillfocus".
  const std::string family = normalizeKeyIdentity(familyKey);
  std::vector<std::string> seen;
  seen.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string identity = normalizeKeyIdentity(keys[i]);
    if (identity == family) {
      return base::Fail(base::Sprintf("legacy_family_keys must not include family_key %q", familyKey));
    }
    for (size_t j = 0; j < seen.size(); ++j) {
      // Each pass that does not return adds exactly one identity, so seen[j] belongs to keys[j]
      // and the message can quote the original spelling. ["old_focus", "Old Focus"] fails at i =
      // 1, j = 0.
      if (seen[j] == identity) {
        return base::Fail(
            base::Sprintf("legacy_family_keys contains duplicate-equivalent keys %q and %q", keys[j], keys[i]));
      }
    }
    seen.push_back(std::move(identity));
  }
  return {};
}

base::Result<familyExpansionSpec> parseFamilyExpansionSpec(std::string_view path, const Value::Object& object) {
  familyExpansionSpec spec;
  // The list order decides which missing text is reported first. Passing this loop also guarantees
  // that family_key is present and a text, which the legacy key check below depends on.
  for (auto [name, field] : {std::pair{"family", &spec.Family}, std::pair{"family_key", &spec.FamilyKey},
                             std::pair{"template", &spec.Template}}) {
    *field = trimmedMemberText(object, name);
    if (field->empty()) return base::Fail(base::Errorf("generated file %s: %s must be a non-empty string", path, name));
  }
  // The small parsers don't know the file, so their errors pass through here to gain its path.
  auto wrap = [&](const base::Error& e) { return base::Fail(base::Errorf("generated file %s: %w", path, e)); };

  auto source = parseFamilyExpansionSource(present(object, "child_source"));
  if (!source) return wrap(source.error());
  spec.ChildSource = std::move(*source);
  spec.NamePrefix = optionalTrimmedString(object, "name_prefix");
  spec.LabelPrefix = optionalTrimmedString(object, "label_prefix");
  spec.ConstantPrefix = optionalTrimmedString(object, "constant_prefix");
  auto templateFields = parseOptionalStringArray(present(object, "template_fields"), "template_fields");
  if (!templateFields) return wrap(templateFields.error());
  // The first star opens the Result and the second the optional. When the member is absent the
  // spec keeps its empty default, so here an absent list and [] end up the same.
  if (*templateFields) spec.TemplateFields = std::move(**templateFields);
  auto defaults = parseOptionalObject(present(object, "default_fields"), "default_fields");
  if (!defaults) return wrap(defaults.error());
  // The optional itself is kept, so the spec still tells absent default_fields from an empty
  // object.
  spec.DefaultFields = std::move(*defaults);
  auto after = parseOptionalBoolField(present(object, "apply_after_modules"), "apply_after_modules");
  if (!after) return wrap(after.error());
  spec.ApplyAfterModules = *after;
  spec.ChildRefField = optionalTrimmedString(object, "child_ref_field");
  spec.IdentitySource = optionalTrimmedString(object, "identity_source");
  // The text is already trimmed, but its case must match exactly.
  if (!spec.IdentitySource.empty() && spec.IdentitySource != kIdentitySourceChildValue) {
    return base::Fail(base::Errorf("generated file %s: identity_source must be empty or child_source_value", path));
  }
  auto prereqs = parseOptionalStringMap(present(object, "auto_prereq_fields"), "auto_prereq_fields");
  if (!prereqs) return wrap(prereqs.error());
  if (*prereqs) spec.AutoPrereqFields = std::move(**prereqs);
  auto legacy = parseOptionalStringArray(present(object, "legacy_family_keys"), "legacy_family_keys");
  if (!legacy) return wrap(legacy.error());
  if (*legacy) spec.LegacyFamilyKeys = std::move(**legacy);
  // The family key as the file writes it names itself in the message.
  if (auto st = validateLegacyFamilyKeys(findMember(object, "family_key")->str(), spec.LegacyFamilyKeys); !st) {
    return wrap(st.error());
  }
  auto style = parseFamilyExpansionTitleStyle(present(object, "title_style"));
  if (!style) return wrap(style.error());
  spec.TitleStyle = std::move(*style);
  auto existingOnly = parseOptionalBoolField(present(object, "allow_existing_only"), "allow_existing_only");
  if (!existingOnly) return wrap(existingOnly.error());
  spec.AllowExistingOnly = *existingOnly;
  return spec;
}

Value::Object familyMetadata(std::string_view parent, std::string_view child, std::string_view source,
                             std::string_view templateKey) {
  // The parent is written even when blank, yet parseFamilyMetadata refuses a blank parent, so pass
  // a real one if the result is to be read back.
  Value::Object family{{"parent", base::TrimSpace(parent)}};
  for (auto [name, text] : {std::pair{"child", child}, std::pair{"source", source}, std::pair{"template", templateKey}}) {
    std::string_view trimmed = base::TrimSpace(text);
    if (!trimmed.empty()) family.emplace(name, trimmed);
  }
  return Value::Object{{"family", Value(std::move(family))}};
}

// Takes the inner object, the value under "family" in what familyMetadata returns. The result is
// rebuilt from the four known members: others are dropped, and so is a child, source or template
// that is blank or not a text.
base::Result<Value::Object> parseFamilyMetadata(const Value& value) {
  if (!value.isObject()) return base::Fail("must be an object");
  const Value::Object& obj = value.object();
  std::string_view parent = trimmedMemberText(obj, "parent");
  if (parent.empty()) return base::Fail("parent must be a non-empty string");
  Value::Object out{{"parent", parent}};
  for (std::string_view name : std::array<std::string_view, 3>{"child", "source", "template"}) {
    std::string_view text = trimmedMemberText(obj, name);
    if (!text.empty()) out.emplace(std::string(name), text);
  }
  return out;
}

std::string childTokenFromExpandedKey(std::string_view key, std::string_view familyKey) {
  std::string_view rest = base::TrimSpace(key);
  if (rest.starts_with("feat:")) rest.remove_prefix(5);
  // The match is exact, with no normalizing: family key "skill_focus" does not match
  // "feat:skillfocus_listen". A key equal to the family key also gives "", the same result as a
  // key of another family.
  if (!rest.starts_with(familyKey)) return {};
  rest.remove_prefix(familyKey.size());
  // At most one separator goes, so "skillfocus__x" gives "_x".
  if (rest.starts_with('_')) rest.remove_prefix(1);
  return std::string(rest);
}

std::pair<std::string, std::string> splitFamilyExpansionIdentity(std::string_view identity) {
  std::string_view id = base::TrimSpace(identity);
  const size_t at = id.find('_');
  // With no "_", or with the first one at either end, the whole text is the family: "skillfocus_"
  // gives ("skillfocus_", ""). Empty input gives two empty texts. A "feat:" prefix is not removed
  // here and stays in the family part.
  if (at == std::string_view::npos || at == 0 || at + 1 == id.size()) return {std::string(id), {}};
  return {std::string(id.substr(0, at)), std::string(id.substr(at + 1))};
}

std::string normalizeKeyIdentity(std::string_view key) {
  std::string lowered = base::ToLower(base::TrimSpace(key));
  std::string out;
  out.reserve(lowered.size());
  for (char c : lowered) {
    // Working byte by byte does not break UTF-8 text, because "_" and space never occur inside a
    // multi-byte character. A key made only of these two characters becomes "".
    if (c != '_' && c != ' ') out.push_back(c);
  }
  return out;
}

}  // namespace kilncraft::topdata
