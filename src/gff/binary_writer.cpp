// Binary GFF writer. One pre-order walk numbers structs and labels, fields
// get their index after their value (post-order), and the sections are laid
// out back to back after the 56-byte header.
#include <bit>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "base/endian.hpp"
#include "base/format.hpp"
#include "base/resref.hpp"
#include "base/text.hpp"
#include "gff/binary.hpp"

namespace kilncraft::gff {
namespace {

using base::Errorf;
using base::Fail;
using base::Result;

// Encodes a Document as GFF bytes in two phases. The walk from addStruct through addField and
// encodeValue fills separate in-memory sections and turns each value into the one u32 word its
// field record holds; encode then computes the section offsets and writes header and sections in
// order. Nested structs and lists re-enter addStruct, so the order of the appends decides every
// index and with it the output bytes. Each append is first counted by grow against a size limit.
// The default limit is the largest u32, since the header stores its offsets in 32 bits.
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;

void putF32(std::string& out, float f) { base::AppendU32(out, std::bit_cast<uint32_t>(f)); }

// A tag padded with blanks to four bytes and cut to its first four.
std::string fourBytes(std::string_view s) {
  // A short tag is taken whole and then padded: "UTC" becomes "UTC " and an empty tag becomes four
  // blanks.
  std::string out(s.substr(0, 4));
  out.resize(4, ' ');
  return out;
}

using detail::rawField;
using detail::rawStruct;

// Serves one encode call, because the sections keep what the walk appended. The document must
// outlive the encoder, which holds a reference to it and views of its labels.
class binaryEncoder {
 public:
  binaryEncoder(const Document& doc, uint64_t limit) : document_(doc), limit_(limit) {}

  Result<std::string> encode() {
    // The root goes first so that it gets index 0, where the reader starts.
    if (auto root = addStruct(document_.Root, 0); !root) return Fail(root.error());

    const uint64_t S = structs_.size(), F = fields_.size(), L = labels_.size();
    const uint64_t D = fieldData_.size(), I = fieldIndices_.size(), J = listIndices_.size();
    // Struct and field records take 12 bytes, labels 16 and index words 4. A root with one Byte
    // field has S = F = L = 1, which puts the fields at 68, the labels at 80 and the end of the
    // file at 96.
    const uint64_t fieldOffset = 56 + 12 * S;
    const uint64_t labelOffset = fieldOffset + 12 * F;
    const uint64_t fieldDataOffset = labelOffset + 16 * L;
    const uint64_t fieldIndicesOffset = fieldDataOffset + D;
    const uint64_t listIndicesOffset = fieldIndicesOffset + 4 * I;
    const uint64_t total = listIndicesOffset + 4 * J;
    // Checked before the reserve and before the offsets are narrowed to u32; under the default
    // limit every offset and count below then fits.
    if (total > limit_) return Fail(tooLarge());

    std::string out;
    out.reserve(total);
    out += fourBytes(document_.FileType);
    out += fourBytes(document_.FileVersion.empty() ? std::string_view("V3.2") : document_.FileVersion);
    // The words are offset and size pairs in file order. Structs, fields and labels are counted in
    // records, while the last three sections are given in bytes, hence the factor 4 on the index
    // words.
    for (uint64_t v : {uint64_t{56}, S, fieldOffset, F, labelOffset, L, fieldDataOffset, D,
                       fieldIndicesOffset, 4 * I, listIndicesOffset, 4 * J}) {
      base::AppendU32(out, static_cast<uint32_t>(v));
    }
    for (const rawStruct& s : structs_) {
      base::AppendU32(out, s.Type);
      base::AppendU32(out, s.DataOrOffset);
      base::AppendU32(out, s.FieldCount);
    }
    for (const rawField& f : fields_) {
      base::AppendU32(out, f.Type);
      base::AppendU32(out, f.LabelIndex);
      base::AppendU32(out, f.DataOrOffset);
    }
    for (std::string_view label : labels_) {
      out += label;
      // indexLabel has refused longer labels, so the subtraction cannot wrap. A 16-byte label gets
      // no padding and so no closing NUL.
      out.append(16 - label.size(), '\0');
    }
    out += fieldData_;
    for (uint32_t w : fieldIndices_) base::AppendU32(out, w);
    for (uint32_t w : listIndices_) base::AppendU32(out, w);
    return out;
  }

 private:
  base::Error tooLarge() const { return Errorf("encoded gff exceeds %d bytes", limit_); }

  // Records and words are counted against the limit as they grow, so a huge
  // document fails before its sections take the memory.
  base::Status grow(uint64_t bytes) {
    // Called before the matching append, so size_ already includes the bytes about to be added.
    size_ += bytes;
    if (size_ > limit_) return Fail(tooLarge());
    return {};
  }

