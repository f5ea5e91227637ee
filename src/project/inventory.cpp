// The source inventory scan and HAK-restricted project copies.
#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <unordered_set>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/workpool.hpp"
#include "project/effective.hpp"
#include "project/internal.hpp"
#include "project/outputs.hpp"
#include "project/project.hpp"

namespace kilncraft::project {

namespace fp = base::path;
using base::Errorf;
using base::Sprintf;

Inventory::Summary Inventory::Report() const {
  return Summary{SourceFiles.size(), ScriptFiles.size(), AssetFiles.size(), Extensions};
}

namespace {

struct ScanResult {
  StringList Files;
  StringList InnerExtensions;
  StringList LinkedFolders;  // walked paths of the links to folders
};

// Walks `root` depth-first in byte order without following links (a link
// counts as a file) and keeps the files `accept` takes, as sorted relative
// slash paths, with the inner extensions of the "*.json" ones. The folders
// `skip` names (cleaned paths) are not entered; the links to folders met
// are noted.
base::Result<ScanResult> scanDir(const std::string& root, const std::function<bool(const std::string&)>& accept,
                                 const std::set<std::string>& skip = {}) {
  ScanResult out;
  std::set<std::string> inner;
  // Below a clean root, every walked path is the root, "/" and the relative
  // path: no need to work it out again for each file.
  const bool cleanRoot = !root.empty() && root != "." && root != "/" && fp::Clean(root) == root;
  base::Status walked = base::Walk(root, [&](const std::string& path, const base::DirEntry* entry,
                                             const base::Error* err) -> base::Status {
    if (err != nullptr) return base::Fail(*err);
    if (entry == nullptr) return {};
    if (entry->is_dir()) {
      if (!skip.empty() && skip.contains(fp::Clean(path))) return base::Fail(base::SkipDir());
      return {};
    }
    if (entry->is_symlink()) {
      if (auto led = base::Stat(path); led && led->is_dir()) out.LinkedFolders.push_back(path);
    }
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

// The configured trees inside the tree `dir` that a walk of it from
// `walked` (`dir` itself, or where it leads) reaches, as cleaned walked
// paths. Compared in every form (base::PathForms): a tree named through a
// link that leads into `dir` is left out as well as one named inside it.
std::set<std::string> nestedTrees(const Project& p, const std::string& dir, const std::string& walked) {
  std::set<std::string> out;
  const std::vector<std::string> dirForms = base::PathForms(dir);
  for (const std::string& tree : TreesWithin(p, dir)) {
    for (const std::string& form : base::PathForms(tree)) {
      for (const std::string& d : dirForms) {
        auto rel = fp::Rel(d, form);
        if (!rel || *rel == "." || *rel == ".." || rel->starts_with("../")) continue;
        out.insert(fp::Join(fp::Clean(walked), *rel));
      }
    }
  }
  return out;
}

// `path` relative to `base` with "/", when it lies inside it.
std::optional<std::string> within(const std::string& base, const std::string& path) {
  auto rel = fp::Rel(base, path);
  if (!rel || *rel == ".." || rel->starts_with("../")) return std::nullopt;
  return fp::ToSlash(*rel);
}

// Where the folder link `link` of the project rooted at `root` leads, as
// the project names it: relative to the root inside it, else its real path
// (the link itself when it leads nowhere). `inside` tells which.
std::string linkTarget(std::string_view root, const std::string& link, bool& inside) {
  auto real = base::RealPath(link);
  std::optional<std::string> inProject;
  if (real && !root.empty()) {
    if (auto r = base::RealPath(std::string(root))) inProject = within(*r, *real);
  }
  inside = inProject.has_value();
  return inside ? *inProject : real ? *real : link;
}

// The first link to a folder in the topdata tree `dir`, walked from
// `walked` (the trees kept inside it left out), as the walk names it.
std::optional<std::string> firstLinkedFolder(const std::string& walked, const std::set<std::string>& skip) {
  std::optional<std::string> found;
  (void)base::Walk(walked, [&](const std::string& path, const base::DirEntry* entry,
                               const base::Error* err) -> base::Status {
    // What cannot be read is its readers' to report.
    if (err != nullptr || entry == nullptr) return base::Fail(base::SkipDir());
    if (entry->is_dir()) {
      if (!skip.empty() && skip.contains(fp::Clean(path))) return base::Fail(base::SkipDir());
      return {};
    }
    if (!entry->is_symlink()) return {};
    if (auto led = base::Stat(path); !led || !led->is_dir()) return {};
    found = path;
    return base::Fail(base::SkipAll());
  }, base::FileWorkers());
  return found;
}

}  // namespace

base::Error LinkedFolderError(std::string_view root, const std::string& link, std::string_view tree) {
  const std::string clean = fp::Clean(link);
  const std::string shown = base::ShownName(root.empty() ? clean : within(fp::Clean(root), clean).value_or(link));
  bool inside = false;
  const std::string target = linkTarget(root, link, inside);
  return base::Errorf("%s is a link (%s -> %s), and the %s tree is not read through links\n"
                      "hint: move the folder the link points to (%q) to %s, in place of the link",
                      shown, shown, base::ShownName(target), tree, target, shown);
}

base::Status Project::Scan() {
  const project::EffectiveConfig effective = EffectiveConfig();
  ScanResult sources;
  const std::string source_dir = SourceDir();
  if (walkable(source_dir, Root)) {
    auto scanned = scanDir(source_dir, [](const std::string& path) {
      std::string ext = base::ToLower(fp::Ext(path));
      return ext == ".json" || ext == ".nss";
    }, nestedTrees(*this, source_dir, source_dir));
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
  for (auto& link : sources.LinkedFolders) next.LinkedFolders.push_back({false, std::move(link)});
  for (auto& link : assets.LinkedFolders) next.LinkedFolders.push_back({true, std::move(link)});
  Inventory = std::move(next);
  return {};
}

base::Status Project::RequireTreesReadWhole() const {
  if (Inventory.LinkedFolders.empty()) return RequireTopDataReadWhole();
  const auto& linked = Inventory.LinkedFolders.front();
  const std::string tree = linked.Assets ? "assets" : "source";
  if (!SameCleanPath(linked.Path, linked.Assets ? AssetsDir() : SourceDir())) {
    return base::Fail(LinkedFolderError(Root, linked.Path, tree));
  }
  // The tree's root itself: its setting can name the folder instead.
  const std::string key = "paths." + tree;
  const std::string link =
      base::ShownName(within(fp::Clean(Root), fp::Clean(linked.Path)).value_or(linked.Path));
  bool inside = false;
  const std::string target = linkTarget(Root, linked.Path, inside);
  const std::string named = Sprintf("%s %q is a link (%s -> %s), and the %s tree is not read through links", key,
                                    linked.Assets ? EffectiveConfig().Paths.Assets : EffectiveConfig().Paths.Source,
                                    link, base::ShownName(target), tree);
  if (inside) {
    return base::Fail(Errorf("%s\nhint: set %s in %s to the folder the link points to (%q)", named, key,
                             ConfigSource.Name, target));
  }
  return base::Fail(Errorf("%s\nhint: move the folder the link points to (%q) to %s, in place of the link", named,
                           target, link));
}

base::Status Project::RequireTopDataReadWhole() const {
  if (!HasTopData()) return {};
  const std::string dir = TopDataSourceDir();
  // A linked topdata root is read through, as every topdata reader reads it.
  std::string walked = dir;
  if (auto info = base::Lstat(dir); !info) {
    return {};
  } else if (info->type == base::FileType::Symlink) {
    auto real = base::RealPath(dir);
    if (!real) return {};
    walked = *real;
  }
  const auto found = firstLinkedFolder(walked, nestedTrees(*this, dir, walked));
  if (!found) return {};
  std::string link = *found;
  if (walked != dir) {
    if (auto rel = fp::Rel(walked, *found)) link = fp::Join(dir, *rel);
  }
  return base::Fail(LinkedFolderError(Root, link, "topdata"));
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
