/*
 * Checks how assets are divided into hak archives. Assets are matched to configured groups, a
 * group is split into chunks under its byte limit, and the chunks become manifest entries that a
 * later plan reads back to keep assets where they were. The tests pass assets in as values and
 * compare chunk names, asset order, sizes and exact error texts. Sizes follow one formula, 160
 * bytes plus 32 and the payload per asset, and many limits are chosen around it so that a single
 * byte decides the case. The last tests cover filtering by archive name and the module's hak
 * order.
 */
#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "pipeline/plan_internal.hpp"
#include "pipeline/resources.hpp"
#include "pipeline_test_util.hpp"
#include "project/config.hpp"

namespace kilncraft::pipeline {
namespace {

using testing::Asset;
using testing::Group;

std::vector<std::string> names(const std::vector<hakChunk>& chunks) {
  std::vector<std::string> out;
  for (const auto& c : chunks) out.push_back(c.Name);
  return out;
}

// Paths come out in the order the chunk holds them, so comparing the result checks the order
// inside the archive as well as its content.
std::vector<std::string> rels(const hakChunk& c) {
  std::vector<std::string> out;
  for (const auto& a : c.Assets) out.push_back(a.Rel);
  return out;
}

// Builds a project in memory. The assets are handed to the planner separately, so nothing has to
// exist under Root. The module resref "demo" matters when no groups are given, because it then
// names the single archive.
project::Project projectWith(std::vector<project::HAKConfig> haks, std::vector<std::string> order = {}) {
  project::Project p;
  p.Root = "/nonexistent-root";
  p.Config->Module.Name = "Demo";
  p.Config->Module.ResRef = "demo";
  p.Config->Module.HAKOrder = std::move(order);
  p.Config->HAKs = std::move(haks);
  return p;
}

// The manifest the planner would have written for these chunks.
BuildManifest manifestOf(const std::vector<hakChunk>& chunks) {
  BuildManifest m;
  // Entry i describes chunk i. The tests below rely on this when they edit prev.HAKs[1] to change
  // what tex_02 lists.
  for (const auto& c : chunks) m.HAKs.push_back(buildManifestEntry(c));
  return m;
}

TEST(PlanTest, GroupsBySmallestPriorityThenName) {
  // The groups are given out of order on purpose. models/a.mdl matches all three patterns and goes
  // to "first", which has priority 0. textures/b.tga matches both groups of priority 1 and goes to
  // "alpha" by name. "zeta" is left without assets and so produces no chunk.
  auto p = projectWith({Group("zeta", 1, 0, false, {"**"}), Group("alpha", 1, 0, false, {"**"}),
                        Group("first", 0, 0, false, {"models/**"})});
  auto chunks = planHAKChunksWithPrevious(p, {Asset("models/a.mdl", 10), Asset("textures/b.tga", 10)}, std::nullopt);
  ASSERT_TRUE(chunks) << chunks.error().text();
  EXPECT_EQ(names(*chunks), (std::vector<std::string>{"first", "alpha"}));
  EXPECT_EQ(rels((*chunks)[0]), (std::vector<std::string>{"models/a.mdl"}));
}

TEST(PlanTest, UnmatchedAssetFails) {
  auto p = projectWith({Group("core", 1, 0, false, {"models/**"})});
  auto chunks = planHAKChunksWithPrevious(p, {Asset("textures/b.tga", 10)}, std::nullopt);
  ASSERT_FALSE(chunks);
  EXPECT_EQ(chunks.error().text(), "asset textures/b.tga does not match any hak include pattern");
}

// Groups are planned side by side; the error is still the first group's.
TEST(PlanTest, FirstFailingGroupInOrderGivesTheError) {
  // Both "late" and "early" fail, since one asset of 1000 bytes needs 160 + 32 + 1000 = 1192 bytes
  // against a limit of 300. "late" comes first both in the configuration and in the asset list, so
  // the error for "early" shows that priority decides which failure is reported.
  auto p = projectWith({Group("late", 2, 300, true, {"b/**"}), Group("early", 1, 300, true, {"a/**"}),
                        Group("fine", 3, 0, false, {"**"})});
  auto chunks = planHAKChunksWithPrevious(
      p, {Asset("b/x.tga", 1000), Asset("c/z.tga", 5), Asset("a/y.tga", 1000)}, std::nullopt);
  ASSERT_FALSE(chunks);
  EXPECT_EQ(chunks.error().text(), "asset a/y.tga alone exceeds max_bytes for hak early");
}

// The sort key orders resources as compareResourceKeys does, names longer
// than the key's inline part and bytes above 0x7f included.
TEST(ResourceKeyTest, OrdersAsCompareResourceKeys) {
  std::vector<erf::Resource> rs;
  // The long names sit around 16 characters: one has exactly 16, others share those 16 and differ
  // only in the 17th. The bytes 0x80 and 0xff would sort before the letters if they were compared
  // as signed chars.
  for (const std::string name : {"", "a", "a0", "ab", "B", "abcdefghijklmnop", "abcdefghijklmnopq",
                                 "abcdefghijklmnopa", "abcdefghijklmno\x80", "abcdefghijklmnop\x80", "\xff"}) {
    // Two types per name make equal names fall through to the type comparison. That gives 11 * 2 =
    // 22 resources.
    for (uint16_t type : {uint16_t{3}, uint16_t{2002}}) {
      erf::Resource r;
      r.Name = name;
      r.Type = type;
      rs.push_back(r);
    }
  }
  for (const auto& a : rs) {
    // Runs over all 22 * 22 = 484 ordered pairs, each resource against itself included, so both
    // directions and equality are covered.
    for (const auto& b : rs) {
      const int want = compareResourceKeys(a, b);
      // Only the sign of the old result and the ordering of the new one are compared. Checking
      // "less" and "equal" is enough, because "greater" is what remains.
      const auto got = resourceKeyOf(a) <=> resourceKeyOf(b);
      EXPECT_EQ(got < 0, want < 0) << a.Name << "/" << a.Type << " vs " << b.Name << "/" << b.Type;
      EXPECT_EQ(got == 0, want == 0) << a.Name << "/" << a.Type << " vs " << b.Name << "/" << b.Type;
    }
  }
}

TEST(PlanTest, NoGroupsGivesModuleNamedArchiveInResourceOrder) {
  auto p = projectWith({});
  // The creation times 9 and 1 and the directories b and a would both put a/z.mdl first. The
  // expected order is the reverse, which shows that without groups the resource name decides.
  auto chunks = planHAKChunksWithPrevious(p, {Asset("b/a.tga", 5, 9), Asset("a/z.mdl", 7, 1)}, std::nullopt);
  ASSERT_TRUE(chunks) << chunks.error().text();
  ASSERT_EQ(chunks->size(), 1u);
  const hakChunk& c = chunks->front();
  EXPECT_EQ(c.Name, "demo");
  EXPECT_EQ(c.Config.Name, "demo");
  EXPECT_EQ(c.Config.Priority, 1);
  // Zero means no limit, so this archive is not split whatever its size.
  EXPECT_EQ(c.Config.MaxBytes, 0);
  EXPECT_EQ(c.Index, 1);
  EXPECT_EQ(rels(c), (std::vector<std::string>{"b/a.tga", "a/z.mdl"}));
  // Two assets: 160 + 2 * 32 + (5 + 7) = 236 bytes.
  EXPECT_EQ(c.Size, 160 + 64 + 12);
}

TEST(PlanTest, NoGroupsStillRefusesDuplicateResources) {
  auto p = projectWith({});
  // The directory is not part of a resource's identity, so two files called x.tga collide inside
  // one archive. The message names the later asset first, then the one already there.
  auto chunks = planHAKChunksWithPrevious(p, {Asset("a/x.tga", 5), Asset("b/x.tga", 5)}, std::nullopt);
  ASSERT_FALSE(chunks);
  EXPECT_EQ(chunks.error().text(), "resource x.tga from b/x.tga conflicts with a/x.tga inside generated hak demo");
}

// The limit is inclusive, and 0 switches it off. A numbered name appears when there is a limit and
// splitting is on, even if one chunk is enough, as in "core_01". Without a limit, or with
// splitting off, the archive keeps the plain group name. An asset that cannot fit by itself fails
// the whole group, also when earlier assets had already been placed.
TEST(SplitTest, FreshSplitNamesAndLimits) {
  struct Case {
    std::string label;
    int64_t maxBytes;
    bool split;
    std::vector<int64_t> payloads;
    std::vector<std::string> want;  // chunk names, or {error}
  } cases[] = {
      {"no limit", 0, true, {100, 100}, {"core"}},
      {"no limit split off", 0, false, {100, 100}, {"core"}},
      {"fits, split on", 10000, true, {100, 100}, {"core_01"}},
      {"fits, split off", 10000, false, {100, 100}, {"core"}},
      // 160 + 32 + 100 = 292 per one-asset archive; two need 424.
      {"exact fit", 424, true, {100, 100}, {"core_01"}},
      {"one byte short", 423, true, {100, 100}, {"core_01", "core_02"}},
      {"alone exactly max", 292, false, {100}, {"core"}},
      {"alone one byte over", 291, true, {100}, {"error:asset a0.tga alone exceeds max_bytes for hak core"}},
      {"split disabled", 423, false, {100, 100}, {"error:hak core exceeds max_bytes and split is disabled"}},
      {"later asset alone too large", 300, true, {100, 500},
       {"error:asset a1.tga alone exceeds max_bytes for hak core"}},
  };
  for (const auto& c : cases) {
    std::vector<assetResource> assets;
    for (size_t i = 0; i < c.payloads.size(); ++i) {
      // The index doubles as the creation time, which keeps a0, a1 and so on in table order
      // through the split.
      assets.push_back(Asset("a" + std::to_string(i) + ".tga", c.payloads[i], static_cast<int64_t>(i)));
    }
    auto chunks = splitHAKGroup(Group("core", 1, c.maxBytes, c.split), assets);
    if (c.want.front().starts_with("error:")) {
      // Has to be an ASSERT, because reading error() on the next line needs a failed result.
      ASSERT_FALSE(chunks) << c.label;
      // The 6 drops the "error:" marker, leaving the expected message.
      EXPECT_EQ(chunks.error().text(), c.want.front().substr(6)) << c.label;
      continue;
    }
    ASSERT_TRUE(chunks) << c.label << ": " << chunks.error().text();
    EXPECT_EQ(names(*chunks), c.want) << c.label;
    // The stored size must equal a full recount of the chunk's assets, so a running total kept
    // during the split cannot drift unnoticed.
    for (const auto& ch : *chunks) EXPECT_EQ(ch.Size, chunkArchiveSize(ch.Assets)) << c.label;
  }
}

TEST(SplitTest, ThreeDigitPositions) {
  std::vector<assetResource> assets;
  for (int i = 0; i < 101; ++i) assets.push_back(Asset("a" + std::to_string(i) + ".tga", 100, i));
  // A limit of 292 holds exactly one asset of 100 bytes, so 101 assets give 101 chunks. Positions
  // are padded to at least two digits and simply grow to three from 100 on.
  auto chunks = splitHAKGroup(Group("g", 1, 292, true), assets);
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->size(), 101u);
  EXPECT_EQ((*chunks)[99].Name, "g_100");
  EXPECT_EQ((*chunks)[100].Name, "g_101");
  EXPECT_EQ((*chunks)[100].Index, 101);
}

TEST(SplitTest, DuplicateInFreshSplitFails) {
  // With no limit and no splitting there is nothing to measure, yet the duplicate check still
  // applies.
  auto chunks = splitHAKGroup(Group("core", 1, 0, false), {Asset("a/x.tga", 5), Asset("b/x.tga", 5)});
  ASSERT_FALSE(chunks);
  EXPECT_EQ(chunks.error().text(), "resource x.tga from b/x.tga conflicts with a/x.tga inside generated hak core");
}

TEST(SplitTest, BuildOrderIsCreationTimeThenKeyThenPath) {
  auto p = projectWith({Group("core", 1, 0, false)});
  // x/c.tga has the earliest time and leads. The other three share time 5 and are ordered by
  // resource key: name first, then type number. That puts a.tga (type 3) before a.mdl (type 2002),
  // although "mdl" sorts before "tga" as text.
  auto chunks = planHAKChunksWithPrevious(
      p, {Asset("z/b.tga", 1, 5), Asset("y/a.tga", 1, 5), Asset("x/c.tga", 1, 1), Asset("w/a.mdl", 1, 5)},
      std::nullopt);
  ASSERT_TRUE(chunks);
  EXPECT_EQ(rels(chunks->front()), (std::vector<std::string>{"x/c.tga", "y/a.tga", "w/a.mdl", "z/b.tga"}));
}

// Group "tex": 160 + 32 + 100 = 292 per asset; three fit in 160 + 3*132 = 556.
class PreviousLayoutTest : public ::testing::Test {
 protected:
  project::HAKConfig cfg = Group("tex", 1, 556, true);
  // Five assets of equal size with rising times, so a fresh split gives a0 to a2 in tex_01 and a3
  // and a4 in tex_02.
  std::vector<assetResource> base() {
    std::vector<assetResource> v;
    for (int i = 0; i < 5; ++i) v.push_back(Asset("t/a" + std::to_string(i) + ".tga", 100, i));
    return v;
  }
  BuildManifest previous() {
    auto chunks = splitHAKGroup(cfg, base());
    // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(chunks);
    return manifestOf(*chunks);
  }
};

TEST_F(PreviousLayoutTest, NewAssetJoinsLastChunkWithRoom) {
  BuildManifest prev = previous();
  ASSERT_EQ(prev.HAKs.size(), 2u);  // tex_01: a0 a1 a2, tex_02: a3 a4
  auto assets = base();
  // tex_02 holds two assets, 160 + 2 * 132 = 424 bytes. The newcomer brings it to exactly 556,
  // which the inclusive limit still allows.
  assets.push_back(Asset("t/new.tga", 100, 99));
  auto chunks = splitHAKGroupWithPrevious(cfg, assets, prev);
  ASSERT_TRUE(chunks) << chunks.error().text();
  ASSERT_EQ(names(*chunks), (std::vector<std::string>{"tex_01", "tex_02"}));
  EXPECT_EQ(rels((*chunks)[0]), prev.HAKs[0].Assets);
  EXPECT_EQ(rels((*chunks)[1]), (std::vector<std::string>{"t/a3.tga", "t/a4.tga", "t/new.tga"}));
  EXPECT_EQ((*chunks)[1].Size, chunkArchiveSize((*chunks)[1].Assets));
}

TEST_F(PreviousLayoutTest, PathsMatchTheirListedFormWithBackslashes) {
  BuildManifest prev = previous();
  auto assets = base();
  // One backslash is put on the asset side and one on the manifest side, so both spellings must be
  // normalised before they are compared. The resulting chunks carry the asset's own spelling, not
  // the manifest's: a1 keeps its backslash and a3 its slash.
  assets[1].Rel = "t\\a1.tga";
  prev.HAKs[1].Assets[0] = "t\\a3.tga";
  auto chunks = splitHAKGroupWithPrevious(cfg, assets, prev);
  ASSERT_TRUE(chunks) << chunks.error().text();
  ASSERT_EQ(names(*chunks), (std::vector<std::string>{"tex_01", "tex_02"}));
  EXPECT_EQ(rels((*chunks)[0]), (std::vector<std::string>{"t/a0.tga", "t\\a1.tga", "t/a2.tga"}));
  EXPECT_EQ(rels((*chunks)[1]), (std::vector<std::string>{"t/a3.tga", "t/a4.tga"}));
}

TEST_F(PreviousLayoutTest, FullChunksOpenNextFreeName) {
  BuildManifest prev = previous();
  auto assets = base();
  // n1 fills tex_02 to 556 bytes. n2 would take it to 688 and tex_01 is already full, so n2 opens
  // tex_03.
  assets.push_back(Asset("t/n1.tga", 100, 99));
  assets.push_back(Asset("t/n2.tga", 100, 100));
  auto chunks = splitHAKGroupWithPrevious(cfg, assets, prev);
  ASSERT_TRUE(chunks) << chunks.error().text();
  EXPECT_EQ(names(*chunks), (std::vector<std::string>{"tex_01", "tex_02", "tex_03"}));
  EXPECT_EQ(rels((*chunks)[2]), (std::vector<std::string>{"t/n2.tga"}));
  EXPECT_EQ((*chunks)[2].Index, 3);
}

TEST_F(PreviousLayoutTest, EmptiedChunkIsDroppedOthersKeepNames) {
  BuildManifest prev = previous();
  auto assets = base();
  assets.resize(3);  // a3 and a4 (all of tex_02) removed
  auto chunks = splitHAKGroupWithPrevious(cfg, assets, prev);
  ASSERT_TRUE(chunks);
  EXPECT_EQ(names(*chunks), (std::vector<std::string>{"tex_01"}));

  auto all = base();
  // Now the first chunk is the one that loses everything. tex_02 must keep its name although it is
  // the only chunk left, because renaming it would move unchanged assets to another archive file.
  std::vector<assetResource> rest(all.begin() + 3, all.end());
  chunks = splitHAKGroupWithPrevious(cfg, rest, prev);
  ASSERT_TRUE(chunks);
  EXPECT_EQ(names(*chunks), (std::vector<std::string>{"tex_02"}));
  // Index is the position in the current plan, so it becomes 1 while the name still ends in 02.
  EXPECT_EQ(chunks->front().Index, 1);
}

TEST_F(PreviousLayoutTest, ChangedSettingsResplit) {
  // A layout that differs from a fresh split: one asset per chunk, named
  // out of order, kept as long as the settings match.
  BuildManifest prev;
  auto assets = base();
  for (int i = 0; i < 5; ++i) {
    BuildManifestHAK e;
    // Names tex_10 to tex_14 cannot come from a fresh split of five assets, so seeing them in the
    // result proves that the layout was kept.
    e.Name = "tex_" + std::to_string(10 + i);
    e.Group = "tex";
    e.Priority = 1;
    e.MaxBytes = 556;
    // SizeBytes and ContentHash are left unset. The layout is still kept, so the decision does not
    // depend on them.
    e.Assets = {assets[static_cast<size_t>(i)].Rel};
    prev.HAKs.push_back(e);
  }
  auto kept = splitHAKGroupWithPrevious(cfg, assets, prev);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 5u);
  EXPECT_EQ(kept->front().Name, "tex_10");

