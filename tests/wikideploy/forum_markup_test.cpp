// Whole deploys against a fake forum that keeps, or does not keep, the
// markup it is sent: lawful rewrites of the same HTML, the forum's own
// markup (a short list of rewrites a reader does not see), changes a
// reader sees, and writes answered as made and not made.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "kit/fake_nodebb.hpp"
#include "wikideploy/forum_fixture.hpp"
#include "wikideploy/internal/local.hpp"
#include "wikideploy/page_format.hpp"

namespace kilncraft::wikideploy {
namespace {

using namespace testing;

// A page text holding what a forum may rewrite: a link, an image, <b>, <i>,
// a heading, a list, loose text, two paragraphs, <pre> with two blanks, a
// run of blanks and a number with a blank in it.
const std::string kRichText =
    "see <a href=\"/wiki/Skills/Tracking\">tracking</a> and the <img src=\"https://cdn.example/lamp.png\" "
    "alt=\"lamp\"> lamp, <b>bold</b> and <i>aside</i> words</p>\n<h2>Uses</h2>\n<ul><li>one</li><li>two</li></ul>\n"
    "loose words\n<p>first paragraph here</p>\n<p>second paragraph with two  blanks</p>\n<pre>DEX  12</pre>\n"
    "<p>costs 12 500 gold";

// A rewrite of a forum that stores each `from` as `to`.
std::function<std::string(std::string)> Swap(std::string from, std::string to) {
  return [from, to](std::string text) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
    return text;
  };
}


// A forum whose sanitizer rewrites the HTML it stores, as the standard
// allows: the read-back holds what was sent, the deploy completes (the
// pages after the rewritten one too), a second run sends nothing, a changed
// page is written once, and a person's edit inside the managed region is
// still drift.
TEST_F(ForumTest, AForumThatRewritesHTMLLawfully) {
  using testkit::FakeHTMLRewrite;
  const std::string rows = "rows</p>\n<table>\n<tr><th>Level</th><th>Rank</th></tr>\n<tr><td>1</td><td>2</td></tr>"
                           "\n</table>\n<p>end";
  const struct {
    FakeHTMLRewrite rewrite;
    std::string name, text;
  } cases[] = {
      {FakeHTMLRewrite::VoidSlash, "void tags", "one<br>two"},
      {FakeHTMLRewrite::BlankInTags, "blanks in tags", "see <a href=\"/wiki/x\">x</a>"},
      {FakeHTMLRewrite::SingleQuotes, "attribute quotes", "see <a href=\"/wiki/x\" title=\"it's\">x</a>"},
      {FakeHTMLRewrite::NFC, "NFC", "Cafe\xcc\x81 lamps"},  // e and a combining acute accent
      {FakeHTMLRewrite::NFD, "NFD", "Caf\xc3\xa9 lamps"},
      {FakeHTMLRewrite::QuotesAsDecimal, "a literal quote as &#39;", "the lamplighter's pole"},
      {FakeHTMLRewrite::QuotesAsNamed, "a literal quote as &apos;", "the lamplighter's pole"},
      {FakeHTMLRewrite::QuotesAsHex, "a literal quote as &#x27;", "the lamplighter's pole"},
      {FakeHTMLRewrite::QuotesAsCharacters, "&#39; as a quote", "the square&#39;s &#34;lanterns&#34;"},
      {FakeHTMLRewrite::Reindented, "table rows indented anew", rows},
      {FakeHTMLRewrite::AttributesReordered, "attributes reordered",
       "see <a href=\"/wiki/x\" class=\"wiki-link\" title=\"X\">x</a>"},
      {FakeHTMLRewrite::TrailingBlanks, "blanks before line ends dropped", "a loose line  \nand its next \t"},
  };
  for (const auto reads : {testkit::FakePostReads::Source, testkit::FakePostReads::ContentOnly})
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(reads == testkit::FakePostReads::Source ? "source content" : "content only");
    testkit::FakeNodeBB fresh(true);
    WikiDeployOptions o = SkillsOnRewriting(fresh, reads, c.rewrite);
    WritePage("skills:lamplighting", "Lamplighting", c.text);
    auto got = Deploy(o);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->Created, 2);
    const int64_t tid = Manifest().at("skills:lamplighting").TID;
    EXPECT_NE(fresh.Topic(tid)->content, *base::ReadFile(dir(kPagesDir + "skills/lamplighting.html")));
    fresh.ClearRequests();
    got = Deploy(o);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->Skipped, 2);
    EXPECT_TRUE(fresh.Requests().empty());
    WritePage("skills:lamplighting", "Lamplighting", c.text + " and more");
    got = Deploy(o);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->Updated, 1);
    EXPECT_EQ(PostWrites(fresh), 1u);
    EXPECT_TRUE(Holds(fresh.Topic(tid)->content, " and more</p>"));
    for (const std::string id : {"skills:lamplighting", "skills:tracking"}) {
      EXPECT_EQ(Carrying(fresh, id), 1u) << id;
    }
    ExpectAnEditToBeDrift(fresh, o, tid, c.text + " and still more");
  }
}

