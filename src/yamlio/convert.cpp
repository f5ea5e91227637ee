#include "yamlio/convert.hpp"

#include <string>
#include <unordered_set>

#include "base/format.hpp"
#include "yamlio/decode.hpp"
#include "yamlio/resolve.hpp"

namespace kilncraft::yamlio {

namespace {

base::Status convert(const Node& n, nlohmann::ordered_json& out) {
  switch (n.kind) {
    case Kind::Scalar: {
      const ResolvedScalar r = Resolve(n);
      switch (r.kind) {
        case ScalarKind::Null: out = nullptr; break;
        case ScalarKind::Bool: out = r.bool_value; break;
        case ScalarKind::Int:
          if (r.is_unsigned) {
            out = r.uint_value;
          } else {
            out = r.int_value;
          }
          break;
        case ScalarKind::Float: out = r.float_value; break;
        default: out = r.text; break;
      }
      return {};
    }
    case Kind::Sequence:
      out = nlohmann::ordered_json::array();
      for (const auto& c : n.content) {
        nlohmann::ordered_json item;
        if (auto st = convert(*c, item); !st) return st;
        out.push_back(std::move(item));
      }
      return {};
    case Kind::Mapping:
      out = nlohmann::ordered_json::object();
      auto& members = out.get_ref<nlohmann::ordered_json::object_t&>();
      // New keys are appended without a search (a huge mapping must not
      // take quadratic time); a repeated one replaces the earlier value.
      std::unordered_set<std::string> keys;
      for (const Entry& e : Entries(n)) {
        if (e.key->kind != Kind::Scalar) {
          return base::Fail(base::Errorf("yaml: line %d: invalid map key: a %s cannot be a key", e.key->line,
                                         e.key->kind == Kind::Mapping ? "mapping" : "sequence"));
        }
        nlohmann::ordered_json v;
        if (auto st = convert(*e.value, v); !st) return st;
        const std::string key = e.key->tag == "!!binary" ? Resolve(*e.key).text : e.key->value;
        if (keys.insert(key).second) {
          members.emplace_back(key, std::move(v));
        } else {
          members[key] = std::move(v);
        }
      }
      return {};
  }
  return {};
}

}  // namespace

base::Result<nlohmann::ordered_json> ToJSON(const Node& n) {
  try {
    nlohmann::ordered_json out;
    if (auto st = convert(n, out); !st) return base::Fail(st.error());
    return out;
  } catch (const std::exception& e) {
    return base::Fail(base::Error::New(std::string("yaml: ") + e.what()));
  }
}

}  // namespace kilncraft::yamlio
