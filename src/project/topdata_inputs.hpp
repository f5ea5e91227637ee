// Which files below the topdata source the topdata builds read: the rules
// the readers themselves and the project's check of what they read
// (Project::RequireReadable) share.
//
//   IsWikiSourceInput("pages/skills.html");     // true: the wiki digest hashes it
//   SkipsTopPackageAsset("icons/_drafts/a.tga"); // true: a private segment
#pragma once

#include <array>
#include <string_view>

namespace kilncraft::project {

// The dataset folders below the topdata data folder whose rows get wiki
// pages; the wiki build hashes their inputs with the wiki source's.
inline constexpr std::array<std::string_view, 6> kWikiDatasetFolders{"feat",    "skills",  "spells",
                                                                     "baseitems", "classes", "racialtypes"};

// True for a file the wiki build takes in below the wiki source and the
// wiki dataset folders: ".json", ".yaml", ".yml" or ".html" (any case).
bool IsWikiSourceInput(std::string_view name);

// The name ending of a topdata asset the top package carries as an item
// palette converted from its JSON form (any case).
inline constexpr std::string_view kTopPackageITPJSONSuffix = ".itp.json";

// True when the asset (path relative to the topdata asset folder, "/" or
// "\" between folders) stays out of the top package: a hidden or private
// segment ("." or "_" first), Markdown, or no resource type.
bool SkipsTopPackageAsset(std::string_view rel);

// True when the top package reads the asset: a palette in JSON form, or an
// asset it does not skip.
bool TopPackageReadsAsset(std::string_view rel);

}  // namespace kilncraft::project
