// The clean-ups of the HAK step: the archives a build no longer produces,
// the record of those still to remove, and the step's own temporaries.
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
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "jsonio/jsonio.hpp"
#include "pipeline/manifest.hpp"
#include "project/config.hpp"
#include "project/effective.hpp"
#include "project/outputs.hpp"
#include "project/project.hpp"
#include "topdata/core/output_guards.hpp"

namespace kilncraft::pipeline {

using base::Errorf;
using base::Fail;
namespace fp = base::path;
using Json = nlohmann::json;

// ---------------------------------------------------------------- candidates

std::vector<std::string> listedPaths(const project::Project& proj, const BuildManifest& m) {
  std::vector<std::string> out;
  out.reserve(m.HAKs.size());
  for (const auto& e : m.HAKs) out.push_back(proj.HAKArchivePath(e.Name));
  return out;
}

namespace {

// The archives the current manifest names, or nothing when there is no
// manifest (or one cut short, said to `warn`).
base::Result<std::optional<std::vector<std::string>>> listedHAKPaths(const project::Project& proj,
                                                                     const base::HeldDir* build,
                                                                     const WarnFunc& warn = nullptr) {
  auto m = readBuildManifest(proj.HAKManifestPath(), build, "hak manifest", warn);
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

bool isConfiguredHAKName(const project::Project& proj, std::string_view name) {
  return checkHAKName(name) && configuredArchivePath(proj, fp::Clean(proj.HAKArchivePath(name)));
}

base::Result<std::vector<std::string>> manifestHAKPaths(const project::Project& proj, const base::HeldDir* build) {
  auto listed = listedHAKPaths(proj, build);
  if (!listed) return Fail(listed.error());
  if (*listed) return std::move(**listed);
  return buildDirHAKs(proj, build, [](const std::string&) { return true; });
}

// ---------------------------------------------------------------- removal

namespace {

// What became of a file a clean-up would remove.
struct removal {
  bool removed = false;  // it was removed (false: it was gone already, or kept)
  std::string kept;      // why the file there stays; "" when it does not
  // It could not be reached (a folder on its way leads out of the build
  // folder): a later run may, so a record keeps naming it.
  bool unreached = false;
};

// Why the folder of an archive could not be opened to look at it, as a
// kept file's reason: a link on its way that leads out of the build folder
// (`unreached`), or something else that is no folder.
std::optional<removal> unreachedFolder(const base::Error& err) {
  if (const auto* at = err.As<base::LinkOutsideHeld>()) {
    return removal{false,
                   base::Sprintf("a folder on its way is a link that leads out of the build folder (%s -> %s)",
                                 base::ShownName(at->link), base::ShownName(at->target)),
                   true};
  }
  const int errnum = err.sys_errno();
  if (errnum == ELOOP || errnum == ENOTDIR) return removal{false, "a folder on its way is no folder"};
  return std::nullopt;
}

// Removes the file at `path` (below the held build directory) when it is a
// HAK archive: a regular file, reached from the build directory through no
// link that leads out of it (archiveFolder) and not itself a link, that
// begins with kHAKArchiveHead and, with `stamp`, is still the file a record
// stamped; removed only while its name still leads to the file looked at,
// and when `mayRemove` (asked once the file is known to be one) agrees.
// Anything else stays and says why; a file (or a folder on its way) that is
// not there is gone already. Errors are said as "remove WHAT PATH: ...".
base::Result<removal> removeHAKArchive(const base::HeldDir& build, const std::string& path, std::string_view what,
                                       const std::function<bool()>& mayRemove, const HAKFileStamp* stamp = nullptr) {
  const std::string shown = fp::Clean(path);
  const auto fail = [&](const base::Error& err) { return Fail(Errorf("remove %s %s: %w", what, shown, err)); };
  auto dir = archiveFolder(build, shown, /*create=*/false);
  if (!dir) {
    if (base::IsNotExist(dir.error())) return removal{};
    if (auto why = unreachedFolder(dir.error())) return *why;
    return fail(dir.error());
  }
  const int at = dir->first.fd();
  const std::string& name = dir->second;
  base::FileInfo info;
  auto fd = base::OpenRegularFileIn(at, name, shown, &info, /*follow_link=*/false);
  if (!fd) {
    const base::Error& err = fd.error();
    if (base::IsNotExist(err)) return removal{};
    if (err.sys_errno() == ELOOP) return removal{false, "it is a symbolic link"};
    if (err.sys_errno() == EISDIR) return removal{false, "it is a directory"};
    if (err.Is(base::ErrNotRegular())) return removal{false, "it is not a regular file"};
    return fail(err);
  }
  if (stamp != nullptr) {
    auto now = stampOfFile(fd->get(), info, shown);
    if (!now) return fail(now.error());
    if (*now != *stamp) {
      return removal{false, "it is not the archive the stale HAK record lists there (it was replaced, written over "
                            "or copied in since)"};
    }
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
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return removal{};
    return fail(base::Error::Sys("lstat", shown, errno));
  }
  if (base::FileID{st.st_dev, st.st_ino} != info.id) return removal{false, "it was replaced while it was looked at"};
  if (::unlinkat(at, name.c_str(), 0) != 0) {
    if (errno == ENOENT) return removal{};
    // The cause alone: the path is named once.
    return Fail(base::Error::Sys(base::Sprintf("remove %s", what), shown, errno));
  }
  return removal{true, ""};
}

void say(const WarnFunc& warn, const std::string& line) {
  if (warn) warn(line);
}

// Removes the archive temporary `name` (shown as `path`) from the folder
// `dir` holds when it is a regular file, not a link, that is empty or
// begins as an archive does: the writer's own, left by a run that stopped
// while it wrote. Anything else at such a name stays: it is no file the
// build wrote.
base::Status removeHAKTemporary(const base::HeldDir& dir, const std::string& path, const std::string& name) {
  base::FileInfo info;
  auto fd = base::OpenRegularFileIn(dir.fd(), name, path, &info, /*follow_link=*/false);
  if (!fd) return {};
  std::string head(kHAKArchiveHead.size(), '\0');
  auto n = base::ReadUpTo(fd->get(), path, std::span<char>(head.data(), head.size()));
  if (!n) return Fail(n.error());
  head.resize(*n);
  if (!head.empty() && head != kHAKArchiveHead) return {};
  struct stat st {};
  if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      base::FileID{st.st_dev, st.st_ino} != info.id) {
    return {};
  }
  if (::unlinkat(dir.fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return Fail(base::Error::Sys("remove stale temporary hak", path, errno));
  }
  return {};
}

// What the removals of one clean-up share: where they go, whom they tell,
// and the other outputs of the build, looked up once.
struct cleanupRun {
  cleanupRun(const project::Project& p, const base::HeldDir& b, const RemovedFunc& r, const WarnFunc& w)
      : proj(p), build(b), removed(r), warn(w), others(project::OtherBuildOutputs(p)), buildDir(fp::Clean(p.BuildDir())) {}
  const project::Project& proj;
  const base::HeldDir& build;
  const RemovedFunc& removed;
  const WarnFunc& warn;
  const std::vector<project::BuildOutput> others;
  const std::string buildDir;  // cleaned
};

// Clean-up only ever removes HAK archives inside the build directory,
// whatever an archive-name template or a manifest says, and never one
// another output of the build writes (the top package that took a former
// HAK's name): that one is left, and told with the setting that writes it
// (asked only of a HAK archive there: the look costs more). Each removed
// file is reported; each kept one named to `warn`. With `stamp`, only the
// file a record stamped is removed. Tells what became of the file.
base::Result<removal> removeGenerated(const cleanupRun& run, const std::string& path, std::string_view what,
                                      const HAKFileStamp* stamp = nullptr) {
  const auto& [proj, build, removed, warn, others, dir] = run;
  const std::string clean = fp::Clean(path);
  const bool inside = dir == "/" ? clean.size() > 1 && clean.starts_with("/")
                                 : clean.size() > dir.size() + 1 && clean.starts_with(dir + "/");
  if (!inside) {
    if (project::OutputAt(others, path) != nullptr) return removal{};
    return Fail(Errorf("refusing to remove %s %s outside the build directory %s", what, path, dir));
  }
  auto gone = removeHAKArchive(
      build, path, what,
      [&] {
        const auto* other = project::OutputAt(others, path);
        if (other != nullptr && removed) removed(path, other->Producer);
        return other == nullptr;
      },
      stamp);
  if (!gone) return Fail(gone.error());
  if (!gone->kept.empty()) {
    say(warn, keptFileWarning(path, gone->kept));
  } else if (gone->removed && removed) {
    removed(path, "");
  }
  return gone;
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
  const auto& [proj, build, removed, warn, others, buildDir] = run;
  const std::string legacy = proj.HAKArchivePath(proj.EffectiveConfig().Module.ResRef);
  if (planned != nullptr) {
    if (planned->contains(fp::Clean(legacy))) return {};
    if (auto twin = planned->twinOf(fp::Clean(legacy))) {
      if (build.Stat(legacy, false)) say(warn, keptFileWarning(legacy, *twin));
      return {};
    }
  }
  if (project::OutputAt(others, legacy) != nullptr) return {};
  auto gone = removeGenerated(run, legacy, "legacy generated hak");
  if (!gone) return Fail(gone.error());
  return {};
}

// The paths outputs.hak_archive gives HAK names, told apart by what comes
// before and after the name (the template with a marker for the name,
// cleaned once: the configuration is not read again for each path).
class archiveNames {
 public:
  explicit archiveNames(const project::Project& proj)
      : buildDir_(proj.BuildDir()),
        record_(staleHAKRecordPath(proj)),
        setting_(proj.EffectiveConfig().Outputs.HAKArchive) {
    constexpr std::string_view kMarker = "\x01";
    const std::string marked = fp::Clean(proj.HAKArchivePath(kMarker));
    const size_t at = marked.find(kMarker);
    if (at == std::string::npos || marked.find(kMarker, at + 1) != std::string::npos) return;
    prefix_ = marked.substr(0, at);
    suffix_ = marked.substr(at + kMarker.size());
    valid_ = true;
  }
  // The build directory, the stale record's path and outputs.hak_archive
  // as the configuration writes it, looked up once.
  const std::string& buildDir() const { return buildDir_; }
  const std::string& record() const { return record_; }
  const std::string& setting() const { return setting_; }
  // The HAK name whose archive is `clean`, if any.
  std::optional<std::string> nameOf(std::string_view clean) const {
    if (!valid_ || clean.size() <= prefix_.size() + suffix_.size() || !clean.starts_with(prefix_) ||
        !clean.ends_with(suffix_)) {
      return std::nullopt;
    }
    std::string name(clean.substr(prefix_.size(), clean.size() - prefix_.size() - suffix_.size()));
    if (!checkHAKName(name) || name.find('/') != std::string::npos) return std::nullopt;
    return name;
  }
  // The folder every archive goes to, when the name lies in the file's own
  // name, and what the file's name is made of there; nothing else.
  std::optional<std::pair<std::string, std::pair<std::string, std::string>>> folder() const {
    if (!valid_) return std::nullopt;
    const size_t slash = prefix_.rfind('/');
    if (slash == std::string::npos || suffix_.find('/') != std::string::npos) return std::nullopt;
    return std::pair{slash == 0 ? std::string("/") : prefix_.substr(0, slash),
                     std::pair{prefix_.substr(slash + 1), suffix_}};
  }

 private:
  std::string buildDir_, record_, setting_;
  bool valid_ = false;
  std::string prefix_, suffix_;
};

}  // namespace

// ---------------------------------------------------------------- the stale record

namespace {

// The stale HAK record as read: each entry (cleaned, relative to the build
// directory, or absolute) with the stamp of the archive it recorded, none
// for an entry without one.
using recordEntries = std::map<std::string, std::optional<HAKFileStamp>>;

struct staleRecord {
  bool exists = false;
  recordEntries entries;
  std::string undecodable;  // why it does not decode; "" when it does, or is missing or empty
};

// The stamp of an entry of the record: all its members, of their kinds,
// or none.
std::optional<HAKFileStamp> decodeStamp(const Json& v) {
  HAKFileStamp s;
  const Json* dev = jsonio::Member(v, "device");
  const Json* ino = jsonio::Member(v, "inode");
  const Json* size = jsonio::Member(v, "size");
  const Json* mtime = jsonio::Member(v, "mtime_ns");
  const Json* sample = jsonio::Member(v, "sample_sha256");
  if (dev == nullptr || ino == nullptr || size == nullptr || mtime == nullptr || sample == nullptr) return std::nullopt;
  if (!jsonio::GetUint64(*dev, s.Device) || !jsonio::GetUint64(*ino, s.Inode) || !jsonio::GetInt64(*size, s.Size) ||
      !jsonio::GetInt64(*mtime, s.MTimeNs) || !jsonio::GetString(*sample, s.Sample)) {
    return std::nullopt;
  }
  return s;
}

// How often the loops over a record's entries ask whether the run was
// cancelled: a record may list anything, millions of entries included.
constexpr size_t kCancelEvery = 4096;

// Why `text` is no stale HAK record, or nothing when it is one (its
// entries then in `entries`). An entry holding a NUL or a line break is no
// name the build writes: the whole record is as none. An entry is the
// path of an archive, alone (as older builds wrote it, which identifies no
// file) or with the stamp of the file it recorded.
base::Result<std::optional<std::string>> decodeStaleRecord(std::string_view text, recordEntries& entries) {
  auto doc = jsonio::Parse(text);
  if (!doc) return std::optional(doc.error().text());
  const Json* haks = doc->is_object() ? jsonio::Member(*doc, "haks") : nullptr;
  if (haks == nullptr || !haks->is_array()) return std::optional<std::string>("it has no \"haks\" list");
  for (size_t i = 0; i < haks->size(); ++i) {
    if (i % kCancelEvery == 0) {
      if (auto st = base::CheckCancelled(); !st) return Fail(st.error());
    }
    const Json& v = (*haks)[i];
    const Json* named = v.is_object() ? jsonio::Member(v, "path") : &v;
    if (!v.is_object() && !v.is_string()) return std::optional(base::Sprintf("its entry %d is not a string", i));
    if (named == nullptr || !named->is_string()) return std::optional(base::Sprintf("its entry %d names no path", i));
    const std::string e = named->get<std::string>();
    if (e.find('\0') != std::string::npos) return std::optional(base::Sprintf("its entry %q holds a NUL byte", e));
    if (e.find_first_of("\n\r") != std::string::npos) {
      return std::optional(base::Sprintf("its entry %q holds a line break", e));
    }
    entries.insert_or_assign(fp::Clean(e), v.is_object() ? decodeStamp(v) : std::nullopt);
  }
  return std::optional<std::string>();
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
  auto why = decodeStaleRecord(*text, out.entries);
  if (!why) return Fail(why.error());
  if (*why) {
    out.entries.clear();
    out.undecodable = std::move(**why);
    say(warn, base::Sprintf("warning: %s is no stale HAK record (%s); taken as none", path, out.undecodable));
  }
  return out;
}

// The record's JSON: {"haks": [entries]}, in byte order of their paths;
// an entry with a stamp as an object, one without as its path alone.
std::string encodeStaleHAKRecord(const recordEntries& entries) {
  std::string out;
  jsonio::Writer w(out, 2);
  w.BeginObject();
  w.Key("haks");
  w.BeginArray();
  for (const auto& [path, stamp] : entries) {
    if (!stamp) {
      w.String(path);
      continue;
    }
    w.BeginObject();
    w.Key("path");
    w.String(path);
    w.Key("size");
    w.Int(stamp->Size);
    w.Key("mtime_ns");
    w.Int(stamp->MTimeNs);
    w.Key("device");
    w.Uint(stamp->Device);
    w.Key("inode");
    w.Uint(stamp->Inode);
    w.Key("sample_sha256");
    w.String(stamp->Sample);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  out.push_back('\n');
  return out;
}

// The record now listing `entries`, written when that changes what was read
// (`was`): an undecodable one is replaced, and a record left with no entry
// is removed.
base::Status storeStaleRecord(const project::Project& proj, const base::HeldDir& build, const staleRecord& was,
                              const recordEntries& entries) {
  const bool unchanged = entries == was.entries && was.undecodable.empty();
  if (unchanged && (was.exists ? !entries.empty() : entries.empty())) return {};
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
                             const std::function<base::Status(recordEntries&)>& edit) {
  auto was = readStaleRecord(proj, build, warn);
  if (!was) return Fail(was.error());
  recordEntries entries = was->entries;
  if (auto st = edit(entries); !st) return st;
  return storeStaleRecord(proj, build, *was, entries);
}


// The warnings a clean-up says about the record's entries: each entry
// named, up to a number, then how many more there were (a record may list
// millions).
class recordWarnings {
 public:
  explicit recordWarnings(const WarnFunc& warn) : warn_(warn) {}
  // Says how many more there were, once every entry was looked at.
  void finish() {
    if (more_ > 0) {
      say(warn_, base::Sprintf("warning: %d more entries of the stale HAK record were left as they are", more_));
    }
    more_ = 0;
  }
  void operator()(const std::string& line) {
    if (said_ < kNamed) {
      ++said_;
      say(warn_, line);
    } else {
      ++more_;
    }
  }

 private:
  static constexpr int kNamed = 20;
  const WarnFunc& warn_;
  int said_ = 0;
  int64_t more_ = 0;
};

// What the clean-up does with one entry of the record (`entry`, as listed;
// `path`, where it is) the manifest does not name and the run does not
// plan. Returns whether the record keeps the entry: only one the run could
// not reach, for a later run to remove. An entry that is no name the HAK
// step writes, or carries no stamp (a record of an older build, or one
// written by hand), removes nothing: it is named once, with why, and
// forgotten; so is one whose file is no longer the one it stamped.
base::Result<bool> actOnRecordEntry(const cleanupRun& run, const archiveNames& names, const plannedArchives& planned,
                                    const std::string& path, const std::optional<HAKFileStamp>& stamp,
                                    recordWarnings& warned) {
  const std::string clean = fp::Clean(path);
  const std::string& record = names.record();
  if (!names.nameOf(clean)) {
    warned(base::Sprintf("warning: the stale HAK record %s lists %s, where the HAK step writes no archive "
                         "(outputs.hak_archive %q); it is left as it is",
                         record, base::ShownName(clean), names.setting()));
    return false;
  }
  if (auto twin = planned.twinOf(clean)) {
    if (run.build.Stat(clean, false)) warned(keptFileWarning(clean, *twin));
    return false;
  }
  if (!stamp) {
    if (!run.build.Stat(clean, false)) return false;
    warned(base::Sprintf("warning: the stale HAK record %s lists %s without what identifies the archive it "
                         "recorded (a record of an older kilncraft, or one written by hand); it is left as it is\n"
                         "hint: remove %s by hand if it is an archive an earlier build left",
                         record, base::ShownName(clean), base::ShownName(clean)));
    return false;
  }
  // Said by the removal itself when it is kept.
  auto gone = removeGenerated(run, clean, "stale generated hak", &*stamp);
  if (!gone) return Fail(gone.error());
  return gone->unreached;
}

base::Status removeStale(const project::Project& proj, const base::HeldDir& build,
                         const std::optional<BuildManifest>* current, const std::set<std::string>& plannedNames,
                         const RemovedFunc& removed, const WarnFunc& warn) {
  auto record = readStaleRecord(proj, build, warn);
  if (!record) return Fail(record.error());
  const plannedArchives planned(proj, plannedNames);
  auto listed = cleanupCandidates(proj, build, current);
  if (!listed) return Fail(listed.error());
  const cleanupRun run(proj, build, removed, warn);
  std::set<std::string> seen;
  recordEntries left;
  for (const auto& p : *listed) {
    const std::string clean = fp::Clean(p);
    if (planned.contains(clean) || !seen.insert(clean).second) continue;
    if (auto twin = planned.twinOf(clean)) {
      if (build.Stat(p, false)) say(warn, keptFileWarning(p, *twin));
      continue;
    }
    auto gone = removeGenerated(run, p, "stale generated hak");
    if (!gone) return Fail(gone.error());
    // One the run could not reach stays recorded, as the record had it.
    if (!gone->unreached) continue;
    if (const auto entry = recordEntry(build, p)) {
      if (auto it = record->entries.find(*entry); it != record->entries.end()) left.insert(*it);
    }
  }
  // The record's own entries: those the lists above did not take.
  const archiveNames names(proj);
  recordWarnings warned(warn);
  size_t n = 0;
  for (const auto& [entry, stamp] : record->entries) {
    if (n++ % kCancelEvery == 0) {
      if (auto st = base::CheckCancelled(); !st) return st;
    }
    const std::string path = fp::IsAbs(entry) ? entry : fp::Join(names.buildDir(), entry);
    const std::string clean = fp::Clean(path);
    if (planned.contains(clean) || seen.contains(clean)) continue;
    auto keep = actOnRecordEntry(run, names, planned, path, stamp, warned);
    if (!keep) return Fail(keep.error());
    if (*keep) left.emplace(entry, stamp);
  }
  warned.finish();
  if (auto st = removeLegacyArchive(run, &planned); !st) return st;
  // Every archive it listed is gone now, or kept as none of the build's;
  // those the run could not reach stay listed.
  return storeStaleRecord(proj, build, *record, left);
}

}  // namespace

std::optional<HAKFileStamp> currentHAKStamp(const base::HeldDir& build, const std::string& path) {
  auto dir = archiveFolder(build, path, /*create=*/false);
  if (!dir) return std::nullopt;
  base::FileInfo info;
  auto fd = base::OpenRegularFileIn(dir->first.fd(), dir->second, path, &info, /*follow_link=*/false);
  if (!fd) return std::nullopt;
  auto stamp = stampOfFile(fd->get(), info, path);
  if (!stamp) return std::nullopt;
  return std::move(*stamp);
}

std::string keptFileWarning(const std::string& path, std::string_view why) {
  return base::Sprintf("warning: %s is kept, not removed: %s\nhint: the HAK build looks at that name for an archive "
                       "it wrote; move or rename the file to end this warning",
                       base::ShownName(fp::Clean(path)), why);
}

std::string staleHAKRecordPath(const project::Project& proj) {
  return fp::Join(proj.BuildDir(), std::string(kStaleHAKRecordName));
}

base::Status checkStaleHAKRecordReadable(const project::Project& proj, const base::HeldDir& build) {
  auto record = readStaleRecord(proj, build, nullptr);
  if (!record) return Fail(record.error());
  return {};
}

base::Status rememberStaleHAKs(const project::Project& proj, const base::HeldDir& build,
                               const std::vector<std::string>& paths, const WarnFunc& warn) {
  return editStaleRecord(proj, build, warn, [&](recordEntries& entries) -> base::Status {
    for (const auto& p : paths) {
      const auto entry = recordEntry(build, p);
      if (!entry) continue;
      // Only a regular file is recorded, with what identifies it.
      if (auto stamp = currentHAKStamp(build, p)) entries.insert_or_assign(*entry, std::move(stamp));
    }
    return {};
  });
}

base::Status rememberWrittenHAK(const project::Project& proj, const base::HeldDir& build, const std::string& path,
                                const HAKFileStamp& stamp, const WarnFunc& warn) {
  const auto entry = recordEntry(build, path);
  if (!entry) return {};
  return editStaleRecord(proj, build, warn, [&](recordEntries& entries) -> base::Status {
    entries.insert_or_assign(*entry, stamp);
    return {};
  });
}

base::Status forgetStaleHAKs(const project::Project& proj, const base::HeldDir& build,
                             const std::vector<std::string>& paths, const WarnFunc& warn) {
  if (paths.empty()) return {};
  return editStaleRecord(proj, build, warn, [&](recordEntries& entries) -> base::Status {
    for (const auto& p : paths) {
      if (const auto entry = recordEntry(build, p)) entries.erase(*entry);
    }
    return {};
  });
}

base::Status rememberStaleGeneratedHAKs(const project::Project& proj, const base::HeldDir& build,
                                        const std::optional<BuildManifest>& current,
                                        const std::set<std::string>& plannedNames, const WarnFunc& warn) {
  const plannedArchives planned(proj, plannedNames);
  auto listed = cleanupCandidates(proj, build, &current);
  if (!listed) return Fail(listed.error());
  // Those another output writes, and twins of planned archives, are never
  // removed: nothing to remember.
  const std::vector<project::BuildOutput> others = project::OtherBuildOutputs(proj);
  std::vector<std::string> paths;
  for (auto& p : *listed) {
    const std::string clean = fp::Clean(p);
    if (planned.contains(clean) || planned.twinOf(clean) || project::OutputAt(others, p) != nullptr) continue;
    paths.push_back(std::move(p));
  }
  return rememberStaleHAKs(proj, build, paths, warn);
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
    if (auto gone = removeGenerated(run, proj.HAKArchivePath(name), "previous generated hak"); !gone) {
      return Fail(gone.error());
    }
  }
  return {};
}

namespace {

base::Status cleanupAll(const project::Project& proj, const base::HeldDir& build,
                        const std::optional<BuildManifest>* current, const RemovedFunc& removed,
                        const WarnFunc& warn) {
  auto paths = cleanupCandidates(proj, build, current);
  if (!paths) return Fail(paths.error());
  const cleanupRun run(proj, build, removed, warn);
  for (const auto& p : *paths) {
    if (auto gone = removeGenerated(run, p, "previous generated hak"); !gone) return Fail(gone.error());
  }
  if (auto st = removeLegacyArchive(run, nullptr); !st) return st;
  // Only a file the build can show it wrote goes: one of the manifest's
  // shape, or one cut short.
  const std::string manifest = proj.HAKManifestPath();
  if (auto text = build.Read(manifest); text && !text->empty()) {
    if (auto shape = checkOwnBuildManifest(*text); !shape) {
      return Fail(Errorf("remove previous hak manifest: %s is no HAK manifest (%w); refusing to remove it\n%s",
                         manifest, shape.error(), buildManifestPlaceHint()));
    }
  }
  if (auto st = build.Remove(manifest); !st) return Fail(Errorf("remove previous hak manifest: %w", st.error()));
  return {};
}

}  // namespace

base::Status cleanupGeneratedHAKs(const project::Project& proj, const base::HeldDir& build,
                                  const RemovedFunc& removed, const WarnFunc& warn) {
  return cleanupAll(proj, build, nullptr, removed, warn);
}

base::Status cleanupGeneratedHAKs(const project::Project& proj, const base::HeldDir& build,
                                  const std::optional<BuildManifest>& current, const RemovedFunc& removed,
                                  const WarnFunc& warn) {
  return cleanupAll(proj, build, &current, removed, warn);
}

// ---------------------------------------------------------------- temporaries

base::Status removeHAKTemporaries(const project::Project& proj, const base::HeldDir& build) {
  // The manifest's and the record's, by their exact names (a folder there
  // is kept: the write that comes names it).
  if (auto st = topdata::removeOwnTemporaries(build, {proj.HAKManifestPath() + ".tmp", staleHAKRecordPath(proj) + ".tmp"},
                                              nullptr);
      !st) {
    return st;
  }
  // An archive's, of any name the template gives (a name planned no
  // longer included), where the name lies in the file's own name: a file
  // "<archive>.tmp" that is empty or begins as an archive does.
  const auto folder = archiveNames(proj).folder();
  if (!folder || !build.RelOf(folder->first)) return {};
  auto dir = build.Confined();
  if (dir && folder->first != build.path()) dir = dir->Sub(folder->first, /*create=*/false);
  // No folder there, or none the build reaches: no temporary of its own.
  if (!dir) return base::IsNotExist(dir.error()) || unreachedFolder(dir.error()) ? base::Status{} : Fail(dir.error());
  auto entries = base::ReadDirSortedIn(dir->fd(), folder->first);
  if (!entries) return base::IsNotExist(entries.error()) ? base::Status{} : Fail(entries.error());
  const auto& [prefix, suffix] = folder->second;
  const std::string tail = suffix + ".tmp";
  for (const base::DirEntry& e : *entries) {
    if (e.name.size() <= prefix.size() + tail.size() || !e.name.starts_with(prefix) || !e.name.ends_with(tail)) {
      continue;
    }
    const std::string name = e.name.substr(prefix.size(), e.name.size() - prefix.size() - tail.size());
    if (!checkHAKName(name)) continue;
    const std::string path = fp::Join(folder->first, e.name);
    if (auto gone = removeHAKTemporary(*dir, path, e.name); !gone) return gone;
  }
  return {};
}

}  // namespace kilncraft::pipeline
