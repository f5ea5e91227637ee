#include "base/digest.hpp"

#include "base/cancel.hpp"
#include "base/format.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "base/fileio.hpp"

namespace kilncraft::base {

std::string HexLower(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

std::string HexLower(std::string_view bytes) {
  return HexLower(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

namespace detail {

namespace {
EVP_MD_CTX* Ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

EVP_MD_CTX* NewCtx(const void* md) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Allocation or initialisation failure of a built-in digest leaves nothing
  // sensible to report to a caller: treat it like running out of memory.
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, static_cast<const EVP_MD*>(md), nullptr) != 1) std::abort();
  return ctx;
}
}  // namespace

EvpDigest::EvpDigest(DigestKind kind) : kind_(kind) {}

EvpDigest::EvpDigest(EvpDigest&& o) noexcept : kind_(o.kind_), ctx_(std::exchange(o.ctx_, nullptr)) {}

EvpDigest& EvpDigest::operator=(EvpDigest&& o) noexcept {
  if (this != &o) {
    EVP_MD_CTX_free(Ctx(ctx_));
    kind_ = o.kind_;
    ctx_ = std::exchange(o.ctx_, nullptr);
  }
  return *this;
}

EvpDigest::~EvpDigest() { EVP_MD_CTX_free(Ctx(ctx_)); }

void* EvpDigest::ctx() {
  if (ctx_ == nullptr) ctx_ = NewCtx(EvpFor(kind_));
  return ctx_;
}

void EvpDigest::Update(const void* data, size_t size) {
  void* c = ctx();
  if (size == 0) return;
  if (EVP_DigestUpdate(Ctx(c), data, size) != 1) std::abort();
}

void EvpDigest::Final(uint8_t* out) {
  EVP_MD_CTX* c = Ctx(ctx());
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(c, out, &len) != 1) std::abort();
  if (EVP_DigestInit_ex(c, static_cast<const EVP_MD*>(EvpFor(kind_)), nullptr) != 1) std::abort();
}

const void* EvpFor(DigestKind kind) {
  // Fetched once: a built-in EVP_MD handed to EVP_DigestInit_ex is fetched
  // again from the provider on every init, under a global lock.
  // OpenSSL's clean-up at exit only frees memory the process is handing
  // back anyway, and takes milliseconds: it is left out.
  static const bool started = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  (void)started;
  static const EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  static const EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  if (kind == DigestKind::SHA256) return sha256 != nullptr ? sha256 : EVP_sha256();
  return sha1 != nullptr ? sha1 : EVP_sha1();
}

}  // namespace detail

void PrepareDigests() {
  detail::EvpFor(detail::DigestKind::SHA256);
  detail::EvpFor(detail::DigestKind::SHA1);
}

std::string SHA256Hex(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return h.HexSum();
}

std::string SHA256Hex(std::span<const uint8_t> data) {
  Sha256 h;
  h.Update(data);
  return h.HexSum();
}

std::string SHA1Hex(std::string_view data) {
  Sha1 h;
  h.Update(data);
  return h.HexSum();
}

std::string SHA1Hex(std::span<const uint8_t> data) {
  Sha1 h;
  h.Update(data);
  return h.HexSum();
}

Result<std::string> SHA256FileHex(const std::string& path) {
  auto fd = OpenRegularFile(path);
  if (!fd) return Fail(fd.error());
  return SHA256FdHex(fd->get(), path);
}

Status Sha256UpdateFd(Sha256& h, int fd, const std::string& path) {
  // One read buffer per thread, kept for the next file: hashing many small
  // files must not allocate and clear a chunk for each.
  constexpr size_t kChunk = 1 << 20;
  thread_local const std::unique_ptr<uint8_t[]> buf(new uint8_t[kChunk]);
  for (;;) {
    const ssize_t n = ::read(fd, buf.get(), kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::Sys("read", path, errno));
    }
    if (n == 0) return {};
    h.Update(std::span<const uint8_t>(buf.get(), static_cast<size_t>(n)));
    if (auto st = CheckCancelled(); !st) return Fail(Errorf("read %s: %w", path, st.error()));
  }
}

Result<std::string> SHA256FdHex(int fd, const std::string& path) {
  Sha256 h;
  if (auto st = Sha256UpdateFd(h, fd, path); !st) return Fail(st.error());
  return h.HexSum();
}

}  // namespace kilncraft::base
