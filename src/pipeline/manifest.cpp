// The HAK manifest, archive reuse, archive writing and clean-up.
#include "pipeline/manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include <nlohmann/json.hpp>

#include "base/fileio.hpp"
#include "base/text.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/resref.hpp"
#include "jsonio/jsonio.hpp"
#include "project/config.hpp"
#include "project/effective.hpp"
#include "project/outputs.hpp"
#include "project/project.hpp"

namespace kilncraft::pipeline {

using base::Errorf;
using base::Fail;
namespace fp = base::path;

base::Status checkHAKName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return Fail(Errorf("unsafe hak name %q", name));
  }
  return {};
}

// ---------------------------------------------------------------- JSON

namespace {

void writeStrings(jsonio::Writer& w, const std::vector<std::string>& list) {
  w.BeginArray();
  for (const auto& s : list) w.String(s);
  w.EndArray();
}

using Json = nlohmann::json;

base::Status decodeEntry(const Json& v, BuildManifestHAK& e) {
  if (v.is_null()) return {};
  if (!v.is_object()) {
    return Fail(jsonio::TypeError(jsonio::KindWord(v), "pipeline.BuildManifestHAK", "BuildManifest.haks"));
  }
  if (const Json* m = jsonio::Member(v, "name"); m) {
    if (auto st = jsonio::GetString(*m, e.Name, "BuildManifestHAK.name"); !st) return st;
  }
  if (const Json* m = jsonio::Member(v, "group"); m) {
    if (auto st = jsonio::GetString(*m, e.Group, "BuildManifestHAK.group"); !st) return st;
  }
  if (const Json* m = jsonio::Member(v, "priority"); m) {
    if (auto st = jsonio::GetInt(*m, e.Priority, "BuildManifestHAK.priority"); !st) return st;
  }
  if (const Json* m = jsonio::Member(v, "max_bytes"); m) {
    if (auto st = jsonio::GetInt64(*m, e.MaxBytes, "BuildManifestHAK.max_bytes"); !st) return st;
  }
  if (const Json* m = jsonio::Member(v, "size_bytes"); m) {
    if (auto st = jsonio::GetInt64(*m, e.SizeBytes, "BuildManifestHAK.size_bytes"); !st) return st;
  }
  if (const Json* m = jsonio::Member(v, "optional"); m) {
    if (auto st = jsonio::GetBool(*m, e.Optional, "BuildManifestHAK.optional"); !st) return st;
  }
  if (const Json* m = jsonio::Member(v, "assets"); m) {
    if (auto st = jsonio::GetStrings(*m, e.Assets, "BuildManifestHAK.assets"); !st) return st;
  }
  if (const Json* m = jsonio::Member(v, "content_hash"); m) {
    if (auto st = jsonio::GetString(*m, e.ContentHash, "BuildManifestHAK.content_hash"); !st) return st;
  }
  return {};
}

}  // namespace

