// The status pages below meta of the pages directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "kit/kit.hpp"
#include "project/effective.hpp"
#include "topdata/wiki/internal/outputs.hpp"
#include "topdata/wiki/wiki.hpp"

namespace kilncraft::topdata {
namespace {

// Four classes and two feats. The status "1" of feat:x is none of the three listed ones, which
// tests that such a page counts in a total but appears in no list.
const wikiStatusMap kStatuses{{"classes:a", "vanilla"}, {"classes:b", "vanilla"}, {"classes:c", "vanilla"},
                              {"classes:d", "new"},     {"feat:x", "1"},         {"feat:y", "modified"}};
// Only two pages have a title. Both titles hold a character that needs escaping in the link text
// and cannot stay in the link path.
const wikiStatusMap kTitles{{"classes:d", "Fire & Ice"}, {"feat:y", "Y<Z"}};

// Every file below `dir`, relative, "/" separators, in walk order.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> out;
  auto st = base::Walk(dir, [&](const std::string& path, const base::DirEntry* e, const base::Error* err) -> base::Status {
    // An error met during the walk ends it, and the check after the walk reports it.
    if (err != nullptr) return base::Fail(*err);
    // Cuts off the directory and the slash behind it; `dir` must therefore come without a trailing
    // slash.
    if (!e->is_dir()) out.push_back(path.substr(dir.size() + 1));
    return {};
  });
  EXPECT_TRUE(st);
  return out;
}

TEST(GenerateStatusPages, EveryPageWithItsID) {
  testkit::TempDir t;
  const auto sections = defaultWikiManualSections();
  const auto namespaces = project::DefaultManagedWikiNamespaces();
  // The file count below is worked out from seven namespaces, so a change to the default list
  // should show here first.
  ASSERT_EQ(namespaces.size(), 7u);
  ASSERT_TRUE(generateStatusPages(t("pages"), kStatuses, kTitles, namespaces, "all", sections, nullptr));
  const auto files = Files(t("pages"));
  // One report, three overall lists, and for each of the seven namespaces a summary and three
  // lists: 1 + 3 + 7 * 4 = 32.
  EXPECT_EQ(files.size(), 32u);
  for (const std::string& rel : files) {
    ASSERT_TRUE(rel.starts_with("meta/wikistatus")) << rel;
    const std::string text = testkit::Slurp(t("pages/" + rel));
    // Drops the five characters of ".html" and turns slashes into colons:
    // meta/wikistatus/classes/new.html has to carry the id meta:wikistatus:classes:new.
    std::string id = rel.substr(0, rel.size() - 5);
    for (char& c : id) {
      if (c == '/') c = ':';
    }
    EXPECT_EQ(extractWikiPageID(text), id);
    // user_bottom is the last of the default sections, so its end marker closes the page.
    EXPECT_TRUE(text.ends_with("<!-- dkh-topdata-wiki:manual:end id=\"user_bottom\" -->\n")) << rel;
    auto info = base::Lstat(t("pages/" + rel));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->perm, 0644u);
  }

  const std::string classes = testkit::Slurp(t("pages/meta/wikistatus/classes.html"));
  // A fixed hash notices any change in the managed text of this page, which would make pages
  // written earlier look different.
  EXPECT_EQ(computeManagedHash(classes), "132f60204e5b7ad02d1e66d47d5cae53ba1f8db9f3d9ec039f3d52e6ab6f1d8e");
  // One new page among three vanilla ones is enough to make the whole namespace New.
  EXPECT_EQ(extractManagedRegion(classes).Region,
            "<h2>Classes Namespace</h2>\n"
            "<table class=\"wiki-facts wiki-status-summary\"><tbody>\n"
            "<tr><th>Namespace Status</th><td>New</td></tr>\n"
            "<tr><th>Generated Pages</th><td>4</td></tr>\n"
            "<tr><th>New</th><td>1</td></tr>\n"
            "<tr><th>Modified</th><td>0</td></tr>\n"
            "<tr><th>Vanilla</th><td>3</td></tr>\n"
            "</tbody></table>");

