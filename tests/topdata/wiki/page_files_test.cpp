// Which files of a pages folder the wiki build can show it wrote.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <string>

#include "base/fileio.hpp"
#include "kit/kit.hpp"
#include "topdata/wiki/internal/outputs.hpp"
#include "topdata/wiki/internal/page_files.hpp"
#include "topdata/wiki/internal/preserve.hpp"

namespace kilncraft::topdata {
namespace {

const std::string kMarkers =
    "<!-- dkh-topdata-wiki:page=feat:x -->\n<!-- dkh-topdata-wiki:managed:start hash=\"sha256:0\" -->\n";

TEST(WikiManagedPageHead, TheMarkersTheBuildWritesAtTheTop) {
  struct Case {
    std::string head;
    bool own;
  } cases[] = {
      {kMarkers + "<p>x</p>", true},
      {"<!-- dkh-topdata-wiki:page=\"feat:x\" -->\n<!-- dkh-topdata-wiki:managed:start -->", true},
      {"<p>mine</p>\n" + kMarkers, false},                                                  // not at the top
      {"<!-- dkh-topdata-wiki:page=feat:x -->\n<p>x</p>", false},                           // no managed region
      {"<!-- dkh-topdata-wiki:page= -->\n<!-- dkh-topdata-wiki:managed:start -->", false},  // no page id
      {"<!-- dkh-topdata-wiki:page=feat:x", false},                                         // marker left open
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(wikiManagedPageHead(c.head), c.own) << c.head;
}

// A page the build wrote, as it writes one.
std::string builtPage(const std::string& id, const std::string& body) {
  return renderNodeBBManagedHTML(id, body, defaultWikiManualSections());
}

// Without a page index a page is the build's by its own marks only: its id
// gives its path, and its managed region is the one its start marker hashes.
TEST(WikiPageMarksItsOwn, ThePathItsIDGivesAndTheHashItNames) {
  const std::string hide = builtPage("skills:hide", "<h1>Hide</h1>\n<p>Sneak.</p>");
  std::string edited = hide;
  edited.replace(edited.find("Sneak."), 6, "Mine!!");
  std::string unhashed = hide;
  unhashed.erase(unhashed.find(" hash=\"sha256:"), 79);
  struct Case {
    std::string rel, page;
    bool own;
  } cases[] = {
      {"skills/Hide.html", hide, true},       // by its title
      {"skills/hide.html", hide, true},       // by its id
      {"guide/prices.html", hide, false},     // a copy under another name
      {"skills/Hide2.html", hide, false},     // ... in the same folder
      {"skills/Hide.html", edited, false},    // its managed region edited
      {"skills/Hide.html", unhashed, false},  // a start marker naming no hash
      {"skills/Hide.html", kMarkers + "<p>x</p>\n<!-- dkh-topdata-wiki:managed:end -->\n", false},
      {"skills/Hide.html", "<!-- dkh-topdata-wiki:page=skills:hide -->\n<!-- dkh-topdata-wiki:managed:start", false},
      {"meta/wikistatus.html", builtPage("meta:wikistatus", "<h1>Wiki status</h1>"), true},
  };
  for (const Case& c : cases) EXPECT_EQ(wikiPageMarksItsOwn(c.rel, c.page), c.own) << c.rel << "\n" << c.page;
}

// Owned by the previous page index: a listed page is taken unread, another
// is refused however it looks, unless the folder also takes pages by their
// marks. Without an index the marks judge, and a file replaced since a look
// is judged again.
TEST(WikiOwnPageEntries, ByTheIndexElseByTheMarks) {
  testkit::TempDir t;
  const std::string hide = builtPage("skills:hide", "<h1>Hide</h1>");
  t.Write("p/skills/Hide.html", hide);
  t.Write("p/guide/prices.html", hide);
  t.Write("p/b.txt", hide);
  base::UniqueFd folder(::open(t("p").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.get(), 0);
  const base::DirEntry page{"Hide.html", base::FileType::Regular};
  const base::DirEntry copy{"prices.html", base::FileType::Regular};
  const auto judge = [&](const wikiListedPages* listed, std::string_view rel, const base::DirEntry& e) {
    auto own = wikiOwnPageEntries(folder.get(), t("p"), listed)(rel, e);
    EXPECT_TRUE(own) << own.error().text();
    return own && *own;
  };
  wikiListedPages index{true, {"guide/prices.html"}};
  EXPECT_TRUE(judge(&index, "guide/prices.html", copy));
  EXPECT_FALSE(judge(&index, "skills/Hide.html", page));
  wikiListedPages staging = index;
  staging.marksToo = true;
  EXPECT_TRUE(judge(&staging, "skills/Hide.html", page));
  EXPECT_TRUE(judge(nullptr, "skills", {"skills", base::FileType::Directory}));
  EXPECT_FALSE(judge(nullptr, "b.txt", {"b.txt", base::FileType::Regular}));  // no page file
  EXPECT_FALSE(judge(nullptr, "guide/prices.html", copy));

  const base::OwnEntry own = wikiOwnPageEntries(folder.get(), t("p"), nullptr);
  EXPECT_TRUE(*own("skills/Hide.html", page));
  t.Write("p/skills/Hide.html.new", "<p>mine</p>\n");
  ASSERT_EQ(::rename(t("p/skills/Hide.html.new").c_str(), t("p/skills/Hide.html").c_str()), 0);
  EXPECT_FALSE(*own("skills/Hide.html", page));
  EXPECT_TRUE(*own("skills/gone.html", {"gone.html", base::FileType::Regular}));  // nothing left to judge
}

// A page that cannot be read is an error, never a page of someone else's.
TEST(WikiOwnPageEntries, AReadErrorIsSaidAsOne) {
  testkit::TempDir t;
  ::chmod(t.path().c_str(), 0755);
  t.Write("p/skills/Hide.html", builtPage("skills:hide", "<h1>Hide</h1>"));
  ::chmod(t("p/skills/Hide.html").c_str(), 0);
  const std::string got = testkit::RunAsNobody([&] {
    base::UniqueFd folder(::open(t("p").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto own = wikiOwnPageEntries(folder.get(), t("p"), nullptr)("skills/Hide.html",
                                                               {"Hide.html", base::FileType::Regular});
    return own ? std::string(*own ? "own" : "not own") : own.error().text();
  });
  EXPECT_EQ(got, "open " + t("p/skills/Hide.html") + ": permission denied");
}

}  // namespace
}  // namespace kilncraft::topdata
