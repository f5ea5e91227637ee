#include "topdata/generation/internal/expansion_rows.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/format.hpp"
#include "base/key_table.hpp"
#include "base/paths.hpp"
#include "base/workpool.hpp"
#include "base/text.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/collect/table_writer.hpp"
#include "topdata/collect/row_rules.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/generation/generation.hpp"

namespace kilncraft::topdata {

namespace {

constexpr std::string_view kFirstNullRow = "first_null_row";

// A row's name in messages: its key, else "<dataset>:id:<id>".
std::string rowIdentity(const nativeCollectedDataset& d, const Value::Object& row) {
  if (const std::string* key = nativeRowKey(row)) return *key;
  return base::Sprintf("%s:id:%d", d.Dataset.Name, nativeRowID(row));
}

// The id a stated "id" member gives: an integer, a number truncated toward
// zero, or a decimal text; anything else is no id.
std::optional<int64_t> statedRowID(const Value* id) {
  if (id == nullptr || !(id->isInt() || id->isFloat() || id->isString())) return std::nullopt;
  auto n = asInt(*id);
  if (!n) return std::nullopt;
  return *n;
}

// Who holds an id in a target: rows, lock entries.
struct idHolders {
  int32_t rows = 0;
  int32_t locks = 0;
};

// The holders of each id. Ids are mostly small and dense, so they index a
// vector; far-off and negative ids go to a map, which keeps the vector no
// larger than twice the dense range.
class idTable {
 public:
  void reserve(size_t n) { dense_.reserve(n); }
  idHolders& operator[](int64_t id) {
    if (id >= 0 && static_cast<uint64_t>(id) < 2 * dense_.size() + kDenseSlack) {
      const auto at = static_cast<size_t>(id);
      if (at >= dense_.size()) dense_.resize(std::max(at + 1, dense_.size() + dense_.size() / 2));
      return dense_[at];
    }
    return sparse_[id];
  }
  // The holders of `id`, or null when nothing holds it.
  const idHolders* find(int64_t id) const {
    const idHolders* h = nullptr;
    if (id >= 0 && static_cast<uint64_t>(id) < dense_.size()) {
      h = &dense_[static_cast<size_t>(id)];
    } else if (auto it = sparse_.find(id); it != sparse_.end()) {
      h = &it->second;
    }
    return h != nullptr && (h->rows > 0 || h->locks > 0) ? h : nullptr;
  }

 private:
  static constexpr uint64_t kDenseSlack = 4096;
  std::vector<idHolders> dense_;
  std::unordered_map<int64_t, idHolders> sparse_;
};

// A lock entry the merge made, and the eight bytes of its key that first
// tell keys apart (sortByKey).
struct addedEntry {
  std::string_view key;
  int64_t id = 0;
  uint64_t word = 0;
};

// Sorts distinct keys in byte order. The keys of one target mostly share
// a long beginning (their namespace), so each is compared first by the
// eight bytes after what all of them share, read as one number (missing
// bytes read as zero, which keeps the byte order); only keys alike there
// are compared whole.
void sortByKey(std::vector<addedEntry>& entries) {
  if (entries.empty()) return;
  const std::string_view first = entries.front().key;
  size_t shared = first.size();
  for (const addedEntry& e : entries) {
    const size_t limit = std::min(shared, e.key.size());
    shared = static_cast<size_t>(std::mismatch(first.data(), first.data() + limit, e.key.data()).first - first.data());
  }
  for (addedEntry& e : entries) {
    uint64_t word = 0;
    for (size_t at = shared; at < shared + 8; ++at) {
      word = (word << 8) | (at < e.key.size() ? static_cast<unsigned char>(e.key[at]) : 0u);
    }
    e.word = word;
  }
  std::sort(entries.begin(), entries.end(), [](const addedEntry& a, const addedEntry& b) {
    return a.word != b.word ? a.word < b.word : a.key < b.key;
  });
}

// What the merge knows of one key of a target.
struct keyState {
  bool row = false;              // a row holds the key
  int32_t base = -1;             // its place among the target's own row keys, if one
  std::optional<int64_t> lock;   // the lock's id for it
};

// The keys of one target and what the merge knows of each (a key is a
// view of text that stays in place).
using keyTable = base::KeyTable<keyState>;

// What the merge knows of one target, built when it is first reached and
// kept for the rest of the merge: rows and lock entries are only added, so
// the used ids only grow and the next free id never moves back.
struct targetState {
  bool ready = false;
  bool changed = false;   // the lock gained an entry
  bool unsorted = false;  // the rows need sorting by id
  lockData onDisk;        // the lockfile as saved; unreadable counts as empty
  idTable ids;            // every used id
  int64_t next = 0;       // no id from the minimum row up to it is free
  int64_t lastRowID = 0;  // the id of the last row
  // Every key of the rows and the lock, as views of texts that stay in
  // place: the lock's keys, and the rows' own "key" members, which move
  // with their rows (a row's members live in its map's nodes).
  keyTable keys;
  // The keys of the rows the target had before the merge, each with the id
  // its row gets in the lock: of rows sharing a key, the one sorting last
  // by id (the later one on a tie).
  std::vector<std::pair<std::string_view, int64_t>> baseKeys;
  // The lock's keys before the merge that no row held then.
  std::vector<std::string_view> rowless;
  // Lock entries the merge made, entered into the lock data at the end in
  // one ordered pass.
  std::vector<addedEntry> added;
  canonicalRowShape shape;                        // the target's columns
  std::vector<uint32_t> claimed;                  // per column: the last row that wrote it
  uint32_t rowStamp = 0;                          // the row being read, for `claimed`
  std::vector<Value::Object::node_type> renamed;  // takeRow: members under a new name
  // The rows lists whose last row was injected: what is left of them goes
  // with the other leftovers of the merge.
  std::vector<Value::List> spentLists;

