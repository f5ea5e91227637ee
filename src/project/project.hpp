// The loaded project: root, configuration, provenance and source inventory,
// and every project path.
//
//   auto root = project::FindRoot(workdir);          // search upward
//   auto proj = project::Load(*root);                // strict load
//   proj->ValidateLayout(); proj->Scan();            // check, list files
//   proj->BuildDir(); proj->EffectiveConfig(); ...   // answers
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/errors.hpp"
#include "project/config_box.hpp"
#include "project/config_common.hpp"
#include "project/config_source.hpp"
#include "project/project_fwd.hpp"
#include "project/settings.hpp"

namespace kilncraft::base {
class HeldTree;
struct LinkNowhere;
}  // namespace kilncraft::base

namespace kilncraft::project {

// The files of the project tree, each list sorted in byte order. Paths are
// relative to their tree root and written with "/".
struct Inventory {
  StringList SourceFiles;  // *.json of the source tree (any letter case)
  StringList ScriptFiles;  // *.nss of the source tree (any letter case)
  StringList AssetFiles;   // asset tree files with an effective asset extension
  StringList Extensions;   // distinct inner extensions of the JSON sources (".ifo")
  // The links to folders the walks met, a tree's root included: the
  // inventory reads no link, so what lies behind one is missing from it
  // (Project::RequireTreesReadWhole refuses them). In walk order, the
  // source tree's first.
  // A tree's root whose way runs through a link that leads nowhere (a
  // drive not mounted) counts too (Path is that link): the tree could not
  // be told from a missing one.
  struct LinkedFolder {
    bool Assets = false;  // met in the asset tree, else in the source tree
    std::string Path;     // as walked: the tree's directory joined with its place
    // Where the link led when the walk met it (its real path), or, when it
    // led nowhere, where its text points (absolute).
    std::string Target;
    bool Nowhere = false;
  };
  std::vector<LinkedFolder> LinkedFolders;

  struct Summary {
    size_t SourceFiles = 0;
    size_t ScriptFiles = 0;
    size_t AssetFiles = 0;
    StringList Extensions;
  };
  Summary Report() const;
};


// A place a build reads in the project's trees: a folder it reads through
// (its root too), or one file. Refusals name `tree` ("topdata", "wiki
// source"); a configured tree's root carries its setting (`key`, `value`
// as written), which a hint can name instead of the folder.
struct ReadPlace {
  // Which files below a folder the builds read (topdata_inputs.hpp), for
  // the check that each is a regular file (Project::RequireReadable).
  enum class Reads {
    None,
    JSON,           // every ".json" (any case): datasets, lockfiles, TLK sources
    TopDataData,    // JSON, and the wiki's inputs in the wiki dataset folders
    Assets,         // what the top package carries (TopPackageReadsAsset)
    SnapshotLocks,  // the "lock.json" files below its "data"
    WikiSource,     // the wiki's inputs (IsWikiSourceInput)
    Templates,      // ".html" (any case)
  };
  std::string path;
  bool file = false;
  std::string_view tree = "topdata";
  std::string key;
  std::string value;
  Reads reads = Reads::None;
};

// What a RequireReadable refusal of a file that is no regular file carries
// (Error::As): the file as the refusal names it.
struct ReadFileNotRegular {
  std::string path;
};

// The answer of ExplainConfig.
struct ConfigExplanation {
  bool Found = false;
  GenericBox Value;  // the key's value in the JSON form of the effective configuration
  ConfigValueProvenance Provenance;
  StringList Rules;  // ConfigValidationRules of the key
};

// The rule that `config explain` shows for a dotted key (empty or one text).
StringList ConfigValidationRules(std::string_view key);

class Project {
 public:
  std::string Root;                     // exactly as passed to Load
  ConfigBox Config;                     // decoded and normalised (config.hpp)
  project::ConfigSource ConfigSource;   // which file was read
  ConfigProvenance Provenance;          // keys written in the file only
  project::WrittenEmptyLists EmptyLists;  // lists the file writes as []
  project::Inventory Inventory;         // empty until Scan
  // The roots of the source and asset trees as Scan held them where it
  // looked at them (null: not configured, the project root itself, or no
  // folder there): every walk, look and read below a tree goes through its
  // root held here, never by the tree's path again. Shared by the copies.
  std::shared_ptr<const base::HeldTree> SourceTree;
  std::shared_ptr<const base::HeldTree> AssetsTree;
  project::Settings Settings;           // resolved by Load (settings.hpp)
  // Where the folders whose settings may name a place outside the project
  // (paths.build, topdata.build) lay when Load read the configuration: a
  // hold that finds one of them outside the project where it lay inside
  // is refused (HoldOutputFolder), as a link on its way turned meanwhile.
  struct LoadedPlace {
    std::string Path;      // cleaned, as the project names it
    bool Outside = false;  // outside the project then, by its name or where a link on its way led
  };
  std::vector<LoadedPlace> LoadedPlaces;

