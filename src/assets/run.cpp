/*
 * Holds the command-line descriptions of the asset subcommands: tables of options and arguments,
 * the command specs that tie them together, the usage text, and the fallback for words that match
 * no subcommand. A runner builds its FlagSet from its spec here and then asks for values by option
 * name, so an option's name and kind must agree with the runner's lookups. The usage text is a
 * literal of its own, not built from the tables.
 */
#include "assets/assets.hpp"
#include "assets/tools.hpp"
#include "base/format.hpp"

namespace kilncraft::assets {

namespace {

using Kind = base::FlagSpec::Kind;

// Copied into the option tables below, so the flag reads the same in each; check-mdl uses this
// object directly.
constexpr base::FlagSpec kNonRecursive{
    .name = "non-recursive", .kind = Kind::Bool, .usage = "do not descend into subdirectories"};
constexpr base::FlagSpec kCompileOptions[] = {
    {.name = "nwn", .usage = "path to the NWN install root or nwmain-linux binary", .value = "INSTALL"},
    kNonRecursive,
};
// The list in `value` is not what enforces the formats: runConvert lower-cases the word and
// rejects others itself, so "PNG" is accepted.
constexpr base::FlagSpec kConvertOptions[] = {
    {.name = "to", .def = "dds", .usage = "target format: dds|png|tga", .value = "dds|png|tga"},
    {.name = "backend", .def = "magick", .usage = "ImageMagick-compatible binary", .value = "PATH"},
    kNonRecursive,
};
// The backend has no default here, unlike in convert: an empty value makes runUpscale search its
// own list of upscalers.
constexpr base::FlagSpec kUpscaleOptions[] = {
    {.name = "scale", .kind = Kind::Int, .def = "4", .usage = "upscale factor", .value = "N"},
    {.name = "backend", .usage = "override the upscaler binary", .value = "PATH"},
    kNonRecursive,
};
constexpr base::FlagSpec kFixMDLOptions[] = {
    {.name = "dry-run", .kind = Kind::Bool, .usage = "report changes without touching disk"},
    kNonRecursive,
};
constexpr base::FlagSpec kCleanDupesOptions[] = {
    {.name = "dry-run", .kind = Kind::Bool, .usage = "report deletions without removing"},
};

constexpr base::ArgSpec kModelPaths[] = {{"<path>...", ".mdl files or directories of them"}};
constexpr base::ArgSpec kTexturePaths[] = {{"<path>...", "textures or directories of them"}};
constexpr base::ArgSpec kDupeDirs[] = {{"<dir>...", "directories whose runtime names must not collide"}};
// Order matters: the first tree keeps its files, the second loses the colliding ones.
constexpr base::ArgSpec kCleanDupesArguments[] = {{"<primary>", "the tree that keeps its files"},
                                                  {"<clean>", "the tree to delete colliding files from"}};

}  // namespace

// The specs stand outside the unnamed namespace because the runners in other files use them. They
// refer to the constant tables above, which live as long as the program.
const base::CommandSpec kCompileCommand{.name = "compile", .options = kCompileOptions, .arguments = kModelPaths};
const base::CommandSpec kConvertCommand{.name = "convert", .options = kConvertOptions, .arguments = kTexturePaths};
const base::CommandSpec kUpscaleCommand{.name = "upscale", .options = kUpscaleOptions, .arguments = kTexturePaths};
// With a single option there is no array to name, so a span of length 1 covers the shared flag.
const base::CommandSpec kCheckMDLCommand{
    .name = "check-mdl", .options = std::span(&kNonRecursive, 1), .arguments = kModelPaths};
const base::CommandSpec kFixMDLCommand{.name = "fix-mdl", .options = kFixMDLOptions, .arguments = kModelPaths};
const base::CommandSpec kCheckDupesCommand{.name = "check-dupes", .arguments = kDupeDirs};
const base::CommandSpec kCleanDupesCommand{
    .name = "clean-dupes", .options = kCleanDupesOptions, .arguments = kCleanDupesArguments};

const std::string_view kUsage =
    "usage:\n"
    "  assets compile      [--nwn INSTALL] [--non-recursive] <path>...\n"
    "  assets convert      [--to dds|png|tga] [--backend PATH] [--non-recursive] <path>...\n"
    "  assets upscale      [--scale N] [--backend PATH] [--non-recursive] <path>...\n"
    "  assets check-mdl    <path>...\n"
    "  assets fix-mdl      [--dry-run] <path>...\n"
    "  assets check-dupes  <dir>...\n"
    "  assets clean-dupes  [--dry-run] <primary> <clean>\n";

// With no words it prints just the usage text; with an unknown first word it names that word
// before it. Both go to `err` and return kExitUsage, so `out` stays empty for callers that read
// it.
int Unrouted(const std::vector<std::string>& words, std::ostream& /*out*/, std::ostream& err) {
  if (!words.empty()) err << base::Sprintf("assets: unknown subcommand %q\n\n", words.front());
  err << kUsage;
  return kExitUsage;
}

}  // namespace kilncraft::assets
