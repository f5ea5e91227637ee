// A fake NodeBB forum with its lanthorn-wiki plugin, for the wiki deployer's
// tests: a loopback server (FakeHttpServer) that plays scripted answers per
// method and request target and records every request.
//
//   testkit::FakeNodeBB forum;
//   forum.Script("GET", "/api/v3/posts/12", {{503}, {503}, {200, R"({"pid":12})"}});
//   forum.Answer("PUT", "/api/v3/plugins/lanthorn-wiki/edit-lock", R"({"token":"L"})");
//   ... point the client at forum.url() ...
//   EXPECT_EQ(forum.Count("GET", "/api/v3/posts/12"), 3u);
//
// Each request to a scripted target takes the next answer; the last one
// repeats. The target is the path with its query exactly as sent (escapes
// kept). A target without a script answers 404 with a NodeBB-style error.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/fake_http.hpp"

namespace kilncraft::testkit {

struct NodeBBAnswer {
  int status = 200;
  std::string body;
  int delay_ms = 0;  // wait this long before answering
  std::vector<std::pair<std::string, std::string>> headers;
};

class FakeNodeBB {
 public:
  FakeNodeBB();
  ~FakeNodeBB();
  FakeNodeBB(const FakeNodeBB&) = delete;
  FakeNodeBB& operator=(const FakeNodeBB&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT", no final "/".
  std::string url() const;

  // The answers of `method` requests to `target`, one per request, the
  // last repeating (replaces an earlier script of the same request).
  void Script(const std::string& method, const std::string& target, std::vector<NodeBBAnswer> answers);
  // One answer for every such request.
  void Answer(const std::string& method, const std::string& target, std::string body, int status = 200);

  // Every request in arrival order, or only those of `method` to `target`.
  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> Requests(const std::string& method, const std::string& target) const;
  size_t Count(const std::string& method, const std::string& target) const;
  void ClearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kilncraft::testkit
