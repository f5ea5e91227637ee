// Autogen manifest production beside its floor, in one run:
//   ninja bench_autogen_producers && ./bench/bench_autogen_producers
// A git repository holds 20,000 numbered .mdl files four directory levels
// below the producer's root and 2,000 other files. ProduceAutogenManifests
// (one producer, "**/*.mdl", trailing numbers, grouped by the first segment;
// the two git calls included) is timed next to a child
// `find <root> -type f >/dev/null`. Each figure is the median of five runs
// after one warm-up of the page cache. The goal (its GOAL line): within
// 2x of the find.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "goal.hpp"
#include "kit/kit.hpp"
#include "project/config.hpp"
#include "project/project.hpp"
#include "topdata/autogen/autogen.hpp"

namespace {

namespace base = kilncraft::base;
namespace topdata = kilncraft::topdata;
namespace testkit = kilncraft::testkit;
using base::Sprintf;

constexpr int kModels = 20000;
constexpr int kOthers = 2000;

void die(const std::string& what) {
  std::fprintf(stderr, "bench_autogen_producers: %s\n", what.c_str());
  std::exit(1);
}

double medianSeconds(const std::function<void()>& fn) {
  fn();  // warm the page cache
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(runs.begin(), runs.end());
  return runs[2];
}

void runGit(const std::string& dir, std::vector<std::string> args) {
  base::Command cmd = base::GitCommand(dir, args);
  cmd.extra_env = {"GIT_AUTHOR_NAME=b", "GIT_AUTHOR_EMAIL=b@e", "GIT_COMMITTER_NAME=b", "GIT_COMMITTER_EMAIL=b@e"};
  auto out = base::CapturedOutput(std::move(cmd));
  if (!out) die("git " + base::JoinStrings(args, " ") + ": " + out.error().text());
}

}  // namespace

int main() {
  setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  testkit::TempDir scratch;  // under TMPDIR

  // Models: group / subgroup / category / file, four levels below the root.
  for (int i = 0; i < kModels; ++i) {
    const std::string rel = Sprintf("g%02d/s%02d/c%02d/model_%05d.mdl", i % 20, i / 20 % 10, i / 200 % 5, i);
    scratch.Write("assets/vfx/" + rel, "m");
  }
  for (int i = 0; i < kOthers; ++i) {
    scratch.Write(Sprintf("assets/vfx/g%02d/s%02d/texture_%04d.tga", i % 20, i / 20 % 10, i), "t");
  }
  runGit(scratch.path(), {"init", "-q", "-b", "main"});
  runGit(scratch.path(), {"remote", "add", "origin", "git@git.example.invalid:owner/bench.git"});
  runGit(scratch.path(), {"add", "-A"});
  runGit(scratch.path(), {"commit", "-q", "-m", "assets"});

  kilncraft::project::Project proj;
  proj.Root = scratch.path();
  proj.Config->Paths.Assets = "assets";
  proj.Config->Paths.Build = "build";
  kilncraft::project::AutogenProducerConfig p;
  p.ID = "vfx";
  p.Root = "vfx";
  p.Include = {"**/*.mdl"};
  p.Derive = {"trailing_numeric_suffix", "first_path_segment"};
  p.Manifest = {"v1", "vfx_manifest.json", "vfx.json"};
  proj.Config->Autogen.Producers.push_back(p);

  size_t bytes = 0;
  const double produce = medianSeconds([&] {
    auto out = topdata::ProduceAutogenManifests(proj);
    if (!out) die(out.error().text());
    bytes = out->front().Payload.size();
  });
  const std::string findTree = base::path::Join(scratch.path(), "assets", "vfx");
  const double find = medianSeconds([&] {
    base::Command cmd;
    cmd.argv = {"sh", "-c", "find \"$1\" -type f >/dev/null", "sh", findTree};
    auto out = base::CapturedOutput(std::move(cmd));
    if (!out) die("find: " + out.error().text());
  });
  std::printf("autogen producers: %d models + %d other files, manifest %zu bytes\n", kModels, kOthers, bytes);
  std::printf("  ProduceAutogenManifests  %8.1f ms\n", produce * 1e3);
  std::printf("  find -type f (floor)     %8.1f ms\n", find * 1e3);
  std::printf("  ratio                    %8.2f\n", produce / find);
  kilncraft::bench::goalLine("autogen manifest production, 20,000 models in 22,000 files", produce, "s", find,
                             "find -type f", "<= 2 x");
  return 0;
}
