#include "topdata/core/state_files.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "base/fileio.hpp"
#include "base/paths.hpp"
#include "topdata/core/internal/state_paths.hpp"
#include "topdata/core/tlk_compiler.hpp"

namespace kilncraft::topdata {

namespace {

// The copy directory of every source directory with copies, by cleaned
// source directory; `kept` counts them so that the usual case (none) takes
// no lock. Beside them, the project root of every source directory whose
// state files are saved within a project (by cleaned source directory, one
// entry for each stateFilesWithin alive); `placed` counts those.
struct copyTable {
  std::mutex mu;
  std::map<std::string, std::string> dirs;
  std::atomic<int> kept{0};
  std::vector<std::tuple<const stateFilesWithin*, std::string, std::string>> within;
  std::atomic<int> placed{0};
};

copyTable& copies() {
  static copyTable table;
  return table;
}

// The copy of `path` when it is a state file of a source directory with
// copies.
std::optional<std::string> copyOf(const std::string& path) {
  copyTable& t = copies();
  if (t.kept.load(std::memory_order_acquire) == 0) return std::nullopt;
  const std::string clean = base::path::Clean(path);
  const std::lock_guard lock(t.mu);
  for (const auto& [source, copy] : t.dirs) {
    if (!clean.starts_with(source) || clean.size() <= source.size() || clean[source.size()] != '/') continue;
    const std::string_view rel = std::string_view(clean).substr(source.size() + 1);
    const bool state = rel == kTLKStateFileName;
    const bool lockfile = rel.starts_with("data/") && base::path::Base(clean) == "lock.json";
    if (state || lockfile) return base::path::Join(copy, std::string(rel));
  }
  return std::nullopt;
}

// The root of the project that holds the state file at `target`, when a
// stateFilesWithin covers it; else empty.
std::string projectRootOf(const std::string& target) {
  copyTable& t = copies();
  if (t.placed.load(std::memory_order_acquire) == 0) return {};
  const std::string clean = base::path::Clean(target);
  const std::lock_guard lock(t.mu);
  for (const auto& [_, source, root] : t.within) {
    if (clean.starts_with(source) && clean.size() > source.size() && clean[source.size()] == '/') return root;
  }
  return {};
}

}  // namespace

stateFilesWithin::stateFilesWithin(const std::string& sourceDir, std::string projectRoot) {
  copyTable& t = copies();
  const std::lock_guard lock(t.mu);
  t.within.emplace_back(this, base::path::Clean(sourceDir), std::move(projectRoot));
  t.placed.store(static_cast<int>(t.within.size()), std::memory_order_release);
}

stateFilesWithin::~stateFilesWithin() {
  copyTable& t = copies();
  const std::lock_guard lock(t.mu);
  std::erase_if(t.within, [this](const auto& entry) { return std::get<0>(entry) == this; });
  t.placed.store(static_cast<int>(t.within.size()), std::memory_order_release);
}

stateFileCopies::stateFileCopies(const std::string& sourceDir, const std::string& copyDir)
    : sourceDir_(base::path::Clean(sourceDir)) {
  copyTable& t = copies();
  const std::lock_guard lock(t.mu);
  t.dirs.insert_or_assign(sourceDir_, copyDir);
  t.kept.store(static_cast<int>(t.dirs.size()), std::memory_order_release);
}

stateFileCopies::~stateFileCopies() {
  copyTable& t = copies();
  const std::lock_guard lock(t.mu);
  t.dirs.erase(sourceDir_);
  t.kept.store(static_cast<int>(t.dirs.size()), std::memory_order_release);
}

std::string stateFileReadPath(const std::string& path) {
  auto copy = copyOf(path);
  if (copy && base::Exists(*copy)) return *copy;
  return path;
}

base::Result<std::string> stateFileWritePath(const std::string& path) {
  auto copy = copyOf(path);
  if (!copy) return path;
  if (auto st = base::MkdirAll(base::path::Dir(*copy), 0755); !st) return base::Fail(st.error());
  return std::move(*copy);
}

base::Status makeStateFileFolder(const std::string& target) {
  return base::MkdirAll(base::path::Dir(target), 0755, projectRootOf(target));
}

base::Status writeStateFile(const std::string& target, std::string_view data) {
  const base::AtomicOptions options{.mode = 0644, .tmp_suffix = ".tmp", .project_root = projectRootOf(target)};
  if (auto r = base::WriteFileAtomic(target, base::AtomicData(data), options); !r) {
    return base::Fail(std::move(r.error().error));
  }
  return {};
}

}  // namespace kilncraft::topdata
