/*
 * Exercises two command-line parsers through their results and exact messages. FlagSet gives
 * access to parsed values by reference or by name, and writes a complaint plus its listing to the
 * output it was given. It can be built by calls or from a constant table, from which Synopsis also
 * makes the usage line. ParseLongOptions instead hands options and their values to a store
 * callback in the order given, under rules that choose the wording of failures. The larger tests
 * walk tables of cases, one parse per row.
 */
#include "base/flags.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace kilncraft::base {
namespace {

// A set like the depot's verify: a text, an integer and a bool.
struct Fixture {
  // Has to stay the first member: the references below are initialised in declaration order by
  // calls on it. Parsed values then show through them, so the tests read f.target or f.sample
  // without asking the set again.
  FlagSet fs{"verify"};
  std::ostringstream out;
  std::string& target = fs.String("target", "", "bunny|cdn");
  std::string& manifests = fs.String("manifests", "assets", "directory of *.yml manifests");
  int64_t& sample = fs.Int("sample", 3, "number of present blobs to spot-check by download (0=skip)");
  bool& dry = fs.Bool("dry-run", false, "change nothing");
  Fixture() { fs.SetOutput(&out); }
};

// Sorted by name, not by declaration: dry-run was added last and is listed first. A default is
// left out when it is the empty value of its type, as with false and the empty target; a text
// default is quoted, a number is not.
constexpr std::string_view kListing =
    "Usage of verify:\n"
    "  -dry-run\n"
    "    \tchange nothing\n"
    "  -manifests string\n"
    "    \tdirectory of *.yml manifests (default \"assets\")\n"
    "  -sample int\n"
    "    \tnumber of present blobs to spot-check by download (0=skip) (default 3)\n"
    "  -target string\n"
    "    \tbunny|cdn\n";

TEST(FlagSet, ParsesTheForms) {
  struct Case {
    std::vector<std::string> args;
    std::string target;
    int64_t sample;
    bool dry;
    std::vector<std::string> rest;
  };
  // Once parsing stops, the remaining arguments stay raw: in the fourth row "-target cdn" lands in
  // the rest and target keeps its default. Both "-" and "--" stop it, but only "-" is kept among
  // the words.
  const Case cases[] = {
      {{}, "", 3, false, {}},
      {{"-target", "cdn"}, "cdn", 3, false, {}},
      {{"--target=cdn", "--sample", "-2"}, "cdn", -2, false, {}},  // a value may start with "-"
      {{"-sample=+7", "x", "-target", "cdn"}, "", 7, false, {"x", "-target", "cdn"}},  // stops at a non-flag
      {{"-dry-run", "-target", "a=b"}, "a=b", 3, true, {}},
      {{"-dry-run=false", "--", "-target", "cdn"}, "", 3, false, {"-target", "cdn"}},  // "--" consumed, stops
      {{"-dry-run", "true"}, "", 3, true, {"true"}},  // a bool takes no separate value
      {{"-", "-target", "cdn"}, "", 3, false, {"-", "-target", "cdn"}},  // "-" alone is an argument
      {{"-target", ""}, "", 3, false, {}},
      {{"-target="}, "", 3, false, {}},
  };
  for (const auto& c : cases) {
    // A fresh set per row, so that a value parsed for one row cannot pass for a default in the
    // next.
    Fixture f;
    ASSERT_TRUE(f.fs.Parse(c.args)) << c.args.size() << " args: " << f.out.str();
    EXPECT_EQ(f.target, c.target);
    EXPECT_EQ(f.sample, c.sample);
    EXPECT_EQ(f.dry, c.dry);
    EXPECT_EQ(f.fs.Args(), c.rest);
    EXPECT_EQ(f.out.str(), "");
  }
}

TEST(FlagSet, ComplaintsThenListing) {
  struct Case {
    std::vector<std::string> args;
    std::string complaint;
  };
  // Complaints about a known or unknown flag name it with one dash however it was typed, while bad
  // syntax repeats the argument as it stands. Integers are decimal without blanks: "0x10" and " 8"
  // are parse errors. The long run of nines is well formed but does not fit an int64_t, hence its
  // different ending.
  const Case cases[] = {
      {{"--bogus"}, "flag provided but not defined: -bogus"},
      {{"-bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-target"}, "flag needs an argument: -target"},
      {{"-sample", "abc"}, "invalid value \"abc\" for flag -sample: parse error"},
      {{"-sample", "0x10"}, "invalid value \"0x10\" for flag -sample: parse error"},
      {{"-sample", " 8"}, "invalid value \" 8\" for flag -sample: parse error"},
      {{"-sample", "99999999999999999999"}, "invalid value \"99999999999999999999\" for flag -sample: value out of range"},
      {{"-dry-run=maybe"}, "invalid boolean value \"maybe\" for -dry-run: parse error"},
      {{"---target", "x"}, "bad flag syntax: ---target"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto st = f.fs.Parse(c.args);
    ASSERT_FALSE(st) << c.complaint;
    EXPECT_EQ(st.error().text(), c.complaint);
    // A real fault must stay distinct from a request for help, or a caller that tests for ErrHelp
    // would take one for the other.
    EXPECT_FALSE(st.error().Is(ErrHelp()));
    EXPECT_EQ(f.out.str(), c.complaint + "\n" + std::string(kListing));
  }
}

TEST(FlagSet, HelpWritesOnlyTheListing) {
  for (const std::string arg : {"-h", "-help", "--help", "--h"}) {
    Fixture f;
    // Help ends the parse where it stands: the "-bogus" after it draws no complaint. It still
    // comes back as an error, told apart by ErrHelp.
    auto st = f.fs.Parse({"-target", "cdn", arg, "-bogus"});
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(ErrHelp())) << arg;
    EXPECT_EQ(f.out.str(), kListing) << arg;
  }
  // A set that defines "h" itself gets the flag.
  FlagSet fs("x");
  bool& h = fs.Bool("h", false, "human-readable sizes");
  ASSERT_TRUE(fs.Parse({"-h"}));
  EXPECT_TRUE(h);
}

TEST(FlagSet, ListingDetails) {
  FlagSet fs("");
  fs.Bool("v", false, "verbose");                     // one letter, no value name: same line
  fs.Bool("x", true, "on by default");
  fs.String("dir", "a \"b\"", "a `DIR` to read\nsecond line");  // back-quoted value name
  fs.Int("n", 0, "count");
  // Back quotes in a usage text name the value and are themselves dropped, so "a `DIR` to read"
  // yields both "-dir DIR" and "a DIR to read". A newline starts another indented line. The flag n
  // has one letter too, but its value name moves the usage to the next line, and its default 0 is
  // left out. With an empty set name the heading is just "Usage:".
  EXPECT_EQ(fs.UsageText(),
            "Usage:\n"
            "  -dir DIR\n"
            "    \ta DIR to read\n"
            "    \tsecond line (default \"a \\\"b\\\"\")\n"
            "  -n int\n"
            "    \tcount\n"
            "  -v\tverbose\n"
            "  -x\ton by default (default true)\n");
  // Without an output nothing is written, and the error still names the fault.
  auto st = fs.Parse({"-y"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "flag provided but not defined: -y");
}

TEST(FlagSet, FlagsOnlyRefusesAWordLeftOver) {
  Fixture f;
  ASSERT_TRUE(f.fs.ParseFlagsOnly({"-target", "cdn"}));
  EXPECT_EQ(f.out.str(), "");
  // Parsing stops at "left", so that word alone is reported and "-sample 2" is not read as a flag.
  // Parse would succeed here and leave the three words in Args.
  auto st = f.fs.ParseFlagsOnly({"-target", "cdn", "left", "-sample", "2"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "argument provided but not defined: \"left\"");
  EXPECT_EQ(f.out.str(), "argument provided but not defined: \"left\"\n" + std::string(kListing));
  // After "--" a word is still one too many.
  EXPECT_FALSE(f.fs.ParseFlagsOnly({"--", "-sample"}));
}

TEST(FlagSet, IsSetAndReparse) {
  Fixture f;
  // The value given equals the default, so IsSet has to go by the flag's presence among the
  // arguments, not by comparing values.
  ASSERT_TRUE(f.fs.Parse({"-sample", "3"}));
  EXPECT_TRUE(f.fs.IsSet("sample"));
  EXPECT_FALSE(f.fs.IsSet("target"));
  // A second parse forgets which flags the first one saw and puts its own words in Args.
  ASSERT_TRUE(f.fs.Parse({"rest"}));
  EXPECT_FALSE(f.fs.IsSet("sample"));
  EXPECT_EQ(f.fs.Args(), std::vector<std::string>{"rest"});
}

// A declaration like nwsync emit's: a text that may not be empty, a capped
// integer, a text whose default comes from a variable, a bool, and a hidden
// text.
using Kind = FlagSpec::Kind;
using Shown = FlagSpec::Shown;
// Defaults are written as text whatever the kind, so "16" has to be converted for jobs. An entry
// without a kind is a text. The maximum is itself accepted: 256 passes and 257 fails.
constexpr FlagSpec kDeclared[] = {
    {.name = "out", .usage = "write here", .value = "DIR", .nonempty = true},
    {.name = "jobs", .kind = Kind::Int, .def = "16", .usage = "at once", .value = "N", .max = 256},
    {.name = "base", .def = "builtin", .usage = "read here", .value = "URL", .env = "TEST_FLAGS_BASE"},
    {.name = "verify", .kind = Kind::Bool, .usage = "check"},
    {.name = "old", .usage = "ignored", .shown = Shown::Hidden},
};
constexpr ArgSpec kDeclaredArgs[] = {{"<key>", "the key"}, {"<file>", "the file"}};
const CommandSpec kDeclaredCommand{.name = "emit", .options = kDeclared, .arguments = kDeclaredArgs};

TEST(FlagSet, FromADeclaration) {
  struct Case {
    std::vector<std::string> args;
    std::string out, base;
    int64_t jobs;
    bool verify;
    std::vector<std::string> rest;
    std::string complaint;  // the first line written, when the parse fails
  };
  // Words may stand between flags: in the second row k and f are collected while --out, -jobs and
  // --verify still take effect. After "--" that ends, so "--out" in the third row is a word. There
  // "--base=" gives an empty text that wins over from-env, since the variable only supplies a
  // default. In rows with a complaint the expected values are fillers and are not compared.
  const Case cases[] = {
      {{}, "", "from-env", 16, false, {}, ""},
      {{"k", "--out", "d", "f", "-jobs=256", "--verify"}, "d", "from-env", 256, true, {"k", "f"}, ""},
      {{"--base=", "k", "--", "--out", "-f"}, "", "", 16, false, {"k", "--out", "-f"}, ""},
      {{"k", "--out="}, "", "", 0, false, {}, "invalid value \"\" for flag -out: empty value"},
      {{"--out", "", "k"}, "", "", 0, false, {}, "invalid value \"\" for flag -out: empty value"},
      {{"--jobs", "257"}, "", "", 0, false, {}, "invalid value \"257\" for flag -jobs: value out of range"},
      {{"--jobs", "99999999999"}, "", "", 0, false, {}, "invalid value \"99999999999\" for flag -jobs: value out of range"},
      {{"k", "--bogus"}, "", "", 0, false, {}, "flag provided but not defined: -bogus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "none" : c.args.back());
    // The variables are handed in as a map, so the rows do not depend on the environment of the
    // process running the test.
    FlagSet fs(kDeclaredCommand, MapEnv({{"TEST_FLAGS_BASE", "from-env"}}));
    std::ostringstream out;
    fs.SetOutput(&out);
    auto st = fs.ParseInterspersed(c.args);
    if (!c.complaint.empty()) {
      ASSERT_FALSE(st);
      // Only the start is compared, because the listing follows, and for a number above the
      // maximum a line naming that maximum comes first.
      EXPECT_TRUE(out.str().starts_with(c.complaint + "\n")) << out.str();
      continue;
    }
    ASSERT_TRUE(st) << out.str();
    EXPECT_EQ(fs.StringValue("out"), c.out);
    EXPECT_EQ(fs.StringValue("base"), c.base);
    EXPECT_EQ(fs.IntValue("jobs"), c.jobs);
    EXPECT_EQ(fs.BoolValue("verify"), c.verify);
    EXPECT_EQ(fs.Args(), c.rest);
  }
  // The maximum on a line of its own, then the listing, with the default
  // the variable gives, or the declared one.
  FlagSet fs(kDeclaredCommand);
  std::ostringstream out;
  fs.SetOutput(&out);
  ASSERT_FALSE(fs.Parse({"-jobs=1000"}));
  // The listing prints "string" and "int" rather than the declared value names DIR, N and URL. The
  // hidden option appears here as well; it is the synopsis that leaves it out.
  EXPECT_EQ(out.str(),
            "invalid value \"1000\" for flag -jobs: value out of range\n-jobs takes at most 256\n"
            "Usage of emit:\n"
            "  -base string\n    \tread here (default \"builtin\")\n"
            "  -jobs int\n    \tat once (default 16)\n"
            "  -old string\n    \tignored\n"
            "  -out string\n    \twrite here\n"
            "  -verify\n    \tcheck\n");
}

TEST(FlagSet, SynopsisFromTheDeclaration) {
  // Options keep their declared order here, unlike in the sorted listing. Optional ones are
  // bracketed and a switch has no value name.
  EXPECT_EQ(Synopsis(kDeclaredCommand), "[--out DIR] [--jobs N] [--base URL] [--verify] <key> <file>");
  // Required options, a run of alternatives, the arguments first.
  constexpr FlagSpec kGet[] = {
      {.name = "manifests", .value = "DIR"},
      {.name = "target", .value = "cdn|bunny", .shown = Shown::Either},
      {.name = "out", .value = "DIR", .shown = Shown::Either},
      {.name = "dest", .value = "DIR", .shown = Shown::Required},
  };
  constexpr ArgSpec kSha[] = {{"<sha>", ""}};
  // Neighbouring Either options are joined by a bar and, like Required ones, carry no brackets.
  // The command's own name is not part of the result.
  EXPECT_EQ(Synopsis({.name = "get", .options = kGet}), "[--manifests DIR] --target cdn|bunny | --out DIR --dest DIR");
  EXPECT_EQ(Synopsis({.name = "get", .options = kGet, .arguments = kSha, .arguments_first = true}),
            "<sha> [--manifests DIR] --target cdn|bunny | --out DIR --dest DIR");
  EXPECT_EQ(Synopsis({.name = "none", .arguments = kSha}), "<sha>");
}

// Long options: each case parses against --name (value), --tag (value) and
// --force (switch); `got` is what reached the store, `err` the failure.
TEST(LongOptions, InlineValueForms) {
  // The bool tells whether the argument had the form "--tag=...", and the text is what follows,
  // trimmed. A bare "--tag" gives false, which keeps it distinct from an inline value that is
  // empty. The "=" must come right after the name, so "--tags=x" does not match.
  EXPECT_EQ(InlineFlagValue("--tag= v1 ", "--tag"), (std::pair<std::string, bool>{"v1", true}));
  EXPECT_EQ(InlineFlagValue("--tag", "--tag"), (std::pair<std::string, bool>{"", false}));
  EXPECT_EQ(InlineFlagValue("--tags=x", "--tag"), (std::pair<std::string, bool>{"", false}));
  auto empty = RequireInlineFlagValue("--tag=\t", "--tag");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "--tag requires a value");
  // An argument for another option is no failure: success with false lets a caller try one name
  // after another.
  auto other = RequireInlineFlagValue("--x=1", "--tag");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->second);
}

TEST(LongOptions, FormsAndFaults) {
  static constexpr LongOption kOptions[] = {{"--name", true}, {"--tag", true}, {"--force", false}};
  struct Case {
    std::vector<std::string> args;
    LongOptionRules rules;
    std::string got, err;
  };
  const LongOptionRules plain{.command = "cmd", .usage = "usage: cmd [--name <n>]"};
  LongOptionRules masked = plain;
  // Hides what follows "=" in the message for an unknown dashed argument, so "--Name=s3cret" is
  // reported with "<set>". A plain word such as "word=s3cret" is still shown whole.
  masked.mask_unknown_value = true;
  LongOptionRules strict = plain;
  // Turns a missing value, or a separate one that is blank, into the usage line. A blank inline
  // value such as "--tag=  " keeps its own message.
  strict.blank_value_is_usage = true;
  LongOptionRules hooked = plain;
  // An empty answer asks for no special wording: for --name the parser falls back to "--name
  // requires a value".
  hooked.missing_value = [](std::string_view o) { return o == "--tag" ? "--tag needs a label" : ""; };
  // Takes at most one word; "-" is one, "-x" is not.
  LongOptionRules words = plain;
  // The count sits behind a shared_ptr so that the const call operator can raise it and copies of
  // these rules use the same one. It therefore carries over between rows: after "-" and "stray" it
  // stands at 2, and the next row with these rules is unaffected because "-x" is not passed here.
  // A row that needs a word accepted after that must bring its own count.
  words.positional = [n = std::make_shared<int>(0)](std::string w) -> Status {
    if ((*n)++ > 0) return Fail("second word " + w);
    return {};
  };
  LongOptionRules usageOnly = plain;
  usageOnly.unknown_is_usage = true;
  // A separate value is passed on as given and an inline one is trimmed: " a " keeps its blanks,
  // while "--tag= b " yields b. Where a row has both a stored text and an error, the options ahead
  // of the fault had already reached the store; nothing is taken back.
  const Case cases[] = {
      {{"--name", " a ", "--tag= b ", "--force"}, plain, "--name= a |--tag=b|--force=|", ""},
      {{"--name", "--force"}, plain, "--name=--force|", ""},  // a separate value is taken as given
      {{"--name=x=y"}, plain, "--name=x=y|", ""},
      {{"--name"}, plain, "", "--name requires a value"},
      {{"--tag=  "}, strict, "", "--tag requires a value"},
      {{"--tag"}, hooked, "", "--tag needs a label"},
      {{"--name"}, hooked, "", "--name requires a value"},
      {{"--name", " "}, strict, "", "usage: cmd [--name <n>]"},
      {{"--name"}, strict, "", "usage: cmd [--name <n>]"},
      {{"--force", "-h", "--bogus"}, plain, "--force=|", "usage: cmd [--name <n>]"},
      {{"--force=true"}, plain, "", "unknown cmd argument \"--force=true\""},
      {{"--Name=s3cret"}, masked, "", "unknown cmd argument \"--Name=<set>\""},
      {{"word=s3cret"}, masked, "", "unknown cmd argument \"word=s3cret\""},
      {{"--tag", "x", "stray"}, plain, "--tag=x|", "unknown cmd argument \"stray\""},
      {{"-", "--force", "stray"}, words, "--force=|", "second word stray"},
      {{"--force", "-x"}, words, "--force=|", "unknown cmd argument \"-x\""},
      {{"--force", "stray"}, usageOnly, "--force=|", "usage: cmd [--name <n>]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::string got;
    auto st = ParseLongOptions(c.args, kOptions, c.rules, [&got](std::string_view name, std::string value) {
      got += std::string(name) + "=" + value + "|";
      return Status{};
    });
    EXPECT_EQ(got, c.got);
    EXPECT_EQ(st ? std::string() : st.error().text(), c.err);
  }
  // A store that refuses a value ends the parse with its error.
  const std::vector<std::string> args = {"--name", "bad", "--force"};
  // The refusal of "bad" must end the parse before --force reaches the store; if it gets there,
  // ADD_FAILURE fails the test.
  auto st = ParseLongOptions(args, kOptions, plain, [](std::string_view, std::string value) -> Status {
    if (value == "bad") return Fail("bad name");
    ADD_FAILURE() << "parsing went on";
    return {};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "bad name");
}

}  // namespace
}  // namespace kilncraft::base
