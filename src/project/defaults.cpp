// The toolkit defaults: default lists and maps and the defaults table whose
// texts complete the provenance of the effective configuration.
#include "project/effective.hpp"

namespace kilncraft::project {

namespace {

const StringList& builtinScriptPrefixes() {
  static const StringList v = {"nw_", "x0_", "x1_", "x2_", "x3_", "ga_", "gc_", "gen_", "gui_", "nwg_", "ta_"};
  return v;
}

const RequiredFieldsMap& requiredFields() {
  static const RequiredFieldsMap v = {{"ifo", {"Mod_Name"}}};
  return v;
}

}  // namespace

StringList DefaultBuiltinScriptPrefixes() { return builtinScriptPrefixes(); }
RequiredFieldsMap DefaultRequiredFields() { return requiredFields(); }

StringList DefaultSourceExtensions() {
  return {".are", ".dlg", ".fac", ".git", ".ifo", ".jrl", ".utc", ".utd",
          ".ute", ".uti", ".utm", ".utp", ".uts", ".utt", ".utw"};
}

StringList DefaultAssetExtensions() {
  return {".2da", ".bik", ".bmp", ".bmu", ".dds", ".dwk", ".itp", ".jpg", ".lod", ".lyt", ".mdl", ".mdx",
          ".mtr", ".plt", ".png", ".pwk", ".set", ".shd", ".tga", ".txi", ".uti", ".vis", ".wav", ".wok"};
}

StringList DefaultManagedWikiNamespaces() {
  return {"classes", "feat", "itemtypes", "races", "skills", "spells", "meta"};
}

const std::vector<ConfigDefault>& ConfigDefaults() {
  static const std::vector<ConfigDefault> rows = {
      {"paths.build", "build"},
      {"paths.cache", ".cache"},
      {"paths.tools", "tools"},
      {"outputs.module_archive", "{module.resref}.mod"},
      {"outputs.hak_manifest", "haks.json"},
      {"outputs.hak_archive", "{hak.name}.hak"},
      {"generated_assets.topdata_2da", "no generated topdata 2DA assets"},
      {"inventory.source_extensions", "NWN source resource extensions"},
      {"inventory.asset_extensions", "NWN asset resource extensions"},
      {"inventory.source_json_pattern", "{resref}.{extension}.json"},
      {"validation.profile", "nwn_module"},
      {"validation.builtin_script_prefixes", "NWN built-in script prefixes"},
      {"validation.required_fields", "NWN required GFF fields"},
      {"topdata.build", "{paths.build}/topdata"},
      {"topdata.compiled_2da_dir", "2da"},
      {"topdata.compiled_tlk", "dkh_tlk.tlk"},
      {"topdata.package_hak", "dkh_top.hak"},
      {"topdata.package_tlk", "dkh_tlk.tlk"},
      {"topdata.wiki.output_root", "wiki"},
      {"topdata.wiki.pages_dir", "pages"},
      {"topdata.wiki.state_file", "state.json"},
      {"topdata.wiki.managed_namespaces", "NWN topdata wiki namespaces"},
      {"topdata.wiki.deploy_manifest", ".wiki_deploy_manifest.json"},
      {"topdata.wiki.deploy_edit_summary", "Auto-generated from native builder"},
      {"topdata.wiki.source", "topdata/wiki"},
      {"topdata.wiki.renderer", "nodebb_tiptap_html"},
      {"topdata.wiki.link_strategy", "preserve_lanthorn_wiki_links"},
      {"topdata.wiki.namespaces_file", "namespaces.yaml"},
      {"topdata.wiki.tables_file", "tables.yaml"},
      {"topdata.wiki.visibility_file", "visibility.yaml"},
      {"topdata.wiki.data_file", "data.yaml"},
      {"topdata.wiki.page_paths_file", "wiki.yaml"},
      {"topdata.wiki.templates_dir", "templates"},
      {"topdata.wiki.page_templates_dir", "templates/pages"},
      {"topdata.wiki.manual_sections_dir", "manual-sections"},
      {"topdata.wiki.manual_sections_file", "manual-sections/default.yaml"},
      {"topdata.wiki.page_index_file", "page-index.json"},
      {"topdata.wiki.title_prefix_min_length", "3"},
      {"topdata.wiki.status_pages", "true"},
      {"topdata.wiki.status_listing_scope", "all"},
      {"topdata.wiki.alignment_links.link_format", "wiki_markup"},
      {"topdata.wiki.stale_pages.default", "report"},
      {"topdata.wiki.stale_pages.live_cleanup", "archive"},
      {"topdata.wiki.managed_region.marker_format", "html_comments"},
      {"topdata.wiki.managed_region.page_marker_prefix", "dkh-topdata-wiki"},
      {"extract.layout", "nwn_canonical_json"},
      {"extract.hak_discovery", "build_glob"},
      {"extract.archives", "{module.resref}.mod"},
      {"extract.cleanup_stale", "true"},
      {"extract.consume_archives", "false"},
      {"autogen.cache.root", "{paths.cache}"},
      {"autogen.cache.refresh_env", "DKH_AUTOGEN_MANIFEST_REFRESH"},
      {"autogen.cache.parts_manifest_refresh_env", "DKH_PARTS_MANIFEST_REFRESH"},
      {"autogen.release_source.provider", "gitea"},
      {"autogen.release_source.server_url_env", "DKH_ASSETS_SERVER_URL"},
      {"autogen.release_source.repo_env", "DKH_ASSETS_REPO"},
      // One hour written as a span of time.
      {"autogen.cache.max_age", "1h0m0s"},
  };
  return rows;
}

void MarkMissingDefaults(ConfigProvenance& provenance) {
  for (const auto& row : ConfigDefaults()) {
    if (provenance.contains(row.Key)) continue;
    provenance.emplace(row.Key, ConfigValueProvenance{kSourceToolkitDefault, row.Detail, false});
  }
}

}  // namespace kilncraft::project
