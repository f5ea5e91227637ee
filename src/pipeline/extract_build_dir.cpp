// The build directory as module extract sees it (extract_build_dir.hpp).
#include "pipeline/extract_build_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/cancel.hpp"
#include "base/digest.hpp"
#include "base/fileio.hpp"
#include "base/filelock.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"

namespace kilncraft::pipeline {

using base::Errorf;
using base::Fail;
namespace fp = base::path;

std::string consumedAsideName(const std::string& name, pid_t pid) {
  const std::string suffix = base::Sprintf(".consumed-%d", static_cast<int64_t>(pid));
  constexpr size_t kNameMax = 255;
  if (1 + name.size() + suffix.size() <= kNameMax) return "." + name + suffix;
  const std::string digest = base::SHA256Hex(name).substr(0, 16);
  const size_t keep = kNameMax - 1 - 1 - digest.size() - suffix.size();
  return "." + name.substr(0, keep) + "~" + digest + suffix;
}

namespace {

// A name a consumption moved an archive aside to: the archive's own name
// (none when the aside name was shortened) and the process that moved it.
struct consumedAside {
  std::optional<std::string> name;
  pid_t pid = 0;
};
std::optional<consumedAside> parseConsumedAside(const std::string& file) {
  const size_t at = file.rfind(".consumed-");
  if (!file.starts_with(".") || at == std::string::npos || at < 2) return std::nullopt;
  const std::string digits = file.substr(at + std::string_view(".consumed-").size());
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  consumedAside out;
  out.pid = static_cast<pid_t>(std::stol(digits));
  std::string name = file.substr(1, at - 1);
  if (consumedAsideName(name, out.pid) == file) out.name = std::move(name);
  return out;
}

// An aside left by a consumption whose process is gone (killed while it
// consumed the archive): put back under its name when that is free, else
// named and kept. An aside of a running process is that run's own.
void restoreConsumedAside(int dir, const std::string& shownDir, const std::string& rel, const std::string& file,
                          const consumedAside& aside, buildDirListing& out) {
  if (aside.pid == ::getpid() || base::ProcessAlive(aside.pid)) return;
  const std::string shown = fp::Join(shownDir, file);
  if (aside.name) {
    const std::string back = fp::Join(shownDir, *aside.name);
    auto st = base::RenameNoReplaceIn(dir, file, *aside.name, shown, back);
    if (st) {
      out.files.push_back(rel.empty() ? *aside.name : rel + "/" + *aside.name);
      out.notes.push_back(base::Sprintf("warning: %s was put back from %s, where a stopped run left it while "
                                        "consuming it",
                                        back, shown));
      return;
    }
    if (!base::IsExist(st.error())) {
      out.notes.push_back(base::Sprintf("warning: %s, left by a stopped run while consuming it, is kept: %s", shown,
                                        st.error().text()));
      return;
    }
    out.notes.push_back(base::Sprintf("warning: %s, left by a stopped run while consuming %s, is kept: %s is there "
                                      "again; remove the one you do not want",
                                      shown, back, back));
    return;
  }
  out.notes.push_back(base::Sprintf("warning: %s, left by a stopped run while consuming an archive, is kept: give it "
                                    "back the archive's name, or remove it",
                                    shown));
}

// Walks the folder `dir` (held open; `shownDir` names it, `rel` is its
// path below the build directory) in byte order, depth-first, never
// following a link.
base::Status walkHeldBuildDir(int dir, const std::string& shownDir, const std::string& rel, buildDirListing& out) {
  auto entries = base::ReadDirSortedIn(dir, shownDir);
  if (!entries) return Fail(entries.error());
  for (const base::DirEntry& e : *entries) {
    const std::string path = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.is_dir()) {
      const std::string shown = fp::Join(shownDir, e.name);
      base::UniqueFd sub(::openat(dir, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.get() < 0) return Fail(base::Error::Sys("open", shown, errno));
      if (auto st = walkHeldBuildDir(sub.get(), shown, path, out); !st) return st;
      continue;
    }
    if (path == base::kBuildLockName) continue;
    if (auto aside = parseConsumedAside(e.name)) {
      restoreConsumedAside(dir, shownDir, rel, e.name, *aside, out);
      continue;
    }
    out.files.push_back(path);
  }
  return {};
}

}  // namespace

base::Result<buildDirListing> buildDirFiles(const base::HeldDir& build, const std::string& buildDir) {
  buildDirListing out;
  if (auto st = walkHeldBuildDir(build.fd(), buildDir, "", out); !st) {
    return Fail(Errorf("scan build directory %s: %w", buildDir, st.error()));
  }
  return out;
}

bool literalArchiveThere(const base::HeldDir& build, const std::string& buildDir, const std::string& pattern) {
  if (pattern.find_first_of("*?[\\") != std::string::npos) return false;
  auto folder = build.FolderOf(fp::Join(buildDir, pattern), false);
  if (!folder) return false;
  struct stat st {};
  return ::fstatat(folder->first.fd(), folder->second.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

}  // namespace kilncraft::pipeline
