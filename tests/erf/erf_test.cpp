/*
 * Tests the ERF archive writer and reader against exact bytes and exact error texts. Small helpers
 * build resources from memory or from a file, and the archives are written to a string, a file
 * descriptor or a sink that fails on purpose. The expected numbers rest on one layout: a 160-byte
 * header, a 24-byte key and an 8-byte list entry for each resource, then the payloads in archive
 * order. The reader tests take archives made by the writer, damage chosen fields in place, and
 * check what is refused and what is let through.
 */
#include "erf/erf.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/digest.hpp"
#include "kit/kit.hpp"

namespace kilncraft::erf {
namespace {

using testkit::TempDir;

// Reads a little-endian number: the bytes A0 00 00 00 give 160. The cast to uint8_t matters where
// char is signed, since a byte of 0x80 or more would otherwise turn negative. The string must hold
// four bytes from `at`.
uint32_t U32At(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(s[at + i])} << (8 * i);
  return v;
}

// Overwrites four bytes in place, lowest byte first, so the length of the archive and every other
// offset stay as they were.
void SetU32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

Resource Mem(std::string name, uint16_t type, std::string data) {
  Resource r;
  r.Name = std::move(name);
  r.Type = type;
  r.Data = std::move(data);
  return r;
}

// A size of 0 means none is announced: the writer then stats the file during the index pass. With
// a size given, a missing file is noticed only when its payload is opened. An empty digest asks
// for no check.
Resource FromFile(std::string path, int64_t size = 0, std::string sha = "") {
  Resource r;
  r.Name = "p";
  r.Type = 2017;
  r.SourcePath = std::move(path);
  r.Size = size;
  r.ExpectedSHA256 = std::move(sha);
  return r;
}

// On failure the bytes that did reach the sink are dropped, so tests that look at partial output
// call Write with a sink of their own.
base::Result<std::string> WriteArchive(const Archive& a) {
  StringSink sink;
  if (auto st = Write(sink, a); !st) return base::Fail(st.error());
  return sink.out;
}

// Records a test failure but does not stop the test; the caller goes on with an empty string.
std::string MustWrite(const Archive& a) {
  auto b = WriteArchive(a);
  EXPECT_TRUE(b.has_value()) << (b ? "" : b.error().text());
  return b ? *b : std::string();
}

TEST(ErfTypes, Lookups) {
  struct Case {
    std::string_view ext;
    std::optional<uint16_t> type;
  };
  const Case cases[] = {
      // rows across the table
      {"res", 0}, {"txt", 10}, {"mdl", 2002}, {"2da", 2017}, {"itp", 2030}, {"jpg", 2081}, {"mdx", 3008},
      // any letter case, one leading dot
      {".ITP", 2030}, {"ItP", 2030}, {".Mdl", 2002}, {"MDL", 2002},
      // unknown
      {"..itp", {}}, {"", {}}, {".", {}}, {"md", {}}, {"mdlx", {}}, {"zzz", {}}, {"itp ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ResourceTypeForExtension(c.ext), c.type) << c.ext;
  EXPECT_EQ(ExtensionForResourceType(0), "res");
  EXPECT_EQ(ExtensionForResourceType(2017), "2da");
  EXPECT_EQ(ExtensionForResourceType(3008), "mdx");
  // 11 and 3009 come straight after the known 10 and 3008, so a lookup that settled for the
  // nearest row would show up here.
  for (uint16_t unknown : {5, 9, 11, 2001, 3009, 0xFFFF}) EXPECT_EQ(ExtensionForResourceType(unknown), std::nullopt);
}

TEST(ErfTypes, ArchiveSize) {
  EXPECT_EQ(ArchiveSize({}), 160);
  std::vector<Resource> one = {Mem("a", 1, "0123456789")};
  // 160 for the header, 32 for the key and list entry, 10 for the data.
  EXPECT_EQ(ArchiveSize(one), 202);
  std::vector<Resource> path = {FromFile("/nonexistent")};
  // The path does not exist, yet no error comes back: without an announced size the payload counts
  // as 0 bytes, 160 + 32 = 192. Announcing 1000 bytes below adds just that.
  EXPECT_EQ(ArchiveSize(path), 192);
  path[0].Size = 1000;
  EXPECT_EQ(ArchiveSize(path), 1192);
}

TEST(ErfWrite, EmptyArchiveIsTheHeader) {
  const std::string b = MustWrite(New("mod", {}));
  ASSERT_EQ(b.size(), 160u);
  EXPECT_EQ(b.substr(0, 8), "MOD V1.0");
  const uint32_t want[] = {0, 0, 0, 160, 160, 160, 0, 0, 0xFFFFFFFF};
  // Covers the nine 32-bit fields from byte 8 up to byte 43. The list offsets at 24 and 28 both
  // equal 160, the end of the header, because there are no keys or list entries to step over.
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(U32At(b, 8 + 4 * i), want[i]) << i;
  EXPECT_EQ(b.substr(44), std::string(116, '\0'));
  // An archive without tags is a module archive.
  EXPECT_EQ(MustWrite(Archive{}).substr(0, 8), "MOD V1.0");
}

// With one resource the key fills bytes 160 to 183, the list entry 184 to 191, and the ten payload
// bytes run from 192 to the end at 202.
TEST(ErfWrite, OneResourceLayout) {
  const std::string b = MustWrite(New("HAK", {Mem("abc", 2017, "0123456789")}));
  ASSERT_EQ(b.size(), 202u);
  EXPECT_EQ(U32At(b, 16), 1u);   // entries
  EXPECT_EQ(U32At(b, 24), 160u); // keys
  EXPECT_EQ(U32At(b, 28), 184u); // resource list
  EXPECT_EQ(b.substr(160, 16), std::string("abc") + std::string(13, '\0'));
  EXPECT_EQ(U32At(b, 176), 0u);                       // resource id
  // Reading 32 bits takes in the type and the two unused bytes after it, so anything but zero
  // there would fail the comparison.
  EXPECT_EQ(U32At(b, 180), 2017u);                    // type, unused 0
  EXPECT_EQ(U32At(b, 184), 192u);                     // offset
  EXPECT_EQ(U32At(b, 188), 10u);                      // size
  EXPECT_EQ(b.substr(192), "0123456789");
}

TEST(ErfWrite, NewTagsAndOrder) {
  // Tags are put in upper case and brought to four characters, padded with a space or cut.
  EXPECT_EQ(New("hak", {}).FileType, "HAK ");
  EXPECT_EQ(New("module", {}).FileType, "MODU");
  EXPECT_EQ(New("hak", {}).Version, "V1.0");

  std::vector<Resource> in = {Mem("b", 2017, "1"), Mem("a", 2030, "2"), Mem("a", 2009, "3"),
                              Mem("A", 3000, "4"), Mem("ab", 1, "5"), Mem("\xe9", 1, "6")};
  Archive a = New("hak", in);
  std::vector<std::string> order;
  for (const auto& r : a.Resources) order.push_back(r.Name + "/" + std::to_string(r.Type));
  // Names sort by their bytes and then by type. "A" comes before "a" despite its higher type, and
  // the byte 0xE9 sorts last because bytes compare as unsigned.
  EXPECT_EQ(order, (std::vector<std::string>{"A/3000", "a/2009", "a/2030", "ab/1", "b/2017", "\xe9/1"}));
  EXPECT_EQ(in[0].Name, "b");  // the caller's list is not reordered
  // The same archive twice gives the same bytes.
  EXPECT_EQ(MustWrite(a), MustWrite(a));
}

TEST(ErfWrite, IndexPassErrorsWriteNothing) {
  TempDir dir;
  struct Case {
    std::string name;
    Resource r;
    std::string want;
  };
  // One more than the largest value a 32-bit size field can hold. The file does not exist, so the
  // expected text also shows that the limit is checked before the file is opened.
  Resource huge = FromFile("/nonexistent", int64_t{1} << 32);
  huge.Name = "huge";
  Resource mismatch = Mem("m", 1, "abc");
  mismatch.Size = 4;
  const std::vector<Case> cases = {
      {"17-byte name", Mem(std::string(17, 'n'), 1, "x"), "resource \"nnnnnnnnnnnnnnnnn\" exceeds 16-byte resref limit"},
      {"missing file", FromFile(dir("none")),
       "stat resource \"" + dir("none") + "\": stat " + dir("none") + ": no such file or directory"},
      {"4 GiB resource", huge, "resource \"huge\" exceeds 4 GiB resource size limit"},
      {"size differs from data", mismatch, "resource \"m\" size 4 differs from its 3 data bytes"},
  };
  for (const auto& c : cases) {
    StringSink sink;
    // "first" sorts ahead of each faulty resource. The sink must stay empty all the same, so the
    // whole index has to be checked before the first byte goes out.
    Archive a = New("hak", {Mem("first", 1, "ok"), c.r});
    auto st = Write(sink, a);
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_EQ(st.error().text(), c.want) << c.name;
    EXPECT_TRUE(sink.out.empty()) << c.name;
  }
  // A 16-byte name is stored without a NUL.
  const std::string b = MustWrite(New("hak", {Mem(std::string(16, 'n'), 1, "x")}));
  EXPECT_EQ(b.substr(160, 16), std::string(16, 'n'));
  // The resource id follows the name directly; zero here shows that the sixteenth letter did not
  // spill over.
  EXPECT_EQ(U32At(b, 176), 0u);
}

TEST(ErfWrite, OffsetsPast4GiBAreRefused) {
  // Announced sizes alone decide the layout, so no large file is needed.
  // Payloads start at 160 + 2 * 32 = 224; the last may end exactly at 4 GiB.
  Resource a = FromFile("/nonexistent/a", 0xFFFFFF00 - 224);
  a.Name = "a";
  Resource b = FromFile("/nonexistent/b", 0x100);
  b.Name = "b";
  StringSink sink;
  auto fits = Write(sink, New("hak", {a, b}));
  // The open error is the sign of success for the layout: a ends at 0xFFFFFF00, b adds 0x100 and
  // ends at exactly 4 GiB, so the writer got past the index and on to the payloads.
  ASSERT_FALSE(fits.has_value());
  EXPECT_EQ(fits.error().text(),
            "open resource \"/nonexistent/a\": open /nonexistent/a: no such file or directory");
  // The attempt above had already written its index, which would spoil the check for an empty
  // sink.
  sink.out.clear();
  b.Size = 0x101;
  auto st = Write(sink, New("hak", {a, b}));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "resource \"b\" exceeds 4 GiB archive size limit");
  EXPECT_TRUE(sink.out.empty());
  // An empty payload right after one that ends at 4 GiB would start at an
  // offset that wraps to 0.
  a.Size = 0x100000000 - 224;
  // The size of a is still below 4 GiB, so it passes the limit for a single resource, and the
  // error names b.
  st = Write(sink, New("hak", {a, Mem("b", 1, "")}));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "resource \"b\" exceeds 4 GiB archive size limit");
  EXPECT_TRUE(sink.out.empty());
}

TEST(ErfWrite, StreamsFilesAndChecksThem) {
  TempDir dir;
  const std::string data = "streamed payload";
  const std::string path = dir.Write("p.2da", data);
  const std::string sha = base::SHA256Hex(data);

  // Streamed with and without size and digest, next to an in-memory one.
  for (int64_t size : {int64_t{0}, static_cast<int64_t>(data.size())}) {
    for (const std::string& digest : {std::string(), sha}) {
      auto b = WriteArchive(New("hak", {FromFile(path, size, digest), Mem("q", 1, "mem")}));
      ASSERT_TRUE(b.has_value()) << b.error().text();
      // Two resources take 64 bytes of index, and the payloads are 16 and 3 bytes: 243 in all.
      EXPECT_EQ(b->size(), 160u + 64 + data.size() + 3);
      EXPECT_EQ(b->substr(160 + 64), data + "mem");
    }
  }

  // Data wins over the path; neither gives an empty payload.
  Resource both = FromFile(dir("never-opened"));
  // Size stays 0 although six bytes are set, which is accepted: 0 counts as not announced for
  // in-memory data too. The path names no file, so any attempt to open it would fail the write.
  both.Data = std::string("inline");
  Resource neither;
  neither.Name = "z";
  auto b = WriteArchive(New("hak", {both, neither}));
  ASSERT_TRUE(b.has_value()) << b.error().text();
  EXPECT_EQ(b->substr(160 + 64), "inline");

  struct Case {
    std::string name;
    Resource r;
    std::string want;
    bool wrote;  // whether the payload reached the sink first
  };
  const std::string q = "\"" + path + "\"";
  // An expected digest must be 64 lower-case hex digits. The same digest in upper case is refused
  // as invalid before the payload is copied, not compared without regard to case.
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string other = base::SHA256Hex("other");
  const std::vector<Case> cases = {
      {"upper-case digest", FromFile(path, 0, upper), "resource " + q + " has invalid expected sha256", false},
      {"short digest", FromFile(path, 0, "abc"), "resource " + q + " has invalid expected sha256", false},
      {"digest mismatch", FromFile(path, 0, other),
       "resource " + q + " sha256 mismatch: expected " + other + ", got " + sha, true},
      {"size mismatch", FromFile(path, 20), "copy resource " + q + ": expected 20 bytes, wrote 16", true},
  };
  for (const auto& c : cases) {
    StringSink sink;
    auto st = Write(sink, New("hak", {c.r}));
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_EQ(st.error().text(), c.want) << c.name;
    // Payload errors come after the index has gone out, so the sink holds 192 bytes, or 208 when
    // the 16 payload bytes were copied before the check failed. Callers must discard such a
    // partial archive.
    EXPECT_EQ(sink.out.size(), 160u + 32 + (c.wrote ? data.size() : 0)) << c.name;
  }
}

// A sink that fails once it has taken `budget` writes.
class FailingSink : public Sink {
 public:
  // The budget counts calls to Write, not bytes. With 3, three calls succeed and the fourth and
  // all later ones fail.
  explicit FailingSink(int budget) : budget_(budget) {}
  base::Status Write(std::string_view) override {
    if (budget_-- <= 0) return base::Fail("disk full");
    return {};
  }

