// `kilncraft wiki deploy` (legacy deploy-wiki) through the built program
// against the fake forum, in a scratch project with hand-written pages.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/command_here.hpp"
#include "base/fileio.hpp"
#include "kit/fake_http.hpp"
#include "kit/fake_nodebb.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"
#include "topdata/wiki/wiki.hpp"

namespace kilncraft::app {
namespace {

using testkit::Outcome;
using testkit::RecordedRequest;
using testkit::TempDir;

const std::vector<std::string> kDeployVars = {"NODEBB_API_ENDPOINT", "NODEBB_API_TOKEN", "GITHUB_REF_NAME",
                                              "NODEBB_WIKI_CATEGORIES", "WIKI_CID_FEAT"};

constexpr const char* kToken = "tok-9f3a";
constexpr const char* kProject = "module: {name: Demo, resref: demo}\ntopdata: {source: topdata}\n";
// The state a finished wiki build leaves beside its pages.
constexpr const char* kWikiState = "{\"version\": \"nodebb-tiptap-html-v3\", \"pages\": 1}\n";

using testkit::ManagedWikiPage;

std::string Block(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string out = "Deploy Wiki ----------\nproject: Demo\n";
  for (const auto& [k, v] : rows) out += k.starts_with("  ") ? k + "\n" : k + ": " + v + "\n";
  return out;
}

// The counts rows in their order, then the extra lines, then the manifest.
std::string Counts(int local, int created, int updated, int skipped, int stale = 0, int archived = 0, int purged = 0,
                   int drifted = 0, std::vector<std::pair<std::string, std::string>> extra = {},
                   const std::string& manifest = "build/topdata/wiki/.wiki_deploy_manifest.json") {
  std::vector<std::pair<std::string, std::string>> rows = {
      {"local pages", std::to_string(local)}, {"created", std::to_string(created)},
      {"updated", std::to_string(updated)},   {"skipped", std::to_string(skipped)},
      {"stale", std::to_string(stale)},       {"archived", std::to_string(archived)},
      {"purged", std::to_string(purged)},     {"drifted", std::to_string(drifted)}};
  rows.insert(rows.end(), extra.begin(), extra.end());
  rows.push_back({"manifest", manifest});
  return Block(rows);
}

std::vector<std::string> Writes(const testkit::FakeNodeBB& forum) {
  std::vector<std::string> out;
  for (const RecordedRequest& r : forum.Requests()) {
    if (r.method != "GET") out.push_back(r.method + " " + r.path + (r.path.ends_with("/move") ? " " + r.body : ""));
  }
  return out;
}

class WikiDeployCLI : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("modbench.yaml", kProject);
    dir.Write("topdata/wiki/namespaces.yaml",
              "namespaces:\n  - id: feat\n    title: Feats\n    category_env: WIKI_CID_FEAT\n");
    root = std::filesystem::canonical(dir.path()).string();
    WritePages("build/topdata/wiki/pages");
    forum.SetListingPageSize(1);
    forum.RequireToken(kToken);
    powerAttack = forum.AddTopic({.cid = 5, .title = "Power Attack", .content = ManagedWikiPage("feat:power_attack", "<h1>Power Attack</h1>\n<p>Old text.</p>", "<p>Forum tips.</p>"), .wikiPath = "/wiki/Feats/Power_Attack"});
    cleave = forum.AddTopic({.cid = 5, .title = "Cleave", .content = ManagedWikiPage("feat:cleave public_path=Feats/Cleave", "<h1>Cleave</h1>", "<p>Cleave notes.</p>"), .wikiPath = "/wiki/Feats/Cleave", .listed = false});
    forum.RefuseCreate("Cleave");
    home = forum.AddTopic({.cid = 5, .title = "Home", .content = "<p>Welcome</p>", .wikiPath = "/wiki/Home"});
    forum.RefuseDeletion(home);
  }

  void WritePages(const std::string& pages) {
    dir.Write(pages + "/feat/cleave.html", ManagedWikiPage("feat:cleave public_path=Feats/Cleave", "<h1>Cleave</h1>\n<p>Hit again.</p>", "<p></p>"));
    dir.Write(pages + "/feat/power_attack.html", ManagedWikiPage("feat:power_attack public_path=Feats/Power_Attack", "<h1>Power Attack</h1>\n<p>Trade accuracy.</p>", "<p></p>"));
    dir.Write(pages + "/feat/ox.html", ManagedWikiPage("feat:ox", "<h1>Ox</h1>"));
    dir.Write(pages + "/feat/Extra.HTML", ManagedWikiPage("feat:extra", "<h1>Extra</h1>"));
    dir.Write(pages + "/feat/notes.txt", "notes");
    dir.Write(pages + "/spells/fireball.html", ManagedWikiPage("spells:fireball", "<h1>Fireball</h1>"));
    dir.Write(pages + "/../state.json", kWikiState);
  }

