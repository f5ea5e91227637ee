// What a generated 2DA group adds to a HAK build, in process, beside one
// unchecked topdata compile of the same datasets:
//
//   2,000 assets (1,000 belt models under part/belt and 1,000 textures) and
//   one group of 50 datasets: 49 plain datasets of 1,200 keyed rows each,
//   every row referring to a row and to the table of the next dataset, and
//   parts/belt with 200 authored rows that a parts_rows scan of the 1,000
//   models completes to 1,001 rows; 60,001 rows in all.
//
// Medians of 5 runs: the warm HAK build (every archive reused) with the
// group, the same build without it, the group built by itself (what the
// HAK build adds beyond it is packing the tables), and one unchecked
// compile of a topdata tree holding the same datasets (without the scan). Then the group's own
// phases, from one more warm build. The goal: the group costs at most what
// that compile costs.
//
//   ninja bench_generated_2da && ./bench/bench_generated_2da
// Files go to $KC_BENCH_DIR (default /dev/shm when present, else /tmp).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "pipeline/pipeline.hpp"
#include "project/project.hpp"
#include "topdata/autogen/internal/generated_assets.hpp"
#include "topdata/driver/driver.hpp"
#include "goal.hpp"

namespace {

using namespace kilncraft;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDatasets = 49;
constexpr int kRows = 1200;
constexpr int kModels = 1000;
constexpr int kTextures = 1000;
constexpr int kBeltRows = 200;
constexpr int kRuns = 5;

std::string name(int d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "ds%02d", d);
  return buf;
}

// The datasets under `data`.
void writeDatasets(const std::string& data) {
  for (int d = 0; d < kDatasets; ++d) {
    const std::string self = name(d), next = name((d + 1) % kDatasets);
    std::string s = "{\"key\":\"" + self + "\",\"columns\":[\"Label\",\"Ref\",\"Value\",\"Table\"],\"rows\":[";
    for (int r = 0; r < kRows; ++r) {
      if (r > 0) s += ',';
      s += "{\"key\":\"" + self + ":r" + std::to_string(r) + "\",\"Label\":\"r" + std::to_string(r) +
           "\",\"Ref\":{\"id\":\"" + next + ":r" + std::to_string((r * 7) % kRows) + "\"},\"Value\":" +
           std::to_string(r * 3) + ",\"Table\":{\"table\":\"" + next + "\"}}";
    }
    bench::put(data + "/" + self + ".json", s + "]}");
  }
  std::string belt = R"({"columns":["COSTMODIFIER","ACBONUS","HIDEROBE"],"rows":[)";
  for (int r = 0; r < kBeltRows; ++r) {
    if (r > 0) belt += ',';
    belt += "{\"id\":" + std::to_string(r) + ",\"COSTMODIFIER\":\"" + std::to_string(r % 9) + "\",\"ACBONUS\":\"0.50\"}";
  }
  bench::put(data + "/parts/belt.json", belt + "]}");
}

std::string config(bool group) {
  std::string y =
      "module: {name: Bench, resref: bench}\npaths: {source: src, assets: assets, build: build}\n"
      "haks: [{name: core, priority: 1, max_bytes: 4000000, split: true, include: [\"**\"]}]\n"
      "topdata: {source: topdata}\n";
  if (group) {
    y += "generated_assets:\n  topdata_2da:\n"
         "    - {id: g, source: gen, include_datasets: [\"ds*\", \"parts/**\"], package_root: topdata/2da,\n"
         "       autogen: {id: belt-scan, mode: parts_rows, root: part, include: [\"**/*.mdl\"],\n"
         "                 derive: {kind: trailing_numeric_suffix, group_from: first_path_segment}}}\n";
  }
  return y;
}

project::Project load(const std::string& root) {
  auto p = project::Load(root);
  if (!p) {
    std::fprintf(stderr, "load: %s\n", p.error().text().c_str());
    std::exit(1);
  }
  if (auto st = p->Scan(); !st) {
    std::fprintf(stderr, "scan: %s\n", st.error().text().c_str());
    std::exit(1);
  }
  return *p;
}

template <class F>
double timed(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void check(bool ok, const char* what, const std::string& why) {
  if (ok) return;
  std::fprintf(stderr, "%s failed: %s\n", what, why.c_str());
  std::exit(1);
}

double hakBuild(const project::Project& proj, int64_t* reused = nullptr, topdata::StepObserver phases = {}) {
  base::Result<pipeline::BuildResult> r;
  const double s = timed([&] {
    r = pipeline::planOrBuildHAKs(proj, nullptr, true, {.GeneratedPhases = std::move(phases)});
  });
  check(r.has_value(), "hak build", r ? "" : r.error().text());
  if (reused != nullptr) *reused = r->ReusedHAKs;
  return s;
}

}  // namespace

