// The wiki build driver over topdata sources (no compile needed).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../driver/project_fixture.hpp"
#include "base/fileio.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "kit/kit.hpp"
#include "topdata/driver/driver.hpp"
#include "topdata/wiki/internal/outputs.hpp"
#include "topdata/wiki/internal/preserve.hpp"
#include "topdata/wiki/wiki.hpp"

namespace kilncraft::topdata {
namespace {

namespace fs = std::filesystem;
using testing::kPast;
using testing::Lines;
using testing::MTime;
using testing::SetMTime;
using testing::TopdataProject;
using testing::TopdataYAML;
using testkit::Slurp;

const char* kSkills =
    R"({"columns":["Label","Name","Description","HideFromLevelUp"],"rows":[)"
    R"({"key":"skills:hide","Label":"Hide","Name":{"text":"Hide"},"Description":{"text":"Sneak about & hide."}},)"
    R"({"key":"skills:spot","Label":"Spot","Name":{"text":"Spot & Listen"},"Description":{"text":"Notice things."}},)"
    R"({"key":"skills:zz_hidden","Label":"ZZ","Name":{"text":"ZZ"},"Description":{"text":"x"},"HideFromLevelUp":1}]})";

// A page as the wiki build writes one, at the path its id gives.
std::string builtPage(const std::string& id) {
  return renderNodeBBManagedHTML(id, "<p>old</p>", defaultWikiManualSections());
}

// A page with the build's markers at the top and a made-up hash.
std::string managedPage(const std::string& id) {
  return "<!-- dkh-topdata-wiki:page=" + id + " -->\n<!-- dkh-topdata-wiki:managed:start hash=\"sha256:0\" -->\n" +
         "<p>old</p>\n<!-- dkh-topdata-wiki:managed:end -->\n";
}

struct WikiBuildProject : TopdataProject {
  explicit WikiBuildProject(const std::string& extra = "") : TopdataProject(TopdataYAML("topdata", extra)) {
    Put("base_dialog.json", R"({"entries":{}})");
    Put("data/skills/base.json", kSkills);
  }
  base::Result<WikiBuildResult> build(bool force = false, Lines* lines = nullptr) const {
    return buildWiki(Load(), force, lines != nullptr ? lines->func() : ProgressFunc{});
  }
  std::string pages(const std::string& rel = "") const { return Out("wiki/pages" + (rel.empty() ? "" : "/" + rel)); }
  // Every file below the wiki root with its bytes.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    if (!fs::exists(Out("wiki"))) return out;
    for (const auto& e : fs::recursive_directory_iterator(Out("wiki"))) {
      if (e.is_regular_file()) out[e.path().string()] = Slurp(e.path().string());
    }
    return out;
  }
};

TEST(BuildWiki, GeneratesSkipsAndForces) {
  WikiBuildProject p;
  Lines lines;
  auto r = p.build(false, &lines);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->PagesDir, p.pages());
  EXPECT_EQ(r->Pages, 34);  // two skills and 32 status pages
  EXPECT_EQ(r->Status, "generated");
  EXPECT_EQ(r->Digest.size(), 64u);
  EXPECT_EQ(lines.lines, (std::vector<std::string>{"Building native wiki pages..."}));
  EXPECT_TRUE(fs::exists(p.pages("skills/Hide.html")));
  EXPECT_TRUE(fs::exists(p.pages("skills/Spot_Listen.html")));
  EXPECT_FALSE(fs::exists(p.pages("skills/ZZ.html")));
  EXPECT_EQ(Slurp(p.Out("wiki/state.json")),
            "{\n  \"version\": \"nodebb-tiptap-html-v3\",\n  \"digest\": \"" + r->Digest + "\",\n  \"pages\": 34\n}\n");

  // Unchanged: skipped, nothing written, no progress.
  const auto before = p.snapshot();
  SetMTime(p.pages("skills/Hide.html"), kPast);
  Lines quiet;
  auto again = p.build(false, &quiet);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->Status, "skipped");
  EXPECT_EQ(again->Pages, 34);
  EXPECT_EQ(again->Digest, r->Digest);
  EXPECT_TRUE(quiet.lines.empty());
  EXPECT_EQ(MTime(p.pages("skills/Hide.html")), kPast);

  // Forced: the same bytes again.
  auto forced = p.build(true);
  ASSERT_TRUE(forced) << forced.error().text();
  EXPECT_EQ(forced->Status, "generated");
  EXPECT_EQ(p.snapshot(), before);

  // A page of the build's gone makes the count differ: built again.
  fs::remove(p.pages("skills/Hide.html"));
  auto rebuilt = p.build();
  ASSERT_TRUE(rebuilt) << rebuilt.error().text();
  EXPECT_EQ(rebuilt->Status, "generated");
  EXPECT_EQ(p.snapshot(), before);

  // A page file the page index does not list, markers and all, is none of
  // the build's: refused by name and kept.
  p.Write("build/topdata/wiki/pages/stray.HTML", managedPage("skills:stray"));
  auto stray = p.build();
  ASSERT_FALSE(stray);
  EXPECT_TRUE(stray.error().text().starts_with("clean wiki output: refusing to remove " + p.pages() +
                                               " (topdata.wiki.pages_dir): it holds " + p.pages("stray.HTML") +
                                               ", which is not a page the wiki build wrote\nhint: "))
      << stray.error().text();
  EXPECT_TRUE(fs::exists(p.pages("stray.HTML")));
}

