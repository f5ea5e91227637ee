// The effective configuration as an ordered generic tree (JSON or YAML form),
// and the lookups of `config explain`.
#include "project/tree.hpp"

#include <algorithm>

#include "jsonio/encode.hpp"
#include "project/project.hpp"
#include "yamlio/emit.hpp"

namespace kilncraft::project {

namespace {

using J = nlohmann::ordered_json;

class TreeBuilder {
 public:
  explicit TreeBuilder(TreeForm form) : form_(form) {}

  bool json() const { return form_ == TreeForm::JSON; }

  J Str(const std::string& s) const { return J(MaskURLPassword(s)); }

  J Strings(const StringList& list) const {
    if (list.empty()) return json() ? J(nullptr) : J::array();
    J out = J::array();
    for (const auto& s : list) out.push_back(Str(s));
    return out;
  }

  template <class T, class F>
  J List(const std::vector<T>& list, F&& each) const {
    if (list.empty()) return json() ? J(nullptr) : J::array();
    J out = J::array();
    for (const auto& v : list) out.push_back(each(v));
    return out;
  }

  // Map keys in the order of the form's writer: byte order for JSON,
  // yaml.v3's key order for YAML.
  void SortKeys(std::vector<std::string>& keys) const {
    if (json()) {
      std::sort(keys.begin(), keys.end());
    } else {
      std::sort(keys.begin(), keys.end(),
                [](const std::string& a, const std::string& b) { return yamlio::KeyLess(a, b); });
    }
  }

  template <class T, class F>
  J Map(const std::map<std::string, T>& map, F&& each) const {
    if (map.empty()) return json() ? J(nullptr) : J::object();
    std::vector<std::string> keys;
    for (const auto& [k, _] : map) keys.push_back(k);
    SortKeys(keys);
    J out = J::object();
    for (const auto& k : keys) out[k] = each(map.at(k));
    return out;
  }

  J StringMapValue(const StringMap& map) const {
    return Map(map, [&](const std::string& v) { return Str(v); });
  }

  // A file value: objects re-ordered by key, texts masked.
  J Generic(const GenericValue& v) const {
    if (v.is_object()) {
      std::vector<std::string> keys;
      for (const auto& [k, _] : v.items()) keys.push_back(k);
      SortKeys(keys);
      J out = J::object();
      for (const auto& k : keys) out[k] = Generic(v.at(k));
      return out;
    }
    if (v.is_array()) {
      J out = J::array();
      for (const auto& e : v) out.push_back(Generic(e));
      return out;
    }
    if (v.is_string()) return Str(v.get<std::string>());
    return v;
  }

  static void PutIf(J& obj, const char* key, bool keep, J value) {
    if (keep) obj[key] = std::move(value);
  }
  // Omitted in JSON only when empty.
  void PutIfJSON(J& obj, const char* key, bool empty, J value) const {
    if (!(json() && empty)) obj[key] = std::move(value);
  }

  J Source(const ConfigSource& s) const {
    J o = J::object();
    o[json() ? "Path" : "path"] = Str(s.Path);
    o[json() ? "Name" : "name"] = Str(s.Name);
    o[json() ? "Format" : "format"] = Str(s.Format);
    o[json() ? "Legacy" : "legacy"] = s.Legacy;
    return o;
  }

  J Module(const ModuleConfig& m) const {
    J o = J::object();
    o["name"] = Str(m.Name);
    o["resref"] = Str(m.ResRef);
    o["description"] = Str(m.Description);
    o["hak_order"] = Strings(m.HAKOrder);
    return o;
  }

  J Derive(const AutogenDeriveConfig& d) const {
    J o = J::object();
    o["kind"] = Str(d.Kind);
    PutIf(o, "group_from", !d.GroupFrom.empty(), Str(d.GroupFrom));
    return o;
  }

  J Manifest(const AutogenManifestConfig& m) const {
    J o = J::object();
    o["release_tag"] = Str(m.ReleaseTag);
    o["asset_name"] = Str(m.AssetName);
    o["cache_name"] = Str(m.CacheName);
    return o;
  }