  // True when the configuration file wrote this dotted key (a leaf or a
  // list; null and empty values count as written).
  bool Written(std::string_view key) const;

  // ---- effective configuration (computed anew on every call); only the
  // form given a lookup reads the environment, for its overrides
  project::EffectiveConfig EffectiveConfig() const;  // no overrides
  project::EffectiveConfig EffectiveConfig(const base::EnvLookup& env) const;
  ConfigExplanation ExplainConfig(std::string_view key, const base::EnvLookup& env) const;
  std::vector<ConfigOverride> ActiveOverrides(const base::EnvLookup& env) const;

  // ---- layout validation (defined with the layout checks)
  base::Status ValidateLayout() const;

  // ---- inventory
  // Lists sources, scripts and assets; replaces Inventory (and the trees
  // held) only when both walks succeed. Each tree's root is looked at,
  // then held (SourceTree, AssetsTree) and walked through that hold; a root
  // that was a folder at the look and is not the folder held (turned into
  // a link, swapped, gone) is refused: "refusing to read the TREE tree:
  // ...", with a hint line. A missing root is an empty tree, unless a link
  // on its way leads nowhere (Inventory.LinkedFolders). The configured
  // trees that lie inside the source tree (TreesWithin: the topdata source
  // kept under it, ...) are no part of the module and are not walked.
  base::Status Scan();
  // Refuses a scanned project whose source or asset tree is, or holds, a
  // link to a folder (Inventory.LinkedFolders), naming the link, where it
  // leads and what to do instead: a command that reads those trees would
  // otherwise miss what lies behind it without a word. A link to a file is
  // read as the file it is. What the topdata builds read is held to the
  // same rule (RequireTopDataReadWhole, then
  // RequireGeneratedDatasetsReadWhole).
  base::Status RequireTreesReadWhole() const;
  // Refuses a project where the topdata builds read through a link to a
  // folder, naming it as RequireTreesReadWhole does: the folders of
  // TopDataReadPlaces(), each walked without following links (the
  // configured trees kept inside them left out). The rest of the topdata
  // tree is no build's input and is left alone; a linked topdata root is
  // read through.
  base::Status RequireTopDataReadWhole() const;
  // The same rule for the datasets of each generated 2DA group (the "data"
  // folder of its source), which the HAK step compiles.
  base::Status RequireGeneratedDatasetsReadWhole() const;

  // ---- what the builds read: the one list both link rules walk (the
  // folder links above, the links out of the project below)
  // What the topdata builds (the compile, the package, the validation and
  // the wiki build) read: the folders "data" (the datasets), "tlk",
  // "assets" and "migration_snapshot" of the topdata source and its files
  // "base_dialog.json", ".tlk_state.json", ".editorconfig" and
  // "tlk/custom.tlk.yml", then the wiki source (its root too) and the page
  // templates, each folder with the files read there. The rest of the topdata
  // tree (notes, pictures, docs of the user's) is no build's input. None
  // without topdata.
  std::vector<ReadPlace> TopDataReadPlaces() const;
  // Everything a build of this project reads that the inventory does not
  // list: TopDataReadPlaces(), then each generated 2DA group's
  // (GeneratedGroupReadPlaces).
  std::vector<ReadPlace> BuildReadPlaces() const;
  // Refuses a symbolic link that leads out of the project, to a folder or a
  // file, at or below one of `places` or on a folder between the project
  // root and one of them (base::ProjectLinkCheck: "PATH: link points
  // outside the project (TARGET)", then a line "hint: move the folder the
  // link points to (...) to PATH, in place of the link", or the file), in
  // their order, before anything there is read or written (the lockfiles
  // and the TLK state kept in the topdata tree); blank places, and those
  // inside one walked before, are skipped.
  base::Status RequireReadInside(const std::vector<ReadPlace>& places) const;
  // RequireReadInside, and in the same walk of each folder the refusal of
  // a file the builds read there (ReadPlace::reads) or of a file among
  // `places` (ReadPlace::file) that is there and leads to no regular file
  // (a FIFO, a socket, a device; a folder at a file's place), in
  // base::OpenRegularFile's words ("PATH: not a regular file", "read PATH:
  // is a directory"; with ReadFileNotRegular attached); it is never waited
  // on. Nothing there, and a folder below a folder place (a link to one is
  // RequireTopDataReadWhole's), pass. What every topdata build asks before
  // it reads, and `config validate` of every build's places.
  base::Status RequireReadable(const std::vector<ReadPlace>& places) const;
  // A copy restricted to the named HAKs (case-insensitive, blanks ignored),
  // in configured order; "unknown hak name(s): ..." for names not configured,
  // with a hint line naming the configured ones.
  base::Result<Project> CloneWithHAKNames(const std::vector<std::string>& names) const;

