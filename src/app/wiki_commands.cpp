// Wiki commands: build-wiki and deploy-wiki.
#include "app/commands.hpp"

namespace kilncraft::app {

base::Status runBuildWiki(CommandContext ctx) { return notAvailable(ctx); }

base::Status runDeployWiki(CommandContext ctx) { return notAvailable(ctx); }

}  // namespace kilncraft::app