  Outcome Run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    return testkit::RunProgram(args, {.dir = root, .setEnv = std::move(env), .unsetEnv = kDeployVars});
  }
  // The same in-process: `wiki deploy ...` as the legacy deploy-wiki.
  Outcome RunHere(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    std::vector<std::string> legacy = {"deploy-wiki"};
    legacy.insert(legacy.end(), args.begin() + 2, args.end());
    return here::RunLegacyCommand(legacy, {.dir = root, .setEnv = std::move(env), .unsetEnv = kDeployVars});
  }
  // wiki deploy with the forum's endpoint and token as options.
  Outcome Deploy(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    std::vector<std::string> all = {"wiki", "deploy", "--endpoint", forum.url(), "--token", kToken};
    all.insert(all.end(), args.begin(), args.end());
    return Run(all, std::move(env));
  }
  std::map<std::string, std::string> Env() {
    return {{"NODEBB_API_ENDPOINT", forum.url()}, {"NODEBB_API_TOKEN", kToken}, {"WIKI_CID_FEAT", "5"}};
  }
  std::string Manifest() { return testkit::Slurp(dir("build/topdata/wiki/.wiki_deploy_manifest.json")); }
  std::string Page(const std::string& name) { return testkit::Slurp(dir("build/topdata/wiki/pages/feat/" + name)); }

  // A paragraph added to each page of the first deploy.
  void ReviseDeployedPages() {
    for (const std::string name : {"cleave", "ox", "power_attack"}) {
      std::string page = Page(name + ".html");
      page.replace(page.find("</h1>"), 5, "</h1>\n<p>Revised.</p>");
      dir.Write("build/topdata/wiki/pages/feat/" + name + ".html", page);
    }
  }

  // The first deploy: cleave recovered, ox created, power attack adopted.
  void FirstDeploy() {
    Outcome o = Deploy({"--namespace", "feat", "--category", "feat=5", "--create", "--version", "v9"});
    ASSERT_EQ(o.code, 0) << o.err;
    ASSERT_EQ(o.out, Counts(3, 1, 2, 0));
    forum.ClearRequests();
  }

  TempDir dir;
  std::string root;
  testkit::FakeNodeBB forum{true};
  int64_t powerAttack = 0, cleave = 0, home = 0;
};