  J AutogenSource(const AutogenSourceConfig& s) const {
    J o = J::object();
    PutIf(o, "kind", !s.Kind.empty(), Str(s.Kind));
    PutIf(o, "cdn_base", !s.CDNBase.empty(), Str(s.CDNBase));
    PutIf(o, "cdn_base_env", !s.CDNBaseEnv.empty(), Str(s.CDNBaseEnv));
    PutIf(o, "channels_path", !s.ChannelsPath.empty(), Str(s.ChannelsPath));
    PutIf(o, "manifest_path", !s.ManifestPath.empty(), Str(s.ManifestPath));
    PutIf(o, "release_marker_path", !s.ReleaseMarkerPath.empty(), Str(s.ReleaseMarkerPath));
    PutIf(o, "channel_env", !s.ChannelEnv.empty(), Str(s.ChannelEnv));
    PutIf(o, "offline_override_env", !s.OfflineOverrideEnv.empty(), Str(s.OfflineOverrideEnv));
    return o;
  }

  J Policy(const PartsRowsACBonusPolicy& p) const {
    J o = J::object();
    o["strategy"] = Str(p.Strategy);
    o["max_row_id"] = p.MaxRowID;
    o["divisor"] = p.Divisor;
    o["format"] = Str(p.Format);
    o["value"] = Str(p.Value);
    return o;
  }

  J PartsRows(const PartsRowsConfig& p) const {
    J o = J::object();
    o["row_defaults"] = StringMapValue(p.RowDefaults);
    J ac = J::object();
    ac["default"] = Policy(p.ACBonus.Default);
    ac["datasets"] = Map(p.ACBonus.Datasets, [&](const PartsRowsACBonusPolicy& v) { return Policy(v); });
    o["acbonus"] = std::move(ac);
    o["datasets"] = Map(p.Datasets, [&](const PartsRowsDatasetConfig& v) {
      J d = J::object();
      d["acbonus"] = Policy(v.ACBonus);
      return d;
    });
    return o;
  }

  J Group(const AccessoryVisualeffectGroupConfig& g) const {
    J o = J::object();
    o["prefix"] = Str(g.Prefix);
    PutIfJSON(o, "model_column", g.ModelColumn.empty(), Str(g.ModelColumn));
    PutIfJSON(o, "model_columns", g.ModelColumns.empty(), Strings(g.ModelColumns));
    PutIfJSON(o, "row_defaults", g.RowDefaults.empty(), StringMapValue(g.RowDefaults));
    return o;
  }

  J Accessory(const AccessoryVisualeffectsConfig& a) const {
    J o = J::object();
    PutIfJSON(o, "groups", a.Groups.empty(),
              Map(a.Groups, [&](const AccessoryVisualeffectGroupConfig& g) { return Group(g); }));
    PutIfJSON(o, "group_token_source", a.GroupTokenSource.empty(), Str(a.GroupTokenSource));
    PutIfJSON(o, "category_from", a.CategoryFrom.empty(), Str(a.CategoryFrom));
    PutIfJSON(o, "delimiter", a.Delimiter.empty(), Str(a.Delimiter));
    PutIfJSON(o, "case", a.Case.empty(), Str(a.Case));
    PutIfJSON(o, "strip_model_prefixes", a.StripModelPrefixes.empty(), Strings(a.StripModelPrefixes));
    PutIfJSON(o, "key_format", a.KeyFormat.empty(), Str(a.KeyFormat));
    PutIfJSON(o, "label_format", a.LabelFormat.empty(), Str(a.LabelFormat));
    PutIfJSON(o, "model_column", a.ModelColumn.empty(), Str(a.ModelColumn));
    PutIfJSON(o, "row_defaults", a.RowDefaults.empty(), StringMapValue(a.RowDefaults));
    return o;
  }

