// Which files of a pages folder the wiki build can show it wrote.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "base/held_dir.hpp"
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

// By its own marks a page is the build's when it is laid out exactly as the
// build lays out the page its id names, at the path its id gives: an edit
// inside the managed region or out of it (a manual section the build left
// empty, loose text) makes it a person's.
TEST(WikiPageMarksItsOwn, ThePathItsIDGivesAndTheLayoutTheBuildWrites) {
  const std::string hide = builtPage("skills:hide", "<h1>Hide</h1>\n<p>Sneak.</p>");
  const auto edited = [&hide](std::string_view from, std::string_view to) {
    std::string page = hide;
    page.replace(page.find(from), from.size(), to);
    return page;
  };
  const std::string bottom = R"(<!-- dkh-topdata-wiki:manual:start id="user_bottom" -->)" "\n";
  std::string unhashed = hide;
  unhashed.erase(unhashed.find(" hash=\"sha256:"), 79);
  struct Case {
    std::string rel, page;
    bool own;
  } cases[] = {
      {"skills/Hide.html", hide, true},                                     // by its title
      {"skills/hide.html", hide, true},                                     // by its id
      {"guide/prices.html", hide, false},                                   // a copy under another name
      {"skills/Hide2.html", hide, false},                                   // ... in the same folder
      {"skills/Hide.html", edited("Sneak.", "Mine!!"), false},              // its managed region edited
      {"skills/Hide.html", edited(bottom + "<p></p>", bottom + "<p>Mine</p>"), false},  // a manual section written in
      {"skills/Hide.html", hide + "<p>notes</p>\n", false},                 // loose text after the region
      {"skills/Hide.html", edited("-->\n<h1>", "-->\n\n<h1>"), false},      // the region laid out otherwise
      {"skills/Hide.html", renderNodeBBManagedHTML("skills:hide", "<h1>Hide</h1>\n<p>Sneak.</p>", {}), false},
      {"skills/Hide.html", unhashed, false},                                // a start marker naming no hash
      {"skills/Hide.html", kMarkers + "<p>x</p>\n<!-- dkh-topdata-wiki:managed:end -->\n", false},
      {"skills/Hide.html", "<!-- dkh-topdata-wiki:page=skills:hide -->\n<!-- dkh-topdata-wiki:managed:start", false},
      {"meta/wikistatus.html", builtPage("meta:wikistatus", "<h1>Wiki status</h1>"), true},
      {"skills/Empty.html", builtPage("skills:empty", ""), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wikiPageMarksItsOwn(c.rel, c.page, defaultWikiManualSections()), c.own) << c.rel << "\n" << c.page;
  }
}

// A page the previous page index lists is the build's while its marker
// names the listed id and its managed region still hashes to the listed
// hash (what people wrote outside the region is theirs to lose with it);
// any other page only by its own marks.
TEST(WikiPageIsTheBuilds, ByTheIndexWhileItIsThePageListedElseByItsMarks) {
  const std::string hide = builtPage("skills:hide", "<h1>Hide</h1>\n<p>Sneak.</p>");
  const std::string newer = builtPage("skills:hide", "<h1>Hide</h1>\n<p>Sneak well.</p>");
  std::string bottom = hide;
  bottom.insert(bottom.rfind("\n<!-- dkh-topdata-wiki:manual:end"), "<p>Mine</p>");
  std::string region = hide;
  region.replace(region.find("Sneak."), 6, "Mine!!");
  wikiListedPages listed;
  listed.sections = defaultWikiManualSections();
  listed.rels["skills/Hide.html"] = {"skills:hide", computeManagedHash(hide)};
  listed.rels["skills/Streetwise.html"] = {"skills:streetwise", computeManagedHash(hide)};
  listed.rels["guide/intro.html"] = {"guide:intro", computeManagedHash(hide)};  // a copied index
  struct Case {
    std::string name, rel, page;
    bool own;
  } cases[] = {
      {"listed, as written", "skills/Hide.html", hide, true},
      {"listed, a manual section written in", "skills/Hide.html", bottom, true},
      {"listed, its region edited", "skills/Hide.html", region, false},
      {"listed, written anew by a build its index does not show yet", "skills/Hide.html", newer, true},
      {"a person's page where the index lists a page", "skills/Streetwise.html", "<p>my notes</p>\n", false},
      {"a person's page a copied index lists", "guide/intro.html", "<h1>Intro</h1>\n", false},
      {"another page at a listed path", "skills/Streetwise.html", hide, false},
      {"not listed, by its marks", "skills/hide.html", hide, true},
      {"not listed, a manual section written in", "skills/hide.html", bottom, false},
  };
  for (const Case& c : cases) EXPECT_EQ(wikiPageIsTheBuilds(c.rel, c.page, listed), c.own) << c.name;
}

