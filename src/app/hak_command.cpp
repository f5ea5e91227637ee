// HAK build command: build-haks.
#include "app/hak_command.hpp"

#include <algorithm>

#include "app/command_console.hpp"
#include "app/commands.hpp"
#include "app/load_project.hpp"
#include "base/flags.hpp"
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

namespace {

// "--quiet=true" is the one inline form of a switch it takes. The store
// tells the options apart by their place.
enum buildHAKOption { optHAK, optArchive, optSourceManifest, optCARoot, optPlanOnly, optQuiet, optVerbose, optDebug };
// Entries stand in the order of buildHAKOption, because parseBuildHAKArgs switches on the index
// found here: "--plan-only" is entry 4, which is optPlanOnly. A new option must go into both at
// the same place. "--quiet=true" is entry 8, past the last enumerator, and is left to the default
// case of the switch.
constexpr base::LongOption kBuildHAKOptions[] = {
    {"--hak", true, "--hak <name>                    build selected configured HAKs"},
    {"--archive", true, "--archive <name>                build selected archive members"},
    {"--source-manifest", true, "--source-manifest <path>        read a generated source manifest"},
    {"--content-addressed-root", true, "--content-addressed-root <path> resolve source-manifest blobs here"},
    {"--plan-only", false, "--plan-only                     plan outputs without writing archives"},
    {"--quiet", false, kLevelOptionsHelp},
    {"--verbose", false},
    {"--debug", false},
    {"--quiet=true", false},
};

}  // namespace

std::span<const base::LongOption> buildHAKOptions() { return kBuildHAKOptions; }

base::Result<BuildHAKsArgs> parseBuildHAKArgs(const std::vector<std::string>& args) {
  const base::LongOptionRules rules{
      .command = "build-haks",
      .usage = "usage: build-haks [--hak <hak-name> ...] [--archive <archive-name> ...] [--source-manifest <path>] "
               "[--content-addressed-root <path>] [--plan-only] [--quiet|--verbose|--debug]",
  };
  BuildHAKsArgs out;
  auto st = base::ParseLongOptions(args, kBuildHAKOptions, rules, [&out](std::string_view option, std::string value) {
    // The level switches share one field, so the last one parsed wins: "--debug --quiet=true"
    // leaves 1. Under Run the plain switches do not get this far, since parseGlobalFlags takes
    // them out first.
    switch (base::LongOptionIndex(kBuildHAKOptions, option)) {
      case optHAK: out.HAKs.push_back(std::move(value)); break;
      case optArchive: out.Archives.push_back(std::move(value)); break;
      case optSourceManifest: out.SourceManifest = std::move(value); break;
      case optCARoot: out.ContentAddressedRoot = std::move(value); break;
      case optPlanOnly: out.PlanOnly = true; break;
      case optVerbose: out.Level = 2; break;
      case optDebug: out.Level = 3; break;
      // Entries 5 and 8 both land here, and so would an entry added to the table without a case of
      // its own.
      default: out.Level = 1; break;  // --quiet, --quiet=true
    }
    return base::Status{};
  });
  if (!st) return Fail(st.error());
  return out;
}

void emitBuildHAKsResult(const console::Console& c, bool planOnly, const pipeline::BuildResult& r) {
  console::BlockWriter w = c.block(console::kBuildHAKsLabel);
  // Quiet drops the phase lines but keeps the Summary. These lines are written from the finished
  // result once the run is over; they are not live progress.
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
      // Both counts are set against the planned total: 10 planned, 7 reused and 3 written give
      // "reused: 7 / 10" and "written: 3 / 10".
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
  std::vector<std::string> rest;
  // The size test guards begin() + 1, which is undefined on an empty vector. With the command name
  // alone, rest stays empty.
  if (ctx.Args.size() > 1) rest.assign(ctx.Args.begin() + 1, ctx.Args.end());
  // Parsed before the project is loaded, so a bad option fails before the search for a root and
  // before the config notice.
  auto args = parseBuildHAKArgs(rest);
  if (!args) return Fail(args.error());
  auto loaded = loadProject(ctx);
  if (!loaded) return Fail(loaded.error());
  // The HAKs are packed from the asset tree and the module validated from
  // the source tree: a folder behind a link would be left out in silence.
  if (auto st = loaded->RequireTreesReadWhole(); !st) return Fail(st.error());
  // The higher number wins between the level parsed here and the one Run put in the context. The
  // cast needs the numbers of BuildHAKsArgs to agree with the values of logLevel: "--quiet=true"
  // gives 1, so a "--verbose" taken out by Run, at 2, still prevails.
  const logLevel level = static_cast<logLevel>(std::max(args->Level, static_cast<int>(ctx.Level)));

  // The build plans and validates against the whole configuration; the
  // restricted copy only checks that every --hak name is configured.
  if (auto named = loaded->CloneWithHAKNames(args->HAKs); !named) {
    // Beside a source manifest, what its archives offer is named too.
    if (base::IsBlank(args->SourceManifest)) return Fail(named.error());
    auto hint = pipeline::sourceManifestSelectionHint(args->SourceManifest);
    if (!hint) return Fail(named.error());
    // %w keeps the selection error in the chain, with the hint on a line below it. When no hint
    // can be made, the selection error goes back alone.
    return Fail(Errorf("%w\n%s", named.error(), *hint));
  }
  // This is the full project; the restricted copy ended with the if above. It points into loaded,
  // which must stay in place for the rest of the run.
  const project::Project* proj = &*loaded;

  console::Console c = newCommandConsole(*proj, ctx, "build-haks", std::string(console::kBuildHAKsLabel),
                                         console::consoleKind::BuildHAKs, level);
  // Declared after c, so it is destroyed before the console it was given, on early returns too.
  console::spinnerSession spin(c, *ctx.Stderr);

  pipeline::BuildHAKsOptions opts;
  opts.Progress = c.progressFunc();
  opts.HAKs = args->HAKs;
  opts.Archives = args->Archives;
  opts.SourceManifest = args->SourceManifest;
  opts.ContentAddressedRoot = args->ContentAddressedRoot;
  // A build directory may be shared with files of other origins: every
  // archive the clean-ups remove is named, below the quiet level.
  opts.Removed = [&c](std::string_view path, std::string_view writer) {
    if (c.level == logLevel::Quiet) return;
    // Breaks the spinner's line first so that the notice starts on a line of its own; the null
    // test covers a console without a spinner.
    if (c.spin != nullptr) c.spin->linebreak();
    *c.out << staleHAKLine(c, path, writer) << '\n';
    c.out->flush();
  };
  opts.Warn = c.warnFunc();
  // The third argument is true for a real build and false with --plan-only. The callbacks in opts
  // refer to the local c, so opts must not be kept beyond this function.
  auto result = pipeline::planOrBuildHAKs(*proj, opts.Progress, !args->PlanOnly, opts);
  if (!result) {
    // Stopped before the error goes back to the caller. A failed run writes no result block.
    spin.stop();
    return Fail(result.error());
  }
  emitBuildHAKsResult(c, args->PlanOnly, *result);
  spin.stop();
  return {};
}

}  // namespace kilncraft::app
