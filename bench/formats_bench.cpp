// Throughput of the resource formats on generated data of realistic size,
// each next to a plain copy of the same bytes:
//   GFF JSON -> binary (decode the JSON text, encode the binary file),
//   GFF binary -> JSON (read the binary file, write compact and indented JSON),
//   ERF writing from files (with and without the SHA-256 check) vs. a file copy.
// Data lives under $KC_BENCH_DIR (default /dev/shm when present, else /tmp).
// The goals: the GOAL lines of main.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "gbench_goal.hpp"
#include "erf/erf.hpp"
#include "gff/binary.hpp"
#include "gff/json.hpp"
#include "jsonio/parse.hpp"

namespace {

using namespace kilncraft;

// An area instance file: lists of creatures, placeables and doors whose
// entries carry the usual mix of small integers, floats, resrefs, texts and
// localized names, with a nested item list in some of them.
gff::Document areaDocument(int instances) {
  // The fixed seed makes the document the same on each run. All random members draw from this one
  // generator in call order, so adding, removing or moving a draw changes the values after it.
  std::mt19937 rng(7);
  auto f = [&] { return std::uniform_real_distribution<float>(-200, 200)(rng); };
  // Gives 0 to hi - 1, so i(300) is at most 299. hi must be above zero, as it is the divisor.
  auto i = [&](int hi) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(hi)); };
  // Entries with the same n share tag, name and object id across the three lists, but their random
  // members differ because the generator runs on.
  auto instance = [&](int n) {
    gff::Struct s;
    s.Type = 4;
    auto add = [&](const char* label, gff::Value v) { s.Fields.push_back(gff::NewField(label, std::move(v))); };
    add("Tag", gff::StringValue{"NW_GOBLIN_" + std::to_string(n)});
    // Only 50 different names occur, so they repeat within a list: n = 123 gives nw_goblina23.
    add("TemplateResRef", gff::ResRefValue{"nw_goblina" + std::to_string(n % 50)});
    gff::LocString name;
    name.StringRef = 0xFFFFFFFF;
    name.Entries = {{0, "Goblin Chieftain <" + std::to_string(n) + ">"}};
    add("LocName", name);
    // The quotes in this text must be escaped in JSON, so the writer and the parser both meet
    // escapes in every instance.
    add("Description", gff::LocString{0xFFFFFFFF, {{0, "A squat creature & its \"friends\"."}}, false});
    add("XPosition", gff::FloatValue{f()});
    add("YPosition", gff::FloatValue{f()});
    add("ZPosition", gff::FloatValue{f()});
    // Dividing by 200 scales the draw from -200..200 to -1..1.
    add("XOrientation", gff::FloatValue{f() / 200});
    add("YOrientation", gff::FloatValue{f() / 200});
    // Braced initializers are evaluated left to right, so the three draws keep a fixed order; as
    // plain function arguments they would not.
    add("Position", gff::Vector{f(), f(), f()});
    add("Rotation", gff::Orientation{0, 0, f() / 200, 1});
    add("Appearance_Type", gff::WordValue{static_cast<uint16_t>(i(900))});
    add("Faction", gff::DWordValue{static_cast<uint32_t>(i(5))});
    add("HitPoints", gff::ShortValue{static_cast<int16_t>(i(300))});
    add("CurrentHitPoints", gff::ShortValue{static_cast<int16_t>(i(300))});
    add("Str", gff::ByteValue{static_cast<uint8_t>(i(30))});
    add("Dex", gff::ByteValue{static_cast<uint8_t>(i(30))});
    add("Con", gff::ByteValue{static_cast<uint8_t>(i(30))});
    add("GoodEvil", gff::ByteValue{static_cast<uint8_t>(i(100))});
    add("NaturalAC", gff::ByteValue{static_cast<uint8_t>(i(10))});
    add("refbonus", gff::CharValue{static_cast<int8_t>(i(5))});
    // The cast comes before the division, so halves survive: 39 gives 19.5, where integer division
    // would give 19.
    add("ChallengeRating", gff::FloatValue{static_cast<float>(i(40)) / 2});
    add("ScriptAttacked", gff::ResRefValue{"nw_c2_default5"});
    add("ScriptDeath", gff::ResRefValue{"nw_c2_default7"});
    add("ScriptHeartbeat", gff::ResRefValue{"nw_c2_default1"});
    add("ScriptSpawn", gff::ResRefValue{"nw_c2_default9"});
    add("Conversation", gff::ResRefValue{""});
    // Empty except for every seventh instance (n = 0, 7, 14, ...), whose text has a line break
    // that JSON must escape.
    add("Comment", gff::StringValue{n % 7 ? "" : "Placed by the area builder.\nSecond line."});
    add("ObjectId", gff::DWord64Value{0x7F000000ull + static_cast<uint64_t>(n)});
    add("Gold", gff::IntValue{i(1000)});
    add("WalkRate", gff::IntValue{i(8)});
    add("VarTable", gff::ListValue{});
    // One instance in three carries a nested list, so structs differ in field count and depth.
    // With 2,000 instances per list, 667 of them hold 4 items each.
    if (n % 3 == 0) {
      gff::ListValue items;
      for (int k = 0; k < 4; ++k) {
        gff::Struct item;
        item.Type = static_cast<uint32_t>(k);
        item.Fields = {gff::NewField("InventoryRes", gff::ResRefValue{"nw_it_mpotion00" + std::to_string(k)}),
                       gff::NewField("Repos_PosX", gff::WordValue{static_cast<uint16_t>(k)}),
                       gff::NewField("Repos_Posy", gff::WordValue{0})};
        items.value.push_back(std::move(item));
      }
      add("ItemList", std::move(items));
    }
    return s;
  };
  gff::Document d;
  d.FileType = "GIT ";
  d.FileVersion = "V3.2";
  d.Root.Type = 0xFFFFFFFF;
  const char* lists[] = {"Creature List", "Placeable List", "Door List"};
  for (int l = 0; l < 3; ++l) {
    gff::ListValue list;
    // Integer division drops a remainder: 6,000 gives 2,000 per list, while 100 would give 33 per
    // list and 99 in all.
    for (int n = 0; n < instances / 3; ++n) list.value.push_back(instance(n));
    d.Root.Fields.push_back(gff::NewField(lists[l], std::move(list)));
  }
  d.Root.Fields.push_back(gff::NewField("AreaProperties", gff::Struct{}));
  return d;
}