  // The link path is made from the title, "Fire & Ice" giving Fire_Ice, while the shown text keeps
  // the title in escaped form.
  EXPECT_EQ(extractManagedRegion(testkit::Slurp(t("pages/meta/wikistatus/classes/new.html"))).Region,
            "<h2>Classes New Pages</h2>\n<ul class=\"wiki-list wiki-status-list\">\n"
            "<li>[[Classes/Fire_Ice|Fire &amp; Ice]]</li>\n</ul>");
  // Without a title the page id stands for it.
  EXPECT_EQ(extractManagedRegion(testkit::Slurp(t("pages/meta/wikistatus/classes/vanilla.html"))).Region,
            "<h2>Classes Vanilla Pages</h2>\n<ul class=\"wiki-list wiki-status-list\">\n"
            "<li>[[Classes/classes_a|classes:a]]</li>\n<li>[[Classes/classes_b|classes:b]]</li>\n"
            "<li>[[Classes/classes_c|classes:c]]</li>\n</ul>");
  // No page in kStatuses belongs to meta. Its lists are written all the same, with a sentence in
  // place of the list.
  EXPECT_EQ(extractManagedRegion(testkit::Slurp(t("pages/meta/wikistatus/meta/new.html"))).Region,
            "<h2>Meta New Pages</h2>\n<p>No matching generated pages.</p>");
  // The overall listings hold every namespace.
  EXPECT_EQ(extractManagedRegion(testkit::Slurp(t("pages/meta/wikistatus/modified.html"))).Region,
            "<h2>Modified Pages</h2>\n<ul class=\"wiki-list wiki-status-list\">\n<li>[[Feats/Y_Z|Y&lt;Z]]</li>\n</ul>");
  EXPECT_NE(testkit::Slurp(t("pages/meta/wikistatus/new.html")).find("<li>[[Classes/Fire_Ice|Fire &amp; Ice]]</li>"),
            std::string::npos);

  // feat:x ("1") counts in the feat total only.
  EXPECT_NE(testkit::Slurp(t("pages/meta/wikistatus/feat.html"))
                .find("<tr><th>Namespace Status</th><td>Modified</td></tr>\n"
                      "<tr><th>Generated Pages</th><td>2</td></tr>\n<tr><th>New</th><td>0</td></tr>\n"
                      "<tr><th>Modified</th><td>1</td></tr>\n<tr><th>Vanilla</th><td>0</td></tr>"),
            std::string::npos);
  for (const char* s : {"new", "modified", "vanilla"}) {
    // The status of feat:x matches none of the three overall lists, so its id must not turn up in
    // them.
    EXPECT_EQ(testkit::Slurp(t(std::string("pages/meta/wikistatus/") + s + ".html")).find("feat:x"), std::string::npos);
  }

  const std::string report = extractManagedRegion(testkit::Slurp(t("pages/meta/wikistatus.html"))).Region;
  EXPECT_TRUE(report.starts_with("<h2>Wiki Status</h2>\n<p>This page is auto-generated from builder source "
                                 "provenance.</p>\n<h2>Classes</h2>\n"))
      << report;
  // The link target comes from the public title and not from the name itemtypes, with an
  // underscore for the blank.
  EXPECT_NE(report.find("<tr><th>Namespace</th><td>[[Item_Types|Item Types]]</td></tr>"), std::string::npos);
  EXPECT_NE(report.find("<h2>Feats</h2>"), std::string::npos);
  // In the report the table of each namespace checked here ends with a row that links to it; the
  // summary page of classes above has no such row.
  EXPECT_NE(report.find("<tr><th>Namespace</th><td>[[Classes|Classes]]</td></tr>\n</tbody></table>"), std::string::npos);
}

