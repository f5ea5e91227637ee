#include "topdata/core/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/strconv.hpp"
#include "base/utf8.hpp"
#include "jsonio/decode.hpp"
#include "jsonio/events.hpp"
#include "jsonio/parse.hpp"
#include "jsonio/writer.hpp"
#include "topdata/core/internal/value_depth.hpp"
#include "yamlio/node.hpp"

namespace kilncraft::topdata {

const Value* Value::find(std::string_view name) const {
  if (!isObject()) return nullptr;
  return findMember(object(), name);
}

Value* Value::find(std::string_view name) {
  if (!isObject() || std::as_const(*this).object().empty()) return nullptr;  // no map made to look in
  auto& obj = object();
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &it->second;
}

const Value::Object& Value::objectBox::none() {
  static const Object empty;
  return empty;
}

void Value::freeNested() noexcept {
  // The non-empty containers held here move to a work list, and so do those
  // held by each container taken from it: every value on the list then
  // frees with only empty or flat containers left inside.
  std::vector<Value> work;
  const auto takeNested = [&work](Value& v) {
    const auto take = [&work](Value& child) {
      const Value& c = child;  // an object without members is not given a map here
      if ((c.isList() && !c.list().empty()) || (c.isObject() && !c.object().empty())) {
        work.push_back(std::move(child));
      }
    };
    if (v.isList()) {
      for (Value& e : v.list()) take(e);
    } else if (!std::as_const(v).object().empty()) {
      for (auto& [_, e] : v.object()) take(e);
    }
  };
  takeNested(*this);
  while (!work.empty()) {
    Value v = std::move(work.back());
    work.pop_back();
    takeNested(v);
  }
}

size_t valueDepth(const Value& v) {
  size_t deepest = 0;
  std::vector<std::pair<const Value*, size_t>> work{{&v, 0}};
  while (!work.empty()) {
    const auto [at, depth] = work.back();
    work.pop_back();
    if (at->isList()) {
      deepest = std::max(deepest, depth + 1);
      for (const Value& e : at->list()) work.emplace_back(&e, depth + 1);
    } else if (at->isObject()) {
      deepest = std::max(deepest, depth + 1);
      for (const auto& [_, e] : at->object()) work.emplace_back(&e, depth + 1);
    }
  }
  return deepest;
}

const std::string* textMember(const Value::Object& obj, std::string_view name) {
  const Value* v = findMember(obj, name);
  return v != nullptr && v->isString() ? &v->str() : nullptr;
}

const std::string* nonBlankText(const Value* v) {
  return v != nullptr && v->isString() && !base::IsBlank(v->str()) ? &v->str() : nullptr;
}

const Value* findMember(const Value::Object& obj, std::string_view name) {
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &it->second;
}

namespace {

// The parsed tree as generic values; numbers of every kind become floats.
base::Result<Value> fromJSON(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return Value();
    case nlohmann::json::value_t::boolean:
      return Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return Value(static_cast<double>(j.get<int64_t>()));
    case nlohmann::json::value_t::number_unsigned:
      return Value(static_cast<double>(j.get<uint64_t>()));
    case nlohmann::json::value_t::number_float: {
      double d = j.get<double>();
      // The reader turns a literal beyond the float range into an infinity;
      // a 64-bit float cannot hold it.
      if (!std::isfinite(d)) return base::Fail(jsonio::TypeError("number", "float64"));
      return Value(d);
    }
    case nlohmann::json::value_t::string:
      return Value(j.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      Value::List list;
      list.reserve(j.size());
      for (const auto& e : j) {
        auto v = fromJSON(e);
        if (!v) return v;
        list.push_back(std::move(*v));
      }
      return Value(std::move(list));
    }
    case nlohmann::json::value_t::object: {
      // The reader keeps members in byte order already: each goes at the end.
      Value::Object obj;
      for (auto it = j.begin(); it != j.end(); ++it) {
        auto v = fromJSON(it.value());
        if (!v) return v;
        obj.emplace_hint(obj.end(), it.key(), std::move(*v));
      }
      return Value(std::move(obj));
    }
    default:
      return base::Fail(jsonio::TypeError(jsonio::KindWord(j), "interface {}"));
  }
}

// `refusal` (its text as it is) marked as a number refusal.
base::Error refusedNumber(const base::Error& refusal) {
  return base::Error::Wrapping(refusal.text(), {refusal, ErrRefusedNumber()});
}

bool holdsNonFinite(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Float:
      return !std::isfinite(v.number());
    case Value::Kind::List:
      for (const auto& e : v.list()) {
        if (holdsNonFinite(e)) return true;
      }
      return false;
    case Value::Kind::Object:
      for (const auto& [k, e] : v.object()) {
        if (holdsNonFinite(e)) return true;
      }
      return false;
    default:
      return false;
  }
}

