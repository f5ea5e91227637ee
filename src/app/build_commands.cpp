// Module build commands: build and build-module.
#include "app/commands.hpp"

namespace kilncraft::app {

base::Status runBuild(CommandContext ctx) { return notAvailable(ctx); }

base::Status runBuildModule(CommandContext ctx) { return notAvailable(ctx); }

}  // namespace kilncraft::app
