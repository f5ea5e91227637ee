/*
 * Decides from the name alone, without opening a file, what the wiki and top package builds take
 * in.
 */
#include "project/topdata_inputs.hpp"

#include <algorithm>
#include <string>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "erf/erf.hpp"

namespace kilncraft::project {

bool IsWikiSourceInput(std::string_view name) {
  const std::string ext = base::ToLower(base::path::Ext(name));
  return ext == ".json" || ext == ".yaml" || ext == ".yml" || ext == ".html";
}

bool SkipsTopPackageAsset(std::string_view rel) {
  std::string slashed(rel);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  // Folder segments count as well as the file name. Empty segments, as in "a//b.tga", are passed
  // over so that seg[0] always has a character to read.
  for (const auto& seg : base::Split(slashed, "/")) {
    if (!seg.empty() && (seg[0] == '.' || seg[0] == '_')) return true;
  }
  const std::string name = base::path::Base(slashed);
  const std::string ext = base::path::Ext(name);
  if (base::EqualFold(ext, ".md")) return true;
  if (ext.empty()) return true;
  return !erf::ResourceTypeForExtension(ext).has_value();
}

bool TopPackageReadsAsset(std::string_view rel) {
  const std::string lowered = base::ToLower(rel);
  // The name must be longer than the suffix: a bare ".itp.json" is left to the skip rule, which
  // drops it for its leading dot.
  if (lowered.size() > kTopPackageITPJSONSuffix.size() && lowered.ends_with(kTopPackageITPJSONSuffix)) return true;
  return !SkipsTopPackageAsset(rel);
}

}  // namespace kilncraft::project
