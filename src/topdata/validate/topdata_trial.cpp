// The trial build: the whole compile run once into a scratch directory, as
// the last check of a validation that found no error. A compile saves
// lockfiles and the TLK state into the source tree; they are snapshotted
// first and put back afterwards, so a validation leaves the tree as it
// found it, file times included.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "project/project.hpp"
#include "topdata/compiler/native.hpp"
#include "topdata/validate/topdata_checks.hpp"

namespace kilncraft::topdata {

namespace {

constexpr std::string_view kLockfileName = "lock.json";
constexpr std::string_view kStateFileName = ".tlk_state.json";

// The paths of the files named exactly "lock.json" below `dataDir`, in walk
// order; a missing directory has none.
base::Result<std::vector<std::string>> dataLockfiles(const std::string& dataDir) {
  std::vector<std::string> out;
  auto st = base::Walk(dataDir, [&](const std::string& path, const base::DirEntry* entry,
                                    const base::Error* err) -> base::Status {
    if (err != nullptr) {
      if (path == dataDir && base::IsNotExist(*err)) return base::Fail(base::SkipAll());
      return base::Fail(*err);
    }
    if (!entry->is_dir() && entry->name == kLockfileName) out.push_back(path);
    return {};
  });
  if (!st) return base::Fail(st.error());
  return out;
}

base::Result<snapshotFile> snapshotOf(const std::string& path) {
  snapshotFile out;
  auto info = base::Lstat(path);
  if (!info) {
    if (base::IsNotExist(info.error())) return out;
    return base::Fail(info.error());
  }
  auto bytes = base::ReadFile(path);
  if (!bytes) return base::Fail(bytes.error());
  out.Present = true;
  out.Bytes = std::move(*bytes);
  out.Mode = info->perm;
  out.MTimeNS = info->mtime_ns;
  return out;
}

// Writes the snapshot back through a sibling temporary file, its mode and
// modification time set before the rename.
base::Status writeBack(const std::string& path, const snapshotFile& file) {
  if (auto st = base::MkdirAll(base::path::Dir(path), 0755); !st) return st;
  const auto content = [&file](int fd, const std::string& tmp) -> base::Status {
    if (auto st = base::AtomicData(file.Bytes)(fd, tmp); !st) return st;
    if (::fchmod(fd, file.Mode) != 0) return base::Fail(base::Error::Sys("chmod", tmp, errno));
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(file.MTimeNS / 1000000000), file.MTimeNS % 1000000000}};
    if (::futimens(fd, times) != 0) return base::Fail(base::Error::Sys("chtimes", tmp, errno));
    return {};
  };
  base::AtomicOptions opts;
  opts.mode = file.Mode;
  opts.random_name = true;
  if (auto r = base::WriteFileAtomic(path, content, opts); !r) return base::Fail(r.error().error);
  return {};
}

base::Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::Fail(base::Error::Sys("remove", path, errno));
  return {};
}

}  // namespace

base::Result<topdataFileSnapshot> snapshotTopdataFiles(const std::string& sourceDir) {
  topdataFileSnapshot out;
  out.DataDir = base::path::Join(sourceDir, "data");
  out.StatePath = base::path::Join(sourceDir, kStateFileName);
  auto locks = dataLockfiles(out.DataDir);
  if (!locks) return base::Fail(locks.error());
  for (const std::string& path : *locks) {
    auto file = snapshotOf(path);
    if (!file) return base::Fail(file.error());
    // A lockfile gone between the walk and the read is remembered as
    // absent: a compile that creates it again sees it deleted.
    out.Files.emplace(path, std::move(*file));
  }
  auto state = snapshotOf(out.StatePath);
  if (!state) return base::Fail(state.error());
  out.Files.insert_or_assign(out.StatePath, std::move(*state));
  return out;
}

base::Status restoreTopdataFiles(const topdataFileSnapshot& snapshot) {
  std::vector<std::string> failures;
  // Every path the restore looks at, in byte order: the snapshot's, and the
  // lockfiles there are now (those the snapshot lacks are new).
  std::map<std::string, const snapshotFile*> plan;
  for (const auto& [path, file] : snapshot.Files) plan.emplace(path, &file);
  if (auto now = dataLockfiles(snapshot.DataDir); now) {
    for (const std::string& path : *now) plan.try_emplace(path, nullptr);
  } else {
    failures.push_back(now.error().text());
  }
  for (const auto& [path, file] : plan) {
    base::Status st;
    if (file == nullptr || !file->Present) {
      st = removeFile(path);
    } else if (auto current = base::ReadFile(path); !current || *current != file->Bytes) {
      st = writeBack(path, *file);
    }
    if (!st) failures.push_back(st.error().text());
  }
  if (failures.empty()) return {};
  return base::Fail(base::JoinStrings(failures, "; "));
}

scratchDirGuard::~scratchDirGuard() {
  if (!path.empty()) (void)base::RemoveAll(path);
}

base::Result<restoredBuild> buildWithRestoredSources(const project::Project& proj, const std::string& buildDir,
                                                    const std::function<void(std::string_view)>* stage) {
  const auto note = [stage](std::string_view name) {
    if (stage != nullptr && *stage) (*stage)(name);
  };
  note("trial snapshot");
  auto snapshot = snapshotTopdataFiles(proj.TopDataSourceDir());
  if (!snapshot) return base::Fail(snapshot.error());
  restoredBuild out;
  {
    // The restore runs on every way out of the compile.
    struct restoreOnExit {
      const topdataFileSnapshot& files;
      restoredBuild& result;
      const decltype(note)& mark;
      ~restoreOnExit() {
        mark("trial restore");
        result.Restore = restoreTopdataFiles(files);
      }
    } restore{*snapshot, out, note};
    note("trial build");
    const project::Project trial = proj.WithTopDataBuildDir(buildDir);
    auto built = buildNativeUnchecked(trial, NativeBuildOptions{.IncludeWiki = false, .Force = false, .Progress = {}});
    if (built) {
      out.Compiled2DADir = std::move(built->Compiled2DADir);
      out.CompiledTLKDir = std::move(built->CompiledTLKDir);
    } else {
      out.Build = base::Fail(built.error());
    }
  }
  return out;
}

void validateNativeBuildability(const project::Project& proj, ValidationReport& report) {
  validationTree tree(base::path::Join(proj.TopDataSourceDir(), "data"));
  validateNativeBuildability(proj, tree, report);
}

void validateNativeBuildability(const project::Project& proj, validationTree& tree, ValidationReport& report) {
  const std::string sourceDir = proj.TopDataSourceDir();
  if (!tree.discoveredOrReported(report)) return;
  if (tree.datasets()->empty() && tree.registries()->empty()) return;
  auto dir = base::MkdirTemp("dkh-topdata-validate-*");
  if (!dir) {
    report.Add(kSeverityError, sourceDir, base::Sprintf("create validation temp dir: %s", dir.error().text()));
    return;
  }
  const scratchDirGuard scratch(*dir);
  auto built = buildWithRestoredSources(proj, *dir, &validationStageHook());
  if (!built) {
    report.Add(kSeverityError, tree.dataDir(),
               base::Sprintf("snapshot lockfiles for validation build: %s", built.error().text()));
    return;
  }
  if (!built->Build) {
    report.Add(kSeverityError, sourceDir,
               base::Sprintf("native topdata buildability check failed: %s", built->Build.error().text()));
  }
  if (!built->Restore) {
    report.Add(kSeverityError, sourceDir,
               base::Sprintf("restore topdata files after validation build: %s", built->Restore.error().text()));
  }
}

}  // namespace kilncraft::topdata
