// Whole deploys against the fake forum, as it answers and as it lies: what
// the forum holds afterwards is checked (each local page on exactly one
// topic, nothing people wrote lost), and a rerun after each failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "kit/fake_nodebb.hpp"
#include "wikideploy/forum_fixture.hpp"
#include "wikideploy/internal/local.hpp"
#include "wikideploy/page_format.hpp"

namespace kilncraft::wikideploy {
namespace {

using namespace testing;

// A manifest the user names is held to the rule of the configured one, and
// a file there that is no deploy manifest is never replaced.
TEST_F(ForumTest, TheManifestOptionWritesOnlyAManifest) {
  const struct {
    std::string path, content, err;
  } cases[] = {
      {"source/module/module.ifo.json", "{\"Mod_Name\": 1}\n",
       "it lies inside source, the module source (paths.source \"source\")"},
      {"topdata/lock.json", "{\"skills\": {}}\n", "it lies inside topdata, the topdata source (topdata.source"},
      {"build/dhmini.mod", "MOD V1.0 \x01\x02", "it is build/dhmini.mod, the output of outputs.module_archive"},
      {"build/haks.json", "{\"haks\": []}\n", "it is build/haks.json, the output of outputs.hak_manifest \"haks.json\""},
      {"build/topdata/wiki/state.json", "{}\n", "it is build/topdata/wiki/state.json, the output of "
       "topdata.wiki.state_file"},
      {"elsewhere/notes.json", "{\"todo\": []}\n", "no wiki deploy manifest (unknown member \"todo\")"},
      {"elsewhere/notes.txt", "plain words", "no wiki deploy manifest"},
  };
  for (const auto& c : cases) {
    if (c.path != "build/topdata/wiki/state.json") dir.Write(c.path, c.content);
    const std::string before = *base::ReadFile(dir(c.path));
    WikiDeployOptions o = Skills();
    o.ManifestPath = dir(c.path);
    auto got = Deploy(o);
    ASSERT_FALSE(got) << c.path;
    EXPECT_TRUE(Holds(got.error().text(), c.err)) << got.error().text();
    EXPECT_EQ(*base::ReadFile(dir(c.path)), before) << c.path;
  }
  EXPECT_TRUE(forum.Requests().empty());

  // A manifest of its own, new or written before, and the default one.
  WikiDeployOptions o = Skills();
  o.ManifestPath = dir("elsewhere/deploy.json");
  ASSERT_TRUE(Deploy(o));
  o.Create = false;
  auto again = Deploy(o);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->Skipped, 2);
  auto got = Deploy(Skills());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Updated, 2);  // adopted: the default manifest was new
  ExpectOneTopicEach({"skills:lamplighting", "skills:tracking"});
}

// A renamed row key that kept its title: the live page takes the topic over
// and the stale entry of the old key neither archives nor purges it.
TEST_F(ForumTest, ARenamedKeyKeepsItsTopic) {
  for (const std::string policy : {"archive", "purge"}) {
    SCOPED_TRACE(policy);
    testkit::FakeNodeBB fresh(true);
    WikiDeployOptions o = SkillsOnFresh(fresh);
    WritePage("skills:lamplighting", "Lamplighting");
    ASSERT_TRUE(base::RemoveAll(dir(kPagesDir + "skills/lamp_lighting.html")));
    ASSERT_TRUE(Deploy(o));
    const int64_t tid = Manifest().at("skills:lamplighting").TID;
    fresh.EditPost(tid, Replaced(fresh.Topic(tid)->content, "<p></p>", "<p>our notes</p>"));

    ASSERT_TRUE(base::RemoveAll(dir(kPagesDir + "skills/lamplighting.html")));
    WritePage("skills:lamp_lighting", "Lamplighting", "renamed");
    o.StalePolicy = policy;
    for (int run = 0; run < 2; ++run) {
      auto got = Deploy(o);
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->Archived + got->Purged, 0);
      EXPECT_EQ(got->Updated, run == 0 ? 1 : 0);
      const auto topic = fresh.Topic(tid);
      ASSERT_TRUE(topic);
      EXPECT_TRUE(Holds(topic->content, "page=skills:lamp_lighting ")) << topic->content;
      EXPECT_TRUE(Holds(topic->content, "<p>our notes</p>"));
      const auto manifest = Manifest();
      EXPECT_FALSE(manifest.contains("skills:lamplighting"));
      EXPECT_EQ(manifest.at("skills:lamp_lighting").TID, tid);
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        base::Sprintf("warning: wiki page \"skills:lamplighting\" is no longer generated; its NodeBB "
                                      "topic %d is now wiki page \"skills:lamp_lighting\"'s (superseded: dropped "
                                      "from the manifest)",
                                      tid)),
              lines.end());
    EXPECT_EQ(fresh.Topics().size(), 2u);
  }
}

// A reset purges only the topics of its own namespaces in its own category,
// and the manifest forgets the purged ones before anything is created.
TEST_F(ForumTest, AResetPurgesOnlyItsOwn) {
  ASSERT_TRUE(Deploy(Both()));
  const auto before = Manifest();
  // A topic moved to category 9 that a stale plugin index still lists in 5.
  const int64_t moved = forum.AddTopic({.cid = 9, .title = "Moved", .content = "<p>a guide</p>", .alsoListedIn = {5}});
  WikiDeployOptions reset = Skills();
  reset.ResetManagedNamespaces = true;
  forum.Script("POST", "/api/v3/topics", {{500, "boom"}});
  auto got = Deploy(reset);
  ASSERT_FALSE(got);
  EXPECT_TRUE(Holds(got.error().text(), "create NodeBB topic")) << got.error().text();
  EXPECT_TRUE(forum.Topic(moved));
  const auto said = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(said(base::Sprintf("warning: managed namespace reset leaves NodeBB wiki topic %d: the listing of "
                                 "category 5 places it in category 9",
                                 moved)));
  EXPECT_TRUE(said(base::Sprintf("warning: managed namespace reset leaves NodeBB wiki topic %d: wiki page "
                                 "\"meta:home\" outside the reset maps it",
                                 before.at("meta:home").TID)));
  for (const std::string id : {"meta:home", "meta:status"}) {
    EXPECT_TRUE(forum.Topic(before.at(id).TID)) << id;
    EXPECT_EQ(Manifest().at(id), before.at(id));
  }
  EXPECT_FALSE(Manifest().contains("skills:lamplighting"));  // its topic is gone

  forum.Script("POST", "/api/v3/topics", {{0, ""}});
  got = Deploy(Skills());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Created, 2);
  got = Deploy(reset);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Purged, 2);
  EXPECT_EQ(got->Created, 2);
  EXPECT_TRUE(forum.Topic(moved));
  forum.ClearRequests();
  got = Deploy(Both());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Skipped, 4);
  EXPECT_TRUE(forum.Requests().empty());  // unchanged: not a request
  ExpectOneTopicEach({"skills:lamplighting", "skills:tracking", "meta:home", "meta:status"});
}