// The places of the non-finite floats below `v`, as JSON paths from `at`.
void nonFinitePaths(const Value& v, const std::string& at, std::vector<std::string>& out) {
  if (v.isFloat() && !std::isfinite(v.number())) out.push_back(at);
  if (v.isList()) {
    for (size_t i = 0; i < v.list().size(); ++i) nonFinitePaths(v.list()[i], at + base::Sprintf("[%d]", i), out);
  } else if (v.isObject()) {
    for (const auto& [k, e] : v.object()) nonFinitePaths(e, at.empty() ? std::string(k) : at + "." + std::string(k), out);
  }
}

}  // namespace

bool jsonNumberHeld(std::string_view lit) {
  const double d = jsonio::NumberValue(lit);
  return std::isfinite(d) && base::JudgeNumberText(lit, d) != base::NumberLoss::WholeDigits;
}

namespace {

// Builds a Value straight from the reader's events: each value is made in
// its place in the parent, nothing is moved afterwards.
class valueBuilder {
 public:
  valueBuilder() = default;
  explicit valueBuilder(const repeatedKeyFunc& repeated) : repeated_(repeated ? &repeated : nullptr) {}
  // A file's reader: a whole number whose digits a float changes fails
  // naming its place. With `cells`, so does every number a 2DA cell would
  // show as another value (base::JudgeNumberText): `refused` hears of each,
  // or without it the first one fails so.
  static valueBuilder exact(const repeatedKeyFunc& repeated, const refusedNumberFunc& refused, bool cells) {
    valueBuilder b(repeated);
    b.exact_ = true;
    b.cells_ = cells || refused;
    b.refused_ = refused ? &refused : nullptr;
    return b;
  }

  void BeginObject() { open(Value::Object{}); }
  void BeginArray() { open(Value::List{}); }
  void EndObject() { frames_.pop_back(); }
  void EndArray() { frames_.pop_back(); }
  void Key(std::string_view key) {
    frame& top = frames_.back();
    // A member joins its object as soon as its value begins, so a name the
    // object already holds was read before in this object.
    if (repeated_ != nullptr && top.container->object().contains(key)) (*repeated_)(key);
    top.key.assign(key);
  }
  void String(std::string_view s) { slot() = s; }
  void Bool(bool b) { slot() = b; }
  void Null() { slot() = nullptr; }
  void Number(std::string_view lit) {
    const double d = jsonio::NumberValue(lit);
    if (!std::isfinite(d)) {
      nonFinite_.emplace_back(exact_ ? path() : std::string(), lit);
    } else if (exact_) {
      judge(lit, d);
    }
    slot() = d;
  }

