// The project commands' handlers.
//
// Each handler lives in the .cpp of its command family. The command registry
// (src/dispatch/table.cpp) names each one under its command words and its
// legacy name; app::Run runs one.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "base/errors.hpp"
#include "base/flags.hpp"

namespace kilncraft::app {

using Handler = std::function<base::Status(CommandContext)>;

// Module build commands (build_commands.cpp).
base::Status runBuild(CommandContext ctx);
base::Status runBuildModule(CommandContext ctx);
// HAK build command (hak_command.cpp).
base::Status runBuildHAKs(CommandContext ctx);
// Extract, compare and apply-manifest (project_commands.cpp); validate
// (validate_command.cpp).
base::Status runExtract(CommandContext ctx);
base::Status runValidate(CommandContext ctx);
base::Status runCompare(CommandContext ctx);
base::Status runApplyHAKManifest(CommandContext ctx);
// Config command (config_command.cpp).
base::Status runConfig(CommandContext ctx);
// The help line of the level options, which every project command takes
// (the runner removes them before the command sees its arguments).
inline constexpr std::string_view kLevelOptionsHelp = "--quiet | --verbose | --debug   select output detail";

// The options of the commands that take any, each declared once: the
// command's parser reads the names, the help and the usage show the lines.
std::span<const base::LongOption> buildHAKOptions();         // build-haks
std::span<const base::LongOption> buildTopDataOptions();     // build-topdata
std::span<const base::LongOption> buildTopPackageOptions();  // build-top-package
std::span<const base::LongOption> buildWikiOptions();        // build-wiki
std::span<const base::LongOption> deployWikiOptions();       // deploy-wiki
// Topdata commands (topdata_commands.cpp).
base::Status runValidateTopData(CommandContext ctx);
base::Status runBuildTopData(CommandContext ctx);
base::Status runBuildTopPackage(CommandContext ctx);
base::Status runCompareTopData(CommandContext ctx);
base::Status runConvertTopData(CommandContext ctx);
// Wiki commands (wiki_commands.cpp).
base::Status runBuildWiki(CommandContext ctx);
base::Status runDeployWiki(CommandContext ctx);
// Changelog command (changelog_command.cpp).
base::Status runBuildChangelog(CommandContext ctx);

}  // namespace kilncraft::app
