/*
 * Reduces a family object to its known text members, with one helper deciding what counts as text,
 * and separately folds key spellings into a comparable form.
 */
#include "topdata/generation/family_expansion.hpp"

#include <array>
#include <string_view>

#include "base/text.hpp"

namespace kilncraft::topdata {

namespace {

// The trimmed text of member `name` when it is a text that is not blank.
std::string_view nonBlankText(const Value::Object& obj, std::string_view name) {
  const Value* v = findMember(obj, name);
  // Missing and non-text members both come back empty, like blank ones, so callers need only one
  // test.
  if (v == nullptr || !v->isString()) return {};
  return base::TrimSpace(v->str());
}

}  // namespace

base::Result<Value::Object> parseFamilyMetadata(const Value& value) {
  if (!value.isObject()) return base::Fail("must be an object");
  const Value::Object& obj = value.object();
  std::string_view parent = nonBlankText(obj, "parent");
  if (parent.empty()) return base::Fail("parent must be a non-empty string");
  Value::Object out{{"parent", parent}};
  // Unlike "parent", a bad optional member is no error: {"child": 5} just leaves "child" out.
  for (std::string_view name : std::array<std::string_view, 3>{"child", "source", "template"}) {
    std::string_view text = nonBlankText(obj, name);
    if (!text.empty()) out.emplace(std::string(name), text);
  }
  return out;
}

std::string normalizeKeyIdentity(std::string_view key) {
  std::string lowered = base::ToLower(base::TrimSpace(key));
  std::string out;
  out.reserve(lowered.size());
  for (char c : lowered) {
    // Testing single bytes is enough, since UTF-8 never uses these two inside a longer character.
    if (c != '_' && c != ' ') out.push_back(c);
  }
  return out;
}

}  // namespace kilncraft::topdata
