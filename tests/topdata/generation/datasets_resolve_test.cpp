/*
 * Checks that resolving a list of datasets side by side gives the same result, character for
 * character, as resolving them one after the other. `Datasets` builds the rows and the key maps in
 * memory; each test runs them both ways and turns tables, strings and errors into text that can be
 * compared. The serial run is the yardstick, and its error is also held against the text in the
 * case, so two runs that go wrong alike are noticed. The first test shares a TLK compiler and a
 * sidecar collector among the datasets of a run, which makes the order of registration matter. The
 * second leaves both out and takes each table through a callback.
 */
#include "topdata/generation/generation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/kit.hpp"
#include "../core/data_fixture.hpp"
#include "topdata/core/text_fields.hpp"
#include "topdata/core/tlk_compiler.hpp"

namespace kilncraft::topdata {
namespace {

using testing::JSON;
using testing::Obj;

// Datasets of one build in memory: "name|columns|rows" with the rows as
// JSON objects ("id" made an integer). The TLK state of the build starts
// with two keys that have an index.
struct Datasets {
  // `keyToRow` points at the rows held in here, so the list must not change once the constructor
  // is done, and a copied `Datasets` would still point into the original.
  std::vector<nativeCollectedDataset> list;
  lockData keyToID;
  keyRowMap keyToRow;
  // This map and the three members after it stay empty; they are there because the resolve inputs
  // take them.
  std::map<std::string, std::string> tableStems;
  std::map<std::string, resolvedTable> tablesByKey;
  project::TopDataClassFeatInjectionConfig injections;
  std::vector<project::TopDataClassFeatGlobalRule> racialRules;

  // Works in two passes: first all rows are stored, then the maps are filled from them.
  explicit Datasets(const std::vector<std::pair<std::string, std::vector<std::string>>>& tables) {
    for (const auto& [name, rows] : tables) {
      nativeCollectedDataset& d = list.emplace_back();
      d.Dataset.Name = name;
      d.Dataset.OutputName = name + ".2da";
      d.Dataset.Spec = specForDataset(name);
      d.Columns = {"Label", "Name", "Other"};
      for (const auto& r : rows) {
        Value::Object row = Obj(r);
        // The id is read as a general JSON number and stored back as an integer, because the map
        // below reads it with integer().
        row["id"] = Value(static_cast<int64_t>(row.at("id").number()));
        d.Rows.push_back(std::move(row));
      }
      // Just this dataset gets a value encoding, so its {"list":[1,2]} takes the encoded path. The
      // encoding is filed under the lower-case "other" although the column is "Other".
      if (name == "hexes") {
        d.Dataset.ValueEncodings["other"] = {"hexes", "Other", "external_hex_list", 0, 255, 2};
      }
    }
    // Pushing a row can move the rows before it, so their addresses may be taken only when all of
    // them are in place.
    for (const auto& d : list) {
      for (const auto& r : d.Rows) {
        // A row without a key stays out of both maps and no "ref" can reach it, though it is still
        // resolved and written.
        if (const Value* key = findMember(r, "key")) {
          keyToID[key->str()] = r.at("id").integer();
          keyToRow[key->str()] = &r;
        }
      }
    }
  }

