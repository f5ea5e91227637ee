// Stopping the built program mid-run: INT and TERM end every long command
// with 130/143 and a message, leave no temporary path (in the project, the
// build directory or $TMPDIR), no child process and every earlier output as
// it was; a rerun succeeds. A run killed with KILL (no handler) leaves its
// scratch tree to the next run, which removes it and only it.
//
// The signal lands at an observable point: the program holds right after
// creating the temporary path named by $KILNCRAFT_TEST_HOLD until it is
// cancelled, a fake executable sleeps until it is signalled, or a loopback
// fake holds its answer; the test waits for that point, never for time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/gff_fixtures.hpp"
#include "base/digest.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "kit/fake_http.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::app {
namespace {

namespace fs = std::filesystem;
using testkit::Outcome;
using testkit::Slurp;
using testkit::treeChanges;
using testkit::treeSnapshot;
using testkit::TempDir;
using fixtures::doc;
using fixtures::field;
using fixtures::loc;

// The first path below `root` whose name contains `text`, or "".
std::string findTempPath(const std::string& root, const std::string& text) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().filename().string().find(text) != std::string::npos) return it->path().string();
  }
  return "";
}

// A fake powershell that records its pid and that of a child it starts,
// then sleeps until it is signalled.
const std::string kSleepingPowershell = R"sh(#!/bin/sh
sleep 600 &
echo $! > "$FAKE_RECORD/grandchild"
echo $$ > "$FAKE_RECORD/child"
wait
)sh";

// One project for every command: a module with a HAK, topdata, a depot tree
// and a loopback CDN, with its own $TMPDIR.
struct CancelProject {
  TempDir dir;
  TempDir tmp;
  testkit::FakeHttpServer cdn;
  std::atomic<bool> release{false};
  std::atomic<bool> asked{false};  // the blob's GET arrived
  std::map<std::string, std::string> env;
  std::string blobPath;

  CancelProject() {
    dir.Write(".editorconfig", "root = true\n");
    dir.Write("modbench.yaml",
              "module:\n  name: Demo\n  resref: demo\n  hak_order: [\"group:core\"]\npaths:\n  source: src\n"
              "  assets: assets\n  build: build\nhaks: [{name: core, priority: 1, max_bytes: 0, split: false, "
              "include: [\"**\"]}]\ntopdata:\n  source: topdata\n");
    dir.Write("src/module/module.ifo.json",
              doc("IFO ", {field("Mod_Name", "CExoLocString", loc("Demo")), field("Mod_Tag", "CExoString", "\"Demo\""),
                           field("Mod_Entry_Area", "ResRef", "\"town\"")}));
    dir.Write("src/areas/town.are.json",
              doc("ARE ", {field("Tag", "CExoString", "\"town\""), field("ResRef", "ResRef", "\"town\""),
                           field("Name", "CExoLocString", loc("Town")), field("Width", "Int", "1"),
                           field("Height", "Int", "1")}));
    dir.Write("src/scripts/hello.nss", "void main() {}\n");
    dir.Write("assets/models/a.mdl", "model bytes");
    dir.Write("assets/textures/b.tga", "texture bytes");
    dir.Write("topdata/data/skills/base.json",
              R"({"columns":["Label","Name"],"rows":[{"key":"skills:hide","Label":"Hide","_tlk":{"name":"Hide"}}]})");
    dir.Write("topdata/data/ref.json", R"({"key":"ref","columns":["Skill"],"rows":[{"Skill":{"id":"skills:hide"}}]})");
    dir.Write("topdata/base_dialog.json", R"({"entries":{}})");
    dir.Write("topdata/tlk/lock.json", "{}");
    dir.Write("scripts/fetch-upstream-manifests.ps1", "# run by the fake\n");
    dir.Write("bin/powershell", kSleepingPowershell, 0755);
    fs::create_directories(dir("rec"));

    const std::string blob = "texture blob";
    const std::string sha = base::SHA256Hex(blob);
    dir.Write("depot-assets/a.yml", base::Sprintf("assets:\n  - path: tex/a.tga\n    sha256: %s\n    size: %d\n", sha,
                                                  blob.size()));
    blobPath = "/sha256/" + sha.substr(0, 2) + "/" + sha.substr(2, 2) + "/" + sha;
    cdn.PutFile(blobPath, blob);
    // A GET of the blob's bytes (no range probe) waits until the test lets it go.
    cdn.Handle([this](const testkit::RecordedRequest& r) -> std::optional<testkit::FakeAnswer> {
      if (r.method == "GET" && r.path == blobPath && !r.Header("Range")) {
        asked = true;
        for (int i = 0; i < 60000 && !release; ++i) ::usleep(1000);
      }
      return std::nullopt;
    });

    env = {{"DKH_TOOLS_TTY_MODE", "off"},
           {"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"},
           {"TMPDIR", tmp.path()},
           {"PATH", dir("bin") + ":/usr/bin:/bin"},
           {"FAKE_RECORD", dir("rec")},
           {"DEPOT_CDN_BASE", cdn.url()}};
  }
  ~CancelProject() { release = true; }

