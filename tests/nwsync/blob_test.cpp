// NSYC blobs: the writer against the zstd program as an independent
// reader, and the readers' checks in order.
#include <gtest/gtest.h>
#include <zstd.h>

#include "base/digest.hpp"
#include "base/endian.hpp"
#include "base/format.hpp"
#include "nwsync/helpers.hpp"
#include "nwsync/nwsync.hpp"

namespace kilncraft::nwsync {
namespace {

using testing::Noise;
using testing::ZstdDecode;

std::string Header(uint32_t magic, uint32_t version, uint32_t algo, uint32_t size, uint32_t zver, uint32_t dict) {
  std::string h;
  for (uint32_t v : {magic, version, algo, size, zver, dict}) base::AppendU32(h, v);
  return h;
}

std::string GoodHeader(uint32_t size) { return Header(0x4359534E, 3, 2, size, 1, 0); }

// A frame of `payload` made the way a streaming writer without a pledged
// size makes it: multi-segment, no content size, with a checksum.
std::string StreamedFrame(const std::string& payload) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(payload.size()) + 64, '\0');
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  ZSTD_inBuffer i{payload.data(), payload.size(), 0};
  ZSTD_compressStream2(c, &o, &i, ZSTD_e_continue);
  while (ZSTD_compressStream2(c, &o, &i, ZSTD_e_end) != 0) {
  }
  ZSTD_freeCCtx(c);
  out.resize(o.pos);
  return out;
}

std::string Sha1(const std::string& s) { return base::SHA1Hex(s); }

TEST(CompressBlob, HeaderAndFrameDecodeWithZstd) {
  for (size_t n : {size_t{1}, size_t{2}, size_t{255}, size_t{256}, size_t{1024}, size_t{1025}, size_t{3} << 20}) {
    SCOPED_TRACE(n);
    std::string payload = n < 4096 ? std::string(n, 'x') : Noise(n);
    if (n > 1) payload[n / 2] = 'y';
    auto blob = compressBlob(payload);
    ASSERT_TRUE(blob) << blob.error().text();
    EXPECT_EQ(blob->substr(0, 24), GoodHeader(static_cast<uint32_t>(n)));
    EXPECT_TRUE(frameDeclaresSize(blob->substr(24)));
    EXPECT_EQ(ZSTD_getFrameContentSize(blob->data() + 24, blob->size() - 24), n);
    const auto decoded = ZstdDecode(*blob);
    EXPECT_EQ(decoded.code, 0) << decoded.err;
    EXPECT_TRUE(decoded.out == payload);
    EXPECT_TRUE(blobMatchesName(*blob, Sha1(payload)));
    if (n <= 255) {
      // Single segment, byte 5 the length.
      EXPECT_EQ(static_cast<uint8_t>((*blob)[28]) & 0x20, 0x20);
      EXPECT_EQ(static_cast<uint8_t>((*blob)[29]), n);
    }
  }
}

