// The changelog run: configuration, tags, git history and the Markdown
// document.
#include "changelog/changelog.hpp"

#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <span>

#include "base/env.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/redact.hpp"
#include "base/samefile.hpp"
#include "base/text.hpp"
#include "changelog/generator.hpp"
#include "jsonio/decode.hpp"
#include "jsonio/parse.hpp"

namespace kilncraft::changelog {

using base::Errorf;
using base::Fail;
using Json = nlohmann::json;

namespace {

// "(#42)": a pull-request reference in a commit subject.
const RE2& pullRequestPattern() {
  // Compiled once, on the first call, and shared from then on. The single group captures the
  // digits, so "Fix door (#42)" yields "42", while a bare "#42" without parentheses does not
  // match.
  static const RE2 re(R"(\(#([0-9]+)\))");
  return re;
}

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

// Runs `fn` on member `name` of `obj` when it is there and not null.
template <class Fn>
base::Status member(const Json& obj, std::string_view name, Fn&& fn) {
  // A missing member and an explicit null are treated alike: `fn` does not run and the target
  // keeps its default value.
  if (const Json* v = jsonio::Member(obj, name); v && !v->is_null()) return fn(*v);
  return {};
}

// A JSON list into `out`, each element through `one`.
template <class T, class Fn>
base::Status decodeList(const Json& v, std::vector<T>& out, std::string_view goType, std::string_view field, Fn&& one) {
  // A wrong element stops the decoding with `out` half filled. That does no harm because
  // loadConfig then returns the error and drops the whole Config.
  if (!v.is_array()) return Fail(jsonio::TypeError(jsonio::KindWord(v), goType, field));
  out.clear();
  for (const auto& e : v) {
    T item{};
    if (auto st = one(e, item); !st) return st;
    out.push_back(std::move(item));
  }
  return {};
}

base::Status decodeSection(const Json& v, Section& s) {
  // A null element of "sections" is not an error. It stays in the list as a section without title
  // or paths, which later renders as nothing.
  if (v.is_null()) return {};
  if (!v.is_object()) return Fail(jsonio::TypeError(jsonio::KindWord(v), "changelog.Section", "Category.sections"));
  if (auto st = member(v, "title", [&](const Json& m) { return jsonio::GetString(m, s.Title, "Section.title"); }); !st)
    return st;
  return member(v, "paths", [&](const Json& m) {
    return decodeList(m, s.Paths, "[]string", "Section.paths",
                      [](const Json& e, std::string& p) { return jsonio::GetString(e, p, "Section.paths"); });
  });
}

base::Status decodeCategory(const Json& v, Category& c) {
  // As with sections, a null element still counts as a category. It has no sections, so its text
  // is empty and render() leaves it out.
  if (v.is_null()) return {};
  if (!v.is_object()) return Fail(jsonio::TypeError(jsonio::KindWord(v), "changelog.Category", "Config.categories"));
  if (auto st = member(v, "title", [&](const Json& m) { return jsonio::GetString(m, c.Title, "Category.title"); }); !st)
    return st;
  return member(v, "sections", [&](const Json& m) {
    return decodeList(m, c.Sections, "[]changelog.Section", "Category.sections", decodeSection);
  });
}

// Members other than "repo_url" and "categories" are not looked at. A missing "repo_url" passes
// here and is refused in generate(), once the value has been trimmed.
base::Status decodeConfig(const Json& doc, Config& cfg) {
  if (doc.is_null()) return {};
  if (!doc.is_object()) return Fail(jsonio::TypeError(jsonio::KindWord(doc), "changelog.Config"));
  if (auto st = member(doc, "repo_url", [&](const Json& m) { return jsonio::GetString(m, cfg.RepoURL, "Config.repo_url"); });
      !st)
    return st;
  return member(doc, "categories", [&](const Json& m) {
    return decodeList(m, cfg.Categories, "[]changelog.Category", "Config.categories", decodeCategory);
  });
}

}  // namespace

base::Result<Config> loadConfig(const std::string& path) {
  auto bytes = base::ReadFile(path);
  if (!bytes) return Fail(Errorf("read changelog config %s: %w", path, bytes.error()));
  Config cfg;
  auto doc = jsonio::Parse(*bytes);
  if (!doc) return Fail(Errorf("parse changelog config %s: %w", path, doc.error()));
  if (auto st = decodeConfig(*doc, cfg); !st) return Fail(Errorf("parse changelog config %s: %w", path, st.error()));
  // Catches a null document, a missing or null "categories" and an empty list alike, since each of
  // them leaves the vector empty.
  if (cfg.Categories.empty()) return Fail(Errorf("changelog config %s does not define any categories", path));
  return cfg;
}

base::Result<std::string> gitOutput(const std::string& dir, const std::vector<std::string>& args) {
  base::Command cmd = base::GitCommand(dir, args);
  // The command line is put together for the error message before `cmd` is moved into the call
  // below, after which its argv can no longer be relied on.
  const std::string line = base::JoinStrings(cmd.argv, " ");
  // Warnings on stderr are no part of the answer.
  auto out = base::CapturedOutput(std::move(cmd));
  if (!out) {
    std::string said = out.error().text();
    // An error without a text of its own is described by its first cause, so that the message does
    // not stop after the colon.
    if (said.empty()) said = out.error().causes().front().text();
    return Fail(Errorf("%s: %s", line, said));
  }
  return out;
}

base::Status checkTag(std::string_view tag) {
  // An empty tag passes. generate() relies on this, because it checks the options before it fills
  // in the tags that were left out.
  if (tag.starts_with("-")) return Fail(Errorf("invalid tag %q: a tag cannot begin with \"-\"", tag));
  return {};
}

namespace {

// One line of the tag list: the tag, its creation time as git prints it, and
// whether it names a commit (itself or through an annotated tag).
struct listedTag {
  std::string name;
  std::string created;
  bool onCommit = false;
};

// Each line holds name, time, object type and the type an annotated tag points to. A lightweight
// tag reads "v1, 1700000000, commit, (empty)" and takes its type from the third field; an
// annotated one reads "v2, 1700000100, tag, commit" and takes it from the fourth. A tag on a tree
// or blob ends with onCommit false.
std::vector<listedTag> parseTagList(std::string_view out) {
  std::vector<listedTag> tags;
  for (const std::string& line : base::Split(out, "\n")) {
    if (base::IsBlank(line)) continue;
    std::vector<std::string> parts = base::Split(line, "\t");
    // Guarantees four fields, so the indexing below stays in range even when a line has fewer.
    parts.resize(4);
    const std::string type = trimmed(parts[3].empty() ? parts[2] : parts[3]);
    tags.push_back({trimmed(parts[0]), trimmed(parts[1]), type == "commit"});
  }
  return tags;
}

// The tags of `group`, all created in one second, newest first. Their times
// cannot tell them apart: a tag whose commit descends from another's is the
// newer, and of tags that are no such pair the one with the greater name
// (bytes). Git answers, once for each tag on a commit, which of the group's
// tags contain its commit.
base::Result<std::vector<std::string>> newestFirst(const std::string& root, std::span<const listedTag> group) {
  const size_t n = group.size();
  // A tag alone in its second needs no ordering, so the usual case runs no further git command.
  if (n == 1) return std::vector<std::string>{group.front().name};
  std::map<std::string, size_t> index;
  // The empty second argument is a slot that the loop below overwrites for each tag. The ref names
  // appended after the format limit git's answer to the tags of this group that are on commits.
  std::vector<std::string> args = {"for-each-ref", "", "--format=%(refname:strip=2)"};
  for (size_t i = 0; i < n; ++i) {
    index.emplace(group[i].name, i);
    if (group[i].onCommit) args.push_back("refs/tags/" + group[i].name);
  }
  // contains[i][j]: tag j's commit is tag i's or descends from it.
  std::vector<std::vector<bool>> contains(n, std::vector<bool>(n));
  for (size_t i = 0; i < n; ++i) {
    if (!group[i].onCommit) continue;
    // Git counts a commit as containing itself, so contains[i][i] becomes true as well. A tag that
    // is not on a commit keeps an empty row and column and is ordered by name alone.
    args[1] = "--contains=refs/tags/" + group[i].name;
    auto out = gitOutput(root, args);
    if (!out) return Fail(out.error());
    for (const std::string& name : base::Fields(*out)) {
      if (const auto it = index.find(name); it != index.end()) contains[i][it->second] = true;
    }
  }
  // True when a's commit descends from b's and not the other way round. Two tags on one commit
  // contain each other, so neither is newer and their names decide; for the same reason no tag is
  // newer than itself.
  const auto newer = [&](size_t a, size_t b) { return contains[b][a] && !contains[a][b]; };
  // Take, of the tags that no tag left is newer than, the greatest name.
  std::vector<size_t> newerLeft(n);
  // Ordered by name, so the last element is the greatest name among the tags that may be placed
  // next.
  std::set<std::pair<std::string, size_t>> ready;
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) newerLeft[i] += newer(j, i);
    if (newerLeft[i] == 0) ready.emplace(group[i].name, i);
  }
  std::vector<std::string> order;
  // Say v1 descends from v3 and v2 is unrelated. At first v1 and v2 are ready and v3 waits with a
  // count of 1. v2 is taken for its greater name, then v1, which brings v3 down to 0, giving v2,
  // v1, v3. Descent has no cycles, so every tag of the group ends up in `order`.
  while (!ready.empty()) {
    const size_t next = std::prev(ready.end())->second;
    ready.erase(std::prev(ready.end()));
    order.push_back(group[next].name);
    for (size_t i = 0; i < n; ++i) {
      // The count drops only for tags that `next` is newer than. The test order matters:
      // decrementing for unrelated tags would release them too early.
      if (newer(next, i) && --newerLeft[i] == 0) ready.emplace(group[i].name, i);
    }
  }
  return order;
}

