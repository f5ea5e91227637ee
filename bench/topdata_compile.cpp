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
// source JSON file. It prints the time and the peak resident memory of each
// compile phase (the high-water mark is started anew at each phase). Over
// the compiled tree (lockfiles and state current) it times the validation
// that gates every compile (ValidateProject, stage by stage: the per-file
// pass, each tree-wide check, the trial build with its snapshot and
// restore), one unchecked compile into a scratch build directory beside it,
// and the self-compare (Compare); and it checks that neither rewrote a
// lockfile or the TLK state.
//
// Two expansion variants follow: 5,000 source rows whose expansion fields
// inject 20,000 rows into 10 target datasets, and the same with twice the
// rows, each compiled fresh three times (the figures are the best). For
// each compile it prints the merge time (the "expansion rows" phase), its
// share of the compile, and the data files opened during the merge, which
// must be none: the merge reuses the compile's scan of the data tree.
//
// Goals: the full compile under 2 s with a peak under 600 MiB; the
// expansion merge under 10% of its compile; the validation at most 1.2x
// (per-file pass + the unchecked compile) and at most 2.5x the unchecked
// compile alone.
//
//   ninja bench_topdata_compile && ./bench/bench_topdata_compile [expansion]
// With "expansion" only the expansion variants run. Files go to
// $KC_BENCH_DIR (default /dev/shm when present, else /tmp).
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "bench_files.hpp"
#include "goal.hpp"
#include "project/project.hpp"
#include "topdata/driver/driver.hpp"
#include "topdata/generation/internal/class_spellbooks.hpp"
#include "topdata/collect/internal/itemprops_registry.hpp"
#include "topdata/validate/internal/tree_checks.hpp"
#include "topdata/core/value.hpp"

// Every open() of the process passes here: while `gCountOpens` is set, the
// opens of data files (".json" other than "lock.json") and of lockfiles are
// counted.
namespace {
bool gCountOpens = false;
long gDataOpens = 0, gLockOpens = 0;
}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  using openFunc = int (*)(const char*, int, ...);
  static const auto real = reinterpret_cast<openFunc>(::dlsym(RTLD_NEXT, "open"));
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  if (gCountOpens) {
    const std::string_view p(path);
    if (p.ends_with("/lock.json")) {
      ++gLockOpens;
    } else if (p.ends_with(".json")) {
      ++gDataOpens;
    }
  }
  return real(path, flags, mode);
}

