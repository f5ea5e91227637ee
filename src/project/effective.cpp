// The effective configuration: defaults, path templates, derived values and
// the list of environment overrides.
#include "project/effective.hpp"

#include <algorithm>
#include <array>

#include "base/paths.hpp"
#include "base/redact.hpp"
#include "base/text.hpp"
#include "project/internal.hpp"
#include "project/project.hpp"
#include "project/settings.hpp"

namespace kilncraft::project {

using detail::BackslashToSlash;
using detail::DefaultBool;
using detail::DefaultInt;
using detail::DefaultString;
using detail::DefaultStringSlice;
using detail::Trimmed;

std::string EffectiveOutputConfig::ModuleArchiveName(const ModuleConfig& module) const {
  return Trimmed(detail::ReplaceAll(ModuleArchive, "{module.resref}", module.ResRef));
}

std::string EffectiveOutputConfig::HAKArchiveName(std::string_view hak_name) const {
  return Trimmed(detail::ReplaceAll(HAKArchive, "{hak.name}", hak_name));
}

std::string ExpandPathTemplate(std::string_view tmpl, const PathTemplateValues& paths) {
  const std::array<std::pair<std::string_view, const std::string*>, 5> templates = {{
      {"{paths.source}", &paths.Source},
      {"{paths.assets}", &paths.Assets},
      {"{paths.build}", &paths.Build},
      {"{paths.cache}", &paths.Cache},
      {"{paths.tools}", &paths.Tools},
  }};
  std::string out;
  size_t i = 0;
  while (i < tmpl.size()) {
    bool replaced = false;
    if (tmpl[i] == '{') {
      for (const auto& [name, value] : templates) {
        if (tmpl.substr(i, name.size()) == name) {
          out += *value;
          i += name.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += tmpl[i++];
  }
  return BackslashToSlash(std::move(out));
}

bool IsSensitiveOverrideKey(std::string_view text) {
  std::string lower = base::ToLower(text);
  return lower.find("token") != std::string::npos || lower.find("password") != std::string::npos;
}

namespace {

std::string defaultWikiPageTemplatesDir(const TopDataWikiConfig& wiki) {
  if (!base::IsBlank(wiki.PageTemplatesDir)) return Trimmed(wiki.PageTemplatesDir);
  if (base::IsBlank(wiki.TemplatesDir)) return "templates/pages";
  return base::path::ToSlash(base::path::Join(Trimmed(wiki.TemplatesDir), "pages"));
}

std::string defaultWikiManualSectionsFile(const TopDataWikiConfig& wiki) {
  if (!base::IsBlank(wiki.ManualSectionsFile)) return Trimmed(wiki.ManualSectionsFile);
  if (base::IsBlank(wiki.ManualSectionsDir)) return "manual-sections/default.yaml";
  return base::path::ToSlash(base::path::Join(Trimmed(wiki.ManualSectionsDir), "default.yaml"));
}

RequiredFieldsMap defaultRequiredFields(const RequiredFieldsMap& loaded) {
  if (loaded.empty()) return DefaultRequiredFields();
  return detail::NormalizeRequiredFieldsMap(loaded);
}

std::vector<TopDataRowGenerationConfig> cloneTopDataRowGeneration(const std::vector<TopDataRowGenerationConfig>& in) {
  std::vector<TopDataRowGenerationConfig> out = in;
  for (auto& rule : out) rule = NormalizedRowGeneration(std::move(rule));
  return out;
}

std::vector<TopDataRowExtensionConfig> cloneTopDataRowExtensions(const std::vector<TopDataRowExtensionConfig>& in) {
  std::vector<TopDataRowExtensionConfig> out = in;
  for (auto& rule : out) rule = NormalizedRowExtension(std::move(rule));
  return out;
}

TopDataWikiConfig effectiveWiki(const TopDataWikiConfig& w) {
  TopDataWikiConfig e;
  e.OutputRoot = DefaultString(w.OutputRoot, "wiki");
  e.PagesDir = DefaultString(w.PagesDir, "pages");
  e.StateFile = DefaultString(w.StateFile, "state.json");
  e.ManagedNamespaces = DefaultStringSlice(w.ManagedNamespaces, DefaultManagedWikiNamespaces());
  e.DeployManifest = DefaultString(w.DeployManifest, ".wiki_deploy_manifest.json");
  e.DeployEditSummary = DefaultString(w.DeployEditSummary, "Auto-generated from native builder");
  e.Source = DefaultString(w.Source, "topdata/wiki");
  e.Renderer = DefaultString(w.Renderer, "nodebb_tiptap_html");
  e.LinkStrategy = DefaultString(w.LinkStrategy, "preserve_lanthorn_wiki_links");
  e.NamespacesFile = DefaultString(w.NamespacesFile, "namespaces.yaml");
  e.TablesFile = DefaultString(w.TablesFile, "tables.yaml");
  e.VisibilityFile = DefaultString(w.VisibilityFile, "visibility.yaml");
  e.DataFile = DefaultString(w.DataFile, "data.yaml");
  e.PagePathsFile = DefaultString(w.PagePathsFile, "wiki.yaml");
  e.TemplatesDir = DefaultString(w.TemplatesDir, "templates");
  e.PageTemplatesDir = defaultWikiPageTemplatesDir(w);
  e.ManualSectionsDir = DefaultString(w.ManualSectionsDir, "manual-sections");
  e.ManualSectionsFile = defaultWikiManualSectionsFile(w);
  e.PageIndexFile = DefaultString(w.PageIndexFile, "page-index.json");
  e.AlignmentLinks.TargetPattern = Trimmed(w.AlignmentLinks.TargetPattern);
  e.AlignmentLinks.LinkFormat = DefaultString(w.AlignmentLinks.LinkFormat, "wiki_markup");
  e.TitlePrefixMinLength = DefaultInt(w.TitlePrefixMinLength, 3);
  e.StatusPages = DefaultBool(w.StatusPages, true);
  e.StatusListingScope = DefaultString(w.StatusListingScope, "all");
  e.StalePages.Default = DefaultString(w.StalePages.Default, "report");
  e.StalePages.LiveCleanup = DefaultString(w.StalePages.LiveCleanup, "archive");
  e.ManagedRegion.MarkerFormat = DefaultString(w.ManagedRegion.MarkerFormat, "html_comments");
  e.ManagedRegion.PageMarkerPrefix = DefaultString(w.ManagedRegion.PageMarkerPrefix, "dkh-topdata-wiki");
  return e;
}

std::vector<ConfigOverride> activeOverrides(const EffectiveConfig& effective, const base::EnvLookup& env) {
  // Key -> variable name, in ascending byte order of the keys.
  std::vector<std::pair<std::string, std::string>> table = {
      {"build.keep_existing_haks", "DKH_BUILD_HAKS_KEEP_EXISTING"},
      {"wiki.endpoint", "NODEBB_API_ENDPOINT"},
      {"wiki.token", "NODEBB_API_TOKEN"},
      {"wiki.categories", "NODEBB_WIKI_CATEGORIES"},
      {"release.version", "GITHUB_REF_NAME"},
      {"autogen.cache.refresh", effective.Autogen.Cache.RefreshEnv},
      {"autogen.cache.parts_manifest_refresh", effective.Autogen.Cache.PartsManifestRefreshEnv},
      {"autogen.release_source.server_url", effective.Autogen.ReleaseSource.ServerURLEnv},
      {"autogen.release_source.repo", effective.Autogen.ReleaseSource.RepoEnv},
  };
  std::sort(table.begin(), table.end());
  std::vector<ConfigOverride> out;
  for (const auto& [key, variable] : table) {
    std::optional<std::string> raw = env ? env(variable) : std::nullopt;
    if (!raw) continue;
    std::string value = Trimmed(*raw);
    if (value.empty()) continue;
    if (IsSensitiveOverrideKey(key) || IsSensitiveOverrideKey(variable)) {
      value = "<set>";
    } else {
      value = base::MaskCredentials(value);
    }
    out.push_back(ConfigOverride{key, value, "env:" + variable});
  }
  return out;
}

}  // namespace

project::EffectiveConfig Project::EffectiveConfig() const { return EffectiveConfig(base::EnvLookup()); }

project::EffectiveConfig Project::EffectiveConfig(const base::EnvLookup& env) const {
  const project::Config& c = *Config;
  project::EffectiveConfig e;

  // 1. Provenance completed with the defaults.
  e.Provenance = Provenance;
  MarkMissingDefaults(e.Provenance);
  e.EmptyLists = EmptyLists;
  e.ConfigSource = ConfigSource;

  // 2. Paths first: they fill the templates of later keys.
  e.Paths.Source = Trimmed(c.Paths.Source);
  e.Paths.Assets = Trimmed(c.Paths.Assets);
  e.Paths.Build = DefaultString(c.Paths.Build, "build");
  e.Paths.Cache = DefaultString(c.Paths.Cache, ".cache");
  e.Paths.Tools = DefaultString(c.Paths.Tools, "tools");
  const PathTemplateValues templates{e.Paths.Source, e.Paths.Assets, e.Paths.Build, e.Paths.Cache, e.Paths.Tools};

  // 3. Outputs, inventory, validation.
  e.Module = c.Module;
  e.Build = c.Build;
  e.Outputs.ModuleArchive = DefaultString(c.Outputs.ModuleArchive, "{module.resref}.mod");
  e.Outputs.HAKManifest = DefaultString(c.Outputs.HAKManifest, "haks.json");
  e.Outputs.HAKArchive = DefaultString(c.Outputs.HAKArchive, "{hak.name}.hak");
  e.Inventory.SourceExtensions = DefaultStringSlice(c.Inventory.SourceExtensions, DefaultSourceExtensions());
  e.Inventory.AssetExtensions = DefaultStringSlice(c.Inventory.AssetExtensions, DefaultAssetExtensions());
  e.Inventory.SourceJSONPattern = DefaultString(c.Inventory.SourceJSONPattern, "{resref}.{extension}.json");
  e.Validation.Profile = DefaultString(c.Validation.Profile, "nwn_module");
  {
    StringList prefixes = DefaultStringSlice(c.Validation.BuiltinScriptPrefixes, DefaultBuiltinScriptPrefixes());
    StringList cleaned;
    for (const auto& p : prefixes) {
      std::string v = base::ToLower(base::TrimSpace(p));
      if (!v.empty()) cleaned.push_back(std::move(v));
    }
    std::sort(cleaned.begin(), cleaned.end());
    e.Validation.BuiltinScriptPrefixes = std::move(cleaned);
  }
  e.Validation.RequiredFields = defaultRequiredFields(c.Validation.RequiredFields);
  e.Validation.RequiredFieldsAsWritten = c.Validation.RequiredFieldsAsWritten;

  // 4. Topdata.
  const TopDataConfig& t = c.TopData;
  e.TopData.Source = Trimmed(t.Source);
  e.TopData.Build = ExpandPathTemplate(DefaultString(t.Build, "{paths.build}/topdata"), templates);
  e.TopData.ReferenceBuilder = Trimmed(t.ReferenceBuilder);
  e.TopData.Assets = Trimmed(t.Assets);
  e.TopData.Compiled2DADir = DefaultString(t.Compiled2DADir, "2da");
  e.TopData.CompiledTLK = DefaultString(t.CompiledTLK, "dkh_tlk.tlk");
  e.TopData.PackageHAK = DefaultString(t.PackageHAK, "dkh_top.hak");
  e.TopData.PackageTLK = DefaultString(t.PackageTLK, "dkh_tlk.tlk");
  e.TopData.ValueEncodings = t.ValueEncodings;
  e.TopData.ValueDefaults = t.ValueDefaults;
  e.TopData.RowGeneration = cloneTopDataRowGeneration(t.RowGeneration);
  e.TopData.RowExtensions = cloneTopDataRowExtensions(t.RowExtensions);
  e.TopData.ClassFeatInjections = t.ClassFeatInjections;
  e.TopData.Wiki = effectiveWiki(t.Wiki);

  // 5. Generated assets: each entry's output made effective.
  e.Generated = c.Generated;
  for (auto& group : e.Generated.TopData2DA) {
    std::string output = Trimmed(group.Output);
    if (output.empty()) output = "{paths.cache}/generated-assets/" + group.ID;
    group.Output = ExpandPathTemplate(output, templates);
  }

  // 6. Extract.
  e.Extract = c.Extract;
  e.Extract.Layout = DefaultString(c.Extract.Layout, "nwn_canonical_json");
  e.Extract.HAKDiscovery = DefaultString(c.Extract.HAKDiscovery, "build_glob");
  if (c.Extract.Archives.empty()) e.Extract.Archives = {e.Outputs.ModuleArchiveName(c.Module)};
  e.Extract.CleanupStale = DefaultBool(c.Extract.CleanupStale, true);
  e.Extract.ConsumeArchives = DefaultBool(c.Extract.ConsumeArchives, false);

  // 7. Autogen.
  e.Autogen.Producers = c.Autogen.Producers;
  e.Autogen.Consumers = c.Autogen.Consumers;
  e.Autogen.Cache.Root = ExpandPathTemplate(DefaultString(c.Autogen.Cache.Root, "{paths.cache}"), templates);
  e.Autogen.Cache.MaxAge = DefaultString(c.Autogen.Cache.MaxAge, "1h0m0s");
  e.Autogen.Cache.RefreshEnv = DefaultString(c.Autogen.Cache.RefreshEnv, "DKH_AUTOGEN_MANIFEST_REFRESH");
  e.Autogen.Cache.PartsManifestRefreshEnv = "DKH_PARTS_MANIFEST_REFRESH";
  e.Autogen.ReleaseSource.Provider = DefaultString(c.Autogen.ReleaseSource.Provider, "gitea");
  e.Autogen.ReleaseSource.ServerURLEnv = DefaultString(c.Autogen.ReleaseSource.ServerURLEnv, "DKH_ASSETS_SERVER_URL");
  e.Autogen.ReleaseSource.RepoEnv = DefaultString(c.Autogen.ReleaseSource.RepoEnv, "DKH_ASSETS_REPO");

  // 8. HAKs.
  e.HAKs = c.HAKs;

  // 9. Overrides, reported only.
  e.Overrides = activeOverrides(e, env);
  return e;
}

std::vector<ConfigOverride> Project::ActiveOverrides(const base::EnvLookup& env) const {
  return EffectiveConfig(env).Overrides;
}

}  // namespace kilncraft::project
