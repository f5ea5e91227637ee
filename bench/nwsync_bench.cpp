// NWSync throughput beside the honest floors, in one run:
//   ninja bench_nwsync kilncraft && ./bench/bench_nwsync build/src/cmd/kilncraft/kilncraft [work-dir]
// A HAK of about 1 GB (about 5,000 resources of 1 KiB to 1 MiB, half of the
// bytes text-like, half random) is made once; then, all from a warm cache:
// 1. `nwsync emit --out` into an empty repository, next to `zstd -3 -T1`,
//    `openssl dgst -sha256` and `sha1sum` over the same file;
// 2. `nwsync emit --out` again with every blob present;
// 3. the phases of an in-process emit into another empty repository (the
//    key check's share among them);
// 4. `nwsync verify` of the repository through a cpp-httplib loopback
//    server, next to reading + `sha1sum` of the blob files (one process, and
//    one per core). Needs zstd, openssl and sha1sum.
// Goal: emit into an empty repository within 1.2x of `openssl dgst -sha256`
// over the HAK, nothing stored before the key check passes, under 512 MiB.
// Goal: verify at most 1.5x find + sha1sum of the blobs (one process).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/digest.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "bench_files.hpp"
#include "goal.hpp"
#include "erf/erf.hpp"
#include "kit/fake_http.hpp"
#include "nwsync/nwsync.hpp"

