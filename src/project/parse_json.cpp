// The legacy JSON configuration file.
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.hpp"
#include "base/text.hpp"
#include "base/strconv.hpp"
#include "jsonio/decode.hpp"
#include "jsonio/events.hpp"
#include "jsonio/parse.hpp"
#include "project/parse.hpp"
#include "project/project.hpp"
#include "yamlio/node.hpp"

namespace kilncraft::project::detail {

namespace {

using J = nlohmann::ordered_json;

// Finds the first member name repeated within one object. Runs over text
// that has already passed the syntax check.
class DuplicateFinder : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::string> duplicate;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!keys_.back().insert(k).second) {
      duplicate = k;
      return false;
    }
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<std::set<std::string>> keys_;
};

// A scalar as text: numbers in their shortest form, "" for null, arrays
// and objects.
std::string scalarText(const J& v) {
  switch (v.type()) {
    case J::value_t::string: return v.get<std::string>();
    case J::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case J::value_t::number_integer: return std::to_string(v.get<int64_t>());
    case J::value_t::number_unsigned: return std::to_string(v.get<uint64_t>());
    case J::value_t::number_float: return base::FormatFloat(v.get<double>(), 'g', -1);
    default: return "";
  }
}

// The value with every integer that fits held as int64.
J generic(const J& v) {
  switch (v.type()) {
    case J::value_t::object: {
      J out = J::object();
      for (const auto& [key, value] : v.items()) out[key] = generic(value);
      return out;
    }
    case J::value_t::array: {
      J out = J::array();
      for (const auto& item : v) out.push_back(generic(item));
      return out;
    }
    case J::value_t::number_unsigned:
      if (v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return static_cast<int64_t>(v.get<uint64_t>());
      }
      return v;
    default: return v;
  }
}

// An integer literal within [min, max].
std::optional<int64_t> integer(const J& v, int64_t min, int64_t max) {
  int64_t i = 0;
  if (v.type() == J::value_t::number_integer) {
    i = v.get<int64_t>();
  } else if (v.type() == J::value_t::number_unsigned &&
             v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    i = static_cast<int64_t>(v.get<uint64_t>());
  } else {
    return std::nullopt;
  }
  if (i < min || i > max) return std::nullopt;
  return i;
}

// Where a value sits, for messages: the innermost record's name and the
// dotted key path from the top.
struct Ctx {
  std::string record;
  std::string path;
};

// Decodes the key tree strictly; the first complaint ends the decode.
class Decoder {
 public:
  base::Status Result() const {
    if (error_) return base::Fail(*error_);
    return {};
  }

  // Null leaves a text, number, boolean or record as it was and empties an
  // optional, a list or a map; a generic value takes it.
  template <class T>
  void Decode(const J& v, T& out, const Ctx& ctx) {
    if (error_) return;
    if constexpr (std::is_same_v<T, GenericBox>) {
      *out = generic(v);
    } else if (v.is_null()) {
      if constexpr (std::is_same_v<T, std::optional<bool>> || base::IsVector<T>::value ||
                    base::IsStringMap<T>::value) {
        out = T{};
      }
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!v.is_string()) return Mismatch(v, base::TypeName<T>(), ctx);
      out = v.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::optional<bool>>) {
      if (!v.is_boolean()) return Mismatch(v, base::TypeName<T>(), ctx);
      out = v.get<bool>();
    } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, int32_t>) {
      auto i = integer(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
      if (!i) return Mismatch(v, base::TypeName<T>(), ctx);
      out = static_cast<T>(*i);
    } else if constexpr (base::IsVector<T>::value) {
      if (!v.is_array()) return Mismatch(v, base::TypeName<T>(), ctx);
      T items(v.size());
      for (size_t i = 0; i < v.size(); i++) Decode(v[i], items[i], ctx);
      out = std::move(items);
    } else if constexpr (base::IsStringMap<T>::value) {
      if (!v.is_object()) return Mismatch(v, base::TypeName<T>(), ctx);
      for (const auto& [key, value] : v.items()) {
        typename T::mapped_type item{};
        Decode(value, item, ctx);
        out[key] = std::move(item);
      }
    } else {
      Record(v, out, ctx);
    }
  }

 private:
  template <class R>
  void Record(const J& v, R& out, const Ctx& ctx) {
    const std::string type = base::TypeName<R>();
    if (!v.is_object()) return Mismatch(v, type, ctx);
    const std::string record = type.substr(type.rfind('.') + 1);
    for (const auto& [key, value] : v.items()) {
      if (error_) return;
      if (!Field(key, value, out, record, ctx, false) && !Field(key, value, out, record, ctx, true)) {
        error_ = jsonio::UnknownField(key);
      }
    }
  }

  // Offers the member to the record's fields: by exact key, or by key
  // without regard to letter case.
  template <class R>
  bool Field(const std::string& key, const J& value, R& out, const std::string& record, const Ctx& ctx,
             bool fold) {
    bool matched = false;
    auto each = [&](std::string_view name, auto& member, unsigned = base::kNoMarks) {
      if (matched || !(fold ? base::EqualFold(name, key) : name == key)) return;
      matched = true;
      Decode(value, member, Ctx{record, ctx.path.empty() ? std::string(name) : ctx.path + "." + std::string(name)});
    };
    Fields(each, out);
    return matched;
  }

  void Mismatch(const J& v, const std::string& type, const Ctx& ctx) {
    std::string what;
    switch (v.type()) {
      case J::value_t::array: what = "array"; break;
      case J::value_t::object: what = "object"; break;
      case J::value_t::string: what = "string"; break;
      case J::value_t::boolean: what = "bool"; break;
      case J::value_t::number_integer:
      case J::value_t::number_unsigned:
      case J::value_t::number_float: what = type == "string" ? "number" : "number " + scalarText(v); break;
      default: what = "null"; break;
    }
    if (ctx.path.empty()) {
      error_ = jsonio::TypeError(what, type);
    } else {
      error_ = jsonio::TypeError(what, type, ctx.record + "." + ctx.path);
    }
  }

  std::optional<base::Error> error_;
};

