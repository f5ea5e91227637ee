// Throughput of the topdata writers on generated tables of realistic size,
// each next to the plain writing of its finished bytes:
//   write2DA of 100,000 rows x 30 columns (about 20 MB), cell formatting
//   included, vs. the finished cell texts put one by one through a FILE*;
//   writeTLKBinary of 100,000 strings (about 20 MB), Windows-1252 encoding
//   included, vs. the finished header, entries and texts through a FILE*;
//   collectPlainDataset of 100,000 and 200,000 keyed rows, half of them
//   locked and half new keys filling the holes between the locked ids, vs.
//   loadJSONObject of the same file;
//   collectNativeDataset of every dataset of a data tree (25 or 50 base
//   datasets of 200 rows x 20 columns, 200 module files of 5 entries and 1
//   override each and a global.json with defaults; 2 plain files per base
//   dataset) with one shared referenced-key cache, vs. loadJSONObject of
//   every JSON file of the tree once.
// Files go to $KC_BENCH_DIR (default /dev/shm when present, else /tmp).
// Goals: write2DA at most 2x its floor; collectPlainDataset (100,000 rows)
// at most 3x its floor; collectNativeDataset (50 datasets) at most 3x its floor.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "base/endian.hpp"
#include "base/fileio.hpp"
#include "gbench_goal.hpp"
#include "topdata/core/table_2da.hpp"
#include "topdata/collect/dataset_discovery.hpp"
#include "topdata/collect/internal/base_datasets.hpp"
#include "topdata/collect/internal/discovery.hpp"
#include "topdata/collect/internal/plain_datasets.hpp"
#include "topdata/core/tlk_writer.hpp"

