// The deployer's NodeBB client and the predicates on its failures (internal to
// the wiki package).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/errors.hpp"
#include "httpclient/httpclient.hpp"
#include "wikideploy/internal/nodebb_response.hpp"

namespace kilncraft::wikideploy {

// A NodeBB call that reached the server and was answered with HTTP 400 or
// above. Carried by the error (base::Error::As) through any wrapping.
struct nodeBBHTTPError {
  std::string Method;
  std::string Path;  // as requested, query included, without the base URL
  int Status = 0;
  std::string Body;  // the whole answer, trimmed
  // "NodeBB %s %s failed: HTTP %d: %s"
  std::string Error() const;
};

const nodeBBHTTPError* asNodeBBHTTPError(const base::Error& err);
// HTTP 404 or 410.
bool isNodeBBMissingResource(const base::Error& err);
// HTTP 403 (a reset purge that NodeBB refused).
bool isNodeBBWikiPageUndeletable(const base::Error& err);
// HTTP 400 naming an existing page at that address.
bool isNodeBBWikiPageCollision(const base::Error& err);
// Worth another attempt: HTTP 429, 502, 503, 504, and every failure that
// is no HTTP answer, except an unusable address, a redirected write and an
// answer above the response limit.
bool isNodeBBRetryable(const base::Error& err);

// The most bytes of one NodeBB answer: listings and posts are far smaller.
inline constexpr int64_t kMaxNodeBBResponse = int64_t{8} << 20;

// The deployer's way to NodeBB: REST API v3 and the lanthorn-wiki plugin,
// JSON with a bearer token, one request at a time. A request is tried up to
// three times (pauses of 5 s, then 15 s) while its failure is retryable.
// GETs follow redirects (the token stays with the first origin); a write
// answered with a redirect fails at once. The token appears in no error.
class nodeBBClient {
 public:
  // `endpoint` loses every trailing "/"; `timeout_ns` bounds one attempt;
  // an empty sleeper sleeps for real.
  nodeBBClient(std::string_view endpoint, std::string token, int64_t timeout_ns, httpclient::Sleeper sleeper = {});
  ~nodeBBClient();
  nodeBBClient(const nodeBBClient&) = delete;
  nodeBBClient& operator=(const nodeBBClient&) = delete;

  const std::string& baseURL() const { return base_; }
  // The most requests one namespace listing may send (default 1,000) and
  // the most pages it may collect (default 10,000): a plugin that hands out
  // a new cursor with every answer would otherwise be listed for ever.
  void setListingLimits(int64_t requests, int64_t pages) {
    listing_limit_ = requests;
    listing_page_limit_ = pages;
  }
  // The most bytes one answer's body may have (default kMaxNodeBBResponse):
  // a longer one, an endless one included, fails its request at once with
  // "NodeBB %s %s failed: response body exceeds %d bytes".
  void setResponseLimit(int64_t bytes) { response_limit_ = bytes; }

  // Asked before a write is sent again after an attempt that failed
  // without a word from the forum (its answer lost, a gateway's 5xx): true
  // sends it again, false ends the request as done (the caller found the
  // write applied), an error ends it with that error.
  using ResendCheck = std::function<base::Result<bool>()>;

  base::Result<nodeBBPost> getPost(int64_t pid) const;
  // The topic's main post; its TID is `tid` when the answer names none.
  base::Result<nodeBBPost> getTopic(int64_t tid) const;
  base::Result<std::vector<nodeBBWikiPage>> listNamespacePagesWithQuery(int64_t cid, std::string_view query) const;
  base::Result<std::vector<nodeBBWikiPage>> listNamespacePages(int64_t cid) const;
  base::Result<std::vector<nodeBBWikiPage>> searchNamespacePages(int64_t cid, std::string_view query) const;
  // The new topic's TID and PID. A forum may have made the topic before
  // its answer was lost: `resend`, when given, decides before each new
  // attempt (the deployer looks the page up first); nullopt when it found
  // the create applied.
  base::Result<std::optional<nodeBBPost>> createTopic(int64_t cid, std::string_view title, std::string_view content,
                                                      std::string_view editNote,
                                                      const ResendCheck& resend = {}) const;
  // Takes the topic's edit lock (reading the post first when `tid` is 0),
  // then writes the post. An attempt that got no answer is followed by a
  // read of the post: one that holds the content ends the update as done,
  // else the write goes again under a new edit lock (the last one may be
  // spent). `answered`, when given, receives the error that the forum's
  // answer names although it took the request (nodeBBAnswerError; "" for
  // none): whether the write was made, the read-back tells.
  base::Status updatePost(int64_t tid, int64_t pid, std::string_view content, std::string_view editNote,
                          std::string* answered = nullptr) const;
  base::Result<std::string> acquireEditLock(int64_t tid) const;
  base::Status renameWikiPage(int64_t tid, int64_t cid, std::string_view title) const;
  // Tombstone, then hard purge; a page already gone (404, 410) is done.
  base::Status purgeWikiPage(int64_t tid) const;

 private:
  // What a request makes of the body of an answer below HTTP 400: nothing
  // (null), the decoded JSON (null for a blank body; undecodable fails the
  // attempt), or the decoded JSON when it is JSON (null otherwise).
  enum class answerUse { ignored, decoded, peeked };
  // One request with its retries.
  base::Result<nlohmann::json> request(std::string_view method, const std::string& path, const std::string* body,
                                       answerUse use, const ResendCheck& resend = {}) const;
  base::Result<nlohmann::json> attempt(std::string_view method, const std::string& path, const std::string* body,
                                       answerUse use) const;

  std::string base_;
  std::string token_;
  httpclient::Sleeper sleep_;
  int64_t listing_limit_ = 1000;
  int64_t listing_page_limit_ = 10000;
  int64_t response_limit_ = kMaxNodeBBResponse;
  std::unique_ptr<httpclient::Client> http_;
};

}  // namespace kilncraft::wikideploy
