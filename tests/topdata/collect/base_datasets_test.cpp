/*
 * Collects small dataset trees and checks the rows, the lock and the errors that come out. A
 * collection joins the base rows with module entries and overrides, gives new keys an id from the
 * lock or a free row, and then prunes the lock against the rows and the keys mentioned elsewhere
 * in the data tree. SpellsTree writes the files, and its Collect() runs discovery again on each
 * call, so base.json must be readable at that moment; tests that break files take the dataset's
 * description beforehand. Lock changes are read from the returned dataset. Where collections share
 * a cache, they share the outcome of its first scan, including an error.
 */
#include "topdata/collect/internal/base_datasets.hpp"

#include <gtest/gtest.h>

#include "base_datasets_fixture.hpp"
#include "topdata/collect/dataset_collection.hpp"
#include "topdata/collect/registries.hpp"
#include "topdata/core/row_ids.hpp"

namespace kilncraft::topdata {
namespace {

using testing::BaseRows;
using testing::JSON;
using testing::Obj;
using testing::RowByID;
using testing::RowByKey;
using testing::RowJSON;
using testing::SpellsTree;

// Members for a BaseRows row that has a key: 7 gives key spells:r7 and label r7. The id is left
// out because BaseRows writes it. Rows made without this function have no key.
std::string Keyed(int i) { return "\"key\": \"spells:r" + std::to_string(i) + "\", \"Label\": \"r" + std::to_string(i) + "\""; }

// The unknown kind fails on a description with no paths, so the kind alone decides. The other two
// descriptions come from discovery, which finds both the directory with a base.json and the single
// file plain.json, and the same call collects either.
TEST(CollectNativeDatasetTest, DispatchesOnKind) {
  nativeDataset d;
  d.Kind = "x";
  auto got = collectNativeDataset(d);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "unsupported native dataset kind \"x\"");

  SpellsTree t(BaseRows(2));
  t.Put("plain.json", R"({"columns": ["A"], "rows": [{"A": 1}]})");
  auto base = collectNativeDataset(t.Dataset());
  ASSERT_TRUE(base) << base.error().text();
  EXPECT_EQ(base->Rows.size(), 2u);
  auto plain = collectNativeDataset(t.Dataset("", 0, "plain"));
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(plain->Rows.size(), 1u);
}

TEST(CollectBaseDatasetTest, DenseRowMaxAndBadRows) {
  struct Case {
    const char* rows;
    // The id of the last row in file order, not the largest: ids 9 and 4 give 4. Without rows it
    // is -1.
    int64_t want;
  } cases[] = {
      {"[]", -1},
      {R"([{"id": 0}, {"id": 1}, {"id": 7}])", 7},
      {R"([{"id": 9}, {"id": 4}])", 4},
  };
  for (const auto& c : cases) {
    SpellsTree t(std::string(R"({"columns": ["Label"], "rows": )") + c.rows + "}");
    auto got = t.Collect();
    ASSERT_TRUE(got) << c.rows << ": " << got.error().text();
    EXPECT_EQ(got->DenseRowMax, c.want) << c.rows;
  }

  // Rows without an id are accepted, so the number 5 is the first fault. The message counts from
  // 0, which makes it row 3.
  SpellsTree t(R"({"columns": ["Label"], "rows": [{}, {}, {}, 5, {}]})");
  auto got = t.Collect();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "dataset spells: row 3 must be an object");
  // An absent "rows" is an error, whereas the empty array above is a valid base without rows.
  SpellsTree noRows(R"({"columns": ["Label"]})");
  got = noRows.Collect();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "dataset spells: rows must be an array");
}