TEST(CompressBlob, EmptyPayloadIsTheNineByteFrame) {
  auto blob = compressBlob("");
  ASSERT_TRUE(blob);
  EXPECT_EQ(*blob, GoodHeader(0) + std::string("\x28\xB5\x2F\xFD\x20\x00\x01\x00\x00", 9));
  const auto decoded = ZstdDecode(*blob);
  EXPECT_EQ(decoded.code, 0) << decoded.err;
  EXPECT_EQ(decoded.out, "");
  EXPECT_TRUE(blobMatchesName(*blob, "da39a3ee5e6b4b0d3255bfef95601890afd80709"));
  // The header alone is the empty payload too.
  EXPECT_TRUE(blobMatchesName(GoodHeader(0), "da39a3ee5e6b4b0d3255bfef95601890afd80709"));
  EXPECT_EQ(blobMatchesName(GoodHeader(0), Sha1("x")).error().text(),
            "blob " + Sha1("x") + " holds the contents of da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(SealFrame, SmallPayloadFixOnAHandMadeFrame) {
  const std::string payload = "a small payload that a streaming writer leaves unsized";
  std::string frame = StreamedFrame(payload);
  ASSERT_FALSE(frameDeclaresSize(frame));
  const auto fhd = static_cast<uint8_t>(frame[4]);
  ASSERT_EQ(fhd & 0x04, 0x04);  // the checksum flag

  auto st = sealFrame(frame, payload.size());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(frame.size(), StreamedFrame(payload).size());
  EXPECT_EQ(static_cast<uint8_t>(frame[4]), fhd | 0x20);
  EXPECT_EQ(static_cast<uint8_t>(frame[5]), payload.size());
  const std::string blob = GoodHeader(static_cast<uint32_t>(payload.size())) + frame;
  const auto decoded = ZstdDecode(blob);
  EXPECT_EQ(decoded.code, 0) << decoded.err;
  EXPECT_EQ(decoded.out, payload);
  EXPECT_TRUE(blobMatchesName(blob, Sha1(payload)));

  // Frames that may not be touched stay as they are.
  const std::string big(300, 'q');
  const std::string unsized = StreamedFrame(big);
  EXPECT_EQ(fixSmallFrame(unsized, big.size()), unsized);
  EXPECT_EQ(fixSmallFrame("\x28\xB5\x2F\xFD\x01\x00", 5), std::string("\x28\xB5\x2F\xFD\x01\x00"));  // dictionary id
}

TEST(SealFrame, RefusesAFrameWithoutContentSize) {
  std::string big(300, 'q');
  std::string frame = StreamedFrame(big);
  const unsigned fhd = static_cast<uint8_t>(frame[4]);
  auto st = sealFrame(frame, big.size());
  ASSERT_FALSE(st);
  char want[128];
  std::snprintf(want, sizeof want,
                "refusing to emit a 300-byte blob whose zstd frame declares no content size (descriptor %#x)", fhd);
  EXPECT_EQ(st.error().text(), want);
  std::string tiny = "\x28\xB5";
  EXPECT_EQ(sealFrame(tiny, 0).error().text(),
            "refusing to emit a 0-byte blob whose zstd frame declares no content size (descriptor 0x0)");
}

TEST(DecompressBlob, ChecksInOrder) {
  const std::string payload = "hello nwsync";
  const std::string frame = compressBlob(payload)->substr(24);
  const std::string frame99 = compressBlob(std::string(99, 'z'))->substr(24);
  struct Case {
    const char* name;
    std::string blob;
    std::string error;  // "" : passes decompressBlob
  };
  const Case cases[] = {
      {"23 bytes", std::string(23, '\0'), "blob too small: 23 bytes"},
      {"manifest magic", Header(0x4d59534e, 3, 2, 0, 1, 0), "invalid blob magic: 0x4d59534e"},
      {"version", Header(0x4359534E, 2, 2, 0, 1, 0), "unsupported blob version: 2"},
      {"algorithm", Header(0x4359534E, 3, 1, 0, 1, 0), "unsupported compression algorithm: 1"},
      {"zstd header version", Header(0x4359534E, 3, 2, 0, 2, 0), "unsupported zstd header version: 2"},
      {"dictionary", Header(0x4359534E, 3, 2, 0, 1, 7), "zstd dictionaries are not supported"},
      {"size 0 ignores the rest", GoodHeader(0) + "garbage", ""},
      {"header says 100, frame holds 99", GoodHeader(100) + frame99, "blob size mismatch: header says 100, got 99"},
      {"frame holds more", GoodHeader(5) + frame, "blob size mismatch: header says 5, got 12"},
      {"not zstd", GoodHeader(12) + "not a frame at all", "decompress blob: Unknown frame descriptor"},
      {"cut frame", GoodHeader(12) + frame.substr(0, frame.size() - 6), "decompress blob: unexpected EOF"},
      {"two frames", GoodHeader(24) + frame + frame, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decompressBlob(c.blob);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().text();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
      EXPECT_EQ(inspectBlob(c.blob).error().text(), "malformed framing: " + c.error);
    }
  }
  EXPECT_EQ(*decompressBlob(GoodHeader(24) + frame + frame), payload + payload);
}

TEST(DecompressBlob, UntrustedSizeCostsNoMemory) {
  // 4026531840 promised, 5 produced: the answer comes without 4 GB.
  const std::string blob = GoodHeader(4026531840u) + compressBlob("12345")->substr(24);
  EXPECT_EQ(decompressBlob(blob).error().text(), "blob size mismatch: header says 4026531840, got 5");
  EXPECT_EQ(inspectBlobDigest(blob).error().text(),
            "malformed framing: blob size mismatch: header says 4026531840, got 5");
  // A frame that produces far more than its header admits is counted, not kept.
  const std::string big = compressBlob(std::string(8 << 20, 'a'))->substr(24);
  EXPECT_EQ(decompressBlob(GoodHeader(10) + big).error().text(), "blob size mismatch: header says 10, got 8388608");
}

TEST(InspectBlob, ContentSizeRuleAndName) {
  const std::string payload(300, 'q');
  // Size 0 in the header, then a frame without a content size.
  const std::string unsized = GoodHeader(0) + StreamedFrame(payload);
  EXPECT_TRUE(decompressBlob(unsized));
  EXPECT_EQ(inspectBlob(unsized).error().text(),
            "malformed framing: the zstd frame declares no content size, which the game client cannot decode");
  const std::string unsized300 = GoodHeader(300) + StreamedFrame(payload);
  EXPECT_TRUE(decompressBlob(unsized300));
  EXPECT_FALSE(inspectBlob(unsized300));

  auto blob = compressBlob(payload);
  EXPECT_EQ(*inspectBlob(*blob), payload);
  const auto d = inspectBlobDigest(*blob);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->size, 300);
  EXPECT_EQ(base::HexLower(std::span<const uint8_t>(d->sha1)), Sha1(payload));
  EXPECT_EQ(blobMatchesName(*blob, Sha1("other")).error().text(),
            "blob " + Sha1("other") + " holds the contents of " + Sha1(payload));
  EXPECT_FALSE(blobMatchesName(*blob, base::SHA1Hex(payload).substr(0, 39) + "X"));
}

