// The stale HAK record's file, read as a stream of JSON events: a record of
// millions of entries is never held as a tree, and its reading stops as
// soon as the run is cancelled.
#include "pipeline/stale_record.hpp"

#include <charconv>
#include <utility>
#include <vector>

#include "base/cancel.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "jsonio/decode.hpp"
#include "jsonio/events.hpp"
#include "jsonio/writer.hpp"

namespace kilncraft::pipeline {

namespace {

// How often the record's reading and writing ask whether the run was
// cancelled, in values or entries.
constexpr size_t kRecordCancelEvery = 4096;

// A scalar member of an entry object as read (a container is Other).
struct memberValue {
  enum Kind { String, Number, Null, Other } kind = Other;
  std::string text;  // the string, or the number literal
};

// The members of one entry object, by name; a repeated name keeps the last
// (as jsonio::Parse keeps it).
using entryMembers = std::map<std::string, memberValue>;

// The member `name` as jsonio::Member finds it in a parsed object: an exact
// match, else the first name (in byte order) equal to it under case folding.
template <class V>
const V* findMember(const std::map<std::string, V>& members, std::string_view name) {
  if (auto it = members.find(std::string(name)); it != members.end()) return &it->second;
  for (const auto& [key, value] : members) {
    if (jsonio::NameFoldEqual(key, name)) return &value;
  }
  return nullptr;
}

// The number literal as an integer, as jsonio's integer getters take one:
// an integer literal in range; null leaves `out` as it is.
template <class T>
bool integerOf(const memberValue& v, T& out) {
  if (v.kind == memberValue::Null) return true;
  const std::string& lit = v.text;
  if (v.kind != memberValue::Number || lit == "-0" || lit.find_first_of(".eE") != std::string::npos) return false;
  T n{};
  const auto r = std::from_chars(lit.data(), lit.data() + lit.size(), n);
  if (r.ec != std::errc() || r.ptr != lit.data() + lit.size()) return false;
  out = n;
  return true;
}

bool textOf(const memberValue& v, std::string& out) {
  if (v.kind == memberValue::Null) return true;
  if (v.kind != memberValue::String) return false;
  out = v.text;
  return true;
}

// The stamp of an entry: all its members, of their kinds, or none;
// "ctime_ns" may be missing (a stamp of an older kilncraft).
std::optional<HAKFileStamp> stampOf(const entryMembers& m) {
  HAKFileStamp s;
  const memberValue* dev = findMember(m, "device");
  const memberValue* ino = findMember(m, "inode");
  const memberValue* size = findMember(m, "size");
  const memberValue* mtime = findMember(m, "mtime_ns");
  const memberValue* sample = findMember(m, "sample_sha256");
  if (dev == nullptr || ino == nullptr || size == nullptr || mtime == nullptr || sample == nullptr) return std::nullopt;
  if (!integerOf(*dev, s.Device) || !integerOf(*ino, s.Inode) || !integerOf(*size, s.Size) ||
      !integerOf(*mtime, s.MTimeNs) || !textOf(*sample, s.Sample)) {
    return std::nullopt;
  }
  if (const memberValue* ctime = findMember(m, "ctime_ns")) {
    int64_t ns = 0;
    if (!integerOf(*ctime, ns)) return std::nullopt;
    s.CTimeNs = ns;
  }
  return s;
}

// One top-level member whose name may be the "haks" list, as read.
struct listRead {
  bool isArray = false;
  recordEntries entries;
  std::string why;  // the first entry that makes the record as none; "" while there is none
  size_t count = 0;  // entries seen
};

// The events of the record's text, taken into its entries as they come.
class recordReader {
 public:
  void BeginObject() { open(true); }
  void BeginArray() { open(false); }
  void EndObject() { close(); }
  void EndArray() { close(); }
  void Key(std::string_view key) {
    if (frames_.empty()) return;
    if (frames_.back() == role::Top) topKey_.assign(key);
    if (frames_.back() == role::Entry) memberKey_.assign(key);
  }
  void String(std::string_view s) { scalar(memberValue::String, s); }
  void Number(std::string_view lit) { scalar(memberValue::Number, lit); }
  void Bool(bool) { scalar(memberValue::Other, {}); }
  void Null() { scalar(memberValue::Null, {}); }
  base::Status Continue() {
    if (++values_ % kRecordCancelEvery != 0) return {};
    return base::CheckCancelled();
  }