  // A copy whose topdata build setting is `dir`: given an absolute
  // directory, that is the copy's topdata build directory as it stands, its
  // compiled 2DA directory and compiled TLK lie inside it, and its source
  // paths are this project's.
  Project WithTopDataBuildDir(std::string dir) const;

  // ---- paths ("" for an unset optional tree)
  std::string SourceDir() const;
  std::string AssetsDir() const;
  std::string BuildDir() const;
  std::string CacheDir() const;
  std::string ModuleArchivePath() const;
  std::string HAKManifestPath() const;
  std::string HAKArchivePath(std::string_view hak_name) const;
  bool HasTopData() const;
  std::string TopDataSourceDir() const;
  std::string TopDataBuildDir() const;
  std::string TopDataAssetsDir() const;
  bool TopDataUsesRepoCache() const;
  std::string TopDataCompiled2DADir() const;
  std::string TopDataCompiledTLKPath() const;
  std::string TopDataCompiledTLKDir() const;
  std::string TopDataWikiRootDir() const;
  std::string TopDataWikiSourceDir() const;
  std::string TopDataWikiPagesDir() const;
  std::string TopDataWikiStatePath() const;
  std::string TopDataWikiPageIndexPath() const;
  std::string TopDataWikiDataPath() const;
  std::string TopDataWikiPagePathsPath() const;
  std::string TopDataWikiPageTemplatesDir() const;
  std::string TopDataWikiManualSectionsPath() const;
  std::string TopDataPackageHAKName() const;
  std::string TopDataPackageTLKName() const;
  std::string TopDataPackageHAKPath() const;
  std::string TopDataPackageTLKPath() const;
  std::string AutogenCacheDir() const;
  std::string AutogenCachePath(std::string_view file_name) const;
  // Where the HAK build writes an autogen producer's manifest: the build
  // directory joined with its asset name.
  std::string AutogenManifestPath(std::string_view asset_name) const;
  std::chrono::nanoseconds AutogenCacheMaxAge() const;
  std::string AutogenRefreshEnv() const;
  std::string AssetsServerURLEnv() const;
  std::string AssetsRepoEnv() const;

  // Where the folder `dir` lay when the project was loaded (LoadedPlaces),
  // or null for a folder Load did not look at.
  const LoadedPlace* LoadedPlaceOf(std::string_view dir) const;
  // Fills LoadedPlaces from where the folders lie now.
  void NoteLoadedPlaces();

  // The path resolved against the root: the root for a blank path, an
  // absolute path unchanged, else root joined with it and cleaned.
  std::string RootPath(std::string_view path) const;
};

// The nearest directory at or above `start` that holds a configuration file.
base::Result<std::string> FindRoot(std::string_view start);

// The configuration file in `root`: the first candidate that exists.
base::Result<project::ConfigSource> FindConfigSource(std::string_view root);

// Finds, reads and strictly decodes the configuration file in `root`, then
// resolves the settings with the environment read through `env` (the
// process's own unless given).
base::Result<Project> Load(std::string_view root);
base::Result<Project> Load(std::string_view root, const base::EnvLookup& env);

// Loads from bytes already read (what Load does after reading the file).
base::Result<Project> LoadFromBytes(std::string_view root, const project::ConfigSource& source,
                                    std::string_view bytes, const base::EnvLookup& env);

// The refusal of the link to a folder `link` met in the TREE tree ("topdata")
// of the project rooted at `root`: "LINK is a link (LINK -> TARGET), and the
// TREE tree is not read through links", with a hint line. The link and its
// target are named relative to the root when they lie inside the project
// (an empty root: the link as given, the target's real path). The project's
// own checks (RequireTreesReadWhole) hint to remove the link instead of
// moving the folder it leads to when that folder is, holds or lies in a
// configured tree, or holds the link.
base::Error LinkedFolderError(std::string_view root, const std::string& link, std::string_view tree);

// The hint line of a link that leads nowhere (`target`: where its text
// points): "hint: the link leads nowhere: nothing is at "TARGET" (a drive
// not mounted?); FIX".
std::string LinkNowhereHint(const std::string& target, std::string_view fix);

// The refusal of the folder `dir` of the setting `key` (written `value`)
// that is, or lies behind, the link `at` that leads nowhere: "KEY "VALUE"
// is a link that leads nowhere (LINK -> TARGET)", or "lies behind a link
// that leads nowhere", then LinkNowhereHint with `fix`. The link is named
// relative to the project root when it lies inside it.
base::Error LinkNowhereError(const Project& p, std::string_view key, std::string_view value, const std::string& dir,
                             const base::LinkNowhere& at, std::string_view fix);

// Two paths that clean to the same text.
bool SameCleanPath(std::string_view a, std::string_view b);

// The places of a generated 2DA group's source `source_dir` (a project
// path) that the HAK step compiles: its "data" folder and its
// ".editorconfig".
std::vector<ReadPlace> GeneratedGroupReadPlaces(const std::string& source_dir);

}  // namespace kilncraft::project
