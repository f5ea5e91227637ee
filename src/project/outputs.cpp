// The outputs of a build, named by their settings, and the layout check that
// no two of them write one file.
#include "project/outputs.hpp"

#include <algorithm>
#include <optional>
#include <set>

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
  if (rel && *rel != ".." && !rel->starts_with("../")) return fp::ToSlash(*rel);
  return std::string(path);
}

base::Error BothWriteError(const Project& p, std::string_view a, std::string_view b, std::string_view path) {
  return base::Errorf("%s and %s both write %s", a, b, ShownOutputPath(p, path));
}

std::vector<BuildOutput> OtherBuildOutputs(const Project& p) {
  const EffectiveConfig e = p.EffectiveConfig();
  std::vector<BuildOutput> out;
  const auto add = [&](std::string key, const std::string& value, std::string path) {
    if (!base::IsBlank(value)) out.push_back({Sprintf("%s %q", key, value), std::move(path), ""});
  };
  add("outputs.module_archive", e.Outputs.ModuleArchive, p.ModuleArchivePath());
  add("outputs.hak_manifest", e.Outputs.HAKManifest, p.HAKManifestPath());
  if (p.HasTopData()) {
    add("topdata.package_hak", e.TopData.PackageHAK, p.TopDataPackageHAKPath());
    add("topdata.package_tlk", e.TopData.PackageTLK, p.TopDataPackageTLKPath());
  }
  const auto& producers = p.Config->Autogen.Producers;
  for (size_t i = 0; i < producers.size(); ++i) {
    const std::string& name = producers[i].Manifest.AssetName;
    add(Sprintf("autogen.producers[%d].manifest.asset_name", i), name, p.AutogenManifestPath(name));
  }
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
                     p.HAKArchivePath(resref), ""});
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
                   h.Split && h.MaxBytes > 0 ? h.Name : ""});
  }
  return out;
}

const BuildOutput* OutputAt(const std::vector<BuildOutput>& outputs, std::string_view path) {
  const std::string key = OutputPathKey(path);
  for (const auto& o : outputs) {
    if (OutputPathKey(o.Path) == key) return &o;
  }
  return nullptr;
}

// The part number's place in the archive path is found through a marker
// that neither the name template nor path cleaning touches.
SplitPartPaths::SplitPartPaths(const Project& p, std::string_view hak_name) {
  constexpr std::string_view kMarker = "\x01";
  const std::string numbered = fp::Clean(p.HAKArchivePath(std::string(hak_name) + "_" + std::string(kMarker)));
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

Findings validateBuildOutputs(const Project& p) {
  std::vector<BuildOutput> outputs = ConfiguredHAKOutputs(p);
  for (auto& o : OtherBuildOutputs(p)) outputs.push_back(std::move(o));
  std::vector<std::string> keys;
  std::vector<std::optional<SplitPartPaths>> parts;
  for (const auto& o : outputs) {
    keys.push_back(OutputPathKey(o.Path));
    parts.push_back(o.SplitHAK.empty() ? std::nullopt : std::optional(SplitPartPaths(p, o.SplitHAK)));
  }
  Findings out;
  for (size_t j = 0; j < outputs.size(); ++j) {
    const BuildOutput& b = outputs[j];
    for (size_t i = 0; i < j; ++i) {
      const BuildOutput& a = outputs[i];
      if (keys[i] == keys[j]) {
        out.push_back(BothWriteError(p, a.Producer, b.Producer, b.Path));
        break;
      }
      // Two split HAKs' parts meet only when their names do.
      if (parts[i].has_value() == parts[j].has_value()) continue;
      if (parts[i] && parts[i]->Matches(b.Path, true)) {
        out.push_back(BothWriteError(p, "a split part of " + a.Producer, b.Producer, b.Path));
        break;
      }
      if (parts[j] && parts[j]->Matches(a.Path, true)) {
        out.push_back(BothWriteError(p, a.Producer, "a split part of " + b.Producer, a.Path));
        break;
      }
    }
  }
  return out;
}

}  // namespace kilncraft::project
