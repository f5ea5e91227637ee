// The field parsers of a family expansion file (topdata/core/family_expansion.hpp)
// and the parse of a row's `meta.family` object. For the files of
// src/topdata/core and their tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/family_expansion.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// "child_source" (null or absent: "child_source is required").
base::Result<familyExpansionSource> parseFamilyExpansionSource(const Value* value);

// "title_style": absent gives preserve, preserve. Errors: "title_style must
// be an object", "title_style.child_case must be preserve or lower",
// "title_style.child_parenthetical must be preserve or comma".
base::Result<familyExpansionTitleStyle> parseFamilyExpansionTitleStyle(const Value* value);

// Legacy keys compared by identity. Errors: "legacy_family_keys must not
// include family_key %q", "legacy_family_keys contains duplicate-equivalent
// keys %q and %q" (the earlier key first).
base::Status validateLegacyFamilyKeys(std::string_view familyKey, const std::vector<std::string>& keys);

// The optional-field parsers: `value` may be null (absent or JSON null),
// which gives nothing; errors begin with `key`.
base::Result<std::optional<std::vector<std::string>>> parseOptionalStringArray(const Value* value,
                                                                              std::string_view key);
base::Result<std::optional<Value::Object>> parseOptionalObject(const Value* value, std::string_view key);
base::Result<std::optional<std::map<std::string, std::string>>> parseOptionalStringMap(const Value* value,
                                                                                      std::string_view key);
base::Result<bool> parseOptionalBoolField(const Value* value, std::string_view key);

// The trimmed text under `key`; empty when absent, not a text or blank.
std::string optionalTrimmedString(const Value::Object& object, std::string_view key);

// The normalised `meta.family` object: "parent" (required, a text that is not
// blank) trimmed; "child", "source" and "template" kept, trimmed, when they
// are texts that are not blank; every other member dropped. Errors: "must be
// an object", "parent must be a non-empty string".
base::Result<Value::Object> parseFamilyMetadata(const Value& value);

}  // namespace kilncraft::topdata
