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
#include "base/text.hpp"
#include "pipeline/manifest.hpp"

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

// A pattern without wildcards names one file.
bool literalPattern(const std::string& pattern) { return pattern.find_first_of("*?[\\") == std::string::npos; }

// The archives a consumption of this run could have moved aside: those the
// build-relative `patterns` match, in the build directory held as `build`
// (named `buildDir`).
struct consumableArchives {
  const base::HeldDir& build;
  const std::string& buildDir;
  const std::vector<std::string>& patterns;

  // True when a pattern names the archive `name` in the folder `dir`
  // (`rel` below the build directory): by its path, or, for a pattern
  // naming one file, as the writers reach it (a link in the project on the
  // way followed), in this very folder.
  bool names(int dir, const std::string& rel, const std::string& name) const {
    const std::string archive = rel.empty() ? name : rel + "/" + name;
    for (const std::string& p : patterns) {
      if (fp::MatchPathPattern(archive, p)) return true;
      if (!literalPattern(p) || fp::Base(p) != name) continue;
      auto folder = build.FolderOf(fp::Join(buildDir, p), /*create=*/false);
      struct stat there {};
      struct stat here {};
      if (folder && ::fstat(folder->first.fd(), &there) == 0 && ::fstat(dir, &here) == 0 &&
          there.st_dev == here.st_dev && there.st_ino == here.st_ino) {
        return true;
      }
    }
    return false;
  }
};

// Why the entry `e` of the folder `dir` (shown as `shownDir`, `rel` below
// the build directory), named as the aside of the archive `name`, is none a
// consumption of this run could have left; nothing when it could be. A
// consumption moves aside only an archive it read: in that archive's folder,
// one `archives` names, a ".mod" or ".hak", a regular file (never a link)
// that begins as the archive of its extension does.
std::optional<std::string> notAnAside(int dir, const std::string& shownDir, const std::string& rel,
                                      const base::DirEntry& e, const std::string& name,
                                      const consumableArchives& archives) {
  const std::string ext = base::ToLower(fp::Ext(name));
  if (!archives.names(dir, rel, name) || (ext != ".mod" && ext != ".hak")) {
    return base::Sprintf("%s is no archive extract.archives matches", rel.empty() ? name : rel + "/" + name);
  }
  if (e.is_symlink()) return std::string("it is a symbolic link");
  if (e.is_dir()) return std::string("it is a directory");
  const std::string shown = fp::Join(shownDir, e.name);
  base::FileInfo info;
  auto fd = base::OpenRegularFileIn(dir, e.name, shown, &info, /*follow_link=*/false);
  if (!fd && fd.error().Is(base::ErrNotRegular())) return std::string("it is not a regular file");
  if (!fd) return "it cannot be read: " + fd.error().text();
  const std::string_view want = ext == ".mod" ? kModuleArchiveHead : kHAKArchiveHead;
  auto head = base::ReadRest(fd->get(), shown, info.size, want.size());
  if (!head) return "it cannot be read: " + head.error().text();
  if (*head != want) return base::Sprintf("it does not begin as a %s archive does (%q)", ext, want);
  return std::nullopt;
}

// An aside left by a consumption whose process is gone (killed while it
// consumed the archive): put back under its name when that is free, else
// named and kept. One this run's consumption could not have left
// (notAnAside), or whose process runs (its id taken again), is named and
// kept. An aside of this process is its own.
void restoreConsumedAside(int dir, const std::string& shownDir, const std::string& rel, const base::DirEntry& e,
                          const consumedAside& aside, const consumableArchives& archives, buildDirListing& out) {
  if (aside.pid == ::getpid()) return;
  const std::string shown = fp::Join(shownDir, e.name);
  if (!aside.name) {
    out.notes.push_back(base::Sprintf("warning: %s, left by a stopped run while consuming an archive, is kept: give "
                                      "it back the archive's name, or remove it",
                                      shown));
    return;
  }
  if (auto why = notAnAside(dir, shownDir, rel, e, *aside.name, archives)) {
    out.notes.push_back(base::Sprintf("warning: %s is kept: it is named as an archive a stopped run moved aside "
                                      "while consuming it, but %s",
                                      shown, *why));
    return;
  }
  const std::string back = fp::Join(shownDir, *aside.name);
  if (base::ProcessAlive(aside.pid)) {
    out.notes.push_back(base::Sprintf("warning: %s, left while consuming %s, is kept: its process (%d) is running; "
                                      "if that is no extraction, give it back the archive's name, or remove it",
                                      shown, back, static_cast<int64_t>(aside.pid)));
    return;
  }
  auto st = base::RenameNoReplaceIn(dir, e.name, *aside.name, shown, back);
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
}

// Walks the folder `dir` (held open; `shownDir` names it, `rel` is its
// path below the build directory) in byte order, depth-first, never
// following a link.
base::Status walkHeldBuildDir(int dir, const std::string& shownDir, const std::string& rel,
                              const consumableArchives& archives, buildDirListing& out) {
  auto entries = base::ReadDirSortedIn(dir, shownDir);
  if (!entries) return Fail(entries.error());
  for (const base::DirEntry& e : *entries) {
    const std::string path = rel.empty() ? e.name : rel + "/" + e.name;
    const auto aside = parseConsumedAside(e.name);
    if (aside) restoreConsumedAside(dir, shownDir, rel, e, *aside, archives, out);
    if (e.is_dir()) {
      const std::string shown = fp::Join(shownDir, e.name);
      base::UniqueFd sub(::openat(dir, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.get() < 0) return Fail(base::Error::Sys("open", shown, errno));
      if (auto st = walkHeldBuildDir(sub.get(), shown, path, archives, out); !st) return st;
      continue;
    }
    if (path == base::kBuildLockName || aside) continue;
    out.files.push_back(path);
  }
  return {};
}

}  // namespace

base::Result<buildDirListing> buildDirFiles(const base::HeldDir& build, const std::string& buildDir,
                                            const std::vector<std::string>& patterns) {
  buildDirListing out;
  const consumableArchives archives{build, buildDir, patterns};
  if (auto st = walkHeldBuildDir(build.fd(), buildDir, "", archives, out); !st) {
    return Fail(Errorf("scan build directory %s: %w", buildDir, st.error()));
  }
  return out;
}

bool literalArchiveThere(const base::HeldDir& build, const std::string& buildDir, const std::string& pattern) {
  if (!literalPattern(pattern)) return false;
  auto folder = build.FolderOf(fp::Join(buildDir, pattern), false);
  if (!folder) return false;
  struct stat st {};
  return ::fstatat(folder->first.fd(), folder->second.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

}  // namespace kilncraft::pipeline
