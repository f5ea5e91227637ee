#include "topdata/core/row_ids.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "base/text.hpp"
#include "base/workpool.hpp"
#include "jsonio/events.hpp"
#include "topdata/core/internal/referenced_keys.hpp"

namespace kilncraft::topdata {

void nativeUsedIDs::add(int64_t id) {
  if (id < 0 || id >= kFlatLimit) {
    ids_.insert(id);
    return;
  }
  const auto at = static_cast<size_t>(id);
  if (at >= flat_.size()) flat_.resize(std::max(at + 1, flat_.size() * 2));
  flat_[at] = true;
}

bool nativeUsedIDs::contains(int64_t id) const {
  if (id >= 0 && id <= denseUpTo_) return true;
  if (id >= 0 && id < kFlatLimit) return static_cast<size_t>(id) < flat_.size() && flat_[static_cast<size_t>(id)];
  return ids_.contains(id);
}

void nativeUsedIDs::reserve(size_t n) { flat_.reserve(n); }

int64_t nativeUsedIDs::allocate() {
  for (;;) {
    if (next_ >= 0 && next_ <= denseUpTo_) next_ = denseUpTo_ + 1;
    if (!contains(next_)) break;
    ++next_;
  }
  add(next_);
  return next_++;
}

const Value* nativeRowMember(const Value::Object& row, std::string_view name) {
  auto it = row.end();
  for (int n = 0; n < 2 && it != row.begin(); ++n) {
    --it;
    if (it->first == name) return &it->second;
    if (std::string_view(it->first) < name) return nullptr;  // every member before it sorts lower still
  }
  return findMember(row, name);
}

const std::string* nativeRowKey(const Value::Object& row) {
  const Value* key = nativeRowMember(row, "key");
  if (key == nullptr || !key->isString() || key->str().empty()) return nullptr;
  return &key->str();
}

int64_t nativeRowID(const Value::Object& row) {
  const Value* id = nativeRowMember(row, "id");
  return id != nullptr && id->isInt() ? id->integer() : 0;
}

std::string nativeDatasetSourceDir(const nativeDataset& dataset) {
  const std::string root = base::path::Clean(dataset.RootPath);
  for (std::string p = root;;) {
    if (base::path::Base(p) == "data") return base::path::Dir(p);
    std::string parent = base::path::Dir(p);
    if (parent == p) break;
    p = std::move(parent);
  }
  return base::path::Dir(base::path::Dir(root));
}

void collectReferencedLockKeysFromValueWithExpansion(const Value& value, referencedKeySet& keys,
                                                     bool insideExpansion) {
  switch (value.kind()) {
    case Value::Kind::Object: {
      const Value::Object& obj = value.object();
      const bool inside = insideExpansion || (obj.contains("value") && obj.contains("data"));
      for (const auto& [name, member] : obj) {
        if (name.str().find(':') != std::string::npos) keys.insert(name);
        if (name == "key") {
          if (insideExpansion && member.isString() && member.str().find(':') != std::string::npos) {
            keys.insert(member.str());
          }
          continue;
        }
        collectReferencedLockKeysFromValueWithExpansion(member, keys, inside);
      }
      break;
    }
    case Value::Kind::List:
      for (const Value& e : value.list()) collectReferencedLockKeysFromValueWithExpansion(e, keys, insideExpansion);
      break;
    case Value::Kind::String:
      if (value.str().find(':') != std::string::npos) keys.insert(value.str());
      break;
    default:
      break;
  }
}

namespace {

// Gathers the keys one document mentions straight from the reader's events,
// as collectReferencedLockKeysFromValueWithExpansion gathers them from the
// document's tree, without building the tree.
//
// The text of a "key" member counts only below an object holding both
// "value" and "data" (an expansion object), which may be known only when
// that object ends: such texts wait, each with the depth of the deepest
// object that would settle it, until an expansion object at or above that
// depth ends (then they count) or the document ends (then they do not).
// The value of a "key" member is never looked into.
//
// Two things only the tree settles: a repeated member name (the last value
// alone counts) and a number beyond the float range (the tree's decoding
// fails when it survives). A document holding either is not `exact()`; its
// keys must then come from the tree.
class referencedKeyScanner {
 public:
  void BeginObject() {
    if (opened(true)) return;
    ++objectDepth_;
    frames_.push_back({true, false, false, names_.size(), pending_.size()});
  }
  void BeginArray() {
    if (opened(false)) return;
    frames_.push_back({false, false, false, names_.size(), pending_.size()});
  }
  void EndObject() {
    if (closed()) return;
    frame& f = frames_.back();
    if (names_.size() - f.namesStart > 1) {
      std::sort(names_.begin() + static_cast<std::ptrdiff_t>(f.namesStart), names_.end());
      if (std::adjacent_find(names_.begin() + static_cast<std::ptrdiff_t>(f.namesStart), names_.end()) != names_.end()) {
        exact_ = false;
      }
    }
    names_.resize(f.namesStart);
    if (f.hasValue && f.hasData) settlePending(f.pendingStart);
    if (expansionDepth_ == objectDepth_) expansionDepth_ = kNoExpansion;
    --objectDepth_;
    frames_.pop_back();
    if (objectDepth_ == 0) pending_.clear();
  }
  void EndArray() {
    if (closed()) return;
    frames_.pop_back();
  }
  void Key(std::string_view name) {
    if (skipDepth_ > 0) return;
    frame& f = frames_.back();
    names_.push_back(std::hash<std::string_view>{}(name));
    keyMember_ = name == "key";
    if (keyMember_) return;
    if (name == "value") f.hasValue = true;
    if (name == "data") f.hasData = true;
    if (f.hasValue && f.hasData && expansionDepth_ == kNoExpansion) expansionDepth_ = objectDepth_;
    if (name.find(':') != std::string_view::npos) found_.emplace_back(name);
  }
  void String(std::string_view s) {
    if (skipDepth_ > 0) return;
    started_ = true;
    if (s.find(':') == std::string_view::npos) {
      keyMember_ = false;
      return;
    }
    if (!keyMember_) {
      found_.emplace_back(s);
      return;
    }
    keyMember_ = false;
    // The member belongs to the object at objectDepth_: an expansion object
    // above it settles the text.
    const int64_t settles = objectDepth_ - 1;
    if (expansionDepth_ <= settles) {
      found_.emplace_back(s);
    } else if (settles > 0) {
      pending_.push_back({std::string(s), settles});
    }
  }
  void Number(std::string_view lit) {
    scalar();
    // Only a literal with an exponent or of more than 15 digits can lie
    // beyond the float range or lose digits in it.
    if (lit.size() > 15 || lit.find_first_of("eE") != std::string_view::npos) {
      if (!jsonNumberHeld(lit)) exact_ = false;
    }
  }
  void Bool(bool) { scalar(); }
  void Null() { scalar(); }

