#include "app/app.hpp"

#include "app/commands.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"

namespace kilncraft::app {

namespace {

bool isHelpWord(const std::string& s) { return s == "-h" || s == "help" || s == "--help"; }

}  // namespace

std::pair<std::vector<std::string>, logLevel> parseGlobalFlags(std::span<const std::string> args) {
  std::vector<std::string> kept;
  logLevel level = logLevel::Normal;
  for (const auto& a : args) {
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

void printUsage(std::ostream& w) {
  std::vector<std::string> argv = processArgs();
  std::string out = base::Sprintf("%s <command>\n\n", base::path::Base(argv.empty() ? std::string() : argv.front()));
  out += "Commands:\n";
  for (const auto& c : commandTable()) out += base::Sprintf("  %-8s %s\n", c.Name, c.Summary);
  w << out;
  w.flush();
}

RunResult Run(const std::vector<std::string>& args) {
  auto ctx = newContext();
  if (!ctx) return {1, ctx.error()};
  if (args.empty() || isHelpWord(args.front())) {
    printUsage(*ctx->Stdout);
    return {0, std::nullopt};
  }
  auto [kept, level] = parseGlobalFlags(std::span<const std::string>(args).subspan(1));
  ctx->Args.clear();
  ctx->Args.push_back(args.front());
  ctx->Args.insert(ctx->Args.end(), kept.begin(), kept.end());
  ctx->Level = level;
  for (const auto& c : activeCommandTable()) {
    if (c.Name != args.front()) continue;
    base::Status st = c.Run(*ctx);
    if (!st) return {1, st.error()};
    return {0, std::nullopt};
  }
  return {1, base::Errorf("unknown command %q", args.front())};
}

}  // namespace kilncraft::app