  for (auto mutate : std::vector<std::function<void(BuildManifestHAK&)>>{
           [](BuildManifestHAK& e) { e.Priority = 2; }, [](BuildManifestHAK& e) { e.MaxBytes = 1000; },
           [](BuildManifestHAK& e) { e.Optional = true; }}) {
    // Each change is made to its own copy and to one entry out of five. A single entry whose
    // settings differ from the group is enough to discard the whole previous layout.
    BuildManifest changed = prev;
    mutate(changed.HAKs[2]);
    auto chunks = splitHAKGroupWithPrevious(cfg, assets, changed);
    ASSERT_TRUE(chunks);
    EXPECT_EQ(names(*chunks), (std::vector<std::string>{"tex_01", "tex_02"}));
  }
  // An asset listed twice, or an over-full kept chunk, also re-splits.
  BuildManifest twice = prev;
  // a0 is already listed by entry 0, so two entries now claim it.
  twice.HAKs[1].Assets.push_back(assets[0].Rel);
  EXPECT_EQ(names(*splitHAKGroupWithPrevious(cfg, assets, twice)), (std::vector<std::string>{"tex_01", "tex_02"}));
  BuildManifest full = prev;
  // Four assets need 160 + 4 * 132 = 688 bytes, over the limit of 556.
  full.HAKs[0].Assets = {assets[0].Rel, assets[1].Rel, assets[2].Rel, assets[3].Rel};
  // Removes the entries that held a1, a2 and a3 alone. Otherwise those assets would be listed
  // twice, and the re-split would no longer show that size was the cause.
  full.HAKs.erase(full.HAKs.begin() + 1, full.HAKs.begin() + 4);
  EXPECT_EQ(names(*splitHAKGroupWithPrevious(cfg, assets, full)), (std::vector<std::string>{"tex_01", "tex_02"}));
  // So does a name that two entries with surviving assets share: both
  // chunks would go to one archive file.
  BuildManifest sameName = prev;
  sameName.HAKs[3].Name = sameName.HAKs[1].Name;
  EXPECT_EQ(names(*splitHAKGroupWithPrevious(cfg, assets, sameName)), (std::vector<std::string>{"tex_01", "tex_02"}));
  // And a kept chunk whose assets share a resource key.
  auto withTwin = assets;
  // u/a0.tga has the same name and type as t/a0.tga. Together they need only 424 bytes, so the
  // shared key, not the size, forces the re-split. The fresh split puts them in different chunks:
  // a0 a1 a2, then a3 a4 and the twin.
  withTwin.push_back(Asset("u/a0.tga", 100, 99));
  BuildManifest conflicting = prev;
  conflicting.HAKs[0].Assets.push_back("u/a0.tga");
  EXPECT_EQ(names(*splitHAKGroupWithPrevious(cfg, withTwin, conflicting)),
            (std::vector<std::string>{"tex_01", "tex_02"}));
}

