// Project commands: extract, compare and apply-hak-manifest (validate lives in
// validate_command.cpp).
#include "app/command_console.hpp"
#include "app/commands.hpp"
#include "app/load_project.hpp"
#include "base/paths.hpp"
#include "console/console.hpp"
#include "console/phases.hpp"
#include "pipeline/compare.hpp"
#include "pipeline/extract.hpp"
#include "pipeline/pipeline.hpp"
#include "project/project.hpp"

namespace kilncraft::app {

namespace {

void emitExtractResult(const console::Console& c, const pipeline::ExtractResult& r) {
  console::BlockWriter w = c.block(c.commandLabel);
  w.Field("project", c.projectName);
  w.Path("module", r.ModuleArchive);
  if (!r.HAKArchives.empty()) w.Int("hak archives", static_cast<int64_t>(r.HAKArchives.size()));
  if (!r.DeletedArchives.empty()) w.Int("deleted archives", static_cast<int64_t>(r.DeletedArchives.size()));
  w.Int("written", r.Written);
  w.Int("overwritten", r.Overwritten);
  w.Int("removed", r.Removed);
  w.Int("skipped", r.Skipped);
  if (r.OutsideInventory > 0) w.Int("outside inventory", r.OutsideInventory);
  if (r.LossyTexts > 0) w.Int("lossy texts", r.LossyTexts);
  c.out->flush();
}

void emitCompareResult(const console::Console& c, const pipeline::ModuleCompareResult& r) {
  console::BlockWriter w = c.block(c.commandLabel);
  w.Field("project", c.projectName);
  w.Path("module", r.ModuleArchive);
  if (!r.HAKArchives.empty()) w.Int("hak archives", static_cast<int64_t>(r.HAKArchives.size()));
  w.Int("checked resources", r.CheckedResources);
  w.Field("compare", "ok");
  c.out->flush();
}

}  // namespace

// Every argument after the command name is a build-relative archive pattern.
base::Status runExtract(CommandContext ctx) {
  auto patterns = positionalArgs(ctx, "[resource ...]", SIZE_MAX);
  if (!patterns) return base::Fail(patterns.error());
  auto proj = loadProject(ctx);
  if (!proj) return base::Fail(proj.error());
  // The trees are written and cleaned as the builds read them: a linked
  // source root, or a folder link in a tree, is refused as the module and
  // HAK commands refuse it (the module information source need not be there
  // yet: extraction writes it).
  if (auto st = proj->RequireTreesReadWhole(); !st) return base::Fail(st.error());
  console::Console c = newCommandConsole(*proj, ctx, "extract", console::projectCommandLabel("extract"),
                                         console::consoleKind::Project, ctx.Level);
  auto [result, err] = pipeline::Extract(*proj, *patterns, c.warnFunc());
  // A failed run still tells what it changed.
  const bool changed = result.Written > 0 || result.Overwritten > 0 || result.Removed > 0 ||
                       !result.DeletedArchives.empty();
  if (err || changed) emitExtractResult(c, result);
  return err;
}

base::Status runCompare(CommandContext ctx) {
  if (auto words = positionalArgs(ctx, "", 0); !words) return base::Fail(words.error());
  auto proj = loadModuleProject(ctx);
  if (!proj) return base::Fail(proj.error());
  console::Console c = newCommandConsole(*proj, ctx, "compare", console::projectCommandLabel("compare"),
                                         console::consoleKind::Project, ctx.Level);
  auto [result, err] = pipeline::Compare(*proj, c.warnFunc());
  if (!err) return err;
  emitCompareResult(c, result);
  return {};
}

base::Status runApplyHAKManifest(CommandContext ctx) {
  auto words = positionalArgs(ctx, "[manifest-path]", 1);
  if (!words) return base::Fail(words.error());
  auto proj = loadProject(ctx);
  if (!proj) return base::Fail(proj.error());
  console::Console c = newCommandConsole(*proj, ctx, "apply-hak-manifest",
                                         console::projectCommandLabel("apply-hak-manifest"),
                                         console::consoleKind::Project, ctx.Level);
  // A manifest named on the command line is taken from the working
  // directory, as any command-line path.
  std::string manifest;
  if (!words->empty()) {
    manifest = words->front();
    if (!manifest.empty() && !base::path::IsAbs(manifest)) manifest = base::path::Join(ctx.WorkDir, manifest);
  }
  auto r = pipeline::ApplyHAKManifest(*proj, manifest);
  if (!r) return base::Fail(r.error());
  console::BlockWriter w = c.block(c.commandLabel);
  w.Field("project", c.projectName);
  w.Path("manifest", r->ManifestPath);
  w.Path("module source", r->ModuleSourcePath);
  w.Int("hak entries", r->HAKEntries);
  if (r->KeptSourceList) keptSourceHAKListRow(w);
  c.out->flush();
  return {};
}

}  // namespace kilncraft::app
