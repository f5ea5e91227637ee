/*
 * Runs the status, verify and get commands and holds the option tables, for push and pull as well,
 * that the commands parse with. Status and verify collect the digests the manifests reference,
 * sweep a backend for them, print the counts and turn the result into an exit code; verify also
 * downloads blobs to check their bytes. Get fetches one blob to a file of the user's. A usage
 * error exits with 64 and a failed operation with 70, while a finished sweep gives 1 for missing
 * blobs and 2 for undecided ones.
 */
#include <algorithm>
#include <array>
#include <numeric>
#include <random>

#include "base/fileio.hpp"
#include "base/flags.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/samefile.hpp"
#include "depot/commands.hpp"
#include "depot/output.hpp"
#include "depot/place.hpp"

namespace kilncraft::depot {

const std::string_view kUsage =
    "usage:\n"
    "  depot status [--manifests DIR] --target bunny|cdn | --out DIR\n"
    "  depot push   [--manifests DIR] --source LOCAL_DEPOT --target bunny\n"
    "  depot verify [--manifests DIR] --target bunny|cdn   [--sample N]\n"
    "  depot get    <sha> <dest>      --target cdn|bunny   | --out DIR\n"
    "  depot pull   [--manifests DIR] --dest DIR           --target cdn|bunny\n"
    "\n"
    "--out DIR reads and writes a depot tree on disk at DIR instead of a remote\n"
    "backend. --target names a remote backend only; the two are mutually exclusive.\n"
    "--target local is a deprecated alias for --out $DEPOT_DIR.\n";

// The error value that usage failures wrap. resolveBackend wraps it with %w, so a caller can test
// Is(ErrUsage()) and exit 64 instead of 70 while the message still says what was wrong. The static
// is built once, on the first call.
const base::Error& ErrUsage() {
  static const base::Error e = base::Error::New("usage error");
  return e;
}

namespace {

using Shown = base::FlagSpec::Shown;

// Shared by status, push, verify and pull. Get has no such option and looks only in kManifestsDir,
// the default here.
constexpr base::FlagSpec kManifestsOption{
    .name = "manifests", .def = kManifestsDir, .usage = "directory of *.yml manifests", .value = "DIR"};
constexpr std::string_view kOutHelp = "depot tree on disk to read instead of a remote backend";

// resolveBackend enforces the choice between target and out: setting both, or neither, is a usage
// error. The hidden source option still parses, so a command line that gives it is accepted and
// runStatus answers with a note.
constexpr base::FlagSpec kStatusOptions[] = {
    kManifestsOption,
    {.name = "target", .usage = "bunny|cdn", .value = "bunny|cdn", .shown = Shown::Either},
    {.name = "out", .usage = kOutHelp, .value = "DIR", .shown = Shown::Either},
    {.name = "source",
     .usage = "deprecated and ignored (use --out DIR for a depot tree on disk)",
     .value = "DIR",
     .shown = Shown::Hidden},
};
constexpr base::FlagSpec kPushOptions[] = {
    kManifestsOption,
    {.name = "source", .usage = "local depot root to read blobs from", .value = "DIR", .shown = Shown::Required},
    {.name = "target", .usage = "must be bunny", .value = "bunny", .shown = Shown::Required},
};
// With the default of 3 a plain verify does download. A sample of 0 or less skips the downloads
// altogether, those of unconfirmed blobs included.
constexpr base::FlagSpec kVerifyOptions[] = {
    kManifestsOption,
    {.name = "target", .usage = "bunny|cdn", .value = "bunny|cdn", .shown = Shown::Required},
    {.name = "sample",
     .kind = base::FlagSpec::Kind::Int,
     .def = "3",
     .usage = "number of present blobs to spot-check by download (0=skip)",
     .value = "N"},
};
constexpr base::FlagSpec kGetOptions[] = {
    {.name = "target", .usage = "cdn|bunny", .value = "cdn|bunny", .shown = Shown::Either},
    {.name = "out", .usage = kOutHelp, .value = "DIR", .shown = Shown::Either},
};
constexpr base::ArgSpec kGetArguments[] = {{"<sha>", "the blob's SHA-256 digest"},
                                           {"<dest>", "the file to write it to"}};
constexpr base::FlagSpec kPullOptions[] = {
    kManifestsOption,
    {.name = "dest", .usage = "local directory to pull blobs into", .value = "DIR", .shown = Shown::Required},
    {.name = "target", .usage = "cdn|bunny", .value = "cdn|bunny", .shown = Shown::Required},
};

// The prefix brings its own colon, as in "depot get:"; only a space goes between it and the error
// text.
void fail(std::ostream& err, std::string_view prefix, const base::Error& e, const Config& cfg) {
  writeLine(err, base::Sprintf("%s %s\n", prefix, shown(e, cfg)));
}

// What referencedSweep gives back. The sweep runs over exactly the keys of sizes, so sizes.at(sha)
// cannot throw for a digest taken from the lists in swept.
struct sweptRefs {
  BlobSizes sizes;    // every referenced digest
  SweepResult swept;  // where the backend stands
};

// ReferencedSHAs and Sweep as status and verify run them; a failure is
// reported behind `prefix` (exit 70).
std::optional<sweptRefs> referencedSweep(Backend& backend, const std::string& manifests,
                                                              std::ostream& err, const Config& cfg,
                                                              const Sleeper& sleeper, std::string_view prefix) {
  auto refs = ReferencedSHAs(manifests);
  if (!refs) {
    fail(err, prefix, refs.error(), cfg);
    return std::nullopt;
  }
  // The map serves twice: its keys are the digests to probe, and the map itself gives their
  // expected sizes. It may be moved from below only because Sweep has returned by then.
  auto swept = Sweep(backend, sortedDigests(*refs), err, cfg, sleeper, *refs);
  if (!swept) {
    fail(err, prefix, swept.error(), cfg);
    return std::nullopt;
  }
  return sweptRefs{std::move(*refs), std::move(*swept)};
}

// Downloads every unconfirmed blob of `r` into `tmp`: an undecided probe is
// no answer, the digest of the bytes is. Each blob whose bytes arrive joins
// the present list; bytes that are not the blob fail it as a sample does
// (its line on `err`; the answer is then false). The others stay
// unconfirmed, each with a line on `err`.
bool decideByDownload(Backend& backend, SweepResult& r, const BlobSizes& sizes, const std::string& tmp,
                      std::ostream& err, const Config& cfg) {
  // Both lists are gathered apart and put into r after the loop, since the loop is still walking
  // r.unconfirmed.
  std::vector<std::string> decided, undecided;
  bool intact = true;
  for (const auto& sha : r.unconfirmed) {
    const std::string dest = base::path::Join(tmp, sha);
    if (auto st = backend.Get(sha, dest, sizes.at(sha)); !st) {
      // A mismatch means the source did answer, so the blob counts as decided and joins the
      // present list. exitForSweep would then find nothing wrong with it; the false answer is what
      // makes runVerify exit 1.
      if (st.error().Is(ErrHashMismatch())) {
        writeLine(err, base::Sprintf("depot verify: sample %s: %s\n", sha, shown(st.error(), cfg)));
        intact = false;
        decided.push_back(sha);
        continue;
      }
      // Any other failure leaves the question open. The blob stays unconfirmed and, when nothing
      // is missing and no bytes were wrong, leads to exit code 2.
      writeLine(err, base::Sprintf("depot verify: unconfirmed %s: %s\n", sha, shown(st.error(), cfg)));
      undecided.push_back(sha);
      continue;
    }
    (void)base::RemoveAll(dest);
    // The file was removed as soon as its bytes had been checked, so good downloads do not pile up
    // in tmp while the loop runs.
    decided.push_back(sha);
  }
  // The decided digests go in at the end, so the list has to be sorted again: present a, d with
  // decided b becomes a, d, b and then a, b, d. The undecided list keeps the order it was walked
  // in.
  r.present.insert(r.present.end(), decided.begin(), decided.end());
  std::sort(r.present.begin(), r.present.end());
  r.unconfirmed = std::move(undecided);
  return intact;
}

// The size the project's manifests (the default directory) give `sha`, or
// -1 when they do not list it or cannot be read: a download then takes at
// most the cap.
int64_t listedSize(const std::string& sha) {
  // Manifests that cannot be read do not stop a get, unlike the other commands, so it does not
  // depend on a project's manifests being there.
  auto refs = ReferencedSHAs(std::string(kManifestsDir));
  if (!refs) return -1;
  const auto it = refs->find(sha);
  return it == refs->end() ? -1 : it->second;
}

// The files get reads are never its destination: the blob a depot tree on
// disk holds (which the copy would replace with itself) and the asset
// manifests that give the blob's size.
base::Status refuseReadDestination(const std::string& dest, Backend& backend, const std::string& sha) {
  std::vector<base::FileRead> read;
  // The cast gives null for any other kind of backend, and then no blob path is added to the list.
  if (const auto* local = dynamic_cast<const LocalBackend*>(&backend)) {
    read.push_back({"depot blob", base::path::Join(local->Root, BlobKey(sha))});
  }
  // A failure to list the manifests adds none of them and is not reported.
  if (auto manifests = ManifestFiles(std::string(kManifestsDir))) {
    for (std::string& m : *manifests) read.push_back({"asset manifest", std::move(m)});
  }
  return base::RefuseOutputRead(dest, read);
}

// Missing outranks undecided: one missing and four unconfirmed blobs give 1, four unconfirmed
// alone give 2.
int exitForSweep(const SweepResult& r) {
  if (!r.missing.empty()) return 1;
  if (!r.unconfirmed.empty()) return 2;
  return 0;
}

}  // namespace

const base::CommandSpec kStatusCommand{.name = "status", .options = kStatusOptions};
const base::CommandSpec kPushCommand{.name = "push", .options = kPushOptions};
const base::CommandSpec kVerifyCommand{.name = "verify", .options = kVerifyOptions};
const base::CommandSpec kGetCommand{
    .name = "get", .options = kGetOptions, .arguments = kGetArguments, .arguments_first = true};
const base::CommandSpec kPullCommand{.name = "pull", .options = kPullOptions};

std::vector<std::string> sortedDigests(const BlobSizes& refs) {
  std::vector<std::string> out;
  out.reserve(refs.size());
  for (const auto& [sha, size] : refs) out.push_back(sha);  // a map's keys are already ascending
  return out;
}

// Chooses between a depot tree on disk and a remote backend. A nonempty --out picks the tree, but
// any --target beside it is refused, even "local". An empty string counts as not given for both
// options. The errors made here wrap ErrUsage; one from NewBackend is passed on as it is.
base::Result<std::unique_ptr<Backend>> resolveBackend(const std::string& out, const std::string& target,
                                                      const base::EnvLookup& env, const Config& cfg,
                                                      const Sleeper& sleeper) {
  if (!out.empty()) {
    if (!target.empty()) return base::Fail(base::Errorf("--out and --target are mutually exclusive: %w", ErrUsage()));
    return NewBackend("local", out, cfg, sleeper);
  }
  // The alias takes its directory from DEPOT_DIR, where unset and empty are the same case and both
  // a usage error. With DEPOT_DIR=/srv/d it makes the same NewBackend call as --out /srv/d.
  if (target == "local") {
    const std::string dir = env("DEPOT_DIR").value_or("");
    if (!dir.empty()) return NewBackend("local", dir, cfg, sleeper);
    return base::Fail(
        base::Errorf("--target local requires DEPOT_DIR to be set (prefer --out DIR): %w", ErrUsage()));
  }
  if (target.empty()) return base::Fail(base::Errorf("--out DIR or --target bunny|cdn is required: %w", ErrUsage()));
  return NewBackend(target, "", cfg, sleeper);
}

// Collects the counts and then the digests in one string and hands it over in one call. Five
// referenced blobs with one missing and one undecided start with referenced=5 present=3 missing=1
// unconfirmed=1. Present blobs are counted but not named.
void printSweepStatus(std::ostream& os, size_t referenced, const SweepResult& r) {
  std::string text = base::Sprintf("referenced=%d present=%d missing=%d unconfirmed=%d\n", referenced,
                                   r.present.size(), r.missing.size(), r.unconfirmed.size());
  for (const auto& sha : r.missing) text += "missing " + sha + "\n";
  for (const auto& sha : r.unconfirmed) text += "unconfirmed " + sha + "\n";
  writeLine(os, text);
}

// Downloads nothing, so its answer rests on probes alone. A backend error is split on ErrUsage, 64
// for a wrong choice of options and 70 for the rest; once the sweep is done, exitForSweep gives
// the code.
int runStatus(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const base::EnvLookup& env,
              const Sleeper& sleeper) {
  base::FlagSet fs(kStatusCommand);
  fs.SetOutput(&err);
  if (!fs.ParseFlagsOnly(args)) return 64;
  if (!fs.StringValue("source").empty()) writeLine(err, "depot status: --source is ignored; use --out DIR\n");
  const Config cfg = LoadConfig(env);
  auto backend = resolveBackend(fs.StringValue("out"), fs.StringValue("target"), env, cfg, sleeper);
  if (!backend) {
    fail(err, "depot status:", backend.error(), cfg);
    return backend.error().Is(ErrUsage()) ? 64 : 70;
  }
  auto swept = referencedSweep(**backend, fs.StringValue("manifests"), err, cfg, sleeper, "depot status:");
  if (!swept) return 70;
  printSweepStatus(out, swept->sizes.size(), swept->swept);
  return exitForSweep(swept->swept);
}

// Sweeps as status does, then downloads in two stages: first the undecided blobs, then a random
// sample of those the probes found present. The counts are printed between the stages, so they
// take in what the first one decided.
int runVerify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const base::EnvLookup& env,
              const Sleeper& sleeper) {
  base::FlagSet fs(kVerifyCommand);
  fs.SetOutput(&err);
  if (!fs.ParseFlagsOnly(args)) return 64;
  const std::string& target = fs.StringValue("target");
  const int64_t sample = fs.IntValue("sample");
  // Narrows the backend to the two remote ones; a depot tree on disk cannot be verified with this
  // command.
  if (target != "bunny" && target != "cdn") {
    writeLine(err, "depot verify: --target must be bunny or cdn\n");
    return 64;
  }
  const Config cfg = LoadConfig(env);
  auto backend = NewBackend(target, "", cfg, sleeper);
  if (!backend) {
    fail(err, "depot verify:", backend.error(), cfg);
    return 70;
  }
  auto swept = referencedSweep(**backend, fs.StringValue("manifests"), err, cfg, sleeper, "depot verify:");
  if (!swept) return 70;
  SweepResult& r = swept->swept;
  // With sampling off, or nothing to download, the report and exit code are those of status.
  // Undecided blobs stay undecided and can give 2.
  if (sample <= 0 || (r.present.empty() && r.unconfirmed.empty())) {
    printSweepStatus(out, swept->sizes.size(), r);
    return exitForSweep(r);
  }
  auto tmp = base::MkdirTemp("depot-verify-*");
  if (!tmp) {
    fail(err, "depot verify:", tmp.error(), cfg);
    return 70;
  }
  // The sample is drawn from the blobs the probes found; the undecided ones
  // are all downloaded.
  const std::vector<std::string> probed = r.present;
  // Changes r.present in place, which is why probed was copied first: a blob just downloaded here
  // must not be drawn again for the sample.
  const bool intact = decideByDownload(**backend, r, swept->sizes, *tmp, err, cfg);
  printSweepStatus(out, swept->sizes.size(), r);
  // Wrong bytes force 1 even when nothing is missing. With a code other than 0, or no blob found
  // by the probes, the random sample is skipped, and the temporary directory has to be removed on
  // this path too.
  if (const int code = intact ? exitForSweep(r) : 1; code != 0 || probed.empty()) {
    (void)base::RemoveTemp(*tmp);
    return code;
  }

  // A random choice of the present blobs, downloaded and re-hashed.
  std::vector<size_t> order(probed.size());
  // Shuffles the indexes and takes the first k of them, so no blob is drawn twice. With --sample
  // 3, ten blobs give three downloads and two blobs give two.
  std::iota(order.begin(), order.end(), size_t{0});
  std::mt19937_64 gen{std::random_device{}()};
  std::shuffle(order.begin(), order.end(), gen);
  const size_t k = std::min(static_cast<size_t>(sample), order.size());
  int code = 0;
  for (size_t i = 0; i < k; ++i) {
    const std::string& sha = probed[order[i]];
    // Any failure counts here, a source that cannot be reached as well as wrong bytes, and the
    // first one ends the sample. The counts are already printed, so only the line on err and exit
    // code 1 tell of it.
    if (auto st = (*backend)->Get(sha, base::path::Join(*tmp, sha), swept->sizes.at(sha)); !st) {
      writeLine(err, base::Sprintf("depot verify: sample %s: %s\n", sha, shown(st.error(), cfg)));
      code = 1;
      break;
    }
  }
  (void)base::RemoveTemp(*tmp);
  return code;
}

