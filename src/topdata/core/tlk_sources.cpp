/*
 * Turns two author-written sources into strings for the talk table compiler. The JSON source is
 * loaded, its array form is brought to an object keyed by id, and that object is flattened into a
 * sorted map from TLK key to entry, returned with the language. The YAML source is decoded into a
 * plain record and checked for schema and base; its strings are then checked and pinned one by one
 * in the compiler passed in. A missing file counts as no strings in both cases.
 */
#include "topdata/core/tlk_sources.hpp"

#include <cmath>
#include <unordered_set>
#include <utility>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "topdata/core/internal/base_dialog.hpp"
#include "topdata/core/internal/table_limits.hpp"
#include "topdata/core/tlk_compiler.hpp"
#include "yamlio/decode.hpp"
#include "yamlio/node.hpp"

namespace kilncraft::topdata {

namespace {

constexpr std::string_view kStandaloneSchema = "dkh-topdata/tlk/v1";

// One item of custom.tlk.yml's "strings".
struct standaloneTLKString {
  std::string Key;
  std::string Text;
  // Optional so that a missing id can be told from 0, which is a valid index.
  std::optional<int64_t> ID;
};

struct standaloneTLKDocument {
  std::string Schema;
  int64_t BaseStrref = 0;
  std::vector<standaloneTLKString> Strings;
};

// Decodes the document leniently (unknown keys ignored), as its record types
// would be decoded.
base::Status decodeStandaloneDocument(const yamlio::Node& root, standaloneTLKDocument& doc) {
  yamlio::Decoder d(yamlio::Mode::Lenient);
  d.Record(root, "topdata.standaloneTLKDocument", [&](std::string_view key, const yamlio::Node& v) {
    // The comma drops each decode call's own result and tells Record that the key is known;
    // failures surface through Finish.
    if (key == "schema") return d.String(v, doc.Schema), true;
    if (key == "base_strref") return d.Int(v, doc.BaseStrref), true;
    if (key != "strings") return false;
    // Items are gathered aside and replace doc.Strings only once the sequence was accepted; an
    // explicit null empties the list instead.
    std::vector<standaloneTLKString> items;
    bool got = d.Sequence(v, "[]topdata.standaloneTLKString", [&](const yamlio::Node& item) {
      // The reference stays good because this item is decoded in full before the next emplace_back
      // can move the elements.
      standaloneTLKString& s = items.emplace_back();
      d.Record(item, "topdata.standaloneTLKString", [&](std::string_view k, const yamlio::Node& iv) {
        if (k == "key") return d.String(iv, s.Key), true;
        if (k == "text") return d.String(iv, s.Text), true;
        if (k != "id") return false;
        if (iv.IsNull()) {
          s.ID.reset();
        } else if (int64_t id = 0; d.Int(iv, id)) {
          s.ID = id;
        }
        return true;
      });
    });
    if (got) {
      doc.Strings = std::move(items);
    } else if (v.IsNull()) {
      doc.Strings.clear();
    }
    return true;
  });
  return d.Finish();
}

// The optional text member `name` of a leaf; `message` when it is no text.
base::Status optionalText(const Value::Object& obj, std::string_view name, std::string_view message,
                          std::string& out) {
  const Value* v = findMember(obj, name);
  // An absent member leaves `out` as it was, but a JSON null is present and no string, so it
  // fails.
  if (v == nullptr) return {};
  if (!v->isString()) return base::Fail(std::string(message));
  out = v->str();
  return {};
}

}  // namespace

base::Result<std::optional<legacyTLKData>> loadBaseDialogData(const std::string& path) {
  if (auto info = base::Stat(path); !info) {
    if (base::IsNotExist(info.error())) return std::optional<legacyTLKData>();
    return base::Fail(base::Errorf("stat %s: %w", path, info.error()));
  }
  auto doc = loadJSONObject(path);
  if (!doc) return base::Fail(doc.error());
  legacyTLKData data;
  // A language that is absent, blank or no string is passed over without an error, which keeps the
  // default "en".
  if (const Value* lang = findMember(*doc, "language");
      lang != nullptr && lang->isString() && !base::IsBlank(lang->str())) {
    data.Language = lang->str();
  }
  if (const Value* entries = findMember(*doc, "entries")) {
    // The order matters: the second step reads keys, so the array form has to become an object
    // first. {"id": 12, "text": "Twelve"} turns into "12": {"text": "Twelve"} and then into an
    // entry under "12".
    auto object = normalizeBaseDialogEntries(*entries);
    if (!object) return base::Fail(object.error());
    auto normalized = normalizeLegacyTLKEntries(*object);
    if (!normalized) return base::Fail(normalized.error());
    data.Entries = std::move(*normalized);
  }
  return std::optional<legacyTLKData>(std::move(data));
}

base::Result<Value::Object> normalizeBaseDialogEntries(const Value& entries) {
  if (entries.isObject()) return entries.object();
  if (!entries.isList()) return base::Fail("base_dialog.json entries must be an object or array");
  Value::Object out;
  const Value::List& list = entries.list();
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].isObject()) return base::Fail(base::Errorf("base_dialog.json entry %d must be an object", i));
    const Value::Object& element = list[i].object();
    const Value* id = findMember(element, "id");
    if (id == nullptr) return base::Fail(base::Errorf("base_dialog.json entry %d is missing id", i));
    auto key = legacyDialogIDKey(*id);
    if (!key) return base::Fail(base::Errorf("base_dialog.json entry %d: %w", i, key.error()));
    Value::Object leaf;
    for (std::string_view member : {"text", "sound_resref", "sound_length"}) {
      if (const Value* v = findMember(element, member)) leaf.emplace(std::string(member), *v);
    }
    // Of two elements with the same key the later wins; the ids 12 and "12" give the same key.
    out.insert_or_assign(std::move(*key), Value(std::move(leaf)));
  }
  return out;
}