namespace {

using namespace kilncraft;
using topdata::Value;

std::string benchDir() {
  if (const char* d = std::getenv("KC_BENCH_DIR")) return d;
  return std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
}

struct Scratch {
  std::string dir;
  Scratch() {
    std::string tmpl = benchDir() + "/kc-topdata-bench-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
  }
  ~Scratch() { std::filesystem::remove_all(dir); }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

constexpr int kRows = 100000;
constexpr int kColumns = 30;
constexpr int kStrings = 100000;

// A table like a large compiled dataset: whole numbers, fractions, short
// labels, texts with blanks and empty cells, column by column.
const topdata::table2DA& table() {
  static const topdata::table2DA t = [] {
    std::mt19937 rng(11);
    Value::List columns;
    for (int c = 0; c < kColumns; ++c) columns.push_back("Column" + std::to_string(c));
    Value::List rows;
    rows.reserve(kRows);
    static const char* words[] = {"Fire", "Bolt", "Greater", "Shield", "of", "the", "Ancients", "Storm"};
    for (int r = 0; r < kRows; ++r) {
      Value::Object row{{"id", r}};
      for (int c = 0; c < kColumns; ++c) {
        Value v;
        switch (c % 6) {
          case 0:
            v = Value(static_cast<double>(rng() % 100000));
            break;
          case 1:
            v = Value(static_cast<double>(rng() % 4000) / 8 + 0.125);
            break;
          case 2:
            v = Value("SPELL_" + std::to_string(rng() % 5000));
            break;
          case 3:
            v = Value(std::string(words[rng() % 8]) + " " + words[rng() % 8] + " " + words[rng() % 8]);
            break;
          case 4:
            if (rng() % 2) v = Value(static_cast<int64_t>(16777216 + rng() % 100000));
            break;
          default:
            break;  // a missing cell
        }
        if (!v.isNull()) row[columns[static_cast<size_t>(c)].str()] = std::move(v);
      }
      rows.emplace_back(std::move(row));
    }
    return topdata::table2DA{Value(std::move(columns)), Value(std::move(rows))};
  }();
  return t;
}

// The finished texts of the table, line by line: the id, then the cells.
const std::vector<std::vector<std::string>>& tableTexts() {
  static const std::vector<std::vector<std::string>> lines = [] {
    const auto& t = table();
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> header;
    for (const auto& c : t.columns.list()) header.push_back(c.str());
    out.push_back(std::move(header));
    for (const auto& row : t.rows.list()) {
      std::vector<std::string> line{std::to_string(row.find("id")->integer())};
      for (const auto& c : t.columns.list()) {
        const Value* v = row.find(c.str());
        line.push_back(topdata::format2DAValue(v ? *v : Value()));
      }
      out.push_back(std::move(line));
    }
    return out;
  }();
  return lines;
}

int64_t fileSize(const std::string& path) { return static_cast<int64_t>(std::filesystem::file_size(path)); }

void BM_Write2DA(benchmark::State& state) {
  const auto& t = table();
  const std::string path = scratch().dir + "/table.2da";
  for (auto _ : state) {
    if (!topdata::write2DA(t, path, true, -1)) state.SkipWithError("write2DA failed");
  }
  state.SetBytesProcessed(state.iterations() * fileSize(path));
}

void BM_Write2DAFloor(benchmark::State& state) {
  const auto& lines = tableTexts();
  const std::string path = scratch().dir + "/floor.2da";
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("2DA V2.0\n\n", f);
    for (const auto& line : lines) {
      for (size_t i = 0; i < line.size(); ++i) {
        if (i) std::fputc('\t', f);
        std::fwrite(line[i].data(), 1, line[i].size(), f);
      }
      std::fputc('\n', f);
    }
    std::fclose(f);
  }
  state.SetBytesProcessed(state.iterations() * fileSize(path));
}

// Strings like a custom talk table's: names and descriptions of a few
// hundred bytes, one in ten with accented letters or a euro sign.
const std::vector<topdata::tlkEntryData>& tlkEntries() {
  static const std::vector<topdata::tlkEntryData> entries = [] {
    std::mt19937 rng(5);
    static const char* words[] = {"The",    "caster", "gains",  "a",      "bonus",  "to",     "attack",
                                  "rolls",  "against", "undead", "for",   "one",    "round", "per",
                                  "level.", "Saving", "throw:", "none."};
    std::vector<topdata::tlkEntryData> out(kStrings);
    for (int i = 0; i < kStrings; ++i) {
      std::string text;
      while (text.size() < 190 + rng() % 30) {
        if (!text.empty()) text += ' ';
        text += words[rng() % std::size(words)];
      }
      if (i % 10 == 0) text += " Caf\xc3\xa9 \xe2\x82\xac na\xc3\xafve";
      out[static_cast<size_t>(i)].Text = std::move(text);
      if (i % 50 == 0) out[static_cast<size_t>(i)].SoundResRef = "vs_snd_" + std::to_string(i);
    }
    return out;
  }();
  return entries;
}

void BM_WriteTLK(benchmark::State& state) {
  const auto& entries = tlkEntries();
  const std::string path = scratch().dir + "/dialog.tlk";
  for (auto _ : state) {
    if (!topdata::writeTLKBinary(path, entries, "en")) state.SkipWithError("writeTLKBinary failed");
  }
  state.SetBytesProcessed(state.iterations() * fileSize(path));
}

void BM_WriteTLKFloor(benchmark::State& state) {
  // The finished file, cut into its header, entries and texts.
  const auto& entries = tlkEntries();
  const std::string ref = scratch().dir + "/ref.tlk";
  if (!topdata::writeTLKBinary(ref, entries, "en")) std::abort();
  std::string bytes;
  {
    std::FILE* f = std::fopen(ref.c_str(), "rb");
    bytes.resize(static_cast<size_t>(fileSize(ref)));
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
  }
  const size_t n = entries.size();
  const size_t dataOffset = 20 + 40 * n;
  std::vector<std::string_view> texts(n);
  for (size_t i = 0; i < n; ++i) {
    const char* e = bytes.data() + 20 + 40 * i;
    texts[i] = std::string_view(bytes.data() + dataOffset + base::LoadU32(e + 28), base::LoadU32(e + 32));
  }
  const std::string path = scratch().dir + "/floor.tlk";
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, 20, f);
    for (size_t i = 0; i < n; ++i) std::fwrite(bytes.data() + 20 + 40 * i, 1, 40, f);
    for (auto t : texts) std::fwrite(t.data(), 1, t.size(), f);
    std::fclose(f);
  }
  state.SetBytesProcessed(state.iterations() * fileSize(path));
}

// A plain dataset of `rows` keyed rows and 10 columns; the rows of even
// number are locked at their number, the others are new keys. Written once
// per size; returns its descriptor.
const topdata::nativeDataset& plainDataset(int rows) {
  static std::map<int, topdata::nativeDataset> made;
  if (auto it = made.find(rows); it != made.end()) return it->second;
  const std::string dir = scratch().dir + "/plain" + std::to_string(rows);
  std::filesystem::create_directories(dir);
  std::mt19937 rng(rows);
  std::string file = R"({"columns": ["Label", "Name", "Cost", "Level", "Icon", "Type", "Flag", "Range", "Ref", "Note"],)"
                     "\n \"rows\": [\n";
  std::string lock = "{\n";
  for (int r = 0; r < rows; ++r) {
    std::string key = "x:row_" + std::to_string(r);
    file += (r ? ",\n" : "") + std::string(R"(  {"key": ")") + key + R"(", "Label": "ROW_)" + std::to_string(r) +
            R"(", "Name": 16777)" + std::to_string(rng() % 1000) + R"(, "Cost": )" + std::to_string(rng() % 500) +
            R"(.5, "Level": )" + std::to_string(rng() % 40) + R"(, "Icon": "ic_)" + std::to_string(rng() % 300) +
            R"(", "Type": "****", "Flag": 1, "Range": "M", "Ref": {"id": "feat:x_)" + std::to_string(rng() % 900) +
            R"("}, "Note": "some text of a row"})";
    if (r % 2 == 0) lock += (r ? ",\n" : "") + std::string("  \"") + key + "\": " + std::to_string(r);
  }
  file += "\n]}\n";
  lock += "\n}\n";
  if (!base::WriteFile(dir + "/t.json", file) || !base::WriteFile(dir + "/lock.json", lock)) std::abort();
  topdata::nativeDataset d;
  d.Kind = "plain";
  d.Name = "t";
  d.RootPath = dir;
  d.BasePath = dir + "/t.json";
  d.LockPath = dir + "/lock.json";
  return made.emplace(rows, std::move(d)).first->second;
}