  testkit::RunOptions options(std::map<std::string, std::string> extra = {}) const {
    extra.insert(env.begin(), env.end());
    return {.dir = dir.path(),
            .setEnv = std::move(extra),
            .unsetEnv = {"DKH_HAK_MANIFEST_PATH", "KILNCRAFT_TEST_HOLD", "BUNNY_STORAGE_HOST", "DEPOT_DIR",
                         "http_proxy", "HTTP_PROXY", "SOURCE_DATE_EPOCH"}};
  }
  Outcome run(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) const {
    return testkit::RunProgram(args, options(std::move(extra)));
  }
  void mustRun(const std::vector<std::string>& args) const {
    const Outcome o = run(args);
    ASSERT_EQ(o.code, 0) << base::JoinStrings(args, " ") << ": " << o.err;
  }
  // A topdata change that the compile and the wiki pick up.
  void renameSkill() const {
    dir.Write("topdata/data/skills/base.json",
              R"({"columns":["Label","Name"],"rows":[{"key":"skills:hide","Label":"Hidden","_tlk":{"name":"Hide"}}]})");
  }
  std::string hakKey() const { return "hak/" + base::SHA256Hex(Slurp(dir("build/core.hak"))) + ".hak"; }
};

struct CancelCase {
  std::string name;
  std::function<void(CancelProject&)> before;            // earlier outputs, then a change for the run to pick up
  std::function<std::vector<std::string>(const CancelProject&)> args;
  std::string hold;                                 // $KILNCRAFT_TEST_HOLD; "" for none
  std::function<bool(const CancelProject&)> reached;      // the point to signal at
  // Outputs the command itself changes before the point, by design.
  std::vector<std::string> mayChange = {};
  std::map<std::string, std::string> env = {};  // over the project's
  // The destination's new directories may stay (empty): the place of the
  // files to come, not temporary paths.
  bool emptyDirsOk = false;
  // A line the run's error says, ROOT standing for the project; "" none.
  std::string told = "";
};

// Waits for a temporary path holding `text` in the project or its $TMPDIR.
std::function<bool(const CancelProject&)> tempPathExists(const std::string& text) {
  return [text](const CancelProject& p) {
    return !findTempPath(p.dir.path(), text).empty() || !findTempPath(p.tmp.path(), text).empty();
  };
}

