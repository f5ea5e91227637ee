// The topdata build and package entries beside their floors, in one run:
//   ninja bench_topdata_package kilncraft && ./bench/bench_topdata_package src/cmd/kilncraft/kilncraft
// A generated project holds 60 base datasets (about 2 MB of JSON) and 5,000
// assets in 50 folders (4-100 KB, about 250 MB; 20 of them palettes in JSON
// form). After one build until current:
// - the no-op `kilncraft topdata build` (a child) beside a child
//   `find <topdata source> -newer <package HAK>`, median of 5;
// - one forced build through BuildAndPackageWithOptions with every progress
//   line stamped, then the stub scan alone beside `find <assets>`, and the
//   HAK write plus TLK copy alone beside `cat` of every packaged file into
//   one file followed by `sync`.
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
#include "bench_files.hpp"
#include "project/outputs.hpp"
#include "project/project.hpp"
#include "topdata/package/internal/steps.hpp"
#include "goal.hpp"

namespace {

namespace base = kilncraft::base;
namespace bench = kilncraft::bench;
namespace project = kilncraft::project;
namespace topdata = kilncraft::topdata;
using base::Sprintf;
using clk = std::chrono::steady_clock;

// The folder counts give 50 * 100 = 5,000 assets. A palette takes the first slot of an
// even-numbered folder, so the 20 palettes need at least 40 folders; with fewer, generate writes
// fewer palettes without complaint.
constexpr int kDatasets = 60;
constexpr int kRowsPerDataset = 400;
constexpr int kFolders = 50;
constexpr int kAssetsPerFolder = 100;
constexpr int kPalettes = 20;

// Exits without unwinding the caller, so the generated project stays on disk after a failure; the
// next run clears it before generating again.
void die(const std::string& what) {
  std::fprintf(stderr, "bench_topdata_package: %s\n", what.c_str());
  std::exit(1);
}

double seconds(clk::time_point since) { return std::chrono::duration<double>(clk::now() - since).count(); }

// Calls fn six times: one untimed pass, then five timed ones whose sorted middle is returned. Runs
// of 0.9, 0.5, 0.6, 0.5 and 0.7 s sort to 0.5, 0.5, 0.6, 0.7, 0.9 and give 0.6, so one slow run
// does not shift the figure. fn must be repeatable, since each pass starts from what the previous
// one left.
double medianSeconds(const std::function<void()>& fn) {
  fn();  // warm the page cache
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = clk::now();
    fn();
    runs.push_back(seconds(t0));
  }
  std::sort(runs.begin(), runs.end());
  return runs[2];
}

// Captures the child's output so that it stays out of the benchmark's report, and shows it only
// when the child exits with a non-zero code. A child that could not be run at all takes the
// separate error branch.
void run(const std::vector<std::string>& argv, const std::string& dir = {}) {
  base::Command cmd;
  cmd.argv = argv;
  cmd.dir = dir;
  cmd.output = base::Command::CaptureCombined;
  cmd.extra_env = {"DKH_TOOLS_TTY_MODE=off"};
  auto r = base::RunProcess(cmd);
  if (!r) die(argv[0] + ": " + r.error().text());
  if (r->exit_code != 0) die(base::JoinStrings(argv, " ") + ": " + r->combined);
}

// The remainder keeps the value within the 0 to 255 that a Byte field can hold, whatever index is
// passed.
std::string palette(int i) {
  return Sprintf(R"({"file_type":"ITP ","file_version":"V3.2","root":{"fields":[{"label":"ID","type":"Byte","value":%d}]}})",
                 i % 200);
}