TEST_F(PreviousLayoutTest, ConflictingNewAssetGoesToAnotherChunk) {
  BuildManifest prev = previous();
  auto assets = base();
  // By size the newcomer would fit in tex_02, 424 + 32 + 10 = 466 bytes, so only the key conflict
  // keeps it out.
  assets.push_back(Asset("u/a3.tga", 10, 99));  // same key as t/a3.tga in tex_02
  auto chunks = splitHAKGroupWithPrevious(cfg, assets, prev);
  ASSERT_TRUE(chunks);
  // tex_02 holds a3.tga, so the newcomer skips back to tex_01... which is
  // full (556), so a new chunk opens.
  EXPECT_EQ(names(*chunks), (std::vector<std::string>{"tex_01", "tex_02", "tex_03"}));
  EXPECT_EQ(rels((*chunks)[2]), (std::vector<std::string>{"u/a3.tga"}));
}

TEST_F(PreviousLayoutTest, NewAssetTooLargeAloneFails) {
  auto assets = base();
  // Needs 160 + 32 + 1000 = 1192 bytes, more than an empty chunk may hold. Opening a new chunk
  // cannot help, so the plan fails.
  assets.push_back(Asset("t/huge.tga", 1000, 99));
  auto chunks = splitHAKGroupWithPrevious(cfg, assets, previous());
  ASSERT_FALSE(chunks);
  EXPECT_EQ(chunks.error().text(), "asset t/huge.tga alone exceeds max_bytes for hak tex");
}

