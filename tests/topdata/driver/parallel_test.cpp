#include "topdata/collect/dataset_discovery.hpp"
#include "topdata/collect/dataset_collection.hpp"
#include "topdata/collect/table_writer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/fileio.hpp"
#include "kit/kit.hpp"
#include "../core/data_fixture.hpp"
#include "topdata/driver/driver.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/core/resolve.hpp"
#include "topdata/generation/generation.hpp"

namespace kilncraft::topdata {
namespace {

using testing::DataTree;
using testing::JSON;
using testkit::Slurp;

// A dataset collection as text: columns, rows, lock data, table key.
std::string Shown(const nativeCollectedDataset& d) {
  Value::List rows(d.Rows.begin(), d.Rows.end());
  Value::Object lock;
  for (const auto& [k, id] : d.LockData) lock.emplace(k, id);
  return d.Dataset.Name + " " + JSON(Value(Value::List(d.Columns.begin(), d.Columns.end()))) + " " +
         JSON(Value(std::move(rows))) + " " + JSON(Value(std::move(lock))) + " " + d.TableKey;
}

// The datasets collected one after the other, each on its own (no shared
// scan, nothing read ahead): the result the parallel collection must match.
base::Result<std::vector<std::string>> CollectedOneByOne(const std::string& dataDir) {
  auto ds = discoverNativeDatasets(dataDir);
  if (!ds) return base::Fail(ds.error());
  std::vector<std::string> out;
  for (const auto& d : *ds) {
    auto c = collectNativeDataset(d);
    if (!c) return base::Fail(c.error());
    out.push_back(Shown(*c));
  }
  return out;
}

base::Result<std::vector<std::string>> CollectedSideBySide(const std::string& dataDir, int workers) {
  nativeSourceDocuments docs;
  auto ds = discoverNativeDatasets(dataDir, &docs, workers);
  if (!ds) return base::Fail(ds.error());
  auto collected = collectNativeDatasets(*ds, &docs, workers);
  if (!collected) return base::Fail(collected.error());
  std::vector<std::string> out;
  for (const auto& c : *collected) out.push_back(Shown(c));
  return out;
}

std::string OutcomeText(const base::Result<std::vector<std::string>>& r) {
  if (!r) return "error: " + r.error().text();
  std::string out;
  for (const auto& line : *r) out += line + "\n";
  return out;
}

// Base datasets with modules, stale lock keys kept or pruned by the
// referenced-key scan, and plain datasets sharing a lock, some larger than
// others so that the collections finish out of order.
void PutMixedTree(const DataTree& t) {
  for (int b = 0; b < 3; ++b) {
    const std::string ns = "s" + std::to_string(b);
    std::string rows;
    for (int i = 0; i < 40 * (b + 1); ++i) {
      if (i > 0) rows += ",";
      rows += R"({"key":")" + ns + ":r" + std::to_string(i) + R"(","Label":"x)" + std::to_string(i) + R"("})";
    }
    t.Put("spells/" + ns + "/base.json", R"({"columns":["Label"],"rows":[)" + rows + "]}");
    t.Put("spells/" + ns + "/modules/m.json",
          R"({"entries":{")" + ns + R"(:new":{"Label":"n"}},"overrides":[{"id":1,"Label":"o"}]})");
    t.Put("spells/" + ns + "/lock.json", R"({")" + ns + R"(:gone": 900, ")" + ns + R"(:kept": 901})");
  }
  // Mentions keep stale lock keys: the scan reads every data file.
  t.Put("parts/overrides/refs.json", R"({"see":["s0:kept","s1:kept","s2:kept"]})");
  for (int p = 0; p < 6; ++p) {
    std::string rows;
    for (int i = 0; i < 10 * (6 - p); ++i) {
      if (i > 0) rows += ",";
      rows += R"({"key":"p)" + std::to_string(p) + ":k" + std::to_string(i) + R"("})";
    }
    t.Put("items/g" + std::to_string(p % 2) + "/p" + std::to_string(p) + ".json",
          R"({"key":"t)" + std::to_string(p) + R"(","columns":["Label"],"rows":[)" + rows + "]}");
  }
  t.Put("items/g0/lock.json", R"({"p0:k3": 7})");
}

TEST(CollectNativeDatasets, MatchesCollectingOneByOne) {
  DataTree t;
  PutMixedTree(t);
  const std::string want = OutcomeText(CollectedOneByOne(t.data()));
  ASSERT_EQ(want.rfind("error", 0), std::string::npos) << want;
  EXPECT_NE(want.find(R"("s1:kept":901)"), std::string::npos);
  EXPECT_EQ(want.find("s1:gone"), std::string::npos);
  for (int workers : {1, 3, 8}) EXPECT_EQ(OutcomeText(CollectedSideBySide(t.data(), workers)), want) << workers;
}

TEST(CollectNativeDatasets, FirstFailureInDatasetOrder) {
  struct failureCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
  };
  const std::vector<failureCase> cases = {
      // b fails, and so does the larger c, collected before it.
      {"two failing datasets",
       {{"a.json", R"({"columns":["L"],"rows":[]})"},
        {"b.json", R"({"columns":["L"],"rows":{}})"},
        {"c/base.json", R"({"columns":["L"],"rows":[{"id":0},{"id":1},{"id":2},"x"]})"}}},
      // A file no dataset reads breaks the referenced-key scan of every
      // base dataset; the plain dataset before them fails first.
      {"scan failure after a plain failure",
       {{"a.json", R"({"columns":["L"],"rows":[1]})"},
        {"b/base.json", R"({"columns":["L"],"rows":[]})"},
        {"classes/spellbooks/x.json", "{"}}},
      {"scan failure alone",
       {{"b/base.json", R"({"columns":["L"],"rows":[]})"},
        {"d/base.json", R"({"columns":["L"],"rows":[]})"},
        {"classes/spellbooks/x.json", "{"}}},
      // Discovery: the first broken file in walk order.
      {"two broken dataset files", {{"a/x.json", "{"}, {"z.json", R"({"output":"../z.2da","rows":[]})"}}},
  };
  for (const auto& c : cases) {
    DataTree t;
    for (const auto& [rel, text] : c.files) t.Put(rel, text);
    const std::string want = OutcomeText(CollectedOneByOne(t.data()));
    ASSERT_EQ(want.rfind("error: ", 0), 0u) << c.name << ": " << want;
    EXPECT_EQ(OutcomeText(CollectedSideBySide(t.data(), 4)), want) << c.name;
  }
}

TEST(NativeSourceDocuments, HandsEachDocumentOverOnce) {
  DataTree t;
  const std::string good = t.Put("a.json", R"({"x":1})");
  const std::string bad = t.Put("b.json", "[1]");
  nativeSourceDocuments docs;
  docs.load({good, bad}, 2);
  ASSERT_NE(docs.find(good), nullptr);
  ASSERT_NE(docs.find(bad), nullptr);
  EXPECT_EQ(docs.find(bad)->error().text(), bad + " must contain a JSON object");
  // Taken once from memory, then read again: the file changed meanwhile.
  t.Put("a.json", R"({"x":2})");
  auto first = docs.take(good);
  ASSERT_TRUE(first);
  EXPECT_EQ(JSON(Value(*first)), R"({"x":1})");
  EXPECT_EQ(docs.find(good), nullptr);
  auto second = docs.take(good);
  ASSERT_TRUE(second);
  EXPECT_EQ(JSON(Value(*second)), R"({"x":2})");
  EXPECT_EQ(docs.find(t.Put("c.json", "{}")), nullptr);
}

// A document parsed elsewhere stands for its file; the first answer for a
// path stays.
TEST(NativeSourceDocuments, HeldDocumentsStandForTheirFiles) {
  DataTree t;
  const std::string a = t.Put("a.json", R"({"x":1})");
  const std::string b = t.Put("b.json", R"({"y":1})");
  nativeSourceDocuments docs;
  docs.load({a}, 1);
  auto parsed = [](std::string_view text) { return std::move(parseJSONValue(text)->object()); };
  docs.hold(a, parsed(R"({"x":9})"));
  docs.hold(b, parsed(R"({"y":2})"));
  docs.load({a, b}, 2);
  auto first = docs.take(a);
  auto second = docs.take(b);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(JSON(Value(*first)), R"({"x":1})");
  EXPECT_EQ(JSON(Value(*second)), R"({"y":2})");
}

TEST(NativeSourceDocuments, LockfileReadOnceAndTakenByItsLastUser) {
  DataTree t;
  const std::string shared = t.Put("lock.json", R"({"x:a": 1, "x:b": 2})");
  const std::string other = t.Put("g/lock.json", R"({"y:a": 5})");
  nativeSourceDocuments docs;
  docs.expectLockfileUsers(shared, 8);
  // Eight users at once, the file changed after the first read: each gets
  // what was read first, whether copied or taken.
  std::vector<base::Result<lockData>> got(8);
  std::vector<std::thread> users;
  for (size_t i = 0; i < got.size(); ++i) {
    users.emplace_back([&, i] {
      got[i] = docs.lockfile(shared);
      if (i == 0) t.Put("lock.json", R"({"x:c": 3})");
    });
  }
  for (auto& u : users) u.join();
  for (const auto& g : got) {
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, (lockData{{"x:a", 1}, {"x:b", 2}}));
  }
  // Beyond the users expected, the file is read again.
  EXPECT_EQ(docs.lockfile(shared).value(), (lockData{{"x:c", 3}}));
  // A file no user count was given for is read once and copied each time.
  EXPECT_EQ(docs.lockfile(other).value(), (lockData{{"y:a", 5}}));
  t.Put("g/lock.json", R"({})");
  EXPECT_EQ(docs.lockfile(other).value(), (lockData{{"y:a", 5}}));
}

