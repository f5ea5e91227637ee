// What a wiki build leaves beside its pages: manual sections, the page index,
// the wiki state and the source digest.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "../driver/project_fixture.hpp"
#include "base/digest.hpp"
#include "base/fileio.hpp"
#include "kit/kit.hpp"
#include "topdata/wiki/internal/outputs.hpp"
#include "topdata/wiki/wiki.hpp"

namespace kilncraft::topdata {
namespace {

using testing::TopdataProject;
using testing::TopdataYAML;

// ---------------------------------------------------------------- manual sections

struct SectionsCase {
  std::string yaml;
  // Filled by position in the cases: ID, Alias, Heading, Placement, InitialHTML.
  std::vector<wikiManualSection> want;
};

TEST(LoadWikiManualSections, SectionsAndDefaults) {
  const auto defaults = defaultWikiManualSections();
  ASSERT_EQ(defaults.size(), 2u);
  EXPECT_EQ(defaults[0].ID, "user_top");
  EXPECT_EQ(defaults[0].Alias, "UserTopSection");
  EXPECT_EQ(defaults[1].ID, "user_bottom");
  EXPECT_EQ(defaults[1].Alias, "UserBottomSection");
  // The defaults start with a bare empty paragraph, without the heading that a section from YAML
  // gets when it brings no initial HTML.
  for (const auto& s : defaults) {
    EXPECT_EQ(s.InitialHTML, "<p></p>");
    EXPECT_EQ(s.Heading, "");
    EXPECT_EQ(s.Placement, "");
  }

  // Ids are trimmed: " user_bottom " becomes user_bottom and still gets its built-in alias, while
  // "notes" has none and its alias stays empty. Without a heading the id takes its place in the
  // initial HTML, yet the Heading field itself stays empty. "Notes & Tips" is escaped in the HTML
  // but kept as written in Heading. Entries with a blank id are dropped, and when no entry is left
  // the defaults come back.
  const SectionsCase cases[] = {
      {"manual_sections: [{id: \" user_bottom \"}]\n",
       {{"user_bottom", "UserBottomSection", "", "", "<h2>user_bottom</h2><p></p>"}}},
      {"manual_sections:\n  - {id: notes, heading: \"Notes & Tips\", placement: bottom}\n",
       {{"notes", "", "Notes & Tips", "bottom", "<h2>Notes &amp; Tips</h2><p></p>"}}},
      // Only user_top: that one section, not the defaults.
      {"manual_sections: [{id: user_top, alias: \" Top \"}]\n", {{"user_top", "Top", "", "", "<h2>user_top</h2><p></p>"}}},
      // A non-blank initial HTML stays as written; keys outside the schema are ignored.
      {"manual_sections: [{id: a, initial_html: \" <p>x</p> \", extra: 1}, {id: \"  \"}]\nother: 2\n",
       {{"a", "", "", "", " <p>x</p> "}}},
      {"manual_sections: [{id: \"\"}, {alias: x}]\n", defaults},
      {"", defaults},
      {"manual_sections: []\n", defaults},
  };
  for (const auto& c : cases) {
    testkit::TempDir t;
    t.Write("s.yaml", c.yaml);
    auto got = loadWikiManualSectionsFile(t("s.yaml"));
    // The result must be tested before it is read, since an error holds no list to look into. The
    // size check after it does the same for the indexing in the loop.
    ASSERT_TRUE(got) << c.yaml << got.error().text();
    ASSERT_EQ(got->size(), c.want.size()) << c.yaml;
    for (size_t i = 0; i < c.want.size(); ++i) {
      const auto &g = (*got)[i], &w = c.want[i];
      EXPECT_EQ(g.ID, w.ID) << c.yaml;
      EXPECT_EQ(g.Alias, w.Alias) << c.yaml;
      EXPECT_EQ(g.Heading, w.Heading) << c.yaml;
      EXPECT_EQ(g.Placement, w.Placement) << c.yaml;
      EXPECT_EQ(g.InitialHTML, w.InitialHTML) << c.yaml;
    }
  }
}

TEST(LoadWikiManualSections, FromTheProjectAndMissingFile) {
  TopdataProject p;
  // A project without the file loads with success and gets the two defaults.
  auto none = loadWikiManualSections(p.Load());
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(none->size(), 2u);
  // The one section in the file replaces both defaults rather than joining them.
  p.Put("wiki/manual-sections/default.yaml", "manual_sections: [{id: notes}]\n");
  auto one = loadWikiManualSections(p.Load());
  ASSERT_TRUE(one) << one.error().text();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].ID, "notes");
}