  // Starts the next row's stamp for `claimed`.
  void nextRow() {
    if (++rowStamp == 0) {  // the stamps wrapped: none may look current
      std::fill(claimed.begin(), claimed.end(), 0);
      rowStamp = 1;
    }
  }

  int64_t allocate() {
    while (ids.find(next) != nullptr) ++next;
    return next;
  }
};

static_assert(std::is_nothrow_move_constructible_v<Value::Object>,
              "rows must move without copying their members, or the views of their keys dangle");

// Where a step of the merge falls in source order: the span of source rows
// (spans are numbered in row order) in the high half, the number of
// injections the span listed before it in the low half. Taken one by one
// in this order the steps give the merge's result, and the first that fails
// is the merge's error.
using expansionStep = uint64_t;

// A target reached by an expansion's "data" member (its name as written,
// and its row or rows), with one row the member injects; null when it
// brings no row (the target is reached all the same). The last row a member
// injects may take the member's node for its "id": the member is spent then.
struct rowInjection {
  expansionStep at = 0;
  Value::Object* row = nullptr;
  uint32_t target = 0;
  uint32_t member = 0;  // its place among the span's held members
  bool last = false;
};

struct expansionFailure {
  expansionStep at = 0;
  base::Error error;
};

// Source rows of one dataset, taken apart together: the "data" members of
// their expansions (each names a target and holds its rows until they move
// into it), the injections in source order, and the first failure.
struct expansionSpan {
  size_t dataset = 0;
  size_t begin = 0, end = 0;
  std::vector<Value::Object::node_type> held;
  std::vector<Value> leftovers;  // the expansion objects, their rows moved out
  std::vector<rowInjection> injections;  // by target, then in source order
  // Each target the span reaches, with the place of its first injection.
  std::vector<std::pair<uint32_t, uint32_t>> targets;
  std::optional<expansionFailure> failed;