TEST_F(WikiDeployCLI, MissingMappingsSendNothing) {
  Outcome o = Deploy({"--namespace", "feat"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "Loaded config: modbench.yaml\nwiki page \"feat:cleave\" has no manifest post mapping; pass --create and "
                   "--category feat=<cid> to create it\n");
  o = Deploy({"--namespace", "feat", "--create"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("wiki page \"feat:cleave\" requires --category feat=<cid> for creation\n"), std::string::npos);
  EXPECT_TRUE(forum.Requests().empty());
}

TEST_F(WikiDeployCLI, DryRunReadsOnly) {
  Outcome o = Deploy({"--namespace", "feat", "--category", "feat=5", "--create", "--dry-run"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, Counts(3, 2, 1, 0));
  bool followed = false;
  for (const RecordedRequest& r : forum.Requests()) {
    EXPECT_EQ(r.method, "GET") << r.target;
    followed = followed || r.target == "/api/v3/plugins/lanthorn-wiki/namespace/5/pages?limit=80&after=c1";
  }
  EXPECT_TRUE(followed);
  EXPECT_FALSE(base::Stat(dir("build/topdata/wiki/.wiki_deploy_manifest.json")));

  WritePages("site/pages");
  o = Deploy({"--namespace", "feat", "--category", "feat=5", "--create", "--dry-run", "--source-dir", "site/pages"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, Counts(3, 2, 1, 0, 0, 0, 0, 0, {}, "site/.wiki_deploy_manifest.json"));
}

TEST_F(WikiDeployCLI, DeployRecoversCreatesAdoptsAndSkipsOnRerun) {
  Outcome o = Deploy({"--namespace", "feat", "--category", "feat=5", "--create", "--version", "v9"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, Counts(3, 1, 2, 0));
  const std::vector<std::string> writes = Writes(forum);
  EXPECT_EQ(writes, (std::vector<std::string>{
                        "POST /api/v3/topics",  // cleave: refused
                        "PUT /api/v3/plugins/lanthorn-wiki/edit-lock", "PUT /api/v3/posts/2",  // cleave recovered
                        "POST /api/v3/topics",                                                  // ox
                        "PUT /api/v3/plugins/lanthorn-wiki/edit-lock", "PUT /api/v3/posts/1",  // power attack
                    }));
  bool searched = false;
  for (const RecordedRequest& r : forum.Requests()) {
    searched = searched || r.target == "/api/v3/plugins/lanthorn-wiki/namespace/5/pages?limit=80&q=cleave";
  }
  EXPECT_TRUE(searched);
  const auto ox = forum.Topic(4);
  ASSERT_TRUE(ox);
  EXPECT_EQ(ox->title, "Feats: Ox");
  EXPECT_EQ(ox->content, Page("ox.html"));
  EXPECT_EQ(ox->note, "Auto-generated from native builder (v9)");
  // Updated posts keep what was written on the forum by hand.
  const std::string pa = forum.Topic(powerAttack)->content;
  EXPECT_NE(pa.find("<p>Forum tips.</p>"), std::string::npos);
  EXPECT_NE(pa.find("Trade accuracy."), std::string::npos);
  EXPECT_NE(forum.Topic(cleave)->content.find("<p>Cleave notes.</p>"), std::string::npos);

  const auto entry = [&](const std::string& file, int64_t tid, const std::string& title, const std::string& topic) {
    const std::string hash = topdata::computeManagedHash(Page(file));
    return "    \"feat:" + file.substr(0, file.size() - 5) + "\": {\n      \"hash\": \"" + hash +
           "\",\n      \"remote_hash\": \"" + topdata::computeManagedHash(forum.Topic(tid)->content) +
           "\",\n      \"last_seen_hash\": \"" + hash + "\",\n      \"title\": \"" + title +
           "\",\n      \"topic_title\": \"" + topic +
           "\",\n      \"namespace\": \"feat\",\n      \"source_content_synced\": true,\n      \"tid\": " +
           std::to_string(tid) + ",\n      \"pid\": " + std::to_string(tid) + ",\n      \"cid\": 5\n    }";
  };
  const std::string manifest = Manifest();
  EXPECT_EQ(manifest, "{\n  \"version\": \"nodebb-v1\",\n  \"pages\": {\n" + entry("cleave.html", 2, "Cleave", "Cleave") +
                          ",\n" + entry("ox.html", 4, "Ox", "Feats: Ox") + ",\n" +
                          entry("power_attack.html", 1, "Power Attack", "Power Attack") + "\n  }\n}\n");

  // Again from the environment and the namespaces file: nothing to do.
  forum.ClearRequests();
  o = Run({"wiki", "deploy"}, Env());
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, Counts(3, 0, 0, 3));
  EXPECT_TRUE(forum.Requests().empty());
  EXPECT_EQ(Manifest(), manifest);

  auto env = Env();
  env["WIKI_CID_FEAT"] = "abc";
  o = Run({"wiki", "deploy"}, env);
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("topdata wiki namespace \"feat\" env WIKI_CID_FEAT has invalid cid \"abc\"\n"),
            std::string::npos);
}

TEST_F(WikiDeployCLI, DriftNeedsForce) {
  FirstDeploy();
  const std::string before = Manifest();
  dir.Write("build/topdata/wiki/pages/feat/ox.html", ManagedWikiPage("feat:ox", "<h1>Ox</h1>\n<p>Strong.</p>"));
  forum.EditPost(4, ManagedWikiPage("feat:ox", "<h1>Ox</h1>\n<p>Edited on the forum.</p>"));
  dir.Write("build/topdata/wiki/pages/feat/cleave.html",
            ManagedWikiPage("feat:cleave public_path=Feats/Cleave", "<h1>Great Cleave</h1>\n<p>Hit again.</p>", "<p></p>"));

  Outcome o = Run({"wiki", "deploy"}, Env());
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("remote managed wiki content drifted on 1 page(s) (feat:ox); rerun with --force to "
                       "overwrite\n"),
            std::string::npos)
      << o.err;
  EXPECT_TRUE(Writes(forum).empty());
  EXPECT_EQ(Manifest(), before);

  o = Run({"wiki", "deploy", "--dry-run"}, Env());
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, Counts(3, 0, 1, 1, 0, 0, 0, 1));
  EXPECT_TRUE(Writes(forum).empty());

  auto env = Env();
  env["GITHUB_REF_NAME"] = "rel-2";
  o = Run({"wiki", "deploy", "--force"}, env);
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, Counts(3, 0, 2, 1, 0, 0, 0, 1));
  EXPECT_EQ(Writes(forum), (std::vector<std::string>{
                               "PUT /api/v3/plugins/lanthorn-wiki/page/move {\"tid\":2,\"cid\":5,\"title\":\"Great Cleave\"}",
                               "PUT /api/v3/plugins/lanthorn-wiki/edit-lock", "PUT /api/v3/posts/2",
                               "PUT /api/v3/plugins/lanthorn-wiki/edit-lock", "PUT /api/v3/posts/4"}));
  EXPECT_EQ(forum.Topic(4)->content, Page("ox.html"));
  EXPECT_EQ(forum.Topic(4)->note, "Auto-generated from native builder (rel-2)");
  EXPECT_EQ(forum.Topic(cleave)->title, "Great Cleave");
}

TEST_F(WikiDeployCLI, StalePages) {
  FirstDeploy();
  ASSERT_EQ(::unlink(dir("build/topdata/wiki/pages/feat/power_attack.html").c_str()), 0);
  Outcome o = Run({"wiki", "deploy", "--stale-policy", " purge"}, Env());
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("wiki stale policy \" purge\" is not supported\n"), std::string::npos);

  auto env = Env();
  env["NODEBB_API_ENDPOINT"] = forum.url() + "/";
  o = Run({"wiki", "deploy", "--stale-policy", "archive"}, env);
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, Counts(2, 0, 0, 2, 1, 1));
  const std::string archived = topdata::renderArchivedWikiPage("feat:power_attack", "Power Attack");
  // The archive replaces the managed region; the forum's tips stay.
  const std::string held = forum.Topic(powerAttack)->content;
  EXPECT_EQ(topdata::computeManagedHash(held), topdata::computeManagedHash(archived));
  EXPECT_NE(held.find("<p>Forum tips.</p>"), std::string::npos) << held;
  const std::string manifest = Manifest();
  EXPECT_NE(manifest.find("\"archived_hash\": \"" + topdata::computeManagedHash(archived) + "\""), std::string::npos);
  EXPECT_NE(manifest.find("\"stale\": true"), std::string::npos);

  forum.ClearRequests();
  o = Run({"wiki", "deploy", "--stale-policy", "purge"}, Env());
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, Counts(2, 0, 0, 2, 1, 0, 1));
  EXPECT_EQ(Writes(forum), (std::vector<std::string>{"PUT /api/v3/plugins/lanthorn-wiki/page/tombstone",
                                                     "DELETE /api/v3/plugins/lanthorn-wiki/page/hard-purge"}));
  EXPECT_FALSE(forum.Topic(powerAttack));
  EXPECT_EQ(Manifest().find("power_attack"), std::string::npos);
}

