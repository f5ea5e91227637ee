// The validate command: checks the module content and prints its summary.
#include "app/validate_command.hpp"

#include <algorithm>

#include "app/commands.hpp"
#include "app/command_console.hpp"
#include "app/load_project.hpp"
#include "base/findings.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "console/phases.hpp"
#include "console/tty.hpp"
#include "project/project.hpp"

namespace kilncraft::app {

namespace {

// Validates a loaded project and reports in two places: findings go to the command's error stream,
// the closing block to its console. runValidate drives it: it loads the project, prints the
// validator's report whatever the outcome, then fails if a diagnostic has severity "error" and
// otherwise writes the result block. The report has to be printed before the error count is acted
// on, since the returned failure carries only a number and not the findings. The limits below
// bound how much of the report is printed.
constexpr int kSummaryPathsPerLine = 5;
constexpr int kSummaryLineLimit = 20;
constexpr int kTextModelPathsShown = 12;

// The project console of one command (no spinner runs for validate).
}  // namespace

void emitSummaryLines(std::ostream& w, const std::vector<std::string>& lines, int limit, std::string_view label) {
  std::string out;
  size_t shown = lines.size();
  // A limit of zero or below means no cap. With 23 lines and a limit of 20, shown becomes 20 and
  // the closing line reports 3 omitted, so 21 lines are written.
  if (limit > 0 && lines.size() > static_cast<size_t>(limit)) shown = static_cast<size_t>(limit);
  for (size_t i = 0; i < shown; ++i) {
    out += lines[i];
    out += '\n';
  }
  if (shown < lines.size()) out += base::Sprintf("info: %d additional %s omitted\n", lines.size() - shown, label);
  w << out;
  w.flush();
}

void emitValidatorReport(std::ostream& w, const validator::Report& report) {
  emitSummaryLines(w, base::FindingSummaryLines(report.Diagnostics, kSummaryPathsPerLine), kSummaryLineLimit,
                   "validation diagnostics");
  // Text models are outside the line cap above: this line still appears after a shortened list of
  // diagnostics.
  if (!report.TextMDLFiles.empty()) {
    w << base::FindingSummaryLine("info", "ASCII/decompiled .mdl files detected", report.TextMDLFiles,
                                      kTextModelPathsShown)
      << '\n';
    w.flush();
  }
}

void emitValidationResult(const console::Console& c, const validator::Report& report, std::string_view root,
                          size_t sourceFiles, size_t scriptFiles, size_t assetFiles,
                          const std::vector<std::string>& extensions) {
  const auto warnings = std::count_if(report.Diagnostics.begin(), report.Diagnostics.end(),
                                      [](const validator::Diagnostic& d) { return d.Severity == "warning"; });
  console::BlockWriter b = c.block(c.commandLabel);
  b.Field("project", c.projectName);
  b.Path("root", root);
  b.Int("source files", static_cast<int64_t>(sourceFiles));
  b.Int("script files", static_cast<int64_t>(scriptFiles));
  b.Int("asset files", static_cast<int64_t>(assetFiles));
  b.Field("module file types", base::JoinStrings(extensions, ", "));
  // The row is left out when there are no warnings, so its absence means zero.
  if (warnings > 0) b.Int("warnings", warnings);
  b.Field("validation", "ok");
  c.out->flush();
}

base::Status runValidate(CommandContext ctx) {
  if (auto words = positionalArgs(ctx, "", 0); !words) return base::Fail(words.error());
  auto proj = loadModuleProject(ctx);
  if (!proj) return base::Fail(proj.error());
  const console::Console c = newCommandConsole(*proj, ctx, "validate", console::projectCommandLabel("validate"),
                                                console::consoleKind::Project, ctx.Level);
  const validator::Report report = validator::ValidateProject(*proj);
  emitValidatorReport(*ctx.Stderr, report);
  // Only the exact severity "error" fails the command; warnings and other severities still end in
  // the "ok" block.
  const auto errors = std::count_if(report.Diagnostics.begin(), report.Diagnostics.end(),
                                    [](const validator::Diagnostic& d) { return d.Severity == "error"; });
  if (errors > 0) return base::Fail(base::Errorf("validation failed with %d error(s)", errors));
  const auto& inv = proj->Inventory;
  emitValidationResult(c, report, proj->Root, inv.SourceFiles.size(), inv.ScriptFiles.size(), inv.AssetFiles.size(),
                       inv.Extensions);
  return {};
}

}  // namespace kilncraft::app
