// The parts of a changelog run: configuration, git access, the Gitea pull
// request lookup and the rendering. Generate (changelog.hpp) strings them
// together; the tests reach them here.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/env.hpp"
#include "base/errors.hpp"
#include "httpclient/httpclient.hpp"

namespace kilncraft::changelog {

struct Section {
  std::string Title;
  std::vector<std::string> Paths;  // none: the section is always empty
};

struct Category {
  std::string Title;
  std::vector<Section> Sections;
};

// scripts/changelog.json.
struct Config {
  std::string RepoURL;  // "repo_url"
  std::vector<Category> Categories;
};

// One bullet.
struct changelogEntry {
  std::string Title;
  std::string ReferenceLabel;
  std::string ReferenceURL;
  std::string ReferenceSort;  // "pr:<number>" or "commit:<hash>"
  std::string AuthorName;
};

struct pullInfo {
  std::string AuthorName;
};

// Reads and checks the configuration: "read changelog config %s: %w",
// "parse changelog config %s: %w", "changelog config %s does not define any
// categories".
base::Result<Config> loadConfig(const std::string& path);

// Runs git with `args` in `dir` (ours when empty) and returns its standard
// output. A failure reads "git <args>: <stdout and stderr, trimmed>".
base::Result<std::string> gitOutput(const std::string& dir, const std::vector<std::string>& args);

// The tag created before `current` (newest first by creation date), empty
// when `current` is the oldest. Of tags created in the same second, one whose
// commit descends from the other's is the newer, else the one with the
// greater name; git is asked about commits only for such ties.
base::Result<std::string> previousTagFor(const std::string& root, const std::string& current);

// Refuses a tag git would take for an option: `invalid tag "-x": a tag
// cannot begin with "-"`.
base::Status checkTag(std::string_view tag);

// A commit subject as a bullet title: pull-request references and a
// "Merge pull request" prefix removed, outer quotes dropped.
std::string sanitizeSubject(std::string_view subject);

// The first pull-request number "(#N)" in `subject`, or empty.
std::string pullRequestNumber(std::string_view subject);

// Bullets by title (bytes), then by ReferenceSort.
void sortEntries(std::vector<changelogEntry>& entries);

// `text` as literal Markdown text: "<", ">" and "&" as HTML entities, the
// Markdown punctuation "\\", "`", "*", "_", "[", "]", "#", "~" and "|"
// behind a backslash, line breaks as blanks.
std::string escapeMarkdownText(std::string_view text);

// "### <title>\n", one line per bullet (title and author name through
// escapeMarkdownText), then an empty line; nothing for no entries.
std::string renderSection(std::string_view title, const std::vector<changelogEntry>& entries);

// "<scheme>://<host[:port]>/api/v1" of a repository address, or empty.
std::string deriveAPIBaseURL(std::string_view repoURL);
// Trimmed, trailing "/" removed, "/api/v1" appended unless already there.
std::string normalizeAPIBaseURL(std::string_view address);
// The owner and repository name (".git" dropped) of a repository address.
base::Result<std::pair<std::string, std::string>> ownerAndRepoFromURL(std::string_view repoURL);
// The token: `field` unless blank, else GITEA_API_TOKEN, GITEA_TOKEN,
// DKH_TOOLS_TOKEN as `env` gives them, the first that is not blank; the
// value is kept untrimmed.
std::string resolveToken(const std::string& field, const base::EnvLookup& env);

// The HTTP client settings of the Gitea lookups: 10 s to connect, 30 s for
// a whole request, redirects included.
httpclient::Options giteaClientOptions();

// The most bytes a pull request's answer may hold by default.
inline constexpr int64_t kPullBodyLimit = int64_t{4} << 20;

// The state of one run.
struct generator {
  std::string root;
  Config config;
  std::string currentTag;
  std::string previousTag;
  std::string apiBaseURL;  // no trailing "/"
  std::string repoURL;     // no trailing "/"
  std::string owner;
  std::string repo;
  std::string token;  // empty: no Authorization header
  httpclient::Client* client = nullptr;
  std::map<std::string, pullInfo> authors;  // successful lookups by number text
  // The most bytes a pull request's answer may hold (a few KB of JSON in
  // practice); more fail the lookup instead of filling memory.
  int64_t pullBodyLimit = kPullBodyLimit;

  base::Result<std::string> render();
  base::Result<std::string> renderCategory(const Category& category);
  base::Result<std::vector<changelogEntry>> sectionEntries(const Section& section);
  // The Gitea author of pull request `number` (may be empty).
  base::Result<std::string> pullDetails(const std::string& number);
};

}  // namespace kilncraft::changelog
