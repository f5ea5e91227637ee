// Config command: validate, effective, inspect, explain and sources of the
// resolved project configuration.
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "app/config_command.hpp"
#include "app/load_project.hpp"
#include "base/env.hpp"
#include "base/flags.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "jsonio/encode.hpp"
#include "project/effective.hpp"
#include "project/project.hpp"
#include "project/tree.hpp"
#include "yamlio/emit.hpp"

namespace kilncraft::app {

namespace {

using OJ = nlohmann::ordered_json;
using SJ = nlohmann::json;

// A generic value with every object's members in byte order of their names,
// as a value read back from JSON holds them.
SJ sortedValue(const OJ& v) {
  // Rebuilds the value recursively. The ordered type keeps insertion order while the plain json
  // type stores members in a sorted map, so copying {"b":1,"a":2} member by member yields a before
  // b. Array items keep their order.
  switch (v.type()) {
    case OJ::value_t::object: {
      SJ out = SJ::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = sortedValue(it.value());
      return out;
    }
    case OJ::value_t::array: {
      SJ out = SJ::array();
      for (const auto& item : v) out.push_back(sortedValue(item));
      return out;
    }
    case OJ::value_t::string: return v.get<std::string>();
    case OJ::value_t::boolean: return v.get<bool>();
    case OJ::value_t::number_integer: return v.get<int64_t>();
    // Kept apart from the signed case so that large numbers survive: 18446744073709551615 fits
    // uint64_t but not int64_t.
    case OJ::value_t::number_unsigned: return v.get<uint64_t>();
    case OJ::value_t::number_float: return v.get<double>();
    // Null arrives here, as would the library's remaining kinds, and all become null.
    default: return nullptr;
  }
}

template <class Value>
base::Status emitValue(std::ostream& w, const Value& value, std::string_view format) {
  // The whole text is built before the stream is touched, so an unknown format or a failed
  // encoding leaves no partial output behind.
  base::Result<std::string> text;
  if (format == "json") {
    text = jsonio::Encode(value, 2, false);
  } else if (format == "yaml") {
    text = yamlio::Emit(value);
  } else {
    return base::Fail(base::Errorf("unsupported config output format %q", format));
  }
  if (!text) return base::Fail(text.error());
  // Adds the final line feed only where the encoder left none, so text that already ends in one
  // gains no blank line.
  if (text->empty() || text->back() != '\n') text->push_back('\n');
  w << *text;
  // Flushing comes before the test because a buffered stream may report a failed write only when
  // its buffer is pushed out.
  w.flush();
  if (!w) return base::Fail("write config output: stream error");
  return {};
}

base::Status writeText(std::ostream& w, const std::string& text) {
  w << text;
  w.flush();
  if (!w) return base::Fail("write config output: stream error");
  return {};
}

// The checks the commands run at load, every one: "config: ok" means no
// command refuses the layout.
base::Status configValidate(const CommandContext& ctx, project::Project& proj) {
  if (auto st = checkLoadedProject(proj, true); !st) return st;
  return writeText(*ctx.Stdout, base::Sprintf("config: ok\nsource: %s\n", proj.ConfigSource.Path));
}

base::Status configInspect(const CommandContext& ctx, const project::Project& proj, const ConfigCall& call) {
  // Without a key the whole effective configuration is printed. This tests HaveKey and not an
  // empty Key, so an empty word given as the key is still looked up.
  if (!call.HaveKey) return emitConfigValue(*ctx.Stdout, proj.EffectiveConfig(ctx.Env), call.Format);
  project::ConfigExplanation ex = proj.ExplainConfig(call.Key, ctx.Env);
  if (!ex.Found) return base::Fail(base::Errorf("unknown config key %q", call.Key));
  return emitConfigValue(*ctx.Stdout, ex.Value, call.Format);
}

base::Status configExplain(const CommandContext& ctx, const project::Project& proj, const std::string& key) {
  project::ConfigExplanation ex = proj.ExplainConfig(key, ctx.Env);
  if (!ex.Found) return base::Fail(base::Errorf("unknown config key %q", key));
  std::string out = base::Sprintf("key: %s\n", key);
  out += base::Sprintf("value: %s\n", formatConfigScalar(ex.Value));
  out += base::Sprintf("source: %s\n", ex.Provenance.Source);
  // Key, value and source lines are always present; detail, deprecated and validation appear only
  // when there is something to report.
  if (!ex.Provenance.Detail.empty()) out += base::Sprintf("detail: %s\n", ex.Provenance.Detail);
  if (ex.Provenance.Deprecated) out += "deprecated: true\n";
  if (!ex.Rules.empty()) out += base::Sprintf("validation: %s\n", base::JoinStrings(ex.Rules, "; "));
  return writeText(*ctx.Stdout, out);
}

base::Status configSources(const CommandContext& ctx, const project::Project& proj) {
  const project::ConfigSource& src = proj.ConfigSource;
  std::string out = base::Sprintf("loaded: %s\n", src.Path);
  out += base::Sprintf("name: %s\n", src.Name);
  out += base::Sprintf("format: %s\n", src.Format);
  out += base::Sprintf("legacy: %t\n", src.Legacy);
  out += base::Sprintf("candidates: %s\n", base::JoinStrings(project::ConfigCandidates(), ", "));
  std::vector<project::ConfigOverride> overrides = proj.ActiveOverrides(ctx.Env);
  if (overrides.empty()) {
    // The empty case gets its own wording on the same line, so the heading is never left without
    // entries beneath it.
    out += "active overrides: none\n";
  } else {
    out += "active overrides:\n";
    for (const auto& o : overrides) out += base::Sprintf("  %s=%s (%s)\n", o.Key, o.Value, o.Source);
  }
  return writeText(*ctx.Stdout, out);
}

}  // namespace

namespace {

// What each config subcommand takes: the format switches, and how many keys.
struct configShape {
  // Parsing rejects surplus keys as they arrive and checks minKeys once all words are read.
  // ConfigCall holds a single key, so a maxKeys above 1 would still admit only one.
  std::string_view sub, usage;
  bool format;
  size_t minKeys, maxKeys;
};
// Each usage text must begin with "usage: ", because configUsageLines cuts that many characters
// off without checking. Row order is also the order of the lines it returns.
constexpr configShape kShapes[] = {
    {"validate", "usage: config validate", false, 0, 0},
    {"effective", "usage: config effective [--json|--yaml]", true, 0, 0},
    {"inspect", "usage: config inspect [<key>] [--json|--yaml]", true, 0, 1},
    {"explain", "usage: config explain <key>", false, 1, 1},
    {"sources", "usage: config sources", false, 0, 0},
};

}  // namespace

std::vector<std::string> configUsageLines() {
  std::vector<std::string> lines;
  for (const auto& s : kShapes) lines.emplace_back(s.usage.substr(std::string_view("usage: ").size()));
  return lines;
}

base::Result<ConfigCall> parseConfigArgs(const std::vector<std::string>& args) {
  if (args.empty()) return base::Fail("usage: config <validate|effective|inspect|explain|sources> ...");
  ConfigCall call{.Sub = args.front()};
  // Points into the constant table, so it stays valid throughout parsing, including inside the
  // callback that captures it.
  const configShape* found = nullptr;
  for (const auto& s : kShapes) {
    if (s.sub == call.Sub) found = &s;
  }
  if (found == nullptr) return base::Fail(base::Errorf("unknown config subcommand %q", call.Sub));
  static constexpr base::LongOption kFormats[] = {{"--json", false}, {"--yaml", false}};
  const base::LongOptionRules rules{
      .command = "config " + call.Sub,
      .usage = std::string(found->usage),
      .positional =
          [&](std::string key) -> base::Status {
        // For "inspect a b", a is stored and b fails because HaveKey is already set. For
        // "effective a", the first word fails because maxKeys is 0.
        if (call.HaveKey || found->maxKeys == 0) return base::Fail(std::string(found->usage));
        call.Key = std::move(key);
        call.HaveKey = true;
        return {};
      },
      .unknown_is_usage = true,
  };
  // Subcommands without format output get an empty option list, which makes "--json" an unknown
  // option for them, so "explain k --json" is refused.
  const std::span<const base::LongOption> formats = found->format ? std::span(kFormats) : std::span<const base::LongOption>();
  auto st = base::ParseLongOptions(std::vector<std::string>(args.begin() + 1, args.end()), formats, rules,
                                   [&call](std::string_view option, std::string) {
                                     // With only two switches in kFormats, anything other than
                                     // "--json" here is "--yaml". If neither is given, the default
                                     // in ConfigCall stands.
                                     call.Format = option == "--json" ? "json" : "yaml";
                                     return base::Status{};
                                   });
  if (!st) return base::Fail(st.error());
  // A missing key can be noticed only after all words are read; this is what refuses a bare
  // "config explain".
  if (found->minKeys > 0 && !call.HaveKey) return base::Fail(std::string(found->usage));
  return call;
}

base::Status emitConfigValue(std::ostream& w, const project::EffectiveConfig& effective, std::string_view format) {
  // Any format other than "json" builds the YAML form, even an unsupported one; emitValue is what
  // then rejects it by name.
  const project::TreeForm form = format == "json" ? project::TreeForm::JSON : project::TreeForm::YAML;
  return emitValue(w, project::EffectiveConfigTree(effective, form), format);
}

base::Status emitConfigValue(std::ostream& w, const project::GenericValue& value, std::string_view format) {
  return emitValue(w, sortedValue(value), format);
}

std::string formatConfigScalar(const project::GenericValue& value) {
  auto text = jsonio::Encode(sortedValue(value), 0, false);
  if (text) return *text;
  // If encoding fails, the value's own dump is used, so the caller always gets text instead of an
  // error. Members then keep their original order, as the sorted copy is bypassed.
  return value.dump();
}

base::Status runConfig(CommandContext ctx) {
  // Skips the command name when there is one. With no arguments at all the offset is 0, the list
  // comes out empty and parseConfigArgs answers with the general usage line.
  auto call = parseConfigArgs(std::vector<std::string>(ctx.Args.begin() + (ctx.Args.empty() ? 0 : 1), ctx.Args.end()));
  if (!call) return base::Fail(call.error());
  auto root = project::FindRoot(ctx.WorkDir);
  if (!root) return base::Fail(root.error());
  // Every subcommand needs a project that loads, so a load failure ends even "validate" here,
  // before its own checks run.
  auto proj = project::Load(*root, ctx.Env);
  if (!proj) return base::Fail(proj.error());

  if (call->Sub == "validate") return configValidate(ctx, *proj);
  if (call->Sub == "effective") {
    return emitConfigValue(*ctx.Stdout, proj->EffectiveConfig(ctx.Env), call->Format);
  }
  if (call->Sub == "inspect") return configInspect(ctx, *proj, *call);
  if (call->Sub == "explain") return configExplain(ctx, *proj, call->Key);
  // Only "sources" is left, since parseConfigArgs accepts just the names in kShapes. A new row
  // there needs its own branch above, or it would run this one.
  return configSources(ctx, *proj);
}

}  // namespace kilncraft::app
