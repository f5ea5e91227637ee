// NSYC blobs: a 24-byte header and one zstd frame that declares its
// content size (the game client needs it).
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <optional>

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
constexpr uint8_t kChecksumFlag = 0x04;
constexpr uint8_t kReservedBit = 0x08;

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

// The thread's decompression context, lent to one decoder at a time (a
// second decoder on the thread makes one of its own).
std::unique_ptr<ZSTD_DCtx, DCtxDeleter>& threadDCtx() {
  thread_local std::unique_ptr<ZSTD_DCtx, DCtxDeleter> ctx;
  return ctx;
}

std::string zstdError(size_t code) { return ZSTD_getErrorName(code); }

// Receives the decompressed bytes in pieces.
using ChunkSink = std::function<void(std::string_view)>;

// The header checks of a blob; the header's size. Errors as decompressBlob's.
base::Result<uint32_t> checkHeader(std::string_view blob, int64_t blob_size) {
  if (blob_size < static_cast<int64_t>(kBlobHeaderSize)) {
    return base::Fail(base::Sprintf("blob too small: %d bytes", blob_size));
  }
  const uint32_t magic = le32(blob, 0), version = le32(blob, 4), algo = le32(blob, 8), size = le32(blob, 12),
                 zver = le32(blob, 16), dict = le32(blob, 20);
  if (magic != kBlobMagic) return base::Fail(base::Sprintf("invalid blob magic: %#x", magic));
  if (version != kBlobVersion) return base::Fail(base::Sprintf("unsupported blob version: %d", version));
  if (algo != kAlgoZstd) return base::Fail(base::Sprintf("unsupported compression algorithm: %d", algo));
  if (zver != kZstdHeaderVersion) return base::Fail(base::Sprintf("unsupported zstd header version: %d", zver));
  if (dict != 0) return base::Fail("zstd dictionaries are not supported");
  return size;
}

}  // namespace

// decompressBlob's steps over a blob that arrives in pieces: the header is
// checked once it is whole, every frame after it is decompressed as its
// bytes come, and the payload goes to the sink (at most the header's size
// + 1 bytes of it; the rest is only counted). The first failure ends the
// decoding; later pieces are only counted.
struct BlobDecoder {
  explicit BlobDecoder(ChunkSink sink) : sink(std::move(sink)) {}
  ~BlobDecoder() {
    if (ctx != nullptr && !threadDCtx()) {
      threadDCtx().reset(ctx);
    } else {
      ZSTD_freeDCtx(ctx);
    }
  }
  BlobDecoder(const BlobDecoder&) = delete;
  BlobDecoder& operator=(const BlobDecoder&) = delete;

  void feed(std::string_view piece) {
    const int64_t start = seen;
    seen += static_cast<int64_t>(piece.size());
    if (head.size() < kHead) head.append(piece.substr(0, std::min(piece.size(), kHead - head.size())));
    if (failed || (checked && want == 0)) return;
    if (!checked) {
      if (seen < static_cast<int64_t>(kBlobHeaderSize)) return;
      checked = true;
      auto size = checkHeader(head, seen);
      if (!size) return fail(size.error());
      want = *size;
      if (want == 0) return;
      ctx = threadDCtx() ? threadDCtx().release() : ZSTD_createDCtx();
      if (ctx == nullptr) return fail(base::Errorf("decompress blob: %w", base::Error::New("out of memory")));
      ZSTD_DCtx_reset(ctx, ZSTD_reset_session_only);
      piece.remove_prefix(static_cast<size_t>(static_cast<int64_t>(kBlobHeaderSize) - start));
    }
    ZSTD_inBuffer in{piece.data(), piece.size(), 0};
    while (in.pos < in.size) {
      if (!step(in)) return;
    }
  }

  // decompressBlob's result over every piece fed.
  base::Result<int64_t> finish() {
    if (!checked) return base::Fail(base::Sprintf("blob too small: %d bytes", seen));
    if (failed) return base::Fail(*failed);
    if (want == 0) return int64_t{0};
    // Flush what the context still holds of the last frame.
    ZSTD_inBuffer in{nullptr, 0, 0};
    while (last != 0) {
      const int64_t before = total;
      if (!step(in)) return base::Fail(*failed);
      if (total == before) {
        fail(base::Errorf("decompress blob: %w", base::Error::New("unexpected EOF")));
        return base::Fail(*failed);
      }
    }
    if (total != want) return base::Fail(base::Sprintf("blob size mismatch: header says %d, got %d", want, total));
    return total;
  }

  // The first bytes of the frame after the header (up to five of them).
  std::string_view frameStart() const {
    return head.size() > kBlobHeaderSize ? std::string_view(head).substr(kBlobHeaderSize) : std::string_view();
  }

  int64_t size() const { return seen; }

 private:
  static constexpr size_t kHead = kBlobHeaderSize + 5;

  // One call of the decompressor; false once it failed.
  bool step(ZSTD_inBuffer& in) {
    static thread_local std::vector<char> buf(ZSTD_DStreamOutSize());
    ZSTD_outBuffer out{buf.data(), buf.size(), 0};
    last = ZSTD_decompressStream(ctx, &out, &in);
    if (ZSTD_isError(last)) {
      fail(base::Errorf("decompress blob: %w", base::Error::New(zstdError(last))));
      return false;
    }
    if (out.pos > 0) {
      const std::string_view chunk(buf.data(), out.pos);
      total += static_cast<int64_t>(out.pos);
      if (passed <= want) {
        const auto n = static_cast<size_t>(std::min<int64_t>(want + 1 - passed, static_cast<int64_t>(chunk.size())));
        sink(chunk.substr(0, n));
        passed += static_cast<int64_t>(n);
      }
    }
    return true;
  }

