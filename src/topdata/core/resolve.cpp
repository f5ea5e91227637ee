/*
 * Turns the authored values of dataset rows into the values that tables hold: references become
 * ids or other rows' values, text becomes TLK numbers, and configured lists become encoded text.
 * resolveRow and resolveRowCells share resolveRowFields, which merges the row, lists its fields
 * and sends them through resolveFieldOf. That method memoizes by row identity and field and calls
 * resolveValue, which can come back to it for another row. The depth, the stack of fields in
 * progress and the scratch vectors belong to the resolver, so calls must not overlap across
 * threads, and scratch results last only until the next row.
 */
#include "topdata/core/resolve.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "base/format.hpp"
#include "base/text.hpp"
#include "topdata/core/internal/resolve_rows.hpp"
#include "topdata/core/internal/text_roles.hpp"
#include "topdata/core/internal/tlk_state.hpp"
#include "topdata/core/internal/value_depth.hpp"
#include "topdata/core/internal/value_encoders.hpp"
#include "topdata/core/row_metadata.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/core/family_expansion.hpp"
#include "topdata/core/text_fields.hpp"

namespace kilncraft::topdata {

namespace {

// A key is told from other text by its colon alone, so "feat:dodge" is one and "dodge" is not.
bool isKeyText(const std::string* s) { return s != nullptr && s->find(':') != std::string::npos; }

// The text of `v` when it is one.
const std::string* text(const Value* v) { return v != nullptr && v->isString() ? &v->str() : nullptr; }

// The members that tell what an authored object is, found in one pass over
// its few members.
struct referenceMembers {
  // Null means the member is absent. A member of the wrong kind is still set here, so the reader
  // must test its type.
  const Value* spellradial = nullptr;
  const Value* list = nullptr;
  const Value* allExcept = nullptr;
  const Value* ids = nullptr;
  const Value* alignments = nullptr;
  const Value* id = nullptr;
  const Value* ref = nullptr;
  const Value* field = nullptr;
  const Value* table = nullptr;
};

// The pointers lead into the object given, which must outlive the result.
referenceMembers findReferenceMembers(const Value::Object& obj) {
  referenceMembers m;
  for (const auto& [name, v] : obj) {
    const std::string_view n = name;
    if (n == "id") {
      m.id = &v;
    } else if (n == "ref") {
      m.ref = &v;
    } else if (n == "ids") {
      m.ids = &v;
    } else if (n == "field") {
      m.field = &v;
    } else if (n == "table") {
      m.table = &v;
    } else if (n == "list") {
      m.list = &v;
    } else if (n == "all_except") {
      m.allExcept = &v;
    } else if (n == "alignments") {
      m.alignments = &v;
    } else if (n == "spellradial") {
      m.spellradial = &v;
    }
  }
  return m;
}

// Value-encoding failures carry the field.
base::Result<tlkCompiledValue> encoded(base::Result<std::string> text, std::string_view field) {
  if (!text) return base::Fail(base::Errorf("field %s: %w", field, text.error()));
  return tlkCompiledValue{Value(std::move(*text)), {}};
}

base::Error needsCompiler(std::string_view field) {
  return base::Errorf("field %s: TLK text needs the TLK compiler", field);
}

}  // namespace

// A row without a usable key falls back to the dataset and its id: "feat:id:12". A missing or
// non-integer id counts as 0, so several such rows of one dataset share the same text.
std::string rowIdentity(std::string_view datasetName, const Value::Object& row) {
  if (const std::string* key = textMember(row, "key"); key != nullptr && !key->empty()) return *key;
  int64_t id = 0;
  if (const Value* v = findMember(row, "id"); v != nullptr && v->isInt()) id = v->integer();
  return base::Sprintf("%s:id:%d", datasetName, id);
}

// The views point into both the row and the column list, so neither may change while the result is
// in use. Columns come first in their own order, then the row's remaining authored fields.
std::vector<std::string_view> rowColumns(const Value::Object& row, const std::vector<std::string>& columns) {
  std::vector<std::string_view> out;
  out.reserve(row.size());
  for (const auto& c : columns) {
    if (row.contains(c)) out.push_back(c);
  }
  // Only the part filled from the columns is searched below: member names are unique within a row,
  // so the later entries can't repeat each other.
  const size_t held = out.size();
  for (const auto& [name, _] : row) {  // byte order
    if (name == "id" || name == "key" || name == "__columns" || name == "inherit" || isMetadataField(name)) continue;
    if (std::find(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(held), name) !=
        out.begin() + static_cast<std::ptrdiff_t>(held)) {
      continue;
    }
    out.push_back(name);
  }
  return out;
}

bool columnMatchesSpec(const datasetTextSpec& spec, std::string_view column) {
  std::string role = roleForField(spec, column);
  return role == "name" || role == "description";
}

// Two ways to qualify: a "masterfeats" key whose normalized second part is in the list, or a key
// starting with one of the family prefixes. A row without a key gives an empty view, which matches
// neither.
bool shouldPreserveFeatMinLevelClass(const Value::Object& row) {
  const std::string* keyText = textMember(row, "key");
  std::string_view key = keyText != nullptr ? std::string_view(*keyText) : std::string_view();
  if (auto parts = base::Cut(base::TrimSpace(key), ":"); parts && parts->first == "masterfeats") {
    static constexpr std::string_view kMasterfeats[] = {
        "weaponfocus",  "improvedcritical",      "greaterweaponfocus", "overwhelmingcritical",
        "weaponspecialization", "greaterweaponspecialization"};
    std::string identity = normalizeKeyIdentity(parts->second);
    if (std::find(std::begin(kMasterfeats), std::end(kMasterfeats), identity) != std::end(kMasterfeats)) return true;
  }
  static constexpr std::string_view kFamilies[] = {
      "feat:weaponfocus_",       "feat:weaponspecialization_", "feat:greaterweaponfocus_",
      "feat:greaterweaponspecialization_", "feat:improvedcritical_", "feat:overwhelmingcritical_",
      "feat:epicweaponfocus_",   "feat:epicweaponspecialization_"};
  return std::any_of(std::begin(kFamilies), std::end(kFamilies), [&](std::string_view p) { return key.starts_with(p); });
}

// The dataset is moved in, but the maps are kept by reference and the registrar and collector by
// pointer, so they must outlive the resolver. The registrar may be null; inline or keyed TLK text
// then fails.
valueResolver::valueResolver(nativeDataset dataset, const lockData& keyToID, const keyRowMap& keyToRow,
                             const std::map<std::string, std::string>& tableStems, tlkRegistrar* tlk,
                             nativeSidecarCollector* sidecars)
    : dataset_(std::move(dataset)),
      keyToID_(keyToID),
      keyToRow_(keyToRow),
      tableStems_(tableStems),
      tlk_(tlk),
      sidecars_(sidecars) {}

const valueEncodingConfig* valueResolver::valueEncodingForField(std::string_view field) const {
  if (dataset_.ValueEncodings.empty()) return nullptr;
  // The lookup uses the trimmed, lower-case name, so an entry is found only when the map holds its
  // key in that form.
  auto it = dataset_.ValueEncodings.find(base::ToLower(base::TrimSpace(field)));
  return it == dataset_.ValueEncodings.end() ? nullptr : &it->second;
}

const Value* valueResolver::valueDefaultForField(std::string_view field) const {
  if (dataset_.ValueDefaults.empty()) return nullptr;
  auto it = dataset_.ValueDefaults.find(base::ToLower(base::TrimSpace(field)));
  return it == dataset_.ValueDefaults.end() ? nullptr : &it->second;
}

// Gives the feat columns that keep a reference as literal text instead of an id, for example
// {'id': 'feat:weaponfocus_club'} in MinLevelClass. Nothing is returned for other objects, which
// then go on through the usual steps of resolveValue.
std::optional<std::string> valueResolver::resolveLiteralFeatObject(const Value::Object& row, std::string_view field,
                                                                   const Value::Object& object) const {
  if (dataset_.Name != "feat" || object.size() != 1) return std::nullopt;
  if (const std::string* id = textMember(object, "id"); isKeyText(id)) {
    bool preserved = (field == "MinLevelClass" && shouldPreserveFeatMinLevelClass(row)) ||
                     (field == "SUCCESSOR" && *id == "feat:weaponproficiencysimple");
    // The key must still be known. Otherwise the object falls through to the ordinary reference
    // lookup, which reports it as unknown.
    if (preserved && keyToID_.contains(*id)) return "{'id': '" + *id + "'}";
    return std::nullopt;
  }
  if (const std::string* key = textMember(object, "key"); isKeyText(key)) {
    if (field != "PREREQFEAT1" && field != "PREREQFEAT2" && field != "SUCCESSOR") return std::nullopt;
    bool legacyException =
        field == "SUCCESSOR" && (*key == "feat:improveddodge" || *key == "feat:improveduncannydodge");
    // The two legacy keys are written even when no id is known for them; other keys must be in the
    // map.
    if (keyToID_.contains(*key) || legacyException) return "{'key': '" + *key + "'}";
  }
  return std::nullopt;
}

// Rebuilds the slots from the stored hashes, without hashing the texts again. The slot count must
// be a power of two, because the mask stands in for a remainder: with 64 slots, hash 130 starts at
// slot 2 and steps on from there when it is taken.
void valueResolver::identityTable::grow(size_t slots) {
  slots_.assign(slots, slot{});
  const size_t mask = slots - 1;
  for (uint32_t n = 0; n < hashes_.size(); ++n) {
    size_t i = hashes_[n] & mask;
    while (slots_[i].number != 0) i = (i + 1) & mask;
    // Numbers are stored one higher, which leaves 0 to mark an empty slot.
    slots_[i] = {n + 1, static_cast<uint32_t>(hashes_[n] >> 32)};
  }
}

// Keeps at least two slots per expected text: for 100 texts the count doubles from 64 through 128
// to 256. It never shrinks the table.
void valueResolver::identityTable::reserve(size_t n) {
  size_t slots = 64;
  while (slots < 2 * n) slots *= 2;
  if (slots > slots_.size()) grow(slots);
  hashes_.reserve(n);
}

// Gives each distinct text a number, dense from 0 in the order of first sight. identityOf relies
// on that density to index states_.
uint32_t valueResolver::identityTable::numberOf(std::string_view text) {
  // Growing before the table is more than half full leaves an empty slot at all times, and that is
  // what ends the probe below for a new text. With 64 slots, the 33rd text causes the growth,
  // since 2 * 33 is over 64.
  if (2 * (texts_.size() + 1) > slots_.size()) grow(std::max<size_t>(64, 2 * slots_.size()));
  const uint64_t h = std::hash<std::string_view>{}(text);
  const auto high = static_cast<uint32_t>(h >> 32);
  const size_t mask = slots_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    slot& s = slots_[i];
    if (s.number == 0) {
      const auto n = static_cast<uint32_t>(texts_.size());
      texts_.emplace_back(text);
      hashes_.push_back(h);
      s = {n + 1, high};
      return n;
    }
    // The high half of the hash is compared first, so the texts are seldom compared for a mere
    // collision of slots.
    if (s.hash == high && texts_[s.number - 1] == text) return s.number - 1;
  }
}

