// The built program, run as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "buildinfo/buildinfo.hpp"
#include "dispatch/internal.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::dispatch {
namespace {

using testkit::Outcome;
using testkit::PtyProcess;
using testkit::RunOptions;

// The arguments leave out the program's own name, so `kc({})` is a bare start with no words at
// all.
Outcome kc(const std::vector<std::string>& args, const RunOptions& opts = {}) {
  return testkit::RunProgram(args, opts);
}

// Rendered in the test process by the same `usage` the program calls. It embeds the build
// information, so an exact match needs the test and the program to come from one build. The
// wording itself is pinned in the help tests of the dispatcher, not by comparing against this.
std::string usageText() {
  std::ostringstream s;
  usage(s);
  return s.str();
}

// `find` yields null for a name that is not in the table, and the result is dereferenced
// unchecked. Pass the exact short name, such as "hak", not "Hak" or "kilncraft-hak".
std::string helpOf(const std::string& builder) {
  std::ostringstream s;
  builderHelp(s, *find(builder));
  return s.str();
}

TEST(CLI, VersionSpellingsPrintOneLine) {
  for (const char* word : {"--version", "-V", "version"}) {
    SCOPED_TRACE(word);
    auto r = kc({word});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "kilncraft " + buildinfo::revision() + "\n");
    EXPECT_EQ(r.err, "");
  }
}

// Checking the first, fourth and last lines pins both the tab-separated format and the table order
// without repeating each summary.
TEST(CLI, ListPrintsSevenBuilders) {
  auto r = kc({"list"});
  EXPECT_EQ(r.code, 0);
  std::istringstream in(r.out);
  std::vector<std::string> lines;
  // `getline` drops the newline and reports no extra line after the last one, so the final newline
  // does not count as an eighth entry.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Fatal on purpose: a shorter list would make the index 6 below read past the end of the vector.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "depot\tkilncraft-depot\tcontent-addressed asset depot (disk/cdn/bunny)");
  EXPECT_EQ(lines[3], "hak\tkilncraft-hak\tpack ERF/HAK archives + hak manifests");
  EXPECT_EQ(lines[6], "wiki\tkilncraft-wiki\trender + deploy mechanical wiki pages");
}

// Standard output goes to a regular file here, so the text is read back from that file and not
// from `r.out`. Unlike the usage that follows a refused word, this one belongs on standard output,
// although the exit code is 64 as well.
TEST(CLI, NoArgumentsWithoutTerminalPrintsUsage) {
  testkit::TempDir dir;
  RunOptions opts;
  opts.stdoutPath = dir("usage.txt");
  auto r = kc({}, opts);
  EXPECT_EQ(r.code, 64);
  // The literal first line is checked besides the full comparison, because `usageText` comes from
  // the same function as the output: the comparison alone would also accept a text that is wrong
  // in both.
  const std::string text = testkit::Slurp(opts.stdoutPath);
  EXPECT_TRUE(text.starts_with("kilncraft — Duskhollow build/conversion/sync toolchain\n")) << text;
  EXPECT_EQ(text, usageText());

  // /dev/null is a character device but no terminal: still no menu, which
  // would have read the empty input and left with 0.
  opts.stdoutPath = "/dev/null";
  EXPECT_EQ(kc({}, opts).code, 64);
}

