#include "targets.hpp"

#include <bit>
#include <cstdio>
#include <cstdlib>

#include "erf/erf.hpp"
#include "gff/binary.hpp"
#include "gff/docgen.hpp"
#include "gff/json.hpp"

namespace kilncraft::fuzz {
namespace {

[[noreturn]] void violated(const char* target, const std::string& what) {
  std::fprintf(stderr, "INVARIANT VIOLATED (%s): %s\n", target, what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The shape of an error: digits and quoted texts dropped, the chain of
// "field" prefixes reduced to its depth (at most 3) and its innermost cause.
std::string errorShape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {  // a quoted text (%q): skip it, escapes included
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      continue;
    }
    // A quoted character ('x') names input bytes, not a new outcome.
    if (c == '\'') {
      const size_t close = text.find('\'', i + 2);
      if (close != std::string::npos && close - i <= 12) {
        i = close;
        continue;
      }
    }
    if (c >= '0' && c <= '9') continue;
    out.push_back(c);
  }
  int depth = 0;
  for (const char* prefix : {"decode field : ", "field : ", "marshal field : "}) {
    const std::string p(prefix);
    while (out.rfind(p, 0) == 0) {
      out.erase(0, p.size());
      ++depth;
    }
  }
  return "err" + std::to_string(depth > 3 ? 3 : depth) + ":" + out.substr(0, 80);
}

// Accepted documents: which field types occur and how deep structs nest.
void shapeOf(const gff::Struct& s, int depth, uint32_t& types, int& maxDepth) {
  if (depth > maxDepth) maxDepth = depth;
  for (const gff::Field& f : s.Fields) {
    types |= 1u << (static_cast<uint32_t>(gff::fieldType(f.Value)) & 31);
    if (const auto* n = std::get_if<gff::Struct>(&f.Value)) shapeOf(*n, depth + 1, types, maxDepth);
    if (const auto* l = std::get_if<gff::ListValue>(&f.Value)) {
      for (const gff::Struct& e : l->value) shapeOf(e, depth + 1, types, maxDepth);
    }
  }
}

std::string docShape(const gff::Document& d) {
  uint32_t types = 0;
  int depth = 0;
  shapeOf(d.Root, 0, types, depth);
  return "ok:" + std::to_string(std::popcount(types)) + ":" + std::to_string(depth > 8 ? 8 : depth);
}

std::vector<gff::Document> seedDocuments(bool json_safe) {
  std::vector<gff::Document> docs;
  docs.push_back(gff::Document{});
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    gff::testing::GenOptions opt;
    opt.json_safe = json_safe;
    opt.max_depth = static_cast<int>(seed % 4);
    opt.max_fields = 3 + static_cast<int>(seed % 5);
    opt.max_list = 3;
    opt.max_text = 12;
    docs.push_back(gff::testing::DocGen(seed, opt).Make());
  }
  return docs;
}

std::vector<std::string> gffBinarySeeds() {
  std::vector<std::string> out;
  for (const auto& d : seedDocuments(false)) out.push_back(*gff::Encode(d));
  return out;
}

std::string runGffBinary(std::string_view input) {
  auto doc = gff::Read(input);
  if (!doc) return errorShape(doc.error().text());
  // Whatever the reader accepts, the writer writes, and its output reads
  // back to the same bytes.
  auto bytes = gff::Encode(*doc);
  if (!bytes) violated("gff-binary", "encode of an accepted document failed: " + bytes.error().text());
  auto again = gff::Read(*bytes);
  if (!again) violated("gff-binary", "re-read of written document failed: " + again.error().text());
  auto bytes2 = gff::Encode(*again);
  if (!bytes2 || *bytes2 != *bytes) violated("gff-binary", "written document does not round-trip");
  return docShape(*doc);
}

std::vector<std::string> gffJsonSeeds() {
  std::vector<std::string> out;
  int i = 0;
  for (const auto& d : seedDocuments(true)) out.push_back(*gff::MarshalJSON(d, i++ % 3 == 0 ? 2 : 0));
  return out;
}

std::string runGffJson(std::string_view input) {
  auto doc = gff::DocumentFromJSON(input);
  if (!doc) return errorShape(doc.error().text());
  // An accepted document has finite floats, so it always writes, and its
  // compact text reads back to the same compact text.
  auto text = gff::MarshalJSON(*doc);
  if (!text) violated("gff-json", "marshal of an accepted document failed: " + text.error().text());
  auto again = gff::DocumentFromJSON(*text);
  if (!again) violated("gff-json", "re-read of written document failed: " + again.error().text());
  auto text2 = gff::MarshalJSON(*again);
  if (!text2 || *text2 != *text) violated("gff-json", "compact form does not round-trip");
  // Binary encoding may refuse (long labels or resrefs) but never crash.
  auto bin = gff::Encode(*doc);
  if (bin) {
    auto back = gff::Read(*bin);
    if (!back) violated("gff-json", "binary of an accepted document does not read: " + back.error().text());
  }
  return docShape(*doc);
}

std::vector<std::string> erfSeeds() {
  std::vector<std::string> out;
  const auto docs = seedDocuments(false);
  for (size_t n = 0; n <= 4; ++n) {
    std::vector<erf::Resource> resources;
    for (size_t i = 0; i < n; ++i) {
      erf::Resource r;
      r.Name = i == 3 ? std::string(16, 'x') : "res" + std::to_string(i);
      r.Type = static_cast<uint16_t>(2017 + i);
      r.Data = *gff::Encode(docs[i % docs.size()]);
      resources.push_back(std::move(r));
    }
    erf::StringSink sink;
    if (!erf::Write(sink, erf::New(n % 2 ? "hak" : "mod", resources))) std::abort();
    out.push_back(sink.out);
  }
  return out;
}

std::string runErfIndex(std::string_view input) {
  erf::MemoryReaderAt source(input);
  auto index = erf::ReadIndex(source, static_cast<int64_t>(input.size()));
  auto whole = erf::Read(std::string(input));
  if (index.has_value() != whole.has_value()) violated("erf-index", "ReadIndex and Read disagree");
  if (!index) {
    if (index.error().text() != whole.error().text()) violated("erf-index", "ReadIndex and Read differ in error");
    return errorShape(index.error().text());
  }
  const auto& entries = index->Entries;
  if (entries.size() != whole->Resources.size()) violated("erf-index", "entry counts differ");
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (e.Offset < 0 || e.Size < 0 || static_cast<uint64_t>(e.Offset + e.Size) > input.size()) {
      violated("erf-index", "entry outside the file");
    }
    if (e.Name.size() > 16) violated("erf-index", "name longer than 16 bytes");
    if (i < 16) {
      auto payload = erf::ReadPayload(source, e);
      if (!payload || *payload != whole->Resources[i].Data.view()) violated("erf-index", "payload differs");
    }
  }
  return "ok:" + std::to_string(entries.size() > 4 ? 4 : entries.size());
}

}  // namespace

const std::vector<Target>& Targets() {
  static const std::vector<Target> targets = {
      {"gff-binary", gffBinarySeeds, runGffBinary, false},
      {"gff-json", gffJsonSeeds, runGffJson, true},
      {"erf-index", erfSeeds, runErfIndex, false},
  };
  return targets;
}

}  // namespace kilncraft::fuzz
