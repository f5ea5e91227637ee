// Compare with built archives: which archives are read, how resources meet,
// how GFF and raw resources are compared, and when the build counts as stale.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "erf/erf.hpp"
#include "gff/binary.hpp"
#include "gff/json.hpp"
#include "pipeline/compare.hpp"
#include "pipeline_test_util.hpp"

namespace kilncraft::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::kNSS;
using testing::kTGA;
using testing::kUTI;
using testing::Res;
using testing::ScratchProject;
using testing::SetMtime;

// The field order matters: a test below changes BaseItem through Fields[1]. An empty fileType
// gives a document without a type.
gff::Document item(const std::string& fileType) {
  gff::Document d;
  d.FileType = fileType;
  d.FileVersion = "V3.2";
  d.Root.Type = 0xFFFFFFFF;
  d.Root.Fields = {gff::NewField("Tag", gff::StringValue{"sword"}), gff::NewField("BaseItem", gff::IntValue{1})};
  return d;
}

// Each test gets a fresh fixture and so its own scratch project; no file or timestamp carries over
// between tests.
class CompareTest : public ::testing::Test {
 protected:
  CompareTest() : proj(testing::ProjectYAML("[{name: core, priority: 1, max_bytes: 0, split: false, include: [\"**\"]}]")) {}
  // Writes a source file dated well before any archive.
  void source(const std::string& rel, const std::string& data) {
    // Archives keep the time they were written, so a source set back to this time does not count
    // as newer than them unless a test moves the times itself.
    SetMtime(proj.Write(rel, data), 1'600'000'000);
  }
  // Returns void because ASSERT_TRUE needs it; a failed assertion ends only this helper, and the
  // calling test runs on.
  void archive(const std::string& rel, const std::string& type, std::vector<erf::Resource> resources) {
    erf::StringSink sink;
    ASSERT_TRUE(erf::Write(sink, erf::New(type, std::move(resources))).has_value());
    proj.Write("build/" + rel, sink.out);
  }
  // Loads the project anew on every call, so a second compare in one test sees the files changed
  // since the first. The result is returned beside the status because it carries counts and paths
  // even when differences are reported.
  std::pair<ModuleCompareResult, base::Status> compare() { return Compare(proj.Load()); }
  // Success becomes an empty string, so one EXPECT_EQ checks both the outcome and the exact
  // message.
  static std::string text(const base::Status& st) { return st ? "" : st.error().text(); }
  ScratchProject proj;
};

TEST_F(CompareTest, WhichArchivesAreRead) {
  source("src/scripts/hello.nss", "A");
  archive("demo.mod", "MOD", {Res("hello", kNSS, "A")});
  // No source makes junk.tga, so reading this HAK would show up as an extra resource.
  archive("core.hak", "HAK", {Res("junk", kTGA, "never looked at")});

  // Without assets no HAK is read.
  auto [noAssets, err] = compare();
  EXPECT_EQ(text(err), "");
  EXPECT_TRUE(noAssets.HAKArchives.empty());
  EXPECT_EQ(noAssets.CheckedResources, 1);

  // With assets and no manifest every .hak of the build directory is; a
  // later archive's entry replaces the module's.
  source("assets/tga/alpha.tga", "T");
  // The module's copy now differs from the source "A". Only the HAK's "Hello", matched without
  // regard to case, makes hello.nss agree again; otherwise a mismatch would be reported.
  archive("demo.mod", "MOD", {Res("hello", kNSS, "stale")});
  archive("core.hak", "HAK", {Res("alpha", kTGA, "T"), Res("Hello", kNSS, "A")});
  archive("more.hak", "HAK", {Res("extra", kTGA, "x")});
  auto [withAssets, err2] = compare();
  EXPECT_EQ(text(err2), "unexpected extra resource in built archives: extra.tga");
  EXPECT_EQ(withAssets.HAKArchives,
            (std::vector<std::string>{proj.path("build/core.hak"), proj.path("build/more.hak")}));
  // Counts alpha.tga and hello.nss; the extra resource is not counted.
  EXPECT_EQ(withAssets.CheckedResources, 2);
  EXPECT_EQ(withAssets.ModuleArchive, proj.path("build/demo.mod"));
}

TEST_F(CompareTest, ResourcesOfUnknownTypesAreExtra) {
  // No source makes a type the resource-type table lacks: such a resource
  // is extra by its name and type number, even where a source has its name
  // (and content), and once when a later archive holds it again.
  source("src/scripts/hello.nss", "A");
  source("assets/tga/alpha.tga", "T");
  archive("demo.mod", "MOD",
          {Res("hello", kNSS, "A"), Res("Odd", 9999, "?"), Res("Hello", 0xFFFF, "A"), Res("bye", kNSS, "x")});
  // "ODD" and the module's "Odd" fold to one name and give one line. Type 9999 does not stand in
  // for the texture, so alpha.tga is still missing although the bytes are equal.
  archive("core.hak", "HAK", {Res("alpha", 9999, "T"), Res("ODD", 9999, "again")});
  auto [r, err] = compare();
  // Missing resources come before extra ones, and the extras are sorted by lower-case name.
  EXPECT_EQ(text(err),
            "missing resource in built archives: alpha.tga\n"
            "unexpected extra resource in built archives: alpha (resource type 9999)\n"
            "unexpected extra resource in built archives: bye.nss\n"
            "unexpected extra resource in built archives: hello (resource type 65535)\n"
            "unexpected extra resource in built archives: odd (resource type 9999)");
  EXPECT_EQ(r.CheckedResources, 1);
}

TEST_F(CompareTest, GFFResourcesCompareAsDocuments) {
  const std::string built = *gff::Encode(item("UTI "));
  // The garbage in "broken" is reported as a mismatch and the run goes on, whereas a source that
  // cannot be parsed ends it (see FailuresStopAtOnce).
  archive("demo.mod", "MOD", {Res("indented", kUTI, built), Res("notype", kUTI, built), Res("broken", kUTI, "garbage"),
                              Res("other", kUTI, *gff::Encode(item("UTI ")))});
  // An indent of 7 and trailing newlines change only the JSON text, so this one must still match.
  source("src/items/indented.uti.json", *gff::MarshalJSON(item("UTI "), 7) + "\n\n");
  source("src/items/notype.uti.json", *gff::MarshalJSON(item("")));  // the build fills in the type
  source("src/items/broken.uti.json", *gff::MarshalJSON(item("UTI ")));
  gff::Document changed = item("UTI ");
  changed.Root.Fields[1] = gff::NewField("BaseItem", gff::IntValue{2});
  source("src/items/other.uti.json", *gff::MarshalJSON(changed));
  auto [r, err] = compare();
  EXPECT_EQ(text(err),
            "resource content mismatch: broken.uti\nresource content mismatch: notype.uti\n"
            "resource content mismatch: other.uti");
  EXPECT_EQ(r.CheckedResources, 1);
}

TEST_F(CompareTest, RawResourcesCompareByContent) {
  // Larger than the slices the comparison reads.
  std::string big(3 * 1024 * 1024 + 17, 'x');
  // Marks every 4093rd byte with the low byte of its offset (0, 253, 250, ...). As 4093 does not
  // divide a mebibyte, the marks fall at different places in each one, and the data is not one
  // repeated block.
  for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>(i);
  std::string lastByte = big;
  // The last offset, 3145744, lies in the 17 bytes after the third whole mebibyte and holds 'x' in
  // the original, so only a comparison that reads the tail to its end sees the change.
  lastByte.back() = 'y';
  std::string middle = big;
  middle[1024 * 1024 + 5] = 'z';
  source("src/scripts/same.nss", big);
  source("src/scripts/last.nss", big);
  source("src/scripts/middle.nss", big);
  source("src/scripts/short.nss", big);
  source("src/scripts/empty.nss", "");
  // "short" lacks the first byte, so its length differs as well; that too is told as a content
  // mismatch.
  archive("demo.mod", "MOD", {Res("same", kNSS, big), Res("last", kNSS, lastByte), Res("middle", kNSS, middle),
                              Res("short", kNSS, big.substr(1)), Res("empty", kNSS, "")});
  auto [r, err] = compare();
  EXPECT_EQ(text(err),
            "resource content mismatch: last.nss\nresource content mismatch: middle.nss\n"
            "resource content mismatch: short.nss");
  // Counts "same" and "empty": an empty file equals an empty resource.
  EXPECT_EQ(r.CheckedResources, 2);
}

TEST_F(CompareTest, FailuresStopAtOnce) {
  archive("demo.mod", "MOD", {});
  source("src/items/bad.uti.json", "{");
  auto [r, err] = compare();
  ASSERT_FALSE(err.has_value());
  // Only the start is compared, because the rest is the JSON parser's own wording.
  EXPECT_TRUE(err.error().text().starts_with("parse gff json " + proj.path("src/items/bad.uti.json") + ": "))
      << err.error().text();
  // A run that stops on a failure names no module archive, unlike one that finishes and lists
  // differences.
  EXPECT_EQ(r.ModuleArchive, "");

  // With the bad source gone, the five-byte archive written next is the only thing left to fail.
  fs::remove(proj.path("src/items/bad.uti.json"));
  proj.Write("build/demo.mod", "short");
  auto [r2, err2] = compare();
  EXPECT_EQ(text(err2), "read archive " + proj.path("build/demo.mod") + ": erf file too small: 5 bytes");
}

TEST_F(CompareTest, AssetsWithoutManifestAreHeldAgainstTheOldestHAK) {
  source("assets/tga/alpha.tga", "T");
  archive("demo.mod", "MOD", {});
  archive("a.hak", "HAK", {Res("alpha", kTGA, "T")});
  archive("b.hak", "HAK", {});
  // Makes a.hak the oldest archive; demo.mod and b.hak keep the time they were written.
  SetMtime(proj.path("build/a.hak"), 1'700'000'000);
  // An asset exactly as old as the oldest HAK is not stale; only a later time is.
  SetMtime(proj.path("assets/tga/alpha.tga"), 1'700'000'000);
  auto [r, err] = compare();
  EXPECT_EQ(text(err), "");

  // One second past a.hak but still older than the other two archives, so the error shows that the
  // oldest HAK sets the limit.
  SetMtime(proj.path("assets/tga/alpha.tga"), 1'700'000'001);
  auto [r2, err2] = compare();
  EXPECT_EQ(text(err2), "built archives are older than source file " + proj.path("assets/tga/alpha.tga") +
                            "; run kilncraft module build or kilncraft hak build before compare");
  EXPECT_EQ(r2.HAKArchives.size(), 2u);
  // The asset's content would match, so a count of 0 shows that the age check ends the run before
  // resources are compared, though the HAKs are already listed.
  EXPECT_EQ(r2.CheckedResources, 0);
}

}  // namespace
}  // namespace kilncraft::pipeline
