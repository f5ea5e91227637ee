/*
 * Settles which server, owner and repository hold the autogen assets, and makes the HTTP reads for
 * them. The choice starts from the values set by the build, takes server and owner from the
 * checkout's origin remote when that parses, then lets the project's settings win, and is refused
 * if it still rests on a built-in placeholder. JSON reads may carry the server's token and have
 * their errors masked; status reads carry no token. Both draw clients from one map that has no
 * lock of its own, so calls reaching it must not overlap between threads.
 */
#include "topdata/autogen/internal/assets_repo.hpp"

#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/format.hpp"
#include "base/process.hpp"
#include "base/redact.hpp"
#include "base/text.hpp"
#include "httpclient/httpclient.hpp"
#include "jsonio/parse.hpp"
#include "project/effective.hpp"
#include "project/project.hpp"

#ifndef KILNCRAFT_ASSETS_SERVER_URL
#error "KILNCRAFT_ASSETS_SERVER_URL, KILNCRAFT_ASSETS_OWNER and KILNCRAFT_AUTOGEN_CDN_BASE are set by the build"
#endif

namespace kilncraft::topdata {

using base::Errorf;
using base::Fail;

namespace {

constexpr std::string_view kAssetsRepoName = "dkh-assets";

// One client per request time limit, shared by every request with that
// limit (its connections kept between them); made on first use.
std::map<int64_t, std::unique_ptr<httpclient::Client>> g_clients;

httpclient::Client& client(int64_t timeoutNs) {
  // The subscript inserts an empty pointer for a limit not seen before, and the reference lets the
  // next line fill that same slot. The client returned stays valid until the map is cleared.
  std::unique_ptr<httpclient::Client>& c = g_clients[timeoutNs];
  if (!c) c = std::make_unique<httpclient::Client>(httpclient::Options{.timeout_ns = timeoutNs});
  return *c;
}

// A remote's path as owner and repository: a final ".git" and surrounding
// "/" dropped, the last two segments as written.
std::optional<std::pair<std::string, std::string>> lastTwoSegments(std::string_view path) {
  if (path.ends_with(".git")) path.remove_suffix(4);
  // "/team/sub/mod.git" becomes "team/sub/mod" and yields "sub" and "mod"; a lone "mod" has no
  // owner and yields nothing.
  const std::vector<std::string> parts = base::Split(base::Trim(path, "/"), "/");
  if (parts.size() < 2) return std::nullopt;
  return std::pair{parts[parts.size() - 2], parts.back()};
}

// The host of a URL's host-and-port, without the port and the brackets of
// an IPv6 literal.
std::string_view hostName(std::string_view host) {
  // Brackets come first because an IPv6 literal holds colons itself: "[::1]:3000" has its "]" at
  // index 4, so three characters from index 1 give "::1".
  if (host.starts_with("[")) {
    const size_t close = host.find(']');
    return close == std::string_view::npos ? host.substr(1) : host.substr(1, close - 1);
  }
  const size_t colon = host.find(':');
  return colon == std::string_view::npos ? host : host.substr(0, colon);
}

}  // namespace

// Runs git in `dir` and returns its output without surrounding white space, so the line end git
// prints does not become part of a remote's address.
base::Result<std::string> gitOutput(const std::string& dir, const std::vector<std::string>& args) {
  base::Command cmd = base::GitCommand(dir, args);
  auto out = base::CapturedOutput(std::move(cmd));
  if (!out) {
    // Remote URLs may carry a token as their user name or password.
    const std::string text = base::Sprintf("[%s]: %s", base::JoinStrings(args, " "), out.error().text());
    // Masked after the arguments and git's own message are joined, so a credential in either is
    // covered.
    return Fail(base::MaskCredentials(text, base::UserInfoMask::Whole));
  }
  return std::string(base::TrimSpace(*out));
}

bool looksLikeGitRepoSpec(std::string_view text) {
  return text.find("://") != std::string_view::npos || text.starts_with("git@") || text.ends_with(".git");
}

std::string normalizeGiteaHTTPHost(std::string_view host) {
  host = base::TrimSpace(host);
  // The SSH host name is turned into its web counterpart: "git-ssh.host" becomes "git.host".
  if (auto rest = base::CutPrefix(host, "git-ssh.")) return "git." + std::string(*rest);
  return std::string(host);
}

// Turns an origin remote into a web server address, owner and repository, or nothing when the form
// is unknown or a part is lacking. "git@git-ssh.host:team/mod.git" gives https on "git.host",
// owner "team" and repository "mod".
std::optional<repoSpec> parseRepoSpec(std::string_view remote) {
  std::string server;
  std::optional<std::pair<std::string, std::string>> names;
  if (remote.starts_with("ssh://") || remote.starts_with("http://") || remote.starts_with("https://")) {
    auto u = httpclient::ParseAddress(remote);
    if (!u || u->host.empty()) return std::nullopt;
    names = lastTwoSegments(u->path);
    if (u->scheme == "ssh") {
      // The port is dropped here, since an SSH port says nothing about where HTTPS is served; an
      // http or https remote keeps its scheme and port below.
      server = "https://" + normalizeGiteaHTTPHost(hostName(u->host));
    } else {
      server = u->scheme + "://" + u->host;
    }
  } else if (auto rest = base::CutPrefix(remote, "git@")) {
    // In this form the first colon parts the host from the path.
    auto cut = base::Cut(*rest, ":");
    if (!cut) return std::nullopt;
    names = lastTwoSegments(cut->second);
    server = "https://" + normalizeGiteaHTTPHost(cut->first);
  } else {
    return std::nullopt;
  }
  if (!names) return std::nullopt;
  return repoSpec{std::string(base::TrimRight(server, "/")), std::move(names->first), std::move(names->second)};
}

// Takes the last two segments, so leading ones are ignored; a name that is blank once trimmed
// makes the whole text invalid.
std::optional<std::pair<std::string, std::string>> parseOwnerRepo(std::string_view text) {
  auto names = lastTwoSegments(text);
  if (!names) return std::nullopt;
  std::string owner(base::TrimSpace(names->first));
  std::string repo(base::TrimSpace(names->second));
  if (owner.empty() || repo.empty()) return std::nullopt;
  return std::pair{std::move(owner), std::move(repo)};
}

repoSpec defaultDkhAssetsRepoSpec() {
  return repoSpec{KILNCRAFT_ASSETS_SERVER_URL, KILNCRAFT_ASSETS_OWNER, std::string(kAssetsRepoName)};
}

std::string defaultAutogenCDNBase() { return KILNCRAFT_AUTOGEN_CDN_BASE; }

// The top-level name "invalid" is reserved and never resolves. Case and a final dot do not matter,
// so "Assets.INVALID." counts, while "notinvalid" does not; an address that fails to parse is not
// a placeholder.
bool isPlaceholderAddress(std::string_view url) {
  auto u = httpclient::ParseAddress(base::TrimSpace(url));
  if (!u) return false;
  const std::string host = base::ToLower(base::TrimRight(hostName(u->host), "."));
  return host == "invalid" || host.ends_with(".invalid");
}

base::Status refuseBuiltinPlaceholder(std::string_view address, std::string_view builtin, std::string_view what,
                                      std::string_view settings) {
  // Both tests must hold to refuse: a build with a real address passes, and so does a different
  // address somebody configured. Trailing slashes are ignored on both sides.
  if (base::TrimRight(base::TrimSpace(address), "/") != base::TrimRight(builtin, "/") || !isPlaceholderAddress(address)) {
    return {};
  }
  return Fail(Errorf("no %s configured: the built-in %s is a placeholder; set %s", what, builtin, settings));
}

// With origin owner "team" and no settings the result is "team" and the default repository name; a
// repository setting of "art/pack" replaces both names but keeps the origin's server. A missing
// origin is no error, as the build's values then stand.
base::Result<repoSpec> deriveDkhAssetsRepoSpec(const project::Project& proj) {
  const project::EffectiveConfig effective = proj.EffectiveConfig();
  const std::string& serverOverride = proj.Settings.AssetsServerURL;
  const std::string& repoOverride = proj.Settings.AssetsRepo;

  repoSpec spec = defaultDkhAssetsRepoSpec();
  // The assets repository lies beside the project's own: same server, same
  // owner.
  if (auto origin = gitOutput(proj.Root, {"remote", "get-url", "origin"}); origin && !origin->empty()) {
    // Only server and owner are taken: the origin's repository name is the project's own, not that
    // of the assets.
    if (auto parsed = parseRepoSpec(*origin)) {
      spec.ServerURL = parsed->ServerURL;
      spec.Owner = parsed->Owner;
    }
  }
  if (!serverOverride.empty()) spec.ServerURL = std::string(base::TrimRight(serverOverride, "/"));
  if (!repoOverride.empty()) {
    auto names = parseOwnerRepo(repoOverride);
    if (!names) return Fail(Errorf("invalid DKH_ASSETS_REPO %q; expected owner/repo", repoOverride));
    spec.Owner = std::move(names->first);
    spec.Repo = std::move(names->second);
  }
  const std::string& env = effective.Autogen.ReleaseSource.ServerURLEnv;
  // Checked last, so a placeholder from the build does no harm once the origin or a setting has
  // replaced it.
  if (auto st = refuseBuiltinPlaceholder(
          spec.ServerURL, KILNCRAFT_ASSETS_SERVER_URL, "autogen release server",
          base::Sprintf("the environment variable %s (named by autogen.release_source.server_url_env) or an origin "
                        "remote of the checkout",
                        env));
      !st) {
    return Fail(st.error());
  }
  return spec;
}

namespace {

// fetchJSON before its error texts are masked.
base::Status fetchJSONUnmasked(const releaseServer& server, const std::string& url, nlohmann::json& target) {
  httpclient::Request req;
  req.url = url;
  // The token belongs to the release server: an address elsewhere (a
  // download link of the server's answer may point anywhere) goes without
  // it, and so does any redirect away from the server's origin.
  if (!server.Token.empty() && httpclient::SameOrigin(url, server.URL)) {
    req.headers.push_back({"Authorization", "token " + server.Token, true});
  }
  req.body_limit = server.Limits.APIBody;
  req.error_body_limit = server.Limits.APIErrorBody;
  auto resp = client(server.Limits.TimeoutNs).Do(req);
  if (!resp) return Fail(resp.error());
  if (resp->status < 200 || resp->status > 299) {
    // These two statuses get a hint about the token in place of the answer's body.
    if (resp->status == 401 || resp->status == 403) {
      return Fail(Errorf("HTTP %d from %s; set DKH_ASSETS_TOKEN or GITEA_TOKEN if the repo is private",
                         resp->status, url));
    }
    const std::string_view shown =
        std::string_view(resp->body).substr(0, static_cast<size_t>(server.Limits.APIErrorBody));
    return Fail(Errorf("HTTP %d from %s: %s", resp->status, url, base::TrimSpace(shown)));
  }
  auto doc = jsonio::Parse(resp->body);
  if (!doc) return Fail(doc.error());
  // Assigned only after a successful parse, so on failure the caller's document stays as it was.
  target = std::move(*doc);
  return {};
}

}  // namespace

base::Status fetchJSON(const releaseServer& server, const std::string& url, nlohmann::json& target) {
  // Every failure goes through the one mask: an address with user
  // information, an answer that echoes the request's headers (the token,
  // or the Basic credential sent for an address's user information).
  auto st = fetchJSONUnmasked(server, url, target);
  if (st) return {};
  const std::string sent = httpclient::BasicCredential(url);
  const std::string serverSent = httpclient::BasicCredential(server.URL);
  return Fail(base::MaskError(st.error(), {server.Token, sent, serverSent}));
}

// Any status the server answers with, 404 included, is a success here and the caller must look at
// it; only a request that got no usable answer fails.
base::Result<cdnAnswer> httpGetStatus(const std::string& url, const assetsHTTPLimits& limits) {
  httpclient::Request req;
  req.url = url;
  req.body_limit = limits.CDNBody;
  req.error_body_limit = limits.CDNBody;
  auto resp = client(limits.TimeoutNs).Do(req);
  if (!resp) return Fail(base::MaskError(resp.error()));
  return cdnAnswer{resp->status, std::move(resp->body)};
}

// Destroys the clients, so none may be in use; a later request makes a new one.
void closeAssetsHTTPConnections() { g_clients.clear(); }

}  // namespace kilncraft::topdata
