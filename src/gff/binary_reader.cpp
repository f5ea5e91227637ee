// Binary GFF reader. All positions are checked against the whole file's
// length; section sizes in the header are not trusted (or used).
#include <algorithm>
#include <bit>
#include <cstring>

#include "base/endian.hpp"
#include "base/format.hpp"
#include "gff/binary.hpp"

namespace kilncraft::gff {
namespace {

using base::Errorf;
using base::Fail;
using base::Result;

// Turns the bytes of a GFF file into a Document. Read picks a decoded-size bound, then
// readWithBudget loads the header, copies the struct, field and label tables, and hands them to a
// binaryReader that starts at struct 0. From there decodeStruct, decodeField, decodeValue and
// decodeList call each other down the tree, fetching larger values from the file through at, which
// checks their bounds. Two pieces of state span the whole walk: the marks of structs on the
// current path, which stop cycles, and the running total of charged bytes, which stops shared
// structs from expanding without limit.
constexpr size_t kHeaderSize = 56;

float loadF32(const char* p) { return std::bit_cast<float>(base::LoadU32(p)); }

// Offsets count from the start of the file. StructCount, FieldCount and LabelCount are record
// counts and set the sizes of the tables that are loaded up front.
struct header {
  std::string FileType;
  std::string FileVersion;
  uint32_t StructOffset, StructCount;
  uint32_t FieldOffset, FieldCount;
  uint32_t LabelOffset, LabelCount;
  uint32_t FieldDataOffset, FieldDataCount;
  uint32_t FieldIndicesOffset, FieldIndicesCount;
  uint32_t ListIndicesOffset, ListIndicesCount;
};

using detail::rawField;
using detail::rawStruct;

// Records are three u32 words each.
template <class T>
Result<std::vector<T>> readTable(std::string_view data, uint32_t offset, uint32_t count) {
  std::vector<T> out;
  // An empty table returns before the bounds check, so its offset may hold any value.
  if (count == 0) return out;
  // The sum is done in 64 bits because 12 times a u32 count can pass 32 bits: a count of
  // 0x20000000 needs 6 GiB, which would wrap to a small number in u32.
  if (uint64_t{offset} + 12 * uint64_t{count} > data.size()) return Fail("table exceeds file bounds");
  out.resize(count);  // bounded by the file's length, checked above
  const char* p = data.data() + offset;
  // The three words fill T in member order, so the declaration order in rawStruct and rawField has
  // to match the order in the file.
  for (uint32_t i = 0; i < count; ++i, p += 12) out[i] = T{base::LoadU32(p), base::LoadU32(p + 4), base::LoadU32(p + 8)};
  return out;
}

// Working state of one Read.
class binaryReader {
 public:
  binaryReader(std::string_view data, const header& h, std::vector<std::string> labels,
               std::vector<rawStruct> structs, std::vector<rawField> fields, uint64_t budget)
      : data_(data),
        h_(h),
        labels_(std::move(labels)),
        structs_(std::move(structs)),
        fields_(std::move(fields)),
        onPath_(structs_.size(), 0),
        budget_(budget) {}

  // Decodes one struct with everything below it. A struct that is referenced from several places
  // is decoded and charged again for each reference; only a reference back to a struct still being
  // decoded counts as a cycle. The root has depth 0, and depth kMaxNestingDepth itself is still
  // accepted.
  Result<Struct> decodeStruct(uint32_t index, int depth) {
    if (index >= structs_.size()) return Fail(Errorf("struct index %d out of range", index));
    if (onPath_[index]) return Fail(Errorf("struct %d contains itself", index));
    if (depth > kMaxNestingDepth) {
      return Fail(Errorf("struct %d nested deeper than %d levels", index, kMaxNestingDepth));
    }
    const rawStruct& rs = structs_[index];
    auto indices = fieldIndices(rs);
    if (!indices) return Fail(indices.error());
    // The fields are charged before their room is reserved, so a count from
    // the file never reserves more than the decoded-size bound allows.
    if (auto st = charge(sizeof(Struct) + uint64_t{indices->count} * sizeof(Field)); !st) return Fail(st.error());

    onPath_[index] = 1;
    Struct out;
    out.Type = rs.Type;
    out.Fields.reserve(indices->count);
    // The loop sits in a lambda so that its early returns all lead to the line that clears the
    // path mark. Without that, a second reference to a finished struct would look like a cycle.
    Result<Struct> result = [&]() -> Result<Struct> {
      for (uint32_t i = 0; i < indices->count; ++i) {
        const uint32_t fi = (*indices)[i];
        if (fi >= fields_.size()) return Fail(Errorf("field index %d out of range", fi));
        auto f = decodeField(fields_[fi], depth);
        if (!f) return Fail(f.error());
        out.Fields.push_back(std::move(*f));
      }
      // The explicit move is needed because out belongs to the enclosing function, so a plain
      // return would copy the whole struct.
      return std::move(out);
    }();
    onPath_[index] = 0;
    return result;
  }

