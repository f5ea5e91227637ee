// The lookups in a loaded visibility policy: the datasets a policy may
// govern, the policy of one dataset and the question every link asks
// (canReferenceWikiKey). They read only what visibility.cpp built, and call
// nothing that evaluates an expression: the expression helpers ask them.
#include "topdata/wiki/internal/visibility.hpp"

#include "topdata/wiki/internal/context.hpp"

namespace kilncraft::topdata {

bool isWikiVisibilityDataset(std::string_view name) {
  return name == "feat" || name == "skills" || name == "spells" || name == "classes" || name == "baseitems" ||
         name == "racialtypes";
}

const wikiVisibilityDataset* wikiVisibilityDefinitions::policyFor(std::string_view dataset) const {
  // At most the six dataset names: a scan beats building a key.
  for (const auto& [name, policy] : Datasets) {
    if (name == dataset) return &policy;
  }
  return nullptr;
}

// ---------------------------------------------------------------- links

bool wikiContext::canReferenceWikiKey(std::string_view key) const {
  if (key.empty() || !visibilityPolicy) return true;
  if (visibleWikiKeys) {
    if (auto it = visibleWikiKeys->find(key); it != visibleWikiKeys->end()) return it->second;
  }
  return !visibilityPolicy->governs(key.substr(0, key.find(':')));
}

}  // namespace kilncraft::topdata
