#include "topdata/core/lockfile.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "jsonio/events.hpp"
#include "jsonio/parse.hpp"
#include "jsonio/writer.hpp"
#include "topdata/core/internal/editorconfig_format.hpp"
#include "topdata/core/internal/lockfile_io.hpp"
#include "topdata/core/internal/state_paths.hpp"
#include "topdata/core/state_files.hpp"
#include "topdata/core/value.hpp"
#include "yamlio/node.hpp"

namespace kilncraft::topdata {

namespace {

// The entries of a lockfile as it almost always is: one object whose
// members are integer ids (numbers, or texts of integers), read straight
// into lock data without a document tree. Anything else leaves `usual`
// false, and the file is read as any JSON document, with its errors.
struct usualLockEntries {
  lockData data;
  std::vector<std::string> order;  // the keys in document order, each once
  std::vector<int64_t> ids;        // beside `order`, while no key is repeated
  bool repeated = false;           // a key came twice (the later id stands)
  std::string key;
  size_t depth = 0;
  bool usual = true;

  void BeginObject() { usual = usual && depth++ == 0; }
  void EndObject() { --depth; }
  void BeginArray() {
    ++depth;
    usual = false;
  }
  void EndArray() { --depth; }
  void Key(std::string_view k) { key.assign(k); }
  void String(std::string_view s) {
    int64_t id = 0;
    usual = usual && depth == 1 && base::ScanInt(s, 10, 64, id) == base::NumFault::None;
    enter(id);
  }
  void Number(std::string_view lit) {
    const std::optional<int64_t> id = base::TruncateFloatToInt64(jsonio::NumberValue(lit));
    usual = usual && depth == 1 && id.has_value();
    enter(id.value_or(0));
  }
  void Bool(bool) { usual = false; }
  void Null() { usual = false; }

  // A later member of the same name replaces an earlier one. Keys mostly
  // come in byte order, each after the last.
  void enter(int64_t id) {
    if (!usual) return;
    if (data.empty() || data.rbegin()->first < key) {
      data.emplace_hint(data.end(), key, id);
    } else if (!data.insert_or_assign(key, id).second) {
      repeated = true;
      return;
    }
    order.push_back(key);
    ids.push_back(id);
  }
};

}  // namespace

base::Result<lockfileOnDisk> readLockfile(const std::string& path) {
  const std::string from = stateFileReadPath(path);
  if (auto st = base::Stat(from); !st) {
    if (base::IsNotExist(st.error())) return lockfileOnDisk{};
    return base::Fail(st.error());
  }
  auto text = base::ReadFile(from);
  if (!text) return base::Fail(base::Errorf("read %s: %w", from, text.error()));
  usualLockEntries reader;
  if (jsonio::ReadEvents(*text, reader, yamlio::kMaxNestingDepth) && reader.usual) {
    if (reader.repeated) reader.ids.clear();
    return lockfileOnDisk{std::move(reader.data), std::move(reader.order), std::move(reader.ids), std::move(*text)};
  }
  auto obj = parseJSONObject(*text, from);
  if (!obj) return base::Fail(obj.error());
  // Its key order is read again when it is saved.
  lockfileOnDisk out{.orderRead = false};
  for (const auto& [key, v] : *obj) {
    auto id = asInt(v);
    if (!id) return base::Fail(base::Errorf("lock entry %q is not numeric", key));
    out.data.emplace_hint(out.data.end(), key, *id);
  }
  return out;
}

base::Result<lockData> loadLockfile(const std::string& path) {
  auto read = readLockfile(path);
  if (!read) return base::Fail(read.error());
  return std::move(read->data);
}

namespace {

// The member names of the top-level object, in document order, each once.
// The reader visits the text once: no tree is built (a tree of an ordered
// object looks names up one by one, which grows with the square of a large
// lockfile).
struct topLevelKeys {
  std::vector<std::string> keys;
  std::unordered_set<std::string> seen;
  size_t depth = 0;
  bool object = false;  // the top-level value is an object

