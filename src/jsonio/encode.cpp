/*
 * Turns JSON trees into text by a recursive walk that sends each node to a Writer as one call or a
 * begin/end pair. Errors gather in the Writer instead of being returned by the walk, so callers
 * read its status once the walk is over. Reformat builds no tree here and hands its text straight
 * to the Writer.
 */
#include "jsonio/encode.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "jsonio/parse.hpp"

namespace kilncraft::jsonio {

namespace {

template <class J>
void walk(Writer& w, const J& v) {
  // After an error, the remaining siblings return here at once, and the first failure ends all
  // further descent.
  if (!w.ok()) return;
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      w.BeginObject();
      for (const auto& [k, item] : v.items()) {
        w.Key(k);
        walk(w, item);
      }
      w.EndObject();
      return;
    case nlohmann::json::value_t::array:
      w.BeginArray();
      for (const auto& item : v) walk(w, item);
      w.EndArray();
      return;
    case nlohmann::json::value_t::string:
      w.String(v.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::boolean:
      w.Bool(v.template get<bool>());
      return;
    case nlohmann::json::value_t::number_integer:
      w.Int(v.template get<int64_t>());
      return;
    // Kept apart from signed integers because 18446744073709551615 would not fit an int64_t.
    case nlohmann::json::value_t::number_unsigned:
      w.Uint(v.template get<uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      (void)w.Float64(v.template get<double>());
      return;
    case nlohmann::json::value_t::null:
      w.Null();
      return;
    case nlohmann::json::value_t::binary:
      // With exact_float32 the parser keeps a literal such as 16777217.0, halfway between two
      // float32 values, as binary text. The std::string copy supplies the terminating NUL strtod
      // needs.
      if (auto text = FloatText(v)) {
        (void)w.Float64(std::strtod(std::string(*text).c_str(), nullptr));
        return;
      }
      [[fallthrough]];
    case nlohmann::json::value_t::discarded:
      w.SetError(base::Error::New("json: unsupported type: binary value"));
      return;
  }
}

template <class J>
base::Result<std::string> encode(const J& value, int indent, bool final_newline) {
  try {
    std::string out;
    Writer w(out, indent);
    walk(w, value);
    // On failure the partial text in `out` is dropped.
    if (!w.ok()) return base::Fail(w.status().error());
    if (final_newline) out.push_back('\n');
    return out;
  } catch (const std::exception& e) {
    return base::Fail(base::Error::New(std::string("json: ") + e.what()));
  }
}

}  // namespace

base::Result<std::string> Encode(const nlohmann::ordered_json& value, int indent, bool final_newline) {
  return encode(value, indent, final_newline);
}

base::Result<std::string> Encode(const nlohmann::json& value, int indent, bool final_newline) {
  return encode(value, indent, final_newline);
}

// Unlike Encode, exceptions are not caught here, and an error `w` already held is returned with
// nothing walked.
base::Status WriteValue(Writer& w, const nlohmann::ordered_json& value) {
  walk(w, value);
  return w.status();
}

base::Status WriteValue(Writer& w, const nlohmann::json& value) {
  walk(w, value);
  return w.status();
}

base::Result<std::string> Reformat(std::string_view json, int indent, bool final_newline) {
  std::string out;
  // A quarter extra leaves room for indentation and escapes: 1000 bytes reserve 1250, and longer
  // output still grows.
  out.reserve(json.size() + json.size() / 4);
  Writer w(out, indent);
  if (auto st = w.RawValue(json); !st) return base::Fail(st.error());
  if (final_newline) out.push_back('\n');
  return out;
}

}  // namespace kilncraft::jsonio
