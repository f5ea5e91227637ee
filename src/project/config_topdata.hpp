// The topdata section of the configuration tree: its paths and the wiki; the
// settings applied to the datasets are in config_topdata_datasets.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/config_common.hpp"
#include "project/config_topdata_datasets.hpp"

namespace kilncraft::project {

// ---------------------------------------------------------------- topdata

struct TopDataWikiAlignmentLinks {
  static constexpr std::string_view kTypeName = "project.TopDataWikiAlignmentLinks";
  std::string TargetPattern;
  std::string LinkFormat;
};

// Neither key has a mark, so both appear in written output even when the texts are empty.
template <class V, RecordOf<TopDataWikiAlignmentLinks> R>
void Fields(V& v, R& r) {
  v("target_pattern", r.TargetPattern);
  v("link_format", r.LinkFormat);
}

struct TopDataWikiStalePagesConfig {
  static constexpr std::string_view kTypeName = "project.TopDataWikiStalePagesConfig";
  // Held as plain text, so an unknown word is not rejected by the record itself; the same goes for
  // LiveCleanup.
  std::string Default;
  std::string LiveCleanup;
};

template <class V, RecordOf<TopDataWikiStalePagesConfig> R>
void Fields(V& v, R& r) {
  v("default", r.Default);
  v("live_cleanup", r.LiveCleanup);
}

struct TopDataWikiManagedRegionConfig {
  static constexpr std::string_view kTypeName = "project.TopDataWikiManagedRegionConfig";
  std::string MarkerFormat;
  std::string PageMarkerPrefix;
};

template <class V, RecordOf<TopDataWikiManagedRegionConfig> R>
void Fields(V& v, R& r) {
  v("marker_format", r.MarkerFormat);
  v("page_marker_prefix", r.PageMarkerPrefix);
}

// An empty text means that no value was given. The record does not fill it in, so code that needs
// a usable path or name should read the effective configuration instead.
struct TopDataWikiConfig {
  static constexpr std::string_view kTypeName = "project.TopDataWikiConfig";
  std::string OutputRoot;
  std::string PagesDir;
  std::string StateFile;
  StringList ManagedNamespaces;
  std::string DeployManifest;
  std::string DeployEditSummary;
  std::string Source;
  std::string Renderer;
  std::string LinkStrategy;
  std::string NamespacesFile;
  std::string TablesFile;
  std::string VisibilityFile;
  std::string DataFile;
  std::string PagePathsFile;
  std::string TemplatesDir;
  std::string PageTemplatesDir;
  std::string ManualSectionsDir;
  std::string ManualSectionsFile;
  std::string PageIndexFile;
  TopDataWikiAlignmentLinks AlignmentLinks;
  // 0 stands both for an absent key and for a written 0; the provenance map has to be asked when
  // the difference matters.
  int64_t TitlePrefixMinLength = 0;
  // Optional so that an explicit false survives as a choice of its own and is not taken for an
  // absent key.
  std::optional<bool> StatusPages;
  std::string StatusListingScope;
  TopDataWikiStalePagesConfig StalePages;
  TopDataWikiManagedRegionConfig ManagedRegion;
};

// The order of these calls is the order of the keys in written output, so moving a line changes
// the files produced even though decoding goes by key.
template <class V, RecordOf<TopDataWikiConfig> R>
void Fields(V& v, R& r) {
  v("output_root", r.OutputRoot);
  v("pages_dir", r.PagesDir);
  v("state_file", r.StateFile);
  v("managed_namespaces", r.ManagedNamespaces);
  v("deploy_manifest", r.DeployManifest);
  v("deploy_edit_summary", r.DeployEditSummary);
  v("source", r.Source);
  v("renderer", r.Renderer);
  v("link_strategy", r.LinkStrategy);
  v("namespaces_file", r.NamespacesFile);
  v("tables_file", r.TablesFile);
  v("visibility_file", r.VisibilityFile);
  v("data_file", r.DataFile);
  v("page_paths_file", r.PagePathsFile);
  v("templates_dir", r.TemplatesDir);
  v("page_templates_dir", r.PageTemplatesDir);
  v("manual_sections_dir", r.ManualSectionsDir);
  v("manual_sections_file", r.ManualSectionsFile);
  v("page_index_file", r.PageIndexFile);
  v("alignment_links", r.AlignmentLinks);
  v("title_prefix_min_length", r.TitlePrefixMinLength);
  // The one marked key of this list: an absent choice stays absent when written, while the unset
  // texts around it come out empty.
  v("status_pages", r.StatusPages, kOmitEmpty);
  v("status_listing_scope", r.StatusListingScope);
  v("stale_pages", r.StalePages);
  v("managed_region", r.ManagedRegion);
}

struct TopDataConfig {
  static constexpr std::string_view kTypeName = "project.TopDataConfig";
  std::string Source;  // topdata is configured when not blank
  std::string Build;   // a path template
  std::string ReferenceBuilder;
  std::string Assets;
  std::string Compiled2DADir;
  std::string CompiledTLK;
  std::string PackageHAK;
  std::string PackageTLK;
  // Vectors rather than maps: the entries keep their positions, and two entries with the same
  // content are both kept by the container.
  std::vector<TopDataValueEncodingConfig> ValueEncodings;
  std::vector<TopDataValueDefaultConfig> ValueDefaults;
  std::vector<TopDataRowGenerationConfig> RowGeneration;
  std::vector<TopDataRowExtensionConfig> RowExtensions;
  // A single record despite its plural name, unlike the four lists above, so it is present even
  // when the file has no such key.
  TopDataClassFeatInjectionConfig ClassFeatInjections;
  TopDataWikiConfig Wiki;
};

// The four lists and the injections take their inner keys from the field lists in
// config_topdata_datasets.hpp; a change there alters this section's output as well.
template <class V, RecordOf<TopDataConfig> R>
void Fields(V& v, R& r) {
  v("source", r.Source);
  v("build", r.Build);
  v("reference_builder", r.ReferenceBuilder);
  v("assets", r.Assets);
  v("compiled_2da_dir", r.Compiled2DADir);
  v("compiled_tlk", r.CompiledTLK);
  v("package_hak", r.PackageHAK);
  v("package_tlk", r.PackageTLK);
  v("value_encodings", r.ValueEncodings);
  v("value_defaults", r.ValueDefaults);
  v("row_generation", r.RowGeneration);
  v("row_extensions", r.RowExtensions);
  v("class_feat_injections", r.ClassFeatInjections);
  // Nesting gives the dotted keys of the provenance map: "topdata" in Config's list, "wiki" here
  // and "pages_dir" in the wiki's list make "topdata.wiki.pages_dir". Renaming a key at one level
  // therefore changes the dotted names of everything below it.
  v("wiki", r.Wiki);
}

}  // namespace kilncraft::project
