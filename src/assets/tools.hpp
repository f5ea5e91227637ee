// The common frame of the assets subcommands: the extension sets, the file
// collector, the program finder, the one runner every outside program goes
// through, and the subcommand entries that Run picks from.
#pragma once

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/errors.hpp"
#include "base/flags.hpp"

namespace kilncraft::assets {

// Exit codes of the assets subcommands.
inline constexpr int kExitOK = 0;
inline constexpr int kExitFailed = 1;   // findings, or at least one file failed
inline constexpr int kExitUsage = 64;   // bad options or path arguments
inline constexpr int kExitTool = 70;    // a missing program, or the environment failed

using ExtensionSet = std::set<std::string, std::less<>>;

// ".mdl".
extern const ExtensionSet modelExtensions;
// ".dds", ".png", ".tga".
extern const ExtensionSet textureExtensions;

// The text from the path's last "." to its end, as written, provided no "/"
// or "\" follows that dot; empty otherwise.
std::string_view extension(std::string_view path);

// What one outside program left: its standard output and error together, and
// its failure ("exit status 1", or why it could not start).
struct ToolOutput {
  std::string output;
  base::Status status;
};

// Runs `program` (a name looked up on PATH, or a path) with `args` in `dir`
// (empty: ours) and waits for it. `env` holds name=value entries set for the
// child on top of our environment; empty, the child inherits ours.
using ToolRunner = std::function<ToolOutput(const std::string& dir, const std::vector<std::string>& env,
                                            const std::string& program, const std::vector<std::string>& args)>;

// The runner every outside program of the asset tools is started through;
// replaceable (tests put a recorder here).
extern ToolRunner runTool;

// The failure of a run of the program called `name`: "<name>: <its error>:
// <its output>", the output trimmed of white space. A run that wrote nothing
// (one cancelled, or silent) gives "<name>: <its error>" with no empty part.
base::Error toolFailure(std::string_view name, const ToolOutput& run);

// The files named by `paths` (directories walked, recursively unless told
// otherwise; links never followed) whose lower-cased extension is in `exts`,
// each once, sorted byte-wise; or the first error met.
base::Result<std::vector<std::string>> walk(const std::vector<std::string>& paths, const ExtensionSet& exts,
                                            bool recursive);

// The first usable program among `candidates`: one holding "/" is a file
// path, taken as given when it exists and is not a directory; any other is
// looked up on PATH, relative PATH entries skipped. Empty when none is.
std::string look(const std::vector<std::string>& candidates);

// The root to hand to the directory walker for the argument `dir`: the
// argument itself, or with a "/" added when it is a link to a directory, so
// that the directory it names is walked (links below it are not followed).
std::string walkRoot(const std::string& dir);

// Parses a subcommand's options and paths, in any order ("--" makes every
// word after it a path); a complaint or help request has already gone to
// `err` when this returns false.
bool parseOptions(base::FlagSet& fs, const std::vector<std::string>& args, std::ostream& err);

// Writes `data` as `target` through an exclusive ".tmp-<digits>" sibling that
// is renamed into place and removed on any failure. The new file keeps the
// permission bits of the file it replaces (0644 less the umask when there is
// none). With `no_replace` an existing target is never replaced (the rename
// fails).
base::Status installFile(const std::string& target, std::string_view data, bool no_replace);

// Removes a file (a temporary one of this process) when the scope ends.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  ~RemoveOnExit();
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  std::string path_;
};

// The subcommands' declared options and positional arguments: their run
// functions parse with them (options and arguments in any order), and the
// command registry's synopses and help come from them.
extern const base::CommandSpec kCompileCommand;
extern const base::CommandSpec kConvertCommand;
extern const base::CommandSpec kUpscaleCommand;
extern const base::CommandSpec kCheckMDLCommand;
extern const base::CommandSpec kFixMDLCommand;
extern const base::CommandSpec kCheckDupesCommand;
extern const base::CommandSpec kCleanDupesCommand;

// The subcommand entries: the arguments after the subcommand, standard
// output and standard error; each returns the exit code.
int runCompile(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const base::EnvLookup& env);
int runConvert(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runUpscale(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runCheckMDL(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runFixMDL(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runCheckDupes(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runCleanDupes(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kilncraft::assets
