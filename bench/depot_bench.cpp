// Depot throughput beside curl over the same loopback storage zone and CDN
// (cpp-httplib fakes from the test kit), in one run:
//   ninja bench_depot kilncraft && ./bench/bench_depot build/src/cmd/kilncraft/kilncraft [work-dir]
// 1. `depot status --target cdn` over 10,000 digests next to
//    `curl --parallel --parallel-max 16 -r 0-0` over the same addresses.
// 2. `depot pull` of 1,000 blobs of 1 MiB into an empty tree next to
//    parallel curl downloads plus `openssl dgst -sha256`.
// 3. `depot push` of that tree to an empty storage zone next to
//    `openssl dgst -sha256` plus parallel `curl -T` uploads.
// `cp -r` of the tree is printed as the floor. Needs curl and openssl.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "bench_files.hpp"
#include "depot/depot.hpp"
#include "goal.hpp"
#include "kit/fake_http.hpp"

namespace {

using kilncraft::base::Sprintf;
namespace base = kilncraft::base;
namespace depot = kilncraft::depot;

// Keeps only the seconds of the shared runner, which exits the program when the child fails, so a
// time returned here comes from a run that ended with status 0. It spans process start to exit.
double runTimed(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& dir,
                const char* what) {
  return kilncraft::bench::runTimed(argv, env, dir, what).seconds;
}

// Setup errors end the run, since a partly built tree would otherwise be timed as if it were
// whole.
void check(const base::Status& st) {
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().text().c_str());
    std::exit(1);
  }
}

// Fills whole 8-byte words only; up to 7 trailing bytes would stay zero. Both callers pass
// multiples of 8 (64 and 1 << 20). Random content gives each blob its own digest and so its own
// key.
std::string randomBytes(std::mt19937_64& gen, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t v = gen();
    std::memcpy(s.data() + i, &v, 8);
  }
  return s;
}