// A topic a person wrote (no markers of this deployer) is never taken over
// silently, found by adoption or by collision recovery; forced, its text is
// kept in a manual section.
TEST_F(ForumTest, AHandWrittenTopicIsDrift) {
  for (const auto reads : {testkit::FakePostReads::Source, testkit::FakePostReads::ContentOnly})
  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "adoption" : "recovery");
    SCOPED_TRACE(reads == testkit::FakePostReads::Source ? "source content" : "content only");
    testkit::FakeNodeBB fresh(true);
    fresh.SetPostReads(reads);
    fresh.CollideBySlug(true);
    const std::string guide = "<p>Our guild guide to lamplighting...</p>";
    const int64_t tid = fresh.AddTopic({.cid = 5, .title = "Lamplighting", .content = guide, .listed = listed});
    ASSERT_TRUE(base::RemoveAll(dir(kManifestFile)));
    WikiDeployOptions o = Skills();
    o.Endpoint = fresh.url();
    auto got = Deploy(o);
    ASSERT_FALSE(got);
    EXPECT_TRUE(Holds(got.error().text(), listed ? "drifted on 1 page(s) (skills:lamplighting)" : "would be lost"))
        << got.error().text();
    EXPECT_EQ(fresh.Topic(tid)->content, guide);
    o.Force = true;
    got = Deploy(o);
    ASSERT_TRUE(got) << got.error().text();
    const std::string content = fresh.Topic(tid)->content;
    EXPECT_TRUE(Holds(content, "page=skills:lamplighting ")) << content;
    EXPECT_TRUE(Holds(content, "<p></p>\n" + guide + "\n<!-- dkh-topdata-wiki:manual:end id=\"user_bottom\" -->"))
        << content;
    EXPECT_EQ(fresh.Topics().size(), 2u);
  }
}

// Two local pages never end on one topic: by adoption, by collision
// recovery, or through a manifest whose entry names another page's post.
TEST_F(ForumTest, OneTopicPerPage) {
  WritePage("skills:lamp_lighting", "LampLighting");
  forum.CollideBySlug(true);
  auto got = Deploy(Skills());
  ASSERT_FALSE(got);
  EXPECT_TRUE(Holds(got.error().text(),
                    "deploy wiki page \"skills:lamplighting\": recover existing NodeBB page after create collision: "
                    "NodeBB topic 1 is wiki page \"skills:lamp_lighting\"'s"))
      << got.error().text();
  EXPECT_TRUE(Holds(forum.Topic(1)->content, "page=skills:lamp_lighting "));

  // One hand-written topic that both titles match: adopted (forced) once.
  testkit::FakeNodeBB plain(true);
  const int64_t tid = plain.AddTopic({.cid = 5, .title = "Lamplighting", .content = "<p>guide</p>"});
  WikiDeployOptions o = Skills();
  o.Endpoint = plain.url();
  o.Force = true;
  ASSERT_TRUE(base::RemoveAll(dir(kManifestFile)));
  got = Deploy(o);
  ASSERT_TRUE(got) << got.error().text();
  std::set<int64_t> tids;
  for (const auto& [id, e] : Manifest()) EXPECT_TRUE(tids.insert(e.TID).second) << id;
  EXPECT_TRUE(Holds(plain.Topic(tid)->content, "page=skills:lamp_lighting ")) << plain.Topic(tid)->content;

  // An entry whose post is another page's: dropped and found again.
  auto manifest = Manifest();
  const int64_t other = manifest.at("skills:lamplighting").PID;
  manifest.at("skills:tracking").PID = other;
  manifest.at("skills:tracking").Hash = "changed";
  ASSERT_TRUE(saveDeployManifest(dir(kManifestFile), manifest));
  const std::string lampText = plain.Topic(manifest.at("skills:lamplighting").TID)->content;
  got = Deploy(o);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(plain.Topic(manifest.at("skills:lamplighting").TID)->content, lampText);
  EXPECT_EQ(Manifest().at("skills:tracking").TID, manifest.at("skills:tracking").TID);
  EXPECT_NE(Manifest().at("skills:tracking").PID, other);

  // Two entries of one topic: refused before anything is written.
  manifest.at("skills:tracking").TID = manifest.at("skills:lamplighting").TID;
  ASSERT_TRUE(saveDeployManifest(dir(kManifestFile), manifest));
  plain.ClearRequests();
  got = Deploy(o);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "wiki pages \"skills:lamplighting\" and \"skills:tracking\" both map NodeBB topic " +
                                    std::to_string(manifest.at("skills:lamplighting").TID) + " in the deploy manifest " +
                                    dir(kManifestFile) +
                                    "; remove the entry that is wrong from it, or remove the manifest so that every "
                                    "page is adopted again");
  EXPECT_TRUE(plain.Requests().empty());
}