namespace {

namespace base = kilncraft::base;
namespace erf = kilncraft::erf;
namespace nwsync = kilncraft::nwsync;
using base::Sprintf;

using kilncraft::bench::Ran;
using kilncraft::bench::runTimed;

double shell(const std::string& script, const std::string& dir) {
  return runTimed({"/bin/sh", "-c", script}, {}, dir).seconds;
}

std::string words(std::mt19937_64& gen, size_t n) {
  static const char* const dict[] = {"neverwinter ", "resource ", "model ", "texture ", "dialog ", "door ",
                                     "creature ", "placeable ", "0.125 ", "-1 ", "node ", "\n", "{ ", "} "};
  std::string s;
  s.reserve(n + 16);
  while (s.size() < n) s += dict[gen() % (sizeof dict / sizeof *dict)];
  s.resize(n);
  return s;
}

std::string noise(std::mt19937_64& gen, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t v = gen();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

// User plus system time of `who` so far.
double cpuSeconds(int who) {
  struct rusage u {};
  ::getrusage(who, &u);
  const auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

// The peak resident memory of argv run in `dir` under GNU time (a child of
// this large process would count this process's memory as its own), or -1
// without /usr/bin/time.
double peakMiB(const std::vector<std::string>& argv, const std::string& dir) {
  if (::access("/usr/bin/time", X_OK) != 0) return -1;
  std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", "peak.txt"};
  timed.insert(timed.end(), argv.begin(), argv.end());
  runTimed(timed, {}, dir, "emit under /usr/bin/time");
  auto kib = base::ReadFile(base::path::Join(dir, "peak.txt"));
  return kib ? std::strtod(kib->c_str(), nullptr) / 1024.0 : -1;
}

void line(const char* what, double seconds, double bytes) {
  std::printf("  %-46s %7.3f s  %8.1f MB/s\n", what, seconds, bytes / seconds / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_nwsync KILNCRAFT [work-dir]\n");
    return 2;
  }
  const std::string kc = base::RealPath(argv[1]).value_or(argv[1]);
  std::string work = argc > 2 ? argv[2] : base::path::Join(base::Getenv("TMPDIR").value_or("/tmp"), "bench-nwsync");
  (void)base::RemoveAll(work);
  if (!base::MkdirAll(work)) return 1;

  // The HAK: sizes from 1 KiB to 1 MiB (most of them small), alternating
  // text-like and random so that each half holds about half the bytes.
  std::mt19937_64 gen(42);
  std::vector<erf::Resource> res;
  int64_t total = 0;
  for (int i = 0; total < (int64_t{1000} << 20); ++i) {
    const double u = std::uniform_real_distribution<double>(0, 1)(gen);
    const size_t n = 1024 + static_cast<size_t>(((1 << 20) - 1024) * u * u * u * u);
    erf::Resource r;
    r.Name = Sprintf("res%05d", i);
    r.Type = *erf::ResourceTypeForExtension(i % 2 ? "mdl" : "tga");
    r.Data = erf::Bytes(i % 2 ? words(gen, n) : noise(gen, n));
    total += static_cast<int64_t>(n);
    res.push_back(std::move(r));
  }
  const std::string hak = base::path::Join(work, "x.hak");
  {
    auto fd = base::UniqueFd(::open(hak.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    erf::FdSink sink(fd.get(), hak);
    if (!erf::Write(sink, erf::New("HAK", std::move(res)))) return 1;
  }
  res.clear();
  const double size = static_cast<double>(base::Stat(hak)->size);
  const std::string sha = *base::SHA256FileHex(hak);
  const std::string key = "hak/" + sha + ".hak";
  shell("cat x.hak > /dev/null", work);  // warm the cache

  std::printf("nproc %u; HAK %.0f MB, %d resources\n", std::thread::hardware_concurrency(), size / 1e6,
              static_cast<int>(erf::ReadIndex(**erf::FileReaderAt::Open(hak), static_cast<int64_t>(size))->Entries.size()));
  std::printf("floors over the HAK:\n");
  line("zstd -3 -T1", shell("zstd -3 -T1 -q -c x.hak > /dev/null", work), size);
  const double sha256_floor = shell("openssl dgst -sha256 x.hak > /dev/null", work);
  line("openssl dgst -sha256", sha256_floor, size);
  line("sha1sum", shell("sha1sum x.hak > /dev/null", work), size);
  line("cp + sync (a write followed by sync)", shell("cp x.hak copy.hak && sync copy.hak && rm copy.hak", work), size);

  std::printf("nwsync:\n");
  const Ran first = runTimed({kc, "nwsync", "emit", "--out", "repo", key, "x.hak"}, {}, work);
  line("emit --out, empty repository", first.seconds, size);
  std::printf("    %s", first.err.c_str());
  const double emit_mib = peakMiB({kc, "nwsync", "emit", "--out", "repo3", key, "x.hak"}, work);
  (void)base::RemoveAll(base::path::Join(work, "repo3"));
  std::printf("    peak resident memory of another such emit: %.0f MiB\n", emit_mib);
  const Ran again = runTimed({kc, "nwsync", "emit", "--out", "repo", key, "x.hak"}, {}, work);
  line("emit --out, every blob present", again.seconds, size);
  std::printf("    %s", again.err.c_str());

  std::ostringstream phases;
  auto r = nwsync::Emit(key, hak, {.out = base::path::Join(work, "repo2"), .jobs = 16, .timings = &phases});
  if (!r) return std::fprintf(stderr, "%s\n", r.error().text().c_str()), 1;
  std::printf("  in-process emit phases: %s", phases.str().c_str());
  (void)base::RemoveAll(base::path::Join(work, "repo2"));

  const Ran assembled = runTimed({kc, "nwsync", "assemble", "--out", "repo", key}, {}, work);
  const std::string manifest = assembled.err.substr(19, 40);
  double blob_bytes = 0;
  (void)base::Walk(base::path::Join(work, "repo/data"), [&](const std::string& p, const base::DirEntry* e,
                                                          const base::Error*) -> base::Status {
    if (e && e->is_regular()) blob_bytes += static_cast<double>(base::Stat(p)->size);
    return {};
  });
  kilncraft::testkit::FakeHttpServer zone;
  zone.RecordBodies(false);
  zone.ServeDirectory(base::path::Join(work, "repo"));
  const double self0 = cpuSeconds(RUSAGE_SELF), child0 = cpuSeconds(RUSAGE_CHILDREN);
  const Ran verified = runTimed({kc, "nwsync", "verify", "--base", zone.url(), manifest}, {}, work);
  const double server_cpu = cpuSeconds(RUSAGE_SELF) - self0, client_cpu = cpuSeconds(RUSAGE_CHILDREN) - child0;
  std::printf("  blobs: %.0f MB on disk\n", blob_bytes / 1e6);
  line("verify through loopback (payload bytes)", verified.seconds, size);
  std::printf("    %s", verified.out.c_str());
  std::printf("    cpu: verify %.3f s, loopback server %.3f s\n", client_cpu, server_cpu);
  const double verify_floor = shell("find repo/data -type f -print0 | xargs -0 sha1sum > /dev/null", work);
  line("find + sha1sum of the blobs (one process)", verify_floor, blob_bytes);
  line("find + sha1sum of the blobs (one per core)",
       shell("find repo/data -type f -print0 | xargs -0 -n 64 -P \"$(nproc)\" sha1sum > /dev/null", work), blob_bytes);
  (void)base::RemoveAll(work);

  kilncraft::bench::goalLine("nwsync emit, empty repository, 1 GB", first.seconds, "s", sha256_floor,
                             "openssl dgst -sha256", "<= 1.2 x");
  kilncraft::bench::goalLine("nwsync emit, peak memory", emit_mib, "MiB", "< 512 MiB");
  kilncraft::bench::goalLine("nwsync verify", verified.seconds, "s", verify_floor, "find + sha1sum of the blobs",
                             "<= 1.5 x");
  return 0;
}
