// Decoding YAML nodes into records, strictly or leniently. Records described by base/fields.hpp are decoded whole by
// record.hpp; the primitives here are its building blocks and serve
// hand-written decoders too:
//
//   yamlio::Decoder dec(yamlio::Mode::Strict);
//   dec.Record(root, "config.PathConfig", [&](std::string_view key, const yamlio::Node& v) {
//     if (key == "build") return dec.String(v, paths.build), true;
//     if (key == "priority") return dec.Int(v, hak.priority, "int"), true;
//     return false;  // unknown: reported as "line 4: unknown key x"
//   });
//   if (auto st = dec.Finish(); !st) return Fail(Errorf("parse %s: %w", name, st.error()));
//
// Strict mode reports unknown record keys; lenient mode (for side files)
// ignores them. Every other rule is the same in both modes. Every mismatch
// is collected in document order as one line ("line 3: expected a 64-bit
// integer, got !!float `1.5`", "line 7: expected text, got !!seq", "line 7:
// unknown key pathz"), the expected type in words (base::DescribeType);
// Finish joins them ("yaml: decode errors:\n  line 3: ..."). Only the first
// 100 unknown keys are listed; more end the report with one line "... and N
// more unknown fields", N counting the ones left out. Mismatches are listed
// up to the same count, the rest counted in a line "... and N more type
// mismatches". A message names
// the value by its core-schema type (!!null, !!bool, !!int, !!float, else
// !!str: timestamps and texts of unknown tags are text) and its text, cut
// to seven bytes and "..." past ten; a sequence or mapping by !!seq/!!map.
//
// Values: null leaves a text, number, boolean or record as it was; it
// empties a list, a map or an optional. Text targets take any scalar's
// text (a !!binary scalar's decoded bytes). Integer targets take only
// integers in range (a float such as 1.5 or 1.0 is refused, not truncated).
// Booleans take true/false in the core spellings only (yes/no/on/off are
// text). List items and map values start from their zero value, so a null
// item is kept as "" (or a zero record). Record keys must be non-null
// scalars ("expected text, got !!null `~`"); map keys are texts,
// a null key the empty text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/errors.hpp"
#include "yamlio/node.hpp"

namespace kilncraft::yamlio {

// One key and value of a mapping, merges expanded.
struct Entry {
  const Node* key;
  const Node* value;
};

// The entries of a mapping with its merge keys ("<<: *base", "<<: [*a,
// *b]") expanded in place: each merge key gives way, where it stands, to
// the pairs of the merged mappings (earlier ones first) whose keys the
// mapping does not hold already, neither by writing them itself nor from
// an earlier merge. A merged mapping's pairs are taken as written: a merge
// key inside it is not expanded again but stays an ordinary "<<" entry.
std::vector<Entry> Entries(const Node& mapping);

// A node as text, as keys are read: a scalar's text (a !!binary scalar's
// decoded bytes), "" for a sequence or mapping.
std::string TextOf(const Node& n);

enum class Mode {
  Strict,   // unknown record keys are errors
  Lenient,  // unknown record keys are ignored
};

class Decoder {
 public:
  explicit Decoder(Mode mode = Mode::Strict) : mode_(mode) {}

  Mode mode() const { return mode_; }

  // Each returns true when it stored a value. A mismatch records an error.
  bool String(const Node& n, std::string& out);
  bool Bool(const Node& n, bool& out);
  // Null empties the optional. Mismatches name "*bool".
  bool OptionalBool(const Node& n, std::optional<bool>& out);
  // `type_name` is the target's name in messages ("int", "int64", "int32");
  // `bits` its width (8 to 64).
  bool Int(const Node& n, int64_t& out, std::string_view type_name = "int", int bits = 64);
  bool Int32(const Node& n, int32_t& out);
  bool Uint(const Node& n, uint64_t& out, std::string_view type_name = "uint64", int bits = 64);
  bool Float(const Node& n, double& out, std::string_view type_name = "float64");
  // Any value, as ToJSON converts it (convert.hpp).
  bool Generic(const Node& n, nlohmann::ordered_json& out);
  // A sequence of texts; null empties it.
  bool StringList(const Node& n, std::vector<std::string>& out);
  // A mapping of texts; null empties it.
  bool StringMap(const Node& n, std::map<std::string, std::string>& out,
                 std::string_view type_name = "map[string]string");

  // A record: `field` is called for each key in order and returns whether
  // the record knows it; unknown keys are reported in strict mode. A null
  // node does nothing (false); another non-mapping is a mismatch against
  // `type_name`.
  bool Record(const Node& n, std::string_view type_name,
              const std::function<bool(std::string_view key, const Node& value)>& field);
  // A sequence: `item` for each element. Null does nothing (false): the
  // caller empties its list.
  bool Sequence(const Node& n, std::string_view type_name, const std::function<void(const Node& item)>& item);
  // A mapping with text keys: `entry` for each entry. Null does nothing
  // (false): the caller empties its map.
  bool Mapping(const Node& n, std::string_view type_name,
               const std::function<void(std::string_view key, const Node& value)>& entry);

  // Records "line N: expected <type_name in words>, got <tag> `<value>`"
  // (past the first kMaxListedReports, only counts it).
  void Mismatch(const Node& n, std::string_view type_name);
  void AddError(std::string text) { errors_.push_back(std::move(text)); }

  bool ok() const { return errors_.empty(); }
  // The lines collected, in document order (unknown keys and mismatches
  // past the first 100 of each left out).
  const std::vector<std::string>& errors() const { return errors_; }
  // errors(), then the counts of unknown keys and of mismatches left out
  // when there are any.
  std::vector<std::string> Report() const;
  // The report as one error (UnmarshalErrors), or success.
  base::Status Finish() const;

  // Unknown record keys, and mismatches, listed one by one up to this many
  // each; the rest are only counted.
  static constexpr size_t kMaxListedReports = 100;

 private:
  // A true/false scalar; else a mismatch against `type_name`.
  bool boolean(const Node& n, bool& out, std::string_view type_name);

  Mode mode_;
  std::vector<std::string> errors_;
  size_t unknown_fields_ = 0;
  size_t mismatches_ = 0;
};

// One-value decoders: the error is the single message ("line 3: expected
// a 64-bit integer, got !!float `1.5`").
base::Status DecodeString(const Node& n, std::string& out);
base::Status DecodeBool(const Node& n, bool& out);
base::Status DecodeInt64(const Node& n, int64_t& out, std::string_view type_name = "int64");
base::Status DecodeFloat64(const Node& n, double& out);

// Each key of mapping `n` outside `known`, as "line %d: field %s not found
// in type %s", in document order (merged keys included), and each key that
// cannot name a field (null, a sequence or a mapping) as a mismatch; bounded
// as a Decoder's report is.
std::vector<std::string> UnknownFields(const Node& n, const std::vector<std::string_view>& known,
                                       std::string_view type_name);

}  // namespace kilncraft::yamlio