TEST(GenerateStatusPages, ScopeTitlesAndOtherPagesDirectories) {
  testkit::TempDir t;
  wikiContext ctx;
  // The blanks around the title must be gone from headings and links, and the ampersand escaped.
  ctx.namespaceTitles["classes"] = " Vocations & Paths ";
  // The path changes link targets only. Files and page ids below still say classes.
  ctx.namespacePaths["classes"] = "Jobs";
  // A pages directory named otherwise still gives meta:... page ids.
  ASSERT_TRUE(generateStatusPages(t("html"), kStatuses, kTitles, {"classes", "feat", "meta", "races", "skills",
                                                                  "spells", "itemtypes"},
                                  "namespace", {}, &ctx));
  const auto files = Files(t("html"));
  // The scope "namespace" leaves out the three overall lists: 1 + 7 * 4 = 29.
  EXPECT_EQ(files.size(), 29u);
  EXPECT_FALSE(base::Exists(t("html/meta/wikistatus/new.html")));
  const std::string classes = testkit::Slurp(t("html/meta/wikistatus/classes/new.html"));
  EXPECT_EQ(extractWikiPageID(classes), "meta:wikistatus:classes:new");
  EXPECT_EQ(extractManagedRegion(classes).Region,
            "<h2>Vocations &amp; Paths New Pages</h2>\n<ul class=\"wiki-list wiki-status-list\">\n"
            "<li>[[Jobs/Fire_Ice|Fire &amp; Ice]]</li>\n</ul>");
  // The report sits beside the wikistatus directory, not in it, and its id is the prefix of the
  // ids of the other pages.
  const std::string report = testkit::Slurp(t("html/meta/wikistatus.html"));
  EXPECT_EQ(extractWikiPageID(report), "meta:wikistatus");
  EXPECT_NE(report.find("<h2>Vocations &amp; Paths</h2>"), std::string::npos);
  // Path and title are independent: Jobs is the target and the trimmed title is the text.
  EXPECT_NE(report.find("<td>[[Jobs|Vocations &amp; Paths]]</td>"), std::string::npos);
  // No sections: the page ends after the managed region.
  EXPECT_TRUE(report.ends_with("<!-- dkh-topdata-wiki:managed:end -->\n"));

  // An empty scope lists over all namespaces too.
  testkit::TempDir u;
  ASSERT_TRUE(generateStatusPages(u("pages"), {}, {}, {"feat"}, "", {}, nullptr));
  // The report, four pages for feat and three overall lists. They are written although there is no
  // status to list.
  EXPECT_EQ(Files(u("pages")).size(), 1u + 4u + 3u);
}