 private:
  base::Status charge(uint64_t n) {
    // used_ never passes budget_, so this subtraction cannot wrap, while used_ + n could for a
    // large n.
    if (n > budget_ - used_) {
      return Fail(Errorf("decoded gff document exceeds %d bytes (shared structs expand too far)", budget_));
    }
    used_ += n;
    return {};
  }

  // n bytes at an absolute position; the end is computed without wrapping.
  Result<std::string_view> at(uint32_t pos, uint64_t n, const char* bounds_message) const {
    if (uint64_t{pos} + n > data_.size()) return Fail(bounds_message);
    return data_.substr(pos, n);
  }

  // A struct's field indices: the one inline index, or a view of the
  // field-indices section.
  struct FieldIndexList {
    const char* words = nullptr;
    uint32_t count = 0;
    uint32_t single = 0;
    // Does not check i against count; callers loop below count. With a single field words stays
    // null and the inline index is returned.
    uint32_t operator[](uint32_t i) const { return words == nullptr ? single : base::LoadU32(words + 4 * uint64_t{i}); }
  };

  // The meaning of DataOrOffset depends on the field count. With one field and DataOrOffset 7 the
  // struct owns field 7; with three fields and DataOrOffset 8 its indices are the 12 bytes that
  // start 8 bytes into the field-indices section.
  Result<FieldIndexList> fieldIndices(const rawStruct& rs) const {
    FieldIndexList out;
    out.count = rs.FieldCount;
    if (rs.FieldCount == 0) return out;
    if (rs.FieldCount == 1) {
      out.single = rs.DataOrOffset;
      return out;
    }
    const uint32_t pos = h_.FieldIndicesOffset + rs.DataOrOffset;
    auto bytes = at(pos, 4 * uint64_t{rs.FieldCount}, "field indices exceed file bounds");
    if (!bytes) return Fail(bytes.error());
    out.words = bytes->data();
    return out;
  }

  Result<Field> decodeField(const rawField& rf, int depth) {
    if (rf.LabelIndex >= labels_.size()) return Fail(Errorf("label index %d out of range", rf.LabelIndex));
    const std::string& label = labels_[rf.LabelIndex];
    // Each decoded field holds its own copy of the label, so the label is charged per field, not
    // once per table entry.
    if (auto st = charge(label.size()); !st) return Fail(st.error());
    auto v = decodeValue(rf.Type, rf.DataOrOffset, depth);
    if (!v) return Fail(Errorf("decode field %q: %w", label, v.error()));
    Field f;
    f.Label = label;
    f.Type = static_cast<FieldType>(rf.Type);
    f.Value = std::move(*v);
    return f;
  }

  // n bytes at value offset o of the field data.
  Result<std::string_view> sliceFieldData(uint32_t o, uint64_t n) const {
    return at(h_.FieldDataOffset + o, n, "field data exceeds file bounds");
  }

  // A u32 length, then that many bytes; the bytes are charged to the budget.
  Result<std::string> prefixedFieldData(uint32_t o) {
    auto len = sliceFieldData(o, 4);
    if (!len) return Fail(len.error());
    // The length word is not trusted on its own: the second slice checks the full run against the
    // file before anything is copied.
    auto bytes = sliceFieldData(o + 4, base::LoadU32(len->data()));
    if (!bytes) return Fail(bytes.error());
    if (auto st = charge(bytes->size()); !st) return Fail(st.error());
    return std::string(*bytes);
  }

  // A one-byte length, then that many bytes.
  Result<std::string> prefixedByteFieldData(uint32_t o) {
    auto len = sliceFieldData(o, 1);
    if (!len) return Fail(len.error());
    // The cast to uint8_t matters where char is signed: a length byte of 200 would read as -56 and
    // widen to a huge 64-bit count.
    auto bytes = sliceFieldData(o + 1, static_cast<uint8_t>((*len)[0]));
    if (!bytes) return Fail(bytes.error());
    return std::string(*bytes);
  }

  // The u32 size T, then the whole value of 4 + T bytes.
  Result<std::string_view> locStringFieldData(uint32_t o) const {
    auto size = sliceFieldData(o, 4);
    if (!size) return Fail(size.error());
    // The second slice starts at o again, so the view still includes the size word. The sum is
    // 64-bit so that a size near the u32 maximum cannot wrap to a short view.
    return sliceFieldData(o, 4 + uint64_t{base::LoadU32(size->data())});
  }

