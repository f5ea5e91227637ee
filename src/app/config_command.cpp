// Config command: validate, effective, inspect, explain and sources of the
// resolved project configuration.
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "app/config_command.hpp"
#include "base/env.hpp"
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
    case OJ::value_t::number_unsigned: return v.get<uint64_t>();
    case OJ::value_t::number_float: return v.get<double>();
    default: return nullptr;
  }
}

template <class Value>
base::Status emitValue(std::ostream& w, const Value& value, std::string_view format) {
  base::Result<std::string> text;
  if (format == "json") {
    text = jsonio::Encode(value, 2, false);
  } else if (format == "yaml") {
    text = yamlio::Emit(value);
  } else {
    return base::Fail(base::Errorf("unsupported config output format %q", format));
  }
  if (!text) return base::Fail(text.error());
  if (text->empty() || text->back() != '\n') text->push_back('\n');
  w << *text;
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

base::Status configValidate(const CommandContext& ctx, const project::Project& proj) {
  if (ctx.Args.size() > 2) return base::Fail("usage: config validate");
  if (auto st = proj.ValidateLayout(); !st) return st;
  return writeText(*ctx.Stdout, base::Sprintf("config: ok\nsource: %s\n", proj.ConfigSource.Path));
}

base::Status configEffective(const CommandContext& ctx, const project::Project& proj) {
  auto format = parseConfigFormatArgs("config effective",
                                      std::vector<std::string>(ctx.Args.begin() + 2, ctx.Args.end()));
  if (!format) return base::Fail(format.error());
  return emitConfigValue(*ctx.Stdout, proj.EffectiveConfig(base::ProcessEnv()), *format);
}

base::Status configInspect(const CommandContext& ctx, const project::Project& proj) {
  std::string format = "yaml";
  std::string key;
  bool have_key = false;
  for (size_t i = 2; i < ctx.Args.size(); ++i) {
    const std::string& a = ctx.Args[i];
    if (a == "--json") {
      format = "json";
    } else if (a == "--yaml") {
      format = "yaml";
    } else if (have_key) {
      return base::Fail("usage: config inspect [<key>] [--json|--yaml]");
    } else {
      key = a;
      have_key = true;
    }
  }
  if (!have_key) return emitConfigValue(*ctx.Stdout, proj.EffectiveConfig(base::ProcessEnv()), format);
  project::ConfigExplanation ex = proj.ExplainConfig(key);
  if (!ex.Found) return base::Fail(base::Errorf("unknown config key %q", key));
  return emitConfigValue(*ctx.Stdout, ex.Value, format);
}

base::Status configExplain(const CommandContext& ctx, const project::Project& proj) {
  if (ctx.Args.size() != 3) return base::Fail("usage: config explain <key>");
  const std::string& key = ctx.Args[2];
  project::ConfigExplanation ex = proj.ExplainConfig(key);
  if (!ex.Found) return base::Fail(base::Errorf("unknown config key %q", key));
  std::string out = base::Sprintf("key: %s\n", key);
  out += base::Sprintf("value: %s\n", formatConfigScalar(ex.Value));
  out += base::Sprintf("source: %s\n", ex.Provenance.Source);
  if (!ex.Provenance.Detail.empty()) out += base::Sprintf("detail: %s\n", ex.Provenance.Detail);
  if (ex.Provenance.Deprecated) out += "deprecated: true\n";
  if (!ex.Rules.empty()) out += base::Sprintf("validation: %s\n", base::JoinStrings(ex.Rules, "; "));
  return writeText(*ctx.Stdout, out);
}

base::Status configSources(const CommandContext& ctx, const project::Project& proj) {
  if (ctx.Args.size() > 2) return base::Fail("usage: config sources");
  const project::ConfigSource& src = proj.ConfigSource;
  std::string out = base::Sprintf("loaded: %s\n", src.Path);
  out += base::Sprintf("name: %s\n", src.Name);
  out += base::Sprintf("format: %s\n", src.Format);
  out += base::Sprintf("legacy: %t\n", src.Legacy);
  out += base::Sprintf("candidates: %s\n", base::JoinStrings(project::ConfigCandidates(), ", "));
  std::vector<project::ConfigOverride> overrides = proj.ActiveOverrides();
  if (overrides.empty()) {
    out += "active overrides: none\n";
  } else {
    out += "active overrides:\n";
    for (const auto& o : overrides) out += base::Sprintf("  %s=%s (%s)\n", o.Key, o.Value, o.Source);
  }
  return writeText(*ctx.Stdout, out);
}

}  // namespace

base::Result<std::string> parseConfigFormatArgs(std::string_view label, const std::vector<std::string>& args) {
  std::string format = "yaml";
  for (const auto& a : args) {
    if (a == "--json") {
      format = "json";
    } else if (a == "--yaml") {
      format = "yaml";
    } else {
      return base::Fail(base::Errorf("usage: %s [--json|--yaml]", label));
    }
  }
  return format;
}

base::Status emitConfigValue(std::ostream& w, const project::EffectiveConfig& effective, std::string_view format) {
  const project::TreeForm form = format == "json" ? project::TreeForm::JSON : project::TreeForm::YAML;
  return emitValue(w, project::EffectiveConfigTree(effective, form), format);
}

base::Status emitConfigValue(std::ostream& w, const project::GenericValue& value, std::string_view format) {
  return emitValue(w, sortedValue(value), format);
}

std::string formatConfigScalar(const project::GenericValue& value) {
  auto text = jsonio::Encode(sortedValue(value), 0, false);
  if (text) return *text;
  return value.dump();
}

base::Status runConfig(CommandContext ctx) {
  if (ctx.Args.size() < 2) return base::Fail("usage: config <validate|effective|inspect|explain|sources> ...");
  auto root = project::FindRoot(ctx.WorkDir);
  if (!root) return base::Fail(root.error());
  auto proj = project::Load(*root);
  if (!proj) return base::Fail(proj.error());

  const std::string& sub = ctx.Args[1];
  if (sub == "validate") return configValidate(ctx, *proj);
  if (sub == "effective") return configEffective(ctx, *proj);
  if (sub == "inspect") return configInspect(ctx, *proj);
  if (sub == "explain") return configExplain(ctx, *proj);
  if (sub == "sources") return configSources(ctx, *proj);
  return base::Fail(base::Errorf("unknown config subcommand %q", sub));
}

}  // namespace kilncraft::app