// What people wrote in a deployed page stays: a section the local page
// lacks, text after the last marker, a user_bottom written after the end
// marker was deleted. Drift without --force; kept with it.
TEST_F(ForumTest, WhatPeopleWroteStays) {
  const std::string notes = "<!-- dkh-topdata-wiki:manual:start id=\"notes\" -->\n<p>a note</p>\n"
                            "<!-- dkh-topdata-wiki:manual:end id=\"notes\" -->\n";
  const struct {
    std::string name;
    std::function<std::string(const std::string&)> edit;
    std::string kept;
  } cases[] = {
      {"section the page lacks", [&](const std::string& t) { return t + notes; }, "<p>a note</p>"},
      {"text after the last marker", [](const std::string& t) { return t + "<p>see also</p>\n"; }, "<p>see also</p>"},
      {"end marker deleted",
       [](const std::string& t) {
         return Replaced(Replaced(t, "<!-- dkh-topdata-wiki:managed:end -->\n", ""), "<p></p>", "<p>mine</p>");
       },
       "<p>mine</p>"},
      // Still working: an edit inside a manual section the page has.
      {"edit in a known section", [](const std::string& t) { return Replaced(t, "<p></p>", "<p>kept</p>"); }, ""},
  };
  for (const auto reads : {testkit::FakePostReads::Source, testkit::FakePostReads::ContentOnly})
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(reads == testkit::FakePostReads::Source ? "source content" : "content only");
    testkit::FakeNodeBB fresh(true);
    fresh.SetPostReads(reads);
    ASSERT_TRUE(base::RemoveAll(dir(kManifestFile)));
    WritePage("skills:lamplighting", "Lamplighting");
    WikiDeployOptions o = Skills();
    o.Endpoint = fresh.url();
    ASSERT_TRUE(Deploy(o));
    const int64_t tid = Manifest().at("skills:lamplighting").TID;
    fresh.EditPost(tid, c.edit(fresh.Topic(tid)->content));
    const std::string edited = fresh.Topic(tid)->content;
    WritePage("skills:lamplighting", "Lamplighting", "regenerated");
    auto got = Deploy(o);
    if (c.kept.empty()) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_TRUE(Holds(fresh.Topic(tid)->content, "<p>kept</p>"));
      EXPECT_TRUE(Holds(fresh.Topic(tid)->content, "<p>regenerated</p>"));
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_TRUE(Holds(got.error().text(), "drifted on 1 page(s) (skills:lamplighting)")) << got.error().text();
    EXPECT_EQ(fresh.Topic(tid)->content, edited);
    o.Force = true;
    ASSERT_TRUE(Deploy(o));
    const std::string content = fresh.Topic(tid)->content;
    EXPECT_TRUE(Holds(content, c.kept)) << content;
    EXPECT_TRUE(Holds(content, "<p>regenerated</p>")) << content;
    EXPECT_FALSE(Holds(content, "<p>generated</p>")) << content;
    o.Force = false;
    got = Deploy(o);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->Skipped, 2);
  }
}

// Done means the forum holds it: a write answered 200 but not made fails the
// run and is sent again by the next; a create whose answer was lost is
// looked up before it is sent again.
TEST_F(ForumTest, DoneMeansTheForumHoldsIt) {
  forum.SetPostReads(testkit::FakePostReads::ContentOnly);  // reads judged on "content"
  ASSERT_TRUE(Deploy(Skills()));
  const auto entry = Manifest().at("skills:lamplighting");
  WritePage("skills:lamplighting", "Lamplighting", "second");
  const std::string put = "/api/v3/posts/" + std::to_string(entry.PID);
  forum.Script("PUT", put, {{200, R"({"status":{"code":"internal-server-error"},"response":{}})"}});
  auto got = Deploy(Skills());
  ASSERT_FALSE(got);
  EXPECT_TRUE(Holds(got.error().text(), "NodeBB post " + std::to_string(entry.PID) + " does not hold what was sent"))
      << got.error().text();
  forum.Script("PUT", put, {{0, ""}});
  got = Deploy(Skills());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Updated, 1);
  ExpectOneTopicEach({"skills:lamplighting"}, "second");

  // The forum makes the topic and the answer is lost; then a gateway error.
  WritePage("skills:new", "Newcomer");
  forum.Script("POST", "/api/v3/topics", {{.status = 0, .lost = true}, {0, ""}});
  got = Deploy(Skills());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(forum.Count("POST", "/api/v3/topics"), 3u);  // the first deploy's two, one lost
  ExpectOneTopicEach({"skills:new", "skills:tracking"});

  // A create answered with another topic's post.
  WritePage("skills:odd", "Oddity");
  forum.Script("POST", "/api/v3/topics", {{200, R"({"tid": 99, "mainPid": )" + std::to_string(entry.PID) + "}"}});
  got = Deploy(Skills());
  ASSERT_FALSE(got);
  EXPECT_TRUE(Holds(got.error().text(), "NodeBB post " + std::to_string(entry.PID) + " belongs to topic " +
                                            std::to_string(entry.TID) + ", not to topic 99"))
      << got.error().text();
  EXPECT_FALSE(Manifest().contains("skills:odd"));
  forum.Script("POST", "/api/v3/topics", {{0, ""}});
  ASSERT_TRUE(Deploy(Skills()));
  ExpectOneTopicEach({"skills:odd", "skills:new"});
  ExpectOneTopicEach({"skills:lamplighting"}, "second");
}

// A forum whose reads give a rendering (no source content, no markers):
// the created topic is recorded before the failed read-back ends the run,
// and no run writes over it again, or creates another.
TEST_F(ForumTest, APostThatCannotBeReadBackIsNotWrittenOver) {
  forum.SetPostReads(testkit::FakePostReads::Rendered);
  for (int run = 0; run < 2; ++run) {
    auto got = Deploy(Skills());
    ASSERT_FALSE(got);
    EXPECT_TRUE(Holds(got.error().text(), "cannot be read back")) << got.error().text();
  }
  EXPECT_EQ(forum.Topics().size(), 1u);
  EXPECT_EQ(Manifest().at("skills:lamplighting").TID, forum.Topics().front().tid);
  forum.SetPostReads(testkit::FakePostReads::Source);
  auto got = Deploy(Skills());
  ASSERT_TRUE(got) << got.error().text();
  ExpectOneTopicEach({"skills:lamplighting", "skills:tracking"});
}

