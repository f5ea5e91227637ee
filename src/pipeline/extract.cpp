// Extraction of built archives into the source and asset trees.
//
// Archives are picked by build-relative patterns and read by index. Every
// resource becomes one file: a module's GFF resources as two-space GFF JSON
// under the source tree, its scripts under the source tree, the rest under
// the assets tree; every resource of a HAK archive as its own bytes under
// the assets tree. Raw bytes are streamed from the archive a slice at a
// time. Each resource goes to the file its tree already holds for it (by
// resource key, in any folder and letter case), else (a HAK's) to the asset
// the HAK manifest records, else to the usual place of its type; a table
// that a generated 2DA group makes is skipped (the HAK build packs it
// afresh, and a copy among the assets would clash with it there). The
// resources are planned in archive order on the calling thread (targets,
// refusals, two resources aimed at one file, two files holding one
// resource, what lies at and on the way to every target), with every
// manifest read, before the first write: a refused plan writes nothing.
// They are written by a pool of workers; what they report is taken in the
// planned order, so messages and counts are those of a one-by-one run. A
// file is replaced (through a synced temporary sibling and a rename) only
// when its bytes change, and every directory that got a new entry is synced
// once, after its files. A clean run then removes the files of the touched
// trees that no archive produced (never one of another configured tree
// nested in them), and may consume the archives: only one whose resources
// the sources now hold, and only the file that was read. The whole run
// holds the build directory's lock, as the builds do.
#include "pipeline/extract.hpp"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/cancel.hpp"
#include "base/filelock.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/held_dir.hpp"
#include "base/paths.hpp"
#include "base/resref.hpp"
#include "base/digest.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "base/workpool.hpp"
#include "erf/erf.hpp"
#include "gff/binary.hpp"
#include "gff/json.hpp"
#include "pipeline/extract_build_dir.hpp"
#include "pipeline/internal.hpp"
#include "pipeline/manifest.hpp"
#include "pipeline/module.hpp"
#include "pipeline/resources.hpp"
#include "project/config.hpp"
#include "project/effective.hpp"
#include "project/outputs.hpp"
#include "project/project.hpp"
#include "topdata/autogen/autogen.hpp"

namespace kilncraft::pipeline {

using base::Errorf;
using base::Fail;
namespace fp = base::path;

// ---------------------------------------------------------------- lossy texts

namespace {

void collectNonUTF8(const gff::Struct& s, std::vector<std::string>& out);

void collectNonUTF8(const gff::Field& f, std::vector<std::string>& out) {
  if (const auto* v = std::get_if<gff::ResRefValue>(&f.Value)) {
    if (!base::utf8::Valid(v->value)) out.push_back(f.Label);
  } else if (const auto* v = std::get_if<gff::Struct>(&f.Value)) {
    collectNonUTF8(*v, out);
  } else if (const auto* v = std::get_if<gff::ListValue>(&f.Value)) {
    for (const auto& s : v->value) collectNonUTF8(s, out);
  }
}

void collectNonUTF8(const gff::Struct& s, std::vector<std::string>& out) {
  for (const auto& f : s.Fields) collectNonUTF8(f, out);
}

}  // namespace

std::vector<std::string> nonUTF8TextFields(const gff::Document& doc) {
  std::vector<std::string> out;
  collectNonUTF8(doc.Root, out);
  return out;
}

std::string lossyTextWarning(std::string_view archive, std::string_view name, std::string_view ext,
                             std::string_view label) {
  return base::Sprintf("warning: %s: %s.%s: field %q holds text that is not UTF-8 (stored with U+FFFD)", archive,
                       name, ext, label);
}

namespace {

// ---------------------------------------------------------------- archive selection

struct extractionArchive {
  std::string Path;       // build directory joined with Rel
  std::string Rel;        // cleaned, "/" separators
  std::string Extension;  // ".mod" or ".hak"
};

bool escapes(std::string_view cleaned) {
  return cleaned == "." || cleaned == ".." || cleaned.starts_with("../");
}

// True when `path` lies at or below `root` (both cleaned first); never for
// an empty or "." root.
bool pathWithinRoot(std::string_view path, std::string_view root) {
  const std::string r = fp::Clean(root);
  if (root.empty() || r == ".") return false;
  auto rel = fp::Rel(r, fp::Clean(path));
  if (!rel) return false;
  return !(*rel == ".." || rel->starts_with("../") || fp::IsAbs(*rel));
}

base::Result<std::string> normalizeExtractionArchivePattern(const std::string& pattern, const std::string& resref) {
  std::string p(base::TrimSpace(pattern));
  if (p.empty()) return Fail(base::Error::New("extract archive pattern must not be empty"));
  p = base::JoinStrings(base::Split(p, "{module.resref}"), base::TrimSpace(resref));
  if (p.find('\0') != std::string::npos) {
    return Fail(Errorf("extract archive pattern %q must not contain NUL bytes", pattern));
  }
  if (fp::IsAbs(p)) return Fail(Errorf("extract archive pattern %q must be relative to paths.build", pattern));
  p = fp::Clean(p);
  if (escapes(p)) return Fail(Errorf("extract archive pattern %q must not escape paths.build", pattern));
  return fp::ToSlash(p);
}

base::Result<extractionArchive> validateExtractionArchive(const std::string& buildDir, const std::string& rel) {
  const std::string clean = fp::ToSlash(fp::Clean(rel));
  if (escapes(clean)) return Fail(Errorf("extract archive %q must not escape paths.build", rel));
  extractionArchive a{fp::Join(buildDir, clean), clean, base::ToLower(fp::Ext(clean))};
  if (!pathWithinRoot(a.Path, buildDir)) return Fail(Errorf("extract archive %q resolves outside paths.build", rel));
  if (a.Extension == ".erf") {
    return Fail(Errorf("extract archive %q is an .erf; ERF extraction is unsafe because ERFs lack module.ifo context",
                       rel));
  }
  if (a.Extension != ".hak" && a.Extension != ".mod") {
    return Fail(Errorf("extract archive %q uses unsupported extension %q", rel, a.Extension));
  }
  return a;
}

// Holds the build directory (a link leading out of the project is followed,
// as the builds follow it) and takes its lock in it (unless the caller
// holds it), once the directory is known to be there: a missing one is the
// walk's error, not a directory to make. The archives are consumed through
// the folder held here.
base::Status holdAndLockBuildDir(const project::Project& proj, const std::string& buildDir,
                                 const ExtractOptions& opts, std::optional<base::HeldDir>& build,
                                 std::optional<base::FileLock>& lock) {
  if (auto info = base::Lstat(buildDir); !info && base::IsNotExist(info.error())) {
    return Fail(Errorf("scan build directory %s: %w", buildDir, info.error()));
  }
  auto held = project::HoldOutputFolderIn(proj, nullptr, buildDir, /*may_lead_outside=*/true, /*create=*/false);
  if (!held) return Fail(Errorf("open build directory: %w", held.error()));
  build = std::move(*held);
  if (opts.BuildLock != nullptr && opts.BuildLock->held()) return {};
  auto taken = base::LockBuildDirIn(*build, opts.LockWait);
  if (!taken) return Fail(taken.error());
  lock = std::move(*taken);
  return {};
}

// The archives the patterns (`raw` as given, `normalized`) match among the
// files of the build directory `listing` found, by path into `byPath`; the
// first failure, in pattern order: an archive refused, or a pattern that
// matches nothing ("extract archive pattern %q matched no files under
// DIR"), which names on lines of their own the asides of its archives whose
// id no process can have (taken out of `listing`: said once).
std::optional<base::Error> matchExtractionArchives(const base::HeldDir& build, const std::string& buildDir,
                                                   const std::vector<std::string>& raw,
                                                   const std::vector<std::string>& normalized,
                                                   buildDirListing& listing,
                                                   std::map<std::string, extractionArchive>& byPath) {
  for (size_t i = 0; i < raw.size(); ++i) {
    const std::string& pattern = normalized[i];
    bool matched = false;
    for (const std::string& rel : listing.files) {
      if (!fp::MatchPathPattern(rel, pattern)) continue;
      auto a = validateExtractionArchive(buildDir, rel);
      if (!a) return a.error();
      matched = true;
      byPath.emplace(a->Path, std::move(*a));
    }
    if (!matched && literalArchiveThere(build, buildDir, pattern)) {
      auto a = validateExtractionArchive(buildDir, pattern);
      if (!a) return a.error();
      matched = true;
      byPath.emplace(a->Path, std::move(*a));
    }
    if (matched) continue;
    std::string text = base::Sprintf("extract archive pattern %q matched no files under %s", raw[i], buildDir);
    std::erase_if(listing.idless, [&](const idlessAside& a) {
      if (!fp::MatchPathPattern(a.archive, pattern)) return false;
      text += "\n" + idlessAsideHint(a);
      return true;
    });
    return base::Error::New(std::move(text));
  }
  return std::nullopt;
}

base::Result<std::vector<extractionArchive>> resolveExtractionArchives(const project::Project& proj,
                                                                       const project::EffectiveConfig& eff,
                                                                       const std::vector<std::string>& cli,
                                                                       const ExtractOptions& opts,
                                                                       std::optional<base::HeldDir>& build,
                                                                       std::optional<base::FileLock>& lock,
                                                                       const WarnFunc& warn) {
  const std::vector<std::string>& patterns = cli.empty() ? eff.Extract.Archives : cli;
  if (patterns.empty()) {
    return Fail(base::Error::New("extract.archives must contain at least one build-relative archive pattern"));
  }
  const std::string buildDir = fp::Clean(proj.BuildDir());
  std::vector<std::string> normalized;
  for (const std::string& raw : patterns) {
    auto pattern = normalizeExtractionArchivePattern(raw, proj.Config->Module.ResRef);
    if (!pattern) return Fail(pattern.error());
    normalized.push_back(std::move(*pattern));
  }
  if (auto st = holdAndLockBuildDir(proj, buildDir, opts, build, lock); !st) return Fail(st.error());
  // Walked once, under the lock. A consumption's aside is put back only
  // when a consumption of these patterns, or of the configured ones, could
  // have left it.
  std::vector<std::string> consumable = normalized;
  for (const std::string& raw : eff.Extract.Archives) {
    if (auto pattern = normalizeExtractionArchivePattern(raw, proj.Config->Module.ResRef)) {
      consumable.push_back(std::move(*pattern));
    }
  }
  auto walked = buildDirFiles(*build, buildDir, consumable);
  if (!walked) return Fail(walked.error());
  std::map<std::string, extractionArchive> byPath;
  auto failed = matchExtractionArchives(*build, buildDir, patterns, normalized, *walked, byPath);
  if (warn) {
    for (const std::string& line : walked->notes) warn(line);
    for (const idlessAside& a : walked->idless) warn(idlessAsideWarning(a));
  }
  if (failed) return Fail(*failed);
  std::vector<extractionArchive> out;
  for (auto& [path, a] : byPath) out.push_back(std::move(a));
  std::stable_sort(out.begin(), out.end(),
                   [](const extractionArchive& x, const extractionArchive& y) { return x.Rel < y.Rel; });
  return out;
}

// ---------------------------------------------------------------- targets

// The folder of each GFF resource type under the source directory.
const std::map<std::string, std::vector<std::string>, std::less<>>& gffSubdirs() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> table = {
      {"are", {"areas"}},
      {"dlg", {"dialogs"}},
      {"fac", {"factions"}},
      {"gic", {"instance"}},
      {"git", {"instance"}},
      {"ifo", {"module"}},
      {"itp", {"palettes"}},
      {"jrl", {"journal"}},
      {"utc", {"blueprints", "creatures"}},
      {"utd", {"blueprints", "doors"}},
      {"ute", {"blueprints", "encounters"}},
      {"uti", {"blueprints", "items"}},
      {"utm", {"blueprints", "merchants"}},
      {"utp", {"blueprints", "placeables"}},
      {"uts", {"blueprints", "sounds"}},
      {"utt", {"blueprints", "triggers"}},
      {"utw", {"blueprints", "waypoints"}},
  };
  return table;
}

// The path `path` leads to: the deepest part of it that exists, every link
// resolved, with the rest appended as written.
base::Result<std::string> resolveExisting(const std::string& path) {
  std::string head = fp::Clean(path);
  std::vector<std::string> tail;
  for (;;) {
    auto info = base::Lstat(head);
    if (info) break;
    if (!base::IsNotExist(info.error())) return Fail(info.error());
    const std::string up = fp::Dir(head);
    if (up == head) break;
    tail.push_back(fp::Base(head));
    head = up;
  }
  auto real = base::RealPath(head);
  if (!real) return Fail(real.error());
  std::vector<std::string> parts{*real};
  parts.insert(parts.end(), tail.rbegin(), tail.rend());
  return fp::JoinList(parts);
}

// A target and the extraction root it lies in.
struct extractionTarget {
  std::string root;  // cleaned
  std::string path;
};

enum class writeOutcome { Written, Overwritten, Unchanged };

// One step of a run, in archive order: a resource to write, or a refusal
// (of a resource, or of an archive that could not be read) that keeps its
// place among the messages.
struct extractionJob {
  std::optional<base::Error> refused;
  const extractionArchive* archive = nullptr;
  erf::ReaderAt* reader = nullptr;
  erf::IndexEntry entry;
  std::string ext;
  extractionTarget target;
  bool raw = false;  // a HAK archive's resource: its bytes as they are, an asset
  // What the worker did.
  std::optional<base::Error> err;
  std::optional<writeOutcome> outcome;
  std::vector<std::string> warnings;
  int64_t lossyTexts = 0;
};

// A resource name and its extension, as stored, and the archive holding it.
struct targetClaim {
  std::string resource;
  const extractionArchive* archive;
};

// Where the other configured trees nested in one tree (the topdata source,
// the build folder, ...; project::TreesWithin) lie inside it: their paths
// relative to it, "/"-separated, ASCII letters lowered, in every form
// base::PathForms gives both (so a link on the way to either counts, as
// TreesWithin counts it). Their files are not the module's.
struct nestedTrees {
  std::vector<std::string> rels;

