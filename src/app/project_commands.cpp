// Project commands: extract, compare and apply-hak-manifest (validate lives in
// validate_command.cpp).
#include "app/commands.hpp"

namespace kilncraft::app {

base::Status runExtract(CommandContext ctx) { return notAvailable(ctx); }

base::Status runCompare(CommandContext ctx) { return notAvailable(ctx); }

base::Status runApplyHAKManifest(CommandContext ctx) { return notAvailable(ctx); }

}  // namespace kilncraft::app
