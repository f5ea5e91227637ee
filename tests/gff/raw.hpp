// Hand-assembled binary GFF files for reader tests: sections laid out like
// the writer's, with a hook to change header words afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kilncraft::gff::testing {

inline void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline uint32_t GetU32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(s[at + i])} << (8 * i);
  return v;
}

// Header word positions (u32 index after the two tags).
enum HeaderWord {
  kStructOffset, kStructCount, kFieldOffset, kFieldCount, kLabelOffset, kLabelCount,
  kFieldDataOffset, kFieldDataCount, kFieldIndicesOffset, kFieldIndicesCount,
  kListIndicesOffset, kListIndicesCount,
};

struct RawGff {
  std::string file_type = "UTC ";
  std::string version = "V3.2";
  std::vector<std::array<uint32_t, 3>> structs;  // type, data/offset, field count
  std::vector<std::array<uint32_t, 3>> fields;   // type, label index, data/offset
  std::vector<std::string> labels;               // stored as 16 bytes, NUL-padded
  std::string field_data;
  std::vector<uint32_t> field_indices;
  std::vector<uint32_t> list_indices;

  std::string Bytes(const std::function<void(std::array<uint32_t, 12>&)>& tweak = {}) const {
    std::array<uint32_t, 12> h{};
    h[kStructOffset] = 56;
    h[kStructCount] = static_cast<uint32_t>(structs.size());
    h[kFieldOffset] = h[kStructOffset] + 12 * h[kStructCount];
    h[kFieldCount] = static_cast<uint32_t>(fields.size());
    h[kLabelOffset] = h[kFieldOffset] + 12 * h[kFieldCount];
    h[kLabelCount] = static_cast<uint32_t>(labels.size());
    h[kFieldDataOffset] = h[kLabelOffset] + 16 * h[kLabelCount];
    h[kFieldDataCount] = static_cast<uint32_t>(field_data.size());
    h[kFieldIndicesOffset] = h[kFieldDataOffset] + h[kFieldDataCount];
    h[kFieldIndicesCount] = static_cast<uint32_t>(4 * field_indices.size());
    h[kListIndicesOffset] = h[kFieldIndicesOffset] + h[kFieldIndicesCount];
    h[kListIndicesCount] = static_cast<uint32_t>(4 * list_indices.size());
    if (tweak) tweak(h);
    std::string out = file_type.substr(0, 4) + version.substr(0, 4);
    for (uint32_t w : h) PutU32(out, w);
    for (const auto& r : structs) for (uint32_t w : r) PutU32(out, w);
    for (const auto& r : fields) for (uint32_t w : r) PutU32(out, w);
    for (const std::string& l : labels) {
      std::string padded = l;
      padded.resize(16, '\0');
      out += padded;
    }
    out += field_data;
    for (uint32_t w : field_indices) PutU32(out, w);
    for (uint32_t w : list_indices) PutU32(out, w);
    return out;
  }
};

}  // namespace kilncraft::gff::testing
