// The floor of a module build: every GFF JSON source under a directory read,
// decoded and encoded to binary GFF once, on a number of threads; with an
// output path, the encoded bytes are then written there, one after another,
// and synced, as an archive of them would be (with no index: the least
// an archive takes).
//
//   bench_gff_floor <source-dir> [threads [output]]
//
// Prints the number of sources, their bytes and the seconds the conversion
// took. module_build.sh times the whole process, as it times the build: the
// start, the walk of the sources and the write count as well.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "base/hugepages.hpp"
#include "base/workpool.hpp"
#include "gff/binary.hpp"
#include "gff/json.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace kilncraft;
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_gff_floor <source-dir> [threads [output]]\n");
    return 2;
  }
  // The heaps as the program sets them up.
  base::UseHugePageHeaps();
  const int threads = argc > 2 ? std::atoi(argv[2]) : base::FileWorkers();
  const char* output = argc > 3 ? argv[3] : nullptr;
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(argv[1])) {
    if (e.is_regular_file() && e.path().extension() == ".json") files.push_back(e.path().string());
  }
  std::vector<std::string> encoded(output != nullptr ? files.size() : 0);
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
    if (!out) return void(++failed);
    if (output != nullptr) encoded[i] = std::move(*out);
  });
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (failed > 0) {
    std::fprintf(stderr, "%d sources failed\n", failed.load());
    return 1;
  }
  if (output != nullptr) {
    // Written through one buffer, a MiB at a time.
    const auto content = [&](int fd, const std::string& tmp) -> base::Status {
      constexpr size_t kChunk = size_t{1} << 20;
      std::string buf;
      buf.reserve(kChunk);
      for (const auto& e : encoded) {
        buf += e;
        if (buf.size() < kChunk) continue;
        if (auto st = base::WriteFull(fd, tmp, buf); !st) return st;
        buf.clear();
      }
      return base::WriteFull(fd, tmp, buf);
    };
    if (auto st = base::WriteFileAtomic(output, content); !st) {
      std::fprintf(stderr, "%s\n", st.error().error.text().c_str());
      return 1;
    }
  }
  std::printf("%zu %lld %.3f\n", files.size(), static_cast<long long>(bytes.load()), secs);
  return 0;
}