  // Every table's text, the TLK strings with their references, the sidecar
  // tables; or the error.
  std::string outcome(bool sideBySide) const {
    // Each call has its own folder and compiler. With a shared one, the strings registered by the
    // serial run would already be known to the side by side run, and the comparison would prove
    // nothing.
    testkit::TempDir dir;
    // The state must be on disk before the compiler is created from this folder. Its indexes 7 and
    // 3 make a run mix keys that keep their index with keys that need a new one.
    dir.Write(".tlk_state.json",
                   R"({"version":1,"language":"en","entries":{"old:kept.name":{"id":7},"a:1.name":{"id":3}}})");
    auto tlk = newTLKCompiler(dir.path());
    if (!tlk) return "compiler: " + tlk.error().text();
    std::map<std::string, std::string> outputs;
    for (const auto& d : list) outputs.emplace(d.Dataset.OutputName, d.Dataset.Name);
    nativeSidecarCollector sidecars = newNativeSidecarCollector(outputs);
    // The inputs hold plain pointers to the compiler and the collector, so both have to outlive
    // every resolve call below.
    const datasetResolveInputs in{.keyToID = keyToID,
                                  .keyToRow = keyToRow,
                                  .tableStems = tableStems,
                                  .tablesByKey = tablesByKey,
                                  .tlk = &*tlk,
                                  .injections = injections,
                                  .racialRules = racialRules,
                                  .sidecars = &sidecars};
    std::vector<pending2DA> tables;
    std::string out;
    if (sideBySide) {
      // The callback logs each dataset by name, so the comparison also covers which datasets were
      // begun and in what order. It appends to `out` without a lock and therefore needs its calls
      // to come one at a time.
      auto all = resolveNativeDatasetsText(list, in, *tlk, 4, [&](size_t i) { out += "before " + list[i].Dataset.Name + "\n"; });
      if (!all) return out + "error: " + all.error().text();
      tables = std::move(*all);
    } else {
      for (const auto& d : list) {
        // Logged before the resolve, so a failing dataset's name is the last one in front of its
        // error.
        out += "before " + d.Dataset.Name + "\n";
        auto t = resolveNativeDatasetText(d, in);
        // On an error the text ends here: it has the log and the message, but no tables, strings
        // or sidecar rows.
        if (!t) return out + "error: " + t.error().text();
        tables.push_back(std::move(*t));
      }
    }
    // Tables are written after all datasets are resolved, in list order for both ways.
    for (size_t i = 0; i < tables.size(); ++i) {
      const std::string path = dir(list[i].Dataset.OutputName);
      if (auto st = tables[i].write(path, -1); !st) return out + "write: " + st.error().text();
      out += testkit::Slurp(path);
    }
    for (const auto& [key, content] : tlk->active()) {
      // The reference is dereferenced unchecked, which requires each active key to have one.
      // Printing it exposes a new key that took its index out of turn.
      out += key + " " + std::to_string(*tlk->knownStrref(key)) + " " + content.Text + "\n";
    }
    for (const auto& [name, rows] : sidecars.tables()) {
      out += name + " " + JSON(Value(Value::List(rows.begin(), rows.end()))) + "\n";
    }
    return out;
  }
};

// A case of the tables below: datasets by name with their rows (JSON), and
// the error expected ("" for none).
struct resolveCase {
  std::string name;
  std::vector<std::pair<std::string, std::vector<std::string>>> tables;
  std::string wantError;
};

// Side by side, the datasets resolve to what they resolve to one after the
// other: the same tables with the same string references (new keys take
// their indexes in first-use order across the datasets), TLK strings,
// sidecar rows and first error.
TEST(DatasetsResolveTest, SideBySideMatchesOneAfterTheOther) {
  // In the first case a:1 refers to b:0 in a later dataset while b:0 refers back to a:0, so
  // neither order of datasets has all strings ready. Dataset c also registers a:0.Name with the
  // same text, which is no conflict. The next two cases differ in order alone: "shared" without
  // text works in b once a has given the text, and fails in a when only b gives it.
  const std::vector<resolveCase> cases = {
      {"new and known keys, references to other datasets' strings, strings inside lists",
       {{"a",
         {R"({"id":0,"key":"a:0","Label":"x","Name":{"tlk":{"text":"A zero"}}})",
          R"({"id":1,"key":"a:1","Name":{"tlk":{"text":"A one"}},"Other":{"ref":"b:0","field":"Name"}})",
          // a row that reaches an id past a gap: null rows before it
          R"({"id":4,"key":"a:4","Name":{"tlk":{"key":"old:kept.name","text":"Kept"}},"Other":{"tlk":{"text":"late"}}})"}},
        {"b",
         {R"({"id":0,"key":"b:0","Name":{"tlk":{"text":"B zero"}},"Other":{"ref":"a:0","field":"Name"}})",
          R"({"id":2,"key":"b:2","Label":"y","Other":[{"tlk":{"key":"b:list","text":"in a list"}},3]})"}},
        {"c",
         {R"({"id":0,"Label":"plain","Other":{"tlk":{"key":"a:0.Name","text":"A zero"}}})",
          R"({"id":1,"Name":{"tlk":{"text":"keyless"}},"Other":{"ref":"a:4","field":"Other"}})"}},
        {"hexes", {R"({"id":0,"key":"hexes:0","Name":{"tlk":{"text":"H"}},"Other":{"list":[1,2]}})"}}},
       ""},
      {"a key-only reference to a string an earlier dataset registered",
       {{"a", {R"({"id":0,"key":"a:0","Name":{"tlk":{"key":"shared","text":"S"}}})"}},
        {"b", {R"({"id":0,"key":"b:0","Name":{"tlk":{"key":"shared"}}})"}}},
       ""},
      {"a key-only reference to a string only a later dataset registers",
       {{"a", {R"({"id":0,"key":"a:0","Name":{"tlk":{"key":"shared"}}})"}},
        {"b", {R"({"id":0,"key":"b:0","Name":{"tlk":{"key":"shared","text":"S"}}})"}}},
       "dataset a: unknown TLK reference: shared (inline TLK text is required for native builds)"},
      {"one key with two texts in two datasets: the later dataset fails",
       {{"a", {R"({"id":0,"key":"a:0","Name":{"tlk":{"key":"k","text":"one"}}})"}},
        {"b", {R"({"id":0,"key":"b:0","Label":"z","Name":{"tlk":{"key":"k","text":"two"}}})"}},
        {"c", {R"({"id":0,"key":"c:0","Other":{"ref":"c:nowhere","field":"Name"}})"}}},
       "dataset b: conflicting TLK content for key \"k\""},
      {"the first failing dataset's error, though a later one fails too",
       {{"a", {R"({"id":0,"key":"a:0","Name":{"tlk":{"text":"fine"}}})"}},
        {"b", {R"({"id":0,"key":"b:0","Other":{"ref":"b:nowhere","field":"Name"}})"}},
        {"c", {R"({"id":0,"key":"c:0","Name":{"tlk":{"key":"a:0.Name","text":"other"}}})"}}},
       "dataset b: unknown row reference: b:nowhere"},
  };
  for (const resolveCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Datasets d(c.tables);
    // The serial run comes first and serves as the expected value for the other.
    const std::string serial = d.outcome(false);
    EXPECT_EQ(d.outcome(true), serial);
    const size_t at = serial.find("error: ");
    // The 7 is the length of "error: ". The message runs to the end of the text, so the rest can
    // be compared whole; a run without an error counts as "".
    EXPECT_EQ(at == std::string::npos ? "" : serial.substr(at + 7), c.wantError);
  }
}

// Without a TLK compiler or sidecar collector (the generated 2DA groups),
// the tables taken in dataset order are those of resolving and taking them
// one after the other, up to the first failing dataset, whose error ends it.
TEST(DatasetsResolveTest, InOrderWithoutCompilerTakesWhatOneAfterTheOtherTakes) {
  // The last case gives just the start of its error, "dataset b: ", so the check below compares
  // beginnings and not whole messages.
  const std::vector<resolveCase> cases = {
      {"references across datasets",
       {{"a", {R"({"id":0,"key":"a:0","Label":"x"})", R"({"id":3,"key":"a:3","Other":{"ref":"b:1","field":"Label"}})"}},
        {"b", {R"({"id":1,"key":"b:1","Label":"y","Other":{"ref":"a:0","field":"Label"}})"}}},
       ""},
      {"the first failing dataset's error; the tables before it taken",
       {{"a", {R"({"id":0,"key":"a:0","Label":"x"})"}},
        {"b", {R"({"id":0,"key":"b:0","Other":{"ref":"b:nowhere","field":"Name"}})"}},
        {"c", {R"({"id":0,"key":"c:0","Other":{"ref":"c:nowhere","field":"Name"}})"}}},
       "dataset b: unknown row reference: b:nowhere"},
      {"a string for the TLK, with no compiler to take it",
       {{"a", {R"({"id":0,"key":"a:0","Label":"x"})"}}, {"b", {R"({"id":0,"Other":[{"tlk":{"text":"t"}}]})"}}},
       "dataset b: "},
  };
  for (const resolveCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Datasets d(c.tables);
    // `tlk` and `sidecars` are left out here, which is what makes the {"tlk":{"text":"t"}} value
    // an error.
    const datasetResolveInputs in{.keyToID = d.keyToID,
                                  .keyToRow = d.keyToRow,
                                  .tableStems = d.tableStems,
                                  .tablesByKey = d.tablesByKey,
                                  .injections = d.injections,
                                  .racialRules = d.racialRules};
    testkit::TempDir dir;
    // Both ways turn a table into text through this one function. They write to the same path, so
    // the table is read back at once, before the other run replaces it.
    const auto text = [&](size_t i, pending2DA& table) {
      const std::string path = dir(d.list[i].Dataset.OutputName);
      auto st = table.write(path, -1);
      return d.list[i].Dataset.Name + (st ? "\n" + testkit::Slurp(path) : " write: " + st.error().text());
    };
    std::string serial;
    for (size_t i = 0; i < d.list.size(); ++i) {
      auto t = resolveNativeDatasetText(d.list[i], in);
      if (!t) {
        serial += "error: " + t.error().text();
        // Stops at the first failure but keeps the text of the tables before it, unlike the first
        // test, where an error leaves the tables out.
        break;
      }
      serial += text(i, *t);
    }
    std::string inOrder;
    // The callback receives each table by value and appends its text right away, so tables
    // delivered out of order, or after the failing dataset, would show up as a difference.
    auto st = resolveNativeDatasetsTextInOrder(d.list, in, 4, [&](size_t i, pending2DA t) { inOrder += text(i, t); });
    if (!st) inOrder += "error: " + st.error().text();
    EXPECT_EQ(inOrder, serial);
    const size_t at = serial.find("error: ");
    EXPECT_TRUE((at == std::string::npos ? "" : serial.substr(at + 7)).starts_with(c.wantError)) << serial;
    // Every text starts with "", so the check above passes for any error when none is expected.
    // This one demands that an error occurs exactly when the case names one.
    EXPECT_EQ(at == std::string::npos, c.wantError.empty()) << serial;
  }
}

}  // namespace
}  // namespace kilncraft::topdata