  // The span's injections into `target`.
  std::span<const rowInjection> into(uint32_t target) const {
    auto it = std::lower_bound(targets.begin(), targets.end(), std::pair<uint32_t, uint32_t>{target, 0});
    if (it == targets.end() || it->first != target) return {};
    const uint32_t end = std::next(it) == targets.end() ? static_cast<uint32_t>(injections.size()) : std::next(it)->second;
    return std::span<const rowInjection>(injections).subspan(it->second, end - it->second);
  }
};

// The merge runs in two rounds. First the source rows are taken apart,
// span by span side by side: each expansion field keeps its cell value and
// its rows are listed by target. Then each target takes its rows in source
// order, targets side by side: a target's ids, keys and lock are its own.
// Of the failures of both rounds the first in source order is reported, as
// a merge going through the sources one by one would.
class expansionMerger {
 public:
  expansionMerger(std::vector<nativeCollectedDataset>& datasets, nativeReferencedKeysCache* cache)
      : datasets_(datasets),
        cache_(cache != nullptr ? cache : &ownCache_),
        states_(datasets.size()) {
    for (size_t i = 0; i < datasets.size(); ++i) {
      index_.insert_or_assign(datasets[i].Dataset.Name, i);
      index_.insert_or_assign(datasets[i].Dataset.OutputName, i);
    }
  }

  base::Status run() {
    std::vector<expansionSpan> spans = sourceSpans();
    base::RunPool(spans.size(), base::FileWorkers(), [&](size_t i) { takeApart(i, spans[i]); });
    std::optional<expansionFailure> failed;
    for (expansionSpan& span : spans) {
      if (span.failed) {
        failed = std::move(span.failed);
        break;
      }
    }
    const expansionStep stop = failed ? failed->at : std::numeric_limits<expansionStep>::max();
    std::vector<char> isReached(datasets_.size());
    for (const expansionSpan& span : spans) {
      for (const auto& [ti, first] : span.targets) isReached[ti] = 1;
    }
    std::vector<size_t> reached;
    for (size_t ti = 0; ti < isReached.size(); ++ti) {
      if (isReached[ti] != 0) reached.push_back(ti);
    }
    std::vector<std::optional<expansionFailure>> targetFailed(reached.size());
    base::RunPool(reached.size(), base::FileWorkers(), [&](size_t i) { targetFailed[i] = injectAll(reached[i], spans, stop); });
    for (auto& f : targetFailed) {
      if (f && (!failed || f->at < failed->at)) failed = std::move(f);
    }
    // What is left of the expansions (the members no row took the node of,
    // the rows lists whose node a row took, the expansion objects) goes on
    // the releasing thread alone: freeing it here, or on the workers side
    // by side, would wait on the one heap that reading the sources filled.
    struct leftovers {
      std::vector<expansionSpan> spans;
      std::vector<std::vector<Value::List>> spent;
    } left{std::move(spans), {}};
    for (const size_t ti : reached) left.spent.push_back(std::move(states_[ti].spentLists));
    releaseInBackground(std::move(left));
    if (failed) return base::Fail(std::move(failed->error));
    for (const size_t ti : reached) {
      if (!states_[ti].changed) continue;
      if (auto st = pruneTarget(ti); !st) return st;
    }
    return {};
  }

 private:
  static constexpr size_t kUnknown = static_cast<size_t>(-1);
  // Source rows taken apart by one job.
  static constexpr size_t kSpanRows = 256;

  std::vector<expansionSpan> sourceSpans() const {
    std::vector<expansionSpan> spans;
    for (size_t di = 0; di < datasets_.size(); ++di) {
      const size_t rows = datasets_[di].Rows.size();
      for (size_t begin = 0; begin < rows; begin += kSpanRows) {
        expansionSpan& span = spans.emplace_back();
        span.dataset = di;
        span.begin = begin;
        span.end = std::min(rows, begin + kSpanRows);
      }
    }
    return spans;
  }

  // The dataset a target name reaches: its name or output name, else the
  // name with ".2da" appended unless it ends so already.
  size_t resolve(std::string_view name, std::map<std::string_view, size_t, std::less<>>& resolved) const {
    if (auto hit = resolved.find(name); hit != resolved.end()) return hit->second;
    auto it = index_.find(name);
    if (it == index_.end() && !name.ends_with(".2da")) it = index_.find(std::string(name) + ".2da");
    const size_t ti = it == index_.end() ? kUnknown : it->second;
    resolved.emplace(name, ti);
    return ti;
  }

