// Config command.
#include "app/commands.hpp"

namespace kilncraft::app {

base::Status runConfig(CommandContext ctx) { return notAvailable(ctx); }

}  // namespace kilncraft::app
