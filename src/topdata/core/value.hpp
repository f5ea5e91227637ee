// The generic value model of the topdata tree: what a dataset file decodes
// to, what a row holds, and what a 2DA cell is made from.
//
//   auto doc = loadJSONObject("data/feat/base.json");   // Result<Value::Object>
//   const Value* rows = findMember(*doc, "rows");
//   if (rows && rows->isList()) {
//     for (const Value& row : rows->list()) {
//       if (const Value* id = row.find("id")) {
//         auto n = asInt(*id);                         // 12.0 -> 12, "+7" -> 7
//       }
//     }
//   }
//
//   Value::Object row{{"id", 3}, {"LABEL", "Fire Bolt"}, {"Cost", 0.5}};
//   row["NAME"] = nullptr;                              // a null cell
//   Value cell = Value::List{1.0, 2.0};
//
// A value is null, a boolean, an integer, a 64-bit float, a text, a list or
// an object. JSON numbers always decode to floats; integers appear only where
// the compiler makes them (row ids, string references). Object members are
// kept in ascending byte order of their names, so every walk over an object
// is deterministic. Values copy deeply: a copy shares nothing with its source.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <new>
#include <utility>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/block_pool.hpp"
#include "base/errors.hpp"
#include "topdata/core/member_name.hpp"