TEST(NativeSourceDocuments, SharedLockfileIsOneDataForItsExpectedUsers) {
  DataTree t;
  const std::string shared = t.Put("lock.json", R"({"x:a": 1})");
  const std::string other = t.Put("g/lock.json", R"({"y:a": 5})");
  nativeSourceDocuments docs;
  docs.expectLockfileUsers(shared, 3);
  std::vector<std::shared_ptr<const lockData>> got;
  for (int i = 0; i < 3; ++i) got.push_back(docs.sharedLockfile(shared).value());
  t.Put("lock.json", R"({"x:b": 2})");
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[0], got[2]);
  EXPECT_EQ(*got[0], (lockData{{"x:a", 1}}));
  // Beyond the users expected, the file is read again; the data handed out
  // stays as it was.
  EXPECT_EQ(*docs.sharedLockfile(shared).value(), (lockData{{"x:b", 2}}));
  EXPECT_EQ(*got[2], (lockData{{"x:a", 1}}));
  // Users expected anew share the file as it is now.
  docs.expectLockfileUsers(shared, 2);
  t.Put("lock.json", R"({"x:c": 3})");
  const auto again = docs.sharedLockfile(shared).value();
  EXPECT_EQ(*again, (lockData{{"x:c", 3}}));
  EXPECT_EQ(docs.sharedLockfile(shared).value(), again);
  // Without a count the store keeps one data for every call.
  EXPECT_EQ(docs.sharedLockfile(other).value(), docs.sharedLockfile(other).value());
}

