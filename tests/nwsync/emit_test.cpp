// Emit and assemble into a local tree and onto loopback fake storage.
#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "base/endian.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "buildinfo/buildinfo.hpp"
#include "kit/fake_http.hpp"
#include "kit/kit.hpp"
#include "nwsync/helpers.hpp"
#include "nwsync/nwsync.hpp"

namespace kilncraft::nwsync {
namespace {

using testing::Artifact;
using testing::MakeArchive;
using testing::Res;
using testing::WriteArtifact;
using testkit::TempDir;

std::string Hex(const std::array<uint8_t, 20>& d) { return base::HexLower(std::span<const uint8_t>(d)); }

struct Repo {
  TempDir dir;
  std::string root = dir("repo");
  base::Result<EmitResult> emit(const Artifact& a, EmitOptions o = {}) {
    if (o.out.empty() && o.sink == nullptr) o.out = root;
    return Emit(a.key, a.path, o);
  }
  std::vector<Entry> index(const Artifact& a) {
    auto m = readManifest(testkit::Slurp(base::path::Join(root, a.sha + ".nsym")));
    EXPECT_TRUE(m) << m.error().text();
    return m ? *m : std::vector<Entry>{};
  }
  std::string sidecar(const Artifact& a) { return testkit::Slurp(base::path::Join(root, a.sha + ".nsym.json")); }
};

TEST(Emit, ArchiveIntoATree) {
  Repo r;
  const std::string tex = testing::Noise(3000);
  const auto a = WriteArtifact(r.dir, "x.hak",
                               MakeArchive({{"Foo", "uti", "first foo"},
                                            {"script", "nss", "void main() {}"},
                                            {"tex", "tga", tex},
                                            {"copy", "tga", tex},
                                            {"foo", "uti", "later foo"},
                                            {"empty", "txt", ""}}));
  auto res = r.emit(a, {.created = created(base::MapEnv({{"SOURCE_DATE_EPOCH", "1700000000"}}))});
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->name, a.sha);
  EXPECT_EQ(res->resources, 4);
  EXPECT_EQ(res->new_blobs, 3);
  EXPECT_EQ(res->index, r.root + "/" + a.sha + ".nsym");
  EXPECT_EQ(res->warnings, (std::vector<std::string>{
                               "entries 0 \"Foo.uti\" and 4 \"foo.uti\" are one resource (names ignore case); "
                               "published entry 4 \"foo.uti\""}));

  const auto entries = r.index(a);
  ASSERT_EQ(entries.size(), 4u);
  std::map<std::string, Entry> by;
  for (const auto& e : entries) by[e.ResRef] = e;
  EXPECT_EQ(by.count("script"), 0u);
  EXPECT_EQ(Hex(by["foo"].SHA1), base::SHA1Hex("later foo"));
  EXPECT_EQ(Hex(by["copy"].SHA1), Hex(by["tex"].SHA1));
  // "copy" sorts first, so it holds the entry record.
  const std::string raw = testkit::Slurp(res->index);
  EXPECT_EQ(base::LoadU32(raw.data() + 8), 3u);
  EXPECT_EQ(base::LoadU32(raw.data() + 12), 1u);
  for (const auto& e : entries) {
    const std::string blob = testkit::Slurp(blobPath(r.root, Hex(e.SHA1)));
    EXPECT_TRUE(blobMatchesName(blob, Hex(e.SHA1))) << e.ResRef;
  }
  EXPECT_TRUE(base::Exists(r.root + "/data/sha1/da/39/da39a3ee5e6b4b0d3255bfef95601890afd80709"));

