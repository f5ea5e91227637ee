// Reaching Gitea: the API base, the repository's owner and name, the token,
// and the pull-request author lookup with the run's cache.
#include <nlohmann/json.hpp>

#include <optional>

#include "base/env.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "changelog/generator.hpp"
#include "jsonio/decode.hpp"
#include "jsonio/parse.hpp"

namespace kilncraft::changelog {

using base::Errorf;
using base::Fail;

namespace {

// Nanoseconds in a second, for the client's timeout fields, which end in _ns.
constexpr int64_t kSecond = 1000000000;
// Of a refusal only the start is shown.
constexpr int64_t kErrorBodyShown = 512;

}  // namespace

std::string deriveAPIBaseURL(std::string_view repoURL) {
  auto u = httpclient::ParseAddress(repoURL);
  // An address without scheme or host gives an empty string, which normalizeAPIBaseURL passes on
  // and generate() turns into an error.
  if (!u || u->scheme.empty() || u->host.empty()) return "";
  return base::Sprintf("%s://%s/api/v1", u->scheme, u->host);
}

std::string normalizeAPIBaseURL(std::string_view address) {
  // Slashes go before the suffix test, so an address ending in "/api/v1/" is recognised and does
  // not get the suffix twice.
  std::string_view s = base::TrimRight(base::TrimSpace(address), "/");
  if (s.empty()) return "";
  if (s.ends_with("/api/v1")) return std::string(s);
  return std::string(s) + "/api/v1";
}

base::Result<std::pair<std::string, std::string>> ownerAndRepoFromURL(std::string_view repoURL) {
  auto u = httpclient::ParseAddress(repoURL);
  if (!u) return Fail(Errorf("parse repo_url %s: %w", repoURL, u.error()));
  const auto missing = [&] { return Fail(Errorf("repo_url %s does not include owner/repo", repoURL)); };
  // The path "/acme/kiln.git/" becomes "acme" and "kiln.git", then owner "acme" and repository
  // "kiln". Parts after the second are ignored.
  const std::vector<std::string> parts = base::Split(base::Trim(u->path, "/"), "/");
  if (parts.size() < 2) return missing();
  std::string owner(base::TrimSpace(parts[0]));
  std::string repo(base::TrimSpace(parts[1]));
  if (repo.size() >= 4 && repo.ends_with(".git")) repo.resize(repo.size() - 4);
  // Tested after the suffix is cut, because a repository part of just ".git" is empty by now.
  if (owner.empty() || repo.empty()) return missing();
  return std::pair{std::move(owner), std::move(repo)};
}

std::string resolveToken(const std::string& field, const base::EnvLookup& env) {
  if (!base::IsBlank(field)) return field;
  for (const char* name : {"GITEA_API_TOKEN", "GITEA_TOKEN", "DKH_TOOLS_TOKEN"}) {
    std::optional<std::string> v = env(name);
    // A variable that is set but blank does not end the search; the next name is tried.
    if (v && !base::IsBlank(*v)) return *v;
  }
  return "";
}

httpclient::Options giteaClientOptions() {
  // One idle connection is enough because the lookups of a run follow one another and go to the
  // same API base.
  return {.connect_timeout_ns = 10 * kSecond, .timeout_ns = 30 * kSecond, .idle_connections = 1};
}

base::Result<std::string> generator::pullDetails(const std::string& number) {
  // The cache spans all sections of the run, so a pull request that shows up in several of them is
  // requested once.
  if (auto it = authors.find(number); it != authors.end()) return it->second.AuthorName;
  httpclient::Request req;
  // Owner, repository and number are each escaped before they are joined, so the slashes between
  // them come from the format alone.
  req.url = base::Sprintf("%s/repos/%s/%s/pulls/%s", apiBaseURL, httpclient::PathEscape(owner),
                          httpclient::PathEscape(repo), httpclient::PathEscape(number));
  req.headers.push_back({"Accept", "application/json"});
  // The client sends credentials only to the first request's origin, which
  // is the API base's: a redirect elsewhere goes without the token.
  if (!token.empty()) req.headers.push_back({"Authorization", "token " + token, true});
  req.error_body_limit = kErrorBodyShown;
  req.body_limit = pullBodyLimit;
  // An unusable address is the configuration's fault, not the network's:
  // it is refused before anything is sent.
  auto address = httpclient::ParseAddress(req.url);
  if (!address) return Fail(Errorf("build Gitea request for pull #%s: %w", number, address.error()));
  if (address->scheme != "http" && address->scheme != "https") {
    return Fail(Errorf("build Gitea request for pull #%s: address %q: scheme %q is not http or https", number,
                       req.url, address->scheme));
  }
  if (address->host.empty()) {
    return Fail(Errorf("build Gitea request for pull #%s: address %q has no host", number, req.url));
  }
  auto resp = client->Do(req);
  if (!resp) {
    // Told apart from other request failures so that the message can name the limit. The original
    // error stays wrapped inside.
    if (resp.error().Is(httpclient::ErrBodyTooLarge())) {
      return Fail(base::Error::Wrapping(
          base::Sprintf("request Gitea pull #%s: response body exceeds %d bytes", number, pullBodyLimit),
          {resp.error()}));
    }
    return Fail(Errorf("request Gitea pull #%s: %w", number, resp.error()));
  }
  // Any status but 200 is a failure, other 2xx answers included. The quoted body is cut by the
  // error limit set above.
  if (resp->status != 200) {
    return Fail(Errorf("request Gitea pull #%s: unexpected HTTP %d: %s", number, resp->status,
                       base::TrimSpace(resp->body)));
  }
  std::string fullName, login;
  // A null document or a missing or null user is accepted and leaves both names empty; a value of
  // the wrong type is an error. The caller then falls back on the author from git.
  auto decode = [&]() -> base::Status {
    auto doc = jsonio::Parse(resp->body);
    if (!doc) return Fail(doc.error());
    if (doc->is_null()) return {};
    if (!doc->is_object()) return Fail(jsonio::TypeError(jsonio::KindWord(*doc), "changelog.giteaPull"));
    const nlohmann::json* user = jsonio::Member(*doc, "user");
    if (user == nullptr || user->is_null()) return {};
    if (!user->is_object()) {
      return Fail(jsonio::TypeError(jsonio::KindWord(*user), "changelog.giteaUser", "giteaPull.user"));
    }
    if (const auto* v = jsonio::Member(*user, "full_name")) {
      if (auto st = jsonio::GetString(*v, fullName, "giteaPull.user.full_name"); !st) return st;
    }
    if (const auto* v = jsonio::Member(*user, "login")) {
      if (auto st = jsonio::GetString(*v, login, "giteaPull.user.login"); !st) return st;
    }
    return {};
  };
  if (auto st = decode(); !st) return Fail(Errorf("decode Gitea pull #%s: %w", number, st.error()));
  std::string author(base::TrimSpace(fullName));
  // The login stands in when the full name is missing or blank.
  if (author.empty()) author = std::string(base::TrimSpace(login));
  // An empty author is stored as well, so a pull request without a usable name is not asked for
  // again. Failures return earlier and are never stored.
  authors[number] = pullInfo{author};
  return author;
}

}  // namespace kilncraft::changelog
