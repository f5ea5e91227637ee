/*
 * Shared helpers for commands that run outside programs over asset files: they collect inputs,
 * find and run programs, and install results. Inputs come from walk, which takes each argument's
 * root from walkRoot and filters by extension. A path from look can be passed to runTool, whose
 * ToolOutput toolFailure turns into one error. Failures travel as returned values, apart from
 * look's empty string and parseOptions' false.
 */
#include "assets/tools.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/text.hpp"

namespace kilncraft::assets {

const ExtensionSet modelExtensions = {".mdl"};
const ExtensionSet textureExtensions = {".dds", ".png", ".tga"};

std::string_view extension(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  // In "v1.2/readme" the last dot belongs to the directory, so the result is empty, not
  // ".2/readme".
  if (path.find_first_of("/\\", dot) != std::string_view::npos) return {};
  return path.substr(dot);
}

namespace {

ToolOutput runToolProcess(const std::string& dir, const std::vector<std::string>& env, const std::string& program,
                          const std::vector<std::string>& args) {
  base::Command cmd;
  cmd.argv.reserve(args.size() + 1);
  cmd.argv.push_back(program);
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.dir = dir;
  cmd.extra_env = env;
  cmd.output = base::Command::CaptureCombined;
  auto res = base::RunProcess(cmd);
  // When RunProcess itself fails there is no output, only its error; a program that ran keeps its
  // output whatever its status.
  if (!res) return {"", base::Fail(res.error())};
  return {std::move(res->combined), res->status()};
}

}  // namespace

ToolRunner runTool = runToolProcess;

// Call it only when run.status holds an error, since error() is read unconditionally.
base::Error toolFailure(std::string_view name, const ToolOutput& run) {
  const std::string_view output = base::TrimSpace(run.output);
  if (output.empty()) return base::Errorf("%s: %v", name, run.status.error());
  return base::Errorf("%s: %v: %s", name, run.status.error(), output);
}

std::string walkRoot(const std::string& dir) {
  auto info = base::Lstat(dir);
  if (info && info->type == base::FileType::Symlink) {
    // Stat follows the link, so a dangling link or one to a file comes back unchanged.
    if (auto target = base::Stat(dir); target && target->is_dir()) return dir + "/";
  }
  return dir;
}

base::Result<std::vector<std::string>> walk(const std::vector<std::string>& paths, const ExtensionSet& exts,
                                            bool recursive) {
  std::set<std::string, std::less<>> seen;
  std::vector<std::string> kept;
  const auto collect = [&](const std::string& p) {
    if (!exts.contains(base::ToLower(extension(p)))) return;
    // Paths are compared as text: "x.png" and "./x.png" given as arguments count as two.
    if (seen.insert(p).second) kept.push_back(p);
  };
  for (const auto& arg : paths) {
    auto info = base::Lstat(arg);
    if (!info) return base::Fail(info.error());
    const std::string root = walkRoot(arg);
    // Lstat reports a link to a directory as no directory, but walkRoot's added "/" makes root
    // differ from arg, so it is still walked.
    if (!info->is_dir() && root == arg) {
      collect(arg);
      continue;
    }
    const auto visit = [&](const std::string& p, const base::DirEntry* entry, const base::Error* err) -> base::Status {
      if (err != nullptr) return base::Fail(*err);
      if (entry->is_dir()) {
        // The root is exempt, or a non-recursive walk would skip its direct files too.
        if (!recursive && p != root) return base::Fail(base::SkipDir());
        return {};
      }
      collect(p);
      return {};
    };
    auto st = base::Walk(root, visit);
    if (!st) return base::Fail(st.error());
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

std::string look(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates) {
    if (c.find('/') != std::string::npos) {
      if (auto info = base::Stat(c); info && !info->is_dir()) return c;
      // A candidate with "/" is never tried on PATH; the next one is.
      continue;
    }
    if (auto found = base::LookPath(c, base::RelativePathEntries::Skip)) return *found;
  }
  return {};
}

bool parseOptions(base::FlagSet& fs, const std::vector<std::string>& args, std::ostream& err) {
  fs.SetOutput(&err);
  return fs.ParseInterspersed(args).has_value();
}

base::Status installFile(const std::string& target, std::string_view data, bool no_replace) {
  // A replaced file keeps its permission bits (WriteFileAtomic).
  const base::AtomicOptions options{.mode = 0644, .random_name = true, .no_replace = no_replace};
  if (auto r = base::WriteFileAtomic(target, base::AtomicData(data), options); !r) return base::Fail(r.error().error);
  return {};
}

// The result of unlink is ignored, so a file already gone is no error.
RemoveOnExit::~RemoveOnExit() { ::unlink(path_.c_str()); }

}  // namespace kilncraft::assets
