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

#include "base/cancel.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "pipeline/manifest.hpp"
#include "pipeline/stale_record.hpp"
#include "project/config.hpp"
#include "project/effective.hpp"
#include "project/outputs.hpp"
#include "project/project.hpp"
#include "topdata/core/output_guards.hpp"

namespace kilncraft::pipeline {

using base::Errorf;
using base::Fail;
namespace fp = base::path;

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
  // A HAK archive the stale record lists there, which its stamp cannot show
  // to be the one it recorded: an earlier build's, or another's.
  bool unproven = false;
};

// Why `now`, the file at an entry of the stale record, is not shown to be
// the file the entry stamped (`was`), or nothing when it is.
std::optional<std::string> unprovenByStamp(const HAKFileStamp& now, const HAKFileStamp& was) {
  HAKFileStamp same = now;
  same.CTimeNs = was.CTimeNs;
  if (same != was || (was.CTimeNs && *was.CTimeNs != now.CTimeNs)) {
    return "it is not the archive the stale HAK record lists there (it was replaced, written over or copied in "
           "since)";
  }
  if (!was.CTimeNs) {
    return "the stale HAK record lists it with the stamp of an older kilncraft, which cannot tell the archive it "
           "recorded from a copy of it, or from one written over with its time put back";
  }
  return std::nullopt;
}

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

// Why the archive `path` (below the held build directory) cannot be
// reached from the build folder (unreachedFolder), or nothing when it can,
// or the look says nothing of it.
std::optional<removal> unreachedArchive(const base::HeldDir& build, const std::string& path) {
  auto dir = archiveFolder(build, path, /*create=*/false);
  if (dir) return std::nullopt;
  auto why = unreachedFolder(dir.error());
  if (!why || !why->unreached) return std::nullopt;
  return why;
}

// How to end the warning about an archive the stale record lists and cannot
// show to be its own.
std::string removeByHandHint(const std::string& path) {
  return base::Sprintf("hint: remove %s by hand if it is an archive an earlier build left", base::ShownName(path));
}

// The warning naming an archive the stale record lists there, kept because
// its stamp cannot show it is the one recorded (`why`): the record forgets
// it, so the hint says how to end it.
std::string unprovenFileWarning(const std::string& path, std::string_view why) {
  const std::string clean = fp::Clean(path);
  return base::Sprintf("warning: %s is kept, not removed: %s\n%s", base::ShownName(clean), why,
                       removeByHandHint(clean));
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
    if (auto why = unprovenByStamp(*now, *stamp)) return removal{false, std::move(*why), false, true};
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
    say(warn, gone->unproven ? unprovenFileWarning(path, gone->kept) : keptFileWarning(path, gone->kept));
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

// The paths outputs.hak_archive gives HAK names, told apart by the text
// around each place of the name (the template with a marker for the name,
// cleaned once: the configuration is not read again for each path).
class archiveNames {
 public:
  explicit archiveNames(const project::Project& proj)
      : buildDir_(proj.BuildDir()),
        record_(staleHAKRecordPath(proj)),
        setting_(proj.EffectiveConfig().Outputs.HAKArchive) {
    constexpr std::string_view kMarker = "\x01";
    const std::string marked = fp::Clean(proj.HAKArchivePath(kMarker));
    for (size_t from = 0;;) {
      const size_t at = marked.find(kMarker, from);
      pieces_.push_back(marked.substr(from, at == std::string::npos ? std::string::npos : at - from));
      if (at == std::string::npos) break;
      from = at + kMarker.size();
    }
  }
  // The build directory, the stale record's path and outputs.hak_archive
  // as the configuration writes it, looked up once.
  const std::string& buildDir() const { return buildDir_; }
  const std::string& record() const { return record_; }
  const std::string& setting() const { return setting_; }
  // The HAK name whose archive is `clean`, if any: the text at the first
  // place of the name, when every place holds it.
  std::optional<std::string> nameOf(std::string_view clean) const {
    const size_t places = pieces_.size() - 1;
    size_t fixed = 0;
    for (const auto& p : pieces_) fixed += p.size();
    if (places == 0 || clean.size() <= fixed || (clean.size() - fixed) % places != 0) return std::nullopt;
    const size_t length = (clean.size() - fixed) / places;
    std::string name(clean.substr(pieces_[0].size(), length));
    if (!checkHAKName(name) || name.find('/') != std::string::npos) return std::nullopt;
    std::string whole = pieces_[0];
    for (size_t k = 1; k < pieces_.size(); ++k) whole += name + pieces_[k];
    if (whole != clean) return std::nullopt;
    return name;
  }
  // The folder every archive goes to, when the name lies in the file's own
  // name alone, and what the file's name is made of there; nothing else.
  std::optional<std::pair<std::string, std::pair<std::string, std::string>>> folder() const {
    if (pieces_.size() != 2) return std::nullopt;
    const std::string& prefix = pieces_[0];
    const std::string& suffix = pieces_[1];
    const size_t slash = prefix.rfind('/');
    if (slash == std::string::npos || suffix.find('/') != std::string::npos) return std::nullopt;
    return std::pair{slash == 0 ? std::string("/") : prefix.substr(0, slash),
                     std::pair{prefix.substr(slash + 1), suffix}};
  }

 private:
  std::string buildDir_, record_, setting_;
  // The template's text before, between and after the places of the name.
  std::vector<std::string> pieces_;
};

}  // namespace

