#include <algorithm>

#include "assets/assets.hpp"
#include "assets/tools.hpp"
#include "base/format.hpp"

namespace kilncraft::assets {

namespace {

std::string usageText() {
  size_t width = 0;
  for (const auto& s : kSynopses) width = std::max(width, s.name.size());
  std::string out = "usage:\n";
  for (const auto& s : kSynopses) out += base::Sprintf("  assets %-*s  %s\n", static_cast<int>(width), s.name, s.args);
  return out;
}

}  // namespace

const std::string_view kUsage = [] {
  static const std::string text = usageText();
  return std::string_view(text);
}();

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
