// The wiki deployer beside its floors, in one run:
//   ninja bench_wiki_deploy && ./bench/bench_wiki_deploy [work-dir]
// 1. collectLocalPages over 20,000 managed pages of about 4 KB (two manual
//    sections each) in 7 namespaces, with a page index; next to reading and
//    SHA-256 hashing the same files with base's streaming hash (the floor).
// 2. saveDeployManifest plus loadDeployManifest of 20,000 entries, then of
//    40,000 (the growth should stay about linear).
// 3. A whole deploy in which every page is unchanged (no request may go out)
//    for 5,000 and 10,000 pages, next to `openssl dgst -sha256` over the same
//    files; goals: at most 3x openssl, doubling the pages at most ~2.3x.
// 4. A dry run that adopts every page from a loopback fake forum listing
//    2,000, then 4,000 topics.
// Figures 1-3 are the best of five runs (the collection after one warm-up
// of the page cache), 4 the best of two; a save syncs the file before its
// rename.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "base/process.hpp"
#include "kit/fake_nodebb.hpp"
#include "project/project.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "bench_files.hpp"
#include "goal.hpp"
#include "kit/kit.hpp"
#include "wikideploy/internal/local.hpp"
#include "wikideploy/internal/records.hpp"
#include "wikideploy/page_format.hpp"
#include "wikideploy/wikideploy.hpp"

