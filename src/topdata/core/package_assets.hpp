// Which authored assets the top package carries: the rule the package
// build and the validation's asset catalog check share.
//
//   skipTopPackageAsset("icons/_drafts/a.tga");   // true: a private segment
//   skipTopPackageAsset("icons/a.tga");           // false
#pragma once

#include <string_view>

namespace kilncraft::topdata {

// True when the asset (path relative to the asset root) stays out of the
// package: a hidden or private segment, Markdown, or no resource type.
bool skipTopPackageAsset(std::string_view rel);

}  // namespace kilncraft::topdata
