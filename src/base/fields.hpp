// Records described once. A record lists its fields, in declared order, in
// a function template that offers each one to a visitor:
//
//   struct HAKConfig {
//     static constexpr std::string_view kTypeName = "project.HAKConfig";
//     std::string Name;
//     bool Optional = false;
//   };
//   template <class V, base::RecordOf<HAKConfig> R>
//   void Fields(V& v, R& r) {
//     v("name", r.Name);
//     v("optional", r.Optional, base::kOmitEmpty);
//   }
//
// R is the record or the const record, so the one description serves the
// decoders (they fill the members) and the writers (they read them). A
// visitor is called with the key, the member and the field's marks; it
// takes every member type the records use. Decoders, tree writers and
// emptiness checks are such visitors, so adding a key is one line.
//
// `kTypeName` names the record's type ("project.HAKConfig"); a record only
// written out may leave it out.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kilncraft::base {

// The marks of one field.
enum FieldMarks : unsigned {
  kNoMarks = 0,
  // Left out of JSON output when empty: "", false, 0, an absent optional, an
  // empty list or map. A record is never left out of JSON output.
  kOmitEmptyJSON = 1u << 0,
  // Left out of YAML output when empty; a record when every field is empty.
  kOmitEmptyYAML = 1u << 1,
  kOmitEmpty = kOmitEmptyJSON | kOmitEmptyYAML,
  // The key is written as given in JSON output and in lower case in YAML
  // output (fields named after their members, "Path" / "path").
  kLowerCaseYAMLKey = 1u << 2,
};

// The record type, const or not, that a Fields description is written for.
template <class R, class T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

// The base part of a record, with the record's constness (for descriptions
// that extend another record's).
template <class B, class R>
auto& BaseOf(R& r) {
  if constexpr (std::is_const_v<R>) {
    return static_cast<const B&>(r);
  } else {
    return static_cast<B&>(r);
  }
}

// A visitor that takes any field and does nothing (for the concept below).
struct AnyField {
  template <class M>
  void operator()(std::string_view, M&, unsigned = kNoMarks) const {}
};

// A type with a Fields description.
template <class T>
concept Described = requires(AnyField& v, T& r) { Fields(v, r); };

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};

// A field's type in the records' compact notation (base/type_words.hpp
// turns it into words for messages): "string",
// "bool", "*bool", "int64", "int32", "uint64", "float64", "[]T",
// "map[string]T", and a record's (or value holder's) own kTypeName.
template <class T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
    return "*bool";
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return "int64";
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return "int32";
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    return "uint64";
  } else if constexpr (std::is_same_v<T, double>) {
    return "float64";
  } else if constexpr (IsVector<T>::value) {
    return "[]" + TypeName<typename T::value_type>();
  } else if constexpr (IsStringMap<T>::value) {
    return "map[string]" + TypeName<typename T::mapped_type>();
  } else {
    return std::string(T::kTypeName);
  }
}

// Whether a field counts as empty for the kOmitEmpty marks: "", false, 0,
// an absent optional, an empty list or map, a record whose fields are all
// empty.
template <class T>
bool IsEmptyField(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
    return !v.has_value();
  } else if constexpr (Described<const T>) {
    bool empty = true;
    auto each = [&empty](std::string_view, const auto& member, unsigned = kNoMarks) {
      if (empty && !IsEmptyField(member)) empty = false;
    };
    Fields(each, v);
    return empty;
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;  // generic values are never left out
  }
}

}  // namespace kilncraft::base
