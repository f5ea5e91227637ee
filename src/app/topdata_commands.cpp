// Topdata commands: validate, build, package, compare and convert.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/command_console.hpp"
#include "app/commands.hpp"
#include "app/load_project.hpp"
#include "app/validate_command.hpp"
#include "base/flags.hpp"
#include "base/format.hpp"
#include "console/phases.hpp"
#include "project/project.hpp"
#include "topdata/convert/convert.hpp"
#include "topdata/package/package.hpp"
#include "topdata/validate/validate.hpp"
#include "topdata/driver/driver.hpp"

namespace kilncraft::app {

namespace {

constexpr int kTopdataSummaryPaths = 5;
constexpr int kTopdataSummaryLines = 20;

// The Validate Topdata block of a report without errors.
void emitTopdataValidationResult(const console::Console& c, const topdata::ValidationReport& report,
                                 std::string_view root) {
  console::BlockWriter b = c.block(c.commandLabel);
  b.Field("project", c.projectName);
  b.Path("topdata root", root);
  b.Int("topdata files", report.Files);
  b.Int("data files", report.DataFiles);
  b.Int("tlk files", report.TLKFiles);
  if (const int64_t warnings = report.WarningCount(); warnings > 0) b.Int("warnings", warnings);
  b.Field("topdata validation", "ok");
  c.out->flush();
}

// The report's summary lines, at most 5 paths each and 20 lines in all.
void emitTopdataValidationReport(std::ostream& w, const topdata::ValidationReport& report) {
  emitSummaryLines(w, report.SummaryLines(kTopdataSummaryPaths), kTopdataSummaryLines,
                   "topdata validation diagnostics");
}

// The options of build-topdata and build-top-package.
struct buildTopDataArgs {
  bool Force = false;
  bool Wiki = false;
  bool SkipLFS = false;
};

constexpr base::LongOption kForce{"--force", false, "--force      rebuild outputs even when current"};
constexpr base::LongOption kWiki{"--wiki", false, "--wiki       build wiki drafts after compilation"};
constexpr base::LongOption kSkipLFS{"--skip-lfs", false, "--skip-lfs   skip Git LFS materialization"};
constexpr base::LongOption kBuildTopDataOptions[] = {kForce, kWiki, kSkipLFS};
// build-top-package refuses --wiki itself, with a message of its own.
constexpr base::LongOption kBuildTopPackageOptions[] = {kForce, {kWiki.name, false}, kSkipLFS};

base::Result<buildTopDataArgs> parseBuildTopDataArgs(std::string_view command, const std::vector<std::string>& args) {
  // Both commands take every name; only the usage differs.
  const base::LongOptionRules rules{
      .command = std::string(command),
      .usage = base::Sprintf("usage: %s %s", command, base::LongOptionSynopsis(kBuildTopDataOptions))};
  buildTopDataArgs out;
  auto st = base::ParseLongOptions(args, kBuildTopDataOptions, rules, [&out](std::string_view option, std::string) {
    (option == kForce.name ? out.Force : option == kWiki.name ? out.Wiki : out.SkipLFS) = true;
    return base::Status{};
  });
  if (!st) return base::Fail(st.error());
  return out;
}

// The arguments after the command name.
std::vector<std::string> commandArgs(const CommandContext& ctx) {
  if (ctx.Args.empty()) return {};
  return std::vector<std::string>(ctx.Args.begin() + 1, ctx.Args.end());
}

// The Build Topdata / Build Top Package block.
void emitPackageResult(const console::Console& c, const topdata::TopDataPackageResult& r) {
  console::BlockWriter b = c.block(c.commandLabel);
  b.Field("project", c.projectName);
  b.Field("mode", r.Mode);
  b.Path("topdata 2da output", r.Compiled2DADir);
  b.Path("topdata tlk output", r.CompiledTLKDir);
  b.Path("top package hak", r.PackageHAKPath);
  b.Path("top package tlk", r.PackageTLKPath);
  b.Int("2da files", r.Compiled2DAFiles);
  b.Int("tlk files", r.CompiledTLKFiles);
  b.Int("top package resources", r.PackageResources);
  b.Int("top package assets", r.PackageAssets);
  if (!r.WikiOutputDir.empty()) {
    b.Path("wiki output", r.WikiOutputDir);
    b.Int("wiki pages", r.WikiPages);
    b.Field("wiki status", r.WikiStatus);
  }
  c.out->flush();
}

// The Compare Topdata block; "topdata compare: ok" only after a rebuild
// that succeeded and matched.
void emitCompareResult(const console::Console& c, const topdata::TopDataCompareResult& r) {
  console::BlockWriter b = c.block(c.commandLabel);
  b.Field("project", c.projectName);
  b.Field("mode", r.Mode);
  b.Int("checked 2da files", r.Checked2DAFiles);
  b.Int("checked tlk files", r.CheckedTLKFiles);
  b.Int("native-pass", r.NativePass);
  b.Int("not-yet-canonical", r.NotYetCanonical);
  b.Int("native-mismatch", r.NativeMismatch);
  for (const std::string& path : r.Differing) b.Path("differs", path);
  if (!r.RebuildError && r.NativeMismatch == 0) b.Field("topdata compare", "ok");
  c.out->flush();
}

// --skip-lfs: the Git LFS step leaves the pointer stubs alone.
void applySkipLFS(const buildTopDataArgs& args, project::Project& proj) {
  if (args.SkipLFS) proj.Settings.SkipLFS = true;
}

using packageEntry =
    std::function<base::Result<topdata::TopDataPackageResult>(const project::Project&, const topdata::ProgressFunc&)>;

// The console, the spinner, the entry and the result block.
base::Status runPackageCommand(const CommandContext& ctx, const project::Project& proj, std::string_view name,
                               const packageEntry& entry) {
  const console::Console c = newCommandConsole(proj, ctx, name, console::topdataCommandLabel(name),
                                                console::consoleKind::Topdata, ctx.Level);
  console::spinnerSession spin(c, *ctx.Stderr);
  auto r = entry(proj, c.progressFunc());
  if (!r) return base::Fail(r.error());
  emitPackageResult(c, *r);
  spin.stop();
  return {};
}

}  // namespace

std::span<const base::LongOption> buildTopDataOptions() { return kBuildTopDataOptions; }
std::span<const base::LongOption> buildTopPackageOptions() { return kBuildTopPackageOptions; }

// No spinner runs.
base::Status runValidateTopData(CommandContext ctx) {
  if (auto words = positionalArgs(ctx, "", 0); !words) return base::Fail(words.error());
  auto proj = loadTopDataProject(ctx);
  if (!proj) return base::Fail(proj.error());
  // A link out of the project (with its hint), or a file the builds read
  // that is none, is refused as the builds refuse it, before the report,
  // which names it too.
  if (auto st = proj->RequireReadable(proj->TopDataReadPlaces()); !st) return base::Fail(st.error());
  const console::Console c = newCommandConsole(*proj, ctx, "validate-topdata",
                                                console::topdataCommandLabel("validate-topdata"),
                                                console::consoleKind::Topdata, ctx.Level);
  const topdata::ValidationReport report = topdata::ValidateProject(*proj);
  emitTopdataValidationReport(*ctx.Stderr, report);
  if (report.HasErrors()) {
    return base::Fail(base::Errorf("topdata validation failed with %d error(s)", report.ErrorCount()));
  }
  emitTopdataValidationResult(c, report, proj->TopDataSourceDir());
  return {};
}

base::Status runBuildTopData(CommandContext ctx) {
  auto args = parseBuildTopDataArgs("build-topdata", commandArgs(ctx));
  if (!args) return base::Fail(args.error());
  auto proj = loadTopDataProject(ctx);
  if (!proj) return base::Fail(proj.error());
  applySkipLFS(*args, *proj);
  return runPackageCommand(ctx, *proj, "build-topdata",
                           [&](const project::Project& p, const topdata::ProgressFunc& progress) {
                             return topdata::BuildAndPackageWithOptions(
                                 p, {.Force = args->Force, .Wiki = args->Wiki, .Progress = progress});
                           });
}

// --force is accepted and changes nothing: the package is always rewritten.
base::Status runBuildTopPackage(CommandContext ctx) {
  auto args = parseBuildTopDataArgs("build-top-package", commandArgs(ctx));
  if (!args) return base::Fail(args.error());
  if (args->Wiki) {
    return base::Fail(
        "--wiki is not supported with build-top-package; use kilncraft topdata build when wiki generation is "
        "required");
  }
  auto proj = loadTopDataProject(ctx);
  if (!proj) return base::Fail(proj.error());
  applySkipLFS(*args, *proj);
  return runPackageCommand(ctx, *proj, "build-top-package", topdata::BuildPackage);
}

// A rebuild that failed, or outputs that differ, show their counts without
// the "ok" line and then fail the command, so that a CI step catches a drift.
base::Status runCompareTopData(CommandContext ctx) {
  if (auto words = positionalArgs(ctx, "", 0); !words) return base::Fail(words.error());
  auto proj = loadTopDataProject(ctx);
  if (!proj) return base::Fail(proj.error());
  const console::Console c = newCommandConsole(*proj, ctx, "compare-topdata",
                                                console::topdataCommandLabel("compare-topdata"),
                                                console::consoleKind::Topdata, ctx.Level);
  console::spinnerSession spin(c, *ctx.Stderr);
  auto r = topdata::Compare(*proj, c.progressFunc());
  if (!r) return base::Fail(r.error());
  emitCompareResult(c, *r);
  spin.stop();
  if (r->RebuildError) return base::Fail(base::Errorf("native topdata rebuild failed: %w", *r->RebuildError));
  if (r->NativeMismatch > 0) {
    return base::Fail(base::Errorf("topdata compare: %d output(s) differ from a fresh native build", r->NativeMismatch));
  }
  return {};
}

// Finds its project itself (if any): the arguments go on unchanged.
base::Status runConvertTopData(CommandContext ctx) {
  if (ctx.Args.size() < 2) return base::Fail("usage: convert-topdata <2da-to-json|2da-to-module|json-to-2da> ...");
  std::ostream& err = *ctx.Stderr;
  return topdata::RunConvertCommand(std::vector<std::string>(ctx.Args.begin() + 1, ctx.Args.end()), *ctx.Stdout,
                                    [&err](std::string_view line) { err << line << '\n' << std::flush; }, ctx.Env);
}

}  // namespace kilncraft::app
