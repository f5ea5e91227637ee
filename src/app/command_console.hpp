// The console of a project command: where its result block goes and how its
// progress is shown.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/context.hpp"
#include "console/console.hpp"
#include "project/project_fwd.hpp"

namespace kilncraft::app {

// A console for `proj` writing to the context's standard output and its
// warnings to the context's standard error, showing the spinner there when
// the level and terminal allow it.
console::Console newCommandConsole(const project::Project& proj, const CommandContext& ctx,
                                   std::string_view commandName, std::string commandLabel,
                                   console::consoleKind kind, logLevel level);

// The row of a block whose run applied a HAK manifest that names no HAKs:
// the module source kept its own HAK list.
void keptSourceHAKListRow(console::BlockWriter& w);

// The line that tells of an archive a HAK clean-up removed ("removed stale
// hak: PATH"), or left in place because another output of the build writes
// it (`writer`, that output's setting): "left PATH in place: WRITER writes
// it".
std::string staleHAKLine(const console::Console& c, std::string_view path, std::string_view writer);

}  // namespace kilncraft::app
