/*
 * Turns the words of the emit, assemble and verify subcommands into calls of Emit, Assemble and
 * Verify, and the results into text and an exit code. Each run function parses with a FlagSet
 * built from its CommandSpec, checks the positional arguments itself, makes one call and prints a
 * summary. The exit codes are shared: 64 for words that cannot be used, 70 for an operation that
 * failed, 0 for success; verify adds 1 for a finished run that counted failures. No state is kept
 * between calls.
 */
#include "base/flags.hpp"
#include "base/format.hpp"
#include "base/redact.hpp"
#include "base/workpool.hpp"
#include "nwsync/nwsync.hpp"

namespace kilncraft::nwsync {

// Fixed text, not built from the option tables below: a change to an option described here has to
// be made in both places.
const std::string_view kUsage =
    "usage:\n"
    "  nwsync emit     [--as NAME] [--out DIR] [--verify] <artifact-key> <file>\n"
    "  nwsync assemble --group-id N [--tlk-key KEY] [--out DIR] <artifact-key>...\n"
    "  nwsync verify   [--sample N] [--base URL] <manifest-sha1>\n"
    "\n"
    "emit explodes one .hak/.erf or one loose file (the TLK) into NWSync blobs plus\n"
    "a NSYM index covering only that artifact, and uploads both. assemble merges\n"
    "those indexes into one manifest, reading no bulk data. Artifact keys are depot\n"
    "keys; an index lives beside its artifact, with the extension replaced.\n"
    "\n"
    "verify reads a published manifest and its blobs back through the public pull\n"
    "zone, with no credential, and decompresses and hashes every one. It is the only\n"
    "check on a published blob upstream of a player's client.\n"
    "\n"
    "--verify makes emit hash what it would otherwise skip. emit normally treats a\n"
    "blob's presence as proof of its contents, so without this an object written\n"
    "truncated, or written by an emitter since found broken, is skipped forever.\n"
    "--verify repairs the storage zone, while verify reads the edge in front of it.\n"
    "So a verify run right after a repair is a survey, not a verdict: it names the\n"
    "keys the edge still serves stale. Purge those, then run it again.\n"
    "\n"
    "--out DIR writes to a local repository tree instead of uploading, which is the\n"
    "conformance path against upstream nwn_nwsync_write. Without it, the zone comes\n"
    "from NWSYNC_STORAGE_ZONE, NWSYNC_STORAGE_PASSWORD and BUNNY_STORAGE_HOST.\n"
    "verify needs none of those; its base comes from --base or NWSYNC_PULL_BASE.\n";

namespace {

using Kind = base::FlagSpec::Kind;

// --out of emit and assemble. Without it they upload to the storage zone,
// so an empty value (an unset variable) is refused rather than taken for
// that: uploading needs the option left out.
constexpr base::FlagSpec kOutOption{.name = "out",
                                    .usage = "write to a local repository tree instead of uploading",
                                    .value = "DIR",
                                    .nonempty = true};

constexpr base::FlagSpec kEmitOptions[] = {
    {.name = "as", .usage = "published name of the artifact, when it differs from the key", .value = "NAME"},
    kOutOption,
    {.name = "jobs",
     .kind = Kind::Int,
     .def = "16",
     .usage = "resources to hash, compress and store at once",
     .value = "N",
     .max = base::kMaxPoolThreads},
    {.name = "verify",
     .kind = Kind::Bool,
     .usage = "read back and hash blobs that already exist instead of trusting their presence"},
};
// The order is the one runEmit reads by position: first the key, then the file.
constexpr base::ArgSpec kEmitArguments[] = {
    {"<artifact-key>", "the artifact's depot key, hak/<sha256>.hak: the SHA-256 of the file names it"},
    {"<file>", "the .hak/.erf, or the loose file, to explode"},
};

constexpr base::FlagSpec kAssembleOptions[] = {
    {.name = "tlk-key",
     .usage = "depot key of the module's TLK; it merges last and so hides no resource of a HAK",
     .value = "KEY"},
    kOutOption,
    {.name = "group-id",
     .kind = Kind::Int,
     .usage = "NWSync group id (1 = current, 2 = testing; 0 omits it)",
     .value = "N"},
    {.name = "module-name", .usage = "module name recorded in the sidecar", .value = "NAME"},
    {.name = "description", .usage = "description recorded in the sidecar", .value = "TEXT"},
};
constexpr base::ArgSpec kAssembleArguments[] = {
    {"<artifact-key>...", "the depot keys of the emitted artifacts (hak/<sha256>.hak), in merge order"},
};

// base falls back on an environment variable, which is why runVerify, unlike the other two run
// functions, hands env to its FlagSet.
constexpr base::FlagSpec kVerifyOptions[] = {
    {.name = "base", .usage = "pull zone base URL to read through", .value = "URL", .env = "NWSYNC_PULL_BASE"},
    {.name = "sample",
     .kind = Kind::Int,
     .usage = "check this many random blobs instead of all of them",
     .value = "N"},
    {.name = "jobs",
     .kind = Kind::Int,
     .def = "16",
     .usage = "blobs to fetch and hash at once",
     .value = "N",
     .max = base::kMaxPoolThreads},
};
constexpr base::ArgSpec kVerifyArguments[] = {{"<manifest-sha1>", "the SHA-1 of the published manifest"}};

// Flushes after each text, so that it shows at once even on a buffered stream. The text brings its
// own newline.
void line(std::ostream& os, const std::string& text) { os << text << std::flush; }

// A failure as the subcommands print it: addresses' credentials and the
// storage zone's password hidden.
std::string shown(const base::Error& e, const base::EnvLookup& env) {
  // env is called here without a null check, so the run functions need a callable one, although
  // the options of Emit and Assemble also accept null.
  return base::MaskSecrets(e.text(), {env("NWSYNC_STORAGE_PASSWORD").value_or("")});
}

}  // namespace

// The extern declarations in the header give these three specs external linkage; a const at
// namespace scope would otherwise be private to its source file, and the command registry could
// not link to it.
const base::CommandSpec kEmitCommand{.name = "emit", .options = kEmitOptions, .arguments = kEmitArguments};
const base::CommandSpec kAssembleCommand{
    .name = "assemble", .options = kAssembleOptions, .arguments = kAssembleArguments};
const base::CommandSpec kVerifyCommand{.name = "verify", .options = kVerifyOptions, .arguments = kVerifyArguments};

// Every line of emit and assemble, the result included, goes to standard
// error. Options and arguments come in any order.
int runEmit(const std::vector<std::string>& args, std::ostream& /*out*/, std::ostream& err,
            const base::EnvLookup& env) {
  base::FlagSet fs(kEmitCommand);
  // Set before parsing, so that the parser's own messages go to err; the return after a failed
  // parse adds none.
  fs.SetOutput(&err);
  if (!fs.ParseInterspersed(args)) return 64;
  const std::vector<std::string>& pos = fs.Args();
  // A surplus word is refused too: a key, a file and a third word give a size of 3 and end here
  // with the same message.
  if (pos.size() != 2) {
    line(err, "nwsync emit: <artifact-key> and <file> are both required\n");
    return 64;
  }
  const int64_t jobs = fs.IntValue("jobs");
  // The option table declares only an upper bound for jobs, so the lower one is kept here: 0 ends
  // with 64 before Emit is called.
  if (jobs < 1) {
    line(err, base::Sprintf("nwsync emit: -jobs must be at least 1, got %d\n", jobs));
    return 64;
  }
  // The sink stays null, so out alone decides between a local tree and the storage zone. Taking
  // created from env lets SOURCE_DATE_EPOCH fix the sidecar's time, so that a repeated run can
  // give the same one.
  auto r = Emit(pos[0], pos[1],
                EmitOptions{.name = fs.StringValue("as"),
                            .out = fs.StringValue("out"),
                            .jobs = jobs,
                            .verify = fs.BoolValue("verify"),
                            .env = env,
                            .created = created(env)});
  if (!r) {
    line(err, base::Sprintf("nwsync emit: %s\n", shown(r.error(), env)));
    return 70;
  }
  // Warnings are printed once Emit has succeeded and leave the exit code at 0: names that differ
  // in case alone are reported, not refused.
  for (const std::string& warning : r->warnings) line(err, base::Sprintf("warning: %s: %s\n", pos[1], warning));
  line(err, base::Sprintf("emitted %s: %d resources, %d new blobs, index %s\n", r->name, r->resources, r->new_blobs,
                          r->index));
  return 0;
}

int runAssemble(const std::vector<std::string>& args, std::ostream& /*out*/, std::ostream& err,
                const base::EnvLookup& env) {
  base::FlagSet fs(kAssembleCommand);
  fs.SetOutput(&err);
  if (!fs.ParseInterspersed(args)) return 64;
  // A TLK key alone is not enough: it arrives as an option and so does not count among the
  // positional arguments.
  if (fs.Args().empty()) {
    line(err, "nwsync assemble: at least one artifact key is required\n");
    return 64;
  }
  // The positional keys are passed on as the parser gives them, because their order is the merge
  // order. A group_id of 0 is accepted and leaves the field out of the sidecar.
  auto r = Assemble(fs.Args(), AssembleOptions{.tlk_key = fs.StringValue("tlk-key"),
                                               .out = fs.StringValue("out"),
                                               .group_id = fs.IntValue("group-id"),
                                               .module_name = fs.StringValue("module-name"),
                                               .description = fs.StringValue("description"),
                                               .env = env,
                                               .created = created(env)});
  if (!r) {
    line(err, base::Sprintf("nwsync assemble: %s\n", shown(r.error(), env)));
    return 70;
  }
  line(err, base::Sprintf("assembled manifest %s: %d resources, %s\n", r->sha1, r->resources, r->location));
  return 0;
}

int runVerify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              const base::EnvLookup& env) {
  base::FlagSet fs(kVerifyCommand, env);
  fs.SetOutput(&err);
  if (!fs.ParseInterspersed(args)) return 64;
  if (fs.Args().size() != 1) {
    line(err, "nwsync verify: exactly one <manifest-sha1> is required\n");
    return 64;
  }
  // With a null source Verify reads through the pull zone at base. Failure lines go to err, which
  // keeps out for the summary.
  auto r = Verify(fs.Args().front(), fs.StringValue("base"), fs.IntValue("sample"), fs.IntValue("jobs"), nullptr,
                  &err);
  if (!r) {
    // An error may quote the address given with --base, so it passes through shown here as well.
    line(err, base::Sprintf("nwsync verify: %s\n", shown(r.error(), env)));
    return 70;
  }
  // Resources with the same contents share one blob, and a sample checks fewer still: 10 resources
  // over 8 contents with a sample of 5 read as 5 of 8 blobs behind 10 resources.
  line(out, base::Sprintf("verified %d of %d blobs behind %d resources: %d failures, %d bytes checked\n", r->Checked,
                          r->Blobs, r->Entries, r->Failures, r->Bytes));
  // Bad blobs are a result, not an error: the summary is printed first, and 1 sets them apart from
  // the 70 of a run that could not finish. With a sample, 0 speaks only for the blobs drawn.
  return r->Failures > 0 ? 1 : 0;
}

// The known subcommands are not looked up here, so the caller must have routed them already:
// "emit" as the first word would be reported as unknown.
int Unrouted(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
  if (words.empty()) {
    err << kUsage;
    return 64;
  }
  const std::string& first = words.front();
  // Help that was asked for is a success and goes to out; the same text after a mistake goes to
  // err with 64. Only the first word is looked at.
  if (first == "-h" || first == "help" || first == "--help") {
    out << kUsage;
    return 0;
  }
  err << base::Sprintf("nwsync: unknown subcommand %q\n\n", first) << kUsage;
  return 64;
}

}  // namespace kilncraft::nwsync
