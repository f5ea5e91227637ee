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

// The deploy options by their place in kDeployWikiOptions.
enum deployWikiOption {
  // The values count up from 0 and must match the row order of kDeployWikiOptions: "--version" is
  // the sixth row, so its index 5 is optVersion. A new option needs its place in both, and the
  // pointer table in storeOption relies on the same numbers.
  optSourceDir,
  optEndpoint,
  optToken,
  optUsername,
  optPassword,
  optVersion,
  optNamespace,
  optCategory,
  optManifest,
  optStalePolicy,
  optDryRun,
  optCreate,
  optForce,
  optResetManaged,
};

// Stores one parsed option by its row index. Options that accumulate, need parsing or are plain
// flags return from the switch; the rest are single strings and go through the pointer table,
// where a later value overwrites an earlier one.
base::Status storeOption(wikideploy::WikiDeployOptions& o, size_t option, std::string value) {
  switch (option) {
    case optNamespace: o.Namespaces.push_back(std::move(value)); return {};
    case optCategory: return parseWikiCategoryArg(value, o.Categories);
    // The flags ignore `value`: being named at all turns them on, and repeating them changes
    // nothing.
    case optDryRun: o.DryRun = true; return {};
    case optCreate: o.Create = true; return {};
    case optForce: o.Force = true; return {};
    case optResetManaged: o.ResetManagedNamespaces = true; return {};
    default: break;
  }
  // Indexed directly by the enum, so the order here must follow it: index 8, optManifest, reaches
  // ManifestPath. The two null slots keep the places of optNamespace and optCategory, which the
  // switch has already handled, as it has the flags from index 10 on. An option added without a
  // case or a slot would break the dereference below.
  std::string* const fields[] = {&o.SourceDir, &o.Endpoint, &o.Token,    &o.Username,
                                 &o.Password,  &o.Version,  nullptr,     nullptr,
                                 &o.ManifestPath, &o.StalePolicy};
  *fields[option] = std::move(value);
  return {};
}

void fillFromEnv(std::string& field, const base::EnvLookup& env, std::string_view name) {
  // A field that already has text wins over the environment. An option given with an empty value
  // counts as not given and is still filled. `env` itself may hold no lookup, so it is tested
  // before it is called.
  if (!field.empty() || !env) return;
  if (auto v = env(name)) field = std::move(*v);
}

// The command's name and the arguments after it.
std::pair<std::string, std::vector<std::string>> wikiCommandWords(const CommandContext& ctx,
                                                                  std::string_view fallbackName) {
  // The check also protects the line below, which needs a first element to skip.
  if (ctx.Args.empty()) return {std::string(fallbackName), {}};
  return {ctx.Args.front(), std::vector<std::string>(ctx.Args.begin() + 1, ctx.Args.end())};
}

// What both wiki commands run on once their arguments parse: the loaded
// project and the command's name.
struct wikiCommandFrame {
  project::Project proj;
  std::string command;
};

// The wiki build reads the topdata tree (loadTopDataProject); the deploy
// reads the pages built.
base::Result<wikiCommandFrame> openWikiCommand(const CommandContext& ctx, std::string_view fallbackName,
                                               bool reads_topdata) {
  // Both commands parse their arguments before they get here, so a usage mistake is reported
  // without loading a project.
  auto proj = reads_topdata ? loadTopDataProject(ctx) : loadProject(ctx);
  if (!proj) return Fail(proj.error());
  return wikiCommandFrame{std::move(*proj), wikiCommandWords(ctx, fallbackName).first};
}

console::Console wikiCommandConsole(const wikiCommandFrame& f, const CommandContext& ctx) {
  return newCommandConsole(f.proj, ctx, f.command, console::topdataCommandLabel(f.command),
                           console::consoleKind::Topdata, ctx.Level);
}

}  // namespace

// Both halves are trimmed, so " docs = 12 " maps "docs" to 12. A mapping without "=" leaves both
// views empty and ends in the same error as a blank half. The map is changed only after every
// check has passed.
base::Status parseWikiCategoryArg(std::string_view mapping, std::map<std::string, int64_t>& categories) {
  const auto halves = base::Cut(mapping, "=");
  const std::string_view ns = halves ? base::TrimSpace(halves->first) : std::string_view();
  const std::string_view cid = halves ? base::TrimSpace(halves->second) : std::string_view();
  if (ns.empty() || cid.empty()) return Fail(Errorf("wiki category mapping %q must be namespace=cid", mapping));
  auto n = base::ParseInt(cid);
  // Ids start at 1: "docs=0" and "docs=-3" are refused just like text that is no number.
  if (!n || *n <= 0) return Fail(Errorf("wiki category mapping %q has invalid cid", mapping));
  // Assignment replaces an earlier id for the same namespace, so the last mapping read wins.
  categories[std::string(ns)] = *n;
  return {};
}

