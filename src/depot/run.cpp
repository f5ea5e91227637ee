#include <array>

#include "base/format.hpp"
#include "depot/depot.hpp"

namespace kilncraft::depot {

const std::string_view kUsage =
    "usage:\n"
    "  depot status [--manifests DIR] --target bunny|cdn | --out DIR\n"
    "  depot push   [--manifests DIR] --source LOCAL_DEPOT --target bunny\n"
    "  depot verify [--manifests DIR] --target bunny|cdn   [--sample N]\n"
    "  depot get    <sha> <dest>      --target cdn|bunny   | --out DIR\n"
    "  depot pull   [--manifests DIR] --dest DIR           --target cdn|bunny\n"
    "\n"
    "--out DIR reads and writes a depot tree on disk at DIR instead of a remote\n"
    "backend. --target names a remote backend only; the two are mutually exclusive.\n"
    "--target local is a deprecated alias for --out $DEPOT_DIR.\n";

namespace {

constexpr std::array<std::string_view, 5> kSubcommands = {"status", "push", "verify", "get", "pull"};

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
      // The depot's backends are not part of this build: fail closed.
      err << base::Sprintf("depot %s: this subcommand is not available in this build yet\n", name);
      return 70;
    }
  }
  err << base::Sprintf("depot: unknown subcommand %q\n\n", args.front()) << kUsage;
  return 64;
}

}  // namespace kilncraft::depot