int main() {
  const std::string root = bench::benchDir() + "/kc-bench-generated-2da";
  fs::remove_all(root);
  bench::put(root + "/.editorconfig", "root = true\n");
  fs::create_directories(root + "/src");
  for (int m = 1; m <= kModels; ++m) {
    char rel[64];
    std::snprintf(rel, sizeof rel, "/assets/part/belt/pfb0_belt%04d.mdl", m);
    bench::put(root + rel, std::string(512, 'm'));
  }
  for (int t = 0; t < kTextures; ++t) {
    char rel[64];
    std::snprintf(rel, sizeof rel, "/assets/tex/t%04d.tga", t);
    bench::put(root + rel, std::string(2048, 't'));
  }
  // The dataset patterns take exact names and "/**": list the plain ones.
  writeDatasets(root + "/gen/data");
  writeDatasets(root + "/topdata/data");
  std::string groupConfig = config(true);
  std::string patterns;
  for (int d = 0; d < kDatasets; ++d) patterns += "\"" + name(d) + "\", ";
  groupConfig.replace(groupConfig.find("\"ds*\", "), 7, patterns);

  // Warm-up: the first builds write the archives and the lockfiles.
  bench::put(root + "/modbench.yaml", groupConfig);
  const project::Project withGroup = load(root);
  bench::put(root + "/modbench.yaml", config(false));
  const project::Project without = load(root);
  hakBuild(withGroup);
  hakBuild(withGroup);
  std::vector<double> grouped, plain, compiled;
  int64_t reused = 0;
  for (int i = 0; i < kRuns; ++i) grouped.push_back(hakBuild(withGroup, &reused));
  const int64_t reusedWith = reused;
  std::vector<double> alone;
  for (int i = 0; i < kRuns; ++i) {
    base::Result<std::vector<topdata::Generated2DAAsset>> r;
    alone.push_back(timed([&] { r = topdata::BuildGenerated2DAAssets(withGroup, nullptr); }));
    check(r.has_value(), "group build", r ? "" : r.error().text());
  }
  hakBuild(without);
  for (int i = 0; i < kRuns; ++i) plain.push_back(hakBuild(without, &reused));
  for (int i = 0; i < kRuns + 1; ++i) {
    base::Result<topdata::NativeBuildResult> r;
    const double s = timed([&] { r = topdata::buildNativeUnchecked(without, {}); });
    check(r.has_value(), "compile", r ? "" : r.error().text());
    if (i > 0) compiled.push_back(s);  // the first one saves the lockfiles
  }

  // The group's phases in one more warm build.
  std::map<std::string, double> phases;
  std::vector<std::string> order;
  std::string current;
  auto since = Clock::now();
  const topdata::StepObserver observe = [&](std::string_view p) {
    const auto now = Clock::now();
    if (!current.empty()) phases[current] += std::chrono::duration<double>(now - since).count();
    current = std::string(p);
    if (!current.empty() && !phases.contains(current)) order.push_back(current);
    since = now;
  };
  const double last = hakBuild(withGroup, nullptr, observe);
  const auto groupPhases = phases;
  const auto groupOrder = order;
  phases.clear();
  order.clear();
  topdata::NativeBuildOptions observed;
  observed.Services.Phase = observe;
  const double compileOnce = timed([&] { (void)topdata::buildNativeUnchecked(without, observed); });

  const double g = median(grouped), p = median(plain), c = median(compiled);
  std::printf("generated 2DA group: %d datasets, %d rows, %d assets (%d models scanned)\n", kDatasets + 1,
              kDatasets * kRows + kModels + 1, kModels + kTextures, kModels);
  std::printf("warm hak build with the group     %8.3f s (median of %d; %lld archives reused)\n", g, kRuns,
              static_cast<long long>(reusedWith));
  std::printf("warm hak build without the group  %8.3f s (median of %d; %lld archives reused)\n", p, kRuns,
              static_cast<long long>(reused));
  std::printf("the group adds                    %8.3f s\n", g - p);
  std::printf("the group built by itself         %8.3f s (median of %d)\n", median(alone), kRuns);
  std::printf("unchecked compile, same datasets  %8.3f s (median of %d)\n", c, kRuns);
  std::printf("goal (group <= compile): %s\n", g - p <= c ? "met" : "missed");
  kilncraft::bench::goalLine("generated 2DA group in a warm hak build", g - p, "s", c, "unchecked compile", "<= 1 x");
  const auto show = [](const char* title, double total, const std::vector<std::string>& names,
                       const std::map<std::string, double>& times) {
    std::printf("%s (%.3f s):\n", title, total);
    for (const std::string& n : names) std::printf("  %-34s %8.3f s\n", n.c_str(), times.at(n));
  };
  show("group phases, one warm hak build", last, groupOrder, groupPhases);
  show("compile phases, one unchecked compile", compileOnce, order, phases);
  fs::remove_all(root);
  return 0;
}