  const std::string side = r.sidecar(a);
  int64_t on_disk = 0;
  for (const std::string& sha : {base::SHA1Hex("later foo"), base::SHA1Hex(tex), base::SHA1Hex("")}) {
    on_disk += static_cast<int64_t>(testkit::Slurp(blobPath(r.root, sha)).size());
  }
  EXPECT_EQ(side, base::Sprintf("{\n  \"version\": 3,\n  \"sha1\": \"%s\",\n  \"hash_tree_depth\": 2,\n"
                                "  \"module_name\": \"%s\",\n  \"description\": \"\",\n"
                                "  \"includes_module_contents\": false,\n  \"includes_client_contents\": true,\n"
                                "  \"total_files\": 4,\n  \"total_bytes\": %d,\n  \"on_disk_bytes\": %d,\n"
                                "  \"created\": 1700000000,\n  \"created_with\": \"%s\",\n"
                                "  \"emitter_version\": \"2\"\n}\r\n",
                                base::SHA1Hex(raw), a.sha, 9 + 3000 + 3000 + 0, on_disk, buildinfo::String()));

  // Again: nothing new, same index bytes.
  auto again = r.emit(a, {.jobs = 1});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->new_blobs, 0);
  EXPECT_EQ(testkit::Slurp(res->index), raw);
  EXPECT_NE(r.sidecar(a).find("\"on_disk_bytes\": 0,"), std::string::npos);
}

TEST(Emit, DamagedBlobAndVerify) {
  Repo r;
  const auto a = WriteArtifact(r.dir, "x.hak", MakeArchive({{"a", "txt", "alpha"}, {"b", "txt", "beta"}}));
  ASSERT_TRUE(r.emit(a));
  const std::string path = blobPath(r.root, base::SHA1Hex("alpha"));
  ASSERT_TRUE(base::WriteFile(path, "NSYC"));
  EXPECT_EQ(r.emit(a)->new_blobs, 0);
  EXPECT_EQ(r.emit(a, {.verify = true})->new_blobs, 1);
  EXPECT_TRUE(blobMatchesName(testkit::Slurp(path), base::SHA1Hex("alpha")));
  EXPECT_EQ(r.emit(a, {.verify = true})->new_blobs, 0);
  EXPECT_EQ(r.emit(a, {.jobs = 1000000})->resources, 2);
}

TEST(Emit, ClientContentsFlagAndCreated) {
  Repo r;
  const auto mod_only = WriteArtifact(r.dir, "m.hak", MakeArchive({{"a", "uti", "item"}, {"b", "dlg", "talk"}}));
  ASSERT_TRUE(r.emit(mod_only));
  EXPECT_NE(r.sidecar(mod_only).find("\"includes_client_contents\": false"), std::string::npos);
  const auto with_tex = WriteArtifact(r.dir, "t.hak", MakeArchive({{"a", "uti", "item"}, {"t", "tga", "tex"}}));
  ASSERT_TRUE(r.emit(with_tex, {.created = created(base::MapEnv({{"SOURCE_DATE_EPOCH", "soon"}}))}));
  const std::string side = r.sidecar(with_tex);
  EXPECT_NE(side.find("\"includes_client_contents\": true"), std::string::npos);
  EXPECT_EQ(side.find("\"created\": 0,"), std::string::npos);
  EXPECT_GT(created(nullptr), 1700000000);
}

TEST(Emit, LooseFiles) {
  Repo r;
  for (const std::string content : {"", "a", "ab"}) {
    SCOPED_TRACE(content.size());
    const auto tlk = WriteArtifact(r.dir, "dkh" + std::to_string(content.size()) + ".tlk", content, "tlk");
    auto res = r.emit(tlk, {.name = "dkh"});
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_EQ(res->resources, 1);
    const auto entries = r.index(tlk);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].ResRef, "dkh");
    EXPECT_EQ(entries[0].ResType, 2018);
    EXPECT_EQ(entries[0].Size, content.size());
  }
  const auto tlk = WriteArtifact(r.dir, "x.tlk", "talk", "tlk");
  EXPECT_EQ(r.emit(tlk).error().text(), "resref \"" + tlk.sha + "\" exceeds 16 characters");
  auto unsafe = r.emit(tlk, {.name = "../dkh"});
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().text(), tlk.path + ": resource \"../dkh\": unsafe resource name");
  const auto odd = WriteArtifact(r.dir, "x.qqq", "data", "misc");
  EXPECT_EQ(r.emit(odd).error().text(), r.dir("x.qqq") + ": unknown resource type \".qqq\"");
  // "HAK" at the start is an archive whatever the extension.
  const auto disguised = WriteArtifact(r.dir, "x.tlk", MakeArchive({{"a", "txt", "x"}}), "tlk");
  EXPECT_EQ(r.emit(disguised)->resources, 1);
}