base::Status parseWikiCategoryList(std::string_view list, std::map<std::string, int64_t>& categories) {
  for (const std::string& part : base::Split(list, ",")) {
    const std::string_view item = base::TrimSpace(part);
    // Blank items are skipped, so doubled or trailing commas do no harm: "docs=12,,news=7," gives
    // two mappings.
    if (item.empty()) continue;
    if (auto st = parseWikiCategoryArg(item, categories); !st) return st;
  }
  return {};
}

namespace {

// Row order is part of the contract with deployWikiOption, which addresses these rows by index.
// The boolean says whether the option takes a value. "--password" has no help text of its own
// because the "--username" row describes both.
constexpr base::LongOption kDeployWikiOptions[] = {
    {"--source-dir", true, "--source-dir <path>              read generated pages here"},
    {"--endpoint", true, "--endpoint <url>                 override the NodeBB endpoint"},
    {"--token", true, "--token <token>                  authenticate with an API token"},
    {"--username", true, "--username/--password <value>    no longer supported (use --token)"},
    {"--password", true},
    {"--version", true, "--version <version>              label the deployed revision"},
    {"--namespace", true, "--namespace <name>               deploy selected namespaces"},
    {"--category", true, "--category <namespace=id>        override a namespace category"},
    {"--manifest", true, "--manifest <path>                write deployment state here"},
    {"--stale-policy", true, "--stale-policy <policy>          report, archive, or purge"},
    {"--dry-run", false, "--dry-run                        report changes without writing"},
    {"--create", false, "--create                         allow missing pages to be created"},
    {"--force", false,
     "--force                          overwrite pages whose managed content was edited on the forum"},
    {"--reset-managed-namespaces", false,
     "--reset-managed-namespaces       delete every page in the managed categories, including\n"
     "                                 pages this deployer never wrote, then recreate from source\n"
     "                                 (a topic marked as a page of a namespace not reset is kept)"},
};

constexpr base::LongOption kBuildWikiOptions[] = {{"--force", false, "--force   rebuild drafts even when current"}};

}  // namespace

// The span views a constant with static storage, so callers may keep it for the life of the
// program.
std::span<const base::LongOption> buildWikiOptions() { return kBuildWikiOptions; }
std::span<const base::LongOption> deployWikiOptions() { return kDeployWikiOptions; }

// Sources are applied in a fixed order: arguments first, then the environment. For endpoint, token
// and version the argument wins, because the environment only fills empty fields. Categories work
// the other way round: with "--category docs=5" and "docs=9" in NODEBB_WIKI_CATEGORIES, the result
// is 9.
base::Result<wikideploy::WikiDeployOptions> parseDeployWikiArgs(std::string_view command,
                                                             const std::vector<std::string>& args,
                                                             const base::EnvLookup& env) {
  const base::LongOptionRules rules{
      .command = std::string(command),
      .usage = base::Sprintf("usage: %s [--source-dir <path>] [--endpoint <url>] [--token <token>] [--version <ver>] "
                             "[--namespace <ns> ...] [--category <namespace=cid> ...] [--manifest <path>] "
                             "[--stale-policy <report|archive|purge>] [--dry-run] [--create] [--force] "
                             "[--reset-managed-namespaces]",
                             command),
      .mask_unknown_value = true,
      .missing_value = [](std::string_view option) {
        // Only "--category" words its own missing-value message, as its value has a special form;
        // the other options return an empty string here.
        return base::LongOptionIndex(kDeployWikiOptions, option) == optCategory
                   ? base::Sprintf("%s requires a namespace=cid value", option)
                   : std::string();
      },
  };
  wikideploy::WikiDeployOptions o;
  // The parser hands over the option's name, which is turned back into its row index for
  // storeOption. Errors from there, such as a bad category mapping, come back through `st`.
  auto st = base::ParseLongOptions(args, kDeployWikiOptions, rules, [&o](std::string_view option, std::string value) {
    return storeOption(o, base::LongOptionIndex(kDeployWikiOptions, option), std::move(value));
  });
  if (!st) return Fail(st.error());
  fillFromEnv(o.Endpoint, env, "NODEBB_API_ENDPOINT");
  fillFromEnv(o.Token, env, "NODEBB_API_TOKEN");
  fillFromEnv(o.Version, env, "GITHUB_REF_NAME");
  // An unset or empty variable leaves the "--category" mappings alone. A bad item fails the whole
  // parse, so the mappings read before it are dropped along with `o`.
  if (auto list = env ? env("NODEBB_WIKI_CATEGORIES") : std::nullopt; list && !list->empty()) {
    if (auto st = parseWikiCategoryList(*list, o.Categories); !st) return Fail(st.error());
  }
  // A blank value counts as unset and leaves MaxResponseBytes at its default. Anything else must
  // be a positive integer: "0" is an error, not a way to lift the limit. The message quotes the
  // value untrimmed, as it was set.
  if (auto limit = env ? env("NODEBB_MAX_RESPONSE_BYTES") : std::nullopt; limit && !base::IsBlank(*limit)) {
    auto n = base::ParseInt(base::TrimSpace(*limit));
    if (!n || *n <= 0) {
      return Fail(base::Errorf("NODEBB_MAX_RESPONSE_BYTES must be a whole number of bytes above 0, not %q", *limit));
    }
    o.MaxResponseBytes = *n;
  }
  o.Env = env;
  return o;
}

