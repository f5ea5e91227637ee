// The deploy planner and the driver's execution against the fake forum.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "base/duration.hpp"
#include "base/env.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "kit/fake_nodebb.hpp"
#include "kit/kit.hpp"
#include "project/project.hpp"
#include "wikideploy/internal/driver.hpp"
#include "wikideploy/internal/keep.hpp"
#include "wikideploy/internal/local.hpp"
#include "wikideploy/internal/plan.hpp"
#include "wikideploy/internal/records.hpp"
#include "wikideploy/page_format.hpp"
#include "wikideploy/page_format.hpp"
#include "wikideploy/internal/nodebb_client.hpp"
#include "wikideploy/wikideploy.hpp"

namespace kilncraft::wikideploy {
namespace {

using testkit::ManagedWikiPage;

// The hash comes from the same function the planner's entries are compared with, so a manifest
// entry given this page's Hash counts as unchanged. The namespace is the part of the id before the
// colon, "feat" for "feat:ox", and the whole id if there is no colon.
wikiDeployPage Page(const std::string& id, const std::string& title, const std::string& content) {
  wikiDeployPage p;
  p.PageID = id;
  p.Title = title;
  p.Namespace = id.substr(0, id.find(':'));
  p.Content = content;
  p.Hash = computeManagedHash(content);
  return p;
}

// The planner returns the plan but writes its counts into a result passed by reference, so both
// are kept together for the checks.
struct Planned {
  base::Result<plannedNodeBBDeploy> plan;
  WikiDeployResult result;
};

// Runs the planner against a fake forum over a real client. A test changes options between calls
// to Plan, and neither they nor the forum's topics are reset until the test ends, so a later call
// sees what the earlier steps set up.
class PlanTest : public ::testing::Test {
 protected:
  // Pages are keyed by PageID, so of two with the same id the later one would win. No progress
  // callback is passed; a test that looks at warnings calls planNodeBBDeploy itself.
  Planned Plan(const std::vector<wikiDeployPage>& pages, const std::map<std::string, wikiDeployManifestPage>& old) {
    std::map<std::string, wikiDeployPage> byID;
    for (const auto& p : pages) byID[p.PageID] = p;
    Planned out{plannedNodeBBDeploy{}, {}};
    out.plan = planNodeBBDeploy(byID, old, client, nullptr, options, out.result);
    return out;
  }
  // Keeps the order of the plan, so comparing the strings checks the order of the actions as well
  // as their kind.
  std::vector<std::string> Actions(const plannedNodeBBDeploy& plan) {
    std::vector<std::string> out;
    for (const auto& a : plan.Actions) out.push_back(a.Action + " " + a.Page.PageID);
    return out;
  }