TEST(Emit, Refusals) {
  Repo r;
  EXPECT_EQ(EmitOptions{}.resource_limit, 15728640);  // 15 MiB unless a caller lowers it
  const int64_t limit = 4096;
  const auto mod = WriteArtifact(r.dir, "x.mod", MakeArchive({{"a", "txt", "x"}}, "MOD"), "mod");
  const auto modAsHak = WriteArtifact(r.dir, "y.hak", MakeArchive({{"a", "txt", "x"}}, "MOD"));
  const auto nss = WriteArtifact(r.dir, "n.hak", MakeArchive({{"a", "nss", "x"}, {"b", "ndb", "y"}, {"c", "gic", "z"}}));
  const auto big = WriteArtifact(
      r.dir, "big.hak",
      MakeArchive({{"big", "tga", std::string(limit + 1, 'b')},
                   {"edge", "tga", std::string(limit, 'e')},
                   {"abig", "tga", std::string(limit + 2, 'a')}}));
  std::string unknown_type = MakeArchive({{"odd", "txt", "x"}, {"big", "tga", std::string(limit + 1, 'b')}});
  // The key list's type field of the first resource (offset 160 + 16 + 4).
  unknown_type[160 + 20] = 0x39;
  unknown_type[160 + 21] = 0x05;
  const auto unknown = WriteArtifact(r.dir, "u.hak", unknown_type);
  const auto ok = WriteArtifact(r.dir, "ok.hak", MakeArchive({{"a", "txt", "x"}}));
  // Files named as archives that are none, and a loose file whose derived
  // name no index can hold.
  const auto empty = WriteArtifact(r.dir, "empty.hak", "");
  const auto stub = WriteArtifact(r.dir, "stub.ERF", "ER", "erf");
  const auto text = WriteArtifact(r.dir, "text.hak", "not an archive\n");
  const auto unnamed = WriteArtifact(r.dir, "unnamed.tlk", "talk", "tlk");
  const std::string zero(64, '0');
  struct Case {
    const char* name;
    std::string key, file, error;
  };
  // Names a client cannot store as files of their own, each beside a good
  // resource: the name as quoted, and why.
  const std::pair<std::string, std::string> bad_names[] = {
      {"../../../pwn", "\"../../../pwn\": unsafe resource name"},
      {"a/b", "\"a/b\": unsafe resource name"},
      {"", "\"\": empty resource name"},
      {std::string("a\0b", 3), "\"a\\x00b\": unsafe resource name"},
      {"caf\xE9", "\"caf\\xe9\": resource name is not UTF-8"},
  };
  std::vector<Case> cases;
  for (const auto& [bad, why] : bad_names) {
    const auto a = WriteArtifact(r.dir, "bad" + std::to_string(cases.size()) + ".hak",
                                 MakeArchive({{"good", "txt", "x"}, {bad, "tga", "evil"}}));
    cases.push_back({"unsafe name", a.key, a.path, a.path + ": resource " + why});
  }
  cases.insert(cases.end(), {
      {"module", mod.key, mod.path, mod.path + ": a module is never emitted; a manifest is haks plus the TLK"},
      {"module by magic", modAsHak.key, modAsHak.path,
       modAsHak.path + ": a module is never emitted; a manifest is haks plus the TLK"},
      {"empty archive", empty.key, empty.path, empty.path + ": not an ERF archive: the file is empty"},
      {"short archive", stub.key, stub.path, stub.path + ": not an ERF archive: the file holds 2 bytes"},
      {"text archive", text.key, text.path,
       text.path + ": not an ERF archive: it begins with \"not\", not \"ERF\" or \"HAK\""},
      {"loose without a name", unnamed.key, unnamed.path,
       "resref \"" + unnamed.sha + "\" exceeds 16 characters"},
      {"nothing", nss.key, nss.path, nss.path + ": nothing to index (no publishable resources)"},
      {"too big", big.key, big.path,
       "resources exceed the file size limit:\n  abig: 4098 bytes > 4096\n  big: 4097 bytes > 4096"},
      {"unknown type", unknown.key, unknown.path, "resref odd is not resolvable (unknown restype 1337)"},
      {"wrong digest", "hak/" + zero + ".hak", ok.path,
       "artifact key \"hak/" + zero + ".hak\" names digest " + zero + " but the file hashes to " + ok.sha},
      {"no sha256", "hak/x.hak", ok.path, "artifact key \"hak/x.hak\" does not name a sha256"},
      {"no file", ok.key, r.dir("none.hak"), "read artifact: open " + r.dir("none.hak") + ": no such file or directory"},
      {"unsafe key", "hak/../" + ok.sha + ".hak", ok.path,
       "artifact key \"hak/../" + ok.sha + ".hak\" is not a safe storage key"},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (": " + c.file));
    auto res = Emit(c.key, c.file, {.out = r.root, .resource_limit = limit});
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().text(), c.error);
  }
  // Nothing was stored by any refusal, and nothing made for the blobs
  // written ahead of the key check is left: not even the tree's root.
  EXPECT_FALSE(base::Exists(r.root));

  // Names at the edge of the rule are published; one past it in a type that
  // is never published refuses nothing.
  const auto edge = WriteArtifact(
      r.dir, "edge.hak",
      MakeArchive({{"...", "txt", "x"}, {"a b", "txt", "y"}, {"caf\xC3\xA9", "txt", "z"}, {"../x", "nss", "s"}}));
  auto res = Emit(edge.key, edge.path, {.out = r.root});
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->resources, 3);
}

