/*
 * Checks the TLK writer byte by byte: a 20-byte header, one 40-byte record for each entry, then
 * the texts joined without separators. The failure tests show the order of its work: language
 * first, then the entries, and the output directory and temporary file only after these checks
 * pass. An existing file therefore survives a refused build.
 */
#include "topdata/core/tlk_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "base/fileio.hpp"
#include "kit/kit.hpp"
#include "tlk_bytes_fixture.hpp"
#include "topdata/core/internal/tlk_language.hpp"

namespace kilncraft::topdata {
namespace {

using testing::U32At;

TEST(WriteTLKBinaryTest, EmptyTableIsTheHeaderAlone) {
  testkit::TempDir tmp;
  auto path = tmp("out/dkh_tlk.tlk");
  ASSERT_TRUE(writeTLKBinary(path, {}, "en"));
  // The length is given because the string would otherwise end at the first zero byte. The last
  // word is 0x14, or 20, where the texts would start.
  EXPECT_EQ(testkit::Slurp(path), std::string("TLK V3.0\0\0\0\0\0\0\0\0\x14\0\0\0", 20));
  EXPECT_FALSE(base::Exists(path + ".tmp"));
  auto info = base::Stat(path);
  ASSERT_TRUE(info);
  // The process mask can be read only by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a mask of 022 this expects 0644, the mode of an ordinarily created file and not a private
  // temporary one.
  EXPECT_EQ(info->perm, 0666u & ~mask);
}

TEST(WriteTLKBinaryTest, EntriesOffsetsAndFlags) {
  testkit::TempDir tmp;
  auto path = tmp("t.tlk");
  std::vector<tlkEntryData> entries = {
      {"A", "", 0},
      {"", "", 0},
      {"BC", "", 0},
      {"D", "vs_snd", 0},
      {"", "exactly16chars__", 1.5f},
      {"", "", 2.0f},
  };
  ASSERT_TRUE(writeTLKBinary(path, entries, " DE "));
  std::string b = testkit::Slurp(path);
  // Six entries put the texts at 20 + 40 * 6 = 260, and the four letters bring the file to 264
  // bytes.
  const size_t dataOffset = 20 + 40 * entries.size();
  ASSERT_EQ(b.size(), dataOffset + 4);
  EXPECT_EQ(b.substr(0, 8), "TLK V3.0");
  EXPECT_EQ(U32At(b, 8), 2u);
  EXPECT_EQ(U32At(b, 12), entries.size());
  EXPECT_EQ(U32At(b, 16), dataOffset);
  // Flag 1 stands for a text, 2 for a sound name and 4 for a sound length, so the fifth entry has
  // 2 + 4 = 6. An entry without text still records the running offset, with size 0.
  struct Want {
    uint32_t flags, offset, size;
  } want[] = {{1, 0, 1}, {0, 1, 0}, {1, 1, 2}, {3, 3, 1}, {6, 4, 0}, {4, 4, 0}};
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t e = 20 + 40 * i;
    EXPECT_EQ(U32At(b, e), want[i].flags) << i;
    std::string resref = entries[i].SoundResRef;
    // Shorter names are padded with zero bytes, and a name of exactly 16 characters has no
    // terminator.
    resref.resize(16, '\0');
    EXPECT_EQ(b.substr(e + 4, 16), resref) << i;
    EXPECT_EQ(U32At(b, e + 20), 0u) << i;
    EXPECT_EQ(U32At(b, e + 24), 0u) << i;
    EXPECT_EQ(U32At(b, e + 28), want[i].offset) << i;
    EXPECT_EQ(U32At(b, e + 32), want[i].size) << i;
    float len;
    // The bytes are copied out because the record need not be aligned for a float.
    std::memcpy(&len, b.data() + e + 36, 4);
    EXPECT_EQ(len, entries[i].SoundLength) << i;
  }
  EXPECT_EQ(b.substr(dataOffset), "ABCD");