  Result<uint32_t> addStruct(const Struct& s, int depth) {
    if (depth > kMaxNestingDepth) return Fail(Errorf("struct nested deeper than %d levels", kMaxNestingDepth));
    if (auto st = grow(12); !st) return Fail(st.error());
    const auto index = static_cast<uint32_t>(structs_.size());
    // The record is appended before the fields are encoded, which gives a struct a lower index
    // than those nested in it. Its zero words are filled in below; a struct without fields keeps
    // them.
    structs_.push_back(rawStruct{s.Type, 0, 0});
    // Indices are gathered locally because nested structs append their own runs to fieldIndices_
    // during the loop, and this struct's run must stay in one piece.
    std::vector<uint32_t> indices;
    indices.reserve(s.Fields.size());
    for (const Field& f : s.Fields) {
      auto fi = addField(f, indices.size(), depth);
      if (!fi) return Fail(fi.error());
      indices.push_back(*fi);
    }
    // The reference is taken only after the loop: addField can append to structs_ through nested
    // structs, and a reallocation would leave an earlier reference dangling.
    rawStruct& rs = structs_[index];
    rs.FieldCount = static_cast<uint32_t>(indices.size());
    if (indices.size() == 1) {
      rs.DataOrOffset = indices[0];
    } else if (indices.size() > 1) {
      if (auto st = grow(4 * uint64_t{indices.size()}); !st) return Fail(st.error());
      // The offset is in bytes though the section is held as words: with 5 words already stored,
      // this run starts at 20.
      rs.DataOrOffset = static_cast<uint32_t>(4 * fieldIndices_.size());
      fieldIndices_.insert(fieldIndices_.end(), indices.begin(), indices.end());
    }
    return index;
  }

  // `position` is the field's place in its struct, which names a field that
  // has no label.
  Result<uint32_t> indexLabel(const std::string& label, size_t position) {
    if (label.empty()) return Fail(Errorf("field %d has an empty label", position));
    if (label.size() > kLabelMaxBytes) return Fail(Errorf("label %q exceeds 16 bytes", label));
    // Equal labels share one table entry, so a repeated label adds nothing to the file size.
    if (auto it = labelIndex_.find(label); it != labelIndex_.end()) return it->second;
    // A label in the index has passed this already.
    if (base::HasNUL(label)) return Fail(Errorf("label %q holds a NUL byte", label));
    if (auto st = grow(16); !st) return Fail(st.error());
    const auto index = static_cast<uint32_t>(labels_.size());
    labels_.push_back(label);
    labelIndex_.emplace(label, index);
    return index;
  }

  // The label is indexed before the value and the field record is added after it. For a struct
  // field "A" that holds a field "B", the labels are A = 0 and B = 1, but the field records are B
  // = 0 and A = 1. The type word comes from f.Type and the data word from the alternative f.Value
  // holds, so callers must keep the two in step.
  Result<uint32_t> addField(const Field& f, size_t position, int depth) {
    auto label = indexLabel(f.Label, position);
    if (!label) return Fail(label.error());
    auto data = encodeValue(f.Value, depth);
    if (!data) return Fail(Errorf("encode field %q: %w", f.Label, data.error()));
    if (auto st = grow(12); !st) return Fail(st.error());
    const auto index = static_cast<uint32_t>(fields_.size());
    fields_.push_back(rawField{static_cast<uint32_t>(f.Type), *label, *data});
    return index;
  }

  // Appends to the field data; its offset is the data's length before.
  Result<uint32_t> writeFieldData(std::string_view bytes) {
    if (auto st = grow(bytes.size()); !st) return Fail(st.error());
    const auto offset = static_cast<uint32_t>(fieldData_.size());
    fieldData_ += bytes;
    return offset;
  }

  // Returns the offset of the length word, not of the bytes after it. An empty value still takes 4
  // bytes.
  Result<uint32_t> writeLengthPrefixed(std::string_view bytes) {
    if (auto st = grow(4 + uint64_t{bytes.size()}); !st) return Fail(st.error());
    const auto offset = static_cast<uint32_t>(fieldData_.size());
    base::AppendU32(fieldData_, static_cast<uint32_t>(bytes.size()));
    fieldData_ += bytes;
    return offset;
  }

  // The elements are encoded first, so lists nested in them have written their runs before this
  // one starts. A list of structs 3 and 4 appends the words 2, 3, 4, and an empty list appends a
  // single 0. The result is a byte offset.
  Result<uint32_t> writeList(const ListValue& list, int depth) {
    std::vector<uint32_t> indices;
    indices.reserve(list.value.size());
    for (const Struct& s : list.value) {
      auto index = addStruct(s, depth + 1);
      if (!index) return Fail(index.error());
      indices.push_back(*index);
    }
    if (auto st = grow(4 + 4 * uint64_t{indices.size()}); !st) return Fail(st.error());
    const auto offset = static_cast<uint32_t>(4 * listIndices_.size());
    listIndices_.push_back(static_cast<uint32_t>(indices.size()));
    listIndices_.insert(listIndices_.end(), indices.begin(), indices.end());
    return offset;
  }

