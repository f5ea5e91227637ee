#include "base/redact.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kilncraft::base {
namespace {

TEST(MaskCredentials, Table) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      // Passwords, wherever the URL stands in the text.
      {"https://user:pw@host/x", "https://user:<set>@host/x"},
      {"https://user:@host", "https://user:<set>@host"},
      {"https://:pw@host", "https://:<set>@host"},
      {"mirror https://alice:S3cretPW1@git.example.com/x.git",
       "mirror https://alice:<set>@git.example.com/x.git"},
      {"a https://u:p@h1/x and git+ssh://v:q@h2 b", "a https://u:<set>@h1/x and git+ssh://v:<set>@h2 b"},
      {"(https://u:p@h)", "(https://u:<set>@h)"},
      {"x=\"https://u:p@h\"", "x=\"https://u:<set>@h\""},
      {"1https://u:p@h", "1https://u:<set>@h"},  // the scheme starts at its first letter
      // The last "@" of the authority ends the user information; the first
      // ":" in it starts the password.
      {"ftp://u:p:q@h?x@y", "ftp://u:<set>@h?x@y"},
      {"https://a@b:c@h/", "https://a@b:<set>@h/"},
      // A user name alone is hidden whole; an empty one stays empty.
      {"https://ghp_Abc123@github.com/o/r.git", "https://<set>@github.com/o/r.git"},
      {"https://@host/x", "https://@host/x"},
      // The user information runs to the last "@" before the host, whatever
      // the characters: blanks, tabs, quotes escaped in a quoted text.
      {"GET \"http://u:SPACE PW@127.0.0.1:8080/x\": invalid address",
       "GET \"http://u:<set>@127.0.0.1:8080/x\": invalid address"},
      {"http://u:a b\tc@h:1", "http://u:<set>@h:1"},
      {"http://tok en@h", "http://<set>@h"},
      {"\"http://u:a\\\"b@h\"", "\"http://u:<set>@h\""},
      {"http://u:p w@h and https://v:q r@h2/x", "http://u:<set>@h and https://v:<set>@h2/x"},
      // ... but not past a line, a closing quote or the path.
      {"https://h:1\nmail a@b", "https://h:1\nmail a@b"},
      {"\"https://h:1\" mail a@b", "\"https://h:1\" mail a@b"},
      {"https://h:1/x mail a@b", "https://h:1/x mail a@b"},
      // Secret query parameters, first or after "&", in any letter case.
      {"https://host/api?token=S3cret", "https://host/api?token=<set>"},
      {"https://host?a=1&Access_Token=t&b=2#frag", "https://host?a=1&Access_Token=<set>&b=2#frag"},
      {"https://h/?password=p&key=k&secret=s x", "https://h/?password=<set>&key=<set>&secret=<set> x"},
      {"https://u:p@h/?token=t", "https://u:<set>@h/?token=<set>"},
      {"https://h/?token=&tokens=x&mytoken=y", "https://h/?token=&tokens=x&mytoken=y"},
      {"https://h/?next=https://u:p@h2/?key=k", "https://h/?next=https://u:<set>@h2/?key=<set>"},
      {"<https://h/?token=t>", "<https://h/?token=<set>>"},
      // A URL ends at white space: what follows is not its query.
      {"https://h/ see ?token=t", "https://h/ see ?token=t"},
      // Not URLs, or no credentials: unchanged.
      {"https://host/a:b@c", "https://host/a:b@c"},
      {"not a url u:p@h", "not a url u:p@h"},
      {"://u:p@h", "://u:p@h"},
      {"12://u:p@h", "12://u:p@h"},
      {"user@example.com ?token=t", "user@example.com ?token=t"},
      {"https://host:8080/x", "https://host:8080/x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskCredentials(c.in), c.want) << c.in;
}

TEST(MaskCredentials, WholeUserInformation) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"[ls-remote https://user:token@host/o/r.git]: fatal", "[ls-remote https://<set>@host/o/r.git]: fatal"},
      {"https://ghp_abc@host/x", "https://<set>@host/x"},
      {"https://a@b:c@h/ and ssh://git@h2:22/o/r", "https://<set>@h/ and ssh://<set>@h2:22/o/r"},
      {"[push http://to ken@host/o/r.git]: fatal", "[push http://<set>@host/o/r.git]: fatal"},
      {"https://@host/x", "https://@host/x"},
      {"https://host/api?token=xyz", "https://host/api?token=<set>"},
      {"git@host:o/r.git", "git@host:o/r.git"},  // not a URL
  };
  for (const auto& c : cases) EXPECT_EQ(MaskCredentials(c.in, UserInfoMask::Whole), c.want) << c.in;
}

TEST(MaskSecrets, LiteralValuesAndAddresses) {
  struct Case {
    std::string in;
    std::vector<std::string_view> secrets;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"HTTP 401: {\"authorization\":\"token T0KN\"}", {"T0KN"}, "HTTP 401: {\"authorization\":\"token <set>\"}"},
      {"T0KNT0KN and T0KN", {"T0KN"}, "<set><set> and <set>"},
      {"key KEY1, token TOK2 at https://u:pw@h/", {"KEY1", "", "TOK2"}, "key <set>, token <set> at https://u:<set>@h/"},
      {"a short r stays: for real", {"r"}, "a short r stays: for real"},
      {"nothing here", {"absent"}, "nothing here"},
      {"bytes \xff\x01 kept", {}, "bytes \xff\x01 kept"},
  };
  for (const auto& c : cases) {
    std::string got;
    switch (c.secrets.size()) {
      case 0: got = MaskSecrets(c.in, {}); break;
      case 1: got = MaskSecrets(c.in, {c.secrets[0]}); break;
      default: got = MaskSecrets(c.in, {c.secrets[0], c.secrets[1], c.secrets[2]}); break;
    }
    EXPECT_EQ(got, c.want) << c.in;
  }
  // A masked error keeps its causes; one with nothing to hide is itself.
  const Error cause = Error::New("timeout");
  const Error e = Error::Wrapping("GET \"http://u:pw@h/\": timeout", {cause});
  const Error masked = MaskError(e, {"T"});
  EXPECT_EQ(masked.text(), "GET \"http://u:<set>@h/\": timeout");
  EXPECT_TRUE(masked.Is(cause));
  EXPECT_TRUE(MaskError(cause).same(cause));
}

TEST(MaskCredentials, LinearInTheText) {
  // URLs nested in each other's queries, or query parameters each scanned to
  // the end of the text, would take minutes.
  std::string nested;
  while (nested.size() < (1u << 20)) nested += "https://h?x=";
  std::string runs;
  while (runs.size() < (1u << 20)) runs += "?a";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MaskCredentials(nested), nested);
  EXPECT_EQ(MaskCredentials("https://h" + runs), "https://h" + runs);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace kilncraft::base
