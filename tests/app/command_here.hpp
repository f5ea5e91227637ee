// A legacy command run in this process the way the program runs it: looked
// up in the command registry by its legacy name, with the level options
// taken out, in the given
// working directory and environment, its error printed after its output.
// The cheap way to go through the cases of a command's rules; the program
// itself stays for the wiring.
#pragma once

#include <unistd.h>

#include <climits>
#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "dispatch/internal.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::app::here {

// Runs legacy command args[0] (e.g. "build-haks", not "hak build") with the
// arguments after it. Of `opts`, dir, setEnv and unsetEnv apply; the
// environment is the test process's own with those changes, for the run.
inline testkit::Outcome RunLegacyCommand(const std::vector<std::string>& args, const testkit::RunOptions& opts = {}) {
  std::optional<testkit::CurrentDir> cd;
  if (!opts.dir.empty()) cd.emplace(opts.dir);
  std::deque<testkit::EnvGuard> env;
  for (const auto& name : opts.unsetEnv) {
    if (!opts.setEnv.contains(name)) env.emplace_back(name, std::nullopt);
  }
  for (const auto& [name, value] : opts.setEnv) env.emplace_back(name, value);

  std::ostringstream out, err;
  CommandContext ctx;
  ctx.Stdout = &out;
  ctx.Stderr = &err;
  char wd[PATH_MAX];
  if (::getcwd(wd, sizeof wd) != nullptr) ctx.WorkDir = wd;
  auto [kept, level] = parseGlobalFlags(std::span<const std::string>(args).subspan(args.empty() ? 0 : 1));
  ctx.Args = {args.empty() ? std::string() : args.front()};
  ctx.Args.insert(ctx.Args.end(), kept.begin(), kept.end());
  ctx.Level = level;

  testkit::Outcome o;
  o.code = 1;
  if (const Handler* run = dispatch::legacyRunner(ctx.Args.front()); run != nullptr) {
    base::Status st = (*run)(ctx);
    o.code = st ? 0 : 1;
    if (!st) err << st.error().text() << '\n';
  }
  o.out = out.str();
  o.err = err.str();
  return o;
}

}  // namespace kilncraft::app::here
