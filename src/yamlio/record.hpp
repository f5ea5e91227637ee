// Decoding YAML into records described by base/fields.hpp: one description
// of a record's keys drives its decoding (and whatever else walks it).
//
//   yamlio::Node root = ...;                       // from yamlio::Load
//   project::Config config;
//   auto st = yamlio::DecodeRecord(root, config, yamlio::Mode::Strict);
//   // "yaml: decode errors:\n  line 4: unknown key sorce"
//
//   SideFile side;                                 // a described record
//   auto st = yamlio::DecodeDocument(text, side, yamlio::Mode::Lenient);
//
// Member types: std::string, bool, std::optional<bool>, int64_t, int32_t,
// uint64_t, double, generic values (nlohmann::ordered_json, or a holder
// whose `*` gives one), described records, and std::vector and
// std::map<std::string, T> of any of these. The rules of each (null,
// mismatches, merge keys, keys) are Decoder's (decode.hpp); messages name
// types as base::TypeName does. A record key matches a field's key exactly.
//
// Include this header only where records are decoded: it instantiates the
// decoder for every record type it meets.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

#include "base/errors.hpp"
#include "base/fields.hpp"
#include "yamlio/decode.hpp"
#include "yamlio/node.hpp"

namespace kilncraft::yamlio {

// A holder of a generic value (the value reached through `*`).
template <class T>
concept GenericHolder = requires(T& t) {
  { *t } -> std::same_as<nlohmann::ordered_json&>;
};

// Decodes `n` into `out` (see above); mismatches are collected by `d`.
template <class T>
void DecodeInto(Decoder& d, const Node& n, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    d.String(n, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    d.Bool(n, out);
  } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
    d.OptionalBool(n, out);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    d.Int(n, out, base::TypeName<T>());
  } else if constexpr (std::is_same_v<T, int32_t>) {
    d.Int32(n, out);
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    d.Uint(n, out, base::TypeName<T>());
  } else if constexpr (std::is_same_v<T, double>) {
    d.Float(n, out, base::TypeName<T>());
  } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
    d.Generic(n, out);
  } else if constexpr (GenericHolder<T>) {
    d.Generic(n, *out);
  } else if constexpr (base::IsVector<T>::value) {
    T items;
    const bool got = d.Sequence(n, base::TypeName<T>(), [&](const Node& item) {
      DecodeInto(d, item, items.emplace_back());
    });
    if (got) {
      out = std::move(items);
    } else if (n.IsNull()) {
      out.clear();
    }
  } else if constexpr (base::IsStringMap<T>::value) {
    const bool got = d.Mapping(n, base::TypeName<T>(), [&](std::string_view key, const Node& value) {
      typename T::mapped_type item{};
      DecodeInto(d, value, item);
      out[std::string(key)] = std::move(item);
    });
    if (!got && n.IsNull()) out.clear();
  } else {
    static_assert(base::Described<T>, "a record to decode needs a Fields description");
    d.Record(n, T::kTypeName, [&](std::string_view key, const Node& value) {
      bool known = false;
      auto field = [&](std::string_view name, auto& member, unsigned = base::kNoMarks) {
        if (known || name != key) return;
        known = true;
        DecodeInto(d, value, member);
      };
      Fields(field, out);
      return known;
    });
  }
}

// Decodes a document's root into `out`: every complaint collected, as one
// "yaml: decode errors:" error. `out` keeps what it held where the
// document is silent.
template <class T>
base::Status DecodeRecord(const Node& root, T& out, Mode mode) {
  Decoder d(mode);
  DecodeInto(d, root, out);
  return d.Finish();
}

// Loads `text` (its first document; Load's errors as they are; no document
// at all is EndOfInput's "EOF") and decodes it into `out`.
template <class T>
base::Status DecodeDocument(std::string_view text, T& out, Mode mode) {
  auto doc = Load(text);
  if (!doc) return base::Fail(doc.error());
  if (doc->empty()) return base::Fail(EndOfInput());
  return DecodeRecord(*doc->root, out, mode);
}

// The same, except that a text without any document leaves `out` as it is.
template <class T>
base::Status DecodeDocumentIfAny(std::string_view text, T& out, Mode mode) {
  auto doc = Load(text);
  if (!doc) return base::Fail(doc.error());
  if (doc->empty()) return {};
  return DecodeRecord(*doc->root, out, mode);
}

}  // namespace kilncraft::yamlio
