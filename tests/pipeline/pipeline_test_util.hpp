// Shared helpers of the pipeline tests: scratch projects, synthetic assets,
// scratch git repositories with fixed commit dates, and environment guards.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "base/process.hpp"
#include "base/test_util.hpp"
#include "pipeline/records.hpp"
#include "project/project.hpp"

namespace kilncraft::pipeline::testing {

using base::testing::Slurp;
using base::testing::TempDir;

// An asset with only what planning looks at.
inline assetResource Asset(const std::string& rel, int64_t payload, int64_t createdSec = 0,
                           std::string contentID = "") {
  assetResource a;
  a.Rel = rel;
  std::string base = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
  size_t dot = base.rfind('.');
  a.Resource.Name = base.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : base.substr(dot + 1);
  a.Resource.Type = ext == "mdl" ? 2002 : ext == "tga" ? 3 : ext == "2da" ? 2017 : 2002;
  a.Resource.Size = payload;
  a.Size = payload + 192;
  a.CreatedAt = Time(std::chrono::seconds(createdSec));
  a.ContentID = contentID.empty() ? "file:" + std::string(64, '0') : contentID;
  return a;
}

inline project::HAKConfig Group(const std::string& name, int64_t priority, int64_t maxBytes, bool split,
                                std::vector<std::string> include = {"**"}, bool optional = false) {
  project::HAKConfig c;
  c.Name = name;
  c.Priority = priority;
  c.MaxBytes = maxBytes;
  c.Split = split;
  c.Optional = optional;
  c.Include = std::move(include);
  return c;
}

// A project on disk: modbench.yaml plus files, loaded and scanned.
class ScratchProject {
 public:
  explicit ScratchProject(const std::string& yaml) { dir_.Write("modbench.yaml", yaml); }
  const std::string& root() const { return dir_.path(); }
  std::string path(const std::string& rel) const { return dir_(rel); }
  std::string Write(const std::string& rel, const std::string& data) const { return dir_.Write(rel, data); }
  project::Project Load() const {
    auto p = project::Load(dir_.path());
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().text());
    if (!p) return {};
    auto st = p->Scan();
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().text());
    return *p;
  }

 private:
  TempDir dir_;
};

// The minimal configuration: sources in src (one module.ifo), assets in
// assets, HAK groups as given (YAML flow text, or none).
inline std::string ProjectYAML(const std::string& haks, const std::string& extra = "") {
  std::string y = "module:\n  name: Demo\n  resref: demo\npaths:\n  source: src\n  assets: assets\n  build: build\n";
  if (!haks.empty()) y += "haks: " + haks + "\n";
  return y + extra;
}

// Runs a command (argv, no shell) in `dir` with extra environment; fails the
// test on a non-zero exit. Returns the standard output.
inline std::string Run(const std::string& dir, std::vector<std::string> argv, std::vector<std::string> env = {}) {
  base::Command cmd;
  cmd.argv = std::move(argv);
  cmd.dir = dir;
  cmd.extra_env = std::move(env);
  cmd.output = base::Command::CaptureCombined;
  auto r = base::RunProcess(cmd);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
  if (!r) return "";
  EXPECT_EQ(r->exit_code, 0) << cmd.argv.front() << ": " << r->combined;
  return r->combined;
}

// git with a fixed identity and commit date (seconds since the epoch).
inline std::string Git(const std::string& dir, std::vector<std::string> args, int64_t date = 1700000000) {
  args.insert(args.begin(), "git");
  const std::string d = "@" + std::to_string(date) + " +0000";
  return Run(dir, std::move(args),
             {"GIT_AUTHOR_DATE=" + d, "GIT_COMMITTER_DATE=" + d, "GIT_AUTHOR_NAME=t", "GIT_AUTHOR_EMAIL=t@e",
              "GIT_COMMITTER_NAME=t", "GIT_COMMITTER_EMAIL=t@e", "GIT_CONFIG_NOSYSTEM=1", "HOME=" + dir});
}

inline void GitInit(const std::string& dir) {
  Git(dir, {"init", "-q", "-b", "main"});
  Git(dir, {"config", "commit.gpgsign", "false"});
}

// Sets (or unsets) an environment variable for the life of the guard.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)), old_(base::Getenv(name_)) {
    if (value) {
      (void)base::Setenv(name_, *value);
    } else {
      (void)base::Unsetenv(name_);
    }
  }
  ~EnvGuard() {
    if (old_) {
      (void)base::Setenv(name_, *old_);
    } else {
      (void)base::Unsetenv(name_);
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kilncraft::pipeline::testing
