// Wiki commands: build-wiki and deploy-wiki.
#include "app/wiki_commands.hpp"

#include "app/command_console.hpp"
#include "app/commands.hpp"
#include "app/load_project.hpp"
#include "base/env.hpp"
#include "base/flags.hpp"
#include "base/format.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "console/phases.hpp"
#include "project/project.hpp"
#include "topdata/driver/driver.hpp"
#include "wikideploy/wikideploy.hpp"

namespace kilncraft::app {

using base::Errorf;
using base::Fail;

namespace {

base::Status storeOption(wikideploy::WikiDeployOptions& o, std::string_view option, std::string value) {
  if (option == "--namespace") {
    o.Namespaces.push_back(std::move(value));
    return {};
  }
  if (option == "--category") return parseWikiCategoryArg(value, o.Categories);
  std::string* field = option == "--source-dir" ? &o.SourceDir
                       : option == "--endpoint" ? &o.Endpoint
                       : option == "--username" ? &o.Username
                       : option == "--password" ? &o.Password
                       : option == "--token"    ? &o.Token
                       : option == "--version"  ? &o.Version
                       : option == "--manifest" ? &o.ManifestPath
                                                : &o.StalePolicy;
  *field = std::move(value);
  return {};
}

void fillFromEnv(std::string& field, const base::EnvLookup& env, std::string_view name) {
  if (!field.empty() || !env) return;
  if (auto v = env(name)) field = std::move(*v);
}

// What both wiki commands start from: the loaded project, the command's
// name and the arguments after it (parsed only once the project loaded).
struct wikiCommandFrame {
  project::Project proj;
  std::string command;
  std::vector<std::string> args;
};

base::Result<wikiCommandFrame> openWikiCommand(const CommandContext& ctx, std::string_view fallbackName) {
  auto proj = loadProject(ctx);
  if (!proj) return Fail(proj.error());
  wikiCommandFrame f{std::move(*proj), ctx.Args.empty() ? std::string(fallbackName) : ctx.Args.front(), {}};
  if (!ctx.Args.empty()) f.args.assign(ctx.Args.begin() + 1, ctx.Args.end());
  return f;
}

console::Console wikiCommandConsole(const wikiCommandFrame& f, const CommandContext& ctx) {
  return newCommandConsole(f.proj, ctx, f.command, console::topdataCommandLabel(f.command),
                           console::consoleKind::Topdata, ctx.Level);
}

}  // namespace

base::Status parseWikiCategoryArg(std::string_view mapping, std::map<std::string, int64_t>& categories) {
  const auto halves = base::Cut(mapping, "=");
  const std::string_view ns = halves ? base::TrimSpace(halves->first) : std::string_view();
  const std::string_view cid = halves ? base::TrimSpace(halves->second) : std::string_view();
  if (ns.empty() || cid.empty()) return Fail(Errorf("wiki category mapping %q must be namespace=cid", mapping));
  auto n = base::ParseInt(cid);
  if (!n || *n <= 0) return Fail(Errorf("wiki category mapping %q has invalid cid", mapping));
  categories[std::string(ns)] = *n;
  return {};
}

base::Status parseWikiCategoryList(std::string_view list, std::map<std::string, int64_t>& categories) {
  for (const std::string& part : base::Split(list, ",")) {
    const std::string_view item = base::TrimSpace(part);
    if (item.empty()) continue;
    if (auto st = parseWikiCategoryArg(item, categories); !st) return st;
  }
  return {};
}

base::Result<wikideploy::WikiDeployOptions> parseDeployWikiArgs(std::string_view command,
                                                             const std::vector<std::string>& args,
                                                             const base::EnvLookup& env) {
  static constexpr base::LongOption kOptions[] = {
      {"--source-dir", true}, {"--endpoint", true},  {"--username", true},     {"--password", true},
      {"--token", true},      {"--version", true},   {"--namespace", true},    {"--category", true},
      {"--manifest", true},   {"--stale-policy", true}, {"--dry-run", false}, {"--force", false},
      {"--create", false},    {"--reset-managed-namespaces", false},
  };
  const base::LongOptionRules rules{
      .command = std::string(command),
      .usage = base::Sprintf("usage: %s [--source-dir <path>] [--endpoint <url>] [--token <token>] [--version <ver>] "
                             "[--namespace <ns> ...] [--category <namespace=cid> ...] [--manifest <path>] "
                             "[--stale-policy <report|archive|purge>] [--dry-run] [--create] [--force] "
                             "[--reset-managed-namespaces]",
                             command),
      .mask_unknown_value = true,
      .missing_value = [](std::string_view option) {
        return option == "--category" ? std::string("--category requires a namespace=cid value") : std::string();
      },
  };
  wikideploy::WikiDeployOptions o;
  auto st = base::ParseLongOptions(args, kOptions, rules, [&o](std::string_view option, std::string value) {
    if (option == "--dry-run" || option == "--force" || option == "--create" ||
        option == "--reset-managed-namespaces") {
      bool& flag = option == "--dry-run" ? o.DryRun
                   : option == "--force" ? o.Force
                   : option == "--create" ? o.Create
                                          : o.ResetManagedNamespaces;
      flag = true;
      return base::Status{};
    }
    return storeOption(o, option, std::move(value));
  });
  if (!st) return Fail(st.error());
  fillFromEnv(o.Endpoint, env, "NODEBB_API_ENDPOINT");
  fillFromEnv(o.Token, env, "NODEBB_API_TOKEN");
  fillFromEnv(o.Version, env, "GITHUB_REF_NAME");
  if (auto list = env ? env("NODEBB_WIKI_CATEGORIES") : std::nullopt; list && !list->empty()) {
    if (auto st = parseWikiCategoryList(*list, o.Categories); !st) return Fail(st.error());
  }
  o.Env = env;
  return o;
}

void emitWikiDeployResult(const console::Console& c, const wikideploy::WikiDeployResult& r) {
  console::BlockWriter w = c.block(c.commandLabel);
  w.Field("project", c.projectName);
  w.Int("local pages", r.LocalPages);
  w.Int("created", r.Created);
  w.Int("updated", r.Updated);
  w.Int("skipped", r.Skipped);
  w.Int("stale", r.Stale);
  w.Int("archived", r.Archived);
  w.Int("purged", r.Purged);
  w.Int("drifted", r.Drifted);
  if (r.NamespaceReset > 0 || r.NamespaceResetSkipped > 0) {
    w.Field("namespace reset", base::Sprintf("%d (unrecognized: %d)", r.NamespaceReset, r.NamespaceResetUnrecognized));
  }
  if (r.NamespaceResetUnrecognized > 0) {
    w.Line("  unrecognized pages were not written by this deployer; recreating them is not possible");
  }
  if (r.NamespaceResetSkipped > 0) {
    w.Line(base::Sprintf("  reset skipped: %d (NodeBB refused deletion, e.g. the wiki home page)",
                         r.NamespaceResetSkipped));
  }
  w.Path("manifest", r.ManifestPath);
}

base::Result<bool> parseBuildWikiArgs(std::string_view command, const std::vector<std::string>& args) {
  static constexpr base::LongOption kOptions[] = {{"--force", false}};
  const base::LongOptionRules rules{.command = std::string(command),
                                    .usage = base::Sprintf("usage: %s %s", command, kBuildWikiSynopsis)};
  bool force = false;
  auto st = base::ParseLongOptions(args, kOptions, rules, [&force](std::string_view, std::string) {
    force = true;
    return base::Status{};
  });
  if (!st) return Fail(st.error());
  return force;
}

void emitWikiBuildResult(const console::Console& c, const topdata::WikiBuildResult& r) {
  console::BlockWriter w = c.block(c.commandLabel);
  w.Field("project", c.projectName);
  w.Path("wiki output", r.PagesDir);
  w.Int("wiki pages", r.Pages);
  w.Field("wiki status", r.Status);
}

base::Status runBuildWiki(CommandContext ctx) {
  auto frame = openWikiCommand(ctx, "build-wiki");
  if (!frame) return Fail(frame.error());
  auto force = parseBuildWikiArgs(frame->command, frame->args);
  if (!force) return Fail(force.error());
  console::Console c = wikiCommandConsole(*frame, ctx);
  console::spinnerSession spin(c, *ctx.Stderr);
  auto result = topdata::BuildWikiWithOptions(frame->proj, {.Force = *force, .Progress = c.progressFunc()});
  if (!result) return Fail(result.error());
  emitWikiBuildResult(c, *result);
  c.out->flush();
  spin.stop();
  return {};
}

base::Status runDeployWiki(CommandContext ctx) {
  auto frame = openWikiCommand(ctx, "deploy-wiki");
  if (!frame) return Fail(frame.error());
  auto options = parseDeployWikiArgs(frame->command, frame->args, base::ProcessEnv());
  if (!options) return Fail(options.error());
  console::Console c = wikiCommandConsole(*frame, ctx);
  console::spinnerSession spin(c, *ctx.Stderr);
  // Warnings of the deployer go to standard error as whole lines; every
  // other line is progress.
  const topdata::ProgressFunc progress = [&c, &ctx](std::string_view line) {
    if (line.starts_with("warning: ")) {
      c.spin->linebreak();
      *ctx.Stderr << line << '\n';
      ctx.Stderr->flush();
      return;
    }
    c.progress(line);
  };
  auto result = wikideploy::DeployWikiWithOptions(frame->proj, progress, std::move(*options));
  if (!result) return Fail(result.error());
  emitWikiDeployResult(c, *result);
  c.out->flush();
  spin.stop();
  return {};
}

}  // namespace kilncraft::app
