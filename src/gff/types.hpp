// The GFF V3.2 document model: documents, structs, labelled fields and the
// 18 value kinds. Text values are raw bytes; nothing here converts code pages
// or changes case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kilncraft::gff {

// The code of a field type. Any 32-bit code can be held; the 18 named ones
// are the types the format defines.
enum class FieldType : uint32_t {
  Byte = 0,
  Char = 1,
  Word = 2,
  Short = 3,
  DWord = 4,
  Int = 5,
  DWord64 = 6,
  Int64 = 7,
  Float = 8,
  Double = 9,
  CExoString = 10,
  ResRef = 11,
  CExoLocString = 12,
  Void = 13,
  Struct = 14,
  List = 15,
  Orientation = 16,
  Vector = 17,
};

inline constexpr uint32_t kFieldTypeCount = 18;

// The name of a field type ("Byte" ... "Vector"); "FieldType(%d)" for a code
// outside the table.
std::string String(FieldType t);
// The code whose name is exactly `name`, if any.
bool FieldTypeForName(std::string_view name, FieldType* out);

struct ByteValue {
  uint8_t value = 0;
  bool operator==(const ByteValue&) const = default;
};
struct CharValue {
  int8_t value = 0;
  bool operator==(const CharValue&) const = default;
};
struct WordValue {
  uint16_t value = 0;
  bool operator==(const WordValue&) const = default;
};
struct ShortValue {
  int16_t value = 0;
  bool operator==(const ShortValue&) const = default;
};
struct DWordValue {
  uint32_t value = 0;
  bool operator==(const DWordValue&) const = default;
};
struct IntValue {
  int32_t value = 0;
  bool operator==(const IntValue&) const = default;
};
struct DWord64Value {
  uint64_t value = 0;
  bool operator==(const DWord64Value&) const = default;
};
struct Int64Value {
  int64_t value = 0;
  bool operator==(const Int64Value&) const = default;
};
struct FloatValue {
  float value = 0;
  bool operator==(const FloatValue&) const = default;
};
struct DoubleValue {
  double value = 0;
  bool operator==(const DoubleValue&) const = default;
};
// CExoString: text bytes.
struct StringValue {
  std::string value;
  bool operator==(const StringValue&) const = default;
};
// ResRef: text bytes naming a resource. The game's resource names are at
// most 16 bytes (base::kResRefMaxBytes); the writer refuses a longer one,
// which would name nothing the game can load. The readers keep any length.
struct ResRefValue {
  std::string value;
  bool operator==(const ResRefValue&) const = default;
};
// Void: a byte string.
struct VoidValue {
  std::string value;
  bool operator==(const VoidValue&) const = default;
};

struct LocStringEntry {
  uint32_t ID = 0;
  std::string Value;
  bool operator==(const LocStringEntry&) const = default;
};

// CExoLocString: a string reference and language entries in stored order.
struct LocString {
  uint32_t StringRef = 0;
  std::vector<LocStringEntry> Entries;
  // True only for a value read from a JSON form whose "entries" was missing
  // or null; such a value (while Entries stays empty) is written back with
  // "entries": null. The binary form has no such distinction.
  bool EntriesNull = false;
  bool operator==(const LocString&) const = default;
};

struct Vector {
  float X = 0, Y = 0, Z = 0;
  bool operator==(const Vector&) const = default;
};

struct Orientation {
  float X = 0, Y = 0, Z = 0, W = 0;
  bool operator==(const Orientation&) const = default;
};

struct Field;

// A struct: its type and its fields in stored order (labels need not be
// unique).
struct Struct {
  uint32_t Type = 0;
  std::vector<Field> Fields;
  bool operator==(const Struct&) const;
};

// List: structs in list order.
struct ListValue {
  std::vector<Struct> value;
  bool operator==(const ListValue&) const = default;
};

// Every value kind. The alternatives after std::monostate (a field without
// a value) are in field-type code order, so a kind's code is its index - 1.
using Value = std::variant<std::monostate, ByteValue, CharValue, WordValue, ShortValue, DWordValue,
                           IntValue, DWord64Value, Int64Value, FloatValue, DoubleValue, StringValue,
                           ResRefValue, LocString, VoidValue, Struct, ListValue, Orientation, Vector>;

// The field type of a value's kind. A field without a value has no kind and
// gives the code 0xFFFFFFFF, which names no type.
inline FieldType fieldType(const Value& v) {
  return static_cast<FieldType>(static_cast<uint32_t>(v.index()) - 1);
}

// The binary form stores each label in 16 bytes, NUL-padded. The game finds
// a field by its label, so the writer refuses an empty label as well as a
// longer one, and one holding a NUL byte (read back, it ends there); the
// readers keep what they are given.
inline constexpr size_t kLabelMaxBytes = 16;

// A labelled value. Type is expected to equal fieldType(Value); the readers
// and NewField keep it so, the writers take it as given.
struct Field {
  std::string Label;
  FieldType Type = FieldType::Byte;
  gff::Value Value;
  bool operator==(const Field&) const = default;
};

inline bool Struct::operator==(const Struct& o) const { return Type == o.Type && Fields == o.Fields; }

// One GFF file.
struct Document {
  std::string FileType;     // four-character tag as stored (blanks kept)
  std::string FileVersion;  // "V3.2" is written when empty
  Struct Root;
  bool operator==(const Document&) const = default;
};

// A field with that label and value whose Type is the value's kind.
Field NewField(std::string label, gff::Value value);

// Nesting bound of the readers and writers: a struct nested deeper than
// this many levels below the root is refused instead of exhausting the stack.
inline constexpr int kMaxNestingDepth = 256;

}  // namespace kilncraft::gff
