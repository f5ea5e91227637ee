/*
 * Reads, merges and rewrites the metadata object a row keeps under "meta". Each authored name is
 * first reduced to one spelling and then matched, wiki keys through two fixed tables whose empty
 * answer means no match. parseRowMetadata checks the whole object and hands its "wiki" and
 * "family" parts to their own parsers, whose errors come back prefixed with the section.
 * setLegacyWikiMetadata goes the other way: it parses what the row already holds, changes one wiki
 * key and writes the result back. Apart from a constant empty object, the functions share no
 * state.
 */
#include "topdata/core/row_metadata.hpp"

#include <array>
#include <utility>

#include "base/format.hpp"
#include "base/text.hpp"
#include "topdata/core/internal/family_fields.hpp"
#include "topdata/core/internal/metadata_fields.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/core/family_expansion.hpp"

namespace kilncraft::topdata {

namespace {

bool isSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Wiki keys as written (normalised) -> the stored key.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kWikiKeys{{
    {"status", "status"},
    {"wikistatus", "status"},
    {"generate", "generate"},
    {"wikigenerate", "generate"},
    {"reqfeats", "reqfeats"},
    {"req_feats", "reqfeats"},
    {"canonical", "canonical"},
    {"wikicanonical", "canonical"},
    {"progressionnotes", "progression_notes"},
    {"progression_notes", "progression_notes"},
    {"classprogressionnotes", "progression_notes"},
    {"class_progression_notes", "progression_notes"},
}};

// Legacy wiki column names (normalised) -> the stored wiki key.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kLegacyWikiColumns{{
    {"wikistatus", "status"},
    {"wikigenerate", "generate"},
    {"wikireqfeats", "reqfeats"},
    {"wikicanonical", "canonical"},
}};

// The returned view points at the table's literals, so it outlives a temporary `key`. Callers take
// an empty view as "not listed", so no entry may map to an empty name.
template <size_t N>
std::string_view lookupName(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                            std::string_view key) {
  for (const auto& [from, to] : table) {
    if (from == key) return to;
  }
  return {};
}

Value::Object mergeObjects(const Value::Object& base, const Value::Object& overlay) {
  Value::Object out = base;
  for (const auto& [key, v] : overlay) {
    auto it = out.find(key);
    // Only two objects merge member by member; a list, a text or even a null in the overlay
    // replaces the base's value whole. {"wiki": {"status": "a", "generate": 1}} under {"wiki":
    // {"status": "b"}} keeps generate and takes "b".
    if (it != out.end() && it->second.isObject() && v.isObject()) {
      it->second = Value(mergeObjects(it->second.object(), v.object()));
    } else {
      out.insert_or_assign(key, v);
    }
  }
  return out;
}

}  // namespace

std::string normalizeMetadataKey(std::string_view key) {
  std::string out(base::TrimSpace(key));
  for (char& c : out) {
    // Every blank inside becomes its own underscore, with no collapsing: " Req-Feats " gives
    // "req_feats", but two inner blanks give two underscores and match no table entry.
    if (c == '-' || isSpaceByte(c)) c = '_';
  }
  return base::ToLower(out);
}

std::string normalizeWikiMetadataKey(std::string_view key) {
  return std::string(lookupName(kWikiKeys, normalizeMetadataKey(key)));
}

bool isNullLike(const Value* value) {
  if (value == nullptr || value->isNull()) return true;
  return value->isString() && base::TrimSpace(value->str()) == "****";
}

base::Result<Value::Object> parseWikiMetadata(const Value& value) {
  if (!value.isObject()) return base::Fail("must be an object");
  Value::Object out;
  // Members come in byte order, so of two keys that read alike the later
  // one's outcome stands, a null-like value removing the earlier's.
  for (const auto& [key, v] : value.object()) {
    std::string name = normalizeWikiMetadataKey(key);
    if (name.empty()) return base::Fail(base::Errorf("unknown field %q", key));
    if (isNullLike(&v)) {
      // {"Status": "done", "status": "****"} ends up empty: the upper-case name sorts first and is
      // stored, then the second erases it.
      out.erase(name);
    } else {
      out.insert_or_assign(std::move(name), v);
    }
  }
  return out;
}

base::Result<std::optional<Value::Object>> parseRowMetadata(const Value* value) {
  if (value == nullptr || value->isNull()) return std::optional<Value::Object>();
  if (!value->isObject()) return base::Fail("meta must be an object");
  Value::Object out;
  for (const auto& [key, v] : value->object()) {
    std::string name = normalizeMetadataKey(key);
    if (name == "wiki") {
      auto wiki = parseWikiMetadata(v);
      if (!wiki) return base::Fail(base::Errorf("meta.wiki: %w", wiki.error()));
      if (wiki->empty()) {
        // Sections spelled twice replace each other rather than merge, so a later one that parses
        // to nothing must also drop the earlier one's result.
        out.erase("wiki");
      } else {
        out.insert_or_assign("wiki", Value(std::move(*wiki)));
      }
    } else if (name == "family") {
      auto family = parseFamilyMetadata(v);
      if (!family) return base::Fail(base::Errorf("meta.family: %w", family.error()));
      out.insert_or_assign("family", Value(std::move(*family)));
    } else {
      return base::Fail(base::Errorf("unknown metadata key %q", key));
    }
  }
  return std::optional<Value::Object>(std::move(out));
}

std::optional<Value::Object> mergeMetadataMaps(const Value::Object* base, const Value::Object* overlay) {
  static const Value::Object kEmpty;
  Value::Object out = mergeObjects(base ? *base : kEmpty, overlay ? *overlay : kEmpty);
  if (out.empty()) return std::nullopt;
  return out;
}

base::Result<std::optional<Value::Object>> parseExistingMetadata(const Value::Object& row) {
  const Value* meta = lookupField(row, "meta");
  if (meta == nullptr) return std::optional<Value::Object>();
  return parseRowMetadata(meta);
}

base::Status setLegacyWikiMetadata(Value::Object& row, std::string_view field, const Value* value) {
  std::string_view key = lookupName(kLegacyWikiColumns, normalizeMetadataKey(field));
  if (key.empty()) return {};
  auto existing = parseExistingMetadata(row);
  if (!existing) return base::Fail(existing.error());
  // `meta` is a separate copy, so an error above leaves the row untouched.
  Value::Object meta = existing->has_value() ? std::move(**existing) : Value::Object{};
  Value::Object wiki;
  if (auto it = meta.find("wiki"); it != meta.end() && it->second.isObject()) wiki = std::move(it->second.object());
  if (isNullLike(value)) {
    wiki.erase(std::string(key));
  } else {
    // `value` is not null here, since isNullLike answers true for a null pointer. It is copied
    // before the loop below erases row members.
    wiki.insert_or_assign(std::string(key), *value);
  }
  // The "wiki" entry was moved from above, so it has to be either removed or overwritten here.
  if (wiki.empty()) {
    meta.erase("wiki");
  } else {
    meta.insert_or_assign("wiki", Value(std::move(wiki)));
  }
  // The metadata field may stand under another spelling; "meta" replaces it.
  for (auto it = row.begin(); it != row.end();) {
    it = isMetadataField(it->first) ? row.erase(it) : std::next(it);
  }
  if (!meta.empty()) row.insert_or_assign("meta", Value(std::move(meta)));
  return {};
}

}  // namespace kilncraft::topdata