// The incremental placement must give exactly the plan of the textbook
// rule (copy, append, measure, check for duplicates) on a larger layout.
TEST(PlacementTest, MatchesReferencePlacement) {
  const project::HAKConfig cfg = Group("g", 1, 5000, true);
  std::vector<assetResource> assets;
  for (int i = 0; i < 120; ++i) {
    // The multiplier and remainder spread the payloads over 50 to 449 bytes in a repeatable way,
    // so chunks end up with different amounts of free space.
    assets.push_back(Asset("p/a" + std::to_string(i) + ".tga", 50 + (i * 37) % 400, i));
  }
  auto first = splitHAKGroup(cfg, assets);
  ASSERT_TRUE(first);
  BuildManifest prev = manifestOf(*first);
  for (int i = 0; i < 300; ++i) {
    // Some newcomers collide with existing resrefs.
    std::string name = i % 7 == 0 ? "a" + std::to_string(i % 120) : "n" + std::to_string(i);
    // Payloads stay below 920 bytes, so any newcomer fits in an empty chunk of 5000 and the plan
    // cannot fail on size. Times from 1000 up keep the newcomers behind the old assets and in loop
    // order.
    assets.push_back(Asset("q/" + name + ".tga", 20 + (i * 53) % 900, 1000 + i));
  }
  auto got = splitHAKGroupWithPrevious(cfg, assets, prev);
  ASSERT_TRUE(got) << got.error().text();

  // Reference: kept chunks, then each remaining asset through
  // chunkWithAppendedAsset from the last chunk back.
  std::vector<hakChunk> want = *first;
  // The first 120 assets are already in the copied chunks, so the reference places only the
  // newcomers.
  for (size_t i = 120; i < assets.size(); ++i) {
    bool placed = false;
    // The test reads k before lowering it, so the body sees the last index down to 0 and the
    // unsigned counter never wraps inside the loop.
    for (size_t k = want.size(); k-- > 0;) {
      // An empty result means the asset does not fit or its key is already there, and the search
      // moves one chunk back.
      if (auto next = chunkWithAppendedAsset(cfg.MaxBytes, want[k], assets[i])) {
        want[k] = *next;
        placed = true;
        break;
      }
    }
    if (!placed) {
      hakChunk c;
      c.Config = cfg;
      // The name and the index are taken from the chunks that exist so far, so both must be set
      // before the push_back.
      c.Name = nextChunkName(cfg.Name, want);
      c.Index = static_cast<int>(want.size()) + 1;
      c.Assets = {assets[i]};
      c.Size = chunkArchiveSize(c.Assets);
      want.push_back(c);
    }
  }
  // Stops on a different chunk count, since the loop below indexes both vectors by the same k.
  ASSERT_EQ(got->size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ((*got)[k].Name, want[k].Name);
    EXPECT_EQ(rels((*got)[k]), rels(want[k]));
    EXPECT_EQ((*got)[k].Size, want[k].Size);
    EXPECT_EQ((*got)[k].Index, want[k].Index);
  }
}

