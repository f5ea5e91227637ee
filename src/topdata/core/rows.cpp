#include "topdata/core/rows.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "base/format.hpp"
#include "base/text.hpp"
#include "topdata/core/internal/authoring_sugar.hpp"
#include "topdata/core/internal/metadata_fields.hpp"
#include "topdata/core/row_metadata.hpp"
#include "topdata/core/sugar.hpp"

namespace kilncraft::topdata {

namespace {

// base::TrimSpace, answered without decoding when the text begins and ends
// with an ASCII byte that is not white space (nothing is trimmed then), as
// field names and cells mostly do.
std::string_view trimSpace(std::string_view s) {
  const auto kept = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && u != ' ' && (u < '\t' || u > '\r');
  };
  if (!s.empty() && kept(s.front()) && kept(s.back())) return s;
  return base::TrimSpace(s);
}

bool droppedFromColumns(std::string_view dataset, std::string_view name) {
  return isMetadataField(name) || isDeprecatedAuthoringOnlyField(dataset, name);
}

// Which fields of a raw row are special.
enum class rowKind { Base, Entry };

// Which columns a row has authored already; rows of a few hundred columns
// need no allocation.
class authoredColumns {
 public:
  explicit authoredColumns(size_t n) {
    if (n > kInline) more_.assign(n, false);
  }
  // Marks column i; false when it was marked already.
  bool mark(size_t i) {
    if (!more_.empty()) return more_[i] ? false : (more_[i] = true);
    const uint64_t bit = uint64_t{1} << (i % 64);
    if (inline_[i / 64] & bit) return false;
    inline_[i / 64] |= bit;
    return true;
  }

 private:
  static constexpr size_t kInline = 512;
  uint64_t inline_[kInline / 64] = {};
  std::vector<bool> more_;
};

// Moves the member at `at` of `raw` into `row` as `name`: the node itself
// changes maps, nothing is allocated. A member `row` holds already takes
// the value, as insert_or_assign would.
void moveNode(Value::Object& raw, Value::Object::iterator at, const std::string& name, Value::Object& row) {
  auto node = raw.extract(at);
  if (node.key() != name) node.key() = name;
  auto put = row.insert(std::move(node));
  if (!put.inserted) put.position->second = std::move(put.node.mapped());
}

// Applies the fields of `raw` to the canonical row `row`: metadata fields
// first, then the others in byte order (the object's own order). A mutable
// `raw` gives up its column values (moved, not copied); its names and its
// other members stay, unless `takeNodes`: then its key and column members
// move over whole and leave it.
template <class Raw>
base::Status applyRowFields(const canonicalRowShape& shape, Raw& raw, const nativeDataset& dataset, rowKind kind,
                            std::string_view entryKey, Value::Object& row, bool takeNodes = false) {
  const std::vector<std::string>& columns = shape.columns();
  for (const auto& [name, v] : raw) {
    if (!isMetadataField(name)) continue;
    auto meta = parseRowMetadata(&v);
    if (!meta) return base::Fail(meta.error());
    if (meta->has_value()) row.insert_or_assign("meta", Value(std::move(**meta)));
  }
  authoredColumns authored(columns.size());
  for (auto at = raw.begin(), next = at; at != raw.end(); at = next) {
    ++next;
    auto& [name, v] = *at;
    if (kind == rowKind::Base && name == "id") continue;
    if (kind == rowKind::Base && name == "key") {
      if (v.isNull()) continue;
      if (!v.isString()) return base::Fail("row key must be a string");
      if constexpr (std::is_const_v<Raw>) {
        row.insert_or_assign("key", v);
      } else if (takeNodes) {
        moveNode(raw, at, "key", row);
      } else {
        row.insert_or_assign("key", v);
      }
      continue;
    }
    if (name == "_tlk") continue;
    if (name == "inherit") {
      row.insert_or_assign("inherit", v);
      continue;
    }
    if (isMetadataField(name)) continue;  // done above
    if (isDeprecatedAuthoringOnlyField(dataset.Name, name)) {
      if (auto st = setLegacyWikiMetadata(row, name, &v); !st) return st;
      continue;
    }
    auto idx = shape.columnIndex(name);
    if (!idx) {
      if (kind == rowKind::Entry) return base::Fail(base::Errorf("entry %q references unknown column %q", entryKey, name));
      return base::Fail(base::Errorf("unknown column %q", name));
    }
    if (!authored.mark(*idx)) continue;  // an earlier field in byte order named it
    if constexpr (std::is_const_v<Raw>) {
      row.insert_or_assign(columns[*idx], v);
    } else if (takeNodes) {
      moveNode(raw, at, columns[*idx], row);
    } else {
      row.insert_or_assign(columns[*idx], std::move(v));
    }
  }
  return {};
}

}  // namespace

