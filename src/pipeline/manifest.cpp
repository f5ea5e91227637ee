// The HAK manifest, archive reuse, archive writing and clean-up.
#include "pipeline/manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <map>
#include <span>

#include <nlohmann/json.hpp>

#include "base/cancel.hpp"
#include "base/digest.hpp"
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

namespace {

// JSON text begins with its value: a UTF-8 byte order mark (which Windows
// PowerShell's -Encoding UTF8 writes) is no part of it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

const base::Error& errByteOrderMark() {
  static const base::Error err =
      base::Error::New("it begins with a UTF-8 byte order mark (bytes EF BB BF), which JSON does not allow");
  return err;
}

}  // namespace

std::optional<std::string> buildManifestDecodeHint(const base::Error& cause) {
  if (!cause.Is(errByteOrderMark())) return std::nullopt;
  return "hint: write the file as UTF-8 without a byte order mark (Windows PowerShell's -Encoding UTF8 adds one; "
         "PowerShell 7 writes none unless told to)";
}

base::Result<BuildManifest> decodeBuildManifest(std::string_view json) {
  if (json.starts_with(kByteOrderMark)) return Fail(errByteOrderMark());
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

base::Status checkOwnBuildManifest(std::string_view json) {
  if (buildManifestCutShort(json)) return {};
  return checkBuildManifestShape(json);
}

base::Error buildManifestParseError(std::string_view what, const std::string& path, const base::Error& cause) {
  const base::Error err =
      Errorf("parse %s %s: %w (delete the file and the next build plans the HAKs afresh)", what, path, cause);
  if (auto hint = buildManifestDecodeHint(cause)) return Errorf("%w\n%s", err, *hint);
  return err;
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

bool buildManifestCutShort(std::string_view text) {
  // How a manifest begins: an object whose first member is one of the two
  // keys the build writes (a script may write them in either order).
  std::string seen;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (seen.size() > 1 && seen.back() != '"') break;  // inside the key: no blank there
      continue;
    }
    seen.push_back(c);
    if (seen.size() >= 14) break;
  }
  // Nothing but white space: cut short at its first byte (a script stopped
  // just after it opened its output).
  if (seen.empty()) return true;
  const auto begins = [&](std::string_view head) {
    const size_t n = std::min(seen.size(), head.size());
    return std::string_view(seen).substr(0, n) == head.substr(0, n);
  };
  if (!begins(R"({"module_haks":)") && !begins(R"({"haks":)")) return false;
  auto doc = jsonio::Parse(text);
  return !doc && doc.error().text().find("unexpected end of JSON input") != std::string::npos;
}

base::Result<std::optional<BuildManifest>> readBuildManifest(const std::string& path, const base::HeldDir* build,
                                                             std::string_view what, const WarnFunc& warn) {
  auto data = build != nullptr ? build->Read(path) : base::ReadFile(path);
  if (!data) {
    if (base::IsNotExist(data.error())) return std::optional<BuildManifest>{};
    const base::Error err =
        build != nullptr ? data.error() : base::NotRegularFileError(AT_FDCWD, path, path, data.error());
    return Fail(readError("read " + std::string(what), err, buildManifestReadHint(err)));
  }
  auto m = decodeBuildManifest(*data);
  if (!m) {
    if (!buildManifestCutShort(*data)) return Fail(buildManifestParseError(what, path, m.error()));
    if (warn) {
      warn(base::Sprintf("warning: %s is a HAK manifest cut short (%s); taken as none: the HAK build plans afresh",
                         base::ShownName(path), m.error().text()));
    }
    return std::optional<BuildManifest>{};
  }
  return std::optional<BuildManifest>(std::move(*m));
}

base::Result<std::optional<BuildManifest>> loadPreviousBuildManifest(const std::string& path,
                                                                     const base::HeldDir* build,
                                                                     const WarnFunc& warn) {
  return readBuildManifest(path, build, "previous hak manifest", warn);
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
  if (old == nullptr || old->ContentHash.empty() || old->ContentHash != entry.ContentHash) return false;
  base::Result<base::FileInfo> info = build != nullptr ? base::Result<base::FileInfo>() : base::Stat(archivePath);
  if (build != nullptr) {
    // Looked at where it is written: through no link out of the build folder,
    // and not through a link at its name.
    auto folder = archiveFolder(*build, archivePath, /*create=*/false);
    if (!folder) {
      if (base::IsNotExist(folder.error()) || folder.error().As<base::LinkOutsideHeld>() != nullptr) return false;
      return Fail(Errorf("stat existing hak archive %s: %w", archivePath, folder.error()));
    }
    info = base::LstatIn(folder->first.fd(), folder->second, archivePath);
  }
  if (!info) {
    if (base::IsNotExist(info.error())) return false;
    return Fail(Errorf("stat existing hak archive %s: %w", archivePath, info.error()));
  }
  // The writer produces exactly the planned size: a file of another size
  // (truncated, or put there by someone else) is written again.
  return info->is_regular() && info->size == entry.SizeBytes;
}

