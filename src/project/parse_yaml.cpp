// The YAML configuration file as document nodes.
#include <set>
#include <string>

#include "project/parse.hpp"
#include "yamlio/node.hpp"
#include "yamlio/resolve.hpp"

namespace kilncraft::project::detail {

namespace {

DocNode fromYAML(const yamlio::Node& n);

// Appends the pairs of a merge source ("<<: *base" or "<<: [*a, *b]") that the
// mapping does not already hold.
void mergeInto(DocNode& out, const yamlio::Node& source, std::set<std::string>& seen) {
  if (source.IsSequence()) {
    for (const auto& item : source.content) mergeInto(out, *item, seen);
    return;
  }
  if (!source.IsMapping()) return;  // refused by the loader
  for (size_t i = 0; i < source.pairs(); i++) {
    DocNode key = fromYAML(source.key(i));
    if (!seen.insert(key.text).second) continue;
    out.members.emplace_back(std::move(key), fromYAML(source.val(i)));
  }
}

DocNode fromYAML(const yamlio::Node& n) {
  DocNode out;
  out.line = n.line;
  if (n.IsSequence()) {
    out.kind = DocNode::Kind::Sequence;
    for (const auto& item : n.content) out.items.push_back(fromYAML(*item));
    return out;
  }
  if (n.IsMapping()) {
    out.kind = DocNode::Kind::Mapping;
    // Keys written in the mapping itself take precedence over merged ones.
    std::set<std::string> seen;
    for (size_t i = 0; i < n.pairs(); i++) {
      if (n.key(i).IsScalar() && n.key(i).tag == "!!merge") continue;
      seen.insert(n.key(i).value);
    }
    for (size_t i = 0; i < n.pairs(); i++) {
      const yamlio::Node& key = n.key(i);
      if (key.IsScalar() && key.tag == "!!merge") {
        mergeInto(out, n.val(i), seen);
        continue;
      }
      out.members.emplace_back(fromYAML(key), fromYAML(n.val(i)));
    }
    return out;
  }
  yamlio::ResolvedScalar r = yamlio::Resolve(n);
  out.kind = DocNode::Kind::Scalar;
  out.text = r.text;
  switch (r.kind) {
    case yamlio::ScalarKind::Null:
      out.kind = DocNode::Kind::Null;
      out.tag = DocNode::Tag::Null;
      break;
    case yamlio::ScalarKind::Bool:
      out.tag = DocNode::Tag::Bool;
      out.boolean = r.bool_value;
      break;
    case yamlio::ScalarKind::Int:
      out.tag = DocNode::Tag::Int;
      out.int_unsigned = r.is_unsigned;
      out.ivalue = r.int_value;
      out.uvalue = r.uint_value;
      break;
    case yamlio::ScalarKind::Float:
      out.tag = DocNode::Tag::Float;
      out.fvalue = r.float_value;
      break;
    default:
      // Text, timestamps (kept as text) and the like.
      out.tag = DocNode::Tag::Str;
      break;
  }
  return out;
}

}  // namespace

base::Result<YAMLStream> ParseYAMLStream(std::string_view bytes) {
  auto doc = yamlio::Load(bytes);
  if (!doc) return base::Fail(doc.error());
  YAMLStream out;
  if (doc->empty()) return out;
  out.first = fromYAML(*doc->root);
  out.more = doc->documents > 1;
  return out;
}

}  // namespace kilncraft::project::detail
