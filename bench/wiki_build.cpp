// The wiki build over a generated project beside its floors, in one run:
//
//   7,000 feats (inline "_tlk" names and descriptions, usable by all
//   classes, two prerequisites each), 2,000 spells, 300 skills, 300 base
//   items, 100 classes with a 60-row feat table and a 20-row skill table
//   each, and a racial type registry of 10 base races and 30 race files:
//   about 9,700 page rows, compiled once with the topdata compile.
//
// Timed, best of three: a forced wiki build phase by phase (digest,
// context, pages, status pages, indexing, index and state), an unchanged
// build (skipped), and a forced build of the tree at half size; beside two
// floors: every source JSON file parsed with the project's reader plus the
// produced pages written again into a fresh directory and `sync`;
// `openssl dgst -sha256` over the digest inputs.
//
//   ninja bench_wiki_build && ./bench/bench_wiki_build
// Files go to $KC_BENCH_DIR (default /dev/shm when present, else /tmp);
// KC_BENCH_KEEP=1 keeps them there afterwards.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "base/text.hpp"
#include "bench_files.hpp"
#include "goal.hpp"
#include "project/project.hpp"
#include "topdata/driver/driver.hpp"
#include "topdata/core/value.hpp"
#include "topdata/wiki/wiki.hpp"

