// A table of text keys, each with a value of type T, for many keys looked
// up once or twice each: entries sit side by side in one vector and are
// found through a power-of-two array of entry numbers (linear probing), so
// the table is two blocks to fill and to free rather than one node per key,
// and its work grows with the keys, not with how far apart they lie.
//
//   base::KeyTable<int> seen;
//   seen.reserve(n);
//   auto [key, count] = seen[name];   // entered with T{} when missing
//   const int* c = seen.find(name);   // null when missing
//
// A key is a view of text the caller keeps in place for the table's life.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace kilncraft::base {

template <class T>
class KeyTable {
 public:
  void reserve(size_t n) {
    entries_.reserve(n);
    if (slotsFor(n) > slots_.size()) rehash(slotsFor(n));
  }
  // The value of `key`, entered as T{} when missing, and the view the table
  // holds for it. Valid until the next key is entered.
  std::pair<std::string_view, T&> operator[](std::string_view key) {
    const size_t hash = std::hash<std::string_view>{}(key);
    size_t at = probe(key, hash);
    if (slots_.empty() || slots_[at] == 0) {
      if (slotsFor(entries_.size() + 1) > slots_.size()) {
        rehash(slotsFor(entries_.size() + 1));
        at = probe(key, hash);
      }
      entries_.push_back({key, hash, T{}});
      slots_[at] = static_cast<uint32_t>(entries_.size());
    }
    entry& e = entries_[slots_[at] - 1];
    return {e.key, e.value};
  }
  // The value of `key`, or null when the table lacks it.
  const T* find(std::string_view key) const {
    if (slots_.empty()) return nullptr;
    const uint32_t n = slots_[probe(key, std::hash<std::string_view>{}(key))];
    return n == 0 ? nullptr : &entries_[n - 1].value;
  }

 private:
  struct entry {
    std::string_view key;
    size_t hash;
    T value;
  };
  // Slots for `n` keys: at most half of them used.
  static size_t slotsFor(size_t n) { return std::bit_ceil(std::max<size_t>(16, 2 * n)); }
  // The slot holding `key`, else the empty slot where it would go.
  size_t probe(std::string_view key, size_t hash) const {
    if (slots_.empty()) return 0;
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      const uint32_t n = slots_[at];
      if (n == 0) return at;
      const entry& e = entries_[n - 1];
      if (e.hash == hash && e.key == key) return at;
    }
  }
  void rehash(size_t slots) {
    slots_.assign(slots, 0);
    const size_t mask = slots - 1;
    for (size_t i = 0; i < entries_.size(); ++i) {
      size_t at = entries_[i].hash & mask;
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = static_cast<uint32_t>(i + 1);
    }
  }

  std::vector<entry> entries_;
  std::vector<uint32_t> slots_;  // entry number + 1, 0 when empty
};

}  // namespace kilncraft::base
