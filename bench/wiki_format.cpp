// Throughput of the managed-page format and the canonical slugs, each figure
// beside its floor from the same run (the goals: the GOAL lines of main):
//   ninja bench_wiki_format && ./bench/bench_wiki_format
// Pages: 5,000 generated pages of about 16 KB with two manual sections.
//   BM_Sha256Pages is the floor of BM_ComputeManagedHash (within 1.5x) and of
//   BM_RenderManagedPage (within 2x); twice it (the remote and the local
//   page) is the floor of BM_MergeManagedContent (within 1.5x).
// Slugs: 200,000 titles (ASCII, accented, with character references).
//   BM_Utf8procNFKD is the floor of BM_CanonicalWikiSegment (within 2x).
// Scaling: one page with N manual sections, every other start marker
//   without its end marker; the 2N figure is at most 3x the N figure (each
//   the best of three repetitions; linear work gives 2x, and a shared
//   machine's caches have shown up to 2.7x; a quadratic step gives 4x).
// A forced deploy's merge of a post of 50,000 manual sections (5 MB):
//   BM_ForcedMergeOfManySections/50000, goal well under a second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <utf8proc.h>

#include "base/digest.hpp"
#include "gbench_goal.hpp"
#include "topdata/wiki/internal/preserve.hpp"
#include "wikideploy/internal/keep.hpp"
#include "wikideploy/page_format.hpp"

