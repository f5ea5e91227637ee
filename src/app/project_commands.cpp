// Project commands: extract, validate, compare and apply-hak-manifest.
#include "app/commands.hpp"

namespace kilncraft::app {

base::Status runExtract(CommandContext ctx) { return notAvailable(ctx); }

base::Status runValidate(CommandContext ctx) { return notAvailable(ctx); }

base::Status runCompare(CommandContext ctx) { return notAvailable(ctx); }

base::Status runApplyHAKManifest(CommandContext ctx) { return notAvailable(ctx); }

}  // namespace kilncraft::app