namespace {

using namespace kilncraft;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::put;

// Returns milliseconds; main divides by 1,000 where a goal line wants seconds.
double since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

std::string num(int i) { return std::to_string(i); }

void die(const std::string& what) {
  std::fprintf(stderr, "bench_wiki_build: %s\n", what.c_str());
  std::exit(1);
}

// Callers append the result straight after a closing quote and may follow it with further members,
// so it has to begin with a comma and end without one.
std::string tlk(const std::string& what) { return bench::tlkNameAndDescription(what, " & more"); }

// The project at `root` with every count divided by `scale`.
void generate(const std::string& root, int scale) {
  // Starting from an empty folder keeps pages and build state of an earlier run from making this
  // one look up to date.
  fs::remove_all(root);
  put(root + "/.editorconfig", "root = true\n");
  put(root + "/modbench.yaml", "module: {name: Bench, resref: bench}\ntopdata: {source: topdata}\n");
  const std::string top = root + "/topdata/";
  const std::string data = top + "data/";
  // A scale of 2 gives 3,500 feats, 1,000 spells, 150 skills, 150 items, 50 classes and 15 race
  // files. The rows inside each class table and race file do not shrink, nor do the 10 base races,
  // so the half project is very nearly half the work.
  const int feats = 7000 / scale, spells = 2000 / scale, skills = 300 / scale, items = 300 / scale,
            classes = 100 / scale, races = 30 / scale;
  put(top + "base_dialog.json", "{\"entries\":{}}\n");
  // The callback supplies only the members after a row's key, which is why its text opens with a
  // comma. The references written further down count on keys of the form feat:r5.
  put(data + "feat/base.json",
      bench::baseRowsFile(
          "\"LABEL\",\"FEAT\",\"DESCRIPTION\",\"ALLCLASSESCANUSE\",\"MINSTR\",\"PREREQFEAT1\",\"PREREQFEAT2\"", "feat",
          feats, [](int i) {
            // MINSTR cycles through 10 to 17.
            std::string r = ",\"LABEL\":\"F" + num(i) + "\"" + tlk("Feat " + num(i)) +
                            ",\"ALLCLASSESCANUSE\":1,\"MINSTR\":" + num(10 + i % 8);
            // Prerequisites point only to lower rows, so they cannot form a cycle. Row 0 has none,
            // row 1 has only feat:r0, and row 5 has feat:r4 and feat:r3.
            if (i > 0) r += ",\"PREREQFEAT1\":\"feat:r" + num(i - 1) + "\"";
            if (i > 1) r += ",\"PREREQFEAT2\":\"feat:r" + num(i - 2) + "\"";
            return r;
          }));
  put(data + "spells/base.json", bench::baseRowsFile("\"Label\",\"Name\",\"SpellDesc\"", "spells", spells, [](int i) {
        return ",\"Label\":\"S" + num(i) + "\"" + tlk("Spell " + num(i));
      }));
  put(data + "skills/base.json", bench::baseRowsFile("\"Label\",\"Name\",\"Description\",\"KeyAbility\",\"Untrained\"",
                                                     "skills", skills, [](int i) {
                                                       return ",\"Label\":\"K" + num(i) + "\"" +
                                                              tlk("Skill " + num(i)) +
                                                              ",\"KeyAbility\":\"DEX\",\"Untrained\":1";
                                                     }));
  put(data + "baseitems/base.json",
      bench::baseRowsFile("\"label\",\"Name\",\"Description\"", "baseitems", items,
                          [](int i) { return ",\"label\":\"I" + num(i) + "\"" + tlk("Item " + num(i)); }));
  put(data + "classes/core/base.json",
      bench::baseRowsFile(
          "\"Label\",\"Name\",\"Description\",\"PlayerClass\",\"HitDie\",\"FeatsTable\",\"SkillsTable\"", "classes",
          classes, [](int i) {
            // Each class names its two tables by output name without the extension. These names
            // must match the "output" values written in the loop below: class 7 refers to
            // cls_feat_c7, and its file declares cls_feat_c7.2da.
            return ",\"Label\":\"C" + num(i) + "\"" + tlk("Class " + num(i)) +
                   ",\"PlayerClass\":1,\"HitDie\":8,\"FeatsTable\":\"cls_feat_c" + num(i) +
                   "\",\"SkillsTable\":\"cls_skill_c" + num(i) + "\"";
          }));
  for (int c = 0; c < classes; ++c) {
    std::string text = "{\"output\":\"cls_feat_c" + num(c) +
                       ".2da\",\"columns\":[\"FeatLabel\",\"FeatIndex\",\"List\",\"GrantedOnLevel\",\"OnMenu\"],"
                       "\"rows\":[\n";
    for (int i = 0; i < 60; ++i) {
      if (i) text += ",\n";
      // Class 3, row 2 refers to feat (111 + 22) % 7000 = 133. Steps of 11 over 60 rows span 649,
      // less than the feat count at either scale, so no feat repeats within a class. The remainder
      // keeps each reference on an existing row if the counts change.
      text += "{\"FeatLabel\":\"F\",\"FeatIndex\":\"feat:r" + num((c * 37 + i * 11) % feats) +
              "\",\"List\":" + num(i % 4) + ",\"GrantedOnLevel\":" + num(1 + i % 20) + ",\"OnMenu\":0}";
    }
    put(data + "classes/feats/cls_feat_c" + num(c) + ".json", text + "]}\n");
    text = "{\"output\":\"cls_skill_c" + num(c) +
           ".2da\",\"columns\":[\"SkillLabel\",\"SkillIndex\",\"ClassSkill\"],\"rows\":[\n";
    for (int i = 0; i < 20; ++i) {
      if (i) text += ",\n";
      // Each class takes 20 consecutive skills starting at its own number, so class 5 gets skills
      // 5 to 24 and shares 19 of them with class 6.
      text += "{\"SkillLabel\":\"K\",\"SkillIndex\":\"skills:r" + num((c + i) % skills) + "\",\"ClassSkill\":1}";
    }
    put(data + "classes/skills/cls_skill_c" + num(c) + ".json", text + "]}\n");
  }
  // The count of 10 is fixed and not divided by scale.
  put(data + "racialtypes/registry/base.json",
      bench::baseRowsFile("\"Label\",\"Name\",\"Description\",\"PlayerRace\"", "racialtypes", 10, [](int i) {
        return ",\"Label\":\"R" + num(i) + "\",\"Name\":\"Race " + num(i) + "\",\"Description\":\"d\",\"PlayerRace\":1";
      }));
  for (int r = 0; r < races; ++r) {
    // The x in the key keeps these races apart from the base registry's rows. One file carries
    // both the race's own row, under "core", and its feat table with the table's output name.
    std::string text = "{\"key\":\"racialtypes:x" + num(r) + "\",\"core\":{\"Label\":\"X" + num(r) +
                       "\",\"Name\":\"Extra " + num(r) +
                       "\",\"Description\":\"d\",\"PlayerRace\":1},"
                       "\"feat_output\":\"race_feat_x" +
                       num(r) + ".2da\",\"feats\":[";
    for (int i = 0; i < 10; ++i) {
      if (i) text += ",";
      // Race 2 refers to the ten feats from r26 to r35.
      text += "{\"FeatLabel\":\"F\",\"FeatIndex\":\"feat:r" + num((r * 13 + i) % feats) + "\"}";
    }
    put(data + "racialtypes/registry/races/x" + num(r) + ".json", text + "]}\n");
  }
}

project::Project load(const std::string& root) {
  auto p = project::Load(root);
  if (!p) die("load " + root + ": " + p.error().text());
  return *p;
}

// Runs once for each project before any wiki timing, so the compile stays out of the reported
// figures.
void compile(const project::Project& proj) {
  auto r = topdata::BuildNativeWithOptions(proj, {});
  if (!r) die("compile: " + r.error().text());
}

// The map sorts phases by name, so order separately records the sequence in which they first
// appeared, for printing.
struct timedBuild {
  double ms = 0;
  std::map<std::string, double> phases;
  std::vector<std::string> order;
  topdata::WikiBuildResult result;
};

timedBuild wikiBuild(const project::Project& proj, bool force) {
  timedBuild out;
  std::string current;
  Clock::time_point started;
  topdata::WikiBuildOptions opts{.Force = force, .Progress = {}};
  // Each call ends the running phase and starts the named one, adding up the time if a phase comes
  // back. An empty name ends a phase without starting another. The last phase gets its time only
  // through such a closing call, and main relies on every name in order having an entry in phases.
  opts.Services.WikiPhase = [&](std::string_view phase) {
    if (!current.empty()) out.phases[current] += since(started);
    current = std::string(phase);
    started = Clock::now();
    // The previous phase has already been entered in the map by now, so a phase announced again,
    // even twice in a row, is listed once.
    if (!current.empty() && !out.phases.contains(current)) out.order.push_back(current);
  };
  const auto t0 = Clock::now();
  auto r = topdata::BuildWikiWithOptions(proj, opts);
  out.ms = since(t0);
  if (!r) die("wiki build: " + r.error().text());
  out.result = *r;
  return out;
}

// The files the source digest reads, in its order.
std::vector<std::string> digestInputs(const project::Project& proj) {
  std::vector<std::string> roots;
  for (const char* d : {"feat", "skills", "spells", "baseitems", "classes", "racialtypes"}) {
    roots.push_back(proj.TopDataSourceDir() + "/data/" + d);
  }
  // The wiki sources lie outside the data folders and are added as a root of their own.
  roots.push_back(proj.TopDataWikiSourceDir());
  std::vector<std::string> out;
  for (const std::string& root : roots) {
    // The directory iterator throws on a missing folder, and generate creates no wiki source
    // folder itself.
    if (!fs::exists(root)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      // Lowercasing makes the test accept names such as BASE.JSON too.
      const std::string ext = base::ToLower(e.path().extension().string());
      if (e.is_regular_file() && (ext == ".json" || ext == ".yaml" || ext == ".yml" || ext == ".html")) {
        out.push_back(e.path().string());
      }
    }
  }
  // Directory iteration has no defined order. Sorting the full paths makes the list the same on
  // every run, whichever root a file came from.
  std::sort(out.begin(), out.end());
  return out;
}

// Every source JSON file parsed, then the produced pages written again into
// a fresh directory and synced.
double parseAndWriteFloor(const project::Project& proj, const std::string& scratch) {
  // The pages are read into memory before the clock starts, so the floor pays for writing them but
  // not for reading them. A wiki build must already have produced them.
  std::vector<std::pair<std::string, std::string>> pages;
  const std::string pagesDir = proj.TopDataWikiPagesDir();
  for (const auto& e : fs::recursive_directory_iterator(pagesDir)) {
    if (!e.is_regular_file()) continue;
    auto text = base::ReadFile(e.path().string());
    if (!text) die(text.error().text());
    // Paths are kept relative to the pages folder so that the same tree can be rebuilt under
    // scratch.
    pages.emplace_back(fs::relative(e.path(), pagesDir).string(), std::move(*text));
  }
  // Done before the clock starts, so clearing the previous run's copy is not counted.
  fs::remove_all(scratch);
  const auto t0 = Clock::now();
  for (const auto& e : fs::recursive_directory_iterator(proj.TopDataSourceDir())) {
    if (!e.is_regular_file() || e.path().extension() != ".json") continue;
    if (!topdata::loadJSONObject(e.path().string())) die("parse " + e.path().string());
  }
  for (const auto& [rel, text] : pages) put(scratch + "/" + rel, text);
  // With no file argument, sync flushes all file systems, so unrelated pending writes on the
  // machine add to this figure. Taking the best of three runs softens that.
  bench::runTimed({"/bin/sync"}, {}, "", "sync");
  return since(t0);
}

// Files are listed before the child starts, so the time covers openssl's start-up, reading and
// hashing but not the directory walk. All paths go on one command line, which suits the 236 data
// files that generate writes for the full project.
double opensslFloor(const project::Project& proj) {
  std::vector<std::string> argv{"/usr/bin/openssl", "dgst", "-sha256"};
  for (std::string& f : digestInputs(proj)) argv.push_back(std::move(f));
  return bench::runTimed(argv, {}, "", "openssl").seconds * 1000;
}

}  // namespace

