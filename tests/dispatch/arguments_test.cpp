// Every command's arguments against the registry: a word a command does not
// declare is refused before anything runs, its help lists what it declares,
// and each synopsis the help prints parses.
#include <gtest/gtest.h>

#include <sstream>

#include "base/text.hpp"
#include "dispatch/internal.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::dispatch {
namespace {

using testkit::Outcome;
using testkit::RunOptions;
using testkit::TempDir;

// Each word that selects a subcommand, with the legacy command it runs.
struct Selection {
  std::string builder;
  std::string word;
  std::string legacy;  // empty for the builders that parse their own words
};

std::vector<Selection> everySelection() {
  std::vector<Selection> out;
  for (const auto& b : builderTable()) {
    for (const auto& s : b.Subcommands) {
      out.push_back({b.Name, s.Name, s.Legacy});
      for (const auto& a : s.Aliases) out.push_back({b.Name, a.Name, a.Target.empty() ? s.Legacy : a.Target});
    }
  }
  return out;
}

// In an empty directory a command that ran would fail on the missing
// project instead: an exact error and no output show that nothing ran.
TEST(Arguments, AnUndeclaredArgumentIsRefusedBeforeAnythingRuns) {
  TempDir dir;
  const RunOptions opts{.dir = dir.path()};
  for (const auto& sel : everySelection()) {
    SCOPED_TRACE(sel.builder + " " + sel.word);
    const Outcome o = testkit::RunProgram({sel.builder, sel.word, "--bogus"}, opts);
    EXPECT_EQ(o.out, "");
    if (sel.legacy.empty()) {
      EXPECT_EQ(o.code, 64);
      EXPECT_TRUE(o.err.starts_with("flag provided but not defined: -bogus\n")) << o.err;
      // After a word, too: never taken as a path or a key.
      const Outcome late = testkit::RunProgram({sel.builder, sel.word, "x", "--bogus"}, opts);
      EXPECT_EQ(late.code, 64);
      EXPECT_EQ(late.out, "");
      EXPECT_NE(late.err.find(" not defined: "), std::string::npos) << late.err;
    } else if (sel.legacy == "convert-topdata") {
      EXPECT_EQ(o.code, 1);
      EXPECT_EQ(o.err, "unknown convert-topdata subcommand \"--bogus\"\n");
    } else {
      EXPECT_EQ(o.code, 1);
      EXPECT_EQ(o.err, "unknown " + sel.legacy + " argument \"--bogus\"\n");
    }
  }

  // The words after a subcommand's own options, and the global commands.
  const struct {
    std::vector<std::string> args;
    int code;
    std::string err;  // the whole error, or its first line for the flag sets
  } cases[] = {
      {{"module", "validate", "extra"}, 1, "unknown validate argument \"extra\"\n"},
      {{"module", "manifest", "a.json", "b.json"}, 1, "unknown apply-hak-manifest argument \"b.json\"\n"},
      {{"module", "extract", "core.hak", "--bogus"}, 1, "unknown extract argument \"--bogus\"\n"},
      {{"module", "build", "--quiet", "--help"}, 1, "usage: build [--quiet|--verbose|--debug]\n"},
      {{"topdata", "convert", "2da-to-json", "--bogus"}, 1, "unknown flag \"--bogus\"\n"},
      {{"depot", "status", "--out", "d", "leftover"}, 64, "argument provided but not defined: \"leftover\"\n"},
      {{"depot", "pull", "--dest", "d", "--target", "cdn", "x"}, 64, "argument provided but not defined: \"x\"\n"},
      {{"config", "--bogus"}, 1, "unknown config subcommand \"--bogus\"\n"},
      {{"config", "sources", "--bogus"}, 1, "usage: config sources\n"},
      {{"config", "effective", "--bogus"}, 1, "usage: config effective [--json|--yaml]\n"},
      {{"config", "inspect", "a", "b"}, 1, "usage: config inspect [<key>] [--json|--yaml]\n"},
      {{"config", "explain"}, 1, "usage: config explain <key>\n"},
      {{"changelog", "--bogus"}, 1, "unknown build-changelog argument \"--bogus\"\n"},
      {{"version", "--bogus"}, 64, "kilncraft version: unknown argument \"--bogus\"\n\nkilncraft — "},
      {{"-V", "x"}, 64, "kilncraft -V: unknown argument \"x\"\n\nkilncraft — "},
      {{"list", "--bogus"}, 64, "kilncraft list: unknown argument \"--bogus\"\n\nkilncraft — "},
      {{"help", "--bogus"}, 64, "kilncraft help: unknown argument \"--bogus\"\n\nkilncraft — "},
      {{"--help", "hak", "build"}, 64, "kilncraft --help: unknown argument \"build\"\n\nkilncraft — "},
      {{"help", "config", "validate"}, 64, "kilncraft help: unknown argument \"validate\"\n\nkilncraft — "},
      {{"assets", "check-dupes", "x", "--", "--bogus"}, 64, "assets check-dupes: no such dir: x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::JoinStrings(c.args, " "));
    const Outcome o = testkit::RunProgram(c.args, opts);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.starts_with(c.err)) << o.err;
    if (c.code == 1) {
      EXPECT_EQ(o.err, c.err);
    }
  }
}

// The words of a synopsis: brackets dropped, "a|b" choices and " | "
// alternatives split apart.
std::vector<std::string> synopsisWords(std::string_view synopsis) {
  std::vector<std::string> words;
  std::string w;
  for (char ch : synopsis) {
    if (ch == '[' || ch == ']' || ch == ' ' || ch == '|') {
      if (!w.empty()) words.push_back(std::move(w));
      w.clear();
      continue;
    }
    w += ch;
  }
  if (!w.empty()) words.push_back(std::move(w));
  return words;
}

TEST(Arguments, HelpListsEveryOptionAndArgumentOfTheSynopsis) {
  for (const auto& b : builderTable()) {
    for (const auto& s : b.Subcommands) {
      SCOPED_TRACE(b.Name + " " + s.Name);
      // The project commands answer on standard output with 0, the flag
      // sets of the others on standard error with 64.
      std::ostringstream w, e;
      const bool own = static_cast<bool>(b.Own);
      ASSERT_EQ(run({b.Name, s.Name, "--help"}, w, e), own ? 64 : 0);
      EXPECT_EQ((own ? w : e).str(), "");
      const std::string help = (own ? e : w).str();
      const std::string usageLine = "\nusage: " + s.Usage + "\n";
      ASSERT_NE(help.find(usageLine), std::string::npos) << help;
      // What the help says beyond the usage line.
      const std::string rest = help.substr(help.find(usageLine) + usageLine.size());
      const std::string prefix = "kilncraft " + b.Name + " " + s.Name;
      for (const auto& word : synopsisWords(std::string_view(s.Usage).substr(prefix.size()))) {
        if (word.starts_with("--")) {
          // "--out" in a long-option line, "-out" in a flag set's listing.
          EXPECT_NE(rest.find(word.substr(1)), std::string::npos) << word << "\n" << help;
        } else if (word.starts_with("<") || word.find('-') != std::string::npos) {
          // A word of a "<a|b|c>" choice loses its bracket.
          std::string w = word;
          if (w.starts_with("<") != w.ends_with(">")) w = w.starts_with("<") ? w.substr(1) : w.substr(0, w.size() - 1);
          EXPECT_NE(rest.find(w), std::string::npos) << w << "\n" << help;
        }
      }
    }
  }
}

// Placeholder values for the words of a synopsis. Remote choices take
// bunny, which without its settings fails before any connection.
std::vector<std::string> placeholders(std::string_view synopsis, const std::string& dir) {
  // Of " | " alternatives the first is taken.
  if (const size_t bar = synopsis.find(" | "); bar != std::string_view::npos) synopsis = synopsis.substr(0, bar);
  std::vector<std::string> out;
  std::string shown(synopsis);
  for (const std::string_view choice : {"bunny|cdn", "cdn|bunny"}) {
    if (const size_t at = shown.find(choice); at != std::string::npos) shown.replace(at, choice.size(), "bunny");
  }
  std::istringstream words(shown);
  std::string w;
  while (words >> w) {
    std::string bare;
    for (char ch : w) {
      if (ch != '[' && ch != ']') bare += ch;
    }
    if (bare.empty() || bare == "..." || bare == "options" || bare == "flags") continue;
    if (const size_t bar = bare.find('|'); bar != std::string::npos) bare = bare.substr(0, bar);
    if (bare.ends_with("...")) bare.resize(bare.size() - 3);
    if (bare == "DIR" || bare == "INSTALL" || bare == "<dir>" || bare == "<path>" || bare == "<primary>" ||
        bare == "<clean>" || bare == "<dest>") {
      out.push_back(dir);
    } else if (bare == "N") {
      out.push_back("1");
    } else if (bare == "<sha>") {
      out.push_back(std::string(64, '0'));
    } else if (bare == "<manifest-sha1>") {
      out.push_back(std::string(40, '0'));
    } else if (bare.starts_with("<") && bare.ends_with(">")) {
      out.push_back(bare.substr(1, bare.size() - 2));
    } else {
      out.push_back(bare);
    }
  }
  return out;
}

// Usage faults of every parser the commands use.
bool isUsageFault(const std::string& err) {
  for (const char* marker : {"unknown ", "usage", "Usage of", "not defined", "needs an argument", "requires a value",
                             "are both required", "is required", "exactly one", "at least one", "does not accept"}) {
    if (err.find(marker) != std::string::npos) return true;
  }
  return false;
}

TEST(Arguments, EverySynopsisParses) {
  TempDir dir;
  dir.Write("x/readme.txt", "placeholder\n");
  RunOptions opts{.dir = dir.path(),
                  .setEnv = {{"NWSYNC_PULL_BASE", "http://127.0.0.1:1"},
                             {"DEPOT_CDN_BASE", "http://127.0.0.1:1"},
                             {"BUNNY_CDN_BASE", "http://127.0.0.1:1"}},
                  .unsetEnv = {"BUNNY_STORAGE_HOST", "BUNNY_STORAGE_ZONE", "BUNNY_STORAGE_PASSWORD",
                               "NWSYNC_STORAGE_ZONE", "NWSYNC_STORAGE_PASSWORD", "DEPOT_DIR"}};
  for (const auto& b : builderTable()) {
    for (const auto& s : b.Subcommands) {
      const std::string prefix = "kilncraft " + b.Name + " " + s.Name;
      // A synopsis that ends in "..." after a choice of forms stands for
      // the forms its option lines give.
      std::vector<std::string> forms = {s.Usage.substr(prefix.size())};
      if (s.Usage.ends_with("> ...")) forms = s.Options;
      for (const auto& form : forms) {
        SCOPED_TRACE(prefix + " " + form);
        std::vector<std::string> args = {b.Name, s.Name};
        for (auto& w : placeholders(form, dir("x"))) args.push_back(std::move(w));
        const Outcome o = testkit::RunProgram(args, opts);
        EXPECT_FALSE(isUsageFault(o.err)) << base::JoinStrings(args, " ") << "\n" << o.err;
      }
    }
  }
}

}  // namespace
}  // namespace kilncraft::dispatch