  // The value read. A whole number whose digits a float would change fails
  // naming it. So does a float beyond the float range left in the value (a
  // repeated member may have replaced it): the first one, in the order of
  // the text, that is still there.
  // Each refusal wraps ErrRefusedNumber().
  base::Result<Value> Take() {
    if (refusal_) return base::Fail(refusedNumber(*refusal_));
    if (!nonFinite_.empty() && holdsNonFinite(result_)) {
      if (!exact_) return base::Fail(refusedNumber(jsonio::TypeError("number", "float64")));
      std::vector<std::string> left;
      nonFinitePaths(result_, "", left);
      for (const auto& [at, lit] : nonFinite_) {
        if (std::find(left.begin(), left.end(), at) == left.end()) continue;
        return base::Fail(refusedNumber(base::NumberLossError(at, lit, base::NumberLoss::BeyondFloat)));
      }
      return base::Fail(refusedNumber(jsonio::TypeError("number", "float64")));
    }
    return std::move(result_);
  }

 private:
  struct frame {
    Value* container;  // stays put: a list grows only at its open last element
    std::string key;
  };

  // The path names the value before slot() takes its key.
  void judge(std::string_view lit, double d) {
    const base::NumberLoss loss = base::JudgeNumberText(lit, d);
    if (loss == base::NumberLoss::None) return;
    if (loss == base::NumberLoss::WholeDigits) {
      if (!refusal_) refusal_ = base::NumberLossError(path(), lit, loss);
    } else if (refused_ != nullptr) {
      (*refused_)(base::NumberLossError(path(), lit, loss));
    } else if (cells_ && !refusal_) {
      refusal_ = base::NumberLossError(path(), lit, loss);
    }
  }

  template <class C>
  void open(C&& empty) {
    Value& v = slot();
    v = std::forward<C>(empty);
    frames_.push_back({&v, {}});
  }

  // Where the next value goes: the document, a new list element, or the
  // member named by the last key (the last of repeated names wins).
  Value& slot() {
    if (frames_.empty()) return result_;
    frame& top = frames_.back();
    if (top.container->isList()) return top.container->list().emplace_back();
    auto& members = top.container->object();
    auto it = members.lower_bound(top.key);
    if (it == members.end() || it->first != top.key) it = members.emplace_hint(it, std::move(top.key), nullptr);
    return it->second;
  }

  // The JSON path of the value due next: "rows[0].KeyAbility".
  std::string path() const {
    std::string out;
    for (const frame& f : frames_) {
      if (f.container->isList()) {
        // An open child is already its list's last element; the value due
        // next in this list becomes the next one.
        const size_t size = f.container->list().size();
        const bool open = &f != &frames_.back();
        out += base::Sprintf("[%d]", open ? size - 1 : size);
      } else {
        if (!out.empty()) out += '.';
        out += f.key;
      }
    }
    return out.empty() ? std::string("the document") : out;
  }

  std::vector<frame> frames_;
  Value result_;
  std::vector<std::pair<std::string, std::string>> nonFinite_;  // each one's path and literal
  // The first number refused wherever it stands: a whole number a float
  // changes, or (cells_) one a cell would show as another value.
  std::optional<base::Error> refusal_;
  const repeatedKeyFunc* repeated_ = nullptr;
  const refusedNumberFunc* refused_ = nullptr;
  bool exact_ = false;
  bool cells_ = false;
};

void writeCompact(jsonio::Writer& w, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      w.Null();
      break;
    case Value::Kind::Bool:
      w.Bool(v.boolean());
      break;
    case Value::Kind::Int:
      w.Int(v.integer());
      break;
    case Value::Kind::Float:
      (void)w.Float64(v.number());
      break;
    case Value::Kind::String:
      w.String(v.str());
      break;
    case Value::Kind::List:
      w.BeginArray();
      for (const auto& e : v.list()) writeCompact(w, e);
      w.EndArray();
      break;
    case Value::Kind::Object:
      w.BeginObject();
      for (const auto& [k, e] : v.object()) {
        w.Key(k);
        writeCompact(w, e);
      }
      w.EndObject();
      break;
  }
}

void appendGoValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "<nil>";
      break;
    case Value::Kind::Bool:
      out += v.boolean() ? "true" : "false";
      break;
    case Value::Kind::Int:
      out += std::to_string(v.integer());
      break;
    case Value::Kind::Float:
      base::AppendFloat(out, v.number(), 'g', -1);
      break;
    case Value::Kind::String:
      out += v.str();
      break;
    case Value::Kind::List: {
      out += '[';
      bool first = true;
      for (const auto& e : v.list()) {
        if (!first) out += ' ';
        first = false;
        appendGoValue(out, e);
      }
      out += ']';
      break;
    }
    case Value::Kind::Object: {
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : v.object()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        appendGoValue(out, e);
      }
      out += ']';
      break;
    }
  }
}

}  // namespace

const base::Error& ErrRefusedNumber() {
  static const base::Error e = base::Error::New("number refused");
  return e;
}

base::Result<Value> valueFromJSON(const nlohmann::json& tree) { return fromJSON(tree); }

base::Result<Value> parseJSONValue(std::string_view text) {
  valueBuilder builder;
  if (auto st = jsonio::ReadEvents(text, builder, yamlio::kMaxNestingDepth); !st) return base::Fail(st.error());
  return builder.Take();
}

base::Result<Value> parseJSONValue(std::string_view text, const repeatedKeyFunc& repeated) {
  valueBuilder builder(repeated);
  if (auto st = jsonio::ReadEvents(text, builder, yamlio::kMaxNestingDepth); !st) return base::Fail(st.error());
  return builder.Take();
}

namespace {

base::Result<Value> decodeTopdataJSON(std::string_view text, const repeatedKeyFunc& repeated,
                                      const refusedNumberFunc& refused, bool cells) {
  // A text that is not UTF-8 would be read with U+FFFD in its place, and
  // that written into the tables: the file's bytes are refused instead.
  if (const size_t at = base::utf8::FirstInvalid(text); at != std::string_view::npos) {
    return base::Fail(base::Errorf("byte 0x%02X at offset %d is not valid UTF-8",
                                   static_cast<unsigned>(static_cast<unsigned char>(text[at])), at));
  }
  valueBuilder builder = valueBuilder::exact(repeated, refused, cells);
  if (auto st = jsonio::ReadEvents(text, builder, yamlio::kMaxNestingDepth); !st) return base::Fail(st.error());
  return builder.Take();
}

base::Result<Value::Object> decodeJSONObject(std::string_view text, const std::string& path, bool cells) {
  auto v = decodeTopdataJSON(text, {}, {}, cells);
  if (!v) return base::Fail(base::Errorf("parse %s: %w", path, v.error()));
  if (!v->isObject()) return base::Fail(base::Errorf("%s must contain a JSON object", path));
  return std::move(v->object());
}

}  // namespace

base::Result<Value> parseTopdataJSON(std::string_view text, const repeatedKeyFunc& repeated,
                                     const refusedNumberFunc& refused) {
  return decodeTopdataJSON(text, repeated, refused, false);
}

base::Result<Value::Object> loadJSONObject(const std::string& path) {
  auto data = base::ReadFile(path);
  if (!data) return base::Fail(base::ReadFailure(path, data.error()));
  return decodeJSONObject(*data, path, true);
}

base::Result<Value::Object> parseJSONObject(std::string_view text, const std::string& path) {
  return decodeJSONObject(text, path, false);
}

base::Result<int64_t> asInt(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Int:
      return v.integer();
    case Value::Kind::Float:
      if (auto n = base::TruncateFloatToInt64(v.number())) return *n;
      break;
    case Value::Kind::String:
      return base::ParseInt(v.str(), 10, 64);
    default:
      break;
  }
  return base::Fail("not an int");
}

base::Status appendCompactJSON(std::string& out, const Value& v) {
  const size_t mark = out.size();
  jsonio::Writer w(out, 0);
  writeCompact(w, v);
  if (!w.ok()) {
    out.resize(mark);
    return w.status();
  }
  return {};
}

std::string goValueText(const Value& v) {
  std::string out;
  appendGoValue(out, v);
  return out;
}

}  // namespace kilncraft::topdata
