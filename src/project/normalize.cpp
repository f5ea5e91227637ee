// Normalisation applied to a freshly decoded configuration.
#include <algorithm>

#include "base/paths.hpp"
#include "project/internal.hpp"

namespace kilncraft::project::detail {

// Rewrites a decoded configuration in place so that stray blanks, letter case and list order in
// the file matter less to later steps. NormalizeConfig hands each setting to the helper that suits
// it; the helpers build new lists and leave their argument alone. This first helper sorts by
// trimmed text but keeps each entry as written, blanks included, while the others store the
// trimmed text itself.
StringList NormalizeStringSlice(const StringList& list) {
  StringList out = list;
  // Stable: entries whose trimmed texts are equal keep their written order.
  std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return base::TrimSpace(a) < base::TrimSpace(b);
  });
  return out;
}

StringList NormalizeExtensionSlice(const StringList& list) {
  if (list.empty()) return list;
  StringList out;
  out.reserve(list.size());
  for (const auto& entry : list) {
    std::string ext = base::ToLower(base::TrimSpace(entry));
    // " PNG " becomes "png" and then ".png", while ".tga" keeps its single dot. A blank entry
    // stays in the list as an empty string, since front() may not be called on one.
    if (!ext.empty() && ext.front() != '.') ext.insert(ext.begin(), '.');
    out.push_back(std::move(ext));
  }
  std::sort(out.begin(), out.end());
  return out;
}

StringList NormalizeLowerStringSlice(const StringList& list) {
  if (list.empty()) return list;
  StringList out;
  for (const auto& entry : list) {
    std::string v = base::ToLower(base::TrimSpace(entry));
    // Blank entries are dropped here, unlike in NormalizeExtensionSlice: an empty prefix would
    // match every name.
    if (!v.empty()) out.push_back(std::move(v));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Keys are taken in byte order of their written text, so when two written
// keys normalise alike the one that sorts first wins, whatever the file order.
RequiredFieldsMap NormalizeRequiredFieldsMap(const RequiredFieldsMap& map) {
  if (map.empty()) return map;
  RequiredFieldsMap out;
  for (const auto& [written, fields] : map) {
    std::string key = base::ToLower(base::TrimSpace(written));
    // One leading dot is removed, so ".UTC" and "utc" both give "utc". The dot sorts before
    // letters, so the fields of ".UTC" are kept and those of "utc" are dropped whole, not merged.
    if (!key.empty() && key.front() == '.') key.erase(key.begin());
    if (key.empty() || out.contains(key)) continue;
    StringList labels;
    for (const auto& f : fields) {
      std::string label = Trimmed(f);
      if (!label.empty()) labels.push_back(std::move(label));
    }
    std::sort(labels.begin(), labels.end());
    // A key whose labels are all blank is still stored, with an empty list, and still shuts out
    // later keys that normalise alike.
    out.emplace(std::move(key), std::move(labels));
  }
  return out;
}

void NormalizeConfig(Config& config) {
  config.Inventory.SourceExtensions = NormalizeExtensionSlice(config.Inventory.SourceExtensions);
  config.Inventory.AssetExtensions = NormalizeExtensionSlice(config.Inventory.AssetExtensions);
  auto& validation = config.Validation;
  validation.BuiltinScriptPrefixes = NormalizeLowerStringSlice(validation.BuiltinScriptPrefixes);
  validation.Profile = base::ToLower(base::TrimSpace(validation.Profile));
  validation.RequiredFields = NormalizeRequiredFieldsMap(validation.RequiredFields);
  for (auto& hak : config.HAKs) hak.Include = NormalizeStringSlice(hak.Include);
  // Sorted only: case and dots stay as written, unlike the Inventory extension lists.
  config.Extract.IgnoreExtensions = NormalizeStringSlice(config.Extract.IgnoreExtensions);
  config.Extract.Archives = NormalizeStringSlice(config.Extract.Archives);
  for (auto& rule : config.Extract.Merge.GFFJSON) {
    std::string target = Trimmed(rule.Target);
    // Cleaned only when something is left after trimming, so a blank target is stored as an empty
    // string.
    if (!target.empty()) target = base::path::ToSlash(base::path::Clean(target));
    rule.Target = std::move(target);
    rule.PreserveFields = NormalizeStringSlice(rule.PreserveFields);
    // SetFields and MergeLists keep their written order; only the text inside each entry is
    // trimmed.
    for (auto& set : rule.SetFields) set.Field = Trimmed(set.Field);
    for (auto& merge : rule.MergeLists) {
      merge.Field = Trimmed(merge.Field);
      merge.KeyField = Trimmed(merge.KeyField);
      merge.Strategy = Trimmed(merge.Strategy);
    }
  }
  for (auto& producer : config.Autogen.Producers) producer.Include = NormalizeStringSlice(producer.Include);
  for (auto& consumer : config.Autogen.Consumers) consumer.Include = NormalizeStringSlice(consumer.Include);
}

}  // namespace kilncraft::project::detail