 private:
  int budget_;
};

TEST(ErfWrite, SinkErrors) {
  TempDir dir;
  const std::string path = dir.Write("p.2da", "x");
  FailingSink header(0);
  auto st = Write(header, New("hak", {}));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "disk full");
  // The index takes three writes, so a budget of 3 makes the first payload write fail. The error
  // from a payload copied from a file is wrapped with its path, while the one for in-memory data
  // below comes through bare.
  FailingSink payload(3);
  st = Write(payload, New("hak", {FromFile(path)}));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "copy resource \"" + path + "\": disk full");
  FailingSink memory(3);
  st = Write(memory, New("hak", {Mem("a", 1, "x")}));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "disk full");
}

// Digests are checked beside the copy; the archive still carries the files'
// bytes unchanged, and the first failing resource in archive order gives the
// error even when a later one fails too.
TEST(ErfWrite, ChecksManyLargeFilesInOrder) {
  TempDir dir;
  // Payloads over several copy buffers, of uneven lengths.
  std::vector<std::string> datas;
  std::vector<Resource> good;
  for (int n = 0; n < 5; ++n) {
    // Gives 900000 bytes for n = 0, 1800001 for n = 1 and 4500004 for n = 4, so no two files have
    // the same length.
    std::string data((n + 1) * 900'000 + n, '\0');
    for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>((k * 31 + n * 7) >> 3);
    Resource r = FromFile(dir.Write("f" + std::to_string(n), data), 0, base::SHA256Hex(data));
    r.Name = "f" + std::to_string(n);
    good.push_back(r);
    datas.push_back(std::move(data));
  }
  auto b = WriteArchive(New("hak", good));
  ASSERT_TRUE(b.has_value()) << b.error().text();
  std::string payloads;
  for (const auto& d : datas) payloads += d;
  // Comparing inside EXPECT_TRUE keeps a failure from printing both strings, which are over 13
  // million bytes each.
  EXPECT_TRUE(b->substr(160 + 32 * 5) == payloads);

  const std::string other = base::SHA256Hex("other");
  // The digest stored in `good` is the true one, so it serves as the "got" part of the message.
  auto mismatch = [&](int n) {
    return "resource \"" + good[n].SourcePath + "\" sha256 mismatch: expected " + other + ", got " +
           good[n].ExpectedSHA256;
  };
  struct Case {
    std::string name;
    std::vector<Resource> resources;
    std::string want;
  };
  // Works on a copy of the good list, so the cases cannot affect one another.
  auto with = [&](std::initializer_list<std::pair<int, Resource>> changes) {
    std::vector<Resource> rs = good;
    for (const auto& [n, r] : changes) rs[n] = r;
    return rs;
  };
  auto wrongDigest = [&](int n) {
    Resource r = good[n];
    r.ExpectedSHA256 = other;
    return r;
  };
  // The announced size keeps the index pass from calling stat on the path. The missing file then
  // fails at its turn among the payloads, where it competes with the digest errors; with size 0 it
  // would be reported before anything else.
  auto gone = [&](int n) {
    Resource r = good[n];
    r.SourcePath = dir("missing");
    r.Size = 1;
    return r;
  };
  const std::string missing = dir("missing");
  const std::string openMissing = "open resource \"" + missing + "\": open " + missing + ": no such file or directory";
  const std::vector<Case> cases = {
      {"last digest wrong", with({{4, wrongDigest(4)}}), mismatch(4)},
      {"two digests wrong", with({{1, wrongDigest(1)}, {3, wrongDigest(3)}}), mismatch(1)},
      {"wrong digest, then a missing file", with({{2, wrongDigest(2)}, {3, gone(3)}}), mismatch(2)},
      {"missing file, then a wrong digest", with({{1, gone(1)}, {3, wrongDigest(3)}}), openMissing},
      {"wrong digest, then an invalid one", with({{0, wrongDigest(0)}, {1, FromFile(good[1].SourcePath, 0, "x")}}),
       mismatch(0)},
  };
  for (const auto& c : cases) {
    StringSink sink;
    // The archive is built directly because New would sort it, and the replacement made by
    // FromFile is named "p", which would move it behind "f4".
    auto st = Write(sink, Archive{"HAK ", "V1.0", c.resources});
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_EQ(st.error().text(), c.want) << c.name;
  }
  // A sink failing after a wrong digest was copied.
  FailingSink sink(3 + 2);
  auto st = Write(sink, New("hak", with({{0, wrongDigest(0)}})));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), mismatch(0));
}