TEST(BuildWiki, WithoutStatusPages) {
  WikiBuildProject p("  wiki:\n    status_pages: false\n");
  auto r = p.build();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Pages, 2);
  EXPECT_FALSE(fs::exists(p.pages("meta")));
  const std::string index = Slurp(p.Out("wiki/page-index.json"));
  EXPECT_EQ(index.find("meta:"), std::string::npos) << index;
}

TEST(BuildWiki, DuplicateOutputPathNamesBothPages) {
  WikiBuildProject p;
  p.Put("data/skills/base.json",
        R"({"columns":["Name","Description"],"rows":[{"key":"skills:hide","Name":"Hide","Description":"d"},)"
        R"({"key":"skills:hide2","Name":"Hide!","Description":"d"}]})");
  auto r = p.build();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "duplicate wiki page output path \"skills/Hide.html\" for skills:hide and skills:hide2");
}

// Inputs are checked before anything is removed: a refusal leaves the
// pages, the index and the state as they were.
TEST(BuildWiki, RefusedInputsLeaveThePagesAlone) {
  WikiBuildProject p;
  ASSERT_TRUE(p.build());
  const auto before = p.snapshot();
  const std::string wiki = p.Source("wiki/");
  struct Case {
    std::string file, text, err;
  } cases[] = {
      {"tables.yaml", "tables:\n  t: {columns: [{key: A}]}\n",
       "wiki table definitions " + wiki + "tables.yaml: table t missing source"},
      {"data.yaml", "providers: {p: {source: bogus}}\n",
       "wiki data providers " + wiki + "data.yaml: provider p has unknown source \"bogus\""},
      {"visibility.yaml", "datasets: {Feat: {}}\n",
       "wiki visibility definitions " + wiki + "visibility.yaml: unknown dataset \"Feat\""},
      {"wiki.yaml", "page_paths:\n  slug_overrides: [{page_id: a, slug: b}]\n",
       "parse wiki page paths " + wiki +
           "wiki.yaml: page_paths.slug_overrides is retired; generated public wiki paths are title-derived"},
      {"manual-sections/default.yaml", "manual_sections: [{id: \"a&b\"}]\n",
       "wiki manual section id \"a&b\" may not contain & ' < > or \""},
  };
  for (const auto& c : cases) {
    const std::string path = p.Put("wiki/" + c.file, c.text);
    auto r = p.build(true);
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error().text(), c.err);
    EXPECT_EQ(p.snapshot(), before) << c.file;
    fs::remove(path);
  }
  p.Write("modbench.yaml", TopdataYAML("topdata", "  wiki:\n    managed_namespaces: [feat, \"item types\"]\n"));
  auto r = p.build(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "topdata wiki managed namespace \"item types\" is not a valid page namespace");
  EXPECT_EQ(p.snapshot(), before);
}

// Pages are rendered aside and put in place only by a build that succeeds:
// a template error leaves the previous pages, page index and state (and no
// staging directory), and the next good build replaces them.
TEST(BuildWiki, AFailedBuildLeavesThePreviousPages) {
  WikiBuildProject p;
  ASSERT_TRUE(p.build());
  const auto before = p.snapshot();
  const std::string tmpl = p.Put("wiki/templates/pages/skills.html", "{{Nope}}");
  auto r = p.build();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "render wiki template " + tmpl + " for skills:hide: missing field \"Nope\"");
  EXPECT_EQ(p.snapshot(), before);
  EXPECT_FALSE(fs::exists(p.Out("wiki/.pages.staging")));

  p.Put("wiki/templates/pages/skills.html", "<p>{{ Label }} &amp; more</p>");
  auto again = p.build();
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->Status, "generated");
  EXPECT_NE(Slurp(p.pages("skills/Hide.html")).find("<p>Hide &amp; more</p>"), std::string::npos);
  EXPECT_FALSE(fs::exists(p.Out("wiki/.pages.staging")));
  const std::string index = Slurp(p.Out("wiki/page-index.json"));
  EXPECT_NE(index.find("\"output_path\": \"pages/skills/Hide.html\""), std::string::npos) << index;
  EXPECT_NE(index.find("\"output_path\": \"pages/meta/wikistatus.html\""), std::string::npos) << index;
  EXPECT_EQ(index.find("staging"), std::string::npos);
}

