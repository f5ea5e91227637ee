// Every project path, resolved from the effective configuration on each call.
#include <chrono>

#include "base/duration.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "project/effective.hpp"
#include "project/internal.hpp"
#include "project/project.hpp"

namespace kilncraft::project {

namespace fp = base::path;
using detail::Trimmed;

// Both sides are cleaned before comparing, so two spellings that clean to the same path count as
// equal.
bool SameCleanPath(std::string_view a, std::string_view b) { return fp::Clean(a) == fp::Clean(b); }

// Looks up one full dotted key as RecordProvenance stored it. Only leaves are stored: a file that
// sets topdata.source answers true for "topdata.source" and false for "topdata". A key written as
// null is a leaf and counts as written. The match is exact, including letter case.
bool Project::Written(std::string_view key) const { return Provenance.contains(std::string(key)); }

std::string Project::RootPath(std::string_view path) const {
  // A blank setting means the project root itself, so a caller for which unset must stay
  // distinguishable has to test before calling, or use optionalTree.
  if (base::IsBlank(path)) return Root;
  if (fp::IsAbs(path)) return std::string(path);
  return fp::Join(Root, path);
}

// Kept when absolute, else joined under the root; empty stays empty.
static std::string optionalTree(const std::string& root, std::string_view value) {
  // Trimming comes first so that a value of only spaces counts as unset, and the absolute test
  // sees the path without its padding.
  std::string v = Trimmed(value);
  if (v.empty()) return "";
  if (fp::IsAbs(v)) return v;
  return fp::Join(root, v);
}

std::string Project::SourceDir() const { return RootPath(EffectiveConfig().Paths.Source); }

std::string Project::AssetsDir() const {
  std::string assets = EffectiveConfig().Paths.Assets;
  // Without this test RootPath would turn an unset assets tree into the whole project root.
  if (assets.empty()) return "";
  return RootPath(assets);
}

std::string Project::BuildDir() const { return RootPath(EffectiveConfig().Paths.Build); }
std::string Project::CacheDir() const { return RootPath(EffectiveConfig().Paths.Cache); }

std::string Project::ModuleArchivePath() const {
  return fp::Join(BuildDir(), EffectiveConfig().Outputs.ModuleArchiveName(Config->Module));
}

std::string Project::HAKManifestPath() const { return fp::Join(BuildDir(), EffectiveConfig().Outputs.HAKManifest); }

std::string Project::HAKArchivePath(std::string_view hak_name) const {
  return fp::Join(BuildDir(), EffectiveConfig().Outputs.HAKArchiveName(hak_name));
}

// Reads Config directly rather than EffectiveConfig, so only a source present in Config itself
// turns topdata on.
bool Project::HasTopData() const { return !base::IsBlank(Config->TopData.Source); }

// An absolute topdata source is kept as written rather than nested under the
// root, like every other configurable tree.
std::string Project::TopDataSourceDir() const {
  if (!HasTopData()) return "";
  return optionalTree(Root, Config->TopData.Source);
}

std::string Project::TopDataBuildDir() const { return RootPath(EffectiveConfig().TopData.Build); }

Project Project::WithTopDataBuildDir(std::string dir) const {
  Project copy = *this;
  copy.Config->TopData.Build = std::move(dir);
  return copy;
}

std::string Project::TopDataAssetsDir() const { return optionalTree(Root, Config->TopData.Assets); }

// When this holds, the compiled TLK moves to BuildDir while the 2DA and wiki output stay in the
// cache tree.
bool Project::TopDataUsesRepoCache() const { return SameCleanPath(TopDataBuildDir(), CacheDir()); }

std::string Project::TopDataCompiled2DADir() const {
  return fp::Join(TopDataBuildDir(), EffectiveConfig().TopData.Compiled2DADir);
}

std::string Project::TopDataCompiledTLKPath() const {
  // With root /p, build "out" and cache ".cache", a topdata build of ".cache" puts the TLK under
  // /p/out, whereas "td" puts it under /p/td.
  std::string dir = TopDataUsesRepoCache() ? BuildDir() : TopDataBuildDir();
  return fp::Join(dir, EffectiveConfig().TopData.CompiledTLK);
}

// Derived from the file's path, so it follows both the choice of tree made there and any directory
// part in the configured TLK name.
std::string Project::TopDataCompiledTLKDir() const { return fp::Dir(TopDataCompiledTLKPath()); }

std::string Project::TopDataWikiRootDir() const {
  std::string dir = TopDataUsesRepoCache() ? CacheDir() : TopDataBuildDir();
  return fp::Join(dir, EffectiveConfig().TopData.Wiki.OutputRoot);
}

// Empty when no wiki source is configured. The data, page paths, templates and manual sections
// resolve below this tree; pages, state and page index resolve below TopDataWikiRootDir.
std::string Project::TopDataWikiSourceDir() const {
  return optionalTree(Root, EffectiveConfig().TopData.Wiki.Source);
}

std::string Project::TopDataWikiPagesDir() const {
  return fp::Join(TopDataWikiRootDir(), EffectiveConfig().TopData.Wiki.PagesDir);
}

std::string Project::TopDataWikiStatePath() const {
  return fp::Join(TopDataWikiRootDir(), EffectiveConfig().TopData.Wiki.StateFile);
}

std::string Project::TopDataWikiPageIndexPath() const {
  return fp::Join(TopDataWikiRootDir(), EffectiveConfig().TopData.Wiki.PageIndexFile);
}

std::string Project::TopDataWikiDataPath() const {
  return fp::Join(TopDataWikiSourceDir(), EffectiveConfig().TopData.Wiki.DataFile);
}

std::string Project::TopDataWikiPagePathsPath() const {
  return fp::Join(TopDataWikiSourceDir(), EffectiveConfig().TopData.Wiki.PagePathsFile);
}

std::string Project::TopDataWikiPageTemplatesDir() const {
  return fp::Join(TopDataWikiSourceDir(), EffectiveConfig().TopData.Wiki.PageTemplatesDir);
}

std::string Project::TopDataWikiManualSectionsPath() const {
  return fp::Join(TopDataWikiSourceDir(), EffectiveConfig().TopData.Wiki.ManualSectionsFile);
}

std::string Project::TopDataPackageHAKName() const { return EffectiveConfig().TopData.PackageHAK; }
std::string Project::TopDataPackageTLKName() const { return EffectiveConfig().TopData.PackageTLK; }
// Packages land in BuildDir even when topdata has a build directory of its own.
std::string Project::TopDataPackageHAKPath() const { return fp::Join(BuildDir(), TopDataPackageHAKName()); }
std::string Project::TopDataPackageTLKPath() const { return fp::Join(BuildDir(), TopDataPackageTLKName()); }

std::string Project::AutogenCacheDir() const { return RootPath(EffectiveConfig().Autogen.Cache.Root); }

std::string Project::AutogenCachePath(std::string_view file_name) const {
  return fp::Join(AutogenCacheDir(), Trimmed(file_name));
}

// Manifests sit in BuildDir, not in the autogen cache, and the asset name is joined without
// trimming, unlike the file name in AutogenCachePath.
std::string Project::AutogenManifestPath(std::string_view asset_name) const {
  return fp::Join(BuildDir(), asset_name);
}

std::chrono::nanoseconds Project::AutogenCacheMaxAge() const {
  auto parsed = base::ParseDuration(EffectiveConfig().Autogen.Cache.MaxAge);
  // An age that does not parse is not reported to the caller; one hour is used instead.
  if (!parsed) return std::chrono::nanoseconds(base::kHour);
  return std::chrono::nanoseconds(*parsed);
}

// This getter and the two after it return the configured string itself; no environment variable is
// read here.
std::string Project::AutogenRefreshEnv() const { return EffectiveConfig().Autogen.Cache.RefreshEnv; }
std::string Project::AssetsServerURLEnv() const { return EffectiveConfig().Autogen.ReleaseSource.ServerURLEnv; }
std::string Project::AssetsRepoEnv() const { return EffectiveConfig().Autogen.ReleaseSource.RepoEnv; }

}  // namespace kilncraft::project