// The plain datasets of one lock.json hold the one data read from it until
// one of them enters a key, which then has data of its own; the others
// never see its key.
TEST(CollectNativeDatasets, DatasetsOfOneLockfileShareItUntilOneEntersAKey) {
  DataTree t;
  t.Put("g/lock.json", R"({"a:0": 0, "b:0": 1, "c:0": 2})");
  for (const char* name : {"a", "b", "c"}) {
    std::string rows = R"({"key":")" + std::string(name) + R"(:0"})";
    if (std::string(name) == "c") rows += R"(,{"key":"c:1"})";
    t.Put(std::string("g/") + name + ".json", R"({"columns":["L"],"rows":[)" + rows + "]}");
  }
  nativeSourceDocuments docs;
  auto ds = discoverNativeDatasets(t.data(), &docs, 2);
  ASSERT_TRUE(ds) << ds.error().text();
  auto collected = collectNativeDatasets(*ds, &docs, 2);
  ASSERT_TRUE(collected) << collected.error().text();
  ASSERT_EQ(collected->size(), 3u);
  const auto& a = (*collected)[0].LockData;
  const auto& b = (*collected)[1].LockData;
  const auto& c = (*collected)[2].LockData;
  EXPECT_TRUE(a.sharesDataWith(b));
  EXPECT_FALSE(a.sharesDataWith(c));
  EXPECT_EQ(a, (lockData{{"a:0", 0}, {"b:0", 1}, {"c:0", 2}}));
  EXPECT_EQ(c, (lockData{{"a:0", 0}, {"b:0", 1}, {"c:0", 2}, {"c:1", 3}}));
}

