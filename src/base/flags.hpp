// Command-line flag sets with the platform's flag rules (errors are
// returned, never fatal): the subcommands of the depot, nwsync and assets
// builders each parse their own options with one, defined from the
// command's declaration, which also gives its synopsis and help.
//
//   constexpr base::FlagSpec kOptions[] = {
//       {.name = "target", .usage = "bunny|cdn", .value = "bunny|cdn", .shown = base::FlagSpec::Shown::Required},
//       {.name = "sample", .kind = base::FlagSpec::Kind::Int, .def = "3", .usage = "blobs to check", .value = "N"},
//   };
//   const base::CommandSpec kVerify{.name = "verify", .options = kOptions};
//   base::Synopsis(kVerify);   // "--target bunny|cdn [--sample N]"
//
//   base::FlagSet fs(kVerify);
//   fs.SetOutput(&err);
//   if (auto st = fs.Parse(args); !st) return 64;  // complaint and listing already on `err`
//   const std::string& target = fs.StringValue("target");
//   for (const auto& rest : fs.Args()) ...
//
// Rules: one or two leading dashes; "-f=v" or "-f v" (a value flag takes the
// next argument even when it starts with "-"); a bool flag only bare or as
// "-f=value"; parsing stops at the first argument that is not a flag ("-"
// alone is not one); "--" is consumed and stops. "-h", "-help" and "--help"
// (unless defined) ask for the listing. A failure writes its complaint
// ("flag provided but not defined: -x", "flag needs an argument: -x",
// "invalid value \"abc\" for flag -jobs: parse error") and then the listing
// to the output, and returns the complaint as the error; a help request
// writes only the listing and returns ErrHelp(). Nothing ends the process.
// A declared option may refuse an empty value ("invalid value \"\" for
// flag -out: empty value") or an integer above its maximum ("invalid value
// \"999\" for flag -jobs: value out of range", then "-jobs takes at most
// 256" on a line of its own).
//
// The project commands take long options instead, through ParseLongOptions:
//
//   const base::LongOption options[] = {{"--hak", true}, {"--plan-only", false}};
//   base::LongOptionRules rules{.command = "build-haks", .usage = "usage: build-haks [--hak <name> ...]"};
//   auto st = base::ParseLongOptions(args, options, rules, [&](std::string_view name, std::string value) {
//     ...; return base::Status{};
//   });
//
// Rules: "--name value" (the next argument, taken verbatim) or "--name=value"
// (trimmed of white space; an empty value fails with "--name requires a
// value"); a switch only bare; "-h" and "--help" fail with the usage text;
// a positional argument goes to rules.positional when the command takes
// any; any other argument fails with "unknown COMMAND argument %q". Arguments
// are handled in order, so the first fault found is the one reported.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/errors.hpp"

namespace kilncraft::base {

// The error Parse returns for "-h", "-help" or "--help" ("flag: help requested").
const Error& ErrHelp();

// One option of a command's declaration: the command's flag set defines it
// from here, and the command's synopsis and help are made from it.
struct FlagSpec {
  enum class Kind { String, Int, Bool };
  // How the synopsis shows the option: "[--out DIR]"; "--source DIR"; one
  // of a run of alternatives, "--target bunny|cdn | --out DIR"; not at all.
  enum class Shown { Optional, Required, Either, Hidden };
  std::string_view name;
  Kind kind = Kind::String;
  std::string_view def = {};    // the default as text ("16", "true"); empty: "", 0, false
  std::string_view usage = {};  // the help text
  std::string_view value = {};  // the value's name in the synopsis ("DIR", "N", "bunny|cdn")
  Shown shown = Shown::Optional;
  std::string_view env = {};    // a variable that, when set, gives the default instead
  bool nonempty = false;        // an empty value is refused
  int64_t max = std::numeric_limits<int64_t>::max();  // a larger integer is refused
};

// A positional argument as the synopsis and the help show it.
struct ArgSpec {
  std::string_view name;  // "<artifact-key>", "<dir>..."
  std::string_view help;
};

// A command's declared options and positional arguments, each in the order
// the synopsis shows them.
struct CommandSpec {
  std::string_view name;  // the flag set's name ("emit")
  std::span<const FlagSpec> options;
  std::span<const ArgSpec> arguments;
  bool arguments_first = false;  // the synopsis shows the arguments before the options
};

// The options and arguments part of a usage line, from the declaration:
// "[--as NAME] [--verify] <artifact-key> <file>".
std::string Synopsis(const CommandSpec& spec);

class FlagSet {
 public:
  explicit FlagSet(std::string name);
  // A set with the options `spec` declares; `env` gives the defaults that
  // come from variables.
  explicit FlagSet(const CommandSpec& spec, const EnvLookup& env = {});
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  const std::string& name() const { return name_; }
  // Where complaints and the listing go; null (the default) writes nothing.
  void SetOutput(std::ostream* out) { out_ = out; }

  // Defines a flag and returns its value, which holds `def` until Parse
  // sets it; the reference stays valid for the life of the set. `usage` is
  // the help text; a name in back quotes in it names the value in the
  // listing ("`DIR`"). Defining a name twice keeps the later definition.
  std::string& String(std::string_view name, std::string def, std::string_view usage);
  // Integer values are decimal with an optional sign, within 64 bits.
  int64_t& Int(std::string_view name, int64_t def, std::string_view usage);
  // Bool values: 1 t T TRUE true True 0 f F FALSE false False.
  bool& Bool(std::string_view name, bool def, std::string_view usage);