// Without a row-generation mode new rows go after the base. The base fills ids 0 to 99, so the
// locked id 50 is taken from spells:x and the key gets 100, the first id behind it. That counts as
// one entry pruned and one added.
TEST(CollectBaseDatasetTest, AfterBaseModePrunesLockIdsInsideTheBase) {
  SpellsTree t(BaseRows(100));
  t.Lock(R"({"spells:x": 50})");
  t.Module("a.json", R"({"entries": {"spells:x": {"Label": "X"}}})");
  auto got = t.Collect();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->LockPruned, 1);
  EXPECT_EQ(got->LockAdded, 1);
  EXPECT_TRUE(got->LockModified);
  EXPECT_EQ(got->LockData, (lockData{{"spells:x", 100}}));
  // School was not given by the entry and is filled with "****", the null value of a column.
  EXPECT_EQ(RowJSON(RowByKey(*got, "spells:x")), R"({"Label":"X","School":"****","id":100,"key":"spells:x"})");
  EXPECT_EQ(got->Rows.size(), 101u);

  // An override stating that id for the key pins the lock entry.
  SpellsTree pinned(BaseRows(100));
  pinned.Lock(R"({"spells:x": 50})");
  // The id and the key together tie spells:x to base row 50. The row keeps its label r50 and gains
  // the key, and the lock entry survives although it lies inside the base.
  pinned.Module("a.json", R"({"overrides": [{"id": 50, "key": "spells:x"}]})");
  got = pinned.Collect();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->LockPruned, 0);
  EXPECT_EQ(got->LockData, (lockData{{"spells:x", 50}}));
  EXPECT_EQ(RowJSON(RowByID(*got, 50)), R"({"Label":"r50","School":"****","id":50,"key":"spells:x"})");
}

// In this mode new keys first fill the base's null rows from the minimum row on, and go behind the
// base when those run out. The four new keys meet three null rows, so n1 to n3 get 150 to 152 and
// n4 gets 200.
TEST(CollectBaseDatasetTest, NullRowModeReusesNullRows) {
  SpellsTree t(BaseRows(200, [](int i) -> std::string {
    // Both forms of an empty cell appear, "****" and a blank; a row holding nothing else counts as
    // null and may be reused. Row 7 carries a key, so the lock's 250 for it has to give way to 7.
    if (i >= 150 && i <= 152) return R"("Label": "****", "School": " ")";
    if (i == 7) return Keyed(7);
    return "";
  }));
  t.Lock(R"({"spells:low": 5, "spells:high": 300, "spells:r7": 250, "spells:pinned": 20, "spells:mid": 300})");
  t.Module("a.json", R"({"entries": {"spells:n1": {}, "spells:n2": {}, "spells:n3": {}, "spells:n4": {}},
                         "overrides": [{"id": 20, "key": "spells:pinned"}]})");
  t.Module("b.json", R"({"overrides": [{"id": 300, "key": "spells:mid", "Label": "M"}]})");
  auto got = t.Collect("first_null_row", 100);
  ASSERT_TRUE(got) << got.error().text();
  // spells:low and spells:high go first; spells:r7 is a base row's key and
  // spells:pinned and spells:mid are pinned by module ids.
  EXPECT_EQ(got->LockData, (lockData{{"spells:mid", 300},
                                     {"spells:n1", 150},
                                     {"spells:n2", 151},
                                     {"spells:n3", 152},
                                     {"spells:n4", 200},
                                     {"spells:pinned", 20},
                                     {"spells:r7", 7}}));
  EXPECT_EQ(got->LockPruned, 2);
  EXPECT_EQ(got->LockAdded, 4);
  // 200 base rows less the three null rows that were replaced leave 197; the four entries and the
  // override's new row 300 are added.
  EXPECT_EQ(got->Rows.size(), 197u + 4 + 1);
  // A row that an override creates holds just what the override states, so School is absent here.
  // Base row 20 below shows the filled "****" instead.
  EXPECT_EQ(RowJSON(RowByID(*got, 300)), R"({"Label":"M","id":300,"key":"spells:mid"})");
  EXPECT_EQ(RowJSON(RowByID(*got, 20)), R"({"Label":"r20","School":"****","id":20,"key":"spells:pinned"})");
  // Rows come back sorted by id.
  for (size_t i = 1; i < got->Rows.size(); ++i) {
    EXPECT_LT(got->Rows[i - 1].at("id").integer(), got->Rows[i].at("id").integer());
  }

  // With the minimum row above the base, only ids below it are candidates.
  SpellsTree above(BaseRows(10));
  // The base ends at 9 and the minimum row is 100. Id 3 lies below the minimum and goes, while 150
  // and 500 stay although no row has them.
  above.Lock(R"({"spells:a": 3, "spells:b": 150, "spells:c": 500})");
  // Mentions the three keys so that the final pruning would keep them. The loss of spells:a is
  // then due to its id alone.
  above.Put("refs.json", R"({"r": ["spells:a", "spells:b", "spells:c"]})");
  got = above.Collect("first_null_row", 100);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->LockData, (lockData{{"spells:b", 150}, {"spells:c", 500}}));
}

