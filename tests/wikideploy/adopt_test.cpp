/*
 * Checks how a local wiki page gets tied to a topic that already exists on the forum, so that no
 * second topic is made for it. The early tests run the key functions, the matcher and the guard
 * for nested pages on listings built in memory by Local and Listed. The later ones send a real
 * client to a FakeNodeBB and check the manifest data that results, once for adoption before a
 * create and once for recovery after a create collided. Within a test, the listing cache, the
 * entries map and the fake's request log carry over from call to call, so the order of the calls
 * matters there.
 */
#include <gtest/gtest.h>

#include "base/duration.hpp"
#include "base/format.hpp"
#include "kit/fake_nodebb.hpp"
#include "wikideploy/internal/adopt.hpp"
#include "wikideploy/internal/records.hpp"
#include "wikideploy/page_format.hpp"
#include "wikideploy/internal/nodebb_client.hpp"
#include "wikideploy/internal/nodebb_response.hpp"

namespace kilncraft::wikideploy {
namespace {

wikiDeployPage Local(std::string id, std::string title, std::string publicPath) {
  wikiDeployPage p;
  p.PageID = std::move(id);
  p.Title = std::move(title);
  p.PublicPath = std::move(publicPath);
  // The namespace is the text before the first colon, so "feat:combat:cleave" gives "feat".
  // Without a colon, find returns npos and the whole id is taken.
  p.Namespace = p.PageID.substr(0, p.PageID.find(':'));
  return p;
}

// The parameters run title, wikiPath, slug, canonicalPath, titleLeaf, which is not the order of
// the struct's fields. All are strings, so a swapped pair still compiles and quietly tests
// something else.
nodeBBWikiPage Listed(int64_t tid, std::string title, std::string wikiPath = "", std::string slug = "",
                      std::string canonicalPath = "", std::string titleLeaf = "") {
  return nodeBBWikiPage{.TID = tid,
                        .Title = std::move(title),
                        .TitleLeaf = std::move(titleLeaf),
                        .Slug = std::move(slug),
                        .WikiPath = std::move(wikiPath),
                        .CanonicalPath = std::move(canonicalPath)};
}

TEST(WikiAdoptionKeys, Table) {
  // Titles and paths fold in opposite directions: a title turns underscores into spaces, a path
  // turns spaces into underscores. Both lower the case and drop outer blanks.
  EXPECT_EQ(normalizeWikiTitle("  Power_Attack  "), "power attack");
  EXPECT_EQ(normalizeWikiTitle("POWER   attack"), normalizeWikiTitle("power_attack"));
  EXPECT_EQ(normalizeWikiPath(" /wiki/Feats/Combat/Cleave "), "feats/combat/cleave");
  EXPECT_EQ(normalizeWikiPath("wiki/Feats//Power Attack/"), "feats/power_attack");
  // The wiki prefix is stripped repeatedly, not just once.
  EXPECT_EQ(normalizeWikiPath("/wiki/wiki/X"), "x");
  EXPECT_EQ(nodeBBPathLeaf(" feats/cleave/ "), "cleave");
  EXPECT_EQ(nodeBBPathLeaf("  "), "");
  EXPECT_EQ(pageIDLeaf("feat:combat/cleave"), "cleave");
  EXPECT_EQ(pageIDRemainder("feat:combat:cleave"), "combat:cleave");
  EXPECT_EQ(pageIDRemainder("cleave"), "cleave");
  // Only an id with more than one part after the namespace has a retired flat name; "feat:cleave"
  // has none and gives an empty string.
  EXPECT_EQ(retiredGeneratedWikiPathLeaf("feat:combat:cleave"), "combat_cleave");
  EXPECT_EQ(retiredGeneratedWikiPathLeaf("feat:cleave"), "");
  EXPECT_TRUE(isNestedCanonicalWikiPath("Feats/Combat/Cleave"));
  EXPECT_FALSE(isNestedCanonicalWikiPath("Feats/Cleave"));
  const wikiDeployPage nested = Local("feat:combat:cleave", "Cleave", "Feats/Combat/Cleave");
  // Hyphen and underscore count as equal here, so "Combat-Cleave" is recognised as the retired
  // "combat_cleave".
  EXPECT_TRUE(isRetiredGeneratedWikiPath(nested, "/wiki/Feats/Combat-Cleave"));
  EXPECT_TRUE(onlyHasRetiredGeneratedWikiPaths(Listed(1, "x", "", "feats/combat_cleave"), nested));
  // A real wikiPath next to the retired slug makes the answer false, and so does a topic with no
  // path at all: the retired path must be there and be the sole one.
  EXPECT_FALSE(onlyHasRetiredGeneratedWikiPaths(Listed(1, "x", "/wiki/Feats/Combat/Cleave", "combat_cleave"), nested));
  EXPECT_FALSE(onlyHasRetiredGeneratedWikiPaths(Listed(1, "x"), nested));
}

TEST(WikiAdoptionMatch, Table) {
  const wikiDeployPage flat = Local("feat:cleave", "Cleave", "Feats/Cleave");
  const wikiDeployPage nested = Local("feat:combat:cleave", "Cleave", "Feats/Combat/Cleave");
  const wikiDeployPage noPath = Local("feat:cleave", "Cleave", "");
  struct Case {
    std::string name;
    wikiDeployPage page;
    std::vector<nodeBBWikiPage> listing;
    int64_t want;  // 0: no match
  };
  // The rows go from exact paths through slug leaves to titles. An ambiguous key is not guessed
  // at: topics 5 and 6 both have the slug leaf "cleave", and 6 wins only because its title matches
  // too, while two equal titles yield no match. A nested page accepts nothing weaker than an exact
  // wikiPath or canonicalPath.
  const Case cases[] = {
      {"nested wikiPath", nested, {Listed(1, "Other"), Listed(7, "X", "/wiki/Feats/Combat/Cleave")}, 7},
      {"canonicalPath", flat, {Listed(4, "X", "", "", "Feats/Cleave")}, 4},
      {"slug of a flat page", flat, {Listed(3, "X", "", "feats/cleave")}, 3},
      {"slug of a nested page is no path", nested, {Listed(3, "X", "", "feats/combat/cleave")}, 0},
      {"first in listing order", flat,
       {Listed(9, "A", "", "", "Feats/Cleave"), Listed(2, "B", "/wiki/Feats/Cleave")}, 9},
      {"one slug leaf", flat, {Listed(5, "Other", "", "old/cleave")}, 5},
      {"two slug leaves, the title decides", flat,
       {Listed(5, "Other", "", "a/cleave"), Listed(6, "cleave", "", "b/cleave")}, 6},
      {"slug leaf under a wikiPath does not count", flat, {Listed(5, "Other", "/wiki/Other/Cleave", "x/cleave")}, 0},
      {"title, underscores and case", noPath, {Listed(8, "  CLEAVE ")}, 8},
      {"title leaf", noPath, {Listed(8, "Feats: Something", "", "", "", "cleave")}, 8},
      {"two equal titles", noPath, {Listed(8, "Cleave"), Listed(9, "cleave")}, 0},
      {"title of a page with another wikiPath", flat, {Listed(8, "Cleave", "/wiki/Other")}, 0},
      {"title without public path ignores wikiPath", noPath, {Listed(8, "Cleave", "/wiki/Other")}, 8},
      {"nested page: no leaf or title match", nested, {Listed(8, "Cleave")}, 0},
      {"nothing listed", flat, {}, 0},
  };
  for (const Case& c : cases) {
    const nodeBBListing listing(c.listing);
    const nodeBBWikiPage* got = matchExistingNodeBBPage(listing, c.page);
    EXPECT_EQ(got == nullptr ? 0 : got->TID, c.want) << c.name;
  }
  // A listed page whose only path is the nested page's retired flat path is
  // no candidate by title either.
  const nodeBBListing retired({Listed(8, "Cleave", "", "combat-cleave")});
  // With an empty public path the title "Cleave" would otherwise match, as in the title rows
  // above, so the null result comes from the retired slug alone.
  EXPECT_EQ(matchExistingNodeBBPage(retired, Local("feat:combat:cleave", "Cleave", "")), nullptr);
  // matchByTitle by itself takes no notice of a differing wikiPath, though matchExistingNodeBBPage
  // turned down such a topic above. Reading TID in the same expression keeps the temporary listing
  // alive until the result has been used.
  EXPECT_EQ(matchByTitle(nodeBBListing({Listed(1, "Cleave", "/wiki/X"), Listed(2, "Axe")}), flat)->TID, 1);
  // Full titles and title leaves compete in one pool, so one hit of each kind is already
  // ambiguous.
  EXPECT_EQ(matchByTitle(nodeBBListing({Listed(1, "Cleave"), Listed(2, "x", "", "", "", "cleave")}), flat), nullptr);
}

// The guard turns a near miss into an error: a nested page that merely resembles a topic by slug
// leaf or title must not be adopted.
TEST(WikiAdoptionGuard, NestedPagesNeedAnExactPath) {
  const wikiDeployPage nested = Local("feat:combat:cleave", "Cleave", "Feats/Combat/Cleave");
  const std::string message =
      "wiki page \"feat:combat:cleave\" public path \"Feats/Combat/Cleave\" requires exact canonical "
      "wikiPath/canonicalPath for adoption; remote page %d only exposed leaf-compatible slug/title data";
  struct Case {
    std::string name;
    std::vector<nodeBBWikiPage> listing;
    int64_t refused;  // 0: passes
  };
  // A topic is refused only if it exposes no wikiPath or canonicalPath and still looks like the
  // page. In the first row topic 1 has a path and another title, so topic 4 is named. A topic
  // known only by the retired flat path passes, as does one whose canonical path places it
  // elsewhere.
  const Case cases[] = {
      {"slug leaf", {Listed(1, "Other", "/wiki/X"), Listed(4, "Other", "", "old/cleave")}, 4},
      {"title", {Listed(6, "Other", "", "x"), Listed(5, "Cleave")}, 5},
      {"first in listing order", {Listed(5, "Cleave"), Listed(4, "Other", "", "old/cleave")}, 5},
      {"retired flat path, other title", {Listed(4, "Other", "", "combat-cleave")}, 0},
      {"canonical path present", {Listed(4, "Cleave", "", "cleave", "Feats/Elsewhere")}, 0},
  };
  for (const Case& c : cases) {
    auto st = nestedCanonicalAdoptionFallbackError(nodeBBListing(c.listing), nested);
    if (c.refused == 0) {
      // GoogleTest evaluates the streamed text only when the check fails, so error() is not read
      // on a success.
      EXPECT_TRUE(st) << c.name << ": " << st.error().text();
    } else {
      // This has to be an ASSERT, since the next line reads error(), which exists only after a
      // failure.
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().text(), base::Sprintf(message, c.refused)) << c.name;
    }
  }
  // The same title hit passes for a flat page, which may be adopted by title.
  EXPECT_TRUE(nestedCanonicalAdoptionFallbackError(nodeBBListing({Listed(5, "Cleave")}),
                                                   Local("feat:cleave", "Cleave", "Feats/Cleave")));
}

TEST(WikiAdoption, ListsACategoryOncePerRun) {
  testkit::FakeNodeBB forum(true);
  // One topic per answer forces the two topics of category 5 onto two pages, so the paging runs as
  // well.
  forum.SetListingPageSize(1);
  forum.AddTopic({.tid = 3, .pid = 30, .cid = 5, .title = "Cleave", .wikiPath = "/wiki/Feats/Cleave"});
  forum.AddTopic({.tid = 4, .pid = 40, .cid = 5, .title = "Ox"});
  const nodeBBClient client(forum.url(), "t", 5 * base::kSecond, [](int64_t) {});
  // Shared by all the calls below; a fresh cache for each would list category 5 again and break
  // the progress and request counts.
  nodeBBListingCache cache;
  std::vector<std::string> progress;
  const ProgressFunc report = [&](std::string_view l) { progress.emplace_back(l); };
  auto got = adoptExistingNodeBBPage(5, cache, client, report, Local("feat:cleave", "Cleave", "Feats/Cleave"));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(got->Found);
  EXPECT_EQ(got->Mapping, (wikiDeployManifestPage{.TID = 3, .PID = 30, .CID = 5}));
  // This page has no public path, so only its title can lead to topic 4.
  got = adoptExistingNodeBBPage(5, cache, client, report, Local("feat:ox", "Ox", ""));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Mapping, (wikiDeployManifestPage{.TID = 4, .PID = 40, .CID = 5}));
  got = adoptExistingNodeBBPage(5, cache, client, report, Local("feat:axe", "Axe", "Feats/Axe"));
  ASSERT_TRUE(got) << got.error().text();
  // No match is a success with Found unset, not an error.
  EXPECT_FALSE(got->Found);
  EXPECT_EQ(progress, std::vector<std::string>{"Listing NodeBB wiki namespace category 5"});
  // Two answers of one listing, then one topic read per adopted page.
  EXPECT_EQ(forum.Requests().size(), 4u);

