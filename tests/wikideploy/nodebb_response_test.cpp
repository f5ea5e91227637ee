/*
 * Feeds forum answers, written as JSON text, to the readers that turn them into posts, page lists,
 * lock tokens and status texts. Doc parses the text, and the table rows pair it with the value
 * expected back. The readers report no errors of their own: an absent key or a value of the wrong
 * type comes back as an empty default, so the tables spell out which inputs count as absent.
 * Fields are looked for inside a "response" object when the answer has one, and the tests share no
 * state.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "jsonio/parse.hpp"
#include "wikideploy/internal/nodebb_response.hpp"

namespace kilncraft::wikideploy {
namespace {

// A text that does not parse fails the test without stopping it, and a null document goes on to
// the reader, so the remaining rows still run.
nlohmann::json Doc(const std::string& text) {
  auto doc = jsonio::Parse(text);
  EXPECT_TRUE(doc) << text;
  return doc ? *doc : nlohmann::json();
}

TEST(NodeBBResponse, Posts) {
  struct Case {
    std::string json;
    nodeBBPost want;
  };
  // Numbers are cut toward zero (3.9 gives 3, -3.9 gives -3), and one outside the int64 range,
  // such as 1e300, gives 0. 9007199254740993 is 2^53 + 1, which a detour through double would
  // change. In strings a plus sign is accepted but a leading space is not. The sixth value is true
  // where the post has a text as a string, the seventh where it has a source content key, even an
  // empty one.
  const Case cases[] = {
      {R"({"response":{"postData":{"pid":12,"tid":3,"content":"<p>x</p>"}}})", {12, 3, "", "<p>x</p>", "", true}},
      {R"({"pid":1,"sourceContent":"","content":"c"})", {1, 0, "", "c", "", true, true}},
      {R"({"pid":1,"source_content":"md","content":"c"})", {1, 0, "", "md", "md", true, true}},
      {R"({"pid":1,"sourceContent":""})", {1, 0, "", "", "", true, true}},
      {R"({"tid":4,"title":"Axe","mainPost":{"pid":9,"content":"body"}})", {9, 4, "Axe", "body", "", true}},
      // A text, even empty, is the post's text; none at all is no read of it.
      {R"({"pid":1,"content":""})", {1, 0, "", "", "", true}},
      {R"({"tid":4,"mainPid":"11","title":"T","mainPost":{"tid":5,"title":"Inner"}})", {11, 5, "Inner", "", ""}},
      {R"({"pid":0,"mainPid":7})", {7, 0, "", "", ""}},
      {R"({"pid":1,"tid":"15"})", {1, 15, "", "", ""}},
      {R"({"pid":1,"tid":"abc"})", {1, 0, "", "", ""}},
      {R"({"pid":1,"tid":3.9})", {1, 3, "", "", ""}},
      {R"({"pid":1,"tid":-3.9})", {1, -3, "", "", ""}},
      {R"({"pid":1,"tid":"+8"})", {1, 8, "", "", ""}},
      {R"({"pid":1,"tid":" 8"})", {1, 0, "", "", ""}},
      {R"({"pid":1,"tid":9007199254740993})", {1, 9007199254740993, "", "", ""}},
      {R"({"pid":1,"tid":18446744073709551615})", {1, 0, "", "", ""}},
      {R"({"pid":1,"tid":1e300})", {1, 0, "", "", ""}},
      {R"({"pid":1,"tid":true})", {1, 0, "", "", ""}},
      {R"({"pid":1,"title":5,"titleRaw":"Raw"})", {1, 0, "Raw", "", ""}},
      {R"({"pid":1,"title":"","titleRaw":"Raw"})", {1, 0, "", "", ""}},
      {R"({"pid":1,"title_raw":"Snake"})", {1, 0, "Snake", "", ""}},
      {R"({"pid":1,"content":42})", {1, 0, "", "", ""}},
      {R"([{"pid":1}])", {}},
      {R"("text")", {}},
      {R"(null)", {}},
      {R"({"response":null})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseNodeBBPost(Doc(c.json)), c.want) << c.json;
}

TEST(NodeBBResponse, ValueReaders) {
  const auto obj = Doc(R"({"a":"","b":"x","n":0,"m":"4","t":true,"one":"1","yes":"yes","f":false})");
  // The first string wins even when empty: "zz" is absent and "n" is a number, so "a" ends the
  // search before "b".
  EXPECT_EQ(firstString(obj, {"zz", "n", "a", "b"}), "");
  EXPECT_EQ(firstString(obj, {"zz", "b"}), "x");
  // Zero does not end the search, unlike an empty string above: "n" is 0 and "a" holds no number,
  // so "m" gives 4.
  EXPECT_EQ(firstInt(obj, {"n", "a", "m"}), 4);
  EXPECT_EQ(firstInt(obj, {"zz"}), 0);
  struct Case {
    std::string key;
    bool want;
  };
  for (const Case& c : {Case{"t", true}, Case{"one", true}, Case{"yes", false}, Case{"f", false}, Case{"b", false},
                        Case{"zz", false}}) {
    // The end iterator must not be dereferenced, so an absent key is passed as a null pointer,
    // which reads as false.
    const auto it = obj.find(c.key);
    EXPECT_EQ(boolFromAny(it == obj.end() ? nullptr : &*it), c.want) << c.key;
  }
  EXPECT_EQ(intFromAny(nullptr), 0);
}

TEST(NodeBBResponse, PageListsAndIdentities) {
  // Two nested "response" objects are opened, and entries that are not objects are dropped, so
  // four entries leave two pages.
  auto list = parseNodeBBWikiPageList(Doc(R"({"response":{"response":{
      "pages":[{"tid":"15","title":"T","title_leaf":"L","slug":"s","wiki_path":"/w","canonical_path":"/c"},
               "skip", null,
               {"tid":0,"wikiPath":" /Feats/Axe ","slug":7}],
      "next_cursor":"n","hasMore":"yes"}}})"));
  ASSERT_EQ(list.Pages.size(), 2u);
  EXPECT_EQ(list.Pages[0], (nodeBBWikiPage{15, "T", "L", "s", "/w", "/c"}));
  EXPECT_EQ(list.NextCursor, "n");
  EXPECT_FALSE(list.HasMore);
  EXPECT_EQ(nodeBBWikiPageIdentity(list.Pages[0]), "tid:15");
  EXPECT_EQ(nodeBBWikiPageIdentity(list.Pages[1]), "/feats/axe");

  // The camel case keys work too. "pages" is an object here, not an array, which empties the list
  // but does not stop the flag from being read.
  list = parseNodeBBWikiPageList(Doc(R"({"pages":{"tid":1},"nextCursor":"c","hasMore":true})"));
  EXPECT_TRUE(list.Pages.empty());
  EXPECT_TRUE(list.HasMore);
  EXPECT_TRUE(parseNodeBBWikiPageList(Doc("[1]")).Pages.empty());

  struct Case {
    nodeBBWikiPage page;
    std::string want;
  };
  // With no topic id, the paths and the slug come before the title. The chosen value is trimmed
  // and lowercased, beyond ASCII too, and a blank one is passed over. The leaf title is not used,
  // so the last row has no identity.
  const Case ids[] = {
      {{0, "Title", "", " ", "", " /Canon "}, "/canon"},
      {{0, " Ärger ", "", "", "", ""}, "ärger"},
      {{0, "Title", "", "Slug", "", ""}, "slug"},
      {{0, " ", "Leaf", "", "", ""}, ""},
  };
  for (const auto& c : ids) EXPECT_EQ(nodeBBWikiPageIdentity(c.page), c.want);
}

TEST(NodeBBResponse, EditLockToken) {
  struct Case {
    std::string json, want;
  };
  // A "response" that is not an object still hides the outer token, as the fourth row shows.
  const Case cases[] = {
      {R"({"response":{"response":{"token":"L"}}})", "L"},
      {R"({"token":"T"})", "T"},
      {R"({"response":{"token":5}})", ""},
      {R"({"response":"x","token":"outer"})", ""},
      {R"([])", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parseNodeBBEditLock(Doc(c.json)), c.want) << c.json;
}

// The error a forum names in an answer to a request it took (HTTP 200).
TEST(NodeBBResponse, AnswerErrors) {
  struct Case {
    std::string json, want;
  };
  // Only a string code other than "ok" makes an error. A blank message is left out, and the code
  // then stands alone.
  const Case cases[] = {
      {R"({"status":{"code":"error","message":"[[error:content-too-long]]"},"response":{}})",
       R"("[[error:content-too-long]]" (status "error"))"},
      {R"({"status":{"code":"internal-server-error"},"response":{}})", R"(status "internal-server-error")"},
      {R"({"status":{"code":"bad-request","message":" "}})", R"(status "bad-request")"},
      {R"({"status":{"code":"ok","message":"OK"},"response":{}})", ""},
      {R"({"status":{"code":5}})", ""},
      {R"({"status":"error"})", ""},
      {R"({"response":{}})", ""},
      {R"(null)", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(nodeBBAnswerError(Doc(c.json)), c.want) << c.json;
}

// The status an answer gave whatever its code, named when the answer lacks
// what the deployer needs; a post read keeps it.
TEST(NodeBBResponse, AnswerMessages) {
  struct Case {
    std::string json, want;
  };
  // Unlike nodeBBAnswerError, a message counts here even beside the code "ok", or with no code at
  // all.
  const Case cases[] = {
      {R"({"status":{"code":"ok","message":"[[error:invalid-data]]"},"response":{}})",
       R"("[[error:invalid-data]]" (status "ok"))"},
      {R"({"status":{"code":"error","message":"[[error:content-too-long]]"}})",
       R"("[[error:content-too-long]]" (status "error"))"},
      {R"({"status":{"message":"[[error:no-topic]]"}})", R"("[[error:no-topic]]")"},
      {R"({"status":{"code":"internal-server-error"}})", R"(status "internal-server-error")"},
      {R"({"status":{"code":"ok","message":" "}})", ""},
      {R"({"status":{"code":"ok"}})", ""},
      {R"({"response":{}})", ""},
      {R"([])", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(nodeBBAnswerMessage(Doc(c.json)), c.want) << c.json;
  // Empty stays empty, so the result can be appended to an error text without a check; otherwise
  // it brings its own line break.
  EXPECT_EQ(answeredLine(""), "");
  EXPECT_EQ(answeredLine("status \"x\""), "\nthe forum answered status \"x\"");
  const nodeBBPost post =
      parseNodeBBPost(Doc(R"({"status":{"code":"ok","message":"[[error:no-post]]"},"response":{"pid":3}})"));
  EXPECT_EQ(post.PID, 3);
  EXPECT_EQ(post.Answer, R"("[[error:no-post]]" (status "ok"))");
}

}  // namespace
}  // namespace kilncraft::wikideploy
