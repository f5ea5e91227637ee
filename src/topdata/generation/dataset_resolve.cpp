#include "topdata/generation/generation.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <utility>

#include "base/format.hpp"
#include "base/workpool.hpp"
#include "topdata/generation/internal/class_feat_rules.hpp"

namespace kilncraft::topdata {

namespace {

// Resolves the rows of `dataset` in order, handing each to `take(resolver,
// row, path)`. Errors: "dataset %s: %w" around every failure of a row.
template <class TakeRow>
base::Status resolveDatasetRows(const nativeCollectedDataset& dataset, const datasetResolveInputs& in,
                                TakeRow&& take) {
  const std::string& name = dataset.Dataset.Name;
  const std::vector<Value::Object>* sourceRows = &dataset.Rows;
  std::vector<Value::Object> expanded;
  if (isClassFeatDataset(name)) {
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::optional<classFeatIndexes> own;
    const classFeatIndexes* classFeats = in.classFeats;
    if (classFeats == nullptr) classFeats = &own.emplace(in.keyToID, in.keyToRow);
    const std::string classKey = "classes:" + slashed.substr(slashed.rfind('/') + 1);
    auto rows = expandClassesFeatRows(dataset.Rows, *classFeats, buildClassSkillsIndex(in.tablesByKey, classKey),
                                      !dataset.Dataset.HasGlobalInjections, classKey, in.injections, in.racialRules);
    if (!rows) return base::Fail(base::Errorf("dataset %s: %w", name, rows.error()));
    expanded = std::move(*rows);
    sourceRows = &expanded;
  }
  nativeDataset descriptor = dataset.Dataset;
  descriptor.Columns = dataset.Columns;
  valueResolver resolver(std::move(descriptor), in.keyToID, in.keyToRow, in.tableStems, in.tlk, in.sidecars);
  resolver.reserveRows(sourceRows->size());
  valueResolver::path p;
  for (const auto& row : *sourceRows) {
    p.clear();
    if (auto st = take(resolver, row, p); !st) return base::Fail(base::Errorf("dataset %s: %w", name, st.error()));
  }
  return {};
}

// The TLK registrations of one dataset's resolution, kept to be made later
// in dataset order. A key with an index already gets its string reference;
// a new key gets a stand-in, which the cells holding it trade for the
// reference once the key has its index.
class tlkRecorder final : public tlkRegistrar {
 public:
  explicit tlkRecorder(const tlkCompiler& known) : known_(&known) {}

  base::Result<tlkReference> registerInline(const std::string& key, const std::string& text,
                                            const std::string& soundResRef, float soundLength) override {
    calls_.push_back({key, tlkEntryData{text, soundResRef, soundLength}, false});
    return reference(key);
  }
  // Whether the key is known is for the compiler to say when the call is
  // made in order (an earlier dataset may register it).
  base::Result<tlkReference> resolveLegacyKey(const std::string& key) override {
    calls_.push_back({key, {}, true});
    return reference(key);
  }

  // Makes the recorded registrations with `tlk` in order: the first error.
  base::Status replay(tlkCompiler& tlk) const {
    for (const call& c : calls_) {
      auto r = c.legacy ? tlk.resolveLegacyKey(c.key)
                        : tlk.registerInline(c.key, c.content.Text, c.content.SoundResRef, c.content.SoundLength);
      if (!r) return base::Fail(r.error());
    }
    return {};
  }
  // Whether a cell took a stand-in.
  bool guessed() const { return guessed_; }

 private:
  struct call {
    std::string key;
    tlkEntryData content;
    bool legacy;
  };
  tlkReference reference(const std::string& key) {
    if (auto strref = known_->knownStrref(key)) return {*strref, key};
    guessed_ = true;
    return {0, key, /*StandIn=*/true};  // any number: the cells are finished later
  }

