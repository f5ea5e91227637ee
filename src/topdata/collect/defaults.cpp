/*
 * Fills empty cells of a base collection's rows from the `defaults` list of a generated module.
 * Each entry has its values parsed once, is matched against rows by their source, and then
 * supplies either a literal or text built from the row's id and key. One format scanner serves
 * both the early syntax check and the building of the text. Entries apply in list order to the
 * rows in place, so a cell filled by one entry is normally taken when a later entry reaches it.
 */
#include "topdata/collect/internal/defaults.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/format.hpp"
#include "base/text.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/collect/row_rules.hpp"

namespace kilncraft::topdata {

// Splits the format into literal runs and tokens, in order: `x_{id}_y` gives text `x_`, token
// `id`, text `_y`. Token names match exactly, so `{ID}` fails, and there is no escape for a
// literal brace. Either callback may be empty, which leaves a pure syntax check. The views passed
// on point into `format`.
base::Status walkTopDataRowFormat(std::string_view format, const rowFormatTextFunc& text,
                                  const rowFormatTokenFunc& token) {
  size_t i = 0;
  while (i < format.size()) {
    if (format[i] == '{') {
      size_t close = format.find('}', i + 1);
      if (close == std::string_view::npos) {
        return base::Fail(base::Errorf("unterminated default format token in %q", format));
      }
      std::string_view name = format.substr(i + 1, close - i - 1);
      if (name != "id" && name != "key") {
        return base::Fail(base::Errorf("default format token {%s} is not supported", name));
      }
      if (token) {
        // An error from the callback ends the walk and is returned unchanged, which is how a row
        // lacking an id or key stops the formatting.
        if (auto st = token(name); !st) return st;
      }
      i = close + 1;
      continue;
    }
    if (format[i] == '}') {
      return base::Fail(base::Errorf("unexpected default format token terminator in %q", format));
    }
    // format[i] is not a brace here, so `end` lies past `i` and the loop always moves on.
    size_t end = format.find_first_of("{}", i);
    if (end == std::string_view::npos) end = format.size();
    if (text) text(format.substr(i, end - i));
    i = end;
  }
  return {};
}

// With id 12 and key `a:b`, the format `{key}_{id}` gives `a:b_12`. The row needs an integer id or
// a string key only if the format uses that token.
base::Result<std::string> formatTopDataRowValue(std::string_view format, const Value::Object& row) {
  std::string out;
  auto st = walkTopDataRowFormat(
      format, [&](std::string_view t) { out += t; },
      [&](std::string_view token) -> base::Status {
        if (token == "id") {
          const Value* id = findMember(row, "id");
          if (id == nullptr || !id->isInt()) return base::Fail("default format token {id} requires numeric row id");
          out += std::to_string(id->integer());
          return {};
        }
        const Value* key = findMember(row, "key");
        if (key == nullptr || !key->isString()) return base::Fail("default format token {key} requires row key");
        out += key->str();
        return {};
      });
  if (!st) return base::Fail(st.error());
  return out;
}

// A literal is returned without looking at the row, so only format values can fail here.
base::Result<Value> evaluateGlobalDefaultValue(const Value& literal, std::string_view format, bool isFormat,
                                               const Value::Object& row) {
  if (!isFormat) return literal;
  auto text = formatTopDataRowValue(format, row);
  if (!text) return base::Fail(text.error());
  return Value(std::move(*text));
}

// Any value without a `format` member is a literal as a whole. One with it must have no other
// member, so a misspelt extra option fails instead of being dropped.
base::Result<parsedGlobalDefaultValue> parseGlobalDefaultValue(const Value& value) {
  const Value* format = value.find("format");
  if (format == nullptr) return parsedGlobalDefaultValue{value, {}, false};
  if (value.object().size() != 1) return base::Fail("default format object must contain only format");
  if (!format->isString()) return base::Fail("default format must be a string");
  // Walking without callbacks reports bad syntax before any row is touched; a missing id or key
  // can only show up later, row by row.
  if (auto st = walkTopDataRowFormat(format->str(), nullptr, nullptr); !st) return base::Fail(st.error());
  return parsedGlobalDefaultValue{Value(), format->str(), true};
}

// No match, a null one or `all` in any letter case accepts every row. An object is checked in full
// before the comparison, so a malformed match fails whatever the row's source is.
base::Result<bool> globalDefaultMatchesRow(const Value* match, std::string_view source) {
  if (match == nullptr || match->isNull()) return true;
  if (match->isString()) {
    if (base::EqualFold(base::TrimSpace(match->str()), "all")) return true;
    return base::Fail(base::Errorf("unsupported defaults match value %q", match->str()));
  }
  if (!match->isObject()) return base::Fail("defaults match must be \"all\" or an object");
  const Value* src = match->find("source");
  if (src == nullptr) return base::Fail("defaults match object must contain source");
  if (!src->isString() || base::IsBlank(src->str())) {
    return base::Fail("defaults match source must be a non-empty string");
  }
  for (const auto& [name, v] : match->object()) {
    if (name != "source") return base::Fail(base::Errorf("defaults match field %q is not supported", name));
  }
  std::string want = base::ToLower(base::TrimSpace(src->str()));
  if (want != kRowSourceBase && want != kRowSourceEntries && want != kRowSourceOverrides) {
    return base::Fail(base::Errorf("defaults match source %q is not supported", src->str()));
  }
  // Only the wanted name was trimmed and lowercased; `source` is compared as given and must be
  // spelt as the kRowSource constants are.
  return want == source;
}

base::Status applyGlobalDefaults(nativeBaseCollection& c, const nativeGeneratedModule& module) {
  const std::string& name = c.name();
  const std::string& g = module.Name;
  const Value* defaults = findMember(module.Data, "defaults");
  if (defaults == nullptr) return {};
  if (!defaults->isList()) return base::Fail(base::Errorf("dataset %s: defaults in %s must be an array", name, g));
  const Value::List& list = defaults->list();
  for (size_t i = 0; i < list.size(); ++i) {
    const Value& d = list[i];
    if (!d.isObject()) return base::Fail(base::Errorf("dataset %s: default %d in %s must be an object", name, i, g));
    const Value* values = d.find("values");
    if (values == nullptr) return base::Fail(base::Errorf("dataset %s: default %d in %s must contain values", name, i, g));
    if (!values->isObject()) {
      return base::Fail(base::Errorf("dataset %s: default %d values in %s must be an object", name, i, g));
    }
    std::vector<parsedGlobalDefaultField> fields;
    for (const auto& [field, v] : values->object()) {
      auto idx = c.Shape.columnIndex(field);
      if (!idx) {
        return base::Fail(base::Errorf("dataset %s: default %d field %q in %s is not a known column", name, i, field, g));
      }
      auto parsed = parseGlobalDefaultValue(v);
      if (!parsed) {
        return base::Fail(base::Errorf("dataset %s: default %d field %q in %s: %w", name, i, field, g, parsed.error()));
      }
      // Keeps both names: the column's own spelling is the key written to the row, the spelling in
      // the module is for error messages.
      fields.push_back({field, c.Columns[*idx], std::move(*parsed)});
    }
    // The match depends on the row's source alone, and only a match object
    // looks at it: its answer is kept per source, any other's is one answer.
    const Value* match = d.find("match");
    const bool bySource = match != nullptr && match->isObject();
    std::vector<std::pair<std::string_view, bool>> answers;
    for (Value::Object& row : c.Rows) {
      const std::string_view source = bySource ? c.sourceOf(row) : kRowSourceBase;
      auto known = std::find_if(answers.begin(), answers.end(), [&](const auto& a) { return a.first == source; });
      if (known == answers.end()) {
        auto matches = globalDefaultMatchesRow(match, source);
        if (!matches) return base::Fail(base::Errorf("dataset %s: default %d in %s: %w", name, i, g, matches.error()));
        known = answers.insert(answers.end(), {source, *matches});
      }
      if (!known->second) continue;
      for (const auto& f : fields) {
        // One search serves both outcomes: it finds the cell, or gives the position where
        // emplace_hint inserts it.
        auto cell = row.lower_bound(f.Column);
        const bool present = cell != row.end() && cell->first == f.Column;
        // Skipping comes before evaluation, so a row without a usable id or key causes no error
        // when its cell is already filled. A cell that is present but null-like counts as empty
        // and is overwritten.
        if (present && !isTopDataNullLike(&cell->second)) continue;
        auto v = evaluateGlobalDefaultValue(f.Value.Literal, f.Value.Format, f.Value.IsFormat, row);
        if (!v) {
          return base::Fail(base::Errorf("dataset %s: default %d field %q in %s: %w", name, i, f.Field, g, v.error()));
        }
        if (present) {
          cell->second = std::move(*v);
        } else {
          row.emplace_hint(cell, f.Column, std::move(*v));
        }
      }
    }
  }
  return {};
}

}  // namespace kilncraft::topdata