// A reset stopped between two purges (killed: the manifest as it was when
// the second purge was sent) loses no page: the rerun recreates it.
TEST_F(ForumTest, AResetStoppedAmongItsPurgesLosesNoPage) {
  ASSERT_TRUE(Deploy(Both()));
  std::string atKill;
  forum.Script("PUT", "/api/v3/plugins/lanthorn-wiki/page/tombstone",
               {{0, ""}, {.status = 500, .before = [&] { atKill = *base::ReadFile(dir(kManifestFile)); }}});
  WikiDeployOptions reset = Skills();
  reset.ResetManagedNamespaces = true;
  ASSERT_FALSE(Deploy(reset));
  ASSERT_FALSE(atKill.empty());
  dir.Write(kManifestFile, atKill);
  forum.Script("PUT", "/api/v3/plugins/lanthorn-wiki/page/tombstone", {{0, ""}});
  auto got = Deploy(Both());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Created, 1);
  ExpectOneTopicEach({"skills:lamplighting", "skills:tracking", "meta:home", "meta:status"});
}

// Two sections of one id in a post: drift; forced, both copies stay, in
// their order.
TEST_F(ForumTest, ARepeatedSectionKeepsBothCopies) {
  ASSERT_TRUE(Deploy(Skills()));
  const int64_t tid = Manifest().at("skills:lamplighting").TID;
  const std::string end = "<!-- dkh-topdata-wiki:manual:end id=\"user_bottom\" -->";
  const std::string pasted =
      Replaced(forum.Topic(tid)->content, "<p></p>\n" + end,
               "<p>PLAYER X</p>\n" + end + "\n<!-- dkh-topdata-wiki:manual:start id=\"user_bottom\" -->\n<p>PLAYER Y</p>\n" +
                   end);
  forum.EditPost(tid, pasted);
  WritePage("skills:lamplighting", "Lamplighting", "regenerated");
  auto got = Deploy(Skills());
  ASSERT_FALSE(got);
  EXPECT_TRUE(Holds(got.error().text(), "drifted on 1 page(s) (skills:lamplighting)")) << got.error().text();
  EXPECT_EQ(forum.Topic(tid)->content, pasted);
  WikiDeployOptions forced = Skills();
  forced.Force = true;
  ASSERT_TRUE(Deploy(forced));
  const std::string content = forum.Topic(tid)->content;
  EXPECT_TRUE(Holds(content, "<p>regenerated</p>")) << content;
  const size_t x = content.find("PLAYER X"), y = content.find("PLAYER Y");
  EXPECT_TRUE(x != std::string::npos && y != std::string::npos && x < y) << content;
}

// A forum that stores "&#39;" as "&apos;" holds what was sent: the deploy
// succeeds, and the next creates nothing and writes nothing.
TEST_F(ForumTest, AForumThatRewritesEntityForms) {
  forum.RewriteEntities(true);
  WritePage("skills:lamplighting", "Lamplighting", "the lamplighter&#39;s &#34;pole&#34;");
  auto got = Deploy(Skills());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Created, 2);
  WritePage("skills:tracking", "Tracking", "it&#39;s changed");
  got = Deploy(Skills());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Updated, 1);
  forum.ClearRequests();
  got = Deploy(Skills());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Skipped, 2);
  EXPECT_TRUE(forum.Requests().empty());
  ExpectOneTopicEach({"skills:lamplighting"}, "the lamplighter&apos;s &quot;pole&quot;");
  ExpectOneTopicEach({"skills:tracking"}, "it&apos;s changed");
}

// A create whose answer is lost while a person makes a topic of the same
// title: the lookup takes the topic carrying the page's marker, and the
// person's is left as it is.
TEST_F(ForumTest, ALostCreateTakesItsOwnTopic) {
  const std::string guide = "<p>my own lamplighting notes</p>";
  int64_t person = 0;
  forum.Script("POST", "/api/v3/topics",
               {{.status = 0,
                 .lost = true,
                 .before = [&] { person = forum.AddTopic({.cid = 5, .title = "Lamplighting", .content = guide}); }},
                {0, ""}});
  for (int run = 0; run < 2; ++run) {
    auto got = Deploy(Skills());
    ASSERT_TRUE(got) << got.error().text();
  }
  EXPECT_EQ(forum.Topic(person)->content, guide);
  EXPECT_EQ(forum.Topics().size(), 3u);
  ExpectOneTopicEach({"skills:lamplighting", "skills:tracking"});
}

// A person edits a page's managed region; then the manifest is lost, or one
// unrelated entry of it stops decoding. The edit is drift (the post's own
// marker shows it), or the page's intact entry leaves the post alone.
TEST_F(ForumTest, ALostManifestLosesNoEdit) {
  for (const bool removed : {true, false}) {
    SCOPED_TRACE(removed ? "removed" : "half-bad");
    testkit::FakeNodeBB fresh(true);
    WikiDeployOptions o = SkillsOnFresh(fresh);
    WritePage("skills:lamplighting", "Lamplighting");
    ASSERT_TRUE(Deploy(o));
    const int64_t tid = Manifest().at("skills:tracking").TID;
    const std::string edited = Replaced(fresh.Topic(tid)->content, "<p>generated</p>", "<p>a person's fix</p>");
    fresh.EditPost(tid, edited);
    WritePage("skills:lamplighting", "Lamplighting", "regenerated");
    if (removed) {
      ASSERT_TRUE(base::RemoveAll(dir(kManifestFile)));
    } else {
      const std::string text = *base::ReadFile(dir(kManifestFile));
      const std::string lampTID = "\"tid\": " + std::to_string(Manifest().at("skills:lamplighting").TID);
      dir.Write(kManifestFile, Replaced(text, lampTID, "\"tid\": \"100\""));
    }
    lines.clear();
    auto got = Deploy(o);
    EXPECT_EQ(fresh.Topic(tid)->content, edited);
    if (!removed) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->Updated, 1);
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("warning: ignoring undecodable entry \"skills:lamplighting\" of wiki deploy manifest");
      }));
      ExpectOneTopicEach({"skills:lamplighting"}, "regenerated", &fresh);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_TRUE(Holds(got.error().text(), "drifted on 1 page(s) (skills:tracking)")) << got.error().text();
    o.Force = true;
    ASSERT_TRUE(Deploy(o));
    ExpectOneTopicEach({"skills:lamplighting"}, "regenerated", &fresh);
    ExpectOneTopicEach({"skills:tracking"}, "generated", &fresh);
  }
}