// ---------------------------------------------------------------- the stale record

namespace {

struct staleRecord {
  bool exists = false;
  recordEntries entries;
  std::string undecodable;  // why it does not decode; "" when it does, or is missing or empty
};

// How often the loops over a record's entries ask whether the run was
// cancelled: a record may list anything, millions of entries included.
constexpr size_t kCancelEvery = 4096;

// The record at its name in the build directory, read through it; one that
// does not decode is named to `warn` and taken as none. A read error (what
// stands there being no file among them) is one.
base::Result<staleRecord> readStaleRecord(const project::Project& proj, const base::HeldDir& build,
                                          const WarnFunc& warn) {
  const std::string path = staleHAKRecordPath(proj);
  staleRecord out;
  // A cancelled read names the record, left as it was.
  const auto cancelled = [&](const base::Error& err) { return Errorf("read stale hak record %s: %w", path, err); };
  auto text = build.Read(path, /*stop_when_cancelled=*/true);
  if (!text) {
    if (base::IsNotExist(text.error())) return out;
    if (text.error().Is(base::ErrCancelled())) return Fail(cancelled(text.error()));
    return Fail(readError("read stale hak record", text.error(), staleHAKRecordReadHint(text.error())));
  }
  out.exists = true;
  if (text->empty()) return out;
  auto why = decodeStaleRecord(*text, out.entries);
  if (!why) return Fail(cancelled(why.error()));
  if (*why) {
    out.entries.clear();
    out.undecodable = std::move(**why);
    say(warn, base::Sprintf("warning: %s is no stale HAK record (%s); taken as none", path, out.undecodable));
  }
  return out;
}

// The record now listing `entries`, written when that changes what was read
// (`was`; `changed`: the entries differ from its): an undecodable one is
// replaced, and a record left with no entry is removed. Written in slices
// as a cancellation allows.
base::Status storeStaleRecord(const project::Project& proj, const base::HeldDir& build, const staleRecord& was,
                              const recordEntries& entries, bool changed) {
  const bool unchanged = !changed && was.undecodable.empty();
  if (unchanged && (was.exists ? !entries.empty() : entries.empty())) return {};
  const std::string path = staleHAKRecordPath(proj);
  if (entries.empty()) {
    if (auto st = build.Remove(path); !st) return Fail(Errorf("remove stale hak record: %w", st.error()));
    return {};
  }
  // A cancelled run names the record, left as it was.
  const auto cancelled = [&path](const base::Error& err) {
    return base::Error::Wrapping(path + ": cancelled before it was replaced", {err});
  };
  auto text = encodeStaleRecord(entries);
  if (!text) return Fail(Errorf("write stale hak record: %w", cancelled(text.error())));
  const auto slices = [&](int fd, const std::string& tmp) -> base::Status {
    constexpr size_t kSlice = size_t{8} << 20;
    for (size_t at = 0; at < text->size(); at += kSlice) {
      if (auto st = base::CheckCancelled(); !st) return Fail(cancelled(st.error()));
      if (auto st = base::WriteFull(fd, tmp, std::string_view(*text).substr(at, kSlice)); !st) return st;
    }
    return {};
  };
  if (auto st = build.WriteAtomic(path, slices, base::AtomicOptions{.mode = 0644}); !st) {
    return Fail(Errorf("write stale hak record: %w", st.error().error));
  }
  return {};
}

// Records `entry` with `stamp`; true when that changes the entries.
bool recordInto(recordEntries& entries, const std::string& entry, std::optional<HAKFileStamp> stamp) {
  auto [it, added] = entries.try_emplace(entry, stamp);
  if (added) return true;
  if (it->second == stamp) return false;
  it->second = std::move(stamp);
  return true;
}

// The record entry of `path`, below the build directory: nothing for a path
// elsewhere, or the folder itself.
std::optional<std::string> recordEntry(const base::HeldDir& build, const std::string& path) {
  auto rel = build.RelOf(path);
  if (!rel || *rel == ".") return std::nullopt;
  return rel;
}

// The record read, its entries changed in place by `edit` (which says
// whether it changed any), and stored again (written only when that
// changes it).
base::Status editStaleRecord(const project::Project& proj, const base::HeldDir& build, const WarnFunc& warn,
                             const std::function<bool(recordEntries&)>& edit) {
  auto was = readStaleRecord(proj, build, warn);
  if (!was) return Fail(was.error());
  const bool changed = edit(was->entries);
  return storeStaleRecord(proj, build, *was, was->entries, changed);
}


// What the clean-up does with one entry of the record (`entry`, as listed;
// `path`, where it is) the manifest does not name and the run does not
// plan. Returns whether the record keeps the entry: only one the run could
// not reach, for a later run to remove. An entry that is no name the HAK
// step writes, or carries no stamp (a record of an older build, or one
// written by hand), removes nothing: it is named, with why, and forgotten;
// so is one whose file its stamp does not show to be the one it stamped.
// Every entry dropped is named.
base::Result<bool> actOnRecordEntry(const cleanupRun& run, const archiveNames& names, const plannedArchives& planned,
                                    const std::string& path, const std::optional<HAKFileStamp>& stamp) {
  const std::string clean = fp::Clean(path);
  const std::string& record = names.record();
  if (!names.nameOf(clean)) {
    say(run.warn, base::Sprintf("warning: the stale HAK record %s lists %s, where the HAK step writes no archive "
                                "(outputs.hak_archive %q); it is left as it is",
                                record, base::ShownName(clean), names.setting()));
    return false;
  }
  if (auto twin = planned.twinOf(clean)) {
    if (run.build.Stat(clean, false)) say(run.warn, keptFileWarning(clean, *twin));
    return false;
  }
  if (!stamp) {
    // One out of reach stays listed, named until it can be looked at.
    if (auto far = unreachedArchive(run.build, clean)) {
      say(run.warn, keptFileWarning(clean, far->kept));
      return true;
    }
    if (!run.build.Stat(clean, false)) return false;
    say(run.warn, base::Sprintf("warning: the stale HAK record %s lists %s without what identifies the archive it "
                                "recorded (a record of an older kilncraft, or one written by hand); it is left as "
                                "it is\n%s",
                                record, base::ShownName(clean), removeByHandHint(clean)));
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
  size_t n = 0;
  for (const auto& [entry, stamp] : record->entries) {
    if (n++ % kCancelEvery == 0) {
      if (auto st = base::CheckCancelled(); !st) {
        return Fail(Errorf("remove stale generated haks: %w before every one was looked at; %s still lists those "
                           "left, for the next build to remove",
                           st.error(), names.record()));
      }
    }
    const std::string path = fp::IsAbs(entry) ? entry : fp::Join(names.buildDir(), entry);
    const std::string clean = fp::Clean(path);
    if (planned.contains(clean) || seen.contains(clean)) continue;
    auto keep = actOnRecordEntry(run, names, planned, path, stamp);
    if (!keep) return Fail(keep.error());
    if (*keep) left.emplace(entry, stamp);
  }
  if (auto st = removeLegacyArchive(run, &planned); !st) return st;
  // Every archive it listed is gone now, or kept as none of the build's;
  // those the run could not reach stay listed.
  return storeStaleRecord(proj, build, *record, left, left != record->entries);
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

namespace {

// The stamp of the archive `path` that the build folder cannot reach (a
// folder on its way is a link leading out of it), looked at where that link
// leads (only a look: its folder opened for reading, the archive itself
// not through a link); nothing where no regular file is there.
std::optional<HAKFileStamp> stampOutOfReach(const base::HeldDir& build, const std::string& path) {
  const auto folder = build.RelOf(fp::Dir(fp::Clean(path)));
  if (!folder) return std::nullopt;
  const base::UniqueFd dir(::openat(build.fd(), folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::nullopt;
  base::FileInfo info;
  auto fd = base::OpenRegularFileIn(dir.get(), fp::Base(path), path, &info, /*follow_link=*/false);
  if (!fd) return std::nullopt;
  auto stamp = stampOfFile(fd->get(), info, path);
  if (!stamp) return std::nullopt;
  return std::move(*stamp);
}

}  // namespace

base::Status rememberStaleHAKs(const project::Project& proj, const base::HeldDir& build,
                               const std::vector<std::string>& paths, const WarnFunc& warn) {
  return editStaleRecord(proj, build, warn, [&](recordEntries& entries) {
    bool changed = false;
    for (const auto& p : paths) {
      const auto entry = recordEntry(build, p);
      if (!entry) continue;
      // Only a regular file is recorded, with what identifies it.
      std::optional<HAKFileStamp> stamp = currentHAKStamp(build, p);
      // One out of reach is recorded too, with its stamp, to be named by
      // every run until it can be reached (and removed while it has it).
      if (!stamp && unreachedArchive(build, p)) stamp = stampOutOfReach(build, p);
      if (stamp) changed = recordInto(entries, *entry, std::move(stamp)) || changed;
    }
    return changed;
  });
}

base::Status rememberWrittenHAK(const project::Project& proj, const base::HeldDir& build, const std::string& path,
                                const HAKFileStamp& stamp, const WarnFunc& warn) {
  const auto entry = recordEntry(build, path);
  if (!entry) return {};
  return editStaleRecord(proj, build, warn,
                         [&](recordEntries& entries) { return recordInto(entries, *entry, stamp); });
}

base::Status forgetStaleHAKs(const project::Project& proj, const base::HeldDir& build,
                             const std::vector<std::string>& paths, const WarnFunc& warn) {
  if (paths.empty()) return {};
  return editStaleRecord(proj, build, warn, [&](recordEntries& entries) {
    bool changed = false;
    for (const auto& p : paths) {
      if (const auto entry = recordEntry(build, p)) changed = entries.erase(*entry) > 0 || changed;
    }
    return changed;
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

namespace {

// Removes the archives `paths` (removeGenerated, as "previous generated
// hak"); those the run could not reach are recorded, to be named by every
// run until they can be removed.
base::Status removeArchives(const cleanupRun& run, const std::vector<std::string>& paths) {
  std::vector<std::string> unreached;
  for (const auto& p : paths) {
    auto gone = removeGenerated(run, p, "previous generated hak");
    if (!gone) return Fail(gone.error());
    if (gone->unreached) unreached.push_back(p);
  }
  if (unreached.empty()) return {};
  return rememberStaleHAKs(run.proj, run.build, unreached, run.warn);
}

}  // namespace

base::Status removeGeneratedHAKArchives(const project::Project& proj, const base::HeldDir& build,
                                        const std::vector<std::string>& names, const RemovedFunc& removed,
                                        const WarnFunc& warn) {
  const cleanupRun run(proj, build, removed, warn);
  std::vector<std::string> paths;
  for (const auto& name : names) paths.push_back(proj.HAKArchivePath(name));
  return removeArchives(run, paths);
}

namespace {

base::Status cleanupAll(const project::Project& proj, const base::HeldDir& build,
                        const std::optional<BuildManifest>* current, const RemovedFunc& removed,
                        const WarnFunc& warn) {
  auto paths = cleanupCandidates(proj, build, current);
  if (!paths) return Fail(paths.error());
  const cleanupRun run(proj, build, removed, warn);
  if (auto st = removeArchives(run, *paths); !st) return st;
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
