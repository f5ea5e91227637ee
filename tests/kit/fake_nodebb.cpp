#include "kit/fake_nodebb.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace kilncraft::testkit {

struct FakeNodeBB::Impl {
  mutable std::mutex mu;
  std::map<std::pair<std::string, std::string>, std::vector<NodeBBAnswer>> scripts;
  std::map<std::pair<std::string, std::string>, size_t> served;
  FakeHttpServer http;  // last: it stops before the scripts go

  std::optional<FakeAnswer> answer(const RecordedRequest& req) {
    NodeBBAnswer a{404, R"({"status":{"code":"not-found","message":"[[error:no-route]]"},"response":{}})"};
    {
      std::lock_guard lock(mu);
      const auto key = std::pair{req.method, req.target};
      if (auto it = scripts.find(key); it != scripts.end() && !it->second.empty()) {
        size_t& n = served[key];
        a = it->second[std::min(n, it->second.size() - 1)];
        ++n;
      }
    }
    if (a.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.delay_ms));
    FakeAnswer out{.status = a.status, .body = a.body, .headers = a.headers};
    return out;
  }
};

FakeNodeBB::FakeNodeBB() : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  impl->http.Handle([impl](const RecordedRequest& req) { return impl->answer(req); });
}

FakeNodeBB::~FakeNodeBB() = default;

int FakeNodeBB::port() const { return impl_->http.port(); }
std::string FakeNodeBB::url() const { return impl_->http.url(); }

void FakeNodeBB::Script(const std::string& method, const std::string& target, std::vector<NodeBBAnswer> answers) {
  std::lock_guard lock(impl_->mu);
  const auto key = std::pair{method, target};
  impl_->scripts[key] = std::move(answers);
  impl_->served.erase(key);
}

void FakeNodeBB::Answer(const std::string& method, const std::string& target, std::string body, int status) {
  Script(method, target, {NodeBBAnswer{.status = status, .body = std::move(body)}});
}

std::vector<RecordedRequest> FakeNodeBB::Requests() const { return impl_->http.Requests(); }

std::vector<RecordedRequest> FakeNodeBB::Requests(const std::string& method, const std::string& target) const {
  std::vector<RecordedRequest> out;
  for (auto& r : impl_->http.Requests()) {
    if (r.method == method && r.target == target) out.push_back(std::move(r));
  }
  return out;
}

size_t FakeNodeBB::Count(const std::string& method, const std::string& target) const {
  return Requests(method, target).size();
}

void FakeNodeBB::ClearRequests() { impl_->http.ClearRequests(); }

}  // namespace kilncraft::testkit
