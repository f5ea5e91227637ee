// The value resolver: turns one collected dataset into the table the 2DA
// writer writes. Every authored value becomes a cell:
//
//   {"id": "feat:dodge"}                 -> the row's id (an integer)
//   {"ref": "feat:b", "field": "Icon"}   -> that row's resolved Icon
//   {"table": "feats"}                   -> the table's output stem
//   {"tlk": {"text": "Dodge"}}           -> a string reference (index + 16777216)
//   {"ids": [...]}, {"alignments": ...}  -> packed hex texts (encodings.hpp)
//   {"inherit": {"ref": "feat:b"}, ...}  -> merged over row feat:b, then resolved
//   texts, numbers, booleans, null       -> unchanged ("feat:x" as text stays text)
//
//   valueResolver resolver(dataset, keyToID, keyToRow, tableStems, &tlk, &sidecars);
//   auto row = resolver.resolveRow(authored, path);   // generation/generation.hpp: a whole dataset
//
// A row's identity is its key, or "<dataset>:id:<id>" for a keyless row; it
// names memo entries, cycle messages, automatic TLK keys and sidecar labels.
// A row that inherits another whole row keeps its own identity: the parent's
// "key" and "meta" are not taken over.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/errors.hpp"
#include "project/config_topdata_datasets.hpp"
#include "topdata/core/table_2da.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/encodings.hpp"
#include "topdata/core/tlk_compiler.hpp"
#include "topdata/core/value.hpp"
#include "yamlio/node.hpp"

namespace kilncraft::topdata {

// Texts hashed as views, for maps looked up by std::string_view.
struct nativeTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Row key -> the row itself (rows of every collected dataset of the build).
// A key is a view of the row's own "key" text: rows outlive the map.
using keyRowMap = std::unordered_map<std::string_view, const Value::Object*, nativeTextHash, std::equal_to<>,
                                     base::PoolAllocator<std::pair<const std::string_view, const Value::Object*>>>;

// One table of the resolved-table registry. The rows and lock data are the
// collected dataset's own, not copies: the registry is built once the
// collected datasets are final, and must not outlive them.
struct resolvedTable {
  std::string Key;
  std::string DatasetName;
  std::string OutputName;
  std::string OutputStem;
  std::vector<std::string> Columns;
  std::span<const Value::Object> Rows;
  // The dataset's lock data; the compile frees that once its key maps hold
  // every entry, so nothing from the resolution on reads it.
  const lockData* LockData = nullptr;
  std::string Kind;
};

// The identity of a row: its "key" when that is a non-empty text, else
// "<dataset>:id:<id>".
std::string rowIdentity(std::string_view datasetName, const Value::Object& row);

// Whether `column` is a name or description column of a dataset.
bool columnMatchesSpec(const datasetTextSpec& spec, std::string_view column);

// How deep one cell's resolution may nest: every reference followed, every
// inheritance step and every nested list or object takes a level, and a
// resolved value nests no deeper than a value read from a file may
// (yamlio::kMaxNestingDepth). Deeper chains are refused with a message, not
// followed until the stack runs out; no real table comes near it.
inline constexpr int kMaxResolveDepth = static_cast<int>(yamlio::kMaxNestingDepth);

// One resolved cell and, for a string reference, its TLK key.
struct tlkCompiledValue {
  Value value;
  std::string tlkKey;
  bool standIn = false;      // the value stands in for tlkKey's string reference (tlkReference::StandIn)
  bool holdsStandIn = false;  // a list or object with a stand-in inside
};

// The cells of one row (resolveRowCells) that hold stand-in string
// references: the columns whose cell is one (in column order), with its
// TLK key, and whether one lies deeper (inside a list or object, or as the
// row's id).
struct cellStandIns {
  std::vector<std::pair<size_t, std::string>> cells;
  bool deeper = false;
};

// The resolver of one dataset; discarded after the dataset. Its only outside
// effects are the TLK strings it registers and the sidecar rows it adds. The
// rows it is given must outlive it: it keeps pointers to them and to their
// members.
class valueResolver {
 public:
  valueResolver(nativeDataset dataset, const lockData& keyToID, const keyRowMap& keyToRow,
                const std::map<std::string, std::string>& tableStems, tlkRegistrar* tlk,
                nativeSidecarCollector* sidecars);