  J Producer(const AutogenProducerConfig& p) const {
    J o = J::object();
    o["id"] = Str(p.ID);
    o["root"] = Str(p.Root);
    o["include"] = Strings(p.Include);
    o["derive"] = Derive(p.Derive);
    o["manifest"] = Manifest(p.Manifest);
    o["accessory_visualeffects"] = Accessory(p.AccessoryVisualeffects);
    return o;
  }

  J Consumer(const AutogenConsumerConfig& c) const {
    J o = J::object();
    o["id"] = Str(c.ID);
    o["producer"] = Str(c.Producer);
    o["dataset"] = Str(c.Dataset);
    o["mode"] = Str(c.Mode);
    PutIf(o, "optional", c.Optional, true);
    o["root"] = Str(c.Root);
    o["include"] = Strings(c.Include);
    o["derive"] = Derive(c.Derive);
    o["parts_rows"] = PartsRows(c.PartsRows);
    o["accessory_visualeffects"] = Accessory(c.AccessoryVisualeffects);
    o["manifest"] = Manifest(c.Manifest);
    PutIf(o, "local_override_root", !c.LocalOverrideRoot.empty(), Str(c.LocalOverrideRoot));
    PutIf(o, "manifest_file", !c.ManifestFile.empty(), Str(c.ManifestFile));
    // JSON never drops a record; YAML drops an all-empty one.
    PutIf(o, "source", json() || !c.Source.Empty(), AutogenSource(c.Source));
    return o;
  }

  J Generated(const GeneratedConfig& g) const {
    J o = J::object();
    o["topdata_2da"] = List(g.TopData2DA, [&](const GeneratedTopData2DAConfig& e) {
      J x = J::object();
      x["id"] = Str(e.ID);
      x["source"] = Str(e.Source);
      x["output"] = Str(e.Output);
      x["include_datasets"] = Strings(e.IncludeDatasets);
      x["package_root"] = Str(e.PackageRoot);
      x["autogen"] = Consumer(e.Autogen);
      return x;
    });
    return o;
  }

  J HAK(const HAKConfig& h) const {
    J o = J::object();
    o["name"] = Str(h.Name);
    o["priority"] = h.Priority;
    o["max_bytes"] = h.MaxBytes;
    o["split"] = h.Split;
    PutIf(o, "optional", h.Optional, true);
    o["include"] = Strings(h.Include);
    return o;
  }

  J Inventory(const InventoryConfig& i) const {
    J o = J::object();
    o["source_extensions"] = Strings(i.SourceExtensions);
    o["asset_extensions"] = Strings(i.AssetExtensions);
    o["source_json_pattern"] = Str(i.SourceJSONPattern);
    return o;
  }

  J Validation(const ValidationConfig& v) const {
    J o = J::object();
    o["profile"] = Str(v.Profile);
    o["builtin_script_prefixes"] = Strings(v.BuiltinScriptPrefixes);
    o["required_fields"] = Map(v.RequiredFields, [&](const StringList& l) { return Strings(l); });
    return o;
  }