TEST(ChunkTest, NextChunkNameSkipsTakenNames) {
  std::vector<hakChunk> chunks(2);
  chunks[0].Name = "g_03";
  chunks[1].Name = "g_01";
  // The gap at g_02 is not filled: with g_03 and g_01 taken, the answer is g_04.
  EXPECT_EQ(nextChunkName("g", chunks), "g_04");
  chunks[0].Name = "g_02";
  EXPECT_EQ(nextChunkName("g", chunks), "g_03");
}

TEST(ManifestEntryTest, EntryAndContentHash) {
  hakChunk c;
  // The last argument marks the group optional, which must show up both in the entry and in the
  // hashed text.
  c.Config = Group("core", 3, 1000, true, {"**"}, true);
  c.Name = "core_01";
  c.Assets = {Asset("m/a.mdl", 10, 0, "lfs:" + std::string(64, 'a')), Asset("t/b.tga", 20)};
  c.Size = chunkArchiveSize(c.Assets);
  BuildManifestHAK e = buildManifestEntry(c);
  EXPECT_EQ(e.Name, "core_01");
  EXPECT_EQ(e.Group, "core");
  EXPECT_EQ(e.Priority, 3);
  EXPECT_EQ(e.MaxBytes, 1000);
  // 160 + 2 * 32 + (10 + 20) = 254.
  EXPECT_EQ(e.SizeBytes, 254);
  EXPECT_TRUE(e.Optional);
  EXPECT_EQ(e.Assets, (std::vector<std::string>{"m/a.mdl", "t/b.tga"}));
  // The hashed text is spelled out in full, one field per line, first the archive's settings and
  // then its assets in chunk order. A changed field name, order or line break gives another hash,
  // and entries written earlier would stop matching.
  const std::string text = "name:core_01\ngroup:core\npriority:3\nmax_bytes:1000\noptional:true\nsize_bytes:254\n"
                           "asset:m/a.mdl\nresref:a\nrestype:2002\ndatasize:10\ncontent:lfs:" +
                           std::string(64, 'a') +
                           "\nasset:t/b.tga\nresref:b\nrestype:3\ndatasize:20\ncontent:file:" + std::string(64, '0') +
                           "\n";
  EXPECT_EQ(e.ContentHash, base::SHA256Hex(text));

  // The split flag and the include patterns are not part of the hash.
  hakChunk other = c;
  other.Config.Split = false;
  other.Config.Include = {"x/**"};
  EXPECT_EQ(chunkContentHash(other), e.ContentHash);
  // Same path and size, different content id: the hash must change, or replaced bytes would go
  // unnoticed.
  other.Assets[1].ContentID = "file:" + std::string(64, '1');
  EXPECT_NE(chunkContentHash(other), e.ContentHash);
}

