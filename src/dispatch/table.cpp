// The command registry: seven builders, 29 subcommands, each with its texts
// and its handler, the project commands under their legacy names too.
#include "app/changelog_command.hpp"
#include "app/commands.hpp"
#include "app/config_command.hpp"
#include "app/wiki_commands.hpp"
#include "assets/assets.hpp"
#include "assets/tools.hpp"
#include "base/env.hpp"
#include "base/flags.hpp"
#include "base/text.hpp"
#include "depot/commands.hpp"
#include "dispatch/internal.hpp"
#include "nwsync/nwsync.hpp"

namespace kilncraft::dispatch {

namespace {

// The handlers of the builders that parse their own words.
Handler depotCommand(depot::Subcommand run) {
  // The lambda copies `run`, because the handler outlives this call inside the registry. The
  // environment and the sleeper are obtained when the command runs, not when the table is built.
  return [run](const Call& c) { return run(c.Args, c.Out, c.Err, base::ProcessEnv(), depot::RealSleeper()); };
}

Handler nwsyncCommand(nwsync::Subcommand run) {
  return [run](const Call& c) { return run(c.Args, c.Out, c.Err, base::ProcessEnv()); };
}

// Takes a plain function pointer for the asset tools that need only words and writers. A tool that
// also wants the environment does not fit this signature and needs its own adapter, as
// assetsCompile is.
Handler assetsCommand(int (*run)(const std::vector<std::string>&, std::ostream&, std::ostream&)) {
  return [run](const Call& c) { return run(c.Args, c.Out, c.Err); };
}

int assetsCompile(const Call& c) { return assets::runCompile(c.Args, c.Out, c.Err, base::ProcessEnv()); }

// "kilncraft BUILDER NAME " and the options part of a usage that the
// command's own messages show too.
std::string usageOf(std::string_view builder, std::string_view name, std::string_view synopsis) {
  // For example, ("topdata", "build", "[--x]") gives "kilncraft topdata build [--x]". The blank
  // before the synopsis is written even when the synopsis is empty.
  return "kilncraft " + std::string(builder) + " " + std::string(name) + " " + std::string(synopsis);
}

// A subcommand of a builder that parses its own words, its usage line,
// option lines and arguments made from its declaration: the option lines
// are its flag set's listing (defaults from variables as they stand).
Subcommand ownSubcommand(std::string_view builder, std::string description, const base::CommandSpec& spec,
                         Handler run) {
  // This flag set serves only to produce the help listing and is dropped on return. Its defaults
  // come from the environment at the time the table is built, while the depot and nwsync handlers
  // and assetsCompile ask for the environment again on each run.
  const base::FlagSet flags(spec, base::ProcessEnv());
  std::vector<std::string> options;
  for (const std::string& line : base::Split(flags.Defaults(), "\n")) {
    // Drops the empty pieces, such as the one after a final newline, and cuts one level of two
    // blanks. A line indented by six blanks keeps four, so continuation lines stay deeper than the
    // flags they belong to.
    if (!line.empty()) options.push_back(line.starts_with("  ") ? line.substr(2) : line);
  }
  std::vector<Argument> arguments;
  for (const base::ArgSpec& a : spec.arguments) arguments.push_back({std::string(a.name), std::string(a.help)});
  const std::string name(spec.name);
  // Legacy, Aliases and Runner are left out and so stay empty. Builder::command therefore returns
  // a route with an empty legacy name and a null Runner for these subcommands, which leaves Run as
  // the handler to call.
  return {.Name = name,
          .Description = std::move(description),
          .Usage = usageOf(builder, name, base::Synopsis(spec)),
          .Options = std::move(options),
          .Run = std::move(run),
          .Arguments = std::move(arguments)};
}

// The argument of the two manifest subcommands.
const std::vector<Argument> kManifestArgument = {
    {"[manifest-path]", "the HAK list to apply (default: the configured HAK manifest)"}};

Builder depotBuilder() {
  // Fixes the builder name and the handler wrapper once, so that each row below gives only its
  // description, its declaration and its function. The command's name, usage and options all come
  // from the declaration.
  const auto sub = [](std::string description, const base::CommandSpec& spec, depot::Subcommand run) {
    return ownSubcommand("depot", std::move(description), spec, depotCommand(run));
  };
  // The fields are filled by position. Own comes last, so Wired has to be written out before it
  // even though true is its default.
  return {"depot",
       "kilncraft-depot",
       "content-addressed asset depot (disk/cdn/bunny)",
       {
           sub("report referenced-vs-present drift against a backend", depot::kStatusCommand, depot::runStatus),
           sub("upload referenced-but-absent blobs from a local depot", depot::kPushCommand, depot::runPush),
           sub("existence sweep plus sampled download re-hash", depot::kVerifyCommand, depot::runVerify),
           sub("fetch one blob with sha re-verify", depot::kGetCommand, depot::runGet),
           sub("incremental verified pull of every referenced blob", depot::kPullCommand, depot::runPull),
       },
       true,
       depot::Unrouted};
}

Builder nwsyncBuilder() {
  const auto sub = [](std::string description, const base::CommandSpec& spec, nwsync::Subcommand run) {
    return ownSubcommand("nwsync", std::move(description), spec, nwsyncCommand(run));
  };
  return {"nwsync",
       "kilncraft-nwsync",
       "publish NWSync blobs and manifests (emit/assemble/verify)",
       {
           sub("explode one artifact into blobs plus its own NSYM manifest", nwsync::kEmitCommand, nwsync::runEmit),
           sub("merge per-artifact NSYM manifests into one", nwsync::kAssembleCommand, nwsync::runAssemble),
           sub("read a published manifest's blobs back through the pull zone and hash them", nwsync::kVerifyCommand,
               nwsync::runVerify),
       },
       true,
       nwsync::Unrouted};
}

Builder assetsBuilder() {
  // Unlike the depot and nwsync versions, this takes a finished Handler, because assetsCompile and
  // the functions wrapped by assetsCommand have different signatures.
  const auto sub = [](std::string description, const base::CommandSpec& spec, Handler run) {
    return ownSubcommand("assets", std::move(description), spec, std::move(run));
  };
  return {"assets",
       "kilncraft-assets",
       "compile/convert/upscale NWN assets + mdl/dupe integrity",
       {
           sub("compile ASCII .mdl models to binary in place", assets::kCompileCommand, assetsCompile),
           sub("convert textures to/from NWN DDS (flips vertically)", assets::kConvertCommand,
               assetsCommand(assets::runConvert)),
           sub("upscale textures through an installed backend", assets::kUpscaleCommand,
               assetsCommand(assets::runUpscale)),
           sub("report uncompiled ASCII .mdl and model-name mismatches", assets::kCheckMDLCommand,
               assetsCommand(assets::runCheckMDL)),
           sub("lowercase .mdl names and rewrite model identity to match", assets::kFixMDLCommand,
               assetsCommand(assets::runFixMDL)),
           sub("report runtime-name (basename) collisions across dirs", assets::kCheckDupesCommand,
               assetsCommand(assets::runCheckDupes)),
           sub("delete clean-tree files whose basename collides with primary", assets::kCleanDupesCommand,
               assetsCommand(assets::runCleanDupes)),
       },
       true,
       assets::Unrouted};
}

Builder hakBuilder() {
  // Rows here are positional: name, description, legacy name, usage, options, aliases, Run,
  // arguments, Runner. The empty braces before the last value hold the places of Run and the
  // arguments; a field added in the middle of Subcommand shifts every row of this kind. Own stays
  // unset, as these commands run through Runner.
  return {"hak",
       "kilncraft-hak",
       "pack ERF/HAK archives + hak manifests",
       {
           {"build",
            "build configured HAK archives and their manifest",
            "build-haks",
            "kilncraft hak build [options]",
            base::LongOptionHelp(app::buildHAKOptions()),
            {{"build-haks", ""}},
            {}, {}, app::runBuildHAKs},
           {"manifest", "apply a generated HAK list to the module source", "apply-hak-manifest",
            "kilncraft hak manifest [manifest-path]", {}, {{"apply-hak-manifest", ""}}, {}, kManifestArgument, app::runApplyHAKManifest},
       },
       true};
}

Builder moduleBuilder() {
  // "build-module" is the one alias in the table with a Target. It sits under "build" but runs
  // app::runBuildModule and carries its own description and usage. "manifest" repeats the row of
  // the hak builder with the same legacy name and runner, so both spellings must be changed
  // together.
  return {"module",
       "kilncraft-module",
       "build/extract/validate/compare the .mod",
       {
           {"build", "build the module and configured project outputs", "build",
            "kilncraft module build [--quiet|--verbose|--debug]", {std::string(app::kLevelOptionsHelp)},
            {{"build-module", "build-module", "build only the module archive (no HAK or topdata outputs)",
              app::runBuildModule, "kilncraft module build-module [--quiet|--verbose|--debug]"}},
            {}, {}, app::runBuild},
           {"extract", "extract built archives into configured source trees", "extract",
            "kilncraft module extract [resource ...]", {}, {}, {},
            {{"[resource ...]", "build-relative archive patterns (default: the configured extract.archives)"}},
            app::runExtract},
           {"validate", "validate project layout, config, and source inventory", "validate",
            "kilncraft module validate", {}, {}, {}, {}, app::runValidate},
           {"compare", "compare source content with built module and HAK archives", "compare",
            "kilncraft module compare", {}, {}, {}, {}, app::runCompare},
           {"manifest", "apply a generated HAK list to the module source", "apply-hak-manifest",
            "kilncraft module manifest [manifest-path]", {}, {{"apply-hak-manifest", ""}}, {}, kManifestArgument, app::runApplyHAKManifest},
       },
       true};
}

Builder topdataBuilder() {
  // For "build" and "package" the usage line and the option lines come from the same option
  // declaration, so they cannot drift apart. The lines of "convert" are written by hand, since
  // each mode has its own operands and options; a new mode has to be added to both its usage and
  // its list.
  return {"topdata",
       "kilncraft-topdata",
       "compile 2da/tlk topdata + packages",
       {
           {"validate", "validate topdata layout and canonical JSON compatibility", "validate-topdata",
            "kilncraft topdata validate", {}, {{"validate-topdata", ""}}, {}, {}, app::runValidateTopData},
           {"build",
            "compile topdata and refresh the configured package",
            "build-topdata",
            usageOf("topdata", "build", base::LongOptionSynopsis(app::buildTopDataOptions())),
            base::LongOptionHelp(app::buildTopDataOptions()),
            {{"build-topdata", ""}},
            {}, {}, app::runBuildTopData},
           {"package",
            "package cached topdata outputs into HAK and TLK files",
            "build-top-package",
            usageOf("topdata", "package", base::LongOptionSynopsis(app::buildTopPackageOptions())),
            base::LongOptionHelp(app::buildTopPackageOptions()),
            {{"build-top-package", ""}},
            {}, {}, app::runBuildTopPackage},
           {"compare", "compare current output with a fresh native build", "compare-topdata",
            "kilncraft topdata compare", {}, {{"compare-topdata", ""}}, {}, {}, app::runCompareTopData},
           {"convert",
            "convert between 2DA and native JSON/module formats",
            "convert-topdata",
            "kilncraft topdata convert <2da-to-json|2da-to-module|json-to-2da> ...",
            {
                "2da-to-json <input.2da> <output.json>",
                "2da-to-module [flags] <input.2da> [output.json]",
                "json-to-2da <input.json> <output.2da>",
                "2da-to-json|2da-to-module|json-to-2da --help   lists the options of that mode",
            },
            {{"convert-topdata", ""}},
            {}, {}, app::runConvertTopData},
       },
       true};
}

Builder wikiBuilder() {
  // "build" spells its options out in the usage line, while "deploy" shows only "[options]" there
  // and leaves the details to the option lines.
  return {"wiki",
       "kilncraft-wiki",
       "render + deploy mechanical wiki pages",
       {
           {"build", "render wiki page drafts from compiled topdata", "build-wiki",
            usageOf("wiki", "build", base::LongOptionSynopsis(app::buildWikiOptions())),
            base::LongOptionHelp(app::buildWikiOptions()), {{"build-wiki", ""}}, {}, {}, app::runBuildWiki},
           {"deploy",
            "deploy generated wiki pages to NodeBB",
            "deploy-wiki",
            "kilncraft wiki deploy [options]",
            base::LongOptionHelp(app::deployWikiOptions()),
            {{"deploy-wiki", ""}},
            {}, {}, app::runDeployWiki},
       },
       true};
}

Registry makeRegistry() {
  // The order of the builders is the order in which lookups search and the table is listed. The
  // changelog entry omits AnswersHelp, so it stays false. Its two names differ: global() finds it
  // as "changelog", legacyRunner() as "build-changelog".
  return {{depotBuilder(), nwsyncBuilder(), assetsBuilder(), hakBuilder(), moduleBuilder(), topdataBuilder(),
           wikiBuilder()},
          {{"config", "config", app::runConfig, "inspect/validate effective configuration",
            "kilncraft config <validate|effective|inspect|explain|sources> ...", app::configUsageLines(), true},
           {"changelog", "build-changelog", app::runBuildChangelog, "generate the release changelog",
            app::buildChangelogSynopsis("kilncraft changelog"), {}}}};
}

}  // namespace

const Registry& registry() {
  // Built on the first call, which C++ makes safe between threads, and constant afterwards, so
  // pointers into it stay valid until the program exits. The first call must not come from another
  // source file's static initialiser, because the table copies kManifestArgument, which might not
  // be constructed yet.
  static const Registry r = makeRegistry();
  return r;
}

const std::vector<Builder>& builderTable() { return registry().Builders; }

// Compares only Name, case included, and returns a pointer into this registry, valid as long as
// Globals is neither changed nor destroyed.
const GlobalCommand* Registry::global(std::string_view word) const {
  for (const auto& g : Globals) {
    if (g.Name == word) return &g;
  }
  return nullptr;
}

const Builder* Registry::find(std::string_view word) const {
  for (const auto& b : Builders) {
    if (b.Name == word) return &b;
  }
  return nullptr;
}

const Builder* find(std::string_view word) { return registry().find(word); }

// Searches globals first, then each subcommand followed by its aliases; the first match wins.
// "apply-hak-manifest" is thus found under hak before module, which makes no difference while both
// rows name the same runner.
const app::Handler* legacyRunner(std::string_view legacy, const Registry& r) {
  for (const auto& g : r.Globals) {
    if (g.Legacy == legacy) return &g.Runner;
  }
  for (const auto& b : r.Builders) {
    for (const auto& s : b.Subcommands) {
      // Depot, nwsync and assets leave Legacy empty. Without the first test an empty word would
      // match the first of them and yield the address of an unset handler instead of null.
      if (!s.Legacy.empty() && s.Legacy == legacy) return &s.Runner;
      for (const auto& a : s.Aliases) {
        // Matches the alias's Target, not its Name. An alias with an empty Target has no command
        // of its own and is covered by its subcommand's Legacy.
        if (!a.Target.empty() && a.Target == legacy) return &a.Runner;
      }
    }
  }
  return nullptr;
}

std::optional<Route> Builder::command(std::string_view word) const {
  // Turns an unset handler into null, so that a caller can test the pointer alone. The parameter
  // is a reference because the address must be that of the handler in the table, not of a copy.
  auto runner = [](const app::Handler& h) { return h ? &h : nullptr; };
  // Each subcommand's name and aliases are tried before the next subcommand, so an earlier alias
  // would win over a later name. The route points into this builder, which must outlive it.
  for (const auto& s : Subcommands) {
    if (s.Name == word) return Route{&s, s.Legacy, runner(s.Runner)};
    for (const auto& a : s.Aliases) {
      if (a.Name != word) continue;
      // A plain second name: "hak build-haks" gives the same route as "hak build", with Alias
      // null.
      if (a.Target.empty()) return Route{&s, s.Legacy, runner(s.Runner)};
      // "module build-module" gives Sub "build" but Legacy "build-module" and the alias's own
      // runner. Alias is set only when there is a description to show; without one the route still
      // runs Target.
      return Route{&s, a.Target, runner(a.Runner), a.Description.empty() ? nullptr : &a};
    }
  }
  return std::nullopt;
}

std::vector<std::string> Builder::subcommands() const {
  std::vector<std::string> out;
  out.reserve(Subcommands.size());
  // Aliases are left out, so a word missing from this list may still be accepted by command().
  for (const auto& s : Subcommands) out.push_back(s.Name);
  return out;
}

}  // namespace kilncraft::dispatch
