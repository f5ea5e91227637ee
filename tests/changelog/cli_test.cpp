// `kilncraft changelog` end to end: a real git repository, the built
// program, and a loopback stand-in for Gitea.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/command_here.hpp"
#include "base/fileio.hpp"
#include "base/text.hpp"
#include "changelog/gitea_fixtures.hpp"
#include "kit/fake_http.hpp"
#include "kit/git.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::changelog {
namespace {

using fixtures::kPulls;
using testkit::FakeAnswer;
using testkit::FakeHttpServer;
using testkit::Git;
using testkit::Outcome;
using testkit::RecordedRequest;

constexpr int64_t kMay1 = 1714564800;  // 2024-05-01 12:00 UTC
constexpr int64_t kMay2 = 1714651200;  // 2024-05-02 12:00 UTC
const std::string kUsage =
    "usage: build-changelog [--config <path>] [--output <path>] [--current-tag <tag>] [--previous-tag <tag>] "
    "[--api-base-url <url>] [--token <token>]\n";

std::string configFor(const std::string& repoURL) {
  return R"({"repo_url":")" + repoURL +
         R"(","categories":[{"title":"Game","sections":[{"title":"Feats","paths":["feats"]},)"
         R"({"title":"Spells","paths":["spells"]}]},{"title":"Docs","sections":[{"title":"Guides","paths":["docs"]}]},)"
         R"({"title":"Empty","sections":[{"title":"None","paths":[]}]}]})";
}

// The release history: v1 on 2024-05-01, then three commits of 2024-05-02
// with the last tagged v2 (annotated); a Gitea that knows pulls 42 and 7.
class ChangelogCLI : public ::testing::Test {
 protected:
  void SetUp() override {
    root = *base::RealPath(dir.path());
    testkit::GitInit(root);
    commit("feats/base.txt", "Start feats", kMay1);
    Git(root, {"tag", "v1"}, kMay1);
    commit("feats/cleave.txt", "Add cleave (#42)", kMay2);
    commit("docs/guide.md", "Update guide (#7)", kMay2 + 60);
    commit("feats/power.txt", "Tune power attack", kMay2 + 120);
    Git(root, {"tag", "-a", "v2", "-m", "v2"}, kMay2 + 120);
    v2 = std::string(base::TrimSpace(Git(root, {"rev-parse", "HEAD"})));
    dir.Write("scripts/changelog.json", configFor(gitea.url() + "/owner/repo"));
    answers[kPulls + "42"] = {200, R"({"user":{"full_name":"Jane Doe","login":"jd"}})"};
    answers[kPulls + "7"] = {200, R"({"user":{"full_name":" ","login":"bob"}})"};
    gitea.Handle([this](const RecordedRequest& q) -> std::optional<FakeAnswer> {
      if (auto it = answers.find(q.path); it != answers.end()) return it->second;
      return std::nullopt;
    });
  }

  void commit(const std::string& path, const std::string& subject, int64_t date) {
    dir.Write(path, subject + "\n");
    Git(root, {"add", path}, date);
    Git(root, {"commit", "-q", "--author=Ann Author <ann@example.com>", "-m", subject}, date);
  }

  Outcome run(std::vector<std::string> args, std::map<std::string, std::string> env = {},
              const std::string& where = "") const {
    args.insert(args.begin(), "changelog");
    env.emplace("GIT_CONFIG_GLOBAL", "/dev/null");
    env.emplace("GIT_CONFIG_NOSYSTEM", "1");
    return testkit::RunProgram(
        args, {.dir = where.empty() ? root : where,
               .setEnv = std::move(env),
               .unsetEnv = {"GITEA_SERVER_URL", "GITEA_API_TOKEN", "GITEA_TOKEN", "DKH_TOOLS_TOKEN"}});
  }
  // The same command in-process (build-changelog through the command table),
  // for the tables of cases. Git, a child, reads its settings from the
  // process environment.
  Outcome runHere(std::vector<std::string> args, std::map<std::string, std::string> env = {}) const {
    args.insert(args.begin(), "build-changelog");
    const testkit::EnvGuard global("GIT_CONFIG_GLOBAL", "/dev/null");
    const testkit::EnvGuard nosystem("GIT_CONFIG_NOSYSTEM", "1");
    return app::here::RunLegacyCommand(
        args, {.dir = root,
               .setEnv = std::move(env),
               .unsetEnv = {"GITEA_SERVER_URL", "GITEA_API_TOKEN", "GITEA_TOKEN", "DKH_TOOLS_TOKEN"}});
  }

  // The document of v2 against v1, with links under `repoURL`.
  std::string expectedV2(const std::string& repoURL) const {
    return "# v2 - 2024-05-02\n"
           "\n"
           "_Compared against v1_\n"
           "\n"
           "## Game\n"
           "\n"
           "### Feats\n"
           "- Add cleave ([#42](" + repoURL + "/pulls/42)) - From Jane Doe\n"
           "- Tune power attack ([" + v2.substr(0, 7) + "](" + repoURL + "/commit/" + v2 + ")) - From Ann Author\n"
           "\n"
           "## Docs\n"
           "\n"
           "### Guides\n"
           "- Update guide ([#7](" + repoURL + "/pulls/7)) - From bob\n"
           "\n";
  }

  // The Authorization header of every request so far (none: "-").
  std::vector<std::string> authorizations() const {
    std::vector<std::string> out;
    for (const auto& r : gitea.Requests()) out.push_back(r.Header("Authorization").value_or("-"));
    return out;
  }

  testkit::TempDir dir;
  std::string root;
  std::string v2;
  FakeHttpServer gitea;
  std::map<std::string, FakeAnswer> answers;
};

TEST_F(ChangelogCLI, WritesTheReleaseDocument) {
  Outcome o = run({"--current-tag", "v2"}, {{"GITEA_TOKEN", "t"}});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, expectedV2(gitea.url() + "/owner/repo"));
  EXPECT_EQ(gitea.Count("GET", kPulls + "42"), 1u);
  EXPECT_EQ(gitea.Count("GET", kPulls + "7"), 1u);
  EXPECT_EQ(gitea.Requests().size(), 2u);
  for (const auto& r : gitea.Requests()) {
    EXPECT_EQ(r.Header("Accept"), "application/json");
    EXPECT_EQ(r.Header("Authorization"), "token t");
  }

  // The current tag from the checked-out commit, and level options that
  // change nothing.
  o = run({"--quiet"}, {{"GITEA_TOKEN", "t"}});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, expectedV2(gitea.url() + "/owner/repo"));

