/*
 * Sends HTTP requests through libcurl and follows redirects itself, one transfer per hop.
 * Client::Do checks the headers and the address, takes an easy handle from the idle pool and calls
 * Impl::perform for each hop until an answer is final. During a transfer libcurl calls back into
 * OnHeader, OnWrite and OnRead, which share one Exchange with perform: they fill the Response and
 * record why they stopped. The library must be known to be loaded before api() is used, so Do and
 * SameOrigin test that first.
 */
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/cancel.hpp"
#include "base/env.hpp"
#include "base/format.hpp"
#include "base/redact.hpp"
#include "base/text.hpp"
#include "httpclient/curl_library.hpp"
#include "httpclient/httpclient.hpp"

namespace kilncraft::httpclient {

using base::Error;
using base::Result;
using base::Status;

// Wrapped into a failure when libcurl reports a timeout, and when Do finds the time for the whole
// chain spent before a hop starts.
const Error& ErrTimeout() {
  static const Error e = Error::New("timeout");
  return e;
}

const Error& ErrInvalidAddress() {
  static const Error e = Error::New("invalid address");
  return e;
}

// Comes only from passing body_limit; reaching error_body_limit or head_limit cuts the body short
// without a failure.
const Error& ErrBodyTooLarge() {
  static const Error e = Error::New("response body too large");
  return e;
}

// Names match without regard to case, and the first of several headers with the same name wins.
std::string Response::Get(std::string_view name) const {
  for (const auto& h : headers) {
    if (base::EqualFold(h.name, name)) return h.value;
  }
  return "";
}

namespace {

constexpr int kMaxRedirects = 10;
constexpr int kDefaultIdle = 2;
constexpr long kBufferSize = 256 * 1024;

// libcurl's functions; every caller runs once Client::Do or SameOrigin has
// found the library loaded.
const detail::CurlLibrary& api() { return **detail::Curl(); }

// "GET" -> "Get", as the messages name methods.
// The method as failures name it: "GET \"URL\": <reason>".
std::string MethodWord(std::string_view method) { return base::ToUpper(method); }

// An address as error texts show it: user information and secret query
// values hidden.
std::string Shown(std::string_view url) { return base::MaskCredentials(url); }

// NUL counts too: perform hands header lines to libcurl as C strings, which would end there, while
// a CR or LF would split one header into two.
bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n", 0) != std::string_view::npos || s.find('\0') != std::string_view::npos; }

// These are withheld from another origin even when the caller did not mark the header as a
// credential.
bool AlwaysCredential(std::string_view name) {
  return base::EqualFold(name, "Authorization") || base::EqualFold(name, "Cookie") ||
         base::EqualFold(name, "Proxy-Authorization");
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct UrlParts {
  std::string scheme, host, port;
  bool operator==(const UrlParts&) const = default;
};

// The scheme, host and port of `url`, or nullopt when it does not parse.
std::optional<UrlParts> Origin(const std::string& url) {
  CURLU* u = api().url();
  if (u == nullptr) return std::nullopt;
  std::optional<UrlParts> out;
  // With flags 0 libcurl does not guess a missing scheme, so "example.com/x" does not parse and
  // gives nullopt.
  if (api().url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    // Parts that are absent (a file: address has no host) stay empty.
    UrlParts p;
    const auto part = [u](CURLUPart which, unsigned flags) {
      char* v = nullptr;
      std::string text;
      if (api().url_get(u, which, &v, flags) == CURLUE_OK) {
        text = base::ToLower(v);
        // The text belongs to libcurl and must go back through its own free, after the copy above.
        api().free(v);
      }
      return text;
    };
    p.scheme = part(CURLUPART_SCHEME, 0);
    p.host = part(CURLUPART_HOST, 0);
    p.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    out = p;
  }
  api().url_cleanup(u);
  return out;
}

// The state of one exchange (one hop of a redirect chain).
struct Exchange {
  CURL* h = nullptr;
  const Request* req = nullptr;
  Response* resp = nullptr;
  bool follows = false;  // a redirect answer will be followed: drop its body
  // Settled by the first OnWrite call, when the status is known; an answer without a body leaves
  // it Undecided.
  enum class Mode { Undecided, Keep, Sink, Drop } mode = Mode::Undecided;
  // Body bytes let through so far, after clipping to head_limit; dropped bodies and those under
  // error_body_limit are not counted.
  int64_t delivered = 0;
  bool cut = false;  // the answer reached Request::error_body_limit or head_limit: the rest stays unread
  long status = 0;
  std::optional<Error> failure;  // the sink's, the reader's or the limit's
  // The request body.
  std::string_view text_body;
  size_t text_pos = 0;
};

// Returning `len` tells libcurl to go on. CURL_WRITEFUNC_ERROR ends the transfer, and perform then
// tells from `failure` and `cut` whether that was an error or a wanted stop.
size_t OnWrite(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t len = size * n;
  if (x->mode == Exchange::Mode::Undecided) {
    long status = 0;
    api().easy_getinfo(x->h, CURLINFO_RESPONSE_CODE, &status);
    x->status = status;
    if (x->follows && IsRedirect(status)) {
      x->mode = Exchange::Mode::Drop;
    } else if (x->req->sink) {
      // A sink sees 2xx bodies only; the body of another status is dropped, so error_body_limit
      // matters only without a sink.
      x->mode = status >= 200 && status <= 299 ? Exchange::Mode::Sink : Exchange::Mode::Drop;
    } else {
      x->mode = Exchange::Mode::Keep;
    }
  }
  // Reading a dropped body to its end lets the connection serve the next hop.
  if (x->mode == Exchange::Mode::Drop) return len;
  if (x->mode == Exchange::Mode::Keep && x->req->error_body_limit >= 0 && (x->status < 200 || x->status > 299)) {
    // Cannot wrap below zero, since this branch never lets the body outgrow the limit. With a
    // limit of 100 and 90 bytes held, a piece of 30 adds 10 and cuts.
    const size_t room = static_cast<size_t>(x->req->error_body_limit) - x->resp->body.size();
    if (len <= room) {
      x->resp->body.append(data, len);
      return len;
    }
    x->resp->body.append(data, room);
    x->cut = true;
    return CURL_WRITEFUNC_ERROR;  // the rest is not wanted
  }
  size_t take = len;
  if (x->req->head_limit >= 0) {
    // With head_limit 10 and 8 bytes delivered, a piece of 5 is clipped to 2 and marks the cut.
    const auto room = static_cast<size_t>(std::max<int64_t>(x->req->head_limit - x->delivered, 0));
    if (take > room) {
      take = room;
      x->cut = true;
    }
  }
  x->delivered += static_cast<int64_t>(take);
  // Tested before the piece is stored or passed on: with a limit of 100 and 90 delivered, a piece
  // of 20 fails and none of it is kept.
  if (x->req->body_limit >= 0 && x->delivered > x->req->body_limit) {
    x->failure = base::Errorf("response body exceeds %d bytes: %w", x->req->body_limit, ErrBodyTooLarge());
    return CURL_WRITEFUNC_ERROR;
  }
  if (x->mode == Exchange::Mode::Keep) {
    x->resp->body.append(data, take);
  } else if (take > 0) {
    if (auto st = x->req->sink(std::string_view(data, take)); !st) {
      x->failure = st.error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return x->cut ? CURL_WRITEFUNC_ERROR : len;  // a cut leaves the rest unread
}

// Called often during a transfer (about once a second when it stalls): a
// cancelled run ends the transfer.
int OnProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return base::Cancelled() ? 1 : 0; }

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    x->resp->headers.clear();  // a new answer (after a 1xx, say)
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    // Repeated headers stay separate, in arrival order. The blank line that ends the headers has
    // no colon and is skipped.
    x->resp->headers.push_back(
        {std::string(line.substr(0, colon)), std::string(base::TrimSpace(line.substr(colon + 1)))});
  }
  return len;
}

size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t want = size * n;
  if (x->req->body_reader) {
    auto r = x->req->body_reader(buf, want);
    if (!r) {
      // libcurl would report only an aborted read, so the reader's own error is kept for perform
      // to return.
      x->failure = r.error();
      return CURL_READFUNC_ABORT;
    }
    return *r;
  }
  // Reaches 0 once the text is used up, which tells libcurl the body has ended: 10 bytes asked for
  // by fours go out as 4, 4, 2, 0.
  const size_t got = std::min(want, x->text_body.size() - x->text_pos);
  std::memcpy(buf, x->text_body.data() + x->text_pos, got);
  x->text_pos += got;
  return got;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { api().slist_free_all(l); }
};

}  // namespace

