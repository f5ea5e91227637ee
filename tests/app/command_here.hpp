// A legacy command run in this process the way the program runs it: looked
// up in the command registry by its legacy name, with the level options
// taken out, in the given
// working directory and environment, its error printed after its output.
// The cheap way to go through the cases of a command's rules; the program
// itself stays for the wiring.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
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
// arguments after it. Of `opts`, dir, setEnv and unsetEnv apply: the command
// reads the test process's environment with those changes through its
// context (CommandContext::Env), and the process environment stays as it
// is. A variable that a child of the command reads (PATH, which also finds
// the child, or a fake's own settings) is not in that context: a caller
// sets it in the process environment for the run (PATH in `opts` fails the
// test).
inline testkit::Outcome RunLegacyCommand(const std::vector<std::string>& args, const testkit::RunOptions& opts = {}) {
  if (opts.setEnv.contains("PATH") || std::ranges::find(opts.unsetEnv, "PATH") != opts.unsetEnv.end()) {
    ADD_FAILURE() << "PATH is read by the command's children: set it in the process environment";
  }
  std::optional<testkit::CurrentDir> cd;
  if (!opts.dir.empty()) cd.emplace(opts.dir);

  std::ostringstream out, err;
  CommandContext ctx;
  ctx.Stdout = &out;
  ctx.Stderr = &err;
  ctx.Env = testkit::EnvOf(opts);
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