TEST(CollectBaseDatasetTest, EmptyBaseAllocatesFromZero) {
  struct Case {
    const char* lock;
    const char* module;
    // The id spells:a must receive: the lowest one that neither the lock nor an explicit module id
    // holds.
    int64_t want;
  } cases[] = {
      {"{}", R"({"entries": {"spells:a": {}}})", 0},
      {R"({"spells:held": 0})", R"({"entries": {"spells:a": {}}})", 1},
      // An explicit id of another module key is skipped too.
      {"{}", R"({"entries": {"spells:a": {}}, "overrides": [{"id": 0, "key": "spells:z", "Label": "Z"}]})", 1},
  };
  for (const auto& c : cases) {
    SpellsTree t;
    t.Lock(c.lock);
    // The mention keeps spells:held in use, so the second case is about passing over an id that is
    // taken and not about one whose entry is to be dropped.
    t.Put("refs.json", R"({"r": "spells:held"})");
    t.Module("m.json", c.module);
    auto got = t.Collect();
    ASSERT_TRUE(got) << c.module << ": " << got.error().text();
    EXPECT_EQ(got->LockData.at("spells:a"), c.want) << c.module;
  }
}

// The base file decides the id of its own keys. Row 2 holds spells:moved, so the lock's 9 becomes
// 2; the three keys the lock lacked are added, and the correction is not counted with them.
TEST(CollectBaseDatasetTest, BaseKeysSyncWithTheLock) {
  SpellsTree t(BaseRows(4, [](int i) -> std::string {
    if (i == 2) return R"("key": "spells:moved")";
    return Keyed(i);
  }));
  t.Lock(R"({"spells:moved": 9})");
  auto got = t.Collect();
  ASSERT_TRUE(got) << got.error().text();
  // A key locked elsewhere is corrected by the final pruning.
  EXPECT_EQ(got->LockData, (lockData{{"spells:moved", 2}, {"spells:r0", 0}, {"spells:r1", 1}, {"spells:r3", 3}}));
  EXPECT_EQ(got->LockAdded, 3);

  // A key two base rows carry would ship both rows: refused.
  SpellsTree dup(BaseRows(4, [](int i) -> std::string {
    if (i == 1 || i == 3) return R"("key": "spells:dup")";
    return Keyed(i);
  }));
  auto refused = dup.Collect();
  ASSERT_FALSE(refused);
  // The later row is named first and the one that declared the key before it second, both counted
  // from 0.
  EXPECT_EQ(refused.error().text(), "dataset spells: " + dup.Dataset().BasePath +
                                        ": row 3 repeats key \"spells:dup\" already declared by row 1");
}

TEST(CollectBaseDatasetTest, ModuleEntries) {
  SpellsTree t(BaseRows(3, Keyed));
  // spells:x is new and gets id 3, the first behind the base. spells:r1 is a base key, so its
  // entry patches row 1; the id 40 and the other key it states are not taken over.
  t.Module("a.json", R"({"entries": {"spells:x": {"label": "first", "School": "A"},
                                       "spells:r1": {"id": 40, "key": "spells:other", "label": "patched"}}})");
  // Read after a.json, it adds to the same entry field by field: School becomes "B" while the
  // label of a.json stays. It also appends a column to the dataset, which base rows then carry as
  // "****".
  t.Module("sub/b.json", R"({"columns": ["Range"], "entries": {"spells:x": {"School": "B", "meta": {"wiki": {"status": "done"}}}}})");
  // The source name is matched without regard to blanks and letter case. The default reaches rows
  // touched by an entry, the patched row 1 among them, but not the untouched row 0.
  t.Global(R"({"defaults": [{"match": {"source": " Entries "}, "values": {"Range": "entry"}}]})");
  auto got = t.Collect();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Columns, (std::vector<std::string>{"Label", "School", "Range"}));
  EXPECT_EQ(RowJSON(RowByKey(*got, "spells:x")),
            R"({"Label":"first","Range":"entry","School":"B","id":3,"key":"spells:x","meta":{"wiki":{"status":"done"}}})");
  // A patching entry keeps the row's id and key.
  EXPECT_EQ(RowJSON(RowByID(*got, 1)), R"({"Label":"patched","Range":"entry","School":"****","id":1,"key":"spells:r1"})");
  EXPECT_EQ(RowJSON(RowByID(*got, 0)), R"({"Label":"r0","Range":"****","School":"****","id":0,"key":"spells:r0"})");

  SpellsTree bad(BaseRows(3, Keyed));
  // An entry field that names no column is refused and not dropped silently. "inherit" gets no
  // special treatment here.
  bad.Module("a.json", R"({"entries": {"spells:r1": {"inherit": {"from": "Label"}}}})");
  auto err = bad.Collect();
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().text(), "dataset spells: entry field \"inherit\" is not a known column");
}

