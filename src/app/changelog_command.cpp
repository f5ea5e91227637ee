// Changelog command: build-changelog.
#include "app/commands.hpp"

namespace kilncraft::app {

base::Status runBuildChangelog(CommandContext ctx) { return notAvailable(ctx); }

}  // namespace kilncraft::app