TEST(GenerateStatusPages, BadNamespacesWriteNothing) {
  // The case with a NUL builds its string with an explicit length of 5, because a plain literal
  // would end at the NUL and lose the x behind it.
  struct Case {
    std::string ns, quoted;
  } cases[] = {
      {"", R"("")"},
      {".", R"(".")"},
      {"..", R"("..")"},
      {"../../../../x", R"("../../../../x")"},
      {"a/b", R"("a/b")"},
      {"a\\b", R"("a\\b")"},
      {"item types", R"("item types")"},
      {"tab\there", R"("tab\there")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"nb\u00a0sp", R"("nb\u00a0sp")"},
  };
  for (const auto& [ns, quoted] : cases) {
    testkit::TempDir t;
    // The bad name comes second, behind a good one. All names must be checked before the first
    // write, or the pages of classes would already be there.
    auto st = generateStatusPages(t("pages"), kStatuses, kTitles, {"classes", ns}, "all", {}, nullptr);
    ASSERT_FALSE(st) << ns;
    // The name is quoted with escapes, so that a tab, a NUL or a no-break space can be seen in the
    // message.
    EXPECT_EQ(st.error().text(), "topdata wiki managed namespace " + quoted + " is not a valid page namespace");
    EXPECT_FALSE(base::Exists(t("pages")));
    EXPECT_FALSE(validateWikiManagedNamespaces({"feat", ns}));
  }
  // Three dots are a plain name, unlike one or two, which are path steps. Upper case, hyphen,
  // underscore and letters beyond ASCII pass as well.
  for (const char* ns : {"feat", "item-types", "Item_Types", "...", "ü"}) EXPECT_TRUE(validateWikiManagedNamespace(ns)) << ns;
}

TEST(GenerateStatusPages, WriteErrorsStopTheRun) {
  testkit::TempDir t;
  // The lists of feat belong in a directory of this name. Its summary feat.html lies beside it and
  // can still be written.
  t.Write("pages/meta/wikistatus/feat", "a file where a directory belongs");
  auto st = generateStatusPages(t("pages"), kStatuses, kTitles, {"classes", "feat", "meta"}, "all", {}, nullptr);
  ASSERT_FALSE(st);
  // The error names the path that is no directory, not the list that was to be written below it.
  EXPECT_EQ(st.error().text(), "open " + t("pages/meta/wikistatus/feat") + ": not a directory");
  // Pages before the failure stay; none after it is written.
  EXPECT_TRUE(base::Exists(t("pages/meta/wikistatus/classes/vanilla.html")));
  EXPECT_TRUE(base::Exists(t("pages/meta/wikistatus/feat.html")));
  // Namespaces are written in the order given, so meta comes after the failure in feat.
  EXPECT_FALSE(base::Exists(t("pages/meta/wikistatus/meta.html")));
}

TEST(StatusPageParts, SummariesFiltersAndTitles) {
  // Statuses are counted for the namespaces asked for, and each of them gets an entry even with no
  // page.
  const auto summaries = buildWikiNamespaceSummaries(kStatuses, {"classes", "meta", "feat"});
  ASSERT_EQ(summaries.size(), 3u);
  const auto& c = summaries.at("classes");
  EXPECT_EQ(c.status, "new");
  EXPECT_EQ(c.total, 4);
  EXPECT_EQ(c.newPages, 1);
  EXPECT_EQ(c.vanilla, 3);
  // A namespace without pages counts as vanilla, so the status shown is never blank.
  EXPECT_EQ(summaries.at("meta").status, "vanilla");
  EXPECT_EQ(summaries.at("meta").total, 0);
  // Of the two feats one is modified and the other has the status "1"; the modified one decides.
  EXPECT_EQ(summaries.at("feat").status, "modified");

  // An empty namespace means no restriction, and the ids come back in ascending order.
  EXPECT_EQ(filterWikiPageIDs(kStatuses, "", "vanilla"),
            (std::vector<std::string>{"classes:a", "classes:b", "classes:c"}));
  EXPECT_EQ(filterWikiPageIDs(kStatuses, "feat", "1"), std::vector<std::string>{"feat:x"});
  // The namespace must match the whole part before the colon: "class" does not find classes:a.
  EXPECT_TRUE(filterWikiPageIDs(kStatuses, "class", "vanilla").empty());

  EXPECT_EQ(wikiNamespacePublicTitle(nullptr, "feat"), "Feats");
  EXPECT_EQ(wikiNamespacePublicTitle(nullptr, "itemtypes"), "Item Types");
  EXPECT_EQ(wikiNamespacePublicTitle(nullptr, "races"), "Races");
  wikiContext ctx;
  // A configured title of blanks counts as none, and the built-in title is used.
  ctx.namespaceTitles["feat"] = "  ";
  EXPECT_EQ(wikiNamespacePublicTitle(&ctx, "feat"), "Feats");

  // A summary left at its defaults renders as Vanilla with zero counts. The third argument adds
  // the Namespace row, and its link text is escaped once while the link brackets survive.
  EXPECT_EQ(renderStatusTable("A & B", wikiNamespaceSummary{}, "[[x|A & B]]"),
            "<h2>A &amp; B</h2>\n<table class=\"wiki-facts wiki-status-summary\"><tbody>\n"
            "<tr><th>Namespace Status</th><td>Vanilla</td></tr>\n<tr><th>Generated Pages</th><td>0</td></tr>\n"
            "<tr><th>New</th><td>0</td></tr>\n<tr><th>Modified</th><td>0</td></tr>\n"
            "<tr><th>Vanilla</th><td>0</td></tr>\n<tr><th>Namespace</th><td>[[x|A &amp; B]]</td></tr>\n</tbody></table>");
}

}  // namespace
}  // namespace kilncraft::topdata