// ---------------------------------------------------------------- writing

base::Result<HAKFileStamp> stampOfFile(int fd, const base::FileInfo& info, const std::string& path) {
  HAKFileStamp stamp{info.id.dev, info.id.ino, info.size, info.mtime_ns, "", info.ctime_ns};
  base::Sha256 sample;
  std::string buf(static_cast<size_t>(kHAKStampSample), '\0');
  const auto add = [&](int64_t from, int64_t n) -> base::Status {
    for (int64_t done = 0; done < n;) {
      const ssize_t got = ::pread(fd, buf.data(), static_cast<size_t>(n - done), from + done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Fail(base::Error::Sys("read", path, errno));
      if (got == 0) break;  // cut short meanwhile: the sample says so
      sample.Update(std::string_view(buf.data(), static_cast<size_t>(got)));
      done += got;
    }
    return {};
  };
  const int64_t head = std::min(info.size, kHAKStampSample);
  if (auto st = add(0, head); !st) return Fail(st.error());
  const int64_t tail = std::min(info.size - head, kHAKStampSample);
  if (auto st = add(info.size - tail, tail); !st) return Fail(st.error());
  stamp.Sample = sample.HexSum();
  return stamp;
}

base::Result<std::pair<base::HeldDir, std::string>> archiveFolder(const base::HeldDir& build, const std::string& path,
                                                                  bool create) {
  auto confined = build.Confined();
  if (!confined) return Fail(confined.error());
  return confined->FolderOf(path, create);
}

namespace {

// What to do about an archive folder that leads out of the build directory
// (`err`, archiveFolder's refusal).
std::string archiveFolderHint(const base::Error& err) {
  const auto* at = err.As<base::LinkOutsideHeld>();
  return project::HAKArchiveOutsideHint(at != nullptr ? at->link : std::string("on the way"));
}

}  // namespace

namespace {

// What keeps the archive folder `dir` (below the build folder held as
// `build`) from being one: the first step of its way, looked at through the
// folder held above it, that is no folder (a file) or a link that leads
// nowhere (a drive not mounted), said as such; none when every step is a
// folder, a link to one, or missing (the write makes it).
std::optional<std::string> archiveFolderBlocked(const base::HeldDir& build, const std::string& dir,
                                                std::string& nowhere) {
  const auto rel = build.RelOf(dir);
  if (!rel || *rel == ".") return std::nullopt;
  base::UniqueFd at(::fcntl(build.fd(), F_DUPFD_CLOEXEC, 0));
  std::string way = build.path();
  for (const std::string& name : base::Split(*rel, "/")) {
    way = fp::Join(way, name);
    struct stat st {};
    if (at.get() < 0 || ::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode) && ::fstatat(at.get(), name.c_str(), &st, 0) != 0) {
      if (errno != ENOENT && errno != ELOOP) return std::nullopt;
      char text[PATH_MAX];
      const ssize_t n = ::readlinkat(at.get(), name.c_str(), text, sizeof(text) - 1);
      if (n <= 0) return std::nullopt;
      const std::string to(text, static_cast<size_t>(n));
      nowhere = base::AbsoluteClean(fp::IsAbs(to) ? to : fp::Join(fp::Dir(way), to));
      return base::Sprintf("%s is a link that leads nowhere (%s -> %s)", base::ShownName(way), base::ShownName(way),
                           base::ShownName(nowhere));
    }
    if (!S_ISDIR(st.st_mode)) return base::Sprintf("%s is a file, not a folder", base::ShownName(way));
    at = base::UniqueFd(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  return std::nullopt;
}

}  // namespace

base::Status checkHAKArchiveFolders(const project::Project& proj, const base::HeldDir& build) {
  auto confined = build.Confined();
  if (!confined) return Fail(confined.error());
  const auto realRoot = base::RealPath(proj.Root);
  const auto inside = build.LiesWithin(proj.Root);
  const bool buildInside = inside && *inside;
  std::set<std::string> looked;
  for (const project::BuildOutput& o : project::ConfiguredHAKOutputs(proj)) {
    const std::string dir = fp::Dir(fp::Clean(o.Path));
    if (dir == build.path() || !build.RelOf(dir) || !looked.insert(dir).second) continue;
    std::string nowhere;
    if (auto blocked = archiveFolderBlocked(build, dir, nowhere)) {
      const std::string fix = "point outputs.hak_archive at another folder";
      return Fail(Errorf("%w\n%s", project::HAKArchiveFolderError(proj, o.Path, *blocked),
                         nowhere.empty() ? "hint: the HAK step writes its archives in that folder; move the file out "
                                           "of the way, or " + fix
                                         : project::LinkNowhereHint(nowhere, "remove the link and the HAK step makes "
                                                                             "the folder, or " + fix)));
    }
    auto folder = confined->Sub(dir, /*create=*/false);
    if (folder || base::IsNotExist(folder.error())) continue;
    if (const auto* out = folder.error().As<base::LinkOutsideHeld>()) {
      // One out of the project, below a build folder inside it, is the
      // layout's to name (every command refuses it as the project loads).
      if (buildInside && realRoot && !fp::Within(out->target, *realRoot)) continue;
      return Fail(Errorf("%w\n%s", project::HAKArchiveFolderError(proj, o.Path, folder.error().text()),
                         archiveFolderHint(folder.error())));
    }
  }
  return {};
}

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

base::Status removeLeftoverTemporary(const base::HeldDir& build, const std::string& archivePath,
                                     const WarnFunc& warn) {
  const std::string tmp = archivePath + ".tmp";
  auto folder = archiveFolder(build, tmp, /*create=*/false);
  if (!folder) {
    if (base::IsNotExist(folder.error())) return {};
    return Fail(Errorf("remove stale temporary hak %s: %w", tmp, folder.error()));
  }
  if (::unlinkat(folder->first.fd(), folder->second.c_str(), 0) != 0 && errno != ENOENT) {
    // A folder there is in the way of no write of this run: it is named,
    // with what to do, and the run goes on.
    if (errno == EISDIR) {
      if (warn) warn(base::TempFolderKeptWarning(tmp));
      return {};
    }
    return Fail(base::Error::Sys("remove stale temporary hak", tmp, errno));
  }
  return {};
}

base::Status writeHAKArchive(const base::HeldDir& build, const std::string& archivePath,
                             std::vector<erf::Resource> resources, erf::PayloadDigests* digests,
                             const PublishStep& before_publish) {
  auto folder = archiveFolder(build, archivePath, true);
  if (!folder) {
    if (folder.error().As<base::LinkOutsideHeld>() != nullptr) {
      return Fail(Errorf("create hak archive dir: %w\n%s", folder.error(), archiveFolderHint(folder.error())));
    }
    return Fail(Errorf("create hak archive dir: %w", folder.error()));
  }
  // Only an archive of this kind is replaced: a file of the user's that
  // took the archive's name stays.
  const ReplaceCheck only(base::ReplacesOnlyHead("HAK archive", std::string(kHAKArchiveHead)));
  // The step before the publish hears the stamp of the file about to take
  // the archive's name: the temporary, written and synced.
  const int dirFd = folder->first.fd();
  const std::string tmpName = folder->second + ".tmp";
  const BeforePublishStep before(before_publish == nullptr ? erf::BeforePublish() : [&]() -> base::Status {
    const std::string tmp = archivePath + ".tmp";
    base::FileInfo info;
    auto fd = base::OpenRegularFileIn(dirFd, tmpName, tmp, &info, /*follow_link=*/false);
    if (!fd) return Fail(fd.error());
    auto stamp = stampOfFile(fd->get(), info, tmp);
    if (!stamp) return Fail(stamp.error());
    return before_publish(*stamp);
  });
  auto r = erf::WriteArchiveFile(archivePath, "HAK ", std::move(resources), 0644, digests, before.fn,
                                 folder->first.fd(), only.fn);
  if (r) return {};
  if (*before.failed) return Fail(**before.failed);
  const base::Error& err = r.error().error;
  const std::string tmp = archivePath + ".tmp";
  switch (r.error().step) {
    case base::AtomicStep::RemoveStale: return Fail(Errorf("write hak archive: %w", err));  // "remove TMP: ..."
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

}  // namespace kilncraft::pipeline