// Calls of Do share the `idle` list, which `mu` guards; the options, `keep` and `noproxy` are set
// by the constructor and only read afterwards. A handle taken from the list belongs to one call
// until it is released.
struct Client::Impl {
  Options opts;
  size_t keep = 0;
  std::string noproxy;
  std::mutex mu;
  std::vector<CURL*> idle;

  CURL* acquire() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        // The handle returned last goes out first, along with the connections it still holds.
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return api().easy_init();
  }

  void release(CURL* h) {
    {
      std::lock_guard lock(mu);
      if (idle.size() < keep) {
        idle.push_back(h);
        return;
      }
    }
    // Surplus handles are closed outside the lock, so other calls need not wait for it.
    api().easy_cleanup(h);
  }

  // One request to `url` with `headers`; `remaining_ms` bounds it (0: none).
  Result<void> perform(CURL* h, Exchange& x, const std::string& url, const std::vector<Header>& headers,
                       bool with_credentials, long remaining_ms, char* errbuf);
};

Result<void> Client::Impl::perform(CURL* h, Exchange& x, const std::string& url, const std::vector<Header>& headers,
                                   bool with_credentials, long remaining_ms, char* errbuf) {
  const Request& req = *x.req;
  // It also clears every option of the previous use, so whatever a transfer needs must be set
  // again below.
  api().easy_reset(h);  // keeps the handle's live connections
  api().easy_setopt(h, CURLOPT_URL, url.c_str());
  api().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  api().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Do follows redirects itself, so that it can check each target and withhold credentials from
  // another origin.
  api().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  api().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  api().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  api().easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  api().easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
  api().easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kBufferSize);
  if (!opts.user_agent.empty()) api().easy_setopt(h, CURLOPT_USERAGENT, opts.user_agent.c_str());
  if (opts.ipv4_only) api().easy_setopt(h, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
  if (opts.no_proxy) {
    api().easy_setopt(h, CURLOPT_PROXY, "");
  } else {
    // This option overrides libcurl's own reading of no_proxy, which is why the constructor merges
    // the environment's list into `noproxy`.
    api().easy_setopt(h, CURLOPT_NOPROXY, noproxy.c_str());
  }
  if (opts.connect_timeout_ns > 0) {
    // At least 1, because 0 would select libcurl's default: 500000 ns divides down to 0 and
    // becomes 1 ms.
    api().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, static_cast<long>(opts.connect_timeout_ns / 1000000)));
  }
  if (remaining_ms > 0) api().easy_setopt(h, CURLOPT_TIMEOUT_MS, remaining_ms);
  if (keep == 0) api().easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);

  // libcurl keeps only a pointer to this list, so it must live until easy_perform has returned.
  std::unique_ptr<curl_slist, SlistDeleter> list;
  const auto add = [&list](const std::string& line) { list.reset(api().slist_append(list.release(), line.c_str())); };
  for (const auto& hd : headers) {
    if (!with_credentials && (hd.credential || AlwaysCredential(hd.name))) continue;
    // libcurl takes "Name:" without a value as an order to leave that header out; "Name;" sends it
    // with an empty value.
    add(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
  }

  const bool get_like = req.method == "GET" || req.method == "HEAD";
  // PUT, POST and PATCH send a body even when it is empty; other methods, such as DELETE, only
  // when one is given. GET and HEAD ignore any body.
  const bool has_body = !get_like && (req.body_reader || !req.body.empty() || req.method == "PUT" ||
                                      req.method == "POST" || req.method == "PATCH");
  if (req.method == "HEAD") {
    // Without this libcurl would wait for a body that an answer to HEAD does not carry.
    api().easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (req.method == "GET") {
    api().easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (has_body) {
    const curl_off_t size = req.body_reader ? static_cast<curl_off_t>(req.body_size)
                                            : static_cast<curl_off_t>(req.body.size());
    x.text_body = req.body;
    api().easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
    api().easy_setopt(h, CURLOPT_READDATA, &x);
    if (req.method == "PUT") {
      api().easy_setopt(h, CURLOPT_UPLOAD, 1L);
      api().easy_setopt(h, CURLOPT_INFILESIZE_LARGE, size);
    } else {
      api().easy_setopt(h, CURLOPT_POST, 1L);
      api().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, size);
      // PATCH, or DELETE with a body, runs as a POST transfer under its own method name.
      if (req.method != "POST") api().easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    add("Expect:");  // no 100-continue round trip before the body
  } else {
    api().easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (list) api().easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  api().easy_setopt(h, CURLOPT_WRITEFUNCTION, OnWrite);
  api().easy_setopt(h, CURLOPT_WRITEDATA, &x);
  api().easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  api().easy_setopt(h, CURLOPT_HEADERDATA, &x);

  // libcurl calls OnProgress only when this is off, and cancellation during a transfer depends on
  // it.
  api().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  api().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  // Emptied so that the error path can tell whether libcurl wrote a message or only a code is
  // available.
  errbuf[0] = '\0';
  const auto cancelled = [&](const Error& cause) {
    return base::Fail(Error::Wrapping(base::Sprintf("%s %q: cancelled", MethodWord(req.method), Shown(url)), {cause}));
  };
  if (auto st = base::CheckCancelled(); !st) return cancelled(st.error());
  const CURLcode code = api().easy_perform(h);
  // A cancellation counts only if the transfer did not finish cleanly; an answer that arrived
  // whole is still returned. It is tested before `failure` so that it is reported as the cause.
  if (auto st = base::CheckCancelled(); !st && (code != CURLE_OK || x.failure)) return cancelled(st.error());
  if (x.failure) return base::Fail(*x.failure);
  // A write error is expected after a cut, and the shortened body is then a success.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && x.cut)) {
    const std::string reason = errbuf[0] != '\0' ? std::string(errbuf) : std::string(api().easy_strerror(code));
    // libcurl's message may quote the address, so it is masked as well.
    const std::string text =
        base::Sprintf("%s %q: %s", MethodWord(req.method), Shown(url), base::MaskCredentials(reason));
    if (code == CURLE_OPERATION_TIMEDOUT) return base::Fail(Error::Wrapping(text, {ErrTimeout()}));
    return base::Fail(text);
  }
  long status = 0;
  // Asked again here because OnWrite records the status only when a body arrives.
  api().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  x.resp->status = static_cast<int>(status);
  x.resp->url = url;
  return {};
}

Client::Client(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->opts = std::move(options);
  const int idle = impl_->opts.idle_connections;
  // A positive count is used as given and 0 means the default of 2; a negative one keeps no
  // handles, and perform then forbids connection reuse.
  impl_->keep = idle > 0 ? static_cast<size_t>(idle) : idle == 0 ? kDefaultIdle : 0;
  // Loopback is never proxied; other exceptions come from the environment.
  std::string np = base::Getenv("no_proxy").value_or(base::Getenv("NO_PROXY").value_or(""));
  if (!np.empty()) np += ",";
  impl_->noproxy = np + "localhost,127.0.0.1,::1";
}

// Closes the idle handles only, so no call of Do may still be running: it would release its handle
// into a destroyed Impl.
Client::~Client() {
  for (CURL* h : impl_->idle) api().easy_cleanup(h);
}

const Options& Client::options() const { return impl_->opts; }

// An answer of any status, 404 included, is a result; failures are for requests that could not be
// sent or completed.
Result<Response> Client::Do(const Request& req) {
  const std::string word = MethodWord(req.method);
  if (const auto& lib = detail::Curl(); !lib) {
    return base::Fail(base::Errorf("%s %q: %w", word, Shown(req.url), lib.error()));
  }
  for (const auto& h : req.headers) {
    if (h.name.empty() || HasLineBreak(h.name) || h.name.find(':') != std::string::npos) {
      return base::Fail(base::Sprintf("%s %q: invalid header field name %q", word, Shown(req.url), h.name));
    }
    if (HasLineBreak(h.value)) {
      return base::Fail(base::Sprintf("%s %q: invalid header field value for %q", word, Shown(req.url), h.name));
    }
  }
  const auto first = Origin(req.url);
  const auto refuse = [](std::string text) { return base::Fail(Error::Wrapping(std::move(text), {ErrInvalidAddress()})); };
  if (!first) return refuse(base::Sprintf("%s %q: invalid address", word, Shown(req.url)));
  if (first->scheme != "http" && first->scheme != "https") {
    return refuse(base::Sprintf("%s %q: unsupported protocol scheme %q", word, Shown(req.url), first->scheme));
  }
  if (first->host.empty()) return refuse(base::Sprintf("%s %q: no host in address", word, Shown(req.url)));

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // Other methods get the redirect itself as their answer, so a request body is sent for one hop
  // only and body_reader never has to start over.
  const bool follows = req.method == "GET" || req.method == "HEAD";
  bool with_credentials = true;
  std::string url = req.url;
  char errbuf[CURL_ERROR_SIZE];

  CURL* h = impl_->acquire();
  if (h == nullptr) return base::Fail(base::Sprintf("%s %q: cannot start a transfer", word, Shown(req.url)));
  // Gives the handle back on every return below, failures included.
  struct Returner {
    Impl* impl;
    CURL* h;
    ~Returner() { impl->release(h); }
  } returner{impl_.get(), h};

  for (int hop = 0;; ++hop) {
    long remaining_ms = 0;
    if (impl_->opts.timeout_ns > 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
      const int64_t left = impl_->opts.timeout_ns - spent;
      if (left <= 0) {
        return base::Fail(Error::Wrapping(base::Sprintf("%s %q: timeout", word, Shown(url)), {ErrTimeout()}));
      }
      // The timeout covers the whole chain: of 30 s with 12 s spent, the next hop gets 18000 ms.
      // At least 1, since perform takes 0 as no limit.
      remaining_ms = std::max(1L, static_cast<long>(left / 1000000));
    }
    // Made anew for each hop, so nothing of a redirect's answer reaches the next one.
    Response resp;
    Exchange x;
    x.h = h;
    x.req = &req;
    x.resp = &resp;
    x.follows = follows;
    if (auto st = impl_->perform(h, x, url, req.headers, with_credentials, remaining_ms, errbuf); !st) {
      return base::Fail(st.error());
    }
    if (!follows || !IsRedirect(resp.status)) return resp;
    char* next = nullptr;
    // libcurl has already resolved a relative Location against the current address.
    api().easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    if (next == nullptr) return resp;  // a redirect without a Location is the answer
    // Ten redirects are followed, so up to 11 requests go out; a redirect in the eleventh answer
    // fails.
    if (hop + 1 > kMaxRedirects) return base::Fail(base::Sprintf("%s %q: stopped after %d redirects", word, Shown(url), kMaxRedirects));
    // Copied because the pointer belongs to the handle, which the next perform resets.
    std::string target = next;
    const auto origin = Origin(target);
    if (!origin) return refuse(base::Sprintf("%s %q: invalid redirect address", word, Shown(url)));
    if (origin->scheme != "http" && origin->scheme != "https") {
      return refuse(base::Sprintf("%s %q: unsupported protocol scheme %q", word, Shown(target), origin->scheme));
    }
    if (origin->host.empty()) return refuse(base::Sprintf("%s %q: invalid redirect address", word, Shown(url)));
    // Compared with the first address, not the previous hop, and never set back: a chain that
    // returns to its origin stays without credentials. A change from https to http counts as
    // another origin.
    if (!(*origin == *first)) with_credentials = false;
    url = std::move(target);
  }
}

bool SameOrigin(const std::string& a, const std::string& b) {
  if (!detail::Curl()) return false;
  const auto x = Origin(a);
  const auto y = Origin(b);
  // Addresses that do not parse or have no host match nothing, not even themselves.
  return x && y && !x->host.empty() && *x == *y;
}

}  // namespace kilncraft::httpclient
