#include "targets.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/resref.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "erf/erf.hpp"
#include "gff/binary.hpp"
#include "gff/docgen.hpp"
#include "gff/json.hpp"
#include "jsonio/decode.hpp"
#include "jsonio/events.hpp"
#include "jsonio/parse.hpp"
#include "topdata/convert/internal/table_files.hpp"
#include "topdata/core/internal/resolve_rows.hpp"
#include "topdata/core/internal/value_depth.hpp"
#include "topdata/core/resolve.hpp"
#include "topdata/core/table_2da.hpp"
#include "topdata/generation/generation.hpp"
#include "topdata/core/text_fields.hpp"
#include "topdata/core/value.hpp"
#include "yamlio/node.hpp"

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

// True when a field somewhere in `s` is one the game cannot use and the
// writer refuses: an empty label, a label or a ResRef value over 16 bytes
// or holding a NUL byte (a label read from a file never does).
bool holdsUnwritableField(const gff::Struct& s) {
  const auto withNUL = [](const std::string& t) { return t.find('\0') != std::string::npos; };
  return std::any_of(s.Fields.begin(), s.Fields.end(), [&](const gff::Field& f) {
    if (f.Label.empty() || f.Label.size() > gff::kLabelMaxBytes || withNUL(f.Label)) return true;
    if (const auto* r = std::get_if<gff::ResRefValue>(&f.Value)) {
      return r->value.size() > base::kResRefMaxBytes || withNUL(r->value);
    }
    if (const auto* n = std::get_if<gff::Struct>(&f.Value)) return holdsUnwritableField(*n);
    if (const auto* l = std::get_if<gff::ListValue>(&f.Value)) {
      return std::any_of(l->value.begin(), l->value.end(), [](const gff::Struct& e) { return holdsUnwritableField(e); });
    }
    return false;
  });
}

std::string runGffBinary(std::string_view input) {
  auto doc = gff::Read(input);
  if (!doc) return errorShape(doc.error().text());
  // The reader keeps what real files hold; the writer refuses exactly the
  // fields the game cannot use (an empty label, a ResRef over 16 bytes or
  // holding a NUL), writes everything else, and its output reads back to
  // the same bytes.
  auto bytes = gff::Encode(*doc);
  const bool unwritable = holdsUnwritableField(doc->Root);
  if (bytes && unwritable) violated("gff-binary", "a field the game cannot use was written");
  if (!bytes && unwritable) return "refused:" + docShape(*doc);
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
  // Binary encoding may refuse (labels or resrefs too long or holding a
  // NUL) but never crash.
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

// ---- Topdata ---------------------------------------------------------------
//
// The topdata targets run on a thread with a 1 MiB stack, what the program
// gets under "ulimit -s 1024": deep input must end in a result or a message
// there too. AddressSanitizer's frames are several times larger: there the
// stack is 8 MiB, the default the program runs with.

using topdata::Value;

// One thread with that stack, kept for the whole run, takes the calls
// in turn (a thread per input costs more than most runs).
class smallStack {
 public:
  smallStack() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
#if defined(__SANITIZE_ADDRESS__)
    pthread_attr_setstacksize(&attr, 8 << 20);
#else
    pthread_attr_setstacksize(&attr, 1 << 20);
#endif
    if (pthread_create(&thread_, &attr, &smallStack::loop, this) != 0) violated("topdata", "no thread for the runs");
    pthread_attr_destroy(&attr);
  }

  std::string run(std::string (*fn)(std::string_view), std::string_view input) {
    std::unique_lock lock(mu_);
    fn_ = fn;
    input_ = input;
    done_ = false;
    cv_.notify_all();
    cv_.wait(lock, [this] { return done_; });
    return std::move(out_);
  }

 private:
  static void* loop(void* self) {
    auto* s = static_cast<smallStack*>(self);
    std::unique_lock lock(s->mu_);
    for (;;) {
      s->cv_.wait(lock, [s] { return s->fn_ != nullptr; });
      const auto fn = std::exchange(s->fn_, nullptr);
      lock.unlock();
      std::string out = fn(s->input_);
      lock.lock();
      s->out_ = std::move(out);
      s->done_ = true;
      s->cv_.notify_all();
    }
  }

  pthread_t thread_{};
  std::mutex mu_;
  std::condition_variable cv_;
  std::string (*fn_)(std::string_view) = nullptr;
  std::string_view input_;
  std::string out_;
  bool done_ = false;
};

std::string onSmallStack(std::string (*fn)(std::string_view), std::string_view input) {
  static smallStack* const stack = new smallStack();  // never joined: the process ends with it
  return stack->run(fn, input);
}

std::string compact(const Value& v) {
  std::string out;
  if (!topdata::appendCompactJSON(out, v)) out = "<not writable>";
  return out;
}