// The end of the run of tags created in the same second as `*from`.
std::vector<listedTag>::const_iterator sameSecondEnd(std::vector<listedTag>::const_iterator from,
                                                     std::vector<listedTag>::const_iterator end) {
  // Expects the list sorted by time, so that equal times lie next to each other. For a `from`
  // before the end, the result lies at least one past it.
  return std::find_if(from, end, [&](const listedTag& t) { return t.created != from->created; });
}

}  // namespace

base::Result<std::string> previousTagFor(const std::string& root, const std::string& current) {
  // Sorted newest first. The creator date is the tagger's date for an annotated tag and the
  // commit's date for a lightweight one. The %09 are the tabs that parseTagList splits on.
  auto out = gitOutput(root, {"for-each-ref", "--sort=-creatordate",
                              "--format=%(refname:strip=2)%09%(creatordate:unix)%09%(objecttype)%09%(*objecttype)",
                              "refs/tags"});
  if (!out) return Fail(Errorf("list tags: %w", out.error()));
  const std::vector<listedTag> tags = parseTagList(*out);
  const auto it = std::find_if(tags.begin(), tags.end(), [&](const listedTag& t) { return t.name == current; });
  if (it == tags.end()) return Fail(Errorf("current tag %s was not found in repository tag list", current));
  // Git lists tags of one second by name; the group of the current tag and
  // the one after it are put in the order they were made.
  const auto first = std::find_if(tags.begin(), it, [&](const listedTag& t) { return t.created == it->created; });
  const auto last = sameSecondEnd(it, tags.end());
  auto group = newestFirst(root, {first, last});
  if (!group) return Fail(Errorf("list tags: %w", group.error()));
  // Found in any case: the group includes the current tag, and newestFirst returns each name it
  // was given.
  const auto at = std::find(group->begin(), group->end(), current);
  if (std::next(at) != group->end()) return *std::next(at);
  // Nothing older exists. The empty result makes render() call this the initial release and makes
  // sectionEntries take the whole history of the tag.
  if (last == tags.end()) return std::string();
  // With v3 made at 300 and v2a and v2b both at 200, the tags at 200 form this second group, and
  // the newest of them is what comes before v3.
  auto older = newestFirst(root, {last, sameSecondEnd(last, tags.end())});
  if (!older) return Fail(Errorf("list tags: %w", older.error()));
  return older->front();
}