TEST(CollectBaseDatasetTest, PatchFieldsApplyInCanonicalOrder) {
  // Of two spellings of one column the first in byte order wins, as in a
  // row the entry creates.
  SpellsTree t(BaseRows(1, Keyed));
  // Upper-case letters come before lower-case ones in byte order, so "LABEL" is first and "upper"
  // wins although it is written second. The patched and the created row must agree on this.
  t.Module("a.json", R"({"entries": {"spells:r0": {"label": "lower", "LABEL": "upper"},
                                       "spells:new": {"label": "lower", "LABEL": "upper"}}})");
  auto got = t.Collect();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(RowByID(*got, 0)->at("Label"), Value("upper"));
  EXPECT_EQ(RowByKey(*got, "spells:new")->at("Label"), Value("upper"));
}

// Modules are checked as a whole before base rows are collected, so a module error hides a later
// row error. The cases cover wrong shapes and ids that are not numeric, in both entries and
// overrides.
TEST(CollectBaseDatasetTest, ModuleErrorsComeBeforeAnyRow) {
  struct Case {
    const char* module;
    const char* want;  // "<module>" stands for the module's path
  } cases[] = {
      {R"({"entries": []})", "dataset spells: entries in <module> must be an object"},
      {R"({"entries": {"spells:a": {"id": "x"}}})", "dataset spells: entry \"spells:a\" id x is not numeric"},
      {R"({"entries": {"spells:a": 3}})", "dataset spells: entry \"spells:a\" in <module> must be an object"},
      {R"({"overrides": null})", "dataset spells: overrides in <module> must be an array or object"},
      {R"({"overrides": [{"id": "x", "key": "spells:a"}]})", "dataset spells: override id x is not numeric"},
      {R"({"overrides": {"spells:a": 1}})", "dataset spells: override \"spells:a\" in <module> must be an object"},
  };
  for (const auto& c : cases) {
    // Row 1 would fail too, but only once rows are collected.
    SpellsTree t(R"({"columns": ["Label"], "rows": [{}, 1]})");
    std::string module = t.Module("m.json", c.module);
    auto got = t.Collect();
    ASSERT_FALSE(got) << c.module;
    std::string want = c.want;
    // 8 is the length of "<module>". Messages about an id do not name the file, so they have no
    // placeholder to replace.
    if (auto at = want.find("<module>"); at != std::string::npos) want.replace(at, 8, module);
    EXPECT_EQ(got.error().text(), want);
  }

  // Object-form overrides pass the explicit ids, then fail when applied.
  SpellsTree t(BaseRows(2));
  std::string module = t.Module("m.json", R"({"overrides": {"spells:a": {"id": 1}}})");
  auto got = t.Collect();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "dataset spells: overrides in " + module + " must be an array");
}

// The base and module files are parsed side by side before any is used;
// the error is still that of the first broken file in reading order.
TEST(CollectBaseDatasetTest, FileErrorsInReadingOrder) {
  struct Case {
    const char* name;
    const char* base;      // base.json's text
    const char* modules[3];  // modules a.json, b.json, c.json (null: none)
    // The first case breaks both the base and a.json, and the second both b.json and c.json, so
    // the answer depends on the order and not on which file fails to parse first.
    const char* want;      // the file the error names
  } cases[] = {
      {"base first", "{", {"{", nullptr, nullptr}, "base.json"},
      {"first broken module", R"({"columns": ["Label"], "rows": []})", {R"({"entries": {}})", "[1]", "{"}, "b.json"},
      {"a later module", R"({"columns": ["Label"], "rows": []})", {R"({})", R"({})", "{"}, "c.json"},
  };
  for (const auto& c : cases) {
    SpellsTree t;
    const char* names[] = {"a.json", "b.json", "c.json"};
    for (int m = 0; m < 3; ++m) {
      // A null text leaves the file out altogether, which differs from writing an empty one.
      if (c.modules[m] != nullptr) t.Module(names[m], c.modules[m]);
    }
    // Discovery reads base.json too: it breaks after.
    const nativeDataset d = t.Dataset();
    t.Put("spells/base.json", c.base);
    auto got = collectBaseDataset(d);
    ASSERT_FALSE(got) << c.name;
    const std::string text = got.error().text();
    EXPECT_NE(text.find(c.want), std::string::npos) << c.name << ": " << text;
    // The other names must be absent too; a message that listed several broken files would pass
    // the check above.
    for (const char* other : {"base.json", "a.json", "b.json", "c.json"}) {
      if (std::string_view(other) != c.want) {
        EXPECT_EQ(text.find(other), std::string::npos) << c.name << ": " << text;
      }
    }
  }
}

