/*
 * Copies a project's root and module name and the context's streams into a console, and supplies
 * the wording of two HAK messages.
 */
#include "app/command_console.hpp"

#include "console/tty.hpp"
#include "project/config.hpp"
#include "project/project.hpp"

namespace kilncraft::app {

console::Console newCommandConsole(const project::Project& proj, const CommandContext& ctx,
                                   std::string_view commandName, std::string commandLabel,
                                   console::consoleKind kind, logLevel level) {
  console::Console c;
  c.out = ctx.Stdout;
  c.err = ctx.Stderr;
  c.projectRoot = proj.Root;
  // Config is dereferenced here, so the project must already be loaded; ctx.Stderr must likewise
  // point to a stream for the spinner test below.
  c.projectName = proj.Config->Module.Name;
  c.commandName = std::string(commandName);
  c.commandLabel = std::move(commandLabel);
  c.level = level;
  c.spinnerEnabled = console::spinnerEnabledFor(*ctx.Stderr, level, ctx.Env);
  c.kind = kind;
  return c;
}

void keptSourceHAKListRow(console::BlockWriter& w) {
  w.Field("source hak list", "kept (the manifest names no HAKs)");
}

std::string staleHAKLine(const console::Console& c, std::string_view path, std::string_view writer) {
  // An empty writer selects the removal wording. This function only words the outcome and deletes
  // nothing itself.
  if (writer.empty()) return "removed stale hak: " + c.relPath(path);
  return "left " + c.relPath(path) + " in place: " + std::string(writer) + " writes it";
}

}  // namespace kilncraft::app
