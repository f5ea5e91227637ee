/*
 * Converts a YAML node tree to an ordered JSON value by recursion, one call of convert for each
 * node. Scalars are typed by Resolve, sequences keep their order, and mappings are read through
 * Entries and keyed by TextOf. ToJSON is the entry point and turns standard exceptions thrown on
 * the way into a failed result, so a partly built value is not returned.
 */
#include "yamlio/convert.hpp"

#include <string>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "yamlio/decode.hpp"
#include "yamlio/resolve.hpp"

namespace kilncraft::yamlio {

namespace {

void convert(const Node& n, nlohmann::ordered_json& out) {
  switch (n.kind) {
    case Kind::Scalar: {
      const ResolvedScalar r = Resolve(n);
      switch (r.kind) {
        case ScalarKind::Null: out = nullptr; break;
        case ScalarKind::Bool: out = r.bool_value; break;
        case ScalarKind::Int:
          // Keeping the unsigned case apart preserves integers above the int64 range.
          if (r.is_unsigned) {
            out = r.uint_value;
          } else {
            out = r.int_value;
          }
          break;
        case ScalarKind::Float: out = r.float_value; break;
        default: out = r.text; break;
      }
      return;
    }
    case Kind::Sequence:
      out = nlohmann::ordered_json::array();
      for (const auto& c : n.content) {
        nlohmann::ordered_json item;
        convert(*c, item);
        out.push_back(std::move(item));
      }
      return;
    case Kind::Mapping:
      out = nlohmann::ordered_json::object();
      auto& members = out.get_ref<nlohmann::ordered_json::object_t&>();
      // New keys are appended without a search (a huge mapping must not
      // take quadratic time); a repeated one replaces the earlier value.
      std::unordered_set<std::string> keys;
      for (const Entry& e : Entries(n)) {
        nlohmann::ordered_json v;
        convert(*e.value, v);
        std::string key = TextOf(*e.key);
        // The set takes its own copy of the key before the key is moved into `members`. For a: 1,
        // b: 2, a: 3 the third entry takes the other branch, whose linear search finds the first
        // "a" and leaves a: 3, b: 2.
        if (keys.insert(key).second) {
          members.emplace_back(std::move(key), std::move(v));
        } else {
          members[key] = std::move(v);
        }
      }
      return;
  }
}

}  // namespace

base::Result<nlohmann::ordered_json> ToJSON(const Node& n) {
  try {
    nlohmann::ordered_json out;
    convert(n, out);
    return out;
  } catch (const std::exception& e) {
    return base::Fail(base::Error::New(std::string("yaml: ") + e.what()));
  }
}

}  // namespace kilncraft::yamlio
