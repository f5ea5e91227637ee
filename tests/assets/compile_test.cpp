#include <sys/stat.h>

#include "assets/fixture.hpp"
#include "assets/tools.hpp"

namespace kilncraft::assets {
namespace {

// A fake install tree whose nwmain-linux, in "compilemodel NAME" mode,
// turns development/<name>.mdl into a compiled modelcompiler/<name>.mdl
// (a zero byte first). A model holding "FAIL" makes it log and exit 3, one
// holding "SILENT" makes it write nothing.
class Compile : public AssetsTest {
 protected:
  // The user folder must lie under the HOME that Assets() passes on, and it has to be set before
  // Engine(), which writes the path into its script.
  Compile() : user_(home() + "/.local/share/Neverwinter Nights") {
    engine_ = Engine("nwn");
    // xvfb-run stand-in: records its options and runs the rest.
    Tool("xvfb-run", Record("xvfb-run") + "\nshift 2\nexec \"$@\"");
  }

  // Writes a fake engine under `root`/bin/linux-x86 and returns its path.
  std::string Engine(const std::string& root) {
    // Called as "engine compilemodel NAME", so $2 is the model name; it is lowercased before the
    // source is looked up, and Foo therefore reads development/foo.mdl. The user folder goes into
    // single quotes because its path holds a blank. FAIL and SILENT exit before any output is
    // written.
    return Write(root + "/bin/linux-x86/nwmain-linux", "#!/bin/sh\n" + Record("engine", true) + R"(
name=$(printf '%s' "$2" | tr 'A-Z' 'a-z')
src=')" + user_ + R"(/development/'"$name.mdl"
out=')" + user_ + R"(/modelcompiler'
if grep -q FAIL "$src"; then echo "segfault in renderer"; exit 3; fi
if grep -q SILENT "$src"; then exit 0; fi
mkdir -p "$out"
{ printf '\000compiled:'; cat "$src"; } > "$out/$name.mdl"
)", 0755);
  }

  // Slot and Compiler return absolute paths, so their files are read with testkit::Slurp and not
  // with Read, which takes a path inside the work tree.
  std::string Slot(const std::string& name) const { return user_ + "/development/" + name; }
  std::string Compiler(const std::string& name) const { return user_ + "/modelcompiler/" + name; }