namespace {

namespace base = kilncraft::base;
namespace wikideploy = kilncraft::wikideploy;
using base::Sprintf;

// Sizes the page collection part only; the manifest, unchanged and adopting parts take their own
// counts from main.
constexpr int kPages = 20000;
// The order matters: index i % 7 picks a page's namespace, and deployOptions gives the same index
// its category id. The 7 is written out wherever the array is indexed, so a change of length has
// to be made there too.
const char* const kNamespaces[] = {"feat", "spells", "skills", "classes", "itemtypes", "races", "meta"};

// The result is in seconds. `fn` runs several times, so it has to leave things so that the next
// run does the same work.
double secondsOf(const std::function<void()>& fn, int runs = 5) { return kilncraft::bench::bestOf(runs, fn); }

// Does not return, so callers can use a result straight after the check that guards it.
void die(const std::string& what) {
  std::fprintf(stderr, "bench_wiki_deploy: %s\n", what.c_str());
  std::exit(1);
}

// A managed page of about 4 KB: page marker, managed region with a manual
// section at its top and one at its bottom.
std::string page(const std::string& id, const std::string& publicPath, int n) {
  std::string body = Sprintf("<h1>Entry %d</h1>\n", n);
  // Paragraphs are added until the body reaches 3,600 bytes, so their number depends on the width
  // of `n`. The markers and manual sections make up the rest of the page's size. As `n` stands in
  // the text, pages differ in content and therefore in hash.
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
  // The hash stands in the start marker, ahead of the text it covers, so `managed` has to be
  // complete before this point. It covers `managed` alone, without the newlines that set it off
  // from the two region markers. Any change to the text between them needs a new hash.
  return Sprintf("<!-- dkh-topdata-wiki:page=%s public_path=%s -->\n", id, publicPath) +
         "<!-- dkh-topdata-wiki:managed:start hash=\"sha256:" + wikideploy::computeManagedHash(managed) + "\" -->\n" +
         managed + "\n<!-- dkh-topdata-wiki:managed:end -->\n";
}

// Builds manifest entries in memory with no page files behind them. For i = 8 the namespace is
// spells, the key "spells:entry_000008", TID 1008, PID 50008 and CID 6.
std::map<std::string, wikideploy::wikiDeployManifestPage> entries(int n) {
  std::map<std::string, wikideploy::wikiDeployManifestPage> m;
  for (int i = 0; i < n; ++i) {
    wikideploy::wikiDeployManifestPage e;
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
    // Reading e.Namespace beside std::move(e) is sound: the move is only a cast here, and the key
    // string is finished before emplace builds the entry from `e`.
    m.emplace(Sprintf("%s:entry_%06d", e.Namespace, i), std::move(e));
  }
  return m;
}

struct roundTrip {
  double save = 0;
  double load = 0;
  // Adds the best save to the best load, which may come from different runs, so this is not the
  // time of one particular round trip.
  double total() const { return save + load; }
};

// The saves come first because the loads read the file they leave behind. Each repeated save goes
// to the same path.
roundTrip manifestRoundTrip(const std::string& path, const std::map<std::string, wikideploy::wikiDeployManifestPage>& m) {
  roundTrip t;
  t.save = secondsOf([&] {
    if (auto st = wikideploy::saveDeployManifest(path, m); !st) die(st.error().text());
  });
  t.load = secondsOf([&] {
    auto back = wikideploy::loadDeployManifest(path);
    if (!back) die(back.error().text());
    // A load that lost entries or raised warnings would give a meaningless time, so it stops the
    // bench instead of being reported.
    if (back->Manifest.Pages.size() != m.size() || !back->Warnings.empty()) die("manifest did not read back");
  });
  return t;
}


// A project with `n` pages (about 4 KB each, 7 namespaces) under its wiki
// pages directory; the page files in sorted order.
struct deployProject {
  std::string root;
  std::vector<std::string> files;
  std::map<std::string, wikideploy::wikiDeployPage> pages;  // as the deployer sees them
};

// Callers run this before they start timing, so writing and collecting the pages here is not part
// of any figure.
deployProject makeDeployProject(const std::string& root, int n) {
  deployProject p{root, {}, {}};
  if (auto st = base::MkdirAll(root); !st) die(st.error().text());
  // The project file names topdata as its source, and that directory is created just below. Every
  // deploy loads the project from this root again.
  if (auto st = base::WriteFile(base::path::Join(root, "modbench.yaml"),
                                "module: {name: Bench, resref: bench}\ntopdata: {source: topdata}\n");
      !st) {
    die(st.error().text());
  }
  if (auto st = base::MkdirAll(base::path::Join(root, "topdata")); !st) die(st.error().text());
  for (int i = 0; i < n; ++i) {
    const std::string ns = kNamespaces[i % 7];
    const std::string leaf = Sprintf("entry_%06d", i);
    const std::string id = ns + ":" + leaf;
    const std::string file = base::path::Join(root, "build/topdata/wiki/pages", ns, leaf + ".html");
    const std::string content = page(id, Sprintf("Wiki_%s/Entry_%06d", ns, i), i);
    if (auto st = base::MkdirAll(base::path::Dir(file)); !st) die(st.error().text());
    if (auto st = base::WriteFile(file, content); !st) die(st.error().text());
    p.files.push_back(file);
  }
  // The loop above goes round the namespaces page by page, so the paths are not in order until
  // sorted.
  std::sort(p.files.begin(), p.files.end());
  // A finished wiki build leaves its state beside the pages; deploy refuses
  // pages without it.
  if (auto st = base::WriteFile(base::path::Join(root, "build/topdata/wiki/state.json"),
                                Sprintf(R"({"version":"bench","digest":"bench","pages":%d})", n));
      !st) {
    die(st.error().text());
  }
  // Callers fill the manifest or the forum from these collected values and not from the strings
  // written above. That way hashes and titles agree with what the deployer itself reads from the
  // files.
  auto pages = wikideploy::collectLocalPages(base::path::Join(root, "build/topdata/wiki/pages"), "",
                                          std::vector<std::string>(std::begin(kNamespaces), std::end(kNamespaces)));
  if (!pages) die(pages.error().text());
  p.pages = std::move(*pages);
  return p;
}

wikideploy::WikiDeployOptions deployOptions(const std::string& endpoint) {
  wikideploy::WikiDeployOptions o;
  o.Endpoint = endpoint;
  o.Token = "bench-token";
  // Gives feat category 5, spells 6 and so on up to meta with 11.
  for (int i = 0; i < 7; ++i) o.Categories[kNamespaces[i]] = 5 + i;
  return o;
}

// Loads the project anew on each call, so that cost is part of every timed deploy.
wikideploy::WikiDeployResult deploy(const std::string& root, const wikideploy::WikiDeployOptions& o) {
  auto proj = kilncraft::project::Load(root);
  if (!proj) die(proj.error().text());
  auto r = wikideploy::DeployWikiWithOptions(*proj, nullptr, o);
  if (!r) die(r.error().text());
  return *r;
}

struct unchangedFigures {
  int pages = 0;
  double deploy = 0;
  double openssl = 0;
};

// Every page mapped and synced in the manifest: the deploy reads, hashes,
// plans and saves, and sends nothing.
unchangedFigures unchangedDeploy(const std::string& root, int n) {
  const deployProject p = makeDeployProject(root, n);
  std::map<std::string, wikideploy::wikiDeployManifestPage> entries;
  // Topic ids run from 1 in the order of the page ids; each serves as the post id as well.
  int64_t tid = 0;
  for (const auto& [id, page] : p.pages) {
    ++tid;
    // Hash and LastSeenHash both take the hash just collected, and the topic title comes from the
    // deployer's own function, so the manifest describes the files exactly as they are. Fields not
    // named here keep their defaults.
    entries[id] = {.Hash = page.Hash, .LastSeenHash = page.Hash, .Title = page.Title,
                   .TopicTitle = wikideploy::nodeBBTopicTitle(id, page.Title, page.Namespace, 3),
                   .Namespace = page.Namespace, .SourceContentSynced = true, .TID = tid, .PID = tid, .CID = 5};
  }
  // The options carry no manifest path, so the file has to be at this place in the project for the
  // deploy to find it.
  if (auto st = wikideploy::saveDeployManifest(base::path::Join(root, "build/topdata/wiki/.wiki_deploy_manifest.json"),
                                            entries);
      !st) {
    die(st.error().text());
  }
  kilncraft::testkit::FakeNodeBB forum(true);
  const auto o = deployOptions(forum.url());
  deploy(root, o);  // warms the page cache
  unchangedFigures f;
  f.pages = n;
  f.deploy = secondsOf([&] {
    const auto r = deploy(root, o);
    // Checked in every timed run: a page that was not skipped would mean the figure measures
    // something other than an unchanged deploy.
    if (r.Skipped != n) die(Sprintf("skipped %d of %d pages", r.Skipped, n));
  });
  // Looks at the forum after all the runs, so it covers the warm-up deploy as well as the timed
  // ones.
  if (!forum.Requests().empty()) die("an unchanged deploy sent requests");
  base::Command cmd;
  cmd.argv = {"openssl", "dgst", "-sha256"};
  // All paths go to a single openssl process, so its start-up counts once per run and not once per
  // file. The command line grows with `n` and has to stay within the system's limit for arguments.
  cmd.argv.insert(cmd.argv.end(), p.files.begin(), p.files.end());
  cmd.output = base::Command::Capture;
  f.openssl = secondsOf([&] {
    auto run = base::RunProcess(cmd);
    if (!run || !run->ok()) die("openssl dgst failed");
  });
  return f;
}

// No manifest; every page is adopted from the listing: one listing, then a
// topic and a post read per page.
double adoptingDryRun(const std::string& root, int n) {
  const deployProject p = makeDeployProject(root, n);
  kilncraft::testkit::FakeNodeBB forum(true);
  // Used only for its map from namespace to category; the options for the deploy itself are built
  // below with the forum's URL.
  const auto o0 = deployOptions("");
  for (const auto& [id, page] : p.pages) {
    // Each topic repeats its page's title, content and wiki path in the category of the page's
    // namespace, so that the deploy can pair the two.
    forum.AddTopic({.cid = o0.Categories.at(page.Namespace), .title = page.Title, .content = page.Content,
                    .wikiPath = "/wiki/" + page.PublicPath});
  }
  auto o = deployOptions(forum.url());
  o.DryRun = true;
  return secondsOf(
      [&] {
        const auto r = deploy(root, o);
        // An adopted page may count as updated or as skipped. A created one would mean that its
        // topic was not recognised in the listing.
        if (r.Updated + r.Skipped != n || r.Created != 0) die(Sprintf("adopted %d of %d pages", r.Updated, n));
      },
      2);
}

}  // namespace