// A stale page is archived or purged only on a post that carries its
// marker: the archive is merged as an update is, keeping what people wrote
// there; an entry that maps a person's topic leaves it as it is (the entry
// named, and dropped).
TEST_F(ForumTest, AStalePageActsOnlyOnItsOwnPost) {
  const struct {
    std::string policy;
    bool persons;  // the entry maps a person's topic
  } cases[] = {{"archive", false}, {"archive", true}, {"purge", true}, {"purge", false}};
  const std::string player = "<p>PLAYER GONE</p>";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy + (c.persons ? " of a person's topic" : " of its own post"));
    testkit::FakeNodeBB fresh(true);
    WikiDeployOptions o = SkillsOnFresh(fresh);
    WritePage("skills:tracking", "Tracking");
    ASSERT_TRUE(Deploy(o));
    auto manifest = Manifest();
    int64_t tid = manifest.at("skills:tracking").TID;
    if (c.persons) {
      tid = fresh.AddTopic({.cid = 5, .title = "Tracking notes", .content = "<p>my notes on tracking</p>"});
      manifest.at("skills:tracking").TID = tid;
      manifest.at("skills:tracking").PID = fresh.Topic(tid)->pid;
      ASSERT_TRUE(saveDeployManifest(dir(kManifestFile), manifest));
    } else {
      fresh.EditPost(tid, Replaced(fresh.Topic(tid)->content, "<p></p>", player));
    }
    const std::string before = fresh.Topic(tid)->content;
    ASSERT_TRUE(base::RemoveAll(dir(kPagesDir + "skills/tracking.html")));
    o.StalePolicy = c.policy;
    for (int run = 0; run < 2; ++run) {
      lines.clear();
      auto got = Deploy(o);
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->Drifted, 0);
      const auto topic = fresh.Topic(tid);
      if (c.persons) {
        ASSERT_TRUE(topic);
        EXPECT_EQ(topic->content, before);
        EXPECT_FALSE(Manifest().contains("skills:tracking"));
        EXPECT_EQ(got->Archived + got->Purged, 0);
        if (run == 0) {
          EXPECT_TRUE(Said(base::Sprintf("warning: stale wiki page \"skills:tracking\": NodeBB post %d carries no page "
                                         "marker of this deployer; not %sd, and its entry is dropped from the deploy "
                                         "manifest",
                                         topic->pid, c.policy)));
        }
      } else if (c.policy == "purge") {
        EXPECT_FALSE(topic);
      } else {
        ASSERT_TRUE(topic);
        EXPECT_TRUE(Holds(topic->content, player)) << topic->content;
        EXPECT_TRUE(Holds(topic->content, "no longer present")) << topic->content;
        EXPECT_EQ(got->Archived, 1);
        EXPECT_TRUE(Manifest().at("skills:tracking").Stale);
      }
    }
    ExpectOneTopicEach({"skills:lamplighting"}, "generated", &fresh);
  }
}

// A stale page on a forum whose reads give only a rendering (no source
// content, every marker stripped), or an empty one: its post cannot be
// judged, so it is neither archived nor purged, and its entry is kept,
// stale; a run on reads that show the source then archives it (what people
// wrote kept) or purges it.
TEST_F(ForumTest, AStalePageItCannotJudgeKeepsItsEntry) {
  const std::string player = "<p>PLAYER NOTES</p>";
  for (const auto reads : {testkit::FakePostReads::Rendered, testkit::FakePostReads::Empty})
  for (const std::string policy : {"archive", "purge"}) {
    SCOPED_TRACE(policy);
    SCOPED_TRACE(reads == testkit::FakePostReads::Rendered ? "a rendering" : "an empty rendering");
    testkit::FakeNodeBB fresh(true);
    WikiDeployOptions o = SkillsOnFresh(fresh);
    WritePage("skills:tracking", "Tracking");
    ASSERT_TRUE(Deploy(o));
    const auto entry = Manifest().at("skills:tracking");
    fresh.EditPost(entry.TID, Replaced(fresh.Topic(entry.TID)->content, "<p></p>", player));
    const std::string before = fresh.Topic(entry.TID)->content;
    ASSERT_TRUE(base::RemoveAll(dir(kPagesDir + "skills/tracking.html")));
    o.StalePolicy = policy;
    fresh.SetPostReads(reads);
    fresh.ClearRequests();
    for (int run = 0; run < 2; ++run) {
      lines.clear();
      auto got = Deploy(o);
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->Stale, 1);
      EXPECT_EQ(got->Archived + got->Purged, 0);
      EXPECT_TRUE(Said(base::Sprintf("warning: stale wiki page \"skills:tracking\": NodeBB post %d cannot be judged "
                                     "(the forum sends no source content and its content shows no marker of this "
                                     "deployer); not %sd, and its entry is kept: a run whose reads show the post's "
                                     "source %ss it",
                                     entry.PID, policy, policy)));
      auto kept = entry;
      kept.Stale = true;
      EXPECT_EQ(Manifest().at("skills:tracking"), kept);
      EXPECT_EQ(fresh.Topic(entry.TID)->content, before);
    }
    EXPECT_EQ(PostWrites(fresh), 0u);
    EXPECT_EQ(fresh.Count("PUT", "/api/v3/plugins/lanthorn-wiki/page/tombstone"), 0u);

    fresh.SetPostReads(testkit::FakePostReads::Source);
    for (int run = 0; run < 2; ++run) {
      fresh.ClearRequests();
      auto got = Deploy(o);
      ASSERT_TRUE(got) << got.error().text();
      if (policy == "purge") {
        EXPECT_EQ(got->Purged, run == 0 ? 1 : 0);
        EXPECT_FALSE(fresh.Topic(entry.TID));
        EXPECT_FALSE(Manifest().contains("skills:tracking"));
        continue;
      }
      EXPECT_EQ(got->Archived, 1);
      EXPECT_EQ(PostWrites(fresh), run == 0 ? 1u : 0u);  // archived once
      const std::string content = fresh.Topic(entry.TID)->content;
      EXPECT_TRUE(Holds(content, "no longer present")) << content;
      EXPECT_TRUE(Holds(content, player)) << content;
      EXPECT_TRUE(Manifest().at("skills:tracking").Stale);
    }
    ExpectOneTopicEach({"skills:lamplighting"}, "generated", &fresh);
  }
}