  // The oldest tag: the whole history reachable from it.
  o = run({"--current-tag=v1"});
  EXPECT_EQ(o.code, 0) << o.err;
  const std::string v1 = std::string(base::TrimSpace(Git(root, {"rev-parse", "v1"})));
  EXPECT_EQ(o.out, "# v1 - 2024-05-01\n\n_Initial tagged release_\n\n## Game\n\n### Feats\n- Start feats ([" +
                       v1.substr(0, 7) + "](" + gitea.url() + "/owner/repo/commit/" + v1 + ")) - From Ann Author\n\n");
}

TEST_F(ChangelogCLI, TokenPrecedence) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {{}, {{"GITEA_TOKEN", "t"}, {"DKH_TOOLS_TOKEN", "d"}}, "token t"},
      {{}, {{"GITEA_TOKEN", "t"}, {"GITEA_API_TOKEN", "api"}}, "token api"},
      {{"--token", "flag"}, {{"GITEA_TOKEN", "t"}, {"GITEA_API_TOKEN", "api"}}, "token flag"},
      {{}, {{"DKH_TOOLS_TOKEN", "d"}}, "token d"},
      {{}, {{"GITEA_TOKEN", " "}}, "-"},
      {{}, {}, "-"},
  };
  // The first case goes through the program, the others run in-process.
  for (const auto& c : cases) {
    gitea.ClearRequests();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--current-tag", "v2"});
    Outcome o = &c == cases ? run(args, c.env) : runHere(args, c.env);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(authorizations(), (std::vector<std::string>{c.want, c.want})) << c.want;
  }
}

