// Topdata commands: validate, build, package, compare and convert.
#include "app/commands.hpp"
#include "topdata/convert/convert.hpp"

namespace kilncraft::app {

base::Status runValidateTopData(CommandContext ctx) { return notAvailable(ctx); }

base::Status runBuildTopData(CommandContext ctx) { return notAvailable(ctx); }

base::Status runBuildTopPackage(CommandContext ctx) { return notAvailable(ctx); }

base::Status runCompareTopData(CommandContext ctx) { return notAvailable(ctx); }

// Finds its project itself (if any): the arguments go on unchanged.
base::Status runConvertTopData(CommandContext ctx) {
  if (ctx.Args.size() < 2) return base::Fail("usage: convert-topdata <2da-to-json|2da-to-module|json-to-2da> ...");
  return topdata::RunConvertCommand(std::vector<std::string>(ctx.Args.begin() + 1, ctx.Args.end()), *ctx.Stdout);
}

}  // namespace kilncraft::app