TEST(CollectReferencedLockKeys, FirstFailingFileInWalkOrder) {
  DataTree t;
  t.Put("a/ok.json", R"({"k":"x:1"})");
  t.Put("b/bad.json", "[]");
  t.Put("c/worse.json", "{");
  for (int workers : {1, 4}) {
    auto keys = collectReferencedLockKeys(t.path(), workers);
    ASSERT_FALSE(keys);
    EXPECT_EQ(keys.error().text(), t.Put("b/bad.json", "[]") + " must contain a JSON object") << workers;
  }
  t.Put("b/bad.json", R"({"m":["y:2"],"key":"z:3"})");
  t.Put("c/worse.json", R"({"x:4":{}})");
  auto keys = collectReferencedLockKeys(t.path(), 4);
  ASSERT_TRUE(keys) << keys.error().text();
  EXPECT_EQ(*keys, (referencedKeySet{"x:1", "y:2", "x:4"}));
}

// Collected datasets with a lock path each, in memory.
nativeCollectedDataset Locked(const std::string& name, const std::string& path, lockData data) {
  nativeCollectedDataset d;
  d.Dataset.Name = name;
  d.Dataset.LockPath = path;
  d.LockData = std::move(data);
  return d;
}

TEST(SaveNativeLockfiles, SavesInOrderUntilTheFirstFailure) {
  DataTree t;
  const std::string a = t("a/lock.json"), b = t.Put("b/lock.json", R"({"b:x": {}})"), c = t("c/lock.json");
  t.Put("a/keep.json", "{}");
  t.Put("c/keep.json", "{}");
  const std::vector<nativeCollectedDataset> ds = {Locked("a", a, {{"a:x", 0}}), Locked("b", b, {{"b:x", 0}}),
                                                  Locked("c", c, {{"c:x", 0}})};
  auto r = saveNativeLockfiles(ds);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), R"(dataset b: lock entry "b:x" is not numeric)");
  EXPECT_EQ(Slurp(a), "{\n  \"a:x\": 0\n}\n");
  EXPECT_FALSE(base::Stat(c));

  // A lock directory that does not exist yet is made, in its turn.
  t.Put("b/lock.json", R"({"b:x": 0})");
  const std::vector<nativeCollectedDataset> fresh = {Locked("b", b, {{"b:x", 0}}),
                                                     Locked("n", t("new/dir/lock.json"), {{"n:x", 3}})};
  auto counts = saveNativeLockfiles(fresh);
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_EQ(counts->Added, 1);
  EXPECT_EQ(Slurp(t("new/dir/lock.json")), "{\n  \"n:x\": 3\n}\n");
}

TEST(SaveNativeLockfiles, DatasetsSharingAFileMergeTheirChangesInOrder) {
  DataTree t;
  const std::string shared = t.Put("s/lock.json", R"({"s:moved": 3, "s:keep": 1, "s:gone": 2, "s:both": 4})");
  const std::string own = t.Put("o/lock.json", R"({"o:x": 0})");
  // Against the file: a drops gone, moves moved and adds new_a; b drops both
  // and adds new_b; c, the last, gives both and new_a ids of its own.
  const std::vector<nativeCollectedDataset> ds = {
      Locked("a", shared, {{"s:keep", 1}, {"s:moved", 7}, {"s:both", 4}, {"s:new_a", 5}}),
      Locked("o", own, {{"o:x", 0}, {"o:y", 1}}),
      Locked("b", shared, {{"s:keep", 1}, {"s:gone", 2}, {"s:moved", 3}, {"s:new_b", 6}}),
      Locked("c", shared, {{"s:keep", 1}, {"s:gone", 2}, {"s:moved", 3}, {"s:both", 9}, {"s:new_a", 8}}),
  };
  auto counts = saveNativeLockfiles(ds);
  ASSERT_TRUE(counts) << counts.error().text();
  // The file's keys keep their places; the new ones follow in byte order.
  EXPECT_EQ(Slurp(shared), "{\n  \"s:moved\": 7,\n  \"s:keep\": 1,\n  \"s:both\": 9,\n  \"s:new_a\": 8,\n  "
                           "\"s:new_b\": 6\n}\n");
  EXPECT_EQ(Slurp(own), "{\n  \"o:x\": 0,\n  \"o:y\": 1\n}\n");
  // Re-numbered keys count both ways.
  EXPECT_EQ(counts->Added, 5);
  EXPECT_EQ(counts->Pruned, 3);

  // Saved again, nothing changes.
  std::vector<nativeCollectedDataset> again;
  for (const char* name : {"a", "b", "c"}) {
    again.push_back(Locked(name, shared, {{"s:moved", 7}, {"s:keep", 1}, {"s:both", 9}, {"s:new_a", 8}, {"s:new_b", 6}}));
  }
  auto none = saveNativeLockfiles(again);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(none->Added, 0);
  EXPECT_EQ(none->Pruned, 0);
}