// A row key goes into the page marker comment: one that would end the
// comment is refused before any page is written.
TEST(BuildWiki, RowKeysThatWouldBreakThePageMarker) {
  WikiBuildProject p;
  p.Put("data/skills/base.json",
        R"({"columns":["Name","Description"],"rows":[{"key":"skills:spot--><img src=x><!--","Name":"Spot",)"
        R"("Description":"d"}]})");
  auto r = p.build();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "wiki page id \"skills:spot--><img src=x><!--\" cannot stand in a page marker: it holds \"--\"");
  EXPECT_FALSE(fs::exists(p.pages()));
}

// The previous pages are removed through the folder held since the look:
// the wiki root swapped for a link to the topdata source just before the
// removal leads it nowhere else.
TEST(BuildWiki, ASwapBeforeTheRemovalLeadsItNowhereElse) {
  WikiBuildProject p;
  ASSERT_TRUE(p.build());
  p.Put("skills/Hide.html", "<p>a source that looks like a page</p>");
  const auto sourceBefore = testkit::treeSnapshot(p.Source("."));
  base::SetHeldFolderHookForTest([&](const std::string& dir) {
    // The previous pages, once exchanged with the staged ones.
    if (dir != p.Out("wiki/.pages.staging") || !fs::exists(dir)) return;
    fs::rename(p.Out("wiki"), p.Out("wiki.moved"));
    fs::create_directory_symlink(p.Source("."), p.Out("wiki"));
  });
  // The page index and the state, written beside the removal, go through
  // the wiki root held too: they land in the moved folder.
  auto r = p.build(true);
  base::SetHeldFolderHookForTest(nullptr);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(testkit::treeChanges(sourceBefore, testkit::treeSnapshot(p.Source("."))), "");
  EXPECT_EQ(testkit::KindOf(p.Out("wiki.moved/.pages.staging")), "absent");
  EXPECT_TRUE(fs::exists(p.Out("wiki.moved/pages/skills/Hide.html")));
  EXPECT_NE(Slurp(p.Out("wiki.moved/state.json")).find(r->Digest), std::string::npos);
}

TEST(BuildWiki, NeverCleansSourcesOrTheWikiRoot) {
  {
    WikiBuildProject p("  wiki:\n    pages_dir: .\n");
    p.Write("build/topdata/wiki/keep.json", "{}");
    auto r = p.build();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "topdata.wiki.pages_dir must name a directory inside the wiki root: \".\"");
    EXPECT_TRUE(fs::exists(p.Out("wiki/keep.json")));
  }
  struct Case {
    std::string extra, err;  // err: "%s" is the project root
  } cases[] = {
      // The pages directory is the topdata source.
      {"  build: .\n  wiki:\n    output_root: .\n    pages_dir: topdata\n",
       "clean wiki output: refusing to remove %s/topdata: it is or contains %s/topdata"},
      // ... the wiki source directory.
      {"  wiki:\n    source: build/topdata/wiki/pages\n",
       "clean wiki output: refusing to remove %s/build/topdata/wiki/pages: it is or contains "
       "%s/build/topdata/wiki/pages"},
      // ... lies inside the topdata source.
      {"  build: topdata/data/out\n",
       "clean wiki output: refusing to remove %s/topdata/data/out/wiki/pages: it is or lies inside %s/topdata"},
      // ... is the compiled 2DA folder.
      {"  compiled_2da_dir: wiki/pages\n",
       "clean wiki output: refusing to remove %s/build/topdata/wiki/pages: it is or contains "
       "%s/build/topdata/wiki/pages"},
  };
  for (const auto& c : cases) {
    WikiBuildProject p(c.extra);
    const std::string before = Slurp(p.Source("data/skills/base.json"));
    auto r = p.build();
    ASSERT_FALSE(r) << c.extra;
    std::string want = c.err;
    for (size_t at; (at = want.find("%s")) != std::string::npos;) want.replace(at, 2, p.path());
    EXPECT_EQ(r.error().text(), want);
    EXPECT_EQ(Slurp(p.Source("data/skills/base.json")), before);
    EXPECT_TRUE(fs::exists(p.Source("base_dialog.json")));
  }

  // A pages directory (or its staging directory) that holds anything but
  // pages the build wrote (their markers) and their folders is refused
  // before anything is removed; the project stays byte for byte.
  struct Held {
    std::string pagesDir, foreign, refused;  // refused: the folder the refusal names
    std::string whose = "topdata.wiki.pages_dir";
  } held[] = {
      {".git", ".git/HEAD", ".git"},
      {"scripts", "scripts/fetch-upstream-manifests.ps1", "scripts"},
      {"bin", "bin/sub/run.sh", "bin"},
      {"pages", ".pages.staging/notes.md", ".pages.staging", "the staging folder of topdata.wiki.pages_dir"},
      // A hand-written site: pages by name and kind, not by their markers.
      {"docs", "docs/guide/intro.html", "docs"},
  };
  for (const Held& c : held) {
    SCOPED_TRACE(c.pagesDir);
    WikiBuildProject p("  build: .\n  wiki:\n    output_root: .\n    pages_dir: " + c.pagesDir + "\n");
    p.Write(c.foreign, "<html><body>mine</body></html>");
    if (c.refused == c.pagesDir) p.Write(c.pagesDir + "/zz.html", "<p>hand-written</p>");
    p.Write(c.pagesDir + "/skills/old.html", builtPage("skills:old"));
    const auto before = testkit::treeSnapshot(p.path());
    auto r = p.build(true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "clean wiki output: refusing to remove " + p(c.refused) + " (" + c.whose +
                                    "): it holds " + p(c.foreign) + ", which is not a page the wiki build wrote" +
                                    "\nhint: move it out of " + p(c.refused) +
                                    ", or point topdata.wiki.pages_dir at a folder of its own");
    EXPECT_EQ(testkit::treeChanges(before, testkit::treeSnapshot(p.path())), "");
  }

  // A pages directory that is a link to the project root.
  WikiBuildProject p;
  ASSERT_TRUE(p.build());
  fs::remove_all(p.pages());
  fs::create_directory_symlink(p.path(), p.pages());
  p.Write("build/topdata/wiki/pages/extra.html", "x");  // makes the count differ
  auto r = p.build();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "clean wiki output: refusing to remove " + p.pages() + ": it is or contains " + p.path());
  EXPECT_TRUE(fs::exists(p.Out("wiki/state.json")));
  EXPECT_TRUE(fs::exists(p.Source("data/skills/base.json")));
}