// The first run in this process pays for heap pages that every later run,
// and any floor timed after it, finds already mapped: a run of 1 s is
// reported from that single first iteration. So each collection and its
// floor run once untimed first (once per size), and both are timed on a
// warm heap.
template <class F>
void warmOnce(const benchmark::State& state, const char* name, F&& run) {
  static std::set<std::pair<std::string, int64_t>> warmed;
  if (warmed.emplace(name, state.range(0)).second) run();
}

void BM_CollectPlainDataset(benchmark::State& state) {
  const auto& d = plainDataset(static_cast<int>(state.range(0)));
  auto run = [&] {
    auto collected = topdata::collectPlainDataset(d);
    if (!collected) state.SkipWithError(collected.error().text().c_str());
    benchmark::DoNotOptimize(collected);
  };
  warmOnce(state, "plain", run);
  for (auto _ : state) run();
  state.SetBytesProcessed(state.iterations() * fileSize(d.BasePath));
}

void BM_CollectPlainDatasetFloor(benchmark::State& state) {
  const auto& d = plainDataset(static_cast<int>(state.range(0)));
  auto run = [&] {
    auto obj = topdata::loadJSONObject(d.BasePath);
    if (!obj) state.SkipWithError(obj.error().text().c_str());
    benchmark::DoNotOptimize(obj);
  };
  warmOnce(state, "plain floor", run);
  for (auto _ : state) run();
  state.SetBytesProcessed(state.iterations() * fileSize(d.BasePath));
}


// A data tree of `bases` base datasets and twice as many plain files,
// written once per size; returns its discovered datasets and JSON files.
struct baseTree {
  std::vector<topdata::nativeDataset> datasets;
  std::vector<std::string> files;
};

const baseTree& dataTree(int bases) {
  static std::map<int, baseTree> made;
  if (auto it = made.find(bases); it != made.end()) return it->second;
  constexpr int kBaseRows = 200, kTreeColumns = 20, kModules = 200, kEntries = 5, kPlainRows = 50;
  const std::string data = scratch().dir + "/tree" + std::to_string(bases) + "/data";
  std::mt19937 rng(static_cast<unsigned>(bases));
  auto cell = [&](int c, const std::string& ns) -> std::string {
    switch (c % 5) {
      case 0:
        return std::to_string(rng() % 1000);
      case 1:
        return "\"TEXT_" + std::to_string(rng() % 5000) + "\"";
      case 2:
        return "\"****\"";
      case 3:
        return R"({"id": ")" + ns + ":r" + std::to_string(rng() % kBaseRows) + "\"}";
      default:
        return std::to_string(rng() % 100) + ".25";
    }
  };
  auto write = [&](const std::string& rel, const std::string& text) {
    const std::string path = data + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (!base::WriteFile(path, text)) std::abort();
  };
  std::string columns = "[\"Label\"";
  for (int c = 1; c < kTreeColumns; ++c) columns += ", \"Col" + std::to_string(c) + "\"";
  columns += "]";
  for (int b = 0; b < bases; ++b) {
    char name[16];
    std::snprintf(name, sizeof name, "ds%02d", b);
    const std::string ns(name);
    std::string base = "{\"columns\": " + columns + ",\n \"rows\": [\n";
    std::string lock = "{\n";
    for (int r = 0; r < kBaseRows; ++r) {
      base += (r ? ",\n" : "") + std::string("  {\"id\": ") + std::to_string(r) + ", \"key\": \"" + ns + ":r" +
              std::to_string(r) + "\", \"Label\": \"ROW_" + std::to_string(r) + "\"";
      for (int c = 1; c < kTreeColumns; ++c) base += ", \"Col" + std::to_string(c) + "\": " + cell(c, ns);
      base += "}";
      lock += (r ? ",\n" : "") + std::string("  \"") + ns + ":r" + std::to_string(r) + "\": " + std::to_string(r);
    }
    write(ns + "/base.json", base + "\n]}\n");
    // Half the module keys are locked already, the others are new.
    for (int m = 0; m < kModules; ++m) {
      std::string module = "{\"entries\": {";
      for (int e = 0; e < kEntries; ++e) {
        const std::string key = ns + ":m" + std::to_string(m) + "_" + std::to_string(e);
        module += (e ? ", " : "") + std::string("\"") + key + "\": {\"Label\": \"M" + std::to_string(m) +
                  "\", \"Col1\": " + std::to_string(e) + ", \"Col3\": " + cell(3, ns) + "}";
        if (m % 2 == 0) lock += ",\n  \"" + key + "\": " + std::to_string(kBaseRows + m * kEntries + e);
      }
      module += "},\n \"overrides\": [{\"id\": " + std::to_string(rng() % kBaseRows) +
                ", \"Col2\": \"patched\", \"Col4\": 1.5}]}\n";
      char file[32];
      std::snprintf(file, sizeof file, "/modules/m%03d.json", m);
      write(ns + file, module);
    }
    write(ns + "/lock.json", lock + "\n}\n");
    write(ns + "/global.json",
          R"({"defaults": [{"values": {"Col2": {"format": "row_{id}"}}}, {"match": {"source": "entries"}, "values": {"Col5": 0}}]})");
    for (int p = 0; p < 2; ++p) {
      std::string plain = R"({"columns": ["Label", "Ref", "Cost"], "rows": [)";
      for (int r = 0; r < kPlainRows; ++r) {
        plain += (r ? ", " : "") + std::string(R"({"Label": "P)") + std::to_string(r) + R"(", "Ref": )" + cell(3, ns) +
                 R"(, "Cost": )" + std::to_string(r) + "}";
      }
      write("plain/" + ns + "_" + std::to_string(p) + ".json", plain + "]}\n");
    }
  }
  baseTree tree;
  auto ds = topdata::discoverNativeDatasets(data);
  if (!ds) std::abort();
  tree.datasets = std::move(*ds);
  for (const auto& e : std::filesystem::recursive_directory_iterator(data)) {
    if (e.is_regular_file() && e.path().extension() == ".json") tree.files.push_back(e.path().string());
  }
  std::sort(tree.files.begin(), tree.files.end());
  return made.emplace(bases, std::move(tree)).first->second;
}