// A reset after a lost manifest on a forum whose reads give only a
// rendering: with no entry to go by it purges nothing and names the topics
// it cannot judge; with a manifest rebuilt by a deploy of one namespace it
// purges the topics that manifest maps and leaves the rest. No page of the
// other namespace is purged on any run, and a run on reads that show the
// source then finishes the reset.
TEST_F(ForumTest, AResetPurgesNothingItCannotJudge) {
  for (const bool rebuilt : {false, true}) {
    SCOPED_TRACE(rebuilt ? "a manifest of skills alone" : "no manifest");
    testkit::FakeNodeBB fresh(true);
    WikiDeployOptions both = SkillsOnFresh(fresh);
    both.Namespaces = {"skills", "meta"};
    both.Categories["meta"] = 5;
    ASSERT_TRUE(Deploy(both));
    const auto deployed = Manifest();
    const int64_t home = deployed.at("meta:home").TID;
    fresh.EditPost(home, Replaced(fresh.Topic(home)->content, "<p></p>", "<p>PLAYER SECTION</p>"));
    const int64_t person = fresh.AddTopic({.cid = 5, .title = "Guild notes", .content = "<p>ours</p>"});
    std::map<int64_t, std::string> meta;  // topic -> its text
    for (const std::string id : {"meta:home", "meta:status"}) {
      meta[deployed.at(id).TID] = fresh.Topic(deployed.at(id).TID)->content;
    }
    ASSERT_TRUE(base::RemoveAll(dir(kManifestFile)));
    WikiDeployOptions reset = both;
    reset.Namespaces = {"skills"};
    if (rebuilt) {
      ASSERT_TRUE(Deploy(reset));
    }
    reset.ResetManagedNamespaces = true;
    fresh.SetPostReads(testkit::FakePostReads::Rendered);
    for (int run = 0; run < 2; ++run) {
      lines.clear();
      fresh.ClearRequests();
      auto got = Deploy(reset);
      ASSERT_FALSE(got);
      const std::string err = got.error().text();
      for (const auto& [tid, text] : meta) {
        ASSERT_TRUE(fresh.Topic(tid)) << tid;
        EXPECT_EQ(fresh.Topic(tid)->content, text);
      }
      EXPECT_TRUE(fresh.Topic(person));
      if (!rebuilt) {
        EXPECT_TRUE(Holds(err, "managed namespace reset: NodeBB wiki topic(s) ")) << err;
        EXPECT_TRUE(Holds(err, base::Sprintf(" cannot be judged (the forum sends no source content and their content "
                                             "shows no marker of this deployer), and the deploy manifest maps no "
                                             "topic of the reset; refusing to purge anything")))
            << err;
        for (const auto& [tid, text] : meta) EXPECT_TRUE(Holds(err, std::to_string(tid))) << err;
        EXPECT_EQ(fresh.Count("PUT", "/api/v3/plugins/lanthorn-wiki/page/tombstone"), 0u);
        EXPECT_EQ(fresh.Topics().size(), 5u);
        continue;
      }
      // The skills topics the manifest maps are purged and created anew;
      // the first create's read-back cannot show what was sent.
      EXPECT_TRUE(Holds(err, "cannot be read back")) << err;
      for (const int64_t tid : {home, person}) {
        EXPECT_TRUE(Said(base::Sprintf("warning: managed namespace reset leaves NodeBB wiki topic %d: its post cannot "
                                       "be judged (the forum sends no source content and its content shows no marker "
                                       "of this deployer), and the deploy manifest maps it to no page of the reset",
                                       tid)));
      }
      EXPECT_EQ(fresh.Topics().size(), 4u);  // the two meta pages, the person's topic and one skills page
    }
    fresh.SetPostReads(testkit::FakePostReads::Source);
    auto got = Deploy(reset);
    ASSERT_TRUE(got) << got.error().text();
    for (const auto& [tid, text] : meta) EXPECT_EQ(fresh.Topic(tid)->content, text);
    got = Deploy(both);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->Created, 0);
    ExpectOneTopicEach({"skills:lamplighting", "skills:tracking", "meta:home", "meta:status"}, "generated", &fresh);
  }
}