int main() {
  const std::string base = bench::benchDir() + "/kc-bench-wiki-build";
  // Two separate projects let full and half size be measured in the same run without one build
  // replacing the other's state.
  generate(base + "/full", 1);
  generate(base + "/half", 2);
  const project::Project full = load(base + "/full");
  const project::Project half = load(base + "/half");
  compile(full);
  compile(half);
  (void)wikiBuild(full, true);  // warm the page cache
  (void)wikiBuild(half, true);

  // Each figure and floor is the best of three runs.
  const auto best = [](const auto& run, const auto& ms) {
    // Calls run three times in all and keeps the whole result of the fastest, not just its time.
    // The phase times printed later therefore belong to the same build as the total above them. On
    // a tie the earlier run stays.
    auto kept = run();
    for (int i = 1; i < 3; ++i) {
      auto next = run();
      if (ms(next) < ms(kept)) kept = std::move(next);
    }
    return kept;
  };
  const auto buildMs = [](const timedBuild& b) { return b.ms; };
  const auto itself = [](double ms) { return ms; };
  // Order matters here: the forced builds leave the full project's wiki current, which the
  // unchanged build after them needs in order to be skipped.
  const timedBuild forced = best([&] { return wikiBuild(full, true); }, buildMs);
  const timedBuild skipped = best([&] { return wikiBuild(full, false); }, buildMs);
  const timedBuild halfForced = best([&] { return wikiBuild(half, true); }, buildMs);
  // The scratch folder sits beside the two projects, so the rewritten pages are never among the
  // files being walked.
  const double writeFloor = best([&] { return parseAndWriteFloor(full, base + "/rewritten"); }, itself);
  const double digestFloor = best([&] { return opensslFloor(full); }, itself);
  // Without this check, a build that did real work would be reported as the cost of skipping. The
  // status tested is that of the fastest of the three runs.
  if (skipped.result.Status != "skipped") die("the unchanged build was not skipped");

  std::printf("pages: %lld (half: %lld), digest inputs: %zu\n", static_cast<long long>(forced.result.Pages),
              static_cast<long long>(halfForced.result.Pages), digestInputs(full).size());
  std::printf("forced build      %9.1f ms\n", forced.ms);
  // Prints phases in the order the build announced them. The lookup throws if a listed phase was
  // never closed.
  for (const std::string& phase : forced.order) {
    std::printf("  %-16s %9.1f ms\n", phase.c_str(), forced.phases.at(phase));
  }
  std::printf("skipped build     %9.1f ms\n", skipped.ms);
  std::printf("forced, half      %9.1f ms\n", halfForced.ms);
  std::printf("floor: parse JSON + write pages + sync %9.1f ms\n", writeFloor);
  std::printf("floor: openssl dgst -sha256 of the digest inputs %9.1f ms\n", digestFloor);
  std::printf("forced/floor %.2f (goal 4), skipped/openssl %.2f (goal 1.5), full/half %.2f (goal 2.3)\n",
              forced.ms / writeFloor, skipped.ms / digestFloor, forced.ms / halfForced.ms);
  bench::goalLine("wiki build, forced", forced.ms / 1000, "s", writeFloor / 1000, "parse JSON + write pages + sync",
                  "<= 4 x");
  bench::goalLine("wiki build, unchanged (skipped)", skipped.ms / 1000, "s", digestFloor / 1000,
                  "openssl dgst -sha256", "<= 1.5 x");
  // Here the half-size build serves as the floor. Work that grows in step with the project gives a
  // ratio near 2, and the goal of 2.3 leaves a little room above that.
  bench::goalLine("wiki build, forced, full over half", forced.ms / 1000, "s", halfForced.ms / 1000, "at half size",
                  "<= 2.3 x");
  if (std::getenv("KC_BENCH_KEEP") == nullptr) fs::remove_all(base);
  return 0;
}
