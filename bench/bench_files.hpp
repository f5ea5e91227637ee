// Where the benchmarks write their generated trees, and the writer they use.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/fileio.hpp"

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

}  // namespace kilncraft::bench