int main(int argc, char** argv) {
  kilncraft::testkit::TempDir scratch;
  const std::string work = argc > 1 ? argv[1] : scratch.path();
  // When a work directory is given, this folder should hold no pages from elsewhere, since the
  // collection is later checked against exactly kPages.
  const std::string pages = base::path::Join(work, "pages");

  std::vector<std::string> files;
  std::string index = "{\"version\":\"nodebb-tiptap-html-v3\",\"pages\":[";
  int64_t bytes = 0;
  for (int i = 0; i < kPages; ++i) {
    const std::string ns = kNamespaces[i % 7];
    const std::string leaf = Sprintf("entry_%06d", i);
    // For i = 45 the id is "classes:group_5:entry_000045" and the file is
    // classes/group_5/entry_000045.html. As 7 and 40 share no factor, every namespace gets all 40
    // groups, which makes 280 directories.
    const std::string id = ns + ":group_" + std::to_string(i % 40) + ":" + leaf;
    const std::string file = base::path::Join(pages, ns, "group_" + std::to_string(i % 40), leaf + ".html");
    const std::string content = page(id, Sprintf("Wiki/Group_%d/Entry_%06d", i % 40, i), i);
    if (auto st = base::MkdirAll(base::path::Dir(file)); !st) die(st.error().text());
    if (auto st = base::WriteFile(file, content); !st) die(st.error().text());
    bytes += static_cast<int64_t>(content.size());
    files.push_back(file);
    // Id and public path repeat what the page's own marker says, so index and files agree.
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
    auto got = wikideploy::collectLocalPages(pages, indexPath, namespaces);
    if (!got) die(got.error().text());
    collected = got->size();
  };
  // Goes over the same files as the collection, with a new hasher for each because every file gets
  // its own digest. The digests are dropped, as only the time counts.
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
  // `collected` holds the count of the last run; a collection that missed pages would otherwise
  // look fast.
  if (collected != static_cast<size_t>(kPages)) die(Sprintf("collected %d pages, wrote %d", collected, kPages));

  const std::string manifest = base::path::Join(work, "manifest.json");
  // The entries are built before the timing inside manifestRoundTrip starts, so only saving and
  // loading count. Both sizes use the same path, the larger manifest replacing the smaller.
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
  kilncraft::bench::goalLine("wiki deploy page collection", tCollect, "s", tFloor, "read + SHA-256", "<= 2 x");
  kilncraft::bench::goalLine("wiki deploy manifest save+load, 20,000", t20.total(), "s", "< 0.5 s");
  kilncraft::bench::goalLine("wiki deploy manifest save+load, 40,000", t40.total(), "s", t20.total(), "at 20,000", "<= 2.3 x");

  std::vector<unchangedFigures> unchanged;
  // The smaller size has to come first: the growth figures below divide element 1 by element 0.
  for (int n : {5000, 10000}) {
    const std::string root = base::path::Join(work, Sprintf("unchanged-%d", n));
    unchanged.push_back(unchangedDeploy(root, n));
  }
  for (const auto& f : unchanged) {
    std::printf("unchanged deploy %6d      %8.3f s   (openssl dgst -sha256 %.3f s: %.2fx; goal <= 3x)\n", f.pages,
                f.deploy, f.openssl, f.deploy / f.openssl);
    kilncraft::bench::goalLine(Sprintf("unchanged wiki deploy, %d pages", f.pages), f.deploy, "s", f.openssl,
                    "openssl dgst -sha256", "<= 3 x");
  }
  std::printf("unchanged deploy growth     %.2fx for twice the pages (goal <= ~2.3x)\n",
              unchanged[1].deploy / unchanged[0].deploy);
  kilncraft::bench::goalLine("unchanged wiki deploy, twice the pages", unchanged[1].deploy, "s", unchanged[0].deploy,
                  "at half", "<= 2.3 x");
  double adopt[2];
  for (int k = 0; k < 2; ++k) {
    const int n = 2000 * (k + 1);
    adopt[k] = adoptingDryRun(base::path::Join(work, Sprintf("adopt-%d", n)), n);
    // Seconds become microseconds a page: 0.5 s for 2,000 pages would print as 250.
    std::printf("adopting dry run %6d      %8.3f s   (%.0f us a page)\n", n, adopt[k], adopt[k] * 1e6 / n);
  }
  std::printf("adopting dry run growth     %.2fx for twice the pages\n", adopt[1] / adopt[0]);
  // The status does not depend on the figures; a failed check has already ended the run with 1
  // through die.
  return 0;
}