  J Wiki(const TopDataWikiConfig& w) const {
    J o = J::object();
    o["output_root"] = Str(w.OutputRoot);
    o["pages_dir"] = Str(w.PagesDir);
    o["state_file"] = Str(w.StateFile);
    o["managed_namespaces"] = Strings(w.ManagedNamespaces);
    o["deploy_manifest"] = Str(w.DeployManifest);
    o["deploy_edit_summary"] = Str(w.DeployEditSummary);
    o["source"] = Str(w.Source);
    o["renderer"] = Str(w.Renderer);
    o["link_strategy"] = Str(w.LinkStrategy);
    o["namespaces_file"] = Str(w.NamespacesFile);
    o["tables_file"] = Str(w.TablesFile);
    o["visibility_file"] = Str(w.VisibilityFile);
    o["data_file"] = Str(w.DataFile);
    o["page_paths_file"] = Str(w.PagePathsFile);
    o["templates_dir"] = Str(w.TemplatesDir);
    o["page_templates_dir"] = Str(w.PageTemplatesDir);
    o["manual_sections_dir"] = Str(w.ManualSectionsDir);
    o["manual_sections_file"] = Str(w.ManualSectionsFile);
    o["page_index_file"] = Str(w.PageIndexFile);
    J links = J::object();
    links["target_pattern"] = Str(w.AlignmentLinks.TargetPattern);
    links["link_format"] = Str(w.AlignmentLinks.LinkFormat);
    o["alignment_links"] = std::move(links);
    o["title_prefix_min_length"] = w.TitlePrefixMinLength;
    if (w.StatusPages.has_value()) o["status_pages"] = *w.StatusPages;
    o["status_listing_scope"] = Str(w.StatusListingScope);
    J stale = J::object();
    stale["default"] = Str(w.StalePages.Default);
    stale["live_cleanup"] = Str(w.StalePages.LiveCleanup);
    o["stale_pages"] = std::move(stale);
    J region = J::object();
    region["marker_format"] = Str(w.ManagedRegion.MarkerFormat);
    region["page_marker_prefix"] = Str(w.ManagedRegion.PageMarkerPrefix);
    o["managed_region"] = std::move(region);
    return o;
  }

  J TopData(const TopDataConfig& t) const {
    J o = J::object();
    o["source"] = Str(t.Source);
    o["build"] = Str(t.Build);
    o["reference_builder"] = Str(t.ReferenceBuilder);
    o["assets"] = Str(t.Assets);
    o["compiled_2da_dir"] = Str(t.Compiled2DADir);
    o["compiled_tlk"] = Str(t.CompiledTLK);
    o["package_hak"] = Str(t.PackageHAK);
    o["package_tlk"] = Str(t.PackageTLK);
    o["value_encodings"] = List(t.ValueEncodings, [&](const TopDataValueEncodingConfig& e) {
      J x = J::object();
      x["dataset"] = Str(e.Dataset);
      x["column"] = Str(e.Column);
      x["mode"] = Str(e.Mode);
      x["min"] = e.Min;
      x["max"] = e.Max;
      x["hex_width"] = e.HexWidth;
      return x;
    });
    o["value_defaults"] = List(t.ValueDefaults, [&](const TopDataValueDefaultConfig& e) {
      J x = J::object();
      x["dataset"] = Str(e.Dataset);
      x["column"] = Str(e.Column);
      x["value"] = Generic(e.Value);
      return x;
    });
    o["row_generation"] = List(t.RowGeneration, [&](const TopDataRowGenerationConfig& e) {
      J x = J::object();
      PutIf(x, "dataset", !e.Dataset.empty(), Str(e.Dataset));
      PutIf(x, "namespace", !e.Namespace.empty(), Str(e.Namespace));
      x["mode"] = Str(e.Mode);
      PutIf(x, "minimum_row", e.MinimumRow != 0, e.MinimumRow);
      return x;
    });
    o["row_extensions"] = List(t.RowExtensions, [&](const TopDataRowExtensionConfig& e) {
      J x = J::object();
      x["dataset"] = Str(e.Dataset);
      x["mode"] = Str(e.Mode);
      x["level_column"] = Str(e.LevelColumn);
      x["target_level"] = e.TargetLevel;
      return x;
    });
    J inj = J::object();
    inj["global_feats"] = List(t.ClassFeatInjections.GlobalFeats, [&](const TopDataClassFeatGlobalRule& r) {
      J x = J::object();
      x["feat"] = Str(r.Feat);
      x["list"] = Str(r.List);
      x["granted_on_level"] = Str(r.GrantedOnLevel);
      x["on_menu"] = Str(r.OnMenu);
      PutIf(x, "require_present", !r.RequirePresent.empty(), Strings(r.RequirePresent));
      PutIf(x, "unless_present", !r.UnlessPresent.empty(), Strings(r.UnlessPresent));
      return x;
    });
    inj["class_skill_masterfeats"] =
        List(t.ClassFeatInjections.ClassSkillMasterfeats, [&](const TopDataClassFeatMasterfeatRule& r) {
          J x = J::object();
          x["masterfeat"] = Str(r.Masterfeat);
          x["list"] = Str(r.List);
          x["granted_on_level"] = Str(r.GrantedOnLevel);
          x["on_menu"] = Str(r.OnMenu);
          return x;
        });
    o["class_feat_injections"] = std::move(inj);
    o["wiki"] = Wiki(t.Wiki);
    return o;
  }