// Datasets holding one and the same lock data save and map as datasets
// holding equal copies of it would, wherever they stand among the others
// of their file.
TEST(SaveNativeLockfiles, SharedDataSavesAndMapsAsItsCopies) {
  DataTree t;
  const std::string file = R"({"s:moved": 3, "s:keep": 1, "s:gone": 2})";
  const std::string path = t.Put("s/lock.json", file);
  const lockData s{{"s:keep", 1}, {"s:moved", 7}, {"s:new", 5}};
  const lockData x{{"s:keep", 1}, {"s:gone", 2}, {"s:moved", 3}, {"s:x", 6}, {"s:new", 9}};
  const auto shared = std::make_shared<const lockData>(s);
  // 's' for the shared data, 'x' for data of the dataset's own.
  for (const std::string arrangement : {"sxs", "xss", "ssx", "sss", "xsx"}) {
    SCOPED_TRACE(arrangement);
    std::string want, got;
    for (bool share : {false, true}) {
      std::vector<nativeCollectedDataset> ds;
      for (size_t i = 0; i < arrangement.size(); ++i) {
        auto& d = ds.emplace_back(Locked(std::string(1, char('a' + i)), path, arrangement[i] == 's' ? s : x));
        if (share && arrangement[i] == 's') d.LockData = datasetLockData::shared(shared);
        d.Rows = {Value::Object{{"id", int64_t(10 + i)}, {"key", "s:row" + std::to_string(i % 2)}}};
      }
      t.Put("s/lock.json", file);
      auto counts = saveNativeLockfiles(ds);
      ASSERT_TRUE(counts) << counts.error().text();
      lockData keyToID;
      keyRowMap keyToRow;
      buildNativeKeyMaps(ds, keyToID, keyToRow);
      std::string& out = share ? got : want;
      out = Slurp(path) + std::to_string(counts->Added) + "/" + std::to_string(counts->Pruned) + "\n";
      for (const auto& [key, id] : keyToID) out += key + "=" + std::to_string(id) + " ";
    }
    EXPECT_EQ(got, want);
  }
}

TEST(BuildNativeKeyMaps, TheLastWriteOfAKeyWins) {
  const auto row = [](const std::string& key, int64_t id) { return Value::Object{{"id", id}, {"key", key}}; };
  // a and b share a lockfile; b's lock entry for s:1 comes after a's row.
  std::vector<nativeCollectedDataset> ds = {
      Locked("a", "s/lock.json", {{"s:1", 1}, {"s:2", 2}, {"s:3", 3}, {"s:5", 5}}),
      Locked("o", "o/lock.json", {{"o:1", 0}, {"s:3", 30}}),
      Locked("b", "s/lock.json", {{"s:1", 1}, {"s:2", 2}, {"s:3", 3}, {"s:4", 4}}),
      Locked("c", "", {{"x:9", 90}}),
  };
  ds[0].Rows = {row("s:1", 10), row("x:9", 9), row("s:1", 11)};
  ds[2].Rows = {row("s:2", 20)};
  lockData keyToID{{"s:1", 100}, {"z", 7}};
  keyRowMap keyToRow;
  buildNativeKeyMaps(ds, keyToID, keyToRow);
  EXPECT_EQ(keyToID, (lockData{{"o:1", 0}, {"s:1", 1}, {"s:2", 20}, {"s:3", 3}, {"s:4", 4}, {"s:5", 5}, {"x:9", 90}, {"z", 7}}));
  ASSERT_EQ(keyToRow.size(), 3U);
  EXPECT_EQ(keyToRow.at("s:1"), &ds[0].Rows[2]);
  EXPECT_EQ(keyToRow.at("s:2"), &ds[2].Rows[0]);
  EXPECT_EQ(keyToRow.at("x:9"), &ds[0].Rows[1]);
}

// A dense table of one column whose row ids are `ids`.
pending2DA IdsTable(std::vector<int64_t> ids) {
  pending2DA t({"L"}, /*dense=*/true);
  for (int64_t id : ids) t.addRow({Value(id), {Value("v" + std::to_string(id))}});
  return t;
}

