// Where the benchmarks write their generated trees, the writer they use, and
// the timed run of a program.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "base/process.hpp"

namespace kilncraft::bench {

// $KC_BENCH_DIR, else /dev/shm when present, else /tmp.
inline std::string benchDir() {
  if (const char* d = std::getenv("KC_BENCH_DIR")) return d;
  return std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
}

// Writes a file with its parent directories; stops the program on failure.
inline void put(const std::string& path, const std::string& text) {
  if (auto st = base::MkdirAll(std::filesystem::path(path).parent_path().string()); !st) std::abort();
  if (auto st = base::WriteFile(path, text); !st) {
    std::fprintf(stderr, "%s\n", st.error().text().c_str());
    std::abort();
  }
}

// A base dataset file of `n` rows "<ns>:r<i>" with ids 0..n-1, each made
// by `row(i)` (the members after id and key).
template <class Row>
std::string baseRowsFile(const std::string& columns, const std::string& ns, int n, Row row) {
  std::string text = "{\"columns\":[" + columns + "],\"rows\":[\n";
  for (int i = 0; i < n; ++i) {
    if (i) text += ",\n";
    text += "{\"id\":" + std::to_string(i) + ",\"key\":\"" + ns + ":r" + std::to_string(i) + "\"" + row(i) + "}";
  }
  return text + "]}\n";
}

// The members of an inline talk-table name and description of `what`.
inline std::string tlkNameAndDescription(const std::string& what, const std::string& more = "") {
  return ",\"_tlk\":{\"name\":\"" + what + "\",\"description\":\"About " + what + more + ".\"}";
}

// The best (shortest) time in seconds of `runs` calls of `f`.
template <class F>
double bestOf(int runs, const F& f) {
  double t = 1e300;
  for (int run = 0; run < runs; ++run) {
    const auto a = std::chrono::steady_clock::now();
    f();
    t = std::min(t, std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
  }
  return t;
}

struct Ran {
  double seconds;
  std::string out, err;
};

// Runs argv (extra environment `env`, in `dir`) with its output captured and
// times it; a failure stops the program, naming `what` (default: the last
// argument).
inline Ran runTimed(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& dir, const char* what = nullptr) {
  base::Command cmd;
  cmd.argv = argv;
  cmd.extra_env = env;
  cmd.dir = dir;
  cmd.output = base::Command::Capture;
  const auto t0 = std::chrono::steady_clock::now();
  auto r = base::RunProcess(cmd);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r || r->exit_code != 0) {
    std::fprintf(stderr, "%s failed: %s%s\n", what != nullptr ? what : argv.back().c_str(),
                 r ? r->err.c_str() : r.error().text().c_str(), r ? r->out.substr(0, 300).c_str() : "");
    std::exit(1);
  }
  return {s, r->out, r->err};
}

}  // namespace kilncraft::bench
