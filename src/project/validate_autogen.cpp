// Checks of the generated 2DA asset groups and the autogen producers and
// consumers, with their derive, manifest, accessory visual-effect and
// parts-row settings. Map entries are judged in byte order of their keys.
#include <set>
#include <string>

#include "base/format.hpp"
#include "base/numformat.hpp"
#include "base/text.hpp"
#include "project/internal.hpp"
#include "project/validate.hpp"

namespace kilncraft::project {

using base::Errorf;
using detail::HasNUL;
using detail::Trimmed;

namespace {

// Space, tab, carriage return, line feed or NUL.
bool hasForbidden(std::string_view s) { return s.find_first_of(std::string_view(" \t\r\n\0", 5)) != std::string_view::npos; }

// The root/include/derive/manifest settings a producer or a scanning consumer needs.
void scanSettings(Findings& out, const std::string& p, const std::string& root, const StringList& include,
                  const AutogenDeriveConfig& derive, const AutogenManifestConfig& manifest) {
  if (base::IsBlank(root)) out.push_back(Errorf("%s.root is required", p));
  // An empty list needs its own finding, because validateGlobList judges the entries and has
  // nothing to say when there are none.
  if (include.empty()) out.push_back(Errorf("%s.include must contain at least one glob", p));
  append(out, validateGlobList(p + ".include", include));
  append(out, validateAutogenDeriveConfig(p + ".derive", derive.Kind, derive.GroupFrom));
  append(out, validateAutogenManifestConfig(p + ".manifest", manifest.ReleaseTag, manifest.AssetName,
                                            manifest.CacheName));
}

// Judges the column names, not the values. `q` is the dotted key of the section that owns the map,
// so the same rule serves a single group and the whole accessory section.
void rowDefaultNames(Findings& out, const std::string& q, const StringMap& row_defaults) {
  for (const auto& [name, value] : row_defaults) {
    // Outer whitespace is forgiven by trimming first; what is still found afterwards lies inside
    // the name. " Label " passes, while "My Label" is reported as row_defaults[My Label].
    const std::string t = Trimmed(name);
    if (t.empty()) {
      out.push_back(Errorf("%s contains an empty column name", q + ".row_defaults"));
    } else if (hasForbidden(t)) {
      out.push_back(Errorf("%s.row_defaults[%s] column name must not contain whitespace or NUL bytes", q, t));
    }
  }
}

}  // namespace

// Walks the groups in file order and names each by its zero-based index, since an ID may be blank
// or repeated. A finding does not stop the walk, so one group can add several.
Findings validateGeneratedConfig(const std::vector<GeneratedTopData2DAConfig>& groups) {
  Findings out;
  std::set<std::string> ids;
  for (size_t i = 0; i < groups.size(); ++i) {
    const auto& g = groups[i];
    const std::string p = base::Sprintf("generated_assets.topdata_2da[%d]", i);
    const std::string id = Trimmed(g.ID);
    if (id.empty()) {
      // insert().second is false when the trimmed ID is already in the set. With "parts" at index
      // 0 and " parts " at index 1, the finding falls on index 1. Blank IDs never enter the set,
      // so two of them give two "required" findings and no duplicate.
      out.push_back(Errorf("%s.id is required", p));
    } else if (!ids.insert(id).second) {
      out.push_back(Errorf("%s.id %q is duplicated", p, id));
    }
    if (base::IsBlank(g.Source)) out.push_back(Errorf("%s.source is required", p));
    append(out, validateTreeRootPath(p + ".source", g.Source));
    // The required check stands apart from the path check because validateRelativePath lets a
    // blank value pass.
    if (base::IsBlank(g.Output)) out.push_back(Errorf("%s.output is required", p));
    append(out, validateRelativePath(p + ".output", g.Output));
    if (base::IsBlank(g.PackageRoot)) out.push_back(Errorf("%s.package_root is required", p));
    append(out, validateTreeRootPath(p + ".package_root", g.PackageRoot));
    if (g.IncludeDatasets.empty()) out.push_back(Errorf("%s.include_datasets must contain at least one pattern", p));
    append(out, validateGlobList(p + ".include_datasets", g.IncludeDatasets));

    const AutogenConsumerConfig& a = g.Autogen;
    const std::string mode = Trimmed(a.Mode);
    // A blank mode means the group uses no autogen, so its other autogen settings are left
    // unjudged. As this ends the pass for the group, checks that apply to every group must come
    // before it.
    if (mode.empty()) continue;
    // An unsupported mode is reported, but the root, include and derive checks below still run, so
    // the user sees those findings in the same pass. The modes accepted here differ from those of
    // autogen.consumers.
    if (mode != "parts_rows" && mode != "cachedmodels_rows") {
      out.push_back(Errorf("%s.autogen.mode %q is not supported", p, a.Mode));
    }
    if (base::IsBlank(a.Root)) out.push_back(Errorf("%s.autogen.root is required", p));
    append(out, validateTreeRootPath(p + ".autogen.root", a.Root));
    if (a.Include.empty()) out.push_back(Errorf("%s.autogen.include must contain at least one glob", p));
    append(out, validateGlobList(p + ".autogen.include", a.Include));
    append(out, validateAutogenDeriveConfig(p + ".autogen.derive", a.Derive.Kind, a.Derive.GroupFrom));
    // The parts_rows section is judged just when the mode is parts_rows and something in it is
    // set; under cachedmodels_rows its contents are ignored.
    if (mode == "parts_rows" && partsRowsConfigConfigured(a.PartsRows)) {
      append(out, validatePartsRowsConfig(p + ".autogen.parts_rows", a.PartsRows));
    }
  }
  return out;
}

// Checks that concern the consumers as a set, and their remote source. The per-consumer settings
// are judged in validateAutogenConfig.
Findings validateAutogenConsumerSources(const std::vector<AutogenConsumerConfig>& consumers) {
  Findings out;
  // The count is finished before any finding is added, so the project-wide conflict is reported
  // once and ahead of the findings of single consumers. Three parts_rows consumers give one
  // finding with "found 3".
  size_t parts_rows = 0;
  for (const auto& c : consumers) {
    if (Trimmed(c.Mode) == "parts_rows") ++parts_rows;
  }
  if (parts_rows > 1) {
    out.push_back(Errorf(
        "at most one autogen consumer may use mode parts_rows; found %d (override precedence would be ambiguous)",
        parts_rows));
  }
  for (const auto& c : consumers) {
    // Other source kinds, a blank one included, need neither path and are not judged here.
    if (Trimmed(c.Source.Kind) != "cdn_channel") continue;
    // These messages name the consumer by its ID instead of its index, so a blank ID needs a
    // placeholder to keep the text readable. The blank ID itself is reported by
    // validateAutogenConfig.
    std::string name = Trimmed(c.ID);
    if (name.empty()) name = "<unnamed>";
    if (base::IsBlank(c.Source.ChannelsPath)) {
      out.push_back(Errorf("autogen consumer %s: source.channels_path is required for kind cdn_channel", name));
    }
    if (base::IsBlank(c.Source.ManifestPath)) {
      // The placeholder is looked for only in a path that is present, so a blank path gives one
      // finding, not two. "v/{tag}/m.json" passes and "v/latest/m.json" does not.
      out.push_back(Errorf("autogen consumer %s: source.manifest_path is required for kind cdn_channel", name));
    } else if (Trimmed(c.Source.ManifestPath).find("{tag}") == std::string::npos) {
      out.push_back(Errorf("autogen consumer %s: source.manifest_path must contain {tag}", name));
    }
  }
  return out;
}

// Producers are walked first, because the consumers' producer references are checked against the
// complete set of IDs gathered there.
Findings validateAutogenConfig(const AutogenConfig& autogen) {
  Findings out;
  std::set<std::string> producer_ids;
  for (size_t i = 0; i < autogen.Producers.size(); ++i) {
    const auto& pr = autogen.Producers[i];
    const std::string p = base::Sprintf("autogen.producers[%d]", i);
    const std::string id = Trimmed(pr.ID);
    if (id.empty()) {
      out.push_back(Errorf("%s.id is required", p));
    } else if (!producer_ids.insert(id).second) {
      out.push_back(Errorf("%s.id %q is duplicated", p, id));
    }
    scanSettings(out, p, pr.Root, pr.Include, pr.Derive, pr.Manifest);
    // The section is optional: with nothing set in it, none of its rules apply.
    if (accessoryVisualeffectsConfigConfigured(pr.AccessoryVisualeffects)) {
      append(out, validateAccessoryVisualeffectsConfig(p + ".accessory_visualeffects", pr.AccessoryVisualeffects));
    }
  }

  // IDs and datasets are unique separately: a consumer's ID may equal a dataset or a producer's
  // ID, but two consumers may not share a dataset.
  std::set<std::string> consumer_ids, datasets;
  for (size_t i = 0; i < autogen.Consumers.size(); ++i) {
    const auto& c = autogen.Consumers[i];
    const std::string p = base::Sprintf("autogen.consumers[%d]", i);
    const std::string id = Trimmed(c.ID);
    if (id.empty()) {
      out.push_back(Errorf("%s.id is required", p));
    } else if (!consumer_ids.insert(id).second) {
      out.push_back(Errorf("%s.id %q is duplicated", p, id));
    }
    if (base::IsBlank(c.Producer)) out.push_back(Errorf("%s.producer is required", p));
    const std::string dataset = Trimmed(c.Dataset);
    if (dataset.empty()) {
      out.push_back(Errorf("%s.dataset is required", p));
    } else if (!datasets.insert(dataset).second) {
      out.push_back(Errorf("%s.dataset %q is duplicated", p, dataset));
    }
    // A blank reference was already reported above. When no producer has a usable ID there is
    // nothing to match against, so the reference is accepted. Otherwise the trimmed names must
    // agree exactly, letter case included.
    if (!base::IsBlank(c.Producer) && !producer_ids.empty() && !producer_ids.contains(Trimmed(c.Producer))) {
      out.push_back(Errorf("%s.producer %q does not match a configured producer", p, c.Producer));
    }
    const std::string mode = Trimmed(c.Mode);
    if (mode.empty()) {
      out.push_back(Errorf("%s.mode is required", p));
    } else if (mode != "parts_rows" && mode != "accessory_visualeffects") {
      out.push_back(Errorf("%s.mode %q is not supported", p, c.Mode));
    }
    // Accessory settings left on a consumer of another mode are not judged.
    if (mode == "accessory_visualeffects" && accessoryVisualeffectsConfigConfigured(c.AccessoryVisualeffects)) {
      append(out, validateAccessoryVisualeffectsConfig(p + ".accessory_visualeffects", c.AccessoryVisualeffects));
    }
    // A consumer that names a manifest file or uses a cdn_channel source does not need the scan
    // settings. For any other, root, include, derive and manifest are required just as for a
    // producer.
    if (base::IsBlank(c.ManifestFile) && Trimmed(c.Source.Kind) != "cdn_channel") {
      scanSettings(out, p, c.Root, c.Include, c.Derive, c.Manifest);
    }
  }
  return out;
}

// Comparison uses the trimmed value, while the message quotes the value as written, so stray
// spaces stay visible to the user. The kind is required; group_from may be blank.
Findings validateAutogenDeriveConfig(std::string_view prefix, std::string_view kind, std::string_view group_from) {
  Findings out;
  const std::string k = Trimmed(kind);
  if (k.empty()) {
    out.push_back(Errorf("%s.kind is required", prefix));
  } else if (k != "model_stem" && k != "trailing_numeric_suffix") {
    out.push_back(Errorf("%s.kind %q is not supported", prefix, kind));
  }
  const std::string g = Trimmed(group_from);
  if (!g.empty() && g != "first_path_segment") {
    out.push_back(Errorf("%s.group_from %q is not supported", prefix, group_from));
  }
  return out;
}

// The release tag just has to be present. The two names must be bare ".json" file names, and each
// gives at most one finding.
Findings validateAutogenManifestConfig(std::string_view prefix, std::string_view release_tag,
                                       std::string_view asset_name, std::string_view cache_name) {
  Findings out;
  if (base::IsBlank(release_tag)) out.push_back(Errorf("%s.release_tag is required", prefix));
  append(out, validateOutputFileName(std::string(prefix) + ".asset_name", asset_name, ".json"));
  append(out, validateOutputFileName(std::string(prefix) + ".cache_name", cache_name, ".json"));
  return out;
}

// Tells a section that was left out from one that was filled in; callers use it to decide whether
// to validate at all. Text of only whitespace counts as unset, but a list or map counts as soon as
// it has an entry, even a blank one. A new field must be added here too, or a section setting just
// that field would go unchecked.
bool accessoryVisualeffectsConfigConfigured(const AccessoryVisualeffectsConfig& c) {
  return !c.Groups.empty() || !base::IsBlank(c.GroupTokenSource) || !base::IsBlank(c.CategoryFrom) || !base::IsBlank(c.Delimiter) ||
         !base::IsBlank(c.Case) || !c.StripModelPrefixes.empty() || !base::IsBlank(c.KeyFormat) || !base::IsBlank(c.LabelFormat) ||
         !base::IsBlank(c.ModelColumn) || !c.RowDefaults.empty();
}

Findings validateAccessoryVisualeffectsConfig(std::string_view prefix, const AccessoryVisualeffectsConfig& c) {
  Findings out;
  const std::string q(prefix);
  // Kept for the group loop below, where it decides whether a prefix is required.
  const std::string token_source = Trimmed(c.GroupTokenSource);
  if (!token_source.empty() && token_source != "prefix" && token_source != "folder_name") {
    out.push_back(Errorf("%s.group_token_source %q is not supported", q, c.GroupTokenSource));
  }
  const std::string category = Trimmed(c.CategoryFrom);
  if (!category.empty() && category != "none" && category != "full_subgroup" && category != "immediate_parent") {
    out.push_back(Errorf("%s.category_from %q is not supported", q, c.CategoryFrom));
  }
  // An empty delimiter is allowed. This looks at the untrimmed text, so " " gives both this
  // finding and the next one, "a b" gives the next one alone, and "_" gives none.
  if (!c.Delimiter.empty() && base::IsBlank(c.Delimiter)) out.push_back(Errorf("%s.delimiter must not be only whitespace", q));
  if (hasForbidden(c.Delimiter)) out.push_back(Errorf("%s.delimiter must not contain whitespace or NUL bytes", q));
  const std::string letter_case = Trimmed(c.Case);
  if (!letter_case.empty() && letter_case != "lower" && letter_case != "upper" && letter_case != "preserve") {
    out.push_back(Errorf("%s.case %q is not supported", q, c.Case));
  }

  for (const auto& [raw_key, group] : c.Groups) {
    const std::string k = Trimmed(raw_key);
    if (k.empty()) {
      out.push_back(Errorf("%s.groups contains an empty group key", q));
      // Without a key there is no name for the messages below to use, so the group's other
      // settings are skipped.
      continue;
    }
    const std::string gp = q + ".groups[" + k + "]";
    // The group key is itself held to the rules of a relative folder path: "hats/large" passes,
    // while "..", "." and an absolute path are findings.
    append(out, validateTreeRootPath(gp, k));
    const std::string group_prefix = Trimmed(group.Prefix);
    // With folder_name as the token source a group may omit its prefix; with "prefix", a blank
    // source or an unsupported one it must be given.
    if (group_prefix.empty() && token_source != "folder_name") out.push_back(Errorf("%s.prefix is required", gp));
    if (hasForbidden(group_prefix)) out.push_back(Errorf("%s.prefix must not contain whitespace or NUL bytes", gp));
    const std::string model_column = Trimmed(group.ModelColumn);
    if (!model_column.empty() && hasForbidden(model_column)) {
      out.push_back(Errorf("%s.model_column must not contain whitespace or NUL bytes", gp));
    }
    // Unlike the single model_column, where blank means unset, a blank entry in this list is a
    // finding.
    for (size_t i = 0; i < group.ModelColumns.size(); ++i) {
      const std::string t = Trimmed(group.ModelColumns[i]);
      if (t.empty()) {
        out.push_back(Errorf("%s.model_columns[%d] must not be empty", gp, i));
      } else if (hasForbidden(t)) {
        out.push_back(Errorf("%s.model_columns[%d] must not contain whitespace or NUL bytes", gp, i));
      }
    }
    rowDefaultNames(out, gp, group.RowDefaults);
  }

  // Whitespace inside or around a prefix is accepted here, unlike in a delimiter or column name;
  // only blank entries and NUL bytes are refused.
  for (size_t i = 0; i < c.StripModelPrefixes.size(); ++i) {
    const std::string& s = c.StripModelPrefixes[i];
    if (base::IsBlank(s)) {
      out.push_back(Errorf("%s.strip_model_prefixes[%d] must not be empty", q, i));
    } else if (HasNUL(s)) {
      out.push_back(Errorf("%s.strip_model_prefixes[%d] must not contain NUL bytes", q, i));
    }
  }
  const std::string model_column = Trimmed(c.ModelColumn);
  if (!model_column.empty() && hasForbidden(model_column)) {
    out.push_back(Errorf("%s.model_column must not contain whitespace or NUL bytes", q));
  }
  rowDefaultNames(out, q, c.RowDefaults);
  return out;
}

// True when the section holds anything at all, row defaults alone included. Compare
// partsRowsProjectACBonusConfigured, which asks just about the AC bonus.
bool partsRowsConfigConfigured(const PartsRowsConfig& c) {
  return !c.RowDefaults.empty() || !base::IsBlank(c.ACBonus.Default.Strategy) || !c.ACBonus.Datasets.empty() ||
         !c.Datasets.empty();
}

// A dataset entry under Datasets counts only if its own strategy is set, because it may exist for
// other settings. An entry under ACBonus.Datasets counts by being there.
bool partsRowsProjectACBonusConfigured(const PartsRowsConfig& c) {
  if (!base::IsBlank(c.ACBonus.Default.Strategy) || !c.ACBonus.Datasets.empty()) return true;
  for (const auto& [key, dataset] : c.Datasets) {
    if (!base::IsBlank(dataset.ACBonus.Strategy)) return true;
  }
  return false;
}

Findings validatePartsRowsConfig(std::string_view prefix, const PartsRowsConfig& c) {
  Findings out;
  // A section without AC bonus settings has nothing to check. Without this return, one that sets
  // only row defaults would fail for want of a default strategy.
  if (!partsRowsProjectACBonusConfigured(c)) return out;
  const std::string r(prefix);
  // Once any AC bonus is configured, the default policy must name a strategy, even if each dataset
  // has its own. The datasets pass true instead and may leave theirs blank.
  append(out, validatePartsRowsACBonusPolicy(r + ".acbonus.default", false, c.ACBonus.Default));
  for (const auto& [raw_key, policy] : c.ACBonus.Datasets) {
    const std::string d = Trimmed(raw_key);
    if (d.empty()) {
      out.push_back(Errorf("%s.acbonus.datasets contains an empty dataset key", r));
      continue;
    }
    append(out, validatePartsRowsACBonusPolicy(r + ".acbonus.datasets." + d, true, policy));
  }
  for (const auto& [raw_key, dataset] : c.Datasets) {
    const std::string d = Trimmed(raw_key);
    if (d.empty()) {
      out.push_back(Errorf("%s.datasets contains an empty dataset key", r));
      continue;
    }
    append(out, validatePartsRowsACBonusPolicy(r + ".datasets." + d + ".acbonus", true, dataset.ACBonus));
  }
  return out;
}

// The strategy decides which other fields matter; fields that the chosen strategy does not use are
// not judged. A blank optional strategy ends with no findings, whatever the other fields hold.
Findings validatePartsRowsACBonusPolicy(std::string_view prefix, bool strategy_optional,
                                        const PartsRowsACBonusPolicy& policy) {
  Findings out;
  const std::string strategy = Trimmed(policy.Strategy);
  if (strategy.empty()) {
    if (!strategy_optional) out.push_back(Errorf("%s.strategy is required", prefix));
  } else if (strategy == "fixed") {
    // Only presence is checked; whether the value is a number is not judged here.
    if (base::IsBlank(policy.Value)) out.push_back(Errorf("%s.value is required for fixed strategy", prefix));
  } else if (strategy == "ascending_row_id_sort_key" || strategy == "descending_row_id_sort_key") {
    // The row limit is needed for the descending order alone: with MaxRowID 0 and Divisor 100,
    // descending gives a finding and ascending does not.
    if (strategy == "descending_row_id_sort_key" && policy.MaxRowID <= 0) {
      out.push_back(Errorf("%s.max_row_id must be greater than 0", prefix));
    }
    // Zero is refused along with negative numbers, so a policy that passes never has a zero
    // divisor.
    if (policy.Divisor <= 0) out.push_back(Errorf("%s.divisor must be greater than 0", prefix));
    if (auto st = validatePartsRowsFormat(policy.Format); !st) {
      // The inner error supplies the reason, so an empty format reads: format "" is invalid: must
      // not be empty.
      out.push_back(Errorf("%s.format %q is invalid: %w", prefix, policy.Format, st.error()));
    }
  } else {
    out.push_back(Errorf("%s.strategy %q is not supported", prefix, policy.Strategy));
  }
  return out;
}

base::Status validatePartsRowsFormat(std::string_view format) {
  // Blank is tested before parsing so that a forgotten format gets its own message instead of the
  // one for a malformed format.
  if (base::IsBlank(format)) return base::Fail("must not be empty");
  if (!base::NumberFormat::Parse(format)) return base::Fail("must format a numeric value");
  return {};
}

}  // namespace kilncraft::project