  bool object() const { return topObject_; }
  bool exact() const { return exact_; }
  // The keys found, each once or more.
  std::vector<std::string>& found() { return found_; }

 private:
  static constexpr int64_t kNoExpansion = INT64_MAX;

  struct frame {
    bool isObject;
    bool hasValue;
    bool hasData;
    size_t namesStart;
    size_t pendingStart;
  };
  struct pendingKey {
    std::string text;
    int64_t depth;  // an expansion object at this object depth or above settles it
  };

  // A container begins: true when it is skipped (the value of a "key"
  // member, or inside one).
  bool opened(bool object) {
    if (!started_) {
      started_ = true;
      topObject_ = object;
    }
    if (skipDepth_ > 0 || keyMember_) {
      keyMember_ = false;
      ++skipDepth_;
      return true;
    }
    return false;
  }
  bool closed() {
    if (skipDepth_ == 0) return false;
    --skipDepth_;
    return true;
  }
  void scalar() {
    started_ = true;
    keyMember_ = false;
  }

  // The ending object is an expansion object: the waiting texts it settles
  // count, the others wait on.
  void settlePending(size_t start) {
    const int64_t depth = objectDepth_;
    size_t kept = start;
    for (size_t i = start; i < pending_.size(); ++i) {
      if (pending_[i].depth >= depth) {
        found_.push_back(std::move(pending_[i].text));
      } else {
        if (kept != i) pending_[kept] = std::move(pending_[i]);
        ++kept;
      }
    }
    pending_.resize(kept);
  }