// Deploying one namespace never touches the pages of another: they are
// not stale, whatever the policy.
TEST_F(WikiDeployCLI, OnlyTheDeployedNamespacesCanBeStale) {
  FirstDeploy();
  const size_t topics = forum.Topics().size();
  Outcome o = Deploy({"--namespace", "spells", "--category", "spells=6", "--create", "--stale-policy", "purge"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, Counts(1, 1, 0, 0));
  EXPECT_EQ(Writes(forum), std::vector<std::string>{"POST /api/v3/topics"});
  EXPECT_EQ(forum.Topics().size(), topics + 1);
  const std::string manifest = Manifest();
  for (const std::string id : {"feat:cleave", "feat:ox", "feat:power_attack", "spells:fireball"}) {
    EXPECT_NE(manifest.find("\"" + id + "\""), std::string::npos) << id;
  }
  EXPECT_EQ(manifest.find("\"stale\""), std::string::npos);
}

// A deploy that fails midway leaves the manifest as it was; the rerun
// finds the pages already written in sync, not drifted.
TEST_F(WikiDeployCLI, ARerunAfterAFailedDeployIsNoDrift) {
  FirstDeploy();
  ReviseDeployedPages();
  const std::string before = Manifest();
  forum.Script("PUT", "/api/v3/posts/4", {{500, "boom"}});
  Outcome o = Run({"wiki", "deploy"}, Env());
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("deploy wiki page \"feat:ox\": update NodeBB post 4: NodeBB PUT /api/v3/posts/4 failed: HTTP "
                       "500: boom\n"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(Manifest(), before);
  EXPECT_NE(forum.Topic(cleave)->content.find("Revised."), std::string::npos);

  forum.Script("PUT", "/api/v3/posts/4", {{0}});
  o = Run({"wiki", "deploy"}, Env());
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, Counts(3, 0, 2, 1));
  for (int64_t tid : {cleave, int64_t{4}, powerAttack}) {
    EXPECT_NE(forum.Topic(tid)->content.find("Revised."), std::string::npos) << tid;
  }
}

// A forum that stores a page in markup of its own: the run writes every
// page, names that one and fails; the rerun sends nothing, warns, and
// succeeds.
TEST_F(WikiDeployCLI, AForumsOwnMarkupIsNamedOnceThenKept) {
  FirstDeploy();
  ReviseDeployedPages();
  std::string ox = Page("ox.html");
  ox.replace(ox.find("<p>Revised.</p>"), 15, "<p><b>Revised.</b></p>");
  dir.Write("build/topdata/wiki/pages/feat/ox.html", ox);
  forum.RewriteHTML(testkit::FakeHTMLRewrite::StrongForBold);
  Outcome o = Run({"wiki", "deploy"}, Env());
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("NodeBB stored 1 wiki page(s) in markup of its own (feat:ox): the text is as sent, the "
                       "markup is not; "),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("\nhint: look at these pages on the forum"), std::string::npos) << o.err;
  EXPECT_EQ(o.out, "");
  for (int64_t tid : {cleave, int64_t{4}, powerAttack}) {
    EXPECT_NE(forum.Topic(tid)->content.find("Revised."), std::string::npos) << tid;
  }
  EXPECT_NE(forum.Topic(4)->content.find("<strong>Revised.</strong>"), std::string::npos);

  forum.ClearRequests();
  o = Run({"wiki", "deploy"}, Env());
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, Counts(3, 0, 0, 3));
  EXPECT_TRUE(Writes(forum).empty());
  EXPECT_NE(o.err.find("warning: wiki page \"feat:ox\": NodeBB post "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find(" holds it in markup of the forum's own (the text as sent); nothing is sent for it while it is "
                       "unchanged\n"),
            std::string::npos)
      << o.err;
}