  testkit::FakeNodeBB forum{true};
  // The client needs the forum's address, so forum has to be declared first: members are
  // initialized in order of declaration. The empty pause function keeps retries from waiting.
  nodeBBClient client{forum.url(), "tok3n-XYZ", 5 * base::kSecond, [](int64_t) {}};
  // Only "feat" has a category, which is what makes a page of another namespace impossible to
  // create. The minimum of 3 is what lets "Axe" be looked up by title while "Cleave" is not.
  WikiDeployOptions options{.Categories = {{"feat", 5}}, .TitlePrefixMinLength = 3};
};

TEST(WikiDeployTitleCheck, Table) {
  struct Case {
    std::string title, recorded, topic;
    int64_t minimum;
    bool want;
  };
  // A recorded title decides first: equal after trimming means no check, different means a check
  // at any of these lengths. Without one the length decides: at a minimum of 3, "Axe" and "Fury"
  // are checked and "Cleave" is not, but at 7 "Cleave" is. A blank title is not checked.
  const Case cases[] = {
      {"Axe", "", "Axe", 3, true},         {"Fury", "", "Fury", 3, true},
      {"Cleave", "", "Cleave", 3, false},  {"Cleave", "", "Cleave", 7, true},
      {"  ", "", "Feats: Feat", 3, false}, {"Cleave", " Cleave ", "Cleave", 3, false},
      {"Axe", "Axe", "Axe", 3, false},     {"Cleave", "Old", "Cleave", 3, true},
  };
  for (const Case& c : cases) {
    wikiDeployManifestPage old;
    old.TopicTitle = c.recorded;
    EXPECT_EQ(shouldCheckRemoteTopicTitle(c.title, c.topic, c.minimum, old), c.want) << c.title << "/" << c.recorded;
  }
  // Titles are compared after trimming, and a blank one on either side asks for no rename, so an
  // unknown title cannot cause one.
  EXPECT_TRUE(titleNeedsRename("Cleave", "Great Cleave"));
  EXPECT_FALSE(titleNeedsRename(" Cleave ", "Cleave"));
  EXPECT_FALSE(titleNeedsRename("", "Cleave"));
  EXPECT_FALSE(titleNeedsRename("Cleave", " "));
}

// Unchanged, synced pages send nothing, unless a short title asks for the
// topic, which may then be renamed.
TEST_F(PlanTest, UnchangedPagesAndTheTitleCheck) {
  const auto pages = {Page("feat:axe", "Axe", ManagedWikiPage("feat:axe", "a")),
                      Page("feat:cleave", "Cleave", ManagedWikiPage("feat:cleave", "c")),
                      Page("feat:fury", "Fury", ManagedWikiPage("feat:fury", "f"))};
  // The entries carry no TopicTitle, so the length of the title alone decides which topics are
  // requested. Post ids are ten times the topic ids, which keeps the two apart in a failure.
  std::map<std::string, wikiDeployManifestPage> old;
  int64_t tid = 0;
  for (const auto& p : pages) {
    ++tid;
    forum.AddTopic({.tid = tid, .pid = tid * 10, .cid = 5, .title = tid == 3 ? "Old Fury" : p.Title});
    old[p.PageID] = {.Hash = p.Hash, .SourceContentSynced = true, .TID = tid, .PID = tid * 10, .CID = 5};
  }
  Planned got = Plan(pages, old);
  ASSERT_TRUE(got.plan) << got.plan.error().text();
  // Fury counts twice, as skipped because its content is unchanged and as renamed because its
  // topic is called "Old Fury".
  EXPECT_EQ(got.result.Skipped, 3);
  EXPECT_EQ(got.result.Renamed, 1);
  EXPECT_EQ(Actions(*got.plan), std::vector<std::string>{"rename feat:fury"});
  EXPECT_EQ(got.plan->Actions[0].Title, "Fury");
  std::vector<std::string> targets;
  for (const auto& r : forum.Requests()) targets.push_back(r.method + " " + r.target);
  // Topic 2 is not requested, since "Cleave" is too long for the check, and no post is read, since
  // the hashes match.
  EXPECT_EQ(targets, (std::vector<std::string>{"GET /api/v3/topics/1", "GET /api/v3/topics/3"}));
  // The title read from the forum is stored in the entry. With it recorded,
  // shouldCheckRemoteTopicTitle answers no on the next run and the request is saved.
  EXPECT_EQ(got.plan->Manifest.Pages.at("feat:axe").TopicTitle, "Axe");
}

TEST_F(PlanTest, AMissingPostIsAdoptedAgainOrCreated) {
  const auto ox = Page("feat:ox", "Ox", ManagedWikiPage("feat:ox", "<h1>Ox</h1>"));
  // The entry maps topic 40 and post 400, which the forum does not have. The planner has to notice
  // this and not plan an update to a post that is gone.
  const std::map<std::string, wikiDeployManifestPage> old{{"feat:ox", {.Hash = "x", .TID = 40, .PID = 400, .CID = 5}}};
  Planned got = Plan({ox}, old);
  ASSERT_FALSE(got.plan);
  EXPECT_EQ(got.plan.error().text(),
            "wiki page \"feat:ox\" has no manifest post mapping; pass --create and --category feat=<cid> to create it");

  options.Create = true;
  got = Plan({ox}, old);
  ASSERT_TRUE(got.plan) << got.plan.error().text();
  EXPECT_EQ(Actions(*got.plan), std::vector<std::string>{"create feat:ox"});
  // A title of two letters is below the minimum of 3, so it gets the namespace's prefix. The
  // entry's topic id is back at 0, so the dead id 40 does not reach the create action.
  EXPECT_EQ(got.plan->Actions[0].Page.Title, "Feats: Ox");
  EXPECT_EQ(got.plan->Actions[0].Entry.TID, 0);
  EXPECT_EQ(got.result.Created, 1);

  // Listed again under another topic: adopted and read (its content is
  // not what the old entry's hash says: drift).
  forum.AddTopic({.tid = 7, .pid = 70, .cid = 5, .title = "Ox", .content = "<p>plain</p>"});
  // Create is still set, yet adoption comes first: the listed topic titled "Ox" is taken although
  // the page's own title has become "Feats: Ox". The entry then maps topic 7 and post 70 even
  // though drift holds back the write.
  got = Plan({ox}, old);
  ASSERT_TRUE(got.plan) << got.plan.error().text();
  EXPECT_TRUE(got.plan->Actions.empty());
  EXPECT_EQ(got.result.Drifted, 1);
  EXPECT_EQ(got.plan->Manifest.Pages.at("feat:ox").PID, 70);
  EXPECT_EQ(got.plan->Manifest.Pages.at("feat:ox").TID, 7);
  // Force turns the same drift into a write, and it goes to the adopted post 70, not to the 400 of
  // the old entry.
  options.Force = true;
  got = Plan({ox}, old);
  ASSERT_TRUE(got.plan) << got.plan.error().text();
  EXPECT_EQ(Actions(*got.plan), std::vector<std::string>{"update feat:ox"});
  EXPECT_EQ(got.plan->Actions[0].Entry.PID, 70);
}

// A post that holds the forum's own markup of what the last write sent
// (the entry's pair of hashes) is not written again, neither a page's merge
// nor a stale page's archive, and a warning says so; other text to send is
// written.
TEST_F(PlanTest, TheForumsOwnFormIsNotSentAgain) {
  const auto ox = Page("feat:ox", "Ox", ManagedWikiPage("feat:ox", "<h1>Ox</h1>\n<p><b>bold</b></p>"));
  const std::string oxStored = ManagedWikiPage("feat:ox", "<h1>Ox</h1>\n<p><strong>bold</strong></p>");
  const std::string archived = renderArchivedWikiPage("feat:gone", "Gone");
  std::string goneStored = archived;
  // Stands in for a forum that adds an id attribute to headings. The 4 is the length of the h1 tag
  // being replaced; if the archive page had no such tag, replace would throw on the position find
  // returns.
  goneStored.replace(goneStored.find("<h1>"), 4, "<h1 id=\"gone\">");
  forum.AddTopic({.tid = 4, .pid = 40, .cid = 5, .title = "Feats: Ox", .content = oxStored});
  forum.AddTopic({.tid = 5, .pid = 50, .cid = 5, .title = "Gone", .content = goneStored});
  options.StalePolicy = "archive";
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "the forum's form held" : "another text to send");
    // The prefix spoils SentHash in the second round, so it no longer matches the text about to be
    // sent. RemoteHash matches the post in both rounds, which leaves SentHash as the only
    // difference between sending nothing and writing.
    const std::string other = held ? "" : "other";
    const std::map<std::string, wikiDeployManifestPage> old{
        {"feat:ox",
         {.Hash = "earlier",
          .RemoteHash = computeManagedHash(oxStored),
          .SentHash = other + computeManagedHash(mergeManagedContent(oxStored, ox.Content)),
          .TopicTitle = "Feats: Ox",
          .SourceContentSynced = true,
          .TID = 4,
          .PID = 40,
          .CID = 5}},
        {"feat:gone",
         {.Hash = "h",
          .RemoteHash = computeManagedHash(goneStored),
          .SentHash = other + computeManagedHash(mergeKeepingRemoteText(goneStored, archived)),
          .Title = "Gone",
          .Stale = true,
          .SourceContentSynced = true,
          .TID = 5,
          .PID = 50,
          .CID = 5}}};
    // The planner is called directly because the warnings arrive through the progress callback,
    // which Plan leaves out.
    std::vector<std::string> lines;
    WikiDeployResult result;
    auto plan = planNodeBBDeploy({{"feat:ox", ox}}, old, client, [&](std::string_view l) { lines.emplace_back(l); },
                                 options, result);
    ASSERT_TRUE(plan) << plan.error().text();
    // Neither round is drift, because the posts still match RemoteHash. The stale page counts as
    // archived even when nothing has to be sent for it.
    EXPECT_EQ(result.Drifted, 0);
    EXPECT_EQ(result.Archived, 1);
    const std::vector<std::string> sent = {"update feat:ox", "archive feat:gone"};
    EXPECT_EQ(Actions(*plan), held ? std::vector<std::string>() : sent);
    for (const auto& [id, pid] : {std::pair{"feat:ox", 40}, std::pair{"feat:gone", 50}}) {
      const std::string warning = base::Sprintf("warning: wiki page %q: NodeBB post %d holds it in markup of the "
                                                "forum's own (the text as sent); nothing is sent for it while it is "
                                                "unchanged",
                                                id, pid);
      // The whole line is compared and counted, so a warning given twice for one page fails as
      // well as one that is absent.
      EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), held ? 1 : 0) << warning;
    }
  }
}

