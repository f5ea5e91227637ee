#include "assets/assets.hpp"
#include "assets/tools.hpp"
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

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const base::EnvLookup& env) {
  if (args.empty()) {
    err << kUsage;
    return kExitUsage;
  }
  const std::string& name = args.front();
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (name == "compile") return runCompile(rest, out, err, env);
  if (name == "convert") return runConvert(rest, out, err);
  if (name == "upscale") return runUpscale(rest, out, err);
  if (name == "check-mdl") return runCheckMDL(rest, out, err);
  if (name == "fix-mdl") return runFixMDL(rest, out, err);
  if (name == "check-dupes") return runCheckDupes(rest, out, err);
  if (name == "clean-dupes") return runCleanDupes(rest, out, err);
  err << base::Sprintf("assets: unknown subcommand %q\n\n", name) << kUsage;
  return kExitUsage;
}

}  // namespace kilncraft::assets