TEST_F(WikiDeployCLI, EndlessAnswersFailPromptly) {
  // A forum that answers a read or a write with a body without end: the
  // deploy stops at the answer limit on that request, tries it once, names
  // it, and leaves the manifest as it was.
  FirstDeploy();
  ReviseDeployedPages();
  const std::string before = Manifest();
  auto env = Env();
  env["NODEBB_MAX_RESPONSE_BYTES"] = "4096";
  const std::string chunk = "{\"pid\":" + std::string(1 << 10, ' ');
  const std::string read = "/api/v3/posts/" + std::to_string(forum.Topic(powerAttack)->pid);
  struct Case {
    std::string method, target, want;
  };
  const Case cases[] = {
      {"GET", read,
       "NodeBB GET " + read + " failed: response body exceeds 4096 bytes\nhint: the answer holds the post twice when "
       "the forum sends both its content and its source content; raise NODEBB_MAX_RESPONSE_BYTES above twice the "
       "post's size, or shorten the page\n"},
      {"PUT", "/api/v3/posts/4",
       "deploy wiki page \"feat:ox\": update NodeBB post 4: NodeBB PUT /api/v3/posts/4 failed: response body exceeds "
       "4096 bytes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    forum.ClearRequests();
    forum.Script(c.method, c.target, {{.status = 200, .body = chunk, .endless = true}});
    const Outcome o = Run({"wiki", "deploy"}, env);
    EXPECT_EQ(o.code, 1);
    EXPECT_TRUE(o.err.ends_with(c.want)) << o.err;
    EXPECT_EQ(forum.Count(c.method, c.target), 1u);
    EXPECT_EQ(Manifest(), before);
    forum.Script(c.method, c.target, {{0}});
  }
  // A limit that is no number of bytes is refused before any request.
  for (const std::string bad : {"0", "-5", "8MiB"}) {
    env["NODEBB_MAX_RESPONSE_BYTES"] = bad;
    forum.ClearRequests();
    const Outcome o = Run({"wiki", "deploy"}, env);
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("NODEBB_MAX_RESPONSE_BYTES must be a whole number of bytes above 0, not \"" + bad + "\""),
              std::string::npos)
        << o.err;
    EXPECT_EQ(forum.Requests().size(), 0u);
  }
}

TEST_F(WikiDeployCLI, ManagedNamespaceReset) {
  FirstDeploy();
  ASSERT_EQ(::unlink(dir("build/topdata/wiki/pages/feat/power_attack.html").c_str()), 0);
  Outcome o = Run({"wiki", "deploy", "--stale-policy", "purge"}, Env());
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string manifest = Manifest();

  o = Run({"wiki", "deploy", "--reset-managed-namespaces"}, Env());
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("wiki managed namespace reset requires --create so current generated pages can be "
                       "recreated\n"),
            std::string::npos);

  // Every topic of the category refuses: only the tombstones go out.
  for (int64_t tid : {cleave, home, int64_t{4}}) forum.RefuseDeletion(tid);
  forum.ClearRequests();
  o = Run({"wiki", "deploy", "--reset-managed-namespaces", "--create"}, Env());
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("NodeBB refused every managed namespace reset deletion in category 5 (3 topic(s)); check "
                       "that the deploy token has wiki purge privileges there\n"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(Writes(forum), std::vector<std::string>(3, "PUT /api/v3/plugins/lanthorn-wiki/page/tombstone"));
  EXPECT_EQ(Manifest(), manifest);

  // Two of four refuse.
  forum.RefuseDeletion(4, 0);
  const int64_t stray = forum.AddTopic({.cid = 5, .title = "Stray"});
  forum.ClearRequests();
  o = Run({"wiki", "deploy", "--reset-managed-namespaces", "--create"}, Env());
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, Counts(2, 1, 1, 0, 2, 0, 2, 0,
                          {{"namespace reset", "2 (unrecognized: 1)"},
                           {"  unrecognized pages were not written by this deployer; recreating them is not possible", ""},
                           {"  (unrecognized: not in the deploy manifest; this run creates its 1 local page(s) anew)",
                            ""},
                           {"  reset skipped: 2 (NodeBB refused deletion, e.g. the wiki home page)", ""}}));
  std::vector<std::string> tombstoned;
  for (const RecordedRequest& r : forum.Requests()) {
    if (r.path.ends_with("/tombstone")) tombstoned.push_back(r.body);
  }
  EXPECT_EQ(tombstoned, (std::vector<std::string>{"{\"tid\":2}", "{\"tid\":3}", "{\"tid\":4}",
                                                  "{\"tid\":" + std::to_string(stray) + "}"}));
  EXPECT_FALSE(forum.Topic(4));
  EXPECT_FALSE(forum.Topic(stray));
  const auto topics = forum.Topics();
  EXPECT_EQ(topics.back().title, "Feats: Ox");  // created anew
  EXPECT_EQ(topics.back().content, Page("ox.html"));
}