// A topic that a page of a namespace left alone in this run maps is that
// page's: not adopted by a title that matches it. A stale page's topic is.
TEST_F(PlanTest, TopicsOfOtherPagesAreNotAdopted) {
  // The title is the one of the local page feat:ox, so a search by title would find this topic,
  // while its marker and its manifest entry belong to meta:ox.
  forum.AddTopic({.tid = 7, .pid = 70, .cid = 5, .title = "Oxen Pull", .content = ManagedWikiPage("meta:ox", "o")});
  const auto ox = Page("feat:ox", "Oxen Pull", ManagedWikiPage("feat:ox", "<h1>Oxen Pull</h1>"));
  options.Create = true;
  // Leaves "meta" out of the run. Its live entry then keeps topic 7, and feat:ox has to be created
  // on a topic of its own.
  options.CollectedNamespaces = std::vector<std::string>{"feat"};
  for (const bool stale : {false, true}) {
    const std::map<std::string, wikiDeployManifestPage> old{
        {"meta:ox", {.Hash = "h", .Stale = stale, .TID = 7, .PID = 70, .CID = 5}}};
    Planned got = Plan({ox}, old);
    ASSERT_TRUE(got.plan) << got.plan.error().text();
    EXPECT_EQ(Actions(*got.plan), std::vector<std::string>{stale ? "update feat:ox" : "create feat:ox"}) << stale;
    // Once feat:ox has taken over topic 7, the stale entry is dropped; otherwise two entries would
    // map the same topic.
    EXPECT_EQ(got.plan->Manifest.Pages.contains("meta:ox"), !stale);
  }
}

TEST_F(PlanTest, Drift) {
  // Three versions are in play: the one last deployed, whose hash the entry records, the one
  // edited on the forum, and this new local page. Drift means that the forum's version no longer
  // matches the recorded one, whatever the local page says.
  const auto ox = Page("feat:ox", "Ox", ManagedWikiPage("feat:ox", "<h1>Ox</h1> new"));
  const std::string deployed = ManagedWikiPage("feat:ox", "<h1>Ox</h1>");
  const std::string edited = ManagedWikiPage("feat:ox", "<h1>Ox</h1> edited on the forum");
  forum.AddTopic({.tid = 4, .pid = 40, .cid = 5, .title = "Feats: Ox", .content = edited});
  const std::map<std::string, wikiDeployManifestPage> old{
      {"feat:ox",
       {.Hash = computeManagedHash(deployed), .RemoteHash = computeManagedHash(deployed), .TopicTitle = "Feats: Ox",
        .SourceContentSynced = true, .TID = 4, .PID = 40, .CID = 5}}};
  Planned got = Plan({ox}, old);
  ASSERT_TRUE(got.plan) << got.plan.error().text();
  EXPECT_EQ(got.result.Drifted, 1);
  EXPECT_EQ(got.result.DriftedPages, std::vector<std::string>{"feat:ox"});
  // Without Force the page is left as the forum has it: no action is planned, and the page is only
  // counted and named.
  EXPECT_TRUE(got.plan->Actions.empty());
  EXPECT_EQ(got.plan->Manifest.Pages.at("feat:ox").Hash, ox.Hash);

  options.Force = true;
  got = Plan({ox}, old);
  ASSERT_TRUE(got.plan) << got.plan.error().text();
  // A forced page counts both as drifted and as updated, so the two counts can overlap.
  EXPECT_EQ(got.result.Drifted, 1);
  EXPECT_EQ(got.result.Updated, 1);
  ASSERT_EQ(Actions(*got.plan), std::vector<std::string>{"update feat:ox"});
  // The edit was made between the markers, so the merge replaces it and what is sent equals the
  // local page exactly.
  EXPECT_EQ(got.plan->Actions[0].Content, ox.Content);

  // Without a recorded remote hash the old local hash is the reference.
  auto noRemote = old;
  noRemote["feat:ox"].RemoteHash.clear();
  // Options last for the whole test, so Force has to be taken back before the next plan; with it
  // on, the drift would be written over.
  options.Force = false;
  got = Plan({ox}, noRemote);
  ASSERT_TRUE(got.plan);
  EXPECT_EQ(got.result.Drifted, 1);

  // A deploy that failed midway leaves the forum ahead of the manifest: a
  // remote region equal to the local page is synced, not drift, and its
  // hash becomes the reference for the next run.
  forum.EditPost(4, ox.Content);
  got = Plan({ox}, old);
  ASSERT_TRUE(got.plan) << got.plan.error().text();
  EXPECT_EQ(got.result.Drifted, 0);
  EXPECT_EQ(got.result.Skipped, 1);
  EXPECT_TRUE(got.plan->Actions.empty());
  // Had the old reference stayed, the next run would compare the post with the hash of the earlier
  // deploy and see drift where there is none.
  EXPECT_EQ(got.plan->Manifest.Pages.at("feat:ox").RemoteHash, ox.Hash);
}