namespace {

using namespace kilncraft;
using Clock = std::chrono::steady_clock;

constexpr int kBases = 20, kPlains = 40, kModules = 3, kPlainDirs = 10;

using bench::benchDir;
using bench::put;

std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
std::string baseNS(int b) { return "b" + two(b); }
std::string plainNS(int p) { return "p" + two(p); }

// Writes the project: rows of base datasets `baseRows` (+ modules of
// `entries` each), rows of plain datasets `plainRows`; the plain datasets
// lie in `plainDirs` directories, sharing each directory's lock.json (with
// one dataset per directory the tree validates without an error).
void generate(const std::string& root, int baseRows, int entries, int plainRows, int plainDirs = kPlainDirs) {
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
    put(data + "/baseitems/g" + std::to_string(p % plainDirs) + "/" + ns + ".json", text + "]}");
  }
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A "Vm...:" figure of /proc/self/status in MiB (0 when unreadable).
long statusMiB(std::string_view field) {
  auto status = base::ReadFile("/proc/self/status");
  if (!status) return 0;
  const size_t at = status->find(field);
  if (at == std::string::npos) return 0;
  return std::strtol(status->c_str() + at + field.size(), nullptr, 10) / 1024;
}

// Starts a new resident-memory high-water mark (VmHWM) for the process.
void resetPeakRSS() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// Phase name -> seconds and the peak resident memory (MiB) during the phase,
// of the last compile.
struct PhaseTimes {
  struct phaseFigures {
    std::string name;
    double secs = 0;
    long peakMiB = 0;
  };
  std::vector<phaseFigures> phases;
  long peakBeforeMiB = 0;  // of the process before the compile
  std::string current;
  Clock::time_point started;
  topdata::StepObserver observer() {
    return [this](std::string_view phase) {
      gCountOpens = phase == "expansion rows";
      const auto now = Clock::now();
      if (current.empty() && phases.empty()) peakBeforeMiB = statusMiB("VmHWM:");
      if (!current.empty()) phases.push_back({current, seconds(now - started), statusMiB("VmHWM:")});
      resetPeakRSS();
      current = std::string(phase);
      started = now;
    };
  }
  // The peak of the process up to the end of the compile.
  long peakMiB() const {
    long peak = peakBeforeMiB;
    for (const auto& p : phases) peak = std::max(peak, p.peakMiB);
    return peak;
  }
};

struct Compiled {
  double secs = 0;
  PhaseTimes times;
};

Compiled compile(const std::string& root) {
  auto proj = project::Load(root);
  if (!proj) {
    std::fprintf(stderr, "%s\n", proj.error().text().c_str());
    std::exit(1);
  }
  Compiled out;
  topdata::NativeBuildOptions opts;
  opts.Services.Phase = out.times.observer();
  const auto t0 = Clock::now();
  auto r = topdata::buildNativeUnchecked(*proj, opts);
  out.secs = seconds(Clock::now() - t0);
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

// Writes a project of `sources` rows in the base dataset spells/src, each
// with an expansion field injecting 4 rows into 4 of the 10 base datasets
// iprp/t0 ... iprp/t9 (100 rows each, output iprp_tN.2da, reached by the
// output name without ".2da").
void generateExpansion(const std::string& root, int sources) {
  constexpr int kTargets = 10, kPerSource = 4, kTargetRows = 100;
  put(root + "/.editorconfig", "root = true\n");
  put(root + "/modbench.yaml",
      "module:\n  name: Bench\n  resref: bench\npaths:\n  source: src\n  build: build\ntopdata:\n  source: topdata\n");
  const std::string data = root + "/topdata/data";
  std::string src = R"({"columns":["Label","Impact","Num"],"rows":[)";
  for (int i = 0; i < sources; ++i) {
    if (i > 0) src += ",";
    src += "{\"key\":\"src:r" + std::to_string(i) + "\",\"Label\":\"r" + std::to_string(i) + "\",\"Num\":" +
           std::to_string(i % 97) + ",\"Impact\":{\"value\":\"s_" + std::to_string(i) + "\",\"data\":{";
    for (int k = 0; k < kPerSource; ++k) {
      const int t = (i * kPerSource + k) % kTargets;
      if (k > 0) src += ",";
      src += "\"iprp_t" + std::to_string(t) + "\":[{\"key\":\"t" + std::to_string(t) + ":s" + std::to_string(i) +
             "_" + std::to_string(k) + "\",\"Label\":\"Injected " + std::to_string(i) + "\",\"Cost\":" +
             std::to_string(k) + "}]";
    }
    src += "}}}";
  }
  put(data + "/spells/src/base.json", src + "]}");
  for (int t = 0; t < kTargets; ++t) {
    std::string base = "{\"output\":\"iprp_t" + std::to_string(t) + ".2da\",\"columns\":[\"Label\",\"Cost\"],\"rows\":[";
    for (int r = 0; r < kTargetRows; ++r) {
      if (r > 0) base += ",";
      base += "{\"key\":\"t" + std::to_string(t) + ":base" + std::to_string(r) + "\",\"Label\":\"Base " +
              std::to_string(r) + "\",\"Cost\":" + std::to_string(r % 7) + "}";
    }
    put(data + "/iprp/t" + std::to_string(t) + "/base.json", base + "]}");
  }
}

double phaseSeconds(const PhaseTimes& t, std::string_view name) {
  for (const auto& p : t.phases) {
    if (p.name == name) return p.secs;
  }
  return 0;
}

// Compiles one expansion variant, fresh each time, three times; prints each
// compile's line and the goal line, and returns the best merge time. The
// share is the best of the three too. `opens` counts the data files the
// merges opened.
double expansionVariant(const std::string& root, int sources, long& opens) {
  double best = std::numeric_limits<double>::infinity(), bestShare = best;
  for (int run = 0; run < 3; ++run) {
    std::filesystem::remove_all(root);
    generateExpansion(root, sources);
    gDataOpens = gLockOpens = 0;
    Compiled c = compile(root);
    const double merge = phaseSeconds(c.times, "expansion rows");
    std::printf("expansion, %5d source rows -> %6d injected rows into 10 targets: compile %7.3f s, merge %7.4f s "
                "(%.1f%% of the compile), data files opened by the merge: %ld (lockfiles %ld)\n",
                sources, sources * 4, c.secs, merge, 100 * merge / c.secs, gDataOpens, gLockOpens);
    opens += gDataOpens;
    best = std::min(best, merge);
    bestShare = std::min(bestShare, 100 * merge / c.secs);
  }
  bench::goalLine("expansion merge share of its compile, " + std::to_string(sources) + " source rows", bestShare, "%",
                  "< 10 %");
  return best;
}

int runExpansionVariants(const std::string& dir) {
  long opens = 0;
  const double single = expansionVariant(dir + "/expansion-5000", 5000, opens);
  const double twice = expansionVariant(dir + "/expansion-10000", 10000, opens);
  std::printf("expansion merge, twice the rows / once: %.2f (goal at most 2.3)\n", twice / single);
  bench::goalLine("expansion merge, 10000 over 5000 source rows", twice, "s", single, "at 5000", "<= 2.3 x");
  return opens == 0 ? 0 : 1;
}

// Stage name -> seconds, summed over the runs of one validation.
struct StageTimes {
  std::vector<std::pair<std::string, double>> stages;
  std::string current;
  Clock::time_point started;
  topdata::StepObserver observer() {
    return [this](std::string_view stage) {
      const auto now = Clock::now();
      if (!current.empty()) stages.emplace_back(current, seconds(now - started));
      current = std::string(stage);
      started = now;
    };
  }
};

// Path -> bytes and modification time of every lockfile and TLK state file.
std::map<std::string, std::pair<std::string, int64_t>> savedSources(const std::string& dir) {
  std::map<std::string, std::pair<std::string, int64_t>> out;
  for (const auto& [path, mtime] : sourceTimes(dir)) out[path] = {*base::ReadFile(path), mtime};
  return out;
}

// The validation that gates every compile (its trial build included), one
// unchecked compile of the same tree into a scratch build directory, and
// the self-compare, over a tree whose lockfiles and state are current.
// Returns whether no lockfile or state file was rewritten.
bool printValidationAndCompare(const std::string& root, double parse) {
  auto proj = project::Load(root);
  if (!proj) std::exit(1);
  const auto before = savedSources(root + "/topdata");
  // Best of three runs each: the machine may be shared.
  double total = 1e9, baseline = 1e9;
  StageTimes best;
  topdata::ValidationReport report;
  for (int run = 0; run < 3; ++run) {
    StageTimes times;
    topdata::CompileServices services = topdata::compileServices();
    services.Stage = times.observer();
    auto t0 = Clock::now();
    report = topdata::ValidateProject(*proj, services);
    const double secs = seconds(Clock::now() - t0);
    if (secs < total) {
      total = secs;
      best = times;
    }
    const std::string scratch = root + "/scratch-build";
    t0 = Clock::now();
    auto built = topdata::buildNativeUnchecked(proj->WithTopDataBuildDir(scratch), {});
    baseline = std::min(baseline, seconds(Clock::now() - t0));
    if (!built) {
      std::fprintf(stderr, "baseline compile: %s\n", built.error().text().c_str());
      std::exit(1);
    }
    std::filesystem::remove_all(scratch);
  }
  auto t0 = Clock::now();
  auto compared = topdata::Compare(*proj, {});
  const double compare = seconds(Clock::now() - t0);
  if (!compared) {
    std::fprintf(stderr, "compare: %s\n", compared.error().text().c_str());
    std::exit(1);
  }
  const bool untouched = savedSources(root + "/topdata") == before;

  std::printf("validation (ValidateProject):  %8.3f s  %lld files, %zu findings; parse floor %.3f s\n", total,
              static_cast<long long>(report.Files), report.Diagnostics.size(), parse);
  for (const auto& [stage, secs] : best.stages) std::printf("    %-28s %8.3f s\n", stage.c_str(), secs);
  const auto lines = report.SummaryLines(1);
  for (size_t i = 0; i < lines.size() && i < 3; ++i) std::printf("    %s\n", lines[i].c_str());
  std::printf("baseline compile into a scratch build directory: %8.3f s\n", baseline);
  std::printf("    validation/compile %.2f (goal at most 2.5)\n", total / baseline);
  std::printf("self-compare (Compare):        %8.3f s  2da %lld, tlk %lld, pass %lld, mismatch %lld%s\n", compare,
              static_cast<long long>(compared->Checked2DAFiles), static_cast<long long>(compared->CheckedTLKFiles),
              static_cast<long long>(compared->NativePass), static_cast<long long>(compared->NativeMismatch),
              compared->RebuildError ? " (rebuild failed)" : "");
  std::printf("    compare/compile %.2f\n", compare / baseline);
  double perFile = 0;
  for (const auto& [stage, secs] : best.stages) {
    if (stage == "per-file pass") perFile += secs;
  }
  bench::goalLine("validation (ValidateProject)", total, "s", perFile + baseline, "per-file pass + unchecked compile",
                  "<= 1.2 x");
  bench::goalLine("validation over a compile into a scratch build directory", total, "s", baseline,
                  "unchecked compile", "<= 2.5 x");
  std::printf("lockfiles and TLK state after validation and compare: %s\n", untouched ? "untouched" : "REWRITTEN");
  return untouched && !compared->RebuildError && compared->NativeMismatch == 0;
}

void printPhases(const PhaseTimes& t) {
  for (const auto& p : t.phases) std::printf("    %-28s %8.3f s  peak %4ld MiB\n", p.name.c_str(), p.secs, p.peakMiB);
}

}  // namespace

int main(int argc, char** argv) {
  std::string tmpl = benchDir() + "/kc-topdata-compile-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  if (argc > 1 && std::string_view(argv[1]) == "expansion") {
    const int rc = runExpansionVariants(tmpl);
    std::filesystem::remove_all(tmpl);
    return rc;
  }
  const std::string full = tmpl + "/full", half = tmpl + "/half", valid = tmpl + "/valid";
  // Full: 20 x (6,000 + 3 x 500) + 40 x 3,750 = 300,000 rows.
  generate(full, 6000, 500, 3750);
  generate(half, 3000, 250, 1875);

