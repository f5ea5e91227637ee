// Little-endian integer loads and appends for the binary game formats.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace kilncraft::base {

// Copying through memcpy lets `p` have any alignment, but the caller must make sure sizeof(T)
// bytes are readable there. The bytes 34 12 load as the uint16_t 0x1234 on either host byte order.
template <class T>
T LoadLE(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

template <class T>
void AppendLE(std::string& out, T v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  char b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  out.append(b, sizeof v);
}

inline uint16_t LoadU16(const char* p) { return LoadLE<uint16_t>(p); }
inline uint32_t LoadU32(const char* p) { return LoadLE<uint32_t>(p); }
inline uint64_t LoadU64(const char* p) { return LoadLE<uint64_t>(p); }
// The parameter type fixes the width: AppendU16(out, 5) adds 05 00, while AppendLE(out, 5) would
// deduce int.
inline void AppendU16(std::string& out, uint16_t v) { AppendLE(out, v); }
inline void AppendU32(std::string& out, uint32_t v) { AppendLE(out, v); }
inline void AppendU64(std::string& out, uint64_t v) { AppendLE(out, v); }

}  // namespace kilncraft::base
