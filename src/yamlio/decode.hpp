// Decoding YAML nodes into records, strictly or leniently, with yaml.v3's
// messages.
//
//   yamlio::Decoder dec;
//   dec.Record(root, "config.PathConfig", [&](std::string_view key, const yamlio::Node& v) {
//     if (key == "build") return dec.String(v, paths.build), true;
//     if (key == "priority") return dec.Int(v, hak.priority, "int"), true;
//     return false;  // unknown: reported as "line 4: field x not found in type config.PathConfig"
//   });
//   if (auto st = dec.Finish(); !st) return Fail(Errorf("parse %s: %w", name, st.error()));
//
// Every mismatch is collected in document order as one line ("line 3:
// cannot unmarshal !!float `1.5` into int", "line 4: cannot unmarshal !!str
// `abc` into int", "line 7: field pathz not found in type config.Config");
// Finish joins them as yaml.v3 does ("yaml: unmarshal errors:\n  line 3:
// ..."). A null value leaves a scalar or record target as it was; it empties
// a list, a map or an optional. Integer targets take only integers in range
// (a float such as 1.5 or 1.0 is refused, not truncated); text targets take
// any scalar's text; booleans take true/false in the core spellings and,
// as yaml.v3 does for typed booleans only, YAML 1.1's y/yes/on and n/no/off
// (in their three spellings, plain or quoted).
// Merge keys ("<<: *base") are expanded: keys written in the mapping win,
// then the merged mappings' keys in order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "yamlio/node.hpp"

namespace kilncraft::yamlio {

// One key and value of a mapping, merges expanded.
struct Entry {
  const Node* key;
  const Node* value;
};

// The entries of a mapping: its own keys in order (merge keys skipped), then
// the keys of merged mappings that the mapping does not write itself.
std::vector<Entry> Entries(const Node& mapping);

class Decoder {
 public:
  // Each returns true when it stored a value. A mismatch records an error.
  bool String(const Node& n, std::string& out);
  bool Bool(const Node& n, bool& out);
  // Null empties the optional.
  bool OptionalBool(const Node& n, std::optional<bool>& out);
  // `type_name` is the target's name in messages ("int", "int64", "int32");
  // `bits` its width (8 to 64).
  bool Int(const Node& n, int64_t& out, std::string_view type_name = "int", int bits = 64);
  bool Int32(const Node& n, int32_t& out);
  bool Uint(const Node& n, uint64_t& out, std::string_view type_name = "uint64", int bits = 64);
  bool Float(const Node& n, double& out, std::string_view type_name = "float64");
  // A sequence of texts; null empties it.
  bool StringList(const Node& n, std::vector<std::string>& out);
  // A mapping of texts; null empties it.
  bool StringMap(const Node& n, std::map<std::string, std::string>& out,
                 std::string_view type_name = "map[string]string");

  // A strict or lenient record: `field` is called for each key in order and
  // returns whether the record knows it; unknown keys are reported when
  // `strict`. A null node does nothing (false); another non-mapping is a
  // mismatch against `type_name`.
  bool Record(const Node& n, std::string_view type_name,
              const std::function<bool(std::string_view key, const Node& value)>& field, bool strict = true);
  // A sequence: `item` for each element. Null does nothing (false): the
  // caller empties its list.
  bool Sequence(const Node& n, std::string_view type_name, const std::function<void(const Node& item)>& item);
  // A mapping with text keys: `entry` for each entry. Null does nothing.
  bool Mapping(const Node& n, std::string_view type_name,
               const std::function<void(std::string_view key, const Node& value)>& entry);

  // Records "line N: cannot unmarshal <tag> `<value>` into <type_name>".
  void Mismatch(const Node& n, std::string_view type_name);
  void AddError(std::string text) { errors_.push_back(std::move(text)); }

  bool ok() const { return errors_.empty(); }
  const std::vector<std::string>& errors() const { return errors_; }
  // The collected errors as one yaml.v3 type error, or success.
  base::Status Finish() const;

 private:
  // The key as record field name; false for null keys (skipped) and for
  // collections (reported).
  bool keyText(const Node& k, std::string& out);

  std::vector<std::string> errors_;
};

// One-value decoders: the error is the single message ("line 3: cannot
// unmarshal !!float `1.5` into int").
base::Status DecodeString(const Node& n, std::string& out);
base::Status DecodeBool(const Node& n, bool& out);
base::Status DecodeInt64(const Node& n, int64_t& out, std::string_view type_name = "int64");
base::Status DecodeFloat64(const Node& n, double& out);

// Each key of mapping `n` outside `known`, as "line %d: field %s not found
// in type %s", in document order (merged keys included).
std::vector<std::string> UnknownFields(const Node& n, const std::vector<std::string_view>& known,
                                       std::string_view type_name);

}  // namespace kilncraft::yamlio