std::string pullRequestNumber(std::string_view subject) {
  std::string number;
  // Takes the leftmost reference: "Fix door (#12) (#34)" gives "12". The number stays text, so no
  // length of digits can overflow.
  if (!RE2::PartialMatch(subject, pullRequestPattern(), &number)) return "";
  return number;
}

std::string sanitizeSubject(std::string_view subject) {
  std::string s = trimmed(subject);
  // Drops every reference, not just the first one that pullRequestNumber reports.
  RE2::GlobalReplace(&s, pullRequestPattern(), "");
  std::string_view v = base::TrimSpace(s);
  // 18 is the length of "Merge pull request". The subject "Merge pull request 'Fix door' (#42)"
  // loses the reference, then the prefix, then blanks and quotes, and becomes "Fix door".
  if (v.starts_with("Merge pull request")) v.remove_prefix(18);
  v = base::TrimSpace(base::Trim(base::TrimSpace(v), "\"'"));
  // A subject such as "(#42)" has nothing left after the cleaning, so it is shown as it was rather
  // than as an empty bullet.
  return v.empty() ? trimmed(subject) : std::string(v);
}

void sortEntries(std::vector<changelogEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const changelogEntry& a, const changelogEntry& b) {
    // Byte order puts capitals before small letters. Among equal titles, commits come before pull
    // requests because "commit:" sorts before "pr:", and numbers compare as text, so "pr:10"
    // precedes "pr:9".
    if (a.Title != b.Title) return a.Title < b.Title;
    return a.ReferenceSort < b.ReferenceSort;
  });
}

