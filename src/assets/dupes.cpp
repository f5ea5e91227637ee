// check-dupes and clean-dupes: files whose runtime names (the last path
// element, lower-cased) collide across directory trees.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "assets/tools.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace kilncraft::assets {

namespace {

std::string runtimeName(const std::string& file) { return base::ToLower(base::path::Base(file)); }

// Whether the argument names a directory (a link to one counts).
bool isDirArg(const std::string& dir) {
  auto info = base::Stat(dir);
  return info && info->is_dir();
}

using FileID = std::pair<dev_t, ino_t>;

// Every file below `dir` that is not a directory, sorted; a link (to a
// directory too) is a file of its own and never followed. With `dirs`, the
// device and inode of every directory walked (the root too) go there.
base::Result<std::vector<std::string>> allFiles(const std::string& dir, std::set<FileID>* dirs = nullptr) {
  std::vector<std::string> files;
  const auto visit = [&](const std::string& p, const base::DirEntry* entry, const base::Error* err) -> base::Status {
    if (err != nullptr) return base::Fail(*err);
    if (!entry->is_dir()) {
      files.push_back(p);
    } else if (dirs != nullptr) {
      struct stat st;
      if (::stat(p.c_str(), &st) != 0) return base::Fail(base::Error::Sys("stat", p, errno));
      dirs->emplace(st.st_dev, st.st_ino);
    }
    return {};
  };
  if (auto st = base::Walk(walkRoot(dir), visit); !st) return base::Fail(st.error());
  std::sort(files.begin(), files.end());
  return files;
}

// The device and inode of `dir` and of each directory above it, up to "/";
// `dir` is a resolved path (no link, no "." or ".." element).
base::Result<std::set<FileID>> chainIDs(const std::string& dir) {
  std::set<FileID> ids;
  for (std::string d = dir;; d = base::path::Dir(d)) {
    struct stat st;
    if (::stat(d.c_str(), &st) != 0) return base::Fail(base::Error::Sys("stat", d, errno));
    ids.emplace(st.st_dev, st.st_ino);
    if (d == "/" || d == base::path::Dir(d)) return ids;
  }
}

// Whether one directory lies inside the other or both are one, by what the
// file system says rather than by name: another path to the same directory
// or to one above the other overlaps too. (A bind mount of a directory
// below the other has other ancestors: the walks find it.)
base::Result<bool> overlapping(const std::string& a, const std::string& b) {
  auto a_real = base::RealPath(a);
  if (!a_real) return base::Fail(a_real.error());
  auto b_real = base::RealPath(b);
  if (!b_real) return base::Fail(b_real.error());
  auto a_chain = chainIDs(*a_real);
  if (!a_chain) return base::Fail(a_chain.error());
  auto b_chain = chainIDs(*b_real);
  if (!b_chain) return base::Fail(b_chain.error());
  struct stat sa, sb;
  if (::stat(a_real->c_str(), &sa) != 0) return base::Fail(base::Error::Sys("stat", *a_real, errno));
  if (::stat(b_real->c_str(), &sb) != 0) return base::Fail(base::Error::Sys("stat", *b_real, errno));
  return a_chain->contains({sb.st_dev, sb.st_ino}) || b_chain->contains({sa.st_dev, sa.st_ino});
}

// The device and inode of directory `dir` (links followed).
base::Result<FileID> dirID(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return base::Fail(base::Error::Sys("stat", dir, errno));
  return FileID{st.st_dev, st.st_ino};
}

}  // namespace

int runCheckDupes(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  base::FlagSet fs(kCheckDupesCommand);
  if (!parseOptions(fs, args, err)) return kExitUsage;
  if (fs.Args().empty()) {
    err << "assets check-dupes: usage: check-dupes <dir>...\n";
    return kExitUsage;
  }
  std::map<std::string, std::string, std::less<>> first_seen;
  bool collided = false;
  for (const auto& dir : fs.Args()) {
    if (!isDirArg(dir)) {
      err << base::Sprintf("assets check-dupes: no such dir: %s\n", dir);
      return kExitUsage;
    }
    auto files = allFiles(dir);
    if (!files) {
      err << "assets check-dupes: " << files.error().text() << "\n";
      return kExitTool;
    }
    for (const auto& file : *files) {
      auto [it, fresh] = first_seen.try_emplace(runtimeName(file), file);
      if (!fresh) {
        err << base::Sprintf("runtime-name collision: %s collides with %s\n", file, it->second);
        collided = true;
      }
    }
  }
  if (collided) {
    err << "check-dupes: found runtime-name collision(s)\n";
    return kExitFailed;
  }
  out << "check-dupes: OK\n";
  return kExitOK;
}

int runCleanDupes(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  base::FlagSet fs(kCleanDupesCommand);
  if (!parseOptions(fs, args, err)) return kExitUsage;
  const bool dry_run = fs.BoolValue("dry-run");
  if (fs.Args().size() != 2) {
    err << "assets clean-dupes: usage: clean-dupes [--dry-run] <primary> <clean>\n";
    return kExitUsage;
  }
  const std::string& primary = fs.Args()[0];
  const std::string& clean = fs.Args()[1];
  for (const auto& dir : {primary, clean}) {
    if (!isDirArg(dir)) {
      err << base::Sprintf("assets clean-dupes: no such dir: %s\n", dir);
      return kExitUsage;
    }
  }
  auto overlap = overlapping(primary, clean);
  if (!overlap) {
    err << "assets clean-dupes: cannot resolve dirs\n";
    return kExitTool;
  }
  const auto refuseOverlap = [&err] {
    err << "assets clean-dupes: primary and clean dirs must not overlap\n";
    return kExitUsage;
  };
  if (*overlap) return refuseOverlap();
  auto primary_id = dirID(primary);
  auto clean_id = dirID(clean);
  if (!primary_id || !clean_id) {
    err << "assets clean-dupes: cannot resolve dirs\n";
    return kExitTool;
  }
  std::set<FileID> primary_dirs, clean_dirs;
  auto primary_files = allFiles(primary, &primary_dirs);
  if (!primary_files) {
    err << "assets clean-dupes: " << primary_files.error().text() << "\n";
    return kExitTool;
  }
  std::set<std::string, std::less<>> names;
  for (const auto& f : *primary_files) names.insert(runtimeName(f));
  auto clean_files = allFiles(clean, &clean_dirs);
  if (!clean_files) {
    err << "assets clean-dupes: " << clean_files.error().text() << "\n";
    return kExitTool;
  }
  // One tree mounted somewhere inside the other: nothing is removed.
  if (primary_dirs.contains(*clean_id) || clean_dirs.contains(*primary_id)) return refuseOverlap();
  int count = 0;
  for (const auto& file : *clean_files) {
    if (!names.contains(runtimeName(file))) continue;
    if (dry_run) {
      err << base::Sprintf("would delete clean-tree collision: %s\n", file);
    } else {
      // unlink: a link goes, never what it leads to.
      if (::unlink(file.c_str()) != 0) {
        err << "assets clean-dupes: " << base::Error::Sys("remove", file, errno).text() << "\n";
        return kExitTool;
      }
      err << base::Sprintf("deleted clean-tree collision: %s\n", file);
    }
    ++count;
  }
  out << base::Sprintf("clean-dupes: %s %d file(s)\n", dry_run ? "would remove" : "removed", count);
  return kExitOK;
}

}  // namespace kilncraft::assets
