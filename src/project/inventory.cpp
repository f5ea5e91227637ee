// The source inventory scan and HAK-restricted project copies.
#include <algorithm>
#include <functional>
#include <set>
#include <unordered_set>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/workpool.hpp"
#include "project/effective.hpp"
#include "project/internal.hpp"
#include "project/project.hpp"

namespace kilncraft::project {

namespace fp = base::path;

Inventory::Summary Inventory::Report() const {
  return Summary{SourceFiles.size(), ScriptFiles.size(), AssetFiles.size(), Extensions};
}

namespace {

struct ScanResult {
  StringList Files;
  StringList InnerExtensions;
};

// Walks `root` depth-first in byte order without following links (a link
// counts as a file) and keeps the files `accept` takes, as sorted relative
// slash paths, with the inner extensions of the "*.json" ones.
base::Result<ScanResult> scanDir(const std::string& root, const std::function<bool(const std::string&)>& accept) {
  ScanResult out;
  std::set<std::string> inner;
  // Below a clean root, every walked path is the root, "/" and the relative
  // path: no need to work it out again for each file.
  const bool cleanRoot = !root.empty() && root != "." && root != "/" && fp::Clean(root) == root;
  base::Status walked = base::Walk(root, [&](const std::string& path, const base::DirEntry* entry,
                                             const base::Error* err) -> base::Status {
    if (err != nullptr) return base::Fail(*err);
    if (entry == nullptr || entry->is_dir()) return {};
    if (!accept(path)) return {};
    std::string slash;
    if (cleanRoot && path.size() > root.size() + 1 && path.starts_with(root) && path[root.size()] == '/') {
      slash = fp::ToSlash(std::string_view(path).substr(root.size() + 1));
    } else {
      auto rel = fp::Rel(root, path);
      if (!rel) return base::Fail(rel.error());
      slash = fp::ToSlash(*rel);
    }
    if (slash.size() >= 5 && slash.ends_with(".json")) {
      std::string base_name = fp::Base(slash);
      std::string stem = base_name.substr(0, base_name.size() - 5);
      std::string ext = base::ToLower(fp::Ext(stem));
      if (!ext.empty()) inner.insert(ext);
    }
    out.Files.push_back(std::move(slash));
    return {};
  }, base::FileWorkers());
  if (!walked) return base::Fail(walked.error());
  // Walked paths come in byte order, except below a directory whose name is
  // a prefix of a later sibling's ("a/x" is walked before "a.b", which sorts
  // first).
  if (!std::is_sorted(out.Files.begin(), out.Files.end())) std::sort(out.Files.begin(), out.Files.end());
  out.InnerExtensions.assign(inner.begin(), inner.end());
  return out;
}

// A tree that is unset or is the root itself is not walked.
bool walkable(const std::string& dir, const std::string& root) {
  return !dir.empty() && fp::Clean(dir) != fp::Clean(root);
}

}  // namespace

base::Status Project::Scan() {
  const project::EffectiveConfig effective = EffectiveConfig();
  ScanResult sources;
  const std::string source_dir = SourceDir();
  if (walkable(source_dir, Root)) {
    auto scanned = scanDir(source_dir, [](const std::string& path) {
      std::string ext = base::ToLower(fp::Ext(path));
      return ext == ".json" || ext == ".nss";
    });
    if (!scanned) {
      if (!base::IsNotExist(scanned.error())) return base::Fail(base::Errorf("scan source tree: %w", scanned.error()));
    } else {
      sources = std::move(*scanned);
    }
  }

  ScanResult assets;
  const std::string assets_dir = AssetsDir();
  if (walkable(assets_dir, Root)) {
    const std::unordered_set<std::string> wanted(effective.Inventory.AssetExtensions.begin(),
                                                 effective.Inventory.AssetExtensions.end());
    auto scanned = scanDir(assets_dir, [&](const std::string& path) {
      return wanted.contains(base::ToLower(fp::Ext(path)));
    });
    if (!scanned) {
      if (!base::IsNotExist(scanned.error())) return base::Fail(base::Errorf("scan assets tree: %w", scanned.error()));
    } else {
      assets = std::move(*scanned);
    }
  }

  project::Inventory next;
  for (auto& file : sources.Files) {
    std::string ext = base::ToLower(fp::Ext(file));
    if (ext == ".nss") {
      next.ScriptFiles.push_back(std::move(file));
    } else if (ext == ".json") {
      next.SourceFiles.push_back(std::move(file));
    }
  }
  next.AssetFiles = std::move(assets.Files);
  next.Extensions = std::move(sources.InnerExtensions);
  Inventory = std::move(next);
  return {};
}

base::Result<Project> Project::CloneWithHAKNames(const std::vector<std::string>& names) const {
  if (names.empty()) return *this;
  std::set<std::string> requested;
  for (const auto& name : names) {
    std::string key = base::ToLower(base::TrimSpace(name));
    if (!key.empty()) requested.insert(std::move(key));
  }
  if (requested.empty()) return *this;

  std::vector<HAKConfig> kept;
  std::set<std::string> matched;
  for (const auto& hak : Config->HAKs) {
    std::string key = base::ToLower(base::TrimSpace(hak.Name));
    if (requested.contains(key)) {
      kept.push_back(hak);
      matched.insert(std::move(key));
    }
  }
  std::vector<std::string> unknown;
  for (const auto& name : names) {
    std::string key = base::ToLower(base::TrimSpace(name));
    if (!key.empty() && !matched.contains(key)) unknown.push_back(name);
  }
  if (!unknown.empty()) {
    std::vector<std::string> configured;
    for (const auto& hak : Config->HAKs) configured.push_back(hak.Name);
    return base::Fail(base::Errorf("unknown hak name(s): %s\nhint: HAK names go without \".hak\"; configured HAKs: %s",
                                   base::JoinStrings(unknown, ", "),
                                   configured.empty() ? "none" : base::JoinStrings(configured, ", ")));
  }
  Project copy = *this;
  copy.Config->HAKs = std::move(kept);
  return copy;
}

}  // namespace kilncraft::project
