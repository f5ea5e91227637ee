/*
 * Calls the dispatcher's functions inside the test process and compares their exit codes and the
 * text they write to string streams, `w` standing for standard output and `e` for standard error.
 * The builder table is checked first, then the help rendered from it, then the routing done by
 * `run` and `runMenu`. For routing, `recordingTable` uses `withRunners` to copy the registry with
 * a recorder in place of each project command, and the test reads the `Routed` record after the
 * call. Calls that pass no table use the real registry. Cancellation is shared by the whole
 * process, so the test that requests it must reset it before the next menu runs.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <streambuf>

#include "app/commands.hpp"
#include "base/cancel.hpp"
#include "buildinfo/buildinfo.hpp"
#include "dispatch/internal.hpp"

namespace kilncraft::dispatch {
namespace {

// The total counts subcommands but not their aliases: "build-module" is missing from the module
// list although it is a valid word. The menu numbers its entries from the same table, so a new
// subcommand also changes the counts and numbers in the menu tests.
TEST(BuilderTable, BuildersAndSubcommandsInOrder) {
  const auto& table = builderTable();
  std::vector<std::string> names;
  size_t subcommands = 0;
  for (const auto& b : table) {
    names.push_back(b.Name);
    EXPECT_EQ(b.Bin, "kilncraft-" + b.Name);
    EXPECT_TRUE(b.Wired);
    subcommands += b.Subcommands.size();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"depot", "nwsync", "assets", "hak", "module", "topdata", "wiki"}));
  EXPECT_EQ(subcommands, 29u);
  EXPECT_EQ(find("module")->subcommands(),
            (std::vector<std::string>{"build", "extract", "validate", "compare", "manifest"}));
  // Lookup is case-sensitive and takes the short name, not the standalone one in `Bin`.
  EXPECT_EQ(find("Module"), nullptr);
  EXPECT_EQ(find("kilncraft-module"), nullptr);
}

// An alias resolves to the subcommand it belongs to, yet may run another legacy command: "module
// build-module" gives the subcommand "build" with the legacy command "build-module". "depot
// status" has neither legacy name nor runner, which marks a builder that parses its own words.
TEST(BuilderTable, CommandResolvesNamesAndAliases) {
  struct Case {
    std::string builder, word, subcommand, legacy;
  };
  const Case cases[] = {
      {"module", "build", "build", "build"},
      {"module", "build-module", "build", "build-module"},
      {"module", "manifest", "manifest", "apply-hak-manifest"},
      {"module", "apply-hak-manifest", "manifest", "apply-hak-manifest"},
      {"hak", "build", "build", "build-haks"},
      {"hak", "build-haks", "build", "build-haks"},
      {"topdata", "build-topdata", "build", "build-topdata"},
      {"topdata", "package", "package", "build-top-package"},
      {"topdata", "convert-topdata", "convert", "convert-topdata"},
      {"wiki", "deploy-wiki", "deploy", "deploy-wiki"},
      {"depot", "status", "status", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.builder + " " + c.word);
    auto hit = find(c.builder)->command(c.word);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->Sub->Name, c.subcommand);
    EXPECT_EQ(hit->Legacy, c.legacy);
    EXPECT_EQ(hit->Runner != nullptr, !c.legacy.empty());
  }
  EXPECT_FALSE(find("module")->command("Build").has_value());
  // "build-haks" is a valid alias, but of hak: a word is looked up within one builder, not across
  // the table.
  EXPECT_FALSE(find("module")->command("build-haks").has_value());
}

// The build information and the builder list are inserted from their own functions, since the
// first varies with the build and the second follows the table. The text around them is pinned
// word for word.
TEST(Help, UsageText) {
  std::ostringstream s;
  usage(s);
  std::ostringstream l;
  list(l);
  EXPECT_EQ(s.str(),
            "kilncraft — Duskhollow build/conversion/sync toolchain\n" + buildinfo::String() +
                "\n\nusage:\n"
                "  kilncraft <builder> [args]    dispatch to a builder\n"
                "  kilncraft-<builder> [args]    equivalent standalone binary\n\n"
                "builders:\n" +
                l.str() +
                "\nglobal commands:\n"
                "  help | -h         show this help\n"
                "  version | -V      show the build version\n"
                "  list              list builders (one per line: name<TAB>bin<TAB>summary)\n"
                "  config [args]     inspect/validate effective configuration\n"
                "  changelog [args]  generate the release changelog\n"
                "\n"
                "Builders read all inputs from the project tree (modbench.yaml + data/); no\n"
                "NWN install is required. A builder that one day needs NWN game data\n"
                "auto-detects the install; it never requires a hand-set path. See\n"
                "docs/consumer-contract.md.\n");
}

// The summaries line up two spaces after the longest name. "check-dupes" has 11 characters, so
// "compile" with 7 is followed by 6 spaces. A longer subcommand name would move each row.
TEST(Help, BuilderHelpPadsSubcommandNames) {
  std::ostringstream s;
  builderHelp(s, *find("assets"));
  EXPECT_EQ(s.str(),
            "kilncraft assets (kilncraft-assets) — compile/convert/upscale NWN assets + mdl/dupe integrity\n\n"
            "usage: kilncraft assets <subcommand> [args]   (or: kilncraft-assets <subcommand> [args])\n\n"
            "subcommands:\n"
            "  compile      compile ASCII .mdl models to binary in place\n"
            "  convert      convert textures to/from NWN DDS (flips vertically)\n"
            "  upscale      upscale textures through an installed backend\n"
            "  check-mdl    report uncompiled ASCII .mdl and model-name mismatches\n"
            "  fix-mdl      lowercase .mdl names and rewrite model identity to match\n"
            "  check-dupes  report runtime-name (basename) collisions across dirs\n"
            "  clean-dupes  delete clean-tree files whose basename collides with primary\n"
            "\nstatus: wired to migrated modbench logic. See docs/command-surface.md.\n");

  // The table holds no builder with `Wired` false, so this form of the help needs one made by
  // hand. It has no usage line and no subcommand list.
  Builder unwired{"x", "kilncraft-x", "nothing yet", {}, false};
  std::ostringstream u;
  builderHelp(u, unwired);
  EXPECT_EQ(u.str(),
            "kilncraft x (kilncraft-x) — nothing yet\n\n"
            "status: not wired — no migrated logic yet; fails closed (exit 70).\n"
            "See docs/command-surface.md.\n");
}

TEST(Help, CommandHelpWithOptions) {
  std::ostringstream s;
  commandHelp(s, *find("wiki")->command("build")->Sub);
  EXPECT_EQ(s.str(),
            "render wiki page drafts from compiled topdata\n\n"
            "usage: kilncraft wiki build [--force]\n\n"
            "options:\n"
            "  --force   rebuild drafts even when current\n");

  // What wiki deploy's --force and credential options do.
  std::ostringstream d;
  // Each line is matched from its indent to its newline, while the other options of the command
  // stay free to change.
  commandHelp(d, *find("wiki")->command("deploy")->Sub);
  for (const char* line : {"  --username/--password <value>    no longer supported (use --token)\n",
                           "  --force                          overwrite pages whose managed content was edited on the "
                           "forum\n"}) {
    EXPECT_NE(d.str().find(line), std::string::npos) << d.str();
  }
}

// Routing into the project commands, observed through a copy of the
// registry whose project commands record their call.
struct Routed {
  // The legacy command's name comes first, then the arguments that were left for it.
  std::vector<std::string> args;
  // Starts at the value that rows without a call expect, so this field alone cannot show that
  // nothing ran; `calls` does.
  app::logLevel level = app::logLevel::Normal;
  int calls = 0;
};

// The registry with every project command replaced by `run`.
Registry withRunners(const app::Handler& run) {
  // The changes go into a copy, so calls that rely on the default registry still find the real
  // commands.
  Registry r = registry();
  for (auto& g : r.Globals) g.Runner = run;
  for (auto& b : r.Builders) {
    for (auto& s : b.Subcommands) {
      // An empty runner stays empty. It is what marks the subcommands of depot, nwsync and assets
      // as parsing their own words, and filling it in would turn them into project commands.
      if (s.Runner) s.Runner = run;
      // Aliases can carry a runner of their own, as "build-module" does. If these were left alone,
      // a routing test using such a word would start the real command.
      for (auto& a : s.Aliases) {
        if (a.Runner) a.Runner = run;
      }
    }
  }
  return r;
}

Registry recordingTable(Routed* seen) {
  // Holds a plain pointer to the record, so the `Routed` object must outlive the registry built
  // here; the tests declare it first. The empty status it returns means success, which `run` turns
  // into exit code 0.
  return withRunners([seen](app::CommandContext ctx) -> base::Status {
    seen->args = ctx.Args;
    seen->level = ctx.Level;
    ++seen->calls;
    return {};
  });
}

TEST(Run, RoutesWordsToLegacyCommands) {
  using L = app::logLevel;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> legacy;
    L level;
  };
  // The leading words give way to the legacy name, and the level options are taken out wherever
  // they stand: "--hak x --debug --hak y" arrives as "--hak x --hak y" at level Debug. "--verbose"
  // followed by "--quiet" gives Quiet. Just the bare spelling counts, so "--quiet=true" is passed
  // on and the level stays Normal.
  const Case cases[] = {
      {{"module", "build"}, {"build"}, L::Normal},
      {{"module", "build-module"}, {"build-module"}, L::Normal},
      {{"module", "build", "--quiet", "--help"}, {"build", "--help"}, L::Quiet},
      {{"hak", "build-haks", "--plan-only"}, {"build-haks", "--plan-only"}, L::Normal},
      {{"hak", "build", "--hak", "x", "--debug", "--hak", "y"}, {"build-haks", "--hak", "x", "--hak", "y"}, L::Debug},
      {{"topdata", "validate", "--verbose", "--quiet"}, {"validate-topdata"}, L::Quiet},
      {{"changelog", "--output", "CHANGELOG.md"}, {"build-changelog", "--output", "CHANGELOG.md"}, L::Normal},
      {{"changelog"}, {"build-changelog"}, L::Normal},
      {{"config", "explain", "paths.build"}, {"config", "explain", "paths.build"}, L::Normal},
      {{"wiki", "deploy", "--dry-run", "--quiet=true"}, {"deploy-wiki", "--dry-run", "--quiet=true"}, L::Normal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    Routed seen;
    const Registry table = recordingTable(&seen);
    std::ostringstream w, e;
    EXPECT_EQ(run(c.args, w, e, table), 0);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.args, c.legacy);
    EXPECT_EQ(seen.level, c.level);
    // The recorder writes nothing, so empty streams show that the dispatcher adds no text of its
    // own around a command that succeeds.
    EXPECT_EQ(w.str(), "");
    EXPECT_EQ(e.str(), "");
  }
}

// Directly after the subcommand, "-h" is answered from the table and the runner is not called.
// Behind another option, as in "build --quiet --help" above, the help word is handed to the
// command as an ordinary argument.
TEST(Run, HelpWordMustFollowTheSubcommand) {
  Routed seen;
  const Registry table = recordingTable(&seen);
  std::ostringstream w, e;
  EXPECT_EQ(run({"module", "build", "-h"}, w, e, table), 0);
  EXPECT_EQ(seen.calls, 0);
  EXPECT_TRUE(w.str().starts_with("build the module and configured project outputs\n\nusage:")) << w.str();
}

// The message of the failed status is printed as it is with a newline added, with no program name
// before it and no usage after it, and the exit code is 1.
TEST(Run, FailedLegacyCommandPrintsOnlyItsError) {
  const Registry failing =
      withRunners([](app::CommandContext) -> base::Status { return base::Fail("hak group \"x\" not found"); });
  std::ostringstream w, e;
  EXPECT_EQ(run({"hak", "build"}, w, e, failing), 1);
  EXPECT_EQ(w.str(), "");
  EXPECT_EQ(e.str(), "hak group \"x\" not found\n");
}

TEST(Run, GlobalCommands) {
  std::ostringstream w, e;
  EXPECT_EQ(run({"-V"}, w, e), 0);
  EXPECT_EQ(w.str(), buildinfo::String() + "\n");
  std::ostringstream w2, e2;
  // A second pair of streams is used because the first already holds the version line.
  EXPECT_EQ(run({}, w2, e2), 64);
  EXPECT_TRUE(w2.str().starts_with("kilncraft — Duskhollow")) << w2.str();
  EXPECT_EQ(e2.str(), "");
}

// Indexes here are one less than the number shown to the user, so `items[17]` is the choice 18
// that the other menu tests type. Entries follow table order: a subcommand added to an early
// builder shifts all later numbers.
TEST(Menu, ItemsFollowTheTable) {
  auto items = menuItems();
  ASSERT_EQ(items.size(), 29u);
  EXPECT_EQ(items[0].Label, "depot status");
  EXPECT_EQ(items[5].Label, "nwsync emit");
  EXPECT_EQ(items[8].Label, "assets compile");
  EXPECT_EQ(items[15].Label, "hak build");
  EXPECT_EQ(items[17].Label, "module build");
  EXPECT_EQ(items[17].Args, (std::vector<std::string>{"module", "build"}));
  EXPECT_EQ(items[17].Usage, "kilncraft module build [--quiet|--verbose|--debug]");
  EXPECT_EQ(items[15].Options.size(), 6u);
  EXPECT_EQ(items[22].Label, "topdata validate");
  EXPECT_EQ(items[28].Label, "wiki deploy");
}

// The first input line is the selection and the second the arguments.
TEST(Menu, RunMenuRunsTheChoice) {
  struct Case {
    std::string input;
    int code;
    int calls;
    std::vector<std::string> args;
    app::logLevel level;
    std::string err;
  };
  using L = app::logLevel;
  // Both answers tolerate extra blanks: " 18 " selects 18, and "  --quiet   extra " becomes level
  // Quiet with the single argument "extra". Arguments that end without a newline are still
  // accepted. End of input at the selection leaves with 0, as "q" and "Q" do, and the "18" after
  // "Q" is not read as a choice. With 29 entries, 0 and 30 are the nearest numbers outside the
  // range.
  const Case cases[] = {
      {"18\n\n", 0, 1, {"build"}, L::Normal, ""},
      {"18\n--debug\n", 0, 1, {"build"}, L::Debug, ""},
      {" 18 \n  --quiet   extra \n", 0, 1, {"build", "extra"}, L::Quiet, ""},
      {"16\n--plan-only", 0, 1, {"build-haks", "--plan-only"}, L::Normal, ""},
      {"", 0, 0, {}, L::Normal, ""},
      {"q\n", 0, 0, {}, L::Normal, ""},
      {"Q\n18\n", 0, 0, {}, L::Normal, ""},
      {"abc\n", 64, 0, {}, L::Normal, "kilncraft: invalid selection \"abc\"\n"},
      {"0\n", 64, 0, {}, L::Normal, "kilncraft: invalid selection \"0\"\n"},
      {"30\n", 64, 0, {}, L::Normal, "kilncraft: invalid selection \"30\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Routed seen;
    const Registry table = recordingTable(&seen);
    std::istringstream r(c.input);
    std::ostringstream w, e;
    EXPECT_EQ(runMenu(w, e, r, table), c.code);
    EXPECT_EQ(seen.calls, c.calls);
    EXPECT_EQ(seen.args, c.args);
    EXPECT_EQ(seen.level, c.level);
    EXPECT_EQ(e.str(), c.err);
  }
}

// Input that ends as a read cut short by a signal does: `text`, then the
// run is cancelled with `sig` and the read finds nothing more.
class cancellingInput : public std::streambuf {
 public:
  cancellingInput(std::string text, int sig) : text_(std::move(text)), sig_(sig) {
    // The stream reads straight from `text_`, so the pointers are set after the member has its
    // final content. Copying or moving the object would leave them aimed at the old buffer.
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  // Called once the text is used up, or at the first read if it is empty. The cancel is requested
  // before end of file is reported, so the menu finds it already set when its read fails.
  int_type underflow() override {
    base::RequestCancel(sig_);
    return traits_type::eof();
  }

 private:
  std::string text_;
  int sig_;
};

// A signal at either prompt ends the menu with its exit code; no command
// starts and nothing is said here (the program says what stopped it).
TEST(Menu, StopAtAPromptRunsNothing) {
  // The third row ends without a newline, just like "16\n--plan-only" in the test above, which
  // does run. The pending cancel is the one difference, and it must keep half-typed arguments from
  // starting a command.
  const struct {
    std::string input;  // answered before the signal
    int sig;
    // 128 plus the signal number: SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143, SIGHUP
    // is 1 and gives 129.
    int code;
  } cases[] = {
      {"", SIGINT, 130},         // at the selection
      {"18\n", SIGTERM, 143},    // at the arguments
      {"18\n--de", SIGHUP, 129},  // in the middle of the arguments
      {"18\n", SIGINT, 130},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " " + std::to_string(c.sig));
    Routed seen;
    const Registry table = recordingTable(&seen);
    cancellingInput input(c.input, c.sig);
    std::istream r(&input);
    std::ostringstream w, e;
    EXPECT_EQ(runMenu(w, e, r, table), c.code);
    // Must follow each menu run. The request would otherwise still stand for the next row and for
    // later tests in this process.
    base::ResetCancelForTest();
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(e.str(), "");
  }
}

// No table is passed, so the real depot builder runs. Its complaint about the missing options and
// its code 64 come back through the menu unaltered, and the empty second line adds no argument.
TEST(Menu, DepotEntryReachesTheDepotBuilder) {
  std::istringstream r("1\n\n");
  std::ostringstream w, e;
  // depot status with no options reaches the depot builder unchanged.
  EXPECT_EQ(runMenu(w, e, r), 64);
  EXPECT_EQ(e.str(), "depot status: --out DIR or --target bunny|cdn is required: usage error\n");
}

}  // namespace
}  // namespace kilncraft::dispatch