  // A nested page that only a slug's leaf would find is refused.
  forum.AddTopic({.tid = 9, .cid = 6, .title = "Other", .slug = "old/cleave"});
  // Category 6 has not been listed yet, so it is fetched now and the topic just added shows up.
  // Category 5 would have been answered from the cache.
  got = adoptExistingNodeBBPage(6, cache, client, report, Local("feat:combat:cleave", "Cleave", "Feats/Combat/Cleave"));
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text().find("remote page 9 only exposed"), std::string::npos);
}

TEST(WikiAdoption, TopicWithoutMainPost) {
  testkit::FakeNodeBB forum;
  forum.Answer("GET", "/api/v3/topics/3", R"({"response":{"tid":3,"title":"Cleave"}})");
  const nodeBBClient client(forum.url(), "t", 5 * base::kSecond, [](int64_t) {});
  // The listed topic is handed in directly, so no listing is needed and the canned topic answer
  // alone decides the result.
  auto got = fetchNodeBBWikiPageMapping(5, client, Local("feat:cleave", "Cleave", ""), Listed(3, "Cleave"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "NodeBB topic 3 did not include main post id for wiki page \"feat:cleave\"");
  // A second Answer for the same method and path replaces the first. This one carries a status,
  // which the error then quotes on a second line.
  forum.Answer("GET", "/api/v3/topics/3", R"({"status":{"code":"ok","message":"[[error:no-topic]]"},"response":{}})");
  got = fetchNodeBBWikiPageMapping(5, client, Local("feat:cleave", "Cleave", ""), Listed(3, "Cleave"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "NodeBB topic 3 did not include main post id for wiki page \"feat:cleave\"\nthe "
                                "forum answered \"[[error:no-topic]]\" (status \"ok\")");
}

TEST(WikiCollisionRecovery, SearchQueries) {
  // Queries are compared trimmed and without regard to case, and the first spelling is kept.
  // Underscores are not folded here, unlike in normalizeWikiTitle, so "Great_Cleave" survives
  // beside "Great Cleave" while "GREAT CLEAVE" is dropped.
  EXPECT_EQ(uniqueNodeBBPageSearchQueries({"cleave", " Cleave ", "Great Cleave", "Great_Cleave", "", "  ",
                                           "combat:cleave", "GREAT CLEAVE"}),
            (std::vector<std::string>{"cleave", "Great Cleave", "Great_Cleave", "combat:cleave"}));
}

// The plan of a page believed to be new: TID, PID and RemoteHash stay unset, and recovery has to
// fill them in from the topic it finds.
wikiDeployPlan CreateAction(const wikiDeployPage& page, std::string content) {
  wikiDeployPlan p;
  p.Action = "create";
  p.Page = page;
  p.Content = std::move(content);
  p.Entry.CID = 5;
  p.Entry.Hash = "h";
  p.Entry.LastSeenHash = "h";
  p.Entry.Title = "Cleave";
  p.Entry.TopicTitle = page.Title;
  p.Entry.Namespace = "feat";
  p.Entry.SourceContentSynced = true;
  return p;
}

TEST(WikiCollisionRecovery, FindsMergesAndMaps) {
  testkit::FakeNodeBB forum(true);
  // The remote text has a managed block and, after it, notes written on the forum. Recovery may
  // replace the block but must keep the notes.
  const std::string remote =
      "<!-- dkh-topdata-wiki:managed:start hash=\"sha256:0\" -->\nold\n<!-- dkh-topdata-wiki:managed:end -->\n"
      "<p>forum notes</p>\n";
  forum.AddTopic({.tid = 2, .pid = 20, .cid = 5, .title = "Cleave", .content = remote,
                  .wikiPath = "/wiki/Feats/Cleave", .listed = false});
  const nodeBBClient client(forum.url(), "t", 5 * base::kSecond, [](int64_t) {});
  const std::string local =
      "<!-- dkh-topdata-wiki:managed:start hash=\"sha256:1\" -->\nnew\n<!-- dkh-topdata-wiki:managed:end -->\n";
  std::map<std::string, wikiDeployManifestPage> entries;
  auto found = recoverCreateCollision(entries, client, "note (v1)",
                                      CreateAction(Local("feat:cleave", "Cleave", "Feats/Cleave"), local), false);
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_TRUE(*found);
  const auto topic = forum.Topic(2);
  EXPECT_EQ(topic->content, mergeManagedContent(remote, local));
  // Checked on its own because the line above gets its expected text from mergeManagedContent and
  // would still hold if the merge lost the notes.
  EXPECT_NE(topic->content.find("forum notes"), std::string::npos);
  EXPECT_EQ(topic->note, "note (v1)");
  // Hash and LastSeenHash come unchanged from the plan, whereas RemoteHash is computed from the
  // merged text the forum now stores.
  wikiDeployManifestPage want{.Hash = "h", .RemoteHash = computeManagedHash(topic->content), .LastSeenHash = "h",
                              .Title = "Cleave", .TopicTitle = "Cleave", .Namespace = "feat",
                              .SourceContentSynced = true, .TID = 2, .PID = 20, .CID = 5};
  EXPECT_EQ(entries["feat:cleave"], want);
  // The first request is already a search, with the last part of the page id as its query.
  EXPECT_EQ(forum.Requests()[0].target, "/api/v3/plugins/lanthorn-wiki/namespace/5/pages?limit=80&q=cleave");
}

TEST(WikiCollisionRecovery, FallsBackToTheTitleThenGivesUp) {
  testkit::FakeNodeBB forum(true);
  // Not found by any query (its texts hold none of them), only by title.
  forum.AddTopic({.tid = 2, .pid = 20, .cid = 5, .title = "Zz", .titleLeaf = "Feats: Ox"});
  const nodeBBClient client(forum.url(), "t", 5 * base::kSecond, [](int64_t) {});
  std::map<std::string, wikiDeployManifestPage> entries;
  auto found = recoverCreateCollision(entries, client, "", CreateAction(Local("feat:ox", "Feats: Ox", ""), "x"), false);
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_TRUE(*found);
  EXPECT_EQ(entries["feat:ox"].PID, 20);
  size_t searches = 0;
  // Only searches carry a q parameter, so the plain listing read for the title fallback is not
  // counted.
  for (const auto& r : forum.Requests()) searches += r.target.find("&q=") != std::string::npos ? 1 : 0;
  EXPECT_EQ(searches, 3u);  // ox, Feats: Ox, Feats_Ox

  // Cleared so that the emptiness check below speaks for the second recovery alone.
  entries.clear();
  found = recoverCreateCollision(entries, client, "", CreateAction(Local("feat:axe", "Axe", ""), "x"), false);
  ASSERT_TRUE(found) << found.error().text();
  // Finding nothing is reported as a successful false, and no manifest entry is left behind.
  EXPECT_FALSE(*found);
  EXPECT_TRUE(entries.empty());
}

}  // namespace
}  // namespace kilncraft::wikideploy
