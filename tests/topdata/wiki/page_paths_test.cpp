/*
 * Pins how row keys, page ids, titles and file paths map onto one another, with literal tables of
 * input and expected result. A row key gives a page id; the id and a title give the output file,
 * while the namespace and title give the public path, which a wikiContext can reshape through its
 * declared titles and paths. The reverse direction turns a file path back into an id. The last
 * test covers loading the declarations file, where absence is accepted but bad content or a failed
 * read is an error.
 */
#include "topdata/wiki/internal/page_paths.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/errors.hpp"
#include "kit/kit.hpp"
#include "topdata/wiki/internal/context.hpp"

namespace kilncraft::topdata {
namespace {

// The key's table name picks the namespace, so baseitems becomes itemtypes, and a table without
// pages, or a key without a colon, gives an empty id. Slashes of both kinds in the rest become
// underscores, while a further colon or a space stays.
TEST(WikiPagePaths, PageIDsOfRowKeys) {
  struct Case {
    std::string key, want;
  } cases[] = {
      {"baseitems:longsword", "itemtypes:longsword"},
      {"racialtypes:half_elf", "races:half_elf"},
      {"spells:x/y", "spells:x_y"},
      {"feat:a\\b:c d", "feat:a_b:c d"},
      {"classes:fighter", "classes:fighter"},
      {"skills:hide", "skills:hide"},
      {"appearance:foo", ""},
      {"feat", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(wikiPageIDForKey(c.key), c.want) << c.key;
}

TEST(WikiPagePaths, OutputAndPublicPaths) {
  struct Case {
    std::string pageID, title, output, publicPath;
  } cases[] = {
      {"feat:power_attack", "Power Attack", "feat/Power_Attack.html", "Feats/Power_Attack"},
      {"feat:wf_longsword", "Weapon Focus :: Longsword", "feat/Weapon_Focus/Longsword.html",
       "Feats/Weapon_Focus/Longsword"},
      {"feat:nothing", " :: ", "feat.html", "Feats"},
      {"itemtypes:longsword", "Longsword", "itemtypes/Longsword.html", "Item_Types/Longsword"},
      {"class-feats:x", "X", "class_feats/X.html", "Class_Feats/X"},
      {"class_feats:x", "X", "class_feats/X.html", "Class_feats/X"},
      {":x", "X", "page/X.html", "X"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wikiPageOutputRelPath(c.pageID, c.title), c.output) << c.pageID;
    // With a null context the namespace title comes from the built-in naming, as no declarations
    // exist to override it.
    const std::string ns = c.pageID.substr(0, c.pageID.find(':'));
    EXPECT_EQ(publicWikiPath(nullptr, ns, c.title), c.publicPath) << c.pageID;
  }
  // Nothing canonical at all: the id's own path.
  EXPECT_EQ(wikiPageOutputRelPath("?" "?" "?:x", ""), "?" "?" "?/x.html");
  EXPECT_EQ(wikiPageIDToRelPath("meta:wikistatus"), "meta/wikistatus.html");
}

TEST(WikiPagePaths, NamespaceDeclarationsShapePublicPaths) {
  wikiContext ctx;
  std::vector<wikiNamespaceDeclaration> decls(3);
  decls[0].ID = "feat";
  decls[0].Title = "Feats & Skills";
  decls[1].ID = " spells ";
  decls[1].Title = "Old";
  decls[2].ID = "spells";
  decls[2].Title = " Magic ";
  ctx.namespaceTitles = wikiNamespaceTitles(decls);
  ctx.namespacePaths = wikiNamespacePaths(decls);
  EXPECT_EQ(ctx.namespaceTitles, (std::map<std::string, std::string>{{"feat", "Feats & Skills"}, {"spells", "Magic"}}));
  // A declaration without a CanonicalPath adds no entry, so the paths below still derive from the
  // titles.
  EXPECT_TRUE(ctx.namespacePaths.empty());
  EXPECT_EQ(publicWikiPath(&ctx, "feat", "Power Attack"), "Feats_Skills/Power_Attack");
  EXPECT_EQ(publicWikiPath(&ctx, "spells", ""), "Magic");

  // A canonical path, once trimmed, takes precedence over the title still held in namespaceTitles;
  // the undeclared classes namespace keeps its default.
  decls[0].CanonicalPath = " Rules/Feats ";
  ctx.namespacePaths = wikiNamespacePaths(decls);
  EXPECT_EQ(publicWikiPath(&ctx, "feat", "Power Attack"), "Rules/Feats/Power_Attack");
  EXPECT_EQ(publicWikiPath(&ctx, "classes", "Fighter"), "Classes/Fighter");
}

// Everything up to the last inner pages folder is dropped, but a leading "pages/" counts as the
// namespace. Letter case survives, and stacked extensions both go.
TEST(WikiPagePaths, PageIDsOfFilePaths) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"x/pages/meta/wikistatus/classes/new.html", "meta:wikistatus:classes:new"},
      {"x\\pages\\meta\\wikistatus\\classes\\new.html", "meta:wikistatus:classes:new"},
      {"a/pages/b/pages/feat/x.html", "feat:x"},
      {"classes/Fighter.md", "classes:Fighter"},
      {"pages/x.html", "pages:x"},
      {"x.html.md", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(wikiRelPathToPageID(c.path), c.want) << c.path;
}

TEST(WikiPagePaths, DeclarationsFile) {
  testkit::TempDir t;
  const std::string path = t("page_paths.yml");
  auto missing = loadWikiPagePathDeclarations(path);
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_TRUE(missing->empty());

  for (const char* ok : {"page_paths:\n  slug_overrides: []\n", "other: 1\npage_paths:\n  note: x\n", ""}) {
    t.Write("page_paths.yml", ok);
    auto r = loadWikiPagePathDeclarations(path);
    ASSERT_TRUE(r) << ok << ": " << r.error().text();
    EXPECT_TRUE(r->empty());
  }

  t.Write("page_paths.yml", "page_paths:\n  slug_overrides:\n    - page_id: feat:x\n      slug: x\n");
  auto retired = loadWikiPagePathDeclarations(path);
  ASSERT_FALSE(retired);
  EXPECT_EQ(retired.error().text(), "parse wiki page paths " + path +
                                        ": page_paths.slug_overrides is retired; generated public wiki paths are "
                                        "title-derived");

  t.Write("page_paths.yml", "page_paths: [1]\n");
  auto bad = loadWikiPagePathDeclarations(path);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "parse wiki page paths " + path +
                ": yaml: decode errors:\n  line 1: expected a mapping, got !!seq");

  // A directory in its place: the read error as it is.
  const std::string dir = t.Write("dir/x", "");
  auto unreadable = loadWikiPagePathDeclarations(t("dir"));
  ASSERT_FALSE(unreadable);
  // A not-exist error would be confused with the missing file accepted above.
  EXPECT_FALSE(base::IsNotExist(unreadable.error()));
  // Searching backwards from position 0 can match only at the start, so this checks that the parse
  // prefix is absent.
  EXPECT_EQ(unreadable.error().text().rfind("parse wiki page paths", 0), std::string::npos) << unreadable.error().text();
  EXPECT_NE(unreadable.error().text().find(t("dir")), std::string::npos) << unreadable.error().text();
}

}  // namespace
}  // namespace kilncraft::topdata
