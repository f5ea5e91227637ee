// The source inventory scan, what the builds read of the project's other
// trees with the link rules held there, and HAK-restricted project copies.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/held_dir.hpp"
#include "base/paths.hpp"
#include "base/workpool.hpp"
#include "project/effective.hpp"
#include "project/internal.hpp"
#include "project/outputs.hpp"
#include "project/project.hpp"
#include "project/topdata_inputs.hpp"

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
  std::vector<Inventory::LinkedFolder> LinkedFolders;  // the links to folders met, as walked
  std::shared_ptr<const base::HeldTree> Held;          // the root, when a folder was there
};

// The link `name` in the folder open as `at` (`path` as walked) as a
// linked folder: where it leads when it opens a folder, or where its text
// points when it leads nowhere; none for a link to a file (read as that
// file) or one that cannot be read.
std::optional<Inventory::LinkedFolder> linkedFolderAt(int at, const std::string& name, const std::string& path) {
  const base::UniqueFd led(::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (led.get() >= 0) return Inventory::LinkedFolder{.Path = path, .Target = base::DescriptorPath(led.get(), path)};
  if (errno != ENOENT && errno != ELOOP) return std::nullopt;
  char buf[PATH_MAX];
  const ssize_t n = ::readlinkat(at, name.c_str(), buf, sizeof(buf));
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof(buf))) return std::nullopt;
  const std::string text(buf, static_cast<size_t>(n));
  return Inventory::LinkedFolder{
      .Path = path,
      .Target = base::AbsoluteClean(fp::IsAbs(text) ? text : fp::Join(fp::Dir(fp::Clean(path)), text)),
      .Nowhere = true};
}

// Why the tree's root `root`, a folder (`was`) when Scan looked at it, is
// not the folder `held` opened (or that failed to open): what stands there
// now. None when it is that folder (a failed open is then its own error).
std::optional<std::string> rootChange(const std::string& root, const base::FileInfo& was,
                                      const base::Result<base::HeldDir>& held) {
  struct stat now {};
  if (held && ::fstat(held->fd(), &now) == 0 && now.st_dev == was.id.dev && now.st_ino == was.id.ino) {
    return std::nullopt;
  }
  auto there = base::Lstat(root);
  if (!there) {
    if (base::IsNotExist(there.error())) return std::string("is gone");
    return held ? std::optional<std::string>(there.error().text()) : std::nullopt;
  }
  if (there->type == base::FileType::Symlink) {
    const std::string shown = base::ShownName(root);
    std::string target = base::ReadLink(root).value_or("?");
    if (auto led = linkedFolderAt(AT_FDCWD, root, root)) target = led->Target;
    return base::Sprintf("is now a link (%s -> %s)", shown, base::ShownName(target));
  }
  if (!there->is_dir()) return std::string("is now a file");
  if (there->id.dev != was.id.dev || there->id.ino != was.id.ino) return std::string("is now another folder");
  return std::nullopt;  // the folder it was: the open's own failure
}