// How much help follows the message depends on how far the words resolved. "topdata frobnicate"
// names a builder, so that builder's help is printed. "Module" matches none, since names are
// case-sensitive, and "--quiet" in first place is read as a builder name too, so both get the
// whole usage.
TEST(CLI, UsageErrorsGoToStandardError) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"hak"}, "kilncraft hak: a subcommand is required\n\n" + helpOf("hak")},
      {{"Module", "build"}, "kilncraft: unknown builder \"Module\"\n\n" + usageText()},
      {{"topdata", "frobnicate"}, "kilncraft topdata: unknown subcommand \"frobnicate\"\n\n" + helpOf("topdata")},
      {{"--quiet"}, "kilncraft: unknown builder \"--quiet\"\n\n" + usageText()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto r = kc(c.args);
    EXPECT_EQ(r.code, 64);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(CLI, HelpRequestsGoToStandardOutput) {
  // Shared by the four spellings of the request below, which keeps them bound to one text.
  const std::string configHelp =
      "inspect/validate effective configuration\n\nusage: kilncraft config "
      "<validate|effective|inspect|explain|sources> ...\n\noptions:\n  config validate\n"
      "  config effective [--json|--yaml]\n  config inspect [<key>] [--json|--yaml]\n  config explain <key>\n"
      "  config sources\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"hak", "--help"}, helpOf("hak")},
      {{"depot", "help"}, helpOf("depot")},
      {{"nwsync", "-h"}, helpOf("nwsync")},
      {{"module", "build", "--help"},
       "build the module and configured project outputs\n\nusage: kilncraft module build [--quiet|--verbose|--debug]\n"
       "\noptions:\n  --quiet | --verbose | --debug   select output detail\n"},
      // The alias that runs a command of its own shows that command's help.
      {{"module", "build-module", "--help"},
       "build only the module archive (no HAK or topdata outputs)\n\n"
       "usage: kilncraft module build-module [--quiet|--verbose|--debug]\n"
       "\noptions:\n  --quiet | --verbose | --debug   select output detail\n"},
      // The converter's modes, and where each lists its options.
      {{"topdata", "convert", "--help"},
       "convert between 2DA and native JSON/module formats\n\n"
       "usage: kilncraft topdata convert <2da-to-json|2da-to-module|json-to-2da> ...\n\noptions:\n"
       "  2da-to-json <input.2da> <output.json>\n  2da-to-module [flags] <input.2da> [output.json]\n"
       "  json-to-2da <input.json> <output.2da>\n"
       "  2da-to-json|2da-to-module|json-to-2da --help   lists the options of that mode\n"},
      {{"help"}, usageText()},
      {{"help", "depot"}, helpOf("depot")},
      {{"-h", "wiki"}, helpOf("wiki")},
      // The global commands the usage lists answer as the builders do.
      {{"help", "config"}, configHelp},
      // "config" followed by a help word answers as "help config" does,
      // outside any project too.
      {{"config", "--help"}, configHelp},
      {{"config", "-h"}, configHelp},
      {{"config", "help"}, configHelp},
      {{"--help", "changelog"},
       "generate the release changelog\n\nusage: kilncraft changelog [--config <path>] [--output <path>] "
       "[--current-tag <tag>] [--previous-tag <tag>] [--api-base-url <url>] [--token <token>]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto r = kc(c.args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  // A subcommand of a builder that parses its own words answers as its flag
  // set does, on standard error with 64, with its arguments as well.
  // "help" there is a help request too, not an argument.
  for (const char* word : {"--help", "help"}) {
    // The variable is removed because a value inherited from the surrounding environment would
    // become the default of -base and show up in the listing, breaking the exact comparison.
    auto r = kc({"nwsync", "verify", word}, {.unsetEnv = {"NWSYNC_PULL_BASE"}});  // the default of -base
    EXPECT_EQ(r.code, 64);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "read a published manifest's blobs back through the pull zone and hash them\n\n"
              "usage: kilncraft nwsync verify [--base URL] [--sample N] [--jobs N] <manifest-sha1>\n\n"
              "arguments:\n  <manifest-sha1>  the SHA-1 of the published manifest\n\n"
              "options:\n  -base string\n    \tpull zone base URL to read through\n"
              "  -jobs int\n    \tblobs to fetch and hash at once (default 16)\n"
              "  -sample int\n    \tcheck this many random blobs instead of all of them\n");
  }
  auto r = kc({"nwsync", "emit", "help"});
  EXPECT_EQ(r.code, 64);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("explode one artifact into blobs plus its own NSYM manifest\n\n"
                                "usage: kilncraft nwsync emit [--as NAME] [--out DIR] [--jobs N] [--verify] "
                                "<artifact-key> <file>\n\narguments:\n"
                                "  <artifact-key>  the artifact's depot key, hak/<sha256>.hak: the SHA-256 of the "
                                "file names it\n"))
      << r.err;
}

// These builders get their words unparsed and their exit code becomes the program's. That is why a
// bare "depot" prints the depot's own usage, while a bare "hak" gets the dispatcher's "a
// subcommand is required" line.
TEST(CLI, OwnParsingBuildersReturnTheirCodes) {
  auto r = kc({"depot"});
  EXPECT_EQ(r.code, 64);
  EXPECT_TRUE(r.err.starts_with("usage:\n  depot status")) << r.err;
  r = kc({"assets", "Compile"});
  EXPECT_EQ(r.code, 64);
  EXPECT_TRUE(r.err.starts_with("assets: unknown subcommand \"Compile\"\n\nusage:\n")) << r.err;
  r = kc({"nwsync", "emit", "key"});
  EXPECT_EQ(r.code, 64);
  EXPECT_EQ(r.err, "nwsync emit: <artifact-key> and <file> are both required\n");
}