// A locked key that no row carries stays as long as another file of the data tree mentions it,
// which keeps its id reserved. A string value counts, and so does the name of an entry. A row's
// own "key" merely declares it and a lock file only records it, so neither counts, but a "key"
// inside expansion data does.
TEST(CollectBaseDatasetTest, ReferencedKeysKeepLockEntries) {
  struct Case {
    const char* name;
    const char* file;  // another file of the data tree, or null
    bool kept;
  } cases[] = {
      {"nothing mentions it", nullptr, false},
      {"a value", R"({"columns": ["A"], "rows": [{"A": {"id": "spells:gone"}}]})", true},
      {"an entries key", R"({"entries": {"spells:gone": {}}})", true},
      {"a row's own key", R"({"columns": ["A"], "rows": [{"key": "spells:gone"}]})", false},
      {"a key inside expansion data", R"({"x": {"value": 1, "data": [{"key": "spells:gone"}]}})", true},
      {"a lock file", R"({"spells:gone": 1})", false},
  };
  for (const auto& c : cases) {
    SpellsTree t(BaseRows(2));
    t.Lock(R"({"spells:gone": 10})");
    if (c.file) {
      // The name matters as much as the content: the same JSON is skipped in lock.json and would
      // be scanned in file.json.
      std::string name = std::string(c.name) == "a lock file" ? "other/lock.json" : "other/file.json";
      t.Put(name, c.file);
    }
    auto got = t.Collect();
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(got->LockData.contains("spells:gone"), c.kept) << c.name;
    EXPECT_EQ(got->LockPruned, c.kept ? 0 : 1) << c.name;
  }

  // A retired key leaves even when mentioned.
  SpellsTree retired(BaseRows(2, Keyed));
  retired.Put("other/file.json", R"({"r": "spells:r1"})");
  // Setting base row 1 to null retires its key. The mention in other/file.json would hold an
  // ordinary entry, but a retired key is left out of the lock and reported in RetiredKeys.
  retired.Module("m.json", R"({"overrides": [{"id": 1, "null": true}]})");
  auto got = retired.Collect();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->LockData, (lockData{{"spells:r0", 0}}));
  EXPECT_EQ(got->RetiredKeys, (std::set<std::string>{"spells:r1"}));

  // Lock.json in another letter case is an ordinary file; an array anywhere
  // fails every base collection.
  SpellsTree cased(BaseRows(2));
  cased.Lock(R"({"spells:gone": 10})");
  cased.Put("other/Lock.json", R"({"spells:gone": 1})");
  // Taken once and reused, so the collections below do not depend on discovery and the error about
  // the array comes from the scan for references.
  const nativeDataset spells = cased.Dataset();
  got = collectBaseDataset(spells);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(got->LockData.contains("spells:gone"));
  // The extension is in upper case, so the scan does not depend on the letter case of ".json".
  std::string bad = cased.Put("z/list.JSON", "[1]");
  got = collectBaseDataset(spells);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "dataset spells: collect referenced keys: " + bad + " must contain a JSON object");
}