TEST_F(ChangelogCLI, OutputFileIsWrittenWholeOrNotAtAll) {
  Outcome o = run({"--current-tag", "v2", "--output", "out/x/CHANGELOG.md"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  const std::string written = root + "/out/x/CHANGELOG.md";
  EXPECT_EQ(testkit::Slurp(written), expectedV2(gitea.url() + "/owner/repo"));
  struct stat st {};
  ASSERT_EQ(stat(written.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat((root + "/out/x").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // Gitea refuses pull 42: the message, exit 1, nothing on stdout, the old
  // file untouched and no new one.
  answers[kPulls + "42"] = {404, "not found"};
  for (const std::string& target : {std::string("out/x/CHANGELOG.md"), std::string("fresh/CHANGELOG.md")}) {
    o = run({"--current-tag", "v2", "--output", target});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "request Gitea pull #42: unexpected HTTP 404: not found\n");
  }
  EXPECT_EQ(testkit::Slurp(written), expectedV2(gitea.url() + "/owner/repo"));
  EXPECT_FALSE(base::Exists(root + "/fresh/CHANGELOG.md"));
  auto left = base::ReadDirSorted(root + "/out/x");
  ASSERT_TRUE(left);
  EXPECT_EQ(left->size(), 1u);  // no temporary file stays behind
}

// An output that is not a file (a named pipe, a device, a directory, also
// through a link; standard output when it is a pipe) is refused before
// anything runs and stays as it was; a link is followed: the file it leads
// to gets the document, made when there is none yet, and the link stays. A
// replaced file keeps its permission bits; a new one gets 0666 less the
// umask.
TEST_F(ChangelogCLI, OutputsThatAreNotFiles) {
  const testkit::UmaskGuard umask(testkit::kOddOutputsUmask);
  testkit::TempDir outs;
  testkit::MakeOddOutputs(outs.path());
  std::vector<std::pair<std::string, std::string>> refused = {{"/dev/stdout", "not a regular file"}};
  for (const testkit::RefusedOutput& r : testkit::kRefusedOutputs) refused.emplace_back(outs(r.name), r.why);
  for (const auto& [output, why] : refused) {
    const Outcome o = run({"--current-tag", "v2", "--output", output});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "write changelog: " + output + ": " + why + "\n");
  }
  for (const testkit::RefusedOutput& r : testkit::kRefusedOutputs) {
    EXPECT_EQ(testkit::KindOf(outs(r.name)), r.kind) << r.name;
  }
  EXPECT_EQ(testkit::Names(outs("dir")), std::vector<std::string>{});
  EXPECT_TRUE(gitea.Requests().empty());
  for (const testkit::WrittenOutput& w : testkit::kWrittenOutputs) {
    const Outcome o = run({"--current-tag", "v2", "--output", outs(w.name)});
    EXPECT_EQ(o.code, 0) << w.name << ": " << o.err;
    EXPECT_EQ(testkit::KindOf(outs(w.name)), w.kind);
    EXPECT_EQ(testkit::Slurp(outs(w.file)), expectedV2(gitea.url() + "/owner/repo")) << w.name;
    EXPECT_EQ(testkit::PermOf(outs(w.file)), w.perm) << w.name;
  }
  EXPECT_EQ(testkit::Names(outs.path()), (std::vector<std::string>{"dangling", "device", "dir", "fifo", "link", "made",
                                                                   "private", "target", "to-dir"}));
}

// The configuration is never the output, by any name: refused before git
// runs (no git on PATH here), the configuration left as it was.
TEST_F(ChangelogCLI, TheConfigurationIsNeverTheOutput) {
  const std::string config = root + "/scripts/changelog.json";
  const std::string saved = testkit::Slurp(config);
  ASSERT_EQ(symlink("scripts/changelog.json", (root + "/link.json").c_str()), 0);
  ASSERT_EQ(link(config.c_str(), (root + "/hard.json").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    std::string output, config;
  } cases[] = {
      {{"--output", "scripts/changelog.json"}, "scripts/changelog.json", config},
      {{"--output", "feats/../scripts/changelog.json"}, "feats/../scripts/changelog.json", config},
      {{"--output", "link.json"}, "link.json", config},
      {{"--output", "hard.json"}, "hard.json", config},
      {{"--output", config, "--config", "link.json"}, config, "link.json"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--current-tag", "v2"});
    const Outcome o = run(args, {{"PATH", "/nonexistent"}});
    EXPECT_EQ(o.code, 1) << c.output;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "write changelog: output " + c.output + " is the changelog configuration " + c.config + "\n");
    EXPECT_EQ(testkit::Slurp(config), saved) << c.output;
  }
  EXPECT_EQ(testkit::KindOf(root + "/link.json"), "link");
  EXPECT_TRUE(gitea.Requests().empty());

  // Beside it, a new file is written.
  const Outcome o = run({"--current-tag", "v2", "--output", "scripts/CHANGELOG.md"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(testkit::Slurp(root + "/scripts/CHANGELOG.md"), expectedV2(gitea.url() + "/owner/repo"));
  EXPECT_EQ(testkit::Slurp(config), saved);
}

// Tags made in one second: the one on the later commit is the newer, so v2
// compares against v1 and v1 is the first release.
TEST_F(ChangelogCLI, TagsOfOneSecondFollowTheirCommits) {
  Git(root, {"tag", "-f", "-a", "v1", "-m", "v1", "v1"}, kMay2 + 120);
  Outcome o = run({"--current-tag", "v2"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, expectedV2(gitea.url() + "/owner/repo"));
  o = runHere({"--current-tag", "v1"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out.rfind("# v1 - 2024-05-01\n\n_Initial tagged release_\n\n", 0), 0u) << o.out;
}

TEST_F(ChangelogCLI, APIBaseFromTheEnvironmentOrTheOption) {
  // Links follow repo_url as written; requests go to the configured base.
  dir.Write("scripts/changelog.json", configFor("http://git.invalid/owner/repo.git"));
  for (const auto& [args, env] :
       std::vector<std::pair<std::vector<std::string>, std::map<std::string, std::string>>>{
           {{}, {{"GITEA_SERVER_URL", gitea.url() + "/"}}},
           {{"--api-base-url", gitea.url() + "/api/v1/"}, {{"GITEA_SERVER_URL", "http://127.0.0.1:1/"}}},
       }) {
    gitea.ClearRequests();
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--current-tag", "v2"});
    Outcome o = runHere(all, env);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, expectedV2("http://git.invalid/owner/repo.git"));
    EXPECT_EQ(gitea.Count("GET", kPulls + "42"), 1u);
  }
}

TEST_F(ChangelogCLI, PullRequestInTwoSectionsIsAskedOnce) {
  dir.Write("scripts/changelog.json",
            R"({"repo_url":")" + gitea.url() +
                R"(/owner/repo","categories":[{"title":"A","sections":[{"title":"Feats","paths":["feats"]}]},)"
                R"({"title":"B","sections":[{"title":"Everything","paths":["feats","docs"]}]}]})");
  Outcome o = run({"--current-tag", "v2"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(gitea.Count("GET", kPulls + "42"), 1u);
  EXPECT_EQ(gitea.Count("GET", kPulls + "7"), 1u);
  EXPECT_NE(o.out.find("### Everything\n- Add cleave ([#42]"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("### Feats\n- Add cleave ([#42]"), std::string::npos) << o.out;
}

TEST_F(ChangelogCLI, CommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--token"}, kUsage},
      {{"--token", " "}, kUsage},
      {{"--help"}, kUsage},
      {{"--output="}, "--output requires a value\n"},
      {{"extra"}, "unknown build-changelog argument \"extra\"\n"},
      {{"--tokn=s3cret"}, "unknown build-changelog argument \"--tokn=<set>\"\n"},
  };
  // The first case goes through the program, the others run in-process.
  for (const auto& c : cases) {
    Outcome o = &c == cases ? run(c.args) : runHere(c.args);
    EXPECT_EQ(o.code, 1) << c.args.front();
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
  }
  EXPECT_TRUE(gitea.Requests().empty());
}

TEST_F(ChangelogCLI, RunErrors) {
  const std::string feats = root + "/feats";
  Outcome o = run({}, {}, feats);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "read changelog config " + feats + "/scripts/changelog.json: open " + feats +
                       "/scripts/changelog.json: no such file or directory\n");

  struct Case {
    std::string config;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {R"({"repo_url":"http://h/o/r","categories":[]})", {"--current-tag", "v2"},
       "changelog config " + root + "/scripts/changelog.json does not define any categories\n"},
      {R"({"categories":[{"title":"x"}]})", {"--current-tag", "v2"},
       "config " + root + "/scripts/changelog.json is missing repo_url\n"},
      {R"({"repo_url":7})", {},
       "parse changelog config " + root +
           "/scripts/changelog.json: field \"repo_url\": expected text, got a number\n"},
      {configFor("http://h/owner"), {"--current-tag", "v2"}, "repo_url http://h/owner does not include owner/repo\n"},
      {configFor("owner/repo"), {"--current-tag", "v2"}, "could not determine Gitea API base URL\n"},
      {"", {"--current-tag", "v9"}, "current tag v9 was not found in repository tag list\n"},
      {"", {"--current-tag", "v2", "--previous-tag", "nope"},
       "list git log for section Feats: git log --first-parent --pretty=format:%H%x1f%s%x1f%an --end-of-options "
       "nope..v2 -- feats: fatal: bad revision 'nope..v2'\n"},
  };
  for (const auto& c : cases) {
    if (!c.config.empty()) dir.Write("scripts/changelog.json", c.config);
    o = runHere(c.args);
    EXPECT_EQ(o.code, 1) << c.config;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
    dir.Write("scripts/changelog.json", configFor(gitea.url() + "/owner/repo"));
  }

  commit("feats/later.txt", "Untagged work", kMay2 + 600);
  const std::string head = std::string(base::TrimSpace(Git(root, {"rev-parse", "HEAD"})));
  o = run({});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "detect current tag: git describe --tags --exact-match: fatal: no tag exactly matches '" + head +
                       "'\n");
}

TEST_F(ChangelogCLI, CredentialsInNoMessage) {
  // A Gitea that echoes the request's headers in its refusal, and an API
  // base with a password that cannot be reached: neither the token nor the
  // password is printed.
  answers.clear();
  gitea.Handle([](const RecordedRequest& q) -> std::optional<FakeAnswer> {
    std::string echo = "{\"message\":\"token is invalid\",\"request\":{";
    for (const auto& [name, value] : q.headers) echo += "\"" + name + "\":\"" + value + "\",";
    echo += "\"url\":\"http://u:ECHOPASSWORD2@" + q.Header("Host").value_or("") + q.target + "\"}}";
    return FakeAnswer{401, echo, {}};
  });
  const std::vector<std::vector<std::string>> runs = {
      {"--current-tag", "v2", "--token", "SECRETTOKEN5"},
      {"--current-tag", "v2", "--token", "SECRETTOKEN5", "--api-base-url",
       "http://u:APIPASSWORD6@127.0.0.1:99999/api/v1"},
  };
  for (const auto& args : runs) {
    const Outcome o = run(args);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err.rfind("request Gitea pull #", 0), 0u) << o.err;
    for (const char* secret : {"SECRETTOKEN5", "APIPASSWORD6", "ECHOPASSWORD2"}) {
      EXPECT_EQ((o.out + o.err).find(secret), std::string::npos) << secret << " in:\n" << o.err;
    }
    EXPECT_NE(o.err.find("<set>"), std::string::npos) << o.err;
  }
}

// Commit subjects and Gitea names are other people's text: the document
// shows them, it never renders them.
TEST_F(ChangelogCLI, SubjectsAndNamesNeverBecomeMarkup) {
  commit("feats/x.txt", "Fix <script>alert(1)</script> [x](javascript:alert(2)) (#8)", kMay2 + 300);
  Git(root, {"tag", "v3"}, kMay2 + 300);
  answers[kPulls + "8"] = {200, R"({"user":{"full_name":"<img src=x onerror=alert(3)>","login":"m"}})"};
  Outcome o = run({"--current-tag", "v3"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("- Fix &lt;script&gt;alert(1)&lt;/script&gt; \\[x\\](javascript:alert(2)) ([#8](" +
                       gitea.url() + "/owner/repo/pulls/8)) - From &lt;img src=x onerror=alert(3)&gt;\n"),
            std::string::npos)
      << o.out;
}

// An unusable Gitea address is a configuration error, found before any
// request is sent.
TEST_F(ChangelogCLI, AnUnusableGiteaAddressIsRefusedBeforeSending) {
  Outcome o = run({"--current-tag", "v2", "--api-base-url", "::bad"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "build Gitea request for pull #42: parse \"::bad/api/v1/repos/owner/repo/pulls/42\": missing "
                   "protocol scheme\n");
  o = run({"--current-tag", "v2"}, {{"GITEA_SERVER_URL", "ftp://gitea.invalid/"}});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "build Gitea request for pull #42: address \"ftp://gitea.invalid/api/v1/repos/owner/repo/pulls/42\": "
                   "scheme \"ftp\" is not http or https\n");
  EXPECT_TRUE(gitea.Requests().empty());
}

TEST_F(ChangelogCLI, TagsNeverBecomeGitOptions) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--current-tag=--output=x"},
           {"--current-tag", " --output=x "},
           {"--current-tag", "v2", "--previous-tag", "--output=x"},
       }) {
    Outcome o = runHere(args);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "invalid tag \"--output=x\": a tag cannot begin with \"-\"\n");
  }
  EXPECT_FALSE(base::Exists(root + "/x"));
  EXPECT_TRUE(gitea.Requests().empty());
}

TEST_F(ChangelogCLI, GitWarningsAreNotData) {
  // A branch named like the tag makes git warn on stderr ("refname 'v2' is
  // ambiguous"); the document stays the same.
  Git(root, {"branch", "v2", "v1"});
  Git(root, {"branch", "v1", "v1"});
  Outcome o = run({"--current-tag", "v2"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, expectedV2(gitea.url() + "/owner/repo"));
}

}  // namespace
}  // namespace kilncraft::changelog