// The plain counters are printed even at zero, while the reset rows appear only when a reset had
// something to report. Flushing is left to the caller.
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
  // Refused deletions alone also bring up this row: with 0 topics reset and 2 skipped it still
  // shows a count of 0, and the skipped line further down explains it.
  if (r.NamespaceReset > 0 || r.NamespaceResetSkipped > 0) {
    w.Field("namespace reset", base::Sprintf("%d (unrecognized: %d)", r.NamespaceReset, r.NamespaceResetUnrecognized));
  }
  if (r.NamespaceResetUnrecognized > 0) {
    w.Line("  unrecognized pages were not written by this deployer; recreating them is not possible");
    // The line above is the command's fixed wording; "unrecognized" only
    // means untracked, which after a lost manifest includes pages this
    // deployer wrote: those of this run's local pages are created anew.
    w.Line(base::Sprintf("  (unrecognized: not in the deploy manifest; this run creates its %d local page(s) anew)",
                         r.Created));
  }
  if (r.NamespaceResetSkipped > 0) {
    w.Line(base::Sprintf("  reset skipped: %d (NodeBB refused deletion, e.g. the wiki home page)",
                         r.NamespaceResetSkipped));
  }
  w.Path("manifest", r.ManifestPath);
}

base::Result<bool> parseBuildWikiArgs(std::string_view command, const std::vector<std::string>& args) {
  const base::LongOptionRules rules{
      .command = std::string(command),
      .usage = base::Sprintf("usage: %s %s", command, base::LongOptionSynopsis(kBuildWikiOptions))};
  bool force = false;
  // "--force" is the only row in kBuildWikiOptions, so the callback needs neither name nor value.
  // A second option there would also set `force` unless the name were checked.
  auto st = base::ParseLongOptions(args, kBuildWikiOptions, rules, [&force](std::string_view, std::string) {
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

// Arguments are checked first, then the project is loaded, then the build runs; each failure
// returns at once, so the result block is written only for a build that succeeded.
base::Status runBuildWiki(CommandContext ctx) {
  const auto [command, args] = wikiCommandWords(ctx, "build-wiki");
  auto force = parseBuildWikiArgs(command, args);
  if (!force) return Fail(force.error());
  auto frame = openWikiCommand(ctx, "build-wiki", true);
  if (!frame) return Fail(frame.error());
  console::Console c = wikiCommandConsole(*frame, ctx);
  // Started before the build so that it covers the long step, and tied to the error stream while
  // the result block goes to the console's own output.
  console::spinnerSession spin(c, *ctx.Stderr);
  auto result = topdata::BuildWikiWithOptions(frame->proj, {.Force = *force, .Progress = c.progressFunc()});
  if (!result) return Fail(result.error());
  emitWikiBuildResult(c, *result);
  // The block is flushed before the spinner is stopped; runDeployWiki keeps the same order.
  c.out->flush();
  spin.stop();
  return {};
}

// Follows the steps of runBuildWiki, but loads the plain project and passes the command's
// environment to the option parser. The options are moved into the deployer and must not be read
// after that call.
base::Status runDeployWiki(CommandContext ctx) {
  const auto [command, args] = wikiCommandWords(ctx, "deploy-wiki");
  auto options = parseDeployWikiArgs(command, args, ctx.Env);
  if (!options) return Fail(options.error());
  auto frame = openWikiCommand(ctx, "deploy-wiki", false);
  if (!frame) return Fail(frame.error());
  console::Console c = wikiCommandConsole(*frame, ctx);
  console::spinnerSession spin(c, *ctx.Stderr);
  // The deployer's warnings come among its progress lines: the console
  // writes them to standard error.
  auto result = wikideploy::DeployWikiWithOptions(frame->proj, c.progressFunc(), std::move(*options));
  // A failed deploy returns here without a result block, so no counters are shown for it.
  if (!result) return Fail(result.error());
  emitWikiDeployResult(c, *result);
  c.out->flush();
  spin.stop();
  return {};
}

}  // namespace kilncraft::app
