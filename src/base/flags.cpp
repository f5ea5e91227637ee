/*
 * Parses command lines in two independent ways and makes the usage texts that go with them. In a
 * FlagSet, define appends each flag to flags_ and indexes it by name in formal_; the parse methods
 * feed words to parseOne, which writes values into those flags and marks them in actual_, and the
 * remaining words land in rest_. Flags must therefore be defined before parsing and their values
 * read after it. ParseLongOptions keeps no state: it walks the words against the caller's table
 * and hands each option to a store callback.
 */
#include "base/flags.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/format.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"

namespace kilncraft::base {

const Error& ErrHelp() {
  static const Error e = Error::New("flag: help requested");
  return e;
}

namespace {

// "1", "t", "T", "TRUE", "true", "True" and their false counterparts.
bool ParseBool(std::string_view s, bool& out) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    out = false;
    return true;
  }
  // `out` stays untouched: the constructor's false stands when a default is no boolean, and
  // parseOne's flag keeps its earlier value.
  return false;
}

// Indents continuation lines of a help text to the column where Defaults starts the help.
std::string ReplaceNewlines(std::string_view usage) {
  std::string out;
  for (char c : usage) {
    if (c == '\n') {
      out += "\n    \t";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

FlagSet::FlagSet(const CommandSpec& spec, const EnvLookup& env) : name_(spec.name) {
  for (const FlagSpec& o : spec.options) {
    std::string def(o.def);
    // A value found by the lookup replaces the declared default even when it is empty.
    if (!o.env.empty() && env) def = env(o.env).value_or(def);
    if (o.kind == Kind::String) {
      String(o.name, def, o.usage);
    } else if (o.kind == Kind::Int) {
      int64_t v = 0;
      (void)ScanInt(def.empty() ? "0" : def, 10, 64, v);
      Int(o.name, v, o.usage);
    } else {
      bool b = false;
      (void)ParseBool(def, b);
      Bool(o.name, b, o.usage);
    }
    // Relies on the String, Int or Bool call above having just appended this option's flag. Both
    // limits are enforced in set, so they apply to parsed values and not to the default.
    flags_.back().nonempty = o.nonempty;
    flags_.back().max = o.max;
  }
}

const FlagSet::Flag& FlagSet::declared(std::string_view name, Kind kind) const {
  const auto it = formal_.find(name);
  if (it == formal_.end() || it->second->kind != kind) {
    // A string_view need not end in a NUL, so the name is printed with an explicit length.
    std::fprintf(stderr, "flag set %s declares no flag -%.*s of that kind\n", name_.c_str(),
                 static_cast<int>(name.size()), name.data());
    std::abort();
  }
  return *it->second;
}

const std::string& FlagSet::StringValue(std::string_view name) const { return declared(name, Kind::String).s; }
int64_t FlagSet::IntValue(std::string_view name) const { return declared(name, Kind::Int).i; }
bool FlagSet::BoolValue(std::string_view name) const { return declared(name, Kind::Bool).b; }

// flags_ is a deque because growing it at the end leaves existing elements in place; the pointers
// in formal_ and the references returned to callers depend on that. When a name is defined again,
// formal_ points to the new flag, while the old one stays in flags_ so that references to it
// remain valid.
FlagSet::Flag& FlagSet::define(std::string_view name, std::string_view usage, Kind kind) {
  Flag& f = flags_.emplace_back();
  f.name = std::string(name);
  f.usage = std::string(usage);
  f.kind = kind;
  formal_.insert_or_assign(f.name, &f);
  return f;
}

std::string& FlagSet::String(std::string_view name, std::string def, std::string_view usage) {
  Flag& f = define(name, usage, Kind::String);
  // Copied before the move below empties `def`. The text keeps the default for the listing after
  // parsing has changed the value.
  f.def_text = def;
  f.s = std::move(def);
  return f.s;
}

int64_t& FlagSet::Int(std::string_view name, int64_t def, std::string_view usage) {
  Flag& f = define(name, usage, Kind::Int);
  f.def_text = Sprintf("%d", def);
  f.i = def;
  return f.i;
}

bool& FlagSet::Bool(std::string_view name, bool def, std::string_view usage) {
  Flag& f = define(name, usage, Kind::Bool);
  f.def_text = def ? "true" : "false";
  f.b = def;
  return f.b;
}

bool FlagSet::IsSet(std::string_view name) const { return actual_.contains(name); }

std::string FlagSet::Defaults() const {
  std::string out;
  for (const auto& [name, flag] : formal_) {
    std::string line = "  -" + name;
    // A name in back quotes in the help names the value; else its type.
    std::string usage = flag->usage;
    std::string value_name;
    bool quoted = false;
    // With "write to `DIR`" the value name becomes DIR and the help reads "write to DIR". A single
    // back quote without a partner is left in the text, and the type name is used.
    if (const size_t i = usage.find('`'); i != std::string::npos) {
      if (const size_t j = usage.find('`', i + 1); j != std::string::npos) {
        value_name = usage.substr(i + 1, j - i - 1);
        usage = usage.substr(0, i) + value_name + usage.substr(j + 1);
        quoted = true;
      }
    }
    if (!quoted) {
      switch (flag->kind) {
        case Kind::String: value_name = "string"; break;
        case Kind::Int: value_name = "int"; break;
        case Kind::Bool: value_name = ""; break;
      }
    }
    // Added before the length test below: "  -v" has 4 characters and keeps its help on the line,
    // "  -n int" has 8 and does not.
    if (!value_name.empty()) line += " " + value_name;
    // A one-letter flag without a value name keeps its help on its line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += ReplaceNewlines(usage);
    // A default equal to the kind's zero value is not listed; def_text is compared in the form
    // that Int and Bool write it.
    const bool zero = (flag->kind == Kind::String && flag->def_text.empty()) ||
                      (flag->kind == Kind::Int && flag->def_text == "0") ||
                      (flag->kind == Kind::Bool && flag->def_text == "false");
    if (!zero) {
      line += flag->kind == Kind::String ? Sprintf(" (default %q)", flag->def_text)
                                          : Sprintf(" (default %s)", flag->def_text);
    }
    out += line + "\n";
  }
  return out;
}

std::string FlagSet::UsageText() const {
  return (name_.empty() ? std::string("Usage:\n") : Sprintf("Usage of %s:\n", name_)) + Defaults();
}

Status FlagSet::fail(std::string complaint) {
  if (out_ != nullptr) *out_ << complaint << "\n" << UsageText() << std::flush;
  return Fail(std::move(complaint));
}

// True means one flag was consumed and `pos` is past it and its value. False means no flag: `pos`
// still stands on the word, except after "--", which is skipped. Parse and ParseInterspersed both
// build on this difference.
Result<bool> FlagSet::parseOne(const std::vector<std::string>& args, size_t& pos) {
  const std::string& s = args[pos];
  if (s.size() < 2 || s[0] != '-') return false;
  size_t minuses = 1;
  if (s[1] == '-') {
    minuses = 2;
    if (s.size() == 2) {  // "--" ends the flags
      ++pos;
      return false;
    }
  }
  std::string name = s.substr(minuses);
  // Refuses words such as "---x" and "-=x".
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return std::unexpected(fail("bad flag syntax: " + s).error());
  }
  ++pos;
  bool has_value = false;
  std::string value;
  // Splits at the first "=", so "-f=a=b" gives f the value "a=b". The value is copied out before
  // the name is cut.
  if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    has_value = true;
    name.resize(eq);
  }
  const auto it = formal_.find(name);
  if (it == formal_.end()) {
    // Looked up only after formal_ has no match, so a set may define its own "h" or "help".
    if (name == "help" || name == "h") {
      if (out_ != nullptr) *out_ << UsageText() << std::flush;
      return Fail(ErrHelp());
    }
    return std::unexpected(fail("flag provided but not defined: -" + name).error());
  }
  Flag& f = *it->second;
  if (f.kind == Kind::Bool) {
    // A bool flag does not take the next word: in "-v false" the flag becomes true and "false" is
    // left as an argument.
    if (!has_value) {
      f.b = true;
    } else if (!ParseBool(value, f.b)) {
      return std::unexpected(fail(Sprintf("invalid boolean value %q for -%s: parse error", value, name)).error());
    }
  } else {
    if (!has_value && pos < args.size()) {
      value = args[pos++];
      has_value = true;
    }
    if (!has_value) return std::unexpected(fail("flag needs an argument: -" + name).error());
    if (auto st = set(f, value); !st) return std::unexpected(st.error());
  }
  // Reached only when the value was accepted, so IsSet stays false for a flag whose only value was
  // refused.
  actual_.insert_or_assign(name, true);
  return true;
}

Status FlagSet::set(Flag& f, const std::string& value) {
  if (f.nonempty && value.empty()) return fail(Sprintf("invalid value %q for flag -%s: empty value", value, f.name));
  if (f.kind == Kind::String) {
    f.s = value;
    return {};
  }
  // Scanned into a local first, so a refused number leaves the flag's earlier value in place.
  int64_t v = 0;
  switch (ScanInt(value, 10, 64, v)) {
    case NumFault::None: break;
    case NumFault::Range: return fail(Sprintf("invalid value %q for flag -%s: value out of range", value, f.name));
    default: return fail(Sprintf("invalid value %q for flag -%s: parse error", value, f.name));
  }
  // Without a declared maximum, `max` is the largest int64_t and this test cannot succeed.
  if (v > f.max) {
    return fail(Sprintf("invalid value %q for flag -%s: value out of range\n-%s takes at most %d", value, f.name,
                        f.name, f.max));
  }
  f.i = v;
  return {};
}

// Clears the marks and the leftover words but not the flag values: a second call starts from what
// the first one stored. On failure, flags handled before the faulty word keep their new values and
// Args() is empty.
Status FlagSet::Parse(const std::vector<std::string>& args) {
  actual_.clear();
  rest_.clear();
  size_t pos = 0;
  while (pos < args.size()) {
    auto r = parseOne(args, pos);
    if (!r) return Fail(r.error());
    if (!*r) break;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(pos), args.end());
  return {};
}

Status FlagSet::ParseInterspersed(const std::vector<std::string>& args) {
  actual_.clear();
  rest_.clear();
  size_t pos = 0;
  while (pos < args.size()) {
    // Must be caught before parseOne, which would step past "--" and return false; the push below
    // would then take the wrong word, or read past the end when "--" is last.
    if (args[pos] == "--") {
      rest_.insert(rest_.end(), args.begin() + static_cast<std::ptrdiff_t>(pos) + 1, args.end());
      break;
    }
    auto r = parseOne(args, pos);
    if (!r) return Fail(r.error());
    // `pos` has not moved when parseOne returns false here, so the word is stored and skipped.
    // {"a", "-v", "b"} with a bool v leaves a and b.
    if (!*r) rest_.push_back(args[pos++]);
  }
  return {};
}

Status FlagSet::ParseFlagsOnly(const std::vector<std::string>& args) {
  // Parse has already written the complaint and listing for its own failures, so they are passed
  // on without another fail.
  if (auto st = Parse(args); !st) return st;
  if (!rest_.empty()) return fail(Sprintf("argument provided but not defined: %q", rest_.front()));
  return {};
}

// The "=" is part of the compared prefix, so "--hakx=1" does not match "--hak". The bool tells
// "--hak=", an empty value that matched, from an argument of another form.
std::pair<std::string, bool> InlineFlagValue(std::string_view arg, std::string_view option) {
  std::string prefix(option);
  prefix += '=';
  if (!arg.starts_with(prefix)) return {std::string(), false};
  return {std::string(TrimSpace(arg.substr(prefix.size()))), true};
}

Result<std::pair<std::string, bool>> RequireInlineFlagValue(std::string_view arg, std::string_view option) {
  auto [value, matched] = InlineFlagValue(arg, option);
  // The value is already trimmed, so "--hak=" followed by blanks fails too; an argument that did
  // not match is no error.
  if (matched && value.empty()) return Fail(Errorf("%s requires a value", option));
  return std::pair{std::move(value), matched};
}

namespace {

// An argument as an "unknown argument" message may show it: a "-name=value"
// argument keeps its name, its value shown as "<set>".
std::string MaskedArgument(std::string_view arg) {
  const size_t eq = arg.find('=');
  if (!arg.starts_with("-") || eq == std::string_view::npos) return std::string(arg);
  return std::string(arg.substr(0, eq)) + "=<set>";
}

}  // namespace

std::vector<std::string> LongOptionHelp(std::span<const LongOption> options) {
  std::vector<std::string> lines;
  for (const LongOption& o : options) {
    if (o.help.empty()) continue;
    for (const auto& line : Split(o.help, "\n")) lines.push_back(line);
  }
  return lines;
}

std::string LongOptionSynopsis(std::span<const LongOption> options) {
  std::string out;
  for (const LongOption& o : options) {
    if (o.help.empty()) continue;
    if (!out.empty()) out += ' ';
    out += o.takes_value ? Sprintf("[%s <value>]", o.name) : Sprintf("[%s]", o.name);
  }
  return out;
}

std::string Synopsis(const CommandSpec& spec) {
  const auto option = [](const FlagSpec& o) {
    std::string text = "--" + std::string(o.name);
    if (o.kind == FlagSpec::Kind::Bool) return text;
    return text + " " + std::string(o.value.empty() ? (o.kind == FlagSpec::Kind::Int ? "N" : "VALUE") : o.value);
  };
  std::vector<std::string> options;
  for (size_t i = 0; i < spec.options.size(); ++i) {
    const FlagSpec& o = spec.options[i];
    switch (o.shown) {
      case FlagSpec::Shown::Hidden: break;
      case FlagSpec::Shown::Optional: options.push_back("[" + option(o) + "]"); break;
      case FlagSpec::Shown::Required: options.push_back(option(o)); break;
      case FlagSpec::Shown::Either: {
        // Neighbouring Either options merge into one entry, which keeps " | " between them; back()
        // exists because the previous option pushed or extended it. A Hidden option in between
        // breaks the run and starts a new entry.
        const bool follows = i > 0 && spec.options[i - 1].shown == FlagSpec::Shown::Either;
        if (follows) {
          options.back() += " | " + option(o);
        } else {
          options.push_back(option(o));
        }
        break;
      }
    }
  }
  std::vector<std::string> arguments;
  for (const ArgSpec& a : spec.arguments) arguments.emplace_back(a.name);
  std::vector<std::string> words = spec.arguments_first ? arguments : options;
  const auto& then = spec.arguments_first ? options : arguments;
  words.insert(words.end(), then.begin(), then.end());
  return JoinStrings(words, " ");
}

// Check the result against options.size() before using it as an index.
size_t LongOptionIndex(std::span<const LongOption> options, std::string_view name) {
  size_t i = 0;
  while (i < options.size() && options[i].name != name) ++i;
  return i;
}

Status ParseLongOptions(const std::vector<std::string>& args, std::span<const LongOption> options,
                        const LongOptionRules& rules, const LongOptionStore& store) {
  // The fault of a missing separate value: the usage text takes precedence, then the command's own
  // wording, then the standard one.
  const auto missing = [&rules](std::string_view option) {
    if (rules.blank_value_is_usage) return Fail(rules.usage);
    std::string text = rules.missing_value ? rules.missing_value(option) : std::string();
    if (text.empty()) text = Sprintf("%s requires a value", option);
    return Fail(std::move(text));
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Tested before the table, so a declared "-h" or "--help" takes effect only with
    // help_is_argument.
    if (!rules.help_is_argument && (a == "-h" || a == "--help")) return Fail(rules.usage);
    const auto exact = std::find_if(options.begin(), options.end(), [&a](const LongOption& o) { return o.name == a; });
    if (exact != options.end()) {
      std::string value;
      if (exact->takes_value) {
        // The next word is the value whatever it looks like, even another option's name. A blank
        // one is refused only under blank_value_is_usage.
        if (i + 1 >= args.size() || (rules.blank_value_is_usage && TrimSpace(args[i + 1]).empty())) {
          return missing(exact->name);
        }
        value = args[++i];  // as given, blanks included
      }
      // Options are stored as they are met, so those before a faulty word have already reached the
      // callback when the parse fails.
      if (auto st = store(exact->name, std::move(value)); !st) return st;
      continue;
    }
    bool matched = false;
    for (const LongOption& o : options) {
      // Switches have no inline form: "--plan-only=x" matches nothing here and goes on to the
      // tests for positional and unknown arguments.
      if (!o.takes_value) continue;
      // The explicit Result gives both branches of the conditional the same type.
      auto v = rules.empty_inline_value ? Result<std::pair<std::string, bool>>(InlineFlagValue(a, o.name))
                                        : RequireInlineFlagValue(a, o.name);
      if (!v) return Fail(v.error());
      if (!v->second) continue;
      if (auto st = store(o.name, std::move(v->first)); !st) return st;
      matched = true;
      break;
    }
    if (matched) continue;
    // An undeclared "--" has no special meaning here: it counts as an option and ends up unknown.
    // "-" is positional under either rule.
    const bool option = rules.single_dash_is_positional ? a.starts_with("--") : (a != "-" && a.starts_with("-"));
    if (rules.positional && !option) {
      if (auto st = rules.positional(a); !st) return st;
      continue;
    }
    if (rules.unknown_is_usage) return Fail(rules.usage);
    if (rules.unknown) return Fail(rules.unknown(a));
    // Masking applies to this message only; a rules.unknown callback receives the whole argument.
    return Fail(Errorf("unknown %s argument %q", rules.command, rules.mask_unknown_value ? MaskedArgument(a) : a));
  }
  return {};
}

}  // namespace kilncraft::base