  // True when `rel`, a path of the tree's inventory, lies in one of them.
  bool holds(const std::string& rel) const {
    if (rels.empty()) return false;
    const std::string folded = base::ToLowerASCII(fp::ToSlash(rel));
    return std::any_of(rels.begin(), rels.end(), [&](const std::string& r) { return fp::Within(folded, r); });
  }
};

nestedTrees treesNestedIn(const project::Project& proj, const std::string& tree) {
  nestedTrees out;
  if (tree.empty()) return out;
  std::vector<std::string> treeForms = base::PathForms(tree);
  for (std::string& f : treeForms) f = base::ToLowerASCII(f);
  for (const std::string& nested : project::TreesWithin(proj, tree)) {
    for (const std::string& form : base::PathForms(nested)) {
      const std::string folded = base::ToLowerASCII(form);
      for (const std::string& t : treeForms) {
        if (folded == t || !fp::Within(folded, t)) continue;
        if (auto rel = fp::Rel(t, folded)) out.rels.push_back(fp::ToSlash(*rel));
      }
    }
  }
  return out;
}

// The resources of one archive that no source holds after the run.
struct leftOutResources {
  int64_t ignored = 0;   // of an extension extract.ignore_extensions lists
  int64_t nameless = 0;  // entries without a name
};

// What planning found of a directory on the way to a target.
enum class plannedDir {
  Exists,    // a directory in the root (or a link to one there)
  ToMake,    // missing: the writing makes it
  Unusable,  // a problem, told for the first target that met it
};

// What one run shares between its archives.
struct extractRun {
  const project::Project& proj;
  project::EffectiveConfig eff;
  std::string sourceDir;
  std::string assetsDir;
  std::string projectRoot;  // cleaned
  std::set<std::string, std::less<>> ignore;
  nestedTrees nestedInSource;
  nestedTrees nestedInAssets;
  const WarnFunc& warn;
  ExtractResult& res;
  std::vector<base::Error> errors;
  std::set<std::string> managed;
  bool touchedSource = false;
  bool touchedAssets = false;
  // Filled while planning, only read by the workers.
  std::map<std::string, base::Result<std::string>> resolvedRoots;
  // The roots settled before planning whose refusal (if any) no resource
  // has told yet.
  std::map<std::string, std::optional<base::Error>> untoldRootRefusals;
  // Each extraction root written in, opened once (while planning, or
  // before the first write when it was missing) and held: planning looks
  // through it, and every write and removal below it goes through it (by
  // cleaned root path).
  std::map<std::string, base::HeldDir> heldRoots;
  std::set<std::string> rootsMade;  // held first before the first write (missing while planning)
  // The build directory, held (with its lock) once the archives are
  // resolved: the HAK manifest and the archives are read through it.
  const base::HeldDir* build = nullptr;
  std::vector<extractionJob> jobs;
  std::map<std::string, targetClaim> claims;  // by target path
  // The files the trees hold, by resource key (lower-case "name.ext"), as
  // the build and the validator tell resources apart: sources and scripts
  // (relative to the source directory), assets (to the assets directory).
  std::unordered_map<std::string, std::vector<std::string>> heldSources;
  std::unordered_map<std::string, std::vector<std::string>> heldAssets;
  // Directories looked at while planning: usable (an existing directory, or
  // one to be made) or not (a problem told once).
  std::map<std::string, plannedDir> plannedDirs;
  std::set<std::string> dirsToMake;  // the planned directories that do not exist yet
  // The HAK manifest, read before the first write (nullopt inside: none).
  std::optional<std::optional<BuildManifest>> manifest;
  // Of each HAK archive the manifest knows (by cleaned path): the asset
  // each resource was packed from, by lower-case file name.
  std::map<std::string, std::map<std::string, std::string>> recorded;
  // The tables the generated 2DA groups make (told before the first write),
  // by package path and by lower-case file name (the first of that name).
  std::vector<topdata::Generated2DATable> generated;
  std::map<std::string, size_t> generatedByRel;
  std::map<std::string, size_t> generatedByFile;
  // The assets the clean-up considers, worked out before the first write,
  // and the warning it gives when it keeps some.
  std::vector<std::string> assetCandidates;
  std::string assetsKeptWarning;
  // Of each archive read (by path): which file it was, and its resources
  // that no source holds after the run (ignored extensions, entries without
  // a name), which keep it from being consumed.
  std::map<std::string, base::FileID> readIDs;
  std::map<std::string, leftOutResources> leftOut;
  // Of each archive read whose header is not the archive its name says (a
  // ".hak" of type "MOD ", four zero bytes): why it is not consumed.
  std::map<std::string, std::string> wrongType;