  void fail(base::Error e) {
    failed = std::move(e);
    if (ctx != nullptr) ZSTD_DCtx_reset(ctx, ZSTD_reset_session_only);
  }

  ChunkSink sink;
  std::string head;  // the header and the first bytes of the frame
  int64_t seen = 0;  // blob bytes fed
  bool checked = false;
  int64_t want = 0;  // the header's size
  ZSTD_DCtx* ctx = nullptr;  // owned; lent by the thread when it had one
  size_t last = 0;  // 0: at a frame boundary
  int64_t total = 0, passed = 0;
  std::optional<base::Error> failed;
};

namespace {

// decompressBlob's steps with the payload going to `sink`: the payload's
// length.
base::Result<int64_t> decodeBlob(std::string_view blob, const ChunkSink& sink) {
  BlobDecoder d(sink);
  d.feed(blob);
  return d.finish();
}

// inspectBlob's rule on top of a decoder that has seen the whole blob.
base::Result<int64_t> inspectFinish(BlobDecoder& d) {
  auto n = d.finish();
  if (!n) return base::Fail(base::Errorf("malformed framing: %w", n.error()));
  if (d.size() == static_cast<int64_t>(kBlobHeaderSize)) return n;
  if (!frameDeclaresSize(d.frameStart())) {
    return base::Fail("malformed framing: the zstd frame declares no content size, which the game client cannot decode");
  }
  return n;
}

// inspectBlob's rule on top of decodeBlob.
base::Result<int64_t> inspectDecode(std::string_view blob, const ChunkSink& sink) {
  BlobDecoder d(sink);
  d.feed(blob);
  return inspectFinish(d);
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

bool blobHeadFits(std::string_view head, int64_t total, int64_t size) {
  if (head.size() < kBlobHeaderSize || (total >= 0 && total < static_cast<int64_t>(head.size()))) return false;
  auto declared = checkHeader(head, static_cast<int64_t>(head.size()));
  if (!declared || *declared != size) return false;
  const std::string_view frame = head.substr(kBlobHeaderSize);
  // The header alone is the empty payload's blob; its object ends there.
  if (frame.empty()) return size == 0 && total <= static_cast<int64_t>(kBlobHeaderSize);
  if (frame.size() < 5 || !startsWithFrameMagic(frame)) return false;
  const auto fhd = static_cast<uint8_t>(frame[4]);
  if ((fhd & kReservedBit) != 0) return false;
  // The frame header: magic, descriptor, window byte (not in a single
  // segment), dictionary id, content size (RFC 8878, 3.1.1.1).
  const bool single = (fhd & kSingleSegment) != 0;
  constexpr size_t kDictIDBytes[4] = {0, 1, 2, 4};
  constexpr size_t kSizeBytes[4] = {0, 2, 4, 8};
  const size_t dict_bytes = kDictIDBytes[fhd & kDictIDFlag];
  const size_t fcs_flag = (fhd & kContentSizeFlag) >> 6;
  const size_t size_bytes = fcs_flag == 0 && single ? 1 : kSizeBytes[fcs_flag];
  const size_t frame_header = 5 + (single ? 0 : 1) + dict_bytes + size_bytes;
  if (size_bytes == 0 || frame.size() < frame_header) return false;
  const auto le = [frame](size_t at, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t{static_cast<uint8_t>(frame[at + i])} << (8 * i);
    return v;
  };
  const size_t size_at = frame_header - size_bytes;
  const uint64_t declared_size = le(size_at, size_bytes) + (size_bytes == 2 ? 256 : 0);
  if (le(size_at - dict_bytes, dict_bytes) != 0 || declared_size != static_cast<uint64_t>(size)) return false;
  if (total < 0) return true;
  // At least one block header (with a byte of content when there is any)
  // and the checksum when the frame has one; at most what zstd can need.
  const size_t checksum = (fhd & kChecksumFlag) != 0 ? 4 : 0;
  const auto least = static_cast<int64_t>(kBlobHeaderSize + frame_header + 3 + (size > 0 ? 1 : 0) + checksum);
  const int64_t most = static_cast<int64_t>(kBlobHeaderSize + ZSTD_compressBound(static_cast<size_t>(size)));
  return total >= least && total <= most;
}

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

struct BlobDigestStream::State {
  base::Sha1 h;
  BlobDecoder d{[this](std::string_view c) { h.Update(c); }};
};

BlobDigestStream::BlobDigestStream() : s_(std::make_unique<State>()) {}
BlobDigestStream::~BlobDigestStream() = default;

void BlobDigestStream::feed(std::string_view piece) { s_->d.feed(piece); }

base::Result<BlobDigest> BlobDigestStream::finish() {
  auto n = inspectFinish(s_->d);
  if (!n) return base::Fail(n.error());
  return BlobDigest{*n, s_->h.Sum()};
}

base::Result<BlobDigest> inspectBlobDigest(std::string_view blob) {
  BlobDigestStream s;
  s.feed(blob);
  return s.finish();
}

base::Status blobMatchesName(std::string_view blob, std::string_view name) {
  auto d = inspectBlobDigest(blob);
  if (!d) return base::Fail(d.error());
  const std::string got = base::HexLower(std::span<const uint8_t>(d->sha1));
  if (got != name) return base::Fail(base::Sprintf("blob %s holds the contents of %s", name, got));
  return {};
}

}  // namespace kilncraft::nwsync