  // The view holds the size at byte 0, the string reference at 4, the entry count at 8 and the
  // entries from 12. An entry is an 8-byte header plus its text, so a value with the single entry
  // "Hi" takes 12 + 8 + 2 = 22 bytes and its size word says 18.
  Result<LocString> decodeLocString(std::string_view v) {
    if (v.size() < 12) return Fail("locstring too small");
    LocString out;
    out.StringRef = base::LoadU32(v.data() + 4);
    const uint32_t count = base::LoadU32(v.data() + 8);
    size_t pos = 12;
    // Entries grow with what is actually read, never from the stored count.
    for (uint32_t k = 0; k < count; ++k) {
      // pos never passes v.size(), because each advance follows a check of the remaining length;
      // that keeps the unsigned subtractions here and below from wrapping.
      if (v.size() - pos < 8) return Fail("locstring entry header truncated");
      LocStringEntry e;
      e.ID = base::LoadU32(v.data() + pos);
      const uint32_t n = base::LoadU32(v.data() + pos + 4);
      pos += 8;
      if (v.size() - pos < n) return Fail(Errorf("locstring entry %d truncated", k));
      if (auto st = charge(sizeof(LocStringEntry) + n); !st) return Fail(st.error());
      e.Value.assign(v.data() + pos, n);
      pos += n;
      out.Entries.push_back(std::move(e));
    }
    return out;
  }

  // offset is a byte offset into the list-indices section, where a list is a count word followed
  // by that many struct indices. The count is read first, then the whole run is checked with the
  // count word included, which is why element i sits at 4 + 4 * i.
  Result<ListValue> decodeList(uint32_t offset, int depth) {
    const uint32_t q = h_.ListIndicesOffset + offset;
    auto head = at(q, 4, "list data exceeds file bounds");
    if (!head) return Fail(head.error());
    const uint32_t count = base::LoadU32(head->data());
    auto words = at(q, 4 + 4 * uint64_t{count}, "list indices exceed file bounds");
    if (!words) return Fail(words.error());
    // Charged before the reserve, so a large count fails on the budget before it can claim memory.
    if (auto st = charge(uint64_t{count} * sizeof(Struct)); !st) return Fail(st.error());
    ListValue out;
    out.value.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      auto s = decodeStruct(base::LoadU32(words->data() + 4 + 4 * uint64_t{i}), depth + 1);
      if (!s) return Fail(s.error());
      out.value.push_back(std::move(*s));
    }
    return out;
  }

  // What d means depends on the type. Kinds of up to four bytes are held in d itself, a Struct has
  // its struct index there, a List its offset into the list indices, and the remaining kinds an
  // offset into the field data.
  Result<Value> decodeValue(uint32_t type, uint32_t d, int depth) {
    switch (static_cast<FieldType>(type)) {
      case FieldType::Byte: return ByteValue{static_cast<uint8_t>(d)};
      // Small kinds keep just the low bits of d. The step through uint8_t picks the byte before
      // the sign is applied, so 0xFF becomes -1.
      case FieldType::Char: return CharValue{static_cast<int8_t>(static_cast<uint8_t>(d))};
      case FieldType::Word: return WordValue{static_cast<uint16_t>(d)};
      case FieldType::Short: return ShortValue{static_cast<int16_t>(static_cast<uint16_t>(d))};
      case FieldType::DWord: return DWordValue{d};
      case FieldType::Int: return IntValue{static_cast<int32_t>(d)};
      case FieldType::Float: return FloatValue{std::bit_cast<float>(d)};
      case FieldType::DWord64:
      case FieldType::Int64:
      case FieldType::Double: {
        auto b = sliceFieldData(d, 8);
        if (!b) return Fail(b.error());
        // The three eight-byte kinds share one load and differ only in how the same 64 bits are
        // read.
        const uint64_t u = base::LoadU64(b->data());
        if (type == static_cast<uint32_t>(FieldType::DWord64)) return DWord64Value{u};
        if (type == static_cast<uint32_t>(FieldType::Int64)) return Int64Value{static_cast<int64_t>(u)};
        return DoubleValue{std::bit_cast<double>(u)};
      }
      case FieldType::CExoString: {
        auto s = prefixedFieldData(d);
        if (!s) return Fail(s.error());
        return StringValue{std::move(*s)};
      }
      case FieldType::Void: {
        auto s = prefixedFieldData(d);
        if (!s) return Fail(s.error());
        return VoidValue{std::move(*s)};
      }
      case FieldType::ResRef: {
        auto s = prefixedByteFieldData(d);
        if (!s) return Fail(s.error());
        return ResRefValue{std::move(*s)};
      }
      case FieldType::CExoLocString: {
        auto raw = locStringFieldData(d);
        if (!raw) return Fail(raw.error());
        auto ls = decodeLocString(*raw);
        if (!ls) return Fail(ls.error());
        return std::move(*ls);
      }
      case FieldType::Struct: {
        auto s = decodeStruct(d, depth + 1);
        if (!s) return Fail(s.error());
        return std::move(*s);
      }
      case FieldType::List: {
        auto l = decodeList(d, depth);
        if (!l) return Fail(l.error());
        return std::move(*l);
      }
      case FieldType::Orientation: {
        auto b = sliceFieldData(d, 16);
        if (!b) return Fail(b.error());
        const char* p = b->data();
        return Orientation{loadF32(p), loadF32(p + 4), loadF32(p + 8), loadF32(p + 12)};
      }
      case FieldType::Vector: {
        auto b = sliceFieldData(d, 12);
        if (!b) return Fail(b.error());
        const char* p = b->data();
        return Vector{loadF32(p), loadF32(p + 4), loadF32(p + 8)};
      }
    }
    // Reached by type numbers that match no case, since each case above returns.
    return Fail(Errorf("unsupported field type %d", type));
  }