// One document in both encodings, so the two directions are measured on the same content.
struct GffData {
  std::string binary, json;
};

// Built on the first call and shared from then on. The benchmarks call it ahead of their timing
// loops, which keeps the generation out of the measured time. A change to the instance count must
// also be made in the goal titles in main.
const GffData& gffData() {
  static const GffData data = [] {
    gff::Document d = areaDocument(6000);
    GffData g;
    g.binary = *gff::Encode(d);
    // The text is indented by 2, so the JSON parsing benchmarks also read that whitespace, and it
    // counts in their bytes per second.
    g.json = *gff::MarshalJSON(d, 2);
    return g;
  }();
  return data;
}

void BM_GffJsonToBinary(benchmark::State& state) {
  const std::string& json = gffData().json;
  for (auto _ : state) {
    // Both results are local to the loop body, so freeing them is part of each measured iteration.
    auto doc = gff::DocumentFromJSON(json);
    auto bin = gff::Encode(*doc);
    benchmark::DoNotOptimize(bin->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
  // The shift by 20 rounds down to whole MiB: 12.9 is shown as 12.
  state.SetLabel(std::to_string(json.size() >> 20) + " MB of JSON");
}

void BM_GffBinaryToJson(benchmark::State& state) {
  const std::string& bin = gffData().binary;
  // The registered argument is the indent, 0 for compact text and 2 for indented.
  const int indent = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto doc = gff::Read(bin);
    auto json = gff::MarshalJSON(*doc, indent);
    benchmark::DoNotOptimize(json->data());
  }
  // The rate counts the binary bytes read, not the JSON written, so the figures for both indents
  // share one base.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bin.size()));
  state.SetLabel(std::to_string(bin.size() >> 20) + " MB of GFF, indent " + std::to_string(indent));
}

// The steps on their own.
void BM_GffJsonParseOnly(benchmark::State& state) {
  const std::string& json = gffData().json;
  for (auto _ : state) benchmark::DoNotOptimize(gff::DocumentFromJSON(json)->Root.Fields.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}

// Parses the same text without building a GFF document, which makes it the floor that main sets
// beside BM_GffJsonToBinary.
void BM_JsonioParseOnly(benchmark::State& state) {
  const std::string& json = gffData().json;
  for (auto _ : state) benchmark::DoNotOptimize(jsonio::Parse(json)->size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
  state.SetLabel("the generic JSON parse alone");
}

void BM_GffEncodeOnly(benchmark::State& state) {
  // Decoded once before the loop, so only the encoding is timed.
  const gff::Document doc = *gff::Read(gffData().binary);
  for (auto _ : state) benchmark::DoNotOptimize(gff::Encode(doc)->size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gffData().binary.size()));
}

// Serves as the floor for the compact JSON goal: what BM_GffBinaryToJson/0 takes beyond this is
// the writing.
void BM_GffReadOnly(benchmark::State& state) {
  const std::string& bin = gffData().binary;
  for (auto _ : state) benchmark::DoNotOptimize(gff::Read(bin)->Root.Fields.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bin.size()));
}

void BM_GffMarshalOnly(benchmark::State& state) {
  const gff::Document doc = *gff::Read(gffData().binary);
  for (auto _ : state) benchmark::DoNotOptimize(gff::MarshalJSON(doc)->size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gffData().binary.size()));
}