void BM_CollectBaseTree(benchmark::State& state) {
  const auto& tree = dataTree(static_cast<int>(state.range(0)));
  auto run = [&] {
    topdata::nativeReferencedKeysCache cache;
    for (const auto& d : tree.datasets) {
      auto collected = topdata::collectNativeDataset(d, &cache);
      if (!collected) state.SkipWithError(collected.error().text().c_str());
      benchmark::DoNotOptimize(collected);
    }
  };
  warmOnce(state, "tree", run);
  for (auto _ : state) run();
  state.counters["datasets"] = static_cast<double>(tree.datasets.size());
}

void BM_CollectBaseTreeFloor(benchmark::State& state) {
  const auto& tree = dataTree(static_cast<int>(state.range(0)));
  auto run = [&] {
    for (const auto& f : tree.files) {
      auto obj = topdata::loadJSONObject(f);
      if (!obj) state.SkipWithError(obj.error().text().c_str());
      benchmark::DoNotOptimize(obj);
    }
  };
  warmOnce(state, "tree floor", run);
  for (auto _ : state) run();
  state.counters["files"] = static_cast<double>(tree.files.size());
}

// The FILE* floors run first: once the process has had a second thread
// (the writers' worker pool), glibc's stdio takes a lock in every call, and
// the floors would no longer be the least work.
BENCHMARK(BM_Write2DAFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteTLKFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Write2DA)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteTLK)->Unit(benchmark::kMillisecond)->UseRealTime();
// The collections take a few iterations only: each figure and its floor is
// the best of three repetitions, as the scripts keep the best of their runs.
BENCHMARK(BM_CollectPlainDataset)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_CollectPlainDatasetFloor)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_CollectBaseTree)->Arg(25)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_CollectBaseTreeFloor)->Arg(25)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  return bench::runWithGoals(argc, argv, [](const bench::keepingReporter& kept) {
    bench::goalBeside(kept, "write2DA, 100,000 rows x 30 columns", "BM_Write2DA/real_time",
                      "BM_Write2DAFloor/real_time", "cell texts through a FILE*", "<= 2 x");
    bench::goalBeside(kept, "collectPlainDataset, 100,000 rows", "BM_CollectPlainDataset/100000/repeats:3/real_time",
                      "BM_CollectPlainDatasetFloor/100000/repeats:3/real_time", "loadJSONObject", "<= 3 x");
    bench::goalBeside(kept, "collectNativeDataset, 50 base datasets", "BM_CollectBaseTree/50/repeats:3/real_time",
                      "BM_CollectBaseTreeFloor/50/repeats:3/real_time", "loadJSONObject of every file", "<= 3 x");
  });
}