// The page index and the state replace only a file that is one (its JSON
// shape): another file at their place is refused before anything is
// removed or written, said once with the hint of what to do, and the
// project stays byte for byte.
TEST(BuildWiki, IndexAndStateReplaceOnlyTheirOwnFiles) {
  struct Case {
    std::string setting, file, text, want;  // want: the refusal's start
  } cases[] = {
      {"state_file: ci.yml", "ci.yml", "name: ci\non: [push]\n", "wiki state %s is no wiki state ("},
      {"state_file: .github/workflows/ci.yml", ".github/workflows/ci.yml", "name: ci\n",
       "wiki state %s is no wiki state ("},
      {"state_file: .gitattributes", ".gitattributes", "* text=auto\n",
       "wiki state %s is no wiki state ("},
      {"state_file: scripts/run.sh", "scripts/run.sh", "#!/bin/sh\n", "wiki state %s is no wiki state ("},
      {"state_file: build/NOTES.md", "build/NOTES.md", "# notes\n", "wiki state %s is no wiki state ("},
      {"state_file: s.json", "s.json", R"({"version": "x", "digest": "", "pages": 1, "more": 2})",
       "wiki state %s is no wiki state (it holds the key \"more\")"},
      {"page_index_file: .vscode/settings.json", ".vscode/settings.json", R"({"editor.tabSize": 2})",
       "wiki page index %s is no wiki page index (it holds the key \"editor.tabSize\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    WikiBuildProject p("  build: .\n  wiki:\n    output_root: .\n    " + c.setting + "\n");
    p.Write(c.file, c.text);
    const auto before = testkit::treeSnapshot(p.path());
    auto r = p.build();
    ASSERT_FALSE(r);
    std::string want = c.want;
    want.replace(want.find("%s"), 2, p(c.file));
    EXPECT_TRUE(r.error().text().starts_with(want)) << r.error().text();
    const bool index = c.setting.starts_with("page_index_file");
    const std::string hint = std::string("; refusing to replace it\nhint: the wiki build keeps its ") +
                             (index ? "page index" : "state") +
                             " at that name; move what stands there out of the wiki output folder, or point " +
                             (index ? "topdata.wiki.page_index_file" : "topdata.wiki.state_file") +
                             " at a name of its own";
    EXPECT_TRUE(r.error().text().ends_with(hint)) << r.error().text();
    EXPECT_EQ(testkit::treeChanges(before, testkit::treeSnapshot(p.path())), "");
  }

  // Their own files are replaced, and the state's folder is made as the
  // page index's is.
  WikiBuildProject p("  wiki:\n    state_file: sub/state.json\n    page_index_file: idx/pages.json\n");
  ASSERT_TRUE(p.build());
  p.Write("build/topdata/wiki/sub/state.json", R"({"version": "old", "digest": "", "pages": 3})");
  auto r = p.build();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Status, "generated");
  EXPECT_NE(Slurp(p.Out("wiki/sub/state.json")).find(r->Digest), std::string::npos);
  EXPECT_NE(Slurp(p.Out("wiki/idx/pages.json")).find("skills:hide"), std::string::npos);
}

