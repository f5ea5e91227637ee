// YAML documents as node trees, read with libyaml.
//
//   auto doc = yamlio::Load(text);
//   if (!doc) return Fail(Errorf("parse %s: %w", name, doc.error()));
//   if (doc->empty()) ...              // no document at all ("EOF")
//   if (doc->documents > 1) ...        // a second document follows
//   const yamlio::Node& root = *doc->root;
//
// Every node carries its 1-based line and column. Scalars keep their text,
// their style and their tag: an explicit tag in short form ("!!str"), else
// "!!str" for quoted and block scalars, else the tag the plain text resolves
// to ("!!int", "!!float", "!!bool", "!!null", "!!timestamp", "!!str";
// "!!merge" for a plain "<<"). Aliases share the anchored node. Load refuses
// in any document: syntax errors ("yaml: line
// 3: mapping values are not allowed in this context"), duplicate mapping
// keys ("yaml: decode errors:\n  line 4: mapping key \"a\" already defined
// at line 2"), unknown or self-containing anchors, excessive aliasing, bad
// merge values and explicitly tagged scalars that do not fit their tag. It
// also refuses collections nested more than 128 deep, an alias counting as
// deep as the value it stands for ("yaml: line 9: exceeded max depth of
// 128"), so that no walk over a loaded tree recurses further.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"

namespace kilncraft::yamlio {

enum class Kind { Scalar, Sequence, Mapping };

enum class Style { Plain, SingleQuoted, DoubleQuoted, Literal, Folded, Flow, Block };

struct Node;
using NodePtr = std::shared_ptr<const Node>;

struct Node {
  Kind kind = Kind::Scalar;
  Style style = Style::Plain;
  std::string tag;    // short form, see above
  std::string value;  // scalar text (empty for collections)
  std::string anchor;
  int line = 0;    // 1-based
  int column = 0;  // 1-based, in characters
  // Sequence items in order; for a mapping: key, value, key, value, ...
  std::vector<NodePtr> content;

  bool IsScalar() const { return kind == Kind::Scalar; }
  bool IsMapping() const { return kind == Kind::Mapping; }
  bool IsSequence() const { return kind == Kind::Sequence; }
  // A scalar resolving to null (plain "", "~", "null", "Null", "NULL", or !!null).
  bool IsNull() const { return kind == Kind::Scalar && tag == "!!null"; }
  // Mapping pairs.
  size_t pairs() const { return content.size() / 2; }
  const Node& key(size_t i) const { return *content[2 * i]; }
  const Node& val(size_t i) const { return *content[2 * i + 1]; }
};

struct Document {
  NodePtr root;       // the first document's root; null when there is none
  int documents = 0;  // 0 none, 1 exactly one, 2 more content follows the first
  bool empty() const { return root == nullptr; }
};

// Parses `text`; only the first document is built, but what follows it is
// read far enough to tell whether it holds anything (any further document,
// or content that does not parse, counts as "more").
// Collections nest at most this deep, counted through aliases too (an
// alias stands for the whole anchored value). No real file comes near it;
// it bounds every recursive walk over a loaded tree (conversion, decoding,
// the destruction of the nodes) and libyaml's own scan of flow collections,
// whose cost grows with the flow depth for every token.
inline constexpr size_t kMaxNestingDepth = 128;

base::Result<Document> Load(std::string_view text);

// The decoder's end-of-input error, "EOF", for callers that report an empty
// input.
base::Error EndOfInput();

// "yaml: decode errors:\n  <e1>\n  <e2>": every problem of one decode.
base::Error UnmarshalErrors(const std::vector<std::string>& errors);

}  // namespace kilncraft::yamlio
