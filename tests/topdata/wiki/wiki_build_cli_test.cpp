// `kilncraft wiki build` and `topdata build --wiki` through the built program.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../driver/project_fixture.hpp"
#include "base/duration.hpp"
#include "kit/fake_nodebb.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::topdata {
namespace {

namespace fs = std::filesystem;
using base::kSecond;
using testing::kPast;
using testing::MTime;
using testing::SetMTime;
using testing::TopdataProject;
using testkit::Outcome;
using testkit::Slurp;

const std::string kHash = "63ad1c1cb877527b14337284cdb8dc1825fe35576709ee07ffb0442057bbb7da";
const std::string kTop =
    "<!-- dkh-topdata-wiki:manual:start id=\"user_top\" -->\n<p></p>\n<!-- dkh-topdata-wiki:manual:end id=\"user_top\" -->\n";
const std::string kBottom =
    "<!-- dkh-topdata-wiki:manual:start id=\"user_bottom\" -->\n<p></p>\n"
    "<!-- dkh-topdata-wiki:manual:end id=\"user_bottom\" -->\n";

std::string block(int pages, std::string_view status) {
  return "Build Wiki ----------\nproject: Demo\nwiki output: build/topdata/wiki/pages\nwiki pages: " +
         std::to_string(pages) + "\nwiki status: " + std::string(status) + "\n";
}

struct WikiBuildCLIProject {
  TopdataProject p;
  explicit WikiBuildCLIProject(const std::string& extra = "")
      : p("module: {name: Demo, resref: demo}\ntopdata: {source: topdata" + extra + "}\n") {
    p.Put("base_dialog.json", R"({"entries":{}})");
    p.Put("data/skills/base.json",
          R"({"columns":["Label","Name","Description","HideFromLevelUp"],"rows":[)"
          R"({"key":"skills:hide","Label":"Hide","Name":{"text":"Hide"},"Description":{"text":"Sneak about & hide."}},)"
          R"({"key":"skills:spot","Label":"Spot","Name":{"text":"Spot & Listen"},"Description":{"text":"Notice things."}},)"
          R"({"key":"skills:zz_hidden","Label":"ZZ","Name":{"text":"ZZ"},"Description":{"text":"z"},"HideFromLevelUp":1}]})");
  }
  Outcome run(const std::vector<std::string>& args) const {
    return testkit::RunProgram(args, {.dir = p.path(),
                                      .setEnv = {{"DKH_TOOLS_TTY_MODE", "off"}},
                                      .unsetEnv = {"KILNCRAFT_SKIP_LFS"}});
  }
  std::string page(const std::string& rel) const { return Slurp(p.Out("wiki/pages/" + rel)); }
  // Every file below the wiki root with its bytes and time.
  std::map<std::string, std::pair<std::string, int64_t>> snapshot() const {
    std::map<std::string, std::pair<std::string, int64_t>> out;
    for (const auto& e : fs::recursive_directory_iterator(p.Out("wiki"))) {
      if (e.is_regular_file()) out[e.path().string()] = {Slurp(e.path().string()), MTime(e.path().string())};
    }
    return out;
  }
  void ageWikiOutputs() const {
    for (const auto& e : fs::recursive_directory_iterator(p.Out("wiki"))) {
      if (e.is_regular_file()) SetMTime(e.path().string(), kPast + 50 * kSecond);
    }
  }
};

TEST(WikiBuildCLI, BuildsSkipsAndForces) {
  WikiBuildCLIProject c;
  Outcome early = c.run({"wiki", "build"});
  EXPECT_EQ(early.code, 1);
  EXPECT_NE(early.err.find("topdata build output missing: run kilncraft topdata build first"), std::string::npos)
      << early.err;

  Outcome compiled = c.run({"topdata", "build"});
  ASSERT_EQ(compiled.code, 0) << compiled.err;
  Outcome built = c.run({"wiki", "build"});
  ASSERT_EQ(built.code, 0) << built.err;
  EXPECT_EQ(built.out, block(34, "generated"));
  EXPECT_EQ(c.page("skills/Hide.html"),
            "<!-- dkh-topdata-wiki:page=skills:hide -->\n"
            "<!-- dkh-topdata-wiki:managed:start hash=\"sha256:" + kHash + "\" -->\n<h1>Hide</h1>\n" + kTop +
                "<p class=\"wiki-callout wiki-callout--status\">This skill is unchanged from vanilla.</p>\n"
                "<p>Sneak about &amp; hide.</p>\n<!-- dkh-topdata-wiki:managed:end -->\n" + kBottom);

  const std::string index = Slurp(c.p.Out("wiki/page-index.json"));
  EXPECT_NE(index.find("    {\n      \"page_id\": \"skills:hide\",\n      \"namespace\": \"skills\",\n"
                       "      \"source_dataset\": \"skills\",\n      \"source_key\": \"skills:hide\",\n"
                       "      \"title\": \"Hide\",\n      \"public_path\": \"Skills/Hide\",\n      \"hash\": \"" +
                       kHash +
                       "\",\n      \"output_path\": \"pages/skills/Hide.html\",\n"
                       "      \"edit_policy\": \"preserve_manual_sections\",\n      \"stale_policy\": \"report\"\n    }"),
            std::string::npos)
      << index;
  EXPECT_NE(index.find("\"page_id\": \"meta:wikistatus\",\n      \"namespace\": \"meta\",\n"
                       "      \"source_dataset\": \"meta\",\n      \"source_key\": \"meta:wikistatus\",\n"
                       "      \"title\": \"Wiki Status\",\n      \"public_path\": \"Meta/Wiki_Status\","),
            std::string::npos);
  EXPECT_NE(index.find("\"title\": \"Spot \\u0026 Listen\""), std::string::npos);
  EXPECT_LT(index.find("\"meta:wikistatus\""), index.find("\"skills:hide\""));
  EXPECT_LT(index.find("\"skills:hide\""), index.find("\"skills:spot\""));
  const std::string state = Slurp(c.p.Out("wiki/state.json"));
  EXPECT_TRUE(state.starts_with("{\n  \"version\": \"nodebb-tiptap-html-v3\",\n  \"digest\": \"")) << state;
  EXPECT_TRUE(state.ends_with("\",\n  \"pages\": 34\n}\n")) << state;

  // Unchanged: skipped and nothing rewritten.
  c.ageWikiOutputs();
  const auto before = c.snapshot();
  Outcome again = c.run({"wiki", "build"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, block(34, "skipped"));
  EXPECT_EQ(c.snapshot(), before);

  // Forced: the same bytes.
  Outcome forced = c.run({"wiki", "build", "--force", "--debug"});
  ASSERT_EQ(forced.code, 0) << forced.err;
  EXPECT_NE(forced.out.find("[debug] Building native wiki pages...\n" + block(34, "generated")), std::string::npos)
      << forced.out;
  auto after = c.snapshot();
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [path, file] : before) EXPECT_EQ(after[path].first, file.first) << path;

  // The compile with --wiki reuses the pages it finds current.
  Outcome pkg = c.run({"topdata", "build", "--wiki", "--force"});
  ASSERT_EQ(pkg.code, 0) << pkg.err;
  EXPECT_TRUE(pkg.out.ends_with("wiki output: build/topdata/wiki/pages\nwiki pages: 34\nwiki status: skipped\n"))
      << pkg.out;

  for (const auto& [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"wiki", "build", "--bogus"}, "unknown build-wiki argument \"--bogus\""},
           {{"wiki", "build", "--force", "--help"}, "usage: build-wiki [--force]"},
           {{"wiki", "build", "--force=1"}, "unknown build-wiki argument \"--force=1\""},
       }) {
    Outcome o = c.run(args);
    EXPECT_EQ(o.code, 1) << err;
    EXPECT_NE(o.err.find(err), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
}

// A forced build of the bundled example at an open-file limit of 20: a
// build holds a few folders at once, however many pages it reads, writes
// and removes, and the same pages come out.
TEST(WikiBuildCLI, AForcedBuildOfTheExampleAtTwentyOpenFiles) {
  testkit::TempDir dir;
  std::error_code ec;
  fs::copy(testkit::SourceDir() + "/examples/duskhollow-mini", dir.path(), fs::copy_options::recursive, ec);
  ASSERT_FALSE(ec) << ec.message();
  const testkit::RunOptions opts{.dir = dir.path(), .setEnv = {{"DKH_TOOLS_TTY_MODE", "off"}}};
  const Outcome built = testkit::RunProgram({"topdata", "build", "--wiki"}, opts);
  ASSERT_EQ(built.code, 0) << built.err;
  const std::string pages = dir("build/topdata/wiki/pages");
  const auto before = testkit::treeSnapshot(pages);
  const Outcome forced = testkit::Run(
      {"/bin/sh", "-c", "ulimit -n 20 && exec \"$@\"", "sh", testkit::ProgramPath(), "wiki", "build", "--force"}, opts);
  ASSERT_EQ(forced.code, 0) << forced.err;
  EXPECT_TRUE(forced.out.ends_with("wiki status: generated\n")) << forced.out;
  EXPECT_EQ(testkit::treeChanges(before, testkit::treeSnapshot(pages)), "");
}

// A wiki build that fails leaves the pages it would have replaced, so a
// deploy right after it has nothing to do on the forum; and a deploy never
// purges a namespace whose pages are all missing.
TEST(WikiBuildCLI, AFailedBuildNeverEmptiesTheForum) {
  WikiBuildCLIProject c;
  testkit::FakeNodeBB forum(true);
  ASSERT_EQ(c.run({"topdata", "build"}).code, 0);
  ASSERT_EQ(c.run({"wiki", "build"}).code, 0);
  const std::vector<std::string> deploy = {"wiki",       "deploy",   "--endpoint",     forum.url(), "--token",
                                           "t",          "--create", "--namespace",    "skills",    "--category",
                                           "skills=5",   "--stale-policy", "purge"};
  Outcome o = c.run(deploy);
  ASSERT_EQ(o.code, 0) << o.err;
  ASSERT_EQ(forum.Topics().size(), 2u);
  const std::string manifestPath = c.p.Out("wiki/.wiki_deploy_manifest.json");
  const std::string manifest = Slurp(manifestPath);

  c.p.Put("wiki/templates/pages/skills.html", "{{ nosuch }}");
  o = c.run({"wiki", "build"});
  ASSERT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("missing field \"nosuch\""), std::string::npos) << o.err;
  forum.ClearRequests();
  o = c.run(deploy);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(forum.Requests().empty());
  EXPECT_EQ(Slurp(manifestPath), manifest);

  // The namespace's pages gone from disk: nothing is purged.
  fs::remove_all(c.p.Out("wiki/pages/skills"));
  o = c.run(deploy);
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("wiki namespace \"skills\" has no local pages but the deploy manifest maps 2; refusing to "
                       "purge them (rebuild the wiki first)\n"),
            std::string::npos)
      << o.err;
  EXPECT_TRUE(forum.Requests().empty());
  EXPECT_EQ(Slurp(manifestPath), manifest);
  EXPECT_EQ(forum.Topics().size(), 2u);

  // A good rebuild deploys again.
  c.p.Put("wiki/templates/pages/skills.html", "<p>{{ Label }} rebuilt</p>");
  ASSERT_EQ(c.run({"wiki", "build"}).code, 0);
  o = c.run(deploy);
  ASSERT_EQ(o.code, 0) << o.err;
  for (const auto& t : forum.Topics()) EXPECT_NE(t.content.find(" rebuilt</p>"), std::string::npos) << t.content;
}

