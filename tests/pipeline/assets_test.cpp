/*
 * Checks how asset files become HAK resources, from parsing LFS pointers to giving each collected
 * file a content id, a size and a creation time. Most cases write files into a scratch project or
 * temporary directory, run the collector or one of its helpers, and compare results or exact error
 * texts. Creation times come from git history through a cache file inside .git that is tied to
 * HEAD, so the order of commits, cache writes and PATH changes within a test matters. Runs that
 * find no usable git fall back to modification times and the default object store.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "base/digest.hpp"
#include "base/env.hpp"
#include "base/fileio.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "pipeline/assets.hpp"
#include "pipeline_test_util.hpp"

namespace kilncraft::pipeline {
namespace {

using testing::EnvGuard;
using testing::Git;
using testkit::GitCounter;
using testing::ScratchProject;
using testing::SetMtime;
using testing::Slurp;
using testing::TempDir;

const std::string kOID = "4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393";
const std::string kVersion = "version https://git-lfs.github.com/spec/v1\n";

// The size is passed as text so that malformed ones such as "12a" can be written too.
std::string pointerText(const std::string& oid, const std::string& size) {
  return kVersion + "oid sha256:" + oid + "\nsize " + size + "\n";
}

// Rounds down rather than towards zero, so times before 1970 land on the right second as well.
int64_t secondsOf(Time t) { return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count(); }

// Separates three outcomes: a pointer, an ordinary file, and an error for a file that opens like a
// pointer but is not a valid one. Length is the exception: the "too large" case is padded to 1025
// bytes and counts as an ordinary file although its beginning is a good pointer. The pointer
// column is not looked at when an error is expected.
TEST(LFSPointerTest, Table) {
  TempDir dir;
  struct Case {
    std::string label, content;
    bool pointer;
    std::string error;   // prefix of the error, empty for none
    std::string reason;  // what follows "<file>: " in an invalid pointer's error
  } cases[] = {
      {"plain", pointerText(kOID, "12"), true, "", ""},
      {"crlf", "version https://git-lfs.github.com/spec/v1\r\noid sha256:" + kOID + "\r\nsize 12\r\n", true, "", ""},
      {"blanks around values", kVersion + "  oid sha256:  " + kOID + "  \n size 12 \n", true, "", ""},
      {"largest size", pointerText(kOID, "4294967295"), true, "", ""},
      {"no version line", "oid sha256:" + kOID + "\nsize 12\n", false, "", ""},
      {"too large", pointerText(kOID, "12") + std::string(1025 - pointerText(kOID, "12").size(), 'x'), false, "", ""},
      {"bad size", pointerText(kOID, "12a"), false, "parse LFS pointer size in ", ""},
      {"short oid", pointerText("abc", "12"), false, "invalid LFS object id in ", ""},
      {"upper-case oid", pointerText(std::string(64, 'A'), "12"), false, "invalid LFS object id in ", ""},
      {"escaping oid", pointerText("../../../../etc/passwd" + std::string(42, 'a'), "12"), false,
       "invalid LFS object id in ", ""},
      // A file that opens like a pointer must be a whole one.
      {"version line only", kVersion, false, "invalid LFS pointer in ", "missing oid"},
      {"no oid", kVersion + "size 12\n", false, "invalid LFS pointer in ", "missing oid"},
      {"other hash", kVersion + "oid sha1:" + std::string(40, 'a') + "\nsize 12\n", false, "invalid LFS pointer in ",
       "missing oid"},
      {"no size", kVersion + "oid sha256:" + kOID + "\n", false, "invalid LFS pointer in ", "missing size"},
      {"size zero", pointerText(kOID, "0"), false, "invalid LFS pointer in ", "size 0 is not positive"},
      {"negative size", pointerText(kOID, "-5"), false, "invalid LFS pointer in ", "size -5 is not positive"},
      {"4 GiB", pointerText(kOID, "4294967296"), false, "invalid LFS pointer in ",
       "size 4294967296 exceeds the 4 GiB resource size limit"},
      {"int64 max", pointerText(kOID, "9223372036854775807"), false, "invalid LFS pointer in ",
       "size 9223372036854775807 exceeds the 4 GiB resource size limit"},
  };
  for (const auto& c : cases) {
    const std::string file = dir.Write("p.tga", c.content);
    auto p = parseLFSPointerFile(nullptr, file, "/store");
    if (!c.error.empty()) {
      ASSERT_FALSE(p) << c.label;
      // The path must follow the prefix directly, so the message is known to name the file at
      // fault.
      EXPECT_TRUE(p.error().text().starts_with(c.error + file)) << c.label << ": " << p.error().text();
      if (!c.reason.empty()) {
        EXPECT_EQ(p.error().text(), c.error + file + ": " + c.reason) << c.label;
      }
      continue;
    }
    // A file that is no pointer is not an error; it parses successfully with IsPointer false.
    ASSERT_TRUE(p) << c.label << ": " << p.error().text();
    EXPECT_EQ(p->IsPointer, c.pointer) << c.label;
    EXPECT_FALSE(p->IsLink) << c.label;
    if (c.pointer) {
      EXPECT_EQ(p->Info.OID, kOID) << c.label;
      // The limit case is 4294967295, one byte below 4 GiB; the other accepted pointers all say
      // 12.
      EXPECT_EQ(p->Info.Size, c.label == "largest size" ? 4294967295 : 12) << c.label;
      // The store spreads objects over two directory levels taken from the id's first four digits:
      // 4d7a... lies in 4d/7a under its full name.
      EXPECT_EQ(p->Info.ObjectPath, "/store/4d/7a/" + kOID) << c.label;
    }
  }
  // The table checks only the start of a size error, so the parser's own reason is pinned here.
  auto bad = parseLFSPointerFile(nullptr, dir.Write("b.tga", pointerText(kOID, "x")), "/store");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "parse LFS pointer size in " + dir("b.tga") +
                                    ": parse integer \"x\": invalid syntax");

  // A link to a pointer is not read as one.
  const std::string target = dir.Write("real.tga", pointerText(kOID, "12"));
  // The target is a valid pointer, so IsPointer can be false below only because the path is a
  // link.
  std::filesystem::create_symlink(target, dir("link.tga"));
  auto link = parseLFSPointerFile(nullptr, dir("link.tga"), "/store");
  ASSERT_TRUE(link);
  EXPECT_FALSE(link->IsPointer);
  EXPECT_TRUE(link->IsLink);
}

// The last argument of lfsPathResource decides whether the object must be on disk. With false the
// resource is planned from the id and size alone and has no source path; with true a missing
// object is an error.
TEST(LFSResourceTest, HydrateStreamsTheCheckedObject) {
  TempDir dir;
  auto planned = lfsPathResource("a/Big.TGA", kOID, 12, "", false);
  ASSERT_TRUE(planned);
  // The directory and extension are dropped and the rest is lower-cased: "a/Big.TGA" becomes
  // "big", and the upper-case extension still maps to type 3.
  EXPECT_EQ(planned->Name, "big");
  EXPECT_EQ(planned->Type, 3);
  EXPECT_EQ(planned->Size, 12);
  EXPECT_TRUE(planned->SourcePath.empty());

  auto noPath = lfsPathResource("a/big.tga", kOID, 12, "", true);
  ASSERT_FALSE(noPath);
  EXPECT_EQ(noPath.error().text(), "missing downloaded LFS object for a/big.tga");
  // A path that leads nowhere gives the same message as an empty one, followed by the failed stat.
  auto absent = lfsPathResource("a/big.tga", kOID, 12, dir("obj"), true);
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().text().starts_with("missing downloaded LFS object for a/big.tga: stat ")) << absent.error().text();

  // Twelve bytes with the newline, matching the size passed in.
  dir.Write("obj", "hello world\n");
  auto ok = lfsPathResource("a/big.tga", kOID, 12, dir("obj"), true);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->SourcePath, dir("obj"));
  // The object id travels with the resource as the digest its content is expected to have.
  EXPECT_EQ(ok->ExpectedSHA256, kOID);

  // The extension is checked even when no object is needed.
  auto ext = lfsPathResource("a/big.xyz", kOID, 12, "", false);
  ASSERT_FALSE(ext);
  EXPECT_EQ(ext.error().text(), "unsupported HAK resource extension \".xyz\"");
}

class CollectTest : public ::testing::Test {
 protected:
  // .xyz is listed so that such a file is collected at all; only then can the lack of a resource
  // type for it be tested.
  ScratchProject proj{testing::ProjectYAML("", "inventory:\n  asset_extensions: [.tga, .mdl, .xyz]\n")};
};

// This project has no git repository, so creation times come from the files themselves.
TEST_F(CollectTest, ResourcesContentIDsAndTimesOutsideGit) {
  const std::string a = proj.Write("assets/Tex/ABC.TGA", "abc-bytes");
  const std::string b = proj.Write("assets/m/model.mdl", "model");
  proj.Write("assets/p/ptr.tga", pointerText(kOID, "4000"));
  // A fixed modification time makes the CreatedAt check below exact.
  SetMtime(a, 1600000000);
  project::Project p = proj.Load();
  const std::string gen = proj.Write("gen/out/Classes.2da", "2DA V2.0\n");
  // The map adds generated files: the key is the path the asset is known by, the value the file to
  // read. Here it brings three collected files to four.
  auto assets = collectAssetResources(p, false, std::nullopt, {{"topdata/classes.2da", gen}});
  ASSERT_TRUE(assets) << assets.error().text();
  ASSERT_EQ(assets->size(), 4u);
  // Sorted by resref, then type.
  EXPECT_EQ((*assets)[0].Rel, "Tex/ABC.TGA");
  EXPECT_EQ((*assets)[0].Resource.Name, "abc");
  EXPECT_EQ((*assets)[0].Resource.SourcePath, a);
  EXPECT_EQ((*assets)[0].Resource.Size, 9);
  // The asset's Size is the resource's plus 192: 9 becomes 201 here, and the pointer's 4000
  // becomes 4192 below.
  EXPECT_EQ((*assets)[0].Size, 9 + 192);
  EXPECT_EQ((*assets)[0].ContentID, "file:" + base::SHA256Hex("abc-bytes"));
  EXPECT_EQ(secondsOf((*assets)[0].CreatedAt), 1600000000);
  EXPECT_EQ((*assets)[1].Rel, "topdata/classes.2da");
  EXPECT_EQ((*assets)[1].Resource.Name, "classes");
  EXPECT_EQ((*assets)[1].Resource.Type, 2017);
  EXPECT_EQ((*assets)[2].Resource.SourcePath, b);
  EXPECT_EQ((*assets)[3].Rel, "p/ptr.tga");
  // A pointer is identified by the object id it holds and sized by the number it states, not by
  // the small text file in the tree.
  EXPECT_EQ((*assets)[3].ContentID, "lfs:" + kOID);
  EXPECT_EQ((*assets)[3].Resource.Size, 4000);
  EXPECT_EQ((*assets)[3].Size, 4192);
  EXPECT_TRUE((*assets)[3].Resource.SourcePath.empty());

  // The filter applies to generated files too. Their keys may use backslashes, which are turned
  // into slashes before matching, so both names are found.
  auto filtered = collectAssetResources(p, false, std::set<std::string>{"m/model.mdl", "topdata/classes.2da"},
                                        {{"topdata\\classes.2da", gen}});
  ASSERT_TRUE(filtered);
  ASSERT_EQ(filtered->size(), 2u);
  EXPECT_EQ((*filtered)[0].Resource.Name, "classes");
  EXPECT_EQ((*filtered)[1].Rel, "m/model.mdl");
  // An empty set means no filter, not an empty result: all three files in the tree come back.
  EXPECT_EQ(collectAssetResources(p, false, std::set<std::string>{}, {})->size(), 3u);
}

TEST_F(CollectTest, CollectionFailures) {
  proj.Write("assets/a.xyz", "x");
  // The project accepts .xyz as an asset, but there is no resource type for it, and that stops the
  // whole collection.
  auto ext = collectAssetResources(proj.Load(), false, std::nullopt, {});
  ASSERT_FALSE(ext);
  EXPECT_EQ(ext.error().text(), "unsupported HAK resource extension \".xyz\"");

  // A malformed pointer stops collection (plan-only runs included).
  std::filesystem::remove(proj.path("assets/a.xyz"));
  proj.Write("assets/bad.tga", pointerText("nothex", "5"));
  auto bad = collectAssetResources(proj.Load(), false, std::nullopt, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid LFS object id in " + proj.path("assets/bad.tga") + ": \"nothex\"");
}

// Collection can leave the digests of large files to the archive writer;
// the ones it leaves out are taken on request, with collection's errors.
TEST_F(CollectTest, LargeFilesHashedLaterOnRequest) {
  std::string big(100 << 10, '\0');
  // i * 7 alone repeats every 256 bytes. Adding i >> 9 shifts the pattern every 512, and over 100
  // KiB the shift stays below 200, so no two blocks are alike and a lost or swapped one changes
  // the digest.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 9));
  proj.Write("assets/big.tga", big);
  // Exactly 64 KiB is still hashed during collection, as the loop below shows; the 100 KiB file is
  // not.
  proj.Write("assets/edge.tga", std::string(64 << 10, 'e'));
  proj.Write("assets/small.tga", "small");
  proj.Write("assets/ptr.tga", pointerText(kOID, "4000"));
  const project::Project p = proj.Load();
  auto all = collectAssetResources(p, false, std::nullopt, {});
  // The last argument asks for digests of large files to be left out; the first run takes them all
  // and serves as the reference.
  auto deferred = collectAssetResources(p, false, std::nullopt, {}, true);
  ASSERT_TRUE(all && deferred);
  ASSERT_EQ(deferred->size(), 4u);
  EXPECT_EQ((*deferred)[0].Rel, "big.tga");
  // An empty ContentID marks an asset whose digest is still to be taken.
  EXPECT_EQ((*deferred)[0].ContentID, "");
  EXPECT_EQ((*deferred)[0].Resource.Size, 100 << 10);
  std::vector<assetResource*> pending;
  for (size_t i = 0; i < deferred->size(); ++i) {
    // These pointers reach into the vector, so it must not grow or be reordered while pending is
    // in use.
    pending.push_back(&(*deferred)[i]);
    if (i > 0) {
      EXPECT_EQ((*deferred)[i].ContentID, (*all)[i].ContentID) << (*all)[i].Rel;
    }
  }
  // The list also holds assets that already have an id; the comparison below shows that those come
  // through unchanged.
  ASSERT_TRUE(resolveContentIDs(pending));
  EXPECT_EQ((*deferred)[0].ContentID, "file:" + base::SHA256Hex(big));
  for (size_t i = 0; i < deferred->size(); ++i) {
    EXPECT_EQ((*deferred)[i].ContentID, (*all)[i].ContentID);
    EXPECT_EQ((*deferred)[i].Size, (*all)[i].Size);
    EXPECT_EQ((*deferred)[i].CreatedAt, (*all)[i].CreatedAt);
  }

  auto again = collectAssetResources(p, false, std::nullopt, {}, true);
  ASSERT_TRUE(again);
  // The file disappears between collection and hashing, so the failure can surface only when the
  // digest is taken.
  std::filesystem::remove(proj.path("assets/big.tga"));
  auto gone = resolveContentIDs({&(*again)[0], &(*again)[1]});
  ASSERT_FALSE(gone);
  const std::string path = proj.path("assets/big.tga");
  EXPECT_EQ(gone.error().text(), "read " + path + ": open " + path + ": no such file or directory");
}

// A link in the asset tree may lead anywhere inside the project, never out
// of it: a contributor's tree must not get other files packed.
TEST_F(CollectTest, LinksMustStayInsideTheProject) {
  TempDir outside;
  const std::string secret = outside.Write("secret.tga", "not for the archive");
  proj.Write("assets/t/real.tga", "real");
  proj.Write("shared/s.tga", "shared");
  std::filesystem::create_symlink("real.tga", proj.path("assets/t/alias.tga"));
  // Relative to assets/t, this leaves the asset tree but stays in the project, which is allowed.
  std::filesystem::create_symlink("../../shared/s.tga", proj.path("assets/t/up.tga"));
  auto ok = collectAssetResources(proj.Load(), false, std::nullopt, {});
  ASSERT_TRUE(ok) << ok.error().text();
  ASSERT_EQ(ok->size(), 3u);
  // Links are followed: the alias has its own path but the content id of the file it leads to.
  EXPECT_EQ((*ok)[0].ContentID, "file:" + base::SHA256Hex("real"));
  EXPECT_EQ((*ok)[0].Rel, "t/alias.tga");
  EXPECT_EQ((*ok)[2].ContentID, "file:" + base::SHA256Hex("shared"));

  // The error names the fully resolved target, and the temporary directory may itself be reached
  // through links.
  const std::string real = base::RealPath(secret).value();
  std::filesystem::create_symlink(secret, proj.path("shared/out.tga"));  // outside the asset tree
  const std::string link = proj.path("assets/u/link.tga");
  std::filesystem::create_directories(proj.path("assets/u"));
  // The first target leaves the project directly, the second by way of another link inside it;
  // what counts is where the chain ends.
  for (const std::string& target : {secret, std::string("../../shared/out.tga")}) {
    // A link cannot be created over an existing one. On the first pass there is nothing to remove,
    // which is not an error.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(target, link);
    project::Project p = proj.Load();
    auto bad = collectAssetResources(p, false, std::nullopt, {});
    ASSERT_FALSE(bad) << target;
    EXPECT_EQ(bad.error().text(), link + ": link points outside the project (" + real + ")") << target;
    // An asset left out by the source manifest's filter is not looked at.
    auto filtered = collectAssetResources(p, false, std::set<std::string>{"t/real.tga"}, {});
    ASSERT_TRUE(filtered) << target << ": " << filtered.error().text();
  }
}

// A scratch project inside a fresh git repository. Tests commit at fixed dates and read the
// resulting creation times through times(), which loads the project anew on each call.
class GitTimesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::GitInit(proj.root());
    proj.Write(".gitignore", "build/\n");
  }
  void commit(const std::string& msg, int64_t date) {
    Git(proj.root(), {"add", "-A"}, date);
    Git(proj.root(), {"commit", "-q", "-m", msg}, date);
  }
  // Maps each asset's path to its creation time in seconds. A failed collection is recorded and
  // gives an empty map, so a lookup with [] then reads 0.
  std::map<std::string, int64_t> times() {
    auto a = collectAssetResources(proj.Load(), false, std::nullopt, {});
    EXPECT_TRUE(a) << (a ? "" : a.error().text());
    std::map<std::string, int64_t> out;
    if (a) {
      for (const auto& x : *a) out[x.Rel] = secondsOf(x.CreatedAt);
    }
    return out;
  }
  ScratchProject proj{testing::ProjectYAML("")};
};

TEST_F(GitTimesTest, TimesFromHistoryAndCompactCache) {
  proj.Write("assets/a.tga", "a");
  commit("one", 1700000000);
  proj.Write("assets/b.tga", "b");
  // The name holds a two-byte UTF-8 letter. Git by default quotes such paths in its output, so
  // they need care to match the name on disk.
  proj.Write("assets/t\xc3\xabx.tga", "non-ascii name");
  commit("two", 1700000100);
  // Removed and added again: the newest addition counts.
  std::filesystem::remove(proj.path("assets/a.tga"));
  commit("drop", 1700000200);
  proj.Write("assets/a.tga", "a2");
  commit("again", 1700000300);
  const std::string fresh = proj.Write("assets/new.tga", "uncommitted");
  // Never committed, so its modification time is used. It is older than every commit here and
  // cannot be mistaken for one.
  SetMtime(fresh, 1500000000);

  auto t = times();
  EXPECT_EQ(t["a.tga"], 1700000300);
  EXPECT_EQ(t["b.tga"], 1700000100);
  EXPECT_EQ(t["t\xc3\xabx.tga"], 1700000100);
  EXPECT_EQ(t["new.tga"], 1500000000);

  const std::string head = std::string(base::TrimSpace(Git(proj.root(), {"rev-parse", "HEAD"})));
  // The cache holds the HEAD it was made for and the times by path from the project root, in
  // sorted order. The uncommitted file is left out, since history says nothing about it.
  EXPECT_EQ(Slurp(proj.path(".git/asset-creation-times.json")),
            "{\"head\":\"" + head +
                "\",\"times\":{\"assets/a.tga\":1700000300,\"assets/b.tga\":1700000100,\"assets/t\xc3\xabx.tga\":"
                "1700000100}}");
}

TEST_F(GitTimesTest, UnchangedHeadReadsNoHistory) {
  proj.Write("assets/a.tga", "a");
  commit("one", 1700000000);
  GitCounter counter;
  // The counter's directory goes first so that its git is the one found; the old PATH stays behind
  // it for everything else.
  EnvGuard path("PATH", counter.path() + ":" + base::Getenv("PATH").value_or(""));

  EXPECT_EQ(times()["a.tga"], 1700000000);
  // The first run has no cache and reads the history once, which also writes the cache for the
  // second.
  EXPECT_EQ(counter.count("log"), 1);
  EXPECT_EQ(times()["a.tga"], 1700000000);
  EXPECT_EQ(counter.count("log"), 1) << "second run with the same HEAD ran git log";

  proj.Write("assets/b.tga", "b");
  // A new commit moves HEAD, so the cached times no longer apply and one more log is expected.
  commit("two", 1700000500);
  auto t = times();
  EXPECT_EQ(counter.count("log"), 2);
  EXPECT_EQ(t["b.tga"], 1700000500);
  const std::string head = std::string(base::TrimSpace(Git(proj.root(), {"rev-parse", "HEAD"})));
  EXPECT_TRUE(Slurp(proj.path(".git/asset-creation-times.json")).starts_with("{\"head\":\"" + head + "\""));

  // A cache that does not decode is rebuilt.
  proj.Write(".git/asset-creation-times.json", "garbage");
  EXPECT_EQ(times()["b.tga"], 1700000500);
  EXPECT_EQ(counter.count("log"), 3);
}

// Commit dates far outside the span of nanosecond times (from the history or
// the cache file) keep their order instead of wrapping around.
TEST_F(GitTimesTest, FarOutTimesKeepTheirOrder) {
  proj.Write("assets/a.tga", "a");
  proj.Write("assets/b.tga", "b");
  proj.Write("assets/c.tga", "c");
  commit("one", 1700000000);
  const std::string head = std::string(base::TrimSpace(Git(proj.root(), {"rev-parse", "HEAD"})));
  // The cache carries the current HEAD, so its times are taken instead of the commit's. Twenty
  // billion seconds is 2e19 nanoseconds, beyond the roughly 9.2e18 that 64 bits hold.
  proj.Write(".git/asset-creation-times.json",
             "{\"head\":\"" + head +
                 "\",\"times\":{\"assets/a.tga\":20000000000,\"assets/b.tga\":1700000000,"
                 "\"assets/c.tga\":-20000000000}}");
  auto t = times();
  // Only the order is compared, as the exact values do not fit in nanoseconds.
  EXPECT_GT(t["a.tga"], t["b.tga"]);
  EXPECT_LT(t["c.tga"], t["b.tga"]);
  EXPECT_EQ(t["b.tga"], 1700000000);
}

TEST_F(GitTimesTest, WithoutGitFallsBackToModificationTimes) {
  const std::string a = proj.Write("assets/a.tga", "a");
  // The commit needs git and so must come before PATH is replaced. Its date differs from the
  // modification time, which shows below which of the two was used.
  commit("one", 1700000000);
  std::filesystem::remove(proj.path(".git/asset-creation-times.json"));
  SetMtime(a, 1400000000);
  TempDir empty;
  // An empty directory as the whole PATH means that no git can be found.
  EnvGuard path("PATH", empty.path());
  EXPECT_EQ(times()["a.tga"], 1400000000);
  EXPECT_EQ(resolveLFSObjectRoot(proj.root(), false), proj.root() + "/.git/lfs/objects");
  // Fallback times are not cached, so a later run that does find git still reads the history.
  EXPECT_FALSE(std::filesystem::exists(proj.path(".git/asset-creation-times.json")));

  auto failed = gitOutput(proj.root(), {"status"});
  ASSERT_FALSE(failed);
  // The command's output comes after the last colon; nothing ran, so it is empty.
  EXPECT_EQ(failed.error().text(), "git status: exec: \"git\": executable file not found in $PATH: ");
}

// The cache file is read quickly in the form it is written, and any other
// text still reads as JSON would have it.
TEST_F(GitTimesTest, CacheTextsReadAsJSON) {
  proj.Write("assets/a.tga", "a");
  commit("one", 1700000000);
  const std::string head = std::string(base::TrimSpace(Git(proj.root(), {"rev-parse", "HEAD"})));
  const std::string cache = proj.path(".git/asset-creation-times.json");
  // Left open after the head so that each case can supply its own times.
  const std::string h = "{\"head\":\"" + head + "\",";
  struct Case {
    std::string text;
    std::optional<std::map<std::string, int64_t>> want;  // nothing: refused
  };
  using M = std::map<std::string, int64_t>;
  // Accepted are other key orders, blanks, escapes, key names in another case and null for no
  // times; of a repeated path the last value wins. Refused are 5.0, 05, one past the largest
  // int64, text after the end, a missing brace and a head that is not the current one.
  const Case cases[] = {
      {h + "\"times\":{\"assets/a.tga\":5,\"assets/b.tga\":-7,\"assets/c.tga\":0}}", M{{"assets/a.tga", 5}, {"assets/b.tga", -7}, {"assets/c.tga", 0}}},
      {h + "\"times\":{}}", M{}},
      {h + "\"times\":{\"assets/z.tga\":1,\"assets/a.tga\":2}}", M{{"assets/a.tga", 2}, {"assets/z.tga", 1}}},
      {"{ \"head\": \"" + head + "\", \"times\": {\"assets/a.tga\": 5} }\n", M{{"assets/a.tga", 5}}},
      {h + "\"times\":{\"assets/\\u0061.tga\":5}}", M{{"assets/a.tga", 5}}},
      {h + "\"times\":{\"assets/a.tga\":5,\"assets/a.tga\":6}}", M{{"assets/a.tga", 6}}},
      {"{\"HEAD\":\"" + head + "\",\"Times\":{\"assets/a.tga\":5}}", M{{"assets/a.tga", 5}}},
      {h + "\"times\":{\"assets/t\xc3\xabx.tga\":5}}", M{{"assets/t\xc3\xabx.tga", 5}}},
      {h + "\"times\":null}", M{}},
      {h + "\"times\":{\"assets/a.tga\":5.0}}", std::nullopt},
      {h + "\"times\":{\"assets/a.tga\":05}}", std::nullopt},
      {h + "\"times\":{\"assets/a.tga\":9223372036854775808}}", std::nullopt},
      {h + "\"times\":{\"assets/a.tga\":5}}x", std::nullopt},
      {h + "\"times\":{\"assets/a.tga\":5}", std::nullopt},
      {"{\"head\":\"0000\",\"times\":{\"assets/a.tga\":5}}", std::nullopt},  // another HEAD
  };
  for (const auto& c : cases) {
    proj.Write(".git/asset-creation-times.json", c.text);
    // Calls the loader directly: through times() a refused cache would just be rebuilt, and the
    // refusal would not show.
    auto got = loadCreationTimeCache(cache, proj.root());
    if (!c.want) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text << ": " << got.error().text();
    M seconds;
    for (const auto& [k, t] : *got) seconds[k] = secondsOf(t);
    EXPECT_EQ(seconds, *c.want) << c.text;
  }
}

TEST(GitOutputTest, FailureQuotesOutput) {
  TempDir dir;
  auto out = gitOutput(dir.path(), {"rev-parse", "HEAD"});
  ASSERT_FALSE(out);
  // Only the beginning is compared, since git's own message goes on after these words.
  EXPECT_TRUE(out.error().text().starts_with("git rev-parse HEAD: exit status 128: fatal: not a git repository"))
      << out.error().text();
  EXPECT_EQ(resolveLFSObjectRoot(dir.path(), false), dir.path() + "/.git/lfs/objects");
}

// Where a repository may hold a directory; outside one no git is started,
// and the answers are those of a failed git.
TEST(GitOutputTest, NoGitOutsideARepository) {
  TempDir dir;
  if (mayBeInGitRepository(dir.path(), false)) GTEST_SKIP() << "the temporary directory is inside a repository";
  dir.Write("work/.git/HEAD", "ref: refs/heads/main\n");
  dir.Write("work/sub/x", "");
  // A .git file counts as well as a directory, even though the place it points to does not exist.
  dir.Write("linked/.git", "gitdir: /elsewhere\n");
  // A bare repository has no .git and is recognised by HEAD, objects and refs together; headonly
  // below shows that HEAD alone is not enough.
  dir.Write("bare.git/HEAD", "ref: refs/heads/main\n");
  dir.Write("bare.git/objects/x", "");
  dir.Write("bare.git/refs/x", "");
  dir.Write("headonly/HEAD", "");
  dir.Write("plain/x", "");
  // The link's own parents hold no .git, so the answer is right only if the link is resolved to
  // work/sub first.
  std::filesystem::create_directory_symlink(dir("work/sub"), dir("into-work"));
  const struct {
    const char* dir;
    bool gitDirSet;
    bool want;
  } cases[] = {
      {"work/sub", false, true},  {"linked", false, true}, {"bare.git", false, true}, {"into-work", false, true},
      {"headonly", false, false}, {"plain", false, false}, {"plain", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mayBeInGitRepository(dir(c.dir), c.gitDirSet), c.want) << c.dir << (c.gitDirSet ? " with GIT_DIR" : "");
  }

  GitCounter counter;
  EnvGuard path("PATH", counter.path() + ":" + base::Getenv("PATH").value_or(""));
  EXPECT_EQ(resolveLFSObjectRoot(dir("plain"), false), dir("plain") + "/.git/lfs/objects");
  // The default store is returned without asking git, which is what the early check saves.
  EXPECT_EQ(counter.count("rev-parse"), 0);
}

// The real git-lfs: the pointer it writes is read as one, and its object
// store is where resolveLFSObjectRoot looks.
TEST_F(GitTimesTest, RealGitLFSPointerAndObjectStore) {
  if (!base::LookPath("git-lfs")) GTEST_SKIP() << "git-lfs is not installed";
  // --local puts the filters into this repository's configuration and leaves the user's alone.
  Git(proj.root(), {"lfs", "install", "--local"});
  // Tracking has to come before the commit, or the file would be stored as it is and no LFS object
  // written.
  Git(proj.root(), {"lfs", "track", "*.tga"});
  const std::string content(3000, 'L');
  proj.Write("assets/big.tga", content);
  commit("lfs", 1700000000);
  const std::string pointer = Git(proj.root(), {"lfs", "pointer", "--file=assets/big.tga"});
  // Puts the pointer in place of the content, as in a checkout whose objects were not downloaded.
  // Anything the command prints before the version line is cut off.
  proj.Write("assets/big.tga", pointer.substr(pointer.find("version ")));

  const std::string store = resolveLFSObjectRoot(proj.root(), false);
  EXPECT_EQ(store, proj.root() + "/.git/lfs/objects");
  auto p = parseLFSPointerFile(nullptr, proj.path("assets/big.tga"), store);
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_TRUE(p->IsPointer);
  EXPECT_EQ(p->Info.OID, base::SHA256Hex(content));
  EXPECT_EQ(p->Info.Size, 3000);
  // Following the parsed pointer into the store leads back to the original bytes, so the id, the
  // directory layout and the root all agree with git-lfs.
  EXPECT_EQ(Slurp(p->Info.ObjectPath), content);
}

}  // namespace
}  // namespace kilncraft::pipeline
