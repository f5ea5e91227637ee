// The pure rules of the changelog: titles, order, bullets, addresses,
// tokens, tags and the command line.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "app/changelog_command.hpp"
#include "base/env.hpp"
#include "changelog/generator.hpp"

namespace kilncraft::changelog {
namespace {

// The merge prefix and every "(#digits)" go, then blanks and quotes at the ends. Inner text is
// left alone, so the first row keeps the quote after X and the two blanks around the removed
// reference. If nothing remains, the subject comes back unchanged.
TEST(Changelog, SanitizeSubject) {
  struct Case {
    std::string subject, want;
  } cases[] = {
      {"Merge pull request 'Fix X' (#12) from a into main", "Fix X'  from a into main"},
      {"Add cleave (#42)", "Add cleave"},
      {"  Tune power attack  ", "Tune power attack"},
      {"Fix (#1) and (#2) twice", "Fix  and  twice"},
      {"\"Quoted\" (#3)", "Quoted"},
      {"(#9)", "(#9)"},                                // nothing left: the subject itself
      {"Merge pull request", "Merge pull request"},  // likewise
      {"Keep (#x) and (42)", "Keep (#x) and (42)"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeSubject(c.subject), c.want) << c.subject;
  // The first reference wins when there are several, and the parentheses are required: a bare
  // "#12" is no reference.
  EXPECT_EQ(pullRequestNumber("Fix (#12) again (#13)"), "12");
  EXPECT_EQ(pullRequestNumber("No reference #12"), "");
}

// Titles sort by bytes, capitals first, so "alpha" comes after "Same". Equal titles fall back to
// `ReferenceSort`, compared as text: "commit:" before "pr:", and "pr:100" before "pr:20" because
// "1" is less than "2".
TEST(Changelog, EntryOrderAndBullets) {
  std::vector<changelogEntry> entries = {
      {"Same", "#20", "u", "pr:20", "a"},     {"Same", "#100", "u", "pr:100", "a"},
      {"Same", "abcdef0", "u", "commit:abcdef0123", "a"}, {"Alpha", "#5", "u", "pr:5", "a"},
      {"alpha", "#6", "u", "pr:6", "a"},
  };
  sortEntries(entries);
  std::vector<std::string> order;
  for (const auto& e : entries) order.push_back(e.ReferenceSort);
  EXPECT_EQ(order, (std::vector<std::string>{"pr:5", "commit:abcdef0123", "pr:100", "pr:20", "pr:6"}));

  // A section without entries yields no heading either, so empty sections leave no trace in the
  // output.
  EXPECT_EQ(renderSection("Feats", {}), "");
  // An empty author still gets its "From " with the trailing blank. The blank line at the end
  // separates this section from whatever follows.
  EXPECT_EQ(renderSection("Feats", {{"Add cleave", "#42", "http://h/o/r/pulls/42", "pr:42", ""},
                                    {"Tune", "abc1234", "http://h/o/r/commit/abc", "commit:abc", "Ann"}}),
            "### Feats\n"
            "- Add cleave ([#42](http://h/o/r/pulls/42)) - From \n"
            "- Tune ([abc1234](http://h/o/r/commit/abc)) - From Ann\n"
            "\n");
}

// Commit subjects and Gitea names are shown as text: no HTML, no links,
// no emphasis, no headings, whatever they hold.
TEST(Changelog, SubjectsAndNamesAreText) {
  // Square brackets are escaped and parentheses are not, since a link needs the brackets. Each
  // line break, \n or \r, becomes one blank, so a subject cannot leave its bullet: "two\nlines\r"
  // ends in a blank.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"[x](javascript:alert(1))", "\\[x\\](javascript:alert(1))"},
      {"![i](http://e/x.png)", "!\\[i\\](http://e/x.png)"},
      {"# Big *bold* _it_ `code` ~x~ a|b \\", "\\# Big \\*bold\\* \\_it\\_ \\`code\\` \\~x\\~ a\\|b \\\\"},
      {"A & B", "A &amp; B"},
      {"two\nlines\r", "two lines "},
      {"Plain, text. (ok) - 1.2", "Plain, text. (ok) - 1.2"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeMarkdownText(c.in), c.want) << c.in;
  // The title and author are escaped, while the bullet's own link is written as it is: the "#" in
  // its label stays bare, though a "#" in the title would get a backslash.
  EXPECT_EQ(renderSection("S", {{"Fix <b> [x](javascript:y)", "#1", "http://h/o/r/pulls/1", "pr:1", "<i>Eve</i>"}}),
            "### S\n- Fix &lt;b&gt; \\[x\\](javascript:y) ([#1](http://h/o/r/pulls/1)) - From &lt;i&gt;Eve&lt;/i&gt;\n\n");
}

// The base keeps host and port but drops user and password and lowers the scheme. Owner and
// repository come from the first two segments after decoding, so "r%2Fs" splits and gives "r". A
// ".git" ending is cut, and a name left empty or blank is refused.
TEST(Changelog, RepositoryAddresses) {
  struct Case {
    std::string repoURL, base, owner, repo, err;
  } cases[] = {
      {"http://h:3000/o/r.git/x", "http://h:3000/api/v1", "o", "r", ""},
      {"https://git.example.com/owner/repo/", "https://git.example.com/api/v1", "owner", "repo", ""},
      {"HTTPS://user:pw@Host/o/r", "https://Host/api/v1", "o", "r", ""},
      {"http://h/o%20x/r%2Fs", "http://h/api/v1", "o x", "r", ""},
      {"http://h/o/.git", "http://h/api/v1", "o", "", "repo_url http://h/o/.git does not include owner/repo"},
      {"http://h/owner", "http://h/api/v1", "", "", "repo_url http://h/owner does not include owner/repo"},
      {"http://h/ /r", "http://h/api/v1", "", "", "repo_url http://h/ /r does not include owner/repo"},
      {"owner/repo", "", "owner", "repo", ""},
      {"http://h/%zz/r", "", "", "",
       "parse repo_url http://h/%zz/r: parse \"http://h/%zz/r\": invalid URL escape \"%zz\""},
      {"http://h:x/o/r", "", "", "",
       "parse repo_url http://h:x/o/r: parse \"http://h:x/o/r\": invalid port \":x\" after host"},
      {"://h/o/r", "", "", "", "parse repo_url ://h/o/r: parse \"://h/o/r\": missing protocol scheme"},
  };
  for (const auto& c : cases) {
    // The base has no error of its own: an address that does not parse, or one without a scheme,
    // gives an empty string. "owner/repo" shows the two functions differing, with no base but a
    // valid owner and repository.
    EXPECT_EQ(deriveAPIBaseURL(c.repoURL), c.base) << c.repoURL;
    auto got = ownerAndRepoFromURL(c.repoURL);
    // In failing rows the owner and repo columns are not compared.
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.repoURL << ": " << got.error().text();
      EXPECT_EQ(got->first, c.owner);
      EXPECT_EQ(got->second, c.repo);
    } else {
      ASSERT_FALSE(got) << c.repoURL;
      EXPECT_EQ(got.error().text(), c.err);
    }
  }
  // Blanks and all trailing slashes are trimmed before the suffix is looked for, so "/api/v1//" is
  // not given a second "/api/v1". If trimming leaves nothing, the result is empty rather than a
  // bare suffix.
  struct Norm {
    std::string in, want;
  } norms[] = {
      {"http://127.0.0.1:9/", "http://127.0.0.1:9/api/v1"},
      {" http://127.0.0.1:9/api/v1/ ", "http://127.0.0.1:9/api/v1"},
      {"http://h/api/v1//", "http://h/api/v1"},
      {"http://h/gitea", "http://h/gitea/api/v1"},
      {"  ", ""},
      {"/", ""},
  };
  for (const auto& n : norms) EXPECT_EQ(normalizeAPIBaseURL(n.in), n.want) << n.in;
}

// The order is the field, then GITEA_API_TOKEN, GITEA_TOKEN and DKH_TOOLS_TOKEN. A value of blanks
// counts as missing and passes the choice on, but the chosen value is returned untrimmed, as "
// gitea " shows.
TEST(Changelog, TokenChoice) {
  struct Case {
    std::string field;
    // Optional, so that a row can tell a variable that is unset from one set to an empty string;
    // both must be skipped.
    std::optional<std::string> api, gitea, tools;
    std::string want;
  } cases[] = {
      {"flag", "api", "gitea", "tools", "flag"},
      {" \t", "api", "gitea", "tools", "api"},
      {"", " ", " gitea ", "tools", " gitea "},
      {"", std::nullopt, "", "tools", "tools"},
      {"", std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Built afresh for each row, because the map is moved into the environment below.
    std::map<std::string, std::string, std::less<>> env;
    for (const auto& [name, value] :
         {std::pair{"GITEA_API_TOKEN", c.api}, {"GITEA_TOKEN", c.gitea}, {"DKH_TOOLS_TOKEN", c.tools}}) {
      if (value) env.emplace(name, *value);
    }
    EXPECT_EQ(resolveToken(c.field, base::MapEnv(std::move(env))), c.want) << c.field;
  }
}

// Only a leading dash matters, since that is what makes an argument look like an option; "v-1"
// passes.
TEST(Changelog, TagsThatLookLikeOptionsAreRefused) {
  EXPECT_TRUE(checkTag("v1"));
  EXPECT_TRUE(checkTag("v-1"));
  auto st = checkTag("--output=x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "invalid tag \"--output=x\": a tag cannot begin with \"-\"");
}

TEST(ChangelogCommand, ParsesOptions) {
  using app::parseBuildChangelogArgs;
  // Values may follow their option or be joined by "=", and both forms mix freely. The token is
  // given twice, and the later one is kept.
  auto o = parseBuildChangelogArgs("build-changelog", {"--config", "c.json", "--output", " out.md ", "--current-tag=v2 ",
                                                       "--previous-tag", "v1", "--api-base-url=http://h/",
                                                       "--token", "a", "--token=b"});
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_EQ(o->ConfigPath, "c.json");
  EXPECT_EQ(o->OutputPath, " out.md ");  // the blank-separated value is kept as given
  EXPECT_EQ(o->CurrentTag, "v2");          // the inline one is trimmed
  EXPECT_EQ(o->PreviousTag, "v1");
  EXPECT_EQ(o->APIBaseURL, "http://h/");
  EXPECT_EQ(o->Token, "b");
  // No argument above sets the root or the output stream, so both keep their defaults.
  EXPECT_EQ(o->Root, "");
  EXPECT_EQ(o->Stdout, nullptr);

  // The usage text is the entire error, with nothing before or after it.
  const std::string usage =
      "usage: build-changelog [--config <path>] [--output <path>] [--current-tag <tag>] [--previous-tag <tag>] "
      "[--api-base-url <url>] [--token <token>]";
  // A missing or blank separate value gives the usage, while an empty inline one names its option.
  // "-h" wins over the unknown option after it. An unknown option is cut at its first "=" and its
  // value shown as <set>, so a mistyped token option does not print the token; "a=b" has no dash
  // and is shown whole.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--token"}, usage},
      {{"--token", ""}, usage},
      {{"--token", " "}, usage},
      {{"--help"}, usage},
      {{"-h", "--bogus"}, usage},
      {{"--output="}, "--output requires a value"},
      {{"--token= "}, "--token requires a value"},
      {{"extra"}, "unknown build-changelog argument \"extra\""},
      {{"--tokn=s3cret"}, "unknown build-changelog argument \"--tokn=<set>\""},
      {{"-x=1=2"}, "unknown build-changelog argument \"-x=<set>\""},
      {{"--quiet=true"}, "unknown build-changelog argument \"--quiet=<set>\""},
      {{"a=b"}, "unknown build-changelog argument \"a=b\""},
      {{"--config"}, usage},
  };
  for (const auto& c : cases) {
    auto r = parseBuildChangelogArgs("build-changelog", c.args);
    // `front()` needs at least one argument, so a row with an empty list cannot be added here.
    ASSERT_FALSE(r) << c.args.front();
    EXPECT_EQ(r.error().text(), c.err) << c.args.front();
  }
}

}  // namespace
}  // namespace kilncraft::changelog