namespace {

using namespace kilncraft;

constexpr int kPages = 5000;

const std::vector<topdata::wikiManualSection> kSections = {
    {"user_top", "UserTopSection", "", "", "<p></p>"},
    {"user_bottom", "UserBottomSection", "", "", "<p></p>"},
};

// An HTML body of about 16 KB: headings, paragraphs and a table.
std::string Body(int n, std::mt19937& rng) {
  std::string b = "<h1>Generated Feat " + std::to_string(n) + "</h1>\n<div class=\"wiki-callout\">\n";
  const char* words[] = {"attack", "bonus", "<b>strength</b>", "[[Feats/Power_Attack|Power Attack]]", "&amp;",
                         "damage", "<i>weapon</i>", "level", "class", "&#39;s"};
  std::uniform_int_distribution<int> pick(0, 9);
  while (b.size() < 9000) {
    b += "<p>";
    for (int i = 0; i < 40; ++i) (b += words[pick(rng)]) += ' ';
    b += "</p>\n";
  }
  b += "<table><thead><tr><th>Level</th><th>BAB</th><th>Feats</th></tr></thead><tbody>\n";
  for (int level = 1; b.size() < 16000; ++level) {
    b += "<tr><td>" + std::to_string(level) + "</td><td>+" + std::to_string(level / 2) +
         "</td><td><a href=\"/wiki/Feats/X\">X</a></td></tr>\n";
  }
  b += "</tbody></table>\n</div>";
  return b;
}

struct PageSet {
  std::vector<std::string> ids, bodies, pages, remotes;
  size_t bytes = 0;
};

const PageSet& Pages() {
  static const PageSet set = [] {
    PageSet s;
    std::mt19937 rng(7);
    for (int i = 0; i < kPages; ++i) {
      s.ids.push_back("feat:generated_" + std::to_string(i));
      s.bodies.push_back(Body(i, rng));
      s.pages.push_back(topdata::renderNodeBBManagedHTML(s.ids.back(), s.bodies.back(), kSections));
      std::string remote = s.pages.back();
      for (const char* id : {"user_top", "user_bottom"}) {
        const std::string start = std::string("<!-- dkh-topdata-wiki:manual:start id=\"") + id + "\" -->\n";
        const size_t at = remote.find(start);
        remote.insert(at + start.size(), "<p>Edited by a reader of the wiki.</p>\n");
      }
      s.remotes.push_back(std::move(remote));
      s.bytes += s.pages.back().size();
    }
    return s;
  }();
  return set;
}

void Bytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Sha256Pages(benchmark::State& state) {
  const auto& s = Pages();
  for (auto _ : state) {
    for (const auto& p : s.pages) benchmark::DoNotOptimize(base::SHA256Hex(p));
  }
  Bytes(state, s.bytes);
}

void BM_ComputeManagedHash(benchmark::State& state) {
  const auto& s = Pages();
  for (auto _ : state) {
    for (const auto& p : s.pages) benchmark::DoNotOptimize(wikideploy::computeManagedHash(p));
  }
  Bytes(state, s.bytes);
}

void BM_RenderManagedPage(benchmark::State& state) {
  const auto& s = Pages();
  for (auto _ : state) {
    for (int i = 0; i < kPages; ++i) {
      benchmark::DoNotOptimize(topdata::renderNodeBBManagedHTML(s.ids[i], s.bodies[i], kSections));
    }
  }
  Bytes(state, s.bytes);
}

void BM_MergeManagedContent(benchmark::State& state) {
  const auto& s = Pages();
  for (auto _ : state) {
    for (int i = 0; i < kPages; ++i) benchmark::DoNotOptimize(wikideploy::mergeManagedContent(s.remotes[i], s.pages[i]));
  }
  Bytes(state, s.bytes);
}

const std::vector<std::string>& Titles() {
  static const std::vector<std::string> titles = [] {
    std::vector<std::string> t;
    const char* kinds[] = {"Weapon Focus (Longsword)", "Caf\xc3\xa9 au Lait \xc3\x89l\xc3\xa9gant",
                           "Fish &amp; Chips &eacute;", "Dragon\xe2\x80\x99s Breath", "Stra\xc3\x9f" "e der \xc3\x86ther",
                           "Improved Critical: Great Axe"};
    for (int i = 0; i < 200000; ++i) t.push_back(std::string(kinds[i % 6]) + " " + std::to_string(i));
    return t;
  }();
  return titles;
}

void BM_Utf8procNFKD(benchmark::State& state) {
  const auto& titles = Titles();
  for (auto _ : state) {
    for (const auto& t : titles) {
      utf8proc_uint8_t* out = utf8proc_NFKD(reinterpret_cast<const utf8proc_uint8_t*>(t.c_str()));
      benchmark::DoNotOptimize(out);
      free(out);
    }
  }
}

void BM_CanonicalWikiSegment(benchmark::State& state) {
  const auto& titles = Titles();
  for (auto _ : state) {
    for (const auto& t : titles) benchmark::DoNotOptimize(wikideploy::canonicalWikiSegment(t));
  }
}

// A page with managed markers and `n` manual sections; every other start
// marker lacks its end marker.
std::string SectionPage(int n) {
  std::string p = "<!-- dkh-topdata-wiki:page=feat:x -->\n<!-- dkh-topdata-wiki:managed:start hash=\"sha256:0\" -->\n"
                  "<p>body</p>\n<!-- dkh-topdata-wiki:managed:end -->\n";
  for (int i = 0; i < n; ++i) {
    const std::string id = "section_" + std::to_string(i);
    p += "<!-- dkh-topdata-wiki:manual:start id=\"" + id + "\" -->\n<p>text of " + id + "</p>\n";
    if (i % 2 == 0) p += "<!-- dkh-topdata-wiki:manual:end id=\"" + id + "\" -->\n";
  }
  return p;
}

void BM_ExtractManualRegions(benchmark::State& state) {
  const std::string page = SectionPage(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(wikideploy::extractManualRegions(page));
  Bytes(state, page.size());
}

// Remote: the section page; local: a generated page with its two sections.
void BM_MergeSectionPage(benchmark::State& state) {
  const std::string page = SectionPage(static_cast<int>(state.range(0)));
  const std::string& local = Pages().pages.front();
  for (auto _ : state) benchmark::DoNotOptimize(wikideploy::mergeManagedContent(page, local));
  Bytes(state, page.size());
}

// Remote: the section page; local: a page without manual sections, so the
// remote text and every remote section are kept around the new region.
void BM_MergeSectionPageKeepRemote(benchmark::State& state) {
  const std::string page = SectionPage(static_cast<int>(state.range(0)));
  const std::string local = topdata::renderNodeBBManagedHTML("feat:x", Pages().bodies.front(), {});
  for (auto _ : state) benchmark::DoNotOptimize(wikideploy::mergeManagedContent(page, local));
  Bytes(state, page.size());
}

// What a forced deploy does with a post of `n` complete manual sections
// (about 100 bytes each: 50,000 make a post of 5 MB) and a generated page
// with its two: the merge, the check for dropped text, and the merge that
// keeps what the first one drops.
void BM_ForcedMergeOfManySections(benchmark::State& state) {
  std::string post = "<!-- dkh-topdata-wiki:page=feat:x -->\n<!-- dkh-topdata-wiki:managed:start hash=\"sha256:0\" -->\n"
                     "<p>body</p>\n<!-- dkh-topdata-wiki:managed:end -->\n";
  for (int i = 0; i < state.range(0); ++i) {
    const std::string id = "pasted_" + std::to_string(i);
    post += "<!-- dkh-topdata-wiki:manual:start id=\"" + id + "\" -->\n<p>PLAYER " + std::to_string(i) +
            "</p>\n<!-- dkh-topdata-wiki:manual:end id=\"" + id + "\" -->\n";
  }
  const std::string& local = Pages().pages.front();
  for (auto _ : state) {
    const std::string merged = wikideploy::mergeManagedContent(post, local);
    benchmark::DoNotOptimize(wikideploy::remoteTextDropped(post, merged).empty());
    benchmark::DoNotOptimize(wikideploy::mergeKeepingRemoteText(post, local));
  }
  Bytes(state, post.size());
}

BENCHMARK(BM_Sha256Pages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeManagedHash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderManagedPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeManagedContent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8procNFKD)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanonicalWikiSegment)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractManualRegions)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_MergeSectionPage)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_MergeSectionPageKeepRemote)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_ForcedMergeOfManySections)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return bench::runWithGoals(argc, argv, [](const bench::keepingReporter& kept) {
    const std::string pages = "5,000 pages of 16 KB";
    bench::goalBeside(kept, "managed hash, " + pages, "BM_ComputeManagedHash", "BM_Sha256Pages",
                      "SHA-256 of the pages", "<= 1.5 x");
    bench::goalBeside(kept, "managed page render, " + pages, "BM_RenderManagedPage", "BM_Sha256Pages",
                      "SHA-256 of the pages", "<= 2 x");
    // A merge reads two pages (the remote and the local one): its floor is
    // hashing both.
    const auto merge = kept.seconds.find("BM_MergeManagedContent"), sha = kept.seconds.find("BM_Sha256Pages");
    if (merge != kept.seconds.end() && sha != kept.seconds.end()) {
      bench::goalLine("managed content merge, " + pages, merge->second, "s", 2 * sha->second,
                      "SHA-256 of the remote and local pages", "<= 1.5 x");
    }
    bench::goalBeside(kept, "canonical wiki segment, 200,000 titles", "BM_CanonicalWikiSegment", "BM_Utf8procNFKD",
                      "utf8proc NFKD", "<= 2 x");
    for (const char* name : {"BM_ExtractManualRegions", "BM_MergeSectionPage", "BM_MergeSectionPageKeepRemote"}) {
      bench::goalBeside(kept, std::string(name + 3) + ", 10,000 over 5,000 sections",
                        std::string(name) + "/10000/repeats:3", std::string(name) + "/5000/repeats:3", "at 5,000",
                        "<= 3 x");
    }
  });
}