  std::string_view data_;
  // Refers to the header local to readWithBudget, so the reader must not outlive that call.
  const header& h_;
  std::vector<std::string> labels_;
  std::vector<rawStruct> structs_;
  std::vector<rawField> fields_;
  std::vector<uint8_t> onPath_;  // structs being decoded on the current path
  uint64_t budget_;
  uint64_t used_ = 0;
};

}  // namespace

namespace detail {

// The floor of 48 MiB applies to files up to 3 MiB; above that the factor of 16 takes over, so a
// 10 MiB file may decode to 160 MiB.
uint64_t decodeBudget(size_t file_size) {
  // Legitimate files decode each struct once and take a few times their size
  // in memory; the bound only stops shared references from multiplying.
  return std::max<uint64_t>(uint64_t{48} << 20, uint64_t{16} * file_size);
}

Result<Document> readWithBudget(std::string_view data, uint64_t budget) {
  // This one check covers the fixed header reads below: two 4-byte tags and twelve u32 words make
  // 56 bytes.
  if (data.size() < kHeaderSize) return Fail(Errorf("gff file too small: %d bytes", data.size()));
  const char* p = data.data();
  header h;
  h.FileType.assign(p, 4);
  h.FileVersion.assign(p + 4, 4);
  // The array order is the order of the words in the file. Word i lies at byte 8 + 4 * i, so the
  // last one, i = 11, ends exactly at byte 56.
  uint32_t* words[] = {&h.StructOffset,       &h.StructCount,       &h.FieldOffset,     &h.FieldCount,
                       &h.LabelOffset,        &h.LabelCount,        &h.FieldDataOffset, &h.FieldDataCount,
                       &h.FieldIndicesOffset, &h.FieldIndicesCount, &h.ListIndicesOffset, &h.ListIndicesCount};
  for (size_t i = 0; i < std::size(words); ++i) *words[i] = base::LoadU32(p + 8 + 4 * i);

  auto structs = readTable<rawStruct>(data, h.StructOffset, h.StructCount);
  if (!structs) return Fail(structs.error());
  auto fields = readTable<rawField>(data, h.FieldOffset, h.FieldCount);
  if (!fields) return Fail(fields.error());

  if (uint64_t{h.LabelOffset} + 16 * uint64_t{h.LabelCount} > data.size()) {
    return Fail("label table exceeds file bounds");
  }
  std::vector<std::string> labels(h.LabelCount);  // bounded by the file's length
  for (uint32_t i = 0; i < h.LabelCount; ++i) {
    std::string_view raw = data.substr(h.LabelOffset + 16 * uint64_t{i}, 16);
    // A label ends at its first NUL. One that fills all 16 bytes has none; find then returns npos
    // and substr keeps the whole slot.
    labels[i] = std::string(raw.substr(0, raw.find('\0')));
  }

  binaryReader r(data, h, std::move(labels), std::move(*structs), std::move(*fields), budget);
  // The root is struct 0, so a file with no structs fails here with an index out of range.
  auto root = r.decodeStruct(0, 0);
  if (!root) return Fail(root.error());
  Document doc;
  // Moving the tags out of h is fine at this point because the reader, which refers to h, has
  // finished decoding.
  doc.FileType = std::move(h.FileType);
  doc.FileVersion = std::move(h.FileVersion);
  doc.Root = std::move(*root);
  return doc;
}

}  // namespace detail

Result<Document> Read(std::string_view data) {
  return detail::readWithBudget(data, detail::decodeBudget(data.size()));
}

}  // namespace kilncraft::gff
