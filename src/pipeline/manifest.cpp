// The HAK manifest, archive reuse, archive writing and clean-up.
#include "pipeline/manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <span>

#include <nlohmann/json.hpp>

#include "base/cancel.hpp"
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

namespace {

// What stands at a record's name and is no file of its own: a folder, a
// link (a held folder's read does not follow one), a FIFO or a device.
bool noFileThere(const base::Error& err) {
  const int errnum = err.sys_errno();
  return err.Is(base::ErrNotRegular()) || errnum == EISDIR || errnum == ELOOP;
}

}  // namespace

base::Error readError(std::string_view context, const base::Error& err, const std::optional<std::string>& hint) {
  if (!hint) return Errorf("%s: %w", context, err);
  return Errorf("%s: %w\n%s", context, err, *hint);
}

std::string outputPlaceHint(std::string_view who, std::string_view setting) {
  return base::OutputPlaceHint(who, "the build folder", setting);
}

std::string buildManifestPlaceHint() {
  return "hint: the HAK build keeps its manifest at that name; move what stands there out of the build folder "
         "(the next build then plans the HAKs afresh), or point outputs.hak_manifest at a name of its own";
}

std::optional<std::string> buildManifestReadHint(const base::Error& err) {
  if (!noFileThere(err)) return std::nullopt;
  return buildManifestPlaceHint();
}

std::optional<std::string> staleHAKRecordReadHint(const base::Error& err) {
  if (!noFileThere(err)) return std::nullopt;
  return "hint: the build keeps its record of the HAK archives still to remove at that name; move what stands "
         "there out of the build folder";
}

namespace {

// The build's HAK manifest at `path` (through `build` when held), named
// `what` in its errors; nothing when there is none.
base::Result<std::optional<BuildManifest>> readBuildManifestAt(const std::string& path, const base::HeldDir* build,
                                                               std::string_view what) {
  auto data = build != nullptr ? build->Read(path) : base::ReadFile(path);
  if (!data) {
    if (base::IsNotExist(data.error())) return std::optional<BuildManifest>{};
    return Fail(readError("read " + std::string(what), data.error(), buildManifestReadHint(data.error())));
  }
  auto m = decodeBuildManifest(*data);
  if (!m) return Fail(buildManifestParseError(what, path, m.error()));
  return std::optional<BuildManifest>(std::move(*m));
}

}  // namespace

base::Result<std::optional<BuildManifest>> loadPreviousBuildManifest(const std::string& path,
                                                                     const base::HeldDir* build) {
  return readBuildManifestAt(path, build, "previous hak manifest");
}

