/*
 * Checks how a page is split into a managed region, guarded by a hash, and manual sections that
 * belong to the reader. A body goes through renderNodeBBManagedHTML, which wraps it in markers,
 * writes the hash and appends the sections the body lacks; computeManagedHash then has to find the
 * same hash from the finished page. Further tests take the pieces alone: one section block, the
 * masking of section bodies, and the escaping of inline text around wiki links.
 */
#include "topdata/wiki/internal/preserve.hpp"

#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "topdata/wiki/wiki.hpp"
#include "wikideploy/manual_section_fixture.hpp"

namespace kilncraft::topdata {
namespace {

using wikideploy::testing::kPreservedPlaceholder;
using wikideploy::testing::ManualEnd;
using wikideploy::testing::ManualStart;

// The hash written into a page's start marker.
std::string WrittenHash(const std::string& page) {
  const std::string key = "hash=\"sha256:";
  const size_t at = page.find(key);
  // A SHA-256 digest in hex is 64 characters long. A page without the marker gives an empty
  // string, which fails the comparison with a computed hash.
  return at == std::string::npos ? "" : page.substr(at + key.size(), 64);
}

// Only the first and the last value of each entry show in the expected pages: the id in both
// markers and the body between them.
const std::vector<wikiManualSection> kDefaultSections = {
    {"user_top", "UserTopSection", "", "", "<p></p>"},
    {"user_bottom", "UserBottomSection", "", "", "<p></p>"},
};

TEST(WikiPreserve, ManagedPage) {
  // The newlines around the body are there to be dropped: the page must hold "<p>x</p>" on a line
  // of its own, with no blank line before or after.
  const std::string page = renderNodeBBManagedHTML("feat:x", "\n\n<p>x</p>\n", kDefaultSections);
  // The hash is spelled out, so a change in what is hashed fails here even if writer and checker
  // change together.
  EXPECT_EQ(page,
            "<!-- dkh-topdata-wiki:page=feat:x -->\n"
            "<!-- dkh-topdata-wiki:managed:start "
            "hash=\"sha256:31d8e07ec305ac4e2515d1f0b1c8c603b3858044eb7d97807d6d0970838cb0be\" -->\n"
            "<p>x</p>\n"
            "<!-- dkh-topdata-wiki:managed:end -->\n" +
                ManualStart("user_top") + "\n<p></p>\n" + ManualEnd("user_top") + "\n" + ManualStart("user_bottom") +
                "\n<p></p>\n" + ManualEnd("user_bottom") + "\n");
  // The sections follow the managed region in the page and must not disturb the recomputed hash.
  EXPECT_EQ(computeManagedHash(page), WrittenHash(page));
}

TEST(WikiPreserve, SectionsAlreadyInTheBody) {
  struct Case {
    std::string name, body;
    std::vector<std::string> appended;
  };
  // A section counts as present only with both of its markers. The body that opens user_top
  // without closing it therefore gets the section appended again, like the body that has none.
  const Case cases[] = {
      {"complete user_top",
       "<h1>X</h1>\n" + ManualStart("user_top") + "\n<p>mine</p>\n" + ManualEnd("user_top"),
       {"user_bottom"}},
      {"user_top left open", "<h1>X</h1>\n" + ManualStart("user_top") + "\n<p>mine</p>", {"user_top", "user_bottom"}},
      {"none", "<h1>X</h1>", {"user_top", "user_bottom"}},
  };
  for (const auto& c : cases) {
    const std::string page = renderNodeBBManagedHTML("feat:x", c.body, kDefaultSections);
    const size_t end = page.find("<!-- dkh-topdata-wiki:managed:end -->");
    ASSERT_NE(end, std::string::npos) << c.name;
    std::string tail = "<!-- dkh-topdata-wiki:managed:end -->";
    // Builds the expected rest of the page, with the appended sections in the order of the
    // defaults and one line break between blocks.
    for (const auto& id : c.appended) tail += "\n" + ManualStart(id) + "\n<p></p>\n" + ManualEnd(id);
    EXPECT_EQ(page.substr(end), tail + "\n") << c.name;
    EXPECT_EQ(computeManagedHash(page), WrittenHash(page)) << c.name;
  }
  const std::string bare = renderNodeBBManagedHTML("meta:x", "body", {});
  // Four lines: page marker, start marker, body and end marker. With no sections given, nothing
  // follows.
  EXPECT_EQ(std::count(bare.begin(), bare.end(), '\n'), 4) << bare;
}

TEST(WikiPreserve, ManualSectionBlock) {
  // The id is escaped for use in an attribute, quotes included, and the body loses its outer
  // blanks. Alias, heading and placement leave no trace in the block.
  EXPECT_EQ(renderWikiManualSection({"a&\"b'<>", "Alias", "Heading", "top", "  <p>hi</p>\n"}),
            "<!-- dkh-topdata-wiki:manual:start id=\"a&amp;&#34;b&#39;&lt;&gt;\" -->\n<p>hi</p>\n"
            "<!-- dkh-topdata-wiki:manual:end id=\"a&amp;&#34;b&#39;&lt;&gt;\" -->");
  // An empty body still takes its line, which leaves two line breaks in a row between the markers.
  EXPECT_EQ(renderWikiManualSection({"n", "", "", "", ""}), ManualStart("n") + "\n\n" + ManualEnd("n"));
}

TEST(WikiPreserve, NormalizePreservedSectionBodies) {
  struct Case { std::string name, in, want; };
  // A start marker without an id is passed over and the scan goes on to the next section. A
  // section whose end is missing stops it, so the complete section m behind the open n keeps its
  // text.
  const Case cases[] = {
      {"no markers", "<p>plain</p>", "<p>plain</p>"},
      {"one section", "a" + ManualStart("notes") + "<p>x</p>" + ManualEnd("notes") + "b",
       "a" + ManualStart("notes") + kPreservedPlaceholder + ManualEnd("notes") + "b"},
      {"no id", "<!-- dkh-topdata-wiki:manual:start -->x" + ManualStart("n") + "y" + ManualEnd("n"),
       "<!-- dkh-topdata-wiki:manual:start -->x" + ManualStart("n") + kPreservedPlaceholder + ManualEnd("n")},
      {"end missing", "a" + ManualStart("n") + "x" + ManualStart("m") + "y" + ManualEnd("m"),
       "a" + ManualStart("n") + "x" + ManualStart("m") + "y" + ManualEnd("m")},
      {"start never closed", "a<!-- dkh-topdata-wiki:manual:start id=\"n\" x",
       "a<!-- dkh-topdata-wiki:manual:start id=\"n\" x"},
      {"end never closed", ManualStart("n") + "x<!-- dkh-topdata-wiki:manual:end id=\"n\"",
       ManualStart("n") + "x<!-- dkh-topdata-wiki:manual:end id=\"n\""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizePreservedSectionBodies(c.in), c.want) << c.name;
  // Two pages that differ only inside a section become equal, so an edit there does not count as a
  // difference.
  EXPECT_EQ(normalizePreservedSectionBodies(ManualStart("n") + "<p>x</p>" + ManualEnd("n")),
            normalizePreservedSectionBodies(ManualStart("n") + "<p>y</p>" + ManualEnd("n")));
}

// Link spans keep linking ("[", "]" and "|" survive the escaping), but
// nothing inside them, or around them, becomes markup.
TEST(WikiPreserve, InlineHTML) {
  struct Case { std::string in, want; };
  const Case cases[] = {
      {"a < b [[Feats/X|X & Y]] c", "a &lt; b [[Feats/X|X &amp; Y]] c"},
      {"[[x|<img src=x onerror=alert(5)>]]", "[[x|&lt;img src=x onerror=alert(5)&gt;]]"},
      {"[[open", "[[open"},
      {"x]] [[y", "x]] [[y"},
      {"<[[", "&lt;[["},
      {"[[a]]&[[b]]", "[[a]]&amp;[[b]]"},
      {"'\"", "&#39;&#34;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(renderInlineHTML(c.in), c.want) << c.in;
    // Both functions are held to the same results, so a change to the escaping of one must be made
    // in the other.
    EXPECT_EQ(renderWikiLinks(c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace kilncraft::topdata