// Topdata text is text: a link span from data links, but nothing inside it
// becomes markup. And a class-style alignment cell authored as a decimal
// text reads as that number.
TEST(WikiBuildCLI, DataTextNeverBecomesMarkup) {
  WikiBuildCLIProject c;
  c.p.Put("data/skills/base.json",
          R"({"columns":["Label","Name","Description","KeyAbility","Align"],"rows":[)"
          R"({"key":"skills:hide","Label":"Hide","Name":{"text":"Hide"},"Description":{"text":"Sneak."},)"
          R"("KeyAbility":"[[x|<img src=x onerror=alert(5)>]]","Align":"10"}]})");
  ASSERT_EQ(c.run({"topdata", "build"}).code, 0);
  Outcome o = c.run({"wiki", "build"});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string hide = c.page("skills/Hide.html");
  EXPECT_NE(hide.find("<td>[[x|&lt;img src=x onerror=alert(5)&gt;]]</td>"), std::string::npos) << hide;
  EXPECT_EQ(hide.find("<img"), std::string::npos) << hide;

  c.p.Put("wiki/templates/pages/skills.html", "<p>{{ Align | alignments }}</p>\n{{ KeyAbility | wiki }}\n");
  o = c.run({"wiki", "build"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(c.page("skills/Hide.html").find("<p>Lawful Good</p>\n[[x|&lt;img src=x onerror=alert(5)&gt;]]\n"),
            std::string::npos)
      << c.page("skills/Hide.html");
}

// An object has no text an author meant: handed to a filter that writes
// text, it fails the build, naming the template, the page and the
// expression, instead of a dump of the object on the page.
TEST(WikiBuildCLI, AnObjectIsNoText) {
  WikiBuildCLIProject c;
  c.p.Put("data/skills/base.json",
          R"({"columns":["Label","Name","Description"],"rows":[)"
          R"({"key":"skills:hide","Label":"Hide","Name":{"text":"Hide"},"Description":{"tlk":{"text":"Text 0"}}}]})");
  ASSERT_EQ(c.run({"topdata", "build"}).code, 0);
  const std::string tmpl = c.p.Put("wiki/templates/pages/skills.html", "<p>{{ Description | wiki }}</p>\n");
  Outcome o = c.run({"wiki", "build"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("render wiki template " + tmpl + " for skills:hide expression \"Description | wiki\": filter "
                       "\"wiki\" needs text, but the value is an object\n"),
            std::string::npos)
      << o.err;
  EXPECT_FALSE(fs::exists(c.p.Out("wiki/pages/skills/Hide.html")));
}

TEST(WikiBuildCLI, TemplatesAndSettings) {
  WikiBuildCLIProject c;
  ASSERT_EQ(c.run({"topdata", "build"}).code, 0);
  ASSERT_EQ(c.run({"wiki", "build"}).code, 0);
  const std::string tmpl = c.p.Put("wiki/templates/pages/skills.html",
                                   "<h1>{{ title }}</h1>\n"
                                   "<p>{{page_id}} is {{status}}: {{Label}}, {{field:KeyAbility|default=n/a}}</p>\n"
                                   "{{UserBottomSection}}\n<p>{{Description}}</p>{{section:nothing}}\n");
  Outcome o = c.run({"wiki", "build"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, block(34, "generated"));
  const std::string hide = c.page("skills/Hide.html");
  EXPECT_NE(hide.find("<h1>Hide</h1>\n<p>skills:hide is vanilla: Hide, n/a</p>\n" + kBottom +
                      "<p>Sneak about &amp; hide.</p>\n<!-- dkh-topdata-wiki:managed:end -->\n" + kTop),
            std::string::npos)
      << hide;

  c.p.Put("wiki/templates/pages/skills.html", "");
  c.p.Put("wiki/templates/pages/default.html", "<p>D {{title}}</p>");
  ASSERT_EQ(c.run({"wiki", "build"}).code, 0);
  EXPECT_NE(c.page("skills/Hide.html").find("-->\n<p>D Hide</p>\n<!--"), std::string::npos);

  const std::string pages = c.p.Out("wiki/pages/");
  struct Case {
    std::string text, err;
  } cases[] = {
      {"{{title", "render wiki template " + tmpl + " for skills:hide: unclosed placeholder"},
      {"{{UserTopSection}}{{UserTopSection}}",
       "render wiki template " + tmpl + " for skills:hide: duplicate preserved section \"user_top\""},
      {"{{Nope}}", "render wiki template " + tmpl + " for skills:hide: missing field \"Nope\""},
      {"{{/if}}", "render wiki template " + tmpl + " for skills:hide: unexpected {{/if}}"},
      {"{{#each nothing}}x{{/each}}", "render wiki template " + tmpl + " for skills:hide: missing wiki data provider "
                                      "\"nothing\" in " + c.p.Source("wiki/data.yaml")},
      {"{{ Name | Lower }}", "render wiki template " + tmpl + " for skills:hide: unknown filter \"Lower\""},
  };
  for (const auto& k : cases) {
    c.p.Put("wiki/templates/pages/skills.html", k.text);
    Outcome bad = c.run({"wiki", "build"});
    EXPECT_EQ(bad.code, 1) << k.text;
    EXPECT_NE(bad.err.find(k.err + "\n"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.out, "") << k.text;
  }
}

// Project settings are not wiki sources: only --force applies them.
TEST(WikiBuildCLI, StatusPagesSetting) {
  WikiBuildCLIProject c;
  ASSERT_EQ(c.run({"topdata", "build"}).code, 0);
  ASSERT_EQ(c.run({"wiki", "build"}).code, 0);
  c.p.Write("modbench.yaml",
            "module: {name: Demo, resref: demo}\ntopdata: {source: topdata, wiki: {status_pages: false}}\n");
  Outcome o = c.run({"wiki", "build"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, block(34, "skipped"));
  o = c.run({"wiki", "build", "--force"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, block(2, "generated"));
  EXPECT_FALSE(fs::exists(c.p.Out("wiki/pages/meta")));
}

// A template newer than the wiki state makes the compile rebuild the pages,
// although every JSON source is older.
TEST(WikiBuildCLI, CompileRebuildsAfterAnEditedTemplate) {
  WikiBuildCLIProject c;
  ASSERT_EQ(c.run({"topdata", "build", "--wiki"}).code, 0);
  for (const auto& e : fs::recursive_directory_iterator(c.p.Source(""))) {
    if (e.is_regular_file()) SetMTime(e.path().string(), kPast);
  }
  SetMTime(c.p.Out("wiki/state.json"), kPast + 10 * kSecond);
  const std::string tmpl = c.p.Put("wiki/templates/pages/skills.html", "<p>new {{title}}</p>");
  SetMTime(tmpl, kPast + 20 * kSecond);
  Outcome o = c.run({"topdata", "build", "--wiki", "--force"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(o.out.ends_with("wiki pages: 34\nwiki status: generated\n")) << o.out;
  EXPECT_NE(c.page("skills/Hide.html").find("<p>new Hide</p>"), std::string::npos);
}

}  // namespace
}  // namespace kilncraft::topdata