TEST(ErfWrite, DigestsTakenWhileCopying) {
  TempDir dir;
  // Files across several copy buffers and workers, a small and an empty
  // one, one with a digest to check, and one payload in memory.
  std::vector<std::string> datas;
  for (size_t n : {size_t{3} << 20, size_t{5}, size_t{0}, size_t{70000}, size_t{1} << 20, size_t{12}}) {
    std::string data(n, '\0');
    for (size_t k = 0; k < n; ++k) data[k] = static_cast<char>((k * 131 + n) >> 2);
    datas.push_back(std::move(data));
  }
  std::vector<Resource> rs;
  for (size_t i = 0; i < datas.size(); ++i) {
    // Only the last payload is in memory; the file resources announce no size, so an empty file
    // and an unannounced size both appear as 0 in the third one.
    Resource r = i == 5 ? Mem("", 2017, datas[i]) : FromFile(dir.Write("f" + std::to_string(i), datas[i]));
    r.Name = std::string(1, static_cast<char>('a' + i));  // archive order is list order
    if (i == 4) r.ExpectedSHA256 = base::SHA256Hex(datas[i]);
    rs.push_back(r);
  }
  PayloadDigests digests;
  // One flag for each resource in archive order, which is why the names above run from a to f. The
  // resource at index 3 asks for no digest and must get an empty string, while the empty file at
  // index 2 gets the digest of no bytes.
  digests.want = {1, 1, 1, 0, 1, 1};
  StringSink sink;
  auto st = Write(sink, New("hak", rs), &digests);
  ASSERT_TRUE(st.has_value()) << st.error().text();
  ASSERT_EQ(digests.sums.size(), datas.size());
  for (size_t i = 0; i < datas.size(); ++i) {
    EXPECT_EQ(digests.sums[i], digests.want[i] ? base::SHA256Hex(datas[i]) : "") << i;
  }
  std::string payloads;
  for (const auto& d : datas) payloads += d;
  EXPECT_TRUE(sink.out.substr(160 + 32 * datas.size()) == payloads);

  // A digest still has to match where one is expected.
  rs[4].ExpectedSHA256 = base::SHA256Hex("other");
  // The sink still holds the first archive, which does no harm because only the error is looked
  // at. Asking for a digest at index 4 does not replace the check against the expected one.
  auto bad = Write(sink, New("hak", rs), &digests);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().text().starts_with("resource \"" + rs[4].SourcePath + "\" sha256 mismatch")) << bad.error().text();
}