  J Extract(const ExtractConfig& e) const {
    J o = J::object();
    o["ignore_extensions"] = Strings(e.IgnoreExtensions);
    PutIf(o, "archives", !e.Archives.empty(), Strings(e.Archives));
    o["layout"] = Str(e.Layout);
    o["hak_discovery"] = Str(e.HAKDiscovery);
    if (e.CleanupStale.has_value()) o["cleanup_stale"] = *e.CleanupStale;
    if (e.ConsumeArchives.has_value()) o["consume_archives"] = *e.ConsumeArchives;
    PutIf(o, "delete_module_archive_after_success", e.DeleteModuleArchiveAfterSuccess, true);
    J merge = J::object();
    merge["gff_json"] = List(e.Merge.GFFJSON, [&](const ExtractGFFJSONMergeRule& r) {
      J x = J::object();
      x["target"] = Str(r.Target);
      x["preserve_fields"] = Strings(r.PreserveFields);
      x["merge_lists"] = List(r.MergeLists, [&](const ExtractListMergeRule& m) {
        J y = J::object();
        y["field"] = Str(m.Field);
        y["key_field"] = Str(m.KeyField);
        y["strategy"] = Str(m.Strategy);
        return y;
      });
      x["set_fields"] = List(r.SetFields, [&](const ExtractSetFieldRule& s) {
        J y = J::object();
        y["field"] = Str(s.Field);
        y["value"] = s.Value;
        return y;
      });
      return x;
    });
    o["merge"] = std::move(merge);
    return o;
  }

  J Autogen(const EffectiveAutogenConfig& a) const {
    J o = J::object();
    o["producers"] = List(a.Producers, [&](const AutogenProducerConfig& p) { return Producer(p); });
    o["consumers"] = List(a.Consumers, [&](const AutogenConsumerConfig& c) { return Consumer(c); });
    J cache = J::object();
    cache["root"] = Str(a.Cache.Root);
    cache["max_age"] = Str(a.Cache.MaxAge);
    cache["refresh_env"] = Str(a.Cache.RefreshEnv);
    cache["parts_manifest_refresh_env"] = Str(a.Cache.PartsManifestRefreshEnv);
    o["cache"] = std::move(cache);
    J release = J::object();
    release["provider"] = Str(a.ReleaseSource.Provider);
    release["server_url_env"] = Str(a.ReleaseSource.ServerURLEnv);
    release["repo_env"] = Str(a.ReleaseSource.RepoEnv);
    o["release_source"] = std::move(release);
    return o;
  }

  J Provenance(const ConfigProvenance& p) const {
    return Map(p, [&](const ConfigValueProvenance& v) {
      J x = J::object();
      x["source"] = Str(v.Source);
      PutIf(x, "detail", !v.Detail.empty(), Str(v.Detail));
      PutIf(x, "deprecated", v.Deprecated, true);
      return x;
    });
  }

