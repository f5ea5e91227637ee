// Topdata commands: validate, build, package, compare and convert.
#include <ostream>

#include "app/command_console.hpp"
#include "app/commands.hpp"
#include "app/load_project.hpp"
#include "app/validate_command.hpp"
#include "base/format.hpp"
#include "console/phases.hpp"
#include "topdata/convert/convert.hpp"
#include "topdata/validate/topdata.hpp"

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

}  // namespace

// Arguments are ignored; no spinner runs.
base::Status runValidateTopData(CommandContext ctx) {
  auto proj = loadProject(ctx);
  if (!proj) return base::Fail(proj.error());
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

base::Status runBuildTopData(CommandContext ctx) { return notAvailable(ctx); }

base::Status runBuildTopPackage(CommandContext ctx) { return notAvailable(ctx); }

base::Status runCompareTopData(CommandContext ctx) { return notAvailable(ctx); }

// Finds its project itself (if any): the arguments go on unchanged.
base::Status runConvertTopData(CommandContext ctx) {
  if (ctx.Args.size() < 2) return base::Fail("usage: convert-topdata <2da-to-json|2da-to-module|json-to-2da> ...");
  return topdata::RunConvertCommand(std::vector<std::string>(ctx.Args.begin() + 1, ctx.Args.end()), *ctx.Stdout);
}

}  // namespace kilncraft::app