// The predicate over a folder reads each page once, and a file replaced
// since the look is judged again.
TEST(WikiOwnPageEntries, ReadsAPageOnceAndAReplacedOneAgain) {
  testkit::TempDir t;
  const std::string hide = builtPage("skills:hide", "<h1>Hide</h1>");
  t.Write("p/skills/Hide.html", hide);
  t.Write("p/guide/prices.html", hide);
  t.Write("p/b.txt", hide);
  base::UniqueFd folder(::open(t("p").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.get(), 0);
  wikiListedPages listed;
  listed.sections = defaultWikiManualSections();
  const base::DirEntry page{"Hide.html", base::FileType::Regular};
  const base::OwnEntry own = wikiOwnPageEntries(folder.get(), t("p"), listed);
  EXPECT_TRUE(*own("skills", {"skills", base::FileType::Directory}));
  EXPECT_FALSE(*own("b.txt", {"b.txt", base::FileType::Regular}));  // no page file
  EXPECT_FALSE(*own("guide/prices.html", {"prices.html", base::FileType::Regular}));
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
    const wikiListedPages none;
    auto own = wikiOwnPageEntries(folder.get(), t("p"), none)("skills/Hide.html",
                                                            {"Hide.html", base::FileType::Regular});
    return own ? std::string(*own ? "own" : "not own") : own.error().text();
  });
  EXPECT_EQ(got, "open " + t("p/skills/Hide.html") + ": permission denied");
}

// A judge reads every page ahead once; a page changed since (written into
// in place, or replaced under its name) is read again once Recheck has
// looked or once the listing names another file, and a person's page that
// turned up is refused by name.
TEST(WikiPageJudge, ReadsAheadAndReadsAgainWhatChangedSince) {
  const std::string hide = builtPage("skills:hide", "<h1>Hide</h1>");
  struct Case {
    std::string name;
    std::function<void(const testkit::TempDir&)> change;
    std::string refused;  // below the folder, "" for none
  };
  const std::vector<Case> cases{
      {"unchanged", [](const testkit::TempDir&) {}, ""},
      {"written into in place",
       [](const testkit::TempDir& t) {
         std::ofstream(t("p/skills/Hide.html"), std::ios::app) << "<p>mine</p>\n";
       },
       "skills/Hide.html"},
      {"replaced under its name",
       [](const testkit::TempDir& t) {
         t.Write("p/skills/Hide.html.new", "<p>mine</p>\n");
         ASSERT_EQ(::rename(t("p/skills/Hide.html.new").c_str(), t("p/skills/Hide.html").c_str()), 0);
       },
       "skills/Hide.html"},
      {"a person's page turned up", [](const testkit::TempDir& t) { t.Write("p/skills/notes.html", "<p>mine</p>"); },
       "skills/notes.html"},
      {"removed", [](const testkit::TempDir& t) { std::filesystem::remove(t("p/skills/Hide.html")); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir t;
    t.Write("p/skills/Hide.html", hide);
    t.Write("p/meta/wikistatus.html", builtPage("meta:wikistatus", "<h1>Wiki status</h1>"));
    auto held = base::HeldDir::Open(t("p"), "", {});
    ASSERT_TRUE(held) << held.error().text();
    wikiListedPages listed;
    listed.sections = defaultWikiManualSections();
    auto judge = std::make_shared<wikiPageJudge>(held->fd(), held->path(), listed);
    const base::OwnEntry own = wikiPageJudge::Entries(judge);
    judge->ReadAll(2);
    ASSERT_EQ(*held->Refusal(own, kWikiPageKind), "");
    c.change(t);
    judge->Recheck(2);
    auto refusal = held->Refusal(own, kWikiPageKind);
    ASSERT_TRUE(refusal) << refusal.error().text();
    EXPECT_EQ(*refusal, c.refused.empty() ? ""
                                          : "it holds " + t("p/" + c.refused) + ", which is not " +
                                                std::string(kWikiPageKind));
  }
}

// Pages handed to the queue land in the order given (the later of two at
// one path stays); the first write that fails stops those after it and is
// said once every page handed over is done.
TEST(WikiPageQueue, WritesInOrderAndStopsAtTheFirstFailure) {
  testkit::TempDir t;
  t.Write("p/blocked", "a file where a folder would go");
  auto folder = wikiPageFolder::Open(t("p"), /*create=*/false);
  ASSERT_TRUE(folder) << folder.error().text();
  {
    wikiPageQueue queue(*folder);
    ASSERT_TRUE(queue.Push("a/one.html", "first"));
    ASSERT_TRUE(queue.Push("a/one.html", "second"));
    ASSERT_TRUE(queue.Flush());
    EXPECT_EQ(testkit::Slurp(t("p/a/one.html")), "second");
  }
  wikiPageQueue queue(*folder);
  (void)queue.Push("blocked/two.html", "x");  // its failure may be known by the next Push
  (void)queue.Push("a/three.html", "y");
  const auto st = queue.Flush();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "open " + t("p/blocked") + ": not a directory");
  EXPECT_FALSE(base::Exists(t("p/a/three.html")));
}

}  // namespace
}  // namespace kilncraft::topdata