std::string kindShape(const Value& v) {
  static const char* const kKinds[] = {"null", "bool", "int", "float", "string", "list", "object"};
  return kKinds[static_cast<int>(v.kind())];
}

// Rows of a dataset, each "c:r<i>" keyed, wrapped in a document the
// mutator edits.
std::string datasetSeed(std::string_view name, std::string_view columns, const std::vector<std::string>& rows) {
  std::string out = "{\"dataset\":\"" + std::string(name) + "\",\"columns\":" + std::string(columns) + ",\"rows\":[";
  for (size_t i = 0; i < rows.size(); ++i) out += (i > 0 ? "," : "") + rows[i];
  return out + "]}";
}

std::vector<std::string> chainSeeds(int n) {
  std::vector<std::string> refs, inherits, wrapped;
  for (int i = 0; i < n; ++i) {
    const std::string key = "\"key\":\"c:r" + std::to_string(i) + "\"";
    const std::string next = "c:r" + std::to_string(i + 1);
    const bool last = i + 1 == n;
    refs.push_back("{" + key + (last ? ",\"Label\":\"end\"}" : ",\"Label\":{\"ref\":\"" + next + "\",\"field\":\"Label\"}}"));
    inherits.push_back("{" + key + (last ? ",\"Label\":\"end\"}" : ",\"inherit\":{\"ref\":\"" + next + "\"}}"));
    wrapped.push_back("{" + key + (last ? ",\"Label\":\"end\"}" : ",\"Label\":[[{\"ref\":\"" + next + "\",\"field\":\"Label\"}]]}"));
  }
  return {datasetSeed("t", "[\"Label\"]", refs), datasetSeed("t", "[\"Label\"]", inherits),
          datasetSeed("t", "[\"Label\"]", wrapped)};
}

std::vector<std::string> topdataJSONSeeds() {
  std::vector<std::string> out = {
      "{}",
      R"({"columns":["Label","Name"],"rows":[{"key":"a:b","Label":"A","_tlk":{"name":"x"}},{"id":1.5,"v":[1,-0.0,1e300,"\u00e9\ud800"]}]})",
      "{\"a\":\"caf\xe9 <c\xff\x00\x00>\",\"a\":null,\"b\":[true,false,{}]}",
      std::string(yamlio::kMaxNestingDepth, '[') + std::string(yamlio::kMaxNestingDepth, ']'),
      std::string(yamlio::kMaxNestingDepth + 1, '[') + std::string(yamlio::kMaxNestingDepth + 1, ']'),
  };
  for (const std::string& s : chainSeeds(40)) out.push_back(s);
  return out;
}

// The topdata file loader: a file read into values (the validator's reader
// with repeated names reported, and loadJSONObject) gives what the platform
// tree reader gives at the same depth limit, and writes back to itself.
std::string runTopdataJSONOnStack(std::string_view input) {
  size_t repeats = 0;
  auto got = topdata::parseJSONValue(input, [&](std::string_view) { ++repeats; });
  base::Result<Value> want = [&]() -> base::Result<Value> {
    auto tree = jsonio::Parse(input, {.max_depth = yamlio::kMaxNestingDepth});
    if (!tree) return base::Fail(tree.error());
    return topdata::valueFromJSON(*tree);
  }();
  if (got.has_value() != want.has_value()) violated("topdata-json", "the tree reader disagrees on acceptance");
  static const std::string file = [] {
    char dir[] = "/tmp/fuzz-topdata-XXXXXX";
    if (::mkdtemp(dir) == nullptr) violated("topdata-json", "no scratch directory");
    return std::string(dir) + "/file.json";
  }();
  if (!base::WriteFile(file, input, 0644)) violated("topdata-json", "cannot write the scratch file");
  // A file's decoding refuses more than the reader (bytes that are not
  // UTF-8, numbers a 64-bit float cannot hold) and never reads otherwise;
  // loadJSONObject gives what it gives, named by the file.
  auto decoded = topdata::parseTopdataJSON(input);
  if (decoded && (!got || !(*decoded == *got))) {
    violated("topdata-json", "the file decoding accepts what the reader refuses, or reads otherwise");
  }
  auto loaded = topdata::loadJSONObject(file);
  // loadJSONObject refuses, too, the first number a 2DA cell would show as
  // another value, which the file decoding reports when asked.
  std::optional<base::Error> cellRefusal;
  (void)topdata::parseTopdataJSON(input, {}, [&](const base::Error& e) {
    if (!cellRefusal) cellRefusal = e;
  });
  if (!decoded || cellRefusal) {
    // It names the first number it refuses in the text: where the decoding
    // refuses a number too, that one or the first cell's, whichever comes
    // first.
    const auto gives = [&](const base::Error& want) {
      return !loaded && loaded.error().text() == "parse " + file + ": " + want.text();
    };
    const bool numbers = !decoded && decoded.error().Is(topdata::ErrRefusedNumber());
    const bool same =
        decoded ? gives(*cellRefusal) : gives(decoded.error()) || (numbers && cellRefusal && gives(*cellRefusal));
    if (!same) violated("topdata-json", "loadJSONObject differs from the file decoding on an error");
  } else if (decoded->isObject() != loaded.has_value() || (loaded && !(Value(*loaded) == *decoded))) {
    violated("topdata-json", "loadJSONObject differs from the file decoding");
  }
  if (!got) {
    if (got.error().text() != want.error().text()) {
      violated("topdata-json", "messages differ: " + got.error().text() + " / " + want.error().text());
    }
    return errorShape(got.error().text());
  }
  if (!(*got == *want)) violated("topdata-json", "the tree reader reads other values");
  if (topdata::valueDepth(*got) > yamlio::kMaxNestingDepth) violated("topdata-json", "a value deeper than the limit");
  const std::string text = compact(*got);
  auto again = topdata::parseJSONValue(text);
  if (!again || !(*again == *got) || compact(*again) != text) violated("topdata-json", "compact form does not round-trip");
  return "ok:" + kindShape(*got) + ":" + std::to_string(std::min<size_t>(topdata::valueDepth(*got), 8)) +
         (repeats > 0 ? ":repeats" : "");
}