  std::vector<frame> frames_;
  std::vector<uint64_t> names_;  // hashes of the member names of the open objects
  std::vector<pendingKey> pending_;
  std::vector<std::string> found_;
  int64_t objectDepth_ = 0;
  int64_t expansionDepth_ = kNoExpansion;  // the outermost open object known to be an expansion object
  size_t skipDepth_ = 0;
  bool keyMember_ = false;  // the next value is a "key" member's
  bool started_ = false;
  bool topObject_ = false;
  bool exact_ = true;
};

// Adds the keys of the JSON file `path` to `keys`, with loadJSONObject's
// errors.
base::Status addReferencedLockKeysOfFile(const std::string& path, referencedKeySet& keys) {
  auto data = base::ReadFile(path);
  if (!data) return base::Fail(base::Errorf("read %s: %w", path, data.error()));
  referencedKeyScanner scan;
  if (auto st = jsonio::ReadEvents(*data, scan); !st) return base::Fail(base::Errorf("parse %s: %w", path, st.error()));
  if (scan.exact() && base::utf8::FirstInvalid(*data) == std::string_view::npos) {
    if (!scan.object()) return base::Fail(base::Errorf("%s must contain a JSON object", path));
    for (std::string& k : scan.found()) keys.insert(std::move(k));
    return {};
  }
  auto object = parseJSONObject(*data, path);
  if (!object) return base::Fail(object.error());
  collectReferencedLockKeysFromValueWithExpansion(Value(std::move(*object)), keys, false);
  return {};
}

}  // namespace

base::Result<referencedKeySet> collectReferencedLockKeys(const std::string& sourceDir, int workers) {
  const std::string root = base::path::Join(sourceDir, "data");
  referencedKeySet keys;
  if (auto info = base::Stat(root); !info) {
    if (base::IsNotExist(info.error())) return keys;
    return base::Fail(info.error());
  }
  // The files in walk order (a failing walk ends the list with its error),
  // then each file scanned on its own; the keys, or the first error in that
  // order, as one walk scanning file after file would give them.
  std::vector<std::string> files;
  auto walked = base::Walk(root, [&](const std::string& p, const base::DirEntry* e, const base::Error* err) -> base::Status {
    if (err) return base::Fail(*err);
    if (e->is_dir() || e->name == "lock.json" || base::ToLower(base::path::Ext(e->name)) != ".json") return {};
    files.push_back(p);
    return {};
  });
  std::vector<referencedKeySet> found(files.size());
  if (auto st = base::RunPoolFirstFailure(files.size(), workers,
                                         [&](size_t i) { return addReferencedLockKeysOfFile(files[i], found[i]); });
      !st) {
    return base::Fail(st.error());
  }
  size_t total = 0;
  for (const referencedKeySet& part : found) total += part.size();
  if (!walked) return base::Fail(walked.error());
  keys.reserve(total);
  for (auto& part : found) keys.merge(part);
  return keys;
}

base::Result<const referencedKeySet*> nativeReferencedKeysCache::keys(const std::string& sourceDir, int workers) {
  std::string dir = base::path::Clean(sourceDir);
  std::lock_guard lock(mu_);
  auto it = scans_.find(dir);
  if (it == scans_.end()) {
    auto scanned = collectReferencedLockKeys(dir, workers);
    base::Result<std::unique_ptr<referencedKeySet>> entry =
        scanned ? base::Result<std::unique_ptr<referencedKeySet>>(std::make_unique<referencedKeySet>(std::move(*scanned)))
                : base::Fail(scanned.error());
    it = scans_.emplace(std::move(dir), std::move(entry)).first;
  }
  if (!it->second) return base::Fail(it->second.error());
  return it->second->get();
}

std::pair<int64_t, int64_t> pruneLockDataToActiveRows(lockData& lock, const std::vector<Value::Object>& rows,
                                                      const referencedKeySet& referenced,
                                                      const std::set<std::string>& retired) {
  if (lock.empty()) return {0, 0};
  std::unordered_map<std::string_view, int64_t> active;
  active.reserve(rows.size());
  for (const auto& row : rows) {
    if (const std::string* key = nativeRowKey(row)) active.insert_or_assign(*key, nativeRowID(row));
  }
  int64_t pruned = 0, updated = 0;
  for (const auto& [key, id] : active) {
    auto [it, fresh] = lock.try_emplace(std::string(key), id);
    if (fresh || it->second != id) {
      it->second = id;
      ++updated;
    }
  }
  for (auto it = lock.begin(); it != lock.end();) {
    if (!active.contains(it->first) && (retired.contains(it->first) || !referenced.contains(it->first))) {
      it = lock.erase(it);
      ++pruned;
    } else {
      ++it;
    }
  }
  return {pruned, updated};
}

}  // namespace kilncraft::topdata
