// The checks of every row a file authors: repeated keys within the file,
// deprecated wiki fields, TLK identity, row metadata, both forms of
// inheritance, inline TLK payloads and texts that would end a 2DA cell. Every finding is an error at the
// file's path; rows are named by their 0-based position.
#include <algorithm>
#include <unordered_map>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.hpp"
#include "base/text.hpp"
#include "base/windows1252.hpp"
#include "topdata/core/row_metadata.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/core/sugar.hpp"
#include "topdata/core/table_2da.hpp"
#include "topdata/core/tlk_compiler.hpp"
#include "topdata/validate/internal/file_checks.hpp"
#include "topdata/wiki/wiki.hpp"

namespace kilncraft::topdata {

namespace {

// Checks the row-level form of inherit and stops at the first thing that makes the rest
// meaningless: a spec that does not parse gives one error, and a row without one gives none. A
// missing source field does not stop it, so one row can be reported both for inherit.from and for
// several fields.
void validateInheritanceUsage(const validatedFile& file, std::string_view label, const Value::Object& row,
                              const std::vector<std::string_view>& known, ValidationReport& report) {
  auto spec = parseRowInheritanceSpec(row);
  if (!spec) {
    fail(report, file, base::Sprintf("%s inherit: %s", label, spec.error().text()));
    return;
  }
  if (!spec->Present) return;
  // The source field must stand on this same row; the known columns play no part in this test.
  if (lookupField(row, spec->From) == nullptr) {
    fail(report, file, base::Sprintf("%s inherit.from field %q was not found on row", label, spec->From));
  }
  // Without a usable "columns" list there is nothing to compare with, and going on would report
  // every inherited field as unknown.
  if (known.empty()) return;
  for (const std::string& field : spec->Fields) {
    bool found = false;
    // Letter case is ignored, so a field "FEAT" matches a column "Feat".
    for (std::string_view c : known) found = found || base::EqualFold(c, field);
    if (!found) fail(report, file, base::Sprintf("%s inherit field %q is not a known column", label, field));
  }
}

// The place of a value inside a row: member names and list indexes below
// the row's label. The label text is built only for a finding, so the walk
// over every value of every row stays cheap, and each level of a deeply
// nested value costs a small frame.
struct labelPath {
  // A borrowed view: the caller's label text must stay alive and unchanged while the path is in
  // use.
  std::string_view row;
  // The names are views of the member names in the examined value, so an entry must not outlive
  // that value. The index beside a name is unused and set to 0.
  std::vector<std::pair<std::string_view, size_t>> parts;  // a name, or an index when the name is empty