  // The three entries of the usual example: 143 bytes.
  ASSERT_TRUE(writeTLKBinary(path, {{"A"}, {""}, {"BC"}}, "en"));
  b = testkit::Slurp(path);
  // 20 + 3 * 40 + 3 = 143, with the texts at byte 140.
  ASSERT_EQ(b.size(), 143u);
  EXPECT_EQ(U32At(b, 16), 140u);
  EXPECT_EQ(b.substr(140), "ABC");
}

TEST(WriteTLKBinaryTest, Windows1252Text) {
  // The texts go out in Windows-1252 (the encoding itself is tested in base).
  testkit::TempDir tmp;
  ASSERT_TRUE(writeTLKBinary(tmp("t.tlk"), {{"\xc3\xa9"}}, "fr"));
  std::string b = testkit::Slurp(tmp("t.tlk"));
  EXPECT_EQ(U32At(b, 8), 1u);
  // The size counts encoded bytes: the two UTF-8 bytes of the letter become one.
  EXPECT_EQ(U32At(b, 20 + 32), 1u);
  EXPECT_EQ(b.substr(60), "\xe9");
}

TEST(LanguageIDTest, Table) {
  struct Case {
    std::string code;
    uint32_t want;
  } cases[] = {{"", 0}, {"en", 0}, {"EN", 0}, {"fr", 1}, {" DE ", 2}, {"it", 3}, {"es", 4}, {"pl", 5}};
  for (const auto& c : cases) {
    auto got = languageID(c.code);
    ASSERT_TRUE(got) << c.code;
    EXPECT_EQ(*got, c.want) << c.code;
  }
  auto bad = languageID(" en-us");
  ASSERT_FALSE(bad);
  // Codes are trimmed and compared without case, but the error quotes the code as it was given,
  // leading space included.
  EXPECT_EQ(bad.error().text(), "unknown TLK language code \" en-us\"");
}

TEST(WriteTLKBinaryTest, FailedChecksLeaveTheOldFile) {
  testkit::TempDir tmp;
  auto path = tmp("t.tlk");
  ASSERT_TRUE(writeTLKBinary(path, {{"old"}}, "en"));
  const std::string old = testkit::Slurp(path);
  struct Case {
    std::vector<tlkEntryData> entries;
    std::string language;
    std::string want;
  } cases[] = {
      {{{"x"}}, "en-us", "unknown TLK language code \"en-us\""},
      {{{"fine"}, {"\xe2\x98\x83"}}, "en", "encode tlk text at row 1: character U+2603 has no Windows-1252 byte"},
      {{{"x", "seventeen_chars__"}}, "en", "sound resref at row 0 exceeds 16 characters"},
      // Both faults in one entry: the text is looked at first.
      {{{"\xe2\x98\x83", "seventeen_chars__"}}, "en", "encode tlk text at row 0: character U+2603 has no Windows-1252 byte"},
      // A bad language is reported before any entry.
      {{{"\xe2\x98\x83"}}, "xx", "unknown TLK language code \"xx\""},
  };
  for (const auto& c : cases) {
    auto st = writeTLKBinary(path, c.entries, c.language);
    ASSERT_FALSE(st) << c.want;
    EXPECT_EQ(st.error().text(), c.want);
    EXPECT_EQ(testkit::Slurp(path), old) << c.want;
    // No temporary file is left beside the old one either.
    EXPECT_FALSE(base::Exists(path + ".tmp"));
  }
  // With the entries' keys, a text error names the key first.
  const std::string key = "skills:snow.name";
  // A null key is allowed for a row without one. Row 1 has a key, so its error starts with it.
  const std::vector<const std::string*> keys = {nullptr, &key};
  auto named = writeTLKBinary(path, {{"fine"}, {"\xe2\x98\x83"}}, "en", &keys);
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().text(),
            "tlk key \"skills:snow.name\": encode tlk text at row 1: character U+2603 has no Windows-1252 byte");
  auto missing = tmp("new/never.tlk");
  ASSERT_FALSE(writeTLKBinary(missing, {{"x"}}, "zz"));
  // The language is refused before the parent directory is made.
  EXPECT_FALSE(base::Exists(tmp("new")));
}

TEST(WriteTLKBinaryTest, UnwritableOutputs) {
  testkit::TempDir tmp;
  tmp.Write("file", "x");
  // The parent is a regular file, so making the directory fails.
  auto st = writeTLKBinary(tmp("file/t.tlk"), {{"x"}}, "en");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "create tlk output parent: mkdir " + tmp("file") + ": not a directory");

  ASSERT_TRUE(base::MkdirAll(tmp("ro")));
  // The unprivileged user must be able to enter the outer directory, so that only the missing
  // write permission on "ro" causes the error. Root would not be stopped by the mode bits.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tmp("ro").c_str(), 0555), 0);
  auto got = testkit::RunAsNobody([&]() -> std::string {
    auto r = writeTLKBinary(tmp("ro/t.tlk"), {{"x"}}, "en");
    return r ? "ok" : r.error().text();
  });
  EXPECT_EQ(got, "create tlk output: open " + tmp("ro/t.tlk.tmp") + ": permission denied");
}

}  // namespace
}  // namespace kilncraft::topdata
