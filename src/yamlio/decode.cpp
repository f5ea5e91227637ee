/*
 * Reads parsed YAML nodes into C++ values, collecting errors instead of stopping at the first.
 * Record and Mapping walk a node's pairs through Entries, which flattens merge keys, and hand them
 * to callbacks that can use the same Decoder for the values. Scalar readers ask Resolve what a
 * text means, then store the result or go to Mismatch. Nested calls share the error lines and the
 * two counters, so one Finish or Report at the end covers the whole tree. A false return alone is
 * no sign of an error, since null gives false in several readers.
 */
#include "yamlio/decode.hpp"

#include <limits>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/format.hpp"
#include "base/type_words.hpp"
#include "yamlio/convert.hpp"
#include "yamlio/resolve.hpp"

namespace kilncraft::yamlio {

namespace {

bool isMerge(const Node& k) { return k.kind == Kind::Scalar && k.tag == "!!merge"; }

// Appends the pairs of a merge source that no earlier key has given.
void mergeFrom(const Node& source, std::vector<Entry>& out, std::unordered_set<std::string>& seen) {
  if (source.kind == Kind::Sequence) {
    for (const auto& item : source.content) mergeFrom(*item, out, seen);
    return;
  }
  if (source.kind != Kind::Mapping) return;  // refused by Load
  for (size_t i = 0; i < source.pairs(); ++i) {
    // insert reports false for a key already in the set, which also drops a repeat within one
    // source. Non-scalar keys have the text "", so they collide with one another and with an empty
    // key.
    if (seen.insert(TextOf(source.key(i))).second) out.push_back({&source.key(i), &source.val(i)});
  }
}

// The core-schema tag a message names a value by.
const char* messageTag(const Node& n, const ResolvedScalar& r) {
  if (n.kind == Kind::Sequence) return "!!seq";
  if (n.kind == Kind::Mapping) return "!!map";
  switch (r.kind) {
    case ScalarKind::Null: return "!!null";
    case ScalarKind::Bool: return "!!bool";
    case ScalarKind::Int: return "!!int";
    case ScalarKind::Float: return "!!float";
    default: return "!!str";
  }
}

}  // namespace

std::string TextOf(const Node& n) {
  if (n.kind != Kind::Scalar) return {};
  if (n.tag == "!!binary") return Resolve(n).text;
  return n.value;
}

// The entries point into the node tree, so the tree must outlive the result. With base {a: 0, b:
// 2}, the mapping {<<: *base, a: 1} gives b: 2, then a: 1.
std::vector<Entry> Entries(const Node& mapping) {
  std::vector<Entry> out;
  if (mapping.kind != Kind::Mapping) return out;
  out.reserve(mapping.pairs());
  bool merges = false;
  for (size_t i = 0; i < mapping.pairs() && !merges; ++i) merges = isMerge(mapping.key(i));
  if (!merges) {
    for (size_t i = 0; i < mapping.pairs(); ++i) out.push_back({&mapping.key(i), &mapping.val(i)});
    return out;
  }
  // Keys written in the mapping itself win over merged ones.
  std::unordered_set<std::string> seen;
  // This needs a pass of its own: a key written after the merge key must already be in the set
  // when the merge is expanded.
  for (size_t i = 0; i < mapping.pairs(); ++i) {
    if (!isMerge(mapping.key(i))) seen.insert(mapping.key(i).value);
  }
  for (size_t i = 0; i < mapping.pairs(); ++i) {
    if (isMerge(mapping.key(i))) {
      mergeFrom(mapping.val(i), out, seen);
    } else {
      out.push_back({&mapping.key(i), &mapping.val(i)});
    }
  }
  return out;
}

void Decoder::Mismatch(const Node& n, std::string_view type_name) {
  // The counter rises even when nothing is listed, as Report subtracts the limit from it. The
  // 100th mismatch sees 99 and is listed; the 101st sees 100 and is just counted.
  if (mismatches_++ >= kMaxListedReports) return;
  std::string shown;
  ResolvedScalar r;
  if (n.kind == Kind::Scalar) {
    r = Resolve(n);
    // Sizes are in bytes: the 11 bytes of 12345678901 become `1234567...`, while 10 bytes are
    // shown whole.
    shown = r.text.size() > 10 ? " `" + r.text.substr(0, 7) + "...`" : " `" + r.text + "`";
  }
  errors_.push_back(base::Sprintf("line %d: expected %s, got %s%s", n.line,
                                  base::DescribeType(type_name, base::DataSyntax::YAML), messageTag(n, r), shown));
}

std::vector<std::string> Decoder::Report() const {
  std::vector<std::string> out = errors_;
  if (unknown_fields_ > kMaxListedReports) {
    out.push_back(base::Sprintf("... and %d more unknown fields", unknown_fields_ - kMaxListedReports));
  }
  if (mismatches_ > kMaxListedReports) {
    out.push_back(base::Sprintf("... and %d more type mismatches", mismatches_ - kMaxListedReports));
  }
  return out;
}

base::Status Decoder::Finish() const {
  if (errors_.empty()) return {};
  return base::Fail(UnmarshalErrors(Report()));
}

bool Decoder::String(const Node& n, std::string& out) {
  if (n.kind != Kind::Scalar) {
    Mismatch(n, "string");
    return false;
  }
  if (n.IsNull()) return false;
  out = Resolve(n).text;
  return true;
}

bool Decoder::boolean(const Node& n, bool& out, std::string_view type_name) {
  if (n.kind == Kind::Scalar) {
    const ResolvedScalar r = Resolve(n);
    if (r.kind == ScalarKind::Bool) {
      out = r.bool_value;
      return true;
    }
  }
  // A null would end up here as a mismatch, so both callers deal with null first.
  Mismatch(n, type_name);
  return false;
}

bool Decoder::Bool(const Node& n, bool& out) {
  if (n.IsNull()) return false;
  return boolean(n, out, "bool");
}

bool Decoder::OptionalBool(const Node& n, std::optional<bool>& out) {
  if (n.IsNull()) {
    out.reset();
    return true;
  }
  bool b = false;
  if (!boolean(n, b, "*bool")) return false;
  out = b;
  return true;
}

bool Decoder::Int(const Node& n, int64_t& out, std::string_view type_name, int bits) {
  if (n.IsNull()) return false;
  if (n.kind == Kind::Scalar) {
    const ResolvedScalar r = Resolve(n);
    if (r.kind == ScalarKind::Int) {
      // A width outside 1 to 64 counts as 64. For 32 bits the range below comes to -2147483648 to
      // 2147483647; 64 has its own branch because the same arithmetic would overflow int64_t.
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
      // For 8 bits this gives 255. At 64 the shift itself would be undefined.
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
      // Integers beyond 2^53 may round: 9007199254740993 is stored as 9007199254740992.
      out = r.is_unsigned ? static_cast<double>(r.uint_value) : static_cast<double>(r.int_value);
      return true;
    }
  }
  Mismatch(n, type_name);
  return false;
}

bool Decoder::Generic(const Node& n, nlohmann::ordered_json& out) {
  auto v = ToJSON(n);
  if (!v) {
    // Conversion errors go in directly, outside the mismatch count and its limit.
    AddError(v.error().text());
    return false;
  }
  out = std::move(*v);
  return true;
}

bool Decoder::StringList(const Node& n, std::vector<std::string>& out) {
  if (n.IsNull()) {
    out.clear();
    return true;
  }
  std::vector<std::string> items;
  // emplace_back comes before String, so an item that is null or a mismatch stays as "" and later
  // items keep their positions. Such items do not make the call fail: it still returns true and
  // replaces the list, with mismatches recorded.
  if (!Sequence(n, "[]string", [&](const Node& item) { String(item, items.emplace_back()); })) return false;
  out = std::move(items);
  return true;
}

bool Decoder::StringMap(const Node& n, std::map<std::string, std::string>& out, std::string_view type_name) {
  if (n.IsNull()) {
    out.clear();
    return true;
  }
  return Mapping(n, type_name, [&](std::string_view key, const Node& value) {
    std::string v;
    String(value, v);
    // The map is not cleared first: keys it held before stay unless overwritten, and of repeated
    // keys the last wins.
    out[std::string(key)] = std::move(v);
  });
}

bool Decoder::Record(const Node& n, std::string_view type_name,
                     const std::function<bool(std::string_view key, const Node& value)>& field) {
  if (n.IsNull()) return false;
  if (n.kind != Kind::Mapping) {
    Mismatch(n, type_name);
    return false;
  }
  for (const Entry& e : Entries(n)) {
    if (e.key->kind != Kind::Scalar || e.key->IsNull()) {
      Mismatch(*e.key, "string");
      continue;
    }
    const std::string key = TextOf(*e.key);
    // `field` stands first in the test because it does the decoding; lenient mode must still run
    // it.
    if (!field(key, *e.value) && mode_ == Mode::Strict) {
      if (unknown_fields_++ < kMaxListedReports) {
        errors_.push_back(base::Sprintf("line %d: unknown key %s", e.key->line, key));
      }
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
    // String leaves the key empty for null and for a non-scalar, and `entry` is called in both
    // cases; the non-scalar has also been recorded as a mismatch.
    String(*e.key, key);
    entry(key, *e.value);
  }
  return true;
}

namespace {
// A null node passes as success with the target untouched, as no error was recorded for it.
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
  // Strict is needed here: lenient mode would leave unknown keys out of the report. A null `n`
  // gives an empty report, another non-mapping one mismatch line.
  Decoder d(Mode::Strict);
  d.Record(n, type_name, [&](std::string_view key, const Node&) {
    for (auto k : known) {
      if (k == key) return true;
    }
    return false;
  });
  return d.Report();
}

}  // namespace kilncraft::yamlio