// What a zone answers for a blob's key, judged by its first bytes and its
// length: our own blobs of every frame form fit their payload's size,
// anything else does not.
TEST(BlobHeadFits, Table) {
  for (const std::string& payload : {std::string(), std::string("a"), std::string(255, 'b'), std::string(256, 'c'),
                                     std::string(70000, 'd'), Noise(300000)}) {
    SCOPED_TRACE(payload.size());
    const std::string blob = *compressBlob(payload);
    const std::string head = blob.substr(0, kBlobHeadSize);
    const auto size = static_cast<int64_t>(payload.size());
    EXPECT_TRUE(blobHeadFits(head, static_cast<int64_t>(blob.size()), size));
    EXPECT_TRUE(blobHeadFits(head, -1, size));
    EXPECT_FALSE(blobHeadFits(head, static_cast<int64_t>(blob.size()), size + 1));
    EXPECT_FALSE(blobHeadFits(head, static_cast<int64_t>(blob.size()) + (1 << 20), size));  // more than zstd needs
  }
  const std::string blob1000 = *compressBlob(Noise(1000));
  const std::string head1000 = blob1000.substr(0, kBlobHeadSize);
  // A dictionary id in the frame header (the "d" bytes of a hand-made frame).
  const std::string with_dict = GoodHeader(5) + std::string("\x28\xB5\x2F\xFD\x21\x07\x05", 7) + "\x01\x00\x00";
  struct Case {
    const char* name;
    std::string head;
    int64_t total;
    int64_t size;
    bool fits;
  };
  const Case cases[] = {
      {"header alone, empty payload", GoodHeader(0), 24, 0, true},
      {"header alone, length unknown", GoodHeader(0), -1, 0, true},
      {"header alone in a longer object", GoodHeader(0), 33, 0, false},
      {"header alone, payload not empty", GoodHeader(5), 24, 5, false},
      {"an HTML page", "<html><body>Not here, but have a page.</body></html>", 53, 1000, false},
      {"an empty body", "", 0, 1000, false},
      {"the manifest magic", Header(0x4d59534e, 3, 2, 1000, 1, 0) + head1000.substr(24), 1100, 1000, false},
      {"another version", Header(0x4359534E, 2, 2, 1000, 1, 0) + head1000.substr(24), 1100, 1000, false},
      {"cut after the frame header", head1000.substr(0, 32), 32, 1000, false},  // 4 + 1 + 1 + 2 frame header bytes
      {"length below the head", head1000, 30, 1000, false},
      {"no frame magic", GoodHeader(1000) + std::string(18, 'x'), 1100, 1000, false},
      {"frame without a content size", (GoodHeader(300) + StreamedFrame(std::string(300, 'q'))).substr(0, kBlobHeadSize),
       -1, 300, false},
      {"frame header cut short", blob1000.substr(0, 27), -1, 1000, false},
      {"dictionary id", with_dict, static_cast<int64_t>(with_dict.size()) + 8, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(blobHeadFits(c.head, c.total, c.size), c.fits);
  }
}

// A blob that arrives in pieces gets the answer of the whole blob, wherever
// the pieces end: inside the header, inside the frame's first bytes, between
// frames.
TEST(BlobDigestStream, PiecesGiveTheAnswerOfTheWholeBlob) {
  const std::string frame = compressBlob("hello nwsync")->substr(24);
  const std::string large = Noise(300000) + std::string(300000, 'x');
  const std::string blobs[] = {
      std::string(23, '\0'),
      GoodHeader(0),
      Header(0x4d59534e, 3, 2, 0, 1, 0),
      GoodHeader(0) + "garbage",
      GoodHeader(0) + StreamedFrame("unsized"),
      GoodHeader(7) + StreamedFrame("unsized"),
      GoodHeader(12),
      GoodHeader(12) + "not a frame at all",
      GoodHeader(12) + frame.substr(0, frame.size() - 6),
      GoodHeader(5) + frame,
      GoodHeader(24) + frame + frame,
      *compressBlob(""),
      *compressBlob("x"),
      *compressBlob(large),
  };
  const auto answer = [](const base::Result<BlobDigest>& d) {
    return d ? base::Sprintf("%d %s", d->size, base::HexLower(std::span<const uint8_t>(d->sha1))) : d.error().text();
  };
  for (size_t b = 0; b < std::size(blobs); ++b) {
    const std::string want = answer(inspectBlobDigest(blobs[b]));
    for (const size_t piece : {size_t{1}, size_t{5}, size_t{23}, size_t{25}, size_t{4096}}) {
      SCOPED_TRACE(base::Sprintf("blob %d in pieces of %d", b, piece));
      BlobDigestStream s;
      for (size_t at = 0; at < blobs[b].size(); at += piece) s.feed(std::string_view(blobs[b]).substr(at, piece));
      EXPECT_EQ(answer(s.finish()), want);
    }
  }
  EXPECT_EQ(answer(inspectBlobDigest(*compressBlob(large))), base::Sprintf("%d %s", large.size(), Sha1(large)));
}

}  // namespace
}  // namespace kilncraft::nwsync
