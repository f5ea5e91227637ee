#include <array>

#include "base/format.hpp"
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

constexpr std::array<std::string_view, 3> kSubcommands = {"emit", "assemble", "verify"};

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kUsage;
    return 64;
  }
  const std::string& first = args.front();
  if (first == "-h" || first == "help" || first == "--help") {
    out << kUsage;
    return 0;
  }
  for (std::string_view name : kSubcommands) {
    if (first == name) {
      // The publisher is not part of this build: fail closed.
      err << base::Sprintf("nwsync %s: this subcommand is not available in this build yet\n", name);
      return 70;
    }
  }
  err << base::Sprintf("nwsync: unknown subcommand %q\n\n", first) << kUsage;
  return 64;
}

}  // namespace kilncraft::nwsync