  const tlkCompiler* known_;
  std::vector<call> calls_;
  bool guessed_ = false;
};

// A row whose cells took stand-in string references: its place in the
// table and the TLK keys of its cells to fill in, in column order.
struct laterRow {
  size_t handle;
  std::vector<std::string> keys;
};

// One dataset resolved on its own: its table or error, its TLK
// registrations, its sidecar rows and the rows to finish once the TLK keys
// have their indexes.
struct datasetAttempt {
  std::optional<base::Result<pending2DA>> table;
  std::optional<tlkRecorder> tlk;
  std::optional<nativeSidecarCollector> sidecars;
  std::vector<laterRow> later;
  bool deeper = false;  // a stand-in inside a list or object, or as an id: resolved again
};

void attemptDataset(const nativeCollectedDataset& dataset, const datasetResolveInputs& in, const tlkCompiler& known,
                    datasetAttempt& out) {
  datasetResolveInputs own = in;
  own.tlk = &out.tlk.emplace(known);
  own.sidecars = in.sidecars != nullptr ? &out.sidecars.emplace(in.sidecars->emptyLike()) : nullptr;
  pending2DA table(dataset.Columns, /*dense=*/true, dataset.Dataset.Windows1252);
  cellRow2DA cells;
  cellStandIns standIns;
  std::vector<size_t> columns;
  auto st = resolveDatasetRows(dataset, own, [&](valueResolver& r, const Value::Object& row, valueResolver::path& p) -> base::Status {
    if (auto resolved = r.resolveRowCells(row, p, cells, &standIns); !resolved) return resolved;
    out.deeper = out.deeper || standIns.deeper;
    if (standIns.cells.empty() || out.deeper) {
      table.addRow(cells);
    } else {
      columns.clear();
      laterRow later;
      for (auto& [column, key] : standIns.cells) {
        columns.push_back(column);
        later.keys.push_back(std::move(key));
      }
      later.handle = table.addRowLater(cells, columns);
      out.later.push_back(std::move(later));
    }
    return {};
  });
  if (!st) {
    out.table.emplace(base::Fail(st.error()));
  } else {
    out.table.emplace(std::move(table));
  }
}

// The datasets' indexes, the largest dataset first: the order their
// resolutions start in, so that no long one starts last.
std::vector<size_t> largestFirst(const std::vector<nativeCollectedDataset>& datasets) {
  std::vector<size_t> order(datasets.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return datasets[a].Rows.size() > datasets[b].Rows.size(); });
  return order;
}

}  // namespace

base::Status resolveNativeDatasetsTextInOrder(const std::vector<nativeCollectedDataset>& datasets,
                                              const datasetResolveInputs& in, int workers,
                                              const std::function<void(size_t, pending2DA)>& take) {
  const std::vector<size_t> order = largestFirst(datasets);
  std::vector<std::optional<base::Result<pending2DA>>> tables(datasets.size());
  base::RunPool(order.size(), workers,
                [&](size_t k) { tables[order[k]].emplace(resolveNativeDatasetText(datasets[order[k]], in)); });
  for (size_t i = 0; i < datasets.size(); ++i) {
    if (!*tables[i]) return base::Fail(tables[i]->error());
    take(i, std::move(**tables[i]));
    tables[i].reset();
  }
  return {};
}

