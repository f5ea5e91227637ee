#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "base/fileio.hpp"
#include "base/held_dir.hpp"
#include "base/text.hpp"
#include "kit/kit.hpp"

namespace kilncraft::base {
namespace {

using testkit::TempDir;
using testkit::treeChanges;
using testkit::treeSnapshot;

// What a table folder holds when a build wrote it: regular ".2da" files.
bool ownTable(std::string_view, const DirEntry& e) {
  return e.is_regular() && e.name.size() > 4 && EqualFold(std::string_view(e.name).substr(e.name.size() - 4), ".2da");
}

// Pages and the folders they stand in.
bool ownPage(std::string_view, const DirEntry& e) {
  return e.is_dir() || (e.is_regular() && e.name.ends_with(".html"));
}

// Removes the hook whatever the test does.
struct HookGuard {
  explicit HookGuard(std::function<void(const std::string&)> hook) { SetHeldFolderHookForTest(std::move(hook)); }
  ~HookGuard() { SetHeldFolderHookForTest(nullptr); }
};

TEST(HeldDirPlace, ClearRefusesAFolderHoldingWhatTheBuildDoesNotWrite) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> make;  // fills "p/out"
    OwnEntry own;
    const char* what;
    std::string refusal;  // "" when the folder is emptied; OUT stands for its path
  };
  const std::vector<Case> cases = {
      {"own tables", [](const TempDir& d) { d.Write("p/out/a.2da", "a"), d.Write("p/out/B.2DA", "b"); }, ownTable, "a .2da file", ""},
      {"nothing there", [](const TempDir& d) { d.Write("p/keep", "k"); }, ownTable, "a .2da file", ""},
      {"a foreign file", [](const TempDir& d) { d.Write("p/out/a.2da", "a"), d.Write("p/out/b.txt", "b"); }, ownTable, "a .2da file",
       "it holds OUT/b.txt, which is not a .2da file"},
      {"a repository", [](const TempDir& d) { d.Write("p/out/HEAD", "ref"), d.Write("p/out/skills.2da", "s"); },
       ownTable, "a .2da file", "it holds OUT/HEAD, which is not a .2da file"},
      {"a folder", [](const TempDir& d) { d.Write("p/out/sub/a.2da", "a"); }, ownTable, "a .2da file",
       "it holds OUT/sub, which is not a .2da file"},
      {"a link named as a table",
       [](const TempDir& d) {
         d.Write("user/x.2da", "mine");
         d.Write("p/out/a.2da", "a");
         ASSERT_EQ(::symlink(d("user/x.2da").c_str(), d("p/out/x.2da").c_str()), 0);
       },
       ownTable, "a .2da file", "it holds OUT/x.2da, which is not a .2da file"},
      {"pages in folders", [](const TempDir& d) { d.Write("p/out/feat/a.html", "a"), d.Write("p/out/b.html", "b"); },
       ownPage, "a wiki page", ""},
      {"a foreign file deep down",
       [](const TempDir& d) { d.Write("p/out/feat/a.html", "a"), d.Write("p/out/feat/z/notes.md", "n"); }, ownPage, "a wiki page",
       "it holds OUT/feat/z/notes.md, which is not a wiki page"},
      {"a link in place of the folder",
       [](const TempDir& d) {
         d.Write("user/a.2da", "mine");
         ASSERT_EQ(::symlink(d("user").c_str(), d("p/out").c_str()), 0);
       },
       ownTable, "a .2da file", "it is not a directory"},
      {"a file in place of the folder", [](const TempDir& d) { d.Write("p/out", "mine"); }, ownTable, "a .2da file",
       "it is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    ASSERT_EQ(::mkdir(d("p").c_str(), 0755), 0);
    if (c.make) c.make(d);
    const auto before = treeSnapshot(d.path());
    auto held = HeldDir::OpenPlace(d("p/out"), d.path());
    ASSERT_TRUE(held) << held.error().text();
    auto refusal = held->Clear(c.own, c.what);
    ASSERT_TRUE(refusal) << refusal.error().text();
    std::string want = c.refusal;
    if (const size_t at = want.find("OUT"); at != std::string::npos) want.replace(at, 3, d("p/out"));
    EXPECT_EQ(*refusal, want);
    if (!want.empty()) {
      EXPECT_EQ(treeChanges(before, treeSnapshot(d.path())), "");
      continue;
    }
    ASSERT_TRUE(held->Make());
    EXPECT_TRUE(IsDir(d("p/out")));
    EXPECT_TRUE(ReadDirSorted(d("p/out"))->empty());
  }
}

// A link swapped in between the look and the removal, on the way to the
// folder or in its place, changes nothing outside the folder that was
// looked at: the removals go through the held folder.
TEST(HeldDirPlace, ASwapAfterTheLookLeadsNoRemovalElsewhere) {
  struct Case {
    const char* name;
    const char* moved;  // the folder renamed away by the hook, "p/tb" or "p/tb/2da"
    const char* link;   // what the link put in its place leads to
    const char* emptied;  // the folder looked at, where it went: emptied, then removed by its name there
    const char* kind;     // what then stands there
  };
  const std::vector<Case> cases = {
      {"a parent", "p/tb", "assets", "p/tb.moved/2da", "absent"},
      // Not the folder by that name any more: left, empty.
      {"the folder itself", "p/tb/2da", "assets/2da", "p/tb/2da.moved", "directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    d.Write("p/tb/2da/dh_lights.2da", "built");
    d.Write("p/assets/2da/dh_lights.2da", "mine");
    d.Write("p/assets/haks.json", "{}");
    auto held = HeldDir::OpenPlace(d("p/tb/2da"), d("p"));
    ASSERT_TRUE(held) << held.error().text();
    const HookGuard hook([&](const std::string& path) {
      EXPECT_EQ(path, d("p/tb/2da"));
      ASSERT_EQ(::rename(d(c.moved).c_str(), (d(c.moved) + ".moved").c_str()), 0);
      ASSERT_EQ(::symlink(d(std::string("p/") + c.link).c_str(), d(c.moved).c_str()), 0);
    });
    const auto userBefore = treeSnapshot(d("p/assets"));
    auto refusal = held->Clear(ownTable, "a .2da file");
    ASSERT_TRUE(refusal) << refusal.error().text();
    EXPECT_EQ(*refusal, "");
    ASSERT_TRUE(held->RemoveEmpty());
    EXPECT_EQ(treeChanges(userBefore, treeSnapshot(d("p/assets"))), "");
    EXPECT_EQ(testkit::KindOf(d(c.moved)), "link");
    EXPECT_EQ(testkit::KindOf(d(c.emptied)), c.kind);
    EXPECT_TRUE(testkit::Names(d(c.emptied)).empty());
  }
}

TEST(HeldDirPlace, AForeignFileThatTurnsUpAfterTheLookStays) {
  TempDir d;
  d.Write("p/out/a.2da", "a");
  auto held = HeldDir::OpenPlace(d("p/out"), d("p"));
  ASSERT_TRUE(held);
  const HookGuard hook([&](const std::string&) { d.Write("p/out/0notes.txt", "mine"); });
  auto refusal = held->Clear(ownTable, "a .2da file");
  ASSERT_TRUE(refusal);
  EXPECT_EQ(*refusal, "it holds " + d("p/out/0notes.txt") + ", which is not a .2da file");
  EXPECT_EQ(testkit::Slurp(d("p/out/0notes.txt")), "mine");
}

// A judge that cannot tell (a file it could not read) ends the look and
// the clear with its error: nothing is refused on its say-so, nothing goes.
TEST(HeldDirPlace, AJudgesErrorIsTheAnswer) {
  TempDir d;
  d.Write("p/out/a.2da", "a");
  d.Write("p/out/b.2da", "b");
  const OwnEntry failing = [&](std::string_view rel, const DirEntry&) -> Result<bool> {
    if (rel == "b.2da") return Fail(Error::Sys("open", d("p/out/b.2da"), EMFILE));
    return true;
  };
  auto held = HeldDir::OpenPlace(d("p/out"), d("p"));
  ASSERT_TRUE(held);
  for (const bool clear : {false, true}) {
    auto refusal = clear ? held->Clear(failing, "a .2da file") : held->Refusal(failing, "a .2da file");
    ASSERT_FALSE(refusal);
    EXPECT_EQ(refusal.error().text(), "open " + d("p/out/b.2da") + ": too many open files");
  }
  EXPECT_EQ(testkit::Names(d("p/out")), (std::vector<std::string>{"a.2da", "b.2da"}));
}

TEST(HeldDirPlace, ExchangeSwapsTheFoldersByName) {
  TempDir d;
  d.Write("p/.pages.staging/new.html", "new");
  d.Write("p/pages/old.html", "old");
  auto staging = HeldDir::OpenPlace(d("p/.pages.staging"), d("p"));
  ASSERT_TRUE(staging);
  auto pages = staging->Sibling("pages");
  ASSERT_TRUE(pages);
  ASSERT_TRUE(staging->ExchangeWith(*pages));
  EXPECT_EQ(staging->path(), d("p/pages"));
  EXPECT_EQ(pages->path(), d("p/.pages.staging"));
  EXPECT_EQ(testkit::Slurp(d("p/pages/new.html")), "new");
  ASSERT_EQ(*pages->Clear(ownPage, "a wiki page"), "");
  ASSERT_TRUE(pages->RemoveEmpty());
  EXPECT_EQ(testkit::Names(d("p")), (std::vector<std::string>{"pages"}));

  // Places opened in a folder held by Open, as the build opens them.
  auto folder = HeldDir::Open(d("p"), d.path(), {});
  ASSERT_TRUE(folder);
  auto place = folder->Place("pages");
  ASSERT_TRUE(place);
  EXPECT_TRUE(place->exists());
  EXPECT_EQ(place->Where(), d("p/pages"));
  EXPECT_FALSE(folder->Place("a/b"));

  // Nothing at the other place: a plain rename.
  d.Write("p/.next/n.html", "n");
  auto next = HeldDir::OpenPlace(d("p/.next"), d("p"));
  auto missing = next->Sibling("fresh");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->exists());
  ASSERT_TRUE(next->ExchangeWith(*missing));
  EXPECT_EQ(testkit::Slurp(d("p/fresh/n.html")), "n");
  EXPECT_EQ(testkit::KindOf(d("p/.next")), "absent");
}

TEST(HeldDirPlace, AParentLinkLeadingOutOfTheProjectIsRefused) {
  TempDir d;
  d.Write("outside/2da/a.2da", "a");
  ASSERT_EQ(::mkdir(d("p").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(d("outside").c_str(), d("p/tb").c_str()), 0);
  auto held = HeldDir::OpenPlace(d("p/tb/2da"), d("p"));
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().text(), d("p/tb") + ": link points outside the project (" + d("outside") + ")");
  // Outside a project, the place is opened where it resolves.
  auto outside = HeldDir::OpenPlace(d("p/tb/2da"), "");
  ASSERT_TRUE(outside);
  EXPECT_EQ(*outside->Clear(ownTable, "a .2da file"), "");
  EXPECT_TRUE(ReadDirSorted(d("outside/2da"))->empty());
}

// A folder held once: a link turned on the way afterwards leads no write or
// removal elsewhere; a link leading out of the project is followed only for
// a setting that may name a place outside; links below are judged as
// OpenDir judges them.
TEST(HeldDir, WritesAndRemovalsGoThroughTheFolderHeld) {
  TempDir d;
  d.Write("p/safe/keep.txt", "k");
  d.Write("p/assets/out.json", "user");
  d.Write("outside/x", "x");
  ASSERT_EQ(::symlink("safe", d("p/tb").c_str()), 0);
  auto held = HeldDir::Open(d("p/tb"), d("p"), {.create = true});
  ASSERT_TRUE(held) << held.error().text();
  ASSERT_EQ(::unlink(d("p/tb").c_str()), 0);
  ASSERT_EQ(::symlink("assets", d("p/tb").c_str()), 0);
  ASSERT_TRUE(held->WriteAtomic(d("p/tb/out.json"), "build", {}));
  ASSERT_TRUE(held->WriteAtomic(d("p/tb/sub/t.2da"), "t", {}));
  EXPECT_EQ(*held->Remove(d("p/tb/keep.txt")), true);
  EXPECT_EQ(*held->Remove(d("p/tb/keep.txt")), false);
  EXPECT_EQ(testkit::Slurp(d("p/assets/out.json")), "user");
  EXPECT_EQ(testkit::Slurp(d("p/safe/out.json")), "build");
  EXPECT_EQ(testkit::Slurp(d("p/safe/sub/t.2da")), "t");

  // A build folder linked out of the project.
  ASSERT_EQ(::symlink(d("outside").c_str(), d("p/bl").c_str()), 0);
  auto refused = HeldDir::Open(d("p/bl/sub"), d("p"), {.create = true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), d("p/bl") + ": link points outside the project (" + d("outside") + ")");
  auto outside = HeldDir::Open(d("p/bl/sub"), d("p"), {.create = true, .may_lead_outside = true});
  ASSERT_TRUE(outside) << outside.error().text();
  ASSERT_TRUE(outside->WriteAtomic(d("p/bl/sub/f"), "f", {}));
  EXPECT_EQ(testkit::Slurp(d("outside/sub/f")), "f");

  // A file output whose folder is a link leading out of the project.
  ASSERT_EQ(::symlink(d("outside").c_str(), d("p/safe/ext").c_str()), 0);
  auto through = held->WriteAtomic(d("p/tb/ext/custom.tlk"), base::AtomicData("t"), {});
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().error.text(),
            d("p/tb/ext") + ": link points outside the project (" + d("outside") + ")");
}

