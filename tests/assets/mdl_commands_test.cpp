/*
 * Exercises check-mdl and fix-mdl on small models in the work tree. The check reports text models
 * and names that differ from the file stem, and changes nothing. The fix first lowercases file
 * names and then rewrites the names inside to match the new stem. Exit codes tell results apart: 1
 * for findings or files that could not be fixed, 64 for bad arguments, 70 for a model that cannot
 * be read.
 */
#include <sys/stat.h>

#include "assets/fixture.hpp"

namespace kilncraft::assets {
namespace {

// The length is given because the literal starts with zero bytes: 4 + 8 = 12. A zero byte near the
// start makes a model count as compiled.
const std::string kCompiled = std::string("\0\0\0\0compiled", 12);

using CheckMdl = AssetsTest;

TEST_F(CheckMdl, ReportsTextModelsAndMismatches) {
  Write("models/Foo.mdl",
        "# text\nnewmodel bar\nbeginmodelgeom Foo\nnode dummy bar\nparent NULL\nendmodelgeom Foo\ndonemodel Foo\n");
  Write("models/ok.mdl", kCompiled);
  Write("models/readme.txt", "newmodel x\n");
  auto r = Assets({"check-mdl", "models/"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "uncompiled ascii mdl: models/Foo.mdl\n"
            "models/Foo.mdl: mdl model-name mismatch: line 2: newmodel is bar, expected Foo\n"
            "models/Foo.mdl: mdl model-name mismatch: root node is bar, expected Foo\n"
            "check-mdl: found broken or uncompiled .mdl file(s)\n");
}

TEST_F(CheckMdl, CompiledModelsAreOK) {
  Write("models/a.mdl", kCompiled);
  Write("models/sub/b.MDL", "");                            // empty: not text
  Write("models/sub/c.mdl", "filedependancy c.max\nnewmodel x\n");  // not a text model's first line
  auto r = Assets({"check-mdl", "models"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "check-mdl: OK\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(CheckMdl, UsageAndPathErrors) {
  // Bad flags and missing paths both give 64, and the flag error shows one dash however many were
  // typed.
  const struct {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"check-mdl"}, 64, "assets check-mdl: usage: check-mdl <path>...\n"},
      {{"check-mdl", "nope"}, 64, "assets check-mdl: lstat nope: no such file or directory\n"},
      {{"check-mdl", "--bogus", "x"}, 64,
       "flag provided but not defined: -bogus\nUsage of check-mdl:\n  -non-recursive\n    \tdo not descend into "
       "subdirectories\n"},
      // An undeclared flag after a path is refused, not taken as a path;
      // after "--" every word is a path.
      {{"check-mdl", "notes.txt", "--bogus"}, 64,
       "flag provided but not defined: -bogus\nUsage of check-mdl:\n  -non-recursive\n    \tdo not descend into "
       "subdirectories\n"},
      {{"check-mdl", "notes.txt", "--", "--bogus"}, 64, "assets check-mdl: lstat --bogus: no such file or directory\n"},
      // A file named directly whose extension is not .mdl is dropped.
      {{"check-mdl", "notes.txt"}, 0, ""},
  };
  // The file must exist, so that the last case fails neither on the path nor on its model-like
  // content.
  Write("notes.txt", "newmodel x\n");
  for (const auto& c : cases) {
    auto r = Assets(c.args);
    EXPECT_EQ(r.code, c.code) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
}

// The only broken model lies in the subfolder, so exit code 0 proves that the walk stayed out of
// it.
TEST_F(CheckMdl, NonRecursiveAndRepeatedPaths) {
  Write("models/a.mdl", kCompiled);
  Write("models/sub/b.mdl", "newmodel x\n");
  auto r = Assets({"check-mdl", "--non-recursive", "models"});
  EXPECT_EQ(r.code, 0) << r.err;
  // An option after a path is an option.
  r = Assets({"check-mdl", "models", "--non-recursive"});
  EXPECT_EQ(r.code, 0) << r.err;
  // A file given itself and through its directory is checked once.
  auto u = Assets({"check-mdl", "models/sub/b.mdl", "models/sub"});
  EXPECT_EQ(u.code, 1);
  // One set of findings followed by one summary line shows that the file was not checked twice.
  EXPECT_EQ(u.err,
            "uncompiled ascii mdl: models/sub/b.mdl\n"
            "models/sub/b.mdl: mdl model-name mismatch: line 1: newmodel is x, expected b\n"
            "check-mdl: found broken or uncompiled .mdl file(s)\n");
}

TEST_F(CheckMdl, UnreadableModelIs70) {
  // Mode 0000 does not stop root, so the check below runs as an unprivileged user.
  Write("models/a.mdl", "newmodel a\n", 0000);
  OpenToAll();
  const std::string got = testkit::RunAsNobody([&] {
    auto r = Assets({"check-mdl", "models"});
    return std::to_string(r.code) + "|" + r.err;
  });
  // The folder can be listed but the model cannot be opened, which gives 70 and not the 1 used for
  // findings; the summary line is missing too.
  EXPECT_EQ(got, "70|assets check-mdl: open models/a.mdl: permission denied\n");
}

using FixMdl = AssetsTest;

TEST_F(FixMdl, DryRunChangesNothing) {
  const std::string text = "newmodel bar\ndonemodel bar\n";
  Write("models/Foo.mdl", text);
  auto r = Assets({"fix-mdl", "--dry-run", "models/"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The second line already uses the lowercased name, although the file has not been renamed: the
  // dry run reports the steps as a real run would take them.
  EXPECT_EQ(r.out, "would lowercase: models/Foo.mdl -> models/foo.mdl\nwould fix: models/foo.mdl\n");
  EXPECT_EQ(Read("models/Foo.mdl"), text);
  EXPECT_FALSE(Exists("models/foo.mdl"));
}

TEST_F(FixMdl, LowercasesAndFixesThenFindsNothing) {
  Write("models/Foo.mdl", "newmodel bar\nbeginmodelgeom bar\nnode dummy bar\nparent NULL\nendmodelgeom bar\n", 0640);
  // The extension is lowercased as well, but compiled content is not rewritten, so this file gets
  // no "fixed" line.
  Write("models/Up.MDL", kCompiled);
  auto r = Assets({"fix-mdl", "models/"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "lowercased: models/Foo.mdl -> models/foo.mdl\nfixed: models/foo.mdl\n"
            "lowercased: models/Up.MDL -> models/up.mdl\n");
  // The names become foo, not Foo, because the rename comes first and the new stem is the expected
  // name.
  EXPECT_EQ(Read("models/foo.mdl"), "newmodel foo\nbeginmodelgeom foo\nnode dummy foo\nparent NULL\nendmodelgeom foo\n");
  EXPECT_EQ(Read("models/up.mdl"), kCompiled);
  EXPECT_FALSE(Exists("models/Foo.mdl"));
  struct stat st;
  ASSERT_EQ(::stat(Abs("models/foo.mdl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // the rewrite keeps the permission bits
  // No temporary file is left beside the models.
  auto again = Assets({"fix-mdl", "models/"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, "no broken mdl model names found\n");
  // The full listing would show any leftover file beside the two models.
  EXPECT_EQ(List("models"), "foo.mdl up.mdl");
}

// Renaming Bar.mdl would overwrite bar.mdl, so the pair is reported and both stay. The closing
// message on the output stream still appears, since nothing was fixed.
TEST_F(FixMdl, LowercaseCollisionTouchesNeither) {
  Write("models/Bar.mdl", "newmodel Bar\n");
  Write("models/bar.mdl", "newmodel bar\n");
  auto r = Assets({"fix-mdl", "models/"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "assets fix-mdl: lowercase collision: models/Bar.mdl -> models/bar.mdl\n");
  EXPECT_EQ(r.out, "no broken mdl model names found\n");
  EXPECT_EQ(Read("models/Bar.mdl"), "newmodel Bar\n");
  EXPECT_EQ(Read("models/bar.mdl"), "newmodel bar\n");
}

TEST_F(FixMdl, CrlfModelIsRewrittenAndDryRunFalseIsAPath) {
  Write("m/foo.mdl", "newmodel foo\r\ndonemodel foo\r\n");
  auto r = Assets({"fix-mdl", "m"});
  // The names are right already; the file counts as fixed because rewritten lines end in a bare
  // line feed.
  EXPECT_EQ(r.out, "fixed: m/foo.mdl\n");
  EXPECT_EQ(Read("m/foo.mdl"), "newmodel foo\ndonemodel foo\n");
  // Options end at the first path; a bool option takes no separate value.
  auto f = Assets({"fix-mdl", "--dry-run", "false", "m"});
  EXPECT_EQ(f.code, 64);
  EXPECT_EQ(f.err, "assets fix-mdl: lstat false: no such file or directory\n");
}

TEST_F(FixMdl, UnwritableModelFailsAndGoesOn) {
  Write("ro/a.mdl", "newmodel x\n");
  Write("ro/b.mdl", "newmodel y\n");
  OpenToAll();
  const std::string got = testkit::RunAsNobody([&] {
    // The rewrite goes through a new .tmp- file in the model's own folder, so a folder that cannot
    // be written to makes it fail before the model is touched.
    auto r = Assets({"fix-mdl", "ro"});  // root's folder: no new file can be made there
    return std::to_string(r.code) + "|" + r.out + "|" + r.err;
  });
  // Only the start is compared, because the rest of the temporary file's name is not fixed here.
  EXPECT_TRUE(got.starts_with("1|no broken mdl model names found\n|assets fix-mdl: open ro/.tmp-")) << got;
  // A second open error right after the first shows that b.mdl was tried after a.mdl had failed.
  EXPECT_NE(got.find("permission denied\nassets fix-mdl: open ro/.tmp-"), std::string::npos) << got;
  EXPECT_EQ(Read("ro/a.mdl"), "newmodel x\n");
}

}  // namespace
}  // namespace kilncraft::assets