TEST(ErfWrite, FileThatChangedSizeSinceTheIndexIsRefused) {
  TempDir dir;
  const std::string path = dir.Write("grow.2da", "12345");
  // A sink that appends to the source file once the index is written, as a
  // concurrent writer would.
  class Growing : public Sink {
   public:
    explicit Growing(std::string p) : path_(std::move(p)) {}
    base::Status Write(std::string_view data) override {
      // The third write is the last of the index, so the size of 5 has already been recorded. The
      // temporary stream closes at the end of this statement, which puts the three extra bytes in
      // the file before the copy starts and makes the count 8.
      if (++writes_ == 3) std::ofstream(path_, std::ios::app) << "678";
      out += data;
      return {};
    }
    std::string out;

   private:
    std::string path_;
    int writes_ = 0;
  } sink(path);
  auto st = Write(sink, New("hak", {FromFile(path)}));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "copy resource \"" + path + "\": expected 5 bytes, wrote 8");
}

TEST(ErfWrite, UnreadableFile) {
  // Root reads anything: the open is tried without privileges.
  TempDir dir;
  const std::string path = dir.Write("secret.2da", "x", 0);
  ::chmod(dir.path().c_str(), 0755);
  // The directory is opened to other users first, so the refusal comes from the file itself and
  // not from the path leading to it. The outcome is passed back as text and compared outside.
  const std::string got = testkit::RunAsNobody([&] {
    StringSink sink;
    auto st = Write(sink, New("hak", {FromFile(path, 1)}));
    return st ? std::string("written") : st.error().text();
  });
  EXPECT_EQ(got, "open resource \"" + path + "\": open " + path + ": permission denied");
}

