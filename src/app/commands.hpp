// The legacy command table and its handlers.
//
// Each handler lives in the .cpp of its command family; a command whose
// subsystem is not part of this build fails with notAvailable(). Replacing a
// handler's body is all it takes to plug the real command in.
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

// One row of the command table.
struct LegacyCommand {
  std::string Name;
  std::string Summary;
  Handler Run;
};

// The constant table of the sixteen legacy commands, in listing order.
const std::vector<LegacyCommand>& commandTable();

// The table Run looks commands up in: commandTable(), or the one a
// ScopedCommandTable put in place.
const std::vector<LegacyCommand>& activeCommandTable();

// Replaces the table Run uses while it is alive (tests observe routing this
// way). Not thread-safe; one at a time.
class ScopedCommandTable {
 public:
  explicit ScopedCommandTable(std::vector<LegacyCommand> table);
  ~ScopedCommandTable();
  ScopedCommandTable(const ScopedCommandTable&) = delete;
  ScopedCommandTable& operator=(const ScopedCommandTable&) = delete;

 private:
  std::vector<LegacyCommand> table_;
  const std::vector<LegacyCommand>* previous_;
};

// The error of a command whose subsystem is not in this build:
// "command %q is not available in this build yet".
base::Status notAvailable(const CommandContext& ctx);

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