// Every write and removal goes through the wiki root held once: a link on
// the way turned to a tree of the user's before the hold is refused, one
// turned after it leads nothing there; a state or page index reached
// through a link leading out of the project is refused; a topdata build
// folder that leads outside is built where it leads.
TEST(BuildWiki, WritesGoThroughTheHeldWikiRoot) {
  struct Case {
    std::string name;
    bool beforeHold;
    bool force = true;
  } cases[] = {{"turned before the hold", true}, {"turned once held", false}, {"turned once held, plain", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WikiBuildProject p("  wiki:\n    output_root: w\n");
    std::string yaml = TopdataYAML("topdata", "  wiki:\n    output_root: w\n");
    yaml.replace(yaml.find("  build: build\n"), 15, "  build: build\n  assets: assets\n");
    p.Write("modbench.yaml", yaml);
    p.Write("assets/state.json", "mine");
    p.Write("assets/pages/skills/Hide.html", managedPage("skills:hide"));
    fs::create_directories(p("wsafe"));
    fs::create_directories(p.Out(""));
    fs::create_directory_symlink("../../wsafe", p.Out("w"));
    const auto assets = testkit::treeSnapshot(p("assets"));
    bool turned = false;
    const std::string at = c.beforeHold ? p("build/topdata") : p("build/topdata/w");
    base::SetHeldFolderHookForTest([&](const std::string& dir) {
      if (turned || dir != at) return;
      turned = true;
      fs::remove(p.Out("w"));
      fs::create_directory_symlink("../../assets", p.Out("w"));
    });
    auto r = p.build(c.force);
    base::SetHeldFolderHookForTest(nullptr);
    EXPECT_TRUE(turned);
    EXPECT_EQ(testkit::treeChanges(assets, testkit::treeSnapshot(p("assets"))), "");
    if (c.beforeHold) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().text().find("refusing to "), std::string::npos) << r.error().text();
      EXPECT_NE(r.error().text().find(" " + p("assets")), std::string::npos) << r.error().text();
    } else {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_TRUE(fs::exists(p("wsafe/pages/skills/Hide.html")));
      EXPECT_TRUE(fs::exists(p("wsafe/state.json")));
      EXPECT_NE(Slurp(p("wsafe/page-index.json")).find("\"output_path\": \"pages/skills/Hide.html\""),
                std::string::npos);
    }
  }

  struct Outside {
    std::string setting, link;
  } outsides[] = {
      {"    state_file: ext/state.json\n", "wiki/ext"},
      {"    page_index_file: ext/page-index.json\n", "wiki/ext"},
      {"", "wiki"},  // the wiki root itself, a link in the build folder
  };
  for (const Outside& c : outsides) {
    SCOPED_TRACE(c.setting + c.link);
    testkit::TempDir sib;
    sib.Write("state.json", "mine");
    sib.Write("page-index.json", "{}");
    WikiBuildProject p("  wiki:\n" + c.setting);
    fs::create_directories(base::path::Dir(p.Out(c.link)));
    fs::create_directory_symlink(sib.path(), p.Out(c.link));
    const auto before = testkit::treeSnapshot(sib.path());
    auto r = p.build();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find(p.Out(c.link) + ": link points outside the project"), std::string::npos)
        << r.error().text();
    EXPECT_EQ(testkit::treeChanges(before, testkit::treeSnapshot(sib.path())), "");
    EXPECT_FALSE(fs::exists(p.pages()));
  }

  testkit::TempDir outside;
  WikiBuildProject p;
  fs::create_directories(p("build"));
  fs::create_directory_symlink(outside.path(), p("build/topdata"));
  auto r = p.build();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(fs::exists(outside("wiki/pages/skills/Hide.html")));
  EXPECT_TRUE(fs::exists(outside("wiki/state.json")));
}

// The wiki command holds the build folder once, with its lock: a link
// turned once it is held leads neither the look for the compiled outputs
// nor the pages elsewhere.
TEST(BuildWiki, TheCommandHoldsTheBuildFolderOnce) {
  WikiBuildProject p;
  std::string yaml = TopdataYAML();
  yaml.replace(yaml.find("  build: build\n"), 15, "  build: bl\n");
  p.Write("modbench.yaml", yaml);
  for (const char* dir : {"bsafe/topdata/2da", "userdir/topdata/2da"}) fs::create_directories(p(dir));
  p.Write("userdir/topdata/wiki/pages/skills/Hide.html", "a person's page");
  fs::create_directory_symlink("bsafe", p("bl"));
  const auto user = testkit::treeSnapshot(p("userdir"));
  int calls = 0;
  base::SetHeldFolderHookForTest([&](const std::string& dir) {
    if (dir != p("bl") || ++calls != 2) return;  // once held
    fs::remove(p("bl"));
    fs::create_directory_symlink("userdir", p("bl"));
  });
  auto r = BuildWikiWithOptions(p.Load(), {.Force = true});
  base::SetHeldFolderHookForTest(nullptr);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(testkit::treeChanges(user, testkit::treeSnapshot(p("userdir"))), "");
  EXPECT_TRUE(fs::exists(p("bsafe/topdata/wiki/pages/skills/Hide.html")));
  EXPECT_NE(Slurp(p("bsafe/topdata/wiki/page-index.json")).find("\"output_path\": \"pages/skills/Hide.html\""),
            std::string::npos);
}