// The builders' standalone names: the build places them beside the program,
// and the program started under one, from any folder, runs as that builder.
// Any other name is the program itself.
TEST(CLI, StandaloneNamesRunTheirBuilder) {
  // Made absolute because a relative symlink target is resolved from the folder of the link, here
  // the temporary directory, and not from where the test runs.
  const std::filesystem::path program = std::filesystem::absolute(testkit::ProgramPath());
  for (const auto& b : builderTable()) {
    SCOPED_TRACE(b.Bin);
    auto r = testkit::Run({(program.parent_path() / b.Bin).string(), "--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, helpOf(b.Name));
    EXPECT_EQ(r.err, "");
  }
  testkit::TempDir dir;
  // The first two names match a builder's `Bin`. The last two do not: "kc" lacks the prefix, and
  // "kilncraft-nope" has it but names no builder, so the prefix alone must not be enough.
  for (const char* name : {"kilncraft-hak", "kilncraft-module", "kc", "kilncraft-nope"}) {
    std::filesystem::create_symlink(program, dir(name));
  }
  // The builder comes from the file name, so an empty argument list means a missing subcommand
  // here, not the general usage.
  auto r = testkit::Run({dir("kilncraft-hak")});
  EXPECT_EQ(r.code, 64);
  EXPECT_EQ(r.err, "kilncraft hak: a subcommand is required\n\n" + helpOf("hak"));
  r = testkit::Run({dir("kilncraft-module"), "build-module", "-h"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.out.starts_with("build only the module archive")) << r.out;
  // Under the other two names "list" has to act as the global command, which shows that the file
  // name was not taken for a builder.
  std::ostringstream listed;
  list(listed);
  for (const char* name : {"kc", "kilncraft-nope"}) {
    SCOPED_TRACE(name);
    r = testkit::Run({dir(name), "list"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, listed.str());
  }
}

// The menu, on a terminal.
TEST(CLI, MenuOnTerminalRunsTheChosenCommand) {
  // The pseudo-terminal is what brings up the menu. Each write waits for its prompt first, so an
  // answer cannot arrive before the question it is meant for.
  PtyProcess p({testkit::ProgramPath()});
  ASSERT_TRUE(p.readUntil("selection: ")) << p.output();
  const std::string& shown = p.output();
  EXPECT_TRUE(shown.starts_with("\033[1m\033[36mKilncraft\033[0m — pick a command:")) << shown;
  // One entry for each subcommand in the table, so this bound changes with it. Numbers are padded
  // to two columns inside the colour codes: 7 is looked for as " 7" and 12 as "12", each between
  // the cyan and reset sequences.
  for (int i = 1; i <= 29; ++i) {
    EXPECT_NE(shown.find(std::string("\033[36m") + (i < 10 ? " " : "") + std::to_string(i) + "\033[0m  \033[1m"),
              std::string::npos)
        << i;
  }
  EXPECT_EQ(shown.find("\033[36m30\033[0m"), std::string::npos);
  EXPECT_NE(shown.find("\033[1mmodule build  "), std::string::npos);
  // Entry 18 is "module build", at index 17 of the menu items. The Enter key sends a carriage
  // return, which the terminal turns into the newline that ends the read.
  p.write("18\r");
  ASSERT_TRUE(p.readUntil("arguments (press Enter to use defaults): ")) << p.output();
  EXPECT_NE(p.output().find("usage: kilncraft module build [--quiet|--verbose|--debug]"), std::string::npos);
  p.write("\r");
  // Exit 1 is the failure of the project command itself. A refused selection would give 64 and
  // leaving the menu 0, so this code shows that the choice was carried out.
  EXPECT_EQ(p.wait(), 1);
  // The chosen command runs: here, outside any project, it finds none.
  EXPECT_NE(p.output().find("could not find modbench.yaml"), std::string::npos) << p.output();
}

// Each answer needs a process of its own, because the menu asks once: a bad selection ends the
// program with 64 instead of prompting again, and "q" ends it with 0 before any arguments are
// asked for.
TEST(CLI, MenuInvalidSelectionAndQuit) {
  PtyProcess bad({testkit::ProgramPath()});
  ASSERT_TRUE(bad.readUntil("selection: "));
  bad.write("abc\r");
  EXPECT_EQ(bad.wait(), 64);
  EXPECT_NE(bad.output().find("kilncraft: invalid selection \"abc\""), std::string::npos) << bad.output();

  PtyProcess quit({testkit::ProgramPath()});
  ASSERT_TRUE(quit.readUntil("selection: "));
  quit.write("q\r");
  EXPECT_EQ(quit.wait(), 0);
}

}  // namespace
}  // namespace kilncraft::dispatch