TEST(FilterTest, NamesMatchTrimmedWithoutCase) {
  std::vector<hakChunk> chunks(3);
  chunks[0].Name = "core_01";
  chunks[1].Name = "Core_02";
  chunks[2].Name = "tex";
  // The filter ignores case and surrounding spaces, but the result keeps the plan's order and
  // spelling.
  auto kept = filterHAKChunksByName(chunks, {" CORE_02 ", "tex"});
  ASSERT_TRUE(kept);
  EXPECT_EQ(names(*kept), (std::vector<std::string>{"Core_02", "tex"}));

  // Names that are blank after trimming are ignored. If nothing else is left, there is no filter
  // and all chunks stay.
  kept = filterHAKChunksByName(chunks, {"  ", ""});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 3u);

  // One unknown name fails the call even though "tex" is known. "nope" and " Nope " are both
  // reported, as neither spelling is merged or trimmed, which explains the double space in the
  // expected text.
  kept = filterHAKChunksByName(chunks, {"nope", "tex", " Nope ", "x"});
  ASSERT_FALSE(kept);
  // The names as given, then a hint with the names the plan holds.
  EXPECT_EQ(kept.error().text(),
            "unknown hak archive(s): nope,  Nope , x\n"
            "hint: archive names go without \".hak\"; known archives: core_01, Core_02, tex");
}