std::string runTopdataJSON(std::string_view input) { return onSmallStack(runTopdataJSONOnStack, input); }

// The dataset of a resolver input: {"dataset", "columns", "rows"}; every
// row gets its place as integer id, keyed rows are reachable by key.
struct resolverInput {
  topdata::nativeCollectedDataset dataset;
  topdata::lockData keyToID;
  topdata::keyRowMap keyToRow;
};

std::optional<resolverInput> resolverInputOf(std::string_view input) {
  auto doc = topdata::parseJSONValue(input);
  if (!doc || !doc->isObject()) return std::nullopt;
  resolverInput in;
  const Value::Object& d = doc->object();
  const std::string* name = topdata::textMember(d, "dataset");
  in.dataset.Dataset.Name = name != nullptr ? *name : "t";
  in.dataset.Dataset.OutputName = "t.2da";
  in.dataset.Dataset.Spec = topdata::specForDataset(in.dataset.Dataset.Name);
  auto encoding = [](std::string column, std::string mode, int64_t max, int64_t width) {
    return project::TopDataValueEncodingConfig{"t", std::move(column), std::move(mode), 0, max, width};
  };
  in.dataset.Dataset.ValueEncodings = {{"align", encoding("Align", "alignment_hex_list", 255, 2)},
                                       {"mask", encoding("Mask", "alignment_set_mask", 511, 3)},
                                       {"packed", encoding("Packed", "packed_hex_list", 255, 2)},
                                       {"ext", encoding("Ext", "external_hex_list", 255, 2)},
                                       {"ids", encoding("Ids", "id_hex_list", 65535, 4)}};
  in.dataset.Dataset.ValueDefaults = {{"dflt", Value("D")}};
  if (const Value* columns = topdata::findMember(d, "columns"); columns != nullptr && columns->isList()) {
    for (const Value& c : columns->list()) {
      if (c.isString()) in.dataset.Columns.push_back(c.str());
    }
  }
  if (const Value* rows = topdata::findMember(d, "rows"); rows != nullptr && rows->isList()) {
    for (const Value& r : rows->list()) {
      if (!r.isObject()) continue;
      Value::Object row = r.object();
      row.insert_or_assign("id", Value(static_cast<int64_t>(in.dataset.Rows.size())));
      in.dataset.Rows.push_back(std::move(row));
    }
  }
  for (const Value::Object& row : in.dataset.Rows) {
    const std::string* key = topdata::textMember(row, "key");
    if (key == nullptr || key->empty()) continue;
    in.keyToID.insert_or_assign(*key, row.at("id").integer());
    in.keyToRow.insert_or_assign(*key, &row);
  }
  return in;
}

// The words of a resolver message that are not names: row keys and field
// names come unquoted and would make every mutant a new outcome.
std::string resolveErrorShape(std::string text) {
  if (text.starts_with("dataset ") && text.find(": ") != std::string::npos) text.erase(0, text.find(": ") + 2);
  std::string out = "err:";
  size_t kept = 0;
  for (size_t i = 0; i < text.size() && kept < 3;) {
    const size_t end = std::min(text.find(' ', i), text.size());
    const std::string_view word = std::string_view(text).substr(i, end - i);
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyz/") == std::string_view::npos) {
      out += word;
      out += ' ';
      ++kept;
    }
    i = end + 1;
  }
  return out;
}