// A file that is there but cannot be used fails: the defaults would drop the
// configured sections from every page, and the deploy merge with them the
// text people wrote there.
TEST(LoadWikiManualSections, UnusableFilesAndUnsafeIDsFail) {
  testkit::TempDir t;
  struct Case {
    // The id is trimmed before it is checked, so " x'y " is reported as x'y. A double quote in it
    // is escaped in the message, and a good first entry does not hide a bad second one.
    std::string yaml, want;
  } cases[] = {
      {"manual_sections: [{id: \"a&b\"}]\n", "wiki manual section id \"a&b\" may not contain & ' < > or \""},
      {"manual_sections: [{id: ok}, {id: \" x'y \"}]\n", "wiki manual section id \"x'y\" may not contain & ' < > or \""},
      {"manual_sections: [{id: \"<a>\"}]\n", "wiki manual section id \"<a>\" may not contain & ' < > or \""},
      {"manual_sections: [{id: 'say \"hi\"'}]\n",
       "wiki manual section id \"say \\\"hi\\\"\" may not contain & ' < > or \""},
  };
  for (const auto& c : cases) {
    t.Write("s.yaml", c.yaml);
    auto got = loadWikiManualSectionsFile(t("s.yaml"));
    ASSERT_FALSE(got) << c.yaml;
    EXPECT_EQ(got.error().text(), c.want);
  }

  // A mapping where a list belongs is valid YAML of the wrong shape; the text after it is broken
  // YAML. Both must fail as "parse", and just the start of the message is compared, which leaves
  // the detail after the path open.
  t.Write("s.yaml", "manual_sections: {id: x}\n");
  auto bad = loadWikiManualSectionsFile(t("s.yaml"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("parse wiki manual sections " + t("s.yaml") + ": ")) << bad.error().text();
  t.Write("s.yaml", "manual_sections: [\n");
  bad = loadWikiManualSectionsFile(t("s.yaml"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("parse wiki manual sections " + t("s.yaml") + ": ")) << bad.error().text();

  // A directory exists at this path but cannot be read as a file. The loader must tell that from
  // an absent file, which would give the defaults, and it reports a "read" failure, not a "parse"
  // one.
  ASSERT_EQ(::mkdir(t("dir.yaml").c_str(), 0755), 0);
  bad = loadWikiManualSectionsFile(t("dir.yaml"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("read wiki manual sections " + t("dir.yaml") + ": ")) << bad.error().text();

  ::chmod(t.path().c_str(), 0755);  // the unprivileged child must enter it
  t.Write("locked.yaml", "manual_sections: [{id: a}]\n");
  // Mode 0 keeps an ordinary user from opening the file but does not stop root, so the load below
  // runs as nobody to give the same result whoever runs the tests.
  ASSERT_EQ(::chmod(t("locked.yaml").c_str(), 0), 0);
  const std::string path = t("locked.yaml");
  // The answer comes back as a string, so success is turned into "loaded", a text that cannot
  // match the expected error.
  EXPECT_EQ(testkit::RunAsNobody([&] {
              auto r = loadWikiManualSectionsFile(path);
              return r ? std::string("loaded") : r.error().text();
            }),
            "read wiki manual sections " + path + ": open " + path + ": permission denied");
}

// ---------------------------------------------------------------- page index

wikiPageIndexEntry Entry(const std::string& id, const std::string& out, const std::string& pub = "") {
  return newWikiPageIndexEntry(id, "T", pub, "h", out, "report");
}

TEST(WikiPageIndex, EntriesFollowFromThePageID) {
  // The namespace is what stands before the colon in the id, and the dataset follows from it:
  // races maps to racialtypes and itemtypes to baseitems, while feat stands for itself.
  const auto e = newWikiPageIndexEntry("races:dwarf", "Dwarf", "Races/Dwarf", "abc", "pages/races/Dwarf.html", "archive");
  EXPECT_EQ(e.PageID, "races:dwarf");
  EXPECT_EQ(e.SourceKey, "races:dwarf");
  EXPECT_EQ(e.Namespace, "races");
  EXPECT_EQ(e.SourceDataset, "racialtypes");
  EXPECT_EQ(e.EditPolicy, "preserve_manual_sections");
  EXPECT_EQ(e.StalePolicy, "archive");
  EXPECT_EQ(newWikiPageIndexEntry("itemtypes:x", "", "", "", "", "").SourceDataset, "baseitems");
  // An id without a colon is its own namespace. Pages in meta are marked generated_only, where
  // those of races keep their manual sections.
  const auto meta = newWikiPageIndexEntry("meta", "", "", "", "", "");
  EXPECT_EQ(meta.Namespace, "meta");
  EXPECT_EQ(meta.EditPolicy, "generated_only");
  // Output paths are stored relative to the wiki root. From /w/root to /elsewhere takes two steps
  // up, hence ../../elsewhere/b.html. A relative root cannot be related to an absolute page path,
  // so there the file name alone is kept.
  EXPECT_EQ(wikiIndexOutputPath("/w/root", "/w/root/pages/a.html"), "pages/a.html");
  EXPECT_EQ(wikiIndexOutputPath("/w/root", "/elsewhere/b.html"), "../../elsewhere/b.html");
  EXPECT_EQ(wikiIndexOutputPath("rel/root", "/abs/c.html"), "c.html");
}

TEST(WikiPageIndex, SavedSortedWithEveryKey) {
  testkit::TempDir t;
  wikiPageIndex empty;
  // Neither out nor out/sub exists yet, so the save has to make the whole chain of folders.
  ASSERT_TRUE(saveWikiPageIndex(t("out/sub/index.json"), empty));
  // An index without pages is written with null, not an empty list, and the listing must read that
  // null back as no pages.
  EXPECT_EQ(testkit::Slurp(t("out/sub/index.json")), "{\n  \"version\": \"nodebb-tiptap-html-v3\",\n  \"pages\": null\n}\n");

  wikiPageIndex index;
  index.Pages.push_back(newWikiPageIndexEntry("feat:b", "B", "Feats/B", "hb", "pages/feat/B.html", "report"));
  index.Pages.push_back(newWikiPageIndexEntry("feat:a", "A<B", "", "ha", "pages/feat/A.html", "report"));
  ASSERT_TRUE(saveWikiPageIndex(t("index.json"), index));
  EXPECT_EQ(testkit::Slurp(t("index.json")),
            "{\n  \"version\": \"nodebb-tiptap-html-v3\",\n  \"pages\": [\n"
            "    {\n      \"page_id\": \"feat:a\",\n      \"namespace\": \"feat\",\n      \"source_dataset\": \"feat\",\n"
            "      \"source_key\": \"feat:a\",\n      \"title\": \"A\\u003cB\",\n      \"public_path\": \"\",\n"
            "      \"hash\": \"ha\",\n      \"output_path\": \"pages/feat/A.html\",\n"
            "      \"edit_policy\": \"preserve_manual_sections\",\n      \"stale_policy\": \"report\"\n    },\n"
            "    {\n      \"page_id\": \"feat:b\",\n      \"namespace\": \"feat\",\n      \"source_dataset\": \"feat\",\n"
            "      \"source_key\": \"feat:b\",\n      \"title\": \"B\",\n      \"public_path\": \"Feats/B\",\n"
            "      \"hash\": \"hb\",\n      \"output_path\": \"pages/feat/B.html\",\n"
            "      \"edit_policy\": \"preserve_manual_sections\",\n      \"stale_policy\": \"report\"\n    }\n  ]\n}\n");
  // The caller's order is left alone.
  EXPECT_EQ(index.Pages[0].PageID, "feat:b");
  auto info = base::Lstat(t("index.json"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->perm, 0644u);
  // No temporary file may stay beside the finished index.
  EXPECT_FALSE(base::Exists(t("index.json.tmp")));
}

TEST(WikiPageIndex, DuplicatesFailAndWriteNothing) {
  // A message names the repeated value and then both entries, by their output paths when the id
  // repeats and by their ids when a path does. Case, "_" and "-" do not tell public paths apart,
  // so Feats/Power_Attack clashes with feats/power-attack. In the last case the third entry
  // repeats o1 before the fourth repeats feat:x, so the output path is what gets reported.
  struct Case {
    std::vector<wikiPageIndexEntry> entries;
    std::string want;
  } cases[] = {
      {{Entry("feat:x", "pages/feat/a.html"), Entry("feat:x", "pages/feat/b.html")},
       "duplicate wiki page-index page_id \"feat:x\" for pages/feat/a.html and pages/feat/b.html"},
      {{Entry("feat:a", "pages/feat/A.html"), Entry("feat:b", "pages/feat/A.html")},
       "duplicate wiki page-index output_path \"pages/feat/A.html\" for feat:a and feat:b"},
      {{Entry("feat:a", "a", "Feats/Power_Attack"), Entry("feat:b", "b", "feats/power-attack")},
       "duplicate wiki page-index public_path \"feats/power-attack\" for feat:a and feat:b"},
      // A public path with no canonical form is compared as written.
      {{Entry("feat:a", "a", "!!"), Entry("feat:b", "b", "!!")},
       "duplicate wiki page-index public_path \"!!\" for feat:a and feat:b"},
      // Empty ids and paths take part like any other value.
      {{Entry("", "a"), Entry("", "b")}, "duplicate wiki page-index page_id \"\" for a and b"},
      // The first entry that repeats one before it, against the first of
      // its key, whichever value repeats later.
      {{Entry("feat:x", "o1"), Entry("feat:y", "o2"), Entry("feat:z", "o1"), Entry("feat:x", "o4"),
        Entry("feat:x", "o5")},
       "duplicate wiki page-index output_path \"o1\" for feat:x and feat:z"},
  };
  for (const auto& c : cases) {
    testkit::TempDir t;
    wikiPageIndex index;
    index.Pages = c.entries;
    auto st = validateWikiPageIndex(index);
    ASSERT_FALSE(st) << c.want;
    EXPECT_EQ(st.error().text(), c.want);
    // The save must refuse with the same words as the check on its own, and do so before it
    // writes, so that a refused index leaves no file.
    auto saved = saveWikiPageIndex(t("index.json"), index);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), c.want);
    EXPECT_FALSE(base::Exists(t("index.json")));
  }
  wikiPageIndex fine;
  // The first two entries both have an empty public path, and that is no clash: the rule passes
  // over empty public paths, though not over empty ids.
  fine.Pages = {Entry("feat:a", "a"), Entry("feat:b", "b"), Entry("feat:c", "c", "Feats/C"), Entry("feat:d", "d", "Feats/D")};
  EXPECT_TRUE(validateWikiPageIndex(fine));
}

// A later build reads the page index as it streams; what is no usual file
// (a key twice, a value of another kind) is read as a whole, with the last
// of two alike keys winning, so that every text is listed or refused alike.
TEST(WikiPageIndex, ListingOfTheUsualFileAndOfEveryOther) {
  // Wraps the members of one page entry in an otherwise ordinary index, so that a case spells out
  // just the entry it is about.
  const auto entry = [](const std::string& members) { return R"({"version":"v","pages":[{)" + members + "}]}"; };
  struct Case {
    std::string name, text;
    std::string want;  // "output path|page id|hash" a line, or the refusal's reason
  } cases[] = {
      {"usual", entry(R"("page_id":"feat:a","title":"A","hash":"h","output_path":"pages/feat/A.html")"),
       "pages/feat/A.html|feat:a|h\n"},
      {"keys missing", entry(R"("page_id":"feat:a")"), "|feat:a|\n"},
      {"no pages", R"({"pages":null,"version":"v"})", ""},
      {"a key twice in an entry", entry(R"("hash":"old","hash":"new","page_id":"feat:a")"), "|feat:a|new\n"},
      {"a key twice, of another kind first", entry(R"("hash":1,"hash":"h")"), "||h\n"},
      {"pages twice", R"({"version":"v","pages":[{"page_id":"a"}],"pages":[{"page_id":"b"}]})", "|b|\n"},
      {"an entry key unknown", entry(R"("page_id":"feat:a","mine":"x")"), "a page entry holds the key \"mine\""},
      {"an entry value of another kind", entry(R"("page_id":["feat:a"])"), "a page entry holds the key \"page_id\""},
      {"an entry no object", R"({"version":"v","pages":["x"]})", "a page entry is no object"},
      {"the version of another kind", R"({"version":3,"pages":null})", "its version or pages are of another kind"},
      {"another key", R"({"version":"v","pages":null,"x":1})", "it holds the key \"x\""},
      {"a list", "[]", "it holds a JSON array, not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both readers get the same text: the listing gives the pages, isWikiPageIndex just the
    // verdict. They have to agree on each case, or a file taken for an index by one would be
    // refused by the other.
    auto listing = wikiPageIndexListing(c.text, "index.json", nullptr);
    const auto is = isWikiPageIndex(c.text);
    // For a refused text, want holds the short reason. isWikiPageIndex returns it bare, while the
    // listing wraps it in a longer message with the file's name and a hint.
    if (!listing) {
      EXPECT_EQ(listing.error().text(),
                "wiki page index index.json is no wiki page index (" + c.want + "); refusing to replace it\nhint: the "
                "wiki build keeps its page index at that name; move what stands there out of the wiki output "
                "folder, or point topdata.wiki.page_index_file at a name of its own");
      ASSERT_FALSE(is);
      EXPECT_EQ(is.error().text(), c.want);
      // The refusal has been compared in full; going on would read pages from a listing that holds
      // an error.
      continue;
    }
    EXPECT_TRUE(is);
    std::string got;
    // A key left out of an entry shows as an empty part, so an entry with page_id alone gives
    // "|feat:a|". Of a key given twice the later value stands: "old" then "new" leaves new, and a
    // number followed by "h" leaves h.
    for (const wikiIndexedPage& page : *listing) got += page.outputPath + "|" + page.pageID + "|" + page.hash + "\n";
    EXPECT_EQ(got, c.want);
  }
}

TEST(WikiPageIndex, FailedWriteKeepsTheOldIndex) {
  testkit::TempDir t;
  wikiPageIndex index;
  index.Pages.push_back(Entry("feat:a", "a"));
  ASSERT_TRUE(saveWikiPageIndex(t("w/index.json"), index));
  // Taken after the first save, as the text that must survive the second.
  const std::string before = testkit::Slurp(t("w/index.json"));
  ::chmod(t.path().c_str(), 0755);
  // Without write permission on the folder, nothing can be created or renamed in it, so a save
  // that goes through a temporary file fails before it touches the old index.
  ASSERT_EQ(::chmod(t("w").c_str(), 0555), 0);
  const std::string path = t("w/index.json");
  // The second page makes the new index differ from the old one, so a write that went through
  // would show in the file.
  index.Pages.push_back(Entry("feat:b", "b"));
  const std::string got = testkit::RunAsNobody([&] {
    auto st = saveWikiPageIndex(path, index);
    return st ? std::string("saved") : st.error().text();
  });
  EXPECT_NE(got, "saved");
  // The cause alone is looked for, so the test does not depend on which step of the write was
  // refused.
  EXPECT_NE(got.find("permission denied"), std::string::npos) << got;
  EXPECT_EQ(testkit::Slurp(t("w/index.json")), before);
}

TEST(IndexUnregisteredWikiPages, AddsPagesNotYetIndexed) {
  testkit::TempDir t;
  // This page carries no marker, so its id has to come from its place under pages:
  // meta/wikistatus/feat/new.html becomes meta:wikistatus:feat:new.
  t.Write("wiki/pages/meta/wikistatus/feat/new.html", "<h2>Feat New Pages</h2>");
  const std::string managed = renderNodeBBManagedHTML("feat:x", "<h1>X</h1>", defaultWikiManualSections());
  t.Write("wiki/pages/feat/X.html", managed);
  // The marker wins over the folder: the page lies in other but belongs to feat:y. Its upper-case
  // extension still counts as HTML.
  t.Write("wiki/pages/other/y.HTML", "<!-- dkh-topdata-wiki:page=feat:y -->\n<h1>Why & How</h1>");
  // Has a heading like the rest but is no HTML file, so it must stay out of the index.
  t.Write("wiki/pages/other/z.txt", "<h1>Z</h1>");
  // A folder whose name ends in .html is entered like any other folder, not read as a page.
  t.Write("wiki/pages/other/dir.html/inner.html", "<h1>Inner</h1>");

  wikiPageIndex index;
  // X is registered in advance, so the pass must not add it again. With the three pages it finds,
  // the index comes to four entries.
  index.Pages.push_back(Entry("feat:x", "pages/feat/X.html"));
  wikiContext ctx;
  // A title declared for a namespace replaces the default one in public paths: Elsewhere/Inner
  // with this context, Other/Inner without one.
  ctx.namespaceTitles["other"] = "Elsewhere";
  ASSERT_TRUE(indexUnregisteredWikiPages(t("wiki"), t("wiki/pages"), "archive", &ctx, index));
  ASSERT_EQ(index.Pages.size(), 4u);

  const auto& status = index.Pages[1];
  EXPECT_EQ(status.PageID, "meta:wikistatus:feat:new");
  EXPECT_EQ(status.Namespace, "meta");
  EXPECT_EQ(status.SourceDataset, "meta");
  EXPECT_EQ(status.SourceKey, "meta:wikistatus:feat:new");
  EXPECT_EQ(status.Title, "Feat New Pages");
  // The public path joins the namespace's title and the page's title, with spaces turned into
  // underscores.
  EXPECT_EQ(status.PublicPath, "Meta/Feat_New_Pages");
  EXPECT_EQ(status.OutputPath, "pages/meta/wikistatus/feat/new.html");
  EXPECT_EQ(status.EditPolicy, "generated_only");
  EXPECT_EQ(status.StalePolicy, "archive");
  EXPECT_EQ(status.Hash, computeManagedHash("<h2>Feat New Pages</h2>"));

  // Walk order: meta/... then other/dir.html/inner.html then other/y.HTML.
  EXPECT_EQ(index.Pages[2].PageID, "other:dir.html:inner");
  EXPECT_EQ(index.Pages[2].PublicPath, "Elsewhere/Inner");
  // The title comes from the heading. Its "&" falls away in the public path, giving Why_How, and
  // the path begins with Feats because the id decides the namespace, not the folder.
  const auto& y = index.Pages[3];
  EXPECT_EQ(y.PageID, "feat:y");
  EXPECT_EQ(y.Title, "Why & How");
  EXPECT_EQ(y.PublicPath, "Feats/Why_How");
  EXPECT_EQ(y.OutputPath, "pages/other/y.HTML");
  EXPECT_EQ(y.EditPolicy, "preserve_manual_sections");

  // A second pass adds nothing; a null context has no declarations.
  ASSERT_TRUE(indexUnregisteredWikiPages(t("wiki"), t("wiki/pages"), "archive", nullptr, index));
  EXPECT_EQ(index.Pages.size(), 4u);
  // Starting from an empty index, feat/X.html is added as well and comes first in the walk. That
  // puts Inner at position 2 again, after X and the meta page.
  wikiPageIndex fresh;
  ASSERT_TRUE(indexUnregisteredWikiPages(t("wiki"), t("wiki/pages"), "report", nullptr, fresh));
  ASSERT_EQ(fresh.Pages.size(), 4u);
  EXPECT_EQ(fresh.Pages[2].PublicPath, "Other/Inner");

  // A pages folder that does not exist is an error, not a wiki without pages.
  auto missing = indexUnregisteredWikiPages(t("wiki"), t("none"), "report", nullptr, fresh);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + t("none") + ": no such file or directory");

  ::chmod(t.path().c_str(), 0755);
  // The child starts with an empty index, where X is not registered. The file then has to be
  // opened, and one page that cannot be read fails the whole pass.
  ASSERT_EQ(::chmod(t("wiki/pages/feat/X.html").c_str(), 0), 0);
  const std::string root = t("wiki"), pages = t("wiki/pages"), x = t("wiki/pages/feat/X.html");
  EXPECT_EQ(testkit::RunAsNobody([&] {
              wikiPageIndex i;
              auto st = indexUnregisteredWikiPages(root, pages, "report", nullptr, i);
              return st ? std::string("indexed") : st.error().text();
            }),
            "open " + x + ": permission denied");
}

TEST(IndexUnregisteredWikiPages, PassesOverKnownRegisteredPagesUnread) {
  testkit::TempDir t;
  const auto sections = defaultWikiManualSections();
  t.Write("wiki/pages/feat/X.html", renderNodeBBManagedHTML("feat:x", "<h1>X</h1>", sections));
  t.Write("wiki/pages/feat/Y.html", renderNodeBBManagedHTML("feat:y", "<h1>Y</h1>", sections));
  t.Write("wiki/pages/feat/Z.html", renderNodeBBManagedHTML("feat:z", "<h1>Z</h1>", sections));
  ::chmod(t.path().c_str(), 0755);
  // X is known and registered: never opened. Y is known but not registered,
  // Z unknown: both read and indexed as ever.
  ASSERT_EQ(::chmod(t("wiki/pages/feat/X.html").c_str(), 0), 0);
  // Keys are paths below the pages folder, without the "pages/" that output paths in the index
  // carry; values are the ids those files are known to hold.
  const wikiKnownPageIDs known{{"feat/X.html", "feat:x"}, {"feat/Y.html", "feat:y"}};
  const std::string root = t("wiki"), pages = t("wiki/pages");
  // Opening X would fail as nobody and return an error text, so getting the list of ids proves
  // that X was passed over unread.
  EXPECT_EQ(testkit::RunAsNobody([&] {
              wikiPageIndex i;
              i.Pages.push_back(Entry("feat:x", "pages/feat/X.html"));
              auto st = indexUnregisteredWikiPages(root, pages, "report", nullptr, i, {}, &known);
              if (!st) return st.error().text();
              std::string got;
              // The ids come in index order: the entry given beforehand, then Y and Z as the walk
              // meets them.
              for (const auto& e : i.Pages) got += e.PageID + " ";
              return got;
            }),
            "feat:x feat:y feat:z ");
}

// ---------------------------------------------------------------- wiki state

TEST(SaveWikiState, WritesWhatLoadWikiStateReads) {
  testkit::TempDir t;
  // An empty digest and a count of zero are written out, not left out.
  ASSERT_TRUE(saveWikiState(t("state.json"), "nodebb-tiptap-html-v3", "", 0));
  EXPECT_EQ(testkit::Slurp(t("state.json")), "{\n  \"version\": \"nodebb-tiptap-html-v3\",\n  \"digest\": \"\",\n  \"pages\": 0\n}\n");
  ASSERT_TRUE(saveWikiState(t("state.json"), "v<3", std::string(64, 'a'), 412));
  EXPECT_EQ(testkit::Slurp(t("state.json")),
            "{\n  \"version\": \"v\\u003c3\",\n  \"digest\": \"" + std::string(64, 'a') + "\",\n  \"pages\": 412\n}\n");
  auto back = loadWikiState(t("state.json"));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->Version, "v<3");
  EXPECT_EQ(back->Digest, std::string(64, 'a'));
  EXPECT_EQ(back->Pages, 412);
  auto info = base::Lstat(t("state.json"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->perm, 0644u);

  // The state's folder is made as the page index's is.
  ASSERT_TRUE(saveWikiState(t("none/state.json"), "v", "", 1));
  EXPECT_EQ(testkit::Slurp(t("none/state.json")),
            "{\n  \"version\": \"v\",\n  \"digest\": \"\",\n  \"pages\": 1\n}\n");

  // A file that is no wiki state is never replaced; an empty one is.
  for (const char* other : {"name: ci\n", R"({"version": "v", "digest": "", "pages": 1, "x": 1})", "[]"}) {
    t.Write("other.json", other);
    auto refused = saveWikiState(t("other.json"), "v", "", 1);
    ASSERT_FALSE(refused) << other;
    EXPECT_TRUE(refused.error().text().starts_with("wiki state " + t("other.json") + " is no wiki state ("))
        << refused.error().text();
    // The refusal must come before any write, so the old text is still there to the byte.
    EXPECT_EQ(testkit::Slurp(t("other.json")), other);
  }
  t.Write("empty.json", "");
  EXPECT_TRUE(saveWikiState(t("empty.json"), "v", "", 1));
}

// ---------------------------------------------------------------- source digest

// The digest of the project, or the error's text.
std::string DigestOf(const project::Project& proj) {
  auto d = computeWikiSourceDigest(proj);
  return d ? *d : d.error().text();
}

TEST(ComputeWikiSourceDigest, NamesAndContentsOfTheInputs) {
  TopdataProject p;
  // A project without inputs has an empty digest, not the hash of the version alone.
  EXPECT_EQ(DigestOf(p.Load()), "");

  // Files outside the seven roots, and other extensions, count for nothing.
  p.Put("base_dialog.json", "{}");
  p.Put("data/masterfeats/base.json", "{}");
  p.Put("data/feat/notes.txt", "x");
  p.Put("wiki/templates/pages/feat.tmpl", "x");
  EXPECT_EQ(DigestOf(p.Load()), "");

  // The full path that Put returns is kept for setting the file's time further down.
  const std::string base = p.Put("data/feat/base.json", "{\"rows\":[]}\n");
  const std::string yaml = p.Put("wiki/wiki.yaml", "page_paths: {}\n");
  const std::string kWant = "b4ed0f938b70249f3be43c9a5acba3bbed39c2e02654311a2d71e269657481fb";
  EXPECT_EQ(DigestOf(p.Load()), kWant);
  // Shows how the digest is built: the SHA-256 of the version text, then the relative name and
  // content of each input, one after another with nothing between them. The order is that of the
  // paths, so data/feat/base.json precedes wiki/wiki.yaml. A change to the version text or to this
  // layout gives every project with inputs a new digest.
  EXPECT_EQ(kWant, base::SHA256Hex(std::string("nodebb-tiptap-html-v3") + "data/feat/base.json" + "{\"rows\":[]}\n" +
                                "wiki/wiki.yaml" + "page_paths: {}\n"));

  // Touching changes nothing.
  testing::SetMTime(base, 1600000000LL * 1000000000LL);
  EXPECT_EQ(DigestOf(p.Load()), kWant);

  // Renaming does.
  ASSERT_EQ(::rename(yaml.c_str(), p.Source("wiki/paths.yaml").c_str()), 0);
  EXPECT_EQ(DigestOf(p.Load()), "9e4adc87c4740f67b11c638a624b9e90637b1ed72670e127a0f2c60354be3ae7");
}

TEST(ComputeWikiSourceDigest, WikiSourceOutsideTheTopdataSource) {
  // Puts the wiki source beside the topdata folder instead of inside it. Its files are therefore
  // made with Write, from the project's root, while Put starts from the topdata source.
  TopdataProject p(TopdataYAML("topdata", "  wiki:\n    source: wikisrc\n"));
  p.Put("data/feat/base.json", "{\"rows\":[]}\n");
  p.Write("wikisrc/wiki.yaml", "page_paths: {}\n");
  EXPECT_EQ(DigestOf(p.Load()), "0651737e2025f916a587b548cdf7f9f31e3e3ccbcdc20bbe20e07a00d497dfe9");
  // Same base name and content in another folder: the same contribution.
  ASSERT_EQ(::rename(p("wikisrc/wiki.yaml").c_str(), p("wikisrc/b.yaml").c_str()), 0);
  p.Write("wikisrc/sub/wiki.yaml", "page_paths: {}\n");
  ASSERT_EQ(::unlink(p("wikisrc/b.yaml").c_str()), 0);
  EXPECT_EQ(DigestOf(p.Load()), "0651737e2025f916a587b548cdf7f9f31e3e3ccbcdc20bbe20e07a00d497dfe9");
}

TEST(ComputeWikiSourceDigest, OrderOverlapsLinksAndErrors) {
  // The wiki source inside a digested data directory: its files are hashed
  // twice, in byte order of their full paths.
  TopdataProject p(TopdataYAML("topdata", "  wiki:\n    source: topdata/data/classes/wiki\n"));
  // In byte order "." comes before "/", so data/classes/a.json precedes data/classes/a/b.json. A
  // walk that listed the folder a first would hash them the other way round and give another
  // digest.
  p.Put("data/classes/a.json", "A");
  p.Put("data/classes/a/b.json", "B");
  // The upper-case .HTML and .YML must count as inputs like their lower-case forms.
  p.Put("data/classes/wiki/w.HTML", "W");
  p.Put("data/spells/s.YML", "S");
  const std::string d = DigestOf(p.Load());
  // w.HTML stands twice in a row because it is found once through data/classes and once through
  // the wiki source, and neither find is dropped.
  EXPECT_EQ(d, base::SHA256Hex(std::string("nodebb-tiptap-html-v3") + "data/classes/a.json" + "A" +
                                "data/classes/a/b.json" + "B" + "data/classes/wiki/w.HTML" + "W" +
                                "data/classes/wiki/w.HTML" + "W" + "data/spells/s.YML" + "S"));

  // A linked directory is not followed.
  testkit::TempDir outside;
  outside.Write("x.json", "X");
  // The linked folder holds a JSON file, so an unchanged digest shows that the walk stopped at the
  // link.
  ASSERT_EQ(::symlink(outside.path().c_str(), p.Source("data/skills").c_str()), 0);
  EXPECT_EQ(DigestOf(p.Load()), d);

  const std::string locked = p.Source("data/classes/a.json");
  ::chmod(p.path().c_str(), 0755);
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  // The project is loaded before the switch to nobody, so that the digest is the one step that can
  // meet the locked file.
  const auto proj = p.Load();
  // An input that cannot be read fails the digest as a whole; passing over it would give a
  // valid-looking digest for just part of the inputs.
  EXPECT_EQ(testkit::RunAsNobody([&] { return DigestOf(proj); }),
            "read wiki digest input " + locked + ": open " + locked + ": permission denied");
}

}  // namespace
}  // namespace kilncraft::topdata