// A forum whose sanitizer stores a page in markup of its own, its text kept
// (<b> as <strong>, attributes added to links, a <p> around a loose line):
// the first run reaches every page, records the forum's form and names the
// page; a rerun sends nothing and says why; a later change of the page is
// written as usual; a person's edit after that is still drift.
TEST_F(ForumTest, AForumThatStoresItsOwnMarkup) {
  using testkit::FakeHTMLRewrite;
  const std::string text = "a <b>bold</b> word and <a href=\"/wiki/Skills/Tracking\">a link</a></p>\n"
                           "a loose line with trailing blanks  \n<p>end";
  const struct {
    FakeHTMLRewrite rewrite;
    std::string name, stored, shown;  // what the forum holds, and the error shows of it
  } cases[] = {
      {FakeHTMLRewrite::StrongForBold, "<b> as <strong>", "<strong>bold</strong>", "<strong>bold</strong>"},
      {FakeHTMLRewrite::LinksMarked, "links marked",
       "<a href=\"/wiki/Skills/Tracking\" rel=\"nofollow ugc\" class=\"plugin-link\">",
       "<a class=\\\"plugin-link\\\" href="},
      {FakeHTMLRewrite::LooseLinesInP, "a <p> around a loose line", "<p>a loose line with trailing blanks  </p>",
       "</p><p>a loose line with trailing blanks"},
  };
  const std::string lamp = "skills:lamplighting";
  for (const auto reads : {testkit::FakePostReads::Source, testkit::FakePostReads::ContentOnly})
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(reads == testkit::FakePostReads::Source ? "source content" : "content only");
    testkit::FakeNodeBB fresh(true);
    WikiDeployOptions o = SkillsOnRewriting(fresh, reads, c.rewrite);
    WritePage(lamp, "Lamplighting", text);
    WritePage("skills:streetwise", "Streetwise");
    auto got = Deploy(o);
    ASSERT_FALSE(got);
    const std::string err = got.error().text();
    EXPECT_TRUE(Holds(err, "NodeBB stored 1 wiki page(s) in markup of its own (skills:lamplighting): ")) << err;
    EXPECT_TRUE(Holds(err, "\n    stored: \"")) << err;
    EXPECT_TRUE(Holds(err, c.shown)) << err;
    const auto entry = Manifest().at(lamp);
    const std::string stored = fresh.Topic(entry.TID)->content;
    EXPECT_TRUE(Holds(stored, c.stored)) << stored;
    EXPECT_EQ(entry.RemoteHash, computeManagedHash(stored));
    EXPECT_EQ(entry.SentHash, computeManagedHash(*base::ReadFile(dir(kPagesDir + "skills/lamplighting.html"))));
    EXPECT_EQ(Carrying(fresh, lamp), 1u);
    ExpectOneTopicEach({"skills:streetwise", "skills:tracking"}, "generated", &fresh);

    const std::string warning = base::Sprintf("warning: wiki page \"skills:lamplighting\": NodeBB post %d holds it in "
                                              "markup of the forum's own (the text as sent); nothing is sent for it "
                                              "while it is unchanged",
                                              entry.PID);
    for (int run = 0; run < 2; ++run) {
      lines.clear();
      fresh.ClearRequests();
      got = Deploy(o);
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->Skipped, 3);
      EXPECT_TRUE(fresh.Requests().empty());
      EXPECT_TRUE(Said(warning));
    }

    // A change of the page is written, and the forum's form of it kept.
    WritePage(lamp, "Lamplighting", text + " and more");
    lines.clear();
    fresh.ClearRequests();
    got = Deploy(o);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->Updated, 1);
    EXPECT_EQ(PostWrites(fresh), 1u);
    EXPECT_TRUE(Holds(fresh.Topic(entry.TID)->content, "end and more</p>"));
    EXPECT_TRUE(Said(base::Sprintf("warning: wiki page \"skills:lamplighting\": NodeBB post %d stores the page in "
                                   "markup of its own (the text as sent); the deploy manifest records that form",
                                   entry.PID)));
    fresh.ClearRequests();
    got = Deploy(o);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_TRUE(fresh.Requests().empty());

    ExpectAnEditToBeDrift(fresh, o, entry.TID, text + " and still more");
  }
}