 private:
  TreeForm form_;
};

}  // namespace

nlohmann::ordered_json EffectiveConfigTree(const EffectiveConfig& e, TreeForm form) {
  TreeBuilder b(form);
  J o = J::object();
  o["config_source"] = b.Source(e.ConfigSource);
  o["module"] = b.Module(e.Module);
  J paths = J::object();
  paths["source"] = b.Str(e.Paths.Source);
  paths["assets"] = b.Str(e.Paths.Assets);
  paths["build"] = b.Str(e.Paths.Build);
  paths["cache"] = b.Str(e.Paths.Cache);
  paths["tools"] = b.Str(e.Paths.Tools);
  o["paths"] = std::move(paths);
  J outputs = J::object();
  outputs["module_archive"] = b.Str(e.Outputs.ModuleArchive);
  outputs["hak_manifest"] = b.Str(e.Outputs.HAKManifest);
  outputs["hak_archive"] = b.Str(e.Outputs.HAKArchive);
  o["outputs"] = std::move(outputs);
  J build = J::object();
  if (e.Build.KeepExistingHAKs) build["keep_existing_haks"] = true;
  o["build"] = std::move(build);
  o["generated_assets"] = b.Generated(e.Generated);
  o["inventory"] = b.Inventory(e.Inventory);
  o["validation"] = b.Validation(e.Validation);
  o["topdata"] = b.TopData(e.TopData);
  o["extract"] = b.Extract(e.Extract);
  o["autogen"] = b.Autogen(e.Autogen);
  o["haks"] = b.List(e.HAKs, [&](const HAKConfig& h) { return b.HAK(h); });
  o["provenance"] = b.Provenance(e.Provenance);
  if (!e.Overrides.empty()) {
    o["overrides"] = b.List(e.Overrides, [&](const ConfigOverride& v) {
      J x = J::object();
      x["key"] = v.Key;
      x["value"] = v.Value;
      x["source"] = v.Source;
      return x;
    });
  }
  return o;
}

const nlohmann::ordered_json* LookupDottedKey(const nlohmann::ordered_json& tree, std::string_view key) {
  const J* cur = &tree;
  size_t start = 0;
  while (true) {
    size_t dot = key.find('.', start);
    std::string part(key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(part);
    if (it == cur->end()) return nullptr;
    cur = &*it;
    if (dot == std::string_view::npos) return cur;
    start = dot + 1;
  }
}

StringList ConfigValidationRules(std::string_view key) {
  auto contains = [&](std::string_view part) { return key.find(part) != std::string_view::npos; };
  if (key == "autogen.cache.max_age") {
    return {"duration written as numbers with unit letters, for example 1h or 30m"};
  }
  if (key.starts_with("paths.") || contains(".root") || contains(".dir") || contains(".cache")) {
    return {"relative paths must not escape the repository root unless explicitly documented"};
  }
  if (key.starts_with("outputs.")) {
    return {"generated output names must use the configured extension and must not escape the repository root"};
  }
  if (key == "extract.layout") return {"supported value: nwn_canonical_json"};
  if (key == "extract.archives") return {"build-relative .mod/.hak glob patterns; .erf is intentionally rejected"};
  if (key == "extract.consume_archives") {
    return {"when true, selected build archives are deleted only after successful extraction"};
  }
  if (key == "extract.hak_discovery") return {"deprecated; use extract.archives instead"};
  if (key.starts_with("topdata.package_hak")) return {"must be a .hak file name"};
  if (key.starts_with("topdata.package_tlk") || key.starts_with("topdata.compiled_tlk")) {
    return {"must be a .tlk file name"};
  }
  return {};
}

ConfigExplanation Project::ExplainConfig(std::string_view key) const {
  return ExplainConfig(key, base::ProcessEnv());
}

ConfigExplanation Project::ExplainConfig(std::string_view key, const base::EnvLookup& env) const {
  project::EffectiveConfig effective = EffectiveConfig(env);
  J tree = EffectiveConfigTree(effective, TreeForm::JSON);
  ConfigExplanation out;
  out.Rules = ConfigValidationRules(key);
  // A record that cannot be written as JSON (a NaN or infinite number among
  // the topdata value defaults) answers no key at all.
  if (!jsonio::Encode(tree)) return out;
  const J* value = LookupDottedKey(tree, key);
  if (value == nullptr) return out;
  out.Found = true;
  out.Value = *value;
  auto it = effective.Provenance.find(std::string(key));
  if (it != effective.Provenance.end()) {
    out.Provenance = it->second;
  } else {
    out.Provenance = ConfigValueProvenance{kSourceYAML, ConfigSource.Name, false};
  }
  return out;
}

}  // namespace kilncraft::project