// The value resolver (references, inheritance, encodings): a table or a
// message, the same on a second run, and the column-order resolution
// agrees with it.
std::string runResolveOnStack(std::string_view input) {
  auto in = resolverInputOf(input);
  if (!in) return "nodoc";
  const std::map<std::string, std::string> stems{{"feats", "feat"}, {"t", "t"}};
  const std::map<std::string, topdata::resolvedTable> tables;
  const project::TopDataClassFeatInjectionConfig injections;
  const std::vector<project::TopDataClassFeatGlobalRule> racial;
  auto inputs = [&](topdata::nativeSidecarCollector* sidecars) {
    return topdata::datasetResolveInputs{.keyToID = in->keyToID,
                                         .keyToRow = in->keyToRow,
                                         .tableStems = stems,
                                         .tablesByKey = tables,
                                         .injections = injections,
                                         .racialRules = racial,
                                         .sidecars = sidecars};
  };
  auto resolve = [&]() -> std::string {
    topdata::nativeSidecarCollector sidecars;
    auto t = topdata::resolveNativeDataset(in->dataset, inputs(&sidecars));
    if (!t) return "error: " + t.error().text();
    const bool expanded = in->dataset.Dataset.Name.find("feats") != std::string::npos;
    if (!expanded && t->rows.list().size() != in->dataset.Rows.size()) violated("topdata-resolve", "rows lost");
    return compact(t->rows);
  };
  const std::string first = resolve();
  if (resolve() != first) violated("topdata-resolve", "a second run resolves differently");
  topdata::nativeSidecarCollector sidecars;
  auto cells = topdata::resolveNativeDatasetText(in->dataset, inputs(&sidecars));
  const bool failed = first.starts_with("error: ");
  if (cells.has_value() == failed || (!cells && "error: " + cells.error().text() != first)) {
    violated("topdata-resolve", "the column-order resolution disagrees: " + first.substr(0, 200));
  }
  if (failed) return resolveErrorShape(first.substr(7));
  return "ok:" + std::to_string(std::min<size_t>(in->dataset.Rows.size(), 4));
}

std::string runResolve(std::string_view input) { return onSmallStack(runResolveOnStack, input); }

std::vector<std::string> resolveSeeds() {
  std::vector<std::string> out = chainSeeds(300);
  out.push_back(datasetSeed(
      "t", R"(["Label","Align","Mask","Packed","Ext","Ids","Dflt","Other","Name"])",
      {R"({"key":"c:a","Label":"A","Align":"LG,CE","Mask":["LG","TN"],"Packed":{"list":[1,{"range":[3,5]}]},)"
       R"("Ext":{"all_except":{"values":[2]}},"Ids":{"ids":[1,"c:b",{"id":"34"}]},"Other":{"table":"t"}})",
       R"({"key":"c:b","Label":{"ref":"c:a","field":"Label"},"Dflt":"****","Other":{"id":"c:a"},)"
       R"("Obj":{"x":{"alignments":["LG"]},"y":[{"ids":[1]}]}})",
       R"({"key":"c:c","inherit":{"ref":"c:a"},"Label":"****","Other":{"inherit":{"ref":"c:b","field":"Obj"},"z":1}})",
       R"({"Label":{"ref":"c:c","field":"Other"},"Name":{"tlk":{"text":"x"}}})",
       R"({"key":"c:d","Label":{"ref":"c:d","field":"Other"},"Other":{"ref":"c:d","field":"Label"}})",
       R"({"key":"c:e","inherit":{"from":"Label","fields":["Other"]},"Label":{"id":"c:a"}})"}));
  out.push_back(datasetSeed("spells", R"(["FeatID"])",
                            {R"({"key":"c:s","FeatID":{"spellradial":{"id":"c:s"}}})", R"({"FeatID":{"id":"c:x"}})"}));
  out.push_back(datasetSeed("feat", R"(["SUCCESSOR","MinLevelClass"])",
                            {R"({"key":"feat:weaponfocus_x","SUCCESSOR":{"key":"feat:improveddodge"},)"
                             R"("MinLevelClass":{"id":"feat:weaponfocus_x"}})"}));
  return out;
}