TEST(CollectBaseDatasetTest, SharedReferencedKeyCache) {
  SpellsTree t(BaseRows(2));
  t.Put("other/base.json", R"({"columns": ["A"], "rows": []})");
  t.Lock(R"({"spells:gone": 10})");
  t.Put("other/refs.json", R"({"r": "spells:gone"})");
  // Holds one scan of the data tree for several collections. It does not notice later edits, so it
  // suits one unchanged state of the files.
  nativeReferencedKeysCache cache;
  auto got = collectBaseDataset(t.Dataset(), &cache);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(got->LockData.contains("spells:gone"));

  // The cache holds the first scan: a mention removed afterwards still
  // counts, and so does a scan error once made.
  t.Put("other/refs.json", R"({})");
  got = collectBaseDataset(t.Dataset(), &cache);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(got->LockData.contains("spells:gone"));
  // Without the cache the tree is scanned anew. The mention is gone by now, so the entry is
  // pruned.
  got = collectBaseDataset(t.Dataset());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_FALSE(got->LockData.contains("spells:gone"));

  // Both descriptions are taken while the files are readable, as the next line breaks one of them.
  const nativeDataset spells = t.Dataset(), other = t.Dataset("", 0, "other");
  std::string bad = t.Put("other/refs.json", "[]");
  nativeReferencedKeysCache failing;
  auto first = collectBaseDataset(spells, &failing);
  ASSERT_FALSE(first);
  t.Put("other/refs.json", "{}");
  // The file is repaired, yet the stored error comes back. It is reported under the name of the
  // dataset that asks now, "other", and not the one whose collection made the scan.
  auto again = collectBaseDataset(other, &failing);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "dataset other: collect referenced keys: " + bad + " must contain a JSON object");
}

// A collection given the cache returns what it returns without one, and
// its errors come in the same order.
TEST(CollectBaseDatasetTest, CachedCollectionsMatchUncached) {
  SpellsTree t(BaseRows(3, Keyed));
  // spells:gone has no row; the value in other/base.json is what keeps it. The comparison
  // therefore covers an entry that depends on the scan.
  t.Lock(R"({"spells:r0": 0, "spells:gone": 9})");
  t.Module("a.json", R"({"entries": {"spells:new": {"label": "N"}}, "overrides": [{"id": 1, "School": "V"}]})");
  t.Global(R"({"defaults": [{"values": {"School": {"format": "s_{id}"}}}]})");
  t.Put("other/base.json", R"({"columns": ["A"], "rows": [{"A": "spells:gone"}]})");
  t.Put("plain/list.json", R"({"columns": ["A"], "rows": [{"key": "p:a", "A": 1}]})");
  auto want = collectBaseDataset(t.Dataset());
  ASSERT_TRUE(want) << want.error().text();
  nativeReferencedKeysCache cache;
  // "other" comes first, so the cache has already been used for another dataset when spells is
  // collected.
  for (const char* name : {"other", "spells", "plain/list"}) {
    auto got = collectNativeDataset(t.Dataset("", 0, name), &cache);
    ASSERT_TRUE(got) << name << ": " << got.error().text();
    auto again = collectNativeDataset(t.Dataset("", 0, name));
    ASSERT_TRUE(again) << name << ": " << again.error().text();
    EXPECT_EQ(got->Rows, again->Rows) << name;
    EXPECT_EQ(got->LockData, again->LockData) << name;
  }
  EXPECT_TRUE(want->LockData.contains("spells:gone"));

  // A broken file elsewhere fails the collection at the end, after the
  // dataset's own errors; a broken file of its own fails as it is loaded.
  const nativeDataset spells = t.Dataset();
  const std::string bad = t.Put("z/list.json", "[]");
  // Each stage takes a cache of its own, because a cache that has stored an error would return it
  // again and hide what the stage is about.
  nativeReferencedKeysCache failing;
  auto late = collectBaseDataset(spells, &failing);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "dataset spells: collect referenced keys: " + bad + " must contain a JSON object");
  // z/list.json is still broken, so two errors are possible now. The dataset's own module is
  // checked first and its error is the one returned.
  const std::string module = t.Module("b.json", R"({"entries": []})");
  nativeReferencedKeysCache second;
  auto early = collectBaseDataset(spells, &second);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().text(), "dataset spells: entries in " + module + " must be an object");
  // Removes the broken module so that the base file is the dataset's only fault in the last stage.
  std::remove(module.c_str());
  const std::string base = t.Put("spells/base.json", "{\"columns\": ");
  nativeReferencedKeysCache third;
  auto own = collectBaseDataset(spells, &third);
  // The reference for the last comparison: a base file that does not parse yields the loader's
  // error unchanged, with no dataset name put in front.
  auto plain = loadJSONObject(base);
  ASSERT_FALSE(own);
  ASSERT_FALSE(plain);
  EXPECT_EQ(own.error().text(), plain.error().text());
}

