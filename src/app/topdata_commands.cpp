// Topdata commands: validate, build, package, compare and convert.
#include "app/commands.hpp"

namespace kilncraft::app {

base::Status runValidateTopData(CommandContext ctx) { return notAvailable(ctx); }

base::Status runBuildTopData(CommandContext ctx) { return notAvailable(ctx); }

base::Status runBuildTopPackage(CommandContext ctx) { return notAvailable(ctx); }

base::Status runCompareTopData(CommandContext ctx) { return notAvailable(ctx); }

base::Status runConvertTopData(CommandContext ctx) { return notAvailable(ctx); }

}  // namespace kilncraft::app