base::Result<std::vector<pending2DA>> resolveNativeDatasetsText(const std::vector<nativeCollectedDataset>& datasets,
                                                               const datasetResolveInputs& in, tlkCompiler& tlk,
                                                               int workers,
                                                               const std::function<void(size_t)>& before) {
  const std::vector<size_t> order = largestFirst(datasets);
  std::vector<datasetAttempt> attempts(datasets.size());
  base::RunPool(order.size(), workers, [&](size_t k) { attemptDataset(datasets[order[k]], in, tlk, attempts[order[k]]); });

  // In dataset order: the registrations and sidecar rows as the datasets
  // one after the other make them. A dataset that failed, or whose
  // registrations or sidecar tables fail here, is resolved again with the
  // compiler and the build's collector, which gives its error as the
  // datasets one after the other do: the registrations made before are
  // made again with the same strings, which changes nothing.
  datasetResolveInputs serial = in;
  serial.tlk = &tlk;
  std::vector<pending2DA> tables;
  tables.reserve(datasets.size());
  for (size_t i = 0; i < datasets.size(); ++i) {
    if (before) before(i);
    datasetAttempt& a = attempts[i];
    bool ok = *a.table && a.tlk->replay(tlk);
    if (ok && a.sidecars) ok = in.sidecars->absorb(std::move(*a.sidecars));
    if (!ok) {
      auto table = resolveNativeDatasetText(datasets[i], serial);
      if (!table) return base::Fail(table.error());
      tables.push_back(std::move(*table));
      a = datasetAttempt{};
    } else {
      tables.push_back(std::move(**a.table));
    }
  }

  // Every TLK key has its index now: the rows that took a stand-in are
  // finished, and a dataset with a stand-in deeper in a cell is resolved
  // again (its registrations and sidecar rows are made already).
  std::vector<std::optional<base::Error>> failed(datasets.size());
  base::RunPool(order.size(), workers, [&](size_t k) {
    const size_t i = order[k];
    datasetAttempt& a = attempts[i];
    if (!a.tlk) return;
    if (a.deeper) {
      datasetAttempt redone;
      attemptDataset(datasets[i], in, tlk, redone);
      if (!*redone.table) {
        failed[i] = redone.table->error();
      } else if (redone.tlk->guessed()) {
        failed[i] = base::Errorf("dataset %s: a TLK string has no index after its registration", datasets[i].Dataset.Name);
      } else {
        tables[i] = std::move(**redone.table);
      }
    } else {
      std::vector<int64_t> strrefs;
      for (const laterRow& row : a.later) {
        strrefs.clear();
        for (const std::string& key : row.keys) strrefs.push_back(*tlk.knownStrref(key));
        tables[i].fillRow(row.handle, strrefs);
      }
    }
    a = datasetAttempt{};
  });
  for (auto& f : failed) {
    if (f) return base::Fail(std::move(*f));
  }
  return tables;
}

bool isClassFeatDataset(std::string_view datasetName) {
  constexpr std::string_view kPrefix = "classes/feats/";
  if (datasetName.size() < kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    const char c = datasetName[i] == '\\' ? '/' : datasetName[i];
    if (c != kPrefix[i]) return false;
  }
  return true;
}

base::Result<table2DA> resolveNativeDataset(const nativeCollectedDataset& dataset, const datasetResolveInputs& in) {
  Value::List rows;
  rows.reserve(dataset.Rows.size());
  auto st = resolveDatasetRows(dataset, in, [&](valueResolver& r, const Value::Object& row, valueResolver::path& p) -> base::Status {
    auto resolved = r.resolveRow(row, p);
    if (!resolved) return base::Fail(resolved.error());
    rows.emplace_back(std::move(*resolved));
    return {};
  });
  if (!st) return base::Fail(st.error());
  Value::List columns(dataset.Columns.begin(), dataset.Columns.end());
  table2DA table{Value(std::move(columns)), Value(std::move(rows))};
  table.windows1252 = dataset.Dataset.Windows1252;
  return table;
}

base::Result<pending2DA> resolveNativeDatasetText(const nativeCollectedDataset& dataset,
                                                  const datasetResolveInputs& in) {
  pending2DA out(dataset.Columns, /*dense=*/true, dataset.Dataset.Windows1252);
  cellRow2DA cells;  // one row's cells in column order, reused
  auto st = resolveDatasetRows(dataset, in, [&](valueResolver& r, const Value::Object& row, valueResolver::path& p) -> base::Status {
    if (auto resolved = r.resolveRowCells(row, p, cells); !resolved) return resolved;
    out.addRow(cells);
    return {};
  });
  if (!st) return base::Fail(st.error());
  return out;
}

}  // namespace kilncraft::topdata