  // Once the text is read: why it is no record, or nothing (its entries
  // then in `entries`).
  std::optional<std::string> finish(recordEntries& entries) {
    listRead* chosen = nullptr;
    if (auto it = candidates_.find("haks"); it != candidates_.end()) {
      chosen = &it->second;
    } else {
      for (auto& [key, list] : candidates_) {
        if (jsonio::NameFoldEqual(key, "haks")) {
          chosen = &list;
          break;
        }
      }
    }
    if (chosen == nullptr || !chosen->isArray) return std::string("it has no \"haks\" list");
    if (!chosen->why.empty()) return std::move(chosen->why);
    entries = std::move(chosen->entries);
    return std::nullopt;
  }

 private:
  // What an open container is to the record.
  enum class role { Top, List, Entry, Ignored };

  // A value begins: its role, by what holds it.
  role roleOfValue(bool container, bool object) {
    if (frames_.empty()) return container && object ? role::Top : role::Ignored;
    switch (frames_.back()) {
      case role::Top:
        if (!jsonio::NameFoldEqual(topKey_, "haks")) return role::Ignored;
        candidates_[topKey_] = listRead{};
        if (!container || object) return role::Ignored;
        current_ = listRead{};
        current_.isArray = true;
        return role::List;
      case role::List: {
        const size_t i = current_.count++;
        if (container && object) {
          members_.clear();
          return role::Entry;
        }
        refuse(base::Sprintf("its entry %d is not a string", i));
        return role::Ignored;
      }
      case role::Entry:
        members_[memberKey_] = memberValue{};
        return role::Ignored;
      case role::Ignored: return role::Ignored;
    }
    return role::Ignored;
  }

  void open(bool object) { frames_.push_back(roleOfValue(true, object)); }

  void close() {
    const role was = frames_.back();
    frames_.pop_back();
    if (was == role::List) {
      candidates_[topKey_] = std::move(current_);
    } else if (was == role::Entry) {
      const size_t i = current_.count - 1;
      const memberValue* named = findMember(members_, "path");
      if (named == nullptr || named->kind != memberValue::String) {
        refuse(base::Sprintf("its entry %d names no path", i));
      } else {
        add(named->text, stampOf(members_));
      }
    }
  }

  void scalar(memberValue::Kind kind, std::string_view text) {
    if (frames_.empty()) return;
    if (frames_.back() == role::List && kind == memberValue::String) {
      ++current_.count;
      add(std::string(text), std::nullopt);
      return;
    }
    if (frames_.back() == role::Entry) {
      members_[memberKey_] = memberValue{kind, std::string(text)};
      return;
    }
    roleOfValue(false, false);
  }

  // An entry of the list read: taken unless the list is as none already.
  void add(const std::string& path, std::optional<HAKFileStamp> stamp) {
    if (!current_.why.empty()) return;
    if (path.find('\0') != std::string::npos) return refuse(base::Sprintf("its entry %q holds a NUL byte", path));
    if (path.find_first_of("\n\r") != std::string::npos) {
      return refuse(base::Sprintf("its entry %q holds a line break", path));
    }
    current_.entries.insert_or_assign(base::path::Clean(path), std::move(stamp));
  }

  void refuse(std::string why) {
    if (current_.why.empty()) current_.why = std::move(why);
  }

  std::vector<role> frames_;
  std::string topKey_, memberKey_;
  std::map<std::string, listRead> candidates_;  // by member name: the last of each name
  listRead current_;                            // the list being read
  entryMembers members_;                        // of the entry object being read
  size_t values_ = 0;
};

}  // namespace

base::Result<std::optional<std::string>> decodeStaleRecord(std::string_view text, recordEntries& entries) {
  recordReader reader;
  if (auto st = jsonio::ReadEvents(text, reader); !st) {
    if (st.error().Is(base::ErrCancelled())) return base::Fail(st.error());
    return std::optional(st.error().text());
  }
  return reader.finish(entries);
}

base::Result<std::string> encodeStaleRecord(const recordEntries& entries) {
  std::string out;
  jsonio::Writer w(out, 2);
  w.BeginObject();
  w.Key("haks");
  w.BeginArray();
  size_t n = 0;
  for (const auto& [path, stamp] : entries) {
    if (n++ % kRecordCancelEvery == 0) {
      if (auto st = base::CheckCancelled(); !st) return base::Fail(st.error());
    }
    if (!stamp) {
      w.String(path);
      continue;
    }
    w.BeginObject();
    w.Key("path");
    w.String(path);
    w.Key("size");
    w.Int(stamp->Size);
    w.Key("mtime_ns");
    w.Int(stamp->MTimeNs);
    if (stamp->CTimeNs) {
      w.Key("ctime_ns");
      w.Int(*stamp->CTimeNs);
    }
    w.Key("device");
    w.Uint(stamp->Device);
    w.Key("inode");
    w.Uint(stamp->Inode);
    w.Key("sample_sha256");
    w.String(stamp->Sample);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  out.push_back('\n');
  return out;
}

}  // namespace kilncraft::pipeline
