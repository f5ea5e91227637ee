// The builder table: seven builders, 29 subcommands.
#include "dispatch/internal.hpp"

namespace kilncraft::dispatch {

namespace {

std::vector<Builder> makeTable() {
  return {
      {"depot",
       "kilncraft-depot",
       "content-addressed asset depot (disk/cdn/bunny)",
       {
           {"status", "report referenced-vs-present drift against a backend", "",
            "kilncraft depot status [--manifests DIR] --target bunny|cdn | --out DIR", {}, {}},
           {"push", "upload referenced-but-absent blobs from a local depot", "",
            "kilncraft depot push [--manifests DIR] --source DIR --target bunny", {}, {}},
           {"verify", "existence sweep plus sampled download re-hash", "",
            "kilncraft depot verify [--manifests DIR] --target bunny|cdn [--sample N]", {}, {}},
           {"get", "fetch one blob with sha re-verify", "",
            "kilncraft depot get <sha> <dest> --target cdn|bunny | --out DIR", {}, {}},
           {"pull", "incremental verified pull of every referenced blob", "",
            "kilncraft depot pull [--manifests DIR] --dest DIR --target cdn|bunny", {}, {}},
       },
       true},
      {"nwsync",
       "kilncraft-nwsync",
       "publish NWSync blobs and manifests (emit/assemble/verify)",
       {
           {"emit", "explode one artifact into blobs plus its own NSYM manifest", "",
            "kilncraft nwsync emit <artifact> --out DIR", {}, {}},
           {"assemble", "merge per-artifact NSYM manifests into one", "",
            "kilncraft nwsync assemble --order NAMES --entries DIR --out DIR [--group-id N]", {}, {}},
           {"verify", "read a published manifest's blobs back through the pull zone and hash them", "",
            "kilncraft nwsync verify <manifest-sha1> [--sample N]", {}, {}},
       },
       true},
      {"assets",
       "kilncraft-assets",
       "compile/convert/upscale NWN assets + mdl/dupe integrity",
       {
           {"compile", "compile ASCII .mdl models to binary in place", "",
            "kilncraft assets compile [--nwn INSTALL] [--non-recursive] <dir>...", {}, {}},
           {"convert", "convert textures to/from NWN DDS (flips vertically)", "",
            "kilncraft assets convert [--to dds|png|tga] [--backend PATH] [--non-recursive] <dir>...", {}, {}},
           {"upscale", "upscale textures through an installed backend", "",
            "kilncraft assets upscale [--scale N] [--backend PATH] [--non-recursive] <dir>...", {}, {}},
           {"check-mdl", "report uncompiled ASCII .mdl and model-name mismatches", "",
            "kilncraft assets check-mdl <path>...", {}, {}},
           {"fix-mdl", "lowercase .mdl names and rewrite model identity to match", "",
            "kilncraft assets fix-mdl [--dry-run] <path>...", {}, {}},
           {"check-dupes", "report runtime-name (basename) collisions across dirs", "",
            "kilncraft assets check-dupes <dir>...", {}, {}},
           {"clean-dupes", "delete clean-tree files whose basename collides with primary", "",
            "kilncraft assets clean-dupes [--dry-run] <primary> <clean>", {}, {}},
       },
       true},
      {"hak",
       "kilncraft-hak",
       "pack/unpack ERF/HAK archives + hak manifests",
       {
           {"build",
            "build configured HAK archives and their manifest",
            "build-haks",
            "kilncraft hak build [options]",
            {
                "--hak <name>                    build selected configured HAKs",
                "--archive <name>                build selected archive members",
                "--source-manifest <path>        read a generated source manifest",
                "--content-addressed-root <path> resolve source-manifest blobs here",
                "--plan-only                     plan outputs without writing archives",
                "--quiet | --verbose | --debug   select output detail",
            },
            {{"build-haks", ""}}},
           {"manifest", "apply a generated HAK list to the module source", "apply-hak-manifest",
            "kilncraft hak manifest [manifest-path]", {}, {{"apply-hak-manifest", ""}}},
       },
       true},
      {"module",
       "kilncraft-module",
       "build/extract/validate/compare the .mod",
       {
           {"build", "build the module and configured project outputs", "build",
            "kilncraft module build [--quiet|--verbose|--debug]", {}, {{"build-module", "build-module"}}},
           {"extract", "extract built archives into configured source trees", "extract",
            "kilncraft module extract [resource ...]", {}, {}},
           {"validate", "validate project layout, config, and source inventory", "validate",
            "kilncraft module validate", {}, {}},
           {"compare", "compare source content with built module and HAK archives", "compare",
            "kilncraft module compare", {}, {}},
           {"manifest", "apply a generated HAK list to the module source", "apply-hak-manifest",
            "kilncraft module manifest [manifest-path]", {}, {{"apply-hak-manifest", ""}}},
       },
       true},
      {"topdata",
       "kilncraft-topdata",
       "compile 2da/tlk topdata + packages",
       {
           {"validate", "validate topdata layout and canonical JSON compatibility", "validate-topdata",
            "kilncraft topdata validate", {}, {{"validate-topdata", ""}}},
           {"build",
            "compile topdata and refresh the configured package",
            "build-topdata",
            "kilncraft topdata build [--force] [--wiki] [--skip-lfs]",
            {
                "--force      rebuild outputs even when current",
                "--wiki       build wiki drafts after compilation",
                "--skip-lfs   skip Git LFS materialization",
            },
            {{"build-topdata", ""}}},
           {"package",
            "package cached topdata outputs into HAK and TLK files",
            "build-top-package",
            "kilncraft topdata package [--force] [--skip-lfs]",
            {
                "--force      rebuild outputs even when current",
                "--skip-lfs   skip Git LFS materialization",
            },
            {{"build-top-package", ""}}},
           {"compare", "compare current output with a fresh native build", "compare-topdata",
            "kilncraft topdata compare", {}, {{"compare-topdata", ""}}},
           {"convert",
            "convert between 2DA and native JSON/module formats",
            "convert-topdata",
            "kilncraft topdata convert <2da-to-json|2da-to-module|json-to-2da> ...",
            {
                "2da-to-json <input.2da> <output.json>",
                "2da-to-module [flags] <input.2da> [output.json]",
                "json-to-2da <input.json> <output.2da>",
            },
            {{"convert-topdata", ""}}},
       },
       true},
      {"wiki",
       "kilncraft-wiki",
       "render + deploy mechanical wiki pages",
       {
           {"build", "render wiki page drafts from compiled topdata", "build-wiki", "kilncraft wiki build [--force]",
            {"--force   rebuild drafts even when current"}, {{"build-wiki", ""}}},
           {"deploy",
            "deploy generated wiki pages to NodeBB",
            "deploy-wiki",
            "kilncraft wiki deploy [options]",
            {
                "--source-dir <path>              read generated pages here",
                "--endpoint <url>                 override the NodeBB endpoint",
                "--token <token>                  authenticate with an API token",
                "--username/--password <value>    authenticate with credentials",
                "--version <version>              label the deployed revision",
                "--namespace <name>               deploy selected namespaces",
                "--category <namespace=id>        override a namespace category",
                "--manifest <path>                write deployment state here",
                "--stale-policy <policy>          report, archive, or purge",
                "--dry-run                        report changes without writing",
                "--create                         allow missing pages to be created",
                "--force                          update unchanged pages",
                "--reset-managed-namespaces       delete every page in the managed categories, including",
                "                                 pages this deployer never wrote, then recreate from source",
            },
            {{"deploy-wiki", ""}}},
       },
       true},
  };
}

}  // namespace

const std::vector<Builder>& builderTable() {
  static const std::vector<Builder> table = makeTable();
  return table;
}

std::optional<std::pair<const Subcommand*, std::string>> Builder::command(std::string_view word) const {
  for (const auto& s : Subcommands) {
    if (s.Name == word) return std::make_pair(&s, s.Legacy);
    for (const auto& a : s.Aliases) {
      if (a.Name == word) return std::make_pair(&s, a.Target.empty() ? s.Legacy : a.Target);
    }
  }
  return std::nullopt;
}

std::vector<std::string> Builder::subcommands() const {
  std::vector<std::string> out;
  out.reserve(Subcommands.size());
  for (const auto& s : Subcommands) out.push_back(s.Name);
  return out;
}

const Builder* find(std::string_view word) {
  for (const auto& b : builderTable()) {
    if (b.Name == word) return &b;
  }
  return nullptr;
}

}  // namespace kilncraft::dispatch
