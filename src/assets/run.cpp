#include <array>

#include "assets/assets.hpp"
#include "base/format.hpp"

namespace kilncraft::assets {

const std::string_view kUsage =
    "usage:\n"
    "  assets compile      [--nwn INSTALL] [--non-recursive] <dir>...\n"
    "  assets convert      [--to dds|png|tga] [--backend PATH] [--non-recursive] <dir>...\n"
    "  assets upscale      [--scale N] [--backend PATH] [--non-recursive] <dir>...\n"
    "  assets check-mdl    <path>...\n"
    "  assets fix-mdl      [--dry-run] <path>...\n"
    "  assets check-dupes  <dir>...\n"
    "  assets clean-dupes  [--dry-run] <primary> <clean>\n";

namespace {

constexpr std::array<std::string_view, 7> kSubcommands = {"compile",   "convert",     "upscale",    "check-mdl",
                                                          "fix-mdl",   "check-dupes", "clean-dupes"};

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const base::EnvLookup& env) {
  (void)out;
  (void)env;
  if (args.empty()) {
    err << kUsage;
    return 64;
  }
  for (std::string_view name : kSubcommands) {
    if (args.front() == name) {
      // The asset tools are not part of this build: fail closed.
      err << base::Sprintf("assets %s: this subcommand is not available in this build yet\n", name);
      return 70;
    }
  }
  err << base::Sprintf("assets: unknown subcommand %q\n\n", args.front()) << kUsage;
  return 64;
}

}  // namespace kilncraft::assets