// Fetches one blob in steps that each end the command on failure: split the words, check the
// digest, choose the backend, check the destination, then download. Success prints nothing.
int runGet(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const base::EnvLookup& env,
           const Sleeper& sleeper) {
  (void)out;
  // The digest and destination may stand before, between or after the options.
  std::vector<std::string> positional;
  size_t first_option = 0;
  // An empty word counts as positional, and the first word that begins with a dash ends the loop.
  // For the words SHA --out d file, SHA is taken here, the parser gets --out d file, and file
  // comes back through Args.
  while (first_option < args.size() && (args[first_option].empty() || args[first_option][0] != '-')) {
    positional.push_back(args[first_option++]);
  }
  base::FlagSet fs(kGetCommand);
  fs.SetOutput(&err);
  if (!fs.Parse(std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(first_option), args.end()))) {
    return 64;
  }
  // Words left over by the parser go behind those taken above, which keeps the digest first and
  // the destination second however they are spread around the options.
  positional.insert(positional.end(), fs.Args().begin(), fs.Args().end());
  if (positional.size() != 2) {
    writeLine(err, base::Sprintf("depot get: usage: depot get %s\n", base::Synopsis(kGetCommand)));
    return 64;
  }
  const std::string& sha = positional[0];
  // The digest is checked before it goes into a blob key or a path.
  if (!ValidSHA(sha)) {
    writeLine(err, base::Sprintf("depot get: invalid sha %q\n", sha));
    return 64;
  }
  const Config cfg = LoadConfig(env);
  auto backend = resolveBackend(fs.StringValue("out"), fs.StringValue("target"), env, cfg, sleeper);
  if (!backend) {
    fail(err, "depot get:", backend.error(), cfg);
    return backend.error().Is(ErrUsage()) ? 64 : 70;
  }
  // What stands at the destination is looked at before the blob is fetched.
  auto dest = base::ResolveOutputFile(positional[1]);
  if (!dest) {
    fail(err, "depot get:", dest.error(), cfg);
    return 70;
  }
  if (auto st = refuseReadDestination(positional[1], **backend, sha); !st) {
    fail(err, "depot get:", st.error(), cfg);
    return 70;
  }
  // The destination is the user's file, not a blob of a depot tree: a new
  // one gets the usual mode.
  if (auto st = (*backend)->Get(sha, *dest, listedSize(sha), base::kNewOutputMode); !st) {
    fail(err, "depot get:", st.error(), cfg);
    return 70;
  }
  return 0;
}

// Answers a command line without a known subcommand. With no words the usage text stands alone;
// otherwise the first word is named above it. Either way the text goes to err and the code is 64.
int Unrouted(const std::vector<std::string>& words, std::ostream& /*out*/, std::ostream& err) {
  if (!words.empty()) err << base::Sprintf("depot: unknown subcommand %q\n\n", words.front());
  err << kUsage << std::flush;
  return 64;
}

}  // namespace kilncraft::depot