// The inheritance merge: {"target": object, "own": object}. Every member of
// either side is in the result ("inherit" of the own side aside), merging
// the own side again changes nothing, and an empty own side gives the
// target.
std::string runInheritOnStack(std::string_view input) {
  auto doc = topdata::parseJSONValue(input);
  if (!doc || !doc->isObject()) return "nodoc";
  const Value* target = topdata::findMember(doc->object(), "target");
  const Value* own = topdata::findMember(doc->object(), "own");
  if (target == nullptr || own == nullptr || !target->isObject() || !own->isObject()) return "noobjects";
  const Value::Object merged = topdata::mergeInheritedMaps(target->object(), own->object());
  size_t expect = target->object().size();
  for (const auto& [name, _] : own->object()) {
    if (name != "inherit" && !target->object().contains(name)) ++expect;
  }
  if (merged.size() != expect) violated("topdata-inherit", "members lost or invented");
  if (!(topdata::mergeInheritedMaps(merged, own->object()) == merged)) {
    violated("topdata-inherit", "merging the own side again changes the result");
  }
  if (!(topdata::mergeInheritedMaps(target->object(), {}) == target->object())) {
    violated("topdata-inherit", "an empty own side changes the target");
  }
  const Value v = topdata::mergeInheritedValues(*target, *own);
  if (!v.isObject()) violated("topdata-inherit", "two objects merge into something else");
  return std::string("ok:") + (v.object() == merged ? "merged:" : "replaced:") +
         std::to_string(std::min<size_t>(topdata::valueDepth(Value(merged)), 6));
}

std::string runInherit(std::string_view input) { return onSmallStack(runInheritOnStack, input); }

std::vector<std::string> inheritSeeds() {
  return {
      R"({"target":{},"own":{}})",
      R"({"target":{"x":0,"y":2,"o":{"a":1,"b":{"c":2}}},"own":{"x":1,"o":{"b":{"d":3}},"inherit":{"ref":"k:a"}}})",
      R"({"target":{"x":{"id":"k:a"},"y":"A"},"own":{"x":{"z":1},"y":"****","n":null}})",
      R"({"target":{"x":[1,2],"t":{"tlk":{"text":"a"}}},"own":{"x":[3],"t":{"ref":"k:b","field":"Name"}}})",
      R"({"target":{"inherit":{"ref":"k:c"},"a":{"b":{"c":{"d":{}}}}},"own":{"a":{"b":{"c":{"d":{"e":1}}}}}})",
  };
}

// ---- json-to-2da

// The kind word of a decoded value, as jsonio::KindWord says it.
std::string_view kindWord(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return "bool";
    case Value::Kind::Int:
    case Value::Kind::Float: return "number";
    case Value::Kind::String: return "string";
    case Value::Kind::List: return "array";
    case Value::Kind::Object: return "object";
  }
  return "value";
}

// jsonio::Member over a decoded object: the exact name, else the first
// name in byte order that equals it under case folding.
const Value* foldMember(const Value::Object& obj, std::string_view name) {
  if (const Value* v = topdata::findMember(obj, name)) return v;
  for (const auto& [key, v] : obj) {
    if (jsonio::NameFoldEqual(key, name)) return &v;
  }
  return nullptr;
}

// A text member ("default", "encoding") of the decoded document.
base::Status textPart(const Value::Object& obj, std::string_view name, std::optional<std::string>& out) {
  const Value* v = foldMember(obj, name);
  if (v == nullptr || v->isNull()) return {};
  if (!v->isString()) {
    return base::Fail(jsonio::TypeError(kindWord(*v), "string", "canonicalRows." + std::string(name)));
  }
  out = v->str();
  return {};
}

// The table part a member name gives in any letter case, or -1.
int partOf(std::string_view name) {
  static constexpr std::string_view kParts[] = {"columns", "rows", "default", "encoding"};
  for (int k = 0; k < 4; ++k) {
    if (jsonio::NameFoldEqual(name, kParts[k])) return k;
  }
  return -1;
}

// What json-to-2da refuses in the order of the text, seen in the events of
// the document: the first top-level member that repeats one before it (the
// same name, or the same table part in another case), and per row of the
// rows list the first cell or id met twice, cell number a cell would show as
// another value or cell text with a NUL byte (also inside a list or object
// cell).
struct repeatScan {
  const std::vector<std::string>& columns;
  const std::string& path;
  size_t depth = 0;
  std::vector<std::string> top;
  std::optional<base::Error> topRepeat;
  std::string rowsName;
  bool inRows = false;
  size_t elements = 0;  // of the rows list
  std::set<std::string> seen;
  std::string member;
  std::map<size_t, base::Error> rowFaults;
  // The containers open inside a cell: whether each is an object, and its
  // item read last (a list's count, an object's member name).
  struct frame {
    bool object;
    size_t items = 0;
    std::string key;
  };
  std::vector<frame> inner;

