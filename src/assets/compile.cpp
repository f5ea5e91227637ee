// compile: text models compiled by the game engine's own model compiler,
// run headlessly under xvfb-run. Each model is staged in the engine's
// "development" folder, compiled into its "modelcompiler" folder, and the
// result replaces the text model under its lower-cased name.
#include <unistd.h>

#include "assets/mdl/mdl.hpp"
#include "assets/tools.hpp"
#include "base/cancel.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace kilncraft::assets {

namespace {

// Where the engine reads and writes, all below HOME.
struct EnginePlaces {
  std::string user_dir;       // HOME/.local/share/Neverwinter Nights
  std::string development;    // the folder the engine compiles from
  std::string modelcompiler;  // the folder it writes compiled models to
};

// What every compile of a run shares.
struct CompileSetup {
  EnginePlaces places;
  std::string engine;      // the nwmain-linux binary
  std::string engine_dir;  // its folder: the engine's working directory
  std::vector<std::string> leading;  // xvfb-run and its two options
};

const std::vector<std::string_view> kHomeEngines = {
    ".local/share/Steam/steamapps/common/Neverwinter Nights/bin/linux-x86/nwmain-linux",
    "GOG Games/Neverwinter Nights Enhanced Edition/game/bin/linux-x86/nwmain-linux",
    ".steam/steam/steamapps/common/Neverwinter Nights/bin/linux-x86/nwmain-linux",
};

// How many lines of the engine log a failure shows.
constexpr size_t kLogTail = 8;

bool isFile(const std::string& p) {
  auto info = base::Stat(p);
  return info && !info->is_dir();
}

// The engine binary: from --nwn (the binary itself or an install root), else
// the first usual install under HOME. Empty when there is none.
std::string findNWMain(const std::string& nwn, const std::string& home) {
  if (!nwn.empty()) {
    if (isFile(nwn)) return nwn;
    const std::string candidate = base::path::Join(nwn, "bin", "linux-x86", "nwmain-linux");
    return isFile(candidate) ? candidate : std::string();
  }
  std::vector<std::string> candidates;
  for (auto rel : kHomeEngines) candidates.push_back(base::path::Join(home, rel));
  return look(candidates);
}

// Prints the last lines of the engine log; nothing when it cannot be read.
void printEngineLog(const std::string& user_dir, std::ostream& err) {
  const std::string log = base::path::Join(user_dir, "logs", "nwengineLog.txt");
  auto text = base::ReadFile(log);
  if (!text) return;
  std::string_view body = *text;
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  const auto lines = base::Split(body, "\n");
  err << base::Sprintf("  engine log tail (%s):\n", log);
  for (size_t i = lines.size() > kLogTail ? lines.size() - kLogTail : 0; i < lines.size(); ++i) {
    err << base::Sprintf("    %s\n", lines[i]);
  }
}

// The compiled model the engine left for `expected`: the first listed file
// whose lower-cased name is the lower-cased expected name with ".mdl".
base::Result<std::string> findCompiled(const std::string& folder, const std::string& expected) {
  auto entries = base::ReadDirSorted(folder);
  if (!entries) return base::Fail(entries.error());
  const std::string want = base::ToLower(expected) + ".mdl";
  for (const auto& e : *entries) {
    if (!e.is_dir() && base::ToLower(e.name) == want) return base::path::Join(folder, e.name);
  }
  return base::Fail(base::Errorf("engine produced no compiled model for %q", expected));
}

base::Status compileOne(const std::string& model, const CompileSetup& setup, std::ostream& out,
                        std::ostream& err) {
  auto ascii = mdl::IsASCII(model);
  if (!ascii) return base::Fail(ascii.error());
  if (!*ascii) {
    out << base::Sprintf("skip (already compiled): %s\n", model);
    return {};
  }
  auto findings = mdl::CheckNames(model);
  if (!findings) return base::Fail(findings.error());
  if (!findings->empty()) {
    return base::Fail("model names differ from the file stem; run `kilncraft assets fix-mdl` first");
  }
  const std::string expected = mdl::ExpectedName(model);
  const std::string slot_name = base::ToLower(base::path::Base(model));
  const std::string target = base::path::Join(base::path::Dir(model), slot_name);
  const std::string slot = base::path::Join(setup.places.development, slot_name);

  // Everything is checked before anything is staged: an occupied slot, a
  // compiled model someone else left, another file under the target name.
  if (base::Exists(slot)) return base::Fail(base::Errorf("development slot already occupied: %s", slot));
  if (auto left = findCompiled(setup.places.modelcompiler, expected)) {
    return base::Fail(base::Errorf("model compiler slot already occupied: %s", *left));
  } else if (!base::IsNotExist(left.error()) && left.error().sys_errno() != 0) {
    return base::Fail(left.error());
  }
  if (target != model && base::Exists(target)) return base::Fail(base::Errorf("target already exists: %s", target));

  auto source = base::ReadFile(model);
  if (!source) return base::Fail(source.error());
  if (auto st = base::MkdirAll(setup.places.development); !st) return st;
  if (auto st = installFile(slot, *source, true); !st) {
    if (base::IsExist(st.error())) return base::Fail(base::Errorf("development slot already occupied: %s", slot));
    return st;
  }
  RemoveOnExit remove_slot(slot);

  std::vector<std::string> args(setup.leading.begin() + 1, setup.leading.end());
  args.insert(args.end(), {setup.engine, "compilemodel", expected});
  auto run = runTool(setup.engine_dir, {}, setup.leading.front(), args);
  if (!run.status) {
    printEngineLog(setup.places.user_dir, err);
    return base::Fail(toolFailure("engine", run));
  }
  auto compiled = findCompiled(setup.places.modelcompiler, expected);
  if (!compiled) {
    printEngineLog(setup.places.user_dir, err);
    return base::Fail(compiled.error());
  }
  RemoveOnExit remove_compiled(*compiled);
  auto bytes = base::ReadFile(*compiled);
  if (!bytes) return base::Fail(bytes.error());
  // A lower-cased name is a new file: it never replaces one that appeared meanwhile.
  if (auto st = installFile(target, *bytes, target != model); !st) {
    if (base::IsExist(st.error())) return base::Fail(base::Errorf("target already exists: %s", target));
    return st;
  }
  if (target != model) ::unlink(model.c_str());
  out << base::Sprintf("compiled: %s\n", target);
  return {};
}

}  // namespace

