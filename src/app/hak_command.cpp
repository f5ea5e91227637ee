// HAK build command: build-haks.
#include "app/commands.hpp"

namespace kilncraft::app {

base::Status runBuildHAKs(CommandContext ctx) { return notAvailable(ctx); }

}  // namespace kilncraft::app
