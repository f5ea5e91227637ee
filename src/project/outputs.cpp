// The outputs of a build, named by their settings, and the layout check that
// no two of them write one file.
#include "project/outputs.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "project/effective.hpp"
#include "project/internal.hpp"
#include "project/project.hpp"
#include "project/validate.hpp"

namespace kilncraft::project {

namespace fp = base::path;
using base::Sprintf;
using detail::Trimmed;

std::string OutputPathKey(std::string_view path) { return base::ToLowerASCII(fp::Clean(path)); }

std::string ShownOutputPath(const Project& p, std::string_view path) {
  auto rel = fp::Rel(fp::Clean(p.Root), fp::Clean(path));
  if (rel && *rel != ".." && !rel->starts_with("../")) return base::ShownName(fp::ToSlash(*rel));
  return base::ShownName(path);
}

base::Error BothWriteError(const Project& p, std::string_view a, std::string_view b, std::string_view path) {
  return base::Errorf("%s and %s both write %s", a, b, ShownOutputPath(p, path));
}

namespace {

// Each form of `path` (base::PathForms) with its ASCII letters lowered.
std::vector<std::string> foldedForms(const std::string& path) {
  std::vector<std::string> out = base::PathForms(path);
  for (std::string& f : out) f = base::ToLowerASCII(f);
  return out;
}

// Whether some form of one path is a form of the other: one file, also
// when a link inside the project leads one to the other.
bool sameFile(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (const std::string& x : a) {
    if (std::find(b.begin(), b.end(), x) != b.end()) return true;
  }
  return false;
}

// `key "value"`.
std::string producer(std::string_view key, const std::string& value) { return Sprintf("%s %q", key, value); }

// The compiled tables and TLK, and the wiki's outputs, each named with the
// folder setting it lies in.
void addTopDataOutputs(const Project& p, const EffectiveConfig& e, std::vector<BuildOutput>& out) {
  const auto& t = e.TopData;
  const auto& w = t.Wiki;
  const bool cache = p.TopDataUsesRepoCache();
  const std::string inBuild = Sprintf(" (in topdata.build %q)", t.Build);
  const std::string inWiki = Sprintf(" (in topdata.wiki.output_root %q, in %s %q)", w.OutputRoot,
                                     cache ? "paths.cache" : "topdata.build", cache ? e.Paths.Cache : t.Build);
  const auto add = [&](std::string_view key, const std::string& value, const std::string& in, std::string path,
                       bool clears, std::string one_file = {}) {
    if (base::IsBlank(value)) return false;
    out.push_back({Sprintf("%s %q", key, value) + in, std::move(path), "", std::string(key), clears,
                   std::move(one_file)});
    return true;
  };
  add("topdata.compiled_2da_dir", t.Compiled2DADir, inBuild, p.TopDataCompiled2DADir(), true);
  add("topdata.compiled_tlk", t.CompiledTLK, cache ? Sprintf(" (in paths.build %q)", e.Paths.Build) : inBuild,
      p.TopDataCompiledTLKPath(), false, "tlk");
  const std::string pages = p.TopDataWikiPagesDir();
  add("topdata.wiki.pages_dir", w.PagesDir, inWiki, pages, true);
  // The pages are rendered into a folder beside theirs first.
  if (add("topdata.wiki.pages_dir", w.PagesDir, inWiki, fp::Join(fp::Dir(pages), "." + fp::Base(pages) + ".staging"),
          true)) {
    out.back().Producer = "the staging folder of " + out.back().Producer;
  }
  add("topdata.wiki.state_file", w.StateFile, inWiki, p.TopDataWikiStatePath(), false);
  add("topdata.wiki.page_index_file", w.PageIndexFile, inWiki, p.TopDataWikiPageIndexPath(), false);
  add("topdata.wiki.deploy_manifest", w.DeployManifest, inWiki, fp::Join(fp::Dir(pages), w.DeployManifest), false);
}

// The autogen consumers' cache files and the generated groups' folders.
void addAutogenOutputs(const Project& p, const EffectiveConfig& e, std::vector<BuildOutput>& out) {
  const auto addCache = [&](std::string key, const AutogenConsumerConfig& c) {
    const std::string& name = c.Manifest.CacheName;
    if (base::IsBlank(name)) return;
    key += ".manifest.cache_name";
    out.push_back({producer(key, name), p.AutogenCachePath(name), "", key, false, "autogen cache"});
  };
  const auto& consumers = p.Config->Autogen.Consumers;
  for (size_t i = 0; i < consumers.size(); ++i) addCache(Sprintf("autogen.consumers[%d]", i), consumers[i]);
  const auto& groups = e.Generated.TopData2DA;
  for (size_t i = 0; i < groups.size(); ++i) {
    const std::string key = Sprintf("generated_assets.topdata_2da[%d]", i);
    addCache(key + ".autogen", groups[i].Autogen);
    const std::string output = Trimmed(groups[i].Output);
    if (output.empty()) continue;
    out.push_back({producer(key + ".output", groups[i].Output), fp::Join(p.Root, output), "", key + ".output", true,
                   ""});
  }
}

}  // namespace

std::vector<BuildOutput> OtherBuildOutputs(const Project& p) {
  const EffectiveConfig e = p.EffectiveConfig();
  std::vector<BuildOutput> out;
  const auto add = [&](std::string key, const std::string& value, std::string path, std::string one_file = {}) {
    if (!base::IsBlank(value)) {
      out.push_back({producer(key, value), std::move(path), "", key, false, std::move(one_file), true});
    }
  };
  add("outputs.module_archive", e.Outputs.ModuleArchive, p.ModuleArchivePath());
  add("outputs.hak_manifest", e.Outputs.HAKManifest, p.HAKManifestPath());
  if (p.HasTopData()) {
    add("topdata.package_hak", e.TopData.PackageHAK, p.TopDataPackageHAKPath());
    // The release TLK is copied from the compiled one, which may be that
    // very file.
    add("topdata.package_tlk", e.TopData.PackageTLK, p.TopDataPackageTLKPath(), "tlk");
  }
  const auto& producers = p.Config->Autogen.Producers;
  for (size_t i = 0; i < producers.size(); ++i) {
    const std::string& name = producers[i].Manifest.AssetName;
    add(Sprintf("autogen.producers[%d].manifest.asset_name", i), name, p.AutogenManifestPath(name));
  }
  if (p.HasTopData()) addTopDataOutputs(p, e, out);
  addAutogenOutputs(p, e, out);
  return out;
}

std::vector<UserPlace> UserPlaces(const Project& p) {
  std::vector<UserPlace> out;
  const auto add = [&](std::string name, std::string path, bool users = true) {
    if (!base::IsBlank(path)) out.push_back({std::move(name), std::move(path), users});
  };
  const EffectiveConfig e = p.EffectiveConfig();
  add("the project root", p.Root, false);
  if (!p.ConfigSource.Name.empty()) {
    add(Sprintf("the configuration file %s", p.ConfigSource.Name), fp::Join(p.Root, p.ConfigSource.Name));
  }
  if (!SameCleanPath(p.SourceDir(), p.Root)) {
    add(Sprintf("the module source (paths.source %q)", e.Paths.Source), p.SourceDir());
  }
  add(Sprintf("the assets tree (paths.assets %q)", e.Paths.Assets), p.AssetsDir());
  if (p.HasTopData()) {
    const auto& t = p.Config->TopData;
    add(Sprintf("the topdata source (topdata.source %q)", t.Source), p.TopDataSourceDir());
    add(Sprintf("the wiki source (topdata.wiki.source %q)", e.TopData.Wiki.Source), p.TopDataWikiSourceDir());
    add(Sprintf("the topdata assets (topdata.assets %q)", t.Assets), p.TopDataAssetsDir());
  }
  const auto& groups = e.Generated.TopData2DA;
  for (size_t i = 0; i < groups.size(); ++i) {
    const std::string source = Trimmed(groups[i].Source);
    if (source.empty()) continue;
    add(Sprintf("the source of generated_assets.topdata_2da[%d] (source %q)", i, groups[i].Source),
        fp::Join(p.Root, source));
  }
  // The tools folder holds the user's own programs; set to the root itself
  // it names no folder of its own.
  if (const std::string tools = p.RootPath(e.Paths.Tools); !SameCleanPath(tools, p.Root)) {
    add(Sprintf("the tools folder (paths.tools %q)", e.Paths.Tools), tools);
  }
  add(Sprintf("the build folder (paths.build %q)", e.Paths.Build), p.BuildDir(), false);
  if (p.HasTopData()) {
    add(Sprintf("the topdata build folder (topdata.build %q)", e.TopData.Build), p.TopDataBuildDir(), false);
    add(Sprintf("the wiki root (topdata.wiki.output_root %q)", e.TopData.Wiki.OutputRoot), p.TopDataWikiRootDir(),
        false);
  }
  add(Sprintf("the cache folder (paths.cache %q)", e.Paths.Cache), p.CacheDir(), false);
  add(Sprintf("the autogen cache folder (autogen.cache.root %q)", e.Autogen.Cache.Root), p.AutogenCacheDir(), false);
  return out;
}

std::vector<BuildOutput> ConfiguredHAKOutputs(const Project& p) {
  std::vector<BuildOutput> out;
  const auto& haks = p.Config->HAKs;
  if (haks.empty()) {
    // The planner's one archive for the assets, when there can be any.
    const EffectiveConfig e = p.EffectiveConfig();
    if (e.Paths.Assets.empty() && e.Generated.TopData2DA.empty()) return out;
    const std::string& resref = e.Module.ResRef;
    const std::string t = Trimmed(resref);
    if (!t.empty() && fp::Base(t) == t) {
      out.push_back({Sprintf("module.resref %q (the HAK of a project without haks[])", resref),
                     p.HAKArchivePath(resref), "", "module.resref", false, "", true});
    }
    return out;
  }
  std::set<std::string> seen;
  for (size_t i = 0; i < haks.size(); ++i) {
    const HAKConfig& h = haks[i];
    const std::string name = Trimmed(h.Name);
    if (name.empty() || !seen.insert(base::ToLower(name)).second || fp::Base(name) != name) continue;
    // Only a split HAK with a size limit numbers its archives.
    out.push_back({Sprintf("haks[%d].name %q", i, name), p.HAKArchivePath(h.Name),
                   h.Split && h.MaxBytes > 0 ? h.Name : "", Sprintf("haks[%d].name", i), false, "", true});
  }
  return out;
}

base::Error HAKArchiveFolderError(const Project& p, const std::string& archive, const std::string& why) {
  return base::Errorf("hak archive %s (outputs.hak_archive %q): %s", base::ShownName(fp::Clean(archive)),
                      p.EffectiveConfig().Outputs.HAKArchive, why);
}

std::string HAKArchiveOutsideHint(const std::string& link) {
  return Sprintf("hint: the HAK step writes its archives only inside the build folder; put a folder in place of the "
                 "link %s, or point outputs.hak_archive at a folder inside the build folder",
                 base::ShownName(link));
}

const BuildOutput* OutputAt(const std::vector<BuildOutput>& outputs, std::string_view path) {
  const std::string key = OutputPathKey(path);
  for (const auto& o : outputs) {
    if (OutputPathKey(o.Path) == key) return &o;
  }
  // The same file under another name, through a link.
  const std::vector<std::string> forms = foldedForms(std::string(path));
  for (const auto& o : outputs) {
    if (sameFile(foldedForms(o.Path), forms)) return &o;
  }
  return nullptr;
}

namespace {

// The part number's place in the archive path is found through a marker
// that neither the name template nor path cleaning touches.
constexpr std::string_view kMarker = "\x01";

std::string numberedPath(const Project& p, std::string_view hak_name) {
  return fp::Clean(p.HAKArchivePath(std::string(hak_name) + "_" + std::string(kMarker)));
}

}  // namespace

SplitPartPaths::SplitPartPaths(const Project& p, std::string_view hak_name)
    : SplitPartPaths(numberedPath(p, hak_name)) {}

std::vector<SplitPartPaths> SplitPartPaths::Forms(const Project& p, std::string_view hak_name) {
  std::vector<SplitPartPaths> out;
  // The marker names no file, so each form keeps it in its last element.
  for (const std::string& form : base::PathForms(numberedPath(p, hak_name))) out.push_back(SplitPartPaths(form));
  return out;
}

SplitPartPaths::SplitPartPaths(const std::string& numbered) {
  const size_t at = numbered.find(kMarker);
  if (at == std::string::npos || numbered.find(kMarker, at + 1) != std::string::npos) return;
  prefix_ = numbered.substr(0, at);
  suffix_ = numbered.substr(at + kMarker.size());
  valid_ = true;
}

bool SplitPartPaths::Matches(std::string_view path, bool fold_case) const {
  if (!valid_) return false;
  std::string clean = fp::Clean(path);
  std::string prefix = prefix_, suffix = suffix_;
  if (fold_case) {
    clean = base::ToLowerASCII(clean);
    prefix = base::ToLowerASCII(prefix);
    suffix = base::ToLowerASCII(suffix);
  }
  if (clean.size() < prefix.size() + suffix.size() + 2 || !clean.starts_with(prefix) || !clean.ends_with(suffix)) {
    return false;
  }
  const std::string_view digits =
      std::string_view(clean).substr(prefix.size(), clean.size() - prefix.size() - suffix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

// Whether a form of `inner` is a form of `outer` or lies below one.
bool within(const std::vector<std::string>& inner, const std::vector<std::string>& outer) {
  for (const std::string& i : inner) {
    for (const std::string& o : outer) {
      if (fp::Within(i, o)) return true;
    }
  }
  return false;
}

std::vector<BuildOutput> allBuildOutputs(const Project& p) {
  std::vector<BuildOutput> out = ConfiguredHAKOutputs(p);
  for (auto& o : OtherBuildOutputs(p)) out.push_back(std::move(o));
  return out;
}

const char* verb(const BuildOutput& o) { return o.Clears ? "clears" : "writes"; }

// The first of several outputs a finding names, and how many others.
struct tally {
  std::optional<size_t> first;
  size_t others = 0;
  // Counts output `i`; true when it is the first.
  bool add(size_t i) {
    if (first) {
      ++others;
      return false;
    }
    first = i;
    return true;
  }
};

// "; N other outputs as well" when `others` is not 0.
std::string othersTooText(size_t others) {
  if (others == 0) return "";
  return Sprintf("; %d other output%s as well", others, others == 1 ? "" : "s");
}

// Whether a form of `path` is one of the numbered parts of a split HAK
// (each form of its parts' archive path).
bool isSplitPart(const std::vector<SplitPartPaths>& parts, const std::vector<std::string>& path) {
  for (const SplitPartPaths& part : parts) {
    for (const std::string& form : path) {
      if (part.Matches(form, true)) return true;
    }
  }
  return false;
}

// Whether `path` is reached through a link below the project root (its
// real form is not its spelling below the root's real path).
bool throughLink(const Project& p, const std::string& path) {
  const std::vector<std::string> forms = base::PathForms(path);
  auto realRoot = base::RealPath(p.Root);
  auto rel = fp::Rel(fp::Clean(p.Root), fp::Clean(path));
  if (!realRoot || !rel || *rel == ".." || rel->starts_with("../")) return forms.size() > 1;
  return forms.back() != fp::Join(*realRoot, *rel);
}

// "<a> and <b> both write <path>"; when they name that file otherwise (a
// link on the way), the file is named as the one that goes through no link
// names it, and the other's name follows, "through a link".
base::Error bothWrite(const Project& p, const BuildOutput& a, const BuildOutput& b) {
  if (OutputPathKey(a.Path) == OutputPathKey(b.Path)) return BothWriteError(p, a.Producer, b.Producer, b.Path);
  if (throughLink(p, b.Path) && !throughLink(p, a.Path)) {
    return base::Errorf("%s (the second as %s, through a link)",
                        BothWriteError(p, a.Producer, b.Producer, a.Path).text(), ShownOutputPath(p, b.Path));
  }
  return base::Errorf("%s (the first as %s, through a link)", BothWriteError(p, a.Producer, b.Producer, b.Path).text(),
                      ShownOutputPath(p, a.Path));
}

// No two outputs one file (but those made one by design), no split part
// another's file; paths compared in all their forms.
Findings outputsApart(const Project& p, const std::vector<BuildOutput>& outputs,
                      const std::vector<std::vector<std::string>>& forms) {
  std::vector<std::vector<SplitPartPaths>> parts;
  for (const auto& o : outputs) {
    parts.push_back(o.SplitHAK.empty() ? std::vector<SplitPartPaths>{} : SplitPartPaths::Forms(p, o.SplitHAK));
  }
  Findings out;
  for (size_t j = 0; j < outputs.size(); ++j) {
    const BuildOutput& b = outputs[j];
    for (size_t i = 0; i < j; ++i) {
      const BuildOutput& a = outputs[i];
      if (!a.OneFileWith.empty() && a.OneFileWith == b.OneFileWith) continue;
      if (sameFile(forms[i], forms[j])) {
        out.push_back(bothWrite(p, a, b));
        break;
      }
      // Two split HAKs' parts meet only when their names do.
      if (a.SplitHAK.empty() == b.SplitHAK.empty()) continue;
      if (isSplitPart(parts[i], forms[j])) {
        out.push_back(BothWriteError(p, "a split part of " + a.Producer, b.Producer, b.Path));
        break;
      }
      if (isSplitPart(parts[j], forms[i])) {
        out.push_back(BothWriteError(p, a.Producer, "a split part of " + b.Producer, a.Path));
        break;
      }
    }
  }
  return out;
}

// One finding per folder a build clears that other outputs lie inside
// (outputs already refused for a place of the user's left out).
Findings outputsInsideClearedFolders(const Project& p, const std::vector<BuildOutput>& outputs,
                                     const std::vector<std::vector<std::string>>& forms,
                                     const std::vector<bool>& taken) {
  Findings out;
  for (size_t i = 0; i < outputs.size(); ++i) {
    const BuildOutput& folder = outputs[i];
    if (!folder.Clears || taken[i]) continue;
    tally inside;
    for (size_t j = 0; j < outputs.size(); ++j) {
      if (j == i || taken[j] || sameFile(forms[j], forms[i])) continue;
      if (within(forms[j], forms[i])) inside.add(j);
    }
    if (!inside.first) continue;
    const BuildOutput& o = outputs[*inside.first];
    out.push_back(base::Errorf("%s %s %s, inside %s, which %s clears%s", o.Producer, verb(o),
                               ShownOutputPath(p, o.Path), ShownOutputPath(p, folder.Path), folder.Producer,
                               othersTooText(inside.others)));
  }
  return out;
}

// How the output `o` meets a place of the user's: it is the place or lies
// inside it (a tree of the user's), or, as a folder it clears, holds it.
const char* meeting(const BuildOutput& o, const std::vector<std::string>& forms, const UserPlace& u,
                    const std::vector<std::string>& place) {
  const bool inside = u.Users && within(forms, place);
  const bool holds = o.Clears && within(place, forms);
  if ((inside && within(place, forms)) || (holds && within(forms, place))) return "which is";
  if (inside) return "inside";
  if (holds) return "which holds";
  return nullptr;
}

// One finding per place of the user's that outputs meet: the first of
// them, and how many others do. Each output counts at the first place it
// meets (`taken`).
Findings userPlaceFindings(const Project& p, const std::vector<BuildOutput>& outputs,
                           const std::vector<std::vector<std::string>>& forms, std::vector<bool>& taken) {
  Findings out;
  for (const UserPlace& u : UserPlaces(p)) {
    const std::vector<std::string> place = foldedForms(u.Path);
    tally met;
    const char* how = nullptr;
    for (size_t i = 0; i < outputs.size(); ++i) {
      const char* meets = taken[i] ? nullptr : meeting(outputs[i], forms[i], u, place);
      if (meets == nullptr) continue;
      taken[i] = true;
      if (met.add(i)) how = meets;
    }
    if (!met.first) continue;
    const BuildOutput& o = outputs[*met.first];
    out.push_back(base::Errorf("%s %s %s, %s %s%s", o.Producer, verb(o), ShownOutputPath(p, o.Path), how, u.Name,
                               othersTooText(met.others)));
  }
  return out;
}

// The folders a link on whose way may lead out of the project: those
// whose settings may name a place outside (paths.build, topdata.build).
std::vector<std::string> mayLeadOutside(const Project& p) {
  std::vector<std::string> out{fp::Clean(p.BuildDir())};
  if (p.HasTopData()) out.push_back(fp::Clean(p.TopDataBuildDir()));
  return out;
}

// The refusal of the first link on the way from the project root to the
// folder `dir` that leads out of the project (base::CheckLinkWithin: "LINK:
// link points outside the project (TARGET)"), as the folder's opening for
// the write refuses it: a link at or above one of the folders `outside`
// that holds `dir` is followed where it leads; once out of the project,
// the rest of the way is not the project's to check. None when the way is
// clear, or `dir` lies outside the project by its name.
std::optional<base::Error> linkOutOnTheWay(const std::string& root, const std::string& realRoot,
                                           const std::string& dir, const std::vector<std::string>& outside) {
  const std::string clean = fp::Clean(dir);
  auto rel = fp::Rel(root, clean);
  if (!rel || *rel == "." || *rel == ".." || rel->starts_with("../")) return std::nullopt;
  std::string way = root;
  for (const std::string& name : base::Split(fp::ToSlash(*rel), "/")) {
    way = fp::Join(way, name);
    auto info = base::Lstat(way);
    if (!info) return std::nullopt;
    if (info->type != base::FileType::Symlink) continue;
    auto st = base::CheckLinkWithin(way, realRoot);
    if (st) continue;
    const bool followed = std::any_of(outside.begin(), outside.end(), [&](const std::string& o) {
      return fp::Within(o, way) && fp::Within(clean, o);
    });
    if (followed) return std::nullopt;
    return st.error();
  }
  return std::nullopt;
}

// A configured HAK's archive (ConfiguredHAKOutputs).
bool isHAKArchive(const BuildOutput& o) { return o.Key.starts_with("haks[") || o.Key == "module.resref"; }

// The finding of the output `o` whose way runs through a link leading out
// of the project (`refused`), and `others` more through it: a HAK archive
// whose folder below the build folder is that link is named as the HAK
// step names its archives' folder, with its setting and hint.
base::Error linkOutFinding(const Project& p, const BuildOutput& o, const base::Error& refused, size_t others) {
  const auto* link = refused.As<base::LinkOutsideProject>();
  const std::string build = fp::Clean(p.BuildDir());
  if (isHAKArchive(o) && link != nullptr && fp::Within(fp::Clean(link->link), build) &&
      fp::Clean(link->link) != build) {
    return base::Errorf("%w\n%s", HAKArchiveFolderError(p, o.Path, refused.text()),
                        HAKArchiveOutsideHint(link->link));
  }
  return base::Errorf("%s %s %s: %s%s", o.Producer, verb(o), ShownOutputPath(p, o.Path), refused.text(),
                      othersTooText(others));
}

// One finding per link leading out of the project on the way to the
// folder of an output (a file's folder, a folder it clears): the first
// output through it, and how many others.
Findings linkOutFindings(const Project& p, const std::vector<BuildOutput>& outputs) {
  auto realRoot = base::RealPath(p.Root);
  if (!realRoot) return {};
  const std::string root = fp::Clean(p.Root);
  const std::vector<std::string> outside = mayLeadOutside(p);
  std::vector<base::Error> links;  // the refusals, in order met
  std::vector<tally> met;
  for (size_t i = 0; i < outputs.size(); ++i) {
    const BuildOutput& o = outputs[i];
    const auto refused = linkOutOnTheWay(root, *realRoot, o.Clears ? o.Path : fp::Dir(o.Path), outside);
    if (!refused) continue;
    const auto at = std::find_if(links.begin(), links.end(),
                                 [&](const base::Error& e) { return e.text() == refused->text(); });
    if (at == links.end()) {
      links.push_back(*refused);
      met.emplace_back();
      met.back().add(i);
    } else {
      met[at - links.begin()].add(i);
    }
  }
  Findings out;
  for (size_t k = 0; k < links.size(); ++k) {
    out.push_back(linkOutFinding(p, outputs[*met[k].first], links[k], met[k].others));
  }
  return out;
}

// The module source may not be, or lie inside, a tree whose files module
// extract would take for the module's (or write its own among).
Findings sourceTreeFindings(const Project& p) {
  const std::string source = p.SourceDir();
  if (SameCleanPath(source, p.Root)) return {};
  auto conflict = ExtractSourceConflict(p, source);
  if (!conflict) return {};
  return {base::Errorf("paths.source %q %s %s: module extract would take its files for the module's",
                       p.EffectiveConfig().Paths.Source, conflict->Holds ? "is" : "lies inside", conflict->Name)};
}

}  // namespace

std::optional<FolderConflict> ExtractSourceConflict(const Project& p, const std::string& dir) {
  const EffectiveConfig e = p.EffectiveConfig();
  std::vector<std::pair<std::string, std::string>> trees;  // name, path
  if (p.HasTopData()) {
    trees.emplace_back(Sprintf("the topdata source (topdata.source %q)", p.Config->TopData.Source),
                       p.TopDataSourceDir());
    trees.emplace_back(Sprintf("the wiki source (topdata.wiki.source %q)", e.TopData.Wiki.Source),
                       p.TopDataWikiSourceDir());
  }
  if (const std::string tools = p.RootPath(e.Paths.Tools); !SameCleanPath(tools, p.Root)) {
    trees.emplace_back(Sprintf("the tools folder (paths.tools %q)", e.Paths.Tools), tools);
  }
  const std::vector<std::string> forms = foldedForms(dir);
  for (const auto& [name, path] : trees) {
    if (base::IsBlank(path)) continue;
    const std::vector<std::string> tree = foldedForms(path);
    if (!within(forms, tree)) continue;
    return FolderConflict{path, within(tree, forms), name};
  }
  return std::nullopt;
}

std::optional<FolderConflict> ClearedFolderConflict(const Project& p, std::string_view key, const std::string& dir) {
  const std::vector<std::string> forms = foldedForms(dir);
  // Each place with its forms and whether the folder may lie inside it:
  // the user's places, then every other output.
  struct place {
    std::string path;
    std::vector<std::string> forms;
    bool mayNotHold;
    std::string name;
  };
  std::vector<place> places;
  for (UserPlace& u : UserPlaces(p)) {
    std::vector<std::string> f = foldedForms(u.Path);
    places.push_back({std::move(u.Path), std::move(f), u.Users, std::move(u.Name)});
  }
  for (BuildOutput& o : allBuildOutputs(p)) {
    if (o.Key == key) continue;
    std::vector<std::string> f = foldedForms(o.Path);
    places.push_back({std::move(o.Path), std::move(f), o.Clears, "the output of " + o.Producer});
  }
  for (const place& at : places) {
    if (within(at.forms, forms)) return FolderConflict{at.path, true, at.name};
  }
  for (const place& at : places) {
    if (at.mayNotHold && within(forms, at.forms)) return FolderConflict{at.path, false, at.name};
  }
  return std::nullopt;
}

std::optional<UserPlace> UserTreeHolding(const Project& p, const std::string& dir) {
  const std::vector<std::string> forms = foldedForms(dir);
  for (UserPlace& u : UserPlaces(p)) {
    if (u.Users && within(forms, foldedForms(u.Path))) return std::move(u);
  }
  return std::nullopt;
}

namespace {

// Whether the folder `dir` lies outside the project rooted at `root`: by
// its name, else where the deepest folder of its way that is there leads
// (base::PathForms); folders not made yet are made where that one is.
bool liesOutside(const std::string& root, const std::string& dir) {
  auto rel = fp::Rel(fp::Clean(root), fp::Clean(dir));
  if (!rel || *rel == ".." || rel->starts_with("../")) return true;
  auto realRoot = base::RealPath(root);
  if (!realRoot) return false;
  return !fp::Within(base::PathForms(dir).back(), *realRoot);
}

// The folder held, unless it now leads into a tree of the user's, or out
// of the project where it lay inside it when the project was loaded: the
// project's checks judged it there.
base::Result<base::HeldDir> placedOutputFolder(const Project& p, const std::string& dir, base::HeldDir held) {
  const std::string where = held.Where();
  if (where != base::AbsoluteClean(dir)) {
    if (const auto user = UserTreeHolding(p, where)) {
      return base::Fail(base::Errorf("refusing to write in %s: it now leads to %s, inside %s",
                                     base::ShownName(held.path()), base::ShownName(where), user->Name));
    }
  }
  if (const Project::LoadedPlace* at = p.LoadedPlaceOf(dir); at != nullptr && !at->Outside) {
    auto inside = held.LiesWithin(p.Root);
    if (!inside) return base::Fail(inside.error());
    if (!*inside) {
      return base::Fail(base::Errorf(
          "refusing to write in %s: it now leads out of the project, to %s, where it lay inside the project when "
          "the command began\nhint: a link on its way was changed while the command ran; run the command again "
          "once the link leads where it should",
          base::ShownName(held.path()), base::ShownName(where)));
    }
  }
  return held;
}

}  // namespace

void Project::NoteLoadedPlaces() {
  LoadedPlaces.clear();
  for (const std::string& dir : {BuildDir(), HasTopData() ? TopDataBuildDir() : std::string()}) {
    if (base::IsBlank(dir)) continue;
    LoadedPlaces.push_back({fp::Clean(dir), liesOutside(Root, dir)});
  }
}

const Project::LoadedPlace* Project::LoadedPlaceOf(std::string_view dir) const {
  const std::string clean = fp::Clean(dir);
  for (const LoadedPlace& at : LoadedPlaces) {
    if (at.Path == clean) return &at;
  }
  return nullptr;
}

base::Result<base::HeldDir> HoldOutputFolder(const Project& p, const std::string& dir, bool may_lead_outside) {
  auto held = base::HeldDir::Open(dir, p.Root, {.create = true, .may_lead_outside = may_lead_outside});
  if (!held) return base::Fail(held.error());
  return placedOutputFolder(p, dir, std::move(*held));
}

base::Result<base::HeldDir> HoldOutputFolderIn(const Project& p, const base::HeldDir* root, const std::string& dir,
                                               bool may_lead_outside, bool create) {
  const auto alone = [&]() -> base::Result<base::HeldDir> {
    if (create) return HoldOutputFolder(p, dir, may_lead_outside);
    auto held = base::HeldDir::Open(dir, p.Root, {.create = false, .may_lead_outside = may_lead_outside});
    if (!held) return base::Fail(held.error());
    return placedOutputFolder(p, dir, std::move(*held));
  };
  if (root == nullptr || !root->RelOf(dir)) return alone();
  auto held = root->Sub(dir, create);
  if (!held) {
    // A link below the root that leads out of the project, where the
    // setting may: held where it leads, as on its own.
    if (may_lead_outside && held.error().As<base::LinkOutsideProject>() != nullptr) {
      return alone();
    }
    return base::Fail(held.error());
  }
  return placedOutputFolder(p, dir, std::move(*held));
}

std::vector<std::string> TreesWithin(const Project& p, const std::string& tree) {
  const std::vector<std::string> forms = foldedForms(tree);
  std::vector<std::string> out;
  for (const UserPlace& u : UserPlaces(p)) {
    const std::vector<std::string> place = foldedForms(u.Path);
    if (within(place, forms) && !within(forms, place)) out.push_back(u.Path);
  }
  return out;
}

Findings validateBuildOutputs(const Project& p) {
  std::vector<BuildOutput> outputs = allBuildOutputs(p);
  // A build folder set elsewhere than its default is named with the
  // outputs it holds, as the topdata outputs name their folders: a wrong
  // one is the cause of what the findings say.
  if (const std::string build = p.EffectiveConfig().Paths.Build; !SameCleanPath(build, "build")) {
    for (BuildOutput& o : outputs) {
      if (o.InBuildFolder) o.Producer += Sprintf(" (in paths.build %q)", build);
    }
  }
  std::vector<std::vector<std::string>> forms;
  for (const auto& o : outputs) forms.push_back(foldedForms(o.Path));
  std::vector<bool> taken(outputs.size(), false);
  Findings out = sourceTreeFindings(p);
  append(out, userPlaceFindings(p, outputs, forms, taken));
  append(out, linkOutFindings(p, outputs));
  append(out, outputsApart(p, outputs, forms));
  append(out, outputsInsideClearedFolders(p, outputs, forms, taken));
  return out;
}

}  // namespace kilncraft::project
