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

namespace {

constexpr size_t kNameMax = 255;
constexpr std::string_view kAsideMark = ".consumed-";
constexpr size_t kAsideDigest = 16;

// consumedAsideName with the id as written.
std::string asideNameFor(const std::string& name, std::string_view id) {
  const std::string suffix = std::string(kAsideMark) + std::string(id);
  if (1 + name.size() + suffix.size() <= kNameMax) return "." + name + suffix;
  const std::string digest = base::SHA256Hex(name).substr(0, kAsideDigest);
  const size_t keep = kNameMax - 1 - 1 - digest.size() - suffix.size();
  return "." + name.substr(0, keep) + "~" + digest + suffix;
}

}  // namespace

std::string consumedAsideName(const std::string& name, pid_t pid) {
  return asideNameFor(name, std::to_string(static_cast<int64_t>(pid)));
}

namespace {

// The highest process id the system can give (PID_MAX_LIMIT of a 64-bit
// Linux): an aside whose id lies beyond it no process left.
constexpr int64_t kHighestPID = int64_t{4} * 1024 * 1024;

// A name a consumption moves an archive aside to: the archive's own name
// (none when the aside name is a shortened one), the id as written and the
// process it names (none for an id no process can have: zero, beyond
// kHighestPID, or not written as a process id is).
struct consumedAside {
  std::optional<std::string> name;
  std::string id;
  std::optional<pid_t> pid;
};
std::optional<consumedAside> parseConsumedAside(const std::string& file) {
  const size_t at = file.rfind(kAsideMark);
  if (!file.starts_with(".") || at == std::string::npos || at < 2) return std::nullopt;
  consumedAside out;
  out.id = file.substr(at + kAsideMark.size());
  if (out.id.empty() || out.id.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  if (out.id.size() <= 7 && out.id.front() != '0' && std::stoll(out.id) <= kHighestPID) {
    out.pid = static_cast<pid_t>(std::stoll(out.id));
  }
  std::string name = file.substr(1, at - 1);
  const size_t tilde = name.size() >= kAsideDigest + 1 ? name.size() - kAsideDigest - 1 : std::string::npos;
  const bool shortened = file.size() == kNameMax && tilde != std::string::npos && name[tilde] == '~' &&
                         name.find_first_not_of("0123456789abcdef", tilde + 1) == std::string::npos;
  if (!shortened) out.name = std::move(name);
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

  // True when a pattern could name an archive in the folder `rel` whose
  // aside is the shortened name `file` (id `id`): a pattern naming one file
  // whose aside that is, or a pattern with wildcards whose folders reach
  // `rel` (the rest of the archive's name is not known).
  bool mayName(int dir, const std::string& rel, const std::string& file, std::string_view id) const {
    for (const std::string& p : patterns) {
      const std::string last = fp::Base(p);
      if (literalPattern(p)) {
        if (asideNameFor(last, id) == file && names(dir, rel, last)) return true;
        continue;
      }
      const size_t slash = p.rfind('/');
      const std::string folders = slash == std::string::npos ? "" : p.substr(0, slash + 1);
      const std::string any = folders + (last.find("**") != std::string::npos ? last : "*");
      if (fp::MatchPathPattern(rel.empty() ? "x" : rel + "/x", any)) return true;
    }
    return false;
  }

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

// Why the entry `e` of the folder `dir` (shown as `shownDir`), named as the
// aside of the archive `name` that a pattern names, is none a consumption
// of this run could have left; nothing when it could be. A consumption
// moves aside only an archive it read: a ".mod" or ".hak", a regular file
// (never a link) that begins as the archive of its extension does.
std::optional<std::string> notAnAside(int dir, const std::string& shownDir, const base::DirEntry& e,
                                      const std::string& name) {
  const std::string ext = base::ToLower(fp::Ext(name));
  if (ext != ".mod" && ext != ".hak") return base::Sprintf("%s is no .mod or .hak archive", name);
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
// named and kept. Only an aside in a folder consumption works in, of an
// archive a pattern names, is looked at: any other is no business of the
// extraction's. One this run's consumption could not have left
// (notAnAside), whose id no process can have (kept for the caller to name),
// or whose process runs (its id taken again), is named and kept. An aside
// of this process is its own.
void restoreConsumedAside(int dir, const std::string& shownDir, const std::string& rel, const base::DirEntry& e,
                          const consumedAside& aside, const consumableArchives& archives, buildDirListing& out) {
  if (aside.pid == ::getpid()) return;
  const std::string shown = fp::Join(shownDir, e.name);
  if (!aside.name) {
    if (!archives.mayName(dir, rel, e.name, aside.id)) return;
    out.notes.push_back(base::Sprintf("warning: %s, left by a stopped run while consuming an archive, is kept: give "
                                      "it back the archive's name, or remove it",
                                      shown));
    return;
  }
  if (!archives.names(dir, rel, *aside.name)) return;
  if (!aside.pid) {
    out.idless.push_back({rel.empty() ? *aside.name : rel + "/" + *aside.name, shown, aside.id});
    return;
  }
  if (auto why = notAnAside(dir, shownDir, e, *aside.name)) {
    out.notes.push_back(base::Sprintf("warning: %s is kept: it is named as an archive a stopped run moved aside "
                                      "while consuming it, but %s",
                                      shown, *why));
    return;
  }
  const std::string back = fp::Join(shownDir, *aside.name);
  if (base::ProcessAlive(*aside.pid)) {
    out.notes.push_back(base::Sprintf("warning: %s, left while consuming %s, is kept: its process (%d) is running; "
                                      "if that is no extraction, give it back the archive's name, or remove it",
                                      shown, back, static_cast<int64_t>(*aside.pid)));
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

std::string idlessAsideWarning(const idlessAside& a) {
  return base::Sprintf("warning: %s is kept: it is named as an archive a stopped run moved aside while consuming it, "
                       "but no process can have its id (%s)\nhint: if it is the archive %s, rename it back to that "
                       "name once nothing else has it; else remove it; either ends this warning",
                       a.path, a.id, a.archive);
}

std::string idlessAsideHint(const idlessAside& a) {
  return base::Sprintf("hint: %s is the name a stopped run moves %s aside to, but no process can have its id (%s); "
                       "if it is that archive, rename it back to %s",
                       a.path, a.archive, a.id, a.archive);
}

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