  bool isColumn(const std::string& name) const {
    return std::find(columns.begin(), columns.end(), name) != columns.end();
  }
  void value() {
    if (inRows && depth == 2) ++elements;
    if (!inner.empty() && !inner.back().object) ++inner.back().items;
  }
  void open(bool object) {
    if (cell() || !inner.empty()) inner.push_back({object});
  }
  void close() {
    // The cell's own container opened at depth 3, each one inside it a level deeper.
    if (!inner.empty() && depth == 2 + inner.size()) inner.pop_back();
  }
  void fault(base::Error e) { rowFaults.try_emplace(elements - 1, std::move(e)); }
  void BeginObject() {
    value();
    open(true);
    if (inRows && depth == 2) seen.clear();
    ++depth;
  }
  void BeginArray() {
    value();
    open(false);
    if (depth == 1 && !top.empty() && partOf(top.back()) == 1) {
      inRows = true;
      rowsName = top.back();
    }
    ++depth;
  }
  void EndObject() {
    --depth;
    close();
  }
  void EndArray() {
    if (--depth == 1) inRows = false;
    close();
  }
  void Key(std::string_view key) {
    if (!inner.empty()) inner.back().key.assign(key);
    if (depth == 1) {
      for (const std::string& e : top) {
        if (topRepeat || !(e == key || (partOf(e) >= 0 && partOf(e) == partOf(key)))) continue;
        topRepeat = base::Errorf("%s: duplicate JSON object key %q (after %q)", path, key, e);
      }
      top.emplace_back(key);
    }
    if (!inRows || depth != 3) return;
    member.assign(key);
    if ((member == "id" || isColumn(member)) && !seen.insert(member).second) {
      fault(base::Errorf("%s: row %d: duplicate JSON object key %q", path, elements - 1, member));
    }
  }
  bool cell() const { return inRows && depth == 3 && member != "id" && isColumn(member); }
  std::string at() const {
    std::string out = base::Sprintf("%s[%d].%s", rowsName, elements - 1, member);
    for (const frame& f : inner) out += f.object ? "." + f.key : base::Sprintf("[%d]", f.items - 1);
    return out;
  }
  void String(std::string_view s) {
    value();
    if (!(cell() || !inner.empty()) || !base::HasNUL(s)) return;
    fault(base::Errorf("%s: %w", path, topdata::nulIn2DACellError(at(), s)));
  }
  void Bool(bool) { value(); }
  void Null() { value(); }
  void Number(std::string_view lit) {
    value();
    const double d = jsonio::NumberValue(lit);
    if (!(cell() || !inner.empty()) || !std::isfinite(d)) return;
    const base::NumberLoss loss = base::JudgeNumberText(lit, d);
    // A whole number whose digits a float changes is the decoding's refusal.
    if (loss == base::NumberLoss::None || loss == base::NumberLoss::WholeDigits) return;
    fault(base::Errorf("%s: %w", path, base::NumberLossError(at(), lit, loss)));
  }
};

// The rows of the decoded document as write2DA takes them: objects with an
// integer id of their own, holding the cells the columns name.
base::Status rowsPart(const Value* rows, const std::vector<std::string>& names, const std::string& path,
                      const std::map<size_t, base::Error>& rowFaults, topdata::table2DA& table) {
  if (rows == nullptr || rows->isNull()) return {};
  if (!rows->isList()) {
    return base::Fail(base::Errorf("%s: %w", path,
                                   jsonio::TypeError(kindWord(*rows), "[]map[string]interface {}", "canonicalRows.rows")));
  }
  std::map<int64_t, size_t> firstAt;
  std::vector<std::pair<int64_t, Value>> out;
  for (size_t i = 0; i < rows->list().size(); ++i) {
    const Value& row = rows->list()[i];
    if (!row.isObject()) return base::Fail(base::Errorf("%s: row %d must be an object", path, i));
    if (auto it = rowFaults.find(i); it != rowFaults.end()) return base::Fail(it->second);
    const Value* id = row.find("id");
    const bool whole = id != nullptr && (id->isInt() || id->isString() ||
                                         (id->isFloat() && id->number() == std::trunc(id->number())));
    auto n = whole ? topdata::asInt(*id) : base::Result<int64_t>(base::Fail("not an int"));
    if (!n) return base::Fail(base::Errorf("%s: row %d has no integer id", path, i));
    auto [at, fresh] = firstAt.try_emplace(*n, i);
    if (!fresh) return base::Fail(base::Errorf("%s: rows %d and %d share id %d", path, at->second, i, *n));
    Value::Object cells;
    for (const std::string& name : names) {
      if (const Value* v = row.find(name); v != nullptr && name != "id") cells.insert_or_assign(name, *v);
    }
    cells.insert_or_assign("id", Value(*n));
    out.emplace_back(*n, Value(std::move(cells)));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [n, row] : out) table.rows.list().push_back(std::move(row));
  return {};
}