// A reset of one namespace forgets only that namespace's entries: the
// others keep their hashes, so a forum edit there is still drift.
TEST_F(WikiDeployCLI, ANamespaceResetKeepsTheOtherNamespaces) {
  FirstDeploy();
  Outcome o = Deploy({"--namespace", "spells", "--category", "spells=6", "--create"});
  ASSERT_EQ(o.code, 0) << o.err;
  const auto featEntries = [](const std::string& manifest) {
    const size_t from = manifest.find("\"feat:");
    return manifest.substr(from, manifest.find("\"spells:") - from);
  };
  const std::string before = featEntries(Manifest());

  o = Deploy({"--namespace", "spells", "--category", "spells=6", "--reset-managed-namespaces", "--create"});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string after = Manifest();
  EXPECT_EQ(featEntries(after), before);
  EXPECT_NE(after.find("\"spells:fireball\""), std::string::npos);

  dir.Write("build/topdata/wiki/pages/feat/ox.html", ManagedWikiPage("feat:ox", "<h1>Ox</h1>\n<p>Strong.</p>"));
  forum.EditPost(4, ManagedWikiPage("feat:ox", "<h1>Ox</h1>\n<p>Edited on the forum.</p>"));
  o = Deploy({"--namespace", "feat", "--category", "feat=5"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("remote managed wiki content drifted on 1 page(s) (feat:ox)"), std::string::npos) << o.err;
  EXPECT_NE(forum.Topic(4)->content.find("Edited on the forum."), std::string::npos);
}

// A deploy manifest named with --manifest that is not a file (a named pipe,
// a device, a directory, also through a link) is refused before anything is
// sent and stays as it was; a link is followed: the file it leads to is read
// and replaced, made when there is none yet (0666 less the umask), and the
// link stays.
TEST_F(WikiDeployCLI, ManifestsThatAreNotFiles) {
  const testkit::UmaskGuard umask(testkit::kOddOutputsUmask);
  // Inside the project: the manifest row shows it relative to the root.
  testkit::MakeOddOutputs(dir("outs"));
  const auto outs = [](const std::string& name) { return "outs/" + name; };
  const std::vector<std::string> deploy = {"--namespace", "feat", "--category", "feat=5", "--create", "--manifest"};
  const auto with = [&deploy](const std::string& manifest) {
    std::vector<std::string> args = deploy;
    args.push_back(manifest);
    return args;
  };
  for (const testkit::RefusedOutput& r : testkit::kRefusedOutputs) {
    const Outcome o = Deploy(with(outs(r.name)));
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "Loaded config: modbench.yaml\nread wiki deploy manifest " + outs(r.name) + ": " + outs(r.name) +
                         ": " + r.why + "\n");
    EXPECT_EQ(testkit::KindOf(dir(outs(r.name))), r.kind) << r.name;
  }
  EXPECT_EQ(testkit::Names(dir(outs("dir"))), std::vector<std::string>{});
  EXPECT_TRUE(forum.Requests().empty());
  // The first deploy through a link that leads nowhere yet makes the file;
  // the second, through another link to it, finds every page mapped.
  Outcome o = Deploy(with(outs("dangling")));
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, Counts(3, 1, 2, 0, 0, 0, 0, 0, {}, outs("dangling")));
  const std::string manifest = testkit::Slurp(dir(outs("made")));
  EXPECT_NE(manifest.find("\"feat:ox\""), std::string::npos) << manifest;
  EXPECT_EQ(testkit::PermOf(dir(outs("made"))), 0666 & ~testkit::kOddOutputsUmask);
  ASSERT_EQ(::unlink(dir(outs("target")).c_str()), 0);
  ASSERT_EQ(::symlink("made", dir(outs("target")).c_str()), 0);
  o = Deploy(with(outs("link")));
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, Counts(3, 0, 0, 3, 0, 0, 0, 0, {}, outs("link")));
  EXPECT_EQ(testkit::Slurp(dir(outs("made"))), manifest);
  for (const std::string link : {"dangling", "link", "target"}) {
    EXPECT_EQ(testkit::KindOf(dir(outs(link))), "link") << link;
  }
  EXPECT_EQ(testkit::Names(dir("outs")), (std::vector<std::string>{"dangling", "device", "dir", "fifo", "link", "made",
                                                                   "private", "target", "to-dir"}));
}

// A --manifest that is another file the deploy reads (the project
// configuration, the namespaces file, the page index, a page), by any name
// (a path through "..", a link, a hard link), is refused before anything is
// sent, naming both, and keeps its bytes.
TEST_F(WikiDeployCLI, AManifestThatIsAFileItReads) {
  const std::string index = "build/topdata/wiki/page-index.json";
  dir.Write(index, "{}\n");
  ASSERT_EQ(::link(dir("topdata/wiki/namespaces.yaml").c_str(), dir("ns.yaml").c_str()), 0);
  ASSERT_EQ(::symlink("build/topdata/wiki/pages/feat/ox.html", dir("ox.json").c_str()), 0);
  const std::string page = Page("ox.html");
  const std::string namespaces = testkit::Slurp(dir("topdata/wiki/namespaces.yaml"));
  struct Case {
    std::string manifest, err;
  } cases[] = {
      {"modbench.yaml", "output modbench.yaml is the project configuration " + root + "/modbench.yaml"},
      {"topdata/../modbench.yaml",
       "output topdata/../modbench.yaml is the project configuration " + root + "/modbench.yaml"},
      {"ns.yaml", "output ns.yaml is the wiki namespaces file " + root + "/topdata/wiki/namespaces.yaml"},
      {index, "output " + index + " is the wiki page index " + root + "/" + index},
      {"ox.json", "output ox.json is the wiki page " + root + "/build/topdata/wiki/pages/feat/ox.html"},
  };
  for (const Case& c : cases) {
    const Outcome o = Run({"wiki", "deploy", "--category", "feat=5", "--create", "--manifest", c.manifest}, Env());
    EXPECT_EQ(o.code, 1) << c.manifest;
    EXPECT_EQ(o.out, "") << c.manifest;
    EXPECT_EQ(o.err, "Loaded config: modbench.yaml\nwrite wiki deploy manifest: " + c.err + "\n") << c.manifest;
  }
  EXPECT_TRUE(forum.Requests().empty());
  EXPECT_EQ(testkit::Slurp(dir("modbench.yaml")), kProject);
  EXPECT_EQ(testkit::Slurp(dir("topdata/wiki/namespaces.yaml")), namespaces);
  EXPECT_EQ(testkit::Slurp(dir(index)), "{}\n");
  EXPECT_EQ(Page("ox.html"), page);
  // With the namespaces named on the command line the file is not read, but
  // it is no deploy manifest either: neither name is replaced.
  const Outcome o = Run({"wiki", "deploy", "--namespace", "feat", "--category", "feat=5", "--create", "--manifest",
                         "ns.yaml"},
                        Env());
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("wiki deploy manifest ns.yaml is no wiki deploy manifest ("), std::string::npos) << o.err;
  EXPECT_EQ(testkit::Slurp(dir("ns.yaml")), namespaces);
  EXPECT_EQ(testkit::Slurp(dir("topdata/wiki/namespaces.yaml")), namespaces);
}

