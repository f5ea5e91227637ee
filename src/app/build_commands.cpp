// Module build commands: build and build-module, with the HAK-list refresh
// that runs before both.
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <utility>

#include "app/command_console.hpp"
#include "app/commands.hpp"
#include "app/load_project.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "console/console.hpp"
#include "console/format.hpp"
#include "console/phases.hpp"
#include "pipeline/pipeline.hpp"
#include "project/project.hpp"

namespace kilncraft::app {

using base::Errorf;
using base::Fail;
namespace fp = base::path;

namespace {

using progressFn = std::function<void(std::string_view)>;

// The only options of build and build-module, which the runner takes out.
constexpr std::string_view kLevelSynopsis = "[--quiet|--verbose|--debug]";

// The refresh status of a run told to skip the refresh: the module build
// reuses the manifest there.
constexpr std::string_view kReusedStatus = "reused";

// Where the refresh left the module's HAK list.
struct refreshOutcome {
  std::string Status;  // "refreshed" or "reused"
  std::string ManifestPath;
  bool KeptSourceList = false;  // the refreshed manifest names no HAKs
};

bool fileExists(const std::string& path) {
  auto info = base::Stat(path);
  return info && !info->is_dir();
}

// The script's path: root and parts joined, ".ps1" added unless the path
// ends with ".ps1" or ".sh".
std::string projectScriptPath(const std::string& root, const std::vector<std::string>& parts) {
  std::vector<std::string> all{root};
  all.insert(all.end(), parts.begin(), parts.end());
  std::string path = fp::Clean(fp::JoinList(all));
  if (!path.ends_with(".ps1") && !path.ends_with(".sh")) path += ".ps1";
  return path;
}

// The PowerShell that runs .ps1 scripts: "powershell" when PATH has it, else
// "pwsh" (PowerShell 7 on Linux installs only that), else "powershell",
// whose failed lookup then names what is missing.
std::string powershellProgram() {
  if (base::LookPath("powershell")) return "powershell";
  if (base::LookPath("pwsh")) return "pwsh";
  return "powershell";
}

bool havePowershell() { return base::LookPath("powershell") || base::LookPath("pwsh"); }

// A PowerShell that PATH holds but that cannot be run (its file not
// executable), when none can be: its path and why.
std::optional<std::pair<std::string, int>> unrunnablePowershell() {
  if (havePowershell()) return std::nullopt;
  if (auto found = base::UnrunnableOnPath("pwsh")) return found;
  return base::UnrunnableOnPath("powershell");
}

// The refresh script, under the project root.
const std::vector<std::string> kRefreshScript = {"scripts", "fetch-upstream-manifests"};

// Whether the refresh script exists and, for a .ps1 script, a PowerShell
// is there to run it.
bool refreshCanRun(const std::string& path) {
  if (!fileExists(path)) return false;
  return !path.ends_with(".ps1") || havePowershell();
}

// Whether the manifest is the configured one, which the HAK build writes
// (as does the refresh script); one that DKH_HAK_MANIFEST_PATH puts
// elsewhere only the refresh script writes. Hints say which.
bool isBuiltManifest(const project::Project& proj, const std::string& manifest) {
  return fp::Clean(manifest) == fp::Clean(proj.HAKManifestPath());
}

// How to go on when the skip switch finds no manifest.
std::string missingManifestHint(const project::Project& proj, const std::string& manifest) {
  const std::string built = console::relPath(proj.Root, proj.HAKManifestPath());
  if (isBuiltManifest(proj, manifest)) {
    return base::Sprintf("hint: run `kilncraft hak build` first; it writes %s", built);
  }
  return base::Sprintf("hint: DKH_HAK_MANIFEST_PATH names %s, which %s writes when `kilncraft module build` (or "
                       "`kilncraft module build-module`) runs without DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH; "
                       "`kilncraft hak build` writes %s",
                       console::relPath(proj.Root, manifest),
                       console::relPath(proj.Root, projectScriptPath(proj.Root, kRefreshScript)), built);
}

// How to go on when the refresh script cannot run: add the script or
// install PowerShell, whichever is missing, or reuse a manifest through the
// skip switch.
std::string refreshHint(const project::Project& proj, const std::string& manifest) {
  const std::string script = projectScriptPath(proj.Root, kRefreshScript);
  std::string install = "install PowerShell (powershell or pwsh)";
  if (const auto unrunnable = unrunnablePowershell()) {
    install = base::Sprintf("make %s executable (chmod +x) or %s", unrunnable->first, install);
  }
  std::string fix = install;
  if (!fileExists(script)) {
    fix = "add " + console::relPath(proj.Root, script);
    if (!havePowershell()) fix += " and " + install;
  }
  const std::string shown = console::relPath(proj.Root, manifest);
  const bool present = base::Stat(manifest).has_value();
  constexpr std::string_view skip = "set DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH=1";
  std::string reuse;
  if (isBuiltManifest(proj, manifest)) {
    // Reusing the manifest needs one: without it, the HAK build comes first.
    reuse = base::Sprintf("%s%s to reuse %s (which `kilncraft hak build` writes)",
                          present ? "" : "run `kilncraft hak build`, then ", skip, shown);
  } else if (present) {
    reuse = base::Sprintf("%s to reuse %s (named by DKH_HAK_MANIFEST_PATH)", skip, shown);
  } else {
    reuse = base::Sprintf("%s once %s (named by DKH_HAK_MANIFEST_PATH) holds a manifest; `kilncraft hak build` "
                          "writes one to %s",
                          skip, shown, console::relPath(proj.Root, proj.HAKManifestPath()));
  }
  return "hint: " + fix + ", or " + reuse;
}

// Runs a project script in the project root (argv exec, no shell), with no
// standard input and both its output streams on our standard error; a .ps1
// script first says which PowerShell runs it. `lock`: the build folder's
// lock, which stays held until nothing the script started is left, after
// our end too.
base::Status runProjectScript(const project::Project& proj, const std::vector<std::string>& parts,
                              const std::vector<std::string>& args, const base::FileLock& lock,
                              const CommandContext& ctx) {
  if (parts.empty()) return Fail(base::Error::New("project script path is required"));
  const std::string path = projectScriptPath(proj.Root, parts);
  if (!fileExists(path)) return Fail(Errorf("required project script is missing: %s", path));
  const size_t sep = path.find_last_of("/\\");
  const std::string_view name = std::string_view(path).substr(sep == std::string::npos ? 0 : sep + 1);
  const size_t dot = name.rfind('.');
  base::Command cmd;
  if (dot != std::string_view::npos && name.substr(dot) == ".ps1") {
    const std::string shell = powershellProgram();
    cmd.argv = {shell, "-NoProfile", "-File", path};
    *ctx.Stderr << "running " << console::relPath(proj.Root, path) << " with " << shell << '\n';
  } else {
    cmd.argv = {path};
  }
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.dir = proj.Root;
  cmd.output = base::Command::PassToStderr;
  // Nothing the script starts writes on after it, or after us: once we are
  // gone, none of it outlives the lock.
  cmd.end_group_with_us = true;
  cmd.guard_holds_fd = lock.fd();
  ctx.Stderr->flush();
  auto run = base::RunProcess(cmd);
  if (!run) {
    // No PowerShell found: one that PATH holds but cannot run is named.
    const auto unrunnable = cmd.argv.front() == path ? std::nullopt : unrunnablePowershell();
    if (unrunnable && run.error().Is(base::ErrNotFound())) {
      return Fail(Errorf("%w (%s is there, but cannot be run: %s)", run.error(), unrunnable->first,
                         base::ErrnoText(unrunnable->second)));
    }
    return Fail(run.error());
  }
  return run->status();
}

// Whether the manifest is there: looked at through the held build directory
// when it lies in it, where whatever stands at its name counts (the read
// then says what it is, a link too).
bool manifestPresent(const pipeline::BuildHold& hold, const std::string& manifest) {
  const auto rel = hold.Dir.RelOf(manifest);
  if (!rel) return base::Stat(manifest).has_value();
  struct stat st {};
  return ::fstatat(hold.Dir.fd(), rel->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

base::Result<refreshOutcome> refreshBuildModuleManifest(const project::Project& proj, const pipeline::BuildHold& hold,
                                                        const progressFn& progress, const pipeline::WarnFunc& warn,
                                                        const CommandContext& ctx) {
  const std::string& manifest = proj.Settings.HAKManifestPath;
  if (proj.Settings.ReuseHAKManifest) {
    if (!manifestPresent(hold, manifest)) {
      return Fail(Errorf("DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH is set, but %s does not exist\n%s", manifest,
                         missingManifestHint(proj, manifest)));
    }
    progress(base::Sprintf("Using existing hak manifest at %s; skipping published dkh-assets refresh.",
                           console::relPath(proj.Root, manifest)));
    return refreshOutcome{std::string(kReusedStatus), manifest};
  }
  progress("Refreshing hak list from the latest published dkh-assets manifest...");
  // The script replaces the build's own manifest: the archives it names are
  // recorded as the build's first, for the HAK step to remove those it no
  // longer plans whatever becomes of the script.
  const std::string script = projectScriptPath(proj.Root, kRefreshScript);
  const bool canRun = refreshCanRun(script);
  std::vector<std::string> recorded;
  if (canRun) {
    auto paths = pipeline::RecordManifestHAKsBeforeRefresh(proj, hold, manifest, warn);
    if (!paths) return Fail(paths.error());
    recorded = std::move(*paths);
  }
  if (auto st = runProjectScript(proj, kRefreshScript, {manifest}, hold.Lock, ctx); !st) {
    if (!canRun) return Fail(Errorf("%w\n%s", st.error(), refreshHint(proj, manifest)));
    return Fail(st.error());
  }
  // What follows works in the folder held before the script ran: it must
  // still be paths.build.
  if (auto st = pipeline::RequireBuildFolderStillHeld(proj, hold, console::relPath(proj.Root, script)); !st) {
    return Fail(st.error());
  }
  if (auto st = pipeline::ForgetRefreshedHAKs(proj, hold, recorded, warn); !st) return Fail(st.error());
  auto applied = pipeline::ApplyHAKManifest(proj, manifest, &hold.Dir);
  if (!applied) return Fail(applied.error());
  return refreshOutcome{"refreshed", manifest, applied->KeptSourceList};
}

base::Result<refreshOutcome> runBuildModulePreflight(const project::Project& proj, const pipeline::BuildHold& hold,
                                                     const progressFn& progress, const pipeline::WarnFunc& warn,
                                                     const CommandContext& ctx) {
  const progressFn quiet = [](std::string_view) {};
  return refreshBuildModuleManifest(proj, hold, progress ? progress : quiet, warn, ctx);
}

// The first rows of both blocks, through the refresh status line (and the
// kept source HAK list).
void moduleRows(console::BlockWriter& w, const console::Console& c, const refreshOutcome& refresh,
                const pipeline::BuildResult& r) {
  w.Field("project", c.projectName);
  w.Path("module", r.ModuleArchive);
  w.Int("resources", r.ModuleResources);
  if (!refresh.Status.empty()) {
    std::string v = refresh.Status;
    if (!refresh.ManifestPath.empty()) v += " (" + c.relPath(refresh.ManifestPath) + ")";
    w.Field("hak manifest", v);
  }
  if (refresh.KeptSourceList) keptSourceHAKListRow(w);
}

}  // namespace

base::Status runBuild(CommandContext ctx) {
  if (auto words = positionalArgs(ctx, kLevelSynopsis, 0); !words) return Fail(words.error());
  auto proj = loadModuleProject(ctx);
  if (!proj) return Fail(proj.error());
  // The build directory, held once with its lock for the whole command: the
  // refresh and every step of the build work through it.
  auto hold = pipeline::HoldBuild(*proj);
  if (!hold) return Fail(hold.error());
  console::Console c = newCommandConsole(*proj, ctx, "build", console::projectCommandLabel("build"),
                                         console::consoleKind::Project, ctx.Level);
  const pipeline::WarnFunc warn = c.warnFunc();
  auto refresh = runBuildModulePreflight(*proj, *hold, nullptr, warn, ctx);
  if (!refresh) return Fail(refresh.error());
  auto r = pipeline::Build(*proj, &*hold, warn);
  if (!r) return Fail(r.error());
  // Without the refresh the full build does not reuse the manifest: the
  // module takes the HAK list of the plan this build records there.
  if (refresh->Status == kReusedStatus) refresh->Status = "not refreshed; the module names the HAKs this build plans";
  if (c.level != logLevel::Quiet) {
    for (const auto& [path, writer] : r->LeftArchives) *c.out << staleHAKLine(c, path, writer) << '\n';
  }
  console::BlockWriter w = c.block(c.commandLabel);
  moduleRows(w, c, *refresh, *r);
  if (!r->TopPackageHAK.empty()) {
    w.Path("top package hak", r->TopPackageHAK);
    w.Path("top package tlk", r->TopPackageTLK);
  }
  if (!r->HAKArchives.empty()) {
    w.Int("hak archives", static_cast<int64_t>(r->HAKArchives.size()));
    w.Int("hak assets", r->HAKAssets);
    w.Path("hak manifest", r->HAKManifest);
  }
  c.out->flush();
  return {};
}

base::Status runBuildModule(CommandContext ctx) {
  if (auto words = positionalArgs(ctx, kLevelSynopsis, 0); !words) return Fail(words.error());
  auto proj = loadModuleProject(ctx);
  if (!proj) return Fail(proj.error());
  console::Console c = newCommandConsole(*proj, ctx, "build-module", console::projectCommandLabel("build-module"),
                                         console::consoleKind::Project, ctx.Level);
  console::spinnerSession spin(c, *ctx.Stderr);
  const progressFn progress = c.progressFunc();
  auto hold = pipeline::HoldBuild(*proj);
  if (!hold) return Fail(hold.error());
  auto refresh = runBuildModulePreflight(*proj, *hold, progress, c.warnFunc(), ctx);
  if (!refresh) return Fail(refresh.error());
  auto r = pipeline::buildModule(*proj, progress, &*hold);
  if (!r) return Fail(r.error());
  // The manifest reused was one the build could not trust: say what the
  // module's HAK list came from.
  if (refresh->Status == kReusedStatus && r->HAKManifestTakenAsNone && isBuiltManifest(*proj, refresh->ManifestPath)) {
    refresh->Status = "cut short, taken as none; the module names the HAKs planned afresh";
  }
  console::BlockWriter w = c.block(c.commandLabel);
  moduleRows(w, c, *refresh, *r);
  c.out->flush();
  spin.stop();
  return {};
}

}  // namespace kilncraft::app
