// The changelog command (build-changelog, also `kilncraft changelog`).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "changelog/changelog.hpp"

namespace kilncraft::app {

// Parses the arguments after the command name into the option fields of
// ChangelogOptions (Root and Stdout stay unset). `command` names the
// command in messages.
// The synopsis of the command called `command`: "<command> [--config
// <path>] ...", which its usage line and help show.
std::string buildChangelogSynopsis(std::string_view command);

base::Result<changelog::ChangelogOptions> parseBuildChangelogArgs(std::string_view command,
                                                                  const std::vector<std::string>& args);

}  // namespace kilncraft::app