TEST(HeldDir, ReplacesOnlyTheOutputItWrites) {
  TempDir d;
  d.Write("p/b/state.json", "{\"version\": 1}");
  d.Write("p/b/ci.yml", "on: push\n");
  d.Write("p/b/empty.json", "");
  auto held = HeldDir::Open(d("p/b"), d("p"), {});
  ASSERT_TRUE(held);
  AtomicOptions opts;
  opts.replaces_only = ReplacesOnlyText("wiki state", [](std::string_view text) -> Status {
    if (text.starts_with("{")) return {};
    return Fail(Error::New("not a JSON object"));
  });
  for (const char* name : {"state.json", "empty.json", "new.json"}) {
    EXPECT_TRUE(held->WriteAtomic(d("p/b/") + name, "{}", opts)) << name;
  }
  auto refused = held->WriteAtomic(d("p/b/ci.yml"), "{}", opts);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "wiki state " + d("p/b/ci.yml") + " is no wiki state (not a JSON object); refusing to replace it");
  EXPECT_EQ(testkit::Slurp(d("p/b/ci.yml")), "on: push\n");
  EXPECT_EQ(testkit::Names(d("p/b")).size(), 4u);

  d.Write("p/b/a.hak", "MOD V1.0....");
  opts.replaces_only = ReplacesOnlyHead("HAK archive", "HAK V1.0");
  EXPECT_FALSE(held->WriteAtomic(d("p/b/a.hak"), "HAK V1.0", opts));
  EXPECT_EQ(testkit::Slurp(d("p/b/a.hak")), "MOD V1.0....");
}

