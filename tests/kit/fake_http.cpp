/*
 * Runs a real cpp-httplib server on a background thread and answers each request from rules that
 * the test sets through the public methods. A request enters Impl::serve, which copies the rules,
 * waits out delays, lets answer decide, and then logs the request with its status. answer tries
 * the custom handler, required headers, redirects, scripted and fixed statuses, and last the
 * stored files. The mutex mu guards the rules, files and log shared by the test's thread and the
 * server's workers; it is not held while a request sleeps or the custom handler runs.
 */
#include "kit/fake_http.hpp"

#include <httplib.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace kilncraft::testkit {

namespace {

bool EqualFoldAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// One struct serves three rule lists: a delay uses prefix and ms, a redirect prefix, status and
// base, a required header prefix, status, name and value.
struct Rule {
  std::string prefix;
  int status = 0;
  int ms = 0;
  std::string base, name, value;
};

// Reads "bytes=A-B" / "bytes=A-" into [first, last]; false when it is not that form.
bool ParseRange(const std::string& h, size_t size, int64_t& first, int64_t& last) {
  if (h.rfind("bytes=", 0) != 0) return false;
  const std::string spec = h.substr(6);
  const size_t dash = spec.find('-');
  // A suffix range ("bytes=-5") or a list of ranges is not understood; the caller then answers 200
  // with the whole file.
  if (dash == std::string::npos || dash == 0 || spec.find(',') != std::string::npos) return false;
  first = std::stoll(spec.substr(0, dash));
  last = dash + 1 < spec.size() ? std::stoll(spec.substr(dash + 1)) : static_cast<int64_t>(size) - 1;
  // Only the end is cut to the size. For 5 bytes, "bytes=2-99" gives 2 to 4, and "bytes=7-9" gives
  // 7 to 4, which the caller turns into 416.
  if (last >= static_cast<int64_t>(size)) last = static_cast<int64_t>(size) - 1;
  return true;
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFoldAscii(k, name)) return v;
  }
  return std::nullopt;
}

std::string EchoedHeaders(const RecordedRequest& r) {
  std::string out;
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\n";
  return out;
}

struct FakeHttpServer::Impl {
  httplib::Server svr;
  std::thread thread;
  int port = 0;
  mutable std::mutex mu;
  std::map<std::string, std::string> files;
  std::string dir;
  // Statuses still to be played, used up from the front; those in statuses below stay until
  // removed.
  std::map<std::string, std::deque<int>> scripts;
  std::map<std::string, int> statuses;
  std::vector<Rule> delays, redirects, required;
  std::function<std::optional<FakeAnswer>(const RecordedRequest&)> custom;
  bool record_bodies = true;
  std::vector<RecordedRequest> log;

  // A plain text prefix: "/a" covers "/ab" too, and "" covers every path.
  static bool Under(const std::string& path, const std::string& prefix) { return path.rfind(prefix, 0) == 0; }

