// The thin client of the autogen subsystem's three outside parties: the git
// of the checkout, the Gitea server that releases the autogen manifests and
// the CDN that serves the channel map and the release listings.
//
//   auto spec = deriveDkhAssetsRepoSpec(proj);          // server, owner, repo
//   nlohmann::json release;
//   auto st = fetchJSON({spec->ServerURL, proj.Settings.AssetsToken}, url, release);  // token only to the server
//   auto answer = httpGetStatus(listingURL);             // status and body, at most 8 MiB
//
// Both HTTP operations share one client: http and https only (redirects
// included, at most 10), a limit on each whole request (30 s unless the
// limits handed in, project::AssetsHTTPLimits, say otherwise). Tokens never stand in an error or a
// progress text; git's failures show URLs with their user information
// masked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/errors.hpp"
#include "project/project_fwd.hpp"
#include "project/settings.hpp"
#include "topdata/autogen/autogen.hpp"

namespace kilncraft::topdata {

// A release repository: server URL (scheme and host, with the port when one
// was given, no final "/"), owner and repository name.
struct repoSpec {
  std::string ServerURL;
  std::string Owner;
  std::string Repo;
  bool operator==(const repoSpec&) const = default;
};

// The limits of the release server and CDN requests (the project's
// Settings.AssetsHTTP).
using assetsHTTPLimits = project::AssetsHTTPLimits;


// True for "://" anywhere, a "git@" start or a ".git" end.
bool looksLikeGitRepoSpec(std::string_view text);

// The release repository of a git remote in URL ("ssh://", "http://",
// "https://") or scp form ("git@host:owner/repo.git"); owner and repository
// are the last two path segments. An ssh remote's server is https on the
// host without port (normalizeGiteaHTTPHost). Nullopt when not accepted.
std::optional<repoSpec> parseRepoSpec(std::string_view remote);

// "owner/repo" (a final ".git" and surrounding "/" ignored; the last two
// segments, each trimmed) or nullopt.
std::optional<std::pair<std::string, std::string>> parseOwnerRepo(std::string_view text);

// The host trimmed, with a leading "git-ssh." read as "git.".
std::string normalizeGiteaHTTPHost(std::string_view host);

// The built-in release repository ("dkh-assets" under the built-in server
// and owner) and the built-in CDN base.
repoSpec defaultDkhAssetsRepoSpec();
std::string defaultAutogenCDNBase();

// Whether the host of an address lies under the reserved domain "invalid",
// which never resolves (the built-in addresses of a build that was not
// given real ones).
bool isPlaceholderAddress(std::string_view url);

// Refuses `address` when it is the built-in address `builtin` and that is a
// placeholder, before any request goes there: "no %s configured: the
// built-in %s is a placeholder; set %s" (`what`, `builtin`, `settings`: the
// setting and the variable that give a real address).
base::Status refuseBuiltinPlaceholder(std::string_view address, std::string_view builtin, std::string_view what,
                                      std::string_view settings);

// The assets release repository: the defaults, then the server and owner of
// the checkout's origin remote, then the server and repository overrides of
// the environment. A repository override that is not owner/repo fails with
// "invalid DKH_ASSETS_REPO %q; expected owner/repo"; a server that is still
// the built-in placeholder with "no autogen release server configured: ...".
base::Result<repoSpec> deriveDkhAssetsRepoSpec(const project::Project& proj);

// The release server a request is meant for, and its token ("" for none;
// a project's is Settings.AssetsToken: DKH_ASSETS_TOKEN, else GITEA_TOKEN).
struct releaseServer {
  std::string URL;
  std::string Token;
  assetsHTTPLimits Limits;  // a project's Settings.AssetsHTTP
};

// GETs `url` and decodes its JSON answer into `target`. The server's token,
// when not empty, goes along as "Authorization: token ..." only when `url`
// has the server's origin (and never across a redirect to another origin).
// Errors: the transport's (time-outs, other schemes than http and https, a
// successful answer over 64 MiB) and the decoder's unchanged;
// "HTTP %d from %s; set DKH_ASSETS_TOKEN or GITEA_TOKEN if the repo is
// private" for 401 and 403; "HTTP %d from %s: %s" with the start of the
// body for other answers outside 2xx. Every error text is masked
// (base::MaskError with the token): user information of an address and
// the token wherever it stands, an echoed request header included.
base::Status fetchJSON(const releaseServer& server, const std::string& url, nlohmann::json& target);

// A CDN answer.
struct cdnAnswer {
  int Status = 0;
  std::string Body;
};

// GETs `url` without extra headers. Any status is an answer; only the first
// `limits.CDNBody` bytes (8 MiB built in) of a body outside 2xx are kept. A successful answer
// over the limit fails
// wrapping httpclient::ErrBodyTooLarge(), so that a cut listing is never
// taken for a whole one; transport failures are returned unchanged.
base::Result<cdnAnswer> httpGetStatus(const std::string& url, const assetsHTTPLimits& limits);


// Closes the connections the shared clients keep open (a test, before its
// loopback servers stop, so that they need not wait for them to time out).
void closeAssetsHTTPConnections();

}  // namespace kilncraft::topdata