// A folder held with `confine`: a link below it is followed where the folder
// it opens lies in it, and refused (naming the folder held, with its
// detail) where it leads elsewhere, in the project or out of it; every step
// below (writes, reads, removals) walks the same way.
TEST(HeldDir, AConfinedFolderFollowsOnlyLinksThatStayInIt) {
  TempDir d;
  d.Write("p/tree/real/a.txt", "a");
  d.Write("p/other/b.txt", "b");
  d.Write("outside/c.txt", "c");
  ASSERT_EQ(::symlink("real", d("p/tree/in").c_str()), 0);
  ASSERT_EQ(::symlink("../other", d("p/tree/project").c_str()), 0);
  ASSERT_EQ(::symlink(d("outside").c_str(), d("p/tree/out").c_str()), 0);
  auto held = HeldDir::Open(d("p/tree"), d("p"), {.confine = true});
  ASSERT_TRUE(held) << held.error().text();
  EXPECT_EQ(*held->Read(d("p/tree/in/a.txt")), "a");
  ASSERT_TRUE(held->WriteAtomic(d("p/tree/in/new/n.txt"), "n", {}));
  EXPECT_EQ(testkit::Slurp(d("p/tree/real/new/n.txt")), "n");
  for (const auto& [link, to] : {std::pair<std::string, std::string>{"project", d("p/other")}, {"out", d("outside")}}) {
    SCOPED_TRACE(link);
    const std::string want = d("p/tree/" + link) + ": link points outside " + d("p/tree") + " (" + to + ")";
    auto sub = held->Sub(d("p/tree/" + link + "/x"), /*create=*/true);
    ASSERT_FALSE(sub);
    EXPECT_EQ(sub.error().text(), want);
    const auto* detail = sub.error().As<LinkOutsideHeld>();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->link, d("p/tree/" + link));
    EXPECT_EQ(detail->target, to);
    EXPECT_FALSE(held->WriteAtomic(d("p/tree/" + link + "/w.txt"), "w", {}));
    EXPECT_FALSE(held->Read(d("p/tree/" + link + "/" + (link == "out" ? "c.txt" : "b.txt"))));
    EXPECT_FALSE(held->Remove(d("p/tree/" + link + "/" + (link == "out" ? "c.txt" : "b.txt"))));
  }
  EXPECT_EQ(testkit::Names(d("p/other")), std::vector<std::string>{"b.txt"});
  EXPECT_EQ(testkit::Names(d("outside")), std::vector<std::string>{"c.txt"});
  // Unconfined, the folder follows a link that stays in the project.
  auto plain = HeldDir::Open(d("p/tree"), d("p"), {});
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain->Read(d("p/tree/project/b.txt")), "b");
}

