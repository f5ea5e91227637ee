// Git LFS pointer stubs among the topdata assets, and the pull that
// replaces them with the real files before packaging.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/workpool.hpp"
#include "project/project.hpp"
#include "topdata/autogen/autogen.hpp"
#include "topdata/package/internal/steps.hpp"

namespace kilncraft::topdata {

using base::Errorf;
using base::Fail;
namespace fp = base::path;

namespace {

// The address of version 1 of the pointer format, as a pointer's version
// line carries it.
constexpr std::string_view kLFSPointerSpec = "git-lfs.github.com/spec/v1";
constexpr int64_t kMaxStubSize = 1024;
constexpr size_t kStubProbe = 256;

// True when the file (or the regular file a link leads to) is a stub. Only
// regular files are ever opened, without blocking, and the type is checked
// again on the open descriptor.
bool isPointerStub(const std::string& path) {
  auto info = base::Stat(path);
  if (!info || !info->is_regular() || info->size < 1 || info->size > kMaxStubSize) return false;
  base::FileInfo opened;
  auto fd = base::OpenRegularFile(path, &opened);
  if (!fd || opened.size < 1 || opened.size > kMaxStubSize) return false;
  char buf[kStubProbe];
  ssize_t n;
  do {
    n = ::read(fd->get(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  return std::string_view(buf, static_cast<size_t>(n)).find(kLFSPointerSpec) != std::string_view::npos;
}

}  // namespace

bool isTruthyEnv(std::string_view value) { return base::EnvSwitchOn(value); }

bool hasLFSPointerStubs(const std::string& dir) {
  // A stub is small. The walk lists the files by directory; the directories
  // are then looked at side by side, each file's size relative to its open
  // directory (one name to resolve, not the whole path), and only a file
  // that may be a stub is looked at by path. Once one is found the rest are
  // skipped.
  struct directory {
    std::string path;
    std::vector<std::string> files;  // their walk paths
    std::vector<size_t> nameAt;      // where each file's name begins
  };
  std::vector<directory> dirs;
  (void)base::Walk(
      dir,
      [&](const std::string& path, const base::DirEntry* entry, const base::Error* err) -> base::Status {
        if (err != nullptr || entry == nullptr || entry->is_dir()) return {};
        if (!entry->is_regular() && !entry->is_symlink()) return {};
        // The walk path ends with "/" and the name below the root; the root
        // itself may not (then it is looked at by path).
        const size_t nameAt = path.size() - std::min(path.size(), entry->name.size());
        const bool named = std::string_view(path).substr(nameAt) == entry->name && nameAt > 0 && path[nameAt - 1] == '/';
        std::string_view parent = named ? std::string_view(path).substr(0, nameAt == 1 ? 1 : nameAt - 1) : "";
        if (dirs.empty() || dirs.back().path != parent) dirs.push_back({std::string(parent), {}, {}});
        dirs.back().files.push_back(path);
        dirs.back().nameAt.push_back(nameAt);
        return {};
      },
      base::FileWorkers());
  std::atomic<bool> found{false};
  base::RunPool(dirs.size(), base::FileWorkers(), [&](size_t d) {
    const directory& in = dirs[d];
    const base::UniqueFd fd(in.path.empty() ? -1 : ::open(in.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (size_t i = 0; i < in.files.size() && !found.load(std::memory_order_relaxed); ++i) {
      struct stat st;
      if (fd.get() >= 0 && ::fstatat(fd.get(), in.files[i].c_str() + in.nameAt[i], &st, 0) == 0 &&
          (!S_ISREG(st.st_mode) || st.st_size < 1 || st.st_size > kMaxStubSize)) {
        continue;
      }
      if (isPointerStub(in.files[i])) found.store(true, std::memory_order_relaxed);
    }
  });
  return found.load();
}

base::Status materializeAssetLFS(const project::Project& proj, const ProgressFunc& progress) {
  const ProgressFunc report = progress ? progress : ProgressFunc([](std::string_view) {});
  const std::string assetRoot = fp::Join(proj.TopDataSourceDir(), "assets");
  auto info = base::Stat(assetRoot);
  if (!info || !info->is_dir() || !hasLFSPointerStubs(assetRoot)) return {};
  if (proj.Settings.SkipLFS) {
    report("KILNCRAFT_SKIP_LFS set: leaving Git-LFS pointer stubs unmaterialized (package will be discarded)");
    return {};
  }
  if (auto out = gitOutput(proj.Root, {"lfs", "version"}); !out) {
    return Fail(Errorf(
        "asset tree has Git-LFS pointer stubs but git-lfs is unavailable; install git-lfs or enter the nix devshell: %w",
        out.error()));
  }
  report("Materializing Git-LFS assets (git lfs pull)...");
  if (auto out = gitOutput(proj.Root, {"lfs", "install", "--local"}); !out) {
    return Fail(Errorf("git lfs install --local failed: %w", out.error()));
  }
  if (auto out = gitOutput(proj.Root, {"lfs", "pull"}); !out) {
    return Fail(Errorf("git lfs pull failed: %w", out.error()));
  }
  if (hasLFSPointerStubs(assetRoot)) {
    return Fail(Errorf("refusing to build from pointer stubs: Git-LFS pointer stubs remain under %s after git lfs pull",
                       assetRoot));
  }
  return {};
}

}  // namespace kilncraft::topdata
