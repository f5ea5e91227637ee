// A scratch work tree for the assets subcommands: the working directory is
// a fresh temporary directory, PATH holds a folder of fake tools first, and
// the subcommands run in-process through their run functions.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "assets/assets.hpp"
#include "assets/tools.hpp"
#include "base/env.hpp"
#include "kit/kit.hpp"

namespace kilncraft::assets {

// What one in-process run left.
struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// The assets words as the program routes them: a subcommand's run function
// with the words after it, else the package's answer to unrouted words.
inline int route(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const base::EnvLookup& env) {
  using Run = int (*)(const std::vector<std::string>&, std::ostream&, std::ostream&);
  const std::pair<std::string_view, Run> subcommands[] = {
      {"convert", runConvert}, {"upscale", runUpscale},         {"check-mdl", runCheckMDL},
      {"fix-mdl", runFixMDL},  {"check-dupes", runCheckDupes}, {"clean-dupes", runCleanDupes}};
  if (args.empty()) return Unrouted(args, out, err);
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args.front() == "compile") return runCompile(rest, out, err, env);
  for (const auto& [name, run] : subcommands) {
    if (args.front() == name) return run(rest, out, err);
  }
  return Unrouted(args, out, err);
}

class AssetsTest : public testing::Test {
 protected:
  AssetsTest()
      : cwd_(work_.path()),
        path_("PATH", work_("bin") + ":/usr/bin:/bin"),
        home_(work_("home")) {}

  // Runs `kilncraft assets <args>` in-process with HOME set to home().
  RunResult Assets(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const std::string home = home_;
    RunResult r;
    r.code = route(args, out, err, base::MapEnv({{"HOME", home}}));
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  // Writes an executable shell script `bin/<name>` on PATH; returns its path.
  std::string Tool(const std::string& name, const std::string& body) {
    return work_.Write("bin/" + name, "#!/bin/sh\n" + body + "\n", 0755);
  }

  // A shell line appending the tool's arguments, each in brackets, as one
  // line to calls.log (and the working directory when asked).
  std::string Record(const std::string& name, bool with_dir = false) const {
    std::string line = "{ printf '" + name + "'; for a in \"$@\"; do printf '[%s]' \"$a\"; done;";
    if (with_dir) line += " printf ' in %s' \"$(pwd)\";";
    return line + " echo; } >> '" + work_("calls.log") + "'";
  }

  // The recorded calls, one a line.
  std::string Calls() const { return testkit::Slurp(work_("calls.log")); }

  std::string Write(const std::string& rel, const std::string& data, mode_t mode = 0644) {
    return work_.Write(rel, data, mode);
  }
  std::string Read(const std::string& rel) const { return testkit::Slurp(work_(rel)); }
  bool Exists(const std::string& rel) const;
  // The names in folder `rel`, sorted, joined by blanks.
  std::string List(const std::string& rel) const;
  // Lets every user enter the work tree (for runs without privileges).
  void OpenToAll() const;
  std::string Abs(const std::string& rel) const { return work_(rel); }
  const std::string& home() const { return home_; }

 private:
  testkit::TempDir work_;
  testkit::CurrentDir cwd_;
  testkit::EnvGuard path_;
  std::string home_;
};

}  // namespace kilncraft::assets