  // Every expansion field of the span's rows, in field order: the field
  // keeps its cell value and its rows are listed, until the first failure.
  void listInjections(size_t si, expansionSpan& span) const {
    std::map<std::string_view, size_t, std::less<>> resolved;  // names stay in `span.held`
    nativeCollectedDataset& d = datasets_[span.dataset];
    const expansionStep spanStep = static_cast<expansionStep>(si) << 32;
    for (size_t ri = span.begin; ri < span.end; ++ri) {
      Value::Object& row = d.Rows[ri];
      for (auto& [field, value] : row) {
        if (!isExpansionValue(value)) continue;
        const expansionStep at = spanStep | span.injections.size();
        const size_t first = span.held.size();
        // The expansion leaves the field before it is taken apart; the field
        // gets its cell value back unless it fails.
        Value expansion = std::move(value);
        auto cell = takeExpansionApart(expansion, span.held);
        if (!cell) {
          span.failed = expansionFailure{at, base::Errorf("dataset %s: row %s field %s: %w", d.Dataset.Name,
                                                      rowIdentity(d, row), field, cell.error())};
          return;
        }
        value = std::move(*cell);
        span.leftovers.push_back(std::move(expansion));
        for (size_t h = first; h < span.held.size(); ++h) {
          const std::string& name = span.held[h].key();
          const size_t ti = resolve(name, resolved);
          if (ti == kUnknown) {
            span.failed = expansionFailure{spanStep | span.injections.size(),
                                       base::Errorf("expansion targets unknown dataset %q", name)};
            return;
          }
          const auto target = static_cast<uint32_t>(ti);
          const auto member = static_cast<uint32_t>(h);
          Value& rows = span.held[h].mapped();
          const size_t listed = span.injections.size();
          if (rows.isObject()) {
            span.injections.push_back({spanStep | listed, &rows.object(), target, member, true});
            continue;
          }
          for (Value& r : rows.list()) {
            if (r.isObject()) span.injections.push_back({spanStep | span.injections.size(), &r.object(), target, member});
          }
          if (span.injections.size() == listed) {
            span.injections.push_back({spanStep | listed, nullptr, target, member});
          } else {
            span.injections.back().last = true;
          }
        }
      }
    }
  }

  void takeApart(size_t si, expansionSpan& span) const {
    listInjections(si, span);
    std::stable_sort(span.injections.begin(), span.injections.end(),
                     [](const rowInjection& a, const rowInjection& b) { return a.target < b.target; });
    for (size_t i = 0; i < span.injections.size(); ++i) {
      const uint32_t ti = span.injections[i].target;
      if (span.targets.empty() || span.targets.back().first != ti) span.targets.emplace_back(ti, static_cast<uint32_t>(i));
    }
  }

  // Takes the target's injections before `stop` in source order, then puts
  // its rows in id order and enters its new lock entries; the first failure
  // stops it.
  std::optional<expansionFailure> injectAll(size_t ti, std::vector<expansionSpan>& spans, expansionStep stop) {
    const auto target = static_cast<uint32_t>(ti);
    size_t incoming = 0;
    for (const expansionSpan& span : spans) incoming += span.into(target).size();
    for (expansionSpan& span : spans) {
      for (const rowInjection& in : span.into(target)) {
        if (in.at >= stop) return std::nullopt;  // a failure before it ends the merge
        Value::Object::node_type& member = span.held[in.member];
        const std::string& name = member.key();
        if (auto st = prepare(ti, name, incoming); !st) return expansionFailure{in.at, std::move(st.error())};
        if (in.row == nullptr) continue;
        if (auto st = injectRow(ti, name, *in.row, in.last ? &member : nullptr); !st) {
          return expansionFailure{in.at, std::move(st.error())};
        }
      }
    }
    if (states_[ti].unsorted) datasets_[ti].Rows = sortedRowsByID(std::move(datasets_[ti].Rows));
    enterAddedLockEntries(ti);
    return std::nullopt;
  }