// A post read without source content is judged on its "content": drift
// and dropped text as with it; a post this deployer wrote that reads back
// without its markers (a rendering) is not written over.
TEST(WikiDeployPlan, ReadsWithoutSourceContent) {
  const auto ox = Page("feat:ox", "Feats: Ox", ManagedWikiPage("feat:ox", "<h1>Ox</h1> new"));
  const std::string deployed = ManagedWikiPage("feat:ox", "<h1>Ox</h1>");
  // Stands for a post this deployer wrote and recorded: hashes and the synced flag are set. That
  // record is what makes a post without markers an error in the last two rows and not just drift.
  const wikiDeployManifestPage synced{.Hash = computeManagedHash(deployed),
                                      .RemoteHash = computeManagedHash(deployed),
                                      .TopicTitle = "Feats: Ox",
                                      .SourceContentSynced = true,
                                      .TID = 4,
                                      .PID = 40};
  // Keeps the topic and post ids but nothing that shows a write by this deployer, so the person's
  // post counts as drift and is left alone.
  wikiDeployManifestPage untracked = synced;
  untracked.RemoteHash.clear();
  untracked.Hash.clear();
  untracked.SourceContentSynced = false;
  const struct {
    std::string name, content;
    wikiDeployManifestPage old;
    int drifted, updated;
    std::string err;
  } cases[] = {
      {"unchanged remote", deployed, synced, 0, 1, ""},
      {"managed region edited", ManagedWikiPage("feat:ox", "<h1>Ox</h1> edited"), synced, 1, 0, ""},
      {"text after the markers, kept by the merge", deployed + "<p>see also</p>\n", synced, 0, 1, ""},
      {"a person's post", "<p>a guide</p>", untracked, 1, 0, ""},
      {"a rendering", "<h1>Ox</h1>", synced, 0, 0, "wiki page \"feat:ox\": NodeBB post 40 cannot be read back"},
      {"an empty rendering", "", synced, 0, 0, "wiki page \"feat:ox\": NodeBB post 40 cannot be read back"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FakeNodeBB forum;
    // The answer has "content" and no source content key, which is the situation under test. It is
    // scripted for the exact post path, so the planner's read of post 40 gets this and nothing
    // else.
    nlohmann::json post{{"pid", 40}, {"tid", 4}, {"content", c.content}};
    forum.Answer("GET", "/api/v3/posts/40", nlohmann::json{{"response", post}}.dump());
    const nodeBBClient client(forum.url(), "tok3n-XYZ", 5 * base::kSecond, [](int64_t) {});
    WikiDeployResult result;
    // The options are the defaults, without Force, so a drifted row expects no update.
    auto plan = planNodeBBDeploy({{"feat:ox", ox}}, {{"feat:ox", c.old}}, client, nullptr, WikiDeployOptions{}, result);
    if (!c.err.empty()) {
      ASSERT_FALSE(plan);
      // A search from the back limited to position 0 finds the text only at the start, so this
      // checks the beginning of the message and leaves the rest open.
      EXPECT_EQ(plan.error().text().rfind(c.err, 0), 0u) << plan.error().text();
      continue;
    }
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(result.Drifted, c.drifted);
    EXPECT_EQ(result.Updated, c.updated);
  }
}

// A post larger than an answer may be names its page.
TEST_F(PlanTest, APostAboveTheAnswerLimitNamesItsPage) {
  forum.AddTopic({.tid = 4, .pid = 40, .cid = 5, .title = "Feats: Ox", .content = std::string(300, 'x')});
  // The 300 letters of the post alone exceed the 200 bytes. The entry's hash differs from the
  // page's, so the planner has to read the post and runs into the limit.
  client.setResponseLimit(200);
  Planned got = Plan({Page("feat:ox", "Ox", ManagedWikiPage("feat:ox", "<h1>Ox</h1>"))},
                     {{"feat:ox", {.Hash = "old", .TopicTitle = "Feats: Ox", .TID = 4, .PID = 40, .CID = 5}}});
  ASSERT_FALSE(got.plan);
  EXPECT_EQ(got.plan.error().text(), "wiki page \"feat:ox\": NodeBB GET /api/v3/posts/40 failed: response body "
                                     "exceeds 200 bytes\nhint: the answer holds the post twice when the forum sends "
                                     "both its content and its source content; raise NODEBB_MAX_RESPONSE_BYTES above "
                                     "twice the post's size, or shorten the page");
}

TEST_F(PlanTest, StalePagesInPageIDOrder) {
  std::map<std::string, wikiDeployManifestPage> old;
  int64_t next = 10;
  for (const std::string id : {"feat:zeal", "feat:axe", "spells:bolt", "feat:mid"}) {
    // Each on a topic of its own that carries its marker.
    const int64_t tid = next++;
    forum.AddTopic({.tid = tid, .pid = tid, .cid = 5, .title = id, .content = ManagedWikiPage(id, "<p>old</p>")});
    old[id] = {.Hash = "h", .SourceContentSynced = true, .TID = tid, .PID = tid};
  }
  // The other three entries have no title. For them one is made from the id, so that "spells:bolt"
  // becomes "Bolt" further down.
  old["feat:mid"].Title = "Middle";
  // One unchanged local page in each namespace (no request for them).
  std::vector<wikiDeployPage> kept;
  // Without a live local page in each namespace, the planner would refuse to archive or purge the
  // namespace's entries at all. The topic ids are 91 and 92, clear of the stale pages' 10 to 13.
  for (const std::string id : {"feat:keep", "spells:keep"}) {
    kept.push_back(Page(id, "Keep Going", "<h1>Keep Going</h1>"));
    const int64_t tid = 90 + static_cast<int64_t>(kept.size());
    old[id] = {.Hash = kept.back().Hash, .TopicTitle = "Keep Going", .SourceContentSynced = true, .TID = tid,
               .PID = tid};
  }
  for (const std::string policy : {"", "report", " archive ", "purge"}) {
    // The raw policy may have blanks around it, as " archive " does, and has to be normalized
    // before the planner sees it. An empty policy acts like "report" here: stale pages are marked,
    // and nothing is sent.
    options.StalePolicy = normalizedWikiStalePolicy(policy);
    Planned got = Plan(kept, old);
    ASSERT_TRUE(got.plan) << got.plan.error().text();
    EXPECT_EQ(got.result.Stale, 4) << policy;
    const auto& pages = got.plan->Manifest.Pages;
    if (policy == "purge") {
      EXPECT_EQ(Actions(*got.plan), (std::vector<std::string>{"purge feat:axe", "purge feat:mid", "purge feat:zeal",
                                                               "purge spells:bolt"}));
      // Purged entries leave the manifest, so only the two kept pages remain of the six.
      EXPECT_EQ(pages.size(), 2u);
      EXPECT_EQ(got.result.Purged, 4);
      continue;
    }
    // Under the other policies the four stale entries stay beside the two kept ones, so a later
    // run still knows their topics.
    ASSERT_EQ(pages.size(), 6u);
    const wikiDeployManifestPage& mid = pages.at("feat:mid");
    EXPECT_TRUE(mid.Stale);
    EXPECT_EQ(mid.Namespace, "feat");
    EXPECT_EQ(pages.at("spells:bolt").Title, "Bolt");
    if (policy == " archive ") {
      const std::string archived = renderArchivedWikiPage("feat:mid", "Middle");
      // Index 1 is feat:mid, because the actions follow the order of the page ids: axe, mid, zeal,
      // then bolt.
      EXPECT_EQ(got.plan->Actions.at(1).Content, archived);
      EXPECT_EQ(got.plan->Actions.at(1).Page.Hash, computeManagedHash(archived));
      // The entry takes the hash of the archive page in place of "h", both as Hash and as
      // ArchivedHash, so it describes the content the action is to write.
      EXPECT_EQ(mid.Hash, computeManagedHash(archived));
      EXPECT_EQ(mid.ArchivedHash, mid.Hash);
      EXPECT_EQ(got.result.Archived, 4);
    } else {
      EXPECT_TRUE(got.plan->Actions.empty());
      // A report only marks the entry as stale; its hash still describes what was last deployed.
      EXPECT_EQ(mid.Hash, "h");
    }
  }
  // A purge needs the topic id, and 0 means none is known. One such entry fails the whole plan, so
  // the other purges do not run either.
  old["feat:axe"].TID = 0;
  options.StalePolicy = "purge";
  Planned got = Plan(kept, old);
  ASSERT_FALSE(got.plan);
  EXPECT_EQ(got.plan.error().text(),
            "stale generated wiki page \"feat:axe\" cannot be purged without tracked NodeBB topic id");
}

// A namespace without a single local page, while the manifest maps live
// pages of it, is what a build that did not finish leaves: archiving or
// purging would wipe the namespace on the forum. Refused before any request.
TEST_F(PlanTest, NoMassStaleFromAnEmptyNamespace) {
  // Two live pages in "feat" and one already stale in "spells". Stale entries do not count toward
  // the refusal, so an empty "spells" passes and the message speaks of 2 pages, not 3.
  const std::map<std::string, wikiDeployManifestPage> old{
      {"feat:axe", {.Hash = "h", .TID = 1, .PID = 1}},
      {"feat:ox", {.Hash = "h", .TID = 2, .PID = 2}},
      {"spells:bolt", {.Hash = "h", .Stale = true, .TID = 3, .PID = 3}},
  };
  // A local page of another namespace. With it the set of local pages is not empty, which shows
  // that the check goes by namespace and not by the total.
  const auto bolt = Page("spells:fire", "Fire Bolt", "<h1>Fire Bolt</h1>");
  using Namespaces = std::optional<std::vector<std::string>>;
  struct Case {
    std::string policy;
    // Unset means that no namespace is ruled out, so the second row is refused for "feat" without
    // naming it as collected.
    Namespaces collected;
    std::vector<wikiDeployPage> pages;
    std::string err;  // empty: the check passes
  } cases[] = {
      {"purge", Namespaces{{"feat", "spells"}}, {},
       "wiki namespace \"feat\" has no local pages but the deploy manifest maps 2; refusing to purge them (rebuild "
       "the wiki first)"},
      {"archive", std::nullopt, {},
       "wiki namespace \"feat\" has no local pages but the deploy manifest maps 2; refusing to archive them "
       "(rebuild the wiki first)"},
      {" purge ", Namespaces{{"feat"}}, {bolt},
       "wiki namespace \"feat\" has no local pages but the deploy manifest maps 2; refusing to purge them (rebuild "
       "the wiki first)"},
      // Reporting changes nothing on the forum.
      {"report", Namespaces{{"feat"}}, {}, ""},
      {"", Namespaces{{"feat"}}, {}, ""},
      // Not collected in this run, or only entries already stale.
      {"purge", Namespaces{{"spells"}}, {}, ""},
      {"purge", Namespaces{{"classes"}}, {}, ""},
  };
  for (const auto& c : cases) {
    options.StalePolicy = normalizedWikiStalePolicy(c.policy);
    options.CollectedNamespaces = c.collected;
    std::map<std::string, wikiDeployPage> pages;
    for (const auto& p : c.pages) pages[p.PageID] = p;
    // The check is called on its own for the table; the plan below then shows that the planner
    // makes the same refusal before it sends anything.
    auto st = refuseEmptyNamespaceStale(pages, old, options);
    EXPECT_EQ(st ? "" : st.error().text(), c.err) << c.policy;
  }
  options.StalePolicy = "purge";
  options.CollectedNamespaces = Namespaces{{"feat"}};
  Planned got = Plan({}, old);
  ASSERT_FALSE(got.plan);
  EXPECT_TRUE(forum.Requests().empty());
}

// Only the namespaces collected in this run can have stale pages; the
// manifest entries of the others pass through untouched.
TEST_F(PlanTest, OnlyCollectedNamespacesAreStale) {
  // The local page keeps "feat" from being refused as an empty namespace, so that feat:gone can be
  // archived or purged.
  const auto keep = Page("feat:keep", "Keep Going", "<h1>Keep Going</h1>");
  const std::map<std::string, wikiDeployManifestPage> old{
      {"feat:keep",
       {.Hash = keep.Hash, .TopicTitle = "Keep Going", .SourceContentSynced = true, .TID = 9, .PID = 9}},
      {"feat:gone", {.Hash = "h", .TID = 1, .PID = 1}},
      {"meta:home", {.Hash = "m", .Title = "Home", .SourceContentSynced = true, .TID = 2, .PID = 2, .CID = 7}},
  };
  options.CollectedNamespaces = std::vector<std::string>{"feat"};
  for (const std::string policy : {"report", "archive", "purge"}) {
    options.StalePolicy = policy;
    Planned got = Plan({keep}, old);
    ASSERT_TRUE(got.plan) << got.plan.error().text();
    EXPECT_EQ(got.result.Stale, 1) << policy;
    // A report plans no actions, so the loop has nothing to check there; the stale count above
    // covers that policy.
    for (const auto& a : got.plan->Actions) EXPECT_EQ(a.Page.PageID, "feat:gone") << policy;
    // Whole entries are compared: hash, title, ids and category must survive, and the entry must
    // not be marked stale either.
    EXPECT_EQ(got.plan->Manifest.Pages.at("meta:home"), old.at("meta:home")) << policy;
  }
}

TEST_F(PlanTest, CreateNeedsACategoryAndResetNeedsCreate) {
  // The fixture maps only "feat" to a category. A page of "spells" therefore fails before any
  // request, even with creation allowed.
  options.Create = true;
  Planned got = Plan({Page("spells:bolt", "Bolt", "<h1>Bolt</h1>")}, {});
  ASSERT_FALSE(got.plan);
  EXPECT_EQ(got.plan.error().text(), "wiki page \"spells:bolt\" requires --category spells=<cid> for creation");

  options.Create = false;
  // A reset deletes the topics of a namespace, so without permission to create pages it would
  // leave the namespace empty. It is refused up front.
  options.ResetManagedNamespaces = true;
  got = Plan({Page("feat:ox", "Ox", "x")}, {});
  ASSERT_FALSE(got.plan);
  EXPECT_EQ(got.plan.error().text(),
            "wiki managed namespace reset requires --create so current generated pages can be recreated");
  EXPECT_TRUE(forum.Requests().empty());

  // A reset purges every listed topic and creates every page, adopting none.
  forum.AddTopic({.tid = 2, .cid = 5, .title = "Ox"});
  forum.AddTopic({.tid = 1, .cid = 5, .title = "Home"});
  options.Create = true;
  // The old entry maps topic 2, which also bears the local page's title; nothing points to topic
  // 1. One of the two counts as unrecognized.
  got = Plan({Page("feat:ox", "Ox", "x")}, {{"feat:gone", {.Hash = "h", .TID = 2}}});
  ASSERT_TRUE(got.plan) << got.plan.error().text();
  EXPECT_EQ(Actions(*got.plan), (std::vector<std::string>{"purge feat:reset-topic-1", "purge feat:reset-topic-2",
                                                           "create feat:ox"}));
  EXPECT_EQ(got.result.NamespaceReset, 2);
  EXPECT_EQ(got.result.NamespaceResetUnrecognized, 1);
  // Topics purged by a reset also count as stale and as purged, so these totals include the reset
  // ones.
  EXPECT_EQ(got.result.Stale, 2);
  EXPECT_EQ(got.result.Purged, 2);
  // Only feat:ox is left: the entry feat:gone goes with the reset and is not carried over as a
  // stale page.
  EXPECT_EQ(got.plan->Manifest.Pages.size(), 1u);
}

// ---- execution

wikiDeployPlan Action(std::string action, std::string id, int64_t tid = 1) {
  // Builds the least an action needs to be executed. The category matters for resets, because
  // refusals are judged per category, and the title is what a rename is expected to set.
  wikiDeployPlan p;
  p.Action = std::move(action);
  p.Page.PageID = std::move(id);
  p.Entry.TID = tid;
  p.Entry.CID = 5;
  p.Title = "T";
  return p;
}

TEST(WikiDeployExecute, OrderPurgesFirst) {
  // Purges move to the front, and both groups keep the order they had: b stays before d, and a
  // before c.
  const auto ordered = orderNodeBBDeployPlans(
      {Action("update", "a"), Action("purge", "b"), Action("create", "c"), Action("purge", "d")});
  std::vector<std::string> got;
  for (const auto& p : ordered) got.push_back(p.Action + " " + p.Page.PageID);
  EXPECT_EQ(got, (std::vector<std::string>{"purge b", "purge d", "update a", "create c"}));
}

TEST(WikiDeployExecute, ProgressForTheFirstEveryHundredthAndTheLast) {
  testkit::FakeNodeBB forum;
  // One scripted answer serves every rename, so the forum needs no topics for the 250 ids.
  forum.Answer("PUT", "/api/v3/plugins/lanthorn-wiki/page/move", "{}");
  const nodeBBClient client(forum.url(), "tok3n-XYZ", 5 * base::kSecond, [](int64_t) {});
  std::vector<wikiDeployPlan> plans;
  for (int i = 1; i <= 250; ++i) plans.push_back(Action("rename", base::Sprintf("feat:p%03d", i)));
  std::vector<std::string> lines;
  std::map<std::string, wikiDeployManifestPage> entries;
  WikiDeployResult result;
  const executeOptions options{.progress = [&](std::string_view l) { lines.emplace_back(l); }};
  auto st = executeNodeBBDeployPlans(plans, entries, client, options, result);
  ASSERT_TRUE(st) << st.error().text();
  // Of 250 actions only numbers 1, 100, 200 and 250 are reported, which keeps a large deploy
  // readable. The last is shown although 250 is not a multiple of 100.
  EXPECT_EQ(lines, (std::vector<std::string>{"Executing NodeBB wiki action 1/250: rename feat:p001",
                                             "Executing NodeBB wiki action 100/250: rename feat:p100",
                                             "Executing NodeBB wiki action 200/250: rename feat:p200",
                                             "Executing NodeBB wiki action 250/250: rename feat:p250"}));
  // Each rename takes exactly one request, and those without a progress line are sent too.
  EXPECT_EQ(forum.Requests().size(), 250u);
}

TEST(WikiDeployExecute, RefusedResetChecksBeforeAnyOtherAction) {
  testkit::FakeNodeBB forum(true);
  for (int64_t tid : {1, 2, 3}) {
    forum.AddTopic({.tid = tid, .cid = 5, .title = "T"});
    forum.RefuseDeletion(tid);
  }
  forum.AddTopic({.tid = 4, .cid = 6, .title = "Other"});
  const nodeBBClient client(forum.url(), "tok3n-XYZ", 5 * base::kSecond, [](int64_t) {});
  std::vector<wikiDeployPlan> plans;
  for (int64_t tid : {1, 2, 3}) {
    auto p = Action("purge", "feat:reset-topic-" + std::to_string(tid), tid);
    // Reset is what makes a refusal something to skip and count. Without it the first refused
    // purge would end the run, as the last part of this test shows.
    p.Reset = true;
    p.Unrecognized = tid != 2;
    plans.push_back(p);
  }
  plans.push_back(Action("rename", "feat:ox", 4));
  // Starts with the counts a planner would have made for these three purges, two of them
  // unrecognized, because each skipped purge has to be taken out of them again.
  WikiDeployResult result{.Stale = 3, .Purged = 3, .NamespaceReset = 3, .NamespaceResetUnrecognized = 2};
  std::vector<std::string> lines;
  std::map<std::string, wikiDeployManifestPage> entries;
  const executeOptions options{.progress = [&](std::string_view l) { lines.emplace_back(l); }};
  auto st = executeNodeBBDeployPlans(plans, entries, client, options, result);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "NodeBB refused every managed namespace reset deletion in category 5 (3 topic(s)); check that the deploy "
            "token has wiki purge privileges there");
  // The only requests are the three attempts at deletion. The rename of topic 4 must not run after
  // a reset in which nothing could be deleted.
  for (const auto& r : forum.Requests()) EXPECT_EQ(r.path, "/api/v3/plugins/lanthorn-wiki/page/tombstone");
  EXPECT_EQ(forum.Requests().size(), 3u);
  EXPECT_EQ(lines.at(1), "NodeBB refused to delete wiki topic 1 during managed namespace reset; skipping it");
  EXPECT_EQ(result.NamespaceResetSkipped, 3);
  // All four counts return to 0, since they cannot be negative here; a purge that was refused must
  // not be reported as done.
  EXPECT_EQ(result.NamespaceReset + result.Purged + result.Stale + result.NamespaceResetUnrecognized, 0);

  // One purge that succeeds in the category lets the run go on.
  forum.ClearRequests();
  forum.AddTopic({.tid = 9, .cid = 5, .title = "Old"});
  auto p = Action("purge", "feat:reset-topic-9", 9);
  p.Reset = true;
  // Position 3 is after the three refused purges and before the rename, so the category has seen
  // one success by the time the rename is due.
  plans.insert(plans.begin() + 3, p);
  result = {};
  st = executeNodeBBDeployPlans(plans, entries, client, {}, result);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_FALSE(forum.Topic(9));
  // The topic was titled "Other" before, so this shows that the rename was carried out after the
  // purges.
  EXPECT_EQ(forum.Topic(4)->title, "T");
  EXPECT_EQ(result.NamespaceResetSkipped, 3);

  // A refusal of a stale (not reset) purge, or of another status, fails.
  forum.RefuseDeletion(9, 500);
  forum.AddTopic({.tid = 9, .cid = 5, .title = "Again"});
  // Reset is off here, so the refusal with status 403 that was skipped above now ends the run. The
  // error names the page, the topic, the request and the forum's answer.
  st = executeNodeBBDeployPlans({Action("purge", "feat:gone", 1)}, entries, client, {}, result);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "deploy wiki page \"feat:gone\": purge NodeBB topic 1: NodeBB PUT "
                               "/api/v3/plugins/lanthorn-wiki/page/tombstone failed: HTTP 403: "
                               "{\"response\":{},\"status\":{\"code\":\"no-privileges\",\"message\":\"[[error:no-"
                               "privileges]]\"}}");
}