// A record read through the folder held: what is not a regular file is
// refused by name at once, never waited on (a FIFO would block the open).
TEST(HeldDir, ReadRefusesWhatIsNotARegularFile) {
  TempDir d;
  d.Write("p/b/record.json", "{}");
  ASSERT_EQ(::mkfifo(d("p/b/fifo.json").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(d("p/b/dir.json").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("record.json", d("p/b/link.json").c_str()), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = d("p/b/socket.json");
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::copy(sockPath.begin(), sockPath.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);
  auto held = HeldDir::Open(d("p/b"), d("p"), {});
  ASSERT_TRUE(held) << held.error().text();
  EXPECT_EQ(*held->Read(d("p/b/record.json")), "{}");
  struct Case {
    const char* name;
    std::string want;
  };
  for (const Case& c : {Case{"fifo.json", d("p/b/fifo.json") + ": not a regular file"},
                        Case{"dir.json", d("p/b/dir.json") + ": not a regular file (a directory)"},
                        Case{"socket.json", d("p/b/socket.json") + ": not a regular file (a socket)"},
                        Case{"link.json", d("p/b/link.json") + ": not a regular file (a symbolic link)"},
                        Case{"gone.json", "open " + d("p/b/gone.json") + ": no such file or directory"}}) {
    auto got = held->Read(d("p/b/") + c.name);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text(), c.want) << c.name;
  }
  EXPECT_TRUE(IsNotExist(held->Read(d("p/b/gone.json")).error()));
  // A link is told as what it is, and still known for one.
  const Error link = held->Read(d("p/b/link.json")).error();
  EXPECT_TRUE(link.Is(ErrNotRegular()));
  EXPECT_EQ(link.sys_errno(), ELOOP);
}

// A folder that is there but cannot be opened, for want of a descriptor, is
// named by the open that failed, never as a folder to be made.
TEST(HeldDir, AFolderThatCannotBeOpenedIsNamedByTheOpen) {
  TempDir d;
  ::chmod(d.path().c_str(), 0755);
  d.Write("p/build/topdata/keep", "");
  const std::string got = testkit::RunAsNobody([&] {
    auto project = HeldDir::Open(d("p"), d("p"), {.create = true});
    if (!project) return project.error().text();
    testkit::LeaveDescriptors(1);  // one: the project root, or the copy Sub opens
    auto opened = HeldDir::Open(d("p/build/topdata"), d("p"), {.create = true});
    auto sub = project->Sub(d("p/build/topdata"), /*create=*/true);
    return (opened ? std::string("held") : opened.error().text()) + "\n" +
           (sub ? std::string("held") : sub.error().text()) + "\n";
  });
  const std::string want = "open " + d("p/build") + ": too many open files\n";
  EXPECT_EQ(got, want + want);
}

// A tree read through its root held: a file is reached with no link on its
// way followed (a folder turned into a link after the walk leads no read
// elsewhere); a link at its own name is followed only inside the project,
// judged where the file it opens is.
TEST(HeldTree, FilesAreReachedThroughTheRootHeld) {
  TempDir d;
  d.Write("p/tree/sub/a.txt", "a");
  d.Write("p/shared/s.txt", "shared");
  d.Write("outside/sub/a.txt", "outside");
  d.Write("outside/secret.txt", "secret");
  ASSERT_EQ(::symlink("../../shared/s.txt", d("p/tree/sub/in.txt").c_str()), 0);
  ASSERT_EQ(::symlink(d("outside/secret.txt").c_str(), d("p/tree/sub/out.txt").c_str()), 0);
  auto root = HeldDir::Open(d("p/tree"), d("p"), {.confine = true});
  ASSERT_TRUE(root) << root.error().text();
  const HeldTree tree(std::move(*root), d("p"));
  EXPECT_EQ(*ReadTreeFile(&tree, d("p/tree/sub/a.txt")), "a");
  EXPECT_EQ(*ReadTreeFile(&tree, d("p/tree/sub/in.txt")), "shared");
  struct Case {
    std::string file;
    bool follow;
    std::string want;
    bool refused = false;
  };
  const Case cases[] = {
      {"sub/in.txt", false, "open " + d("p/tree/sub/in.txt") + ": too many levels of symbolic links"},
      {"sub/out.txt", true, d("p/tree/sub/out.txt") + ": link points outside the project (" + d("outside/secret.txt") + ")",
       true},
      {"sub/gone.txt", true, "open " + d("p/tree/sub/gone.txt") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    bool refused = false;
    auto got = OpenTreeFile(&tree, d("p/tree/" + c.file), nullptr, c.follow, nullptr, &refused);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.want);
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(CheckTreeLink(&tree, d("p/tree/" + c.file), tree.Links()).has_value(), !c.refused);
  }
  // The tree's folder turned into a link to a copy outside once held: the
  // reads stay in the folder held, and a link now on the way is refused.
  std::filesystem::rename(d("p/tree"), d("p/tree.was"));
  ASSERT_EQ(::symlink(d("outside").c_str(), d("p/tree").c_str()), 0);
  EXPECT_EQ(*ReadTreeFile(&tree, d("p/tree/sub/a.txt")), "a");
  std::filesystem::rename(d("p/tree.was/sub"), d("p/tree.was/real"));
  ASSERT_EQ(::symlink(d("outside/sub").c_str(), d("p/tree.was/sub").c_str()), 0);
  auto turned = ReadTreeFile(&tree, d("p/tree/sub/a.txt"));
  ASSERT_FALSE(turned);
  EXPECT_EQ(turned.error().sys_errno(), ELOOP);
}

// A held walk lists what the folder held holds, in byte order, links given
// as links and never followed, a folder skipped on request.
TEST(HeldTree, AWalkGoesThroughTheFoldersHeld) {
  TempDir d;
  for (const char* f : {"t/b/x.txt", "t/a.b", "t/a/y.txt", "t/skip/z.txt", "out/o.txt"}) d.Write(f, "");
  ASSERT_EQ(::symlink(d("out").c_str(), d("t/link").c_str()), 0);
  auto held = HeldDir::Open(d("t"), d(""), {});
  ASSERT_TRUE(held) << held.error().text();
  for (const int readers : {1, 4}) {
    std::vector<std::string> seen;
    auto st = WalkHeld(*held, [&](const std::string& path, const DirEntry& e, int at, const Error* err) -> Status {
      if (err != nullptr) return Fail(*err);
      EXPECT_EQ(at < 0, path == d("t")) << path;
      seen.push_back(path.substr(d("t").size()) + (e.is_symlink() ? "@" : e.is_dir() ? "/" : ""));
      return e.name == "skip" ? Fail(SkipDir()) : Status{};
    }, readers);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(seen, (std::vector<std::string>{"/", "/a/", "/a/y.txt", "/a.b", "/b/", "/b/x.txt", "/link@", "/skip/"}));
  }
}

// A link that leads nowhere on the way to a path (a drive not mounted) is
// found; a plain missing folder, or a link that leads somewhere, is not.
TEST(LinkNowhereOnWay, FindsTheFirstLinkThatLeadsNowhere) {
  TempDir d;
  d.Write("p/real/x", "");
  ASSERT_EQ(::symlink("real", d("p/ok").c_str()), 0);
  ASSERT_EQ(::symlink(d("unmounted").c_str(), d("p/mnt").c_str()), 0);
  ASSERT_EQ(::symlink("gone", d("p/real/rel").c_str()), 0);
  ASSERT_EQ(::symlink(d("unmounted").c_str(), d("elsewhere").c_str()), 0);
  const struct {
    std::string path;
    std::string link, target;  // "" for none
  } cases[] = {
      {"p/mnt/assets", "p/mnt", d("unmounted")},
      {"p/mnt", "p/mnt", d("unmounted")},
      {"p/ok/rel/deeper", "p/ok/rel", d("p/ok/gone")},  // through a link that leads somewhere
      {"p/real/rel/x", "p/real/rel", d("p/real/gone")},
      {"p/missing/x", "", ""},
      {"p/ok/x", "", ""},
      {"elsewhere", "elsewhere", d("unmounted")},  // outside the project: only the path itself
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = LinkNowhereOnWay(d("p"), d(c.path));
    ASSERT_EQ(got.has_value(), !c.link.empty());
    if (!got) continue;
    EXPECT_EQ(got->link, d(c.link));
    EXPECT_EQ(got->target, c.target);
  }
}

}  // namespace
}  // namespace kilncraft::base