  // With row "row 2" and the parts ("meta", 0), ("", 1), ("x", 0) the text is "row 2.meta[1].x".
  std::string text() const {
    std::string out(row);
    for (const auto& [name, index] : parts) {
      if (name.empty()) {
        out += '[';
        out += std::to_string(index);
        out += ']';
      } else {
        out += '.';
        out += name;
      }
    }
    return out;
  }
};

// The object form of "inherit" in every object nested in `value`.
void validateGenericInheritanceObject(const validatedFile& file, labelPath& label, const Value& value,
                                      ValidationReport& report) {
  // The walk starts at the row itself, so an inherit directly on the row goes through this parser
  // as well as the row-level one. All levels share one label: each pushes its part before
  // descending and pops it afterwards, which leaves the path as the caller gave it.
  if (value.isObject()) {
    const Value::Object& object = value.object();
    if (findMember(object, "inherit") != nullptr) {
      auto spec = parseGenericInheritanceSpec(object);
      if (!spec) {
        fail(report, file, base::Sprintf("%s inherit: %s", label.text(), spec.error().text()));
      } else if (spec->Present && spec->Ref.find(':') == std::string::npos) {
        // Only the presence of a colon is tested: "feat:dodge" passes, "dodge" is reported.
        fail(report, file, base::Sprintf("%s inherit.ref %q must use dataset:key identity", label.text(), spec->Ref));
      }
    }
    for (const auto& [name, member] : object) {
      // The inherit member was examined above as a spec and is not searched for further specs.
      // Scalars can hold no nested object, so they are passed over before a part is pushed.
      if (name == "inherit" || !(member.isObject() || member.isList())) continue;
      label.parts.emplace_back(name, 0);
      validateGenericInheritanceObject(file, label, member, report);
      label.parts.pop_back();
    }
  } else if (value.isList()) {
    const Value::List& list = value.list();
    for (size_t i = 0; i < list.size(); ++i) {
      if (!(list[i].isObject() || list[i].isList())) continue;
      // The empty name marks the part as an index. Skipped scalars still count, so the index is
      // the element's true place in the list.
      label.parts.emplace_back(std::string_view(), i);
      validateGenericInheritanceObject(file, label, list[i], report);
      label.parts.pop_back();
    }
  }
}

}  // namespace

bool preserveLegacyWikiColumnForPath(std::string_view slashPath, std::string_view name) {
  // Backslashes are turned into slashes on a copy, so either path form matches. The path is
  // compared with its letter case, the column name without it and with outer blanks trimmed.
  std::string p(slashPath);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p.ends_with("/data/classes/core/base.json") && base::EqualFold(base::TrimSpace(name), "WIKIGENERATE");
}

bool deprecatedWikiName(const validatedFile& file, std::string_view name) {
  return isAuthoringOnlyField(name) && !preserveLegacyWikiColumnForPath(file.Tree, name);
}

void validateRowCollection(const validatedFile& file, const Value::Object& owner, const Value::List& rows,
                           ValidationReport& report) {
  // Views into the owner's "columns"; entries that are not strings are left out. The list stays
  // empty when there is no such list, which turns off the known-column test for inherited fields.
  std::vector<std::string_view> known;
  if (const Value* columns = findMember(owner, "columns"); columns != nullptr && columns->isList()) {
    for (const Value& c : columns->list()) {
      if (c.isString()) known.emplace_back(c.str());
    }
  }
  // Maps a key to the last row that held it, compared byte for byte, so keys differing only in
  // letter case are distinct.
  std::unordered_map<std::string_view, size_t> latest;
  std::string label;
  labelPath path;
  for (size_t j = 0; j < rows.size(); ++j) {
    if (!rows[j].isObject()) continue;
    const Value::Object& row = rows[j].object();
    const Value* key = findMember(row, "key");
    // A blank or non-string key counts as no key: it is neither compared for repeats nor accepted
    // as an identity for _tlk.
    const bool keyed = key != nullptr && key->isString() && !base::IsBlank(key->str());
    // The key names the row's wiki page in the page's marker comment.
    if (keyed) {
      if (const std::string_view why = wikiMarkerUnsafe(key->str()); !why.empty()) {
        fail(report, file, base::Sprintf("row %d key %q cannot name a wiki page: it holds %s", j, key->str(), why));
      }
    }
    if (keyed) {
      auto [it, fresh] = latest.try_emplace(key->str(), j);
      if (!fresh) {
        fail(report, file,
             base::Sprintf("row %d repeats key %q already declared by row %d", j, key->str(), it->second));
        // Moving on to this row makes each repeat name its nearest predecessor: with one key on
        // rows 0, 2 and 5, row 2 names row 0 and row 5 names row 2.
        it->second = j;
      }
    }
    for (const auto& [name, value] : row) {
      if (deprecatedWikiName(file, name)) {
        fail(report, file, base::Sprintf("row %d uses deprecated wiki field %q; move it into meta.wiki", j, name));
      }
    }
    // The mere presence of an "id" member is enough here; its value is not examined.
    if (findMember(row, "_tlk") != nullptr && !keyed && findMember(row, "id") == nullptr) {
      fail(report, file, base::Sprintf("row %d uses _tlk but has no resolvable identity", j));
    }
    label = "row " + std::to_string(j);
    validateRowMetadata(file, label, row, report);
    validateInheritanceUsage(file, label, row, known, report);
    // Set anew for each row, after the label is built: the label's storage and length can change,
    // as from "row 9" to "row 10", and an older view would no longer fit it.
    path.row = label;
    validateGenericInheritanceObject(file, path, rows[j], report);
    validateInlineTextUsage(file, label, row, report);
  }
}

void validateRowCellTexts(const validatedFile& file, std::string_view at, const Value::Object& row,
                          ValidationReport& report) {
  for (const auto& [name, value] : row) {
    // Only texts directly on the row are examined; objects and lists are passed over.
    if (!value.isString() || !base::HasNUL(value.str()) || name == "key" || name == "id") continue;
    fail(report, file, nulIn2DACellError(base::Sprintf("%s.%s", at, name), value.str()).text());
  }
}

void validateRowListCellTexts(const validatedFile& file, std::string_view name, const Value::List& rows,
                              ValidationReport& report) {
  for (size_t j = 0; j < rows.size(); ++j) {
    // The index counts elements that are not objects too, so the reported place matches the
    // authored list.
    if (rows[j].isObject()) validateRowCellTexts(file, base::Sprintf("%s[%d]", name, j), rows[j].object(), report);
  }
}

void validateRowMetadata(const validatedFile& file, std::string_view label, const Value::Object& row,
                         ValidationReport& report) {
  // Metadata is optional: a row without it passes, and one that fails to parse gives a single
  // error.
  const Value* meta = lookupField(row, "meta");
  if (meta == nullptr) return;
  if (auto parsed = parseRowMetadata(meta); !parsed) {
    fail(report, file, base::Sprintf("%s meta: %s", label, parsed.error().text()));
  }
}

// The talk table is written in Windows-1252: a TLK text with a character it
// cannot hold is named at the row (its key too) and the field that hold it.
void validateTLKTextEncodes(const validatedFile& file, std::string_view label, const Value::Object& row,
                            std::string_view field, std::string_view text, ValidationReport& report) {
  if (text.empty()) return;
  // The encoded bytes are thrown away; only the success of the conversion matters.
  std::string scratch;
  auto st = base::windows1252::Append(scratch, text);
  if (st) return;
  std::string where(label);
  const Value* key = findMember(row, "key");
  // The key is added unless the label already is the key, which would name it twice. For label
  // "row 3" and key "feat:dodge" the message opens with: row 3 key "feat:dodge" field.
  if (key != nullptr && key->isString() && key->str() != label) where += base::Sprintf(" key %q", key->str());
  fail(report, file, base::Sprintf("%s field %s: tlk text: %s", where, field, st.error().text()));
}

void validateInlineTextUsage(const validatedFile& file, std::string_view label, const Value::Object& row,
                             ValidationReport& report) {
  // Members take one of two ways: _tlk is read as an object of roles, and every other member is
  // tried as an inline TLK payload. A finding ends only the member or role it concerns, so one
  // pass reports the faults of the whole row.
  for (const auto& [name, value] : row) {
    if (name == "_tlk") {
      if (!value.isObject()) {
        fail(report, file, base::Sprintf("%s _tlk must be an object", label));
        continue;
      }
      for (const auto& [role, payload] : value.object()) {
        // Roles match in any letter case, while the messages repeat the role as it was written.
        const std::string lower = base::ToLower(role);
        if (lower != "name" && lower != "description") {
          fail(report, file, base::Sprintf("%s _tlk role %q is not supported", label, role));
          continue;
        }
        if (auto parsed = parseTLKPayload(payload, true); !parsed) {
          fail(report, file, base::Sprintf("%s _tlk.%s: %s", label, role, parsed.error().text()));
        } else {
          // A role's text is the payload's, or the role's value itself.
          const std::string_view text = *parsed ? std::string_view((*parsed)->Text)
                                        : payload.isString() ? std::string_view(payload.str())
                                                             : std::string_view();
          validateTLKTextEncodes(file, label, row, "_tlk." + std::string(std::string_view(role)), text, report);
        }
      }
      continue;
    }
    const bool hasTLK = value.isObject() && value.find("tlk") != nullptr;
    // An object such as {"ref": "feat:dodge"} points to something else and carries no text of its
    // own. With a "tlk", "text" or "key" member beside the ref it goes to the payload parser
    // instead.
    if (value.isObject() && !hasTLK && value.find("ref") != nullptr && value.find("text") == nullptr &&
        value.find("key") == nullptr) {
      continue;  // a plain reference
    }
    // The flag is false only for an object without a "tlk" member. A successful parse may still
    // yield no payload, which is why the result is tested again below before its fields are read.
    auto parsed = parseTLKPayload(value, hasTLK || !value.isObject());
    if (!parsed) {
      fail(report, file, base::Sprintf("%s %s: %s", label, name, parsed.error().text()));
      continue;
    }
    // Any one of key, text or ref makes the payload count as filled.
    if (*parsed && (*parsed)->Key.empty() && (*parsed)->Text.empty() && (*parsed)->Ref.empty()) {
      fail(report, file, base::Sprintf("%s %s TLK payload is empty", label, name));
    }
    // A payload just reported as empty comes here too, but its empty text adds no second finding.
    if (*parsed) validateTLKTextEncodes(file, label, row, name, (*parsed)->Text, report);
  }
}

}  // namespace kilncraft::topdata