  // Returns the data word of the field record: the value itself for kinds of up to four bytes, a
  // struct index for a Struct, and otherwise a byte offset into the field data or the list
  // indices.
  Result<uint32_t> encodeValue(const Value& value, int depth) {
    struct Visitor {
      binaryEncoder& e;
      int depth;
      // A field that was never given a value stops the encoding here.
      Result<uint32_t> operator()(const std::monostate&) { return Fail(Errorf("unsupported value type %T", nullptr)); }
      Result<uint32_t> operator()(const ByteValue& v) { return uint32_t{v.value}; }
      // Going through the unsigned type of the same width leaves the upper bits zero: -1 is stored
      // as 0xFF, not 0xFFFFFFFF. Short values below do the same with 16 bits.
      Result<uint32_t> operator()(const CharValue& v) { return uint32_t{static_cast<uint8_t>(v.value)}; }
      Result<uint32_t> operator()(const WordValue& v) { return uint32_t{v.value}; }
      Result<uint32_t> operator()(const ShortValue& v) { return uint32_t{static_cast<uint16_t>(v.value)}; }
      Result<uint32_t> operator()(const DWordValue& v) { return v.value; }
      Result<uint32_t> operator()(const IntValue& v) { return static_cast<uint32_t>(v.value); }
      Result<uint32_t> operator()(const FloatValue& v) { return std::bit_cast<uint32_t>(v.value); }
      Result<uint32_t> operator()(const DWord64Value& v) { return eight(v.value); }
      Result<uint32_t> operator()(const Int64Value& v) { return eight(static_cast<uint64_t>(v.value)); }
      Result<uint32_t> operator()(const DoubleValue& v) { return eight(std::bit_cast<uint64_t>(v.value)); }
      Result<uint32_t> operator()(const StringValue& v) { return e.writeLengthPrefixed(v.value); }
      Result<uint32_t> operator()(const VoidValue& v) { return e.writeLengthPrefixed(v.value); }
      Result<uint32_t> operator()(const ResRefValue& v) {
        // The length byte holds 255 at most; the game's names hold 16, and
        // a NUL ends the name where the game reads it.
        if (v.value.size() > base::kResRefMaxBytes) {
          if (v.value.size() > 255) return Fail("resref exceeds 255 bytes");
          return Fail(Errorf("resref %q exceeds 16 bytes", v.value));
        }
        if (base::HasNUL(v.value)) return Fail(Errorf("resref %q holds a NUL byte", v.value));
        std::string b(1, static_cast<char>(v.value.size()));
        b += v.value;
        return e.writeFieldData(b);
      }
      Result<uint32_t> operator()(const LocString& v) {
        // Starts at 8 for the string reference and the count; the size word does not count itself.
        // One entry "Hi" gives 8 + 8 + 2 = 18, and 22 bytes are written.
        uint64_t size = 8;
        for (const LocStringEntry& entry : v.Entries) size += 8 + entry.Value.size();
        // Tested before the size is cast to u32 and before the buffer is reserved.
        if (size > kMaxFileSize) return Fail(e.tooLarge());
        std::string b;
        b.reserve(4 + size);
        base::AppendU32(b, static_cast<uint32_t>(size));
        base::AppendU32(b, v.StringRef);
        base::AppendU32(b, static_cast<uint32_t>(v.Entries.size()));
        for (const LocStringEntry& entry : v.Entries) {
          base::AppendU32(b, entry.ID);
          base::AppendU32(b, static_cast<uint32_t>(entry.Value.size()));
          b += entry.Value;
        }
        return e.writeFieldData(b);
      }
      Result<uint32_t> operator()(const Orientation& v) {
        std::string b;
        for (float f : {v.X, v.Y, v.Z, v.W}) putF32(b, f);
        return e.writeFieldData(b);
      }
      Result<uint32_t> operator()(const Vector& v) {
        std::string b;
        for (float f : {v.X, v.Y, v.Z}) putF32(b, f);
        return e.writeFieldData(b);
      }
      Result<uint32_t> operator()(const Struct& v) { return e.addStruct(v, depth + 1); }
      // The depth is passed on unchanged because writeList adds the level for its elements.
      Result<uint32_t> operator()(const ListValue& v) { return e.writeList(v, depth); }

      // Eight bytes do not fit the data word, so these values go to the field data and the record
      // keeps their offset.
      Result<uint32_t> eight(uint64_t u) {
        std::string b;
        base::AppendU64(b, u);
        return e.writeFieldData(b);
      }
    };
    return std::visit(Visitor{*this, depth}, value);
  }

  const Document& document_;
  uint64_t limit_;
  // Starts at the size of the fixed header, which grow never counts.
  uint64_t size_ = 56;  // bytes of the file so far
  std::vector<rawStruct> structs_;
  std::vector<rawField> fields_;
  std::vector<std::string_view> labels_;  // views into the document's labels
  // Used for lookups alone. The output follows the order of labels_, so hash order cannot affect
  // the bytes.
  std::unordered_map<std::string_view, uint32_t> labelIndex_;
  std::string fieldData_;
  std::vector<uint32_t> fieldIndices_;
  std::vector<uint32_t> listIndices_;
};

}  // namespace

namespace detail {
Result<std::string> encodeWithLimit(const Document& doc, uint64_t limit) {
  return binaryEncoder(doc, limit).encode();
}
}  // namespace detail

Result<std::string> Encode(const Document& doc) { return detail::encodeWithLimit(doc, kMaxFileSize); }

}  // namespace kilncraft::gff
