/*
 * Turns a command line into the run of one command and its exit code. Main first maps the
 * program's own name to a builder word, then opens the menu when there are no words and a terminal
 * is attached, and otherwise calls run. There help, version and list are answered directly, the
 * global commands are tried next, and what is left goes to runBuilder. The help texts are put
 * together from the registry's entries.
 */
#include "dispatch/dispatch.hpp"

#include <algorithm>
#include <iostream>

#include "app/app.hpp"
#include "base/cancel.hpp"
#include "base/format.hpp"
#include "buildinfo/buildinfo.hpp"
#include "console/tty.hpp"
#include "dispatch/internal.hpp"

namespace kilncraft::dispatch {

namespace {

// Does not match "-help", which runBuilder tests for separately when a builder parses its own
// arguments.
bool isHelpWord(std::string_view s) { return s == "-h" || s == "help" || s == "--help"; }

void globalHelp(std::ostream& w, const GlobalCommand& g) { writeHelp(w, g.Description, g.Usage, {}, g.Options); }

// Runs builder `word` with the arguments after it.
int runBuilder(const Registry& r, std::string_view word, const std::vector<std::string>& rest, std::ostream& w,
               std::ostream& e) {
  // The tests run in a fixed order: known builder, help request, wired or not, subcommand. Help
  // comes before the Wired test, so a builder that is not wired can still describe itself.
  const Builder* b = r.find(word);
  if (b == nullptr) {
    e << base::Sprintf("kilncraft: unknown builder %q\n\n", word);
    usage(e);
    return 64;
  }
  if (!rest.empty() && isHelpWord(rest.front())) {
    builderHelp(w, *b);
    return 0;
  }
  if (!b->Wired) {
    // The numbered verbs pick an argument by position, 1 for Name and 2 for Bin.
    e << base::Sprintf(
        "kilncraft %[1]s: not wired yet.\n\nThe %[2]s builder has no migrated logic in this tree yet, so it fails "
        "closed\n(exit 70) rather than producing a fake artifact. See docs/command-surface.md.\n",
        b->Name, b->Bin);
    return 70;
  }
  // An absent first word and an unknown one both leave hit empty. A builder with Own then gets the
  // whole of rest, first word included, and decides for itself; for the others it is an error with
  // the builder's help on e.
  auto hit = rest.empty() ? std::nullopt : b->command(rest.front());
  if (!hit) {
    if (b->Own) return b->Own(rest, w, e);
    if (rest.empty()) {
      e << base::Sprintf("kilncraft %s: a subcommand is required\n\n", b->Name);
    } else {
      e << base::Sprintf("kilncraft %s: unknown subcommand %q\n\n", b->Name, rest.front());
    }
    builderHelp(e, *b);
    return 64;
  }
  // There is a first word to drop here, because an empty rest never gives a hit.
  const std::vector<std::string> args(rest.begin() + 1, rest.end());
  // Every subcommand's help comes from the registry. The own-parsing
  // builders keep their flag sets' answer to a help request, "help" too:
  // on standard error, exit 64.
  if (!args.empty() && (isHelpWord(args.front()) || (b->Own && args.front() == "-help"))) {
    routeHelp(b->Own ? e : w, *hit);
    return b->Own ? 64 : 0;
  }
  if (hit->Runner != nullptr) {
    // The runner gets the route's Legacy word where the typed subcommand stood, followed by the
    // user's arguments.
    std::vector<std::string> words{hit->Legacy};
    words.insert(words.end(), args.begin(), args.end());
    return runLegacy(*hit->Runner, words, e);
  }
  return hit->Sub->Run(Call{args, w, e});
}

}  // namespace

// Runs a handler and passes its code on. An error adds its text on e but does not change the code.
int runLegacy(const app::Handler& runner, const std::vector<std::string>& args, std::ostream& e) {
  app::RunResult r = app::Run(runner, args);
  // Whatever the command wrote to standard output comes before its error.
  std::cout.flush();
  if (r.Err) e << r.Err->text() << '\n';
  return r.Code;
}

// Lets a program named after a builder act as that builder. For a builder with Name x and Bin
// kilncraft-x, the program /usr/bin/kilncraft-x with the argument a gives the words x a. Just the
// part after the last slash is compared, and a name that matches no Bin leaves the arguments as
// they are.
std::vector<std::string> programWords(std::string_view program, const std::vector<std::string>& args,
                                      const Registry& r) {
  const size_t slash = program.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? program : program.substr(slash + 1);
  for (const auto& b : r.Builders) {
    if (b.Bin != name) continue;
    std::vector<std::string> words{b.Name};
    words.insert(words.end(), args.begin(), args.end());
    return words;
  }
  return args;
}

int Main(std::string_view program, const std::vector<std::string>& args) {
  const std::vector<std::string> words = programWords(program, args);
  int code = 0;
  // Words is empty only when there is no argument and the program name is no builder's. Without a
  // terminal run gets the empty list and prints the usage with 64, so a script is not left waiting
  // at a menu.
  if (words.empty() && console::isInteractiveTTY(std::cout)) {
    code = runMenu(std::cout, std::cerr, std::cin);
  } else {
    code = run(words, std::cout, std::cerr);
  }
  std::cout.flush();
  std::cerr.flush();
  return code;
}

int run(const std::vector<std::string>& args, std::ostream& w, std::ostream& e, const Registry& r) {
  if (args.empty()) {
    usage(w);
    return 64;
  }
  const std::string& first = args.front();
  const bool version = first == "version" || first == "-V" || first == "--version";
  if (isHelpWord(first) || version || first == "list") {
    // "help <builder>" is that builder's help; any other word after a
    // global command is a usage error.
    const Builder* b = isHelpWord(first) && args.size() > 1 ? r.find(args[1]) : nullptr;
    const GlobalCommand* g = isHelpWord(first) && args.size() > 1 ? r.global(args[1]) : nullptr;
    // Undeclared is the index of the first word too many: 2 when the word after help names a
    // builder or global command, else 1. So "help x y" with a known x complains about y, and
    // "version y" does so at index 1.
    if (const size_t undeclared = b != nullptr || g != nullptr ? 2 : 1; args.size() > undeclared) {
      e << base::Sprintf("kilncraft %s: unknown argument %q\n\n", first, args[undeclared]);
      usage(e);
      return 64;
    }
    if (b != nullptr) {
      builderHelp(w, *b);
    } else if (g != nullptr) {
      globalHelp(w, *g);
    } else if (version) {
      w << buildinfo::String() << '\n';
    } else if (first == "list") {
      list(w);
    } else {
      usage(w);
    }
    return 0;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // Global commands are tried before builders, so one that shared a builder's name would hide that
  // builder.
  for (const auto& g : r.Globals) {
    if (g.Name != first) continue;
    // A command without AnswersHelp has the help word passed on to its runner like any other
    // argument.
    if (g.AnswersHelp && !rest.empty() && isHelpWord(rest.front())) {
      globalHelp(w, g);
      return 0;
    }
    // Makes the same shape runBuilder gives its runners: the Legacy word, then the user's words.
    rest.insert(rest.begin(), g.Legacy);
    return runLegacy(g.Runner, rest, e);
  }
  return runBuilder(r, first, rest, w, e);
}

// Writes one line per builder with tabs between the three fields. The usage text spells out this
// format, so the two have to change together.
void list(std::ostream& w) {
  std::string out;
  for (const auto& b : builderTable()) out += base::Sprintf("%s\t%s\t%s\n", b.Name, b.Bin, b.Summary);
  w << out;
}

void usage(std::ostream& w) {
  std::string out = "kilncraft — Duskhollow build/conversion/sync toolchain\n";
  out += buildinfo::String() + "\n\n";
  out += "usage:\n";
  out += "  kilncraft <builder> [args]    dispatch to a builder\n";
  out += "  kilncraft-<builder> [args]    equivalent standalone binary\n\n";
  out += "builders:\n";
  // Written out before list runs, because list puts its lines straight into w and they belong
  // under this heading.
  w << out;
  list(w);
  w << "\n"
       "global commands:\n"
       "  help | -h         show this help\n"
       "  version | -V      show the build version\n"
       "  list              list builders (one per line: name<TAB>bin<TAB>summary)\n"
       "  config [args]     inspect/validate effective configuration\n"
       "  changelog [args]  generate the release changelog\n"
       "\n"
       "Builders read all inputs from the project tree (modbench.yaml + data/); no\n"
       "NWN install is required. A builder that one day needs NWN game data\n"
       "auto-detects the install; it never requires a hand-set path. See\n"
       "docs/consumer-contract.md.\n";
}

// A builder that is not wired gets a short status instead of a subcommand table, with the same
// exit code named that runBuilder returns for it.
void builderHelp(std::ostream& w, const Builder& b) {
  std::string out = base::Sprintf("kilncraft %s (%s) — %s\n\n", b.Name, b.Bin, b.Summary);
  if (!b.Wired) {
    out += "status: not wired — no migrated logic yet; fails closed (exit 70).\n";
    out += "See docs/command-surface.md.\n";
    w << out;
    return;
  }
  out += base::Sprintf("usage: kilncraft %s <subcommand> [args]   (or: %s <subcommand> [args])\n\n", b.Name, b.Bin);
  out += "subcommands:\n";
  int width = 0;
  // The longest subcommand name sets the column that %-*s pads to: with the names get and status
  // the width is 6, and get is followed by three more spaces.
  for (const auto& s : b.Subcommands) width = std::max(width, static_cast<int>(s.Name.size()));
  for (const auto& s : b.Subcommands) out += base::Sprintf("  %-*s  %s\n", width, s.Name, s.Description);
  std::string also;
  for (const auto& s : b.Subcommands) {
    for (const auto& a : s.Aliases) {
      // An alias without a description is left out, and the heading below appears only if some
      // alias has one.
      if (!a.Description.empty()) also += base::Sprintf("  %-*s  %s\n", width, a.Name, a.Description);
    }
  }
  if (!also.empty()) out += "\nalso:\n" + also;
  out += "\nstatus: wired to migrated modbench logic. See docs/command-surface.md.\n";
  w << out;
}

// The layout shared by command, alias and global help. The description is printed in every case
// and the other parts only when they are not empty, so no heading stands alone.
void writeHelp(std::ostream& w, const std::string& description, const std::string& usage,
               const std::vector<Argument>& arguments, const std::vector<std::string>& options) {
  std::string out = description + "\n";
  if (!usage.empty()) out += base::Sprintf("\nusage: %s\n", usage);
  if (!arguments.empty()) {
    out += "\narguments:\n";
    size_t width = 0;
    for (const auto& a : arguments) width = std::max(width, a.Name.size());
    for (const auto& a : arguments) out += base::Sprintf("  %-*s  %s\n", static_cast<int>(width), a.Name, a.Help);
  }
  if (!options.empty()) {
    out += "\noptions:\n";
    for (const auto& o : options) out += base::Sprintf("  %s\n", o);
  }
  w << out;
}

void commandHelp(std::ostream& w, const Subcommand& s) { writeHelp(w, s.Description, s.Usage, s.Arguments, s.Options); }

void routeHelp(std::ostream& w, const Route& route) {
  if (route.Alias == nullptr) {
    commandHelp(w, *route.Sub);
    return;
  }
  // An alias brings its own description and usage but takes arguments and options from the
  // subcommand behind it.
  writeHelp(w, route.Alias->Description, route.Alias->Usage, route.Sub->Arguments, route.Sub->Options);
}

// Leaves out builders that are not wired, since choosing one could only end in exit code 70. The
// names go in joined by a space as well as in the form of two separate words.
std::vector<menu::Item> menuItems() {
  std::vector<menu::Item> items;
  for (const auto& b : builderTable()) {
    if (!b.Wired) continue;
    for (const auto& name : b.subcommands()) {
      auto hit = b.command(name);
      if (!hit) continue;
      const Subcommand& s = *hit->Sub;
      items.push_back({b.Name + " " + s.Name, s.Description, {b.Name, s.Name}, s.Usage, s.Options});
    }
  }
  return items;
}

// Ends in one of four ways, tested in this order: a cancelled prompt gives the signal's code, a
// failed selection 64, no choice 0, and a choice the code of its run.
int runMenu(std::ostream& w, std::ostream& e, std::istream& in, const Registry& r) {
  auto chosen = menu::Select(w, in, menuItems());
  // A stop at a prompt ends the run with the signal's code; the program
  // says what stopped it.
  if (base::Cancelled()) return base::CancelExitCode();
  if (!chosen) {
    e << "kilncraft: " << chosen.error().text() << '\n';
    return 64;
  }
  if (!chosen->has_value()) return 0;
  // Chosen words take the same path as typed ones, so a command behaves alike from the menu and
  // from the command line.
  return run(**chosen, w, e, r);
}

}  // namespace kilncraft::dispatch