std::string escapeMarkdownText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  // Working byte by byte leaves UTF-8 text intact, since the bytes of a multi-byte character never
  // equal the ASCII characters tested here.
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\r':
      case '\n':
        out += ' ';
        break;
      // The backslash has to be escaped along with the rest. Otherwise a backslash before "*" in
      // the text would pair with the added one and leave the "*" active.
      case '\\':
      case '`':
      case '*':
      case '_':
      case '[':
      case ']':
      case '#':
      case '~':
      case '|':
        out += '\\';
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string renderSection(std::string_view title, const std::vector<changelogEntry>& entries) {
  // Giving no heading for an empty section lets renderCategory and render() recognise an empty
  // category by its empty text.
  if (entries.empty()) return "";
  std::string out = base::Sprintf("### %s\n", title);
  // Subjects and names are other people's text: shown, never rendered.
  for (const auto& e : entries) {
    out += base::Sprintf("- %s ([%s](%s)) - From %s\n", escapeMarkdownText(e.Title), e.ReferenceLabel,
                         e.ReferenceURL, escapeMarkdownText(e.AuthorName));
  }
  out += "\n";
  return out;
}

base::Result<std::vector<changelogEntry>> generator::sectionEntries(const Section& section) {
  std::vector<changelogEntry> entries;
  // Needed because git log with nothing after "--" would not filter by path and would list every
  // commit of the range.
  if (section.Paths.empty()) return entries;
  // "v1..v2" selects the commits reachable from v2 but not from v1. Without a previous tag, the
  // current tag alone selects its whole history.
  const std::string range = previousTag.empty() ? currentTag : previousTag + ".." + currentTag;
  // Following first parents lists a merge once instead of each commit of the merged branch. The
  // 0x1f bytes separate hash, subject and author; "--end-of-options" keeps the range from being
  // read as an option, and "--" keeps paths from being taken for revisions.
  std::vector<std::string> args = {"log", "--first-parent", "--pretty=format:%H%x1f%s%x1f%an", "--end-of-options",
                                   range, "--"};
  args.insert(args.end(), section.Paths.begin(), section.Paths.end());
  auto out = gitOutput(root, args);
  if (!out) return Fail(Errorf("list git log for section %s: %w", section.Title, out.error()));
  std::set<std::string> seen;
  for (const std::string& line : base::Split(*out, "\n")) {
    if (base::IsBlank(line)) continue;
    std::vector<std::string> parts = base::SplitN(line, "\x1f", 3);
    parts.resize(3);
    const std::string hash = trimmed(parts[0]);
    const std::string subject = trimmed(parts[1]);
    const std::string author = trimmed(parts[2]);
    const std::string number = pullRequestNumber(subject);
    // Several commits that name one pull request make a single bullet, from the one git lists
    // first. The set belongs to this call, so a pull request touching the paths of two sections
    // appears in both.
    if (!seen.insert(number.empty() ? hash : "pr:" + number).second) continue;
    changelogEntry e{.Title = sanitizeSubject(subject), .AuthorName = author};
    if (!number.empty()) {
      // May go out to the network. One failed lookup ends the whole run rather than leaving a
      // bullet with a doubtful author.
      auto name = pullDetails(number);
      if (!name) return Fail(name.error());
      e.ReferenceLabel = "#" + number;
      e.ReferenceURL = base::Sprintf("%s/pulls/%s", repoURL, number);
      e.ReferenceSort = "pr:" + number;
      // An empty answer from Gitea keeps the author name that git recorded.
      if (const std::string n = trimmed(*name); !n.empty()) e.AuthorName = n;
    } else {
      e.ReferenceLabel = hash.substr(0, 7);
      e.ReferenceURL = base::Sprintf("%s/commit/%s", repoURL, hash);
      e.ReferenceSort = "commit:" + hash;
    }
    entries.push_back(std::move(e));
  }
  sortEntries(entries);
  return entries;
}

