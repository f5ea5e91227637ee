// A whole unchecked topdata compile over a generated tree of realistic size,
// timed phase by phase, beside the floor of reading every source file once:
//
//   60 datasets: 20 base datasets (spells/b00 ... b19, each a base.json and
//   3 module files of new entries and a few overrides) and 40 plain datasets
//   in 10 directories of 4 (baseitems/g0/p00 ...), which share their directory's
//   lock.json; 300,000 rows in all, with row-key, row-field and table
//   references across datasets, an inline TLK name ("_tlk") on every sixth
//   row (about 50,000 texts), a packed hex list, an alignment list, id
//   lists and one external hex list (its sidecar table).
//
// It times, in one run: the full compile of the fresh tree (every id, TLK
// index and lockfile new); a second compile of the unchanged tree (which
// must write no lockfile or TLK state and give byte-identical outputs); the
// full compile of a tree of half the rows; and one loadJSONObject of every
// source JSON file. It prints the time of each compile phase (elapsed, and
// the compiling thread's processor time), the time the compile's records
// take to be freed on another thread after it returned, and the peak
// resident memory.
//
//   ninja bench_topdata_compile && ./bench/bench_topdata_compile
// Files go to $KC_BENCH_DIR (default /dev/shm when present, else /tmp); with
// KC_BENCH_KEEP set the trees stay there, to compare outputs between builds.
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "project/project.hpp"
#include "topdata/compiler/native.hpp"
#include "topdata/compiler/native_parallel.hpp"
#include "topdata/value.hpp"