// The purged topics are handed on once the purges are done, and when one
// fails, before anything else runs.
TEST(WikiDeployExecute, PurgedTopicsAreHandedOnBeforeAnythingElse) {
  testkit::FakeNodeBB forum(true);
  for (int64_t tid : {1, 2, 3}) forum.AddTopic({.tid = tid, .cid = 5, .title = "T"});
  // Only deletion of topic 3 is refused. The rename in the first run still works on it, and the
  // purge in the second run fails.
  forum.RefuseDeletion(3, 500);
  const nodeBBClient client(forum.url(), "tok3n-XYZ", 5 * base::kSecond, [](int64_t) {});
  std::vector<std::set<int64_t>> handed;
  size_t requestsThen = 0;
  const executeOptions options{.purged = [&](const std::set<int64_t>& purged) {
    handed.push_back(purged);
    // The number of requests is taken during the call, which shows how far the run had come when
    // the topics were handed on.
    requestsThen = forum.Requests().size();
    return base::Status{};
  }};
  std::map<std::string, wikiDeployManifestPage> entries;
  WikiDeployResult result;
  const std::vector<wikiDeployPlan> done{Action("purge", "feat:a", 1), Action("purge", "feat:b", 2),
                                         Action("rename", "feat:c", 3)};
  ASSERT_TRUE(executeNodeBBDeployPlans(done, entries, client, options, result));
  // One call with both topics, not one call per purge.
  EXPECT_EQ(handed, (std::vector<std::set<int64_t>>{{1, 2}}));
  EXPECT_EQ(requestsThen, 4u);  // tombstone and hard purge of each, not the rename

  handed.clear();
  forum.AddTopic({.tid = 4, .cid = 5, .title = "T"});
  // The purge of topic 4 succeeds before the one of topic 3 fails. Topic 4 must still be handed
  // on, since it is gone from the forum although the run ends in an error.
  auto st = executeNodeBBDeployPlans({Action("purge", "feat:d", 4), Action("purge", "feat:c", 3)}, entries, client,
                                     options, result);
  ASSERT_FALSE(st);
  EXPECT_EQ(handed, (std::vector<std::set<int64_t>>{{4}}));
}