TEST(ModuleOrderTest, ResolvesGroupsNamesAndOptional) {
  std::vector<hakChunk> chunks(4);
  chunks[0].Name = "tex_01";
  // The group name differs from the chunk names, so "group:Textures" can only be resolved through
  // Config.Name.
  chunks[0].Config = Group("Textures", 1, 0, true);
  chunks[1].Name = "tex_02";
  chunks[1].Config = Group("Textures", 1, 0, true);
  chunks[2].Name = "opt";
  chunks[2].Config = Group("Extra", 2, 0, false, {"**"}, true);
  chunks[3].Name = "core";
  chunks[3].Config = Group("core", 0, 0, false);

  // "group:Textures" expands to its chunks in plan order, and repeating it adds nothing. "top_pkg"
  // is no chunk and passes through once. The prefix is case-sensitive, so "Group:Textures" counts
  // as a plain name. Optional chunks are left out whether named directly or by group, and
  // "group:nope" yields nothing.
  auto order = resolveModuleHAKOrder(
      projectWith({}, {"group:Textures", "top_pkg", "group:Textures", "Group:Textures", "opt", "group:Extra",
                       "group:nope", "core", "top_pkg"}),
      chunks);
  EXPECT_EQ(order, (std::vector<std::string>{"tex_01", "tex_02", "top_pkg", "Group:Textures", "core"}));
  // An empty configured order gives an empty result; the planned chunks are not added on their
  // own.
  EXPECT_TRUE(resolveModuleHAKOrder(projectWith({}), chunks).empty());
}

}  // namespace
}  // namespace kilncraft::pipeline