std::string encodeBuildManifest(const BuildManifest& m) {
  std::string out;
  jsonio::Writer w(out, 2);
  w.BeginObject();
  w.Key("module_haks");
  if (m.ModuleHAKs) {
    writeStrings(w, *m.ModuleHAKs);
  } else {
    w.Null();
  }
  w.Key("haks");
  w.BeginArray();
  for (const auto& e : m.HAKs) {
    w.BeginObject();
    w.Key("name");
    w.String(e.Name);
    w.Key("group");
    w.String(e.Group);
    w.Key("priority");
    w.Int(e.Priority);
    w.Key("max_bytes");
    w.Int(e.MaxBytes);
    w.Key("size_bytes");
    w.Int(e.SizeBytes);
    if (e.Optional) {
      w.Key("optional");
      w.Bool(true);
    }
    w.Key("assets");
    writeStrings(w, e.Assets);
    if (!e.ContentHash.empty()) {
      w.Key("content_hash");
      w.String(e.ContentHash);
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  out.push_back('\n');
  return out;
}

base::Result<BuildManifest> decodeBuildManifest(std::string_view json) {
  auto doc = jsonio::Parse(json);
  if (!doc) return Fail(doc.error());
  BuildManifest m;
  if (doc->is_null()) return m;
  if (!doc->is_object()) return Fail(jsonio::TypeError(jsonio::KindWord(*doc), "pipeline.BuildManifest"));
  if (const Json* v = jsonio::Member(*doc, "module_haks"); v && !v->is_null()) {
    std::vector<std::string> list;
    if (auto st = jsonio::GetStrings(*v, list, "BuildManifest.module_haks"); !st) return Fail(st.error());
    m.ModuleHAKs = std::move(list);
  }
  if (const Json* v = jsonio::Member(*doc, "haks"); v && !v->is_null()) {
    if (!v->is_array()) {
      return Fail(jsonio::TypeError(jsonio::KindWord(*v), "[]pipeline.BuildManifestHAK", "BuildManifest.haks"));
    }
    m.HAKs.reserve(v->size());
    for (const auto& e : *v) {
      BuildManifestHAK entry;
      if (auto st = decodeEntry(e, entry); !st) return Fail(st.error());
      m.HAKs.push_back(std::move(entry));
    }
  }
  // Entry names become archive file names: reading, reusing and removing
  // archives must never reach outside the build directory.
  for (const auto& e : m.HAKs) {
    if (auto st = checkHAKName(e.Name); !st) return Fail(st.error());
  }
  // The module's HAK list goes into module.ifo as written: the game looks
  // each name up in its HAK folder.
  if (m.ModuleHAKs) {
    for (size_t i = 0; i < m.ModuleHAKs->size(); ++i) {
      const std::string& name = (*m.ModuleHAKs)[i];
      if (auto st = base::CheckHAKListName(name); !st) {
        return Fail(Errorf("module_haks[%d] %q is not a valid hak name: %w", i, name, st.error()));
      }
    }
  }
  return m;
}

base::Status checkBuildManifestShape(std::string_view json) {
  auto doc = jsonio::Parse(json);
  if (!doc) return Fail(doc.error());
  if (!doc->is_object()) return Fail(Errorf("it holds a JSON %s, not an object", jsonio::KindWord(*doc)));
  for (const char* key : {"module_haks", "haks"}) {
    if (jsonio::Member(*doc, key) == nullptr) return Fail(Errorf("it has no %q", key));
  }
  if (auto m = decodeBuildManifest(json); !m) return Fail(m.error());
  return {};
}

base::Error buildManifestParseError(std::string_view what, const std::string& path, const base::Error& cause) {
  return Errorf("parse %s %s: %w (delete the file and the next build plans the HAKs afresh)", what, path, cause);
}

base::Result<std::optional<BuildManifest>> loadPreviousBuildManifest(const std::string& path,
                                                                     const base::HeldDir* build) {
  auto data = build != nullptr ? build->Read(path) : base::ReadFile(path);
  if (!data) {
    if (base::IsNotExist(data.error())) return std::optional<BuildManifest>{};
    return Fail(Errorf("read previous hak manifest: %w", data.error()));
  }
  auto m = decodeBuildManifest(*data);
  if (!m) return Fail(buildManifestParseError("previous hak manifest", path, m.error()));
  return std::optional<BuildManifest>(std::move(*m));
}

// ---------------------------------------------------------------- reuse

namespace {

// The previous entry of the entry's name when it equals the entry in all but
// the content hash (the optional flag is only compared through the hash).
const BuildManifestHAK* sameLayoutEntry(const std::optional<BuildManifest>& previous, const BuildManifestHAK& entry) {
  if (!previous) return nullptr;
  const BuildManifestHAK* old = nullptr;
  for (const auto& e : previous->HAKs) {
    if (e.Name == entry.Name) {
      old = &e;
      break;
    }
  }
  if (old == nullptr) return nullptr;
  if (old->Group != entry.Group || old->Priority != entry.Priority || old->MaxBytes != entry.MaxBytes ||
      old->SizeBytes != entry.SizeBytes || old->Assets != entry.Assets) {
    return nullptr;
  }
  return old;
}

}  // namespace

bool mayReuseHAK(const std::optional<BuildManifest>& previous, const BuildManifestHAK& entry) {
  return sameLayoutEntry(previous, entry) != nullptr;
}

base::Result<bool> reuseExistingHAK(const std::optional<BuildManifest>& previous, const std::string& archivePath,
                                    const BuildManifestHAK& entry, const base::HeldDir* build) {
  const BuildManifestHAK* old = sameLayoutEntry(previous, entry);
  if (old == nullptr || old->ContentHash != entry.ContentHash) return false;
  auto info = build != nullptr ? build->Stat(archivePath, true) : base::Stat(archivePath);
  if (!info) {
    if (base::IsNotExist(info.error())) return false;
    return Fail(Errorf("stat existing hak archive %s: %w", archivePath, info.error()));
  }
  // The writer produces exactly the planned size: a file of another size
  // (truncated, or put there by someone else) is written again.
  return info->is_regular() && info->size == entry.SizeBytes;
}

// ---------------------------------------------------------------- writing

namespace {

// Removes a file through the held build directory; a file that is already
// gone is fine. True when a file was removed.
base::Result<bool> removeFile(const base::HeldDir& build, const std::string& path) { return build.Remove(path); }

}  // namespace

base::Result<base::HeldDir> holdBuildDir(const project::Project& proj) {
  // The look at the project's places went by name: the folder held is
  // looked at again where it really is. A build folder whose link leads
  // out of the project is held where it leads, as one written outside is.
  auto held = project::HoldOutputFolder(proj, fp::Clean(proj.BuildDir()), /*may_lead_outside=*/true);
  if (!held) return Fail(Errorf("open build directory: %w", held.error()));
  return held;
}

ReplaceCheck::ReplaceCheck(std::function<base::Status(int, const std::string&)> check)
    : refused(std::make_shared<bool>(false)) {
  fn = [check = std::move(check), refused = refused](int fd, const std::string& path) {
    auto st = check(fd, path);
    *refused = !st;
    return st;
  };
}

base::Status removeLeftoverTemporary(const base::HeldDir& build, const std::string& archivePath) {
  const std::string tmp = archivePath + ".tmp";
  if (auto st = removeFile(build, tmp); !st) return Fail(Errorf("remove stale temporary hak %s: %w", tmp, st.error()));
  return {};
}

base::Status writeHAKArchive(const base::HeldDir& build, const std::string& archivePath,
                             std::vector<erf::Resource> resources, erf::PayloadDigests* digests,
                             const erf::BeforePublish& before_publish) {
  auto folder = build.FolderOf(archivePath, true);
  if (!folder) return Fail(Errorf("create hak archive dir: %w", folder.error()));
  // Only an archive of this kind is replaced: a file of the user's that
  // took the archive's name stays.
  const ReplaceCheck only(base::ReplacesOnlyHead("HAK archive", std::string(kHAKArchiveHead)));
  auto r = erf::WriteArchiveFile(archivePath, "HAK ", std::move(resources), 0644, digests, before_publish,
                                 folder->first.fd(), only.fn);
  if (r) return {};
  const base::Error& err = r.error().error;
  const std::string tmp = archivePath + ".tmp";
  switch (r.error().step) {
    case base::AtomicStep::RemoveStale: return Fail(Errorf("remove stale temporary hak %s: %w", tmp, err));
    case base::AtomicStep::Create:
      if (*only.refused) return Fail(err);
      return Fail(Errorf("create temporary hak archive %s: %w", tmp, err));
    case base::AtomicStep::Write: return Fail(Errorf("write hak archive: %w", err));
    case base::AtomicStep::Sync: return Fail(Errorf("sync hak archive: %w", err));
    case base::AtomicStep::Close: return Fail(Errorf("close hak archive: %w", err));
    case base::AtomicStep::Rename: break;
  }
  // The output and the cause: the temporary name is the writer's own.
  if (const int errnum = err.sys_errno(); errnum != 0) return Fail(base::Error::Sys("publish hak archive", archivePath, errnum));
  return Fail(Errorf("publish hak archive %s: %w", archivePath, err));
}

// ---------------------------------------------------------------- clean-up

namespace {

// The archives a manifest names.
std::vector<std::string> listedPaths(const project::Project& proj, const BuildManifest& m) {
  std::vector<std::string> out;
  out.reserve(m.HAKs.size());
  for (const auto& e : m.HAKs) out.push_back(proj.HAKArchivePath(e.Name));
  return out;
}

// The archives the current manifest names, or nothing when there is no
// manifest.
base::Result<std::optional<std::vector<std::string>>> listedHAKPaths(const project::Project& proj,
                                                                     const base::HeldDir* build) {
  const std::string path = proj.HAKManifestPath();
  auto data = build != nullptr ? build->Read(path) : base::ReadFile(path);
  if (!data) {
    if (base::IsNotExist(data.error())) return std::optional<std::vector<std::string>>{};
    return Fail(Errorf("read hak manifest: %w", data.error()));
  }
  auto m = decodeBuildManifest(*data);
  if (!m) return Fail(buildManifestParseError("hak manifest", path, m.error()));
  return std::optional(listedPaths(proj, *m));
}

// The "*.hak" files directly in the build directory but the top package HAK,
// sorted by path, that `keep` accepts.
base::Result<std::vector<std::string>> buildDirHAKs(const project::Project& proj, const base::HeldDir* build,
                                                    const std::function<bool(const std::string&)>& keep) {
  const std::string buildDir = proj.BuildDir();
  auto entries = build != nullptr ? base::ReadDirSortedIn(build->fd(), buildDir) : base::ReadDirSorted(buildDir);
  std::vector<std::string> out;
  if (!entries) {
    // No build directory yet: nothing was generated.
    if (base::IsNotExist(entries.error())) return out;
    return Fail(Errorf("scan hak archives: %w", entries.error()));
  }
  const std::string packageHAK = proj.TopDataPackageHAKName();
  for (const auto& e : *entries) {
    if (e.is_dir() || !e.name.ends_with(".hak") || e.name == packageHAK) continue;
    std::string path = fp::Join(buildDir, e.name);
    if (keep(path)) out.push_back(std::move(path));
  }
  return out;
}

// True when `path` (clean) is an archive path this project's configuration
// produces: a configured group's archive, alone or numbered as a chunk
// ("<group>_NN", two or more digits), or, with no group configured, the
// module-named archive.
bool configuredArchivePath(const project::Project& proj, const std::string& path) {
  if (proj.Config->HAKs.empty()) return fp::Clean(proj.HAKArchivePath(proj.EffectiveConfig().Module.ResRef)) == path;
  for (const auto& g : proj.Config->HAKs) {
    if (fp::Clean(proj.HAKArchivePath(g.Name)) == path) return true;
    if (project::SplitPartPaths(proj, g.Name).Matches(path, false)) return true;
  }
  return false;
}

// What a clean-up may remove: the archives the current manifest names, or,
// with no manifest, the build directory's archives that this project's
// configuration could have produced. A build directory may be shared (a
// game's hak folder): archives of other origins are never touched.
// `current`, when given, is the manifest on disk (nothing when there is
// none), known to the caller: it is not read again.
base::Result<std::vector<std::string>> cleanupCandidates(const project::Project& proj, const base::HeldDir& build,
                                                         const std::optional<BuildManifest>* current = nullptr) {
  if (current != nullptr && *current) return listedPaths(proj, **current);
  if (current == nullptr) {
    auto listed = listedHAKPaths(proj, &build);
    if (!listed) return Fail(listed.error());
    if (*listed) return std::move(**listed);
  }
  return buildDirHAKs(proj, &build,
                      [&](const std::string& path) { return configuredArchivePath(proj, fp::Clean(path)); });
}

}  // namespace

base::Result<std::vector<std::string>> manifestHAKPaths(const project::Project& proj, const base::HeldDir* build) {
  auto listed = listedHAKPaths(proj, build);
  if (!listed) return Fail(listed.error());
  if (*listed) return std::move(**listed);
  return buildDirHAKs(proj, build, [](const std::string&) { return true; });
}

namespace {

// Clean-up only ever removes files inside the build directory, whatever an
// archive-name template or a manifest says, and never one another output
// of the build writes (the top package that took a former HAK's name): that
// one is left, and told with the setting that writes it. Each removed file
// is reported.
base::Status removeGenerated(const project::Project& proj, const base::HeldDir& build, const std::string& path,
                             std::string_view what, const RemovedFunc& removed) {
  const std::vector<project::BuildOutput> others = project::OtherBuildOutputs(proj);
  if (const auto* other = project::OutputAt(others, path)) {
    if (removed && build.Stat(path, false)) removed(path, other->Producer);
    return {};
  }
  const std::string dir = fp::Clean(proj.BuildDir());
  const std::string clean = fp::Clean(path);
  const bool inside = dir == "/" ? clean.size() > 1 && clean.starts_with("/")
                                 : clean.size() > dir.size() + 1 && clean.starts_with(dir + "/");
  if (!inside) return Fail(Errorf("refusing to remove %s %s outside the build directory %s", what, path, dir));
  auto gone = removeFile(build, path);
  if (!gone) {
    // The cause alone: the path is named once.
    if (const int err = gone.error().sys_errno(); err != 0) {
      return Fail(base::Error::Sys(base::Sprintf("remove %s", what), path, err));
    }
    return Fail(Errorf("remove %s %s: %w", what, path, gone.error()));
  }
  if (*gone && removed) removed(path, "");
  return {};
}

// The archive named after the module, which a project without haks[]
// builds, goes whenever the build does not plan it (`planned`: clean
// paths; null: nothing planned), but never when another output of the
// build writes that file (a top package named after the module): that one
// is left without a word, as no build may have made it a HAK.
base::Status removeLegacyArchive(const project::Project& proj, const base::HeldDir& build,
                                 const std::set<std::string>* planned, const RemovedFunc& removed) {
  const std::string legacy = proj.HAKArchivePath(proj.EffectiveConfig().Module.ResRef);
  if (planned != nullptr && planned->contains(fp::Clean(legacy))) return {};
  if (project::OutputAt(project::OtherBuildOutputs(proj), legacy) != nullptr) return {};
  return removeGenerated(proj, build, legacy, "legacy generated hak", removed);
}

// The clean-up candidates (and, with `recorded`, the archives the stale
// record lists) that the plan of `plannedNames` does not produce, each once,
// in that order; `planned` receives the planned paths.
base::Result<std::vector<std::string>> staleCandidates(const project::Project& proj, const base::HeldDir& build,
                                                       const std::optional<BuildManifest>* current,
                                                       const std::set<std::string>& plannedNames, bool recorded,
                                                       std::set<std::string>& planned) {
  auto paths = cleanupCandidates(proj, build, current);
  if (!paths) return Fail(paths.error());
  if (recorded) {
    for (std::string& p : loadStaleHAKRecord(proj, build)) paths->push_back(std::move(p));
  }
  for (const auto& n : plannedNames) planned.insert(fp::Clean(proj.HAKArchivePath(n)));
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& p : *paths) {
    const std::string clean = fp::Clean(p);
    if (planned.contains(clean) || !seen.insert(clean).second) continue;
    out.push_back(std::move(p));
  }
  return out;
}

base::Status removeStale(const project::Project& proj, const base::HeldDir& build,
                         const std::optional<BuildManifest>* current,
                         const std::set<std::string>& plannedNames, const RemovedFunc& removed) {
  std::set<std::string> planned;
  auto paths = staleCandidates(proj, build, current, plannedNames, true, planned);
  if (!paths) return Fail(paths.error());
  for (const auto& p : *paths) {
    if (auto st = removeGenerated(proj, build, p, "stale generated hak", removed); !st) return st;
  }
  if (auto st = removeLegacyArchive(proj, build, &planned, removed); !st) return st;
  // Every archive it listed is gone now.
  if (auto st = removeFile(build, staleHAKRecordPath(proj)); !st) {
    return Fail(Errorf("remove stale hak record: %w", st.error()));
  }
  return {};
}

// The record's JSON: {"haks": [build-relative paths]}, sorted.
std::string encodeStaleHAKRecord(const std::set<std::string>& rels) {
  std::string out;
  jsonio::Writer w(out, 2);
  w.BeginObject();
  w.Key("haks");
  writeStrings(w, std::vector<std::string>(rels.begin(), rels.end()));
  w.EndObject();
  out.push_back('\n');
  return out;
}

// The build-relative paths the record lists; none when it is missing or
// does not decode (`why`, when given, then says why it does not).
std::set<std::string> staleHAKRecordRels(const project::Project& proj, const base::HeldDir& build,
                                         std::string* why = nullptr) {
  std::set<std::string> rels;
  auto text = build.Read(staleHAKRecordPath(proj));
  if (!text || text->empty()) return rels;
  auto doc = jsonio::Parse(*text);
  const Json* haks = doc && doc->is_object() ? jsonio::Member(*doc, "haks") : nullptr;
  if (haks == nullptr || !haks->is_array()) {
    if (why != nullptr) *why = doc ? "it has no \"haks\" list" : doc.error().text();
    return rels;
  }
  for (const auto& v : *haks) {
    if (!v.is_string()) continue;
    const std::string rel = fp::Clean(v.get<std::string>());
    if (rel.empty() || rel == "." || rel == ".." || rel.starts_with("../") || fp::IsAbs(rel)) continue;
    rels.insert(rel);
  }
  return rels;
}

}  // namespace

std::string staleHAKRecordPath(const project::Project& proj) {
  return fp::Join(proj.BuildDir(), std::string(kStaleHAKRecordName));
}

std::optional<std::string> staleHAKRecordWarning(const project::Project& proj, const base::HeldDir& build) {
  std::string why;
  staleHAKRecordRels(proj, build, &why);
  if (why.empty()) return std::nullopt;
  return base::Sprintf("warning: %s is no stale HAK record (%s); taken as none", staleHAKRecordPath(proj), why);
}

std::vector<std::string> loadStaleHAKRecord(const project::Project& proj, const base::HeldDir& build) {
  std::vector<std::string> out;
  for (const auto& rel : staleHAKRecordRels(proj, build)) out.push_back(fp::Join(proj.BuildDir(), rel));
  return out;
}

base::Status rememberStaleHAKs(const project::Project& proj, const base::HeldDir& build,
                               const std::vector<std::string>& paths) {
  const std::set<std::string> before = staleHAKRecordRels(proj, build);
  std::set<std::string> rels = before;
  for (const auto& p : paths) {
    const auto rel = build.RelOf(p);
    if (!rel || *rel == ".") continue;
    if (auto info = build.Stat(p, false); !info || info->is_dir()) continue;
    rels.insert(*rel);
  }
  if (rels == before) return {};
  const std::string path = staleHAKRecordPath(proj);
  if (auto st = build.WriteAtomic(path, encodeStaleHAKRecord(rels), base::AtomicOptions{.mode = 0644}); !st) {
    return Fail(Errorf("write stale hak record: %w", st.error()));
  }
  return {};
}

base::Status rememberStaleGeneratedHAKs(const project::Project& proj, const base::HeldDir& build,
                                        const std::optional<BuildManifest>& current,
                                        const std::set<std::string>& plannedNames) {
  std::set<std::string> planned;
  auto paths = staleCandidates(proj, build, &current, plannedNames, false, planned);
  if (!paths) return Fail(paths.error());
  // Those another output writes are never removed: nothing to remember.
  const std::vector<project::BuildOutput> others = project::OtherBuildOutputs(proj);
  std::erase_if(*paths, [&](const std::string& p) { return project::OutputAt(others, p) != nullptr; });
  return rememberStaleHAKs(proj, build, *paths);
}

base::Status cleanupStaleGeneratedHAKs(const project::Project& proj, const base::HeldDir& build,
                                       const std::set<std::string>& plannedNames, const RemovedFunc& removed) {
  return removeStale(proj, build, nullptr, plannedNames, removed);
}

base::Status cleanupStaleGeneratedHAKs(const project::Project& proj, const base::HeldDir& build,
                                       const std::optional<BuildManifest>& current,
                                       const std::set<std::string>& plannedNames, const RemovedFunc& removed) {
  return removeStale(proj, build, &current, plannedNames, removed);
}

base::Status removeGeneratedHAKArchives(const project::Project& proj, const base::HeldDir& build,
                                        const std::vector<std::string>& names, const RemovedFunc& removed) {
  for (const auto& name : names) {
    const std::string path = proj.HAKArchivePath(name);
    if (auto st = removeGenerated(proj, build, path, "previous generated hak", removed); !st) return st;
  }
  return {};
}

base::Status cleanupGeneratedHAKs(const project::Project& proj, const base::HeldDir& build,
                                  const RemovedFunc& removed) {
  auto paths = cleanupCandidates(proj, build);
  if (!paths) return Fail(paths.error());
  for (const auto& p : *paths) {
    if (auto st = removeGenerated(proj, build, p, "previous generated hak", removed); !st) return st;
  }
  if (auto st = removeLegacyArchive(proj, build, nullptr, removed); !st) return st;
  // Only a file the build can show it wrote goes: one of the manifest's shape.
  const std::string manifest = proj.HAKManifestPath();
  if (auto text = build.Read(manifest); text && !text->empty()) {
    if (auto shape = checkBuildManifestShape(*text); !shape) {
      return Fail(Errorf("remove previous hak manifest: %s is no HAK manifest (%w); refusing to remove it", manifest,
                         shape.error()));
    }
  }
  if (auto st = removeFile(build, manifest); !st) {
    return Fail(Errorf("remove previous hak manifest: %w", st.error()));
  }
  return {};
}

}  // namespace kilncraft::pipeline
