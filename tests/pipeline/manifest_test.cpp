/*
 * Checks how the HAK step keeps its output in order: the JSON manifest of planned archives, the
 * choice to reuse an archive on disk, the writing of archives through a temporary file, the record
 * of stale archives, and the clean-ups that delete old output. Many tests run on real files in a
 * TempDir or ScratchProject and look at both the answer and what is left on disk. entry() supplies
 * the manifest entries, while heldAt() and build() supply the held directory that writers and
 * clean-ups work through. Cancellation and the held-folder hook are shared by the whole process,
 * so a test that sets either has to put it back before the next one runs.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <tuple>

#include "base/cancel.hpp"
#include "base/digest.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "erf/erf.hpp"
#include "kit/kit.hpp"
#include "pipeline/hak_build.hpp"
#include "pipeline/hak_write.hpp"
#include "pipeline/manifest.hpp"
#include "pipeline/stale_record.hpp"
#include "pipeline_test_util.hpp"

namespace kilncraft::pipeline {
namespace {

using testing::ScratchProject;
using testing::Slurp;
using testing::TempDir;

// The folder `dir` held as a build step holds its build directory.
base::HeldDir heldAt(const std::string& dir) {
  auto held = base::HeldDir::Open(dir, "", {.create = true});
  // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and so
  // cannot stand in a function that returns one. The open directory is then moved out to the
  // caller, who owns it.
  EXPECT_TRUE(held) << held.error().text();
  return std::move(*held);
}

// The project's build directory, held as a HAK step holds it.
base::HeldDir build(const project::Project& p) {
  // Goes through holdBuildDir instead of opening the path directly, so the clean-ups get a handle
  // that has passed its check on where the folder leads.
  auto held = holdBuildDir(p);
  EXPECT_TRUE(held) << held.error().text();
  return std::move(*held);
}

// Apart from name and assets the values are fixed, so two calls with the same arguments give equal
// entries and a test can change just the field it is about. The 300 in SizeBytes matters to the
// reuse tests, which write archives of 299, 301 and 300 bytes against it.
BuildManifestHAK entry(const std::string& name, std::vector<std::string> assets = {"a.tga"}) {
  BuildManifestHAK e;
  e.Name = name;
  e.Group = "core";
  e.Priority = 1;
  e.MaxBytes = 0;
  e.SizeBytes = 300;
  e.Assets = std::move(assets);
  e.ContentHash = std::string(64, 'c');
  return e;
}

TEST(ManifestJSONTest, ExactBytes) {
  BuildManifest m;
  BuildManifestHAK opt = entry("opt_01", {"x/<a>&b.tga"});
  opt.Optional = true;
  // An empty hash leaves the content_hash key out altogether, just as optional appears only in the
  // entry where it is true. The third entry shows that an empty asset list is different: it is
  // still written, as [].
  opt.ContentHash.clear();
  BuildManifestHAK empty = entry("e", {});
  m.HAKs = {entry("core"), opt, empty};
  const std::string want = R"({
  "module_haks": null,
  "haks": [
    {
      "name": "core",
      "group": "core",
      "priority": 1,
      "max_bytes": 0,
      "size_bytes": 300,
      "assets": [
        "a.tga"
      ],
      "content_hash": "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"
    },
    {
      "name": "opt_01",
      "group": "core",
      "priority": 1,
      "max_bytes": 0,
      "size_bytes": 300,
      "optional": true,
      "assets": [
        "x/\u003ca\u003e\u0026b.tga"
      ]
    },
    {
      "name": "e",
      "group": "core",
      "priority": 1,
      "max_bytes": 0,
      "size_bytes": 300,
      "assets": [],
      "content_hash": "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"
    }
  ]
}
)";
  EXPECT_EQ(encodeBuildManifest(m), want);

  // An unset module list encodes as null and a set but empty one as []. The two must stay apart,
  // because the decoder turns null back into an unset optional.
  BuildManifest list;
  list.ModuleHAKs = std::vector<std::string>{};
  EXPECT_EQ(encodeBuildManifest(list), "{\n  \"module_haks\": [],\n  \"haks\": []\n}\n");

  // Decoding the expected text and encoding it again must give the same bytes. That also covers
  // the third entry, which is not compared field by field.
  auto back = decodeBuildManifest(want);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_FALSE(back->ModuleHAKs.has_value());
  ASSERT_EQ(back->HAKs.size(), 3u);
  EXPECT_EQ(back->HAKs[0], m.HAKs[0]);
  EXPECT_EQ(back->HAKs[1], m.HAKs[1]);
  EXPECT_EQ(encodeBuildManifest(*back), want);
}

TEST(ManifestJSONTest, ReadsKeysWithoutCaseAndIgnoresUnknown) {
  // Three tolerances in one text: keys match in whatever case they are written, unknown keys are
  // skipped both at the top and inside an entry, and a null asset list reads as an empty one.
  auto m = decodeBuildManifest(
      R"({"MODULE_HAKS":["a"],"extra":1,"Haks":[{"NAME":"core","Size_Bytes":5,"assets":null,"x":[]}]})");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->ModuleHAKs, (std::vector<std::string>{"a"}));
  ASSERT_EQ(m->HAKs.size(), 1u);
  EXPECT_EQ(m->HAKs[0].Name, "core");
  EXPECT_EQ(m->HAKs[0].SizeBytes, 5);
  EXPECT_TRUE(m->HAKs[0].Assets.empty());

  // Tolerance ends at the value's type: a priority given as the string "1" fails the whole decode
  // instead of being converted.
  EXPECT_FALSE(decodeBuildManifest(R"({"haks":[{"name":"core","priority":"1"}]})"));
  EXPECT_FALSE(decodeBuildManifest("{"));
}

TEST(ManifestJSONTest, RefusesUnsafeNames) {
  // The last name is built with an explicit length of 3, since a plain C string would stop at the
  // NUL and test the harmless name "a".
  for (std::string name : {std::string(""), std::string("."), std::string(".."), std::string("../x"),
                           std::string("a/b"), std::string("a\\b"), std::string("a\0b", 3)}) {
    BuildManifest m;
    m.HAKs = {entry(name)};
    // The encoder writes such a name without complaint; the refusal comes from decoding. A
    // manifest is therefore checked when it is read, before its names are turned into file paths.
    auto back = decodeBuildManifest(encodeBuildManifest(m));
    ASSERT_FALSE(back) << name;
    EXPECT_TRUE(back.error().text().starts_with("unsafe hak name ")) << back.error().text();
  }
  EXPECT_TRUE(checkHAKName("core_01"));
  // Leading dots alone are no reason to refuse: "." and ".." are refused as whole names, so
  // "..core" passes.
  EXPECT_TRUE(checkHAKName("..core"));
}

// The module's HAK list of a manifest reaches module.ifo as written: each
// name must stay a file of the game's HAK folder (base::CheckHAKListName
// has the full table).
TEST(ManifestJSONTest, RefusesModuleHAKsOutsideTheHAKFolder) {
  // Each pair holds the module_haks list and the full error expected. The index in the message is
  // that of the offending name, so in the first case "ok" passes at 0 and the overlong name is
  // reported at 1. Names are quoted with escapes, which is why a NUL shows as \x00 and a backslash
  // is doubled.
  const std::pair<std::string, std::string> cases[] = {
      {R"(["ok", "aaaaaaaaaaaaaaaaa"])",
       "module_haks[1] \"aaaaaaaaaaaaaaaaa\" is not a valid hak name: longer than 16 bytes"},
      {R"(["a\u0000b"])", "module_haks[0] \"a\\x00b\" is not a valid hak name: \"\\x00\" is a control byte"},
      {R"(["../x"])", "module_haks[0] \"../x\" is not a valid hak name: \"/\" is a path separator"},
      {R"(["a/b"])", "module_haks[0] \"a/b\" is not a valid hak name: \"/\" is a path separator"},
      {R"(["a\\b"])", "module_haks[0] \"a\\\\b\" is not a valid hak name: \"\\\\\" is a path separator"},
      {R"([".."])", "module_haks[0] \"..\" is not a valid hak name: \".\" and \"..\" name folders"},
      {R"([""])", "module_haks[0] \"\" is not a valid hak name: empty"},
  };
  for (const auto& [list, want] : cases) {
    auto m = decodeBuildManifest(R"({"module_haks": )" + list + R"(, "haks": []})");
    ASSERT_FALSE(m) << list;
    EXPECT_EQ(m.error().text(), want);
  }
  auto kept = decodeBuildManifest(R"({"module_haks": ["cep2_core0", "the ccp 2.2", "caf\u00e9"]})");
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(kept->ModuleHAKs, (std::vector<std::string>{"cep2_core0", "the ccp 2.2", "caf\xc3\xa9"}));
}

TEST(ManifestFileTest, LoadPrevious) {
  TempDir dir;
  // A missing file is a success that holds no manifest, not an error, so a first build can go on.
  // The result has two layers: the outer one says whether the load worked, the inner one whether
  // there was a manifest.
  auto none = loadPreviousBuildManifest(dir("haks.json"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // One that does not decode names itself, why, and how to get past it.
  const std::string cure = " (delete the file and the next build plans the HAKs afresh)";
  for (const auto& [text, why] : std::vector<std::pair<std::string, std::string>>{
           {"{\"module_haks\": [}", "invalid character '}' looking for beginning of value" + cure},
           {"\xEF\xBB\xBF{\"module_haks\": null, \"haks\": []}\n",
            "it begins with a UTF-8 byte order mark (bytes EF BB BF), which JSON does not allow" + cure +
                "\nhint: write the file as UTF-8 without a byte order mark (Windows PowerShell's -Encoding UTF8 "
                "adds one; PowerShell 7 writes none unless told to)"},
       }) {
    // The path is part of the expected message, so the text is put together from dir("bad.json")
    // and the reason for each case.
    dir.Write("bad.json", text);
    auto bad = loadPreviousBuildManifest(dir("bad.json"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "parse previous hak manifest " + dir("bad.json") + ": " + why);
  }
  // One cut short (a script stopped while it wrote it) is taken as none,
  // said once; text that only ends early but begins otherwise is another's.
  struct Case {
    std::string text;
    bool cutShort;
  };
  // What decides is whether the text could be the start of a manifest. {"mod breaks off inside a
  // key that may still become module_haks, and empty or blank text has not begun at all, so these
  // count as cut short. {"other": [ and [{ also end early but already begin differently, and
  // {"haks": []} x is complete with something after it, so these do not.
  for (const Case& c : {Case{"{\"module_haks\": [\"core\", \"dkh", true}, Case{"  {\n  \"haks\"", true},
                        Case{"{\"mod", true}, Case{"{", true}, Case{"{\"other\": [", false}, Case{"[{", false},
                        Case{"", true}, Case{" \r\n\t ", true}, Case{"{\"haks\": []", true},
                        Case{"{\"haks\": []} x", false}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(buildManifestCutShort(c.text), c.cutShort);
    dir.Write("cut.json", c.text);
    std::vector<std::string> warned;
    auto cut = loadPreviousBuildManifest(dir("cut.json"), nullptr, [&](std::string_view l) { warned.emplace_back(l); });
    // For texts that are not cut short only the classification is checked here; the loader's
    // errors for broken JSON are covered by the loop above.
    if (!c.cutShort) continue;
    ASSERT_TRUE(cut) << cut.error().text();
    EXPECT_FALSE(cut->has_value());
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0], "warning: " + dir("cut.json") +
                             " is a HAK manifest cut short (unexpected end of JSON input); taken as none: the HAK "
                             "build plans afresh");
  }

  // A directory at the manifest's path exists but cannot be read as a file. That must come back as
  // an error and not pass for a missing manifest.
  std::filesystem::create_directories(dir("dir.json"));
  auto unreadable = loadPreviousBuildManifest(dir("dir.json"));
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().text().starts_with("read previous hak manifest: ")) << unreadable.error().text();
}

TEST(ReuseTest, NeedsEqualEntryAndExistingFile) {
  TempDir dir;
  const std::string archive = dir("core.hak");
  BuildManifest prev;
  // The previous manifest lists core twice with different assets. The second entry must not stop
  // the reuse that the first one allows.
  prev.HAKs = {entry("other"), entry("core"), entry("core", {"changed.tga"})};
  const BuildManifestHAK now = entry("core");

  // A missing archive is an ordinary "no", not a failure: the outer result holds and the value
  // inside it is false.
  auto r = reuseExistingHAK(prev, archive, now);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r) << "archive file missing";
  // Only a file of the planned size is the archive the entry describes.
  dir.Write("core.hak", std::string(299, 'x'));
  EXPECT_FALSE(*reuseExistingHAK(prev, archive, now)) << "truncated archive";
  // One byte too many is refused like one byte too few: the file size must equal the entry's
  // SizeBytes of 300 exactly.
  dir.Write("core.hak", std::string(301, 'x'));
  EXPECT_FALSE(*reuseExistingHAK(prev, archive, now)) << "foreign archive";
  dir.Write("core.hak", std::string(300, 'x'));
  EXPECT_TRUE(*reuseExistingHAK(prev, archive, now));
  // The right file on disk is not enough. Without a previous manifest nothing says what the
  // archive was built from, so it is not reused.
  EXPECT_FALSE(*reuseExistingHAK(std::nullopt, archive, now));

  // Each function alters a single field. The 300-byte archive is still in place from above, so a
  // refusal can only come from the changed entry.
  std::vector<std::function<void(BuildManifestHAK&)>> changes = {
      [](BuildManifestHAK& e) { e.Name = "core2"; },      [](BuildManifestHAK& e) { e.Group = "g"; },
      [](BuildManifestHAK& e) { e.Priority = 9; },         [](BuildManifestHAK& e) { e.MaxBytes = 9; },
      [](BuildManifestHAK& e) { e.SizeBytes = 9; },        [](BuildManifestHAK& e) { e.ContentHash = "d"; },
      [](BuildManifestHAK& e) { e.Assets = {"b.tga"}; },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    BuildManifestHAK e = now;
    changes[i](e);
    EXPECT_FALSE(*reuseExistingHAK(prev, archive, e)) << i;
  }
  BuildManifestHAK opt = now;
  opt.Optional = true;  // only through the content hash
  EXPECT_TRUE(*reuseExistingHAK(prev, archive, opt));
}

// The check made before any asset is hashed: everything but the content
// hash (the optional flag only counts through the hash).
TEST(ReuseTest, LayoutCheckLeavesOnlyTheContentHashOpen) {
  BuildManifest prev;
  prev.HAKs = {entry("other"), entry("core")};
  const BuildManifestHAK now = entry("core");
  // mayReuseHAK gets no archive path, so a true from it means only "perhaps": the content hash and
  // the file on disk are still to be compared by reuseExistingHAK.
  EXPECT_TRUE(mayReuseHAK(prev, now));
  EXPECT_FALSE(mayReuseHAK(std::nullopt, now));
  // The flag says whether reuse stays possible after the change. An empty content hash must not
  // rule it out, since at this point the hash has not been worked out yet.
  std::vector<std::pair<std::function<void(BuildManifestHAK&)>, bool>> changes = {
      {[](BuildManifestHAK& e) { e.ContentHash = ""; }, true},   {[](BuildManifestHAK& e) { e.Optional = true; }, true},
      {[](BuildManifestHAK& e) { e.Name = "core2"; }, false},    {[](BuildManifestHAK& e) { e.Group = "g"; }, false},
      {[](BuildManifestHAK& e) { e.Priority = 9; }, false},      {[](BuildManifestHAK& e) { e.MaxBytes = 9; }, false},
      {[](BuildManifestHAK& e) { e.SizeBytes = 9; }, false},     {[](BuildManifestHAK& e) { e.Assets = {"b.tga"}; }, false},
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    BuildManifestHAK e = now;
    changes[i].first(e);
    EXPECT_EQ(mayReuseHAK(prev, e), changes[i].second) << i;
  }
}

// Assets whose digest was left to the writer get it from the bytes written,
// each its own although the archive holds them in another order.
TEST(WriteArchiveTest, ChunkAssetsWithoutContentIDGetTheWrittenBytesDigest) {
  TempDir dir;
  hakChunk c;
  c.Name = "core";
  // The assets are given as z, a, m, b, while the archive holds them as a, b, m, z. Digests handed
  // back by archive position would land on the wrong assets; with four different contents such a
  // mix-up shows. m.mdl comes with an ID of its own, which must survive.
  for (const auto& [rel, data, id] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"z.tga", "zz", ""}, {"a.tga", "aaa", ""}, {"m.mdl", "m", "file:kept"}, {"b.tga", "bbbb", ""}}) {
    assetResource a = testing::Asset(rel, static_cast<int64_t>(data.size()));
    a.Resource.SourcePath = dir.Write(rel, data);
    a.ContentID = id;
    c.Assets.push_back(a);
  }
  // The chunk is changed by the call: empty ContentIDs are filled in place as "file:" followed by
  // the SHA-256 of the bytes written, and the order of c.Assets stays as it was.
  ASSERT_TRUE(writeChunkArchive(heldAt(dir.path()), dir("out/core.hak"), c));
  EXPECT_EQ(c.Assets[0].ContentID, "file:" + base::SHA256Hex("zz"));
  EXPECT_EQ(c.Assets[1].ContentID, "file:" + base::SHA256Hex("aaa"));
  EXPECT_EQ(c.Assets[2].ContentID, "file:kept");
  EXPECT_EQ(c.Assets[3].ContentID, "file:" + base::SHA256Hex("bbbb"));
  auto read = erf::Read(Slurp(dir("out/core.hak")));
  ASSERT_TRUE(read) << read.error().text();
  std::vector<std::string> got;
  for (const auto& r : read->Resources) got.push_back(r.Name + "=" + r.Data.str());
  EXPECT_EQ(got, (std::vector<std::string>{"a=aaa", "b=bbbb", "m=m", "z=zz"}));
}

TEST(WriteArchiveTest, WritesThroughTemporaryFile) {
  TempDir dir;
  const std::string archive = dir("core.hak");
  // A temporary file left by an interrupted run must neither block the write nor end up in the new
  // archive.
  dir.Write("core.hak.tmp", "leftover");
  const std::string src = dir.Write("a.tga", "payload");
  // The two resources take the two ways data can come in: this one is read from SourcePath while
  // writing and states its size beforehand, 7 for "payload", and the other carries its bytes in
  // Data.
  erf::Resource streamed;
  streamed.Name = "a";
  streamed.Type = 3;
  streamed.SourcePath = src;
  streamed.Size = 7;
  erf::Resource inMemory;
  inMemory.Name = "0";
  inMemory.Type = 2017;
  inMemory.Data = erf::Bytes("2DA");
  ASSERT_TRUE(writeHAKArchive(heldAt(dir.path()), archive, {streamed, inMemory}));
  EXPECT_FALSE(std::filesystem::exists(dir("core.hak.tmp")));
  struct stat st;
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  // POSIX can read the umask only by setting it, so the lambda sets 0 and at once puts the old
  // value back. The expected mode is 0644 less the masked bits: a umask of 022 leaves 0644, one of
  // 077 leaves 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  auto read = erf::Read(Slurp(archive));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->FileType, "HAK ");
  ASSERT_EQ(read->Resources.size(), 2u);
  // The resources were passed as "a", "0" and come back as "0", "a": the writer sorts them by
  // name.
  EXPECT_EQ(read->Resources[0].Name, "0");
  EXPECT_EQ(read->Resources[1].Data.view(), "payload");
}

TEST(WriteArchiveTest, FailureKeepsOldArchiveAndLeavesNoTemporary) {
  TempDir dir;
  const std::string archive = dir.Write("core.hak", "HAK V1.0 old archive");
  erf::Resource missing;
  missing.Name = "a";
  missing.Type = 3;
  // Nothing was written at this path, so the failure comes from reading the source. The old
  // archive must come through it byte for byte, which is why its text is compared and not just its
  // existence.
  missing.SourcePath = dir("gone.tga");
  missing.Size = 4;
  const base::HeldDir held = heldAt(dir.path());
  auto st = writeHAKArchive(held, archive, {missing});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("write hak archive: ")) << st.error().text();
  EXPECT_FALSE(std::filesystem::exists(dir("core.hak.tmp")));
  EXPECT_EQ(Slurp(archive), "HAK V1.0 old archive");

  // A digest that does not match the streamed bytes is refused the same way.
  const std::string src = dir.Write("a.tga", "data");
  erf::Resource corrupt;
  corrupt.Name = "a";
  corrupt.Type = 3;
  corrupt.SourcePath = src;
  corrupt.Size = 4;
  // Path and size are right this time, so the expected digest is the one thing left to refuse. It
  // can be judged only once the bytes have been streamed, when the temporary file already exists
  // and has to be removed again.
  corrupt.ExpectedSHA256 = std::string(64, '0');
  st = writeHAKArchive(held, archive, {corrupt});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("sha256 mismatch"), std::string::npos) << st.error().text();
  EXPECT_EQ(Slurp(archive), "HAK V1.0 old archive");
  EXPECT_FALSE(std::filesystem::exists(dir("core.hak.tmp")));

  // The step before publishing sees the whole new file beside the old
  // archive; its failure is the answer as it is.
  erf::Resource small;
  small.Name = "b";
  small.Type = 3;
  small.Data = erf::Bytes("data");
  // Stays at -1 if the callback is not run, which the size check below would then catch.
  int64_t seen = -1;
  // The callback runs when the temporary file is complete but has not yet taken the archive's
  // name. Failing here must therefore undo the write, and the stamp passed in must already give
  // the final size, which is 196 bytes for one resource of 4 bytes.
  st = writeHAKArchive(held, archive, {small}, nullptr, [&](const HAKFileStamp& stamp) -> base::Status {
    seen = static_cast<int64_t>(std::filesystem::file_size(dir("core.hak.tmp")));
    EXPECT_EQ(stamp.Size, seen);
    EXPECT_EQ(Slurp(archive), "HAK V1.0 old archive");
    return base::Fail("no");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "no");
  EXPECT_EQ(seen, 160 + 24 + 8 + 4);  // header, key, resource entry, payload
  EXPECT_EQ(Slurp(archive), "HAK V1.0 old archive");
  EXPECT_FALSE(std::filesystem::exists(dir("core.hak.tmp")));
}

// What a HAK archive begins with: a file the clean-ups may remove.
const std::string kHAK = "HAK V1.0 archive";

// A stale HAK record of any size is read and acted on as a cancellation
// allows: a run cancelled while it reads the record, or while it works
// through its entries, stops there, and the record stays as it was. Every
// entry it drops is named.
TEST(StaleRecordTest, ItsSizeNeverOutlastsACancellation) {
  // Clears the cancellation on whatever way the test ends, including an ASSERT that returns early.
  // A cancellation left standing would stop later tests.
  struct Uncancel {
    ~Uncancel() { base::ResetCancelForTest(); }
  } uncancel;
  ScratchProject proj(testing::ProjectYAML("[{name: core, priority: 1, max_bytes: 0, split: false, include: [\"**\"]}]"));
  constexpr int kEntries = 100000;
  std::string text = "{\"haks\": [";
  // The names end in .txt, which the archive template does not produce, so each entry leads to a
  // warning and no removal. The number of warnings thus shows how far the run got.
  for (int i = 0; i < kEntries; ++i) text += base::Sprintf("%s\"notes%06d.txt\"", i == 0 ? "" : ", ", i);
  text += "]}\n";
  proj.Write("build/.kilncraft-stale-haks.json", text);
  const project::Project p = proj.Load();
  const std::string record = proj.path("build/.kilncraft-stale-haks.json");
  struct Case {
    std::string name;
    bool before;  // cancelled before the run reads the record, else at its first warning
    std::string told;  // the error, naming the record left
  };
  for (const Case& c : {Case{"while it is read", true, "read stale hak record " + record + ": cancelled"},
                        Case{"while its entries are acted on", false,
                             "remove stale generated haks: cancelled before every one was looked at; " + record +
                                 " still lists those left, for the next build to remove"}}) {
    SCOPED_TRACE(c.name);
    base::ResetCancelForTest();
    if (c.before) base::RequestCancel(SIGTERM);
    int warned = 0;
    // In the second case the run cancels itself from its first warning, so the cancellation falls
    // surely in the middle of the entries without relying on timing.
    auto st = cleanupStaleGeneratedHAKs(p, build(p), std::nullopt, {"core"}, nullptr, [&](std::string_view) {
      if (++warned == 1) base::RequestCancel(SIGTERM);
    });
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(base::ErrCancelled())) << st.error().text();
    EXPECT_EQ(st.error().text(), c.told);
    if (c.before) EXPECT_EQ(warned, 0);
    // Only "fewer than all" is asked for, so the number of entries handled between two looks at
    // the cancellation may change without breaking the test.
    EXPECT_LT(warned, kEntries);
    EXPECT_EQ(Slurp(proj.path("build/.kilncraft-stale-haks.json")), text);
  }
  // The same record without a cancellation is worked through to the end: one warning for each of
  // the 100000 entries, the last for notes099999.txt, and then the record itself is removed.
  base::ResetCancelForTest();
  std::vector<std::string> lines;
  ASSERT_TRUE(cleanupStaleGeneratedHAKs(p, build(p), std::nullopt, {"core"}, nullptr,
                                        [&](std::string_view l) { lines.emplace_back(l); }));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kEntries));
  EXPECT_EQ(lines.back(), "warning: the stale HAK record " + proj.path("build/.kilncraft-stale-haks.json") +
                              " lists " + proj.path(base::Sprintf("build/notes%06d.txt", kEntries - 1)) +
                              ", where the HAK step writes no archive (outputs.hak_archive \"{hak.name}.hak\"); it "
                              "is left as it is");
  EXPECT_FALSE(std::filesystem::exists(proj.path("build/.kilncraft-stale-haks.json")));
}

// The record's text is read as it goes: a cancellation stops the reading
// itself, before it reaches the end (here one that would make the record
// as none).
TEST(StaleRecordTest, ItsReadingStopsAtACancellation) {
  struct Uncancel {
    ~Uncancel() { base::ResetCancelForTest(); }
  } uncancel;
  // The list is left open on purpose. A reader that gets to the end reports "unexpected end of
  // JSON input", so a cancelled run that answers differently must have stopped before it.
  std::string text = "{\"haks\": [";
  for (int i = 0; i < 100000; ++i) text += base::Sprintf("%s\"a%06d.hak\"", i == 0 ? "" : ", ", i);
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "not cancelled");
    base::ResetCancelForTest();
    if (cancelled) base::RequestCancel(SIGTERM);
    recordEntries entries;
    // The result has two layers. A failed outer one means the reading was cancelled; otherwise the
    // inner optional holds the reason why the text is no record, or nothing when it is one.
    auto why = decodeStaleRecord(text, entries);
    if (cancelled) {
      ASSERT_FALSE(why);
      EXPECT_TRUE(why.error().Is(base::ErrCancelled())) << why.error().text();
    } else {
      ASSERT_TRUE(why) << why.error().text();
      EXPECT_EQ(why->value_or(""), "unexpected end of JSON input");
    }
  }
}

// The record's entries, each with the stamp its members give, as a parsed
// document's members are found (names without regard to case, an exact
// one first, the last of a repeated name); and why a text is no record.
TEST(StaleRecordTest, DecodesEntriesAndTheirStamps) {
  const std::string stampMembers = R"("size": 3, "mtime_ns": 4, "device": 1, "inode": 2, "sample_sha256": "s")";
  // Device, inode, size and modification time are 1, 2, 3 and 4, all different, so that a member
  // read into the wrong field shows. The change time is left out here: a record without ctime_ns
  // still gives a stamp.
  const HAKFileStamp older{1, 2, 3, 4, "s"};
  HAKFileStamp current = older;
  current.CTimeNs = 5;
  HAKFileStamp nullSize = older;
  // A null member counts as present and reads as 0, so the stamp is kept; a member of the wrong
  // kind drops it, as the cases below show.
  nullSize.Size = 0;
  struct Case {
    std::string text;
    recordEntries entries;
    std::string why;  // "" when it is a record
  };
  // A bad stamp costs the stamp and not the entry: with a size of 3.0, a device of -1 or a
  // ctime_ns given as a string, a.hak stays listed without one. Paths are normalised, so "./b.hak"
  // becomes "b.hak". With "Haks" once and "haks" twice, the exact spelling wins and then the later
  // of the two, which leaves c.hak. A "path" nested inside an unknown member is ignored.
  const std::vector<Case> cases = {
      {R"({"haks": ["a.hak", "./b.hak"]})", {{"a.hak", std::nullopt}, {"b.hak", std::nullopt}}, ""},
      {R"({"haks": [{"path": "a.hak", )" + stampMembers + "}]}", {{"a.hak", older}}, ""},
      {R"({"haks": [{"path": "a.hak", "ctime_ns": 5, )" + stampMembers + "}]}", {{"a.hak", current}}, ""},
      {R"({"HAKS": [{"PATH": "a.hak", "CTime_NS": 5, )" + stampMembers + "}]}", {{"a.hak", current}}, ""},
      {R"({"Haks": ["b.hak"], "haks": ["a.hak"], "haks": ["c.hak"]})", {{"c.hak", std::nullopt}}, ""},
      {R"({"haks": [{"path": "a.hak", "x": {"path": ["b.hak"]}, )" + stampMembers + "}]}", {{"a.hak", older}}, ""},
      {R"({"haks": [{"path": "a.hak", "size": null, "mtime_ns": 4, "device": 1, "inode": 2, "sample_sha256": "s"}]})",
       {{"a.hak", nullSize}}, ""},
      {R"({"haks": [{"path": "a.hak", "size": 3.0, "mtime_ns": 4, "device": 1, "inode": 2, "sample_sha256": "s"}]})",
       {{"a.hak", std::nullopt}}, ""},
      {R"({"haks": [{"path": "a.hak", "ctime_ns": "5", )" + stampMembers + "}]}", {{"a.hak", std::nullopt}}, ""},
      {R"({"haks": [{"path": "a.hak", "device": -1, "size": 3, "mtime_ns": 4, "inode": 2, "sample_sha256": "s"}]})",
       {{"a.hak", std::nullopt}}, ""},
      {R"({"haks": {"a.hak": 1}})", {}, "it has no \"haks\" list"},
      {R"(["a.hak"])", {}, "it has no \"haks\" list"},
      {R"({"other": ["a.hak"]})", {}, "it has no \"haks\" list"},
      {R"({"haks": ["a.hak", 1]})", {}, "its entry 1 is not a string"},
      {R"({"haks": [["a.hak"]]})", {}, "its entry 0 is not a string"},
      {R"({"haks": [{"size": 1}]})", {}, "its entry 0 names no path"},
      {R"({"haks": [{"path": null}]})", {}, "its entry 0 names no path"},
      {R"({"haks": ["a\u0000b.hak"]})", {}, "its entry \"a\\x00b.hak\" holds a NUL byte"},
      {R"({"haks": [{"path": "a\nb.hak"}]})", {}, "its entry \"a\\nb.hak\" holds a line break"},
      {R"({"haks": [1, "a.hak"]} x)", {}, "invalid character 'x' after top-level value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    recordEntries entries;
    auto why = decodeStaleRecord(c.text, entries);
    ASSERT_TRUE(why) << why.error().text();
    // In the last case entry 0 is a number and stray text follows the document. The answer names
    // the stray text, so a syntax error anywhere goes before a complaint about an entry.
    EXPECT_EQ(why->value_or(""), c.why);
    if (c.why.empty()) EXPECT_EQ(entries, c.entries);
  }
  // What the build writes reads back as it was.
  const recordEntries written = {{"a.hak", std::nullopt}, {"b.hak", older}, {"sub/c.hak", current}};
  auto text = encodeStaleRecord(written);
  ASSERT_TRUE(text);
  recordEntries read;
  auto why = decodeStaleRecord(*text, read);
  // Two conditions in one: the reading was not cancelled, and no reason was given against the
  // text.
  ASSERT_TRUE(why && !*why);
  EXPECT_EQ(read, written);
}

// The archive template adds "-v2", so a HAK's name and its file name differ: core stands for
// build/core-v2.hak. A clean-up that compared bare names with files would fail these tests.
class CleanupTest : public ::testing::Test {
 protected:
  ScratchProject proj{testing::ProjectYAML("", "outputs:\n  hak_archive: \"{hak.name}-v2.hak\"\n")};
  void writeManifest(const std::vector<std::string>& names) {
    BuildManifest m;
    for (const auto& n : names) m.HAKs.push_back(entry(n));
    proj.Write("build/haks.json", encodeBuildManifest(m));
  }
};

TEST_F(CleanupTest, StaleCleanupComparesArchivePaths) {
  writeManifest({"core", "old"});
  // One file for each fate: core is listed and still planned, old is listed but no longer planned,
  // demo is not listed but bears the module's own name, and keep is known to neither manifest nor
  // configuration.
  for (auto f : {"build/core-v2.hak", "build/old-v2.hak", "build/demo-v2.hak", "build/keep.hak"}) proj.Write(f, kHAK);
  project::Project p = proj.Load();
  // This form takes the planned names alone and reads the manifest from build/haks.json. The forms
  // used further down are handed the manifest instead.
  ASSERT_TRUE(cleanupStaleGeneratedHAKs(p, build(p), {"core"}));
  EXPECT_TRUE(std::filesystem::exists(proj.path("build/core-v2.hak"))) << "planned archive removed";
  EXPECT_FALSE(std::filesystem::exists(proj.path("build/old-v2.hak")));
  EXPECT_FALSE(std::filesystem::exists(proj.path("build/demo-v2.hak"))) << "legacy module archive kept";
  EXPECT_TRUE(std::filesystem::exists(proj.path("build/keep.hak")));

  // The legacy archive stays when it is planned.
  proj.Write("build/demo-v2.hak", kHAK);
  ASSERT_TRUE(cleanupStaleGeneratedHAKs(p, build(p), {"demo"}));
  EXPECT_TRUE(std::filesystem::exists(proj.path("build/demo-v2.hak")));
}

// The manifest a build already holds stands for the one on disk.
TEST_F(CleanupTest, StaleCleanupWithTheManifestInHand) {
  for (auto f : {"build/core-v2.hak", "build/old-v2.hak", "build/demo-v2.hak", "build/keep.hak"}) proj.Write(f, kHAK);
  project::Project p = proj.Load();
  BuildManifest held;
  held.HAKs = {entry("core"), entry("old")};
  std::vector<std::string> told;
  // The callback hears of each removal by full path, first the manifest's entries and then the
  // module-named archive. core is planned and keep unknown, so neither is told.
  ASSERT_TRUE(cleanupStaleGeneratedHAKs(p, build(p), held, {"core"}, [&](std::string_view path, std::string_view) { told.emplace_back(path); }));
  EXPECT_EQ(told, (std::vector<std::string>{proj.path("build/old-v2.hak"), proj.path("build/demo-v2.hak")}));
  EXPECT_TRUE(std::filesystem::exists(proj.path("build/core-v2.hak")));
  EXPECT_TRUE(std::filesystem::exists(proj.path("build/keep.hak")));

  // No manifest at all: only the archives the configuration could name.
  writeManifest({"keep"});  // not read
  proj.Write("build/demo-v2.hak", kHAK);
  // An empty optional says that there is no manifest; it is not a request to look for one on disk.
  // demo-v2.hak is still found through the configuration, and goes because nothing is planned.
  ASSERT_TRUE(cleanupStaleGeneratedHAKs(p, build(p), std::nullopt, {}, nullptr));
  EXPECT_FALSE(std::filesystem::exists(proj.path("build/demo-v2.hak")));
  EXPECT_TRUE(std::filesystem::exists(proj.path("build/keep.hak")));
}

TEST_F(CleanupTest, GeneratedCleanupRemovesArchivesLegacyAndManifest) {
  writeManifest({"core"});
  for (auto f : {"build/core-v2.hak", "build/demo-v2.hak", "build/other.hak"}) proj.Write(f, kHAK);
  project::Project p = proj.Load();
  // Takes no planned names: whatever the manifest lists goes, and then the manifest itself.
  // other.hak is not listed and stays.
  ASSERT_TRUE(cleanupGeneratedHAKs(p, build(p)));
  EXPECT_FALSE(std::filesystem::exists(proj.path("build/core-v2.hak")));
  EXPECT_FALSE(std::filesystem::exists(proj.path("build/demo-v2.hak")));
  EXPECT_FALSE(std::filesystem::exists(proj.path("build/haks.json")));
  EXPECT_TRUE(std::filesystem::exists(proj.path("build/other.hak")));
  // Nothing left to remove is fine.
  EXPECT_TRUE(cleanupGeneratedHAKs(p, build(p)));
  // A file of the user's in the manifest's place (JSON of another shape) stays.
  proj.Write("build/haks.json", "{\"editor.tabSize\": 2}\n");
  // Valid JSON is not enough to have the file removed. Without module_haks it is taken for someone
  // else's, and the clean-up fails with a hint instead of passing over it in silence.
  auto st = cleanupGeneratedHAKs(p, build(p));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "remove previous hak manifest: " + proj.path("build/haks.json") +
                                   " is no HAK manifest (it has no \"module_haks\"); refusing to remove it\nhint: "
                                   "the HAK build keeps its manifest at that name; move what stands there out of the "
                                   "build folder (the next build then plans the HAKs afresh), or point "
                                   "outputs.hak_manifest at a name of its own");
  EXPECT_EQ(Slurp(proj.path("build/haks.json")), "{\"editor.tabSize\": 2}\n");
}

TEST_F(CleanupTest, UnsafeManifestNameFailsAndRemovesNothingOutside) {
  // The name "../victim" put through the template would give build/../victim-v2.hak, which is
  // exactly this file. It is there to be lost if the name check were skipped.
  proj.Write("victim-v2.hak", "precious");
  proj.Write("build/haks.json", R"({"module_haks":null,"haks":[{"name":"../victim"}]})");
  project::Project p = proj.Load();
  auto st = cleanupGeneratedHAKs(p, build(p));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "parse hak manifest " + proj.path("build/haks.json") +
                                   ": unsafe hak name \"../victim\" (delete the file and the next build plans the "
                                   "HAKs afresh)");
  // The stale clean-up reads the same manifest and has to refuse it as well, before removing
  // anything.
  st = cleanupStaleGeneratedHAKs(p, build(p), {});
  ASSERT_FALSE(st);
  EXPECT_EQ(Slurp(proj.path("victim-v2.hak")), "precious");
}

// The build directory is held from the look on: a link on the way flipped
// to the assets afterwards leads no write or removal of the HAK step there.
TEST(HeldBuildDirTest, AFlipAfterTheLookLeadsNothingElsewhere) {
  std::string yaml = testing::ProjectYAML("", "outputs:\n  hak_archive: \"{hak.name}-v2.hak\"\n");
  // Replaces the 12 characters of "build: build", so that the build directory is bl, which the
  // test makes a symbolic link.
  yaml.replace(yaml.find("build: build"), 12, "build: bl");
  ScratchProject proj(yaml);
  BuildManifest previous;
  previous.HAKs = {entry("core"), entry("old")};
  // Both folders get the same files. A write or removal that followed the turned link would then
  // find something to change in assets, and the snapshots would differ.
  for (const std::string dir : {"bsafe", "assets"}) {
    proj.Write(dir + "/old-v2.hak", kHAK);
    proj.Write(dir + "/core-v2.hak.tmp", "x");
    proj.Write(dir + "/haks.json", encodeBuildManifest(previous));
  }
  ASSERT_EQ(::symlink("bsafe", proj.path("bl").c_str()), 0);
  const auto assetsBefore = testkit::treeSnapshot(proj.path("assets"));
  project::Project p = proj.Load();
  // The hook runs before the open and once the folder is held: turned
  // before the open, the folder held is looked at where it now leads and
  // refused; turned once it is held, nothing follows the link.
  const auto flipAt = [&](int call) {
    // The number of the call to act on is copied in, because the hook runs after flipAt has
    // returned and its parameter is gone; calls lives inside the hook and counts from 0 for each
    // new one. The new link is made under another name and renamed over bl, so there is no moment
    // at which bl is missing.
    base::SetHeldFolderHookForTest([&, call, calls = 0](const std::string& dir) mutable {
      EXPECT_EQ(dir, proj.path("bl"));
      if (++calls != call) return;
      ASSERT_EQ(::symlink("assets", proj.path("bl.new").c_str()), 0);
      ASSERT_EQ(::rename(proj.path("bl.new").c_str(), proj.path("bl").c_str()), 0);
    });
  };
  flipAt(1);
  auto refused = holdBuildDir(p);
  // Taken out before the first assertion, so that an early return cannot leave the hook, with its
  // references to this test's locals, in place for the next one.
  base::SetHeldFolderHookForTest(nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "open build directory: refusing to write in " + proj.path("bl") +
                                        ": it now leads to " + proj.path("assets") +
                                        ", inside the assets tree (paths.assets \"assets\")");
  // Removes the link itself, not the folder it leads to, and then points bl back at bsafe for the
  // second round.
  std::filesystem::remove(proj.path("bl"));
  ASSERT_EQ(::symlink("bsafe", proj.path("bl").c_str()), 0);

  flipAt(2);
  auto held = holdBuildDir(p);
  base::SetHeldFolderHookForTest(nullptr);
  ASSERT_TRUE(held) << held.error().text();

  // From here on bl leads to assets, and the paths passed in still go through bl. Each of these
  // calls must reach its file through the held directory instead, which is still bsafe.
  ASSERT_TRUE(removeLeftoverTemporary(*held, p.HAKArchivePath("core")));
  ASSERT_TRUE(writeHAKArchive(*held, p.HAKArchivePath("core"), {erf::Resource{.Name = "a", .Type = 3, .Data = erf::Bytes("abc")}}));
  ASSERT_TRUE(cleanupStaleGeneratedHAKs(p, *held, previous, {"core"}, nullptr));
  ASSERT_TRUE(writeManifestFile(*held, p.HAKManifestPath(), "{}\n"));
  ASSERT_TRUE(writeAutogenManifestOutputs(*held, nullptr, {{"id", "auto.json", proj.path("bl/auto.json"), "{}\n"}}));

  EXPECT_EQ(testkit::treeChanges(assetsBefore, testkit::treeSnapshot(proj.path("assets"))), "");
  // The result of all five calls together: the leftover temporary and old-v2.hak are gone,
  // core-v2.hak and auto.json are new, and haks.json has been replaced.
  EXPECT_EQ(testkit::Names(proj.path("bsafe")),
            (std::vector<std::string>{"auto.json", "core-v2.hak", "haks.json"}));
  EXPECT_EQ(Slurp(proj.path("bsafe/haks.json")), "{}\n");
}

// Without a manifest, archive names are recognised through the name
// template: a group's archive alone or numbered, nothing else.
TEST(CleanupWithoutManifestTest, RecognisesTemplateNames) {
  ScratchProject proj(testing::ProjectYAML("[{name: core, priority: 1, max_bytes: 0, split: false, include: [\"**\"]}]",
                                           "outputs:\n  hak_archive: \"{hak.name}-v2.hak\"\n"));
  // A number needs an underscore and at least two digits: core_03 and core_1234 match, core_3 and
  // core_ab do not. The whole file name has to fit, so a missing "-v2" or an extra letter in front
  // keeps a file from being removed.
  const std::vector<std::pair<std::string, bool>> files = {
      {"core-v2.hak", true},  {"core_03-v2.hak", true}, {"core_1234-v2.hak", true}, {"core_3-v2.hak", false},
      {"core_03.hak", false}, {"core.hak", false},      {"core_ab-v2.hak", false},  {"xcore-v2.hak", false},
      {"demo-v2.hak", true},  // the legacy module-named archive
  };
  for (const auto& [f, gone] : files) proj.Write("build/" + f, kHAK);
  std::vector<std::string> told;
  ASSERT_TRUE(cleanupGeneratedHAKs(proj.Load(), build(proj.Load()), [&](std::string_view p, std::string_view) { told.emplace_back(p); }));
  for (const auto& [f, gone] : files) EXPECT_EQ(std::filesystem::exists(proj.path("build/" + f)), !gone) << f;
  EXPECT_EQ(told, (std::vector<std::string>{proj.path("build/core-v2.hak"), proj.path("build/core_03-v2.hak"),
                                            proj.path("build/core_1234-v2.hak"), proj.path("build/demo-v2.hak")}));
}

TEST(ManifestPathsTest, WithoutManifestListsBuildDirArchivesButTopPackage) {
  ScratchProject proj(testing::ProjectYAML(""));
  project::Project p = proj.Load();
  // With no manifest and no archives the answer is an empty list, not an error.
  auto none = manifestHAKPaths(p);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());

  // Only a.hak and b.hak should come back: notes.txt has another ending and c.hak lies in a
  // subfolder, which is not searched. b is written before a to show that the list is sorted.
  for (auto f : {"build/b.hak", "build/a.hak", "build/notes.txt", "build/sub/c.hak"}) proj.Write(f, "x");
  // The top package also lies in the build directory, and its name is taken from the project, so
  // it has to be left out by name.
  proj.Write("build/" + p.TopDataPackageHAKName(), "x");
  auto paths = manifestHAKPaths(p);
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths, (std::vector<std::string>{proj.path("build/a.hak"), proj.path("build/b.hak")}));
}

}  // namespace
}  // namespace kilncraft::pipeline
