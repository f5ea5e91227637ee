// Layout validation: the checks a loaded project's configuration must pass
// before any command uses it.
//
//   if (auto st = project::ValidateLayout(proj); !st) print(st.error().text());
//
// Every check runs; findings are collected in check order and returned as one
// error whose text is the findings one per line (no final line feed). Within
// a check that walks a map, findings follow the map's keys in byte order, so
// the same configuration always gives the same text. Besides one look at
// the build directory, only the links on the way to the configured places
// are looked at (where they lead), nothing else of the file system.
//
// The shared rules and section validators are exposed for reuse and tests;
// each returns its findings in order (possibly none).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "project/config.hpp"

namespace kilncraft::project {

class Project;

using Findings = std::vector<base::Error>;

// Adds findings (or one optional finding) to the end of `out`.
inline void append(Findings& out, Findings more) {
  for (auto& f : more) out.push_back(std::move(f));
}
inline void append(Findings& out, std::optional<base::Error> one) {
  if (one) out.push_back(std::move(*one));
}

// ---- the whole project

// Every layout finding of `project`, in check order.
Findings LayoutFindings(const Project& project);
// None, or one error joining LayoutFindings (Project::ValidateLayout does the same).
base::Status ValidateLayout(const Project& project);

// The places of a build's outputs (see project/outputs.hpp), in this order:
// the module source is not, and lies not inside, the topdata source, its
// wiki source or the tools folder; no output is or lies in a place of the
// user's; no link on the way to an output's folder leads out of the project
// (but on the way to paths.build and topdata.build); no two outputs write
// one file ("<a> and <b> both write <path>", over the configured HAKs, a
// split HAK's numbered parts included, and every other output); no output
// lies inside a folder another one clears.
Findings validateBuildOutputs(const Project& project);

// ---- shared rules (the key is the dotted key named in messages)

// Blank passes; else "must be relative to the repository root" for an
// absolute value and "must not escape the repository root" for one that
// cleans to ".." or below it.
Findings validateRelativePath(std::string_view key, std::string_view value);
// validateRelativePath, plus "must not resolve to the repository root" for a
// value that cleans to ".".
Findings validateTreeRootPath(std::string_view key, std::string_view value);
// A bare file name with the given extension (any letter case); at most one finding.
std::optional<base::Error> validateOutputFileName(std::string_view key, std::string_view value,
                                                  std::string_view extension);
// Entries must be non-blank, free of NUL bytes and not repeated (trimmed, exact).
Findings validateGlobList(std::string_view key, const StringList& patterns);

// ---- sections of the general rules

Findings validateValidationConfig(std::string_view profile, const StringList& builtin_script_prefixes,
                                  const RequiredFieldsMap& required_fields);
Findings validateExtractMergeConfig(const std::vector<ExtractGFFJSONMergeRule>& rules);

// ---- topdata value rules and class feat injections

Findings validateTopDataValueEncodings(const std::vector<TopDataValueEncodingConfig>& encodings);
Findings validateTopDataValueDefaults(const std::vector<TopDataValueDefaultConfig>& defaults);
Findings validateTopDataRowGeneration(const std::vector<TopDataRowGenerationConfig>& rules);
Findings validateTopDataRowExtensions(const std::vector<TopDataRowExtensionConfig>& rules);
Findings validateTopDataClassFeatInjections(const std::vector<TopDataClassFeatGlobalRule>& global_feats,
                                            const std::vector<TopDataClassFeatMasterfeatRule>& masterfeats);
Findings validateClassFeatInjectionFields(std::string_view prefix, std::string_view list,
                                          std::string_view granted_on_level, std::string_view on_menu);
Findings validateFeatReferenceList(std::string_view prefix, const StringList& references);
// base to the power exp (exp >= 0, no overflow check: callers keep it small).
int64_t intPow(int64_t base, int64_t exp);

// ---- generated asset groups, autogen producers and consumers

Findings validateGeneratedConfig(const std::vector<GeneratedTopData2DAConfig>& groups);
Findings validateAutogenConsumerSources(const std::vector<AutogenConsumerConfig>& consumers);
Findings validateAutogenConfig(const AutogenConfig& autogen);
Findings validateAutogenDeriveConfig(std::string_view prefix, std::string_view kind, std::string_view group_from);
Findings validateAutogenManifestConfig(std::string_view prefix, std::string_view release_tag,
                                       std::string_view asset_name, std::string_view cache_name);
bool accessoryVisualeffectsConfigConfigured(const AccessoryVisualeffectsConfig& config);
Findings validateAccessoryVisualeffectsConfig(std::string_view prefix, const AccessoryVisualeffectsConfig& config);
bool partsRowsConfigConfigured(const PartsRowsConfig& config);
bool partsRowsProjectACBonusConfigured(const PartsRowsConfig& config);
Findings validatePartsRowsConfig(std::string_view prefix, const PartsRowsConfig& config);
Findings validatePartsRowsACBonusPolicy(std::string_view prefix, bool strategy_optional,
                                        const PartsRowsACBonusPolicy& policy);
// "must not be empty" for a blank format; "must format a numeric value" when
// the format is not exactly one float conversion (base::NumberFormat), the
// formatter that later writes the AC-bonus values.
base::Status validatePartsRowsFormat(std::string_view format);

}  // namespace kilncraft::project