namespace {

using namespace kilncraft;
using Clock = std::chrono::steady_clock;

constexpr int kBases = 20, kPlains = 40, kModules = 3, kPlainDirs = 10;

std::string benchDir() {
  if (const char* d = std::getenv("KC_BENCH_DIR")) return d;
  return std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
}

void put(const std::string& path, const std::string& text) {
  if (auto st = base::MkdirAll(std::filesystem::path(path).parent_path().string()); !st) std::abort();
  if (auto st = base::WriteFile(path, text); !st) {
    std::fprintf(stderr, "%s\n", st.error().text().c_str());
    std::abort();
  }
}

std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
std::string baseNS(int b) { return "b" + two(b); }
std::string plainNS(int p) { return "p" + two(p); }

// Writes the project: rows of base datasets `baseRows` (+ modules of
// `entries` each), rows of plain datasets `plainRows`.
void generate(const std::string& root, int baseRows, int entries, int plainRows) {
  put(root + "/.editorconfig", "root = true\n");
  put(root + "/modbench.yaml",
      "module:\n  name: Bench\n  resref: bench\npaths:\n  source: src\n  build: build\n"
      "topdata:\n  source: topdata\n  value_encodings:\n"
      "    - {dataset: baseitems/g1/p01, column: Flags, mode: packed_hex_list, min: 0, max: 255, hex_width: 2}\n"
      "    - {dataset: baseitems/g2/p02, column: Aligns, mode: external_hex_list, min: 0, max: 255, hex_width: 2}\n"
      "    - {dataset: baseitems/g4/p04, column: Align, mode: alignment_hex_list, min: 0, max: 31, hex_width: 2}\n");
  const std::string data = root + "/topdata/data";
  // A base row, or (without the key member) a module entry's fields.
  auto baseRow = [&](int b, const std::string& key, int i, bool withKey) {
    std::string r = "{";
    if (withKey) r += "\"key\":\"" + key + "\",";
    r += "\"Label\":\"" + key + "\",\"Num\":" +
         std::to_string(i % 977) + ",\"Cost\":" + std::to_string(i % 13) + ".5";
    r += ",\"Ref\":{\"id\":\"" + baseNS((b + 1) % kBases) + ":r" + std::to_string((i * 7) % baseRows) + "\"}";
    r += ",\"Link\":{\"ref\":\"" + plainNS((b * 2) % kPlains) + ":k" + std::to_string((i * 3) % plainRows) +
         "\",\"field\":\"Label\"}";
    r += ",\"Table\":{\"table\":\"" + plainNS((b + i) % kPlains) + "\"}";
    r += ",\"Text\":\"some words " + std::to_string(i % 50) + "\"";
    if (i % 6 == 0) {
      r += ",\"_tlk\":{\"name\":\"Name of " + key + "\"}";
    }
    return r + "}";
  };
  for (int b = 0; b < kBases; ++b) {
    const std::string dir = data + "/spells/" + baseNS(b);
    std::string base = R"({"columns":["Label","Name","Num","Cost","Ref","Link","Table","Text"],"rows":[)";
    for (int i = 0; i < baseRows; ++i) {
      if (i > 0) base += ",";
      base += baseRow(b, baseNS(b) + ":r" + std::to_string(i), i, true);
    }
    put(dir + "/base.json", base + "]}");
    for (int m = 0; m < kModules; ++m) {
      std::string mod = "{\"entries\":{";
      for (int e = 0; e < entries; ++e) {
        if (e > 0) mod += ",";
        const std::string key = baseNS(b) + ":m" + std::to_string(m) + "_" + std::to_string(e);
        mod += "\"" + key + "\":" + baseRow(b, key, e, false);
      }
      mod += "},\"overrides\":[";
      for (int o = 0; o < 5; ++o) {
        if (o > 0) mod += ",";
        mod += "{\"id\":" + std::to_string(o * 11 + m) + ",\"Text\":\"overridden " + std::to_string(m) + "\"}";
      }
      put(dir + "/modules/m" + std::to_string(m) + ".json", mod + "]}");
    }
  }
  for (int p = 0; p < kPlains; ++p) {
    const std::string ns = plainNS(p);
    std::string cols = R"("Label","Name","Value","Feat","Other","Ids")";
    if (p == 1) cols += R"(,"Flags")";
    if (p == 2) cols += R"(,"Aligns")";
    if (p == 4) cols += R"(,"Align")";
    std::string text = "{\"key\":\"" + ns + "\",\"columns\":[" + cols + "],\"rows\":[";
    for (int i = 0; i < plainRows; ++i) {
      if (i > 0) text += ",";
      text += "{\"key\":\"" + ns + ":k" + std::to_string(i) + "\",\"Label\":\"" + ns + "_" + std::to_string(i) +
              "\",\"Value\":" + std::to_string(i);
      text += ",\"Feat\":{\"id\":\"" + baseNS(p % kBases) + ":r" + std::to_string(i % baseRows) + "\"}";
      text += ",\"Other\":{\"id\":\"" + plainNS((p + 1) % kPlains) + ":k" + std::to_string((i * 5) % plainRows) + "\"}";
      if (i % 4 == 0) text += ",\"Ids\":{\"ids\":[" + std::to_string(i % 100) + ",{\"id\":\"" + ns + ":k0\"}]}";
      if (p == 1) text += ",\"Flags\":{\"list\":[1,{\"range\":[3,5]}," + std::to_string(i % 200) + "]}";
      if (p == 2) text += ",\"Aligns\":{\"list\":[" + std::to_string(i % 7) + "," + std::to_string(10 + i % 9) + "]}";
      if (p == 4) text += ",\"Align\":\"LG, CE\"";
      if (i % 6 == 0) text += ",\"_tlk\":{\"name\":\"Name of " + ns + " " + std::to_string(i) + "\"}";
      text += "}";
    }
    put(data + "/baseitems/g" + std::to_string(p % kPlainDirs) + "/" + ns + ".json", text + "]}");
  }
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

long peakRSSMiB() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

// The processor time of the calling thread, in seconds.
double threadCPUSeconds() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Phase name -> seconds of the last compile: elapsed, and the processor
// time of the compiling thread (steadier than the elapsed time on a busy
// machine; the phases' helper threads are not in it).
struct PhaseTimes {
  struct phase {
    std::string name;
    double secs;
    double cpu;
  };
  std::vector<phase> phases;
  std::string current;
  Clock::time_point started;
  double startedCPU = 0;
  void install() {
    topdata::nativeBuildHooks().Phase = [this](std::string_view name) {
      const auto now = Clock::now();
      const double cpu = threadCPUSeconds();
      if (!current.empty()) phases.push_back({current, seconds(now - started), cpu - startedCPU});
      current = std::string(name);
      started = now;
      startedCPU = cpu;
    };
  }
};

struct Compiled {
  double secs = 0;
  PhaseTimes times;
};

// Waits for the records of the compile before to be freed (a compile
// frees them on another thread after it returns); its seconds.
double awaitRelease() {
  const auto t0 = Clock::now();
  topdata::waitForReleases();
  return seconds(Clock::now() - t0);
}

Compiled compile(const std::string& root) {
  auto proj = project::Load(root);
  if (!proj) {
    std::fprintf(stderr, "%s\n", proj.error().text().c_str());
    std::exit(1);
  }
  Compiled out;
  out.times.install();
  const auto t0 = Clock::now();
  auto r = topdata::buildNativeUnchecked(*proj, {});
  out.secs = seconds(Clock::now() - t0);
  topdata::nativeBuildHooks().Phase = {};
  if (!r) {
    std::fprintf(stderr, "compile: %s\n", r.error().text().c_str());
    std::exit(1);
  }
  return out;
}

// Path -> bytes, and path -> modification time, of the files under `dir`.
std::map<std::string, std::string> contents(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[e.path().string()] = *base::ReadFile(e.path().string());
  }
  return out;
}

std::map<std::string, int64_t> sourceTimes(const std::string& dir) {
  std::map<std::string, int64_t> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name == "lock.json" || name == ".tlk_state.json") out[e.path().string()] = base::Lstat(e.path().string())->mtime_ns;
  }
  return out;
}