TEST(ErfWrite, FdSink) {
  TempDir dir;
  const std::string path = dir("out.hak");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  FdSink sink(fd, path);
  ASSERT_TRUE(Write(sink, New("hak", {Mem("a", 1, "abc")})).has_value());
  ::close(fd);
  auto back = FileReaderAt::Open(path);
  ASSERT_TRUE(back.has_value());
  // 160 + 32 + 3 bytes of payload.
  EXPECT_EQ((*back)->size(), 195);
  // The descriptor was closed above, so this sink holds a number that no longer stands for its
  // writable file.
  FdSink closed(fd, path);
  auto st = closed.Write("x");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "write " + path + ": bad file descriptor");
}

// In-memory payloads go out in gathered batches (more of them than one
// writev takes), broken by a payload copied from its file: the file holds
// the same bytes as the in-memory archive.
TEST(ErfWrite, FdSinkBatchesMatchTheArchive) {
  TempDir dir;
  const std::string copied = dir.Write("m.mdl", "model bytes");
  std::vector<Resource> rs;
  for (int i = 0; i < 2500; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "r%04d", i);
    // Mixes empty payloads with short ones of up to 49 bytes. For example i = 53 is not a multiple
    // of 7 and gives 53 % 50 = 3 letters, each 'a' + 1, so "bbb"; i = 49 gives nothing.
    rs.push_back(Mem(name, 2009, i % 7 == 0 ? std::string() : std::string(static_cast<size_t>(i % 50), 'a' + i % 26)));
  }
  rs.push_back(FromFile(copied));
  const Archive a = New("mod", std::move(rs));
  const std::string path = dir("out.mod");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  FdSink sink(fd, path);
  auto st = Write(sink, a);
  ::close(fd);
  ASSERT_TRUE(st.has_value()) << st.error().text();
  std::ifstream in(path, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The string sink serves as the reference, so batching may change how the bytes are handed over
  // but not what they are.
  EXPECT_EQ(got, MustWrite(a));
}

