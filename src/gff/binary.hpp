// The GFF V3.2 binary form: reader and deterministic writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "gff/types.hpp"

namespace kilncraft::gff {

// Decodes a whole binary GFF file. Every offset is checked against the
// file's length; a struct that contains itself (directly or through lists),
// nesting deeper than kMaxNestingDepth, or shared structs that would expand
// past the decoded-size bound are refused.
base::Result<Document> Read(std::string_view data);

// Encodes a document as a binary GFF file. The output is a pure function of
// the document. A field the game could not use is refused: an empty label
// ("field %d has an empty label", its place in its struct), a label over 16
// bytes ("label %q exceeds 16 bytes") or holding a NUL byte ("label %q holds
// a NUL byte"), a ResRef value over 16 bytes ("resref %q exceeds 16 bytes")
// or holding a NUL byte ("resref %q holds a NUL byte"); a failure below a
// field gets one "encode field %q: " prefix per enclosing field, outermost
// first.
base::Result<std::string> Encode(const Document& doc);

namespace detail {
// The struct and field records of the binary form, three u32 words each.
struct rawStruct {
  uint32_t Type, DataOrOffset, FieldCount;
};
struct rawField {
  uint32_t Type, LabelIndex, DataOrOffset;
};

// The decoded-size bound of Read for a file of `file_size` bytes: an estimate
// of the memory the document takes, in bytes.
uint64_t decodeBudget(size_t file_size);
// Read with an explicit decoded-size bound (for tests).
base::Result<Document> readWithBudget(std::string_view data, uint64_t budget);
// Encode with an explicit file-size limit in place of 4 GiB - 1 (for tests).
base::Result<std::string> encodeWithLimit(const Document& doc, uint64_t limit);
}  // namespace detail

}  // namespace kilncraft::gff