// After the manifest is lost, a reset of one namespace purges no page of
// another that shares its category (each post's marker says whose it is),
// and the rerun of both finds every page on one topic.
TEST_F(ForumTest, AResetAfterALostManifestKeepsTheOtherNamespace) {
  ASSERT_TRUE(Deploy(Both()));
  const auto before = Manifest();
  ASSERT_TRUE(base::RemoveAll(dir(kManifestFile)));
  const int64_t person = forum.AddTopic({.cid = 5, .title = "Guild notes", .content = "<p>ours</p>"});
  WikiDeployOptions reset = Skills();
  reset.ResetManagedNamespaces = true;
  auto got = Deploy(reset);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->NamespaceReset, 3);  // the two skills pages and the person's topic
  EXPECT_EQ(got->Created, 2);
  EXPECT_FALSE(forum.Topic(person));
  for (const std::string id : {"meta:home", "meta:status"}) {
    const int64_t tid = before.at(id).TID;
    EXPECT_TRUE(forum.Topic(tid)) << id;
    EXPECT_TRUE(Said(base::Sprintf("warning: managed namespace reset leaves NodeBB wiki topic %d: its post carries the "
                                   "marker of wiki page %q outside the reset",
                                   tid, id)));
  }
  got = Deploy(Both());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Created, 0);
  ExpectOneTopicEach({"skills:lamplighting", "skills:tracking", "meta:home", "meta:status"});
}

// A create the forum made but answered without the new topic's ids: the
// run names the status the answer gave, whatever its code; the rerun
// adopts the topic made, and makes no second one.
TEST_F(ForumTest, ACreateAnsweredWithoutIdsNamesTheAnswer) {
  const struct {
    std::string name, body, said;
  } cases[] = {
      {"ok with a message", R"({"status":{"code":"ok","message":"[[error:invalid-data]]"},"response":{}})",
       "\nthe forum answered \"[[error:invalid-data]]\" (status \"ok\")"},
      {"an error code", R"({"status":{"code":"bad-request","message":"[[error:invalid-data]]"}})",
       "\nthe forum answered \"[[error:invalid-data]]\" (status \"bad-request\")"},
      {"no status", R"({"response":{}})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FakeNodeBB fresh(true);
    WikiDeployOptions o = SkillsOnFresh(fresh);
    fresh.Script("POST", "/api/v3/topics", {{.status = 200, .body = c.body, .acted = true}, {0, ""}});
    auto got = Deploy(o);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().text().ends_with(
        " in category 5: NodeBB topic create response did not include tid and pid" + c.said))
        << got.error().text();
    EXPECT_EQ(fresh.Topics().size(), 1u);
    got = Deploy(o);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->Created, 1);
    ExpectOneTopicEach({"skills:lamplighting", "skills:tracking"}, "generated", &fresh);
  }
}

// A forum whose post reads carry neither the content nor the source
// content, or an empty content alone (what it holds unchanged): nothing is
// written over a post, on any path that would (adoption and collision
// recovery among them), and a rerun writes nothing either; a run on full
// reads then does what it would have done: adopts the post keeping what
// people wrote, reports drift, or writes the page.
TEST_F(ForumTest, APostReadWithoutTextIsNeverWrittenOver) {
  const std::string guide = "<p>Our guild guide to lamplighting</p>";
  // Each case readies `fresh` and names the topic to watch; on full reads
  // the topic keeps `kept` ("": it is not looked at), and the deploy fails
  // with `fullReads` ("": it completes).
  const struct {
    std::string name;
    std::function<int64_t(testkit::FakeNodeBB&, WikiDeployOptions&)> ready;
    bool writesOver;  // the path would write over the post it reads (an empty read stops it too)
    std::string kept, fullReads;
  } cases[] = {
      {"adoption of a person's topic",
       [&](testkit::FakeNodeBB& f, WikiDeployOptions&) {
         return f.AddTopic({.cid = 5, .title = "Lamplighting", .content = guide});
       },
       true, guide, "drifted on 1 page(s) (skills:lamplighting)"},
      {"adoption after a lost manifest",
       [&](testkit::FakeNodeBB& f, WikiDeployOptions& o) {
         EXPECT_TRUE(Deploy(o));
         const int64_t tid = Manifest().at("skills:lamplighting").TID;
         f.EditPost(tid, Replaced(f.Topic(tid)->content, "<p></p>", "<p>PLAYER NOTE</p>"));
         EXPECT_TRUE(base::RemoveAll(dir(kManifestFile)));
         return tid;
       },
       true, "<p>PLAYER NOTE</p>", ""},
      {"a tracked post",
       [&](testkit::FakeNodeBB&, WikiDeployOptions& o) {
         EXPECT_TRUE(Deploy(o));
         WritePage("skills:lamplighting", "Lamplighting", "regenerated");
         return Manifest().at("skills:lamplighting").TID;
       },
       true, "<p>regenerated</p>", ""},
      {"collision recovery",
       [&](testkit::FakeNodeBB& f, WikiDeployOptions&) {
         f.CollideBySlug(true);
         return f.AddTopic({.cid = 5, .title = "Lamplighting", .content = guide, .listed = false});
       },
       true, guide, "would be lost"},
      {"a stale page's archive",
       [&](testkit::FakeNodeBB&, WikiDeployOptions& o) {
         EXPECT_TRUE(Deploy(o));
         EXPECT_TRUE(base::RemoveAll(dir(kPagesDir + "skills/lamplighting.html")));
         o.StalePolicy = "archive";
         return Manifest().at("skills:lamplighting").TID;
       },
       false, "no longer present", ""},
      {"a reset's purge",
       [&](testkit::FakeNodeBB&, WikiDeployOptions& o) {
         EXPECT_TRUE(Deploy(o));
         o.ResetManagedNamespaces = true;
         return Manifest().at("skills:lamplighting").TID;
       },
       false, "", ""},
  };
  for (const auto reads : {testkit::FakePostReads::Neither, testkit::FakePostReads::Empty})
  for (const auto& c : cases) {
    // An empty read of a stale page or of a reset's topic leaves it alone
    // (AStalePageItCannotJudgeKeepsItsEntry, AResetPurgesNothingItCannotJudge).
    if (reads == testkit::FakePostReads::Empty && !c.writesOver) continue;
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(reads == testkit::FakePostReads::Neither ? "no text" : "an empty content");
    testkit::FakeNodeBB fresh(true);
    WikiDeployOptions o = SkillsOnFresh(fresh);
    WritePage("skills:lamplighting", "Lamplighting");
    const int64_t tid = c.ready(fresh, o);
    const std::string before = fresh.Topic(tid)->content;
    fresh.SetPostReads(reads);
    fresh.ClearRequests();
    for (int run = 0; run < 2; ++run) {
      auto got = Deploy(o);
      ASSERT_FALSE(got);
      EXPECT_TRUE(Holds(got.error().text(), base::Sprintf("NodeBB post %d cannot be read back", fresh.Topic(tid)->pid)))
          << got.error().text();
      if (c.writesOver) {
        EXPECT_TRUE(Holds(got.error().text(), "wiki page \"skills:lamplighting\": ")) << got.error().text();
      }
    }
    EXPECT_EQ(PostWrites(fresh), 0u);
    EXPECT_EQ(fresh.Count("PUT", "/api/v3/plugins/lanthorn-wiki/page/tombstone"), 0u);
    ASSERT_TRUE(fresh.Topic(tid));
    EXPECT_EQ(fresh.Topic(tid)->content, before);
    EXPECT_LE(Carrying(fresh, "skills:lamplighting"), 1u);

    fresh.SetPostReads(testkit::FakePostReads::Source);
    auto got = Deploy(o);
    if (c.fullReads.empty()) {
      EXPECT_TRUE(got) << got.error().text();
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(Holds(got.error().text(), c.fullReads)) << got.error().text();
      EXPECT_EQ(fresh.Topic(tid)->content, before);
    }
    if (!c.kept.empty()) {
      ASSERT_TRUE(fresh.Topic(tid));
      EXPECT_TRUE(Holds(fresh.Topic(tid)->content, c.kept)) << fresh.Topic(tid)->content;
    }
  }
}