  using path = std::vector<std::string>;

  base::Result<Value::Object> resolveRow(const Value::Object& row, path& p);
  // resolveRow in column order: the row's "id" member and its cells as
  // write2DA would take them from resolveRow's row.
  // With `standIns`, the cells that took a stand-in are listed there.
  base::Status resolveRowCells(const Value::Object& row, path& p, cellRow2DA& out,
                               cellStandIns* standIns = nullptr);
  base::Result<tlkCompiledValue> resolveField(const Value::Object& row, std::string_view field, path& p);
  base::Result<tlkCompiledValue> resolveValue(const Value::Object& row, std::string_view field, const Value& value,
                                              path& p);

  // Object inheritance: `object` without "inherit", merged over its target.
  // Errors: the parse errors, "cyclic inheritance detected at %s", "inherit
  // target %q was not found", "inherit target field %q was not found on %s",
  // "inherit target %s.%s must resolve to an object".
  base::Result<Value::Object> resolveInheritedObject(const Value::Object& row, std::string_view contextKey,
                                                     const Value::Object& object, path& p);
  base::Result<Value::Object> resolveGenericInheritanceTarget(const Value::Object& row, std::string_view ref,
                                                              std::string_view field, path& p);

  // The row with its own object inheritance merged, kept per identity for
  // the dataset; a row without "inherit" is used as it is.
  base::Result<const Value::Object*> mergedRow(const Value::Object& row, path& p);

  // The configured encoding or default of a field (trimmed, lower-cased).
  const valueEncodingConfig* valueEncodingForField(std::string_view field) const;
  const Value* valueDefaultForField(std::string_view field) const;

  // A feat column's literal object text ("{'id': 'classes:x'}"), if any.
  std::optional<std::string> resolveLiteralFeatObject(const Value::Object& row, std::string_view field,
                                                      const Value::Object& object) const;

  // Sizes the memo for about `rows` rows.
  void reserveRows(size_t rows);

 private:
  // Row identities and field names are numbered as they are first met; the
  // memo and the merged rows are kept per identity number.
  using textNumbers = std::unordered_map<std::string, uint32_t, nativeTextHash, std::equal_to<>>;
  struct identityRef {
    uint32_t number;
    const std::string* text;  // the identity (held by identities_, never moved)
  };
  struct fieldFacts {
    const valueEncodingConfig* encoding;
    const Value* defaultValue;
    bool textColumn;  // a name or description column of the dataset
  };
  // A cell resolved before. Most cells are an authored scalar taken as it
  // is: the entry points at it (in a row or a default, which outlive the
  // resolver) rather than holding a copy; any other value is held in
  // owned_, and a cell with a TLK key or a stand-in in compiled_.
  struct memoCell {
    uint32_t field;
    uint32_t compiled;   // 1 + its index in compiled_; 0: `value` is the cell
    const Value* value;  // null: the null cell
  };
  struct identityState {
    std::vector<memoCell> cells;
    const Value::Object* merged = nullptr;
  };

  // A field of a row to resolve: its name, the authored value (null: look
  // it up) and its number.
  struct rowField {
    std::string_view name;
    const Value* value;
    uint32_t number;
    uint32_t rank = 0;   // the member's place among the row's members (resolveRow)
    int32_t column = -1;  // the column it fills, -1 for none
  };

  // One level of nesting, for as long as it lives; the first one notes
  // where the resolution began.
  class nestingLevel {
   public:
    nestingLevel(valueResolver& r, const Value::Object& row, std::string_view field, std::string_view context);
    ~nestingLevel() { --r_.depth_; }
    nestingLevel(const nestingLevel&) = delete;
    nestingLevel& operator=(const nestingLevel&) = delete;
    // The refusal when this level is one too many.
    std::optional<base::Error> tooDeep() const;

   private:
    valueResolver& r_;
    const Value::Object& row_;
    std::string_view field_, context_;
  };
  struct nestingOrigin {
    const Value::Object* row = nullptr;
    std::string_view field, context;
  };
  // The refusal of a resolution nested too deep, naming where it began and
  // where it stopped: "<row identity>.<field>", or an inheritance's context
  // key.
  base::Error nestingTooDeep(const Value::Object& row, std::string_view field, std::string_view context) const;
  std::string nestingPlace(const Value::Object& row, std::string_view field, std::string_view context) const;

