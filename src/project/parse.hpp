// Reading the configuration file's bytes into a project: the provenance of
// every key the file writes, the strict decode of the key tree (driven by
// the records' Fields descriptions) and the required_fields entries as
// written.
//
// Provenance: the file's value is walked from the top; a mapping whose keys
// are all texts is descended (its members' keys joined with "."), anything
// else (lists included) is one leaf, recorded under its dotted key. An
// empty mapping records nothing.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "project/config.hpp"

namespace kilncraft::project {
class Project;
}

namespace kilncraft::project::detail {

// The YAML file: its first document, decoded strictly. Fails with "parse
// %s for provenance: %w" (not well-formed, duplicate keys), "parse %s: %w"
// (no document: "EOF"; unknown keys and mismatches, every one listed) and
// "parse %s: multiple YAML documents are not supported".
base::Status ReadYAML(std::string_view bytes, const ConfigSource& source, Project& out);

// The legacy JSON file: one JSON value, member names matched exactly, else
// without regard to letter case; a text field takes only strings. Fails
// with "parse legacy %s for provenance: %w" (not well-formed, trailing
// content, duplicate member names) and "parse legacy %s: %w" (the first
// unknown member or mismatch, as the JSON decoder words it).
base::Status ReadLegacyJSON(std::string_view bytes, const ConfigSource& source, Project& out);

// Walks `node` for provenance (see above). `members(node, children)` fills
// the children of a mapping whose keys are all texts and says whether it is
// one.
template <class Node, class Members>
void RecordProvenance(ConfigProvenance& out, const std::string& prefix, const Node& node,
                      const ConfigValueProvenance& entry, const Members& members) {
  std::vector<std::pair<std::string, const Node*>> children;
  if (members(node, children)) {
    for (const auto& [key, child] : children) {
      RecordProvenance(out, prefix.empty() ? key : prefix + "." + key, *child, entry, members);
    }
    return;
  }
  if (!prefix.empty()) out[prefix] = entry;
}

// Walks `node` for the lists it writes as [] (WrittenEmptyLists): mappings
// whose keys are all texts (`members`, as above) and sequences (`elements`
// fills a sequence's items and says whether it is one) are descended.
template <class Node, class Members, class Elements>
void RecordEmptyLists(WrittenEmptyLists& out, const std::string& prefix, const Node& node, const Members& members,
                      const Elements& elements) {
  std::vector<const Node*> items;
  if (elements(node, items)) {
    if (items.empty() && !prefix.empty()) out.insert(prefix);
    for (size_t i = 0; i < items.size(); ++i) {
      RecordEmptyLists(out, prefix + "[" + std::to_string(i) + "]", *items[i], members, elements);
    }
    return;
  }
  std::vector<std::pair<std::string, const Node*>> children;
  if (!members(node, children)) return;
  for (const auto& [key, child] : children) {
    RecordEmptyLists(out, prefix.empty() ? key : prefix + "." + key, *child, members, elements);
  }
}

}  // namespace kilncraft::project::detail