// A write the forum did not keep as sent is named as it is: the error the
// forum's answer gave, or a write it answered as done and did not make,
// with the first place where the managed region it holds differs. Every
// rerun says the same and creates no second topic; once the forum keeps
// the page, the deploy completes.
TEST_F(ForumTest, AWriteTheForumDidNotKeepIsNamed) {
  const struct {
    std::string name;
    std::function<void(testkit::FakeNodeBB&, const std::string& put)> ready;
    std::string said;
  } cases[] = {
      {"the forum's error answer",
       [](testkit::FakeNodeBB& f, const std::string& put) {
         f.Answer("PUT", put, R"({"status":{"code":"error","message":"[[error:content-too-long]]"},"response":{}})");
       },
       "does not hold what was sent: the forum answered the write with \"[[error:content-too-long]]\" (status "
       "\"error\"), and the post read back holds managed hash "},
      {"answered as done, not made",
       [](testkit::FakeNodeBB& f, const std::string& put) {
         f.Answer("PUT", put, R"({"status":{"code":"ok","message":"OK"},"response":{}})");
       },
       "does not hold what was sent: read back, it holds what it held before the write (managed hash "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FakeNodeBB fresh(true);
    WikiDeployOptions o = SkillsOnFresh(fresh);
    WritePage("skills:lamplighting", "Lamplighting");
    ASSERT_TRUE(Deploy(o));
    const auto entry = Manifest().at("skills:lamplighting");
    const std::string put = "/api/v3/posts/" + std::to_string(entry.PID);
    WritePage("skills:lamplighting", "Lamplighting", "a <b>bold</b> change");
    c.ready(fresh, put);
    for (int run = 0; run < 2; ++run) {
      auto got = Deploy(o);
      ASSERT_FALSE(got);
      const std::string err = got.error().text();
      EXPECT_TRUE(Holds(err, base::Sprintf("deploy wiki page \"skills:lamplighting\": NodeBB post %d ", entry.PID)))
          << err;
      EXPECT_TRUE(Holds(err, c.said)) << err;
      if (c.name != "the forum's error answer") {
        EXPECT_TRUE(Holds(err, "; the managed region first differs at\n  sent:   \"")) << err;
        EXPECT_TRUE(Holds(err, "<p>a <b>bold</b> change</p>\"\n  stored: \"")) << err;
        EXPECT_TRUE(Holds(err, "<p>generated</p>\"")) << err;
      }
      EXPECT_EQ(fresh.Topics().size(), 2u);
      EXPECT_EQ(Manifest().at("skills:lamplighting").TID, entry.TID);
    }
    fresh.Script("PUT", put, {{0, ""}});
    auto got = Deploy(o);
    ASSERT_TRUE(got) << got.error().text();
    ExpectOneTopicEach({"skills:lamplighting"}, "a <b>bold</b> change", &fresh);
  }
}

// A forum that stores both fields of every write rewritten by one rule. A
// rewrite of its own markup (a reader sees and follows the same page): the
// first run names the page "in markup of its own", and the rerun sends
// nothing. Any other rewrite changes what a reader sees or follows: the
// first run and the rerun both fail, naming the page, and each rerun sends
// the page again.
TEST_F(ForumTest, TheForumsOwnMarkupIsAShortListOfRewrites) {
  const struct {
    std::string name, from, to;
    bool own;
  } rows[] = {
      {"<b> as <strong>", "<b>bold</b>", "<strong>bold</strong>", true},
      {"<i> as <em>", "<i>aside</i>", "<em>aside</em>", true},
      {"rel and class added to a link", "<a href=\"/wiki/Skills/Tracking\"",
       "<a href=\"/wiki/Skills/Tracking\" rel=\"nofollow ugc\" class=\"plugin-link\"", true},
      {"target and data-* added to a link", "<a href=\"/wiki/Skills/Tracking\"",
       "<a target=\"_blank\" data-pid=\"7\" href=\"/wiki/Skills/Tracking\"", true},
      {"a <p> around loose text", "\nloose words\n", "\n<p>loose words</p>\n", true},
      {"blanks at block boundaries", "<li>one</li>", "<li> one\n</li>", true},
      {"a run of blanks as one", "two  blanks", "two blanks", true},
      {"href to another address", "href=\"/wiki/Skills/Tracking\"", "href=\"/wiki/Skills/Streetwise\"", false},
      {"img src to another host", "https://cdn.example/", "https://elsewhere.example/", false},
      {"<b> to <del>", "<b>bold</b>", "<del>bold</del>", false},
      {"<i> to <s>", "<i>aside</i>", "<s>aside</s>", false},
      {"<h2> to <h5>", "<h2>Uses</h2>", "<h5>Uses</h5>", false},
      {"a list item nested under another", "<li>one</li><li>two</li>", "<li>one<ul><li>two</li></ul></li>", false},
      {"a word moved to the next paragraph", "paragraph here</p>\n<p>second", "paragraph</p>\n<p>here second", false},
      {"hidden added to a <p>", "<p>second", "<p hidden>second", false},
      {"a <br> inserted in a line", "first paragraph", "first<br> paragraph", false},
      {"the blank between </a> and the next word dropped", "</a> and", "</a>and", false},
      {"a word split in two", "second paragraph", "second para graph", false},
      {"12 500 to 12500", "12 500", "12500", false},
      {"<pre> spacing collapsed", "DEX  12", "DEX 12", false},
  };
  const std::string lamp = "skills:lamplighting";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    testkit::FakeNodeBB fresh(true);
    WikiDeployOptions o = SkillsOnFresh(fresh);
    fresh.RewriteStored(Swap(r.from, r.to));
    WritePage(lamp, "Lamplighting", kRichText);
    const std::string sent = *base::ReadFile(dir(kPagesDir + "skills/lamplighting.html"));
    for (int run = 0; run < 2; ++run) {
      fresh.ClearRequests();
      auto got = Deploy(o);
      const auto entry = Manifest().at(lamp);
      EXPECT_TRUE(Holds(fresh.Topic(entry.TID)->content, r.to));
      EXPECT_EQ(Carrying(fresh, lamp), 1u);
      if (r.own && run == 1) {
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->Skipped, 2);
        EXPECT_TRUE(fresh.Requests().empty());
        continue;
      }
      ASSERT_FALSE(got);
      const std::string err = got.error().text();
      if (r.own) {
        EXPECT_TRUE(Holds(err, "NodeBB stored 1 wiki page(s) in markup of its own (skills:lamplighting)")) << err;
        EXPECT_EQ(entry.SentHash, computeManagedHash(sent));
        EXPECT_EQ(entry.RemoteHash, computeManagedHash(fresh.Topic(entry.TID)->content));
        continue;
      }
      EXPECT_TRUE(Holds(err, "deploy wiki page \"skills:lamplighting\": NodeBB post ")) << err;
      EXPECT_TRUE(Holds(err, " does not hold what was sent: ")) << err;
      EXPECT_FALSE(Holds(err, "markup of its own")) << err;
      EXPECT_EQ(entry.SentHash, "");
      EXPECT_FALSE(entry.SourceContentSynced);
      EXPECT_EQ(PostWrites(fresh), run == 1 ? 1u : 0u);  // the rerun sends the page again
    }
  }
}