const Value* lookupField(const Value::Object& row, std::string_view name) {
  if (const Value* v = findMember(row, name)) return v;
  for (const auto& [k, v] : row) {
    if (base::EqualFold(k, name)) return &v;
  }
  return nullptr;
}

std::optional<size_t> canonicalColumnIndex(const std::vector<std::string>& columns, std::string_view name) {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == name || base::EqualFold(columns[i], name)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> canonicalColumn(const std::vector<std::string>& columns, std::string_view name) {
  auto idx = canonicalColumnIndex(columns, name);
  if (!idx) return std::nullopt;
  return columns[*idx];
}

base::Result<std::vector<std::string>> parseColumns(const Value::Object& file, std::string_view dataset) {
  const Value* cols = findMember(file, "columns");
  if (cols == nullptr || !cols->isList()) return base::Fail(base::Errorf("dataset %s: columns must be an array", dataset));
  std::vector<std::string> out;
  out.reserve(cols->list().size());
  for (const Value& c : cols->list()) {
    if (!c.isString()) return base::Fail(base::Errorf("dataset %s: columns must contain strings", dataset));
    if (!droppedFromColumns(dataset, c.str())) out.push_back(c.str());
  }
  return out;
}

base::Result<std::vector<std::string>> extendColumns(const std::vector<std::string>& columns,
                                                     const Value::Object& module, std::string_view dataset,
                                                     std::string_view modulePath) {
  const Value* cols = findMember(module, "columns");
  if (cols == nullptr) return columns;
  if (!cols->isList()) {
    return base::Fail(base::Errorf("dataset %s: columns in %s must be an array", dataset, modulePath));
  }
  std::vector<std::string> out = columns;
  for (const Value& c : cols->list()) {
    if (!c.isString()) {
      return base::Fail(base::Errorf("dataset %s: columns in %s must contain strings", dataset, modulePath));
    }
    if (droppedFromColumns(dataset, c.str())) continue;
    if (!canonicalColumnIndex(out, c.str())) out.push_back(c.str());
  }
  return out;
}

canonicalRowShape::canonicalRowShape(std::vector<std::string> columns) : columns_(std::move(columns)) {
  exact_.reserve(columns_.size());
  for (size_t j = 0; j < columns_.size(); ++j) {
    if (exact_.contains(columns_[j])) continue;
    size_t first = j;
    for (size_t i = 0; i < j; ++i) {
      if (base::EqualFold(columns_[i], columns_[j])) {
        first = i;
        break;
      }
    }
    exact_.emplace(columns_[j], first);
  }
  blank_.emplace("id", int64_t{0});
  for (const auto& c : columns_) blank_.try_emplace(c, kNullCell);
}

canonicalRowShape& canonicalRowShape::operator=(const canonicalRowShape& other) {
  if (this != &other) *this = canonicalRowShape(other.columns_);
  return *this;
}

std::optional<size_t> canonicalRowShape::columnIndex(std::string_view name) const {
  if (auto it = exact_.find(name); it != exact_.end()) return it->second;
  return canonicalColumnIndex(columns_, name);
}

Value::Object canonicalRowShape::blankRow(int64_t id) const {
  Value::Object row = blank_;
  row.find("id")->second = Value(id);
  return row;
}

void canonicalRowShape::fillBlanks(Value::Object& row, int64_t id) const {
  auto at = row.begin();
  for (const auto& [name, blank] : blank_) {  // both in byte order
    while (at != row.end() && at->first < name) ++at;
    if (at != row.end() && at->first == name) continue;
    row.emplace_hint(at, name, name == "id" ? Value(id) : blank);
  }
}

base::Result<Value::Object> canonicalizeBaseRow(const std::vector<std::string>& columns, const Value::Object& raw,
                                                int64_t fallbackID, const nativeDataset& dataset) {
  return canonicalizeBaseRow(canonicalRowShape(columns), raw, fallbackID, dataset);
}

namespace {

// Whether the canonical row may take the members of `raw` whole (a mutable
// row read for the last time): only when the authoring sugar, which looks
// at the authored names again, has nothing to expand. Its blank columns
// are filled in afterwards; every member the row gets is the same either
// way. That pays when the row authors most of its columns; a sparse one (a
// module entry of a few fields) starts from a copy of the blank row, which
// copies the tree without comparing names, and takes the values over.
template <class Raw>
bool takesNodes(const canonicalRowShape& shape, const Raw& raw) {
  if constexpr (std::is_const_v<Raw>) {
    return false;
  } else {
    return 2 * raw.size() >= shape.columns().size() && findMember(raw, "_tlk") == nullptr &&
           findMember(raw, "inherit") == nullptr;
  }
}

template <class Raw>
base::Result<Value::Object> canonicalBaseRow(const canonicalRowShape& shape, Raw& raw, int64_t fallbackID,
                                             const nativeDataset& dataset) {
  int64_t id = fallbackID;
  if (const Value* v = findMember(raw, "id")) {
    auto n = asInt(*v);
    if (!n) return base::Fail(base::Errorf("row id %s is not numeric", goValueText(*v)));
    id = *n;
  }
  if (takesNodes(shape, raw)) {
    Value::Object row;
    if (auto st = applyRowFields(shape, raw, dataset, rowKind::Base, {}, row, true); !st) return base::Fail(st.error());
    shape.fillBlanks(row, id);
    return row;
  }
  Value::Object row = shape.blankRow(id);
  if (auto st = applyRowFields(shape, raw, dataset, rowKind::Base, {}, row); !st) return base::Fail(st.error());
  return expandRowAuthoringSugar(shape.columns(), raw, std::move(row), dataset);
}

template <class Raw>
base::Result<Value::Object> canonicalEntry(const canonicalRowShape& shape, int64_t id, std::string_view key, Raw& raw,
                                           const nativeDataset& dataset) {
  if (takesNodes(shape, raw)) {
    Value::Object row;
    row.emplace("key", Value(key));
    if (auto st = applyRowFields(shape, raw, dataset, rowKind::Entry, key, row, true); !st) return base::Fail(st.error());
    shape.fillBlanks(row, id);
    return row;
  }
  Value::Object row = shape.blankRow(id);
  row.insert_or_assign("key", Value(key));
  if (auto st = applyRowFields(shape, raw, dataset, rowKind::Entry, key, row); !st) return base::Fail(st.error());
  return expandRowAuthoringSugar(shape.columns(), raw, std::move(row), dataset);
}

}  // namespace

base::Result<Value::Object> canonicalizeBaseRow(const canonicalRowShape& shape, const Value::Object& raw,
                                                int64_t fallbackID, const nativeDataset& dataset) {
  return canonicalBaseRow(shape, raw, fallbackID, dataset);
}

base::Result<Value::Object> canonicalizeBaseRow(const canonicalRowShape& shape, Value::Object&& raw,
                                                int64_t fallbackID, const nativeDataset& dataset) {
  return canonicalBaseRow(shape, raw, fallbackID, dataset);
}

base::Result<Value::Object> canonicalizeEntry(const std::vector<std::string>& columns, int64_t id,
                                              std::string_view key, const Value::Object& raw,
                                              const nativeDataset& dataset) {
  return canonicalizeEntry(canonicalRowShape(columns), id, key, raw, dataset);
}

base::Result<Value::Object> canonicalizeEntry(const canonicalRowShape& shape, int64_t id, std::string_view key,
                                              const Value::Object& raw, const nativeDataset& dataset) {
  return canonicalEntry(shape, id, key, raw, dataset);
}

base::Result<Value::Object> canonicalizeEntry(const canonicalRowShape& shape, int64_t id, std::string_view key,
                                              Value::Object&& raw, const nativeDataset& dataset) {
  return canonicalEntry(shape, id, key, raw, dataset);
}

bool isNullLikeValue(const Value* value) {
  if (value == nullptr || value->isNull()) return true;
  if (!value->isString()) return false;
  std::string_view t = trimSpace(value->str());
  return t.empty() || t == kNullCell;
}

bool isNativeAllocationNullRow(const Value::Object& row, const std::vector<std::string>& columns) {
  if (const Value* key = findMember(row, "key"); key != nullptr && key->isString()) {
    std::string_view k = trimSpace(key->str());
    if (!k.empty() && k != kNullCell) return false;
  }
  for (const auto& c : columns) {
    if (!isNullLikeValue(findMember(row, c))) return false;
  }
  return true;
}

bool isMetadataField(std::string_view name) { return base::EqualFold(trimSpace(name), "meta"); }

bool isAuthoringOnlyField(std::string_view name) {
  std::string_view t = trimSpace(name);
  // The first four runes decide; when they are ASCII bytes no copy is needed.
  if (t.size() >= 4 && std::all_of(t.begin(), t.begin() + 4, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return base::EqualFold(t.substr(0, 4), "WIKI");
  }
  return base::ToUpper(t).starts_with("WIKI");
}

bool preserveLegacyWikiColumn(std::string_view dataset, std::string_view name) {
  std::string ds(trimSpace(dataset));
  for (char& c : ds) {
    if (c == '\\') c = '/';
  }
  return ds == "classes/core" && base::EqualFold(trimSpace(name), "WIKIGENERATE");
}

bool isDeprecatedAuthoringOnlyField(std::string_view dataset, std::string_view name) {
  return isAuthoringOnlyField(name) && !preserveLegacyWikiColumn(dataset, name);
}

Value::Object cloneRowMap(const Value::Object& row) {
  Value::Object out;
  for (const auto& [name, value] : row) out.emplace_hint(out.end(), name, cloneAuthoringValue(value));
  return out;
}

}  // namespace kilncraft::topdata