bool objectMembers(const J& v, std::vector<std::pair<std::string, const J*>>& out) {
  if (!v.is_object()) return false;
  for (const auto& [key, value] : v.items()) out.emplace_back(key, &value);
  return true;
}

bool arrayItems(const J& v, std::vector<const J*>& out) {
  if (!v.is_array()) return false;
  for (const auto& item : v) out.push_back(&item);
  return true;
}

// The member named exactly so, else the first whose name folds to it.
const J* member(const J& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  for (const auto& [key, value] : v.items()) {
    if (key == name) return &value;
  }
  for (const auto& [key, value] : v.items()) {
    if (base::EqualFold(key, name)) return &value;
  }
  return nullptr;
}

// The required_fields entries as the file wrote them, in file order.
std::vector<RequiredFieldsEntry> requiredFieldsAsWritten(const J& root) {
  const J* validation = member(root, "validation");
  const J* fields = validation ? member(*validation, "required_fields") : nullptr;
  std::vector<RequiredFieldsEntry> out;
  if (fields == nullptr || !fields->is_object()) return out;
  for (const auto& [key, value] : fields->items()) {
    RequiredFieldsEntry entry{key, {}};
    if (value.is_array()) {
      for (const auto& item : value) entry.Fields.push_back(scalarText(item));
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// The numbers each topdata.value_defaults entry's value holds as floats
// (see NumberAsWritten), read from the events of the file's text, where
// each number is as written: member names in any letter case, as the
// records take them.
class valueDefaultNumbers {
 public:
  explicit valueDefaultNumbers(std::vector<TopDataValueDefaultConfig>& defaults) : defaults_(defaults) {}

  void BeginObject() { open(true); }
  void BeginArray() { open(false); }
  void EndObject() { frames_.pop_back(); }
  void EndArray() { frames_.pop_back(); }
  void Key(std::string_view key) { frames_.back().key.assign(key); }
  void String(std::string_view) { item(); }
  void Bool(bool) { item(); }
  void Null() { item(); }
  void Number(std::string_view lit) {
    item();
    // An integer literal within the int64 range is held as that integer.
    int64_t whole = 0;
    if (lit.find_first_of(".eE") == std::string_view::npos &&
        base::ScanInt(lit, 10, 64, whole) == base::NumFault::None) {
      return;
    }
    size_t entry = 0;
    std::string at;
    if (!inValue(entry, at) || entry >= defaults_.size()) return;
    defaults_[entry].NumbersAsWritten.push_back({at, std::string(lit), jsonio::NumberValue(lit)});
  }

 private:
  struct frame {
    bool object;
    size_t items = 0;
    std::string key;
  };
  void item() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().items;
  }
  void open(bool object) {
    item();
    frames_.push_back({object});
  }
  // Whether the value due stands in topdata.value_defaults[entry].value,
  // and its place below it.
  bool inValue(size_t& entry, std::string& at) const {
    if (frames_.size() < 4 || !frames_[0].object || !base::EqualFold(frames_[0].key, "topdata") ||
        !frames_[1].object || !base::EqualFold(frames_[1].key, "value_defaults") || frames_[2].object ||
        !frames_[3].object || !base::EqualFold(frames_[3].key, "value")) {
      return false;
    }
    entry = frames_[2].items - 1;
    for (size_t i = 4; i < frames_.size(); ++i) {
      at += frames_[i].object ? "." + frames_[i].key : base::Sprintf("[%d]", frames_[i].items - 1);
    }
    return true;
  }

  std::vector<TopDataValueDefaultConfig>& defaults_;
  std::vector<frame> frames_;
};

}  // namespace

base::Status ReadLegacyJSON(std::string_view bytes, const ConfigSource& source, Project& out) {
  // The one JSON value: provenance first, so a malformed file fails here.
  // The same nesting bound as a YAML configuration: decoding and the
  // provenance walk recurse.
  jsonio::ParseOptions options;
  options.max_depth = yamlio::kMaxNestingDepth;
  auto parsed = jsonio::ParseOrdered(bytes, options);
  if (!parsed) return base::Fail(base::Errorf("parse legacy %s for provenance: %w", source.Name, parsed.error()));
  DuplicateFinder finder;
  nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &finder, nlohmann::json::input_format_t::json, true);
  if (finder.duplicate) {
    return base::Fail(base::Errorf("parse legacy %s for provenance: %w", source.Name,
                                   base::Errorf("json: duplicate member name %q", *finder.duplicate)));
  }
  const J& root = *parsed;
  RecordProvenance(out.Provenance, "", root, ConfigValueProvenance{kSourceLegacyJSON, source.Name, true},
                   objectMembers);
  RecordEmptyLists(out.EmptyLists, "", root, objectMembers, arrayItems);
  Decoder decoder;
  decoder.Decode(root, *out.Config, Ctx{});
  if (auto st = decoder.Result(); !st) return base::Fail(base::Errorf("parse legacy %s: %w", source.Name, st.error()));
  out.Config->Validation.RequiredFieldsAsWritten = requiredFieldsAsWritten(root);
  valueDefaultNumbers numbers(out.Config->TopData.ValueDefaults);
  (void)jsonio::ReadEvents(bytes, numbers, yamlio::kMaxNestingDepth);  // the text parsed above
  return {};
}

}  // namespace kilncraft::project::detail