// A build stopped at the exchange of staging and pages (or a forced one
// that failed in the middle of the replace) leaves the previous pages in
// the staging folder: the next plain build removes them once it knows they
// are the build's pages, and refuses (keeping it) a folder holding more.
TEST(BuildWiki, APlainRerunRemovesALeftoverStaging) {
  WikiBuildProject p;
  ASSERT_TRUE(p.build());
  const std::string staging = p.Out("wiki/.pages.staging");
  fs::copy(p.pages(), staging, fs::copy_options::recursive);
  auto r = p.build();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Status, "skipped");
  EXPECT_EQ(testkit::KindOf(staging), "absent");
  EXPECT_TRUE(fs::exists(p.pages("skills/Hide.html")));

  // A forced build that fails while removing the previous pages (here a
  // file not the build's turns up among them) leaves the rest there.
  base::SetHeldFolderHookForTest([&](const std::string& dir) {
    if (dir == staging && fs::exists(staging + "/skills") && !fs::exists(staging + "/skills/A.txt")) {
      p.Write("build/topdata/wiki/.pages.staging/skills/A.txt", "mine");
    }
  });
  r = p.build(true);
  base::SetHeldFolderHookForTest(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "replace wiki output: refusing to remove " + staging + ": it holds " + staging +
                                  "/skills/A.txt, which is not a page the wiki build wrote\nhint: move it out of " +
                                  staging + ", or point topdata.wiki.pages_dir at a folder of its own");
  fs::remove(staging + "/skills/A.txt");
  ASSERT_TRUE(fs::exists(staging + "/skills/Hide.html"));
  r = p.build();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Status, "skipped");
  EXPECT_EQ(testkit::KindOf(staging), "absent");

  fs::copy(p.pages(), staging, fs::copy_options::recursive);
  p.Write("build/topdata/wiki/.pages.staging/notes.md", "mine");
  const auto before = testkit::treeSnapshot(p.path());
  r = p.build();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "clean wiki output: refusing to remove " + staging +
                                  " (the staging folder of topdata.wiki.pages_dir): it holds " + staging +
                                  "/notes.md, which is not a page the wiki build wrote\nhint: move it out of " +
                                  staging + ", or point topdata.wiki.pages_dir at a folder of its own");
  EXPECT_EQ(testkit::treeChanges(before, testkit::treeSnapshot(p.path())), "");
}