// ---- reader ----

TEST(ErfRead, RoundTrip) {
  TempDir dir;
  const std::string path = dir.Write("s.mdl", "model bytes");
  Archive a = New("mod", {Mem("zeta", 2017, "2da bytes"), Mem("alpha", 2009, ""), FromFile(path),
                          Mem(std::string(16, 'x'), 2030, "sixteen")});
  const std::string bytes = MustWrite(a);

  auto back = Read(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(back->FileType, "MOD ");
  EXPECT_EQ(back->Version, "V1.0");
  ASSERT_EQ(back->Resources.size(), 4u);
  std::vector<std::string> names;
  for (const auto& r : back->Resources) names.push_back(r.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "p", std::string(16, 'x'), "zeta"}));
  EXPECT_EQ(back->Resources[1].Data.view(), "model bytes");
  EXPECT_EQ(back->Resources[1].Size, 11);
  EXPECT_EQ(back->Resources[1].Type, 2017);
  EXPECT_TRUE(back->Resources[1].SourcePath.empty());
  EXPECT_TRUE(back->Resources[0].Data.empty());
  // Views into one buffer, and the archive writes back to the same bytes.
  EXPECT_EQ(back->Resources[3].Data.data() - back->Resources[2].Data.data(), 7);
  EXPECT_EQ(MustWrite(*back), bytes);

  // The index over a file, and one payload at a time.
  const std::string file = dir.Write("a.mod", bytes);
  auto source = FileReaderAt::Open(file);
  ASSERT_TRUE(source.has_value());
  auto index = ReadIndex(**source, (*source)->size());
  ASSERT_TRUE(index.has_value()) << index.error().text();
  EXPECT_EQ(index->FileType, "MOD ");
  ASSERT_EQ(index->Entries.size(), 4u);
  // The offset is the header, four times 32 bytes of index, then the payloads before it: 0 for
  // alpha, 11 for p and 7 for the sixteen-letter name, 306 in all.
  EXPECT_EQ(index->Entries[3], (IndexEntry{"zeta", 2017, 160 + 128 + 11 + 7, 9}));
  auto payload = ReadPayload(**source, index->Entries[3]);
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(*payload, "2da bytes");
}

// An archive whose index we then damage.
std::string TwoResources() { return MustWrite(New("hak", {Mem("a", 1, "AAAA"), Mem("b", 2, "BB")})); }

