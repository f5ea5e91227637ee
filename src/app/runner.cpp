/*
 * Runs one command handler by building its context, taking the level switches out of the arguments
 * and turning the returned status into exit code 0 or 1.
 */
#include "app/app.hpp"

namespace kilncraft::app {

std::pair<std::vector<std::string>, logLevel> parseGlobalFlags(std::span<const std::string> args) {
  std::vector<std::string> kept;
  logLevel level = logLevel::Normal;
  for (const auto& a : args) {
    // Only exact matches are taken, so "--quiet=true" stays for the handler; of several switches
    // the last wins.
    if (a == "--quiet") {
      level = logLevel::Quiet;
    } else if (a == "--verbose") {
      level = logLevel::Verbose;
    } else if (a == "--debug") {
      level = logLevel::Debug;
    } else {
      kept.push_back(a);
    }
  }
  return {std::move(kept), level};
}

RunResult Run(const Handler& handler, const std::vector<std::string>& args) {
  auto ctx = newContext();
  if (!ctx) return {1, ctx.error()};
  if (args.empty()) return {1, base::Error::New("no command name")};
  // subspan(1) needs at least one element, which the empty test above ensures.
  auto [kept, level] = parseGlobalFlags(std::span<const std::string>(args).subspan(1));
  ctx->Args.clear();
  ctx->Args.push_back(args.front());
  ctx->Args.insert(ctx->Args.end(), kept.begin(), kept.end());
  ctx->Level = level;
  base::Status st = handler(*ctx);
  // A command the limit on open files stopped says what to do, whatever it
  // was opening.
  if (!st) return {1, base::WithOpenFilesLimitHint(st.error())};
  return {0, std::nullopt};
}

}  // namespace kilncraft::app