// Walks the tree `root` through its root held (see Project::Scan) depth-
// first in byte order without following links (a link counts as a file)
// and keeps the files `accept` takes, as sorted relative slash paths, with
// the inner extensions of the "*.json" ones. The folders `skip` names
// (cleaned paths) are not entered; the links to folders met are noted. A
// tree's root that is a link is noted, never walked, whether or not it
// leads anywhere (a drive not mounted); a missing one is an empty tree,
// noted when a link on its way leads nowhere.
base::Result<ScanResult> scanTree(const Project& p, const std::string& root, std::string_view tree,
                                  const std::function<bool(const std::string&)>& accept,
                                  const std::set<std::string>& skip = {}) {
  ScanResult out;
  auto info = base::Lstat(root);
  if (!info) {
    if (!base::IsNotExist(info.error())) return base::Fail(base::Errorf("scan %s tree: %w", tree, info.error()));
    if (auto nowhere = base::LinkNowhereOnWay(p.Root, root)) {
      out.LinkedFolders.push_back({.Path = nowhere->link, .Target = nowhere->target, .Nowhere = true});
    }
    return out;
  }
  if (info->type == base::FileType::Symlink) {
    // Noted wherever it leads (a file too): where is said as it is refused.
    auto led = linkedFolderAt(AT_FDCWD, root, root);
    out.LinkedFolders.push_back(led ? std::move(*led) : Inventory::LinkedFolder{.Path = root});
    return out;
  }
  if (!info->is_dir()) return out;  // no folder, no tree
  auto held = base::HeldDir::Open(root, p.Root, {.may_lead_outside = true, .confine = true});
  if (auto change = rootChange(root, *info, held)) {
    return base::Fail(base::Errorf(
        "refusing to read the %s tree: %s (paths.%s %q) was a folder when the command looked at it, and %s\n"
        "hint: it was moved or replaced while the command ran; run the command again once it is back in place",
        tree, base::ShownName(root), tree, tree == "assets" ? p.EffectiveConfig().Paths.Assets
                                                            : p.EffectiveConfig().Paths.Source,
        *change));
  }
  if (!held) return base::Fail(base::Errorf("scan %s tree: %w", tree, held.error()));
  out.Held = std::make_shared<const base::HeldTree>(std::move(*held), p.Root);
  const base::HeldDir& dir = out.Held->Root();
  std::set<std::string> inner;
  // Every walked path is the root, "/" and the relative path.
  const std::string& top = dir.path();
  base::Status walked = base::WalkHeld(dir, [&](const std::string& path, const base::DirEntry& entry, int at,
                                               const base::Error* err) -> base::Status {
    if (err != nullptr) return base::Fail(*err);
    if (entry.is_dir()) {
      if (!skip.empty() && skip.contains(path)) return base::Fail(base::SkipDir());
      return {};
    }
    if (entry.is_symlink()) {
      if (auto led = linkedFolderAt(at, entry.name, path); led && !led->Nowhere) out.LinkedFolders.push_back(*led);
    }
    if (!accept(path)) return {};
    std::string slash = top == "/" ? path.substr(1) : path.substr(top.size() + 1);
    if (slash.size() >= 5 && slash.ends_with(".json")) {
      std::string base_name = fp::Base(slash);
      std::string stem = base_name.substr(0, base_name.size() - 5);
      std::string ext = base::ToLower(fp::Ext(stem));
      if (!ext.empty()) inner.insert(ext);
    }
    out.Files.push_back(std::move(slash));
    return {};
  }, base::FileWorkers());
  if (!walked) return base::Fail(base::Errorf("scan %s tree: %w", tree, walked.error()));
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
// (the link itself when it cannot be told). `led`, when given, is where it
// led when it was met (absolute); else it is resolved now, or, when it
// leads nowhere (a drive not mounted), taken where its text points.
// `inside` tells which.
std::string linkTarget(std::string_view root, const std::string& link, bool& inside, const std::string& led = "") {
  base::Result<std::string> real = led;
  if (led.empty()) real = base::RealPath(link);
  if (!real) {
    if (auto text = base::ReadLink(link)) {
      real = base::AbsoluteClean(fp::IsAbs(*text) ? *text : fp::Join(fp::Dir(fp::Clean(link)), *text));
    }
  }
  std::optional<std::string> inProject;
  if (real && !root.empty()) {
    if (auto r = base::RealPath(std::string(root))) inProject = within(*r, *real);
    if (!inProject) inProject = within(base::AbsoluteClean(std::string(root)), *real);
  }
  inside = inProject.has_value();
  return inside ? *inProject : real ? *real : link;
}

// The first link to a folder at or below the folder `dir` (the trees kept
// inside it left out), as the walk names it.
std::optional<std::string> firstLinkedFolder(const std::string& dir, const std::set<std::string>& skip) {
  std::optional<std::string> found;
  (void)base::Walk(dir, [&](const std::string& path, const base::DirEntry* entry,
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

// Whether a form of `inner` is a form of `outer` or lies below one.
bool withinForms(const std::vector<std::string>& inner, const std::vector<std::string>& outer) {
  for (const std::string& i : inner) {
    for (const std::string& o : outer) {
      if (fp::Within(i, o)) return true;
    }
  }
  return false;
}

// Why the folder `target` that the link `link` leads to may not be moved in
// its place: it holds the link, or it is, holds or lies in a place the
// project configures (the trees that hold the link aside, within which a
// folder may move). "" when it may.
std::string unmovableTarget(const Project& p, const std::string& link, const std::string& target) {
  const std::vector<std::string> to = base::PathForms(target);
  const std::vector<std::string> at = base::PathForms(fp::Dir(fp::Clean(link)));
  if (withinForms(at, to)) return "holds the link itself";
  for (const UserPlace& u : UserPlaces(p)) {
    // The root, and the places named through the link (its tree's root).
    if (SameCleanPath(u.Path, p.Root) || fp::Within(fp::Clean(u.Path), fp::Clean(link))) continue;
    const std::vector<std::string> place = base::PathForms(u.Path);
    if (withinForms(at, place)) continue;
    const bool in = withinForms(to, place), holds = withinForms(place, to);
    if (in || holds) return Sprintf("%s %s", in && holds ? "is" : in ? "lies in" : "holds", u.Name);
  }
  return "";
}

// The hint line of a refused folder link `link` (shown as `shown`) that
// leads to `target` (as linkTarget names it): move that folder in place of
// the link, unless it is no folder to move, then remove the link.
std::string movedFolderHint(const Project* p, const std::string& link, const std::string& shown,
                            const std::string& target) {
  if (p != nullptr) {
    const std::string why = unmovableTarget(*p, link, fp::IsAbs(target) ? target : fp::Join(p->Root, target));
    if (!why.empty()) {
      return Sprintf("hint: remove the link: the folder it points to (%q) %s, and stays where it is", target, why);
    }
  }
  return Sprintf("hint: move the folder the link points to (%q) to %s, in place of the link", target, shown);
}

base::Error linkedFolderError(const Project* p, std::string_view root, const std::string& link,
                              std::string_view tree, const std::string& led = "") {
  const std::string clean = fp::Clean(link);
  const std::string shown = base::ShownName(root.empty() ? clean : within(fp::Clean(root), clean).value_or(link));
  bool inside = false;
  const std::string target = linkTarget(root, link, inside, led);
  return base::Errorf("%s is a link (%s -> %s), and the %s tree is not read through links\n%s", shown, shown,
                      base::ShownName(target), tree, movedFolderHint(p, link, shown, target));
}

// The refusal of a configured tree's root `link` (setting `key`, written
// `value`) that is a link to a folder: the setting can name the folder the
// link leads to when that lies inside the project.
base::Error linkedRootError(const Project& p, const std::string& key, const std::string& value,
                            const std::string& link, std::string_view tree, const std::string& led = "",
                            bool nowhere = false) {
  const std::string shown = base::ShownName(within(fp::Clean(p.Root), fp::Clean(link)).value_or(link));
  bool inside = false;
  const std::string target = linkTarget(p.Root, link, inside, led);
  const std::string named = Sprintf("%s %q is a link (%s -> %s), and the %s tree is not read through links", key,
                                    value, shown, base::ShownName(target), tree);
  if (nowhere) {
    return Errorf("%s\n%s", named,
                  LinkNowhereHint(target, "put the folder itself at " + shown + ", in place of the link"));
  }
  if (inside) {
    return Errorf("%s\nhint: set %s in %s to the folder the link points to (%q)", named, key, p.ConfigSource.Name,
                  target);
  }
  return Errorf("%s\n%s", named, movedFolderHint(&p, link, shown, target));
}

// A refusal of a link that leads out of the project (base::ProjectLinkCheck)
// with the hint line of what to do: move the folder or file the link
// points to in its place. Another error is returned as it is.
base::Error linkOutsideError(const Project& p, const base::Error& err) {
  const auto* at = err.As<base::LinkOutsideProject>();
  if (at == nullptr) return err;
  const std::string shown = base::ShownName(within(fp::Clean(p.Root), fp::Clean(at->link)).value_or(at->link));
  if (auto info = base::Stat(at->target); info && info->is_dir()) {
    return Errorf("%w\n%s", err, movedFolderHint(&p, at->link, shown, at->target));
  }
  return Errorf("%w\nhint: move the file the link points to (%q) to %s, in place of the link", err, at->target,
                shown);
}

}  // namespace

base::Error LinkedFolderError(std::string_view root, const std::string& link, std::string_view tree) {
  return linkedFolderError(nullptr, root, link, tree);
}

std::string LinkNowhereHint(const std::string& target, std::string_view fix) {
  return Sprintf("hint: the link leads nowhere: nothing is at %q (a drive not mounted?); %s", target, fix);
}

base::Error LinkNowhereError(const Project& p, std::string_view key, std::string_view value, const std::string& dir,
                             const base::LinkNowhere& at, std::string_view fix) {
  const std::string link = base::ShownName(within(fp::Clean(p.Root), fp::Clean(at.link)).value_or(at.link));
  bool inside = false;
  const std::string target = linkTarget(p.Root, at.link, inside, at.target);
  return Errorf("%s %q %s that leads nowhere (%s -> %s)\n%s", key, value,
                SameCleanPath(at.link, dir) ? "is a link" : "lies behind a link", link, base::ShownName(target),
                LinkNowhereHint(target, fix));
}

base::Status Project::Scan() {
  const project::EffectiveConfig effective = EffectiveConfig();
  ScanResult sources;
  const std::string source_dir = SourceDir();
  if (walkable(source_dir, Root)) {
    auto scanned = scanTree(*this, source_dir, "source", [](const std::string& path) {
      std::string ext = base::ToLower(fp::Ext(path));
      return ext == ".json" || ext == ".nss";
    }, nestedTrees(*this, source_dir, source_dir));
    if (!scanned) return base::Fail(scanned.error());
    sources = std::move(*scanned);
  }

  ScanResult assets;
  const std::string assets_dir = AssetsDir();
  if (walkable(assets_dir, Root)) {
    const std::unordered_set<std::string> wanted(effective.Inventory.AssetExtensions.begin(),
                                                 effective.Inventory.AssetExtensions.end());
    auto scanned = scanTree(*this, assets_dir, "assets", [&](const std::string& path) {
      return wanted.contains(base::ToLower(fp::Ext(path)));
    });
    if (!scanned) return base::Fail(scanned.error());
    assets = std::move(*scanned);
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
  for (auto& link : sources.LinkedFolders) next.LinkedFolders.push_back(std::move(link));
  for (auto& link : assets.LinkedFolders) {
    link.Assets = true;
    next.LinkedFolders.push_back(std::move(link));
  }
  Inventory = std::move(next);
  SourceTree = std::move(sources.Held);
  AssetsTree = std::move(assets.Held);
  return {};
}

base::Status Project::RequireTreesReadWhole() const {
  if (Inventory.LinkedFolders.empty()) {
    if (auto st = RequireTopDataReadWhole(); !st) return st;
    return RequireGeneratedDatasetsReadWhole();
  }
  const auto& linked = Inventory.LinkedFolders.front();
  const std::string tree = linked.Assets ? "assets" : "source";
  const std::string root = linked.Assets ? AssetsDir() : SourceDir();
  const std::string key = "paths." + tree;
  const std::string& value = linked.Assets ? EffectiveConfig().Paths.Assets : EffectiveConfig().Paths.Source;
  if (linked.Nowhere && !SameCleanPath(linked.Path, root)) {
    // A link on the root's way: the tree cannot be told from a missing one.
    return base::Fail(LinkNowhereError(*this, key, value, root, {linked.Path, linked.Target},
                                       Sprintf("mount it, or correct %s in %s", key, ConfigSource.Name)));
  }
  if (!SameCleanPath(linked.Path, root)) {
    return base::Fail(linkedFolderError(this, Root, linked.Path, tree, linked.Target));
  }
  // The tree's root itself: its setting can name the folder instead.
  return base::Fail(linkedRootError(*this, key, value, linked.Path, tree, linked.Target, linked.Nowhere));
}

namespace {

// Refuses the first link to a folder at or below one of the folders among
// `places`, in their order; a place inside one walked before is not walked
// again.
base::Status requirePlacesReadWhole(const Project& p, const std::vector<ReadPlace>& places) {
  std::vector<std::string> walked;
  for (const ReadPlace& place : places) {
    if (place.file || !walkable(place.path, p.Root)) continue;
    const std::string clean = fp::Clean(place.path);
    if (std::any_of(walked.begin(), walked.end(), [&](const std::string& w) { return fp::Within(clean, w); })) {
      continue;
    }
    auto info = base::Lstat(clean);
    if (!info) continue;  // missing, or its readers' to report
    if (info->type == base::FileType::Symlink) {
      if (auto led = base::Stat(clean); !led || !led->is_dir()) continue;
      if (place.key.empty()) return base::Fail(linkedFolderError(&p, p.Root, clean, place.tree));
      return base::Fail(linkedRootError(p, place.key, place.value, clean, place.tree));
    }
    if (!info->is_dir()) continue;
    if (const auto found = firstLinkedFolder(clean, nestedTrees(p, clean, clean))) {
      return base::Fail(linkedFolderError(&p, p.Root, *found, place.tree));
    }
    walked.push_back(clean);
  }
  return {};
}

}  // namespace

std::vector<ReadPlace> Project::TopDataReadPlaces() const {
  std::vector<ReadPlace> places;
  if (!HasTopData()) return places;
  const std::string dir = TopDataSourceDir();
  // A linked topdata root is read through, as every reader reads it.
  using enum ReadPlace::Reads;
  for (const auto& [sub, reads] : {std::pair<std::string_view, ReadPlace::Reads>{"data", TopDataData},
                                   {"tlk", JSON},
                                   {"assets", Assets},
                                   {"migration_snapshot", SnapshotLocks}}) {
    places.push_back({.path = fp::Join(dir, std::string(sub)), .reads = reads});
  }
  for (std::string_view file : {"base_dialog.json", ".tlk_state.json", ".editorconfig", "tlk/custom.tlk.yml"}) {
    places.push_back({.path = fp::Join(dir, std::string(file)), .file = true});
  }
  places.push_back({.path = TopDataWikiSourceDir(),
                    .tree = "wiki source",
                    .key = "topdata.wiki.source",
                    .value = EffectiveConfig().TopData.Wiki.Source,
                    .reads = WikiSource});
  places.push_back({.path = TopDataWikiPageTemplatesDir(), .tree = "wiki source", .reads = Templates});
  return places;
}

std::vector<ReadPlace> GeneratedGroupReadPlaces(const std::string& source_dir) {
  return {{.path = fp::Join(source_dir, "data"), .reads = ReadPlace::Reads::JSON},
          {.path = fp::Join(source_dir, ".editorconfig"), .file = true}};
}

namespace {

// The places of every generated 2DA group, in configured order.
std::vector<ReadPlace> generatedReadPlaces(const Project& p, std::vector<ReadPlace> places = {}) {
  for (const auto& group : p.EffectiveConfig().Generated.TopData2DA) {
    if (base::IsBlank(group.Source)) continue;
    std::vector<ReadPlace> group_places = GeneratedGroupReadPlaces(fp::Join(p.Root, group.Source));
    std::move(group_places.begin(), group_places.end(), std::back_inserter(places));
  }
  return places;
}

}  // namespace

std::vector<ReadPlace> Project::BuildReadPlaces() const { return generatedReadPlaces(*this, TopDataReadPlaces()); }

base::Status Project::RequireTopDataReadWhole() const { return requirePlacesReadWhole(*this, TopDataReadPlaces()); }

base::Status Project::RequireGeneratedDatasetsReadWhole() const {
  return requirePlacesReadWhole(*this, generatedReadPlaces(*this));
}

namespace {

// Whether the builds read the file `rel` (slash path below the folder
// place) of a folder that reads `reads`.
bool buildsRead(ReadPlace::Reads reads, std::string_view rel) {
  using enum ReadPlace::Reads;
  const std::string_view name = rel.substr(rel.rfind('/') + 1);
  const auto json = [name] { return base::EqualFold(fp::Ext(name), ".json"); };
  switch (reads) {
    case None: return false;
    case JSON: return json();
    case TopDataData: {
      if (json()) return true;
      const std::string_view folder = rel.substr(0, rel.find('/'));
      return folder.size() < rel.size() && IsWikiSourceInput(name) &&
             std::find(kWikiDatasetFolders.begin(), kWikiDatasetFolders.end(), folder) != kWikiDatasetFolders.end();
    }
    case Assets: return TopPackageReadsAsset(rel);
    case SnapshotLocks: return rel.starts_with("data/") && name == "lock.json";
    case WikiSource: return IsWikiSourceInput(name);
    case Templates: return base::EqualFold(fp::Ext(name), ".html");
  }
  return false;
}

// "PATH: not a regular file" for a read file that leads to none ("(a
// socket)" for a socket; "read PATH: is a directory" for a folder at a
// file's place, as its readers say), or nothing: a regular file, nothing
// there (a file where a folder on the way should be too), a link that
// leads nowhere: their readers say so.
base::Status requireRegular(const std::string& path) {
  auto opened = base::OpenRegularFile(path);
  if (opened || base::IsNotExist(opened.error()) || opened.error().sys_errno() == ENOTDIR) return {};
  base::Error err = opened.error();
  if (err.sys_errno() == ENXIO) err = base::NotRegularFileError(AT_FDCWD, path, path, err);
  if (!err.Is(base::ErrNotRegular())) return base::Fail(err);
  return base::Fail(base::Error::WithDetail(err.text(), ReadFileNotRegular{path}, {err}));
}

// The walk of a folder place: every link on the way out of the project,
// and every file the builds read there that is no regular file.
base::Status requireFolderReadable(const Project& p, const base::ProjectLinkCheck& links, const ReadPlace& place,
                                   const std::string& dir, bool files) {
  return base::Walk(dir, [&](const std::string& path, const base::DirEntry* entry,
                             const base::Error* err) -> base::Status {
    if (err != nullptr || entry->is_dir()) return {};
    if (entry->is_symlink()) {
      if (auto st = links.CheckLink(path); !st) return base::Fail(linkOutsideError(p, st.error()));
    } else if (entry->is_regular()) {
      return {};
    }
    if (!files || path.size() <= dir.size()) return {};
    if (!buildsRead(place.reads, std::string_view(path).substr(dir.size() + 1))) return {};
    if (entry->is_symlink()) {
      // A link to a folder is no file: the folder rule names it.
      if (auto led = base::Stat(path); led && led->is_dir()) return {};
    }
    return requireRegular(path);
  });
}

// RequireReadInside, and with `files` RequireReadable.
base::Status requirePlaces(const Project& p, const std::vector<ReadPlace>& places, bool files) {
  const base::ProjectLinkCheck links(p.Root);
  std::vector<std::string> walked;
  for (const ReadPlace& place : places) {
    if (base::IsBlank(place.path)) continue;
    const std::string clean = fp::Clean(place.path);
    // A place inside a folder walked before had its links checked there.
    const bool inside =
        std::any_of(walked.begin(), walked.end(), [&](const std::string& w) { return fp::Within(clean, w); });
    if (!inside) {
      if (auto st = links.CheckWay(clean); !st) return base::Fail(linkOutsideError(p, st.error()));
    }
    if (place.file) {
      if (files) {
        if (auto st = requireRegular(clean); !st) return st;
      }
      continue;
    }
    if (inside) continue;
    if (auto st = requireFolderReadable(p, links, place, clean, files); !st) return st;
    walked.push_back(clean);
  }
  return {};
}

}  // namespace

base::Status Project::RequireReadInside(const std::vector<ReadPlace>& places) const {
  return requirePlaces(*this, places, false);
}

base::Status Project::RequireReadable(const std::vector<ReadPlace>& places) const {
  return requirePlaces(*this, places, true);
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