  const double parse = parseFloor(full + "/topdata/data");
  Compiled first = compile(full);
  const long peak = first.times.peakMiB();
  const auto outputs = contents(full + "/build/topdata");
  const auto times = sourceTimes(full + "/topdata");
  Compiled second = compile(full);
  const bool same = contents(full + "/build/topdata") == outputs;
  const bool untouched = sourceTimes(full + "/topdata") == times;
  Compiled halfRun = compile(half);

  std::printf("tree: %d base + %d plain datasets, 300000 rows, %zu output files\n", kBases, kPlains, outputs.size());
  std::printf("parse floor (loadJSONObject of every source file): %8.3f s\n", parse);
  std::printf("full compile, fresh tree:      %8.3f s  (compile/parse %.1f)\n", first.secs, first.secs / parse);
  printPhases(first.times);
  std::printf("second compile, unchanged:     %8.3f s  outputs identical: %s, lockfiles and state untouched: %s\n",
              second.secs, same ? "yes" : "NO", untouched ? "yes" : "NO");
  printPhases(second.times);
  // The same rows, each plain dataset in a directory of its own, compiled
  // once so that its lockfiles and state are current.
  generate(valid, 6000, 500, 3750, kPlains);
  (void)compile(valid);
  const bool validated = printValidationAndCompare(valid, parse);
  std::printf("half-size compile, fresh tree: %8.3f s  (full/half %.2f)\n", halfRun.secs, first.secs / halfRun.secs);
  printPhases(halfRun.times);
  std::printf("peak resident memory after the full compile: %ld MiB\n", peak);
  bench::goalLine("full compile, 300000 rows", first.secs, "s", "< 2 s");
  bench::goalLine("full compile, 300000 rows, peak resident memory", static_cast<double>(peak), "MiB", "< 600 MiB");
  const int expansion = runExpansionVariants(tmpl);
  std::filesystem::remove_all(tmpl);
  return same && untouched && validated && expansion == 0 ? 0 : 1;
}