base::Result<std::string> legacyDialogIDKey(const Value& id) {
  if (id.isInt()) return std::to_string(id.integer());
  // loadJSONObject turns JSON numbers into floats, so the id 12 arrives as 12.0 and goes through
  // asInt to become "12".
  if (id.isFloat()) {
    auto n = asInt(id);
    if (!n) return base::Fail("id must be a string or number");
    return std::to_string(*n);
  }
  if (id.isString()) {
    if (base::IsBlank(id.str())) return base::Fail("id must not be empty");
    return id.str();
  }
  return base::Fail("id must be a string or number");
}

// Tells a group of entries from a single leaf. The part after the last colon must hold no dot and
// at least one member must be an object: "feat:x" with {"name": {"text": "X"}} expands, whereas
// "feat:x.name" is read as a leaf whatever it holds.
bool shouldExpandLegacyKey(std::string_view key, const Value::Object& value) {
  size_t colon = key.rfind(':');
  std::string_view name = colon == std::string_view::npos ? key : key.substr(colon + 1);
  if (name.find('.') != std::string_view::npos) return false;
  for (const auto& [_, v] : value) {
    if (v.isObject()) return true;
  }
  return false;
}

base::Result<tlkEntryData> parseLegacyTLKLeaf(const Value::Object& leaf) {
  tlkEntryData entry;
  if (auto st = optionalText(leaf, "text", "legacy TLK text must be a string", entry.Text); !st) {
    return base::Fail(st.error());
  }
  if (auto st = optionalText(leaf, "sound_resref", "legacy TLK sound_resref must be a string", entry.SoundResRef);
      !st) {
    return base::Fail(st.error());
  }
  if (const Value* len = findMember(leaf, "sound_length")) {
    if (len->isFloat()) {
      entry.SoundLength = static_cast<float>(len->number());
    } else if (len->isInt()) {
      entry.SoundLength = static_cast<float>(len->integer());
    } else {
      return base::Fail("legacy TLK sound_length must be numeric");
    }
  }
  return entry;
}

base::Result<std::map<std::string, tlkEntryData>> normalizeLegacyTLKEntries(const Value::Object& entries) {
  std::map<std::string, tlkEntryData> out;
  for (const auto& [name, v] : entries) {  // byte order of the names
    if (v.isString()) {
      out.insert_or_assign(name, tlkEntryData{v.str(), {}, 0});
      continue;
    }
    if (!v.isObject()) return base::Fail(base::Errorf("legacy TLK entry %q must be an object or string", name));
    if (!shouldExpandLegacyKey(name, v.object())) {
      auto leaf = parseLegacyTLKLeaf(v.object());
      if (!leaf) return base::Fail(leaf.error());
      out.insert_or_assign(name, std::move(*leaf));
      continue;
    }
    for (const auto& [sub, sv] : v.object()) {
      if (!sv.isObject()) continue;
      auto leaf = parseLegacyTLKLeaf(sv.object());
      if (!leaf) return base::Fail(leaf.error());
      // "feat:x" is visited before "feat:x.name", so if both yield the key "feat:x.name", the one
      // written out in full replaces the expanded one.
      out.insert_or_assign(name.str() + "." + sub.str(), std::move(*leaf));
    }
  }
  return out;
}

base::Status loadStandaloneTLKStrings(const std::string& sourceDir, tlkCompiler& tlk) {
  const std::string path = base::path::Join(sourceDir, "tlk", "custom.tlk.yml");
  auto text = base::ReadFile(path);
  if (!text) {
    if (base::IsNotExist(text.error())) return {};
    return base::Fail(base::Errorf("read %s: %w", path, text.error()));
  }
  standaloneTLKDocument doc;
  auto loaded = yamlio::Load(*text);
  if (!loaded) return base::Fail(base::Errorf("parse %s: %w", path, loaded.error()));
  // An empty file has no root to decode; the schema then stays empty and the next check refuses
  // it.
  if (!loaded->empty()) {
    if (auto st = decodeStandaloneDocument(*loaded->root, doc); !st) {
      return base::Fail(base::Errorf("parse %s: %w", path, st.error()));
    }
  }
  if (doc.Schema != kStandaloneSchema) return base::Fail(base::Errorf("%s: unsupported schema %q", path, doc.Schema));
  if (doc.BaseStrref != kCustomTLKStrrefBase) {
    return base::Fail(base::Errorf("%s: base_strref must be %d", path, kCustomTLKStrrefBase));
  }
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < doc.Strings.size(); ++i) {
    const standaloneTLKString& s = doc.Strings[i];
    // Trimming comes before the duplicate check, so "ui:a" and " ui:a " collide. The text is not
    // trimmed.
    std::string key(base::TrimSpace(s.Key));
    if (key.empty() || s.Text.empty() || !s.ID) {
      return base::Fail(base::Errorf("%s: strings[%d] requires key, text, and id", path, i));
    }
    if (!seen.insert(key).second) return base::Fail(base::Errorf("%s: duplicate string key %q", path, key));
    // The id is an index, not a strref: 16777215 passes, and 16777216, the base itself, is
    // refused.
    if (*s.ID > kMaxTLKIndex) {
      return base::Fail(base::Errorf("%s: strings[%d] id %d exceeds %d", path, i, *s.ID, kMaxTLKIndex));
    }
    // Pins made before a failing string are not taken back here, so after an error the compiler
    // may hold part of the file.
    if (auto st = tlk.registerInlineAtID(key, *s.ID, s.Text); !st) return st;
  }
  return {};
}

}  // namespace kilncraft::topdata
