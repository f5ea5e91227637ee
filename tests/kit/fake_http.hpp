// A loopback HTTP server for tests and benchmarks (cpp-httplib behind it):
// it listens on 127.0.0.1 on a free port from construction to destruction,
// serves and stores files by path, plays scripted answers, and records
// every request it sees.
//
//   testkit::FakeHttpServer cdn;
//   cdn.PutFile("/sha256/ab/cd/abcd...", "blob bytes");
//   cdn.Script("/sha256/ab/cd/abcd...", {500, 500});  // then served normally
//   ... point the code under test at cdn.url() ...
//   EXPECT_EQ(cdn.Count("GET", "/sha256/ab/cd/abcd..."), 3);
//
// Files: GET and HEAD of a stored path answer 200 with its bytes; a
// "Range: bytes=A-B" request answers 206 with that slice (416 when the
// range starts past the end, as for any range of an empty file); an
// unknown path answers 404. PUT stores the body and answers 201. With
// ServeDirectory, paths not held in memory are read from and stored under
// a directory instead. Declare the server before any client that keeps
// connections to it, so that the client is gone first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kilncraft::testkit {

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent: path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;         // empty when bodies are not recorded
  int64_t body_size = 0;
  int status = 0;           // the answer given
  int remote_port = 0;      // the client's port: one per connection
  // The first value of header `name` (any letter case), or nullopt.
  std::optional<std::string> Header(const std::string& name) const;
};

// An answer of a custom handler.
struct FakeAnswer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Sends `body` over and over, chunked and without a length, until the
  // client stops reading (or, as a guard, kEndlessGuard bytes went out).
  bool endless = false;
};

// The most bytes an endless answer sends before it ends after all.
inline constexpr int64_t kEndlessGuard = int64_t{1} << 30;

// The request's headers as a server that echoes them writes them into an
// error page: one "Name: value" line each, in the order received.
std::string EchoedHeaders(const RecordedRequest& r);

class FakeHttpServer {
 public:
  FakeHttpServer();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT", no final "/".
  std::string url() const;

  void PutFile(const std::string& path, std::string content);
  std::optional<std::string> File(const std::string& path) const;
  void RemoveFile(const std::string& path);
  // Paths not held in memory are served from, and PUT bodies stored under,
  // `root` joined with the path (directories created as needed).
  void ServeDirectory(const std::string& root);

  // The next requests to `path` answer these statuses in turn, with an
  // empty body (0 in the list: serve that one normally); afterwards the
  // path is served normally again.
  void Script(const std::string& path, std::vector<int> statuses);
  // Every request to `path` answers `status` (0 removes the rule).
  void SetStatus(const std::string& path, int status);
  // Requests whose path starts with `prefix` wait `ms` before answering.
  void Delay(const std::string& prefix, int ms);
  // Requests whose path starts with `prefix` answer `status` with Location
  // `base` + the request's target.
  void Redirect(const std::string& prefix, const std::string& base, int status = 302);
  // Requests whose path starts with `prefix` and that lack header `name`
  // with exactly `value` answer `status`.
  void RequireHeader(const std::string& prefix, const std::string& name, const std::string& value,
                     int status = 401);
  // A handler asked first for every request; nullopt falls through to the
  // rules above. Its answer is sent as it is, whatever range was asked for.
  void Handle(std::function<std::optional<FakeAnswer>(const RecordedRequest&)> fn);
  // Whether request bodies are kept in the record (default true).
  void RecordBodies(bool on);

  std::vector<RecordedRequest> Requests() const;
  // Requests with this method and path.
  size_t Count(const std::string& method, const std::string& path) const;
  // Distinct client connections seen (by the client's port).
  size_t Connections() const;
  void ClearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kilncraft::testkit