// The ratio is ours / floor: 3.0 s beside 2.0 s prints 1.50. The limit is only printed here, not
// compared, so both output lines must get it from the same argument.
void report(const char* what, double ours, double floor, const char* floor_name, double limit) {
  std::printf("%-14s depot %7.2f s   %-34s %7.2f s   ratio %.2f (goal <= %.1f)\n", what, ours, floor_name, floor,
              ours / floor, limit);
  kilncraft::bench::goalLine(Sprintf("depot %s", what), ours, "s", floor, floor_name, Sprintf("<= %.1f x", limit));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_depot KILNCRAFT [WORK-DIR]\n");
    return 2;
  }
  // The children run in subdirectories of the work directory, where a relative program path would
  // no longer resolve. If RealPath fails, the argument is used as given.
  const std::string prog = base::RealPath(argv[1]).value_or(argv[1]);
  // This directory is deleted with all its contents at the start and again at the end, so it must
  // hold nothing else. It has to be absolute, because paths built from it are passed to children
  // that run below it.
  const std::string work = argc > 2 ? argv[2] : "/tmp/depot-bench";
  check(base::RemoveAll(work));
  check(base::MkdirAll(work));
  // The fixed seed repeats the same blobs, and so the same digests, on each run. Both data sets
  // draw from this one generator, so changing the first loop also changes the large blobs.
  std::mt19937_64 gen(42);

  // 1. Presence of 10,000 small blobs.
  {
    kilncraft::testkit::FakeHttpServer cdn;
    cdn.RecordBodies(false);
    std::string yml = "assets:\n", urls;
    // Each blob is entered three times under one digest: on the server, in the manifest depot
    // reads and in curl's list. Both programs therefore probe the same addresses.
    for (int i = 0; i < 10000; ++i) {
      const std::string data = randomBytes(gen, 64);
      const std::string sha = base::SHA256Hex(data);
      cdn.PutFile("/" + depot::BlobKey(sha), data);
      yml += Sprintf("  - {path: f%d, sha256: %s, size: 64}\n", i, sha);
      urls += Sprintf("url = \"%s/%s\"\noutput = \"/dev/null\"\n", cdn.url(), depot::BlobKey(sha));
    }
    check(base::MkdirAll(work + "/status/assets"));
    check(base::WriteFile(work + "/status/assets/a.yml", yml));
    check(base::WriteFile(work + "/status/urls.txt", urls));
    const double ours = runTimed({prog, "depot", "status", "--target", "cdn"}, {"DEPOT_CDN_BASE=" + cdn.url()},
                                 work + "/status", "depot status");
    // Read before curl starts, or curl's connections to the same server would be counted as
    // depot's.
    const size_t conns = cdn.Connections();
    // The range 0-0 asks for one byte of each blob, and -f turns an HTTP error into a failed
    // transfer.
    const double curl = runTimed({"curl", "-s", "-f", "--parallel", "--parallel-max", "16", "-r", "0-0", "-K", "urls.txt"},
                                 {}, work + "/status", "curl");
    report("status 10k", ours, curl, "curl --parallel-max 16 -r 0-0", 1.5);
    std::printf("               depot used %zu connections for 10,000 probes\n", conns);
  }

  // 2 and 3. Pull and push of 1,000 blobs of 1 MiB.
  const std::string tree = work + "/tree";
  std::string yml = "assets:\n", getUrls, putUrls;
  std::vector<std::string> shas;
  for (int i = 0; i < 1000; ++i) {
    const std::string data = randomBytes(gen, 1 << 20);
    const std::string sha = base::SHA256Hex(data);
    shas.push_back(sha);
    // Files are laid out by blob key, so this one tree can serve as the CDN's root for the pull
    // and as the source of the push.
    const std::string path = base::path::Join(tree, depot::BlobKey(sha));
    check(base::MkdirAll(base::path::Dir(path)));
    check(base::WriteFile(path, data));
    // The literal size must stay equal to the 1 << 20 bytes generated above.
    yml += Sprintf("  - {path: f%d, sha256: %s, size: 1048576}\n", i, sha);
  }
  check(base::MkdirAll(work + "/big/assets"));
  check(base::WriteFile(work + "/big/assets/a.yml", yml));
  std::vector<std::string> curl_files;
  // Flat names by digest need just one directory. The output lines of get.txt must spell the same
  // paths, as openssl later reads these files.
  for (const auto& sha : shas) curl_files.push_back(work + "/curl-mirror/" + sha);
  check(base::MkdirAll(work + "/curl-mirror"));

  {
    kilncraft::testkit::FakeHttpServer cdn;
    cdn.RecordBodies(false);
    cdn.ServeDirectory(tree);
    for (const auto& sha : shas) {
      getUrls += Sprintf("url = \"%s/%s\"\noutput = \"%s/curl-mirror/%s\"\n", cdn.url(), depot::BlobKey(sha), work, sha);
    }
    check(base::WriteFile(work + "/big/get.txt", getUrls));
    const double ours = runTimed({prog, "depot", "pull", "--dest", work + "/mirror", "--target", "cdn"},
                                 {"DEPOT_CDN_BASE=" + cdn.url()}, work + "/big", "depot pull");
    const double curl = runTimed({"curl", "-s", "-f", "--parallel", "--parallel-max", "16", "-K", "get.txt"}, {},
                                 work + "/big", "curl downloads");
    std::vector<std::string> dgst = {"openssl", "dgst", "-sha256"};
    dgst.insert(dgst.end(), curl_files.begin(), curl_files.end());
    // Runs after curl because it hashes what curl has just saved. The floor is the sum of both
    // steps: 2.0 s of download and 1.5 s of hashing make 3.5 s.
    const double hash = runTimed(dgst, {}, work, "openssl dgst");
    report("pull 1 GiB", ours, curl + hash, "curl -Z + openssl dgst -sha256", 1.3);
  }
  {
    // Two servers with separate directories let depot and curl each upload into an empty zone;
    // with one, the second would find the blobs of the first.
    kilncraft::testkit::FakeHttpServer storage;
    kilncraft::testkit::FakeHttpServer storage2;
    storage.RecordBodies(false);
    storage2.RecordBodies(false);
    check(base::MkdirAll(work + "/zone1"));
    check(base::MkdirAll(work + "/zone2"));
    storage.ServeDirectory(work + "/zone1");
    storage2.ServeDirectory(work + "/zone2");
    for (const auto& sha : shas) {
      // Upload addresses carry a zone segment before the blob key, unlike the download addresses
      // above.
      putUrls += Sprintf("upload-file = \"%s\"\nurl = \"%s/dkh-assets-depot/%s\"\noutput = \"/dev/null\"\n",
                         base::path::Join(tree, depot::BlobKey(sha)), storage2.url(), depot::BlobKey(sha));
    }
    check(base::WriteFile(work + "/big/put.txt", putUrls));
    const double ours = runTimed({prog, "depot", "push", "--source", tree, "--target", "bunny"},
                                 {"BUNNY_STORAGE_HOST=" + storage.url(), "BUNNY_STORAGE_PASSWORD=k"}, work + "/big",
                                 "depot push");
    std::vector<std::string> dgst = {"openssl", "dgst", "-sha256"};
    for (const auto& sha : shas) dgst.push_back(base::path::Join(tree, depot::BlobKey(sha)));
    const double hash = runTimed(dgst, {}, work, "openssl dgst");
    const double curl = runTimed({"curl", "-s", "-f", "-H", "AccessKey: k", "--parallel", "--parallel-max", "16", "-K", "put.txt"},
                                 {}, work + "/big", "curl uploads");
    report("push 1 GiB", ours, hash + curl, "openssl dgst -sha256 + curl -T -Z", 1.3);
  }
  // Comes last, after the push and the hashing have read the tree. It is printed for scale and has
  // no goal.
  const double cp = runTimed({"cp", "-r", tree, work + "/tree-copy"}, {}, work, "cp -r");
  std::printf("floor          cp -r of the tree %.2f s\n", cp);
  // Reached only when each step succeeded; a failed run leaves its files for the next start to
  // remove.
  check(base::RemoveAll(work));
  return 0;
}