TEST(ErfRead, Errors) {
  struct Case {
    std::string name;
    std::string file;
    std::string want;
  };
  // Each case damages a fresh archive of 230 bytes: keys at 160 and 184, list entries at 208 and
  // 216, payloads at 224 and 228.
  auto edit = [](std::function<void(std::string&)> f) {
    std::string b = TwoResources();
    f(b);
    return b;
  };
  // The bounds are missed by one byte where possible: two keys need 48 bytes but get 47, two list
  // entries need 16 but get 15, and b's payload at 228 with size 3 would end at 231. The huge
  // count guards against wrapping: 160 + 24 * 0xFFFFFFFF cut to 32 bits is 136, which would look
  // as if it fitted.
  const std::vector<Case> cases = {
      {"159 bytes", std::string(159, '\0'), "erf file too small: 159 bytes"},
      {"key list", edit([](std::string& b) { SetU32(b, 24, static_cast<uint32_t>(b.size()) - 47); }),
       "erf key list exceeds file bounds"},
      {"huge count", edit([](std::string& b) { SetU32(b, 16, 0xFFFFFFFF); }), "erf key list exceeds file bounds"},
      {"resource list", edit([](std::string& b) { SetU32(b, 28, static_cast<uint32_t>(b.size()) - 15); }),
       "erf resource list exceeds file bounds"},
      {"payload one byte over", edit([](std::string& b) { SetU32(b, 160 + 48 + 12, 3); }),
       "resource 1 exceeds file bounds"},
      {"payload offset", edit([](std::string& b) { SetU32(b, 160 + 48, 0xFFFFFFFF); }),
       "resource 0 exceeds file bounds"},
      {"V1.1", edit([](std::string& b) { b.replace(4, 4, "V1.1"); }), "unsupported erf version \"V1.1\""},
      {"E1.0", edit([](std::string& b) { b.replace(4, 4, "E1.0"); }), "unsupported erf version \"E1.0\""},
  };
  for (const auto& c : cases) {
    auto r = Read(c.file);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text(), c.want) << c.name;
  }
}

TEST(ErfRead, AcceptedOddities) {
  // A payload ending exactly at the end of the file.
  std::string b = TwoResources();
  // This is the size field of b: 228 + 2 is 230, the length of the file, and so still in bounds.
  SetU32(b, 160 + 48 + 12, 2);
  ASSERT_TRUE(Read(b).has_value());

  // Other tags and versions; wrong resource ids; overlapping payloads.
  b.replace(0, 8, "ERF V2.0");
  // The writer numbers resources from 0; a wrong id has no effect because a key is matched to its
  // list entry by position.
  SetU32(b, 160 + 16, 7);
  SetU32(b, 160 + 48 + 8, 160 + 48 + 16);  // b's payload starts where a's does
  auto r = Read(b);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->FileType, "ERF ");
  EXPECT_EQ(r->Version, "V2.0");
  EXPECT_EQ(r->Resources[1].Data.view(), "AA");

  // No entries: fine whenever both list offsets are within the file.
  std::string empty = MustWrite(New("hak", {}));
  SetU32(empty, 28, 160);
  ASSERT_TRUE(Read(empty).has_value());
  // One byte past the end is refused even though there are no keys to read there.
  SetU32(empty, 24, 161);
  auto far = Read(empty);
  ASSERT_FALSE(far.has_value());
  EXPECT_EQ(far.error().text(), "erf key list exceeds file bounds");

  // Names: trailing NULs go, an inner NUL stays.
  std::string names = TwoResources();
  // The explicit length of 4 is needed because a plain literal would end at the inner NUL. Both
  // replacements are exactly 16 bytes, so nothing behind them moves.
  names.replace(160, 16, std::string("ab\0c", 4) + std::string(12, '\0'));
  names.replace(184, 16, std::string(16, 'q'));
  auto n = Read(names);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->Resources[0].Name, std::string("ab\0c", 4));
  EXPECT_EQ(n->Resources[1].Name, std::string(16, 'q'));
}

// A source whose reads fail or end early.
class BrokenSource : public ReaderAt {
 public:
  BrokenSource(std::string data, uint64_t fail_at) : data_(std::move(data)), fail_at_(fail_at) {}
  base::Result<size_t> ReadAt(std::span<char> out, uint64_t offset) override {
    // Only the start of a read counts: one that begins below the limit succeeds even if it runs
    // across it. This lets a test choose which part of the index fails.
    if (offset >= fail_at_) return base::Fail("device gone");
    return MemoryReaderAt(data_).ReadAt(out, offset);
  }

 private:
  std::string data_;
  uint64_t fail_at_;
};