// ---- the driver

class DriverTest : public ::testing::Test {
 protected:
  // Lays out a project as a finished wiki build leaves it: one page under its namespace's
  // directory and the state file beside the pages, without which a deploy from the default place
  // is refused.
  void SetUp() override {
    dir.Write("modbench.yaml", "module: {name: Demo, resref: demo}\n");
    dir.Write("build/topdata/wiki/pages/feat/ox.html", ManagedWikiPage("feat:ox", "<h1>Ox</h1>"));
    dir.Write("build/topdata/wiki/state.json", "{\"version\": \"nodebb-tiptap-html-v3\", \"pages\": 1}\n");
  }
  // Loads the project anew on each call, so files a test changed in between are seen. Pauses are
  // recorded and not waited for, and lines may be null when a test does not look at the progress.
  base::Result<WikiDeployResult> Deploy(WikiDeployOptions o, std::vector<std::string>* lines = nullptr) {
    auto proj = project::Load(dir.path());
    if (!proj) return base::Fail(proj.error());
    const ProgressFunc progress = [lines](std::string_view l) {
      if (lines != nullptr) lines->emplace_back(l);
    };
    return DeployWikiWithOptions(*proj, progress, std::move(o), [this](int64_t ns) { pauses.push_back(ns); });
  }
  testkit::TempDir dir;
  testkit::FakeNodeBB forum{true};
  std::vector<int64_t> pauses;
};