  void open(bool isObject) {
    if (depth++ == 0) object = isObject;
  }
  void BeginObject() { open(true); }
  void EndObject() { --depth; }
  void BeginArray() { open(false); }
  void EndArray() { --depth; }
  void Key(std::string_view k) {
    if (depth == 1 && seen.emplace(k).second) keys.emplace_back(k);
  }
  void String(std::string_view) {}
  void Number(std::string_view) {}
  void Bool(bool) {}
  void Null() {}
};

}  // namespace

base::Result<std::vector<std::string>> readLockfileKeyOrder(const std::string& path) {
  auto text = base::ReadFile(stateFileReadPath(path));
  if (!text) return base::Fail(text.error());
  topLevelKeys reader;
  if (auto st = jsonio::ReadEvents(*text, reader); !st) return base::Fail(st.error());
  if (!reader.object) return base::Fail(base::Errorf("%s must contain a JSON object", path));
  return std::move(reader.keys);
}

namespace {

// The keys of `data` in the order of `existing` (the keys of the file as it
// is), then the rest in byte order.
std::vector<std::string> keysInFileOrder(std::vector<std::string> existing, const lockData& data) {
  std::vector<std::string> order;
  order.reserve(data.size());
  std::unordered_set<std::string_view> placed;
  placed.reserve(existing.size());
  for (auto& k : existing) {
    if (!data.contains(k) || placed.contains(k)) continue;
    // No key is placed twice, so `order` never outgrows its reserve and the
    // views stay valid.
    order.push_back(std::move(k));
    placed.insert(order.back());
  }
  if (order.size() == data.size()) return order;  // every key has its place
  // The rest in byte order: the map's own order.
  for (const auto& [k, id] : data) {
    if (!placed.contains(k)) order.push_back(k);
  }
  return order;
}

}  // namespace

base::Result<std::vector<std::string>> orderedLockfileKeys(const std::string& path, const lockData& data) {
  std::vector<std::string> existing;
  if (auto keys = readLockfileKeyOrder(path); keys) {
    existing = std::move(*keys);
  } else if (!base::IsNotExist(keys.error())) {
    return base::Fail(keys.error());
  }
  return keysInFileOrder(std::move(existing), data);
}

namespace {

// The lockfile's text of `n` entries, the i-th of which `entry(i)` gives
// as its key and id.
template <class Entry>
std::string renderLockfile(size_t n, const Entry& entry, const std::string& indent, const std::string& newline,
                           bool finalNewline) {
  const std::string& nl = newline.empty() ? std::string("\n") : newline;
  std::string out;
  if (n == 0) {
    out = "{}";
    if (finalNewline) out += nl;
    return out;
  }
  out += '{';
  out += nl;
  for (size_t i = 0; i < n; ++i) {
    const auto [key, id] = entry(i);
    out += indent;
    jsonio::AppendString(out, key);
    out += ": ";
    jsonio::AppendInt(out, id);
    if (i + 1 < n) out += ',';
    out += nl;
  }
  out += '}';
  if (finalNewline) out += nl;
  return out;
}

}  // namespace

base::Result<std::string> marshalOrderedLockfile(const std::vector<std::string>& keys, const lockData& data,
                                                 const std::string& indent, const std::string& newline,
                                                 bool finalNewline) {
  std::vector<int64_t> ids;
  ids.reserve(keys.size());
  for (const std::string& k : keys) {
    auto it = data.find(k);
    if (it == data.end()) return base::Fail(base::Errorf("lock key %q has no id", k));
    ids.push_back(it->second);
  }
  return renderLockfile(
      keys.size(), [&](size_t i) { return std::pair<std::string_view, int64_t>(keys[i], ids[i]); }, indent, newline,
      finalNewline);
}

base::Result<lockfileSave> prepareLockfileSave(const std::string& path, const lockData& data,
                                               const lockfileOnDisk* onDisk) {
  // The file as read already, when its key order was read with it: it is
  // not read again.
  const bool known = onDisk != nullptr && onDisk->orderRead;
  auto format = resolveJSONFileFormatting(path);
  if (!format) return base::Fail(base::Errorf("resolve lockfile formatting: %w", format.error()));
  base::Result<std::string> bytes;
  if (known && onDisk->ids.size() == onDisk->order.size() && data == onDisk->data) {
    // The entries the file holds, in its order: no key is looked up.
    bytes = renderLockfile(
        onDisk->order.size(),
        [&](size_t i) { return std::pair<std::string_view, int64_t>(onDisk->order[i], onDisk->ids[i]); },
        format->Indent, format->Newline, format->FinalNewline);
  } else {
    auto keys = known ? base::Result<std::vector<std::string>>(keysInFileOrder(onDisk->order, data))
                      : orderedLockfileKeys(path, data);
    if (!keys) return base::Fail(base::Errorf("read lockfile order: %w", keys.error()));
    bytes = marshalOrderedLockfile(*keys, data, format->Indent, format->Newline, format->FinalNewline);
  }
  if (!bytes) return base::Fail(base::Errorf("marshal lockfile: %w", bytes.error()));
  lockfileSave out{std::move(*bytes), false};
  if (known) {
    out.Unchanged = onDisk->text && *onDisk->text == out.Bytes;
  } else if (auto current = base::ReadFile(stateFileReadPath(path)); current) {
    out.Unchanged = *current == out.Bytes;
  } else if (!base::IsNotExist(current.error())) {
    return base::Fail(base::Errorf("read lockfile %s: %w", path, current.error()));
  }
  return out;
}

base::Status finishLockfileSave(const std::string& path, const lockfileSave& save) {
  if (save.Unchanged) return {};
  auto target = stateFileWritePath(path);
  if (!target) return base::Fail(base::Errorf("write lockfile %s: %w", path, target.error()));
  // Replaced whole: an interrupted build never leaves half a lockfile.
  if (auto st = writeStateFile(*target, save.Bytes); !st) {
    return base::Fail(base::Errorf("write lockfile %s: %w", path, st.error()));
  }
  return {};
}

base::Status saveLockfile(const std::string& path, const lockData& data) {
  // The parent of where the file goes: a trial compile's copy creates no
  // directory in the source tree.
  auto target = stateFileWritePath(path);
  if (!target) return base::Fail(base::Errorf("create lockfile parent: %w", target.error()));
  if (auto st = makeStateFileFolder(*target); !st) {
    return base::Fail(base::Errorf("create lockfile parent: %w", st.error()));
  }
  auto save = prepareLockfileSave(path, data);
  if (!save) return base::Fail(save.error());
  return finishLockfileSave(path, *save);
}

namespace {

// Walks `dir` (links never followed), calling `take` for every entry that is
// not a directory. A missing `dir` walks nothing.
base::Status walkFiles(const std::string& dir,
                       const std::function<base::Status(const std::string&, const base::DirEntry&)>& take) {
  if (auto st = base::Stat(dir); !st) {
    if (base::IsNotExist(st.error())) return {};
    return base::Fail(st.error());
  }
  return base::Walk(dir, [&](const std::string& p, const base::DirEntry* e, const base::Error* err) -> base::Status {
    if (err) return base::Fail(*err);
    if (e->is_dir()) return {};
    return take(p, *e);
  });
}

bool hasJSONExtension(std::string_view name) { return base::ToLower(name).ends_with(".json"); }

}  // namespace

base::Result<std::vector<std::string>> collectModulePaths(const std::string& dir) {
  std::vector<std::string> paths;
  auto st = walkFiles(dir, [&](const std::string& p, const base::DirEntry& e) -> base::Status {
    if (hasJSONExtension(e.name)) paths.push_back(p);
    return {};
  });
  if (!st) return base::Fail(st.error());
  std::sort(paths.begin(), paths.end());
  return paths;
}

base::Result<lockData> collectReferenceLockIDs(const std::string& dir) {
  lockData ids;
  auto st = walkFiles(dir, [&](const std::string& p, const base::DirEntry& e) -> base::Status {
    if (e.name != "lock.json") return {};
    auto lock = loadLockfile(p);
    if (!lock) return base::Fail(lock.error());
    for (auto& [k, id] : *lock) ids.emplace(k, id);
    return {};
  });
  if (!st) return base::Fail(st.error());
  return ids;
}

base::Result<lockData> collectSupplementalLockIDs(const std::string& sourceDir) {
  return collectReferenceLockIDs(base::path::Join(sourceDir, "migration_snapshot", "data"));
}

int64_t countAddedLockEntries(const lockData& base, const lockData& next) {
  int64_t n = 0;
  auto b = base.begin();
  for (const auto& [key, id] : next) {
    // Both maps are sorted: walk `base` alongside.
    while (b != base.end() && b->first < key) ++b;
    if (b == base.end() || b->first != key || b->second != id) ++n;
  }
  return n;
}

}  // namespace kilncraft::topdata