// A page is the build's when the previous page index lists it; without an
// index, when its marks show it (its id gives its path, its managed region
// matches its hash). A person's copy of a page under a new name is refused
// by name and kept; a page the build wrote whose row is gone is removed.
TEST(BuildWiki, APageIsTheBuildsByItsRecord) {
  WikiBuildProject p("  build: .\n  wiki:\n    output_root: .\n    pages_dir: docs\n");
  ASSERT_TRUE(p.build());
  const std::string page = Slurp(p("docs/skills/Hide.html"));
  std::string edited = page;
  edited.replace(edited.find("Sneak about"), 11, "Prices here");
  struct Case {
    std::string name, copy;
    bool force, withIndex;
  } cases[] = {
      {"an edited copy, plain", edited, false, true},
      {"an edited copy, forced", edited, true, true},
      {"an edited copy, no page index", edited, true, false},
      {"a copy as it was, no page index", page, true, false},
  };
  const std::string refusal = "clean wiki output: refusing to remove " + p("docs") +
                              " (topdata.wiki.pages_dir): it holds " + p("docs/guide/prices.html") +
                              ", which is not a page the wiki build wrote\nhint: move it out of " + p("docs") +
                              ", or point topdata.wiki.pages_dir at a folder of its own";
  const std::string index = Slurp(p("page-index.json"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.Write("docs/guide/prices.html", c.copy);
    if (!c.withIndex) fs::remove(p("page-index.json"));
    const auto before = testkit::treeSnapshot(p.path());
    auto r = p.build(c.force);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), refusal);
    EXPECT_EQ(testkit::treeChanges(before, testkit::treeSnapshot(p.path())), "");
    p.Write("page-index.json", index);
  }

  // Without an index every page the build wrote shows itself by its marks.
  fs::remove_all(p("docs/guide"));
  fs::remove(p("page-index.json"));
  auto r = p.build(true);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(Slurp(p("page-index.json")), index);

  ASSERT_TRUE(fs::exists(p("docs/skills/Spot_Listen.html")));
  std::string fewer = kSkills;
  fewer.erase(fewer.find(R"({"key":"skills:spot")"), fewer.find(R"({"key":"skills:zz)") - fewer.find(R"({"key":"skills:spot")"));
  p.Put("data/skills/base.json", fewer);
  r = p.build();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(fs::exists(p("docs/skills/Spot_Listen.html")));
  EXPECT_TRUE(fs::exists(p("docs/skills/Hide.html")));
}

// A page of the build's that cannot be read is a read error, said as one:
// never taken for a file of someone else's.
TEST(BuildWiki, AnUnreadablePageIsAReadError) {
  WikiBuildProject p;
  ASSERT_TRUE(p.build());
  fs::remove(p.Out("wiki/page-index.json"));  // the pages are read to be judged
  ::chmod(p.path().c_str(), 0755);
  ::chmod(p.pages("skills/Hide.html").c_str(), 0);
  const auto before = testkit::treeSnapshot(p.path());
  const std::string got = testkit::RunAsNobody([&] {
    auto r = p.build(true);
    return r ? std::string("built") : r.error().text();
  });
  EXPECT_EQ(got, "clean wiki output: open " + p.pages("skills/Hide.html") + ": permission denied");
  EXPECT_EQ(testkit::treeChanges(before, testkit::treeSnapshot(p.path())), "");
}

// A page is the build's while it still is the page the build wrote: one the
// page index lists while its marker names the listed id and its managed
// region hashes to the listed hash; another (without an index, or one the
// index does not show yet) while it is laid out exactly as the build lays
// it out at the path its id gives. A person's page at a listed path, a page
// a copied index lists, a built page with text written into a manual
// section or beside the region: refused by name and kept.
TEST(BuildWiki, APageIsTheBuildsWhileItIsThePageWritten) {
  const auto without = [](const std::string& key) {
    std::string fewer = kSkills;
    const size_t at = fewer.find(R"({"key":")" + key);
    fewer.erase(at, fewer.find("}},", at) + 3 - at);
    return fewer;
  };
  const auto userBottom = [](std::string page) {
    page.insert(page.rfind("\n<!-- dkh-topdata-wiki:manual:end"), "<p>my notes</p>");
    return page;
  };
  struct Case {
    std::string name;
    std::function<void(WikiBuildProject&)> change;
    bool force;
    std::string refused;  // the page refused below the pages folder, "" when the build goes on
  };
  const std::vector<Case> cases{
      {"a person's page where the index lists a dropped row's",
       [&](WikiBuildProject& p) {
         p.Put("data/skills/base.json", without("skills:spot"));
         p.Write("build/topdata/wiki/pages/skills/Spot_Listen.html", "<p>my own page</p>\n");
       },
       false, "skills/Spot_Listen.html"},
      {"a person's page a page index copied from elsewhere lists",
       [&](WikiBuildProject& p) {
         std::string index = Slurp(p.Out("wiki/page-index.json"));
         index.replace(index.find("pages/skills/Hide.html"), 22, "pages/guide/intro.html");
         p.Write("build/topdata/wiki/page-index.json", index);
         p.Write("build/topdata/wiki/pages/guide/intro.html", "<h1>Intro</h1>\n");
       },
       true, "guide/intro.html"},
      {"no index, a built page with a manual section written in",
       [&](WikiBuildProject& p) {
         fs::remove(p.Out("wiki/page-index.json"));
         p.Write("build/topdata/wiki/pages/skills/Hide.html", userBottom(Slurp(p.pages("skills/Hide.html"))));
       },
       true, "skills/Hide.html"},
      {"no index, a built page with loose text after the region",
       [&](WikiBuildProject& p) {
         fs::remove(p.Out("wiki/page-index.json"));
         p.Write("build/topdata/wiki/pages/skills/Hide.html", Slurp(p.pages("skills/Hide.html")) + "<p>notes</p>\n");
       },
       true, "skills/Hide.html"},
      // The index lists the page, the region is the one it hashed: what
      // was written outside the region goes with the page.
      {"listed, a manual section written in",
       [&](WikiBuildProject& p) {
         p.Write("build/topdata/wiki/pages/skills/Hide.html", userBottom(Slurp(p.pages("skills/Hide.html"))));
       },
       true, ""},
      // A build stopped after putting its pages in place, before their
      // index: the pages on disk are newer than the index that lists them.
      {"pages newer than their index",
       [&](WikiBuildProject& p) {
         const std::string index = Slurp(p.Out("wiki/page-index.json"));
         std::string more = kSkills;
         more.replace(more.find("Sneak about"), 11, "Creep about");
         more.insert(more.find(R"({"key":"skills:zz)"),
                     R"({"key":"skills:move","Label":"Move","Name":{"text":"Move"},"Description":{"text":"m"}},)");
         p.Put("data/skills/base.json", more);
         ASSERT_TRUE(p.build(true));
         p.Write("build/topdata/wiki/page-index.json", index);
         fs::remove(p.Out("wiki/state.json"));
       },
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WikiBuildProject p;
    ASSERT_TRUE(p.build());
    c.change(p);
    const auto before = testkit::treeSnapshot(p.path());
    auto r = p.build(c.force);
    if (c.refused.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->Status, "generated");
      EXPECT_EQ(Slurp(p.pages("skills/Hide.html")).find("my notes"), std::string::npos);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "clean wiki output: refusing to remove " + p.pages() +
                                    " (topdata.wiki.pages_dir): it holds " + p.pages(c.refused) +
                                    ", which is not a page the wiki build wrote\nhint: move it out of " + p.pages() +
                                    ", or point topdata.wiki.pages_dir at a folder of its own");
    EXPECT_EQ(testkit::treeChanges(before, testkit::treeSnapshot(p.path())), "");
  }
}

// A page index or a wiki state cut short (no JSON, beginning as the build
// writes them) is taken as none, with a warning naming it, and replaced; a
// FIFO, a socket or a folder at either name is refused by name, as what it
// is, at once, never waited on, and kept, with the record's hint.
TEST(BuildWiki, RecordsCutShortAreNoneAndNoFileIsRefused) {
  struct Case {
    std::string name, file;  // below the wiki root
    std::string bytes;       // "" for a FIFO, "=" for a socket, "/" for a folder
    bool force;
    std::string want;  // the warning's start, or the refusal ("%s": the file)
  };
  const std::string indexHint =
      "\nhint: the wiki build keeps its page index at that name; move what stands there out of the wiki output "
      "folder, or point topdata.wiki.page_index_file at a name of its own";
  const std::string stateHint =
      "\nhint: the wiki build keeps its state at that name; move what stands there out of the wiki output folder, "
      "or point topdata.wiki.state_file at a name of its own";
  const std::vector<Case> cases{
      {"index cut short", "page-index.json", "{\n  \"version\": \"nodebb-tiptap-html-v3\",\n  \"pages\": [\n    {", true,
       "warning: wiki page index %s does not decode ("},
      {"index cut short, compact", "page-index.json", R"({"version":"nodebb-tiptap-html-v3","pag)", true,
       "warning: wiki page index %s does not decode ("},
      {"index cut at its first bytes", "page-index.json", "{\"ver", true, "warning: wiki page index %s does not decode ("},
      {"state cut short", "state.json", "{\n  \"version\": \"nodebb-tiptap-html-v3\",\n  \"dig", false,
       "warning: wiki state %s does not decode ("},
      {"index a FIFO", "page-index.json", "", true, "read wiki page index: %s: not a regular file" + indexHint},
      {"state a FIFO", "state.json", "", false, "write wiki state: %s: not a regular file" + stateHint},
      {"index a socket", "page-index.json", "=", true,
       "read wiki page index: %s: not a regular file (a socket)" + indexHint},
      {"state a folder", "state.json", "/", false, "write wiki state: %s: not a regular file (a directory)" + stateHint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WikiBuildProject p;
    ASSERT_TRUE(p.build());
    const std::string path = p.Out("wiki/" + c.file);
    fs::remove(path);
    const bool noFile = c.bytes.empty() || c.bytes == "=" || c.bytes == "/";
    if (c.bytes.empty()) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    } else if (c.bytes == "=") {
      ASSERT_NO_FATAL_FAILURE(testkit::MakeSocket(path));
    } else if (c.bytes == "/") {
      fs::create_directories(path + "/mine");
    } else {
      p.Write("build/topdata/wiki/" + c.file, c.bytes);
    }
    const std::string kind = testkit::KindOf(path);
    std::string want = c.want;
    want.replace(want.find("%s"), 2, path);
    Lines lines;
    const auto before = testkit::treeSnapshot(p.path());
    auto r = p.build(c.force, &lines);
    if (!noFile) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->Status, "generated");
      EXPECT_TRUE(std::any_of(lines.lines.begin(), lines.lines.end(),
                              [&](const std::string& l) { return l.starts_with(want); }))
          << lines.lines.size();
      EXPECT_TRUE(isWikiPageIndex(Slurp(p.Out("wiki/page-index.json"))));
      EXPECT_TRUE(isWikiState(Slurp(p.Out("wiki/state.json"))));
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), want);
    EXPECT_EQ(testkit::KindOf(path), kind);
    EXPECT_EQ(testkit::treeChanges(before, testkit::treeSnapshot(p.path())), "");
  }
}

}  // namespace
}  // namespace kilncraft::topdata