void valueResolver::reserveRows(size_t rows) {
  identities_.reserve(rows);
  states_.reserve(rows);
}

// Rows with the same key get the same number and so share memoized cells. A keyless row goes by
// its cache identity instead.
valueResolver::identityRef valueResolver::identityOf(const Value::Object& row) {
  const std::string* key = nativeRowKey(row);
  std::string keyless;
  if (key == nullptr) {
    keyless = rowCacheIdentity(row);
    key = &keyless;
  }
  const uint32_t number = identities_.numberOf(*key);
  // A new text gets the next number, which equals the size of states_ as long as both grow
  // together here. Adding an identity elsewhere would break that match.
  if (number == states_.size()) states_.emplace_back();
  return {number, &identities_.text(number)};
}

// Looks up a field's encoding, default and text-column test once per name and returns its index
// into facts_. The facts hold pointers into dataset_, whose encodings and defaults must therefore
// stay as they are afterwards.
uint32_t valueResolver::fieldNumber(std::string_view field) {
  auto it = fields_.find(field);
  if (it != fields_.end()) return it->second;
  facts_.push_back({valueEncodingForField(field), valueDefaultForField(field), columnMatchesSpec(dataset_.Spec, field)});
  return fields_.emplace(std::string(field), static_cast<uint32_t>(facts_.size() - 1)).first->second;
}

