// The wiki build's outputs beside their floors, in one run:
//
//   - computeWikiSourceDigest over a generated tree of 3,000 JSON files
//     (300 MB) spread over the seven digest roots, beside
//     `openssl dgst -sha256` of the same files (goal: within 1.3x);
//   - for 20,000 and for 10,000 managed pages in seven namespaces:
//     generateStatusPages, indexUnregisteredWikiPages (every page file plus
//     the status pages) and saveWikiPageIndex (goals: under 1 s at 20,000;
//     the full figure at most 2.3x the half one).
//
//   ninja bench_wiki_outputs && ./bench/bench_wiki_outputs
// Files go to $KC_BENCH_DIR (default /dev/shm when present, else /tmp) and
// are removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "bench_files.hpp"
#include "project/project.hpp"
#include "topdata/wiki/internal/outputs.hpp"
#include "goal.hpp"

namespace {

using namespace kilncraft;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void check(const base::Status& st, const char* what) {
  if (!st) {
    std::fprintf(stderr, "%s: %s\n", what, st.error().text().c_str());
    std::exit(1);
  }
}

const std::vector<std::string> kNamespaces{"classes", "feat", "itemtypes", "races", "skills", "spells", "meta"};

// 3,000 JSON files of about 100 KB below the seven digest roots; returns
// their paths.
std::vector<std::string> writeDigestTree(const std::string& root) {
  bench::put(root + "/modbench.yaml",
             "module:\n  name: Demo\n  resref: demo\npaths:\n  source: src\n  build: build\ntopdata:\n  source: topdata\n");
  const char* roots[] = {"data/feat", "data/skills", "data/spells", "data/baseitems", "data/classes",
                         "data/racialtypes", "wiki"};
  std::mt19937 rng(7);
  std::string block;
  while (block.size() < 100 * 1024) block += "{\"id\":" + std::to_string(rng()) + ",\"key\":\"feat:r" +
                                           std::to_string(rng() % 100000) + "\",\"LABEL\":\"Some label text\"},\n";
  std::vector<std::string> files;
  for (int i = 0; i < 3000; ++i) {
    const std::string path = root + "/topdata/" + roots[i % 7] + "/sub" + std::to_string(i % 13) + "/f" +
                             std::to_string(i) + ".json";
    block[8] = static_cast<char>('0' + i % 10);  // no two files alike
    bench::put(path, "{\"rows\":[\n" + block + "{}]}\n");
    files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct PageFigures {
  double status, index, save;
  size_t entries;
};

PageFigures pagesRun(const std::string& root, int pages) {
  std::filesystem::remove_all(root);
  const std::string pagesDir = root + "/pages";
  const auto sections = topdata::defaultWikiManualSections();
  topdata::wikiStatusMap statuses, titles;
  const char* kinds[] = {"vanilla", "modified", "new"};
  for (int i = 0; i < pages; ++i) {
    const std::string& ns = kNamespaces[i % 7];
    const std::string id = ns + ":page_" + std::to_string(i);
    const std::string title = "Page " + std::to_string(i);
    statuses[id] = kinds[i % 3];
    titles[id] = title;
    const std::string body = "<h1>" + title + "</h1>\n<p>Generated text of the page, a few lines long.</p>\n" +
                             std::string(1500, 'x');
    bench::put(pagesDir + "/" + ns + "/Page_" + std::to_string(i) + ".html",
               topdata::renderNodeBBManagedHTML(id, body, sections));
  }
  PageFigures f{};
  auto t0 = Clock::now();
  check(topdata::generateStatusPages(pagesDir, statuses, titles, kNamespaces, "all", sections, nullptr),
        "generateStatusPages");
  f.status = since(t0);
  topdata::wikiPageIndex index;
  t0 = Clock::now();
  check(topdata::indexUnregisteredWikiPages(root, pagesDir, "report", nullptr, index), "indexUnregisteredWikiPages");
  f.index = since(t0);
  t0 = Clock::now();
  check(topdata::saveWikiPageIndex(root + "/page-index.json", index), "saveWikiPageIndex");
  f.save = since(t0);
  f.entries = index.Pages.size();
  return f;
}

}  // namespace

int main() {
  const std::string root = bench::benchDir() + "/kc-bench-wiki-outputs";
  std::filesystem::remove_all(root);

  std::printf("writing the digest tree (3,000 JSON files, ~300 MB)...\n");
  const std::string proj = root + "/proj";
  const auto files = writeDigestTree(proj);
  auto p = project::Load(proj);
  if (!p) {
    std::fprintf(stderr, "load project: %s\n", p.error().text().c_str());
    return 1;
  }
  uintmax_t bytes = 0;
  for (const auto& f : files) bytes += std::filesystem::file_size(f);

  std::vector<std::string> dgst{"openssl", "dgst", "-sha256"};
  dgst.insert(dgst.end(), files.begin(), files.end());
  (void)bench::runTimed(dgst, {}, proj, "openssl dgst");  // warm the page cache
  auto t0 = Clock::now();
  auto digest = topdata::computeWikiSourceDigest(*p);
  const double ours = since(t0);
  if (!digest) {
    std::fprintf(stderr, "computeWikiSourceDigest: %s\n", digest.error().text().c_str());
    return 1;
  }
  const double floor = bench::runTimed(dgst, {}, proj, "openssl dgst").seconds;
  std::printf("digest of %zu files, %.0f MB: computeWikiSourceDigest %.3f s, openssl dgst -sha256 %.3f s, "
              "ratio %.2f (goal <= 1.3)\n",
              files.size(), static_cast<double>(bytes) / 1e6, ours, floor, ours / floor);
  kilncraft::bench::goalLine("wiki source digest", ours, "s", floor, "openssl dgst -sha256", "<= 1.3 x");

  // Best of interleaved rounds: the first run in the process pays for heap
  // pages that every run after it finds mapped, whichever size it has.
  double totals[2] = {1e9, 1e9};
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 2; ++i) {
      const int n = i == 0 ? 20000 : 10000;
      const PageFigures f = pagesRun(root + "/pages-" + std::to_string(n), n);
      totals[i] = std::min(totals[i], f.status + f.index + f.save);
      std::printf("%d pages: generateStatusPages %.3f s, indexUnregisteredWikiPages %.3f s (%zu entries), "
                  "saveWikiPageIndex %.3f s, total %.3f s\n",
                  n, f.status, f.index, f.entries, f.save, f.status + f.index + f.save);
    }
  }
  std::printf("full over half: %.2f (goal <= 2.3); full total %.3f s (goal < 1 s)\n", totals[0] / totals[1],
              totals[0]);
  kilncraft::bench::goalLine("wiki status pages + page index, 20,000 pages", totals[0], "s", "< 1 s");
  kilncraft::bench::goalLine("wiki status pages + page index, 20,000 over 10,000", totals[0], "s", totals[1], "at 10,000", "<= 2.3 x");
  std::filesystem::remove_all(root);
  return 0;
}
