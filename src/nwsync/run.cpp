#include "base/flags.hpp"
#include "base/format.hpp"
#include "base/redact.hpp"
#include "nwsync/nwsync.hpp"

namespace kilncraft::nwsync {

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

constexpr std::string_view kOutHelp = "write to a local repository tree instead of uploading";

// Options and positional arguments in any order: parse options up to the
// first word that is not one, take it as the next positional, repeat.
base::Result<std::vector<std::string>> parseArgs(base::FlagSet& fs, std::vector<std::string> args) {
  std::vector<std::string> positional;
  for (;;) {
    if (auto st = fs.Parse(args); !st) return base::Fail(st.error());
    const auto& rest = fs.Args();
    if (rest.empty()) return positional;
    positional.push_back(rest.front());
    args.assign(rest.begin() + 1, rest.end());
  }
}

void line(std::ostream& os, const std::string& text) { os << text << std::flush; }

// A failure as the subcommands print it: addresses' credentials and the
// storage zone's password hidden.
std::string shown(const base::Error& e, const base::EnvLookup& env) {
  return base::MaskSecrets(e.text(), {env("NWSYNC_STORAGE_PASSWORD").value_or("")});
}

}  // namespace

// Every line of emit and assemble, the result included, goes to standard
// error.
int runEmit(const std::vector<std::string>& args, std::ostream& /*out*/, std::ostream& err,
            const base::EnvLookup& env) {
  base::FlagSet fs("emit");
  fs.SetOutput(&err);
  const std::string& as = fs.String("as", "", "published name of the artifact, when it differs from the key");
  const std::string& out = fs.String("out", "", kOutHelp);
  const int64_t& jobs = fs.Int("jobs", 16, "resources to hash, compress and store at once");
  const bool& verify =
      fs.Bool("verify", false, "read back and hash blobs that already exist instead of trusting their presence");
  auto pos = parseArgs(fs, args);
  if (!pos) return 64;
  if (pos->size() != 2) {
    line(err, "nwsync emit: <artifact-key> and <file> are both required\n");
    return 64;
  }
  if (jobs < 1) {
    line(err, base::Sprintf("nwsync emit: -jobs must be at least 1, got %d\n", jobs));
    return 64;
  }
  auto r = Emit((*pos)[0], (*pos)[1],
                EmitOptions{
                    .name = as, .out = out, .jobs = jobs, .verify = verify, .env = env, .created = created(env)});
  if (!r) {
    line(err, base::Sprintf("nwsync emit: %s\n", shown(r.error(), env)));
    return 70;
  }
  for (const std::string& warning : r->warnings) line(err, base::Sprintf("warning: %s: %s\n", (*pos)[1], warning));
  line(err, base::Sprintf("emitted %s: %d resources, %d new blobs, index %s\n", r->name, r->resources, r->new_blobs,
                          r->index));
  return 0;
}

int runAssemble(const std::vector<std::string>& args, std::ostream& /*out*/, std::ostream& err,
                const base::EnvLookup& env) {
  base::FlagSet fs("assemble");
  fs.SetOutput(&err);
  const std::string& tlk = fs.String(
      "tlk-key", "", "depot key of the module's TLK; it merges last and so hides no resource of a HAK");
  const std::string& out = fs.String("out", "", kOutHelp);
  const int64_t& group = fs.Int("group-id", 0, "NWSync group id (1 = current, 2 = testing; 0 omits it)");
  const std::string& module = fs.String("module-name", "", "module name recorded in the sidecar");
  const std::string& description = fs.String("description", "", "description recorded in the sidecar");
  auto pos = parseArgs(fs, args);
  if (!pos) return 64;
  if (pos->empty()) {
    line(err, "nwsync assemble: at least one artifact key is required\n");
    return 64;
  }
  auto r = Assemble(*pos, AssembleOptions{.tlk_key = tlk,
                                          .out = out,
                                          .group_id = group,
                                          .module_name = module,
                                          .description = description,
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
  base::FlagSet fs("verify");
  fs.SetOutput(&err);
  const std::string& base_url =
      fs.String("base", env("NWSYNC_PULL_BASE").value_or(""), "pull zone base URL to read through");
  const int64_t& sample = fs.Int("sample", 0, "check this many random blobs instead of all of them");
  const int64_t& jobs = fs.Int("jobs", 16, "blobs to fetch and hash at once");
  auto pos = parseArgs(fs, args);
  if (!pos) return 64;
  if (pos->size() != 1) {
    line(err, "nwsync verify: exactly one <manifest-sha1> is required\n");
    return 64;
  }
  auto r = Verify(pos->front(), base_url, sample, jobs, nullptr, &err);
  if (!r) {
    line(err, base::Sprintf("nwsync verify: %s\n", shown(r.error(), env)));
    return 70;
  }
  line(out, base::Sprintf("verified %d of %d blobs behind %d resources: %d failures, %d bytes checked\n", r->Checked,
                          r->Blobs, r->Entries, r->Failures, r->Bytes));
  return r->Failures > 0 ? 1 : 0;
}

int Unrouted(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
  if (words.empty()) {
    err << kUsage;
    return 64;
  }
  const std::string& first = words.front();
  if (first == "-h" || first == "help" || first == "--help") {
    out << kUsage;
    return 0;
  }
  err << base::Sprintf("nwsync: unknown subcommand %q\n\n", first) << kUsage;
  return 64;
}

}  // namespace kilncraft::nwsync
