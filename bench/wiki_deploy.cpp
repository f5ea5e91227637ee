// The wiki deployer's local side beside its floor, in one run:
//   ninja bench_wiki_deploy && ./bench/bench_wiki_deploy [work-dir]
// 1. collectLocalPages over 20,000 managed pages of about 4 KB (two manual
//    sections each) in 7 namespaces, with a page index; next to reading and
//    SHA-256 hashing the same files with base's streaming hash (the floor).
// 2. saveDeployManifest plus loadDeployManifest of 20,000 entries, then of
//    40,000 (the growth should stay about linear).
// Each figure is the best of five runs (the collection after one warm-up
// of the page cache); a save syncs the file before its rename.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "kit/kit.hpp"
#include "topdata/wiki/wiki_deploy.hpp"

namespace {

namespace base = kilncraft::base;
namespace topdata = kilncraft::topdata;
using base::Sprintf;

constexpr int kPages = 20000;
const char* const kNamespaces[] = {"feat", "spells", "skills", "classes", "itemtypes", "races", "meta"};

double secondsOf(const std::function<void()>& fn) {
  double best = 1e300;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

void die(const std::string& what) {
  std::fprintf(stderr, "bench_wiki_deploy: %s\n", what.c_str());
  std::exit(1);
}

// A managed page of about 4 KB: page marker, managed region with a manual
// section at its top and one at its bottom.
std::string page(const std::string& id, const std::string& publicPath, int n) {
  std::string body = Sprintf("<h1>Entry %d</h1>\n", n);
  for (int i = 0; body.size() < 3600; ++i) {
    body += Sprintf("<p>Paragraph %d of entry %d: the attack bonus rises by one every %d levels; "
                    "see <a href=\"/wiki/Feats/Cleave\">Cleave</a> &amp; more.</p>\n",
                    i, n, i % 5 + 2);
  }
  const std::string managed =
      "<!-- dkh-topdata-wiki:manual:start id=\"user_top\" -->\n<p>Notes by hand.</p>\n"
      "<!-- dkh-topdata-wiki:manual:end id=\"user_top\" -->\n" +
      body +
      "<!-- dkh-topdata-wiki:manual:start id=\"user_bottom\" -->\n<p></p>\n"
      "<!-- dkh-topdata-wiki:manual:end id=\"user_bottom\" -->";
  return Sprintf("<!-- dkh-topdata-wiki:page=%s public_path=%s -->\n", id, publicPath) +
         "<!-- dkh-topdata-wiki:managed:start hash=\"sha256:" + topdata::computeManagedHash(managed) + "\" -->\n" +
         managed + "\n<!-- dkh-topdata-wiki:managed:end -->\n";
}

std::map<std::string, topdata::wikiDeployManifestPage> entries(int n) {
  std::map<std::string, topdata::wikiDeployManifestPage> m;
  for (int i = 0; i < n; ++i) {
    topdata::wikiDeployManifestPage e;
    e.Hash = base::SHA256Hex(std::to_string(i));
    e.RemoteHash = e.Hash;
    e.LastSeenHash = e.Hash;
    e.Title = Sprintf("Entry %d & more", i);
    e.TopicTitle = Sprintf("Feats: Entry %d", i);
    e.Namespace = kNamespaces[i % 7];
    e.SourceContentSynced = true;
    e.TID = 1000 + i;
    e.PID = 50000 + i;
    e.CID = 5 + i % 7;
    m.emplace(Sprintf("%s:entry_%06d", e.Namespace, i), std::move(e));
  }
  return m;
}

struct roundTrip {
  double save = 0;
  double load = 0;
  double total() const { return save + load; }
};

roundTrip manifestRoundTrip(const std::string& path, const std::map<std::string, topdata::wikiDeployManifestPage>& m) {
  roundTrip t;
  t.save = secondsOf([&] {
    if (auto st = topdata::saveDeployManifest(path, m); !st) die(st.error().text());
  });
  t.load = secondsOf([&] {
    auto back = topdata::loadDeployManifest(path);
    if (!back) die(back.error().text());
    if (back->Manifest.Pages.size() != m.size() || !back->Warning.empty()) die("manifest did not read back");
  });
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  kilncraft::testkit::TempDir scratch;
  const std::string work = argc > 1 ? argv[1] : scratch.path();
  const std::string pages = base::path::Join(work, "pages");

  std::vector<std::string> files;
  std::string index = "{\"version\":\"nodebb-tiptap-html-v3\",\"pages\":[";
  int64_t bytes = 0;
  for (int i = 0; i < kPages; ++i) {
    const std::string ns = kNamespaces[i % 7];
    const std::string leaf = Sprintf("entry_%06d", i);
    const std::string id = ns + ":group_" + std::to_string(i % 40) + ":" + leaf;
    const std::string file = base::path::Join(pages, ns, "group_" + std::to_string(i % 40), leaf + ".html");
    const std::string content = page(id, Sprintf("Wiki/Group_%d/Entry_%06d", i % 40, i), i);
    if (auto st = base::MkdirAll(base::path::Dir(file)); !st) die(st.error().text());
    if (auto st = base::WriteFile(file, content); !st) die(st.error().text());
    bytes += static_cast<int64_t>(content.size());
    files.push_back(file);
    index += Sprintf("%s{\"page_id\":%q,\"title\":\"Entry %d\",\"public_path\":\"Wiki/Group_%d/Entry_%06d\"}",
                     i ? "," : "", id, i, i % 40, i);
  }
  index += "]}";
  const std::string indexPath = base::path::Join(work, "index.json");
  if (auto st = base::WriteFile(indexPath, index); !st) die(st.error().text());
  std::sort(files.begin(), files.end());
  const std::vector<std::string> namespaces(std::begin(kNamespaces), std::end(kNamespaces));

  size_t collected = 0;
  const auto collect = [&] {
    auto got = topdata::collectLocalPages(pages, indexPath, namespaces);
    if (!got) die(got.error().text());
    collected = got->size();
  };
  const auto floor = [&] {
    for (const auto& f : files) {
      auto text = base::ReadFile(f);
      if (!text) die(text.error().text());
      base::Sha256 h;
      h.Update(*text);
      (void)h.Sum();
    }
  };
  collect();  // warms the page cache
  const double tCollect = secondsOf(collect);
  const double tFloor = secondsOf(floor);
  if (collected != static_cast<size_t>(kPages)) die(Sprintf("collected %d pages, wrote %d", collected, kPages));

  const std::string manifest = base::path::Join(work, "manifest.json");
  const roundTrip t20 = manifestRoundTrip(manifest, entries(20000));
  const roundTrip t40 = manifestRoundTrip(manifest, entries(40000));

  std::printf("pages: %d files, %.1f MB, 7 namespaces\n", kPages, static_cast<double>(bytes) / 1e6);
  std::printf("collectLocalPages          %8.3f s\n", tCollect);
  std::printf("floor: read + SHA-256      %8.3f s   (collection %.2fx the floor; goal <= 2x)\n", tFloor,
              tCollect / tFloor);
  std::printf("manifest save+load 20,000  %8.3f s   (save %.3f + load %.3f; goal < 0.5 s)\n", t20.total(), t20.save,
              t20.load);
  std::printf("manifest save+load 40,000  %8.3f s   (save %.3f + load %.3f; %.2fx the 20,000 time; goal <= 2.3x)\n",
              t40.total(), t40.save, t40.load, t40.total() / t20.total());
  return 0;
}