  // Readies the target for the merge when first reached; `incoming` is the
  // number of rows and names that may reach it.
  base::Status prepare(size_t ti, std::string_view name, size_t incoming) {
    targetState& s = states_[ti];
    if (s.ready) return {};
    nativeCollectedDataset& t = datasets_[ti];
    if (t.Dataset.LockPath.empty()) {
      // A plain dataset whose rows all state their ids has no lock yet: it
      // takes its directory's lock.json, as one with new keys would.
      if (t.Dataset.RootPath.empty()) {
        return base::Fail(base::Errorf("expansion into %s: target dataset %s has no lockfile", name, t.Dataset.Name));
      }
      t.Dataset.LockPath = base::path::Join(t.Dataset.RootPath, "lock.json");
    }
    if (auto disk = loadLockfile(t.Dataset.LockPath)) s.onDisk = std::move(*disk);
    s.next = t.Dataset.RowGenerationMinRow;
    s.ids.reserve(t.LockData.size() + t.Rows.size() + incoming);
    s.keys.reserve(t.LockData.size() + t.Rows.size() + incoming);
    t.Rows.reserve(t.Rows.size() + incoming);
    s.added.reserve(incoming);
    s.spentLists.reserve(incoming);
    s.shape = canonicalRowShape(t.Columns);
    s.claimed.assign(t.Columns.size(), 0);
    for (const auto& [key, id] : t.LockData) {
      ++s.ids[id].locks;
      s.keys[key].second.lock = id;
    }
    for (size_t i = 0; i < t.Rows.size(); ++i) {
      const int64_t id = nativeRowID(t.Rows[i]);
      ++s.ids[id].rows;
      if (i > 0 && id < s.lastRowID) s.unsorted = true;
      s.lastRowID = id;
      const std::string* key = nativeRowKey(t.Rows[i]);
      if (key == nullptr) continue;
      keyState& k = s.keys[*key].second;
      k.row = true;
      if (k.base < 0) {
        k.base = static_cast<int32_t>(s.baseKeys.size());
        s.baseKeys.emplace_back(*key, id);
      } else if (id >= s.baseKeys[k.base].second) {
        s.baseKeys[k.base] = {*key, id};
      }
    }
    for (const auto& [key, id] : t.LockData) {
      if (!s.keys.find(key)->row) s.rowless.push_back(key);
    }
    s.ready = true;
    return {};
  }

  void addLockEntry(size_t ti, keyState& k, std::string_view key, int64_t id) {
    targetState& s = states_[ti];
    k.lock = id;
    ++s.ids[id].locks;
    s.added.push_back({key, id});
    s.changed = true;
    datasets_[ti].LockModified = true;
  }

  // What one walk over an injected row's members finds: its "id" and "key"
  // members, whether one holds expansion data, and whether its members
  // need their column's spelling or a second one naming a column must go;
  // `idAfter` is the first member after where "id" sits.
  struct injectedMembers {
    Value* id = nullptr;
    const Value* key = nullptr;
    bool expansion = false;
    bool reshape = false;
    Value::Object::iterator idAfter;
  };

  static injectedMembers readMembers(targetState& s, Value::Object& src) {
    injectedMembers m;
    m.idAfter = src.end();
    const std::vector<std::string>& columns = s.shape.columns();
    s.nextRow();
    for (auto it = src.begin(); it != src.end(); ++it) {
      const std::string& member = it->first;
      if (isExpansionValue(it->second)) m.expansion = true;
      if (m.idAfter == src.end() && member > "id") m.idAfter = it;
      if (member == "id") {
        m.id = &it->second;
        continue;
      }
      if (member == "key") {
        m.key = &it->second;
        continue;
      }
      const std::optional<size_t> column = s.shape.columnIndex(member);
      if (!column) continue;
      if (s.claimed[*column] == s.rowStamp || member != columns[*column]) m.reshape = true;
      s.claimed[*column] = s.rowStamp;
    }
    return m;
  }

