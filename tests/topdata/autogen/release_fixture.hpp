// A loopback release server for the autogen consumer tests: it answers
// GET /api/v1/repos/<owner>/<repo>/releases/tags/<tag> with the scripted
// assets of each tag (or a scripted status and body), and records every
// request. A second server stands for the download host of another origin.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/fake_http.hpp"
#include "topdata/autogen/internal/assets_repo.hpp"

namespace kilncraft::topdata::fixture {

struct ReleaseAsset {
  std::string name;
  std::string download_url;
  std::string browser_download_url;
  std::string updated_at;
};

class ReleaseServer {
  // Declared before the servers, whose handler reads them.
  std::mutex mu_;
  std::map<std::string, std::vector<ReleaseAsset>> releases_;
  int status_ = 200;
  std::string body_;

 public:
  ReleaseServer() {
    api.Handle([this](const testkit::RecordedRequest& r) -> std::optional<testkit::FakeAnswer> {
      const std::lock_guard lock(mu_);
      auto it = releases_.find(r.path);
      if (it == releases_.end()) return std::nullopt;
      if (status_ != 200) return testkit::FakeAnswer{status_, body_, {}};
      nlohmann::json assets = nlohmann::json::array();
      for (const ReleaseAsset& a : it->second) {
        assets.push_back({{"name", a.name},
                          {"download_url", a.download_url},
                          {"browser_download_url", a.browser_download_url},
                          {"updated_at", a.updated_at},
                          {"size", 1}});
      }
      return testkit::FakeAnswer{200, nlohmann::json{{"tag_name", "x"}, {"assets", assets}}.dump(), {}};
    });
  }

  static std::string ReleasePath(const std::string& owner, const std::string& repo, const std::string& tag) {
    return "/api/v1/repos/" + owner + "/" + repo + "/releases/tags/" + tag;
  }
  void SetRelease(const std::string& path, std::vector<ReleaseAsset> assets) {
    const std::lock_guard lock(mu_);
    releases_[path] = std::move(assets);
  }
  // Every release answers `status` with `body` (200: the assets again).
  void SetAnswer(int status, std::string body = {}) {
    const std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  void SetUpdatedAt(const std::string& path, const std::string& time) {
    const std::lock_guard lock(mu_);
    for (ReleaseAsset& a : releases_[path]) a.updated_at = time;
  }
  void Clear() {
    api.ClearRequests();
    downloads.ClearRequests();
  }

  testkit::FakeHttpServer downloads;
  testkit::FakeHttpServer api;

 private:
  // Drops the shared client's kept connections before the servers stop, so
  // that they need not wait for them to time out.
  struct closeConnections {
    ~closeConnections() { closeAssetsHTTPConnections(); }
  } close_;
};

}  // namespace kilncraft::topdata::fixture
