/*
 * Decides from the path alone whether an asset stays out of the package, testing its segments
 * first and its resource type last.
 */
#include "topdata/core/package_assets.hpp"

#include <algorithm>
#include <string>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "erf/erf.hpp"

namespace kilncraft::topdata {

bool skipTopPackageAsset(std::string_view rel) {
  std::string slashed(rel);
  // Slashes are unified first, so "icons\_drafts\a.tga" still splits at its private segment.
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  for (const auto& seg : base::Split(slashed, "/")) {
    if (!seg.empty() && (seg[0] == '.' || seg[0] == '_')) return true;
  }
  const std::string name = base::path::Base(slashed);
  const std::string ext = base::path::Ext(name);
  if (base::EqualFold(ext, ".md")) return true;
  if (ext.empty()) return true;
  return !erf::ResourceTypeForExtension(ext).has_value();
}

}  // namespace kilncraft::topdata
