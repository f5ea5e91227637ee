// The files and folders a build writes or clears, each named by the setting
// that decides it, the places of the user's own that no build may write,
// and the rule over both: no output is a user's file or lies in one's tree,
// no folder a build clears holds one, and no two outputs are one file or
// lie one inside a folder the other clears.
//
//   for (const auto& o : project::OtherBuildOutputs(proj)) ...
//   if (const auto* other = project::OutputAt(others, path)) ... // taken
//   if (auto c = project::ClearedFolderConflict(proj, "topdata.compiled_2da_dir", dir)) ... // refuse
//
// Two paths are one file when they are equal once cleaned and with the
// ASCII letters lowered (OutputPathKey): the game looks a HAK up by its
// resref whatever its case, and on Windows and macOS two names that differ
// in case only are one file. The places, and the outputs with each other,
// are compared in every form base::PathForms gives, so a link on the way
// counts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/held_dir.hpp"
#include "project/project_fwd.hpp"

namespace kilncraft::project {

// One output of a build.
struct BuildOutput {
  // The setting that decides it, with its value as held:
  // `topdata.package_hak "dkh_top.hak"`, `haks[0].name "core"`; where the
  // folder it lies in is a setting of its own too, that one follows:
  // `topdata.compiled_2da_dir "2da" (in topdata.build "build/topdata")`.
  std::string Producer;
  // The file written (for a HAK, its archive under the HAK's own name), or
  // the folder cleared.
  std::string Path;
  // A HAK split into numbered parts: its name. Its parts' archives
  // ("<name>_01", "<name>_02", ...) are written too.
  std::string SplitHAK;
  // The dotted key of the setting (`topdata.wiki.pages_dir`,
  // `generated_assets.topdata_2da[0].output`): what a guard names itself by.
  std::string Key;
  // A folder the build empties and fills anew: the compiled 2DA tables, the
  // wiki pages and their staging folder, a generated group's tables.
  bool Clears = false;
  // Outputs with the same tag may be one file by design: the release TLK
  // that is the compiled TLK itself; autogen consumers that cache one
  // released manifest.
  std::string OneFileWith;
  // Named by its own name in the build folder (paths.build): the module
  // archive, the HAK manifest and archives, the top package, the autogen
  // producers' manifests.
  bool InBuildFolder = false;
};

// A place of the user's own, or a folder that holds outputs: read or
// filled by a build, never taken by one.
struct UserPlace {
  // What it is, with its setting: `the assets tree (paths.assets "assets")`.
  std::string Name;
  std::string Path;
  // A tree or file of the user's: no output may be it or lie inside it.
  // False for the places only a folder the build clears may not be or
  // hold: the project root and the folders outputs are written into.
  bool Users = true;
};

// The comparison key of an output path: cleaned, ASCII letters lowered.
std::string OutputPathKey(std::string_view path);

// `path` as a message shows it: relative to the project root with "/" when
// it lies inside, else as it is; quoted when it does not print as plain
// text (base::ShownName).
std::string ShownOutputPath(const Project& p, std::string_view path);

// "<a> and <b> both write <path>" (the path as ShownOutputPath gives it).
base::Error BothWriteError(const Project& p, std::string_view a, std::string_view b, std::string_view path);

// The outputs of a build besides its HAK archives, in this order: the
// module archive, the HAK manifest, with topdata configured the top package
// HAK and TLK, then each autogen producer's manifest; with topdata
// configured the compiled 2DA folder and TLK, the wiki's pages folder, its
// staging folder, state file, page index and deploy manifest; each autogen
// consumer's cache file (a generated group's too); each generated group's
// output folder. A blank name (which the layout check refuses on its own)
// gives no output.
std::vector<BuildOutput> OtherBuildOutputs(const Project& p);

// The user's own places, in this order: the project root (not the user's:
// only no folder may be cleared that holds it), the configuration file, the
// module source (when it is not the root), the assets, the topdata source,
// its wiki source and assets, each generated group's source, the tools
// folder (when it is not the root); then the folders outputs go into: the build folder, the topdata build folder and
// the wiki root (with topdata), the cache folder and the autogen cache
// folder.
std::vector<UserPlace> UserPlaces(const Project& p);

// Why the build may not clear the folder `dir` of the output `key`: the
// first place (UserPlaces, then every other output) that `dir` is or holds
// (`Holds`), else the first tree of the user's or folder another output
// clears that it lies inside. The place's path is as the project gives it.
struct FolderConflict {
  std::string Path;
  bool Holds = false;
  // What the place is, as the layout findings name it: `the module source
  // (paths.source "source")`, `the output of outputs.hak_manifest "haks.json"`.
  std::string Name;
};
std::optional<FolderConflict> ClearedFolderConflict(const Project& p, std::string_view key, const std::string& dir);

// The tree module extract would take the module's files from (or write
// its own among) that the folder `dir` is (`Holds`) or lies inside: the
// topdata source, its wiki source, the tools folder (when it is not the
// root); none when it is apart from them. The layout's rule for
// paths.source, asked again of the source folder extract holds, where it
// really is.
std::optional<FolderConflict> ExtractSourceConflict(const Project& p, const std::string& dir);

// The first of the user's own places (UserPlaces whose Users is true) that
// the folder `dir` is or lies inside, compared in every form; none when it
// is apart from them all. For a folder the build holds open and writes in
// (the build folder), asked again where the held folder really is.
std::optional<UserPlace> UserTreeHolding(const Project& p, const std::string& dir);

// Opens and holds the folder `dir` a build writes its outputs in (made when
// missing), for every write and removal below it to go through
// (base::HeldDir): `may_lead_outside` for a folder whose setting may name a
// place outside the project (paths.build, topdata.build), whose link leading
// out of it is then followed. The look at the project's places went by name:
// the folder held is looked at again where it really is, and one that now
// leads into a tree of the user's is refused: "refusing to write in DIR: it
// now leads to WHERE, inside TREE".
base::Result<base::HeldDir> HoldOutputFolder(const Project& p, const std::string& dir, bool may_lead_outside);
// HoldOutputFolder of `dir` opened through the folder `root` holds when it
// lies below it (nullptr, or not below: held on its own), so that a link
// turned above it after that hold leads nowhere else. A link below the root
// leading out of the project is followed only with `may_lead_outside`.
// Without `create` a missing folder is an error (IsNotExist), made nowhere.
base::Result<base::HeldDir> HoldOutputFolderIn(const Project& p, const base::HeldDir* root, const std::string& dir,
                                               bool may_lead_outside, bool create = true);

// The configured trees, besides `tree` itself, that lie inside `tree`: the
// user's places and the folders outputs go into. A clean-up of `tree`
// leaves every file under them.
std::vector<std::string> TreesWithin(const Project& p, const std::string& tree);

// The HAK archives the configuration decides: one per configured HAK
// (blank, repeated and path-like names left to their own findings), or,
// with no haks[] configured, the one named after module.resref (when an
// asset tree or a generated asset group is configured: else no HAK is
// built).
std::vector<BuildOutput> ConfiguredHAKOutputs(const Project& p);

// The first of `outputs` that writes `path`, or null: by its name, else in
// any form (a link on the way counts).
const BuildOutput* OutputAt(const std::vector<BuildOutput>& outputs, std::string_view path);

// The words of a refused folder of the HAK archives (outputs.hak_archive):
// "hak archive PATH (outputs.hak_archive "VALUE"): WHY", and the hint line
// of one whose link `link` leads out of the build folder: write inside it.
// The HAK step's check (pipeline checkHAKArchiveFolders) and the layout's
// (a link out of the project on the way) say it alike.
base::Error HAKArchiveFolderError(const Project& p, const std::string& archive, const std::string& why);
std::string HAKArchiveOutsideHint(const std::string& link);

// The archive paths of the numbered parts of one HAK ("<name>_01",
// "<name>_02", ... "<name>_100": two or more digits), recognised without
// listing them. A name template that names the HAK more than once, or that
// cleaning drops it from, recognises none.
class SplitPartPaths {
 public:
  SplitPartPaths(const Project& p, std::string_view hak_name);
  // The same in each form of the parts' path (base::PathForms): absolute,
  // and through the links on the way.
  static std::vector<SplitPartPaths> Forms(const Project& p, std::string_view hak_name);
  // True when `path` is one of them: compared cleaned and, with
  // `fold_case`, as OutputPathKey compares.
  bool Matches(std::string_view path, bool fold_case) const;

 private:
  // From the cleaned archive path of a part numbered with a marker.
  explicit SplitPartPaths(const std::string& numbered);
  bool valid_ = false;
  std::string prefix_, suffix_;
};

}  // namespace kilncraft::project
