// check-dupes and clean-dupes: files whose runtime names (the last path
// element, lower-cased) collide across directory trees.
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

// Every file below `dir` that is not a directory, sorted; a link (to a
// directory too) is a file of its own and never followed.
base::Result<std::vector<std::string>> allFiles(const std::string& dir) {
  std::vector<std::string> files;
  const auto visit = [&](const std::string& p, const base::DirEntry* entry, const base::Error* err) -> base::Status {
    if (err != nullptr) return base::Fail(*err);
    if (!entry->is_dir()) files.push_back(p);
    return {};
  };
  if (auto st = base::Walk(walkRoot(dir), visit); !st) return base::Fail(st.error());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int runCheckDupes(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  base::FlagSet fs("check-dupes");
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
  base::FlagSet fs("clean-dupes");
  bool& dry_run = fs.Bool("dry-run", false, "report deletions without removing");
  if (!parseOptions(fs, args, err)) return kExitUsage;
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
  auto primary_real = base::RealPath(primary);
  auto clean_real = base::RealPath(clean);
  if (!primary_real || !clean_real) {
    err << "assets clean-dupes: cannot resolve dirs\n";
    return kExitTool;
  }
  // With a separator at the end, "a" is no prefix of its sibling "ab"
  // ("/" itself already ends with one).
  const auto dirPrefix = [](std::string s) { return s.ends_with('/') ? s : s + "/"; };
  const std::string p = dirPrefix(*primary_real);
  const std::string c = dirPrefix(*clean_real);
  if (p.starts_with(c) || c.starts_with(p)) {
    err << "assets clean-dupes: primary and clean dirs must not overlap\n";
    return kExitUsage;
  }
  auto primary_files = allFiles(primary);
  if (!primary_files) {
    err << "assets clean-dupes: " << primary_files.error().text() << "\n";
    return kExitTool;
  }
  std::set<std::string, std::less<>> names;
  for (const auto& f : *primary_files) names.insert(runtimeName(f));
  auto clean_files = allFiles(clean);
  if (!clean_files) {
    err << "assets clean-dupes: " << clean_files.error().text() << "\n";
    return kExitTool;
  }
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