double parseFloor(const std::string& dataDir) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dataDir)) {
    if (e.is_regular_file() && e.path().extension() == ".json" && e.path().filename() != "lock.json") {
      files.push_back(e.path().string());
    }
  }
  const auto t0 = Clock::now();
  for (const auto& f : files) {
    if (!topdata::loadJSONObject(f)) std::abort();
  }
  return seconds(Clock::now() - t0);
}

void printPhases(const PhaseTimes& t) {
  for (const auto& p : t.phases) {
    std::printf("    %-28s %8.3f s   (compiling thread %.3f s)\n", p.name.c_str(), p.secs, p.cpu);
  }
}

}  // namespace

int main() {
  std::string tmpl = benchDir() + "/kc-topdata-compile-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const std::string full = tmpl + "/full", half = tmpl + "/half";
  // Full: 20 x (6,000 + 3 x 500) + 40 x 3,750 = 300,000 rows.
  generate(full, 6000, 500, 3750);
  generate(half, 3000, 250, 1875);

  const double parse = parseFloor(full + "/topdata/data");
  Compiled first = compile(full);
  // Each compile starts with the freeing of the one before out of the way,
  // as a compile in a fresh process does; the wait is shown apart.
  const double freed = awaitRelease();
  const long peak = peakRSSMiB();
  const auto outputs = contents(full + "/build/topdata");
  const auto times = sourceTimes(full + "/topdata");
  Compiled second = compile(full);
  (void)awaitRelease();
  const bool same = contents(full + "/build/topdata") == outputs;
  const bool untouched = sourceTimes(full + "/topdata") == times;
  Compiled halfRun = compile(half);
  const double freedHalf = awaitRelease();

  std::printf("tree: %d base + %d plain datasets, 300000 rows, %zu output files\n", kBases, kPlains, outputs.size());
  std::printf("parse floor (loadJSONObject of every source file): %8.3f s\n", parse);
  std::printf("full compile, fresh tree:      %8.3f s  (compile/parse %.1f)\n", first.secs, first.secs / parse);
  printPhases(first.times);
  std::printf("    %-28s %8.3f s   (after the compile returned)\n", "records freed in background", freed);
  std::printf("second compile, unchanged:     %8.3f s  outputs identical: %s, lockfiles and state untouched: %s\n",
              second.secs, same ? "yes" : "NO", untouched ? "yes" : "NO");
  printPhases(second.times);
  std::printf("half-size compile, fresh tree: %8.3f s  (full/half %.2f)\n", halfRun.secs, first.secs / halfRun.secs);
  printPhases(halfRun.times);
  std::printf("    %-28s %8.3f s   (after the compile returned)\n", "records freed in background", freedHalf);
  std::printf("peak resident memory after the full compile: %ld MiB\n", peak);
  if (std::getenv("KC_BENCH_KEEP") == nullptr) {
    std::filesystem::remove_all(tmpl);
  } else {
    std::printf("trees kept in %s\n", tmpl.c_str());
  }
  return same && untouched ? 0 : 1;
}
