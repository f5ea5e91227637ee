// The run's settings, resolved once from the loaded configuration and the
// environment.
#include "project/settings.hpp"

#include <initializer_list>
#include <utility>
#include <vector>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "project/config.hpp"
#include "project/effective.hpp"
#include "project/project.hpp"

namespace kilncraft::project {

namespace fp = base::path;

namespace {

// The variables that the source of one autogen consumer names.
void addSourceVariables(const AutogenConsumerConfig& consumer, std::vector<std::string_view>& names) {
  // Views into the consumer's own strings, not copies, so the consumer must outlive `names` and
  // stay unchanged while the list is in use.
  names.push_back(consumer.Source.CDNBaseEnv);
  names.push_back(consumer.Source.ChannelEnv);
  names.push_back(consumer.Source.OfflineOverrideEnv);
}

// Each text trimmed in place.
void trimEach(std::initializer_list<std::string*> texts) {
  // The trimmed text is copied into a new string before the assignment, because a view into
  // `*text` must not be read while that same string is being overwritten.
  for (std::string* text : texts) *text = std::string(base::TrimSpace(*text));
}

// Each entry through `normalize`, in order.
template <class T, class F>
std::vector<T> normalizedAll(const std::vector<T>& entries, F normalize) {
  std::vector<T> out;
  out.reserve(entries.size());
  for (const T& entry : entries) out.push_back(normalize(entry));
  return out;
}

}  // namespace

// Trims first, then turns the separators, so " parts\belt " becomes "parts/belt" and compares
// equal to a name written with "/".
std::string NormalizedDatasetName(std::string_view written) { return fp::Slashed(base::TrimSpace(written)); }

AutogenConsumerConfig NormalizedAutogenConsumer(AutogenConsumerConfig consumer) {
  AutogenSourceConfig& source = consumer.Source;
  // The source's ChannelEnv and OfflineOverrideEnv are left as written. A lookup through
  // Settings::Env still finds them, since it trims the name it is given.
  trimEach({&consumer.Dataset, &consumer.LocalOverrideRoot, &consumer.ManifestFile, &source.Kind, &source.CDNBase,
            &source.CDNBaseEnv, &source.ChannelsPath, &source.ManifestPath, &source.ReleaseMarkerPath});
  consumer.PartsRows = NormalizedPartsRows(std::move(consumer.PartsRows));
  return consumer;
}

PartsRowsACBonusPolicy NormalizedACBonusPolicy(PartsRowsACBonusPolicy policy) {
  trimEach({&policy.Strategy, &policy.Format});
  return policy;
}

PartsRowsConfig NormalizedPartsRows(PartsRowsConfig settings) {
  settings.ACBonus.Default = NormalizedACBonusPolicy(std::move(settings.ACBonus.Default));
  // `policy` is a reference into the map, so the assignment replaces the entry in place; the keys
  // cannot change and keep their blanks.
  for (auto& [category, policy] : settings.ACBonus.Datasets) policy = NormalizedACBonusPolicy(std::move(policy));
  for (auto& [category, dataset] : settings.Datasets) {
    dataset.ACBonus = NormalizedACBonusPolicy(std::move(dataset.ACBonus));
  }
  return settings;
}

TopDataValueEncodingConfig NormalizedValueEncoding(TopDataValueEncodingConfig encoding) {
  encoding.Dataset = NormalizedDatasetName(encoding.Dataset);
  trimEach({&encoding.Column, &encoding.Mode});
  return encoding;
}

TopDataValueDefaultConfig NormalizedValueDefault(TopDataValueDefaultConfig entry) {
  entry.Dataset = NormalizedDatasetName(entry.Dataset);
  trimEach({&entry.Column});
  return entry;
}

TopDataRowGenerationConfig NormalizedRowGeneration(TopDataRowGenerationConfig rule) {
  // Both fallbacks run before any trimming, on the texts as written. With dataset " " and
  // namespace "feat\epic", both end as "feat/epic"; when both are blank, both end as "".
  if (base::IsBlank(rule.Dataset)) rule.Dataset = rule.Namespace;
  if (base::IsBlank(rule.Namespace)) rule.Namespace = rule.Dataset;
  rule.Dataset = NormalizedDatasetName(rule.Dataset);
  rule.Namespace = NormalizedDatasetName(rule.Namespace);
  rule.Mode = base::IsBlank(rule.Mode) ? std::string("after_base") : std::string(base::TrimSpace(rule.Mode));
  return rule;
}

TopDataRowExtensionConfig NormalizedRowExtension(TopDataRowExtensionConfig rule) {
  rule.Dataset = NormalizedDatasetName(rule.Dataset);
  trimEach({&rule.Mode, &rule.LevelColumn});
  return rule;
}

TopDataClassFeatInjectionConfig NormalizedClassFeatInjections(TopDataClassFeatInjectionConfig injections) {
  for (auto& rule : injections.GlobalFeats) trimEach({&rule.Feat, &rule.List, &rule.GrantedOnLevel, &rule.OnMenu});
  for (auto& rule : injections.ClassSkillMasterfeats) {
    trimEach({&rule.Masterfeat, &rule.List, &rule.GrantedOnLevel, &rule.OnMenu});
  }
  return injections;
}

std::string Settings::Env(std::string_view name) const {
  // The map's transparent comparator lets a view be searched without building a string. A blank
  // name finds nothing, because ResolveSettings stores no empty key.
  const auto it = Variables.find(base::TrimSpace(name));
  return it == Variables.end() ? std::string() : it->second;
}

Settings ResolveSettings(const Project& proj, const base::EnvLookup& env) {
  // Taken without overrides, so the environment enters only through the lookups below. `cache`,
  // `release` and some views in `names` point into this object, so it must live to the end of the
  // function.
  const project::EffectiveConfig effective = proj.EffectiveConfig();
  const auto& cache = effective.Autogen.Cache;
  const auto& release = effective.Autogen.ReleaseSource;

  std::vector<std::string_view> names = {kSkipLFSEnv,      kKeepExistingHAKsEnv, kHAKManifestPathEnv,
                                         kReuseHAKManifestEnv, kReleaseRefEnv,   cache.RefreshEnv,
                                         release.ServerURLEnv, release.RepoEnv};
  for (const auto& consumer : proj.Config->Autogen.Consumers) addSourceVariables(consumer, names);
  for (const auto& group : proj.Config->Generated.TopData2DA) addSourceVariables(group.Autogen, names);

  Settings s;
  for (std::string_view written : names) {
    const std::string_view name = base::TrimSpace(written);
    // A name listed twice, say by two consumers, is stored once. With an empty `env` nothing is
    // stored, so every later Env call answers "".
    if (name.empty() || s.Variables.contains(name) || !env) continue;
    const std::optional<std::string> raw = env(name);
    if (!raw) continue;
    std::string value(base::TrimSpace(*raw));
    // A variable set to blanks is dropped here and from then on looks the same as an unset one.
    if (!value.empty()) s.Variables.emplace(std::string(name), std::move(value));
  }

  // From here on Env reads `s.Variables`, so these lines must stay below the loop that fills it.
  s.SkipLFS = base::EnvSwitchOn(s.Env(kSkipLFSEnv));
  // The variable can only add to the configuration: a true in the file stays true whatever the
  // environment says.
  s.KeepExistingHAKs = effective.Build.KeepExistingHAKs || base::EnvSwitchOn(s.Env(kKeepExistingHAKsEnv));
  s.HAKManifestPath = proj.HAKManifestPath();
  if (const std::string path = s.Env(kHAKManifestPathEnv); !path.empty()) {
    // With root "/p", the value "out/haks.json" gives "/p/out/haks.json", while "/tmp/haks.json"
    // is taken as it stands.
    s.HAKManifestPath = fp::IsAbs(path) ? path : fp::Join(proj.Root, path);
  }
  s.ReuseHAKManifest = base::EnvSwitchOn(s.Env(kReuseHAKManifestEnv));
  // Any value that is not blank counts, even "0", because the text is not read as a switch here.
  s.AutogenRefresh = !s.Env(cache.RefreshEnv).empty();
  s.AssetsServerURL = s.Env(release.ServerURLEnv);
  s.AssetsRepo = s.Env(release.RepoEnv);
  s.ReleaseRef = s.Env(kReleaseRefEnv);
  // A secret: kept apart from Variables, which hold what anyone may read.
  for (std::string_view name : {kAssetsTokenEnv, kGiteaTokenEnv}) {
    if (!env) break;
    // A blank first variable does not end the search: DKH_ASSETS_TOKEN set to " " and GITEA_TOKEN
    // set to "abc" give "abc".
    s.AssetsToken = std::string(base::TrimSpace(env(name).value_or("")));
    if (!s.AssetsToken.empty()) break;
  }
  // Asks `env` directly, because `Variables` drops blank values and a GIT_DIR set to "" must still
  // count as set.
  s.GitDirSet = env && env(kGitDirEnv).has_value();
  s.AutogenConsumers = normalizedAll(proj.Config->Autogen.Consumers, NormalizedAutogenConsumer);
  for (const auto& consumer : s.AutogenConsumers) {
    // Normalising leaves the mode as written, so it is trimmed for this comparison. The first
    // match wins, and its parts-rows settings are already normalised in this list.
    if (base::TrimSpace(consumer.Mode) == "parts_rows") {
      s.PartsRows = consumer.PartsRows;
      break;
    }
  }
  // Starts from the effective configuration rather than `proj.Config`, so that an output the file
  // leaves out arrives with its default.
  s.Generated2DAGroups = effective.Generated.TopData2DA;
  for (auto& group : s.Generated2DAGroups) {
    trimEach({&group.Source, &group.Output});
    group.Autogen = NormalizedAutogenConsumer(std::move(group.Autogen));
  }
  // These lists come from the configuration as loaded; the normalisers work on copies, so
  // `proj.Config` keeps the written texts.
  const TopDataConfig& topdata = proj.Config->TopData;
  s.TopDataValueEncodings = normalizedAll(topdata.ValueEncodings, NormalizedValueEncoding);
  s.TopDataValueDefaults = normalizedAll(topdata.ValueDefaults, NormalizedValueDefault);
  s.TopDataRowGeneration = normalizedAll(topdata.RowGeneration, NormalizedRowGeneration);
  s.TopDataRowExtensions = normalizedAll(topdata.RowExtensions, NormalizedRowExtension);
  s.ClassFeatInjections = NormalizedClassFeatInjections(topdata.ClassFeatInjections);
  return s;
}

}  // namespace kilncraft::project
