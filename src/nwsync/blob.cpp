// NSYC blobs: a 24-byte header and one zstd frame that declares its
// content size (the game client needs it).
#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "base/digest.hpp"
#include "base/endian.hpp"
#include "base/format.hpp"
#include "nwsync/nwsync.hpp"

namespace kilncraft::nwsync {

namespace {

constexpr uint32_t kBlobMagic = 0x4359534E;  // "NSYC"
constexpr uint32_t kBlobVersion = 3;
constexpr uint32_t kAlgoZstd = 2;
constexpr uint32_t kZstdHeaderVersion = 1;

constexpr uint8_t kFrameMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};
constexpr uint8_t kSingleSegment = 0x20;
constexpr uint8_t kContentSizeFlag = 0xC0;
constexpr uint8_t kDictIDFlag = 0x03;

// The frame of no bytes: single segment, content size 0, one empty raw last
// block, no checksum.
constexpr char kEmptyFrame[9] = {0x28, static_cast<char>(0xB5), 0x2F, static_cast<char>(0xFD), 0x20, 0x00,
                                 0x01, 0x00, 0x00};

uint32_t le32(std::string_view b, size_t at) { return base::LoadU32(b.data() + at); }

void putLE32(char* out, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(out, &v, sizeof v);
}

bool startsWithFrameMagic(std::string_view frame) {
  return frame.size() >= 4 && std::memcmp(frame.data(), kFrameMagic, 4) == 0;
}

// One compression and one decompression context per thread: every worker
// compresses and decompresses on its own, with the same bytes as a shared
// context would give.
struct CCtxDeleter {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxDeleter {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

ZSTD_CCtx* threadCCtx() {
  thread_local std::unique_ptr<ZSTD_CCtx, CCtxDeleter> ctx;
  if (!ctx) ctx.reset(ZSTD_createCCtx());
  return ctx.get();
}

ZSTD_DCtx* threadDCtx() {
  thread_local std::unique_ptr<ZSTD_DCtx, DCtxDeleter> ctx;
  if (!ctx) ctx.reset(ZSTD_createDCtx());
  return ctx.get();
}

std::string zstdError(size_t code) { return ZSTD_getErrorName(code); }

// Receives the decompressed bytes in pieces.
using ChunkSink = std::function<void(std::string_view)>;

// Decompresses every frame of `src` into `sink`; the total length.
base::Result<int64_t> decompressFrames(std::string_view src, const ChunkSink& sink) {
  ZSTD_DCtx* d = threadDCtx();
  if (d == nullptr) return base::Fail("out of memory");
  ZSTD_DCtx_reset(d, ZSTD_reset_session_only);
  static thread_local std::vector<char> buf(ZSTD_DStreamOutSize());
  ZSTD_inBuffer in{src.data(), src.size(), 0};
  int64_t total = 0;
  size_t last = 0;  // 0: at a frame boundary
  while (in.pos < in.size) {
    ZSTD_outBuffer out{buf.data(), buf.size(), 0};
    last = ZSTD_decompressStream(d, &out, &in);
    if (ZSTD_isError(last)) {
      ZSTD_DCtx_reset(d, ZSTD_reset_session_only);
      return base::Fail(zstdError(last));
    }
    if (out.pos > 0) {
      sink(std::string_view(buf.data(), out.pos));
      total += static_cast<int64_t>(out.pos);
    }
  }
  // Flush what the context still holds of the last frame.
  while (last != 0) {
    ZSTD_outBuffer out{buf.data(), buf.size(), 0};
    last = ZSTD_decompressStream(d, &out, &in);
    if (ZSTD_isError(last)) {
      ZSTD_DCtx_reset(d, ZSTD_reset_session_only);
      return base::Fail(zstdError(last));
    }
    if (out.pos == 0) {
      ZSTD_DCtx_reset(d, ZSTD_reset_session_only);
      return base::Fail("unexpected EOF");
    }
    sink(std::string_view(buf.data(), out.pos));
    total += static_cast<int64_t>(out.pos);
  }
  return total;
}

// The header checks of a blob; the header's size. Errors as decompressBlob's.
base::Result<uint32_t> checkHeader(std::string_view blob) {
  if (blob.size() < kBlobHeaderSize) return base::Fail(base::Sprintf("blob too small: %d bytes", blob.size()));
  const uint32_t magic = le32(blob, 0), version = le32(blob, 4), algo = le32(blob, 8), size = le32(blob, 12),
                 zver = le32(blob, 16), dict = le32(blob, 20);
  if (magic != kBlobMagic) return base::Fail(base::Sprintf("invalid blob magic: %#x", magic));
  if (version != kBlobVersion) return base::Fail(base::Sprintf("unsupported blob version: %d", version));
  if (algo != kAlgoZstd) return base::Fail(base::Sprintf("unsupported compression algorithm: %d", algo));
  if (zver != kZstdHeaderVersion) return base::Fail(base::Sprintf("unsupported zstd header version: %d", zver));
  if (dict != 0) return base::Fail("zstd dictionaries are not supported");
  return size;
}

// decompressBlob's steps with the payload going to `sink`: the payload's
// length. The sink sees at most the header's size + 1 bytes; the rest is
// only counted.
base::Result<int64_t> decodeBlob(std::string_view blob, const ChunkSink& sink) {
  auto size = checkHeader(blob);
  if (!size) return base::Fail(size.error());
  if (*size == 0) return int64_t{0};
  const int64_t want = *size;
  int64_t passed = 0;
  auto total = decompressFrames(blob.substr(kBlobHeaderSize), [&](std::string_view chunk) {
    if (passed > want) return;
    const int64_t room = want + 1 - passed;
    const size_t n = static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(chunk.size())));
    sink(chunk.substr(0, n));
    passed += static_cast<int64_t>(n);
  });
  if (!total) return base::Fail(base::Errorf("decompress blob: %w", total.error()));
  if (*total != want) return base::Fail(base::Sprintf("blob size mismatch: header says %d, got %d", want, *total));
  return *total;
}

// inspectBlob's rule on top of decodeBlob.
base::Result<int64_t> inspectDecode(std::string_view blob, const ChunkSink& sink) {
  auto n = decodeBlob(blob, sink);
  if (!n) return base::Fail(base::Errorf("malformed framing: %w", n.error()));
  if (blob.size() == kBlobHeaderSize) return n;
  if (!frameDeclaresSize(blob.substr(kBlobHeaderSize))) {
    return base::Fail("malformed framing: the zstd frame declares no content size, which the game client cannot decode");
  }
  return n;
}

// The small-payload fix, on the frame's own bytes.
void fixSmallFrameInPlace(std::span<char> frame, size_t payload_len) {
  if (payload_len < 1 || payload_len > 255 || frame.size() < 6) return;
  if (!startsWithFrameMagic(std::string_view(frame.data(), frame.size()))) return;
  const auto fhd = static_cast<uint8_t>(frame[4]);
  if ((fhd & kContentSizeFlag) != 0 || (fhd & kSingleSegment) != 0 || (fhd & kDictIDFlag) != 0) return;
  // The window descriptor byte becomes a one-byte content size.
  frame[4] = static_cast<char>(fhd | kSingleSegment);
  frame[5] = static_cast<char>(payload_len);
}

}  // namespace