  // The value of declared option `name`, which must be of that kind.
  const std::string& StringValue(std::string_view name) const;
  int64_t IntValue(std::string_view name) const;
  bool BoolValue(std::string_view name) const;

  // Parses `args` (without the program or subcommand name).
  Status Parse(const std::vector<std::string>& args);
  // Parse for a command whose options and arguments come in any order: a
  // word that is not a flag is the next argument and parsing goes on after
  // it; "--" makes every word after it an argument. Args() holds them all.
  Status ParseInterspersed(const std::vector<std::string>& args);
  // Parse for a command that takes no argument after its flags: one left
  // over fails as "argument provided but not defined: %q" (complaint and
  // listing written like any other).
  Status ParseFlagsOnly(const std::vector<std::string>& args);
  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }
  // True when the last Parse set flag `name`.
  bool IsSet(std::string_view name) const;

  // Every flag sorted by name as "  -name type\n    \thelp (default v)\n".
  std::string Defaults() const;
  // "Usage of NAME:\n" (or "Usage:\n" for an unnamed set) and Defaults().
  std::string UsageText() const;

 private:
  using Kind = FlagSpec::Kind;
  struct Flag {
    std::string name;
    std::string usage;
    Kind kind;
    std::string def_text;  // the default as text
    std::string s;
    int64_t i = 0;
    bool b = false;
    bool nonempty = false;
    int64_t max = std::numeric_limits<int64_t>::max();
  };
  Flag& define(std::string_view name, std::string_view usage, Kind kind);
  // Declared flag `name` of kind `kind`; a missing one is a fault of the
  // program, which stops it.
  const Flag& declared(std::string_view name, Kind kind) const;
  // Sets `f` from the text `value`, or fails with the complaint (written
  // with the listing) when the value is refused.
  Status set(Flag& f, const std::string& value);
  // Writes `complaint` and the listing; returns it as the error.
  Status fail(std::string complaint);
  // Parses one flag from args[pos...]; advances `pos`. False: stop.
  Result<bool> parseOne(const std::vector<std::string>& args, size_t& pos);

  std::string name_;
  std::ostream* out_ = nullptr;
  std::deque<Flag> flags_;
  std::map<std::string, Flag*, std::less<>> formal_;
  std::map<std::string, bool, std::less<>> actual_;
  std::vector<std::string> rest_;
};

// One long option of a project command: its name with the dashes ("--hak"),
// whether it takes a value, and its line in the command's help, aligned
// (lines apart by "\n"; empty for an option another option's line shows,
// or one the help does not list).
struct LongOption {
  std::string_view name;
  bool takes_value = false;
  std::string_view help = {};
};

// The position of option `name` in `options` (options.size() when absent):
// a store callback tells the options apart by their place in the
// declaration instead of writing their names again.
size_t LongOptionIndex(std::span<const LongOption> options, std::string_view name);

// The help lines of `options`, in order.
std::vector<std::string> LongOptionHelp(std::span<const LongOption> options);
// "[--a] [--b <value>]": each option with a help line, in order.
std::string LongOptionSynopsis(std::span<const LongOption> options);

struct LongOptionRules {
  std::string command;  // names the command in "unknown %s argument %q"
  std::string usage;    // the error of "-h" and "--help"
  // An unknown "-name=value" argument shows its value as "<set>" (it may be
  // a mistyped secret option's).
  bool mask_unknown_value = false;
  // A separate value that is missing, or only white space, fails with the
  // usage text instead of "--name requires a value".
  bool blank_value_is_usage = false;
  // The error of a missing separate value, when not the usual one; empty
  // texts fall back to it.
  std::function<std::string(std::string_view option)> missing_value;
  // Takes the positional arguments: "-" and every argument that does not
  // begin with "-"; its error ends the parse. Unset, they are unknown.
  std::function<Status(std::string value)> positional;
  // An unknown argument fails with the usage text instead.
  bool unknown_is_usage = false;
  // The error of an unknown argument, when not one of the above.
  std::function<std::string(std::string_view arg)> unknown;
  // "-h" and "--help" are arguments like any other, not a help request.
  bool help_is_argument = false;
  // Only words beginning with "--" are options: the positional arguments
  // take every other word ("-h", "-x" too).
  bool single_dash_is_positional = false;
  // "--name=" gives the empty value instead of "--name requires a value".
  bool empty_inline_value = false;
};

// Stores one option: its name and value (empty for a switch); an error ends
// the parse with it.
using LongOptionStore = std::function<Status(std::string_view name, std::string value)>;

// Parses `args` (the words after the command name) against `options`.
Status ParseLongOptions(const std::vector<std::string>& args, std::span<const LongOption> options,
                        const LongOptionRules& rules, const LongOptionStore& store);

// "<option>=value": the value trimmed of white space, and whether the
// argument has that form.
std::pair<std::string, bool> InlineFlagValue(std::string_view arg, std::string_view option);
// InlineFlagValue that refuses an empty value with "%s requires a value".
Result<std::pair<std::string, bool>> RequireInlineFlagValue(std::string_view arg, std::string_view option);

}  // namespace kilncraft::base
