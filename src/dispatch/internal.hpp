// The dispatcher's inner parts: the command registry (every builder and
// each of its subcommands, with its texts and the handler that runs it), the
// routing and the help texts. Only the dispatcher and its tests include this
// header.
#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "menu/menu.hpp"

namespace kilncraft::dispatch {

// What a handler gets: the legacy command the word chose (empty in the
// builders that parse their own words), the words after the subcommand and
// the writers.
struct Call {
  std::string_view Legacy;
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
  // Shown in the builder's help for an alias that runs a command of its own.
  std::string Description;
};

// A positional argument as the command's help lists it.
struct Argument {
  std::string Name;  // as the usage line writes it: "<artifact-key>", "[manifest-path]"
  std::string Help;
};

struct Subcommand {
  std::string Name;
  std::string Description;
  std::string Legacy;  // empty for depot, nwsync and assets
  std::string Usage;
  std::vector<std::string> Options;  // the option lines of its help
  std::vector<SubcommandAlias> Aliases;
  Handler Run;
  std::vector<Argument> Arguments;  // the positional arguments, in usage order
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
  std::optional<std::pair<const Subcommand*, std::string>> command(std::string_view word) const;
  // The subcommand names in table order.
  std::vector<std::string> subcommands() const;
};

// The constant builder table.
const std::vector<Builder>& builderTable();

// The builder a word names exactly, or null.
const Builder* find(std::string_view word);

// Runs the program with these arguments, writing to `w` and `e`; the exit
// code. A global command, else a builder and what follows it.
int run(const std::vector<std::string>& args, std::ostream& w, std::ostream& e);

// Runs a command of the legacy table (its name first); its error, if any,
// goes to `e`.
int runLegacy(const std::vector<std::string>& args, std::ostream& e);

// The builder list: one line per builder, name, bin and summary tab-separated.
void list(std::ostream& w);

void usage(std::ostream& w);
void builderHelp(std::ostream& w, const Builder& b);
void commandHelp(std::ostream& w, const Subcommand& s);

// The option lines of a subcommand's help: its Options, or for the builders
// that parse their own words the listing their flag set gives for "-h".
std::vector<std::string> optionLines(const Subcommand& s);

// The menu entries: every subcommand of every wired builder, in table order.
std::vector<menu::Item> menuItems();
// Shows the menu and runs the chosen command.
int runMenu(std::ostream& w, std::ostream& e, std::istream& r);

}  // namespace kilncraft::dispatch
