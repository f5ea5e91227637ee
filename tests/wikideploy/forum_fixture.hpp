// The fake forum's whole deploys: a project of four pages and the deploy
// options, runs and checks the forum tests share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "kit/fake_nodebb.hpp"
#include "kit/kit.hpp"
#include "project/project.hpp"
#include "wikideploy/internal/local.hpp"
#include "wikideploy/page_format.hpp"
#include "wikideploy/wikideploy.hpp"

namespace kilncraft::wikideploy::testing {

// A page as the wiki build writes it: the managed region (its hash in the
// start marker), then the "user_bottom" manual section.
inline std::string Generated(const std::string& id, const std::string& title, const std::string& text = "generated") {
  const std::string body = "<h1>" + title + "</h1>\n<p>" + text + "</p>";
  return "<!-- dkh-topdata-wiki:page=" + id + " -->\n<!-- dkh-topdata-wiki:managed:start hash=\"sha256:" +
         computeManagedHash(body) + "\" -->\n" + body +
         "\n<!-- dkh-topdata-wiki:managed:end -->\n<!-- dkh-topdata-wiki:manual:start id=\"user_bottom\" -->\n"
         "<p></p>\n<!-- dkh-topdata-wiki:manual:end id=\"user_bottom\" -->\n";
}

inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

inline bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The topics of `on` whose posts carry the page marker of `id`.
inline size_t Carrying(const testkit::FakeNodeBB& on, const std::string& id) {
  const auto topics = on.Topics();
  return std::count_if(topics.begin(), topics.end(),
                       [&](const testkit::FakeWikiTopic& t) { return Holds(t.content, "page=" + id + " "); });
}

// The post writes among the requests of `on`.
inline size_t PostWrites(const testkit::FakeNodeBB& on) {
  const auto requests = on.Requests();
  return std::count_if(requests.begin(), requests.end(), [](const testkit::RecordedRequest& r) {
    return r.method == "PUT" && r.path.starts_with("/api/v3/posts/");
  });
}

inline const std::string kPagesDir = "build/topdata/wiki/pages/";
inline const std::string kManifestFile = "build/topdata/wiki/.wiki_deploy_manifest.json";

class ForumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("modbench.yaml",
              "module: {name: Demo, resref: dhmini}\npaths: {source: source}\ntopdata: {source: topdata}\n");
    dir.Write("build/topdata/wiki/state.json", "{}\n");
    WritePage("skills:lamplighting", "Lamplighting");
    WritePage("skills:tracking", "Tracking");
    WritePage("meta:home", "Home");
    WritePage("meta:status", "Status");
  }
  void WritePage(const std::string& id, const std::string& title, const std::string& text = "generated") {
    dir.Write(kPagesDir + id.substr(0, id.find(':')) + "/" + id.substr(id.find(':') + 1) + ".html",
              Generated(id, title, text));
  }
  WikiDeployOptions Skills() {
    return {.Endpoint = forum.url(), .Token = "t", .Namespaces = {"skills"}, .Categories = {{"skills", 5}},
            .Create = true};
  }
  // The skills deploy to a forum of its own, starting without a manifest.
  WikiDeployOptions SkillsOnFresh(const testkit::FakeNodeBB& fresh) {
    WikiDeployOptions o = Skills();
    o.Endpoint = fresh.url();
    EXPECT_TRUE(base::RemoveAll(dir(kManifestFile)));
    return o;
  }
  // The skills deploy to `fresh`, which reads posts as `reads` says and
  // stores writes as `rewrite` makes them.
  WikiDeployOptions SkillsOnRewriting(testkit::FakeNodeBB& fresh, testkit::FakePostReads reads,
                                      testkit::FakeHTMLRewrite rewrite) {
    fresh.SetPostReads(reads);
    fresh.RewriteHTML(rewrite);
    return SkillsOnFresh(fresh);
  }
  WikiDeployOptions Both() {
    WikiDeployOptions o = Skills();
    o.Namespaces = {"skills", "meta"};
    o.Categories["meta"] = 5;
    return o;
  }
  base::Result<WikiDeployResult> Deploy(WikiDeployOptions o) {
    auto proj = project::Load(dir.path());
    if (!proj) return base::Fail(proj.error());
    return DeployWikiWithOptions(*proj, [this](std::string_view l) { lines.emplace_back(l); }, std::move(o),
                                 [](int64_t) {});
  }
  std::map<std::string, wikiDeployManifestPage> Manifest() {
    auto m = loadDeployManifest(dir(kManifestFile));
    EXPECT_TRUE(m);
    return m ? m->Manifest.Pages : std::map<std::string, wikiDeployManifestPage>{};
  }
  // Every page of `ids` on exactly one topic of the forum, which the
  // manifest maps and which holds the page's generated text.
  void ExpectOneTopicEach(const std::vector<std::string>& ids, const std::string& text = "generated",
                          const testkit::FakeNodeBB* on = nullptr) {
    const auto manifest = Manifest();
    for (const std::string& id : ids) {
      size_t n = 0;
      int64_t tid = 0;
      for (const auto& t : (on != nullptr ? *on : forum).Topics()) {
        if (Holds(t.content, "page=" + id + " ")) {
          ++n;
          tid = t.tid;
          EXPECT_TRUE(Holds(t.content, "<p>" + text + "</p>")) << id << ": " << t.content;
        }
      }
      EXPECT_EQ(n, 1u) << id;
      ASSERT_TRUE(manifest.contains(id)) << id;
      EXPECT_EQ(manifest.at(id).TID, tid) << id;
    }
  }

  bool Said(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

  // A person's edit of the managed region of skills:lamplighting (topic
  // `tid` of `on`), then a change of the page to `text`: drift, and nothing
  // is written.
  void ExpectAnEditToBeDrift(testkit::FakeNodeBB& on, const WikiDeployOptions& o, int64_t tid,
                             const std::string& text) {
    const std::string edited = Replaced(on.Topic(tid)->content, "Lamplighting</h1>", "Lamp lore</h1>");
    on.EditPost(tid, edited);
    WritePage("skills:lamplighting", "Lamplighting", text);
    on.ClearRequests();
    auto got = Deploy(o);
    ASSERT_FALSE(got);
    EXPECT_TRUE(Holds(got.error().text(), "drifted on 1 page(s) (skills:lamplighting)")) << got.error().text();
    EXPECT_EQ(PostWrites(on), 0u);
    EXPECT_EQ(on.Topic(tid)->content, edited);
  }

  testkit::TempDir dir;
  testkit::FakeNodeBB forum{true};
  std::vector<std::string> lines;
};

}  // namespace kilncraft::wikideploy::testing
