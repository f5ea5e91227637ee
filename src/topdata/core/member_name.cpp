#include "topdata/core/member_name.hpp"

#include <functional>
#include <mutex>
#include <unordered_map>

namespace kilncraft::topdata {

namespace {

// The texts, in shards of their own lock so that threads parsing side by
// side rarely wait for one another. Never destroyed: names are used until
// the very end of the process.
constexpr size_t kShards = 64;

struct shard {
  std::mutex mu;
  std::unordered_map<std::string_view, const std::string*> texts;  // views into the texts
};

shard& shardOf(size_t hash) {
  static shard* shards = new shard[kShards];
  return shards[hash % kShards];
}

// Each thread remembers the texts it looked up last, one per slot of a
// small table (picked by other bits of the hash than the shard): the same
// few column names come up again and again.
constexpr size_t kCacheSlots = 1024;
thread_local const std::string* tCache[kCacheSlots];

}  // namespace

const std::string& memberName::emptyText() noexcept {
  static const std::string* empty = new std::string();
  return *empty;
}

const std::string* memberName::intern(std::string_view s) {
  if (s.empty()) return &emptyText();
  const size_t hash = std::hash<std::string_view>()(s);
  const std::string*& cached = tCache[(hash >> 6) % kCacheSlots];
  if (cached != nullptr && std::string_view(*cached) == s) return cached;
  shard& sh = shardOf(hash);
  std::lock_guard lock(sh.mu);
  auto it = sh.texts.find(s);
  if (it == sh.texts.end()) {
    const auto* text = new std::string(s);
    it = sh.texts.emplace(std::string_view(*text), text).first;
  }
  cached = it->second;
  return it->second;
}

}  // namespace kilncraft::topdata