  std::string user_;
  std::string engine_;
};

TEST_F(Compile, CompilesUnderTheRealXvfbRun) {
  ::unlink(Abs("bin/xvfb-run").c_str());  // the Debian one from here on
  // One entry per started tool: directory, program, then each argument in brackets.
  std::vector<std::string> seen;
  const ToolRunner real = runTool;
  // The hook records the call and still passes it to the real runner. It refers to locals of this
  // test, so it must be taken out before they go out of scope; that is why no ASSERT, which would
  // return early, stands between here and the restore.
  runTool = [&](const std::string& dir, const std::vector<std::string>& env, const std::string& program,
                const std::vector<std::string>& args) {
    std::string line = dir + " | " + program;
    for (const auto& a : args) line += " [" + a + "]";
    seen.push_back(line);
    return real(dir, env, program, args);
  };
  Write("models/Foo.mdl", "newmodel foo\nbeginmodelgeom foo\nnode dummy foo\nparent NULL\nendmodelgeom foo\n");
  auto r = Assets({"compile", "--nwn", Abs("nwn"), "models/"});
  runTool = real;
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "compiled: models/foo.mdl\n");
  EXPECT_EQ(r.err, "");
  const std::string engine_dir = Abs("nwn/bin/linux-x86");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], engine_dir + " | /usr/bin/xvfb-run [-a] [--server-args=-screen 0 1024x768x24] [" + engine_ +
                         "] [compilemodel] [Foo]");
  // Only the engine shows up, since the recording xvfb-run was unlinked and the one in /usr/bin
  // writes no log.
  EXPECT_EQ(Calls(), "engine[compilemodel][Foo] in " + engine_dir + "\n");
  // The explicit length keeps the leading zero byte: 1 + 9 characters of "compiled:" make 10.
  // Without it the literal would end at once.
  EXPECT_EQ(Read("models/foo.mdl"),
            std::string("\0compiled:", 10) +
                "newmodel foo\nbeginmodelgeom foo\nnode dummy foo\nparent NULL\nendmodelgeom foo\n");
  // Foo.mdl is gone: the compiled file replaces the source under the lowercased name.
  EXPECT_EQ(List("models"), "foo.mdl");
  EXPECT_EQ(List("home/.local/share/Neverwinter Nights/development"), "");
  EXPECT_EQ(List("home/.local/share/Neverwinter Nights/modelcompiler"), "");
  struct stat st;
  ASSERT_EQ(::stat(Abs("models/foo.mdl").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode; 0644 is the mode Write gave the source.
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // The first run's output starts with a zero byte, so the second run takes it as compiled and
  // leaves it alone.
  auto again = Assets({"compile", "--nwn", Abs("nwn"), "models/"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, "skip (already compiled): models/foo.mdl\n");
}

TEST_F(Compile, InPlaceKeepsPermissionBits) {
  Write("models/bar.mdl", "newmodel bar\n", 0640);
  auto r = Assets({"compile", "--nwn", engine_, "models"});  // --nwn naming the binary itself
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "compiled: models/bar.mdl\n");
  EXPECT_EQ(Calls(),
            "xvfb-run[-a][--server-args=-screen 0 1024x768x24][" + engine_ + "][compilemodel][bar]\n"
            "engine[compilemodel][bar] in " + Abs("nwn/bin/linux-x86") + "\n");
  struct stat st;
  ASSERT_EQ(::stat(Abs("models/bar.mdl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(List("models"), "bar.mdl");
}

// Three ways for one model to fail: names that do not match the stem, an engine that exits
// nonzero, and one that exits 0 without output. Each failure is reported and the run goes on, with
// exit code 1 at the end.
TEST_F(Compile, PerModelFailures) {
  Write("models/Baz.mdl", "newmodel qux\n");
  Write("models/e.mdl", "newmodel e\nFAIL\n");
  Write("models/s.mdl", "newmodel s\nSILENT\n");
  std::string log;
  for (int i = 1; i <= 20; ++i) log += "line " + std::to_string(i) + "\n";
  // Twenty lines and then two blank ones, to show that trailing blanks do not use up the tail.
  Write("home/.local/share/Neverwinter Nights/logs/nwengineLog.txt", log + "\n\n");
  ::mkdir(Compiler("").c_str(), 0755);
  const std::string log_path = user_ + "/logs/nwengineLog.txt";
  std::string tail = "  engine log tail (" + log_path + "):\n";
  // The tail is the last eight lines with text, 13 to 20, each indented by four blanks.
  for (int i = 13; i <= 20; ++i) tail += "    line " + std::to_string(i) + "\n";

  auto r = Assets({"compile", "--nwn", Abs("nwn"), "models"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // Models are reported in sorted order. The log tail follows only the two engine failures, not
  // the name mismatch, which is found before the engine starts.
  EXPECT_EQ(r.err,
            "assets compile: models/Baz.mdl: model names differ from the file stem; run `kilncraft assets fix-mdl` "
            "first\n" +
                tail + "assets compile: models/e.mdl: engine: exit status 3: segfault in renderer\n" + tail +
                "assets compile: models/s.mdl: engine produced no compiled model for \"s\"\n");
  // The engine never ran for the mismatched model; every slot was cleared.
  EXPECT_EQ(Calls().find("Baz"), std::string::npos);
  EXPECT_EQ(List("home/.local/share/Neverwinter Nights/development"), "");
  EXPECT_EQ(List("models"), "Baz.mdl e.mdl s.mdl");
}

// Each model here is blocked by a file that is already there: Foo by its own lowercased target, Mc
// by a modelcompiler file differing only in letter case, occ by a development file. The run must
// report them and leave the blocking files as they were.
TEST_F(Compile, OccupiedSlotsAndTargetsAreNeverTouched) {
  Write("models/occ.mdl", "newmodel occ\n");
  Write("models/Mc.mdl", "newmodel mc\n");
  Write("models/Foo.mdl", "newmodel foo\n");
  // One zero byte and 11 characters make 12; the zero byte marks it as compiled, which is why it
  // is skipped and not reported as a failure.
  Write("models/foo.mdl", std::string("\0other model", 12));
  Write("home/.local/share/Neverwinter Nights/development/occ.mdl", "someone else's");
  Write("home/.local/share/Neverwinter Nights/modelcompiler/MC.mdl", "left over");
  auto r = Assets({"compile", "--nwn", Abs("nwn"), "models"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "assets compile: models/Foo.mdl: target already exists: models/foo.mdl\n"
            "assets compile: models/Mc.mdl: model compiler slot already occupied: " + Compiler("MC.mdl") + "\n"
            "assets compile: models/occ.mdl: development slot already occupied: " + Slot("occ.mdl") + "\n");
  EXPECT_EQ(r.out, "skip (already compiled): models/foo.mdl\n");
  // An empty log shows that neither xvfb-run nor the engine was started.
  EXPECT_EQ(Calls(), "");
  EXPECT_EQ(Read("models/foo.mdl"), std::string("\0other model", 12));
  EXPECT_EQ(Read("models/Foo.mdl"), "newmodel foo\n");
  EXPECT_EQ(testkit::Slurp(Slot("occ.mdl")), "someone else's");
  EXPECT_EQ(testkit::Slurp(Compiler("MC.mdl")), "left over");
}

TEST_F(Compile, FindingTheEngineAndXvfbRun) {
  // A single zero byte is enough to count as compiled, so these runs test only the lookup and
  // never need the engine to work.
  Write("models/a.mdl", std::string("\0", 1));
  const std::string no_engine =
      "assets compile: nwmain-linux not found \u2014 pass --nwn <install> (Steam/GOG/Beamdog install root or the "
      "nwmain-linux binary)\n";
  // Nothing under HOME, no --nwn.
  auto none = Assets({"compile", "models"});
  // Exit code 70 comes although the only model needs no compiling: the engine is looked up before
  // models are skipped. The engine made by the constructor lies in nwn, outside HOME, and is not
  // found.
  EXPECT_EQ(none.code, 70);
  EXPECT_EQ(none.err, no_engine);
  // An install under HOME is found without --nwn...
  Engine("home/GOG Games/Neverwinter Nights Enhanced Edition/game");
  auto home = Assets({"compile", "models"});
  EXPECT_EQ(home.code, 0) << home.err;
  EXPECT_EQ(home.out, "skip (already compiled): models/a.mdl\n");
  // ...but not when --nwn names a root without the binary.
  ::mkdir(Abs("empty").c_str(), 0755);
  auto bad = Assets({"compile", "--nwn", Abs("empty"), "models"});
  EXPECT_EQ(bad.code, 70);
  EXPECT_EQ(bad.err, no_engine);
  // An option after a path is an option still: "--nwn" names the root.
  auto late = Assets({"compile", "models", "--nwn", Abs("empty")});
  EXPECT_EQ(late.code, 70);
  EXPECT_EQ(late.err, no_engine);
  // No models: nothing to say.
  auto empty = Assets({"compile", "empty"});
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.out + empty.err, "");
  // xvfb-run is needed even then.
  testkit::EnvGuard path("PATH", Abs("nothing"));
  auto no_x = Assets({"compile", "empty"});
  EXPECT_EQ(no_x.code, 70);
  EXPECT_EQ(no_x.err, "assets compile: xvfb-run not found \u2014 install it to run the NWN model compiler headlessly\n");
  // PATH still lacks xvfb-run here, so this also shows that missing paths are reported before any
  // tool is looked up.
  EXPECT_EQ(Assets({"compile"}).err, "assets compile: usage: compile [--nwn INSTALL] <path>...\n");
}

}  // namespace
}  // namespace kilncraft::assets