// The default deploy manifest, which the program places in the build tree,
// is never written through a link: a link standing there is read as the
// previous manifest and then replaced by a regular file, what it led to
// untouched (as every build output replaces one); a directory there is
// refused before anything is sent.
TEST_F(WikiDeployCLI, TheDefaultManifestReplacesALink) {
  const std::string kept = "{\"version\": \"nodebb-v1\", \"pages\": {}}\n";
  dir.Write("kept.json", kept, 0600);
  const std::string path = "build/topdata/wiki/.wiki_deploy_manifest.json";
  ASSERT_TRUE(base::MkdirAll(dir(path)));
  Outcome o = Deploy({"--namespace", "feat", "--category", "feat=5", "--create"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "Loaded config: modbench.yaml\nread wiki deploy manifest " + root + "/" + path + ": " + root + "/" +
                       path + ": is a directory\n");
  EXPECT_TRUE(forum.Requests().empty());
  ASSERT_TRUE(base::RemoveAll(dir(path)));

  ASSERT_EQ(::symlink("../../../kept.json", dir(path).c_str()), 0);
  FirstDeploy();
  EXPECT_EQ(testkit::KindOf(dir(path)), "file");
  EXPECT_NE(Manifest().find("\"feat:ox\""), std::string::npos) << Manifest();
  EXPECT_EQ(testkit::Slurp(dir("kept.json")), kept);
  EXPECT_EQ(testkit::PermOf(dir("kept.json")), 0600);
  EXPECT_EQ(testkit::Names(dir("build/topdata/wiki")),
            (std::vector<std::string>{".wiki_deploy_manifest.json", "pages", "state.json"}));
}

TEST_F(WikiDeployCLI, ErrorsSendNothing) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string want;
    bool loaded = false;  // found once the project is loaded, not by the argument parse
  } cases[] = {
      {{"wiki", "deploy"}, {{"NODEBB_API_TOKEN", kToken}}, "NODEBB_API_ENDPOINT is required", true},
      {{"wiki", "deploy", "--endpoint", "http://127.0.0.1:9"}, {}, "NODEBB_API_TOKEN is required", true},
      {{"wiki", "deploy", "--username", "u"}, Env(),
       "DokuWiki deployment options are no longer supported; use NodeBB endpoint, token, and category mappings", true},
      {{"wiki", "deploy", "--category", "feat=0"}, Env(), "wiki category mapping \"feat=0\" has invalid cid"},
      {{"wiki", "deploy", "--category", "feat"}, Env(), "wiki category mapping \"feat\" must be namespace=cid"},
      {{"wiki", "deploy", "--category"}, Env(), "--category requires a namespace=cid value"},
      {{"wiki", "deploy", "--token="}, Env(), "--token requires a value"},
      {{"wiki", "deploy", "extra"}, Env(), "unknown deploy-wiki argument \"extra\""},
      {{"wiki", "deploy", "--tokn=s3cret"}, Env(), "unknown deploy-wiki argument \"--tokn=<set>\""},
      {{"wiki", "deploy"}, [&] {
         auto e = Env();
         e["NODEBB_WIKI_CATEGORIES"] = "feat=5,,spells=x";
         return e;
       }(),
       "wiki category mapping \"spells=x\" has invalid cid"},
  };
  // The first case goes through the program, the others run in-process.
  for (const Case& c : cases) {
    Outcome o = &c == cases ? Run(c.args, c.env) : RunHere(c.args, c.env);
    EXPECT_EQ(o.code, 1) << c.want;
    EXPECT_EQ(o.err, std::string(c.loaded ? "Loaded config: modbench.yaml\n" : "") + c.want + "\n");
    EXPECT_EQ(o.err.find("s3cret"), std::string::npos);
  }
  EXPECT_TRUE(forum.Requests().empty());

  // A wrong token, then an absent plugin: one request each.
  const std::string listing = "/api/v3/plugins/lanthorn-wiki/namespace/5/pages?limit=80";
  auto env = Env();
  env["NODEBB_API_TOKEN"] = "wrong";
  Outcome o = Run({"wiki", "deploy", "--create"}, env);
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("NodeBB GET " + listing + " failed: HTTP 401: Unauthorized\n"), std::string::npos) << o.err;
  EXPECT_EQ(forum.Requests().size(), 1u);
  forum.SetPluginAbsent(true);
  forum.ClearRequests();
  o = Run({"wiki", "deploy", "--create"}, Env());
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("NodeBB GET " + listing + " failed: HTTP 404: Not Found\n"), std::string::npos) << o.err;
  EXPECT_EQ(forum.Requests().size(), 1u);

  // A file where the pages directory belongs is refused before planning.
  TempDir other;
  other.Write("modbench.yaml", kProject);
  other.Write("build/topdata/wiki/pages", "a file");
  other.Write("topdata/keep", "");
  o = testkit::RunProgram({"wiki", "deploy", "--stale-policy", "purge"},
                          {.dir = other.path(), .setEnv = Env(), .unsetEnv = kDeployVars});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("is not a directory\n"), std::string::npos) << o.err;
  EXPECT_EQ(forum.Requests().size(), 1u);
}

