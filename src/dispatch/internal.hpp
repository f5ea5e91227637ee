// The dispatcher's inner parts: the builder table, the routing and the help
// texts. Only the dispatcher and its tests include this header.
#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "menu/menu.hpp"

namespace kilncraft::dispatch {

struct SubcommandAlias {
  std::string Name;
  std::string Target;  // the legacy command; empty means the subcommand's own
};

struct Subcommand {
  std::string Name;
  std::string Description;
  std::string Legacy;  // empty for depot, nwsync and assets
  std::string Usage;
  std::vector<std::string> Options;
  std::vector<SubcommandAlias> Aliases;
};

struct Builder {
  std::string Name;
  std::string Bin;
  std::string Summary;
  std::vector<Subcommand> Subcommands;
  bool Wired = true;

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

// The builder list: one line per builder, name, bin and summary tab-separated.
void list(std::ostream& w);

void usage(std::ostream& w);
void builderHelp(std::ostream& w, const Builder& b);
void commandHelp(std::ostream& w, const Subcommand& s);

// The menu entries: every subcommand of every wired builder, in table order.
std::vector<menu::Item> menuItems();
// Shows the menu and runs the chosen command.
int runMenu(std::ostream& w, std::ostream& e, std::istream& r);

}  // namespace kilncraft::dispatch
