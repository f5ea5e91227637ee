#include "yamlio/decode.hpp"

#include <limits>
#include <unordered_set>

#include "base/format.hpp"
#include "yamlio/resolve.hpp"

namespace kilncraft::yamlio {

namespace {

bool isMerge(const Node& k) { return k.kind == Kind::Scalar && k.value == "<<" && k.tag == "!!merge"; }

void collect(const Node& m, std::vector<Entry>& out, std::unordered_set<std::string_view>& seen, bool top) {
  const Node* merge = nullptr;
  for (size_t i = 0; i < m.pairs(); ++i) {
    const Node& k = m.key(i);
    if (isMerge(k)) {
      merge = &m.val(i);
      continue;
    }
    if (k.kind == Kind::Scalar) {
      // Keys already given (by the mapping itself or an earlier merge) win.
      if (!top && seen.count(k.value) != 0) continue;
      seen.insert(k.value);
    }
    out.push_back({&k, &m.val(i)});
  }
  if (merge == nullptr) return;
  if (merge->kind == Kind::Mapping) {
    collect(*merge, out, seen, false);
  } else if (merge->kind == Kind::Sequence) {
    for (const auto& item : merge->content) {
      if (item->kind == Kind::Mapping) collect(*item, out, seen, false);
    }
  }
}

}  // namespace

std::vector<Entry> Entries(const Node& mapping) {
  std::vector<Entry> out;
  if (mapping.kind != Kind::Mapping) return out;
  out.reserve(mapping.pairs());
  std::unordered_set<std::string_view> seen;
  collect(mapping, out, seen, true);
  return out;
}

void Decoder::Mismatch(const Node& n, std::string_view type_name) {
  std::string shown;
  if (n.tag != "!!seq" && n.tag != "!!map") {
    shown = n.value.size() > 10 ? " `" + n.value.substr(0, 7) + "...`" : " `" + n.value + "`";
  }
  errors_.push_back(base::Sprintf("line %d: cannot unmarshal %s%s into %s", n.line, n.tag, shown, type_name));
}

base::Status Decoder::Finish() const {
  if (errors_.empty()) return {};
  return base::Fail(UnmarshalErrors(errors_));
}

bool Decoder::String(const Node& n, std::string& out) {
  if (n.kind != Kind::Scalar) {
    Mismatch(n, "string");
    return false;
  }
  if (n.IsNull()) return false;
  if (n.tag == "!!binary") {
    out = Resolve(n).text;
    return true;
  }
  out = n.value;
  return true;
}

bool Decoder::Bool(const Node& n, bool& out) {
  if (n.IsNull()) return false;
  if (n.kind == Kind::Scalar) {
    const ResolvedScalar r = Resolve(n);
    if (r.kind == ScalarKind::Bool) {
      out = r.bool_value;
      return true;
    }
    // A typed boolean also takes YAML 1.1's words, plain or quoted, as
    // yaml.v3 does; they stay text everywhere else.
    if (r.kind == ScalarKind::String) {
      static constexpr std::string_view kTrue[] = {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"};
      static constexpr std::string_view kFalse[] = {"n", "N", "no", "No", "NO", "off", "Off", "OFF"};
      for (auto w : kTrue) {
        if (r.text == w) return out = true, true;
      }
      for (auto w : kFalse) {
        if (r.text == w) return out = false, true;
      }
    }
  }
  Mismatch(n, "bool");
  return false;
}

bool Decoder::OptionalBool(const Node& n, std::optional<bool>& out) {
  if (n.IsNull()) {
    out.reset();
    return true;
  }
  bool b = false;
  if (!Bool(n, b)) return false;
  out = b;
  return true;
}

bool Decoder::Int(const Node& n, int64_t& out, std::string_view type_name, int bits) {
  if (n.IsNull()) return false;
  if (n.kind == Kind::Scalar) {
    const ResolvedScalar r = Resolve(n);
    if (r.kind == ScalarKind::Int) {
      const int b = bits < 1 || bits > 64 ? 64 : bits;
      const int64_t max = b == 64 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (b - 1)) - 1;
      const int64_t min = b == 64 ? std::numeric_limits<int64_t>::min() : -(int64_t{1} << (b - 1));
      if (!r.is_unsigned && r.int_value >= min && r.int_value <= max) {
        out = r.int_value;
        return true;
      }
    }
  }
  Mismatch(n, type_name);
  return false;
}

bool Decoder::Int32(const Node& n, int32_t& out) {
  int64_t v = out;
  if (!Int(n, v, "int32", 32)) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool Decoder::Uint(const Node& n, uint64_t& out, std::string_view type_name, int bits) {
  if (n.IsNull()) return false;
  if (n.kind == Kind::Scalar) {
    const ResolvedScalar r = Resolve(n);
    if (r.kind == ScalarKind::Int) {
      const int b = bits < 1 || bits > 64 ? 64 : bits;
      const uint64_t max = b == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << b) - 1;
      const bool neg = !r.is_unsigned && r.int_value < 0;
      if (!neg && r.uint_value <= max) {
        out = r.uint_value;
        return true;
      }
    }
  }
  Mismatch(n, type_name);
  return false;
}

bool Decoder::Float(const Node& n, double& out, std::string_view type_name) {
  if (n.IsNull()) return false;
  if (n.kind == Kind::Scalar) {
    const ResolvedScalar r = Resolve(n);
    if (r.kind == ScalarKind::Float) {
      out = r.float_value;
      return true;
    }
    if (r.kind == ScalarKind::Int) {
      out = r.is_unsigned ? static_cast<double>(r.uint_value) : static_cast<double>(r.int_value);
      return true;
    }
  }
  Mismatch(n, type_name);
  return false;
}

bool Decoder::StringList(const Node& n, std::vector<std::string>& out) {
  if (n.IsNull()) {
    out.clear();
    return true;
  }
  if (n.kind != Kind::Sequence) {
    Mismatch(n, "[]string");
    return false;
  }
  std::vector<std::string> items;
  items.reserve(n.content.size());
  for (const auto& item : n.content) {
    std::string s;
    // Null elements and mismatches are left out, as yaml.v3 does.
    if (String(*item, s)) items.push_back(std::move(s));
  }
  out = std::move(items);
  return true;
}

bool Decoder::keyText(const Node& k, std::string& out) {
  if (k.kind != Kind::Scalar) {
    Mismatch(k, "string");
    return false;
  }
  if (k.IsNull()) return false;
  out = k.tag == "!!binary" ? Resolve(k).text : k.value;
  return true;
}

bool Decoder::StringMap(const Node& n, std::map<std::string, std::string>& out, std::string_view type_name) {
  if (n.IsNull()) {
    out.clear();
    return true;
  }
  if (n.kind != Kind::Mapping) {
    Mismatch(n, type_name);
    return false;
  }
  for (const Entry& e : Entries(n)) {
    std::string key;
    if (!keyText(*e.key, key)) continue;
    std::string v;
    if (String(*e.value, v)) {
      out[key] = std::move(v);
    } else if (e.value->IsNull()) {
      out.try_emplace(key);
    }
  }
  return true;
}

bool Decoder::Record(const Node& n, std::string_view type_name,
                     const std::function<bool(std::string_view key, const Node& value)>& field, bool strict) {
  if (n.IsNull()) return false;
  if (n.kind != Kind::Mapping) {
    Mismatch(n, type_name);
    return false;
  }
  for (const Entry& e : Entries(n)) {
    std::string key;
    if (!keyText(*e.key, key)) continue;
    if (!field(key, *e.value) && strict) {
      errors_.push_back(base::Sprintf("line %d: field %s not found in type %s", e.key->line, key, type_name));
    }
  }
  return true;
}

bool Decoder::Sequence(const Node& n, std::string_view type_name, const std::function<void(const Node& item)>& item) {
  if (n.IsNull()) return false;
  if (n.kind != Kind::Sequence) {
    Mismatch(n, type_name);
    return false;
  }
  for (const auto& c : n.content) item(*c);
  return true;
}

bool Decoder::Mapping(const Node& n, std::string_view type_name,
                      const std::function<void(std::string_view key, const Node& value)>& entry) {
  if (n.IsNull()) return false;
  if (n.kind != Kind::Mapping) {
    Mismatch(n, type_name);
    return false;
  }
  for (const Entry& e : Entries(n)) {
    std::string key;
    if (!keyText(*e.key, key)) continue;
    entry(key, *e.value);
  }
  return true;
}

namespace {
base::Status single(const Decoder& d) {
  if (d.ok()) return {};
  return base::Fail(d.errors().front());
}
}  // namespace

base::Status DecodeString(const Node& n, std::string& out) {
  Decoder d;
  d.String(n, out);
  return single(d);
}

base::Status DecodeBool(const Node& n, bool& out) {
  Decoder d;
  d.Bool(n, out);
  return single(d);
}

base::Status DecodeInt64(const Node& n, int64_t& out, std::string_view type_name) {
  Decoder d;
  d.Int(n, out, type_name);
  return single(d);
}

base::Status DecodeFloat64(const Node& n, double& out) {
  Decoder d;
  d.Float(n, out);
  return single(d);
}

std::vector<std::string> UnknownFields(const Node& n, const std::vector<std::string_view>& known,
                                       std::string_view type_name) {
  Decoder d;
  d.Record(n, type_name, [&](std::string_view key, const Node&) {
    for (auto k : known) {
      if (k == key) return true;
    }
    return false;
  });
  return d.errors();
}

}  // namespace kilncraft::yamlio