  void fail(base::Error e) { errors.push_back(std::move(e)); }
  void say(const std::string& line) const {
    if (warn) warn(line);
  }
};

base::Result<extractionTarget> targetUnder(const extractRun& run, std::string_view key, std::string_view value,
                                           const std::string& dir, const std::vector<std::string>& parts) {
  if (base::IsBlank(value)) return Fail(Errorf("cannot extract resource: %s is not configured", key));
  extractionTarget t;
  t.root = fp::Clean(dir);
  if (t.root == "." || t.root == "/" || t.root == run.projectRoot) {
    return Fail(Errorf("cannot extract resource: %s resolves to unsafe extraction root %s", key, t.root));
  }
  std::vector<std::string> all{t.root};
  all.insert(all.end(), parts.begin(), parts.end());
  t.path = fp::JoinList(all);
  auto rel = fp::Rel(t.root, t.path);
  if (!rel) return Fail(Errorf("resolve extraction target %s: %w", t.path, rel.error()));
  if (*rel == ".." || rel->starts_with("../") || fp::IsAbs(*rel)) {
    return Fail(Errorf("refusing to extract resource outside %s: %s", t.root, t.path));
  }
  return t;
}

// The target of a resource of extension `ext` (lower case, no dot); `name`
// is the lower-case resource name.
base::Result<extractionTarget> targetFor(const extractRun& run, const std::string& name, const std::string& ext) {
  const auto& subdirs = gffSubdirs();
  if (auto it = subdirs.find(ext); it != subdirs.end()) {
    std::vector<std::string> parts = it->second;
    parts.push_back(name + "." + ext + ".json");
    return targetUnder(run, "paths.source", run.eff.Paths.Source, run.sourceDir, parts);
  }
  if (ext == "nss") return targetUnder(run, "paths.source", run.eff.Paths.Source, run.sourceDir, {"scripts", name + ".nss"});
  return targetUnder(run, "paths.assets", run.eff.Paths.Assets, run.assetsDir, {ext, name + "." + ext});
}

// ---------------------------------------------------------------- planning

// The extraction root `root` as held while planning; null when it is not
// held (it does not exist yet, so nothing below it does, and it is made and
// held before the first write; or it was refused).
const base::HeldDir* plannedRoot(const extractRun& run, const std::string& root) {
  const auto held = run.heldRoots.find(root);
  return held == run.heldRoots.end() ? nullptr : &held->second;
}

// The place rules, asked of the extraction root `root` held as `held`
// where it really is: it leads where it was planned to (`planned`), and the
// source root is not, nor lies inside, a tree module extract would take the
// module's files from (the topdata source, its wiki source, the tools
// folder).
base::Status checkHeldRootPlace(const extractRun& run, const std::string& root, const base::HeldDir& held,
                                const std::string& planned) {
  const std::string where = held.Where();
  if (where != planned) return Fail(Errorf("refusing to write in %s: it now leads to %s", root, where));
  if (root != fp::Clean(run.sourceDir)) return {};
  if (auto conflict = project::ExtractSourceConflict(run.proj, where)) {
    return Fail(Errorf("refusing to write in %s: it leads to %s, %s %s", root, where,
                       conflict->Holds ? "which is" : "inside", conflict->Name));
  }
  return {};
}

// Opens and holds the extraction root `root` while planning, when it
// exists (one that does not is made and held before the first write,
// holdExtractionRoots): every look, read, write and removal below it goes
// through it, and a link below it is followed only where it stays in it
// (HeldDir's confine). The folder held is looked at where it really is
// (`planned`, the root resolved by name): one that leads elsewhere now is
// refused.
base::Status holdPlannedRoot(extractRun& run, const std::string& root, const std::string& planned) {
  if (auto info = base::Lstat(root); !info && base::IsNotExist(info.error())) return {};
  auto held = base::HeldDir::Open(root, run.proj.Root, {.create = false, .confine = true});
  if (!held) return Fail(Errorf("open extraction root: %w", held.error()));
  if (auto st = checkHeldRootPlace(run, root, *held, planned); !st) return st;
  run.heldRoots.emplace(root, std::move(*held));
  return {};
}

// The extraction root `root` that the scan held as `tree` (the inventory
// lists that folder's files): taken from there, never opened again by its
// path, and the place rules asked of where it really is. One that lies
// outside the project is refused.
base::Status settleScannedRoot(extractRun& run, const std::string& root, const base::HeldTree& tree) {
  const auto refused = [&](base::Error e) {
    run.resolvedRoots.emplace(root, Fail(e));
    return Fail(std::move(e));
  };
  auto held = tree.Root().Confined();
  if (!held) return refused(Errorf("open extraction root: %w", held.error()));
  auto inside = held->LiesWithin(run.proj.Root);
  if (!inside) return refused(Errorf("open extraction root: %w", inside.error()));
  const std::string where = held->Where();
  if (!*inside) return refused(Errorf("refusing to write in %s: it leads out of the project, to %s", root, where));
  if (auto st = checkHeldRootPlace(run, root, *held, where); !st) return refused(st.error());
  run.resolvedRoots.emplace(root, where);
  run.heldRoots.emplace(root, std::move(*held));
  return {};
}

// Resolves the extraction root `root` (a folder on the way that leads out
// of the project refused, naming it) and holds it when it exists
// (holdPlannedRoot); the answer is kept for every target below it.
base::Status settleExtractionRoot(extractRun& run, const std::string& root) {
  const base::HeldTree* tree = root == fp::Clean(run.sourceDir)                          ? run.proj.SourceTree.get()
                               : !run.assetsDir.empty() && root == fp::Clean(run.assetsDir) ? run.proj.AssetsTree.get()
                                                                                           : nullptr;
  if (tree != nullptr) return settleScannedRoot(run, root, *tree);
  if (auto st = base::ProjectLinkCheck(run.proj.Root).CheckWay(root); !st) {
    run.resolvedRoots.emplace(root, Fail(st.error()));
    return st;
  }
  auto resolved = run.resolvedRoots.emplace(root, resolveExisting(root)).first;
  if (!resolved->second) return Fail(Errorf("resolve extraction root %s: %w", root, resolved->second.error()));
  if (auto held = holdPlannedRoot(run, root, *resolved->second); !held) {
    resolved->second = Fail(held.error());
    return held;
  }
  return {};
}

// The source and asset roots, held before anything below them is planned:
// what the planning looks at and every write then go through the folders
// the place rules were asked of. A refusal is told with the first resource
// aimed there.
void settleExtractionRoots(extractRun& run) {
  for (const std::string& dir : {run.sourceDir, run.assetsDir}) {
    const std::string root = fp::Clean(dir);
    if (base::IsBlank(dir) || root == "." || root == "/" || root == run.projectRoot) continue;
    if (run.resolvedRoots.contains(root)) continue;
    auto st = settleExtractionRoot(run, root);
    run.untoldRootRefusals.emplace(root, st ? std::nullopt : std::optional<base::Error>(st.error()));
  }
}

// Reads the HAK manifest once, before anything is written.
base::Status loadHAKManifest(extractRun& run) {
  if (run.manifest) return {};
  auto m = loadPreviousBuildManifest(run.proj.HAKManifestPath(), run.build, run.warn);
  if (!m) return Fail(m.error());
  run.manifest = std::move(*m);
  if (!*run.manifest) return {};
  for (const auto& e : (**run.manifest).HAKs) {
    auto& byName = run.recorded[fp::Clean(run.proj.HAKArchivePath(e.Name))];
    for (const std::string& rel : e.Assets) byName.try_emplace(base::ToLower(fp::Base(rel)), rel);
  }
  return {};
}

// Tells which tables the generated 2DA groups make, before anything is
// written: the HAK build packs them afresh, so they are none of the assets.
base::Status loadGeneratedTables(extractRun& run) {
  auto tables = topdata::Generated2DATables(run.proj);
  if (!tables) return Fail(Errorf("list the tables of the generated 2DA groups: %w", tables.error()));
  run.generated = std::move(*tables);
  for (size_t i = 0; i < run.generated.size(); ++i) {
    const std::string& rel = run.generated[i].Rel;
    run.generatedByRel.try_emplace(rel, i);
    run.generatedByFile.try_emplace(base::ToLower(fp::Base(rel)), i);
  }
  return {};
}

// The files the trees already hold, by resource key, read off the
// inventory (scanned before this run wrote anything) with the name rules of
// the build and the validator: a source "Name.EXT.json" holds name.ext (a
// name the build cannot read holds none), a script or an asset "Name.EXT"
// holds name.ext. Only the asset extensions the inventory lists are there,
// as for the HAK build. The files of a tree nested in one (the topdata
// source, ...) hold none of the module's resources.
void indexHeldFiles(extractRun& run) {
  const auto& inv = run.proj.Inventory;
  for (const std::string& rel : inv.SourceFiles) {
    if (run.nestedInSource.holds(rel)) continue;
    if (auto split = splitSourceName(rel)) run.heldSources[split->first + split->second].push_back(rel);
  }
  const auto loose = [](const std::string& rel) {
    looseName n = splitLooseName(rel);
    return n.Name + base::ToLower(n.Extension);
  };
  for (const std::string& rel : inv.ScriptFiles) {
    if (!run.nestedInSource.holds(rel)) run.heldSources[loose(rel)].push_back(rel);
  }
  for (const std::string& rel : inv.AssetFiles) {
    if (!run.nestedInAssets.holds(rel)) run.heldAssets[loose(rel)].push_back(rel);
  }
}

// The asset a HAK archive's resource was packed from, as the manifest
// records it, or null.
const std::string* recordedSource(const extractRun& run, const extractionArchive& a, const std::string& file) {
  if (a.Extension != ".hak") return nullptr;
  auto it = run.recorded.find(fp::Clean(a.Path));
  if (it == run.recorded.end()) return nullptr;
  auto at = it->second.find(base::ToLower(file));
  return at == it->second.end() ? nullptr : &at->second;
}

// The generated table a HAK archive's resource `file` ("name.ext" as
// stored) is, or null. Where the HAK manifest records the resource for this
// archive, it is the table the groups make at that path, if any. Without a
// record, it is the table of its file name, unless the assets tree holds
// the resource at a path that no group makes (an asset of its own).
const topdata::Generated2DATable* generatedTable(const extractRun& run, const extractionArchive& a,
                                                 const std::string& file) {
  if (run.generated.empty()) return nullptr;
  if (const std::string* recorded = recordedSource(run, a, file)) {
    auto it = run.generatedByRel.find(fp::ToSlash(fp::Clean(*recorded)));
    return it == run.generatedByRel.end() ? nullptr : &run.generated[it->second];
  }
  const std::string key = base::ToLower(file);
  auto it = run.generatedByFile.find(key);
  if (it == run.generatedByFile.end()) return nullptr;
  if (auto held = run.heldAssets.find(key); held != run.heldAssets.end()) {
    for (const std::string& rel : held->second) {
      if (!run.generatedByRel.contains(fp::ToSlash(rel))) return nullptr;
    }
  }
  return &run.generated[it->second];
}

// A target under the assets directory, or under the source directory, at
// the slash-separated relative path `rel`.
base::Result<extractionTarget> targetAt(const extractRun& run, bool source, const std::string& rel) {
  const std::vector<std::string> parts = base::Split(fp::ToSlash(rel), "/");
  if (source) return targetUnder(run, "paths.source", run.eff.Paths.Source, run.sourceDir, parts);
  return targetUnder(run, "paths.assets", run.eff.Paths.Assets, run.assetsDir, parts);
}

// True when a resource of extension `ext` of archive `a` becomes a source:
// a module's GFF resources and scripts do; everything else, and every
// resource of a HAK archive, becomes an asset of its own bytes.
bool toSourceTree(const extractionArchive& a, const std::string& ext) {
  return a.Extension != ".hak" && (gffSubdirs().contains(ext) || ext == "nss");
}

// Where a resource goes: the one file of its tree that already holds it
// (in any folder and letter case; two or more are refused, naming them);
// else, for a HAK archive, the asset the HAK manifest records; else the
// usual place of its type.
base::Result<extractionTarget> plannedTarget(const extractRun& run, const extractionArchive& a,
                                             const erf::IndexEntry& e, const std::string& ext) {
  const bool source = toSourceTree(a, ext);
  const std::string name = base::ToLower(e.Name);
  const auto& held = source ? run.heldSources : run.heldAssets;
  if (auto it = held.find(name + "." + ext); it != held.end()) {
    if (it->second.size() == 1) return targetAt(run, source, it->second.front());
    std::vector<std::string> paths;
    for (const std::string& rel : it->second) paths.push_back(fp::Join(source ? run.sourceDir : run.assetsDir, rel));
    return Fail(Errorf("resource %q of %s is held by %d files: %s; keep one of them", e.Name + "." + ext, a.Path,
                       static_cast<int64_t>(paths.size()), base::JoinStrings(paths, ", ")));
  }
  if (a.Extension == ".hak") {
    if (const std::string* recorded = recordedSource(run, a, e.Name + "." + ext)) {
      return targetAt(run, false, *recorded);
    }
    return targetUnder(run, "paths.assets", run.eff.Paths.Assets, run.assetsDir, {ext, name + "." + ext});
  }
  return targetFor(run, name, ext);
}

// The directory `dir`, a link on the way to `t` (below the root held as
// `root`): usable when it leads to a directory inside the root. One that
// leads out of it is refused as a target outside the root; one that leads
// to no directory is told as such.
base::Result<plannedDir> planLinkedDir(const base::HeldDir& root, const std::string& dir,
                                       const extractionTarget& t) {
  auto opened = root.Sub(dir, /*create=*/false);
  if (opened) return plannedDir::Exists;
  if (opened.error().As<base::LinkOutsideHeld>() != nullptr) {
    return Fail(Errorf("refusing to extract resource outside %s: %s", t.root, t.path));
  }
  if (!base::IsNotExist(opened.error()) && opened.error().sys_errno() != ENOTDIR) {
    return Fail(Errorf("check directory for %s: %w", t.path, opened.error()));
  }
  return Fail(Errorf("extraction target %s needs the directory %s, a symbolic link that leads to no directory",
                     t.path, dir));
}

// Whether the directory `dir` (the root of `t` or one below it) on the way
// to `t` is usable, looked at through the root held as `root` (null: the
// root does not exist yet, nor anything below it): an existing directory (or
// a link to one inside the root), or one the writing makes. A file in its
// place, a link that leads to no directory or out of the root, or a file
// another resource goes to, is a problem: told for the first target that
// meets it (an error), then Unusable.
base::Result<plannedDir> planDir(extractRun& run, const base::HeldDir* root, const std::string& dir,
                                 const extractionTarget& t) {
  if (auto it = run.plannedDirs.find(dir); it != run.plannedDirs.end()) return it->second;
  base::Result<plannedDir> state = [&]() -> base::Result<plannedDir> {
    if (dir == t.root) return root != nullptr ? plannedDir::Exists : plannedDir::ToMake;
    auto above = planDir(run, root, fp::Dir(dir), t);
    if (!above || *above == plannedDir::Unusable) return above;
    if (*above == plannedDir::Exists) {
      // The folders above are in the root: the look through them stays there.
      auto info = root->Stat(dir, /*follow=*/false);
      if (info && info->is_dir()) return plannedDir::Exists;
      if (info && info->type == base::FileType::Symlink) return planLinkedDir(*root, dir, t);
      if (info) return Fail(Errorf("extraction target %s needs the directory %s, which is a file", t.path, dir));
      if (!base::IsNotExist(info.error()) && info.error().sys_errno() != ENOTDIR) {
        return Fail(Errorf("check directory for %s: %w", t.path, info.error()));
      }
    }
    if (run.claims.contains(dir)) {
      return Fail(Errorf("extraction target %s needs the directory %s, where another resource goes", t.path, dir));
    }
    run.dirsToMake.insert(dir);
    return plannedDir::ToMake;
  }();
  run.plannedDirs[dir] = state ? *state : plannedDir::Unusable;
  return state;
}

// What writing `t` would meet, seen while planning through its root held
// (lstat, links not followed): a target that is a symbolic link, a
// directory or another non-regular file, or a directory another resource
// goes into; a directory on the way that cannot be one, or that leads out
// of the root. True when the target can be written; false for a problem
// already told (the root's own refusal is told once, with the first
// resource aimed there).
base::Result<bool> planTargetPath(extractRun& run, const extractionTarget& t) {
  const auto resolved = run.resolvedRoots.find(t.root);
  if (resolved == run.resolvedRoots.end() || !resolved->second) return false;
  const base::HeldDir* root = plannedRoot(run, t.root);
  auto dir = planDir(run, root, fp::Dir(t.path), t);
  if (!dir) return Fail(dir.error());
  if (*dir == plannedDir::Unusable) return false;
  if (*dir == plannedDir::Exists) {
    if (auto info = root->Stat(t.path, /*follow=*/false); info) {
      if (info->type == base::FileType::Symlink) return Fail(base::LinkRefusal("extraction target", t.path));
      if (info->is_dir()) return Fail(Errorf("extraction target %s is a directory", t.path));
      if (!info->is_regular()) return Fail(Errorf("extraction target %s is not a regular file", t.path));
    } else if (!base::IsNotExist(info.error())) {
      return Fail(Errorf("check existing file %s: %w", t.path, info.error()));
    }
  }
  if (run.dirsToMake.contains(t.path)) {
    return Fail(Errorf("extraction target %s is a directory other resources go into", t.path));
  }
  return true;
}

// True when a custom palette's source is at `t` (links followed), looked
// at through its root held: the module build projects the blueprints into
// it. Below a root not held nothing exists yet.
bool paletteSourceThere(const extractRun& run, const extractionTarget& t) {
  const base::HeldDir* root = plannedRoot(run, t.root);
  return root != nullptr && root->Stat(t.path, /*follow=*/true).has_value();
}

// The refusal of an entry's name for its fault, if any: names are file
// names, so each must be one safe, readable path element. (An empty name is
// skipped before, with a warning.)
std::optional<base::Error> nameProblem(const extractionArchive& a, const erf::IndexEntry& e,
                                       base::ResourceNameFault fault) {
  switch (fault) {
    case base::ResourceNameFault::kUnsafe:
      return Errorf("unsafe resource name %q in %s", e.Name, a.Path);
    case base::ResourceNameFault::kNotUTF8:
      return Errorf("resource name of bytes %s (hex) in %s is not UTF-8", base::HexLower(e.Name), a.Path);
    case base::ResourceNameFault::kNone:
    case base::ResourceNameFault::kEmpty:
      break;
  }
  return std::nullopt;
}

// The resources of one opened archive become jobs, in archive order.
void planArchiveResources(extractRun& run, const extractionArchive& a, erf::ReaderAt& src, const erf::Index& index) {
  const auto refuse = [&](base::Error e) { run.jobs.push_back(extractionJob{.refused = std::move(e)}); };
  for (size_t i = 0; i < index.Entries.size(); ++i) {
    const erf::IndexEntry& e = index.Entries[i];
    auto ext = erf::ExtensionForResourceType(e.Type);
    if (ext && run.ignore.contains(*ext)) {
      // Skipped, and kept: a file of its tree that holds it stays (the
      // clean-up leaves every file of a skipped type), so the resource is
      // not lost when the archive goes.
      const auto& held = toSourceTree(a, *ext) ? run.heldSources : run.heldAssets;
      if (!held.contains(base::ToLower(e.Name) + "." + *ext)) ++run.leftOut[a.Path].ignored;
      ++run.res.Skipped;
      continue;
    }
    const base::ResourceNameFault fault = base::FindResourceNameFault(e.Name);
    // Toolset debris: an entry without a name, which the game never loads.
    if (fault == base::ResourceNameFault::kEmpty) {
      run.say(base::Sprintf(
          "warning: %s: entry %d of type %s has an empty name, which the game cannot load; skipped", a.Path,
          static_cast<int64_t>(i), ext ? *ext : base::Sprintf("0x%04X", e.Type)));
      ++run.leftOut[a.Path].nameless;
      ++run.res.Skipped;
      continue;
    }
    if (!ext) {
      refuse(Errorf("unsupported resource type 0x%04X for %s", e.Type, e.Name));
      continue;
    }
    if (auto problem = nameProblem(a, e, fault)) {
      refuse(std::move(*problem));
      continue;
    }
    // A table a generated 2DA group makes is a build output: the next HAK
    // build packs it afresh, and a copy among the assets would clash there.
    if (a.Extension == ".hak") {
      if (const topdata::Generated2DATable* table = generatedTable(run, a, e.Name + "." + *ext)) {
        run.say(base::Sprintf("info: %s: %s.%s is made by the generated 2DA group %s (%s); skipped", a.Path, e.Name,
                              *ext, table->Group, table->Rel));
        ++run.res.Skipped;
        continue;
      }
    }
    auto target = plannedTarget(run, a, e, *ext);
    if (!target) {
      refuse(target.error());
      continue;
    }
    // Names that differ only in case meet in one file: the first keeps it.
    const std::string resource = e.Name + "." + *ext;
    if (auto [it, fresh] = run.claims.try_emplace(target->path, targetClaim{resource, &a}); !fresh) {
      refuse(Errorf("resource %q of %s and resource %q of %s both extract to %s", it->second.resource,
                    it->second.archive->Path, resource, a.Path, target->path));
      continue;
    }
    run.managed.insert(target->path);
    const bool raw = a.Extension == ".hak";
    if (!raw && *ext == "itp" && isPaletteProjectionResref(e.Name) &&
        paletteSourceThere(run, *target)) {
      // The module build projects the blueprints into this palette; its
      // existing source stays as it is.
      ++run.res.Skipped;
      continue;
    }
    // A root's refusal is told once, with the first resource aimed there.
    if (auto untold = run.untoldRootRefusals.find(target->root); untold != run.untoldRootRefusals.end()) {
      if (untold->second) refuse(*untold->second);
      run.untoldRootRefusals.erase(untold);
    } else if (!run.resolvedRoots.contains(target->root)) {
      if (auto st = settleExtractionRoot(run, target->root); !st) refuse(st.error());
    }
    auto usable = planTargetPath(run, *target);
    if (!usable) refuse(usable.error());
    if (!usable || !*usable) continue;
    if (pathWithinRoot(target->path, run.sourceDir)) run.touchedSource = true;
    if (!run.assetsDir.empty() && pathWithinRoot(target->path, run.assetsDir)) run.touchedAssets = true;
    run.jobs.push_back(extractionJob{
        .archive = &a, .reader = &src, .entry = e, .ext = *ext, .target = std::move(*target), .raw = raw});
  }
}

// ---------------------------------------------------------------- writing

// The new content of one file: bytes in memory, or the payload of `entry`
// read from `reader` a slice at a time.
struct fileContent {
  std::string_view bytes;
  erf::ReaderAt* reader = nullptr;
  const erf::IndexEntry* entry = nullptr;

