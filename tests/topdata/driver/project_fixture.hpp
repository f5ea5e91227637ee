// A scratch project with a topdata tree for the compile driver tests:
// modbench.yaml naming the topdata source, a top .editorconfig holding
// "root = true" (so lockfile formatting never depends on files above), and
// guards for the driver's hooks and for file times.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/fileio.hpp"
#include "kit/kit.hpp"
#include "project/project.hpp"
#include "topdata/driver/driver.hpp"
#include "topdata/driver/internal/compile.hpp"

namespace kilncraft::topdata::testing {

// The YAML of a project whose topdata source is `source` ("" for none),
// with `extra` lines under topdata.
inline std::string TopdataYAML(const std::string& source = "topdata", const std::string& extra = "") {
  std::string y = "module:\n  name: Demo\n  resref: demo\npaths:\n  source: src\n  build: build\n";
  if (!source.empty() || !extra.empty()) {
    y += "topdata:\n";
    if (!source.empty()) y += "  source: " + source + "\n";
    y += extra;
  }
  return y;
}

struct TopdataProject : testkit::TempDir {
  explicit TopdataProject(const std::string& yaml = TopdataYAML()) {
    Write(".editorconfig", "root = true\n");
    Write("modbench.yaml", yaml);
  }
  // A file under the topdata source.
  std::string Put(const std::string& rel, const std::string& text) const { return Write("topdata/" + rel, text); }
  std::string Source(const std::string& rel) const { return (*this)("topdata/" + rel); }
  std::string Out(const std::string& rel) const { return (*this)("build/topdata/" + rel); }

  project::Project Load() const { return Load(base::ProcessEnv()); }
  // Loaded with its settings read from `env` instead of the process's.
  project::Project Load(const base::EnvLookup& env) const {
    auto p = project::Load(path(), env);
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().text());
    return p ? *p : project::Project{};
  }
};

// The acceptance fixture: a base dataset "skills" with two inline names and
// a plain dataset "ref" referring to a skill row and to its own table.
inline void PutSkillsAndRef(const TopdataProject& p) {
  p.Put("data/skills/base.json",
        R"({"columns":["Label","Name"],"rows":[{"key":"skills:hide","Label":"Hide","_tlk":{"name":"Hide"}},)"
        R"({"key":"skills:spot","Label":"Spot","_tlk":{"name":"Spot"}}]})");
  p.Put("data/ref.json",
        R"({"key":"ref","columns":["Skill","Table"],"rows":[{"Skill":{"id":"skills:spot"},"Table":{"table":"ref"}}]})");
}

// A file time well in the past (2020-09-13), in nanoseconds.
inline constexpr int64_t kPast = 1600000000LL * 1000000000LL;

// Sets a file's modification (and access) time, in nanoseconds.
inline void SetMTime(const std::string& path, int64_t ns) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = ns / 1000000000;
  ts[0].tv_nsec = ts[1].tv_nsec = ns % 1000000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline int64_t MTime(const std::string& path) {
  auto info = base::Lstat(path);
  EXPECT_TRUE(info) << path;
  return info ? info->mtime_ns : -1;
}

// Collects progress lines.
struct Lines {
  std::vector<std::string> lines;
  ProgressFunc func() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

}  // namespace kilncraft::topdata::testing