// The plain copy of the same bytes: what moving them costs at all.
void BM_CopyBytes(benchmark::State& state) {
  const std::string& src = state.range(0) == 0 ? gffData().json : gffData().binary;
  // Allocating and filling the target before the loop touches its pages, so first-use page faults
  // stay out of the copy time.
  std::string dst(src.size(), '\0');
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    // Nothing reads dst, so without this barrier the compiler could drop the copy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
  state.SetLabel(state.range(0) == 0 ? "memcpy of the JSON text" : "memcpy of the GFF binary");
}

// ---- ERF from files ----

struct ErfData {
  std::string dir;
  std::vector<erf::Resource> resources;
  int64_t total = 0;
};

std::string benchDir() {
  if (const char* d = std::getenv("KC_BENCH_DIR")) return d;
  return std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
}

// Tells main whether the files exist. Without it, main would have to call erfData() to learn the
// directory, and in a filtered run that would generate all the files just to delete them.
bool g_erf_made = false;

const ErfData& erfData() {
  static const ErfData data = [] {
    g_erf_made = true;
    ErfData e;
    std::string tmpl = benchDir() + "/kc-bench-XXXXXX";
    // mkdtemp replaces the six X in place, hence the writable string. The unique name keeps runs
    // at the same time apart.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    e.dir = tmpl;
    std::mt19937_64 rng(3);
    // 320 MB: many small textures and models, some large ones.
    for (int n = 0; n < 400; ++n) {
      // Multiples of 40 are also multiples of 5, so the larger size must be tested first. This
      // gives 10 files of 8 MiB, 70 of 1 MiB and 320 of 197,608 (n = 1) to 595,608 bytes (n =
      // 399).
      const size_t size = n % 40 == 0 ? (8u << 20) : (n % 5 == 0 ? (1u << 20) : (192u << 10) + n * 1000);
      std::string bytes(size, '\0');
      // Each size above is a multiple of 8, so the words fill the whole buffer and no zero tail
      // remains.
      for (size_t k = 0; k + 8 <= size; k += 8) {
        const uint64_t v = rng();
        std::memcpy(bytes.data() + k, &v, 8);
      }
      const std::string path = e.dir + "/asset" + std::to_string(n) + ".mdl";
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // A short write also aborts, because the size and digest recorded below describe the full
      // buffer.
      if (fd < 0 || ::write(fd, bytes.data(), size) != static_cast<ssize_t>(size)) std::abort();
      ::close(fd);
      erf::Resource r;
      r.Name = "asset" + std::to_string(n);
      r.Type = 2002;
      r.SourcePath = path;
      r.Size = static_cast<int64_t>(size);
      r.ExpectedSHA256 = base::SHA256Hex(bytes);
      e.resources.push_back(std::move(r));
      e.total += static_cast<int64_t>(size);
    }
    return e;
  }();
  return data;
}

