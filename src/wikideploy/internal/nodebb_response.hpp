// The readers of NodeBB's answers: generic JSON values in, records out; the
// readers never fail (internal to the wiki package).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kilncraft::wikideploy {

// A post, or a topic read through its main post.
struct nodeBBPost {
  int64_t PID = 0;
  int64_t TID = 0;
  std::string Title;
  std::string Content;        // SourceContent when not empty, else "content"
  std::string SourceContent;  // empty when NodeBB sent none
  // The answer carried the post's text: "sourceContent" or "content" as
  // text, even empty.
  bool Text = false;
  // The answer carried the post's source content as text, even empty.
  bool SourceSent = false;
  // The status the answer gave (nodeBBAnswerMessage), named when the
  // answer lacks what the deployer needs of it.
  std::string Answer;
  bool operator==(const nodeBBPost&) const = default;
};

// One page of a namespace listing.
struct nodeBBWikiPage {
  int64_t TID = 0;
  std::string Title;
  std::string TitleLeaf;
  std::string Slug;
  std::string WikiPath;
  std::string CanonicalPath;
  // The category the listing places the topic in ("cid"; 0 when it names
  // none).
  int64_t CID = 0;
  bool operator==(const nodeBBWikiPage&) const = default;
};

// One answer of a namespace listing.
struct nodeBBWikiPageList {
  std::vector<nodeBBWikiPage> Pages;
  std::string NextCursor;
  bool HasMore = false;
};

nodeBBPost parseNodeBBPost(const nlohmann::json& value);
nodeBBWikiPageList parseNodeBBWikiPageList(const nlohmann::json& value);
// The edit-lock token: through every "response" member, then "token" when
// it is text; else "".
std::string parseNodeBBEditLock(const nlohmann::json& value);
// The error that an answer of a request NodeBB took (HTTP below 400) names
// in its "status" member, whose "code" is text other than "ok": its
// "message" and code as `"[[error:content-too-long]]" (status "error")`, or
// `status "error"` without a message; "" for any other answer.
std::string nodeBBAnswerError(const nlohmann::json& value);
// The status an answer gave, whatever its code: its non-blank "message" as
// `"[[error:invalid-data]]" (status "ok")` (without the code when it is no
// text), else the code as `status "error"` unless it is "ok"; "" for an
// answer without either. Named when an answer lacks what the deployer
// needs of it.
std::string nodeBBAnswerMessage(const nlohmann::json& value);
// "\nthe forum answered " and `answer` (nodeBBAnswerMessage): a line of its
// own after a message; "" when the answer gave no status.
std::string answeredLine(std::string_view answer);
// "tid:N", else the first non-blank of wikiPath, canonicalPath, slug and
// title, trimmed and lower-cased; else "".
std::string nodeBBWikiPageIdentity(const nodeBBWikiPage& page);

// Readers of one member value; a null pointer is an absent member.
// An integer as it is (0 beyond int64), a float cut toward zero (0 out of
// range), decimal text with an optional sign (0 when it does not parse),
// anything else 0.
int64_t intFromAny(const nlohmann::json* value);
// True for the boolean true and the texts "true" and "1".
bool boolFromAny(const nlohmann::json* value);
// The first named member of `object` whose value is text, even empty; "".
std::string firstString(const nlohmann::json& object, std::initializer_list<std::string_view> names);
// The first named member whose intFromAny is not 0; 0.
int64_t firstInt(const nlohmann::json& object, std::initializer_list<std::string_view> names);

}  // namespace kilncraft::wikideploy