  identityRef identityOf(const Value::Object& row);
  uint32_t fieldNumber(std::string_view field);
  // mergedRow of a row whose identity is known.
  base::Result<const Value::Object*> mergedRowOf(const Value::Object& row, identityRef identity, path& p);
  // The merged row of `row` with its identity.
  base::Result<std::pair<const Value::Object*, identityRef>> mergedRowWithIdentity(const Value::Object& row, path& p);
  // rowColumns with each field's value and number.
  void collectRowFields(const Value::Object& row, std::vector<rowField>& out);
  // The merged row of `row`, its fields (fieldsScratch_) resolved in order
  // into valuesScratch_.
  base::Result<const Value::Object*> resolveRowFields(const Value::Object& row, path& p);
  base::Result<tlkCompiledValue> resolveFieldOf(const Value::Object& row, identityRef identity, const rowField& field,
                                                path& p);
  // The resolved value of a memo entry, and the entry for a cell resolved
  // from the authored `source` (null: none) as `result`.
  const Value& memoValue(const memoCell& cell) const;
  memoCell memoize(uint32_t field, const Value* source, const tlkCompiledValue& result);
  const valueEncodingConfig* encodingFor(std::string_view field) {
    return dataset_.ValueEncodings.empty() ? nullptr : facts_[fieldNumber(field)].encoding;
  }

  base::Result<tlkCompiledValue> resolveTLKPayload(const Value::Object& row, std::string_view field, path& p,
                                                   const parsedTLKPayload& payload);
  base::Result<tlkCompiledValue> resolveObject(const Value::Object& row, std::string_view field,
                                               const Value::Object& obj, path& p);
  std::string rowCacheIdentity(const Value::Object& row) const { return rowIdentity(dataset_.Name, row); }

  nativeDataset dataset_;
  const lockData& keyToID_;
  const keyRowMap& keyToRow_;
  const std::map<std::string, std::string>& tableStems_;
  tlkRegistrar* tlk_;
  nativeSidecarCollector* sidecars_;
  // The columns in byte order with their places, and their field numbers.
  std::vector<std::pair<std::string_view, size_t>> sortedColumns_;
  std::vector<uint32_t> columnNumbers_;
  std::vector<std::pair<const Value*, uint32_t>> present_;  // per column: the member and its place
  std::vector<rowField> fieldsScratch_, othersScratch_;
  std::vector<Value> valuesScratch_;
  // The places in valuesScratch_ of stand-ins with their TLK keys, and of
  // the lists and objects holding one (with no key).
  std::vector<std::pair<uint32_t, std::string>> standInsScratch_;
  std::vector<uint32_t> orderScratch_;
  int64_t idRank_ = -1;  // the place of the row's "id" member, -1 without one
  // Identity texts by number, found through an open-addressing table of
  // numbers: no allocation per identity, one probe of a flat array.
  class identityTable {
   public:
    // The number of `text`, a new one when it is new.
    uint32_t numberOf(std::string_view text);
    const std::string& text(uint32_t number) const { return texts_[number]; }
    void reserve(size_t n);

   private:
    struct slot {
      uint32_t number = 0;  // number + 1; 0: empty
      uint32_t hash = 0;    // the high bits of the text's hash
    };
    void grow(size_t slots);
    std::vector<slot> slots_;  // a power of two, at most half full
    std::vector<uint64_t> hashes_;
    std::deque<std::string> texts_;
  };
  identityTable identities_;
  std::vector<identityState> states_;  // by identity number
  std::deque<Value> owned_;
  std::deque<tlkCompiledValue> compiled_;
  textNumbers fields_;
  std::vector<fieldFacts> facts_;  // by field number
  // The (identity, field) pairs being resolved: meeting one again is a cycle.
  std::vector<uint64_t> resolving_;
  int depth_ = 0;  // nesting levels open (nestingLevel)
  nestingOrigin origin_;
  std::deque<Value::Object> mergedStore_;
};

}  // namespace kilncraft::topdata