namespace kilncraft::topdata {

class Value {
 public:
  enum class Kind : uint8_t { Null, Bool, Int, Float, String, List, Object };
  using List = std::vector<Value>;
  // Members in byte order of their names. The nodes come from the block
  // pools: rows hold millions of them; each names its member with an
  // interned name (member_name.hpp), a pointer where a string would take 32
  // bytes.
  using Object = std::map<memberName, Value, std::less<>, base::PoolAllocator<std::pair<const memberName, Value>>>;

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  Value(T i) : v_(static_cast<int64_t>(i)) {}
  Value(double f) : v_(f) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(List l) : v_(std::move(l)) {}
  Value(Object o) : v_(std::in_place_type<objectBox>, std::move(o)) {}

  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  // Containers inside containers are freed from a work list, not one call
  // per level: a value of any depth is freed on any stack.
  ~Value() {
    if (v_.index() >= static_cast<size_t>(Kind::List)) freeNested();
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isInt() const { return kind() == Kind::Int; }
  bool isFloat() const { return kind() == Kind::Float; }
  bool isString() const { return kind() == Kind::String; }
  bool isList() const { return kind() == Kind::List; }
  bool isObject() const { return kind() == Kind::Object; }

  // The held value; the kind must match (check it first).
  bool boolean() const { return std::get<bool>(v_); }
  int64_t integer() const { return std::get<int64_t>(v_); }
  double number() const { return std::get<double>(v_); }
  const std::string& str() const { return std::get<std::string>(v_); }
  std::string& str() { return std::get<std::string>(v_); }
  const List& list() const { return std::get<List>(v_); }
  List& list() { return std::get<List>(v_); }
  const Object& object() const { return std::get<objectBox>(v_).get(); }
  Object& object() { return std::get<objectBox>(v_).get(); }

  // The member `name` of an object (exact name), or null when this is not an
  // object or has no such member.
  const Value* find(std::string_view name) const;
  Value* find(std::string_view name);

  // Deep equality; an integer never equals a float.
  friend bool operator==(const Value&, const Value&) = default;

 private:
  void freeNested() noexcept;

  // An object is held through a pointer, so that a value takes no more room
  // than a text: every member of every row is a map node holding a value,
  // and a map held in place would make each node a fifth larger. An object
  // without members holds no map until it is reached through a non-const
  // accessor, which gives it one: like any non-const access, that is a
  // write, not for threads sharing the value. Copies are deep.
  class objectBox {
   public:
    objectBox() = default;
    explicit objectBox(Object&& o) : p_(o.empty() ? nullptr : make(std::move(o))) {}
    objectBox(const objectBox& o) : p_(o.copy()) {}
    objectBox(objectBox&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    objectBox& operator=(const objectBox& o) {
      if (this != &o) reset(o.copy());
      return *this;
    }
    objectBox& operator=(objectBox&& o) noexcept {
      if (this != &o) reset(std::exchange(o.p_, nullptr));
      return *this;
    }
    ~objectBox() { reset(nullptr); }

    const Object& get() const { return p_ != nullptr ? *p_ : none(); }
    Object& get() {
      if (p_ == nullptr) p_ = make(Object());
      return *p_;
    }
    friend bool operator==(const objectBox& a, const objectBox& b) { return a.get() == b.get(); }

   private:
    static Object* make(Object&& o) {
      Object* p = base::PoolAllocator<Object>().allocate(1);
      return new (p) Object(std::move(o));
    }
    Object* copy() const { return p_ != nullptr && !p_->empty() ? make(Object(*p_)) : nullptr; }
    void reset(Object* p) noexcept {
      if (p_ != nullptr) {
        p_->~Object();
        base::PoolAllocator<Object>().deallocate(p_, 1);
      }
      p_ = p;
    }
    static const Object& none();

    Object* p_ = nullptr;
  };

  // The alternatives are in Kind order.
  std::variant<std::monostate, bool, int64_t, double, std::string, List, objectBox> v_;
};

// The member `name` of `obj` (exact name), or null.
const Value* findMember(const Value::Object& obj, std::string_view name);
// The text of member `name` when it is a string, else null.
const std::string* textMember(const Value::Object& obj, std::string_view name);
// The text of `v` when it is a string that is not blank (base::IsBlank),
// untrimmed; else null.
const std::string* nonBlankText(const Value* v);

// Told each member name (decoded) that an object holds again.
using repeatedKeyFunc = std::function<void(std::string_view name)>;
// Told the refusal of each number that a 2DA cell would show as another
// value than the text holds (base::JudgeNumberText): "rows[0].A: the number
// 1e19 is a whole number beyond the range of a 64-bit integer".
using refusedNumberFunc = std::function<void(const base::Error& refusal)>;

// Reads a JSON file that must hold one object, as parseTopdataJSON decodes
// it, and refuses the first number, wherever it stands (an object member, a
// list item), that a 2DA cell would show as another value than the text
// holds: more digits than a 64-bit float keeps, a whole number beyond the
// 64-bit integers, one so small it reads as zero ("parse PATH: rows[0].A:
// the number 1.5e300 is a whole number beyond the range of a 64-bit
// integer", "parse PATH: rows[0].A[1]: the number 9007199254740993.5 has
// more digits than a 64-bit float holds"; base::NumberLossError's texts,
// the number as written). Every number of such a file may give a cell, as
// it is or inside a list or object cell, a default or an encoding. Errors:
// "read PATH: WHY" (base::ReadFailure: "read PATH: not a regular file"),
// "parse PATH: ...", "PATH must contain a JSON object".
base::Result<Value::Object> loadJSONObject(const std::string& path);

// The cause that every number refusal of the decodings below wraps (a
// number beyond the float range, a whole number whose digits a float
// changes, one a cell would show as another value), the refusal's text
// unchanged: the text is valid JSON, and a number in it is what is refused.
const base::Error& ErrRefusedNumber();

// The decoding of a topdata file: parseJSONValue's, but a text that is not
// all UTF-8 is refused ("byte 0xE9 at offset 73 is not valid UTF-8"), and so
// is a number a 64-bit float cannot hold, naming its place: "rows[0].Label:
// the whole number 99999999999999999999999 has more digits than a 64-bit
// float holds", "rows[0].KeyAbility: the number 1e999 is out of the range
// of a 64-bit float" (one still there once repeated members are replaced).
// `repeated` is told each repeated member name as the text is read, and
// `refused` (when given) each number loadJSONObject would refuse.
base::Result<Value> parseTopdataJSON(std::string_view text, const repeatedKeyFunc& repeated = {},
                                     const refusedNumberFunc& refused = {});

// loadJSONObject for the text of `path` already read, for the readers of
// ids and keys alone (lockfiles, the referenced-key scan): the same errors
// but the read's, and only a whole number whose digits a float changes is
// refused among the numbers: they give no cells (such a reader says in its
// own words what it makes of a number it cannot take).
base::Result<Value::Object> parseJSONObject(std::string_view text, const std::string& path);

// The same decoding for JSON text already in memory, without the refusals of
// parseTopdataJSON (invalid UTF-8 in texts read as U+FFFD, every number
// rounded to a float, one beyond the float range failing as "expected a
// 64-bit float, got a number"): any top-level value, only white space after
// it (a byte-order mark is refused), containers nested at most
// yamlio::kMaxNestingDepth deep, as in the project configuration (the walks
// over a loaded tree recurse).
base::Result<Value> parseJSONValue(std::string_view text);
// Whether the float a JSON number literal reads as (jsonio::NumberValue)
// holds what the literal says: it is finite, and a whole number written
// with digits only keeps all of them.
bool jsonNumberHeld(std::string_view lit);
// parseJSONValue that also calls `repeated` with each member name (decoded)
// that an object holds again, once per repeat, as the text is read: repeats
// before a syntax error are still reported. Containers deeper than the
// limit end the reading ("exceeded max depth").
base::Result<Value> parseJSONValue(std::string_view text, const repeatedKeyFunc& repeated);
// The same decoding for a tree the platform reader (jsonio::Parse) made.
base::Result<Value> valueFromJSON(const nlohmann::json& tree);

// An integer out of a decoded value: an integer as it is; a float truncated
// toward zero (12.9 -> 12, -12.9 -> -12); a text as a base-10 integer
// (optional sign, digits only, 64-bit range, the parser's error otherwise).
// Anything else, and a NaN, infinite or out-of-range float: "not an int".
base::Result<int64_t> asInt(const Value& v);

// Appends the compact JSON text of `v` (object members in byte order, "<",
// ">" and "&" escaped, floats as the platform writer writes them). Fails,
// leaving `out` as it was, when `v` holds a NaN or infinite float.
base::Status appendCompactJSON(std::string& out, const Value& v);

// The "%v" text of `v`: "map[a:1 b:x]", "[1 2]", "<nil>", "true", floats in the
// shortest %g form. For messages that show an authored value.
std::string goValueText(const Value& v);

// The "%T" text of the value as a decoded JSON value: "bool", "string",
// "float64", "map[string]interface {}", "[]interface {}", "<nil>" (an
// integer, which only the compiler makes, is "int").
std::string_view goTypeText(const Value& v);

}  // namespace kilncraft::topdata
