// The dispatcher's inner parts: the command registry (every builder and
// each of its subcommands, with its texts and the handler that runs it; the
// project commands also under their legacy names), the routing and the help
// texts. Only the dispatcher and tests include this header.
#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "menu/menu.hpp"

namespace kilncraft::dispatch {

// What a handler of the builders that parse their own words gets: the words
// after the subcommand and the writers.
struct Call {
  const std::vector<std::string>& Args;
  std::ostream& Out;
  std::ostream& Err;
};

// Runs one subcommand; the exit code.
using Handler = std::function<int(const Call&)>;

// Runs a builder on all its words (the subcommand first), the way the
// builders that parse their own words answer a missing or unknown
// subcommand: with their own usage text.
using OwnRunner = std::function<int(const std::vector<std::string>& words, std::ostream& out, std::ostream& err)>;

struct SubcommandAlias {
  std::string Name;
  std::string Target;  // the legacy command; empty means the subcommand's own
  // Shown in the builder's help for an alias that runs a command of its own,
  // and with Usage as its own help.
  std::string Description;
  app::Handler Runner;  // the project command Target names; set exactly when Target is
  std::string Usage;
};

// A positional argument as the command's help lists it.
struct Argument {
  std::string Name;  // as the usage line writes it: "<artifact-key>", "[manifest-path]"
  std::string Help;
};

// A subcommand runs either a project command (Legacy and Runner: app::Run
// hands it the legacy name and the words after the subcommand) or, in the
// builders that parse their own words, Run.
struct Subcommand {
  std::string Name;
  std::string Description;
  std::string Legacy;  // empty for depot, nwsync and assets
  std::string Usage;
  // The option lines of its help; for the builders that parse their own
  // words, their flag set's listing. Both made from the declaration where
  // there is one.
  std::vector<std::string> Options;
  std::vector<SubcommandAlias> Aliases;
  Handler Run;
  std::vector<Argument> Arguments;  // the positional arguments, in usage order
  app::Handler Runner;
};

// What a word selects: the subcommand, and the legacy name and project
// command it runs (an alias may name another), or the subcommand's Run.
struct Route {
  const Subcommand* Sub = nullptr;
  std::string Legacy;
  const app::Handler* Runner = nullptr;
  // The alias the word named when that alias runs a command of its own.
  const SubcommandAlias* Alias = nullptr;
};

// A global command that runs a project command: "config" and "changelog".
struct GlobalCommand {
  std::string Name;
  std::string Legacy;
  app::Handler Runner;
  // What "help <name>" shows, as a subcommand's help does.
  std::string Description;
  std::string Usage;
  std::vector<std::string> Options;
  // Whether a help word right after the name shows that help too (else the
  // command's own parser answers it).
  bool AnswersHelp = false;
};

struct Builder {
  std::string Name;
  std::string Bin;
  std::string Summary;
  std::vector<Subcommand> Subcommands;
  bool Wired = true;
  // Set for the builders that parse their own words (help words after the
  // subcommand included): it answers a missing or unknown subcommand.
  OwnRunner Own;

  // The subcommand a word selects (by name, then by alias, in table order),
  // with the legacy command to run.
  std::optional<Route> command(std::string_view word) const;
  // The subcommand names in table order.
  std::vector<std::string> subcommands() const;
};

// The command registry: the builders and the global commands that run a
// project command.
struct Registry {
  std::vector<Builder> Builders;
  std::vector<GlobalCommand> Globals;

  // The builder a word names exactly, or null.
  const Builder* find(std::string_view word) const;
  // The global command a word names exactly, or null.
  const GlobalCommand* global(std::string_view word) const;
};

// The constant registry, and its builders.
const Registry& registry();
const std::vector<Builder>& builderTable();

// The builder a word names exactly in the constant registry, or null.
const Builder* find(std::string_view word);

// The project command a legacy name ("build-haks", "config") runs, or null.
const app::Handler* legacyRunner(std::string_view legacy, const Registry& r = registry());

// The words the program runs, given the name it was started under (argv[0])
// and the arguments after it: started as a builder's standalone name
// ("kilncraft-hak", any directory), that builder's name comes first.
std::vector<std::string> programWords(std::string_view program, const std::vector<std::string>& args,
                                      const Registry& r = registry());

// Runs the program with these arguments, writing to `w` and `e`; the exit
// code. A global command, else a builder and what follows it.
int run(const std::vector<std::string>& args, std::ostream& w, std::ostream& e, const Registry& r = registry());

// Runs project command `runner` as legacy command args[0] with the
// arguments after it; its error, if any, goes to `e`.
int runLegacy(const app::Handler& runner, const std::vector<std::string>& args, std::ostream& e);

// The builder list: one line per builder, name, bin and summary tab-separated.
void list(std::ostream& w);

void usage(std::ostream& w);
void builderHelp(std::ostream& w, const Builder& b);
void commandHelp(std::ostream& w, const Subcommand& s);
// The help of what a word selected: the subcommand's, or that of the alias
// that runs a command of its own.
void routeHelp(std::ostream& w, const Route& route);
// A command's help: its description, then its usage line, arguments and
// option lines where it has them. Subcommands and global commands share it.
void writeHelp(std::ostream& w, const std::string& description, const std::string& usage,
               const std::vector<Argument>& arguments, const std::vector<std::string>& options);

// The menu entries: every subcommand of every wired builder, in table order.
std::vector<menu::Item> menuItems();
// Shows the menu and runs the chosen command. A run cancelled (INT, TERM,
// HUP) by the time the menu has its answers starts no command and gives
// the signal's exit code (base::CancelExitCode).
int runMenu(std::ostream& w, std::ostream& e, std::istream& in, const Registry& r = registry());

}  // namespace kilncraft::dispatch
