// A self-contained fuzz driver: mutates seed inputs made by the writers,
// keeps mutants whose outcome is new, and stops with the offending input
// saved on a crash, a failed invariant, a hang or a memory blow-up.
//
//   fuzz_formats TARGET [--seconds N] [--seed S] [--out DIR] [--max-rss-mb M] [--print-outcomes]
//   fuzz_formats TARGET --run FILE...     replay inputs (also an AFL++ target)
//   fuzz_formats TARGET --write-seeds DIR
//   fuzz_formats --list
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "mutate.hpp"
#include "targets.hpp"

namespace {

using kilncraft::fuzz::Mutator;
using kilncraft::fuzz::Target;
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxInput = 64 * 1024;
constexpr size_t kMaxCorpus = 4096;
constexpr unsigned kHangSeconds = 20;   // an input running this long is a hang
// Checked only after a run returns: a run of 7 s is saved and ends the loop with status 1, while
// one that reaches 20 s is aborted by the alarm.
constexpr double kSlowSeconds = 5.0;    // an input this slow is reported too

// The input being run, for the crash handlers.
const std::string* g_current = nullptr;
// Empty until fuzzLoop sets it, which makes saveCurrent do nothing during --run and --write-seeds.
std::string g_crash_path;

// Can run inside a signal handler, when the heap may be broken, so it sticks to open, write and
// close on strings built beforehand. Nothing here may allocate or use stdio.
void saveCurrent() {
  if (g_current == nullptr || g_crash_path.empty()) return;
  const int fd = ::open(g_crash_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  size_t done = 0;
  while (done < g_current->size()) {
    const ssize_t n = ::write(fd, g_current->data() + done, g_current->size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  static const char kMsg[] = "fuzz: input saved to ";
  (void)!::write(2, kMsg, sizeof kMsg - 1);
  (void)!::write(2, g_crash_path.data(), g_crash_path.size());
  (void)!::write(2, "\n", 1);
}

// Restores the default action and raises the signal again, so the process still dies by it. A
// timeout is raised as SIGABRT, whose handler is still installed, so this function then runs a
// second time and writes the same input again.
void onSignal(int sig) {
  if (sig == SIGALRM) {
    static const char kMsg[] = "fuzz: HANG: an input ran longer than the time limit\n";
    (void)!::write(2, kMsg, sizeof kMsg - 1);
  }
  saveCurrent();
  ::signal(sig, SIG_DFL);
  ::raise(sig == SIGALRM ? SIGABRT : sig);
}

void installHandlers() {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer by default ends the process itself after a report, without raising one of the
  // signals below, so the input has to be saved from its callback.
  __sanitizer_set_death_callback(saveCurrent);
#endif
  // SIGABRT is how a target reports a failed invariant, and SIGALRM comes from the alarm set
  // around each mutant.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGALRM}) ::signal(sig, onSignal);
}

long maxRssMb() {
  struct rusage ru;
  ::getrusage(RUSAGE_SELF, &ru);
  // Linux gives ru_maxrss in KiB. It is the peak of the whole process since its start, so it never
  // falls between inputs.
  return ru.ru_maxrss / 1024;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const Target* findTarget(const std::string& name) {
  for (const Target& t : kilncraft::fuzz::Targets()) {
    if (name == t.name) return &t;
  }
  return nullptr;
}

int usage() {
  std::fprintf(stderr,
               "usage: fuzz_formats TARGET [--seconds N] [--seed S] [--out DIR] [--max-rss-mb M]\n"
               "       fuzz_formats TARGET --run FILE...\n"
               "       fuzz_formats TARGET --write-seeds DIR\n"
               "       fuzz_formats --list\n");
  return 2;
}

// Returns 0 when the time is up and 1 for a slow input or too much memory; a crash, failed
// invariant or hang ends the process from the handlers instead.
int fuzzLoop(const Target& t, double seconds, uint64_t seed, const std::string& out, long max_rss_mb,
             bool print_outcomes) {
  ::mkdir(out.c_str(), 0755);
  // Set before the seeds run, so a crash on a seed is saved too. There is one path per target, and
  // a later finding in the same directory overwrites it.
  g_crash_path = out + "/crash-" + t.name;
  // Must not be empty: the picks below index the corpus and compute its size minus one.
  std::vector<std::string> corpus = t.seeds();
  std::set<std::string> seen;
  for (const std::string& s : corpus) {
    g_current = &s;
    seen.insert(t.run(s));
  }
  Mutator m(seed);
  const auto start = Clock::now();
  auto lastReport = start;
  uint64_t execs = 0;
  double slowest = 0;
  for (;;) {
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start).count();
    if (elapsed >= seconds) break;
    if (std::chrono::duration<double>(now - lastReport).count() >= 30) {
      std::fprintf(stderr, "fuzz %s: %.0fs %llu execs, corpus %zu, outcomes %zu, max rss %ld MB\n", t.name, elapsed,
                   static_cast<unsigned long long>(execs), corpus.size(), seen.size(), maxRssMb());
      lastReport = now;
    }
    // Recent finds are picked more often.
    const size_t pick = m.Below(2) ? m.Below(corpus.size()) : corpus.size() - 1 - m.Below(std::min<size_t>(corpus.size(), 64));
    const std::string mutant = m.Mutate(corpus[pick], corpus[m.Below(corpus.size())], t.text, kMaxInput);
    g_current = &mutant;
    ::alarm(kHangSeconds);
    const auto t0 = Clock::now();
    std::string sig = t.run(mutant);
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    ::alarm(0);
    ++execs;
    if (took > slowest) slowest = took;
    if (took > kSlowSeconds) {
      std::fprintf(stderr, "fuzz %s: SLOW input: %.2fs\n", t.name, took);
      saveCurrent();
      return 1;
    }
    if (maxRssMb() > max_rss_mb) {
      std::fprintf(stderr, "fuzz %s: MEMORY: max rss %ld MB above %ld MB\n", t.name, maxRssMb(), max_rss_mb);
      saveCurrent();
      return 1;
    }
    // Has to come before the insert, which would make the outcome look known and moves the string
    // away.
    if (print_outcomes && !seen.count(sig)) std::printf("outcome: %s\n", sig.c_str());
    if (seen.insert(std::move(sig)).second) {
      if (corpus.size() < kMaxCorpus) {
        corpus.push_back(mutant);
      } else {
        // Once the corpus is full, a find takes a random slot, so the tail no longer marks the
        // newest ones.
        corpus[m.Below(corpus.size())] = mutant;
      }
    }
  }
  // The last mutant is destroyed by now, so a signal from here on must find no input to save.
  g_current = nullptr;
  std::printf("fuzz %s: ok: %llu execs in %.0fs, corpus %zu, outcomes %zu, slowest input %.3fs, max rss %ld MB\n",
              t.name, static_cast<unsigned long long>(execs), seconds, corpus.size(), seen.size(), slowest,
              maxRssMb());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string first = argv[1];
  if (first == "--list") {
    for (const Target& t : kilncraft::fuzz::Targets()) std::printf("%s\n", t.name);
    return 0;
  }
  const Target* t = findTarget(first);
  if (t == nullptr) return usage();
  installHandlers();

  double seconds = 30;
  uint64_t seed = 1;
  long max_rss_mb = 2048;
  std::string out = "fuzz-findings";
  bool print_outcomes = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) std::exit(usage());
      return argv[++i];
    };
    if (a == "--seconds") {
      // Text that is not a number gives 0, and the loop then ends at its first time check, with
      // only the seeds run.
      seconds = std::atof(next().c_str());
    } else if (a == "--seed") {
      seed = std::strtoull(next().c_str(), nullptr, 10);
    } else if (a == "--out") {
      out = next();
    } else if (a == "--max-rss-mb") {
      max_rss_mb = std::atol(next().c_str());
    } else if (a == "--print-outcomes") {
      print_outcomes = true;
    } else if (a == "--run") {
      // Everything after --run is a file name, even text that looks like an option; no alarm or
      // memory limit applies here.
      for (++i; i < argc; ++i) {
        const std::string input = slurp(argv[i]);
        g_current = &input;
        std::printf("%s: %s\n", argv[i], t->run(input).c_str());
      }
      return 0;
    } else if (a == "--write-seeds") {
      const std::string dir = next();
      ::mkdir(dir.c_str(), 0755);
      int n = 0;
      for (const std::string& s : t->seeds()) {
        std::ofstream(dir + "/seed-" + std::to_string(n++), std::ios::binary) << s;
      }
      return 0;
    } else {
      return usage();
    }
  }
  return fuzzLoop(*t, seconds, seed, out, max_rss_mb, print_outcomes);
}