  // Injects `src` into the target; `spent`, when given, is the member
  // holding it, whose node the row may take for its "id".
  base::Status injectRow(size_t ti, std::string_view name, Value::Object& src, Value::Object::node_type* spent) {
    nativeCollectedDataset& t = datasets_[ti];
    targetState& s = states_[ti];
    const injectedMembers m = readMembers(s, src);
    std::optional<int64_t> id = statedRowID(m.id);
    if (m.key == nullptr || !m.key->isString() || base::IsBlank(m.key->str())) {
      return base::Fail(base::Errorf("expansion into %s: injected rows must specify key", name));
    }
    const std::string& key = m.key->str();
    if (m.expansion) {
      return base::Fail(base::Errorf("expansion into %s: injected row %q holds expansion data", name, key));
    }
    // A key met for the first time is entered as a view of the row's own
    // text, which moves with the row below (a new key is never passed
    // over); a known key keeps the view it has, which stays valid.
    auto [stableKey, k] = s.keys[key];
    if (k.lock) {
      id = k.lock;
    } else if (auto saved = s.onDisk.find(key); saved != s.onDisk.end() && t.Dataset.RowGeneration != kFirstNullRow) {
      id = saved->second;
      addLockEntry(ti, k, stableKey, *id);
    }
    if (k.row) return {};
    k.row = true;
    if (id) {
      const idHolders* held = s.ids.find(*id);
      if (held != nullptr && (held->rows > 0 || held->locks - (k.lock == id ? 1 : 0) > 0)) {
        return base::Fail(base::Errorf("expansion into %s: row id %d already exists", name, *id));
      }
    } else {
      id = s.allocate();
    }
    ++s.ids[*id].rows;
    if (!k.lock) {
      addLockEntry(ti, k, stableKey, *id);
      ++t.LockAdded;
    }
    if (!t.Rows.empty() && *id < s.lastRowID) s.unsorted = true;
    s.lastRowID = *id;
    if (m.reshape) {
      t.Rows.push_back(takeReshapedRow(s, src, *id, spent));
    } else if (m.id != nullptr) {
      *m.id = *id;
      t.Rows.push_back(std::move(src));
    } else if (spent != nullptr) {
      // `src` lives in the member's value, spent below; its nodes move
      // with it, its end does not.
      const bool idLast = m.idAfter == src.end();
      Value::Object& row = t.Rows.emplace_back(std::move(src));
      spendMember(s, *spent, *id);
      row.insert(idLast ? row.end() : m.idAfter, std::move(*spent));
    } else {
      src.emplace_hint(m.idAfter, "id", *id);
      t.Rows.push_back(std::move(src));
    }
    return {};
  }

  // Makes `spent` the node of an "id" member of `id`; what is left of its
  // rows list waits for the end of the merge.
  static void spendMember(targetState& s, Value::Object::node_type& spent, int64_t id) {
    spent.key() = "id";
    if (spent.mapped().isList()) s.spentLists.push_back(std::move(spent.mapped().list()));
    spent.mapped() = id;
  }

  // Enters the lock entries the merge made into the target's lock data:
  // both in key order, merged in one pass.
  void enterAddedLockEntries(size_t ti) {
    auto& added = states_[ti].added;
    if (added.empty()) return;
    sortByKey(added);
    lockData& lock = datasets_[ti].LockData.edit();
    lockData merged;
    auto a = added.begin();
    while (!lock.empty()) {
      auto node = lock.extract(lock.begin());
      for (; a != added.end() && a->key < node.key(); ++a) merged.emplace_hint(merged.end(), a->key, a->id);
      merged.insert(merged.end(), std::move(node));
    }
    for (; a != added.end(); ++a) merged.emplace_hint(merged.end(), a->key, a->id);
    lock = std::move(merged);
    added.clear();
  }

  // The injected row, moved out of `src`, as the target's row: "id" the
  // given id, "key" as written, a member naming a column in another case
  // under the column's spelling, and of two members naming one column only
  // the first in byte order. A row stating no id takes the node of `spent`
  // (the member holding `src`, left empty) for it rather than a new one.
  static Value::Object takeReshapedRow(targetState& s, Value::Object& src, int64_t id,
                                       Value::Object::node_type* spent) {
    const std::vector<std::string>& columns = s.shape.columns();
    s.nextRow();
    for (auto it = src.begin(); it != src.end();) {
      const std::string& member = it->first;
      std::optional<size_t> column;
      if (member != "id" && member != "key") column = s.shape.columnIndex(member);
      if (!column) {
        ++it;
      } else if (s.claimed[*column] == s.rowStamp) {
        it = src.erase(it);
      } else {
        s.claimed[*column] = s.rowStamp;
        if (member == columns[*column]) {
          ++it;
          continue;
        }
        auto node = src.extract(it++);
        node.key() = columns[*column];
        s.renamed.push_back(std::move(node));
      }
    }
    // No member holds a renamed one's name: a member of that exact name
    // was claimed by it or claimed it, and then left.
    for (auto& node : s.renamed) src.insert(std::move(node));
    s.renamed.clear();
    if (spent == nullptr || src.contains("id")) {
      src.insert_or_assign("id", id);
      return std::move(src);
    }
    Value::Object row = std::move(src);  // `src` lives in the member's value, spent below
    spendMember(s, *spent, id);
    row.insert(std::move(*spent));
    return row;
  }