// The relative paths of every file below `root`, in walk order.
std::vector<std::string> TreeFiles(const std::string& root) {
  std::vector<std::string> out;
  (void)base::Walk(root, [&](const std::string& p, const base::DirEntry* e, const base::Error*) -> base::Status {
    if (e != nullptr && !e->is_dir()) out.push_back(p.substr(root.size()));
    return {};
  });
  return out;
}

TEST(Emit, BlobsWrittenAheadOfTheKeyCheck) {
  Repo r;
  const std::string shared = testing::Noise(5000, 7);
  const auto a = WriteArtifact(r.dir, "a.hak", MakeArchive({{"one", "txt", "one"}, {"shared", "tga", shared}}));
  const auto b = WriteArtifact(
      r.dir, "b.hak", MakeArchive({{"two", "txt", "two"}, {"shared", "tga", shared}, {"three", "txt", "three"}}));

  // Into an empty tree, and then into one that holds a blob of the next
  // artifact already: the new blobs only, each whole under its name.
  ASSERT_EQ(r.emit(a)->new_blobs, 2);
  const auto before = TreeFiles(r.root);
  // A wrong key over the occupied tree changes nothing in it.
  auto bad = Emit("hak/" + std::string(64, '0') + ".hak", b.path, {.out = r.root});
  ASSERT_FALSE(bad);
  EXPECT_EQ(TreeFiles(r.root), before);
  auto res = r.emit(b, {.jobs = 3});
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->new_blobs, 2);
  for (const std::string& content : {std::string("one"), std::string("two"), std::string("three"), shared}) {
    const std::string sha = base::SHA1Hex(content);
    EXPECT_TRUE(blobMatchesName(testkit::Slurp(blobPath(r.root, sha)), sha));
  }
  // No file but the blobs and the indexes: nothing staged is left behind.
  auto files = TreeFiles(r.root);
  EXPECT_EQ(files.size(), 4u + 4u);
  for (const auto& f : files) EXPECT_TRUE(f.rfind("/data/sha1/", 0) == 0 || f.find(".nsym") != std::string::npos) << f;
  auto dirs = base::ReadDirSorted(r.root);
  ASSERT_TRUE(dirs);
  EXPECT_EQ(dirs->size(), 5u);  // data and two indexes with their sidecars
}