bool frameDeclaresSize(std::string_view frame) {
  if (frame.size() < 5 || !startsWithFrameMagic(frame)) return false;
  const auto fhd = static_cast<uint8_t>(frame[4]);
  return (fhd & kContentSizeFlag) != 0 || (fhd & kSingleSegment) != 0;
}

std::string fixSmallFrame(std::string_view frame, size_t payload_len) {
  std::string out(frame);
  fixSmallFrameInPlace(out, payload_len);
  return out;
}

base::Status sealFrame(std::span<char> frame, size_t payload_len) {
  if (payload_len >= 1 && payload_len <= 255) fixSmallFrameInPlace(frame, payload_len);
  const std::string_view view(frame.data(), frame.size());
  if (!frameDeclaresSize(view)) {
    const unsigned descriptor = frame.size() >= 5 ? static_cast<uint8_t>(frame[4]) : 0;
    return base::Fail(base::Sprintf(
        "refusing to emit a %d-byte blob whose zstd frame declares no content size (descriptor %#x)", payload_len,
        descriptor));
  }
  return {};
}

base::Result<std::string> compressBlob(std::string_view payload) {
  std::string blob;
  if (auto st = compressBlobInto(payload, blob); !st) return base::Fail(st.error());
  return blob;
}

base::Status compressBlobInto(std::string_view payload, std::string& blob) {
  const size_t bound = payload.empty() ? sizeof(kEmptyFrame) : ZSTD_compressBound(payload.size());
  size_t frame_len = 0;
  std::string err;
  blob.resize_and_overwrite(kBlobHeaderSize + bound, [&](char* p, size_t n) {
    putLE32(p, kBlobMagic);
    putLE32(p + 4, kBlobVersion);
    putLE32(p + 8, kAlgoZstd);
    putLE32(p + 12, static_cast<uint32_t>(payload.size()));
    putLE32(p + 16, kZstdHeaderVersion);
    putLE32(p + 20, 0);
    if (payload.empty()) {
      std::memcpy(p + kBlobHeaderSize, kEmptyFrame, sizeof(kEmptyFrame));
      frame_len = sizeof(kEmptyFrame);
      return kBlobHeaderSize + frame_len;
    }
    ZSTD_CCtx* c = threadCCtx();
    if (c == nullptr) {
      err = "out of memory";
      return size_t{0};
    }
    ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1);
    const size_t r = ZSTD_compress2(c, p + kBlobHeaderSize, n - kBlobHeaderSize, payload.data(), payload.size());
    if (ZSTD_isError(r)) {
      err = zstdError(r);
      return size_t{0};
    }
    frame_len = r;
    return kBlobHeaderSize + frame_len;
  });
  if (!err.empty()) return base::Fail("compress blob: " + err);
  return sealFrame(std::span<char>(blob.data() + kBlobHeaderSize, blob.size() - kBlobHeaderSize), payload.size());
}

base::Result<std::string> decompressBlob(std::string_view blob) {
  std::string out;
  auto n = decodeBlob(blob, [&](std::string_view c) { out.append(c); });
  if (!n) return base::Fail(n.error());
  return out;
}

base::Result<std::string> inspectBlob(std::string_view blob) {
  std::string out;
  auto n = inspectDecode(blob, [&](std::string_view c) { out.append(c); });
  if (!n) return base::Fail(n.error());
  return out;
}

base::Result<BlobDigest> inspectBlobDigest(std::string_view blob) {
  base::Sha1 h;
  auto n = inspectDecode(blob, [&](std::string_view c) { h.Update(c); });
  if (!n) return base::Fail(n.error());
  return BlobDigest{*n, h.Sum()};
}

base::Status blobMatchesName(std::string_view blob, std::string_view name) {
  auto d = inspectBlobDigest(blob);
  if (!d) return base::Fail(d.error());
  const std::string got = base::HexLower(std::span<const uint8_t>(d->sha1));
  if (got != name) return base::Fail(base::Sprintf("blob %s holds the contents of %s", name, got));
  return {};
}

}  // namespace kilncraft::nwsync