  std::optional<std::string> load(const std::string& path) {
    {
      std::lock_guard lock(mu);
      if (auto it = files.find(path); it != files.end()) return it->second;
      if (dir.empty()) return std::nullopt;
    }
    std::ifstream in(dir + path, std::ios::binary);
    // Opening a directory as a stream can succeed on some systems, so it is ruled out here.
    if (!in || std::filesystem::is_directory(dir + path)) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  void store(const std::string& path, const std::string& body) {
    std::unique_lock lock(mu);
    if (dir.empty()) {
      files[path] = body;
      return;
    }
    // The path is built under the lock, and the lock dropped before the slow disk work.
    const std::string target = dir + path;
    lock.unlock();
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the 201 is given.
    std::ofstream(target, std::ios::binary) << body;
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.target = req.target;
    for (const auto& [k, v] : req.headers) {
      // httplib adds these four itself; the record keeps what the client sent.
      if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT") rec.headers.emplace_back(k, v);
    }
    rec.body_size = static_cast<int64_t>(req.body.size());
    rec.remote_port = req.remote_port;
    std::function<std::optional<FakeAnswer>(const RecordedRequest&)> handler;
    std::vector<Rule> delay_rules, redirect_rules, required_rules;
    int scripted = 0;
    {
      // Copies let the sleeping, the handler and the rule checks run unlocked, so a slow request
      // does not hold up others and a handler may call this server's methods.
      std::lock_guard lock(mu);
      if (record_bodies) rec.body = req.body;
      handler = custom;
      delay_rules = delays;
      redirect_rules = redirects;
      required_rules = required;
    }
    // Matching delays add up: rules of 50 and 20 ms on one path wait 70.
    for (const auto& d : delay_rules) {
      if (Under(req.path, d.prefix)) std::this_thread::sleep_for(std::chrono::milliseconds(d.ms));
    }
    res.status = answer(req, rec, res, handler, redirect_rules, required_rules, scripted);
    rec.status = res.status;
    // Logged once the answer is decided but before httplib sends it, so a client that has its
    // answer finds the request in the log. The order is that of answering, not of arrival.
    std::lock_guard lock(mu);
    log.push_back(std::move(rec));
  }

  int answer(const httplib::Request& req, const RecordedRequest& rec, httplib::Response& res,
             const std::function<std::optional<FakeAnswer>(const RecordedRequest&)>& handler,
             const std::vector<Rule>& redirect_rules, const std::vector<Rule>& required_rules, int& scripted) {
    if (handler) {
      if (auto a = handler(rec)) {
        // Sent as given: the library would otherwise cut the body to a
        // requested range (a liar answering 200 to a range request too).
        const_cast<httplib::Request&>(req).ranges.clear();
        for (const auto& [k, v] : a->headers) res.set_header(k, v);
        if (a->endless && !a->body.empty()) {
          // The provider runs after this function has returned, so it holds its own copy of the
          // body. An empty body would never move the offset towards the guard and is sent as a
          // plain answer instead.
          res.set_chunked_content_provider("application/octet-stream",
                                           [piece = a->body](size_t offset, httplib::DataSink& sink) {
                                             if (static_cast<int64_t>(offset) >= kEndlessGuard) {
                                               sink.done();
                                               return true;
                                             }
                                             return sink.write(piece.data(), piece.size());
                                           });
        } else {
          res.set_content(a->body, "application/octet-stream");
        }
        return a->status;
      }
    }
    for (const auto& r : required_rules) {
      // A missing header gives nullopt, which differs from any value, so absent and wrong headers
      // fail alike.
      if (Under(req.path, r.prefix) && rec.Header(r.name) != r.value) return r.status;
    }
    for (const auto& r : redirect_rules) {
      if (Under(req.path, r.prefix)) {
        res.set_header("Location", r.base + req.target);
        return r.status;
      }
    }
    {
      // Scripts are read in place, not from a copy, since a status taken by one request must be
      // gone for the next. A 0 taken from the script also passes over a fixed status for this one
      // request.
      std::lock_guard lock(mu);
      if (auto it = scripts.find(req.path); it != scripts.end() && !it->second.empty()) {
        scripted = it->second.front();
        it->second.pop_front();
      } else if (auto st = statuses.find(req.path); st != statuses.end()) {
        scripted = st->second;
      }
    }
    if (scripted != 0) return scripted;
    if (req.method == "PUT") {
      store(req.path, req.body);
      return 201;
    }
    // Other methods get this far only when no handler or rule above has answered.
    if (req.method != "GET" && req.method != "HEAD") return 405;
    const auto content = load(req.path);
    if (!content) return 404;
    if (req.has_header("Range")) {
      int64_t first = 0, last = 0;
      if (ParseRange(req.get_header_value("Range"), content->size(), first, last)) {
        // For an empty file the size is 0, so any first byte is past the end.
        if (first >= static_cast<int64_t>(content->size()) || first > last) {
          res.set_header("Content-Range", "bytes */" + std::to_string(content->size()));
          return 416;
        }
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                            std::to_string(content->size()));
        res.set_content(content->substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)),
                        "application/octet-stream");
        return 206;
      }
    }
    res.set_content(*content, "application/octet-stream");
    return 200;
  }
};

FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  // A kept-alive connection holds its worker thread, so this bounds the connections served at a
  // time.
  impl->svr.new_task_queue = [] { return new httplib::ThreadPool(96); };
  // Practically no limit, so that the server does not close busy connections and raise what
  // Connections() reports.
  impl->svr.set_keep_alive_max_count(1000000);
  impl->svr.set_keep_alive_timeout(2);
  impl->svr.set_tcp_nodelay(true);  // headers and body go out in separate writes
  // The raw pointer is good for the thread's whole life, as the destructor joins before impl_
  // goes.
  const auto h = [impl](const httplib::Request& req, httplib::Response& res) { impl->serve(req, res); };
  // httplib sends HEAD through the Get handlers as well.
  impl->svr.Get(".*", h);
  impl->svr.Put(".*", h);
  impl->svr.Post(".*", h);
  impl->svr.Patch(".*", h);
  impl->svr.Delete(".*", h);
  impl->port = impl->svr.bind_to_any_port("127.0.0.1");
  impl->thread = std::thread([impl] { impl->svr.listen_after_bind(); });
  // stop() is only heard once the accept loop runs.
  while (!impl->svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer() {
  // The join must come before the members go: workers still use them, and destroying a joinable
  // std::thread ends the program.
  impl_->svr.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeHttpServer::port() const { return impl_->port; }
std::string FakeHttpServer::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeHttpServer::PutFile(const std::string& path, std::string content) {
  std::lock_guard lock(impl_->mu);
  impl_->files[path] = std::move(content);
}

std::optional<std::string> FakeHttpServer::File(const std::string& path) const { return impl_->load(path); }

void FakeHttpServer::RemoveFile(const std::string& path) {
  std::lock_guard lock(impl_->mu);
  impl_->files.erase(path);
  if (!impl_->dir.empty()) std::filesystem::remove(impl_->dir + path);
}

void FakeHttpServer::ServeDirectory(const std::string& root) {
  std::lock_guard lock(impl_->mu);
  impl_->dir = root;
}

void FakeHttpServer::Script(const std::string& path, std::vector<int> statuses) {
  std::lock_guard lock(impl_->mu);
  // Replaces whatever was left of an earlier script.
  impl_->scripts[path] = std::deque<int>(statuses.begin(), statuses.end());
}

void FakeHttpServer::SetStatus(const std::string& path, int status) {
  std::lock_guard lock(impl_->mu);
  if (status == 0) {
    impl_->statuses.erase(path);
  } else {
    impl_->statuses[path] = status;
  }
}

void FakeHttpServer::Delay(const std::string& prefix, int ms) {
  std::lock_guard lock(impl_->mu);
  impl_->delays.push_back(Rule{.prefix = prefix, .ms = ms});
}

void FakeHttpServer::Redirect(const std::string& prefix, const std::string& base, int status) {
  std::lock_guard lock(impl_->mu);
  impl_->redirects.push_back(Rule{.prefix = prefix, .status = status, .base = base});
}

void FakeHttpServer::RequireHeader(const std::string& prefix, const std::string& name, const std::string& value,
                                   int status) {
  std::lock_guard lock(impl_->mu);
  impl_->required.push_back(Rule{.prefix = prefix, .status = status, .name = name, .value = value});
}

void FakeHttpServer::Handle(std::function<std::optional<FakeAnswer>(const RecordedRequest&)> fn) {
  std::lock_guard lock(impl_->mu);
  // An empty function turns the handler off.
  impl_->custom = std::move(fn);
}

void FakeHttpServer::RecordBodies(bool on) {
  std::lock_guard lock(impl_->mu);
  impl_->record_bodies = on;
}

std::vector<RecordedRequest> FakeHttpServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

size_t FakeHttpServer::Count(const std::string& method, const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  size_t n = 0;
  for (const auto& r : impl_->log) n += (r.method == method && r.path == path) ? 1 : 0;
  return n;
}

size_t FakeHttpServer::Connections() const {
  std::lock_guard lock(impl_->mu);
  std::set<int> ports;
  // A port reused by a later connection counts once.
  for (const auto& r : impl_->log) ports.insert(r.remote_port);
  return ports.size();
}

void FakeHttpServer::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

}  // namespace kilncraft::testkit