int runCompile(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const base::EnvLookup& env) {
  base::FlagSet fs(kCompileCommand);
  if (!parseOptions(fs, args, err)) return kExitUsage;
  const std::string& nwn = fs.StringValue("nwn");
  const bool non_recursive = fs.BoolValue("non-recursive");
  if (fs.Args().empty()) {
    err << "assets compile: usage: compile [--nwn INSTALL] <path>...\n";
    return kExitUsage;
  }
  const std::string home = env("HOME").value_or("");
  CompileSetup setup;
  setup.places.user_dir = base::path::Join(home, ".local", "share", "Neverwinter Nights");
  setup.places.development = base::path::Join(setup.places.user_dir, "development");
  setup.places.modelcompiler = base::path::Join(setup.places.user_dir, "modelcompiler");
  setup.engine = findNWMain(nwn, home);
  if (setup.engine.empty()) {
    err << "assets compile: nwmain-linux not found \u2014 pass --nwn <install> (Steam/GOG/Beamdog install root or "
           "the nwmain-linux binary)\n";
    return kExitTool;
  }
  setup.engine_dir = base::path::Dir(setup.engine);
  const std::string xvfb = look({"xvfb-run"});
  if (xvfb.empty()) {
    err << "assets compile: xvfb-run not found \u2014 install it to run the NWN model compiler headlessly\n";
    return kExitTool;
  }
  setup.leading = {xvfb, "-a", "--server-args=-screen 0 1024x768x24"};
  auto models = walk(fs.Args(), modelExtensions, !non_recursive);
  if (!models) {
    err << "assets compile: " << models.error().text() << "\n";
    return kExitUsage;
  }
  bool failed = false;
  for (const auto& model : *models) {
    // A cancelled run stops at the model it was on; that one said so.
    if (base::Cancelled()) break;
    if (auto st = compileOne(model, setup, out, err); !st) {
      err << base::Sprintf("assets compile: %s: %v\n", model, st.error());
      failed = true;
    }
  }
  return failed ? kExitFailed : kExitOK;
}

}  // namespace kilncraft::assets