void BM_ErfWriteFromFiles(benchmark::State& state) {
  const ErfData& data = erfData();
  // A copy, because the shared data is const and the checked run still needs the digests that the
  // unchecked run clears here.
  std::vector<erf::Resource> resources = data.resources;
  const bool check = state.range(0) != 0;
  if (!check) {
    for (auto& r : resources) r.ExpectedSHA256.clear();
  }
  // Assembled once outside the loop, so an iteration covers opening, writing and closing the
  // output. Truncating the previous iteration's archive is included, as it is in BM_FileCopy.
  const erf::Archive archive = erf::New("hak", resources);
  const std::string out = data.dir + "/out.hak";
  for (auto _ : state) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    erf::FdSink sink(fd, out);
    auto st = erf::Write(sink, archive);
    ::close(fd);
    // The reporter skips runs marked with an error, so a failed write gives no time and no GOAL
    // line.
    if (!st) state.SkipWithError(st.error().text().c_str());
  }
  // Counts the source bytes only, not the archive's own tables, so the rate compares directly with
  // the plain copy.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * data.total);
  state.SetLabel(std::to_string(data.total >> 20) + " MB from " + std::to_string(resources.size()) + " files" +
                 (check ? ", sha256 checked" : ""));
}

// The baseline: the same files copied into one output file with the same
// buffer size.
void BM_FileCopy(benchmark::State& state) {
  const ErfData& data = erfData();
  const std::string out = data.dir + "/copy.bin";
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    const int dst = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (const auto& r : data.resources) {
      const int src = ::open(r.SourcePath.c_str(), O_RDONLY);
      for (;;) {
        const ssize_t n = ::read(src, buf.data(), buf.size());
        // Zero marks the end of a file: an 8 MiB source takes at least eight reads with data and
        // then this one.
        if (n <= 0) break;
        if (::write(dst, buf.data(), static_cast<size_t>(n)) != n) std::abort();
      }
      ::close(src);
    }
    ::close(dst);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * data.total);
  state.SetLabel(std::to_string(data.total >> 20) + " MB, plain copy");
}

BENCHMARK(BM_CopyBytes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GffJsonToBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GffJsonParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonioParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GffEncodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GffBinaryToJson)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GffReadOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GffMarshalOnly)->Unit(benchmark::kMillisecond);
// Wall time is used because waiting for file I/O does not show up as CPU time.
BENCHMARK(BM_FileCopy)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
// The argument, the iteration count and the real-time setting all become part of the benchmark's
// name, here BM_ErfWriteFromFiles/0/iterations:5/real_time. Changing any of them means changing
// the names in main too.
BENCHMARK(BM_ErfWriteFromFiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int status = bench::runWithGoals(argc, argv, [](const bench::keepingReporter& kept) {
    // Times are looked up by full benchmark name. A name that matches no finished run prints no
    // line and raises no error, so a rename here or at the registration must be made in both
    // places.
    bench::goalBeside(kept, "GFF JSON to binary, 6,000 instances", "BM_GffJsonToBinary", "BM_JsonioParseOnly",
                      "generic JSON parse of the text", "<= 8 x");
    bench::goalBeside(kept, "GFF binary to compact JSON, 6,000 instances", "BM_GffBinaryToJson/0", "BM_GffReadOnly",
                      "GFF read alone", "<= 4 x");
    bench::goalBeside(kept, "ERF write from 400 files", "BM_ErfWriteFromFiles/0/iterations:5/real_time",
                      "BM_FileCopy/iterations:5/real_time", "plain copy of the files", "<= 1.3 x");
    bench::goalBeside(kept, "ERF write from 400 files, sha256 checked", "BM_ErfWriteFromFiles/1/iterations:5/real_time",
                      "BM_FileCopy/iterations:5/real_time", "plain copy of the files", "<= 2.5 x");
  });
  // Remove the generated files if the ERF data was made.
  std::error_code ec;
  // erfData() only returns the existing data at this point. The error_code overload does not throw
  // on a failed removal, so the exit status stays that of the benchmarks.
  if (g_erf_made) std::filesystem::remove_all(erfData().dir, ec);
  return status;
}
