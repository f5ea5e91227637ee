// An HTTP client over libcurl for the publishing commands (the depot, the
// NWSync sinks, the changelog's API calls): http and https only, TLS peers
// always verified, optional IPv4-only and no-proxy switches, a connect
// limit and a limit on each whole exchange, bodies streamed to a sink or
// from a reader, and connections kept alive for reuse. One Client serves
// any number of threads at once; each request borrows a connection handle
// of its own, so a worker keeps reusing the connection it opened.
//
//   httpclient::Client client({.connect_timeout_ns = 10 * base::kSecond, .timeout_ns = 30 * base::kSecond});
//   httpclient::Request req{.url = "https://cdn.example/sha256/ab/cd/abcd..."};
//   req.headers.push_back({"Range", "bytes=0-0"});
//   auto resp = client.Do(req);   // a transport failure is an error; any status is an answer
//
// Redirects: GET and HEAD follow at most 10 redirects themselves; once a
// redirect leaves the first request's origin (scheme, host and port), the
// credential headers (Header::credential, and Authorization, Cookie,
// Proxy-Authorization always) are no longer sent. Other methods never
// follow: their 3xx answer is returned as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"

namespace kilncraft::httpclient {

struct Options {
  int64_t connect_timeout_ns = 0;  // limit for opening one connection; 0: none of our own
  int64_t timeout_ns = 0;          // limit of a whole exchange, redirects and body included; 0: none
  bool ipv4_only = false;          // connect over IPv4 only
  bool no_proxy = false;           // never use a proxy named in the environment
  // Connection handles kept for reuse between requests: above 0 that many,
  // 0 a small default (2), below 0 none (every request opens a new
  // connection and closes it).
  int idle_connections = 0;
  std::string user_agent = "kilncraft";
};

struct Header {
  std::string name;
  std::string value;
  bool credential = false;  // never sent to another origin after a redirect
};

// Fills `buf` with up to `size` bytes of a request body; 0 at its end.
using BodyReader = std::function<base::Result<size_t>(char* buf, size_t size)>;
// Receives a response body in pieces, in order.
using BodySink = std::function<base::Status(std::string_view chunk)>;

struct Request {
  std::string method = "GET";  // GET, HEAD, PUT, POST, PATCH, DELETE...
  std::string url;
  std::vector<Header> headers;
  // A body for methods other than GET and HEAD: `body_reader` with
  // `body_size` bytes, else the text `body`.
  std::string body;
  BodyReader body_reader;
  int64_t body_size = -1;
  // With a sink, the body of a 2xx answer goes to it (Response::body stays
  // empty) and the body of any other answer is read and dropped; without
  // one, every body is kept in Response::body.
  BodySink sink;
  // The most body bytes accepted (as delivered, after any decoding); more
  // fail the request with "response body exceeds N bytes". Below 0: no limit.
  int64_t body_limit = -1;
  // Without a sink: of an answer outside 2xx keep at most this many body
  // bytes, leave the rest unread and return the answer as it stands (an
  // error text needs only its start). Below 0: such bodies are kept whole.
  int64_t error_body_limit = -1;
  // Of any other answer take at most this many body bytes (into the sink
  // or Response::body), leave the rest unread and return the answer as it
  // stands (a look at the start of an object, whatever range the server
  // sends). Below 0: bodies are taken whole.
  int64_t head_limit = -1;
};

struct Response {
  int status = 0;
  std::vector<Header> headers;  // of the final answer, in order
  std::string body;
  std::string url;  // the address that gave the final answer
  // The first value of header `name` (any letter case), or "".
  std::string Get(std::string_view name) const;
};

// Wrapped by every failure that ran out of time (connect or whole exchange).
const base::Error& ErrTimeout();
// Wrapped by the refusal of an address that cannot be requested at all (it
// does not parse, names no host, or its scheme is not http or https): a
// failure that trying again cannot mend.
const base::Error& ErrInvalidAddress();
// Wrapped by a failure because the body exceeded Request::body_limit.
const base::Error& ErrBodyTooLarge();

class Client {
 public:
  explicit Client(Options options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const Options& options() const;

  // Sends `req` and returns the final answer, whatever its status. Errors:
  // transport failures ("GET \"URL\": <reason>", time-outs wrapping
  // ErrTimeout()), a scheme other than http/https, header names or values
  // holding line breaks (the value is never shown), the reader's or the
  // sink's own error, the body limit, more than 10 redirects.
  base::Result<Response> Do(const Request& req);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The parts of an address (RFC 3986, as URL parsers commonly read it).
struct Address {
  std::string scheme;  // lower case
  std::string host;    // host and port as written, without user information
  std::string path;    // unescaped
};

// Parses `raw` (an opaque "mailto:x" has no host and no
// path); failures read `parse "<raw>": <reason>`.
base::Result<Address> ParseAddress(std::string_view raw);

// Whether two addresses share their origin: scheme, host (any letter case)
// and port, a missing port counting as the scheme's default. False when
// either does not parse.
bool SameOrigin(const std::string& a, const std::string& b);

// What a request to `url` sends for the user information the address
// carries: the value after "Authorization: Basic " (the base64 of the
// decoded "user:password"), or "" for an address without user information.
// Texts that may echo a request's headers mask it with the other secrets.
std::string BasicCredential(std::string_view url);

// `s` escaped for use as one path segment (letters,
// digits and "-_.~$&+:=@" kept, every other byte %XX in upper-case hex).
std::string PathEscape(std::string_view s);
// `s` escaped for use as a query name or value (letters,
// digits and "-_.~" kept, a blank becomes "+", every other byte %XX in
// upper-case hex).
std::string QueryEscape(std::string_view s);
// Every byte outside the unreserved set (letters, digits and "-._~") as %XX
// in upper-case hex: a text that stays one path segment whatever reads it.
std::string EscapeUnreserved(std::string_view s);

// Waits for `ns` nanoseconds: the pauses between attempts of the retrying
// callers go through one of these, so tests can record them instead.
using Sleeper = std::function<void(int64_t ns)>;
// Sleeps for real.
Sleeper RealSleeper();

}  // namespace kilncraft::httpclient
