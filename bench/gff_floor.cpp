// The floor of a module build: every GFF JSON source under a directory read,
// decoded and encoded to binary GFF once, on a number of threads.
//
//   bench_gff_floor <source-dir> [threads]
//
// Prints the number of sources, their bytes and the seconds taken.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "base/workpool.hpp"
#include "gff/binary.hpp"
#include "gff/json.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace kilncraft;
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_gff_floor <source-dir> [threads]\n");
    return 2;
  }
  const int threads = argc > 2 ? std::atoi(argv[2]) : base::FileWorkers();
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(argv[1])) {
    if (e.is_regular_file() && e.path().extension() == ".json") files.push_back(e.path().string());
  }
  std::atomic<int64_t> bytes{0};
  std::atomic<int> failed{0};
  const auto t0 = std::chrono::steady_clock::now();
  base::RunPool(files.size(), threads, [&](size_t i) {
    auto data = base::ReadFile(files[i]);
    if (!data) return void(++failed);
    bytes += static_cast<int64_t>(data->size());
    auto doc = gff::DocumentFromJSON(*data);
    if (!doc) return void(++failed);
    auto out = gff::Encode(*doc);
    if (!out) ++failed;
  });
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (failed > 0) {
    std::fprintf(stderr, "%d sources failed\n", failed.load());
    return 1;
  }
  std::printf("%zu %lld %.3f\n", files.size(), static_cast<long long>(bytes.load()), secs);
  return 0;
}