// The table of a canonical rows document read the plain way: decoded
// whole (the syntax check first), its repeated members refused (see
// repeatScan), then its parts looked up as jsonio's Member looks them up.
base::Result<topdata::table2DA> decodedTable(std::string_view input, const std::string& path) {
  // Every refusal of the document names the input first.
  const auto named = [&](const base::Error& err) { return base::Errorf("%s: %w", path, err); };
  if (auto st = jsonio::Check(input); !st) return base::Fail(named(jsonio::WithSyntaxPlace(input, st.error())));
  auto doc = topdata::parseTopdataJSON(input);
  if (!doc) return base::Fail(named(doc.error()));
  topdata::table2DA table{Value::List{}, Value::List{}};
  if (doc->isNull()) return table;
  if (!doc->isObject()) return base::Fail(named(jsonio::TypeError(kindWord(*doc), "topdata.canonicalRows")));
  const Value::Object& obj = doc->object();
  std::vector<std::string> names;
  repeatScan scan{names, path};
  if (!jsonio::ReadEvents(input, scan, yamlio::kMaxNestingDepth)) violated("json-2da", "a decoded document fails");
  if (scan.topRepeat) return base::Fail(*scan.topRepeat);
  if (const Value* columns = foldMember(obj, "columns"); columns != nullptr && !columns->isNull()) {
    if (!columns->isList()) {
      return base::Fail(named(jsonio::TypeError(kindWord(*columns), "[]string", "canonicalRows.columns")));
    }
    for (const Value& c : columns->list()) {
      if (!c.isNull() && !c.isString()) {
        return base::Fail(named(jsonio::TypeError(kindWord(c), "string", "canonicalRows.columns")));
      }
      names.push_back(c.isString() ? c.str() : std::string());
      table.columns.list().emplace_back(names.back());
    }
    std::string member;  // as written
    for (const auto& [key, v] : obj) {
      if (&v == columns) member = std::string(std::string_view(key));
    }
    // The game reads a name only up to a NUL byte.
    for (size_t k = 0; k < names.size(); ++k) {
      if (!base::HasNUL(names[k])) continue;
      return base::Fail(
          base::Errorf("%s: %w", path, topdata::nulIn2DAColumnError(base::Sprintf("%s[%d]", member, k), names[k])));
    }
    // A name repeated in any letter case names one column to the game; an
    // empty one write2DA refuses as empty.
    const bool anyEmpty = std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.empty(); });
    for (size_t k = 0; k < names.size() && !anyEmpty; ++k) {
      for (size_t j = 0; j < k; ++j) {
        if (!base::EqualFold(names[j], names[k])) continue;
        return base::Fail(base::Errorf(
            "%s: %s[%d]: repeated 2DA column %q (%s[%d] is %q; letter case does not tell columns apart)", path,
            member, k, names[k], member, j, names[j]));
      }
    }
  }
  if (auto st = textPart(obj, "default", table.defaultValue); !st) return base::Fail(named(st.error()));
  std::optional<std::string> encoding;
  if (auto st = textPart(obj, "encoding", encoding); !st) return base::Fail(named(st.error()));
  if (encoding && !base::EqualFold(*encoding, "windows-1252")) {
    return base::Fail(named(base::Errorf("unknown text encoding %q", *encoding)));
  }
  table.windows1252 = encoding.has_value();
  // The rows scanned again, now with the columns.
  repeatScan rowScan{names, path};
  (void)jsonio::ReadEvents(input, rowScan, yamlio::kMaxNestingDepth);
  if (auto st = rowsPart(foldMember(obj, "rows"), names, path, rowScan.rowFaults, table); !st) {
    return base::Fail(st.error());
  }
  return table;
}

// What a conversion left: the file's bytes, or "error: " and the message
// with the output path written OUT.
std::string convertedOutcome(const base::Status& st, const std::string& out) {
  if (st) return base::ReadFile(out).value_or("<unreadable>");
  std::string text = st.error().text();
  for (size_t at; (at = text.find(out)) != std::string::npos;) text.replace(at, out.size(), "OUT");
  return "error: " + text;
}

// The place in the input of the column name or default value that
// write2DA refused with `refusal` ("columns[1]", "Default"), which
// json-to-2da names there; none for any other refusal.
std::optional<std::string> headRefusalPlace(std::string_view input, const topdata::table2DA& table,
                                            const base::Error& refusal) {
  auto doc = topdata::parseTopdataJSON(input);
  if (!doc || !doc->isObject()) return std::nullopt;
  const auto nameOf = [&](std::string_view part) {
    const Value* v = foldMember(doc->object(), part);
    for (const auto& [key, e] : doc->object()) {
      if (&e == v) return std::string(std::string_view(key));
    }
    return std::string();
  };
  const Value::List& names = table.columns.list();
  for (size_t k = 0; k < names.size(); ++k) {
    auto refused = topdata::refused2DAColumnName(names[k].str());
    if (!refused) continue;
    if (refused->text() != refusal.text()) return std::nullopt;
    return base::Sprintf("%s[%d]", nameOf("columns"), k);
  }
  if (!table.defaultValue) return std::nullopt;
  auto refused = topdata::refused2DADefault(*table.defaultValue);
  if (!refused || refused->text() != refusal.text()) return std::nullopt;
  return nameOf("default");
}