// A forum that answers an update "ok" and does not make it: the post holds
// what it held before the write, which is never taken for the forum's own
// markup of what was sent (not even where the change is one of those
// rewrites); the page stays unsynced and the next run sends it again.
TEST_F(ForumTest, AnUpdateAnsweredOkAndNotMadeIsSentAgain) {
  const struct {
    std::string name, from, to;
  } rows[] = {
      {"a link", "href=\"/wiki/Skills/Tracking\"", "href=\"/wiki/Skills/Streetwise\""},
      {"<pre> blanks", "DEX  12", "DEX 12"},
      {"a heading level", "<h2>Uses</h2>", "<h3>Uses</h3>"},
      {"<b> to <del>", "<b>bold</b>", "<del>bold</del>"},
      {"<b> to <strong>", "<b>bold</b>", "<strong>bold</strong>"},
      {"a <p> around loose text", "\nloose words\n", "\n<p>loose words</p>\n"},
  };
  const std::string lamp = "skills:lamplighting";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    testkit::FakeNodeBB fresh(true);
    WikiDeployOptions o = SkillsOnFresh(fresh);
    WritePage(lamp, "Lamplighting", kRichText);
    ASSERT_TRUE(Deploy(o));
    const auto entry = Manifest().at(lamp);
    const std::string put = "/api/v3/posts/" + std::to_string(entry.PID);
    fresh.Script("PUT", put, {{200, R"({"status":{"code":"ok"}})"}, {0, ""}});
    const std::string changed = Swap(r.from, r.to)(kRichText);
    WritePage(lamp, "Lamplighting", changed);
    auto got = Deploy(o);
    ASSERT_FALSE(got);
    EXPECT_TRUE(Holds(got.error().text(),
                      base::Sprintf("deploy wiki page \"skills:lamplighting\": NodeBB post %d does not hold what was "
                                    "sent: read back, it holds what it held before the write (managed hash %s, ",
                                    entry.PID, entry.RemoteHash)))
        << got.error().text();
    EXPECT_EQ(Manifest().at(lamp).SentHash, "");
    EXPECT_FALSE(Manifest().at(lamp).SourceContentSynced);
    fresh.ClearRequests();
    got = Deploy(o);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->Updated, 1);
    EXPECT_EQ(PostWrites(fresh), 1u);
    EXPECT_TRUE(Holds(fresh.Topic(entry.TID)->content, r.to));
    EXPECT_EQ(Manifest().at(lamp).RemoteHash, computeManagedHash(fresh.Topic(entry.TID)->content));
  }
}