base::Result<std::string> generator::renderCategory(const Category& category) {
  std::string out;
  for (const auto& section : category.Sections) {
    auto entries = sectionEntries(section);
    if (!entries) return Fail(entries.error());
    out += renderSection(section.Title, *entries);
  }
  return out;
}

base::Result<std::string> generator::render() {
  // The date in the heading is the committer date of the tagged commit, as YYYY-MM-DD, not the day
  // of the run.
  auto date = gitOutput(root, {"log", "-1", "--format=%cs", "--end-of-options", currentTag});
  if (!date) return Fail(Errorf("resolve publish date: %w", date.error()));
  std::string doc = base::Sprintf("# %s - %s\n\n", currentTag, base::TrimSpace(*date));
  doc += previousTag.empty() ? std::string("_Initial tagged release_\n\n")
                             : base::Sprintf("_Compared against %s_\n\n", previousTag);
  for (const auto& category : config.Categories) {
    auto text = renderCategory(category);
    if (!text) return Fail(text.error());
    // The category's heading is written only once its text is known, so no heading stands without
    // bullets.
    if (text->empty()) continue;
    doc += base::Sprintf("## %s\n\n", category.Title);
    doc += *text;
  }
  return doc;
}

namespace {

// The values a run takes from the environment, read once at its start.
struct changelogEnv {
  std::string serverURL;  // GITEA_SERVER_URL, trimmed
  std::string token;      // the resolved token
};

// The order of steps matters: the root is needed for the default configuration path, the current
// tag for finding the previous one, and the repository address for the API base. Output is written
// last, when the document is complete.
base::Status generate(const ChangelogOptions& options, const changelogEnv& env) {
  // Tags go into git's arguments: refuse option-like ones before git runs.
  std::string currentTag = trimmed(options.CurrentTag);
  std::string previousTag = trimmed(options.PreviousTag);
  if (auto st = checkTag(currentTag); !st) return st;
  if (auto st = checkTag(previousTag); !st) return st;
  // The output is looked at before git runs: a directory, device or pipe
  // is refused, a link leads to the file that is replaced.
  std::string outputPath;
  if (!options.OutputPath.empty()) {
    auto target = base::ResolveOutputFile(options.OutputPath);
    if (!target) return Fail(Errorf("write changelog: %w", target.error()));
    outputPath = std::move(*target);
  }

  std::string root = trimmed(options.Root);
  if (root.empty()) {
    auto top = gitOutput("", {"rev-parse", "--show-toplevel"});
    if (!top) return Fail(Errorf("detect repo root: %w", top.error()));
    root = trimmed(*top);
  }
  const std::string configPath =
      options.ConfigPath.empty() ? base::path::Join(root, "scripts", "changelog.json") : options.ConfigPath;
  // The configuration is read, never replaced: the next run needs it.
  const base::FileRead read[] = {{"changelog configuration", configPath}};
  if (auto st = base::RefuseOutputRead(options.OutputPath, read); !st) {
    return Fail(Errorf("write changelog: %w", st.error()));
  }
  auto config = loadConfig(configPath);
  if (!config) return Fail(config.error());

  if (currentTag.empty()) {
    // Succeeds only when a tag sits exactly on the checked-out commit; "--tags" admits lightweight
    // tags too.
    auto tag = gitOutput(root, {"describe", "--tags", "--exact-match"});
    if (!tag) return Fail(Errorf("detect current tag: %w", tag.error()));
    currentTag = trimmed(*tag);
    if (currentTag.empty()) return Fail("could not determine current tag");
    // The check at the top saw an empty string, so a tag found by git is checked here before it
    // goes into further arguments.
    if (auto st = checkTag(currentTag); !st) return st;
  }
  if (previousTag.empty()) {
    auto prev = previousTagFor(root, currentTag);
    if (!prev) return Fail(prev.error());
    previousTag = std::move(*prev);
    if (auto st = checkTag(previousTag); !st) return st;
  }

  std::string repoURL = trimmed(config->RepoURL);
  if (repoURL.empty()) return Fail(Errorf("config %s is missing repo_url", configPath));
  std::string apiBase = trimmed(options.APIBaseURL);
  // The option wins over the environment, and the environment over the address derived from
  // repo_url. Whichever is taken then goes through the same normalisation.
  if (apiBase.empty()) apiBase = env.serverURL;
  if (apiBase.empty()) apiBase = deriveAPIBaseURL(repoURL);
  apiBase = normalizeAPIBaseURL(apiBase);
  if (apiBase.empty()) return Fail("could not determine Gitea API base URL");
  auto ownerRepo = ownerAndRepoFromURL(repoURL);
  if (!ownerRepo) return Fail(ownerRepo.error());

  httpclient::Client client(giteaClientOptions());
  // `config` is moved from here on, which is why repoURL was copied out earlier. The generator
  // only borrows `client`, which is declared before it and so outlives it.
  generator g{
      .root = root,
      .config = std::move(*config),
      .currentTag = currentTag,
      .previousTag = previousTag,
      .apiBaseURL = std::string(base::TrimRight(apiBase, "/")),
      .repoURL = std::string(base::TrimRight(repoURL, "/")),
      .owner = ownerRepo->first,
      .repo = ownerRepo->second,
      .token = env.token,
      .client = &client,
  };
  auto doc = g.render();
  if (!doc) return Fail(doc.error());

  if (outputPath.empty()) {
    std::ostream& out = options.Stdout != nullptr ? *options.Stdout : std::cout;
    out << *doc;
    // Flushing first brings out errors of buffered writes, which the stream test below would
    // otherwise miss.
    out.flush();
    if (!out) return Fail("write changelog: the output stream failed");
    return {};
  }
  if (auto st = base::MkdirAll(base::path::Dir(outputPath), 0755); !st) {
    return Fail(Errorf("create output directory: %w", st.error()));
  }
  // Through a sibling and a rename: a failed write leaves the old file.
  auto written = base::WriteFileAtomic(outputPath, *doc, base::kNewOutputMode);
  if (!written) return Fail(Errorf("write changelog: %w", written.error()));
  return {};
}

}  // namespace

base::Status Generate(const ChangelogOptions& options) {
  const base::EnvLookup lookup = options.Env ? options.Env : base::ProcessEnv();
  // The token is resolved here so that the requests and the masking of errors below use the same
  // value.
  const changelogEnv env{trimmed(lookup("GITEA_SERVER_URL").value_or("")), resolveToken(options.Token, lookup)};
  auto st = generate(options, env);
  // Failures quote addresses and Gitea's answers, which may echo the
  // request's own Authorization header.
  if (!st) return Fail(base::MaskError(st.error(), {env.token}));
  return st;
}

}  // namespace kilncraft::changelog