// The rows alone: the same rows as a full collection, with the lock left
// unpruned and no scan of the tree, so a broken file only that scan reads
// fails the full collection but not this one.
TEST(CollectBaseDatasetTest, RowsOnlyCollectionSkipsTheLockPruning) {
  SpellsTree t(BaseRows(3, Keyed));
  t.Lock(R"({"spells:r0": 0, "spells:gone": 9})");
  t.Module("a.json", R"({"entries": {"spells:new": {"label": "N"}}, "overrides": [{"id": 1, "School": "V"}]})");
  t.Put("plain/list.json", R"({"columns": ["A"], "rows": [{"key": "p:a", "A": 1}]})");
  for (const char* name : {"spells", "plain/list"}) {
    auto want = collectNativeDataset(t.Dataset("", 0, name));
    ASSERT_TRUE(want) << name << ": " << want.error().text();
    nativeReferencedKeysCache cache;
    // Takes the same cache parameter as the full collection. Rows and columns must be equal, while
    // the lock may differ, as the check after the loop shows.
    auto got = collectNativeDatasetRows(t.Dataset("", 0, name), &cache);
    ASSERT_TRUE(got) << name << ": " << got.error().text();
    EXPECT_EQ(got->Rows, want->Rows) << name;
    EXPECT_EQ(got->Columns, want->Columns) << name;
  }
  auto rows = collectNativeDatasetRows(t.Dataset());
  ASSERT_TRUE(rows) << rows.error().text();
  EXPECT_TRUE(rows->LockData.contains("spells:gone"));  // unreferenced, kept without the pruning

  // It lies in a modules directory with no base.json beside it, so no dataset loads it. Discovery,
  // which t.Dataset() runs again, still succeeds, and the failure belongs to the scan.
  const std::string bad = t.Put("other/modules/broken.json", "[]");
  auto full = collectNativeDataset(t.Dataset());
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text(), "dataset spells: collect referenced keys: " + bad + " must contain a JSON object");
  rows = collectNativeDatasetRows(t.Dataset());
  ASSERT_TRUE(rows) << rows.error().text();
}

// The result is the directory that holds the nearest "data" directory on the path, searched from
// the end: in /x/data/data/feat/ the second "data" counts, which gives /x/data. Without one the
// answer is two levels up, so a/b/c gives a. A relative path that starts with "data" gives ".".
TEST(NativeDatasetSourceDirTest, NearestDataDirectory) {
  struct Case {
    const char* root;
    const char* want;
  } cases[] = {
      {"src/data/classes/feats", "src"},
      {"a/b/c", "a"},
      {"/x/data/data/feat/", "/x/data"},
      {"data/feat", "."},
  };
  for (const auto& c : cases) {
    nativeDataset d;
    d.RootPath = c.root;
    EXPECT_EQ(nativeDatasetSourceDir(d), c.want) << c.root;
  }
}

TEST(PruneLockDataToActiveRowsTest, ActiveReferencedAndRetiredKeys) {
  // Collected rows hold integer ids.
  auto row = [](int64_t id, const char* key) { return Value::Object{{"id", id}, {"key", key}}; };
  lockData lock;
  std::vector<Value::Object> rows{row(1, "x:a")};
  // An empty lock is left empty even though a row has a key, and both counts are 0.
  EXPECT_EQ(pruneLockDataToActiveRows(lock, rows, {}, {}), (std::pair<int64_t, int64_t>{0, 0}));
  EXPECT_TRUE(lock.empty());

  // The key x:a is now carried by rows 1 and 7, and the later one sets its id. x:b has neither a
  // row nor a mention and goes; x:c stays through its mention; x:d is mentioned but retired and
  // goes; x:e is new from its row. Two entries leave and two are written, in line with the counts.
  lock = {{"x:a", 4}, {"x:b", 2}, {"x:c", 3}, {"x:d", 5}};
  rows.push_back(row(7, "x:a"));
  rows.push_back(row(6, "x:e"));
  EXPECT_EQ(pruneLockDataToActiveRows(lock, rows, {"x:c", "x:d"}, {"x:d"}), (std::pair<int64_t, int64_t>{2, 2}));
  EXPECT_EQ(lock, (lockData{{"x:a", 7}, {"x:c", 3}, {"x:e", 6}}));
}

