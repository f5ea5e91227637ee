// The page a template is being rendered for: what formatters, data providers
// and template expressions know about the page besides the data context.
#pragma once

#include <string>
#include <vector>

#include "topdata/core/value.hpp"
#include "topdata/wiki/internal/preserve.hpp"

namespace kilncraft::topdata {

struct wikiTemplatePage {
  std::string PageID;
  std::string Category;  // the dataset name: "classes", "feat", "racialtypes", ...
  std::string Key;       // the row key
  std::string Title;
  std::string Status;
  const Value::Object* Row = nullptr;  // the page's row (owned by the context); may be absent
  std::vector<wikiManualSection> ManualSections;
};

}  // namespace kilncraft::topdata
