// Strict decoding of the configuration key tree from a parsed document.
//
// Both file forms are first turned into `DocNode`s (scalars already resolved
// to a type, with line numbers where the format has them); the typed decoders
// then fill a `Config`, rejecting unknown keys at any depth and values whose
// type does not fit their field. The two forms differ in a few rules:
//  - YAML: keys match exactly; a text field takes the text of any scalar; all
//    complaints are collected ("yaml: unmarshal errors:\n  line N: ...").
//  - JSON: member names match exactly, else without regard to letter case; a
//    text field takes only strings; the first complaint is reported
//    ("json: unknown field \"x\"", "json: cannot unmarshal ...").
// In both, null leaves a field as it was (an optional flag, list or map
// becomes absent), and an integer field takes only an integer in range.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "project/config.hpp"

namespace kilncraft::project::detail {

struct DocNode {
  enum class Kind { Null, Scalar, Sequence, Mapping };
  // The resolved type of a scalar.
  enum class Tag { Null, Bool, Int, Float, Str };

  Kind kind = Kind::Null;
  Tag tag = Tag::Null;
  std::string text;          // the scalar as written (the value for Str)
  bool boolean = false;      // Tag::Bool
  bool int_unsigned = false;  // Tag::Int above INT64_MAX: held in uvalue
  int64_t ivalue = 0;        // Tag::Int
  uint64_t uvalue = 0;       // Tag::Int when int_unsigned
  double fvalue = 0;         // Tag::Float
  int line = 0;              // 1-based; 0 when the format keeps none
  std::vector<DocNode> items;                        // Sequence
  std::vector<std::pair<DocNode, DocNode>> members;  // Mapping, in document order
};

enum class DocFormat { YAML, JSON };

// Decodes `root` into `out` (which keeps what it held where the document is
// silent). The error text is the decoder's own message, without any prefix.
base::Status DecodeConfig(const DocNode& root, DocFormat format, Config& out);

// The document as a generic value (mapping keys by their text).
GenericValue ToGeneric(const DocNode& node);

}  // namespace kilncraft::project::detail