  // Prunes the target's lock as pruneLockDataToActiveRows would over all
  // its rows, looking only at what the merge did not settle itself: every
  // injected row's key holds its row's id already, and every key the merge
  // entered has a row, so only the target's own row keys may need their
  // ids, and only keys of the lock before the merge that no row held may
  // leave it.
  base::Status pruneTarget(size_t ti) {
    nativeCollectedDataset& t = datasets_[ti];
    targetState& s = states_[ti];
    auto referenced = cache_->keys(nativeDatasetSourceDir(t.Dataset));
    if (!referenced) {
      return base::Fail(base::Errorf("dataset %s: collect referenced keys: %w", t.Dataset.Name, referenced.error()));
    }
    int64_t pruned = 0, updated = 0;
    for (const auto& [key, id] : s.baseKeys) {
      auto [it, fresh] = t.LockData.try_emplace(std::string(key), id);
      if (fresh || it->second != id) {
        it->second = id;
        ++updated;
      }
    }
    std::unordered_set<std::string_view> leaving;
    for (const std::string_view key : s.rowless) {
      if (s.keys.find(key)->row) continue;  // an injected row took it
      if (t.RetiredKeys.contains(std::string(key)) || !(*referenced)->contains(std::string(key))) leaving.insert(key);
    }
    // Plain datasets of one directory share its lock.json, so the target's
    // lock data holds its neighbours' keys too: those stay, or saving the
    // shared file would drop them.
    for (size_t i = 0; i < datasets_.size() && !leaving.empty(); ++i) {
      if (i == ti || datasets_[i].Dataset.LockPath != t.Dataset.LockPath) continue;
      for (const Value::Object& row : datasets_[i].Rows) {
        if (const std::string* key = nativeRowKey(row)) leaving.erase(*key);
      }
    }
    for (const std::string_view key : leaving) {
      t.LockData.erase(std::string(key));
      ++pruned;
    }
    if (pruned > 0 || updated > 0) {
      t.LockPruned += pruned;
      t.LockModified = true;
    }
    return {};
  }

  std::vector<nativeCollectedDataset>& datasets_;
  nativeReferencedKeysCache ownCache_;  // when the caller shares none
  nativeReferencedKeysCache* cache_;
  std::vector<targetState> states_;
  std::map<std::string, size_t, std::less<>> index_;  // dataset and output names
};

}  // namespace

bool isExpansionValue(const Value& value) {
  return value.isObject() && value.find("value") != nullptr && value.find("data") != nullptr;
}

base::Result<Value> takeExpansionApart(Value& expansion, std::vector<Value::Object::node_type>& targets) {
  Value cell;
  Value* value = expansion.find("value");
  switch (value == nullptr ? Value::Kind::Null : value->kind()) {
    case Value::Kind::Null:
      cell = std::string(kNullCell);
      break;
    case Value::Kind::List:
    case Value::Kind::Object:
      return base::Fail("expansion value must be text, a number, a boolean or null");
    default:
      cell = std::move(*value);
      break;
  }
  Value* data = expansion.find("data");
  if (data == nullptr || !data->isObject()) return cell;
  Value::Object& members = data->object();
  for (auto it = members.begin(); it != members.end();) {
    if (it->second.isObject() || it->second.isList()) {
      targets.push_back(members.extract(it++));
    } else {
      ++it;
    }
  }
  return cell;
}

base::Result<std::vector<nativeCollectedDataset>> mergeExpansionData(std::vector<nativeCollectedDataset> datasets,
                                                                     nativeReferencedKeysCache* cache) {
  if (auto st = expansionMerger(datasets, cache).run(); !st) return base::Fail(st.error());
  return datasets;
}

}  // namespace kilncraft::topdata
