// The tables file: decoding, the load-time checks, and the attack level
// values both the tables and the data providers read.
#include "topdata/wiki/internal/tables.hpp"

#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "yamlio/record.hpp"

namespace kilncraft::topdata {

namespace {

// Reads wiki table definitions from a document, checks them and hands them out by name, along with
// the attack and level rules that class progression shares. Loading runs in the order read,
// decode, validate, normalize, and the first fault stops it with a message naming the path.
// Loosely typed values stay as decoded JSON inside wikiYAMLValue until first read, when they are
// converted into a Value. Level lists and level ranges are parsed by functions that serve both the
// checks here and the later building of rows.
Value valueOfJSON(const nlohmann::ordered_json& j) {
  switch (j.type()) {
    case nlohmann::ordered_json::value_t::boolean:
      return Value(j.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer:
      return Value(j.get<int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned: {
      const auto u = j.get<uint64_t>();
      // Value holds signed integers, so larger unsigned numbers fall back to a double and may lose
      // precision: 9223372036854775807 stays an integer, while 9223372036854775808 becomes a
      // float.
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Value(static_cast<int64_t>(u));
      return Value(static_cast<double>(u));
    }
    case nlohmann::ordered_json::value_t::number_float:
      return Value(j.get<double>());
    case nlohmann::ordered_json::value_t::string:
      return Value(j.get_ref<const std::string&>());
    case nlohmann::ordered_json::value_t::binary: {
      const auto& b = j.get_binary();
      return Value(std::string(b.begin(), b.end()));
    }
    case nlohmann::ordered_json::value_t::array: {
      Value::List list;
      list.reserve(j.size());
      for (const auto& item : j) list.push_back(valueOfJSON(item));
      return Value(std::move(list));
    }
    case nlohmann::ordered_json::value_t::object: {
      Value::Object obj;
      for (const auto& [k, item] : j.items()) obj[k] = valueOfJSON(item);
      return Value(std::move(obj));
    }
    default:
      // Null ends here, as does any other kind without a case above, and gives an empty Value.
      return Value();
  }
}

// One level value of an override (not a list).
base::Status addAttackLevel(const Value& item, std::set<int64_t>& out) {
  switch (item.kind()) {
    case Value::Kind::Int:
      if (item.integer() < 1) return base::Fail("level must be positive");
      out.insert(item.integer());
      return {};
    case Value::Kind::Float: {
      const double f = item.number();
      const auto n = base::TruncateFloatToInt64(f);
      // The value converted back must equal the original, so 3.0 is accepted as level 3 while 3.5
      // is refused, as are numbers that don't fit into int64_t.
      if (!n || static_cast<double>(*n) != f || *n < 1) return base::Fail("level must be a positive integer");
      out.insert(*n);
      return {};
    }
    case Value::Kind::String: {
      const std::string_view text = base::TrimSpace(item.str());
      if (text.empty()) return base::Fail("level must not be empty");
      // Any dash makes the text a range, so "3-5" adds 3, 4 and 5. parseLevelRange caps the upper
      // end at kWikiMaxProgressionLevel, which keeps the loop short.
      if (text.find('-') != std::string_view::npos) {
        auto range = parseLevelRange(text);
        if (!range) return base::Fail(range.error());
        for (int64_t l = range->first; l <= range->second; ++l) out.insert(l);
        return {};
      }
      int64_t n = 0;
      if (base::ScanInt(text, 10, 64, n) != base::NumFault::None || n < 1) {
        return base::Fail("level must be a positive integer");
      }
      // A single level has no upper limit here, unlike a range. The set absorbs duplicates and
      // overlaps such as "3-5" together with 4.
      out.insert(n);
      return {};
    }
    default:
      return base::Fail("unsupported level value");
  }
}

base::Status validateTable(const std::string& path, const std::string& name, const wikiTableDefinition& def) {
  const std::string_view source = base::TrimSpace(def.Source);
  if (source.empty()) return base::Fail(base::Sprintf("wiki table definitions %s: table %s missing source", path, name));
  // Class feat projections and attack settings only make sense for class progression rows, so any
  // other source is refused if it carries them, rather than having them silently ignored.
  if (source != "class_progression") {
    if (!def.ClassFeats.Fields.empty()) {
      return base::Fail(base::Sprintf(
          "wiki table definitions %s: table %s class feat projections require source class_progression", path, name));
    }
    if (!base::IsBlank(def.Attacks.Mode)) {
      return base::Fail(base::Sprintf(
          "wiki table definitions %s: table %s attacks config requires source class_progression", path, name));
    }
  } else {
    if (auto st = validateWikiClassFeatProjections(base::Sprintf("wiki table definitions %s: table %s", path, name),
                                                   def.ClassFeats);
        !st) {
      return st;
    }
    if (auto st = validateWikiDataProviderAttacks(path, name, def.Attacks); !st) return st;
  }
  // The columns are checked last, so a fault in the source, the feats or the attacks is reported
  // before one in a column.
  if (def.Columns.empty()) {
    return base::Fail(base::Sprintf("wiki table definitions %s: table %s missing columns", path, name));
  }
  for (const auto& column : def.Columns) {
    if (auto st = validateWikiTableColumn(path, name, column); !st) return st;
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------- wikiYAMLValue

struct wikiYAMLValue::state {
  // At most one of the two members is filled at a time: raw after decoding, value after
  // construction from a Value or after the first read.
  std::optional<nlohmann::ordered_json> raw;  // as decoded, until first read
  std::optional<Value> value;
};

wikiYAMLValue::wikiYAMLValue(Value v) : s_(std::make_shared<state>()) { s_->value = std::move(v); }

// Gives the decoder an empty JSON slot to fill. A fresh state is made on each call, so an earlier
// value is dropped here while other holders of the old state keep theirs. The reference must not
// be used after get(), which destroys the JSON.
nlohmann::ordered_json& wikiYAMLValue::operator*() {
  s_ = std::make_shared<state>();
  return s_->raw.emplace();
}

// Converts on the first read and returns the kept value afterwards. The result is null if nothing
// was ever set, and otherwise points into the state, so it is valid only while that state lives.
const Value* wikiYAMLValue::get() const {
  if (!s_) return nullptr;
  if (s_->raw) {
    s_->value = valueOfJSON(*s_->raw);
    s_->raw.reset();
  }
  return s_->value ? &*s_->value : nullptr;
}

// ---------------------------------------------------------------- loading

base::Result<wikiTableDefinitionMap> loadWikiTableDefinitions(const std::string& path) {
  auto data = base::ReadFile(path);
  if (!data) {
    // A missing file means that no tables are defined and is not an error; any other read fault is
    // passed on.
    if (base::IsNotExist(data.error())) return wikiTableDefinitionMap{};
    return base::Fail(base::Errorf("read wiki table definitions %s: %w", path, data.error()));
  }
  auto defs = parseWikiTableDefinitions(*data, path);
  if (!defs) return defs;
  // Normalizing happens only on this path, so a caller of parseWikiTableDefinitions gets the texts
  // untrimmed.
  for (auto& [name, def] : *defs) def = normalizedWikiTableDefinition(std::move(def));
  return defs;
}

// Trims the mode and the class names. The validation trims or tests for blanks by itself, but
// baseClassAttackCount and planAttackOverrides compare exactly, so a mode of " fixed " would pass
// the checks and then match no mode without this step.
wikiDataProviderAttacksConfig normalizedWikiAttacks(wikiDataProviderAttacksConfig attacks) {
  attacks.Mode = std::string(base::TrimSpace(attacks.Mode));
  for (auto& rule : attacks.Overrides) {
    for (auto& c : rule.Classes) c = std::string(base::TrimSpace(c));
  }
  return attacks;
}

wikiTableDefinition normalizedWikiTableDefinition(wikiTableDefinition def) {
  def.Attacks = normalizedWikiAttacks(std::move(def.Attacks));
  return def;
}

base::Result<wikiTableDefinitionMap> parseWikiTableDefinitions(std::string_view data, const std::string& path) {
  wikiTableDefinitionsDocument doc;
  if (auto st = yamlio::DecodeDocumentIfAny(data, doc, yamlio::Mode::Lenient); !st) {
    return base::Fail(base::Errorf("parse wiki table definitions %s: %w", path, st.error()));
  }
  wikiTableDefinitionMap out;
  // std::map walks the names in ascending byte order.
  for (auto& [name, def] : doc.Tables) {
    if (auto st = validateTable(path, name, def); !st) return base::Fail(st.error());
  }
  // Definitions are moved out only after all of them passed, so the checks never see one that has
  // been moved from.
  for (auto& [name, def] : doc.Tables) out.emplace(name, std::move(def));
  return out;
}

base::Status validateWikiTableColumn(const std::string& path, const std::string& table, const wikiTableColumn& column) {
  if (base::IsBlank(column.Key)) {
    return base::Fail(base::Sprintf("wiki table definitions %s: table %s has column without key", path, table));
  }
  // A column either shows a value or groups child columns. Having neither is accepted here.
  if (!base::IsBlank(column.ValueText) && !column.Children.empty()) {
    return base::Fail(base::Sprintf("wiki table definitions %s: table %s column %s cannot have both value and children",
                                    path, table, column.Key));
  }
  // Children follow the same rules at any depth, and the first fault, parent before child, is
  // returned.
  for (const auto& child : column.Children) {
    if (auto st = validateWikiTableColumn(path, table, child); !st) return st;
  }
  return {};
}

base::Status validateWikiClassFeatProjections(std::string_view prefix, const wikiDataProviderClassFeatConfig& config) {
  // The projections map is ordered by field name, so the first fault is fixed.
  for (const auto& [field, projection] : config.Fields) {
    if (base::IsBlank(field)) return base::Fail(base::Sprintf("%s has class feat projection without field name", prefix));
    if (base::IsBlank(projection.When)) {
      return base::Fail(base::Sprintf("%s class feat projection %s missing when", prefix, field));
    }
  }
  return {};
}

base::Status validateWikiDataProviderAttacks(const std::string& path, const std::string& name,
                                             const wikiDataProviderAttacksConfig& attacks) {
  const std::string_view mode = base::TrimSpace(attacks.Mode);
  // Without a mode the block counts as unused, and its thresholds and overrides are not checked.
  if (mode.empty()) return {};
  const auto fail = [&](std::string_view what) {
    return base::Fail(base::Sprintf("wiki data providers %s: provider %s attacks %s", path, name, what));
  };
  if (mode == "fixed") {
    if (attacks.Attacks < 1) return fail("fixed mode requires positive attacks");
  } else if (mode == "bab_thresholds") {
    if (attacks.Thresholds.empty()) return fail("bab_thresholds mode requires thresholds");
    for (size_t i = 0; i < attacks.Thresholds.size(); ++i) {
      const auto& t = attacks.Thresholds[i];
      // Positions in messages start at 1, so index 0 is reported as threshold 1; overrides are
      // numbered the same way.
      if (t.MinBAB < 0) return fail(base::Sprintf("threshold %d min_bab must be non-negative", i + 1));
      if (t.Attacks < 1) return fail(base::Sprintf("threshold %d attacks must be positive", i + 1));
    }
  } else {
    return fail(base::Sprintf("has unknown mode %q", attacks.Mode));
  }
  for (size_t i = 0; i < attacks.Overrides.size(); ++i) {
    const auto& o = attacks.Overrides[i];
    const size_t n = i + 1;
    if (o.Classes.empty()) return fail(base::Sprintf("override %d missing classes", n));
    for (const auto& c : o.Classes) {
      if (base::IsBlank(c)) return fail(base::Sprintf("override %d has empty class", n));
    }
    // The parsed levels are used only to find faults and then dropped; planAttackOverrides parses
    // them again when rows are built.
    if (auto levels = parseWikiAttackLevels(o.Levels.get()); !levels) {
      return base::Fail(base::Errorf("wiki data providers %s: provider %s attacks override %d bad levels: %w", path,
                                     name, n, levels.error()));
    }
    // Zero stands for "not set" in both fields, so exactly one of them must be non-zero. Attacks
    // replaces the count and must be positive, while Add changes it and may be negative.
    if (o.Attacks != 0 && o.Add != 0) return fail(base::Sprintf("override %d must not set both attacks and add", n));
    if (o.Attacks == 0 && o.Add == 0) return fail(base::Sprintf("override %d must set attacks or add", n));
    if (o.Attacks < 0) return fail(base::Sprintf("override %d attacks must be positive", n));
  }
  return {};
}

// Accepts a single level or a list whose items may be integers, whole floats or texts, ranges
// included. For example, the list 1, "4-6" gives 1, 4, 5 and 6. Null and an empty list are faults,
// so a successful result holds at least one level.
base::Result<std::set<int64_t>> parseWikiAttackLevels(const Value* levels) {
  if (!levels || levels->isNull()) return base::Fail("levels is required");
  std::set<int64_t> out;
  if (levels->isList()) {
    if (levels->list().empty()) return base::Fail("levels must not be empty");
    for (const Value& item : levels->list()) {
      if (auto st = addAttackLevel(item, out); !st) return base::Fail(st.error());
    }
    return out;
  }
  if (auto st = addAttackLevel(*levels, out); !st) return base::Fail(st.error());
  return out;
}

// Blank text means levels 1 to 20, "5" means 5 to 5, and "3 - 7" means 3 to 7, as both sides of
// the dash are trimmed.
base::Result<std::pair<int64_t, int64_t>> parseLevelRange(std::string_view text) {
  const std::string_view t = base::TrimSpace(text);
  if (t.empty()) return std::pair<int64_t, int64_t>{1, 20};
  const auto bad = [&] { return base::Fail(base::Sprintf("bad row range %q", t)); };
  int64_t first = 0;
  int64_t last = 0;
  if (const size_t dash = t.find('-'); dash == std::string_view::npos) {
    if (base::ScanInt(t, 10, 64, first) != base::NumFault::None) return bad();
    last = first;
  } else {
    if (base::ScanInt(base::TrimSpace(t.substr(0, dash)), 10, 64, first) != base::NumFault::None ||
        base::ScanInt(base::TrimSpace(t.substr(dash + 1)), 10, 64, last) != base::NumFault::None) {
      return bad();
    }
  }
  // Callers depend on these bounds: the range is never empty, starts at 1 or above, and is limited
  // at the top, so loops over it end and its size can be reserved.
  if (first < 1 || last < first || last > kWikiMaxProgressionLevel) return bad();
  return std::pair<int64_t, int64_t>{first, last};
}

}  // namespace kilncraft::topdata