  int64_t size() const { return reader != nullptr ? entry->Size : static_cast<int64_t>(bytes.size()); }
};

// The regular file `name` of the open folder `dir` (`target` names it),
// opened for reading without following a link, with its size.
base::Result<base::UniqueFd> openExistingIn(int dir, const std::string& name, const std::string& target,
                                            int64_t& size) {
  base::UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return Fail(base::Error::Sys("open", target, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(base::Error::Sys("stat", target, errno));
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("%s is not a regular file", target));
  size = st.st_size;
  return fd;
}

// Writes `target`, a file below the held extraction root `root`: its
// folders are made and its own opened through the root (once for the whole
// write), so no folder on the way that is (or becomes) a link leading out
// of the project, nor a root turned elsewhere since it was held, takes the
// file elsewhere.
base::Result<writeOutcome> writeManagedFile(const base::HeldDir& root, const std::string& target,
                                            const fileContent& content) {
  auto folder = root.FolderOf(target, /*create=*/true);
  if (!folder) return Fail(Errorf("create parent directory for %s: %w", target, folder.error()));
  base::FileInfo info;
  // A link is never followed (planning refused one; one made since fails).
  auto fd = openExistingIn(folder->first.fd(), folder->second, target, info.size);
  if (!fd && !base::IsNotExist(fd.error())) return Fail(Errorf("check existing file %s: %w", target, fd.error()));
  const bool exists = fd.has_value();
  if (exists) {
    // Only a file of the same size can hold the same bytes; an area may also
    // differ in its Version and layout alone.
    const bool area = content.reader == nullptr && base::ToLower(fp::Base(target)).ends_with(".are.json");
    if (info.size == content.size() || area) {
      base::Result<bool> same = false;
      if (content.reader != nullptr) {
        same = erf::PayloadEqualsFile(*content.reader, *content.entry, fd->get(), target);
      } else if (auto existing = base::ReadRest(fd->get(), target, info.size); !existing) {
        same = Fail(existing.error());
      } else {
        same = *existing == content.bytes ||
               (area && areaGFFJSONEqualIgnoringRootVersion(target, *existing, content.bytes));
      }
      if (!same) return Fail(Errorf("check existing file %s: %w", target, same.error()));
      if (*same) return writeOutcome::Unchanged;
    }
    fd->Close();
  }
  const base::AtomicContent write =
      content.reader == nullptr ? base::AtomicData(content.bytes) : [&](int out, const std::string& tmp) {
        return erf::CopyPayload(*content.reader, *content.entry, out, tmp);
      };
  if (auto r = base::WriteFileAtomicIn(folder->first.fd(), target, write); !r) {
    if (exists) return Fail(Errorf("overwrite %s: %w", target, r.error().error));
    return Fail(Errorf("write %s: %w", target, r.error().error));
  }
  return exists ? writeOutcome::Overwritten : writeOutcome::Written;
}

void count(ExtractResult& res, writeOutcome o) {
  switch (o) {
    case writeOutcome::Written: ++res.Written; break;
    case writeOutcome::Overwritten: ++res.Overwritten; break;
    case writeOutcome::Unchanged: ++res.Skipped; break;
  }
}

// The file of one GFF resource: decoded, merged with the existing source by
// the rules, two-space JSON with one final line feed.
base::Result<std::string> gffSourceBytes(const extractRun& run, const base::HeldDir& root, extractionJob& job,
                                         std::string_view payload) {
  const erf::IndexEntry& e = job.entry;
  const std::string& ext = job.ext;
  auto doc = gff::Read(payload);
  if (!doc) return Fail(Errorf("decode gff %s.%s: %w", e.Name, ext, doc.error()));
  for (const std::string& label : nonUTF8TextFields(*doc)) {
    ++job.lossyTexts;
    job.warnings.push_back(lossyTextWarning(job.archive->Path, e.Name, ext, label));
  }
  if (auto st = mergeExtractedGFFJSON(run.proj, run.eff.Extract.Merge.GFFJSON, job.target.path, *doc, &root); !st) {
    return Fail(Errorf("merge extracted gff json %s.%s: %w", e.Name, ext, st.error()));
  }
  auto json = gff::MarshalJSON(*doc, 2);
  if (!json) return Fail(Errorf("marshal json %s.%s: %w", e.Name, ext, json.error()));
  json->push_back('\n');
  return std::move(*json);
}

// Does one job (on a worker): everything it changes is its own.
void runJob(const extractRun& run, extractionJob& job) {
  // Every read and write below the root goes through the folder held.
  const auto root = run.heldRoots.find(job.target.root);
  if (root == run.heldRoots.end()) {
    job.err = Errorf("extract %s: its root %s is not held", job.target.path, job.target.root);
    return;
  }
  fileContent content{.reader = job.reader, .entry = &job.entry};
  std::string bytes;
  if (!job.raw && gffSubdirs().contains(job.ext)) {
    auto payload = erf::ReadPayload(*job.reader, job.entry);
    if (!payload) {
      job.err = Errorf("read archive %s: %w", job.archive->Path, payload.error());
      return;
    }
    auto json = gffSourceBytes(run, root->second, job, *payload);
    if (!json) {
      job.err = json.error();
      return;
    }
    bytes = std::move(*json);
    content = fileContent{.bytes = bytes};
  }
  auto written = writeManagedFile(root->second, job.target.path, content);
  if (!written) {
    job.err = written.error();
    return;
  }
  job.outcome = *written;
}

// Adds the directory of a new or replaced file, and each one above it up to
// its extraction root (any of them may have been made), with that root; and
// the folder above the root when the run made the root.
void addChangedDirs(const extractRun& run, std::map<std::string, std::string>& dirs, const extractionTarget& t) {
  for (std::string dir = fp::Dir(t.path);; dir = fp::Dir(dir)) {
    if (!dirs.emplace(dir, t.root).second) return;
    if (dir == t.root || dir == fp::Dir(dir)) break;
  }
  if (run.rootsMade.contains(t.root)) dirs.emplace(fp::Dir(t.root), t.root);
}

// Syncs the directory `dir`, its extraction root `root` or a folder below
// it, or the folder above the root (the one that got the root), through
// the root held: never by its path.
base::Status syncChangedDir(const extractRun& run, const std::string& dir, const std::string& root) {
  const auto held = run.heldRoots.find(root);
  if (held == run.heldRoots.end()) return Fail(Errorf("sync %s: its root %s is not held", dir, root));
  const auto sync = [&](int fd) -> base::Status {
    if (::fsync(fd) != 0) return Fail(base::Error::Sys("sync", dir, errno));
    return {};
  };
  if (held->second.RelOf(dir)) {
    auto folder = held->second.Sub(dir, /*create=*/false);
    if (!folder) return Fail(folder.error());
    return sync(folder->fd());
  }
  const base::UniqueFd above(::openat(held->second.fd(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (above.get() < 0) return Fail(base::Error::Sys("open", dir, errno));
  return sync(above.get());
}

// Opens and holds each extraction root a planned job writes in that
// planning could not hold (it was missing): made now, before the first
// write. The root was looked at by name while planning: the folder held is
// looked at again where it really is, and one that now leads elsewhere than
// the root planned (a link turned in the meantime) is refused, with nothing
// written below it.
void holdExtractionRoots(extractRun& run) {
  for (const extractionJob& job : run.jobs) {
    if (job.refused || run.heldRoots.contains(job.target.root)) continue;
    const auto planned = run.resolvedRoots.find(job.target.root);
    if (planned == run.resolvedRoots.end() || !planned->second) continue;
    auto held = base::HeldDir::Open(job.target.root, run.proj.Root, {.create = true, .confine = true});
    if (!held) {
      run.fail(Errorf("open extraction root: %w", held.error()));
      continue;
    }
    if (auto st = checkHeldRootPlace(run, job.target.root, *held, *planned->second); !st) {
      run.fail(st.error());
      continue;
    }
    run.heldRoots.emplace(job.target.root, std::move(*held));
    run.rootsMade.insert(job.target.root);
  }
}

// Runs the planned jobs on the workers, then takes their outcomes in order:
// warnings, errors and counts; then syncs each changed directory once.
void runJobs(extractRun& run) {
  holdExtractionRoots(run);
  base::RunPool(run.jobs.size(), base::SyncedWriteWorkers(), [&](size_t i) {
    if (run.jobs[i].refused) return;
    // A cancelled run writes nothing more.
    if (base::Cancelled()) {
      run.jobs[i].err = base::Errorf("extract %s: %w", run.jobs[i].target.path, base::ErrCancelled());
      return;
    }
    runJob(run, run.jobs[i]);
  });
  std::set<std::string> assetExtensions(run.eff.Inventory.AssetExtensions.begin(),
                                        run.eff.Inventory.AssetExtensions.end());
  std::map<std::string, int64_t> outside;  // extension with its dot -> files
  std::map<std::string, std::string> changedDirs;  // directory -> its root
  bool cancelTold = false;
  for (extractionJob& job : run.jobs) {
    if (job.refused) {
      run.fail(std::move(*job.refused));
      continue;
    }
    for (const std::string& line : job.warnings) run.say(line);
    run.res.LossyTexts += job.lossyTexts;
    if (job.err) {
      // One cancellation is told once, not for every job it stopped.
      if (job.err->Is(base::ErrCancelled()) && std::exchange(cancelTold, true)) continue;
      run.fail(std::move(*job.err));
      continue;
    }
    count(run.res, *job.outcome);
    if (*job.outcome != writeOutcome::Unchanged) addChangedDirs(run, changedDirs, job.target);
    if (!run.assetsDir.empty() && pathWithinRoot(job.target.path, run.assetsDir) &&
        !assetExtensions.contains("." + job.ext)) {
      ++outside["." + job.ext];
    }
  }
  for (const auto& [ext, n] : outside) {
    run.res.OutsideInventory += n;
    run.say(base::Sprintf("warning: %d extracted %s files are not in inventory.asset_extensions, so no build "
                          "packs them; add %q to inventory.asset_extensions",
                          n, ext, ext));
  }
  const std::vector<std::pair<std::string, std::string>> dirs(changedDirs.begin(), changedDirs.end());
  std::vector<base::Status> synced(dirs.size());
  base::RunPool(dirs.size(), base::FileWorkers(),
                [&](size_t i) { synced[i] = syncChangedDir(run, dirs[i].first, dirs[i].second); });
  for (base::Status& st : synced) {
    if (!st) run.fail(std::move(st.error()));
  }
}

// ---------------------------------------------------------------- clean-up and consumption

bool safeCleanupRoot(const extractRun& run, const std::string& dir) {
  const std::string c = fp::Clean(dir);
  return !dir.empty() && c != "." && c != "/" && c != run.projectRoot;
}

// Removes `name` from the folder `dir` (below the held extraction root
// `root`) through that folder, opened in the root: never through the path
// again, so a folder swapped for a link leading out of the project after
// the tree was looked at takes no removal outside. `flags` as unlinkat's.
base::Status removeWithin(const base::HeldDir& root, const std::string& dir, const std::string& name, int flags) {
  auto folder = root.Sub(dir, /*create=*/false);
  if (!folder) return Fail(folder.error());
  if (::unlinkat(folder->fd(), name.c_str(), flags) != 0) {
    return Fail(base::Error::Sys("remove", fp::Join(dir, name), errno));
  }
  return {};
}

void cleanupEmptyParents(const extractRun& run, const base::HeldDir& root, const std::string& file) {
  const std::string source = fp::Clean(run.sourceDir);
  const std::string assets = run.assetsDir.empty() ? std::string() : fp::Clean(run.assetsDir);
  for (std::string dir = fp::Dir(file); dir != "." && dir != "/" && dir != source && dir != assets;
       dir = fp::Dir(dir)) {
    if (!removeWithin(root, fp::Dir(dir), fp::Base(dir), AT_REMOVEDIR)) return;
  }
}

// The asset files (relative, in inventory order) the clean-up considers,
// worked out while planning (the HAK manifest is read then, the build
// directory walked when there is none). Assets come from the HAK archives:
// when every HAK archive of the project was extracted, all of them; when
// only some were (or none), the ones the HAK manifest lists for the
// extracted archives, and none without a manifest (the assets of the others
// cannot be told apart; a warning says so when that keeps a file).
base::Status planAssetCleanup(extractRun& run) {
  const std::vector<std::string>& files = run.proj.Inventory.AssetFiles;
  if (auto st = loadHAKManifest(run); !st) return st;
  const std::optional<BuildManifest>& manifest = *run.manifest;
  std::set<std::string> extracted;
  for (const std::string& path : run.res.HAKArchives) extracted.insert(fp::Clean(path));
  std::vector<std::string> known;  // the project's HAK archives
  if (manifest) {
    for (const auto& e : manifest->HAKs) known.push_back(run.proj.HAKArchivePath(e.Name));
  } else {
    auto paths = manifestHAKPaths(run.proj, run.build);
    if (!paths) return Fail(paths.error());
    known = std::move(*paths);
  }
  const bool every = !extracted.empty() && std::all_of(known.begin(), known.end(), [&](const std::string& p) {
    return extracted.contains(fp::Clean(p));
  });
  if (every) {
    run.assetCandidates = files;
    return {};
  }
  if (!manifest) {
    const bool keepsAny = std::any_of(files.begin(), files.end(), [&](const std::string& rel) {
      return !run.nestedInAssets.holds(rel) && !run.managed.contains(fp::Join(run.assetsDir, rel));
    });
    if (keepsAny) {
      run.assetsKeptWarning = base::Sprintf(
          "warning: stale assets are kept: not every HAK archive was extracted, and without the HAK manifest %s the "
          "assets of the others cannot be told apart",
          run.proj.HAKManifestPath());
    }
    return {};
  }
  std::set<std::string, std::less<>> listed;
  for (const auto& e : manifest->HAKs) {
    if (extracted.contains(fp::Clean(run.proj.HAKArchivePath(e.Name)))) listed.insert(e.Assets.begin(), e.Assets.end());
  }
  for (const std::string& rel : files) {
    if (listed.contains(rel)) run.assetCandidates.push_back(rel);
  }
  return {};
}

// A source file of the module's own resources: "name.ext.json" (".json"
// in any letter case, as the inventory lists it) with a resource type the
// game knows.
bool moduleResourceSource(const std::string& rel) {
  const std::string base = fp::Base(rel);
  constexpr std::string_view kSuffix = ".json";
  if (base.size() < kSuffix.size() || !base::EqualFold(base.substr(base.size() - kSuffix.size()), kSuffix)) {
    return false;
  }
  return erf::ResourceTypeForExtension(fp::Ext(base.substr(0, base.size() - kSuffix.size()))).has_value();
}

// The files of `rels` under `tree` that a clean-up of it may take: none
// inside another configured tree nested there (`nested`: the topdata
// source, the build folder, ...), whose files are not the module's.
// The lower-case resource extension of a source, script or asset file
// ("a.are.json" -> "are", "s.nss" -> "nss", "t.tga" -> "tga").
std::string resourceExtensionOf(const std::string& rel) {
  std::string base = base::ToLower(fp::Base(rel));
  if (base.ends_with(".json")) base.resize(base.size() - 5);
  const std::string ext = fp::Ext(base);
  return ext.empty() ? std::string() : ext.substr(1);
}

// Each is given with its tree (cleaned, as the extraction roots are held).
// A file of a resource type the run skips (extract.ignore_extensions) is
// not stale: the run wrote no file of that type, so none is missing.
void addCleanupCandidates(const extractRun& run, const std::string& tree, const nestedTrees& nested,
                          const std::vector<std::string>& rels, bool (*keep)(const std::string&),
                          std::vector<std::pair<std::string, std::string>>& out) {
  const std::string root = fp::Clean(tree);
  for (const std::string& rel : rels) {
    if (keep != nullptr && !keep(rel)) continue;
    if (nested.holds(rel) || run.ignore.contains(resourceExtensionOf(rel))) continue;
    out.emplace_back(root, fp::Join(tree, rel));
  }
}

void cleanupStaleFiles(extractRun& run) {
  std::vector<std::pair<std::string, std::string>> candidates;  // tree, file
  const auto& inv = run.proj.Inventory;
  if (run.touchedSource && safeCleanupRoot(run, run.sourceDir)) {
    addCleanupCandidates(run, run.sourceDir, run.nestedInSource, inv.SourceFiles, moduleResourceSource, candidates);
    addCleanupCandidates(run, run.sourceDir, run.nestedInSource, inv.ScriptFiles, nullptr, candidates);
  }
  if (run.touchedAssets && safeCleanupRoot(run, run.assetsDir)) {
    if (!run.assetsKeptWarning.empty()) run.say(run.assetsKeptWarning);
    addCleanupCandidates(run, run.assetsDir, run.nestedInAssets, run.assetCandidates, nullptr, candidates);
  }
  for (const auto& [tree, path] : candidates) {
    if (run.managed.contains(path)) continue;
    const auto root = run.heldRoots.find(tree);
    if (root == run.heldRoots.end()) continue;  // a tree nothing was written in is not touched
    if (auto st = removeWithin(root->second, fp::Dir(path), fp::Base(path), 0); !st) {
      if (!base::IsNotExist(st.error())) run.fail(Errorf("remove stale file %s: %w", path, st.error()));
      continue;
    }
    ++run.res.Removed;
    cleanupEmptyParents(run, root->second, path);
  }
}

// The archives a clean run deletes: consume_archives alone decides when it
// is set; else delete_module_archive_after_success takes the .mod archives.
std::vector<const extractionArchive*> archivesToConsume(const project::Project& proj,
                                                        const std::vector<extractionArchive>& archives) {
  std::vector<const extractionArchive*> out;
  const auto& cfg = proj.Config->Extract;
  for (const auto& a : archives) {
    const bool consume = cfg.ConsumeArchives.has_value() ? *cfg.ConsumeArchives
                                                         : cfg.DeleteModuleArchiveAfterSuccess && a.Extension == ".mod";
    if (consume) out.push_back(&a);
  }
  return out;
}

// The line telling why an archive to consume is kept, when some of its
// resources are in no source: consuming it would lose them.
std::optional<std::string> keptForLeftOut(const extractRun& run, const extractionArchive& a) {
  const auto it = run.leftOut.find(a.Path);
  if (it == run.leftOut.end()) return std::nullopt;
  const leftOutResources& n = it->second;
  std::vector<std::string> why;
  if (n.ignored > 0) why.push_back(base::Sprintf("%d of an extension extract.ignore_extensions lists", n.ignored));
  if (n.nameless > 0) why.push_back(base::Sprintf("%d without a name", n.nameless));
  const int64_t total = n.ignored + n.nameless;
  return base::Sprintf("warning: %s is kept, not consumed: %d of its resources %s in no source (%s)", a.Path, total,
                       total == 1 ? "is" : "are", base::JoinStrings(why, ", "));
}

// What became of an archive to consume.
enum class consumed { Removed, Replaced, Link };

// Consumes the archive `a`, read as the file `id`, through its folder opened
// in the held build directory: the name is moved aside to a private name in
// that folder (never over another file), what was moved is looked at, and
// it is removed only when it is the file that was read; another file (one
// put there after the read) goes back under its name. A link at the name is
// left as it is.
base::Result<consumed> consumeArchive(const base::HeldDir& build, const extractionArchive& a, const base::FileID& id) {
  auto folder = build.FolderOf(a.Path, /*create=*/false);
  if (!folder) return Fail(folder.error());
  const int dir = folder->first.fd();
  const std::string& name = folder->second;
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(base::Error::Sys("lstat", a.Path, errno));
  }
  if (S_ISLNK(st.st_mode)) return consumed::Link;
  const std::string aside = consumedAsideName(name, ::getpid());
  const std::string shownAside = fp::Join(fp::Dir(a.Path), aside);
  if (auto moved = base::RenameNoReplaceIn(dir, name, aside, a.Path, shownAside); !moved) return Fail(moved.error());
  if (::fstatat(dir, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(base::Error::Sys("lstat", shownAside, errno));
  }
  if (S_ISREG(st.st_mode) && base::FileID{st.st_dev, st.st_ino} == id) {
    if (::unlinkat(dir, aside.c_str(), 0) != 0) return Fail(base::Error::Sys("remove", shownAside, errno));
    return consumed::Removed;
  }
  if (auto back = base::RenameNoReplaceIn(dir, aside, name, shownAside, a.Path); !back) {
    return Fail(Errorf("put back %s: %w", a.Path, back.error()));
  }
  return S_ISLNK(st.st_mode) ? consumed::Link : consumed::Replaced;
}

// Consumes the archives the policy names, in processing order: only one
// whose every resource a source now holds, whose header is the archive it
// is named as, and only the file that was read. The first failure ends the
// run.
base::Status consumeArchives(extractRun& run, const base::HeldDir& build,
                             const std::vector<extractionArchive>& archives) {
  for (const extractionArchive* a : archivesToConsume(run.proj, archives)) {
    if (auto line = keptForLeftOut(run, *a)) {
      run.say(*line);
      continue;
    }
    if (const auto wrong = run.wrongType.find(a->Path); wrong != run.wrongType.end()) {
      run.say(base::Sprintf("warning: %s is kept, not consumed: %s", a->Path, wrong->second));
      continue;
    }
    const auto id = run.readIDs.find(a->Path);
    auto done = id == run.readIDs.end() ? base::Result<consumed>(consumed::Replaced)
                                        : consumeArchive(build, *a, id->second);
    if (!done) return Fail(Errorf("delete consumed archive %s: %w", a->Path, done.error()));
    if (*done == consumed::Link) {
      run.say(base::Sprintf("warning: %s is kept, not consumed: it is a symbolic link", a->Path));
      continue;
    }
    if (*done == consumed::Replaced) {
      run.say(base::Sprintf("warning: %s is kept, not consumed: it was replaced after it was read", a->Path));
      continue;
    }
    run.res.DeletedArchives.push_back(a->Path);
  }
  return {};
}

// The archive at `path`, opened through the held build directory.
base::Result<std::unique_ptr<erf::FileReaderAt>> openHeldArchive(const base::HeldDir& build, const std::string& path) {
  auto folder = build.FolderOf(path, false);
  if (!folder) return Fail(folder.error());
  base::FileInfo info;
  auto fd = base::OpenRegularFileIn(folder->first.fd(), folder->second, path, &info);
  if (!fd) return Fail(fd.error());
  return erf::FileReaderAt::Adopt(std::move(*fd), path, info.size);
}

// After planning: when anything was refused (a resource, an archive that
// could not be read, a manifest), the refusals, in order, become the run's
// errors, with a last line saying that nothing was written.
bool refusedPlan(extractRun& run) {
  size_t refused = run.errors.size();
  for (extractionJob& job : run.jobs) {
    if (!job.refused) continue;
    run.fail(std::move(*job.refused));
    ++refused;
  }
  if (refused == 0) return false;
  run.fail(base::Error::New(base::Sprintf("nothing was written: %d %s found while planning", refused,
                                          refused == 1 ? "problem" : "problems")));
  return true;
}

}  // namespace

std::pair<ExtractResult, base::Status> Extract(const project::Project& proj, const std::vector<std::string>& patterns,
                                               const WarnFunc& warn, const ExtractOptions& opts) {
  ExtractResult res;
  extractRun run{.proj = proj,
                 .eff = proj.EffectiveConfig(),
                 .sourceDir = proj.SourceDir(),
                 .assetsDir = proj.AssetsDir(),
                 .projectRoot = fp::Clean(proj.Root),
                 .ignore = {},
                 .nestedInSource = treesNestedIn(proj, proj.SourceDir()),
                 .nestedInAssets = treesNestedIn(proj, proj.AssetsDir()),
                 .warn = warn,
                 .res = res};
  for (const std::string& ext : proj.Config->Extract.IgnoreExtensions) {
    run.ignore.insert(base::ToLower(ext.starts_with(".") ? ext.substr(1) : ext));
  }

  // Held to the end of the run: no build writes an archive meanwhile.
  std::optional<base::FileLock> lock;
  std::optional<base::HeldDir> build;
  auto archives = resolveExtractionArchives(proj, run.eff, patterns, opts, build, lock, warn);
  if (!archives) return {std::move(res), Fail(archives.error())};
  run.build = &*build;
  settleExtractionRoots(run);
  indexHeldFiles(run);

  // Everything is planned, and every manifest read, before the first write.
  const bool anyHAK = std::any_of(archives->begin(), archives->end(),
                                  [](const extractionArchive& a) { return a.Extension == ".hak"; });
  if (anyHAK) {
    if (auto st = loadHAKManifest(run); !st) run.fail(st.error());
    if (auto st = loadGeneratedTables(run); !st) run.fail(st.error());
  }
  // Each archive stays open until its resources are written.
  std::vector<std::unique_ptr<erf::FileReaderAt>> readers;
  for (const extractionArchive& a : *archives) {
    const auto refuse = [&](base::Error e) { run.jobs.push_back(extractionJob{.refused = std::move(e)}); };
    auto src = openHeldArchive(*build, a.Path);
    if (!src) {
      refuse(Errorf("open archive %s: %w", a.Path, src.error()));
      continue;
    }
    struct stat st {};
    if (::fstat((*src)->Fd(), &st) != 0) {
      refuse(Errorf("open archive %s: %w", a.Path, base::Error::Sys("fstat", a.Path, errno)));
      continue;
    }
    run.readIDs[a.Path] = base::FileID{st.st_dev, st.st_ino};
    auto index = erf::ReadIndex(**src, (*src)->size());
    if (!index) {
      refuse(Errorf("read archive %s: %w", a.Path, index.error()));
      continue;
    }
    if (const std::string want = a.Extension == ".mod" ? "MOD " : "HAK "; index->FileType != want) {
      run.wrongType[a.Path] = base::Sprintf("its type is %q, not the %q of a %s archive", index->FileType, want,
                                            a.Extension);
    }
    if (a.Extension == ".hak") {
      res.HAKArchives.push_back(a.Path);
    } else if (res.ModuleArchive.empty()) {
      res.ModuleArchive = a.Path;
    }
    planArchiveResources(run, a, **src, *index);
    readers.push_back(std::move(*src));
  }
  const bool cleanup = run.eff.Extract.CleanupStale.value_or(true);
  if (run.errors.empty() && cleanup && run.touchedAssets && safeCleanupRoot(run, run.assetsDir)) {
    if (auto st = planAssetCleanup(run); !st) run.fail(st.error());
  }
  if (refusedPlan(run)) return {std::move(res), Fail(base::Join(run.errors))};
  runJobs(run);

  // A failed resource leaves its source outside the managed set: cleaning
  // up now would delete it, so any error keeps every file.
  if (run.errors.empty() && cleanup) cleanupStaleFiles(run);
  if (!run.errors.empty()) return {std::move(res), Fail(base::Join(run.errors))};

  if (opts.BeforeConsume) opts.BeforeConsume();
  if (auto st = consumeArchives(run, *build, *archives); !st) return {std::move(res), Fail(st.error())};
  return {std::move(res), {}};
}

}  // namespace kilncraft::pipeline