TEST(NativeTableWriter, WritesInOrderAndStopsAtTheFirstFailure) {
  testkit::TempDir dir;
  nativeTableWriter w;
  w.write(IdsTable({0, 2}), dir("one.2da"), -1, "one");
  EXPECT_TRUE(w.wait());
  EXPECT_EQ(Slurp(dir("one.2da")), "2DA V2.0\n\nL\n0\tv0\n1\t****\n2\tv2\n");
  w.write(IdsTable({-1}), dir("two.2da"), -1, "two");
  w.write(IdsTable({0}), dir("three.2da"), -1, "three");
  auto st = w.wait();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "dataset two: 2da row id -1 is negative");
  EXPECT_FALSE(base::Stat(dir("three.2da")));
  w.write(IdsTable({0}), dir("four.2da"), -1, "four");
  EXPECT_FALSE(w.wait());
  EXPECT_FALSE(base::Stat(dir("four.2da")));
}

TEST(ReleaseInBackground, FreesOnOtherThreads) {
  struct probe {
    std::thread::id* freedOn = nullptr;
    probe() = default;
    explicit probe(std::thread::id* at) : freedOn(at) {}
    probe(probe&& o) noexcept : freedOn(o.freedOn) { o.freedOn = nullptr; }
    ~probe() {
      if (freedOn != nullptr) *freedOn = std::this_thread::get_id();
    }
  };
  std::thread::id one, many[3];
  std::vector<probe> list;
  for (auto& at : many) list.emplace_back(&at);
  releaseInBackground(probe(&one), std::move(list));
  waitForReleases();
  EXPECT_NE(one, std::thread::id());
  EXPECT_NE(one, std::this_thread::get_id());
  for (const auto& at : many) {
    EXPECT_NE(at, std::thread::id());
    EXPECT_NE(at, std::this_thread::get_id());
  }
}

