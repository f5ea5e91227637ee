/*
 * Exercises the checks that compare stored wiki output with its inputs: reading the saved state,
 * matching cached page files against a version and a count, and finding the newest source file.
 * Each test works on real files in a temporary tree. The last one sets modification times
 * explicitly, because its results depend on their order and on ties.
 */
#include "topdata/wiki/wiki.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "../driver/project_fixture.hpp"
#include "base/errors.hpp"
#include "kit/kit.hpp"

namespace kilncraft::topdata {
namespace {

using testing::kPast;
using testing::SetMTime;
using testing::TopdataProject;
using testing::TopdataYAML;

TEST(LoadWikiState, ReadsAndReportsErrors) {
  testkit::TempDir t;
  auto missing = loadWikiState(t("state.json"));
  ASSERT_FALSE(missing);
  // The not-found cause has to survive in the error, so that a caller can tell an absent state
  // from a damaged one.
  EXPECT_TRUE(base::IsNotExist(missing.error()));

  t.Write("state.json", R"({"version":"nodebb-tiptap-html-v3","digest":"abc","pages":12})");
  auto s = loadWikiState(t("state.json"));
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->Version, "nodebb-tiptap-html-v3");
  EXPECT_EQ(s->Digest, "abc");
  EXPECT_EQ(s->Pages, 12);

  // Absent fields read as empty text and zero instead of failing.
  t.Write("state.json", "{}");
  s = loadWikiState(t("state.json"));
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->Version, "");
  EXPECT_EQ(s->Pages, 0);

  struct Case {
    std::string text, want;
  } cases[] = {
      {"{", "parse wiki state: unexpected end of JSON input"},
      {"[]", "parse wiki state: expected an object, got a list"},
      {R"({"pages":"2"})",
       "parse wiki state: field \"pages\": expected a 64-bit integer, got a string"},
  };
  for (const auto& c : cases) {
    t.Write("state.json", c.text);
    auto bad = loadWikiState(t("state.json"));
    ASSERT_FALSE(bad) << c.text;
    EXPECT_EQ(bad.error().text(), c.want);
  }
}

TEST(WikiCachedPagesAreCurrent, CountsHTMLFilesAgainstTheState) {
  testkit::TempDir t;
  t.Write("pages/a.html", "");
  t.Write("pages/sub/b.HTML", "");
  t.Write("pages/sub/c.htm", "");
  t.Write("pages/index.json", "");
  const std::string dir = t("pages");
  // Two files count, a.html and sub/b.HTML: the search goes into subdirectories and ignores case,
  // but .htm and .json do not match. The count must agree exactly, so 3 and 1 both fail below.
  EXPECT_TRUE(wikiCachedPagesAreCurrent(dir, "nodebb-tiptap-html-v3", "ignored", 2));
  EXPECT_FALSE(wikiCachedPagesAreCurrent(dir, "nodebb-tiptap-html-v3", "", 3));
  EXPECT_FALSE(wikiCachedPagesAreCurrent(dir, "nodebb-tiptap-html-v3", "", 1));
  // The count is right here, so the version alone causes the refusal.
  EXPECT_FALSE(wikiCachedPagesAreCurrent(dir, "nodebb-tiptap-html-v2", "", 2));
  // This directory was not created, and an expected count of 0 does not make it current.
  EXPECT_FALSE(wikiCachedPagesAreCurrent(t("empty"), "nodebb-tiptap-html-v3", "", 0));
  EXPECT_FALSE(wikiCachedPagesAreCurrent(t("none"), "nodebb-tiptap-html-v3", "", 2));
}

TEST(NewestRelevantWikiSource, NewestJSONOfTheRelevantDirectories) {
  TopdataProject p;
  auto proj = p.Load();
  // Finding nothing is a success with time 0 and an empty path, not an error.
  auto none = newestRelevantWikiSource(proj);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(none->MTimeNS, 0);
  EXPECT_EQ(none->Path, "");

  const std::string feat = p.Put("data/feat/base.json", "{}");
  const std::string spell = p.Put("data/spells/modules/x.JSON", "{}");
  const std::string wiki = p.Put("wiki/tables.json", "{}");
  const std::string other = p.Put("data/appearance/base.json", "{}");
  const std::string yaml = p.Put("wiki/tables.yaml", "");
  SetMTime(feat, kPast + 5);
  SetMTime(spell, kPast + 7);
  SetMTime(wiki, kPast + 7);  // equal: the first found stays
  SetMTime(other, kPast + 100);
  SetMTime(yaml, kPast + 1);
  auto n = newestRelevantWikiSource(proj);
  ASSERT_TRUE(n) << n.error().text();
  // The appearance file is newer, at +100, but its directory does not count, which leaves the two
  // files at +7.
  EXPECT_EQ(n->MTimeNS, kPast + 7);
  EXPECT_EQ(n->Path, spell);

  SetMTime(wiki, kPast + 8);
  n = newestRelevantWikiSource(proj);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Path, wiki);

  // Templates and YAML settings of the wiki source count too (any case);
  // the data directories' YAML and HTML files do not.
  const std::string tmpl = p.Put("wiki/templates/pages/skills.HTML", "");
  const std::string dataYAML = p.Put("data/feat/notes.yaml", "");
  SetMTime(tmpl, kPast + 9);
  SetMTime(dataYAML, kPast + 50);
  n = newestRelevantWikiSource(proj);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Path, tmpl);
  for (const char* name : {"wiki/data.yml", "wiki/namespaces.YAML"}) {
    SetMTime(p.Put(name, ""), kPast + 60);
    n = newestRelevantWikiSource(proj);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->Path, p.Source(name));
    // The file goes back to an old time so that the next name does not tie with it at +60.
    SetMTime(p.Source(name), kPast);
  }
}

}  // namespace
}  // namespace kilncraft::topdata
