// The run's settings, resolved once from the loaded configuration and the
// environment.
#include "project/settings.hpp"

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
  names.push_back(consumer.Source.CDNBaseEnv);
  names.push_back(consumer.Source.ChannelEnv);
  names.push_back(consumer.Source.OfflineOverrideEnv);
}

}  // namespace

AutogenConsumerConfig NormalizedAutogenConsumer(AutogenConsumerConfig consumer) {
  AutogenSourceConfig& source = consumer.Source;
  for (std::string* text : {&consumer.Dataset, &consumer.LocalOverrideRoot, &consumer.ManifestFile, &source.Kind,
                            &source.CDNBase, &source.CDNBaseEnv, &source.ChannelsPath, &source.ManifestPath,
                            &source.ReleaseMarkerPath}) {
    *text = std::string(base::TrimSpace(*text));
  }
  return consumer;
}

TopDataValueEncodingConfig NormalizedValueEncoding(TopDataValueEncodingConfig encoding) {
  for (std::string* text : {&encoding.Dataset, &encoding.Column, &encoding.Mode}) {
    *text = std::string(base::TrimSpace(*text));
  }
  return encoding;
}

std::string Settings::Env(std::string_view name) const {
  const auto it = Variables.find(base::TrimSpace(name));
  return it == Variables.end() ? std::string() : it->second;
}

Settings ResolveSettings(const Project& proj, const base::EnvLookup& env) {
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
    if (name.empty() || s.Variables.contains(name) || !env) continue;
    const std::optional<std::string> raw = env(name);
    if (!raw) continue;
    std::string value(base::TrimSpace(*raw));
    if (!value.empty()) s.Variables.emplace(std::string(name), std::move(value));
  }

  s.SkipLFS = base::EnvSwitchOn(s.Env(kSkipLFSEnv));
  s.KeepExistingHAKs = effective.Build.KeepExistingHAKs || base::EnvSwitchOn(s.Env(kKeepExistingHAKsEnv));
  s.HAKManifestPath = proj.HAKManifestPath();
  if (const std::string path = s.Env(kHAKManifestPathEnv); !path.empty()) {
    s.HAKManifestPath = fp::IsAbs(path) ? path : fp::Join(proj.Root, path);
  }
  s.ReuseHAKManifest = base::EnvSwitchOn(s.Env(kReuseHAKManifestEnv));
  s.AutogenRefresh = !s.Env(cache.RefreshEnv).empty();
  s.AssetsServerURL = s.Env(release.ServerURLEnv);
  s.AssetsRepo = s.Env(release.RepoEnv);
  s.ReleaseRef = s.Env(kReleaseRefEnv);
  // A secret: kept apart from Variables, which hold what anyone may read.
  for (std::string_view name : {kAssetsTokenEnv, kGiteaTokenEnv}) {
    if (!env) break;
    s.AssetsToken = std::string(base::TrimSpace(env(name).value_or("")));
    if (!s.AssetsToken.empty()) break;
  }
  s.GitDirSet = env && env(kGitDirEnv).has_value();
  s.AutogenConsumers.reserve(proj.Config->Autogen.Consumers.size());
  for (const auto& consumer : proj.Config->Autogen.Consumers) {
    s.AutogenConsumers.push_back(NormalizedAutogenConsumer(consumer));
  }
  s.Generated2DAGroups = effective.Generated.TopData2DA;
  for (auto& group : s.Generated2DAGroups) {
    group.Source = std::string(base::TrimSpace(group.Source));
    group.Output = std::string(base::TrimSpace(group.Output));
  }
  s.TopDataValueEncodings.reserve(proj.Config->TopData.ValueEncodings.size());
  for (const auto& encoding : proj.Config->TopData.ValueEncodings) {
    s.TopDataValueEncodings.push_back(NormalizedValueEncoding(encoding));
  }
  return s;
}

}  // namespace kilncraft::project