bool buildManifestUnreadable(const base::Error& err) {
  return err.sys_errno() != 0 || err.Is(base::ErrNotRegular());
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

BeforePublishStep::BeforePublishStep(erf::BeforePublish step)
    : failed(std::make_shared<std::optional<base::Error>>()) {
  fn = [step = std::move(step), failed = failed]() -> base::Status {
    if (!step) return {};
    auto st = step();
    if (!st) *failed = st.error();
    return st;
  };
}

base::Status removeLeftoverTemporary(const base::HeldDir& build, const std::string& archivePath) {
  const std::string tmp = archivePath + ".tmp";
  if (auto st = removeFile(build, tmp); !st) {
    // A folder there is named as every atomic replacement names it.
    if (st.error().sys_errno() == EISDIR) return Fail(base::TempRemovalFailure(tmp, EISDIR));
    return Fail(Errorf("remove stale temporary hak %s: %w", tmp, st.error()));
  }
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
  const BeforePublishStep before(before_publish);
  auto r = erf::WriteArchiveFile(archivePath, "HAK ", std::move(resources), 0644, digests, before.fn,
                                 folder->first.fd(), only.fn);
  if (r) return {};
  if (*before.failed) return Fail(**before.failed);
  const base::Error& err = r.error().error;
  const std::string tmp = archivePath + ".tmp";
  switch (r.error().step) {
    case base::AtomicStep::RemoveStale: return Fail(err);  // "remove TMP: ...", as every replacement says it
    case base::AtomicStep::Create:
      if (*only.refused) {
        return Fail(Errorf("%w\n%s", err, outputPlaceHint("HAK build writes an archive", "outputs.hak_archive")));
      }
      return Fail(Errorf("create temporary hak archive %s: %w", tmp, err));
    case base::AtomicStep::Write: return Fail(Errorf("write hak archive: %w", err));
    case base::AtomicStep::Sync: return Fail(Errorf("sync hak archive: %w", err));
    case base::AtomicStep::Close: return Fail(Errorf("close hak archive: %w", err));
    case base::AtomicStep::Rename: break;
  }
  return Fail(publishFailure("hak archive", archivePath, err));
}

base::Error publishFailure(std::string_view what, const std::string& path, const base::Error& err) {
  // The output and the cause: the temporary name is the writer's own.
  const std::string op = "publish " + std::string(what);
  if (err.Is(base::ErrCancelled())) return Errorf("%s %s: %w", op, path, base::ErrCancelled());
  if (const int errnum = err.sys_errno(); errnum != 0) return base::Error::Sys(op, path, errnum);
  return Errorf("%s %s: %w", op, path, err);
}

// ---------------------------------------------------------------- clean-up

std::vector<std::string> listedPaths(const project::Project& proj, const BuildManifest& m) {
  std::vector<std::string> out;
  out.reserve(m.HAKs.size());
  for (const auto& e : m.HAKs) out.push_back(proj.HAKArchivePath(e.Name));
  return out;
}

namespace {

// The archives the current manifest names, or nothing when there is no
// manifest.
base::Result<std::optional<std::vector<std::string>>> listedHAKPaths(const project::Project& proj,
                                                                     const base::HeldDir* build) {
  auto m = readBuildManifestAt(proj.HAKManifestPath(), build, "hak manifest");
  if (!m) return Fail(m.error());
  if (!*m) return std::optional<std::vector<std::string>>{};
  return std::optional(listedPaths(proj, **m));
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

// What became of a file a clean-up would remove.
struct removal {
  bool removed = false;  // it was removed (false: it was gone already, or kept)
  std::string kept;      // why the file there stays; "" when it does not
};

// Removes the file at `path` (below the held build directory) when it is a
// HAK archive: a regular file, reached from the build directory without
// following a link, that begins with kHAKArchiveHead, removed only while
// its name still leads to the file looked at, and when `mayRemove` (asked
// once the file is known to be one) agrees. Anything else stays and says
// why; a file (or a folder on its way) that is not there is gone already.
// Errors are said as "remove WHAT PATH: ...".
base::Result<removal> removeHAKArchive(const base::HeldDir& build, const std::string& path, std::string_view what,
                                       const std::function<bool()>& mayRemove) {
  const std::string shown = fp::Clean(path);
  const auto fail = [&](const base::Error& err) { return Fail(Errorf("remove %s %s: %w", what, shown, err)); };
  const std::string rel = build.RelOf(shown).value_or(".");
  auto dir = base::OpenFolderBelow(build.fd(), build.path(), fp::Dir(rel), /*create=*/false);
  if (!dir) {
    const int err = dir.error().sys_errno();
    if (err == ENOENT) return removal{};
    if (err == ELOOP || err == ENOTDIR) return removal{false, "a folder on its way is a symbolic link, or no folder"};
    return fail(dir.error());
  }
  const std::string name = fp::Base(rel);
  base::FileInfo info;
  auto fd = base::OpenRegularFileIn(dir->get(), name, shown, &info, /*follow_link=*/false);
  if (!fd) {
    const base::Error& err = fd.error();
    if (base::IsNotExist(err)) return removal{};
    if (err.sys_errno() == ELOOP) return removal{false, "it is a symbolic link"};
    if (err.sys_errno() == EISDIR) return removal{false, "it is a directory"};
    if (err.Is(base::ErrNotRegular())) return removal{false, "it is not a regular file"};
    return fail(err);
  }
  std::string head(kHAKArchiveHead.size(), '\0');
  auto n = base::ReadUpTo(fd->get(), shown, std::span<char>(head.data(), head.size()));
  if (!n) return fail(n.error());
  head.resize(*n);
  if (head != kHAKArchiveHead) {
    return removal{false, base::Sprintf("it is no HAK archive (it begins with %q, not %q)", head, kHAKArchiveHead)};
  }
  if (!mayRemove()) return removal{};
  struct stat st {};
  if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return removal{};
    return fail(base::Error::Sys("lstat", shown, errno));
  }
  if (base::FileID{st.st_dev, st.st_ino} != info.id) return removal{false, "it was replaced while it was looked at"};
  if (::unlinkat(dir->get(), name.c_str(), 0) != 0) {
    if (errno == ENOENT) return removal{};
    // The cause alone: the path is named once.
    return Fail(base::Error::Sys(base::Sprintf("remove %s", what), shown, errno));
  }
  return removal{true, ""};
}

// The warning naming a file a clean-up keeps.
std::string keptLine(const std::string& path, std::string_view why) {
  return base::Sprintf("warning: %s is kept, not removed: %s", base::ShownName(fp::Clean(path)), why);
}

void say(const WarnFunc& warn, const std::string& line) {
  if (warn) warn(line);
}

// What the removals of one clean-up share: where they go, whom they tell,
// and the other outputs of the build, looked up once.
struct cleanupRun {
  cleanupRun(const project::Project& p, const base::HeldDir& b, const RemovedFunc& r, const WarnFunc& w)
      : proj(p), build(b), removed(r), warn(w), others(project::OtherBuildOutputs(p)) {}
  const project::Project& proj;
  const base::HeldDir& build;
  const RemovedFunc& removed;
  const WarnFunc& warn;
  const std::vector<project::BuildOutput> others;
};

// Clean-up only ever removes HAK archives inside the build directory,
// whatever an archive-name template or a manifest says, and never one
// another output of the build writes (the top package that took a former
// HAK's name): that one is left, and told with the setting that writes it
// (asked only of a HAK archive there: the look costs more). Each removed
// file is reported; each kept one named to `warn`.
base::Status removeGenerated(const cleanupRun& run, const std::string& path, std::string_view what) {
  const auto& [proj, build, removed, warn, others] = run;
  const std::string dir = fp::Clean(proj.BuildDir());
  const std::string clean = fp::Clean(path);
  const bool inside = dir == "/" ? clean.size() > 1 && clean.starts_with("/")
                                 : clean.size() > dir.size() + 1 && clean.starts_with(dir + "/");
  if (!inside) {
    if (project::OutputAt(others, path) != nullptr) return {};
    return Fail(Errorf("refusing to remove %s %s outside the build directory %s", what, path, dir));
  }
  auto gone = removeHAKArchive(build, path, what, [&] {
    const auto* other = project::OutputAt(others, path);
    if (other != nullptr && removed) removed(path, other->Producer);
    return other == nullptr;
  });
  if (!gone) return Fail(gone.error());
  if (!gone->kept.empty()) {
    say(warn, keptLine(path, gone->kept));
    return {};
  }
  if (gone->removed && removed) removed(path, "");
  return {};
}

// The archives a run writes: by clean path, and by the key that folds case
// (project::OutputPathKey), under which a file system that ignores case
// takes a twin for the archive itself.
class plannedArchives {
 public:
  plannedArchives(const project::Project& proj, const std::set<std::string>& names) {
    for (const auto& n : names) {
      const std::string clean = fp::Clean(proj.HAKArchivePath(n));
      paths_.insert(clean);
      keys_.try_emplace(project::OutputPathKey(clean), clean);
    }
  }
  bool contains(const std::string& clean) const { return paths_.contains(clean); }
  // Why `clean`, which the run does not write, must stay all the same: it
  // differs only in case from an archive the run writes.
  std::optional<std::string> twinOf(const std::string& clean) const {
    const auto it = keys_.find(project::OutputPathKey(clean));
    if (it == keys_.end() || paths_.contains(clean)) return std::nullopt;
    return base::Sprintf("it differs only in case from %s, which this build writes", base::ShownName(it->second));
  }

 private:
  std::set<std::string> paths_;
  std::map<std::string, std::string> keys_;
};

// The archive named after the module, which a project without haks[]
// builds, goes whenever the build does not plan it (`planned`: null when
// nothing is planned), but never when another output of the build writes
// that file (a top package named after the module): that one is left
// without a word, as no build may have made it a HAK.
base::Status removeLegacyArchive(const cleanupRun& run, const plannedArchives* planned) {
  const auto& [proj, build, removed, warn, others] = run;
  const std::string legacy = proj.HAKArchivePath(proj.EffectiveConfig().Module.ResRef);
  if (planned != nullptr) {
    if (planned->contains(fp::Clean(legacy))) return {};
    if (auto twin = planned->twinOf(fp::Clean(legacy))) {
      if (build.Stat(legacy, false)) say(warn, keptLine(legacy, *twin));
      return {};
    }
  }
  if (project::OutputAt(others, legacy) != nullptr) return {};
  return removeGenerated(run, legacy, "legacy generated hak");
}

constexpr std::string_view kNameMarker = "\x01";

// True when `clean` is a path outputs.hak_archive gives some HAK name: a
// file the HAK step writes (with the default template, "<name>.hak"
// directly in the build folder).
bool archiveNamePath(const project::Project& proj, const std::string& clean) {
  const std::string marked = fp::Clean(proj.HAKArchivePath(kNameMarker));
  const size_t at = marked.find(kNameMarker);
  if (at == std::string::npos || marked.find(kNameMarker, at + 1) != std::string::npos) return false;
  const std::string_view prefix = std::string_view(marked).substr(0, at);
  const std::string_view suffix = std::string_view(marked).substr(at + kNameMarker.size());
  if (clean.size() <= prefix.size() + suffix.size() || !clean.starts_with(prefix) || !clean.ends_with(suffix)) {
    return false;
  }
  const std::string name = clean.substr(prefix.size(), clean.size() - prefix.size() - suffix.size());
  return checkHAKName(name) && fp::Clean(proj.HAKArchivePath(name)) == clean;
}

// One archive a clean-up considers, and why it stays without a look at the
// file, when it does.
struct candidate {
  std::string path;
  std::string kept;
  // A recorded entry the build cannot have written: `kept` is the whole
  // warning, said whether or not a file is there.
  bool named = false;
};

// The clean-up candidates (and the archives of `recorded`, the stale
// record's entries) that the plan does not produce, each once, in that
// order. A recorded entry that is no name the HAK step writes, and a twin of
// a planned archive, come with why they stay.
base::Result<std::vector<candidate>> staleCandidates(const project::Project& proj, const base::HeldDir& build,
                                                     const std::optional<BuildManifest>* current,
                                                     const plannedArchives& planned,
                                                     const std::vector<std::string>* recorded) {
  auto paths = cleanupCandidates(proj, build, current);
  if (!paths) return Fail(paths.error());
  std::vector<candidate> out;
  std::set<std::string> seen;
  const auto consider = [&](const std::string& p, bool fromRecord) {
    const std::string clean = fp::Clean(p);
    if (planned.contains(clean) || !seen.insert(clean).second) return;
    candidate c{p, ""};
    if (fromRecord && !archiveNamePath(proj, clean)) {
      c.named = true;
      c.kept = base::Sprintf("warning: the stale HAK record %s lists %s, where the HAK step writes no archive "
                             "(outputs.hak_archive %q); it is left as it is",
                             staleHAKRecordPath(proj), base::ShownName(clean),
                             proj.EffectiveConfig().Outputs.HAKArchive);
    } else if (auto twin = planned.twinOf(clean)) {
      c.kept = std::move(*twin);
    }
    out.push_back(std::move(c));
  };
  for (const auto& p : *paths) consider(p, false);
  if (recorded != nullptr) {
    for (const auto& p : *recorded) consider(p, true);
  }
  return out;
}

// ---------------------------------------------------------------- the stale record

// The stale HAK record as read.
struct staleRecord {
  bool exists = false;
  std::set<std::string> entries;  // cleaned, as listed (relative to the build directory, or absolute)
  std::string undecodable;        // why it does not decode; "" when it does, or is missing or empty
};

// Why `text` is no stale HAK record, or nothing when it is one (its
// entries then in `entries`). An entry holding a NUL or a line break is no
// name the build writes: the whole record is as none.
std::optional<std::string> decodeStaleRecord(std::string_view text, std::set<std::string>& entries) {
  auto doc = jsonio::Parse(text);
  if (!doc) return doc.error().text();
  const Json* haks = doc->is_object() ? jsonio::Member(*doc, "haks") : nullptr;
  if (haks == nullptr || !haks->is_array()) return std::string("it has no \"haks\" list");
  for (size_t i = 0; i < haks->size(); ++i) {
    const Json& v = (*haks)[i];
    if (!v.is_string()) return base::Sprintf("its entry %d is not a string", i);
    const std::string e = v.get<std::string>();
    if (e.find('\0') != std::string::npos) return base::Sprintf("its entry %q holds a NUL byte", e);
    if (e.find_first_of("\n\r") != std::string::npos) return base::Sprintf("its entry %q holds a line break", e);
    entries.insert(fp::Clean(e));
  }
  return std::nullopt;
}

// The record at its name in the build directory, read through it; one that
// does not decode is named to `warn` and taken as none. A read error (what
// stands there being no file among them) is one.
base::Result<staleRecord> readStaleRecord(const project::Project& proj, const base::HeldDir& build,
                                          const WarnFunc& warn) {
  const std::string path = staleHAKRecordPath(proj);
  staleRecord out;
  auto text = build.Read(path);
  if (!text) {
    if (base::IsNotExist(text.error())) return out;
    return Fail(readError("read stale hak record", text.error(), staleHAKRecordReadHint(text.error())));
  }
  out.exists = true;
  if (text->empty()) return out;
  if (auto why = decodeStaleRecord(*text, out.entries)) {
    out.entries.clear();
    out.undecodable = std::move(*why);
    say(warn, base::Sprintf("warning: %s is no stale HAK record (%s); taken as none", path, out.undecodable));
  }
  return out;
}

// The record's JSON: {"haks": [entries]}, sorted.
std::string encodeStaleHAKRecord(const std::set<std::string>& entries) {
  std::string out;
  jsonio::Writer w(out, 2);
  w.BeginObject();
  w.Key("haks");
  writeStrings(w, std::vector<std::string>(entries.begin(), entries.end()));
  w.EndObject();
  out.push_back('\n');
  return out;
}

// The record now listing `entries`, written when that changes what was read
// (`was`): an undecodable one is replaced, and a record left with no entry
// is removed.
base::Status storeStaleRecord(const project::Project& proj, const base::HeldDir& build, const staleRecord& was,
                              const std::set<std::string>& entries) {
  if (entries == was.entries && was.undecodable.empty() && (was.exists || entries.empty())) return {};
  const std::string path = staleHAKRecordPath(proj);
  if (entries.empty()) {
    if (auto st = build.Remove(path); !st) return Fail(Errorf("remove stale hak record: %w", st.error()));
    return {};
  }
  if (auto st = build.WriteAtomic(path, encodeStaleHAKRecord(entries), base::AtomicOptions{.mode = 0644}); !st) {
    return Fail(Errorf("write stale hak record: %w", st.error()));
  }
  return {};
}

// The record entry of `path`, below the build directory: nothing for a path
// elsewhere, or the folder itself.
std::optional<std::string> recordEntry(const base::HeldDir& build, const std::string& path) {
  auto rel = build.RelOf(path);
  if (!rel || *rel == ".") return std::nullopt;
  return rel;
}

// The record read, its entries changed by `edit`, and stored again
// (written only when that changes it).
base::Status editStaleRecord(const project::Project& proj, const base::HeldDir& build, const WarnFunc& warn,
                             const std::function<void(std::set<std::string>&)>& edit) {
  auto was = readStaleRecord(proj, build, warn);
  if (!was) return Fail(was.error());
  std::set<std::string> entries = was->entries;
  edit(entries);
  return storeStaleRecord(proj, build, *was, entries);
}

// `paths` added to the record; with `existing`, only those that are files
// (not folders) there now.
base::Status addToStaleRecord(const project::Project& proj, const base::HeldDir& build,
                              const std::vector<std::string>& paths, bool existing, const WarnFunc& warn) {
  return editStaleRecord(proj, build, warn, [&](std::set<std::string>& entries) {
    for (const auto& p : paths) {
      const auto entry = recordEntry(build, p);
      if (!entry) continue;
      if (existing) {
        if (auto info = build.Stat(p, false); !info || info->is_dir()) continue;
      }
      entries.insert(*entry);
    }
  });
}

base::Status removeStale(const project::Project& proj, const base::HeldDir& build,
                         const std::optional<BuildManifest>* current, const std::set<std::string>& plannedNames,
                         const RemovedFunc& removed, const WarnFunc& warn) {
  auto recorded = loadStaleHAKRecord(proj, build, warn);
  if (!recorded) return Fail(recorded.error());
  const plannedArchives planned(proj, plannedNames);
  auto paths = staleCandidates(proj, build, current, planned, &*recorded);
  if (!paths) return Fail(paths.error());
  const cleanupRun run(proj, build, removed, warn);
  for (const auto& c : *paths) {
    if (!c.kept.empty()) {
      if (c.named) {
        say(warn, c.kept);
      } else if (build.Stat(c.path, false)) {
        say(warn, keptLine(c.path, c.kept));
      }
      continue;
    }
    if (auto st = removeGenerated(run, c.path, "stale generated hak"); !st) return st;
  }
  if (auto st = removeLegacyArchive(run, &planned); !st) return st;
  // Every archive it listed is gone now, or kept as none of the build's.
  if (auto st = build.Remove(staleHAKRecordPath(proj)); !st) {
    return Fail(Errorf("remove stale hak record: %w", st.error()));
  }
  return {};
}

}  // namespace

std::string staleHAKRecordPath(const project::Project& proj) {
  return fp::Join(proj.BuildDir(), std::string(kStaleHAKRecordName));
}

base::Result<std::vector<std::string>> loadStaleHAKRecord(const project::Project& proj, const base::HeldDir& build,
                                                          const WarnFunc& warn) {
  auto record = readStaleRecord(proj, build, warn);
  if (!record) return Fail(record.error());
  std::vector<std::string> out;
  for (const auto& e : record->entries) out.push_back(fp::IsAbs(e) ? e : fp::Join(proj.BuildDir(), e));
  return out;
}

base::Status rememberStaleHAKs(const project::Project& proj, const base::HeldDir& build,
                               const std::vector<std::string>& paths, const WarnFunc& warn) {
  return addToStaleRecord(proj, build, paths, /*existing=*/true, warn);
}

base::Status forgetStaleHAKs(const project::Project& proj, const base::HeldDir& build,
                             const std::vector<std::string>& paths, const WarnFunc& warn) {
  if (paths.empty()) return {};
  return editStaleRecord(proj, build, warn, [&](std::set<std::string>& entries) {
    for (const auto& p : paths) {
      if (const auto entry = recordEntry(build, p)) entries.erase(*entry);
    }
  });
}

base::Status rememberStaleGeneratedHAKs(const project::Project& proj, const base::HeldDir& build,
                                        const std::optional<BuildManifest>& current,
                                        const std::set<std::string>& plannedNames, const WarnFunc& warn) {
  const plannedArchives planned(proj, plannedNames);
  auto candidates = staleCandidates(proj, build, &current, planned, nullptr);
  if (!candidates) return Fail(candidates.error());
  // Those another output writes, and twins of planned archives, are never
  // removed: nothing to remember.
  const std::vector<project::BuildOutput> others = project::OtherBuildOutputs(proj);
  std::vector<std::string> paths;
  for (auto& c : *candidates) {
    if (c.kept.empty() && project::OutputAt(others, c.path) == nullptr) paths.push_back(std::move(c.path));
  }
  return rememberStaleHAKs(proj, build, paths, warn);
}

base::Result<std::vector<std::string>> rememberUnlistedHAKs(const project::Project& proj, const base::HeldDir& build,
                                                            const std::optional<BuildManifest>& current,
                                                            const std::vector<std::string>& paths,
                                                            const WarnFunc& warn) {
  std::set<std::string> listed;
  if (current) {
    for (const auto& p : listedPaths(proj, *current)) listed.insert(fp::Clean(p));
  }
  std::vector<std::string> unlisted;
  for (const auto& p : paths) {
    if (!listed.contains(fp::Clean(p))) unlisted.push_back(p);
  }
  if (unlisted.empty()) return unlisted;
  if (auto st = addToStaleRecord(proj, build, unlisted, /*existing=*/false, warn); !st) return Fail(st.error());
  return unlisted;
}

base::Status cleanupStaleGeneratedHAKs(const project::Project& proj, const base::HeldDir& build,
                                       const std::set<std::string>& plannedNames, const RemovedFunc& removed,
                                       const WarnFunc& warn) {
  return removeStale(proj, build, nullptr, plannedNames, removed, warn);
}

base::Status cleanupStaleGeneratedHAKs(const project::Project& proj, const base::HeldDir& build,
                                       const std::optional<BuildManifest>& current,
                                       const std::set<std::string>& plannedNames, const RemovedFunc& removed,
                                       const WarnFunc& warn) {
  return removeStale(proj, build, &current, plannedNames, removed, warn);
}

base::Status removeGeneratedHAKArchives(const project::Project& proj, const base::HeldDir& build,
                                        const std::vector<std::string>& names, const RemovedFunc& removed,
                                        const WarnFunc& warn) {
  const cleanupRun run(proj, build, removed, warn);
  for (const auto& name : names) {
    if (auto st = removeGenerated(run, proj.HAKArchivePath(name), "previous generated hak"); !st) return st;
  }
  return {};
}

base::Status cleanupGeneratedHAKs(const project::Project& proj, const base::HeldDir& build,
                                  const RemovedFunc& removed, const WarnFunc& warn) {
  auto paths = cleanupCandidates(proj, build);
  if (!paths) return Fail(paths.error());
  const cleanupRun run(proj, build, removed, warn);
  for (const auto& p : *paths) {
    if (auto st = removeGenerated(run, p, "previous generated hak"); !st) return st;
  }
  if (auto st = removeLegacyArchive(run, nullptr); !st) return st;
  // Only a file the build can show it wrote goes: one of the manifest's shape.
  const std::string manifest = proj.HAKManifestPath();
  if (auto text = build.Read(manifest); text && !text->empty()) {
    if (auto shape = checkBuildManifestShape(*text); !shape) {
      return Fail(Errorf("remove previous hak manifest: %s is no HAK manifest (%w); refusing to remove it\n%s",
                         manifest, shape.error(), buildManifestPlaceHint()));
    }
  }
  if (auto st = removeFile(build, manifest); !st) {
    return Fail(Errorf("remove previous hak manifest: %w", st.error()));
  }
  return {};
}

}  // namespace kilncraft::pipeline