TEST_F(WikiDeployCLI, CredentialsInNoMessage) {
  // A forum that echoes the request's headers in its refusal, and an
  // endpoint with a password that cannot be reached: neither the token nor
  // the password is printed.
  testkit::FakeHttpServer echo;
  echo.Handle([](const RecordedRequest& q) -> std::optional<testkit::FakeAnswer> {
    std::string body = "{\"error\":\"forbidden\",\"headers\":{";
    for (const auto& [name, value] : q.headers) body += "\"" + name + "\":\"" + value + "\",";
    body += "\"self\":\"http://admin:ECHOPASSWORD2@" + q.Header("Host").value_or("") + q.target + "\"}}";
    return testkit::FakeAnswer{403, body, {}};
  });
  const std::string port = std::to_string(echo.port());
  // A password with a blank makes an address no request can go to; its
  // refusal masks all of the user information all the same.
  for (const std::string& endpoint : {"http://admin:WIKIPASSWORD4@127.0.0.1:" + port,
                                      std::string("http://admin:WIKIPASSWORD4@127.0.0.1:99999"),
                                      "http://admin:WIKI PASSWORD4@127.0.0.1:" + port}) {
    auto env = Env();
    env["NODEBB_API_ENDPOINT"] = endpoint;
    env["NODEBB_API_TOKEN"] = "SECRETTOKEN5";
    const Outcome o = Run({"wiki", "deploy", "--create"}, env);
    EXPECT_EQ(o.code, 1);
    for (const char* secret : {"SECRETTOKEN5", "PASSWORD4", "ECHOPASSWORD2"}) {
      EXPECT_EQ((o.out + o.err).find(secret), std::string::npos) << secret << " in:\n" << o.err;
    }
    EXPECT_NE(o.err.find("<set>"), std::string::npos) << o.err;
  }
  EXPECT_EQ(echo.Requests().size(), 1u);
  EXPECT_TRUE(forum.Requests().empty());
}

// Hand-written pages in the seven managed namespaces, each created as one
// topic in its namespace's category, then left alone.
TEST(WikiDeployEndToEnd, EveryManagedNamespace) {
  TempDir dir;
  dir.Write("modbench.yaml", kProject);
  dir.Write("topdata/keep", "");
  const std::vector<std::string> namespaces = {"classes", "feat", "itemtypes", "races", "skills", "spells", "meta"};
  std::map<std::string, std::string> files;  // page id -> content
  std::string categories;
  for (size_t i = 0; i < namespaces.size(); ++i) {
    const std::string& ns = namespaces[i];
    categories += ns + "=" + std::to_string(11 + i) + ",";
    for (const std::string leaf : {"alpha", "beta_gamma"}) {
      const std::string id = ns + ":" + leaf;
      files[id] = ManagedWikiPage(id, "<h1>" + ns + " " + leaf + "</h1>\n<p>Body of " + id + ".</p>");
      dir.Write("build/topdata/wiki/pages/" + ns + "/" + leaf + ".html", files[id]);
    }
  }
  files["feat:group:nested"] = ManagedWikiPage("feat:group:nested", "<h1>Nested Entry</h1>");
  dir.Write("build/topdata/wiki/pages/feat/group/nested.html", files["feat:group:nested"]);
  dir.Write("build/topdata/wiki/state.json", kWikiState);
  testkit::FakeNodeBB forum(true);
  const std::map<std::string, std::string> env = {
      {"NODEBB_API_ENDPOINT", forum.url()}, {"NODEBB_API_TOKEN", kToken}, {"NODEBB_WIKI_CATEGORIES", categories}};
  const auto run = [&] {
    return testkit::RunProgram({"wiki", "deploy", "--create"}, {.dir = dir.path(), .setEnv = env, .unsetEnv = kDeployVars});
  };
  Outcome o = run();
  ASSERT_EQ(o.code, 0) << o.err;
  const int n = static_cast<int>(files.size());
  EXPECT_EQ(o.out, Counts(n, n, 0, 0));
  const auto topics = forum.Topics();
  ASSERT_EQ(topics.size(), files.size());
  std::map<std::string, int64_t> seen;
  for (const auto& t : topics) {
    const std::string id = topdata::extractWikiPageID(t.content);
    ASSERT_TRUE(files.contains(id)) << t.content;
    EXPECT_EQ(t.content, files[id]);
    const std::string ns = id.substr(0, id.find(':'));
    const auto at = std::find(namespaces.begin(), namespaces.end(), ns) - namespaces.begin();
    EXPECT_EQ(t.cid, 11 + at) << id;
    ++seen[id];
  }
  EXPECT_EQ(seen.size(), files.size());
  forum.ClearRequests();
  o = run();
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, Counts(n, 0, 0, n));
  EXPECT_TRUE(forum.Requests().empty());
}

}  // namespace
}  // namespace kilncraft::app