// A sink whose every store fails after the first.
class FlakySink : public Sink {
 public:
  explicit FlakySink(std::unique_ptr<Sink> inner) : inner_(std::move(inner)) {}
  std::string describe(const std::string& key) const override { return inner_->describe(key); }
  base::Result<std::pair<std::string, std::string>> getIndex(const std::string& key) override {
    return inner_->getIndex(key);
  }
  base::Result<int64_t> putBlob(const std::string& sha1, int64_t size, bool verify,
                                const BlobProducer& producer) override {
    if (stored_++ > 0) return base::Fail("disk full");
    return inner_->putBlob(sha1, size, verify, producer);
  }
  base::Status putIndex(const std::string& key, std::string_view index, std::string_view sidecar) override {
    return inner_->putIndex(key, index, sidecar);
  }

 private:
  std::unique_ptr<Sink> inner_;
  std::atomic<int> stored_{0};
};

TEST(Emit, FailedStoreWritesNoIndex) {
  Repo r;
  const auto a = WriteArtifact(r.dir, "x.hak", MakeArchive({{"a", "txt", "1"}, {"b", "txt", "2"}, {"c", "txt", "3"}}));
  FlakySink sink(newDirSink(r.root));
  auto res = r.emit(a, {.sink = &sink});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "disk full");
  EXPECT_FALSE(base::Exists(r.root + "/" + a.sha + ".nsym"));
  EXPECT_FALSE(base::Exists(r.root + "/" + a.sha + ".nsym.json"));
}

TEST(Emit, OntoTheStorageZone) {
  testkit::FakeHttpServer storage;
  Repo r;
  const auto a = WriteArtifact(r.dir, "x.hak", MakeArchive({{"a", "txt", "alpha"}, {"b", "txt", "beta"}}));
  auto sink = newZoneSink(base::MapEnv({{"BUNNY_STORAGE_HOST", storage.url()},
                                        {"NWSYNC_STORAGE_ZONE", "nw"},
                                        {"NWSYNC_STORAGE_PASSWORD", "pw"}}));
  ASSERT_TRUE(sink);
  auto res = Emit(a.key, a.path, {.sink = sink->get()});
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->index, "nw/hak/" + a.sha + ".nsym");
  EXPECT_EQ(res->new_blobs, 2);
  std::vector<std::string> puts;
  for (const auto& q : storage.Requests()) {
    if (q.method == "PUT") puts.push_back(q.path);
  }
  ASSERT_EQ(puts.size(), 4u);
  EXPECT_EQ(puts[2], "/nw/hak/" + a.sha + ".nsym.json");
  EXPECT_EQ(puts[3], "/nw/hak/" + a.sha + ".nsym");
  EXPECT_TRUE(storage.File("/nw/" + blobKey(base::SHA1Hex("alpha"))));
}