// Handing a release over never waits for the one before it: the first
// here is held up until the second has been handed over. Both still go,
// in order, before waitForReleases returns. Only a fault waits out the
// first one's patience.
TEST(ReleaseInBackground, HandingOverDoesNotWaitAndKeepsTheOrder) {
  struct blocker {
    std::shared_future<void> go;  // waited for when valid
    std::vector<int>* order = nullptr;
    int n = 0;
    bool* waitedOut = nullptr;
    blocker(std::shared_future<void> g, std::vector<int>* o, int i, bool* w)
        : go(std::move(g)), order(o), n(i), waitedOut(w) {}
    blocker(blocker&& o) noexcept
        : go(std::move(o.go)), order(std::exchange(o.order, nullptr)), n(o.n), waitedOut(o.waitedOut) {}
    ~blocker() {
      if (order == nullptr) return;
      if (go.valid() && go.wait_for(std::chrono::seconds(5)) != std::future_status::ready) *waitedOut = true;
      order->push_back(n);
    }
  };
  std::promise<void> go;
  std::vector<int> order;
  bool waitedOut = false;
  releaseInBackground(blocker(go.get_future().share(), &order, 1, &waitedOut));
  releaseInBackground(blocker({}, &order, 2, &waitedOut));
  go.set_value();
  waitForReleases();
  EXPECT_FALSE(waitedOut);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// The resolved row of one authored row: members in name order, the fields
// the columns name twice once, a column named "id" replacing the id.
TEST(ResolveNativeDataset, RowMembersWhateverTheColumnOrder) {
  nativeCollectedDataset d;
  d.Dataset.Name = "t";
  d.Columns = {"B", "A", "B", "zz"};
  d.Rows = {Value::Object{{"id", int64_t{0}}, {"key", "t:a"}, {"A", 1.0}, {"B", "b"}, {"meta", "m"}, {"x", "y"}},
            Value::Object{{"id", int64_t{1}}, {"Q", "q"}, {"zz", {}}}};
  nativeCollectedDataset withID = d;
  withID.Columns = {"id", "A"};
  withID.Rows = {Value::Object{{"id", int64_t{2}}, {"A", Value::Object{{"id", "t:a"}}}, {"a", "low"}}};
  lockData keyToID{{"t:a", 0}};
  keyRowMap keyToRow;
  const std::map<std::string, std::string> stems;
  const std::map<std::string, resolvedTable> tables;
  const project::TopDataClassFeatInjectionConfig injections;
  const std::vector<project::TopDataClassFeatGlobalRule> noRules;
  const datasetResolveInputs in{.keyToID = keyToID, .keyToRow = keyToRow, .tableStems = stems, .tablesByKey = tables,
                                .injections = injections, .racialRules = noRules};
  auto r = resolveNativeDataset(d, in);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(JSON(r->rows), R"([{"A":1,"B":"b","id":0,"x":"y"},{"Q":"q","id":1,"zz":null}])");
  auto r2 = resolveNativeDataset(withID, in);
  ASSERT_TRUE(r2) << r2.error().text();
  EXPECT_EQ(JSON(r2->rows), R"([{"A":0,"a":"low","id":2}])");
}

// The compile writes each table from resolveNativeDatasetText: the same
// bytes, or the same error, as resolveNativeDataset's rows through write2DA.
TEST(ResolveNativeDatasetText, WritesWhatTheRowsWrite) {
  struct tableCase {
    std::string name;
    std::vector<std::string> columns;
    std::vector<Value::Object> rows;
  };
  auto row = [](std::string_view json) {
    Value::Object r = testing::Obj(json);
    if (auto id = r.find("id"); id != r.end() && id->second.isFloat()) id->second = Value(int64_t(id->second.number()));
    return r;
  };
  const std::vector<tableCase> cases = {
      {"columns twice, fields beyond the columns, a missing member",
       {"B", "A", "B", "Q"},
       {row(R"({"id":0,"key":"t:a","A":1.5,"B":"two words","meta":{"x":1},"x":"y"})"),
        row(R"({"id":3,"A":{"id":"t:a"},"Q":null})")}},
      {"a column named id",
       {"id", "A"},
       {row(R"({"id":2,"A":{"ref":"t:a","field":"A"}})"), row(R"({"id":5,"key":"t:a","A":"target"})")}},
      {"a row without an id", {"A"}, {row(R"({"id":0,"A":"a"})"), row(R"({"key":"t:b","A":"b"})")}},
      {"an unwritable cell", {"A"}, {row(R"({"id":0,"A":"tab\there"})")}},
      {"an unwritable cell after gaps", {"A"}, {row(R"({"id":2,"A":"a"})"), row(R"({"id":9,"A":"x\"y"})")}},
      {"a negative id", {"A"}, {row(R"({"id":1,"A":"a"})"), row(R"({"id":-1,"A":"b"})")}},
      {"rows out of order", {"A"}, {row(R"({"id":3,"A":"a"})"), row(R"({"id":1,"A":"b"})"), row(R"({"id":6})")}},
  };
  for (const auto& c : cases) {
    nativeCollectedDataset d;
    d.Dataset.Name = "t";
    d.Columns = c.columns;
    d.Rows = c.rows;
    keyRowMap keyToRow;
    for (const auto& r : d.Rows) {
      if (const Value* key = findMember(r, "key")) keyToRow[key->str()] = &r;
    }
    const lockData keyToID{{"t:a", 0}};
    const std::map<std::string, std::string> stems;
    const std::map<std::string, resolvedTable> tables;
    const project::TopDataClassFeatInjectionConfig injections;
    testkit::TempDir dir;
    auto written = [&](const base::Status& st, const std::string& path) {
      return st ? Slurp(path) : "error: " + st.error().text();
    };
    const std::vector<project::TopDataClassFeatGlobalRule> noRules;
    const datasetResolveInputs in{.keyToID = keyToID, .keyToRow = keyToRow, .tableStems = stems, .tablesByKey = tables,
                                  .injections = injections, .racialRules = noRules};
    auto rows = resolveNativeDataset(d, in);
    ASSERT_TRUE(rows) << c.name << ": " << rows.error().text();
    const std::string want = written(write2DA(*rows, dir("rows.2da"), true, 4), dir("rows.2da"));
    auto text = resolveNativeDatasetText(d, in);
    ASSERT_TRUE(text) << c.name << ": " << text.error().text();
    EXPECT_EQ(written(text->write(dir("text.2da"), 4), dir("text.2da")), want) << c.name;
    // A dense maximum beyond the limit is refused before any row.
    EXPECT_EQ(written(text->write(dir("far.2da"), 16777216), dir("far.2da")),
              written(write2DA(*rows, dir("far-rows.2da"), true, 16777216), dir("far-rows.2da")))
        << c.name;
    if (c.name == "a row without an id") {
      EXPECT_EQ(want, "error: 2da row 1 has no integer id");
    }
  }
}

}  // namespace
}  // namespace kilncraft::topdata
