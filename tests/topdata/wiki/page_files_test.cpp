// Which files of a pages folder the wiki build can show it wrote.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "base/fileio.hpp"
#include "kit/kit.hpp"
#include "topdata/wiki/internal/page_files.hpp"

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

// A clear asks twice (the look, then the removal): a file replaced in
// between is judged again, never by what the first look read.
TEST(WikiOwnPageEntries, JudgesAFileReplacedSinceAgain) {
  testkit::TempDir t;
  t.Write("p/sub/a.html", kMarkers);
  t.Write("p/b.txt", kMarkers);
  base::UniqueFd folder(::open(t("p").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.get(), 0);
  const base::OwnEntry own = wikiOwnPageEntries(folder.get());
  const base::DirEntry page{"a.html", base::FileType::Regular};
  EXPECT_TRUE(own("sub", {"sub", base::FileType::Directory}));
  EXPECT_TRUE(own("sub/a.html", page));
  EXPECT_FALSE(own("b.txt", {"b.txt", base::FileType::Regular}));  // no page file
  t.Write("p/sub/a.html.new", "<p>mine</p>\n");
  ASSERT_EQ(::rename(t("p/sub/a.html.new").c_str(), t("p/sub/a.html").c_str()), 0);
  EXPECT_FALSE(own("sub/a.html", page));
  EXPECT_FALSE(own("sub/gone.html", {"gone.html", base::FileType::Regular}));
}

}  // namespace
}  // namespace kilncraft::topdata
