// HAK build command: build-haks.
#include "app/hak_command.hpp"

#include <algorithm>

#include "app/command_console.hpp"
#include "app/commands.hpp"
#include "app/load_project.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "console/format.hpp"
#include "console/phases.hpp"
#include "console/tty.hpp"
#include "project/project.hpp"

namespace kilncraft::app {

using base::Errorf;
using base::Fail;

std::pair<std::string, bool> parseInlineFlagValue(std::string_view arg, std::string_view option) {
  std::string prefix(option);
  prefix += '=';
  if (!arg.starts_with(prefix)) return {std::string(), false};
  return {std::string(base::TrimSpace(arg.substr(prefix.size()))), true};
}

base::Result<std::pair<std::string, bool>> requireInlineFlagValue(std::string_view arg, std::string_view option) {
  auto [value, matched] = parseInlineFlagValue(arg, option);
  if (matched && value.empty()) return Fail(Errorf("%s requires a value", option));
  return std::pair{std::move(value), matched};
}

base::Result<std::optional<std::pair<std::string_view, std::string>>> matchInlineFlag(
    std::string_view arg, std::span<const std::string_view> options) {
  for (std::string_view option : options) {
    auto v = requireInlineFlagValue(arg, option);
    if (!v) return Fail(v.error());
    if (v->second) return std::pair{option, std::move(v->first)};
  }
  return std::nullopt;
}

std::string shownArgument(std::string_view arg) {
  const size_t eq = arg.find('=');
  if (!arg.starts_with("-") || eq == std::string_view::npos) return std::string(arg);
  return std::string(arg.substr(0, eq)) + "=<set>";
}

base::Result<BuildHAKsArgs> parseBuildHAKArgs(const std::vector<std::string>& args) {
  BuildHAKsArgs out;
  // The value options in their fixed order, and where each one's value goes.
  auto store = [&out](std::string_view option, std::string value) {
    if (option == "--hak") {
      out.HAKs.push_back(std::move(value));
    } else if (option == "--archive") {
      out.Archives.push_back(std::move(value));
    } else if (option == "--source-manifest") {
      out.SourceManifest = std::move(value);
    } else {
      out.ContentAddressedRoot = std::move(value);
    }
  };
  constexpr std::string_view kValueOptions[] = {"--hak", "--archive", "--source-manifest",
                                                "--content-addressed-root"};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      return Fail(base::Error::New(
          "usage: build-haks [--hak <hak-name> ...] [--archive <archive-name> ...] [--source-manifest <path>] "
          "[--content-addressed-root <path>] [--plan-only] [--quiet|--verbose|--debug]"));
    }
    if (auto it = std::find(std::begin(kValueOptions), std::end(kValueOptions), a); it != std::end(kValueOptions)) {
      if (i + 1 >= args.size()) return Fail(Errorf("%s requires a value", a));
      store(*it, args[++i]);
      continue;
    }
    if (a == "--plan-only") {
      out.PlanOnly = true;
      continue;
    }
    if (a == "--quiet" || a == "--verbose" || a == "--debug") {
      out.Level = a == "--quiet" ? 1 : a == "--verbose" ? 2 : 3;
      continue;
    }
    auto inline_value = matchInlineFlag(a, kValueOptions);
    if (!inline_value) return Fail(inline_value.error());
    if (*inline_value) {
      store((*inline_value)->first, std::move((*inline_value)->second));
      continue;
    }
    if (a == "--quiet=true") {
      out.Level = 1;
      continue;
    }
    return Fail(Errorf("unknown build-haks argument %q", a));
  }
  return out;
}

void emitBuildHAKsResult(const console::Console& c, bool planOnly, const pipeline::BuildResult& r) {
  console::BlockWriter w = c.block(console::kBuildHAKsLabel);
  if (c.level != logLevel::Quiet) {
    w.Line("Validating project").Line("Collecting asset resources");
    if (!r.AutogenManifests.empty()) {
      w.Line("Writing autogen manifests");
      for (const auto& m : r.AutogenManifests) w.Line("  " + base::path::Base(m));
      w.Line("");
    }
    w.Line("Planning HAK chunks").Line("Resolving module HAK order");
    if (planOnly) {
      w.Line(base::Sprintf("Planned HAK archives: %d", r.PlannedHAKs));
    } else {
      w.Line("Reusing unchanged HAKs");
      w.Line(base::Sprintf("  reused: %d / %d", r.ReusedHAKs, r.PlannedHAKs));
      w.Line(base::Sprintf("  written: %d / %d", r.WrittenHAKs, r.PlannedHAKs));
      w.Line("  assets: " + console::formatCount(r.HAKAssets));
      if (c.level == logLevel::Verbose || c.level == logLevel::Debug) {
        for (const auto& a : r.HAKActions) {
          w.Line(base::Sprintf("  %s: %s (%s assets)", a.Reused ? "reused" : "wrote", a.Name,
                               console::formatCount(a.AssetCount)));
        }
      }
      w.Line("").Line("Cleaning stale generated HAKs");
    }
    w.Line("Writing HAK manifest").Line("");
  }
  w.Title("Summary");
  w.Field("project", c.projectName);
  if (planOnly) {
    w.Int("planned archives", r.PlannedHAKs);
  } else {
    w.Int("hak archives", static_cast<int64_t>(r.HAKArchives.size()));
    w.Count("hak assets", r.HAKAssets);
  }
  if (!r.HAKManifest.empty()) w.Path("manifest", r.HAKManifest);
  if (!r.AutogenManifests.empty()) w.Int("autogen manifests", static_cast<int64_t>(r.AutogenManifests.size()));
  w.Field("status", planOnly ? "planned" : "complete");
  c.out->flush();
}

base::Status runBuildHAKs(CommandContext ctx) {
  auto loaded = loadProject(ctx);
  if (!loaded) return Fail(loaded.error());
  std::vector<std::string> rest;
  if (ctx.Args.size() > 1) rest.assign(ctx.Args.begin() + 1, ctx.Args.end());
  auto args = parseBuildHAKArgs(rest);
  if (!args) return Fail(args.error());
  const logLevel level = static_cast<logLevel>(std::max(args->Level, static_cast<int>(ctx.Level)));

  auto proj = loaded->CloneWithHAKNames(args->HAKs);
  if (!proj) return Fail(proj.error());

  console::Console c = newCommandConsole(*proj, ctx, "build-haks", std::string(console::kBuildHAKsLabel),
                                         console::consoleKind::BuildHAKs, level);
  console::spinnerSession spin(c, *ctx.Stderr);

  pipeline::BuildHAKsOptions opts;
  opts.Progress = c.progressFunc();
  opts.Archives = args->Archives;
  opts.SourceManifest = args->SourceManifest;
  opts.ContentAddressedRoot = args->ContentAddressedRoot;
  // A build directory may be shared with files of other origins: every
  // archive the clean-ups remove is named, below the quiet level.
  opts.Removed = [&c](std::string_view path) {
    if (c.level == logLevel::Quiet) return;
    if (c.spin != nullptr) c.spin->linebreak();
    *c.out << "removed stale hak: " + c.relPath(path) + "\n";
    c.out->flush();
  };
  auto result = pipeline::planOrBuildHAKs(*proj, opts.Progress, !args->PlanOnly, opts);
  if (!result) {
    spin.stop();
    return Fail(result.error());
  }
  emitBuildHAKsResult(c, args->PlanOnly, *result);
  spin.stop();
  return {};
}

}  // namespace kilncraft::app