TEST_F(DriverTest, ASourceThatIsNoDirectoryIsRefused) {
  dir.Write("site/pages", "not a directory");
  // The purge policy makes the stakes plain: a source read as having no pages could turn the
  // tracked ones stale. It has to be an error before any request.
  auto got = Deploy({.SourceDir = dir("site/pages"), .Endpoint = forum.url(), .Token = "t", .StalePolicy = "purge"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "wiki source " + dir("site/pages") + " is not a directory");
  got = Deploy({.SourceDir = dir("site/none"), .Endpoint = forum.url(), .Token = "t"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "wiki source directory not found: stat " + dir("site/none") +
                                    ": no such file or directory");
  EXPECT_TRUE(forum.Requests().empty());
}

// The build writes its state last: pages without it are what an
// unfinished build left, and are not deployed. Pages named with a source
// directory are the caller's own.
TEST_F(DriverTest, PagesOfAnUnfinishedBuildAreNotDeployed) {
  ASSERT_TRUE(base::RemoveAll(dir("build/topdata/wiki/state.json")));
  // No source directory is named, so the build's own output is used, and for that the state file
  // is required.
  auto got = Deploy({.Endpoint = forum.url(), .Token = "t", .Namespaces = {"feat"}, .Categories = {{"feat", 5}},
                     .Create = true});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "wiki state " + dir("build/topdata/wiki/state.json") +
                                    " is missing: the last wiki build did not finish; run \"kilncraft wiki build\" "
                                    "before deploying");
  EXPECT_TRUE(forum.Requests().empty());
  // The same directory, now named by the caller, is accepted without the state file. The dry run
  // still counts the page it would create.
  got = Deploy({.SourceDir = dir("build/topdata/wiki/pages"), .Endpoint = forum.url(), .Token = "t",
                .Namespaces = {"feat"}, .Categories = {{"feat", 5}}, .DryRun = true, .Create = true});
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Created, 1);
}

