// Generated feat families: the `meta.family` object by which a row says it
// belongs to a generated family.
//
//   auto fam = parseFamilyMetadata(Value::Object{{"parent", " feat:weapon_focus "}});
//   // {"parent": "feat:weapon_focus"}
#pragma once

#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "topdata/value.hpp"

namespace kilncraft::topdata {

// The normalised `meta.family` object: "parent" (required, a text that is not
// blank) trimmed; "child", "source" and "template" kept, trimmed, when they
// are texts that are not blank; every other member dropped. Errors: "must be
// an object", "parent must be a non-empty string".
base::Result<Value::Object> parseFamilyMetadata(const Value& value);

// The identity two spellings of a key share: trimmed of white space,
// lower-cased (Unicode), then every "_" and every " " removed (a TAB inside
// stays). " Skill_Focus " and "skill focus" both give "skillfocus".
std::string normalizeKeyIdentity(std::string_view key);

}  // namespace kilncraft::topdata
