// The layout checks: the order of ValidateLayout, the shared path, file-name
// and pattern rules, and the validation and extract-merge sections.
#include <set>
#include <string>

#include "base/duration.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/resref.hpp"
#include "base/text.hpp"
#include "project/effective.hpp"
#include "project/internal.hpp"
#include "project/project.hpp"
#include "project/validate.hpp"

namespace kilncraft::project {

namespace fp = base::path;
using base::Errorf;
using detail::HasNUL;
using detail::Trimmed;

namespace {

// ".." or a path that starts by going above its base.
bool escapes(std::string_view cleaned) { return cleaned == ".." || cleaned.starts_with("../"); }

// The last path element, trailing separators ignored.
std::string lastElement(std::string_view value) { return fp::Base(value); }

// Step 6: the text keys that must not hold NUL bytes, in a fixed order.
Findings nulFindings(const Config& c) {
  // The table reads the loaded configuration, before effective values are worked out. The path
  // rules further down do not look for NUL themselves, so a new text path key needs a row here to
  // be covered.
  const auto& t = c.TopData;
  const auto& w = t.Wiki;
  const auto& a = c.Autogen;
  // Each row pairs the key shown in the message with a pointer into `c`, so no text is copied and
  // the rows stay good as long as the caller's configuration lives.
  const std::pair<const char*, const std::string*> keys[] = {
      {"paths.source", &c.Paths.Source},
      {"paths.assets", &c.Paths.Assets},
      {"paths.build", &c.Paths.Build},
      {"paths.cache", &c.Paths.Cache},
      {"paths.tools", &c.Paths.Tools},
      {"outputs.module_archive", &c.Outputs.ModuleArchive},
      {"outputs.hak_manifest", &c.Outputs.HAKManifest},
      {"outputs.hak_archive", &c.Outputs.HAKArchive},
      {"validation.profile", &c.Validation.Profile},
      {"topdata.source", &t.Source},
      {"topdata.build", &t.Build},
      {"topdata.reference_builder", &t.ReferenceBuilder},
      {"topdata.assets", &t.Assets},
      {"topdata.compiled_2da_dir", &t.Compiled2DADir},
      {"topdata.compiled_tlk", &t.CompiledTLK},
      {"topdata.wiki.output_root", &w.OutputRoot},
      {"topdata.wiki.pages_dir", &w.PagesDir},
      {"topdata.wiki.state_file", &w.StateFile},
      {"topdata.wiki.deploy_manifest", &w.DeployManifest},
      {"topdata.wiki.deploy_edit_summary", &w.DeployEditSummary},
      {"topdata.wiki.source", &w.Source},
      {"topdata.wiki.namespaces_file", &w.NamespacesFile},
      {"topdata.wiki.tables_file", &w.TablesFile},
      {"topdata.wiki.visibility_file", &w.VisibilityFile},
      {"topdata.wiki.data_file", &w.DataFile},
      {"topdata.wiki.page_paths_file", &w.PagePathsFile},
      {"topdata.wiki.templates_dir", &w.TemplatesDir},
      {"topdata.wiki.page_templates_dir", &w.PageTemplatesDir},
      {"topdata.wiki.manual_sections_dir", &w.ManualSectionsDir},
      {"topdata.wiki.manual_sections_file", &w.ManualSectionsFile},
      {"topdata.wiki.page_index_file", &w.PageIndexFile},
      {"topdata.wiki.alignment_links.link_format", &w.AlignmentLinks.LinkFormat},
      {"extract.layout", &c.Extract.Layout},
      {"extract.hak_discovery", &c.Extract.HAKDiscovery},
      {"autogen.cache.root", &a.Cache.Root},
      {"autogen.cache.max_age", &a.Cache.MaxAge},
      {"autogen.cache.refresh_env", &a.Cache.RefreshEnv},
      {"autogen.release_source.provider", &a.ReleaseSource.Provider},
      {"autogen.release_source.server_url_env", &a.ReleaseSource.ServerURLEnv},
      {"autogen.release_source.repo_env", &a.ReleaseSource.RepoEnv},
  };
  Findings out;
  // Findings come out in table order, so moving a row changes the order of the reported messages.
  for (const auto& [key, value] : keys) {
    if (HasNUL(*value)) out.push_back(Errorf("%s must not contain NUL bytes", key));
  }
  return out;
}

// An accepted-value check: the value as held must be one of `accepted`.
std::optional<base::Error> oneOf(std::string_view key, const std::string& value,
                                 std::initializer_list<std::string_view> accepted) {
  // The comparison is exact: no trimming and no case folding. With "report" accepted, both
  // "Report" and "report " fall through to the error, which quotes the value as held.
  for (auto a : accepted) {
    if (value == a) return std::nullopt;
  }
  return Errorf("%s %q is not supported", key, value);
}

// Checks the configured HAKs one by one and gathers what is wrong, so one entry can add several
// findings. The index in each message counts from zero, as in haks[0].
Findings hakFindings(const std::vector<HAKConfig>& haks) {
  Findings out;
  std::set<std::string> seen;
  for (size_t i = 0; i < haks.size(); ++i) {
    const HAKConfig& h = haks[i];
    // Names are compared and extended in trimmed form, so blanks around a name neither hide a
    // duplicate nor end up before the extension.
    const std::string name = Trimmed(h.Name);
    // A blank name is reported once and kept out of `seen`; two unnamed entries are therefore not
    // also called duplicates of each other.
    if (name.empty()) {
      out.push_back(Errorf("haks[%d].name is required", i));
    } else {
      // Lower-casing the key makes "Core" and "core" the same HAK name, while the message still
      // shows the spelling of the later entry.
      if (!seen.insert(base::ToLower(name)).second) {
        out.push_back(Errorf("haks[%d].name %q is duplicated", i, name));
      }
      // The extension is added here, so the required and extension rules hold by construction and
      // the path rule does the work: "a/b" becomes "a/b.hak", whose last element "b.hak" differs
      // from the whole and is refused.
      append(out, validateOutputFileName(base::Sprintf("haks[%d].name", i), name + ".hak", ".hak"));
    }
    if (h.Priority < 1) out.push_back(Errorf("haks[%d].priority must be greater than zero", i));
    // Zero is an accepted size limit; a negative one is refused.
    if (h.MaxBytes < 0) out.push_back(Errorf("haks[%d].max_bytes must be zero or greater", i));
    // This needs its own test because validateGlobList looks at entries one at a time and returns
    // nothing for an empty list.
    if (h.Include.empty()) out.push_back(Errorf("haks[%d].include must have at least one pattern", i));
    append(out, validateGlobList(base::Sprintf("haks[%d].include", i), h.Include));
  }
  return out;
}

// Each plain entry of module.hak_order goes into the module's HAK list as
// written, and the game loads the archive of that name from its HAK folder
// (base::CheckHAKListName). A "group:" entry names a configured HAK, whose
// name haks[] checks.
Findings hakOrderFindings(const StringList& order) {
  Findings out;
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string& entry = order[i];
    // Group entries are skipped before the name check, since their prefix is project syntax and
    // not part of a HAK name.
    if (entry.starts_with(kHAKOrderGroupPrefix)) continue;
    // The entry goes to the check untrimmed, because the list takes it as written; blanks around a
    // name must not be quietly forgiven here.
    if (auto st = base::CheckHAKListName(entry); !st) {
      out.push_back(Errorf("module.hak_order[%d] %q is not a valid hak name: %w", i, entry, st.error()));
    }
  }
  return out;
}

// Step 31: an existing build directory must be a directory; one that is,
// or lies behind, a link leading nowhere (a drive not mounted) is no
// missing one the build may make.
std::optional<base::Error> buildDirFinding(const Project& p) {
  // With no build directory, or with the project root itself as one, there is nothing to check.
  // Just the left side is cleaned, so the comparison relies on p.Root already being in clean form.
  const std::string dir = p.BuildDir();
  if (dir.empty() || fp::Clean(dir) == p.Root) return std::nullopt;
  auto info = base::Stat(dir);
  if (!info) {
    // A missing directory is normally fine. It becomes a finding when a link leading nowhere is
    // found on the way from the root to it. Other stat errors, such as denied access, are passed
    // on with their cause below.
    if (base::IsNotExist(info.error())) {
      const auto nowhere = base::LinkNowhereOnWay(p.Root, dir);
      if (!nowhere) return std::nullopt;
      return LinkNowhereError(p, "paths.build", p.EffectiveConfig().Paths.Build, dir, *nowhere,
                              "mount it, or remove the link and the build makes the folder");
    }
    return Errorf("%s: %w", "paths.build", info.error());
  }
  // Something exists at the path, so a plain file there is reported now and not when the build
  // tries to write into it.
  if (!info->is_dir()) return Errorf("%s must be a directory: %s", "paths.build", dir);
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- shared rules

Findings validateRelativePath(std::string_view key, std::string_view value) {
  // Returns up to two findings for one value, both quoting it untrimmed. The rule is purely about
  // the text: the file system is not consulted, so the path need not exist.
  Findings out;
  const std::string t = Trimmed(value);
  // A blank value passes; whether a key is required is decided by other checks, such as the one
  // for the three source trees.
  if (t.empty()) return out;
  if (fp::IsAbs(t)) out.push_back(Errorf("%s must be relative to the repository root: %q", key, value));
  // Cleaning comes first so that the tests see where the path really ends up: "a/../../b" reduces
  // to "../b" and is refused, although it does not start with "..".
  const std::string cleaned = fp::Clean(t);
  // The root itself is allowed by this rule; validateTreeRootPath is the stricter one that refuses
  // it.
  if (cleaned == ".") return out;
  // The test wants ".." alone or followed by a slash, so a folder named "..cache" is not mistaken
  // for a step upwards.
  if (escapes(cleaned)) out.push_back(Errorf("%s must not escape the repository root: %q", key, value));
  return out;
}

// Adds one rule to validateRelativePath: the value must name something below the root. "." and
// "src/.." both clean to "." and are refused, while a blank value still passes. The callers use it
// for keys such as paths.source and paths.assets.
Findings validateTreeRootPath(std::string_view key, std::string_view value) {
  Findings out = validateRelativePath(key, value);
  const std::string t = Trimmed(value);
  if (!t.empty() && fp::Clean(t) == ".") {
    out.push_back(Errorf("%s must not resolve to the repository root: %q", key, value));
  }
  return out;
}

// Reports the first broken rule and stops, unlike the list checks, in the order blank, path,
// extension. `extension` includes its dot. Callers whose key may hold a whole path pass its last
// element; the others pass the value itself, which must then have no directory part.
std::optional<base::Error> validateOutputFileName(std::string_view key, std::string_view value,
                                                  std::string_view extension) {
  const std::string t = Trimmed(value);
  if (t.empty()) return Errorf("%s is required", key);
  // A value equal to its own last element has no directory in it; "out/x.mod" gives "x.mod" and is
  // refused.
  if (fp::Base(t) != t) return Errorf("%s must be a file name, not a path: %q", key, value);
  // Letter case does not matter, so "GAME.MOD" satisfies ".mod".
  if (!base::EqualFold(fp::Ext(t), extension)) {
    return Errorf("%s must use %s extension: %q", key, extension, value);
  }
  return std::nullopt;
}

// Checks the patterns as text: blanks, NUL bytes and repeats. It does not parse the pattern syntax
// or match files, and an empty list gives no findings, so a caller that needs at least one pattern
// tests that itself.
Findings validateGlobList(std::string_view key, const StringList& patterns) {
  Findings out;
  std::set<std::string> seen;
  for (size_t i = 0; i < patterns.size(); ++i) {
    const std::string t = Trimmed(patterns[i]);
    // Blank entries leave the loop early and do not enter `seen`, so several of them are each
    // reported as empty and not as duplicates.
    if (t.empty()) {
      out.push_back(Errorf("%s[%d] must not be empty", key, i));
      continue;
    }
    if (HasNUL(t)) out.push_back(Errorf("%s[%d] must not contain NUL bytes", key, i));
    // Repeats are found on the trimmed text with case kept: "*.utc" and " *.utc" clash, "*.UTC"
    // does not.
    if (!seen.insert(t).second) out.push_back(Errorf("%s[%d] duplicates %q", key, i, t));
  }
  return out;
}

// ---------------------------------------------------------------- sections

Findings validateValidationConfig(std::string_view profile, const StringList& builtin_script_prefixes,
                                  const RequiredFieldsMap& required_fields) {
  Findings out;
  const std::string p = Trimmed(profile);
  // A blank profile is accepted, so the key may be left out; otherwise the trimmed value must
  // match exactly.
  if (!p.empty() && p != "nwn_module") out.push_back(Errorf("validation.profile %q is not supported", profile));

  std::set<std::string> prefixes;
  for (size_t i = 0; i < builtin_script_prefixes.size(); ++i) {
    const std::string t = Trimmed(builtin_script_prefixes[i]);
    if (t.empty()) {
      out.push_back(Errorf("validation.builtin_script_prefixes[%d] must not be empty", i));
      continue;
    }
    if (HasNUL(t)) out.push_back(Errorf("validation.builtin_script_prefixes[%d] must not contain NUL bytes", i));
    // Prefixes are compared without case, so "NW_" and "nw_" count as one entry listed twice.
    if (!prefixes.insert(base::ToLower(t)).second) {
      out.push_back(Errorf("validation.builtin_script_prefixes[%d] %q is duplicated", i, t));
    }
  }

  // Entries in byte order of their keys.
  std::set<std::string> extensions;
  for (const auto& [key, fields] : required_fields) {
    // The key is brought to one form before comparing: trimmed, lower-cased and without one
    // leading dot. ".UTC" and "utc" both become "utc", so the second is reported, although the map
    // held them as separate keys.
    std::string ext = base::ToLower(base::TrimSpace(key));
    if (ext.starts_with('.')) ext.erase(0, 1);
    // Both a blank key and a lone "." end up here. The labels below such a key are not checked,
    // because there is no extension to tie them to.
    if (ext.empty()) {
      out.push_back(base::Error::New("validation.required_fields contains an empty extension"));
      continue;
    }
    if (HasNUL(ext)) out.push_back(Errorf("validation.required_fields[%q] must not contain NUL bytes", key));
    // A repeated extension does not end the pass; its labels are still checked so that their
    // findings appear in the same run.
    if (!extensions.insert(ext).second) {
      out.push_back(Errorf("validation.required_fields[%q] is duplicated after normalization", key));
    }
    // The set is new for each key, so the same label may appear under several extensions. Labels
    // keep their case: "Tag" and "tag" are different.
    std::set<std::string> labels;
    for (size_t j = 0; j < fields.size(); ++j) {
      const std::string label = Trimmed(fields[j]);
      if (label.empty()) {
        out.push_back(Errorf("validation.required_fields[%q][%d] must not be empty", key, j));
        continue;
      }
      if (HasNUL(label)) {
        out.push_back(Errorf("validation.required_fields[%q][%d] must not contain NUL bytes", key, j));
      }
      if (!labels.insert(label).second) {
        out.push_back(Errorf("validation.required_fields[%q][%d] %q is duplicated", key, j, label));
      }
    }
  }
  return out;
}

// Checks each merge rule's target, then its set_fields, then its merge_lists. A bad target does
// not stop the other two, so one run shows what is wrong with the whole rule.
Findings validateExtractMergeConfig(const std::vector<ExtractGFFJSONMergeRule>& rules) {
  Findings out;
  std::set<std::string> targets;
  for (size_t i = 0; i < rules.size(); ++i) {
    const ExtractGFFJSONMergeRule& rule = rules[i];
    const std::string prefix = base::Sprintf("extract.merge.gff_json[%d]", i);
    const std::string target = Trimmed(rule.Target);
    if (target.empty()) {
      out.push_back(Errorf("%s.target must not be empty", prefix));
    } else if (fp::IsAbs(target)) {
      out.push_back(Errorf("%s.target %q must be relative to paths.source", prefix, rule.Target));
    } else {
      // The target has to name something strictly below paths.source, so "." is refused here along
      // with paths that climb out.
      const std::string cleaned = fp::Clean(target);
      if (cleaned == "." || escapes(cleaned)) {
        out.push_back(Errorf("%s.target %q must not escape paths.source", prefix, rule.Target));
      }
      // Duplicates are looked up in cleaned form with forward slashes, so "are/./x.json" and
      // "are/x.json" are one target. A target refused just above is still recorded, and repeating
      // it gives both findings.
      const std::string slashed = fp::ToSlash(cleaned);
      if (!targets.insert(slashed).second) {
        out.push_back(Errorf("extract.merge.gff_json target %q is configured more than once", slashed));
      }
    }
    // The field name is what gets checked; the value to set is not looked at here.
    for (size_t j = 0; j < rule.SetFields.size(); ++j) {
      if (base::IsBlank(rule.SetFields[j].Field)) {
        out.push_back(Errorf("%s.set_fields[%d].field must not be empty", prefix, j));
      }
    }
    for (size_t j = 0; j < rule.MergeLists.size(); ++j) {
      const ExtractListMergeRule& m = rule.MergeLists[j];
      const std::string lp = base::Sprintf("%s.merge_lists[%d]", prefix, j);
      if (base::IsBlank(m.Field)) out.push_back(Errorf("%s.field must not be empty", lp));
      if (base::IsBlank(m.KeyField)) out.push_back(Errorf("%s.key_field must not be empty", lp));
      // The strategy is compared as held, without trimming: an empty one is reported as missing,
      // while one made of spaces is reported as unsupported.
      if (m.Strategy.empty()) {
        out.push_back(Errorf("%s.strategy must not be empty", lp));
      } else if (m.Strategy != "preserve_existing_order_append_new") {
        out.push_back(Errorf("%s.strategy %q is not supported", lp, m.Strategy));
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------- the whole project

namespace {

// Steps 1-7: the loaded configuration.
Findings loadedConfigFindings(const Config& c) {
  Findings out;
  // These tests read the configuration as loaded, so a required key has to be present in it; a
  // value filled in later would not satisfy them.
  if (base::IsBlank(c.Module.Name)) out.push_back(base::Error::New("module.name is required"));
  if (base::IsBlank(c.Module.ResRef)) out.push_back(base::Error::New("module.resref is required"));
  // Because ".mod" is added here, a blank resref does not trip the required rule again; this call
  // catches a resref with a directory in it, such as "a/b".
  append(out, validateOutputFileName("module.resref", c.Module.ResRef + ".mod", ".mod"));
  // Length matters here when assets are set and no haks are configured, since the generated HAK
  // then takes its name from the resref. The size counts bytes of the untrimmed value: 16 pass, 17
  // are refused. Configuring any HAK turns this check off.
  if (c.Module.ResRef.size() > 16 && !base::IsBlank(c.Paths.Assets) && c.HAKs.empty()) {
    out.push_back(Errorf(
        "module.resref %q exceeds 16 characters and would name this project's generated HAK; "
        "configure haks[] with a shorter name",
        c.Module.ResRef));
  }
  // Any one of the three trees is enough, so a project with just topdata is valid.
  if (base::IsBlank(c.Paths.Source) && base::IsBlank(c.Paths.Assets) && base::IsBlank(c.TopData.Source)) {
    out.push_back(base::Error::New("at least one of paths.source, paths.assets, or topdata.source is required"));
  }
  append(out, nulFindings(c));
  append(out, validateValidationConfig(c.Validation.Profile, c.Validation.BuiltinScriptPrefixes,
                                       c.Validation.RequiredFields));
  return out;
}

// Steps 8-13: the effective paths and outputs, and the sections with rules
// of their own.
Findings effectiveSectionFindings(const EffectiveConfig& e) {
  Findings out;
  append(out, validateRelativePath("paths.cache", e.Paths.Cache));
  // A source tree may not be the repository root, whereas the cache above is held to the looser
  // rule that lets "." through.
  append(out, validateTreeRootPath("paths.source", e.Paths.Source));
  append(out, validateTreeRootPath("paths.assets", e.Paths.Assets));
  append(out, validateRelativePath("outputs.module_archive", e.Outputs.ModuleArchive));
  append(out, validateRelativePath("outputs.hak_manifest", e.Outputs.HAKManifest));
  append(out, validateRelativePath("outputs.hak_archive", e.Outputs.HAKArchive));
  append(out, validateGeneratedConfig(e.Generated.TopData2DA));
  const auto& t = e.TopData;
  // These section checks live in the other validation sources and return findings carrying their
  // own full key names, so they can be appended as they are.
  append(out, validateTopDataValueEncodings(t.ValueEncodings));
  append(out, validateTopDataValueDefaults(t.ValueDefaults));
  append(out, validateTopDataRowGeneration(t.RowGeneration));
  append(out, validateTopDataRowExtensions(t.RowExtensions));
  append(out, validateTopDataClassFeatInjections(t.ClassFeatInjections.GlobalFeats,
                                                 t.ClassFeatInjections.ClassSkillMasterfeats));
  append(out, validateAutogenConsumerSources(e.Autogen.Consumers));
  return out;
}

// Steps 14-15: the path keys of topdata, wiki and autogen, then the output
// file names.
Findings effectivePathFindings(const EffectiveConfig& e) {
  Findings out;
  const auto& t = e.TopData;
  const auto& w = t.Wiki;
  using Rule = Findings (*)(std::string_view, std::string_view);
  // Each row also carries the rule to run, so a stricter key differs by its last column alone. The
  // pointers refer into `e`, which the caller keeps alive for the whole call.
  const std::tuple<const char*, const std::string*, Rule> paths[] = {
      {"topdata.compiled_2da_dir", &t.Compiled2DADir, validateRelativePath},
      {"topdata.compiled_tlk", &t.CompiledTLK, validateRelativePath},
      {"topdata.wiki.output_root", &w.OutputRoot, validateRelativePath},
      {"topdata.wiki.pages_dir", &w.PagesDir, validateRelativePath},
      {"topdata.wiki.state_file", &w.StateFile, validateRelativePath},
      {"topdata.wiki.deploy_manifest", &w.DeployManifest, validateRelativePath},
      {"topdata.wiki.source", &w.Source, validateTreeRootPath},
      {"topdata.wiki.namespaces_file", &w.NamespacesFile, validateRelativePath},
      {"topdata.wiki.tables_file", &w.TablesFile, validateRelativePath},
      {"topdata.wiki.visibility_file", &w.VisibilityFile, validateRelativePath},
      {"topdata.wiki.data_file", &w.DataFile, validateRelativePath},
      {"topdata.wiki.page_paths_file", &w.PagePathsFile, validateRelativePath},
      {"topdata.wiki.templates_dir", &w.TemplatesDir, validateTreeRootPath},
      {"topdata.wiki.page_templates_dir", &w.PageTemplatesDir, validateRelativePath},
      {"topdata.wiki.manual_sections_dir", &w.ManualSectionsDir, validateTreeRootPath},
      {"topdata.wiki.manual_sections_file", &w.ManualSectionsFile, validateRelativePath},
      {"topdata.wiki.page_index_file", &w.PageIndexFile, validateRelativePath},
      {"autogen.cache.root", &e.Autogen.Cache.Root, validateRelativePath},
  };
  for (const auto& [key, value, rule] : paths) append(out, rule(key, *value));

  // These keys may hold a path, whose shape was judged earlier in the pass; here the last element
  // alone is tested, so "build/game.mod" is checked as "game.mod".
  append(out, validateOutputFileName("outputs.module_archive", lastElement(e.Outputs.ModuleArchive), ".mod"));
  append(out, validateOutputFileName("outputs.hak_manifest", lastElement(e.Outputs.HAKManifest), ".json"));
  append(out, validateOutputFileName("outputs.hak_archive", lastElement(e.Outputs.HAKArchive), ".hak"));
  append(out, validateOutputFileName("topdata.wiki.deploy_manifest", lastElement(w.DeployManifest), ".json"));
  append(out, validateOutputFileName("topdata.wiki.page_index_file", lastElement(w.PageIndexFile), ".json"));
  return out;
}

// Steps 16-27: the values that must be one of a few, and the extract and
// autogen settings.
Findings effectiveChoiceFindings(const EffectiveConfig& e) {
  Findings out;
  const auto& w = e.TopData.Wiki;
  append(out, oneOf("topdata.wiki.renderer", w.Renderer, {"nodebb_tiptap_html"}));
  append(out, oneOf("topdata.wiki.link_strategy", w.LinkStrategy, {"preserve_lanthorn_wiki_links"}));
  append(out, oneOf("topdata.wiki.alignment_links.link_format", w.AlignmentLinks.LinkFormat,
                    {"html_anchor", "wiki_markup"}));
  // The smallest accepted length is 1; zero and negative values are refused.
  if (w.TitlePrefixMinLength < 1) {
    out.push_back(base::Error::New("topdata.wiki.title_prefix_min_length must be at least 1"));
  }
  append(out, oneOf("topdata.wiki.status_listing_scope", w.StatusListingScope, {"all", "namespace"}));
  append(out, oneOf("topdata.wiki.stale_pages.default", w.StalePages.Default, {"report", "archive", "purge"}));
  append(out, oneOf("topdata.wiki.stale_pages.live_cleanup", w.StalePages.LiveCleanup,
                    {"report", "archive", "purge"}));
  append(out, oneOf("extract.layout", e.Extract.Layout, {"nwn_canonical_json"}));
  append(out, oneOf("extract.hak_discovery", e.Extract.HAKDiscovery, {"build_glob", "configured_haks"}));
  append(out, validateGlobList("extract.archives", e.Extract.Archives));
  append(out, validateExtractMergeConfig(e.Extract.Merge.GFFJSON));
  // The parsed duration is dropped, since parsing serves just to prove the text is valid. The
  // parser's own error is wrapped, so the message tells why it failed.
  if (auto age = base::ParseDuration(e.Autogen.Cache.MaxAge); !age) {
    out.push_back(Errorf("autogen.cache.max_age must be a duration: %w", age.error()));
  }
  append(out, oneOf("autogen.release_source.provider", e.Autogen.ReleaseSource.Provider, {"gitea"}));
  return out;
}

// Steps 28-30: the loaded configuration again (the topdata package names,
// autogen, the HAKs and their order), then the files the build writes.
Findings packageAndHAKFindings(const Project& p, const EffectiveConfig& e) {
  const Config& c = *p.Config;
  Findings out;
  // The package names matter once topdata is in use, which is decided by the source key of the
  // loaded configuration. Without it, these three names are not checked.
  if (!base::IsBlank(c.TopData.Source)) {
    // The package names are passed whole, without lastElement, so a value with a directory in it
    // is refused. The compiled TLK below may be a path and is reduced to its file name first.
    append(out, validateOutputFileName("topdata.package_hak", e.TopData.PackageHAK, ".hak"));
    append(out, validateOutputFileName("topdata.package_tlk", e.TopData.PackageTLK, ".tlk"));
    append(out, validateOutputFileName("topdata.compiled_tlk", lastElement(p.TopDataCompiledTLKPath()), ".tlk"));
  }
  append(out, validateAutogenConfig(c.Autogen));
  append(out, hakFindings(c.HAKs));
  append(out, hakOrderFindings(c.Module.HAKOrder));
  append(out, validateBuildOutputs(p));
  return out;
}

}  // namespace

// Runs the groups of steps in a fixed order and gathers findings without stopping at the first.
// p.Config must be set, as it is dereferenced at once. The effective configuration is built once
// here and shared by the groups that take it, which also keeps alive the strings their tables
// point to.
Findings LayoutFindings(const Project& p) {
  Findings out = loadedConfigFindings(*p.Config);
  const project::EffectiveConfig e = p.EffectiveConfig();
  append(out, effectiveSectionFindings(e));
  append(out, effectivePathFindings(e));
  append(out, effectiveChoiceFindings(e));
  append(out, packageAndHAKFindings(p, e));
  // 31: the file system.
  append(out, buildDirFinding(p));
  return out;
}

// Turns the list into a single status: success when there are no findings, otherwise one failure
// joining them in step order. Callers that need separate messages use LayoutFindings.
base::Status ValidateLayout(const Project& project) {
  Findings findings = LayoutFindings(project);
  if (findings.empty()) return {};
  return base::Fail(base::Join(findings));
}

// The namespace must be spelled out: inside the class the bare name finds this member, which takes
// no argument, and hides the free function.
base::Status Project::ValidateLayout() const { return project::ValidateLayout(*this); }

}  // namespace kilncraft::project