TEST_F(DriverTest, RetriesCreatesAndSavesTheManifest) {
  // The first attempt to create the topic gets status 503 and has to be retried; a second attempt
  // reaches the forum's own handling.
  forum.Script("POST", "/api/v3/topics", {{503, "busy"}, {0, ""}});  // then the forum answers
  std::vector<std::string> lines;
  // The endpoint ends in extra slashes, which must not end up in the request paths.
  auto got = Deploy({.Endpoint = forum.url() + "//", .Token = "t", .Version = "v2", .Namespaces = {"feat"},
                     .Categories = {{"feat", 5}}, .Create = true},
                    &lines);
  ASSERT_TRUE(got) << got.error().text();
  // One pause of five seconds for the one failed attempt, and none after the success.
  EXPECT_EQ(pauses, std::vector<int64_t>{5 * base::kSecond});
  const std::string manifest = dir("build/topdata/wiki/.wiki_deploy_manifest.json");
  EXPECT_EQ(got->ManifestPath, manifest);
  EXPECT_EQ(got->Created, 1);
  // The category is listed because the page has no mapping yet and an existing topic might be
  // adopted; only then is a create planned. The retry adds no line of its own.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Collecting local wiki pages from " + dir("build/topdata/wiki/pages"),
                       "Loaded 1 local wiki page(s)",
                       "Loaded wiki deploy manifest " + manifest + " with 0 page mapping(s)",
                       "Planning NodeBB wiki deploy for 1 local page(s)",
                       "Planning NodeBB wiki page 1/1: feat:ox",
                       "Listing NodeBB wiki namespace category 5",
                       "NodeBB wiki plan: create 1, update 0, rename 0, skip 0, stale 0, archive 0, purge 0, drift 0",
                       "Executing NodeBB wiki actions: total 1, create 1, update 0, rename 0, archive 0, purge 0",
                       "Executing NodeBB wiki action 1/1: create feat:ox",
                   }));
  const auto topic = forum.Topic(1);
  ASSERT_TRUE(topic);
  EXPECT_EQ(topic->title, "Feats: Ox");
  EXPECT_EQ(topic->content, ManagedWikiPage("feat:ox", "<h1>Ox</h1>"));
  EXPECT_EQ(topic->note, "Auto-generated from native builder (v2)");
  // Read back from disk, which shows that the ids the forum gave out were saved and not only held
  // in memory.
  auto loaded = loadDeployManifest(manifest);
  ASSERT_TRUE(loaded);
  const wikiDeployManifestPage& e = loaded->Manifest.Pages.at("feat:ox");
  EXPECT_EQ(e.TID, 1);
  EXPECT_EQ(e.PID, 1);
  // The hash is of what the forum stored. It is the reference by which the next run tells an edit
  // on the forum from an unchanged post.
  EXPECT_EQ(e.RemoteHash, computeManagedHash(topic->content));
}

TEST_F(DriverTest, UndecodableManifestIsAWarning) {
  // Valid JSON, but an array in place of an object, so the text parses and still cannot be used as
  // a manifest.
  dir.Write("build/topdata/wiki/.wiki_deploy_manifest.json", "[1]");
  forum.AddTopic({.cid = 5, .title = "Ox", .content = ManagedWikiPage("feat:ox", "<h1>Ox</h1>")});
  std::vector<std::string> lines;
  // Create is not set, so the deploy can only succeed by finding the existing topic again by its
  // listing, which makes up for the lost mapping.
  auto got = Deploy({.Endpoint = forum.url(), .Token = "t", .Namespaces = {"feat"}, .Categories = {{"feat", 5}}},
                    &lines);
  ASSERT_TRUE(got) << got.error().text();
  // The warning takes the place of the line that reports the loaded manifest, third after the two
  // about the local pages.
  EXPECT_EQ(lines.at(2).rfind("warning: ignoring undecodable wiki deploy manifest ", 0), 0u) << lines.at(2);
  EXPECT_EQ(got->Updated, 1);  // adopted; the synced flag is new
}

TEST(WikiDeployNamespaceEnv, CategoryVariables) {
  std::vector<wikiNamespaceDeclaration> decls(4);
  decls[0] = {.ID = "feat", .CategoryEnv = " WIKI_CID_FEAT "};
  decls[1] = {.ID = "spells", .CategoryEnv = "WIKI_CID_SPELLS"};
  decls[2] = {.ID = "skills", .CategoryEnv = " "};
  decls[3] = {.ID = "races", .CategoryEnv = "WIKI_CID_RACES"};
  // Normalizing trims the variable names. Without it " WIKI_CID_FEAT " would not be found, and the
  // " " of "skills" would not count as naming no variable.
  for (auto& d : decls) d = normalizedWikiNamespaceDeclaration(std::move(d));
  // WIKI_CID_RACES is unset.
  std::map<std::string, std::string, std::less<>> vars{{"WIKI_CID_FEAT", " 5 "}, {"WIKI_CID_SPELLS", ""}};
  auto got = categoryIDsFromNamespaceEnv(decls, base::MapEnv(vars));
  ASSERT_TRUE(got) << got.error().text();
  // The value " 5 " is trimmed before it is read. An empty variable, an unset one and a blank name
  // are passed over without an error.
  EXPECT_EQ(*got, (std::map<std::string, int64_t>{{"feat", 5}}));
  // A value that is set has to be a positive number. Zero and negatives are refused like text,
  // because passing over them would hide a wrong setting.
  for (const std::string bad : {"abc", "0", "-2"}) {
    vars["WIKI_CID_FEAT"] = bad;
    got = categoryIDsFromNamespaceEnv(decls, base::MapEnv(vars));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "topdata wiki namespace \"feat\" env WIKI_CID_FEAT has invalid cid \"" + bad + "\"");
  }
}

}  // namespace
}  // namespace kilncraft::wikideploy