// Fills a list of the row's fields with their ranks, that is, their positions among the row's
// members. With columns Label, Cost and members Cost, Label, Zone, id, the result is Label (rank
// 1, column 0), Cost (rank 0, column 1) and Zone (rank 2), and idRank_ is 3.
void valueResolver::collectRowFields(const Value::Object& row, std::vector<rowField>& out) {
  const std::vector<std::string>& columns = dataset_.Columns;
  // The sorted columns are built once and rebuilt only when the number of columns differs, so a
  // rename in place would go unnoticed.
  if (columnNumbers_.size() != columns.size()) {
    sortedColumns_.clear();
    columnNumbers_.clear();
    for (size_t i = 0; i < columns.size(); ++i) {
      sortedColumns_.emplace_back(columns[i], i);
      columnNumbers_.push_back(fieldNumber(columns[i]));
    }
    std::stable_sort(sortedColumns_.begin(), sortedColumns_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // One walk over the members (byte order) beside the sorted columns: the
  // columns the row holds, in column order, then its other fields.
  present_.assign(columns.size(), {nullptr, 0});
  out.clear();
  idRank_ = -1;
  const size_t n = sortedColumns_.size();
  size_t c = 0;
  uint32_t rank = 0;
  std::vector<rowField>& others = othersScratch_;
  others.clear();
  for (const auto& [name, value] : row) {
    const uint32_t at = rank++;
    while (c < n && sortedColumns_[c].first < name) ++c;
    bool column = false;
    // A name listed as several columns fills each of them. The cursor c stays at the first one,
    // and the next larger member name moves it on.
    for (size_t k = c; k < n && sortedColumns_[k].first == name; ++k) {
      present_[sortedColumns_[k].second] = {&value, at};
      column = true;
    }
    if (name == "id") idRank_ = at;
    if (column || name == "id" || name == "key" || name == "__columns" || name == "inherit" || isMetadataField(name)) {
      continue;
    }
    others.push_back({name, &value, 0, at});
  }
  for (size_t i = 0; i < columns.size(); ++i) {
    if (present_[i].first == nullptr) continue;
    out.push_back({columns[i], present_[i].first, columnNumbers_[i], present_[i].second, static_cast<int32_t>(i)});
  }
  for (rowField& f : others) {
    // Numbered only now, after the columns, since the walk above put a placeholder there.
    f.number = fieldNumber(f.name);
    out.push_back(f);
  }
}

// Leaves its results in scratch: valuesScratch_ runs parallel to fieldsScratch_, and
// standInsScratch_ holds indexes into both. The callers read them before another row is resolved.
// The returned pointer is to the merged row, inheritance included.
base::Result<const Value::Object*> valueResolver::resolveRowFields(const Value::Object& row, path& p) {
  auto merged = mergedRowWithIdentity(row, p);
  if (!merged) return base::Fail(merged.error());
  const auto [m, identity] = *merged;
  collectRowFields(*m, fieldsScratch_);
  // In field order: the order TLK strings and sidecar rows are made in.
  valuesScratch_.clear();
  standInsScratch_.clear();
  if (auto& cells = states_[identity.number].cells; cells.empty()) cells.reserve(fieldsScratch_.size());
  for (const rowField& f : fieldsScratch_) {
    auto v = resolveFieldOf(*m, identity, f, p);
    if (!v) return base::Fail(v.error());
    if (v->standIn || v->holdsStandIn) {
      standInsScratch_.emplace_back(static_cast<uint32_t>(valuesScratch_.size()),
                                    v->standIn ? v->tlkKey : std::string());
    }
    valuesScratch_.push_back(std::move(v->value));
  }
  return m;
}

// Rebuilds the row as an object, without its key, its metadata and the other members
// collectRowFields passes over.
base::Result<Value::Object> valueResolver::resolveRow(const Value::Object& row, path& p) {
  auto merged = resolveRowFields(row, p);
  if (!merged) return base::Fail(merged.error());
  const Value::Object& m = **merged;
  // Put in the row in the order of the members' names, each next to the one
  // before. A name resolved twice keeps the later value; a resolved "id"
  // field replaces the row's id.
  std::vector<uint32_t>& order = orderScratch_;
  order.resize(fieldsScratch_.size());
  std::iota(order.begin(), order.end(), 0u);
  // Fields arrive in column order but the object is filled in member order, so that each insertion
  // at the end is in place. The stable sort keeps repeats of one member in their resolved order,
  // and the loop takes the last.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return fieldsScratch_[a].rank < fieldsScratch_[b].rank; });
  Value::Object out;
  const int64_t idRank = idRank_;
  bool idPlaced = idRank < 0;
  auto it = m.begin();
  uint32_t at = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const uint32_t rank = fieldsScratch_[order[i]].rank;
    if (i + 1 < order.size() && fieldsScratch_[order[i + 1]].rank == rank) continue;
    // Places the id before the first field that follows it. With members Label, id, Zone the
    // fields have ranks 0 and 2 and the id rank 1, so the id goes in just before Zone. With equal
    // ranks, id is itself a column and its resolved value is used instead.
    if (!idPlaced && idRank <= rank) {
      if (idRank < rank) out.emplace_hint(out.end(), "id", *nativeRowMember(m, "id"));
      idPlaced = true;
    }
    // Ranks only rise here, so the iterator moves forward by the difference and never has to start
    // again.
    std::advance(it, rank - at);
    at = rank;
    out.emplace_hint(out.end(), it->first, std::move(valuesScratch_[order[i]]));
  }
  // Reached when the id sorts after the last field, or when the row has no other field.
  if (!idPlaced) out.emplace_hint(out.end(), "id", *nativeRowMember(m, "id"));
  return out;
}

// Resolves the same fields as resolveRow but lays them out by column. A column the row lacks stays
// a default Value, and a row without an id gets a default one.
base::Status valueResolver::resolveRowCells(const Value::Object& row, path& p, cellRow2DA& out,
                                           cellStandIns* standIns) {
  auto merged = resolveRowFields(row, p);
  if (!merged) return base::Fail(merged.error());
  if (standIns != nullptr) {
    standIns->cells.clear();
    standIns->deeper = false;
    for (auto& [i, key] : standInsScratch_) {
      const rowField& f = fieldsScratch_[i];
      if (f.column < 0) continue;  // written nowhere
      if (key.empty() || f.name == "id") {
        standIns->deeper = true;
      } else {
        standIns->cells.emplace_back(static_cast<size_t>(f.column), std::move(key));
      }
    }
  }
  const Value* id = nativeRowMember(**merged, "id");
  out.id = id != nullptr ? *id : Value();
  out.cells.assign(dataset_.Columns.size(), Value());
  for (size_t i = 0; i < fieldsScratch_.size(); ++i) {
    const rowField& f = fieldsScratch_[i];
    if (f.column < 0) continue;  // written nowhere: resolved for what it registers
    // The id is copied before the next statement moves the value into its cell; in the other order
    // it would copy a moved-from value.
    if (f.name == "id") out.id = valuesScratch_[i];
    out.cells[static_cast<size_t>(f.column)] = std::move(valuesScratch_[i]);
  }
  return {};
}

base::Result<tlkCompiledValue> valueResolver::resolveField(const Value::Object& row, std::string_view field,
                                                           path& p) {
  // The null value makes resolveFieldOf look the field up in the row itself.
  return resolveFieldOf(row, identityOf(row), rowField{field, nullptr, fieldNumber(field)}, p);
}

// Answers from the memo when it can; otherwise it picks the authored or default value, resolves it
// and memoizes the result. A failure is not memoized.
base::Result<tlkCompiledValue> valueResolver::resolveFieldOf(const Value::Object& row, identityRef identity,
                                                             const rowField& f, path& p) {
  const std::string_view field = f.name;
  const uint32_t number = f.number;
  for (const memoCell& cell : states_[identity.number].cells) {
    if (cell.field != number) continue;
    // A cell resolved before lands at the current level: the value nests
    // no deeper than one made here would.
    const Value& value = memoValue(cell);
    // A memoized value did not pass through the depth guard at this place, so its own nesting is
    // measured against the levels left. When depth_ equals kMaxResolveDepth, a value of depth 1
    // still passes and one of depth 2 is refused. The test for depth_ above 0 also ensures that
    // origin_ is set for the error.
    if (depth_ > 0 && (value.isList() || value.isObject()) &&
        valueDepth(value) > static_cast<size_t>(kMaxResolveDepth - depth_ + 1)) {
      return base::Fail(nestingTooDeep(row, field, {}));
    }
    if (cell.compiled != 0) return compiled_[cell.compiled - 1];
    return tlkCompiledValue{value, {}};
  }
  // Identity in the high 32 bits, field in the low 32, so each pair has a number of its own:
  // identity 3 and field 5 give 3 * 2^32 + 5.
  const uint64_t resolving = (uint64_t{identity.number} << 32) | number;
  // If a field of row A refers to row B and B's field refers back, the pair for A is still on the
  // stack here, and the run fails instead of recursing on.
  if (std::find(resolving_.begin(), resolving_.end(), resolving) != resolving_.end()) {
    return base::Fail(base::Errorf("cyclic row/field reference detected at %s.%s", *identity.text, field));
  }

  const fieldFacts facts = facts_[number];
  const Value* value = f.value != nullptr ? f.value : lookupField(row, field);
  // A default replaces a missing value and a null-like one alike. Without a default, a null-like
  // value is resolved as authored, and a missing one becomes the null cell.
  if (value == nullptr) {
    value = facts.defaultValue;
  } else if (facts.defaultValue != nullptr && isNullLike(value)) {
    value = facts.defaultValue;
  }
  tlkCompiledValue result{Value(kNullCell), {}};
  if (value != nullptr) {
    resolving_.push_back(resolving);
    auto resolved = resolveValue(row, field, *value, p);
    // Popped before the error is looked at, so a failed field doesn't stay on the stack and later
    // pass for a cycle.
    resolving_.pop_back();
    if (!resolved) return base::Fail(resolved.error());
    result = std::move(*resolved);
  }
  const memoCell cell = memoize(number, value, result);
  // The cells may have moved while the value resolved.
  auto& cells = states_[identity.number].cells;
  // One cell per field is kept, as the scan at the top of this method takes the first match.
  auto known = std::find_if(cells.begin(), cells.end(), [&](const memoCell& c) { return c.field == number; });
  if (known != cells.end()) {
    *known = cell;
  } else {
    cells.push_back(cell);
  }
  return result;
}

// Reads the three forms memoize writes: an index into compiled_ (one higher, so 0 means none), a
// pointer to a value, or neither, which stands for the null cell.
const Value& valueResolver::memoValue(const memoCell& cell) const {
  static const Value nullCell(kNullCell);
  if (cell.compiled != 0) return compiled_[cell.compiled - 1].value;
  return cell.value != nullptr ? *cell.value : nullCell;
}

// Stores as little as the result allows. An unchanged scalar is only pointed to, so the row or
// default it came from must outlive the memo.
valueResolver::memoCell valueResolver::memoize(uint32_t field, const Value* source, const tlkCompiledValue& result) {
  if (!result.tlkKey.empty() || result.standIn || result.holdsStandIn) {
    compiled_.push_back(result);
    return {field, static_cast<uint32_t>(compiled_.size()), nullptr};
  }
  // No authored value: the null cell.
  if (source == nullptr) return {field, 0, nullptr};
  // An authored scalar taken as it is.
  if (!source->isList() && !source->isObject() && result.value == *source) return {field, 0, source};
  // The cell points at the element in owned_, so its elements must keep their addresses as more
  // are added.
  return {field, 0, &owned_.emplace_back(result.value)};
}

// Counts the new level at once, and the outermost one records where the resolving began, which the
// error names beside the place it stopped.
valueResolver::nestingLevel::nestingLevel(valueResolver& r, const Value::Object& row, std::string_view field,
                                          std::string_view context)
    : r_(r), row_(row), field_(field), context_(context) {
  if (r_.depth_++ == 0) r_.origin_ = {&row, field, context};
}

std::optional<base::Error> valueResolver::nestingLevel::tooDeep() const {
  // This level is already counted, so exactly kMaxResolveDepth levels pass and the next one is
  // refused.
  if (r_.depth_ <= kMaxResolveDepth) return std::nullopt;
  return r_.nestingTooDeep(row_, field_, context_);
}

base::Error valueResolver::nestingTooDeep(const Value::Object& row, std::string_view field,
                                          std::string_view context) const {
  return base::Errorf("resolving %s: references and inheritance nest deeper than %d levels (stopped at %s)",
                      nestingPlace(*origin_.row, origin_.field, origin_.context), kMaxResolveDepth,
                      nestingPlace(row, field, context));
}

std::string valueResolver::nestingPlace(const Value::Object& row, std::string_view field,
                                        std::string_view context) const {
  // A given context wins; otherwise the place reads as the row's identity, a dot and the field.
  if (!context.empty()) return std::string(context);
  return rowCacheIdentity(row) + "." + std::string(field);
}

// The order of the steps decides what an object means: inheritance is merged first, then come
// literal feat references, TLK payloads, alignment encodings and the object forms. A literal feat
// reference must be caught before resolveObject, which would turn its key into an id.
base::Result<tlkCompiledValue> valueResolver::resolveValue(const Value::Object& row, std::string_view field,
                                                           const Value& value, path& p) {
  const nestingLevel level(*this, row, field, {});
  if (auto refused = level.tooDeep()) return base::Fail(std::move(*refused));
  const Value* current = &value;
  Value merged;
  if (value.isObject() && findMember(value.object(), "inherit") != nullptr) {
    auto r = resolveInheritedObject(row, rowCacheIdentity(row) + "." + std::string(field), value.object(), p);
    if (!r) return base::Fail(r.error());
    // The merged object is held in a local, because current points at it until the method returns.
    merged = Value(std::move(*r));
    current = &merged;
  }
  if (current->isObject()) {
    if (auto literal = resolveLiteralFeatObject(row, field, current->object())) {
      return tlkCompiledValue{Value(std::move(*literal)), {}};
    }
    auto payload = parseTLKPayload(*current, facts_[fieldNumber(field)].textColumn);
    if (!payload) return base::Fail(payload.error());
    if (*payload) return resolveTLKPayload(row, field, p, **payload);
  }
  // These two modes take the whole value, lists included, so they must come before the branches
  // that would resolve it piece by piece.
  if (const valueEncodingConfig* enc = encodingFor(field)) {
    std::string_view mode = enc->Mode;
    if (mode == "alignment_hex_list") return encoded(encodeConfiguredAlignmentHexList(*current, *enc), field);
    if (mode == "alignment_set_mask") return encoded(encodeConfiguredAlignmentSetMask(*current, *enc), field);
  }
  if (current->isObject()) return resolveObject(row, field, current->object(), p);
  if (current->isList()) {
    Value::List out;
    out.reserve(current->list().size());
    bool holdsStandIn = false;
    for (const Value& element : current->list()) {
      auto r = resolveValue(row, field, element, p);
      if (!r) return base::Fail(r.error());
      holdsStandIn = holdsStandIn || r->standIn || r->holdsStandIn;
      out.push_back(std::move(r->value));
    }
    return tlkCompiledValue{Value(std::move(out)), {}, false, holdsStandIn};
  }
  return tlkCompiledValue{*current, {}};
}

// Tries the special object forms in order and takes an object that matches none as plain data. A
// configured encoding comes before the built-in ones, so a field can override how its lists are
// written.
base::Result<tlkCompiledValue> valueResolver::resolveObject(const Value::Object& row, std::string_view field,
                                                            const Value::Object& obj, path& p) {
  const referenceMembers members = findReferenceMembers(obj);
  // A spell radial reference: the spell row's id and the feat's id packed.
  if (const Value* radial = members.spellradial; radial != nullptr && obj.size() == 1 && radial->isObject()) {
    if (dataset_.Name != "spells" || field != "FeatID") {
      return base::Fail("spellradial reference is only valid for spells.FeatID");
    }
    const std::string* featKey = textMember(radial->object(), "id");
    if (radial->object().size() != 1 || featKey == nullptr) {
      return base::Fail("spellradial reference requires exactly one id");
    }
    auto feat = keyToID_.find(*featKey);
    if (feat == keyToID_.end()) return base::Fail(base::Errorf("unknown spellradial feat reference: %s", *featKey));
    const Value* rowID = findMember(row, "id");
    if (rowID == nullptr || !rowID->isInt()) {
      return base::Fail("spellradial reference requires a numeric spell row id");
    }
    // For spell row 12 and feat id 345 this gives 12 * 65536 + 345 = 786777. With feat ids below
    // 65536, the low 16 bits hold the feat and the bits above them the spell row.
    return tlkCompiledValue{Value(rowID->integer() * 65536 + feat->second), {}};
  }
  if (const valueEncodingConfig* enc = encodingFor(field)) {
    std::string_view mode = enc->Mode;
    bool listObject = members.list != nullptr || members.allExcept != nullptr;
    if ((mode == "packed_hex_list" || mode == "external_hex_list") && listObject) {
      return encoded(encodeConfiguredValueList(dataset_, row, field, obj, *enc, sidecars_), field);
    }
    if (mode == "id_hex_list" && members.ids != nullptr) {
      return encoded(encodeConfiguredIDHexList(obj, *enc, keyToID_), field);
    }
  }
  if (members.alignments != nullptr) {
    return encoded(encodeConfiguredAlignmentSetMask(Value(obj), builtinAlignmentSetEncoding()), field);
  }
  if (members.ids != nullptr) return encoded(encodeConfiguredIDHexList(obj, builtinIDListEncoding(), keyToID_), field);
  // An "id" without a colon is no key reference, so such an object goes on to the later forms.
  if (const std::string* key = text(members.id); isKeyText(key)) {
    auto it = keyToID_.find(*key);
    if (it == keyToID_.end()) {
      return base::Fail(
          base::Errorf("unknown key reference: %s (row=%s field=%s)", *key, rowCacheIdentity(row), field));
    }
    return tlkCompiledValue{Value(it->second), {}};
  }
  const std::string* ref = text(members.ref);
  const std::string* refField = text(members.field);
  if (ref != nullptr && refField != nullptr) {
    auto target = keyToRow_.find(*ref);
    if (target == keyToRow_.end()) return base::Fail(base::Errorf("unknown row reference: %s", *ref));
    // The target's inheritance is merged first, so a reference can also reach a field the target
    // only inherits. Going on through resolveFieldOf brings in the memo and the cycle check for
    // the target.
    auto merged = mergedRowWithIdentity(*target->second, p);
    if (!merged) return base::Fail(merged.error());
    return resolveFieldOf(*merged->first, merged->second, rowField{*refField, nullptr, fieldNumber(*refField)}, p);
  }
  if (const std::string* table = text(members.table)) {
    auto it = tableStems_.find(*table);
    if (it == tableStems_.end()) return base::Fail(base::Errorf("unknown table reference: %s", *table));
    return tlkCompiledValue{Value(it->second), {}};
  }
  Value::Object out;
  bool holdsStandIn = false;
  for (const auto& [name, v] : obj) {  // byte order
    // Each member is resolved under its own name rather than the outer field, so encodings and
    // text rules configured for that name apply inside the object.
    auto r = resolveValue(row, name, v, p);
    if (!r) return base::Fail(r.error());
    holdsStandIn = holdsStandIn || r->standIn || r->holdsStandIn;
    out.emplace(name, std::move(r->value));
  }
  return tlkCompiledValue{Value(std::move(out)), {}, false, holdsStandIn};
}

// A payload either borrows another row's field or makes a TLK reference of its own. Only the
// second way needs the registrar, so a reference to text that is already a plain scalar works
// without one.
base::Result<tlkCompiledValue> valueResolver::resolveTLKPayload(const Value::Object& row, std::string_view field,
                                                                path& p, const parsedTLKPayload& payload) {
  if (!payload.Ref.empty()) {
    auto target = keyToRow_.find(payload.Ref);
    if (target == keyToRow_.end()) return base::Fail(base::Errorf("unknown TLK ref row %s", payload.Ref));
    auto merged = mergedRowWithIdentity(*target->second, p);
    if (!merged) return base::Fail(merged.error());
    auto r = resolveFieldOf(*merged->first, merged->second, rowField{payload.Field, nullptr, fieldNumber(payload.Field)}, p);
    if (!r) return r;
    if (!r->tlkKey.empty()) return r;
    if (r->value.isInt() || r->value.isFloat() || r->value.isString()) return tlkCompiledValue{std::move(r->value), {}};
    return base::Fail(base::Errorf("TLK ref %s.%s does not resolve to TLK-backed text", payload.Ref, payload.Field));
  }
  if (tlk_ == nullptr) return base::Fail(needsCompiler(field));
  // Without text, the payload's key is looked up as a legacy key. With text, it is registered
  // under the authored key or, when that is empty, under one derived from the row's identity and
  // the field.
  base::Result<tlkReference> ref = payload.Text.empty()
                                       ? tlk_->resolveLegacyKey(payload.Key)
                                       : tlk_->registerInline(payload.Key.empty()
                                                                  ? deriveAutoTLKKey(*identityOf(row).text, field)
                                                                  : payload.Key,
                                                              payload.Text, payload.SoundResRef, payload.SoundLength);
  if (!ref) return base::Fail(ref.error());
  return tlkCompiledValue{Value(ref->Strref), std::move(ref->Key), ref->StandIn};
}

}  // namespace kilncraft::topdata