TEST(ErfRead, SourceFailures) {
  const std::string b = TwoResources();
  const int64_t size = static_cast<int64_t>(b.size());
  struct Case { uint64_t fail_at; int64_t size; std::string want; };
  // The header is read from 0 and the keys from 160. The limit of 200 lies behind the start of the
  // second key at 184 and before the resource list at 208, so the list is the first part to fail.
  const Case cases[] = {
      {0, size, "decode erf header: device gone"},
      {160, size, "decode key list: device gone"},
      {200, size, "decode resource list: device gone"},
  };
  for (const auto& c : cases) {
    BrokenSource src(b, c.fail_at);
    auto r = ReadIndex(src, c.size);
    ASSERT_FALSE(r.has_value()) << c.want;
    EXPECT_EQ(r.error().text(), c.want);
  }
  // A size larger than the source: the lists run past its end.
  MemoryReaderAt shortSource(std::string_view(b).substr(0, 170));
  auto r = ReadIndex(shortSource, size);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "decode key list: unexpected EOF");

  MemoryReaderAt whole(b);
  auto index = ReadIndex(whole, size);
  ASSERT_TRUE(index.has_value());
  // The index comes from the whole archive, and only the payload read meets the shorter source.
  // Losing one of b's two bytes is an unexpected EOF; in the 100-byte source below, a's payload at
  // 224 yields no bytes at all, which is reported as plain EOF.
  MemoryReaderAt cut(std::string_view(b).substr(0, b.size() - 1));
  auto p = ReadPayload(cut, index->Entries[1]);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().text(), "read resource \"b\": unexpected EOF");
  MemoryReaderAt none(std::string_view(b).substr(0, 100));
  p = ReadPayload(none, index->Entries[0]);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().text(), "read resource \"a\": EOF");
}

// Payloads streamed a slice at a time: into a file, and against a file.
TEST(PayloadSlices, StreamCopyAndCompare) {
  const std::string bytes = std::string("\0head", 5) + "0123456789tail";
  const std::string data = "xx" + bytes + "yy";
  MemoryReaderAt src(data);
  // The payload is 19 bytes and starts behind the two x's; an x or y in any result would mean that
  // a read strayed outside the entry.
  const IndexEntry e{.Name = "r", .Type = 3, .Offset = 2, .Size = static_cast<int64_t>(bytes.size())};

  std::vector<std::string> slices;
  std::vector<char> buf(4);
  auto st = ReadPayloadSlices(src, e, buf, [&](std::string_view s) {
    // The slice is only a view, so its text is copied before the next one is read.
    slices.emplace_back(s);
    return slices.size() < 5;  // stops after the fifth
  });
  ASSERT_TRUE(st.has_value());
  // The buffer of 4 bytes gives four full slices and a last one of 3. Stopping by returning false
  // is not an error, as the status above shows.
  EXPECT_EQ(slices, (std::vector<std::string>{std::string("\0hea", 4), "d012", "3456", "789t", "ail"}));
  // Cutting at 10 leaves 8 payload bytes, so two whole slices can be delivered before the end is
  // missed.
  MemoryReaderAt cut(std::string_view(data).substr(0, 10));
  st = ReadPayloadSlices(cut, e, buf, [](std::string_view) { return true; });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "read resource \"r\": unexpected EOF");

  // Copies from memory and, inside the kernel, from a file; a file that
  // ends inside the payload fails.
  TempDir dir;
  auto file = FileReaderAt::Open(dir.Write("archive", data));
  ASSERT_TRUE(file.has_value());
  auto cutFile = FileReaderAt::Open(dir.Write("cut", data.substr(0, 10)));
  ASSERT_TRUE(cutFile.has_value());
  const std::vector<std::pair<ReaderAt*, std::string>> sources = {
      {&src, bytes}, {file->get(), bytes}, {&cut, "read resource \"r\": unexpected EOF"},
      {cutFile->get(), "read resource \"r\": unexpected EOF"}};
  for (const auto& [source, want] : sources) {
    const std::string path = dir("copy");
    // Each source writes to the same path, and O_TRUNC clears what the previous one left there.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    auto copied = CopyPayload(*source, e, fd, path);
    ::close(fd);
    EXPECT_EQ(copied ? testkit::Slurp(path) : copied.error().text(), want);
  }

  struct Case {
    std::string file;
    bool equal;
  };
  // Besides the equal file these are one byte longer, one byte shorter, the same length with only
  // the last byte changed, and empty. A difference is an ordinary false result, not an error.
  const std::vector<Case> cases = {{bytes, true},          {bytes + "!", false}, {bytes.substr(1), false},
                                   {bytes.substr(0, 18) + "X", false}, {"", false}};
  for (const Case& c : cases) {
    dir.Write("other", c.file);
    const int fd = ::open(dir("other").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto equal = PayloadEqualsFile(src, e, fd, dir("other"));
    ::close(fd);
    ASSERT_TRUE(equal.has_value());
    EXPECT_EQ(*equal, c.equal) << c.file;
  }
}

}  // namespace
}  // namespace kilncraft::erf