TEST(Assemble, MergesIndexes) {
  Repo r;
  const auto one = WriteArtifact(r.dir, "one.hak", MakeArchive({{"foo", "uti", "from one"}, {"dkh", "tlk", "hak tlk"}}));
  const auto two = WriteArtifact(r.dir, "two.hak", MakeArchive({{"foo", "uti", "from two"}, {"bar", "uti", "from one"}}));
  const auto tlk = WriteArtifact(r.dir, "dkh.tlk", "talk table", "tlk");
  const auto tlk2 = WriteArtifact(r.dir, "own.tlk", "own table", "tlk");
  int64_t on_disk = 0;
  for (const auto& a : {one, two}) ASSERT_TRUE(r.emit(a));
  ASSERT_TRUE(r.emit(tlk, {.name = "dkh"}));
  ASSERT_TRUE(r.emit(tlk2, {.name = "own"}));
  for (const auto& a : {one, two, tlk}) {
    Sidecar s;
    ASSERT_TRUE(parseSidecar("x", r.sidecar(a), s));
    on_disk += s.on_disk_bytes;
  }
  auto res = Assemble({one.key, two.key}, {.tlk_key = tlk.key, .out = r.root, .group_id = 1, .module_name = "Dusk"});
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->resources, 3);
  EXPECT_EQ(res->location, r.root + "/manifests/" + res->sha1);
  const std::string manifest = testkit::Slurp(res->location);
  EXPECT_EQ(base::SHA1Hex(manifest), res->sha1);
  std::map<std::string, std::string> by;
  const auto merged = readManifest(manifest);
  ASSERT_TRUE(merged);
  for (const auto& e : *merged) by[e.ResRef] = Hex(e.SHA1);
  EXPECT_EQ(by["foo"], base::SHA1Hex("from one"));
  EXPECT_EQ(by["dkh"], base::SHA1Hex("hak tlk"));  // the TLK hides nothing
  EXPECT_EQ(by["bar"], base::SHA1Hex("from one"));
  EXPECT_EQ(base::LoadU32(manifest.data() + 12), 1u);  // bar maps to foo's content
  const std::string side = testkit::Slurp(res->location + ".json");
  EXPECT_NE(side.find(base::Sprintf("\"on_disk_bytes\": %d,", on_disk)), std::string::npos);
  EXPECT_NE(side.find("\"module_name\": \"Dusk\""), std::string::npos);
  EXPECT_EQ(side.substr(side.size() - 17), "\"group_id\": 1\n}\r\n");
  // Same inputs, same manifest.
  EXPECT_EQ(Assemble({one.key, two.key}, {.tlk_key = tlk.key, .out = r.root})->sha1, res->sha1);
  // A TLK with a resource of its own is added.
  EXPECT_EQ(Assemble({one.key}, {.tlk_key = tlk2.key, .out = r.root})->resources, 3);

  const std::string zero(64, '0');
  ASSERT_TRUE(base::WriteFile(r.root + "/" + two.sha + ".nsym.json",
                              "{\"emitter_version\": \"1\", \"on_disk_bytes\": 5}"));
  struct Case {
    std::vector<std::string> keys;
    std::string tlk, error;
  };
  const Case cases[] = {
      {{}, tlk.key, "assemble: no artifact keys given"},
      {{one.key, "hak/" + zero + ".hak"}, "",
       "assemble: no index for hak/" + zero + ".hak: read index: open " + r.root + "/" + zero +
           ".nsym: no such file or directory"},
      {{one.key, two.key}, "",
       "assemble: emitter version mismatch: " + two.key + " was emitted by emitter \"1\", this is emitter \"2\""},
      {{"hak/../" + zero + ".hak"}, "", "artifact key \"hak/../" + zero + ".hak\" is not a safe storage key"},
      {{one.key}, "tlk/../x.tlk", "artifact key \"tlk/../x.tlk\" is not a safe storage key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto got = Assemble(c.keys, {.tlk_key = c.tlk, .out = r.root});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
  }
  ASSERT_TRUE(base::WriteFile(r.root + "/" + one.sha + ".nsym", "NSYM"));
  EXPECT_EQ(Assemble({one.key}, {.out = r.root}).error().text(),
            r.root + "/" + one.sha + ".nsym: truncated manifest header: EOF");
}

TEST(Emit, OneWarningPerResourceNamedBySeveralEntries) {
  // Three spellings of one name, and one name stored twice: one warning
  // each, in the resources' order; the last entry's bytes are published.
  Repo r;
  const auto a = WriteArtifact(r.dir, "x.hak",
                               MakeArchive({{"tex", "tga", "1"},
                                            {"Door", "utd", "2"},
                                            {"TEX", "tga", "3"},
                                            {"door", "utd", "4"},
                                            {"Tex", "tga", "5"},
                                            {"tex", "txt", "other type"}}));
  auto res = r.emit(a);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->resources, 3);
  EXPECT_EQ(res->warnings,
            (std::vector<std::string>{
                "entries 0 \"tex.tga\", 2 \"TEX.tga\" and 4 \"Tex.tga\" are one resource (names ignore case); "
                "published entry 4 \"Tex.tga\"",
                "entries 1 \"Door.utd\" and 3 \"door.utd\" are one resource (names ignore case); published entry "
                "3 \"door.utd\""}));
  std::map<std::string, std::string> sha;
  for (const auto& e : r.index(a)) sha[e.ResRef] = Hex(e.SHA1);
  EXPECT_EQ(sha["tex"], base::SHA1Hex("5"));
  EXPECT_EQ(sha["door"], base::SHA1Hex("4"));
}

}  // namespace
}  // namespace kilncraft::nwsync
