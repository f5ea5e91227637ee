// SHA-256 and SHA-1 digests (streaming and one-shot) and lower-case hex.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace kilncraft::base {

// Lower-case hexadecimal text of `bytes`.
std::string HexLower(std::span<const uint8_t> bytes);
// Lower-case hexadecimal text of the bytes of `bytes`.
std::string HexLower(std::string_view bytes);

namespace detail {
enum class DigestKind { SHA256, SHA1 };
const void* EvpFor(DigestKind kind);

// One OpenSSL message-digest context; owns it and frees it. The context
// (and OpenSSL itself, whose start reads its configuration) is set up at
// the first Update or Final, so a digest that is never fed costs nothing.
class EvpDigest {
 public:
  explicit EvpDigest(DigestKind kind);
  EvpDigest(EvpDigest&&) noexcept;
  EvpDigest& operator=(EvpDigest&&) noexcept;
  EvpDigest(const EvpDigest&) = delete;
  EvpDigest& operator=(const EvpDigest&) = delete;
  ~EvpDigest();
  void Update(const void* data, size_t size);
  void Final(uint8_t* out);

 private:
  void* ctx();

  DigestKind kind_;
  void* ctx_ = nullptr;
};
}  // namespace detail

// A streaming digest. Sum() finishes the digest and resets for a new one.
template <detail::DigestKind K, size_t N>
class StreamingDigest {
 public:
  static constexpr size_t kSize = N;
  StreamingDigest() : d_(K) {}
  // Adds text bytes to the digest.
  void Update(std::string_view data) { d_.Update(data.data(), data.size()); }
  // Adds raw bytes to the digest.
  void Update(std::span<const uint8_t> data) { d_.Update(data.data(), data.size()); }
  // The digest of everything added so far; the object starts over afterwards.
  std::array<uint8_t, kSize> Sum() {
    std::array<uint8_t, kSize> out{};
    d_.Final(out.data());
    return out;
  }
  // Sum() as lower-case hexadecimal.
  std::string HexSum() {
    const auto sum = Sum();
    return HexLower(std::span<const uint8_t>(sum));
  }

 private:
  detail::EvpDigest d_;
};

using Sha256 = StreamingDigest<detail::DigestKind::SHA256, 32>;
using Sha1 = StreamingDigest<detail::DigestKind::SHA1, 20>;

// Sets up what every digest needs (OpenSSL starts up on the first one and
// reads its configuration, which takes milliseconds): called on a thread
// that is otherwise idle, it keeps that start-up off a later digest's way.
void PrepareDigests();

// SHA-256 of `data` as lower-case hexadecimal.
std::string SHA256Hex(std::string_view data);
// SHA-256 of `data` as lower-case hexadecimal.
std::string SHA256Hex(std::span<const uint8_t> data);
// SHA-1 of `data` as lower-case hexadecimal.
std::string SHA1Hex(std::string_view data);
// SHA-1 of `data` as lower-case hexadecimal.
std::string SHA1Hex(std::span<const uint8_t> data);
// SHA-256 of a regular file's contents (OpenRegularFile), read in 1 MiB
// chunks; errors like "open PATH: ..." or "PATH: not a regular file".
Result<std::string> SHA256FileHex(const std::string& path);
// SHA-256 of the rest of the open file `fd` (opened by OpenRegularFile), as
// SHA256FileHex reads it; errors "read PATH: ...".
Result<std::string> SHA256FdHex(int fd, const std::string& path);
// Adds the rest of the open file `fd` to `h`, read as SHA256FdHex reads it;
// errors "read PATH: ...".
Status Sha256UpdateFd(Sha256& h, int fd, const std::string& path);

}  // namespace kilncraft::base