// json-to-2da: whole and in pieces as small as a row, it gives the bytes
// (or the message) that write2DA gives for the table of the document
// decoded whole.
std::string runJSONTo2DAOnStack(std::string_view input) {
  static const std::string dir = [] {
    char d[] = "/tmp/fuzz-json-2da-XXXXXX";
    if (::mkdtemp(d) == nullptr) violated("json-2da", "no scratch directory");
    return std::string(d);
  }();
  const std::string in = dir + "/in.json", out = dir + "/out.2da", plain = dir + "/plain.2da";
  if (!base::WriteFile(in, input, 0644)) violated("json-2da", "cannot write the scratch file");
  std::string want;
  if (auto table = decodedTable(input, in); !table) {
    want = "error: " + table.error().text();
  } else {
    auto st = topdata::write2DA(*table, plain, /*dense=*/false, /*denseMax=*/-1);
    want = st ? base::ReadFile(plain).value_or("<unreadable>") : "error: OUT: " + st.error().text();
    if (!st) {
      if (auto at = headRefusalPlace(input, *table, st.error())) want = "error: " + in + ": " + *at + ": " + st.error().text();
    }
  }
  for (size_t chunk : {topdata::kConvertChunkBytes, size_t{1} + input.size() % 64}) {
    const std::string got = convertedOutcome(topdata::convertJSONTo2DA(in, out, chunk), out);
    if (got != want) violated("json-2da", "the streaming reader differs from the decoded table: " + got + " / " + want);
  }
  if (want.starts_with("error: ")) return errorShape(want.substr(7));
  return "ok:" + std::to_string(std::count(want.begin(), want.end(), '\n'));
}

std::string runJSONTo2DA(std::string_view input) { return onSmallStack(runJSONTo2DAOnStack, input); }

std::vector<std::string> json2DASeeds() {
  return {
      "null",
      R"({"columns":["LABEL","Name","id"],"default":"****","rows":[{"id":2,"LABEL":"a b","Name":1.5},{"id":"1","Name":[1,true,null]}]})",
      R"({"Rows":[{"id":0,"A":"caf\u00e9 <c\u00ff\u0000\u0000>","A":"x"}],"ENCODING":"windows-1252","columns":["A","A"],"Columns":["B"]})",
      "{\"columns\": [\"A\"], \"rows\": [\n{\"id\": 3, \"A\": \"\\\"\"},\n{\"id\": 1, \"x\": {\"y\": [1e300]}},\n{\"id\": 3}\n]}",
      R"({"columns":["A"],"encoding":"Windows-1252","rows":[{"id":1,"A":"\u6f22"},{"id":0,"A":"\t"}],"default":"\u20ac"})",
      R"({"x":1e999,"columns":["A","B"],"rows":[{"id":1e999,"A":[1e999],"A":[2,{}],"id":0,"B":-1e999}],"x":0})",
      "{\"rows\": [\n{\"id\": 1, \"A\": 1.5e300, \"Lable\": 1},\n{\"id\": 0, \"A\": -9.2e18, \"B\": 1, \"B\": 2}\n],"
      " \"columns\": [\"A\", \"B\"], \"Rows\": []}",
      R"({"rows":[{"id":0,"LABEL":1}],"Columns":["LABEL","Name","\u00c9t\u00e9","label"]})",
      R"({"columns":["A","B",""],"rows":[{"id":1,"A":"o\u0000ne","x":"\u0000","B":9223372036854775807},{"id":0,"B":-9.2233720368547758081e18}]})",
  };
}

}  // namespace

const std::vector<Target>& Targets() {
  static const std::vector<Target> targets = {
      {"gff-binary", gffBinarySeeds, runGffBinary, false},
      {"gff-json", gffJsonSeeds, runGffJson, true},
      {"erf-index", erfSeeds, runErfIndex, false},
      {"topdata-json", topdataJSONSeeds, runTopdataJSON, true},
      {"topdata-resolve", resolveSeeds, runResolve, true},
      {"topdata-inherit", inheritSeeds, runInherit, true},
      {"json-2da", json2DASeeds, runJSONTo2DA, true},
  };
  return targets;
}

}  // namespace kilncraft::fuzz
