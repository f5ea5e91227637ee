// The depot subcommands' shared frame: the usage error marker, the choice
// of backend, the status report and the entries of each subcommand.
#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/errors.hpp"
#include "base/flags.hpp"
#include "depot/depot.hpp"

namespace kilncraft::depot {

// The default of --manifests: the project's asset manifests.
inline constexpr std::string_view kManifestsDir = "assets";

// The subcommands' declared options (get's arguments too): their run
// functions parse with them, and the command registry's synopses and help
// come from them.
extern const base::CommandSpec kStatusCommand;
extern const base::CommandSpec kPushCommand;
extern const base::CommandSpec kVerifyCommand;
extern const base::CommandSpec kGetCommand;
extern const base::CommandSpec kPullCommand;

// The marker ("usage error") of backend choices that are the user's fault.
const base::Error& ErrUsage();

// The backend named by --out (a tree on disk) or --target.
base::Result<std::unique_ptr<Backend>> resolveBackend(const std::string& out, const std::string& target,
                                                      const base::EnvLookup& env, const Config& cfg,
                                                      const Sleeper& sleeper);

// "referenced=... present=... missing=... unconfirmed=..." and the missing
// and unconfirmed digests.
void printSweepStatus(std::ostream& os, size_t referenced, const SweepResult& r);

// The digests of ReferencedSHAs, ascending.
std::vector<std::string> sortedDigests(const BlobSizes& refs);

// One subcommand: its arguments (after the name), the streams, the
// environment and the pauses; returns the exit code.
using Subcommand = int (*)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                           const base::EnvLookup& env, const Sleeper& sleeper);

int runStatus(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const base::EnvLookup& env,
              const Sleeper& sleeper);
int runVerify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const base::EnvLookup& env,
              const Sleeper& sleeper);
int runGet(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const base::EnvLookup& env,
           const Sleeper& sleeper);
int runPush(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const base::EnvLookup& env,
            const Sleeper& sleeper);
int runPull(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const base::EnvLookup& env,
            const Sleeper& sleeper);

}  // namespace kilncraft::depot
