/*
 * Feeds canned page listings from a fake forum to the reset planner and checks the purge plans,
 * counts and progress lines that come back. The three planner runs share one set of options, one
 * manifest and one forum, so the narrowing and the error answer set up for a later run build on
 * what earlier steps left.
 */
#include <gtest/gtest.h>

#include "base/duration.hpp"
#include "kit/fake_nodebb.hpp"
#include "wikideploy/internal/records.hpp"
#include "wikideploy/internal/reset.hpp"
#include "wikideploy/internal/nodebb_client.hpp"
#include "wikideploy/wikideploy.hpp"

namespace kilncraft::wikideploy {
namespace {

// The query string belongs to the key: the same text selects the canned answer, counts the
// requests and appears in the expected error.
std::string Listing(int cid) { return "/api/v3/plugins/lanthorn-wiki/namespace/" + std::to_string(cid) + "/pages?limit=80"; }

TEST(WikiManagedReset, PurgesEveryListedTopicOnce) {
  testkit::FakeNodeBB forum;
  nodeBBClient client(forum.url(), "t", 5 * base::kSecond, [](int64_t) {});
  // Four rows yield two topics. Tid 0 is dropped, the second tid 12 is a duplicate, and the blank
  // title falls back to the trimmed titleLeaf.
  forum.Answer("GET", Listing(5), R"({"pages":[
      {"tid":14,"title":" B "},
      {"tid":12,"title":"  ","titleLeaf":" leaf "},
      {"tid":0,"title":"no topic"},
      {"tid":12,"title":"again"}]})");
  forum.Answer("GET", Listing(7), R"({"pages":[{"tid":20,"title":"Fireball"}]})");
  WikiDeployOptions opts;
  // Two namespaces share category 5, so it is listed twice, yet its topics are planned once, under
  // feat. Category 0 causes no request.
  opts.Categories = {{"feat", 5}, {"skills", 5}, {"spells", 7}, {"races", 0}};
  std::map<std::string, wikiDeployManifestPage> old;
  // Topic 14 is recognized through this TID. The next entry sets just a PID, which matches no
  // listed topic.
  old["feat:b"].TID = 14;
  old["feat:x"].PID = 3;
  std::vector<std::string> progress;
  auto reset = planManagedNamespaceReset(old, client, [&](std::string_view l) { progress.emplace_back(l); }, opts);
  ASSERT_TRUE(reset) << reset.error().text();
  EXPECT_EQ(progress, (std::vector<std::string>{"Listing NodeBB wiki namespace category 5 for managed reset",
                                                "Listing NodeBB wiki namespace category 5 for managed reset",
                                                "Listing NodeBB wiki namespace category 7 for managed reset"}));
  EXPECT_EQ(forum.Count("GET", Listing(5)), 2u);
  // Topics 12, 14 and 20 are purged; 12 and 20 are missing from the manifest, hence two
  // unrecognized.
  EXPECT_EQ(reset->Count, 3);
  EXPECT_EQ(reset->Unrecognized, 2);
  ASSERT_EQ(reset->Purges.size(), 3u);
  struct Want {
    std::string id, title, ns;
    int64_t tid, cid;
    bool unrecognized;
  };
  // Topic 12 precedes 14 although the listing had them the other way round.
  const Want want[] = {
      {"feat:reset-topic-12", "leaf", "feat", 12, 5, true},
      {"feat:reset-topic-14", "B", "feat", 14, 5, false},
      {"spells:reset-topic-20", "Fireball", "spells", 20, 7, true},
  };
  for (size_t i = 0; i < 3; ++i) {
    const wikiDeployPlan& p = reset->Purges[i];
    EXPECT_EQ(p.Action, "purge");
    EXPECT_TRUE(p.Reset);
    EXPECT_EQ(p.Unrecognized, want[i].unrecognized);
    EXPECT_EQ(p.Page.PageID, want[i].id);
    EXPECT_EQ(p.Page.Title, want[i].title);
    EXPECT_EQ(p.Page.Namespace, want[i].ns);
    wikiDeployManifestPage entry;
    entry.Title = want[i].title;
    entry.Namespace = want[i].ns;
    entry.TID = want[i].tid;
    entry.CID = want[i].cid;
    EXPECT_EQ(p.Entry, entry);
    // The joined text is empty only if all five strings are.
    EXPECT_EQ(p.Page.Content + p.Page.Hash + p.Page.PublicPath + p.Content + p.Title, "");
  }

  // Given namespaces narrow the reset, in byte order.
  progress.clear();
  // A namespace without a category is passed over without an error.
  opts.Namespaces = {"spells", "nothing"};
  reset = planManagedNamespaceReset(old, client, [&](std::string_view l) { progress.emplace_back(l); }, opts);
  ASSERT_TRUE(reset);
  EXPECT_EQ(progress, (std::vector<std::string>{"Listing NodeBB wiki namespace category 7 for managed reset"}));
  EXPECT_EQ(reset->Count, 1);

  // A listing error ends the plan.
  forum.Answer("GET", Listing(7), "denied", 401);
  // The options still name spells, so the failing listing is reached, this time with an empty
  // progress callback.
  reset = planManagedNamespaceReset(old, client, {}, opts);
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().text(), "NodeBB GET " + Listing(7) + " failed: HTTP 401: denied");
}

}  // namespace
}  // namespace kilncraft::wikideploy