// Rows agreeing in both id and key become one, with the later content at the earlier position:
// "second" stands at index 0. Rows without a key are kept apart even when they share an id, so k1
// and k2 both remain and five rows give four.
TEST(DedupeCollectedRowsTest, OneRowPerIdAndKey) {
  std::vector<Value::Object> rows{Obj(R"({"id": 5, "key": "spells:a", "Label": "first"})"),
                                  Obj(R"({"id": 6, "key": "spells:b"})"), Obj(R"({"id": 5, "Label": "k1"})"),
                                  Obj(R"({"id": 5, "key": "spells:a", "Label": "second"})"),
                                  Obj(R"({"id": 5, "Label": "k2"})")};
  auto got = dedupeCollectedRows(rows);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(JSON(Value(got[0])), R"({"Label":"second","id":5,"key":"spells:a"})");
  EXPECT_EQ(JSON(Value(got[1])), R"({"id":6,"key":"spells:b"})");
  EXPECT_EQ(JSON(Value(got[2])), R"({"Label":"k1","id":5})");
  EXPECT_EQ(JSON(Value(got[3])), R"({"Label":"k2","id":5})");
}

// Two rows with one id would collide in the output, so the collection fails and names both. A row
// without a key appears under the dataset's name and its id, as in spells:id:2.
TEST(CollectBaseDatasetTest, SharedIdsAreRefused) {
  struct Case {
    const char* base;
    const char* lock;
    const char* mode;
    const char* modules[2];
    const char* want;
  } cases[] = {
      // A lock id inside the base range survives in null-row mode.
      {R"({"columns": ["Label"], "rows": [{}, {}, {"Label": "filled"}, {}, {"Label": "x"}]})", R"({"spells:y": 2})",
       "first_null_row", {R"({"entries": {"spells:y": {}}})", nullptr},
       "dataset spells: rows spells:id:2 and spells:y share id 2"},
      // A keyless override takes an id that the lock gives a key later.
      {R"({"columns": ["Label"], "rows": [{}]})", R"({"spells:z": 10})", "",
       {R"({"overrides": [{"id": 10, "Label": "L"}]})", R"({"entries": {"spells:z": {}}})"},
       "dataset spells: rows spells:id:10 and spells:z share id 10"},
  };
  for (const auto& c : cases) {
    SpellsTree t(c.base);
    t.Lock(c.lock);
    t.Module("a.json", c.modules[0]);
    if (c.modules[1]) t.Module("b.json", c.modules[1]);
    // With a minimum row of 0 no locked id lies below the limit. The first case needs this:
    // spells:y keeps id 2 and meets the filled base row there.
    auto got = t.Collect(c.mode, 0);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().text(), c.want);
  }
}

TEST(CollectExplicitModuleIDsTest, EntriesAndOverrides) {
  // The name m.json serves the messages and no file is read. Overrides come after entries, so x:a
  // ends with 9 and not 4. The text "7" and the number 1.0 are accepted as whole ids. An item
  // lacking an id or a key, or with an empty key, pins nothing and is passed over.
  auto ids = collectExplicitModuleIDs("d", "m.json", Obj(R"({
      "entries": {"x:a": {"id": 4}, "x:b": {"id": "7"}, "x:c": {}},
      "overrides": [{"id": 9, "key": "x:a"}, {"id": 3, "key": ""}, {"id": 2}, {"key": "x:d"}, {"id": 1.0, "key": "x:e"}]})"));
  ASSERT_TRUE(ids) << ids.error().text();
  EXPECT_EQ(*ids, (std::map<std::string, int64_t>{{"x:a", 9}, {"x:b", 7}, {"x:e", 1}}));
  // In the object form the member's name is the key, and a member without an id is skipped as
  // before.
  ids = collectExplicitModuleIDs("d", "m.json", Obj(R"({"overrides": {"x:a": {"id": 2}, "x:b": {}}})"));
  ASSERT_TRUE(ids) << ids.error().text();
  EXPECT_EQ(*ids, (std::map<std::string, int64_t>{{"x:a", 2}}));
  // The first item has no key and is passed over, so the number behind it is reported, at position
  // 1 counted from 0.
  auto bad = collectExplicitModuleIDs("d", "m.json", Obj(R"({"overrides": [{"id": 1}, 3]})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "dataset d: override 1 in m.json must be an object");
}

}  // namespace
}  // namespace kilncraft::topdata