void generate(const std::string& root) {
  bench::put(root + "/modbench.yaml", "module: {name: Bench, resref: bench}\ntopdata: {source: topdata}\n");
  bench::put(root + "/.editorconfig", "root = true\n");
  bench::put(root + "/topdata/base_dialog.json", R"({"entries":{}})");
  for (int d = 0; d < kDatasets; ++d) {
    std::string json = R"({"columns":["Label","Value","Extra"],"rows":[)";
    for (int r = 0; r < kRowsPerDataset; ++r) {
      if (r > 0) json += ",";
      // Row 12 of dataset 3 gets the key ds03:row_0012, Value 84 and Extra "some text 12". The
      // dataset number in the key keeps keys distinct across datasets.
      json += Sprintf(R"({"key":"ds%02d:row_%04d","Label":"Row_%04d","Value":%d,"Extra":"some text %d"})", d, r, r,
                      r * 7, r);
    }
    json += "]}";
    bench::put(Sprintf("%s/topdata/data/ds%02d/base.json", root, d), json);
  }
  // A fixed seed gives the same asset sizes on every run, so timings from different runs compare
  // the same amount of data.
  uint32_t seed = 12345;
  int palettes = 0;
  for (int f = 0; f < kFolders; ++f) {
    for (int a = 0; a < kAssetsPerFolder; ++a) {
      const std::string dir = Sprintf("%s/topdata/assets/f%02d", root, f);
      // Folders 0, 2, 4 and so on up to 38 each get one palette, which uses up the 20. The palette
      // replaces asset 0, so the folder still holds 100 files.
      if (a == 0 && palettes < kPalettes && f % 2 == 0) {
        bench::put(Sprintf("%s/pal%02d.itp.json", dir, palettes), palette(palettes));
        ++palettes;
        continue;
      }
      // Unsigned 32-bit arithmetic wraps by definition, so the sequence does not depend on the
      // platform.
      seed = seed * 1664525u + 1013904223u;
      // Sizes run from 4,096 to 102,399 bytes. The shift drops the low bits, which repeat with
      // short periods in a generator of this kind.
      const size_t size = 4096 + (seed >> 8) % (96 * 1024);
      bench::put(Sprintf("%s/t%02d_%03d.tga", dir, f, a), std::string(size, static_cast<char>('a' + a % 26)));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: bench_topdata_package <kilncraft program>");
  // The no-op build runs with the generated project as its working directory, so a relative
  // program path has to be made absolute first.
  const std::string program = base::path::IsAbs(argv[1]) ? argv[1] : base::path::Join(std::getenv("PWD"), argv[1]);
  const std::string root = bench::benchDir() + "/kc-bench-topdata-package";
  (void)base::RemoveAll(root);
  generate(root);
  auto proj = project::Load(root);
  if (!proj) die(proj.error().text());
  // Brings the package up to date, so the timed build that follows has nothing to do and the HAK
  // exists for find to compare against.
  auto first = topdata::BuildAndPackageWithOptions(*proj, {});
  if (!first) die(first.error().text());
  std::printf("project: %d datasets, %lld package resources (%lld assets)\n", kDatasets,
              static_cast<long long>(first->PackageResources), static_cast<long long>(first->PackageAssets));

  const std::string src = proj->TopDataSourceDir();
  const std::string hak = proj->TopDataPackageHAKPath();
  // Timed as a whole child process, so program start-up counts here just as it does for find.
  const double noop = medianSeconds([&] { run({program, "topdata", "build"}, root); });
  const double find = medianSeconds([&] { run({"find", src, "-newer", hak}); });
  std::printf("no-op topdata build: %.3f s   find -newer: %.3f s   ratio %.2fx (goal 5x)\n", noop, find, noop / find);
  kilncraft::bench::goalLine("no-op topdata build", noop, "s", find, "find -newer", "<= 5 x");

  std::printf("forced build, progress stamped:\n");
  const auto t0 = clk::now();
  auto forced = topdata::BuildAndPackageWithOptions(
      *proj, {.Force = true, .Wiki = false, .Progress = [&](std::string_view line) {
                // Stamps are cumulative from t0, so a step's own time is the difference between
                // two lines. The explicit length is needed because a string_view need not end in a
                // null character.
                std::printf("  %8.3f s  %.*s\n", seconds(t0), static_cast<int>(line.size()), line.data());
              }});
  if (!forced) die(forced.error().text());
  std::printf("  %8.3f s  done\n", seconds(t0));

  const std::string assets = base::path::Join(src, "assets");
  // The generated assets are letter runs and palette JSON, so a reported stub ends the benchmark
  // instead of yielding a time.
  const double scan = medianSeconds([&] {
    if (topdata::hasLFSPointerStubs(assets)) die("unexpected stub");
  });
  const double findAssets = medianSeconds([&] { run({"find", assets}); });
  std::printf("stub scan: %.3f s   find: %.3f s   ratio %.2fx (goal 2x)\n", scan, findAssets, scan / findAssets);
  kilncraft::bench::goalLine("LFS stub scan", scan, "s", findAssets, "find", "<= 2 x");

  // Overwritten on each pass, so it ends up holding the last pass's collection time, while write
  // is the median of whole passes.
  double collectTime = 0;
  const double write = medianSeconds([&] {
    const auto c0 = clk::now();
    // The held build folder is passed to each later step, and the handles live until the pass
    // ends. The tables and TLK come from the forced build above; nothing is compiled here.
    auto build = project::HoldOutputFolder(*proj, proj->BuildDir(), /*may_lead_outside=*/true);
    if (!build) die(build.error().text());
    auto folders = topdata::holdCompiledFolders(*proj, &*build);
    if (!folders) die(folders.error().text());
    auto res = topdata::collectTopPackageResources(*proj, *folders->Tables);
    if (!res) die(res.error().text());
    collectTime = seconds(c0);
    // The resource list is moved into the writer, so each pass has to collect it afresh. The
    // collection time is taken just before this and leaves the writing out.
    if (auto st = topdata::writeHAK(*build, hak, std::move(res->Resources)); !st) die(st.error().text());
    const std::string tlkName = base::path::Base(proj->TopDataCompiledTLKPath());
    auto tlk = topdata::openCompiledTLK(*folders->TLK, tlkName);
    if (!tlk) die(tlk.error().text());
    if (auto st = topdata::copyFile(*build, proj->TopDataPackageTLKPath(), tlk->get(), tlkName); !st) {
      die(st.error().text());
    }
  });
  // The floor: every packaged file into one file, then sync.
  std::string script = "cat";
  std::vector<std::string> files;
  auto listed = base::ReadDirSorted(forced->Compiled2DADir);
  if (!listed) die(listed.error().text());
  for (const auto& e : *listed) files.push_back(base::path::Join(forced->Compiled2DADir, e.name));
  (void)base::Walk(assets, [&](const std::string& p, const base::DirEntry* e, const base::Error*) -> base::Status {
    // Directories and calls that carry no entry are passed over, so only regular files reach the
    // list.
    if (e != nullptr && e->is_regular()) files.push_back(p);
    return {};
  });
  files.push_back(proj->TopDataCompiledTLKPath());
  const std::string list = root + "/floor-files.txt";
  bench::put(list, base::JoinStrings(files, "\n") + "\n");
  const std::string out = root + "/floor.out";
  // The list is split on newlines only, so spaces in a path do no harm. xargs may start cat more
  // than once, but all of them share the one redirected output. The shell truncates that file on
  // each pass, and sync then flushes just that file.
  const double floor = medianSeconds(
      [&] { run({"sh", "-c", "xargs -d '\\n' cat < '" + list + "' > '" + out + "' && sync '" + out + "'"}); });
  std::printf("HAK write + TLK copy: %.3f s (of which resource collection %.3f s)   cat + sync: %.3f s   ratio %.2fx "
              "(goal 1.5x)\n",
              write, collectTime, floor, write / floor);
  kilncraft::bench::goalLine("top package HAK write + TLK copy", write, "s", floor, "cat + sync", "<= 1.5 x");
  // Any value of the variable keeps the project, even an empty one, as only its presence is
  // tested.
  if (std::getenv("KC_BENCH_KEEP") == nullptr) (void)base::RemoveAll(root);
  return 0;
}
