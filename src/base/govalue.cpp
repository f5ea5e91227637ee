/*
 * Turns a JSON value into message text and names its type. The overloads for sorted and for
 * document-ordered JSON share one template per job, so both kinds of tree print alike. The value
 * writer recurses through objects and arrays and appends to a single string that GoValue owns,
 * while the type namer looks at the outermost kind alone. Nothing is kept between calls.
 */
#include "base/govalue.hpp"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/strconv.hpp"

namespace kilncraft::base {
namespace {

template <class J>
void appendValue(std::string& out, const J& v) {
  switch (v.type()) {
    case nlohmann::detail::value_t::object: {
      // %v lists map keys sorted; an ordered tree keeps document order.
      std::vector<std::pair<const std::string*, const J*>> members;
      // Just pointers are sorted; the keys and values stay in `v`, which must not change until the
      // loop below is done.
      members.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
      // Comparing std::string goes by unsigned bytes, so "B" comes before "a" and non-ASCII keys
      // come after ASCII ones.
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
      out += "map[";
      for (size_t i = 0; i < members.size(); ++i) {
        // The space goes before each member but the first, so an empty object gives "map[]".
        if (i > 0) out.push_back(' ');
        out += *members[i].first;
        out.push_back(':');
        appendValue(out, *members[i].second);
      }
      out.push_back(']');
      return;
    }
    case nlohmann::detail::value_t::array:
      out.push_back('[');
      for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out.push_back(' ');
        appendValue(out, v[i]);
      }
      out.push_back(']');
      return;
    case nlohmann::detail::value_t::string:
      // No quotes or escapes are added: ["a b"] and ["a","b"] both print as "[a b]".
      out += v.template get_ref<const std::string&>();
      return;
    case nlohmann::detail::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::detail::value_t::number_integer:
      out += std::to_string(v.template get<int64_t>());
      return;
    case nlohmann::detail::value_t::number_unsigned:
      // Kept apart from the signed case because a value above the int64_t maximum, such as
      // 18446744073709551615, would print as a negative number there.
      out += std::to_string(v.template get<uint64_t>());
      return;
    case nlohmann::detail::value_t::number_float:
      AppendFloat(out, v.template get<double>(), 'g', -1, 64);
      return;
    case nlohmann::detail::value_t::binary: {
      const auto& bytes = v.get_binary();
      out.push_back('[');
      for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out.push_back(' ');
        out += std::to_string(static_cast<unsigned>(bytes[i]));
      }
      out.push_back(']');
      return;
    }
    case nlohmann::detail::value_t::null:
    case nlohmann::detail::value_t::discarded:
      out += "<nil>";
      return;
  }
}

template <class J>
std::string typeOf(const J& v) {
  switch (v.type()) {
    case nlohmann::detail::value_t::object: return "map[string]interface {}";
    case nlohmann::detail::value_t::array: return "[]interface {}";
    case nlohmann::detail::value_t::string: return "string";
    case nlohmann::detail::value_t::boolean: return "bool";
    case nlohmann::detail::value_t::number_integer:
    case nlohmann::detail::value_t::number_unsigned: return "int";
    case nlohmann::detail::value_t::number_float: return "float64";
    case nlohmann::detail::value_t::binary: return "[]uint8";
    case nlohmann::detail::value_t::null:
    case nlohmann::detail::value_t::discarded: return "<nil>";
  }
  return "<nil>";
}

}  // namespace

std::string GoValue(const nlohmann::json& v) {
  std::string out;
  appendValue(out, v);
  return out;
}

std::string GoValue(const nlohmann::ordered_json& v) {
  std::string out;
  appendValue(out, v);
  return out;
}

std::string GoType(const nlohmann::json& v) { return typeOf(v); }
std::string GoType(const nlohmann::ordered_json& v) { return typeOf(v); }

}  // namespace kilncraft::base