// A create whose answer is lost while a person makes a topic of the same
// title, on a forum whose reads show no marker (a rendering, or no text):
// the lookup cannot tell which is the page's, so it names both and creates
// no other; a rerun does the same.
TEST_F(ForumTest, ALostCreateAmongUnreadableTopicsMakesNoSecond) {
  const std::string guide = "<p>my own lamplighting notes</p>";
  for (const auto reads : {testkit::FakePostReads::Rendered, testkit::FakePostReads::Neither}) {
    SCOPED_TRACE(reads == testkit::FakePostReads::Rendered ? "rendering" : "no text");
    testkit::FakeNodeBB fresh(true);
    fresh.SetPostReads(reads);
    int64_t person = 0;
    fresh.Script("POST", "/api/v3/topics",
                 {{.status = 0,
                   .lost = true,
                   .before = [&] { person = fresh.AddTopic({.cid = 5, .title = "Lamplighting", .content = guide}); }},
                  {0, ""}});
    WikiDeployOptions o = SkillsOnFresh(fresh);
    for (int run = 0; run < 2; ++run) {
      auto got = Deploy(o);
      ASSERT_FALSE(got);
      EXPECT_TRUE(Holds(got.error().text(), "cannot be read back")) << got.error().text();
      EXPECT_TRUE(Holds(got.error().text(), std::to_string(person))) << got.error().text();
      EXPECT_EQ(Carrying(fresh, "skills:lamplighting"), 1u);
    }
    EXPECT_EQ(fresh.Topic(person)->content, guide);
    EXPECT_EQ(PostWrites(fresh), 0u);
  }
}

// After a lost manifest, a person's copy of a page (markers and hash intact,
// their notes in its manual section) beside the page's own topic: neither
// is taken for the page, and nothing is written.
TEST_F(ForumTest, APersonsCopyOfAPageIsNotTakenForIt) {
  ASSERT_TRUE(Deploy(Skills()));
  const int64_t real = Manifest().at("skills:lamplighting").TID;
  const std::string original = forum.Topic(real)->content;
  const int64_t copy = forum.AddTopic(
      {.cid = 5, .title = "Lamplighting", .content = Replaced(original, "<p></p>", "<p>my notes</p>")});
  forum.EditPost(real, Replaced(original, "<p></p>", "<p>a person's section</p>"));
  ASSERT_TRUE(base::RemoveAll(dir(kManifestFile)));
  WritePage("skills:lamplighting", "Lamplighting", "regenerated");
  const std::string realText = forum.Topic(real)->content, copyText = forum.Topic(copy)->content;
  forum.ClearRequests();
  for (int run = 0; run < 2; ++run) {
    auto got = Deploy(Skills());
    ASSERT_FALSE(got);
    EXPECT_TRUE(Holds(got.error().text(), base::Sprintf("NodeBB topics %d, %d of its title all carry its page marker",
                                                        real, copy)))
        << got.error().text();
  }
  EXPECT_EQ(PostWrites(forum), 0u);
  EXPECT_EQ(forum.Topic(real)->content, realText);
  EXPECT_EQ(forum.Topic(copy)->content, copyText);
}

// An update whose answer never comes: the post is read back before the
// write goes again, so a write the forum made is not sent again with its
// spent edit lock, and one it did not make goes again under a new lock.
TEST_F(ForumTest, AnUnansweredUpdateIsReadBackFirst) {
  ASSERT_TRUE(Deploy(Skills()));
  const auto entry = Manifest().at("skills:lamplighting");
  const std::string put = "/api/v3/posts/" + std::to_string(entry.PID);
  const struct {
    std::string name;
    testkit::NodeBBAnswer first;
    size_t puts;
  } cases[] = {
      {"applied, its answer lost", {.status = 0, .lost = true}, 1},
      {"not applied, a gateway's 504", {.status = 504, .body = "gateway time-out"}, 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "edition " + std::to_string(++n);
    WritePage("skills:lamplighting", "Lamplighting", text);
    forum.Script("PUT", put, {c.first, {0, ""}});
    forum.ClearRequests();
    auto got = Deploy(Skills());
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(forum.Count("PUT", put), c.puts);
    EXPECT_EQ(forum.Count("PUT", "/api/v3/plugins/lanthorn-wiki/edit-lock"), c.puts);
    ExpectOneTopicEach({"skills:lamplighting"}, text);
  }
}

}  // namespace
}  // namespace kilncraft::wikideploy
