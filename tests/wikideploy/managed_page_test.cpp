/*
 * Checks the text rules that let generated wiki pages share a post with hand-written sections.
 * Markers bound a managed region, and inside or beside it sections with an id belong to people.
 * The hash covers the region with the section bodies blanked out, while extracting, replacing and
 * merging carry those bodies over to a new page. Further tests cover titles and page markers. Two
 * comparisons of sent and stored text close the file: a strict one for equivalent HTML, and a
 * looser one that also accepts a fixed set of forum rewrites.
 */
#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "wikideploy/internal/keep.hpp"
#include "wikideploy/manual_section_fixture.hpp"
#include "wikideploy/page_format.hpp"

namespace kilncraft::wikideploy {
namespace {

using testing::kPreservedPlaceholder;
using testing::ManualEnd;
using testing::ManualStart;

// The hash inside this marker is a dummy. It can be one, because the marker lies outside the
// region that is hashed.
const std::string kMStart = "<!-- dkh-topdata-wiki:managed:start hash=\"sha256:abc\" -->";
const std::string kMEnd = "<!-- dkh-topdata-wiki:managed:end -->";

// Adds no line break around the body, so a newline that shows up in an expected result was put
// there by the code under test.
std::string Section(const std::string& id, const std::string& body) { return ManualStart(id) + body + ManualEnd(id); }

// An archived page is a complete page with a page marker, a managed region and a closing newline,
// so the other functions here can read it back.
TEST(WikiManagedPage, ArchivedPage) {
  // With no title given, the heading is made from the id: the part after the colon with its first
  // letter raised. The underscore stays as it is.
  EXPECT_EQ(renderArchivedWikiPage("feat:power_attack", ""),
            "<!-- dkh-topdata-wiki:page=feat:power_attack -->\n"
            "<!-- dkh-topdata-wiki:managed:start "
            "hash=\"sha256:f57c386d6aaa6c32c203a37c21f0938fc94510c85122beea84de2e52f249d8e5\" -->\n"
            "<h1>Power_attack</h1>\n"
            "<p>This generated page is no longer present in the current Duskhollow topdata wiki source.</p>\n"
            "<!-- dkh-topdata-wiki:managed:end -->\n");
  const std::string fire = renderArchivedWikiPage("feat:x", "Fire & Ice");
  EXPECT_NE(fire.find("\n<h1>Fire &amp; Ice</h1>\n"), std::string::npos) << fire;
  // The hash written into the page is the one computed from that same page. This works because the
  // marker carrying it is not part of the hashed text; otherwise writing the hash would change it.
  EXPECT_NE(fire.find(computeManagedHash(fire)), std::string::npos);
  EXPECT_EQ(computeManagedHash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The hash must move when generated text changes and stay put when a person edits a section. The
// reference value is built by hand first, then variants of the page are compared with it.
TEST(WikiManagedPage, Hash) {
  const std::string region = "<h1>T</h1>\n" + Section("notes", "<p>people</p>") + "\n<p>generated</p>";
  const std::string page = "before\n" + kMStart + "\n" + region + "\n" + kMEnd + "\nafter";
  // The hashed text is the trimmed region with the section's body swapped for a fixed placeholder.
  // The section's own markers stay in, so adding, removing or renaming a section does change the
  // hash.
  const std::string want = base::SHA256Hex("<h1>T</h1>\n" + ManualStart("notes") + kPreservedPlaceholder +
                                           ManualEnd("notes") + "\n<p>generated</p>");
  ASSERT_EQ(computeManagedHash(page), want);

  struct Case { std::string name, page; bool same; };
  const Case cases[] = {
      {"section body edited",
       "before\n" + kMStart + "\n<h1>T</h1>\n" + Section("notes", "\n<p>other</p>\n\n") + "\n<p>generated</p>\n" +
           kMEnd + "\nafter",
       true},
      {"white space at the region's ends", "before\n" + kMStart + " \n\t\n" + region + "\n\n  " + kMEnd + "\nafter",
       true},
      {"text outside the markers", "changed\n" + kMStart + "\n" + region + "\n" + kMEnd + "\nalso changed", true},
      {"another hash attribute",
       "before\n<!-- dkh-topdata-wiki:managed:start hash=\"sha256:0\" -->\n" + region + "\n" + kMEnd, true},
      {"markdown pair beside a complete HTML pair",
       "[//]: # (dkh-topdata-wiki:managed:start)\nx\n[//]: # (dkh-topdata-wiki:managed:end)\n" + kMStart + "\n" +
           region + "\n" + kMEnd,
       true},
      {"one byte changed", "before\n" + kMStart + "\n" + region + "!\n" + kMEnd + "\nafter", false},
      {"marker without id keeps its text",
       "before\n" + kMStart + "\n<h1>T</h1>\n<!-- dkh-topdata-wiki:manual:start -->\n<p>generated</p>\n" + kMEnd,
       false},
  };
  // Each row states whether its page must hash like the reference. The last row has a manual
  // marker without an id, which opens no section, so the marker and the text after it count as
  // generated.
  for (const auto& c : cases) {
    EXPECT_EQ(computeManagedHash(c.page) == want, c.same) << c.name;
  }

  // Without a valid region the whole text counts.
  const std::string reversed = "a\n" + kMEnd + "\nb\n" + kMStart + "\nc\n";
  // The end marker comes first, so there is no region and the whole text is hashed after trimming.
  // The substr call drops the final newline to match that.
  EXPECT_EQ(computeManagedHash(reversed), base::SHA256Hex(reversed.substr(0, reversed.size() - 1)));
  const std::string open = "a <!-- dkh-topdata-wiki:managed:start hash=x " + kMEnd + " b";
  // The start marker is not closed before the end marker begins, so this text has no valid region
  // either.
  EXPECT_EQ(computeManagedHash(open), base::SHA256Hex(open));
  EXPECT_EQ(computeManagedHash(" <p>plain</p>\n"), base::SHA256Hex("<p>plain</p>"));
  // The Markdown pair counts when the HTML pair is incomplete.
  const std::string markdown = "x\n[//]: # (dkh-topdata-wiki:managed:start)\n body \n[//]: # (dkh-topdata-wiki:managed:end)\n" + kMStart;
  // The trailing HTML start marker has no partner, so the Markdown pair is used. The blanks around
  // "body" are trimmed before hashing.
  EXPECT_EQ(computeManagedHash(markdown), base::SHA256Hex("body"));
}

// Positions are byte offsets of each marker's first character, and -1 stands for a pair that was
// not found.
TEST(WikiManagedPage, Bounds) {
  const std::string page = "x" + kMStart + "\nbody\n" + kMEnd;
  const auto b = managedRegionBounds(page);
  EXPECT_EQ(b.StartMarker, kMStart);
  EXPECT_EQ(b.EndMarker, kMEnd);
  // One character comes before the start marker, so the offset is 1. A bound that pointed behind
  // the marker would be much larger.
  EXPECT_EQ(b.StartPos, 1);
  EXPECT_EQ(b.EndPos, static_cast<int64_t>(page.find(kMEnd)));
  const auto r = extractManagedRegion(page);
  EXPECT_TRUE(r.Found);
  // The line breaks next to the markers are not part of the region.
  EXPECT_EQ(r.Region, "body");

  // An end marker before the start marker: found as markers, no region.
  const std::string reversed = kMEnd + "x" + kMStart;
  // Finding markers and finding a region are separate questions. Code that cuts out text has to
  // ask the second, since markers in the wrong order enclose nothing.
  EXPECT_TRUE(extractManagedMarkers(reversed).Found);
  EXPECT_FALSE(extractManagedRegion(reversed).Found);

  // A start marker left open up to the end marker: its "-->" is the end
  // marker's own. Nothing is read outside the text.
  const std::string open = "<!-- dkh-topdata-wiki:managed:start " + kMEnd;
  const auto ob = managedRegionBounds(open);
  // The search for the closing "-->" runs on into the end marker, so the start marker comes out as
  // the whole text. It then reaches past the place where the end marker begins, and the region has
  // to be refused.
  EXPECT_EQ(ob.StartMarker, open);
  EXPECT_EQ(ob.StartPos, 0);
  const auto oregion = extractManagedRegion(open);
  EXPECT_FALSE(oregion.Found);
  EXPECT_EQ(oregion.Region, "");

  // A start marker alone yields no bounds at all, not even its own position.
  const auto none = managedRegionBounds("<!-- dkh-topdata-wiki:managed:start x -->");
  EXPECT_EQ(none.StartPos, -1);
  EXPECT_EQ(none.EndPos, -1);
  EXPECT_FALSE(extractManagedMarkers("nothing").Found);
  // The two Markdown markers touch here. The end marker must still come out exact, without
  // characters of the start marker before it.
  EXPECT_EQ(extractManagedMarkers("[//]: # (dkh-topdata-wiki:managed:start)[//]: # (dkh-topdata-wiki:managed:end)").EndMarker,
            "[//]: # (dkh-topdata-wiki:managed:end)");
}

// A section is returned with its markers and keyed by its id. The body is brought to end in
// exactly one newline, while a newline at its start is kept.
TEST(WikiManagedPage, ExtractManualRegions) {
  // Section a occurs twice and the later one wins, its three closing newlines cut to one. The
  // start marker of "lost" has no end and the next marker has no id; both are skipped without
  // hiding section b, whose empty body becomes a newline.
  const std::string page = Section("a", "first") + Section("a", "\nsecond\n\n\n") + ManualStart("lost") + "x" +
                           "<!-- dkh-topdata-wiki:manual:start -->" + Section("b", "");
  const auto got = extractManualRegions(page);
  const std::map<std::string, std::string> want = {
      {"a", ManualStart("a") + "\nsecond\n" + ManualEnd("a")},
      {"b", ManualStart("b") + "\n" + ManualEnd("b")},
  };
  EXPECT_EQ(got, want);
  EXPECT_TRUE(extractManualRegions("").empty());
  // An end marker without its "-->" ends the scan.
  const auto cut =
      extractManualRegions(Section("b", "x") + ManualStart("a") + "<!-- dkh-topdata-wiki:manual:end id=\"a\" -");
  // The cut-off section a is dropped, but b, which was complete before the scan stopped, is kept.
  EXPECT_EQ(cut.size(), 1u);
  EXPECT_TRUE(cut.contains("b"));

  // Thousands of start markers without their end marker, then one complete
  // section: every start is looked at, the complete one found.
  std::string many;
  // Each of these opens a section that is not closed under its own id, apart from s1, which is
  // closed at the very end.
  for (int i = 0; i < 5000; ++i) many += ManualStart("s" + std::to_string(i)) + "<p>x</p>\n";
  many += Section("s1", "mine");
  // One end marker makes one section. The unclosed starts neither count as sections nor stop the
  // search.
  EXPECT_EQ(extractManualRegions(many).size(), 1u);
  // The section begins at the first s1 marker and runs over the other starts, including the second
  // s1 marker, to the only end marker. So "mine" is just the tail of its body, with a newline
  // added.
  EXPECT_EQ(extractManualRegions(many).at("s1"),
            ManualStart("s1") + "<p>x</p>\n" + ManualStart("s2") +
                many.substr(many.find(ManualStart("s2")) + ManualStart("s2").size(),
                            many.rfind(ManualStart("s1")) - many.find(ManualStart("s2")) - ManualStart("s2").size()) +
                ManualStart("s1") + "mine\n" + ManualEnd("s1"))
      << "the first start marker of s1 takes the first end marker after it";
}

// Replacement texts go in exactly as given, markers included or not. What needs care is sections
// that contain one another, where the order of the ids decides the result.
TEST(WikiManagedPage, ReplaceManualRegions) {
  // Independent sections: each replaced in place.
  const std::string page = "x" + Section("a", "old a") + "y" + Section("b", "old b") + "z" + Section("c", "keep");
  // An id with no section on the page is ignored, and a section with no replacement stays byte for
  // byte as it was: "keep" gains no newline.
  EXPECT_EQ(replaceManualRegions(page, {{"a", "[A]"}, {"b", "[B]"}, {"missing", "[M]"}}), "x[A]y[B]z" + Section("c", "keep"));

  // A section text holding another's markers: ids apply in byte order, each
  // on the result of the one before.
  const std::string text = Section("a", "1") + "|" + Section("b", "2");
  const std::map<std::string, std::string> sections = {
      {"a", ManualStart("a") + Section("b", "inner") + ManualEnd("a")},
      {"b", "[B]"},
  };
  // First a is replaced, which brings in an inner b ahead of the old one. Then b is replaced at
  // its first occurrence, the one just inserted, so the old b behind the bar stays.
  EXPECT_EQ(replaceManualRegions(text, sections), ManualStart("a") + "[B]" + ManualEnd("a") + "|" + Section("b", "2"));

  // A section whose range lies inside another's: sequential order too.
  const std::string nested = ManualStart("a") + Section("b", "x") + ManualEnd("a");
  // Replacing a removes the b inside it, so the text for b finds nothing to replace. With b first
  // the result would be the same, but the next case shows b reached inside an untouched a.
  EXPECT_EQ(replaceManualRegions(nested, {{"a", "[A]"}, {"b", "[B]"}}), "[A]");
  EXPECT_EQ(replaceManualRegions(nested, {{"b", "[B]"}, {"c", "[C]"}}), ManualStart("a") + "[B]" + ManualEnd("a"));

  // The first argument is the page that is kept, the second the source of sections. A source
  // without sections changes nothing; otherwise its section replaces the one of the same id,
  // ending in a newline.
  EXPECT_EQ(mergeManualRegions("t" + Section("n", "old"), "s"), "t" + Section("n", "old"));
  EXPECT_EQ(mergeManualRegions("t" + Section("n", "old"), Section("n", "new")), "t" + Section("n", "new\n"));
}

// The remote page comes first, the local one second. Which page supplies the text around the
// region depends on whether the local page has manual sections.
TEST(WikiManagedPage, Merge) {
  const std::string local = "<!-- dkh-topdata-wiki:page=feat:x -->\n" + kMStart + "\n<p>new</p>\n" +
                            Section("notes", "\n<p></p>\n") + "\n" + kMEnd + "\n";
  // Both the text outside the region and the old paragraph must vanish here. The edited notes are
  // the one thing taken from the remote page.
  const std::string remote = "remote before\n" + kMStart + "\n<p>old</p>\n" + Section("notes", "\n<p>edited</p>\n") +
                             "\n" + kMEnd + "\nremote after\n";
  // The local page holds a section: the whole local page, the remote notes.
  EXPECT_EQ(mergeManagedContent(remote, local), "<!-- dkh-topdata-wiki:page=feat:x -->\n" + kMStart + "\n<p>new</p>\n" +
                                                    Section("notes", "\n<p>edited</p>\n") + "\n" + kMEnd + "\n");

  // Without a local section the remote text around the region stays and
  // its sections are kept.
  const std::string plain_local = "ignored\n" + kMStart + "\n\n<p>new</p>\n\n" + kMEnd + "\nignored too";
  // This section stands behind the managed region, and the local page does not know it. Losing it
  // would delete a person's text.
  const std::string remote_after = "remote before\n<!-- dkh-topdata-wiki:managed:start hash=\"sha256:old\" -->\n<p>old</p>\n" +
                                   kMEnd + "\n" + Section("user_bottom", "<p>mine</p>") + "\n";
  // The start marker comes from the local page, so the new hash replaces "old" along with the new
  // region. The extra blank lines around the local region shrink to single line breaks.
  EXPECT_EQ(mergeManagedContent(remote_after, plain_local),
            "remote before\n" + kMStart + "\n<p>new</p>\n" + kMEnd + "\n" + Section("user_bottom", "<p>mine</p>\n") + "\n");

  struct Case { std::string name, remote, local; };
  // With no usable region on one of the two sides there is nothing to merge, and the local page is
  // returned unchanged.
  const Case local_wins[] = {
      {"remote without markers", "<p>someone's page</p>", plain_local},
      {"remote end before start", kMEnd + "\n" + kMStart, plain_local},
      {"remote start left open", "<!-- dkh-topdata-wiki:managed:start " + kMEnd + "\nx", plain_local},
      {"local without region", remote, "<p>local only</p>"},
  };
  // The result must equal the local page including its "ignored" lines, so no remote text is mixed
  // in.
  for (const auto& c : local_wins) EXPECT_EQ(mergeManagedContent(c.remote, c.local), c.local) << c.name;
}

TEST(WikiManagedPage, PageMarker) {
  struct Case { std::string page, id, path; };
  // Quotes around either value are optional. A path in lower case or with a hyphen is dropped
  // while the id is still read, and an unclosed marker gives its id but no path.
  const Case cases[] = {
      {"<!-- dkh-topdata-wiki:page=feat:x -->", "feat:x", ""},
      {"<!-- dkh-topdata-wiki:page=\"feat:x\" public_path=Feats/X -->", "feat:x", "Feats/X"},
      {"<!-- dkh-topdata-wiki:page=feat:x public_path=\"Feats/X\" -->", "feat:x", "Feats/X"},
      {"<!-- dkh-topdata-wiki:page=feat:x public_path=feats/x/ -->", "feat:x", ""},
      {"<!-- dkh-topdata-wiki:page=feat:x public_path=Feats/Power-Attack -->", "feat:x", ""},
      {"<!-- dkh-topdata-wiki:page=feat:x public_path=Feats/X", "feat:x", ""},
      {"<!-- dkh-topdata-wiki:page=    -->", "", ""},
      {"no marker", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extractWikiPageID(c.page), c.id) << c.page;
    EXPECT_EQ(extractWikiPagePublicPath(c.page), c.path) << c.page;
  }
  // The first id attribute counts and may contain blanks. It must be in double quotes with a
  // closing one; other forms give an empty id.
  EXPECT_EQ(markerID("<!-- x id=\"a b\" id=\"c\" -->"), "a b");
  EXPECT_EQ(markerID("<!-- x id=\"open -->"), "");
  EXPECT_EQ(markerID("<!-- x id=a -->"), "");
}

// A title is looked for in the headings first and made from the page id when no heading serves.
TEST(WikiManagedPage, Titles) {
  struct Case { std::string page, id, want; };
  // A heading with an attribute is passed over, and so is a blank one, and the next level is
  // tried. A heading that holds just empty tags is chosen before the tags are stripped, so it
  // gives an empty title and no fallback.
  const Case html[] = {
      {"<H1>Fire &amp; <b>Ice</b></H1>", "feat:x", "Fire & Ice"},
      {"<h1 class=\"a\">A</h1><h2>B</h2>", "feat:x", "B"},
      {"<h1> \n </h1><h2>Second</h2>", "feat:x", "Second"},
      {"<h1>Two\nlines</h1>", "feat:x", "Two lines"},
      {"<h1><b></b></h1><h2>B</h2>", "feat:x", ""},
      {"</h1><h1>late", "feat:power_attack", "Power_attack"},
      {"", "itemtypes", "Item Types"},
      {"", "classes:fighter", "Fighter"},
      // U+0130 lower-cases to a shorter text: offsets stay on the original.
      {"\xc4\xb0\xc4\xb0<h1>X</h1>", "feat:x", "X"},
  };
  for (const auto& c : html) EXPECT_EQ(extractHTMLTitle(c.page, c.id), c.want) << c.page;
  // The line is trimmed on both sides before the check for a heading, and the first match wins.
  EXPECT_EQ(extractMarkdownTitle("intro\n  # Title here \n# Other"), "Title here");
  // A level-two heading does not count, nor does a lone hash sign with nothing but blanks after
  // it.
  EXPECT_EQ(extractMarkdownTitle("## Sub\n#\n# \n"), "");
  // A Markdown heading takes precedence over an HTML one on the same page.
  EXPECT_EQ(extractPageTitle("# Md\n<h1>Html</h1>", "feat:x"), "Md");
  EXPECT_EQ(extractPageTitle("<h1>Html</h1>", "feat:x"), "Html");
  // An angle bracket that opens nothing is dropped by itself, and one that is not closed drops the
  // rest: the stray ">" goes, "e" stays, and "<f" is cut.
  EXPECT_EQ(stripSimpleTags("a<b>c</b>d>e<f"), "acde");
  // A byte that is not valid UTF-8 becomes the replacement character U+FFFD.
  EXPECT_EQ(stripSimpleTags("x\xffy"), "x\xef\xbf\xbdy");
}

TEST(WikiManagedPage, NamespaceAndTopicTitles) {
  struct Case { std::string in, want; };
  // Some namespaces have a fixed title, and the lookup is exact: "feat" gives Feats, but "Feat" is
  // not found and stays. Others get capitals at the start and after a hyphen, though not after an
  // underscore.
  const Case names[] = {
      {"feat", "Feats"}, {"itemtypes", "Item Types"}, {"weapon_focus", "Weapon_focus"},
      {"item-types", "Item-Types"}, {"Feat", "Feat"}, {"classes", "Classes"}, {"", ""},
  };
  for (const auto& c : names) EXPECT_EQ(namespaceTitle(c.in), c.want) << c.in;

  // The last argument is a minimum title length. "Ox" has two letters, so it gets the namespace in
  // front when three are needed and stays alone when two are enough.
  EXPECT_EQ(nodeBBTopicTitle("feat:ox", "Ox", "feat", 3), "Feats: Ox");
  EXPECT_EQ(nodeBBTopicTitle("feat:ox", "Ox", "feat", 2), "Ox");
  // Zero does not switch the minimum off: the two-letter title still gets its prefix. The blanks
  // around it are removed first.
  EXPECT_EQ(nodeBBTopicTitle("feat:ox", " Ox ", "feat", 0), "Feats: Ox");
  EXPECT_EQ(nodeBBTopicTitle("feat:ox", "Oxen", "feat", -1), "Oxen");
  // With title and namespace both empty, the name comes from the id and the prefix is Wiki. The
  // prefix appears although "Fighter" by itself is longer than three letters.
  EXPECT_EQ(nodeBBTopicTitle("classes:fighter", "", "", 3), "Wiki: Fighter");
  EXPECT_EQ(nodeBBTopicTitle("x:y", "\xc3\xa9\xc3\xa9\xc3\xa9", "x", 3), "\xc3\xa9\xc3\xa9\xc3\xa9");  // code points

  // An empty text becomes a single newline, and a text that already ends in one gets no second.
  EXPECT_EQ(ensureTrailingNewline(""), "\n");
  EXPECT_EQ(ensureTrailingNewline("a\n"), "a\n");
  EXPECT_EQ(ensureTrailingNewline("a"), "a\n");
}

// A read-back is compared after one normalisation of both sides: what a
// forum may lawfully rewrite holds the same page, and a changed text, tag or
// attribute value still differs.
TEST(WikiManagedPage, ReadBackComparison) {
  // Both sides get identical markers, so a difference can come from the body alone.
  const auto page = [](const std::string& body) { return kMStart + "\n" + body + "\n" + kMEnd + "\n"; };
  // References are decoded exactly once, which is why an escaped ampersand followed by "lt;" is
  // not the same as an escaped bracket. Composed and decomposed accents are equal. White space is
  // dropped where block tags meet, but kept beside text and inline tags, where it shows on the
  // page.
  const struct {
    std::string sent, held;
    bool same;
  } cases[] = {
      {"a<br>b", "a<br />b", true},
      {"a<br>b", "a<br/>b", true},
      {"<p class=\"x\">t</p>", "<p  class = 'x' >t</p >", true},
      {"<a href=\"/w\" title=\"it&#39;s\">t</a>", "<a href='/w' title='it&apos;s'>t</a>", true},
      {"<a href=\"/w\" title=\"it's\">t</a>", "<a href=/w title=\"it&#39;s\">t</a>", true},
      {"Cafe\xcc\x81", "Caf\xc3\xa9", true},
      {"it&#39;s", "it&apos;s", true},
      {"<!-- a  note -->", "<!-- a  note -->", true},
      {"a<br>b", "a<br>c", false},
      {"a<br>b", "a<hr>b", false},
      {"<p class=\"x\">t</p>", "<p class='y'>t</p>", false},
      {"<!-- a  note -->", "<!-- a note -->", false},
      {"Caf\xe9", "Caf\xc3\xa9", false},  // Windows-1252 is not its UTF-8
      // A character and its references.
      {"the square&#39;s", "the square's", true},
      {"a ' quote", "a &#39; quote", true},
      {"a ' quote", "a &apos; quote", true},
      {"a ' quote", "a &#x27; quote", true},
      {"say &#34;hi&#34; &gt; 1 &amp; 2", "say \"hi\" > 1 & 2", true},
      {"Q&amp;A &lt;b&gt;", "Q&A &lt;b>", true},
      {"a ' quote", "a &#39;&#39; quote", false},
      {"&amp;lt;", "&lt;", false},
      // White space between block-level tags, not in text or <pre>.
      {"<table>\n<tr><td>1</td><td>2</td></tr>\n</table>",
       "<table>\n  <tr>\n    <td>1</td>\n    <td>2</td>\n  </tr>\n</table>", true},
      {"<p>a</p>\n<p>b</p>", "<p>a</p><p>b</p>", true},
      {"<td>1 2</td>", "<td>1  2</td>", false},
      {"<td> 1</td>", "<td>1</td>", false},
      {"<b>a</b> <i>b</i>", "<b>a</b><i>b</i>", false},
      {"<pre>\n<p>x</p>\n</pre>", "<pre><p>x</p></pre>", false},
      {"<pre>x</pre>\n<p>y</p>", "<pre>x</pre><p>y</p>", true},
      // Attributes in another order, names in another case, a valueless one.
      {"<a href=\"/w\" class=\"c\" title=\"T\">t</a>", "<a title=\"T\" class=\"c\" href=\"/w\">t</a>", true},
      {"<TD CLASS=\"n\">1</TD>", "<td class=\"n\">1</td>", true},
      {"<input disabled>", "<input disabled=\"\">", true},
      // Rewrites that change the markup still differ.
      {"<b>x</b>", "<strong>x</strong>", false},
      {"<a href=\"/w\">t</a>", "<a href=\"/w\" rel=\"nofollow\">t</a>", false},
      {"loose text", "<p>loose text</p>", false},
      // Blanks before a line's end, not in <pre> or <textarea>.
      {"loose text  \n<p>x \t</p>\r\n<p>y</p>", "loose text\n<p>x\n</p>\n<p>y</p>", false},
      {"loose text  \n<p>x \t\n</p>\r\n<p>y</p>", "loose text\n<p>x\n</p>\n<p>y</p>", true},
      {"<td>1 \n 2</td>", "<td>1\n 2</td>", true},
      {"<td>1 \n 2</td>", "<td>1\n2</td>", false},
      {"<pre>a  \nb</pre>", "<pre>a\nb</pre>", false},
      {"<textarea>a  \nb</textarea>", "<textarea>a\nb</textarea>", false},
      {"<pre>a</pre>\n<p>b  \nc</p>", "<pre>a</pre>\n<p>b\nc</p>", true},
      // Comments are no block boundary: white space between two of them in
      // a line of text is text; around them between blocks it is not.
      {"a<!--x--> <!--y-->b", "a<!--x--><!--y-->b", false},
      {"a <!--x-->b", "a<!--x-->b", false},
      {"<p>a</p>\n<!--x-->\n<!--y-->\n<p>b</p>", "<p>a</p><!--x--><!--y--><p>b</p>", true},
      {"<p>a</p>\n<!--x-->\nb", "<p>a</p><!--x-->b", false},
      // The raw text of <script> and <style> holds no reference and no tag.
      {"<script>a &amp;&amp; b</script>", "<script>a && b</script>", false},
      {"<script>s = '&eacute;'</script>", "<script>s = '\xc3\xa9'</script>", false},
      {"<STYLE>p::after{content:\"&#39;\"}</STYLE>", "<style>p::after{content:\"'\"}</style>", false},
      {"<script>if (a <b && c> d) x()</script>", "<script>if (a <b  && c > d) x()</script>", false},
      {"<script type=\"t\">x</script>\n<p>&eacute;</p>", "<script type='t'>x</script>\n<p>\xc3\xa9</p>", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameManagedRegion(page(c.sent), page(c.held)), c.same) << c.sent << " / " << c.held;
    // The canonical form alone reads two texts alike no more often.
    if (!c.same) {
      // This is checked for the unequal rows alone. For an equal row the plain HTML comparison may
      // be the stricter of the two, and that would be no error.
      EXPECT_FALSE(sameHTML(c.sent, c.held)) << c.sent << " / " << c.held;
    }
  }
  // Where they differ, the managed region's first differing place, in the
  // form they are compared in, sent beside stored.
  const auto differs =
      firstManagedDifference(page("<p>a <b>bold</b> word</p>"), page("<p>a <strong>bold</strong> word</p>"));
  // The excerpt starts before the place of difference and runs past it. This text is short enough
  // to be shown whole on both sides.
  EXPECT_EQ(differs.Sent, "<p>a <b>bold</b> word</p>");
  EXPECT_EQ(differs.Stored, "<p>a <strong>bold</strong> word</p>");
  // Cut at whole characters: 24 bytes before the place would split an "é".
  const auto e = [](int n) {
    // Each character takes two bytes, so a cut at an odd byte offset among them would split one.
    std::string out;
    for (int i = 0; i < n; ++i) out += "\xc3\xa9";
    return out;
  };
  const auto cut = firstManagedDifference(page(e(30) + "xsent" + e(30)), page(e(30) + "xheld" + e(30)));
  // Thirty characters and the "x" make the texts differ at byte 61. Going back 24 bytes lands at
  // 37, inside a character, so the excerpt starts at 36 and shows twelve before the "x". Behind
  // the place it holds 40 bytes: "sent" and eighteen characters.
  EXPECT_EQ(cut.Sent, e(12) + "xsent" + e(18));
  EXPECT_EQ(cut.Stored, e(12) + "xheld" + e(18));
  // The forum's own markup: the named rewrites alone, each a row; every
  // other change is one a reader sees.
  const struct {
    // The two texts are not interchangeable: an attribute the forum added to a link may be
    // accepted, while one that it dropped is not.
    std::string sent, held;
    bool same;
  } forms[] = {
      {"<p>a <b>bold</b> word</p>", "<p>a <strong>bold</strong> word</p>", true},
      {"<p>an <em>aside</em></p>", "<p>an <i>aside</i></p>", true},
      {"<a href=\"/w\">t</a>", "<a href=\"/w\" rel=\"nofollow ugc\" class=\"plugin-link\">t</a>", true},
      {"<a href=\"/w\">t</a>", "<a target=\"_blank\" href=\"/w\" data-pid=\"3\">t</a>", true},
      {"<!-- m -->\nloose  \n<p>x</p>", "<!-- m -->\n<p>loose</p>\n<p>x</p>", true},
      {"<!-- s -->\na note\n<!-- e -->\n<p>x</p>", "<!-- s -->\n<p>a note</p>\n<!-- e -->\n<p>x</p>", true},
      {"<ul><li>one</li></ul>", "<ul><li><p>one</p></li></ul>", true},
      {"<p> a word\t</p>", "<p>a word</p>", true},
      {"<p>a  \n word</p>", "<p>a word</p>", true},
      {"it&#39;s", "it's", true},
      {"<p>a word</p>", "<p>a ward</p>", false},
      {"<!-- m -->x", "x", false},
      {"<!-- m -->x", "<!-- n -->x", false},
      {"a&lt;!--x--&gt;b", "a<!--x-->b", false},
      {"<script>a&&b</script>", "<script>a&amp;&amp;b</script>", false},
      {"<a href=\"/w\">t</a>", "<a href=\"/x\">t</a>", false},
      {"<img src=\"https://a.example/l.png\">", "<img src=\"https://b.example/l.png\">", false},
      {"<b>x</b>", "<del>x</del>", false},
      {"<i>x</i>", "<s>x</s>", false},
      {"<h2>x</h2>", "<h5>x</h5>", false},
      {"<ul><li>a</li><li>b</li></ul>", "<ul><li>a<ul><li>b</li></ul></li></ul>", false},
      {"<p>a b</p>\n<p>c</p>", "<p>a</p>\n<p>b c</p>", false},
      {"<p>a</p><p>b</p>", "<p>a b</p>", false},
      {"line one\nline two", "<p>line one</p>\n<p>line two</p>", false},
      {"<span>a</span>", "<span><p>a</p></span>", false},
      {"<h2>x</h2>\n<p>a</p>", "<h2>x</h2>\n<p hidden>a</p>", false},
      {"<a href=\"/w\">t</a>", "<a href=\"/w\" style=\"color:red\">t</a>", false},
      {"<a class=\"x\">t</a>", "<a class=\"y\">t</a>", false},
      {"<a class=\"x\">t</a>", "<a>t</a>", false},
      {"<p>one two</p>", "<p>one<br> two</p>", false},
      {"<a href=\"/w\">t</a> word", "<a href=\"/w\">t</a>word", false},
      {"<p>Lamplighting</p>", "<p>Lamp lighting</p>", false},
      {"<p>12 500</p>", "<p>12500</p>", false},
      {"<pre>a  b</pre>", "<pre>a b</pre>", false},
      {"<!-- <a b=\"c\"> -->", "<!-- <a b=\"c\" class=\"d\"> -->", false},
  };
  // Accepted are strong for b, i for em, certain attributes added to links, a paragraph put around
  // loose text or a list item's text, and white space folded in running text. A changed class
  // value, a hidden or style attribute, a split paragraph, a lost or added word gap, and changes
  // inside comments, scripts or pre still count as differences.
  for (const auto& c : forms) EXPECT_EQ(sameInForumForm(c.sent, c.held), c.same) << c.sent << " / " << c.held;
  // Bytes that are no UTF-8, and tags that never close, pass as they are.
  EXPECT_EQ(normalizedHTML("Caf\xe9 <p class='x' "), "Caf\xe9 <p class='x' ");
}

}  // namespace
}  // namespace kilncraft::wikideploy
