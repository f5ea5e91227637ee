#include "base/digest.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/fileio.hpp"
#include "kit/kit.hpp"

namespace kilncraft::base {
namespace {

using testkit::TempDir;

TEST(Digest, KnownVectors) {
  const std::string million(1000000, 'a');
  struct Case { std::string in, sha256, sha1; };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SHA256Hex(c.in), c.sha256) << c.in.size();
    EXPECT_EQ(SHA1Hex(c.in), c.sha1) << c.in.size();
  }
}

TEST(Digest, StreamingMatchesOneShotAndResetsAfterSum) {
  Sha256 h;
  h.Update(std::string_view("a"));
  const uint8_t bc[] = {'b', 'c'};
  h.Update(std::span<const uint8_t>(bc));
  EXPECT_EQ(h.HexSum(), SHA256Hex("abc"));
  // After Sum the object digests a new message.
  h.Update(std::string_view(""));
  EXPECT_EQ(h.HexSum(), SHA256Hex(""));

  Sha1 s;
  s.Update(std::string_view("ab"));
  s.Update(std::string_view("c"));
  const auto raw = s.Sum();
  EXPECT_EQ(HexLower(std::span<const uint8_t>(raw)), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(s.HexSum(), SHA1Hex(""));

  // The context is set up at the first use: a digest summed before any
  // input, or moved before it, works as a fresh one.
  Sha256 unused;
  EXPECT_EQ(unused.HexSum(), SHA256Hex(""));
  Sha256 from;
  Sha256 to = std::move(from);
  to.Update(std::string_view("abc"));
  EXPECT_EQ(to.HexSum(), SHA256Hex("abc"));
}

TEST(Digest, HexLower) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(HexLower(std::span<const uint8_t>(bytes)), "000fa0ff");
  EXPECT_EQ(HexLower(std::string_view("\x01\xAB", 2)), "01ab");
  EXPECT_EQ(HexLower(std::string_view()), "");
}

TEST(Digest, FileAcrossChunkBoundaries) {
  TempDir dir;
  // Larger than two read chunks, with content that differs per position.
  std::string data;
  for (size_t i = 0; i < (2u << 20) + 12345; ++i) data.push_back(static_cast<char>(i * 31 + (i >> 11)));
  const std::string big = dir.Write("big.bin", data);
  const std::string empty = dir.Write("empty", "");
  auto got = SHA256FileHex(big);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, SHA256Hex(data));
  EXPECT_EQ(SHA256FileHex(empty).value(), SHA256Hex(""));
  // The read buffer is kept for the next file: nothing of the big one may
  // leak into the digest of a small one, or the other way round.
  const std::string small = dir.Write("small", "abc");
  EXPECT_EQ(SHA256FileHex(small).value(), SHA256Hex("abc"));
  EXPECT_EQ(SHA256FileHex(big).value(), SHA256Hex(data));

  // From an open file: what is left to read.
  auto fd = OpenRegularFile(big);
  ASSERT_TRUE(fd);
  char skip[100];
  ASSERT_EQ(::read(fd->get(), skip, sizeof skip), 100);
  EXPECT_EQ(SHA256FdHex(fd->get(), big).value(), SHA256Hex(std::string_view(data).substr(100)));
  auto bad = SHA256FdHex(-1, big);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "read " + big + ": bad file descriptor");
}

TEST(Digest, FileErrors) {
  TempDir dir;
  const std::string missing = dir("missing.bin");
  auto r = SHA256FileHex(missing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "open " + missing + ": no such file or directory");
  EXPECT_TRUE(IsNotExist(r.error()));

  auto d = SHA256FileHex(dir.path());
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().text(), "read " + dir.path() + ": is a directory");
}

}  // namespace
}  // namespace kilncraft::base