std::vector<CancelCase> cancelCases() {
  const auto fixed = [](std::vector<std::string> args) { return [args](const CancelProject&) { return args; }; };
  return {
      {"hak build",
       [](CancelProject& p) {
         p.mustRun({"hak", "build"});
         p.dir.Write("assets/models/a.mdl", "changed model bytes");
       },
       // The HAK manifest too stays as it was: the new HAK was never
       // published.
       // The first output the cancelled run would have replaced is named,
       // not its temporary.
       fixed({"hak", "build"}), "core.hak.tmp", tempPathExists("core.hak.tmp"), {}, {}, false,
       "write hak manifest: ROOT/build/haks.json: cancelled before it was replaced\n"},
      {"module build",
       [](CancelProject& p) {
         p.mustRun({"hak", "build"});
         p.mustRun({"module", "build"});
         p.dir.Write("src/scripts/hello.nss", "void main() { changed(); }\n");
       },
       // The output is named, not the writer's own temporary.
       fixed({"module", "build"}), "demo.mod.tmp", tempPathExists("demo.mod.tmp"), {}, {}, false,
       "publish module archive ROOT/build/demo.mod: cancelled\n"},
      {"module build, a stale HAK record there",
       [](CancelProject& p) {
         p.mustRun({"hak", "build"});
         p.mustRun({"module", "build"});
         p.dir.Write("build/.kilncraft-stale-haks.json", "{\"haks\": [\"gone.hak\"]}\n");
         p.dir.Write("src/scripts/hello.nss", "void main() { changed(); }\n");
       },
       // The record the HAK step reads before the module's publish is named,
       // left as it was.
       fixed({"module", "build"}), "demo.mod.tmp", tempPathExists("demo.mod.tmp"), {}, {}, false,
       "read stale hak record ROOT/build/.kilncraft-stale-haks.json: cancelled\n"},
      {"module build (child process)",
       [](CancelProject& p) { p.mustRun({"hak", "build"}); },
       [](const CancelProject&) { return std::vector<std::string>{"module", "build-module"}; }, "",
       [](const CancelProject& p) {
         return !Slurp(p.dir("rec/child")).empty() && !Slurp(p.dir("rec/grandchild")).empty();
       },
       // The fake's own records, and the build's record of the archives the
       // manifest the script replaces names, written before the script runs
       // (what a stopped script wrote leaves them to the next clean-up).
       {"rec/child", "rec/grandchild", "build/.kilncraft-stale-haks.json"},
       {{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", ""}}},
      {"module extract",
       [](CancelProject& p) {
         p.mustRun({"hak", "build"});
         p.mustRun({"module", "build-module"});
         p.mustRun({"module", "extract", "demo.mod", "core.hak"});
         p.dir.Write("src/scripts/hello.nss", "void main() { edited(); }\n");
       },
       fixed({"module", "extract", "demo.mod", "core.hak"}), "hello.nss.tmp", tempPathExists("hello.nss.tmp")},
      {"topdata build",
       [](CancelProject& p) {
         p.mustRun({"topdata", "build"});
         p.renameSkill();
       },
       fixed({"topdata", "build"}), "dkh-topdata-validate-",
       tempPathExists("dkh-topdata-validate-")},
      {"topdata validate", [](CancelProject&) {}, fixed({"topdata", "validate"}), "dkh-topdata-validate-",
       tempPathExists("dkh-topdata-validate-")},
      {"wiki build",
       [](CancelProject& p) {
         p.mustRun({"topdata", "build"});
         p.mustRun({"wiki", "build"});
         p.renameSkill();
       }, fixed({"wiki", "build"}), ".staging",
       tempPathExists(".staging")},
      {"nwsync emit", [](CancelProject& p) { p.mustRun({"hak", "build"}); },
       [](const CancelProject& p) {
         return std::vector<std::string>{"nwsync", "emit", "--out", "repo", p.hakKey(), "build/core.hak"};
       },
       ".staging-", tempPathExists(".staging-")},
      {"depot pull", [](CancelProject&) {},
       fixed({"depot", "pull", "--manifests", "depot-assets", "--dest", "mirror", "--target", "cdn"}), "",
       [](const CancelProject& p) {
         return p.asked && !findTempPath(p.dir("mirror"), ".tmp-").empty();
       },
       {},
       {},
       true},
  };
}

// Each command of cancelCases(), signalled with INT and with TERM, is a case
// of its own, so the test shards spread them.
class SignalMidRun : public ::testing::TestWithParam<std::tuple<size_t, int>> {};

TEST_P(SignalMidRun, LeavesNothingBehind) {
  const std::vector<CancelCase> cases = cancelCases();
  const auto [index, sig] = GetParam();
  const CancelCase& c = cases.at(index);
  CancelProject p;
  c.before(p);
  if (::testing::Test::HasFatalFailure()) return;
  auto projectBefore = treeSnapshot(p.dir.path());
  for (const auto& rel : c.mayChange) projectBefore.erase(rel);
  const auto tmpBefore = treeSnapshot(p.tmp.path());

  std::map<std::string, std::string> extra = c.env;
  if (!c.hold.empty()) extra["KILNCRAFT_TEST_HOLD"] = c.hold;
  std::vector<std::string> argv = c.args(p);
  argv.insert(argv.begin(), testkit::ProgramPath());
  testkit::BackgroundProcess run(argv, p.options(extra));
  ASSERT_TRUE(testkit::WaitUntil([&] { return c.reached(p); }, c.name + " reaching its hold point"));
  run.signal(sig);
  const Outcome o = run.wait();
  p.release = true;

  EXPECT_EQ(o.code, 128 + sig) << o.err;
  EXPECT_TRUE(o.err.ends_with(sig == SIGINT ? "kilncraft: interrupted\n" : "kilncraft: terminated\n")) << o.err;
  if (!c.told.empty()) {
    std::string told = c.told;
    told.replace(told.find("ROOT"), 4, p.dir.path());
    EXPECT_NE(o.err.find(told), std::string::npos) << o.err;
  }
  auto projectAfter = treeSnapshot(p.dir.path());
  for (const auto& rel : c.mayChange) projectAfter.erase(rel);
  EXPECT_EQ(treeChanges(projectBefore, projectAfter, c.emptyDirsOk), "");
  EXPECT_EQ(treeChanges(tmpBefore, treeSnapshot(p.tmp.path())), "");
  // The children's group was sent TERM; a grandchild may take a moment
  // to act on it after the run has ended.
  for (const std::string rec : {"rec/child", "rec/grandchild"}) {
    const std::string pid = Slurp(p.dir(rec));
    if (!pid.empty()) {
      EXPECT_TRUE(testkit::WaitUntil([&] { return !testkit::ProcessAlive(std::stoi(pid)); }, rec + "'s end"));
    }
  }

  if (c.name.find("child process") != std::string::npos) return;  // its fake never ends by itself
  const Outcome again = testkit::RunProgram(c.args(p), p.options(c.env));
  EXPECT_EQ(again.code, 0) << again.err;
}

INSTANTIATE_TEST_SUITE_P(CancelCLI, SignalMidRun,
                         ::testing::Combine(::testing::Range<size_t>(0, cancelCases().size()),
                                            ::testing::Values(SIGINT, SIGTERM)),
                         [](const ::testing::TestParamInfo<SignalMidRun::ParamType>& info) {
                           std::string name = cancelCases().at(std::get<0>(info.param)).name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name + (std::get<1>(info.param) == SIGINT ? "_INT" : "_TERM");
                         });

TEST(CancelCLI, KilledRunsScratchTreeGoesWithTheNextRun) {
  CancelProject p;
  const auto hold = p.options({{"KILNCRAFT_TEST_HOLD", "dkh-topdata-validate-"}});
  const std::vector<std::string> validate = {testkit::ProgramPath(), "topdata", "validate"};
  const auto scratchTrees = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(p.tmp.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto treeOf = [&](int pid) {
    for (const auto& name : scratchTrees()) {
      if (name.starts_with("dkh-topdata-validate-" + std::to_string(pid) + ".")) return name;
    }
    return std::string();
  };

  // A live run, and beside it one killed with KILL, which no handler sees.
  testkit::BackgroundProcess live(validate, hold);
  ASSERT_TRUE(testkit::WaitUntil([&] { return !treeOf(live.pid()).empty(); }, "the live run's scratch tree"));
  testkit::BackgroundProcess killed(validate, hold);
  ASSERT_TRUE(testkit::WaitUntil([&] { return !treeOf(killed.pid()).empty(); }, "the killed run's scratch tree"));
  const std::string liveTree = treeOf(live.pid());
  EXPECT_EQ(scratchTrees().size(), 2u);
  killed.signal(SIGKILL);
  EXPECT_EQ(killed.wait().code, 128 + SIGKILL);
  EXPECT_EQ(scratchTrees().size(), 2u);

  // The next run removes the dead owner's tree and only it.
  const Outcome next = p.run({"topdata", "validate"});
  EXPECT_EQ(next.code, 0) << next.err;
  EXPECT_EQ(scratchTrees(), std::vector<std::string>{liveTree});

  live.signal(SIGTERM);
  EXPECT_EQ(live.wait().code, 128 + SIGTERM);
  EXPECT_TRUE(scratchTrees().empty());
}

// A child that outlives TERM keeps the first INT waiting for its grace; a
// second INT ends the run at once, its child's group killed.
TEST(CancelCLI, SecondInterruptEndsAtOnce) {
  CancelProject p;
  p.mustRun({"hak", "build"});
  p.dir.Write("bin/powershell",
              "#!/bin/sh\ntrap 'echo term > \"$FAKE_RECORD/term\"' TERM\necho $$ > \"$FAKE_RECORD/child\"\n"
              "while :; do sleep 600 & wait $!; done\n",
              0755);
  testkit::BackgroundProcess run({testkit::ProgramPath(), "module", "build-module"},
                                 p.options({{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", ""}}));
  ASSERT_TRUE(testkit::WaitUntil([&] { return !Slurp(p.dir("rec/child")).empty(); }, "the fake's start"));
  run.signal(SIGINT);
  ASSERT_TRUE(testkit::WaitUntil([&] { return !Slurp(p.dir("rec/term")).empty(); }, "the fake's TERM"));
  run.signal(SIGINT);
  const Outcome o = run.wait();
  EXPECT_EQ(o.code, 130) << o.err;
  EXPECT_TRUE(o.err.ends_with("kilncraft: interrupted again: stopped at once\n")) << o.err;
  const int child = std::stoi(Slurp(p.dir("rec/child")));
  EXPECT_TRUE(testkit::WaitUntil([&] { return !testkit::ProcessAlive(child); }, "the fake's end"));
}

// Phase lines reach a file as they are written: a run holding mid-way has
// already shown the lines before that point.
TEST(CancelCLI, OutputLinesAreFlushedAsWritten) {
  CancelProject p;
  testkit::BackgroundProcess run({testkit::ProgramPath(), "hak", "build", "--debug"},
                                 p.options({{"KILNCRAFT_TEST_HOLD", "core.hak.tmp"}}));
  ASSERT_TRUE(testkit::WaitUntil([&] { return !findTempPath(p.dir("build"), "core.hak.tmp").empty(); },
                                 "the HAK's temporary file"));
  EXPECT_NE(run.outputSoFar().find("[debug] "), std::string::npos) << run.outputSoFar();
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait().code, 143);
}

// A signal the caller set to be ignored (nohup, a background job of a
// script) stays ignored, so sending it changes nothing; the others are
// caught and cancel the run.
TEST(CancelCLI, SignalsTheCallerIgnoresStayIgnored) {
  const std::vector<int> cases[] = {{SIGHUP}, {SIGINT}, {SIGINT, SIGHUP}, {}};
  for (const auto& ignored : cases) {
    SCOPED_TRACE(::testing::PrintToString(ignored));
    CancelProject p;
    testkit::RunOptions opts = p.options({{"KILNCRAFT_TEST_HOLD", "core.hak.tmp"}});
    opts.ignoredSignals = ignored;
    testkit::BackgroundProcess run({testkit::ProgramPath(), "hak", "build"}, opts);
    ASSERT_TRUE(testkit::WaitUntil([&] { return !findTempPath(p.dir("build"), "core.hak.tmp").empty(); },
                                   "the HAK's temporary file"));
    const uint64_t ign = testkit::SignalMask(run.pid(), "SigIgn");
    const uint64_t cgt = testkit::SignalMask(run.pid(), "SigCgt");
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      const bool wantIgnored = std::find(ignored.begin(), ignored.end(), sig) != ignored.end();
      const uint64_t bit = uint64_t{1} << (sig - 1);
      EXPECT_EQ((ign & bit) != 0, wantIgnored) << sig;
      EXPECT_EQ((cgt & bit) != 0, !wantIgnored) << sig;
    }
    // Dropped when sent: the TERM after them is what ends the run.
    for (int sig : ignored) run.signal(sig);
    run.signal(SIGTERM);
    const Outcome o = run.wait();
    EXPECT_EQ(o.code, 143) << o.err;
  }
}

// A named pipe where an archive is read is refused at once, naming it; the
// open never waits for a writer that does not come.
TEST(CancelCLI, NamedPipesInPlaceOfArchivesAreRefused) {
  CancelProject p;
  p.mustRun({"hak", "build"});
  p.mustRun({"module", "build-module"});
  const std::string someKey = "hak/" + std::string(64, 'a') + ".hak";
  const struct {
    std::string name;
    std::string fifo;  // made in place of a file there
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {"extract, a HAK found by pattern", "build/x.hak", {"module", "extract", "x*.hak"}, 1},
      {"extract, the module", "build/demo.mod", {"module", "extract"}, 1},
      {"compare, the module", "build/demo.mod", {"module", "compare"}, 1},
      {"nwsync emit, its input", "in.hak", {"nwsync", "emit", "--out", "repo", someKey, "in.hak"}, 70},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(p.dir(c.fifo));
    ASSERT_EQ(::mkfifo(p.dir(c.fifo).c_str(), 0644), 0);
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), testkit::ProgramPath());
    testkit::BackgroundProcess run(argv, p.options());
    const Outcome o = run.wait();
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_NE(o.err.find(c.fifo + ": not a regular file"), std::string::npos) << o.err;
    fs::remove(p.dir(c.fifo));
  }
}

// Handlers that do not restart system calls: one signal ends a run blocked
// in a read, here the menu waiting on a terminal for its selection or for
// the chosen command's arguments. The menu ends with the signal's code and
// the chosen command (module build, which outside a project would say so)
// never starts.
TEST(CancelCLI, SignalAtAMenuPromptEndsTheRun) {
  const struct {
    bool atArguments;
    int sig;
    int code;
    std::string said;
  } cases[] = {
      {false, SIGTERM, 143, "terminated"},
      {true, SIGINT, 130, "interrupted"},
      {true, SIGTERM, 143, "terminated"},
      {true, SIGHUP, 129, "hangup"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said + (c.atArguments ? " at the arguments" : " at the selection"));
    testkit::PtyProcess menu({testkit::ProgramPath()}, {.dir = dir.path()});
    ASSERT_TRUE(menu.readUntil("selection: ")) << menu.output();
    std::string prompt = "selection: ";
    if (c.atArguments) {
      menu.write("18\r");
      prompt = "arguments (press Enter to use defaults): ";
      ASSERT_TRUE(menu.readUntil(prompt)) << menu.output();
    }
    menu.signal(c.sig);
    EXPECT_EQ(menu.wait(), c.code) << menu.output();
    const std::string& out = menu.output();
    EXPECT_EQ(out.substr(out.find(prompt) + prompt.size()), "kilncraft: " + c.said + "\r\n");
  }
}

// A cancelled outside program is reported as cancelled, once, with no empty
// cause after it: the command stops at that file and starts no other; the
// file's source stays.
TEST(CancelCLI, CancelledOutsideProgramSaysCancelledOnce) {
  // Records each start, then sleeps until it is signalled.
  const std::string sleeper = "#!/bin/sh\necho $$ >> \"$FAKE_RECORD/runs\"\nexec sleep 600\n";
  const struct {
    std::string name;
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    std::string said;  // the one line before the program's own
  } cases[] = {
      {"convert",
       {{"t/x.tga", "texture bytes"}, {"t/y.tga", "texture bytes"}},
       {"assets", "convert", "--to", "png", "t"},
       "assets convert: t/x.tga: magick: cancelled\n"},
      {"upscale",
       {{"t/x.png", "texture bytes"}, {"t/y.png", "texture bytes"}},
       {"assets", "upscale", "--backend", "bin/upscayl-bin", "t"},
       "assets upscale: t/x.png: upscayl-bin: cancelled\n"},
      {"compile",
       {{"t/x.mdl", "newmodel x\n"}, {"t/y.mdl", "newmodel y\n"}},
       {"assets", "compile", "--nwn", "nwn/bin/linux-x86/nwmain-linux", "t"},
       "assets compile: t/x.mdl: engine: cancelled\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CancelProject p;
    for (const auto& [path, bytes] : c.files) p.dir.Write(path, bytes);
    for (const char* tool : {"bin/magick", "bin/upscayl-bin", "bin/xvfb-run"}) p.dir.Write(tool, sleeper, 0755);
    p.dir.Write("nwn/bin/linux-x86/nwmain-linux", sleeper, 0755);
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), testkit::ProgramPath());
    testkit::BackgroundProcess run(argv, p.options({{"HOME", p.dir("home")}}));
    ASSERT_TRUE(testkit::WaitUntil([&] { return !Slurp(p.dir("rec/runs")).empty(); }, "the fake's start"));
    run.signal(SIGTERM);
    const Outcome o = run.wait();
    EXPECT_EQ(o.code, 143);
    EXPECT_EQ(o.err, c.said + "kilncraft: terminated\n");
    for (const auto& [path, bytes] : c.files) EXPECT_EQ(Slurp(p.dir(path)), bytes) << path;
    const std::string runs = Slurp(p.dir("rec/runs"));
    ASSERT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1) << runs;
    const int child = std::stoi(runs);
    EXPECT_TRUE(testkit::WaitUntil([&] { return !testkit::ProcessAlive(child); }, "the fake's end"));
  }
}

}  // namespace
}  // namespace kilncraft::app