// A forum that shows its own markup of a write on the read-back alone, and
// then what it stores, exactly what was sent: the post is in sync with the
// entry (its managed hash is the one sent), and a later change of the page
// is written, not taken for drift.
TEST_F(ForumTest, APostHoldingWhatWasSentIsInSync) {
  const std::string lamp = "skills:lamplighting";
  for (const auto reads : {testkit::FakePostReads::Source, testkit::FakePostReads::ContentOnly}) {
    SCOPED_TRACE(reads == testkit::FakePostReads::Source ? "source content" : "content only");
    testkit::FakeNodeBB fresh(true);
    fresh.SetPostReads(reads);
    WikiDeployOptions o = SkillsOnFresh(fresh);
    WritePage(lamp, "Lamplighting", kRichText);
    fresh.RewriteReads(Swap("<b>bold</b>", "<strong>bold</strong>"));
    auto got = Deploy(o);
    ASSERT_FALSE(got);
    EXPECT_TRUE(Holds(got.error().text(), "in markup of its own (skills:lamplighting)")) << got.error().text();
    const auto entry = Manifest().at(lamp);
    fresh.RewriteReads({});
    EXPECT_EQ(computeManagedHash(fresh.Topic(entry.TID)->content), entry.SentHash);

    WritePage(lamp, "Lamplighting", Swap("DEX", "WIS")(kRichText));
    fresh.ClearRequests();
    got = Deploy(o);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->Drifted, 0);
    EXPECT_EQ(got->Updated, 1);
    EXPECT_EQ(PostWrites(fresh), 1u);
    EXPECT_TRUE(Holds(fresh.Topic(entry.TID)->content, "<pre>WIS  12</pre>"));
    EXPECT_EQ(Manifest().at(lamp).SentHash, "");
    fresh.ClearRequests();
    got = Deploy(o);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_TRUE(fresh.Requests().empty());
  }
}

}  // namespace
}  // namespace kilncraft::wikideploy
