// NSYM manifests, sidecars and blob paths.
#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "base/endian.hpp"
#include "nwsync/nwsync.hpp"

namespace kilncraft::nwsync {
namespace {

std::array<uint8_t, 20> Sha(const std::string& content) {
  base::Sha1 h;
  h.Update(content);
  return h.Sum();
}

Entry E(const std::string& content, const std::string& resref, uint16_t type) {
  return Entry{Sha(content), static_cast<uint32_t>(content.size()), resref, type};
}

std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The bytes split into a 16-byte header (magic, version 3, one entry, one mapping), a 42-byte
// entry (SHA-1, size 1, "a" padded to 16 bytes, type) and a 22-byte mapping (entry index 0, "b",
// type). Integers are little-endian: type 2025 is 0x07E9, stored as e9 07.
TEST(WriteManifest, UnitVector) {
  auto m = writeManifest({E("x", "a", 2025), E("x", "b", 2025)});
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(*m, FromHex("4e53594d03000000010000000100000011f6ad8ec52a2984abaafd7c3b516503785c20720100000061000000000000000000"
                        "000000000000e9070000000062000000000000000000000000000000e907"));
  EXPECT_EQ(base::SHA1Hex(*m), "39fe9aa3aafda21f87b0d039f0fc737cb4461f05");
}

TEST(WriteManifest, SortsSharesAndReadsBack) {
  // b, a, c share one content: a holds the entry record, b and c map to it.
  const std::vector<Entry> in = {E("shared", "b", 10), E("other", "z", 3), E("shared", "a", 10),
                                 E("shared", "c", 10)};
  auto m = writeManifest(in);
  ASSERT_TRUE(m);
  // Four inputs with two distinct contents give two entries and two mappings, so the size is 16 +
  // 84 + 44 = 144 bytes.
  EXPECT_EQ(base::LoadU32(m->data() + 8), 2u);
  EXPECT_EQ(base::LoadU32(m->data() + 12), 2u);
  EXPECT_EQ(m->size(), 16u + 2 * 42 + 2 * 22);
  auto back = readManifest(*m);
  ASSERT_TRUE(back) << back.error().text();
  // Entry records sorted by SHA-1, then the mappings.
  std::vector<Entry> records = {E("shared", "a", 10), E("other", "z", 3)};
  // Sorting here avoids hard-coding which digest comes first. Mappings come back as full entries,
  // with SHA-1 and size taken from the entry they point to.
  std::sort(records.begin(), records.end(), [](const Entry& x, const Entry& y) { return x.SHA1 < y.SHA1; });
  const std::vector<Entry> want = {records[0], records[1], E("shared", "b", 10), E("shared", "c", 10)};
  EXPECT_EQ(*back, want);

  // Same content and resref, other types: input order decides.
  auto typed = readManifest(*writeManifest({E("t", "same", 7), E("t", "same", 3)}));
  ASSERT_TRUE(typed);
  // Type 7 came first, so it is the entry and type 3 the mapping; sorting on type would swap them.
  EXPECT_EQ((*typed)[0].ResType, 7);
  EXPECT_EQ((*typed)[1].ResType, 3);
}

TEST(ResRefs, LengthAndAsciiLowerCase) {
  auto full = writeManifest({E("x", "ABCDEFGHIJKLMNOP", 1)});
  ASSERT_TRUE(full);
  // The first resref starts after the 16-byte header, the 20-byte SHA-1 and the 4-byte size; at 16
  // characters it fills its field with no NUL to end it.
  EXPECT_EQ(full->substr(16 + 24, 16), "abcdefghijklmnop");
  EXPECT_EQ((*readManifest(*full))[0].ResRef, "abcdefghijklmnop");
  EXPECT_EQ(writeManifest({E("x", "abcdefghijklmnopq", 1)}).error().text(),
            "resref \"abcdefghijklmnopq\" exceeds 16 characters");

  // Only A-Z change: other bytes stay, so two names never collapse and a
  // 16-byte name still fits.
  const std::string latin1 = "D\xC9J\xC0VU";          // invalid UTF-8
  const std::string utf8 = "\xC3\x89T\xC3\x89";        // "ÉTÉ"
  EXPECT_EQ(asciiLower(latin1), "d\xC9j\xC0vu");
  EXPECT_EQ(asciiLower(utf8), "\xC3\x89t\xC3\x89");
  // Fifteen letters and one non-ASCII byte make exactly 16; re-encoding 0xFF as UTF-8 would need
  // two bytes and overflow the field.
  auto padded = padResRef(std::string(15, 'A') + "\xFF");
  ASSERT_TRUE(padded);
  EXPECT_EQ(std::string(padded->data(), 16), std::string(15, 'a') + "\xFF");
  auto two = writeManifest({E("1", "a\xC9", 1), E("2", "a\xC0", 1)});
  ASSERT_TRUE(two);
  EXPECT_EQ(readManifest(*two)->size(), 2u);
  // Reading drops the NUL padding and lower-cases as well, so a name stored in mixed case still
  // matches.
  EXPECT_EQ(readResRef(std::string("AbC\0\0\0\0\0\0\0\0\0\0\0\0\0", 16)), "abc");
}

TEST(ReadManifest, Failures) {
  std::string good = *writeManifest({E("x", "a", 1), E("x", "b", 1)});
  const auto withCounts = [](uint32_t version, uint32_t entries, uint32_t mappings) {
    std::string h = "NSYM";
    base::AppendU32(h, version);
    base::AppendU32(h, entries);
    base::AppendU32(h, mappings);
    return h;
  };
  std::string badIndex = good;
  badIndex[16 + 42] = 1;  // the mapping points one past the last entry
  struct Case {
    const char* name;
    std::string data;
    std::string error;
  };
  // Input that ends exactly between records gives EOF, input that ends inside one gives unexpected
  // EOF. The four-billion counts must fail at the first absent record: reserving room for the
  // claimed entries up front would take about 180 GB. For the missing second entry, byte 8, the
  // low byte of the entry count, goes from 1 to 2 while one entry is kept.
  const Case cases[] = {
      {"short", "NSY", "not a manifest (invalid magic bytes)"},
      {"magic", "NSYC" + std::string(12, '\0'), "not a manifest (invalid magic bytes)"},
      {"no header", "NSYM", "truncated manifest header: EOF"},
      {"half header", "NSYM\x03\x00\x00\x00\x01\x00", "truncated manifest header: unexpected EOF"},
      {"version", withCounts(2, 0, 0), "unsupported manifest version 2"},
      {"four billion entries", withCounts(3, 0xFFFFFFFF, 0), "truncated entry 0: EOF"},
      {"cut entry", withCounts(3, 1, 0) + std::string(30, 'x'), "truncated entry 0: unexpected EOF"},
      {"second entry missing", good.substr(0, 16 + 42).replace(8, 1, "\x02"), "truncated entry 1: EOF"},
      {"four billion mappings", withCounts(3, 0, 0xFFFFFFFF), "truncated mapping 0: EOF"},
      {"mapping index", badIndex, "mapping 0 references non-existent entry 1"},
      {"cut mapping", good.substr(0, good.size() - 1), "truncated mapping 0: unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = readManifest(c.data);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
  }
  // Bytes after the last mapping are ignored, and a header with zero counts is a valid empty
  // manifest.
  EXPECT_TRUE(readManifest(good + "trailing"));
  EXPECT_TRUE(readManifest(withCounts(3, 0, 0)));
}

TEST(Sidecar, MarshalExactBytes) {
  Sidecar s;
  s.version = 3;
  s.sha1 = "39fe9aa3aafda21f87b0d039f0fc737cb4461f05";
  s.hash_tree_depth = 2;
  s.module_name = "Dusk <&>";
  s.total_files = 2;
  s.total_bytes = 1;
  s.created = 1700000000;
  s.created_with = "kilncraft abc";
  // Key order, indentation, the escapes for <, > and & and the closing CRLF are all part of the
  // compared text. An empty description and a zero on_disk_bytes are still written, while the
  // unset emitter_version and group_id are left out.
  EXPECT_EQ(marshalSidecar(s),
            "{\n"
            "  \"version\": 3,\n"
            "  \"sha1\": \"39fe9aa3aafda21f87b0d039f0fc737cb4461f05\",\n"
            "  \"hash_tree_depth\": 2,\n"
            "  \"module_name\": \"Dusk \\u003c\\u0026\\u003e\",\n"
            "  \"description\": \"\",\n"
            "  \"includes_module_contents\": false,\n"
            "  \"includes_client_contents\": false,\n"
            "  \"total_files\": 2,\n"
            "  \"total_bytes\": 1,\n"
            "  \"on_disk_bytes\": 0,\n"
            "  \"created\": 1700000000,\n"
            "  \"created_with\": \"kilncraft abc\"\n"
            "}\r\n");
  s.emitter_version = "2";
  s.group_id = 1;
  const std::string full = marshalSidecar(s);
  EXPECT_NE(full.find("\"created_with\": \"kilncraft abc\",\n  \"emitter_version\": \"2\",\n  \"group_id\": 1\n}\r\n"),
            std::string::npos);

  Sidecar back;
  ASSERT_TRUE(parseSidecar("x.json", full, back));
  EXPECT_EQ(back.module_name, "Dusk <&>");
  EXPECT_EQ(back.emitter_version, "2");
  EXPECT_EQ(back.group_id, 1);
  EXPECT_EQ(back.created, 1700000000);
  // Keys match without regard to case and unknown keys are skipped. `back` still held version 3
  // from the parse above, so the 0 below shows that parsing clears the sidecar first.
  ASSERT_TRUE(parseSidecar("x.json", "{\"EMITTER_VERSION\": \"1\", \"extra\": [1]}", back));
  EXPECT_EQ(back.emitter_version, "1");
  EXPECT_EQ(back.version, 0);
  back.group_id = 5;
  EXPECT_EQ(parseSidecar("x.json", "{\"group_id\": \"one\"}", back).error().text(),
            "x.json: field \"group_id\": expected a 64-bit integer, got a string");
  // The failed parse has cleared the 5 as well, so a caller must not count on the old values after
  // an error.
  EXPECT_EQ(back.group_id, 0);
  EXPECT_FALSE(parseSidecar("x.json", "{", back));
}

TEST(BlobPaths, KeysAndPaths) {
  const std::string empty = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
  // The first two pairs of hex digits become directory levels, here da and 39, and the file name
  // keeps the full digest. blobPath also normalizes the root, so "./repo/" becomes "repo".
  EXPECT_EQ(blobKey(empty), "data/sha1/da/39/" + empty);
  EXPECT_EQ(blobPath("./repo/", empty), "repo/data/sha1/da/39/" + empty);
}

}  // namespace
}  // namespace kilncraft::nwsync
