// The topdata validation driver and its file validators, run over small
// topdata trees in scratch projects.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "base/paths.hpp"
#include "kit/kit.hpp"
#include "topdata/driver/driver.hpp"
#include "topdata/driver/project_fixture.hpp"
#include "topdata/validate/internal/file_checks.hpp"
#include "topdata/validate/validate.hpp"
#include "yamlio/node.hpp"

namespace kilncraft::topdata {
namespace {

using testing::PutSkillsAndRef;
using testing::TopdataProject;
using testing::TopdataYAML;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using Strings = std::vector<std::string>;

// The fixture of the compile driver, made canonical: a base dialog file and
// an empty TLK lockfile.
void PutCleanTree(const TopdataProject& p) {
  // Two of the files the validation counts as data come from this fixture call. Together with the
  // two files written below they make the total of four that CleanTreeAndTheBaseDialogWarning
  // expects, so a change to the fixture shifts the counts in several tests.
  PutSkillsAndRef(p);
  // A missing base dialog draws a warning of its own, which would break every test that starts
  // from this tree and expects an exact list of findings.
  p.Put("base_dialog.json", R"({"entries":{}})");
  p.Put("tlk/lock.json", "{}");
}

// The class spellbook check and the tree-wide checks discover or collect
// the datasets of the whole tree and report, at the data directory, the
// file that stops them; these tests look at the other findings.
bool stoppedCollection(std::string_view path, const std::string& message) {
  // This form is recognised by its wording alone, wherever the finding is reported, so it is tried
  // before the path is looked at.
  if (message.find("validate class spellbooks: ") != std::string::npos) return true;
  // The slash after the path matters. A message naming a file below the data directory is dropped,
  // while "lstat <data>: no such file or directory" has a colon there and stays visible, which
  // MissingDataAndTLKModules relies on. The test also needs the source to be named topdata, as it
  // is in the default fixture.
  return path.ends_with("/topdata/data") && message.find(std::string(path) + "/") != std::string::npos;
}

// The same for a summary line ("severity: message [path]").
bool stoppedCollectionLine(const std::string& line) {
  // The last " [" is taken because the message itself may hold brackets, while the path stands at
  // the end of the line.
  const size_t open = line.rfind(" [");
  // A line with no path at its end can still match by the spellbook wording. With an empty path
  // the second form cannot match.
  if (open == std::string::npos || !line.ends_with("]")) return stoppedCollection("", line);
  // The offset skips the two characters " [" and the length also leaves out the closing "]". For
  // "error: m [p]" the size is 12 and open is 8, so one character is taken from position 10, which
  // is "p". The severity stays in front of the message, which does no harm because
  // stoppedCollection searches anywhere in it.
  return stoppedCollection(std::string_view(line).substr(open + 2, line.size() - open - 3), line.substr(0, open));
}

// The list is taken by value, so the erasing works on this function's own copy and the caller's
// lines stay as they were.
Strings withoutSpellbookCollection(Strings lines) {
  std::erase_if(lines, stoppedCollectionLine);
  return lines;
}

// "severity|path|message" per diagnostic, in report order, but for the
// stopped collections.
Strings ProjectFindings(const ValidationReport& r) {
  Strings out;
  for (const Diagnostic& d : r.Diagnostics) {
    if (!stoppedCollection(d.Path, d.Message)) out.push_back(d.Severity + "|" + d.Path + "|" + d.Message);
  }
  return out;
}

// The messages of a report, sorted (the order inside a report is the
// checks' business).
Strings SortedMessages(const ValidationReport& r) {
  // Nothing is filtered or merged here, unlike in ProjectFindings: a message reported twice stands
  // twice, and the expected list must hold it twice as well.
  Strings out;
  for (const Diagnostic& d : r.Diagnostics) out.push_back(d.Message);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ValidateProject, WithoutTopdataOrWithASourceThatIsNoDirectory) {
  // The quoted YAML value holds two spaces. A blank source counts as no topdata at all, which is a
  // warning on the configuration file and not an error.
  TopdataProject blank(TopdataYAML("\"  \""));
  auto r = ValidateProject(blank.Load());
  EXPECT_THAT(ProjectFindings(r), ElementsAre("warning|modbench.yaml|topdata is not configured for this project"));
  // None of the three counts can be negative in a sound report, so a sum of zero shows that no
  // file of any kind was visited.
  EXPECT_EQ(r.Files + r.DataFiles + r.TLKFiles, 0);

  // The source name exists but is a plain file, so the finding is the driver's own wording. In the
  // next case nothing exists at the path, and the text of the failed stat call is passed on
  // instead.
  TopdataProject file(TopdataYAML("td"));
  file.Write("td", "{}");
  r = ValidateProject(file.Load());
  EXPECT_THAT(ProjectFindings(r), ElementsAre("error|" + file("td") + "|topdata source must be a directory"));

  TopdataProject missing(TopdataYAML("none"));
  r = ValidateProject(missing.Load());
  EXPECT_THAT(ProjectFindings(r),
              ElementsAre("error|" + missing("none") + "|stat " + missing("none") + ": no such file or directory"));
}

// A FIFO at a file a topdata build reads, one the validation reads itself
// or not (a wiki template), is its one finding, at the file.
TEST(ValidateProject, AFileTheBuildsReadThatIsNoFileIsItsOneFinding) {
  for (const std::string rel : {"data/skills/lock.json", "wiki/templates/pages/skills.html"}) {
    SCOPED_TRACE(rel);
    TopdataProject p;
    PutCleanTree(p);
    // Writing a normal file first creates the parent directories that mkfifo needs. The file must
    // then go again, since mkfifo fails when the path already exists.
    p.Put(rel, "{}");
    ASSERT_TRUE(base::RemoveAll(p.Source(rel)));
    // Opening a FIFO for reading blocks until a writer appears, and none ever does here. A check
    // that opened the path before looking at its type would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(p.Source(rel).c_str(), 0644), 0);
    EXPECT_THAT(ProjectFindings(ValidateProject(p.Load())),
                ElementsAre("error|" + p.Source(rel) + "|not a regular file"));
  }
}

TEST(ValidateProject, CleanTreeAndTheBaseDialogWarning) {
  TopdataProject p;
  PutCleanTree(p);
  auto r = ValidateProject(p.Load());
  EXPECT_TRUE(r.Diagnostics.empty()) << ::testing::PrintToString(ProjectFindings(r));
  // The four files are the base dialog, the TLK lockfile and the two data files of the fixture.
  // The base dialog belongs to neither of the narrower counts, so 2 and 1 do not add up to the
  // total.
  EXPECT_EQ(r.Files, 4);
  EXPECT_EQ(r.DataFiles, 2);
  EXPECT_EQ(r.TLKFiles, 1);

  ASSERT_TRUE(base::RemoveAll(p.Source("base_dialog.json")));
  r = ValidateProject(p.Load());
  EXPECT_THAT(ProjectFindings(r), ElementsAre("warning|" + p.Source("base_dialog.json") +
                                              "|base_dialog.json is missing; dialog migration is not canonical yet"));
  // The missing file is reported but not counted, so the total falls from four to three.
  EXPECT_EQ(r.Files, 3);

  // A file beside a base.json is counted, checked, and warned as not read.
  p.Put("base_dialog.json", R"({"entries":{}})");
  // The content is a valid rows file, so the warning can come from its place beside base.json
  // alone. The data count below still rises from 2 to 3.
  p.Put("data/skills/more.json", R"({"rows":[{"key":"skills:listen","Label":"Listen"}]})");
  r = ValidateProject(p.Load());
  EXPECT_THAT(ProjectFindings(r),
              ElementsAre("warning|" + p.Source("data/skills/more.json") +
                          "|file is not read: a directory with base.json is one dataset, whose rows come from "
                          "base.json and the files under modules and generated"));
  EXPECT_EQ(r.DataFiles, 3);
}

TEST(ValidateProject, MissingDataAndTLKModules) {
  TopdataProject p;
  // A base dialog without an entries member is accepted, so this file adds to the count and not to
  // the findings.
  p.Put("base_dialog.json", "{}");
  p.Put("tlk/modules/a.json", R"({"entries":[]})");
  // The upper-case extension shows that files are picked without regard to case. This file draws
  // two findings, since a boolean is no language and the entries are missing.
  p.Put("tlk/modules/deep/B.JSON", R"({"language":true})");
  // A directory whose name ends in .json must be walked like any other and not read as a file. The
  // file inside it brings the TLK count to three.
  p.Put("tlk/modules/dir.json/c.json", R"({"entries":{}})");
  auto r = ValidateProject(p.Load());
  EXPECT_EQ(r.Files, 4);
  EXPECT_EQ(r.TLKFiles, 3);
  EXPECT_EQ(r.DataFiles, 0);
  const std::string b = p.Source("tlk/modules/deep/B.JSON");
  const std::string data = p.Source("data");
  // The tree-wide checks that discover the datasets each report the
  // missing directory; no trial build runs.
  const std::string gone = "lstat " + data + ": no such file or directory";
  // The order is part of the expectation: the missing directory first, then the findings of single
  // files, then those of the checks over the whole tree. The last four survive the filter of
  // ProjectFindings because their messages name the data directory itself and no file below it.
  EXPECT_THAT(ProjectFindings(r),
              ElementsAre("error|" + data + "|stat " + data + ": no such file or directory",
                          "error|" + b + "|TLK language must be a string or numeric language id when present",
                          "error|" + b + "|TLK file must contain an entries object",
                          "error|" + p.Source("tlk/modules") +
                              "|topdata/tlk/modules is no longer allowed for canonical authored input; inline "
                              "TLK-in-data is required",
                          "error|" + data + "|" + gone,
                          "error|" + data + "|discover native datasets for entry key uniqueness validation: " + gone,
                          "error|" + data + "|discover native datasets for lock allocation validation: " + gone,
                          "error|" + data + "|discover feat dataset for generated family validation: " + gone));
}

// A data file that cannot be decoded is reported once, where it is, with
// its place and cause: the tree-wide checks that read it again add nothing.
TEST(ValidateProject, AnUndecodableFileIsReportedOnce) {
  // Each text fails at a different stage. The first is well-formed JSON whose number lies beyond
  // the largest 64-bit float, about 1.8e308, so the finding names the member. The second holds a
  // lone 0xE9, which in UTF-8 must be followed by continuation bytes. Exactly 60 bytes stand
  // before it, so the zero-based offset is 60.
  struct Case {
    std::string base, finding;
  } cases[] = {
      {R"({"columns":["Label","KeyAbility"],"rows":[{"key":"classes:a","Label":"A","KeyAbility":1e999}]})",
       "rows[0].KeyAbility: the number 1e999 is out of the range of a 64-bit float"},
      {"{\"columns\":[\"Label\"],\"rows\":[{\"key\":\"classes:a\",\"Label\":\"caf\xe9\"}]}",
       "invalid JSON: byte 0xE9 at offset 60 is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    TopdataProject p;
    PutCleanTree(p);
    p.Put("data/classes/base.json", c.base);
    auto r = ValidateProject(p.Load());
    // The checks that collect datasets stop at this file too and say so at the data directory.
    // ProjectFindings drops those, so this line holds that nothing else repeats the finding.
    EXPECT_THAT(ProjectFindings(r), ElementsAre("error|" + p.Source("data/classes/base.json") + "|" + c.finding));
  }
}

// Every acceptance finding of one broken tree, each its own summary line.
TEST(ValidateProject, BrokenTreeSummaryLines) {
  TopdataProject p;
  PutCleanTree(p);
  // Three equal keys give two findings, one for each repeat after the first. The summary below
  // shows the text once, while the full report keeps both.
  p.Put("data/spells/modules/d.json", R"({"rows":[],"rows":[],"rows":[]})");
  p.Put("data/arr.json", "[]");
  p.Put("data/cut.json", R"({"a":)");
  p.Put("data/feat/base.json", R"({"columns":["LABEL"],"rows":[{"key":"Feat:x"}]})");
  p.Put("data/masterfeats/base.json", R"({"columns":["label","strref"],"rows":[]})");
  // The ids are compared as numbers, so the string "7" and the number 7 collide.
  p.Put(".tlk_state.json", R"({"entries":{"a":{"id":"7"},"b":{"id":7}}})");
  // Three faults sit in one file: row 2 repeats the key of row 0, row 3 has an unsupported _tlk
  // role, and row 4 has a wiki field written in capitals. Row numbers in the findings start at
  // zero.
  p.Put("data/spells/modules/rows.json",
        R"({"rows":[{"key":"spells:x"},{"key":"spells:y"},{"key":"spells:x"},)"
        R"({"key":"spells:z","_tlk":{"title":"T"}},{"key":"spells:w","WIKISTATUS":"done"}]})");
  p.Put("data/spells/global.json", R"({"defaults":[{"values":{"A":1}}],"position":5})");
  p.Put("data/plain.json", R"({"columns":["A"]})");
  p.Put("data/spells/modules/out.json", R"({"output":"x.2da"})");
  auto r = ValidateProject(p.Load());
  const std::string mods = p.Source("data/spells/modules/");
  // The summary is sorted by its bytes, not kept in report order. That puts errors before warnings
  // and "TLK" before "duplicate", as capitals sort before small letters. A new finding in this
  // tree has to be placed accordingly.
  EXPECT_THAT(withoutSpellbookCollection(r.SummaryLines(5)),
              ElementsAre("error: TLK state id collision between \"a\" and \"b\" [" + p.Source(".tlk_state.json") + "]",
                          "error: duplicate JSON object key \"rows\" [" + mods + "d.json]",
                          "error: feat row 0 key \"Feat:x\" must start with feat: [" + p.Source("data/feat/base.json") + "]",
                          "error: global defaults require a sibling base.json dataset [" +
                              p.Source("data/spells/global.json") + "]",
                          "error: global position must be a string [" + p.Source("data/spells/global.json") + "]",
                          "error: invalid JSON: unexpected end of JSON input [" + p.Source("data/cut.json") + "]",
                          "error: masterfeats base.json must include DESCRIPTION in columns [" +
                              p.Source("data/masterfeats/base.json") + "]",
                          "error: row 2 repeats key \"spells:x\" already declared by row 0 [" + mods + "rows.json]",
                          "error: row 3 _tlk role \"title\" is not supported [" + mods + "rows.json]",
                          "error: row 4 uses deprecated wiki field \"WIKISTATUS\"; move it into meta.wiki [" + mods +
                              "rows.json]",
                          "error: topdata files must contain a JSON object at the root [" + p.Source("data/arr.json") +
                              "]",
                          "warning: module file does not use a recognized canonical shape yet; expected one of "
                          "columns, entries, overrides, or rows [" + mods + "out.json]",
                          "warning: unrecognized data file shape; parseable for compatibility, but not canonical yet [" +
                              p.Source("data/plain.json") + "]"));
  const Strings all = ProjectFindings(r);
  // The full report is needed here because the summary has already merged the two equal lines.
  EXPECT_EQ(std::count(all.begin(), all.end(), "error|" + mods + "d.json|duplicate JSON object key \"rows\""), 2);
  // The nine data files written above and the fixture's two give 11. The base dialog, the TLK
  // lockfile and the TLK state file bring the total to 14, so files that cannot be parsed are
  // counted as well.
  EXPECT_EQ(r.Files, 14);
  EXPECT_EQ(r.DataFiles, 11);
}

// A tree validates alike wherever it lies: a project checked out below
// directories whose names the path tests look for, or a source named so.
// Each tree holds one finding, the lock id collision.
TEST(ValidateProject, PathTestsLookBelowTheSourceOnly) {
  // Each name would change the outcome if the whole path were searched. A collision in
  // itemprops/registry/lock.json is accepted, as DatasetShapes shows, so with the last parent the
  // one expected finding would vanish. Below a "modules" directory plain datasets could be taken
  // for module files.
  for (const std::string parent : {"modules", "data/feat/generated", "data/parts/overrides", "data/classes/spellbooks",
                                   "x/racialtypes/registry/races", "data/itemprops/registry/lock.json"}) {
    testkit::TempDir outer;
    const std::string root = outer(parent + "/proj");
    // The second source name puts a misleading word into the source directory itself, so cutting
    // off only the project root would not be enough.
    for (const std::string source : {"topdata", "modules"}) {
      auto put = [&](const std::string& rel, const std::string& text) {
        const std::string path = root + "/" + rel;
        ASSERT_TRUE(base::MkdirAll(base::path::Dir(path)));
        ASSERT_TRUE(base::WriteFile(path, text));
      };
      // In the EditorConfig format, root = true ends the upward search for settings, so the
      // directories above the scratch project have no say in it.
      put(".editorconfig", "root = true\n");
      put("modbench.yaml", TopdataYAML(source));
      const std::string src = source + "/";
      put(src + "data/skills/base.json", R"({"compare_reference":true,"columns":["Label"],"rows":[]})");
      // The shared id is 1 because ids of zero and below are not compared in a lockfile checked as
      // a whole. The keys stand in reverse order, while the finding names them sorted.
      put(src + "data/skills/lock.json", R"({"skills:b":1,"skills:a":1})");
      put(src + "data/ref.json", R"({"compare_reference":false,"rows":[]})");
      put(src + "base_dialog.json", "{}");
      auto proj = project::Load(root);
      ASSERT_TRUE(proj) << proj.error().text();
      auto r = ValidateProject(*proj);
      EXPECT_THAT(ProjectFindings(r), ElementsAre("error|" + root + "/" + src +
                                                  "data/skills/lock.json|lock id collision between \"skills:a\" and "
                                                  "\"skills:b\" at id 1"))
          << parent << " " << source;
      EXPECT_EQ(r.DataFiles, 3);
    }
  }
}

TEST(ValidateProject, UnlistableDirectoryIsAnErrorAndTheWalkGoesOn) {
  TopdataProject p;
  PutCleanTree(p);
  p.Put("data/a/x.json", "{}");
  p.Put("data/b.json", R"({"rows":5})");
  // Mode 0 takes away the right to list the directory, but root is not bound by permission bits.
  // That is why the validation below runs as another user.
  ASSERT_EQ(::chmod(p.Source("data/a").c_str(), 0), 0);
  // The other user must be able to pass through the scratch directory, or the walk would fail at
  // the top and not at data/a.
  ASSERT_EQ(::chmod(p.path().c_str(), 0755), 0);
  // The project is loaded before the change of user, so only the validation itself runs with fewer
  // rights.
  const project::Project proj = p.Load();
  // The callback hands back a single string, so the count and the findings are joined into one
  // text and compared outside.
  const std::string got = testkit::RunAsNobody([&] {
    auto r = ValidateProject(proj);
    std::string out = std::to_string(r.DataFiles) + "\n";
    for (const std::string& f : ProjectFindings(r)) out += f + "\n";
    return out;
  });
  ::chmod(p.Source("data/a").c_str(), 0755);
  // The count of three is the fixture's two files and b.json. The file inside data/a was not seen,
  // so it is not counted. The finding for b.json shows that the walk went on after the directory
  // that failed.
  EXPECT_EQ(got, "3\nerror|" + p.Source("data/a") + "|open " + p.Source("data/a") +
                     ": permission denied\nerror|" + p.Source("data/b.json") + "|rows must be a JSON array\n");
}

TEST(ValidateProject, DeepNestingStopsAtTheReaderLimit) {
  TopdataProject p;
  PutCleanTree(p);
  // This nesting lies far beyond the limit. A reader that recursed without one could use up its
  // stack, so the test expects an ordinary finding in place of a crash.
  p.Put("data/deep.json", std::string(100000, '[') + std::string(100000, ']'));
  // The document, "rows" and the row hold the cell: at the configuration's
  // limit, and one level past it.
  const size_t cell = yamlio::kMaxNestingDepth - 3;
  // The document, the rows array and the row are three levels, and the cell adds kMaxNestingDepth
  // - 3, which makes exactly kMaxNestingDepth. This file is missing from the expected findings
  // because the limit itself is allowed.
  p.Put("data/nested.json",
        R"({"rows":[{"key":"n","v":)" + std::string(cell, '[') + std::string(cell, ']') + "}]}");
  p.Put("data/past.json",
        R"({"rows":[{"key":"p","v":)" + std::string(cell + 1, '[') + std::string(cell + 1, ']') + "}]}");
  // On the worker threads' own stacks.
  auto r = ValidateProject(p.Load());
  EXPECT_THAT(ProjectFindings(r),
              ElementsAre("error|" + p.Source("data/deep.json") + "|invalid JSON: exceeded max depth",
                          "error|" + p.Source("data/past.json") + "|invalid JSON: exceeded max depth"));
}

// One file per case, validated alone at its place in the tree.
struct FileCase {
  std::string rel;   // below the topdata source
  std::string text;
  Strings want;      // sorted messages
};

// Each case gets a fresh project holding just its own file, so no sibling can influence the
// result. The single-file validator is called directly, without the checks over the whole tree,
// and so the messages need no filtering.
void RunFileCases(const std::vector<FileCase>& cases) {
  for (const FileCase& c : cases) {
    TopdataProject p;
    const std::string path = p.Put(c.rel, c.text);
    ValidationReport r;
    // The kind follows from the place: data/ first, then the two fixed names at the source root,
    // and whatever is left is validated as TLK. A case with a mistyped path would thus be judged
    // by the TLK rules.
    validateJSONFile(topdataFile(p.Source(""), path), c.rel.starts_with("data/") ? kFileKindData
                                                      : c.rel == ".tlk_state.json" ? kFileKindState
                                                      : c.rel == "base_dialog.json" ? kFileKindBaseDialog
                                                                                    : kFileKindTLK,
                     r);
    // Sorting both sides lets the cases list their messages in any order, though repeats still
    // have to match in number.
    Strings want = c.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(SortedMessages(r), want) << c.rel << ": " << c.text;
    for (const Diagnostic& d : r.Diagnostics) EXPECT_EQ(d.Path, path);
  }
}

TEST(ValidateJSONFile, RepeatedKeysAndSyntax) {
  RunFileCases({
      {"data/a.json", R"({"rows":[],"rows":[],"rows":[]})",
       {"duplicate JSON object key \"rows\"", "duplicate JSON object key \"rows\""}},
      {"data/a.json", R"({"rows":[{"k":1},{"k":2}]})", {}},
      {"data/a.json", R"({"rows":[],"x":{"a":1,"\u0061":2}})",
       {"duplicate JSON object key \"a\"", "plain rows root contains unsupported key \"x\" (supported keys: output, "
                                           "key, columns, rows, compare_reference, encoding)"}},
      {"data/a.json", R"({"a":1,"a":)", {"duplicate JSON object key \"a\"", "invalid JSON: unexpected end of JSON input"}},
      {"data/a.json", "{} x", {"invalid JSON: invalid character 'x' after top-level value"}},
      {"data/a.json", "null", {"topdata files must contain a JSON object at the root"}},
      {"data/a.json", R"({"rows":[],"n":1e400})",
       {"n: the number 1e400 is out of the range of a 64-bit float"}},
      {"data/a/lock.json", R"({"a:x":99999999999999999999})",
       {"a:x: the whole number 99999999999999999999 has more digits than a 64-bit float holds"}},
  });
}

// Plain datasets of one directory share its lockfile and number their rows
// each on its own: an id is checked among the keys one dataset's rows own.
// Any other lockfile is checked as a whole.
TEST(ValidateJSONFile, LockfileSharedByPlainDatasets) {
  // The rows "xa:new" and "xa:two" have no id of their own, so the lockfile is where theirs come
  // from. The other dataset also has a row at id 0 and one at id 1, which would collide if both
  // were numbered together.
  const std::string a = R"({"columns":["L"],"rows":[{"id":0,"key":"xa:zero"},{"key":"xa:new"},{"key":"xa:two"}]})";
  const std::string b = R"({"columns":["L"],"rows":[{"id":0,"key":"xb:zero"},{"id":1,"key":"xb:one"}]})";
  // The closing brace is left off so that each case can either end the object or append entries.
  // Taken per dataset, xa holds 0 and 1 and so does xb, without a clash. Taken as a whole, id 1
  // belongs to "xa:new" and "xb:one", while the shared id 0 is not compared.
  const std::string shared = R"({"xa:zero":0,"xa:new":1,"xb:zero":0,"xb:one":1)";
  struct Case {
    std::string dir;  // below data/
    std::vector<std::pair<std::string, std::string>> files;
    std::string lock;
    Strings want;
  } cases[] = {
      {"x", {{"a.json", a}, {"b.json", b}}, shared + "}", {}},
      // Two keys of one dataset, or keys no row owns any more.
      {"x", {{"a.json", a}, {"b.json", b}}, shared + R"(,"xa:two":1,"xa:gone":2,"xb:gone":2})",
       {"lock id collision between \"xa:new\" and \"xa:two\" at id 1"}},
      // The data directory's own plain files share its lockfile too.
      {"", {{"a.json", a}, {"b.json", b}}, shared + "}", {}},
      // One plain dataset, a base dataset's directory, a directory the
      // datasets are never sought in: the whole file.
      {"x", {{"a.json", a}}, shared + "}", {"lock id collision between \"xa:new\" and \"xb:one\" at id 1"}},
      {"x", {{"a.json", a}, {"b.json", b}, {"base.json", R"({"columns":[],"rows":[]})"}}, shared + "}",
       {"lock id collision between \"xa:new\" and \"xb:one\" at id 1"}},
      {"damagetypes/registry", {{"a.json", a}, {"b.json", b}}, shared + "}",
       {"lock id collision between \"xa:new\" and \"xb:one\" at id 1"}},
  };
  for (const Case& c : cases) {
    TopdataProject p;
    // The empty name stands for the data directory itself and is handled apart, as joining it like
    // the others would give "data//".
    const std::string dir = c.dir.empty() ? "data/" : "data/" + c.dir + "/";
    for (const auto& [name, text] : c.files) p.Put(dir + name, text);
    const std::string path = p.Put(dir + "lock.json", c.lock);
    ValidationReport r;
    // The lockfile alone is validated, but the result depends on its neighbours, whose rows say
    // which keys belong together. All the files must therefore be on disk before this call.
    validateJSONFile(topdataFile(p.Source(""), path), kFileKindData, r);
    // The expected list is not sorted here, unlike in RunFileCases. A case with more than one
    // message would have to list them in sorted order.
    EXPECT_EQ(SortedMessages(r), c.want) << c.dir << ": " << c.lock << " with " << c.files.size() << " files";
  }
}

TEST(ValidateJSONFile, DatasetShapes) {
  // One generated file expects this message twice for a single column, since the lists are
  // compared with their repeats.
  const std::string wikiCol = "deprecated wiki column \"WikiNotes\" must be moved into meta.wiki";
  // Output names are trimmed, but "Feat.2da" is refused for its capital. Empty keys and rows that
  // are no objects are passed over without shifting the numbers, so "F:x" is still row 2. Among
  // several lock keys with one id, neighbours in sorted order are paired: a with b, then b with c,
  // not a with c. WIKIGENERATE is accepted in classes/core and refused in classes/other, so the
  // directory decides.
  RunFileCases({
      // Invariant datasets.
      {"data/masterfeats/base.json",
       R"({"output":" masterfeats.2da ","columns":["label","strref","description"],"rows":[]})", {}},
      {"data/feat/base.json", R"({"output":"Feat.2da","columns":[],"rows":[{"key":""},5,{"key":"F:x"}]})",
       {"feat output must be feat.2da", "feat row 2 key \"F:x\" must start with feat:"}},
      {"data/feat/base.json", R"({"rows":[],"extra":1})",
       {"base.json root contains unsupported key \"extra\" (supported keys: output, key, columns, rows, "
        "compare_reference, encoding)",
        "base dataset file must contain columns"}},
      {"data/feat/lock.json", R"({"feat:a":1,"x":2,"feat:b":1})",
       {"feat lock key \"x\" must start with feat:", "lock id collision between \"feat:a\" and \"feat:b\" at id 1"}},
      // Lockfiles: collisions by sorted key, ids 0 and below never compared,
      // and numbers beyond the integer range refused.
      {"data/skills/lock.json", R"({"skills:b":3,"skills:a":3,"skills:c":3,"z":0,"y":0,"t":"4","big":1e300})",
       {"lock id collision between \"skills:a\" and \"skills:b\" at id 3",
        "lock id collision between \"skills:b\" and \"skills:c\" at id 3", "lock entry \"t\" must be numeric",
        "lock entry \"big\" must be numeric"}},
      {"data/itemprops/registry/lock.json", R"({"a":1,"b":1})", {}},
      // Generated feat files.
      {"data/feat/generated/g.json", R"({"entries":{}})",
       {"feat generated file must contain a non-empty family string"}},
      {"data/feat/generated/g.json", R"({"family":"f"})", {"feat generated file must contain entries and/or overrides"}},
      {"data/feat/generated/g.json", R"({"family":"f","entries":{},"overrides":[],"columns":["WikiNotes"]})",
       {wikiCol, wikiCol}},
      {"data/feat/generated/g.json",
       R"({"family":"f","family_key":"f","template":"feat:x","child_source":{"dataset":"skills"},"overrides":[]})",
       {"compact feat generated template must start with masterfeats:",
        "family expansion file must contain a non-empty name_prefix",
        "family expansion file must contain a non-empty label_prefix",
        "family expansion file must contain a non-empty constant_prefix",
        "family expansion overrides must be an object keyed by source dataset key"}},
      // Override files, spellbooks and race files.
      {"data/parts/overrides/o.json", R"({"overrides":{},"columns":[1]})",
       {"overrides must be a JSON array", "columns must contain only strings"}},
      {"data/classes/spellbooks/w.json", R"({"levels":{}})", {"class spellbook requires class"}},
      {"data/classes/spellbooks/w.json", R"({"class":"classes:wiz"})", {"class spellbook requires levels"}},
      {"data/racialtypes/registry/races/elf.json", R"({"key":null,"core":[],"feats":[]})",
       {"racialtypes registry race key must be a string", "racialtypes registry race core must be a JSON object",
        "racialtypes registry race feats requires feat_output"}},
      {"data/racialtypes/registry/races/elf.json", R"({"feat_output":1,"feats":{}})",
       {"racialtypes registry race file must contain a key field",
        "racialtypes registry race file must contain a core object",
        "racialtypes registry race feat_output must be a string", "racialtypes registry race feats must be an array"}},
      // Module files.
      {"data/spells/modules/m.json", R"({"bogus":1,"rows":{}})",
       {"module root contains unsupported key \"bogus\" (supported keys: output, key, columns, entries, overrides, "
        "rows)",
        "rows must be a JSON array"}},
      {"data/spells/modules/m.json", R"({"columns":"A","entries":[],"overrides":[{"key":"k","WIKIX":1}]})",
       {"columns must be a JSON array when present", "entries must be a JSON object",
        "row 0 uses deprecated wiki field \"WIKIX\"; move it into meta.wiki"}},
      {"data/spells/modules/m.json",
       R"({"entries":{"spells:a":{"WikiNote":1,"meta":5,"Name":{"tlk":""}},"spells:b":7}})",
       {"entry \"spells:a\" uses deprecated wiki field \"WikiNote\"; move it into meta.wiki",
        "entry \"spells:a\" meta: meta must be an object", "spells:a Name TLK payload is empty"}},
      {"data/plain.json", R"({"extra":1})", {"unrecognized data file shape; parseable for compatibility, but not canonical yet"}},
      {"data/classes/core/base.json", R"({"columns":["WIKIGENERATE"],"rows":[{"WIKIGENERATE":1}]})", {}},
      {"data/classes/other/base.json", R"({"columns":["WIKIGENERATE"],"rows":[]})",
       {"deprecated wiki column \"WIKIGENERATE\" must be moved into meta.wiki"}},
  });
}

TEST(ValidateJSONFile, RowCollections) {
  // Row keys are compared exactly, so "k", " k" and "K" differ and a blank key is ignored. A
  // repeat names the latest earlier holder: row 5 points to row 3, not to row 0. Field names are
  // looser: "Meta" is read as meta, and the inherited field "a" finds column "A" while "C" finds
  // none. A row with an id has an identity, but one with a blank key has not. An inherit that is
  // no object is reported twice.
  RunFileCases({
      {"data/spells/modules/m.json",
       R"({"rows":[{"key":"k"},{"key":" k"},{"key":"K"},{"key":"k"},{"key":"  "},{"key":"k"}]})",
       {"row 3 repeats key \"k\" already declared by row 0", "row 5 repeats key \"k\" already declared by row 3"}},
      {"data/spells/base.json", R"({"columns":[],"rows":[{"key":"k"},{"key":"k"}]})",
       {"row 1 repeats key \"k\" already declared by row 0"}},
      // A key names the row's wiki page in an HTML comment.
      {"data/skills/base.json",
       R"({"columns":[],"rows":[{"key":"skills:spot--><img src=x><!--"},{"key":"skills:a>b"},)"
       R"({"key":"skills:tab\there"},{"key":"skills:a-b - c"}]})",
       {"row 0 key \"skills:spot--><img src=x><!--\" cannot name a wiki page: it holds \"--\"",
        "row 1 key \"skills:a>b\" cannot name a wiki page: it holds \">\"",
        "row 2 key \"skills:tab\\there\" cannot name a wiki page: it holds a control character"}},
      {"data/spells/modules/m.json",
       R"({"rows":[{"id":3,"_tlk":{"Name":"x"}},{"key":" ","_tlk":{}},{"key":"a","_tlk":[]},)"
       R"({"key":"b","_tlk":{"description":{"text":1}}}]})",
       {"row 1 uses _tlk but has no resolvable identity", "row 2 _tlk must be an object",
        "row 3 _tlk.description: tlk text must be a string"}},
      {"data/spells/modules/m.json",
       R"({"rows":[{"key":"a","Meta":{"bogus":1}},{"key":"b","Ref":{"ref":"x"}},{"key":"c","N":{"text":"t","ref":"r","field":"f"}}]})",
       {"row 0 meta: unknown metadata key \"bogus\"",
        "row 2 N: tlk payload cannot contain both text and ref"}},
      {"data/spells/modules/m.json",
       R"({"columns":["A","B"],"rows":[{"key":"a","Parent":"spells:p","inherit":{"from":"parent","fields":["a","C"]}},)"
       R"({"key":"b","inherit":{"from":"nope","fields":["A"]}},{"key":"c","inherit":5},)"
       R"({"key":"d","fx":[{},{"x":[{"inherit":{"ref":"nocolon"}}]}]}]})",
       {"row 0 inherit field \"C\" is not a known column", "row 1 inherit.from field \"nope\" was not found on row",
        "row 2 inherit: inherit must be an object", "row 2 inherit: inherit must be an object",
        "row 3.fx[1].x[0] inherit.ref \"nocolon\" must use dataset:key identity"}},
      {"data/parts/overrides/o.json", R"({"columns":["A"],"overrides":[{"key":"a","from":"x","inherit":{"from":"from","fields":["Z"]}}]})",
       {}},
  });
}

// A number of a data file becomes a cell's text, as it is or inside a list
// or object cell: one beyond the 64-bit integers would be hundreds of
// digits, one with more digits than a float keeps another value. Each is
// refused wherever it stands, named by its JSON path and quoted as written.
// A lockfile says its own words of its ids; the TLK sources hold no cells.
TEST(ValidateJSONFile, NumbersACellWouldShowOtherwise) {
  // The number is passed as text because the message quotes the source spelling: "1E+25" must come
  // back as written and not as some normalised form.
  const auto wide = [](const std::string& at, const std::string& number) {
    return at + ": the number " + number + " is a whole number beyond the range of a 64-bit integer";
  };
  // This wording is for numbers with a fraction. A whole number with too many digits is called
  // "the whole number" instead, as the last two cases of RepeatedKeysAndSyntax and the compile
  // gate show.
  const auto digits = [](const std::string& at, const std::string& number) {
    return at + ": the number " + number + " has more digits than a 64-bit float holds";
  };
  // The limits are -2^63 and 2^63-1. So 9.2e18 and -9223372036854775808 pass, while
  // 9223372036854775808, one past the top, is refused. Above 2^53 a 64-bit float can no longer
  // hold a half, so 9007199254740993.5 is refused for its digits although it is well within range.
  // Small fractions such as 1e-7 and 0.1 pass, since no exact binary value is asked for.
  RunFileCases({
      {"data/spells/base.json", R"({"columns":["A","B"],"rows":[{"id":0,"A":1.5e300,"B":1},{"id":1,"B":-1e19}]})",
       {wide("rows[0].A", "1.5e300"), wide("rows[1].B", "-1e19")}},
      {"data/spells/base.json",
       R"({"columns":["A","B","C","D"],"rows":[{"id":0,"A":9.2e18,"B":-9223372036854775808,"C":[1e-7,0.1],"D":0.5}]})",
       {}},
      {"data/spells/base.json",
       R"({"columns":["A","B","C"],"rows":[{"id":0,"A":[1,1e300],"B":{"x":[9007199254740993.5]},"C":9223372036854775807.5}]})",
       {wide("rows[0].A[1]", "1e300"), digits("rows[0].B.x[0]", "9007199254740993.5"),
        digits("rows[0].C", "9223372036854775807.5")}},
      {"data/spells/base.json", R"({"columns":["A"],"rows":[{"id":0,"A":9223372036854775808}]})",
       {wide("rows[0].A", "9223372036854775808")}},
      {"data/spells/modules/m.json", R"({"entries":{"spells:a":{"Cost":{"x":2e20}}},"overrides":[{"id":3,"A":1E+25}]})",
       {wide("entries.spells:a.Cost.x", "2e20"), wide("overrides[0].A", "1E+25")}},
      {"data/spells/global.json", R"({"injections":[{"row":{"key":"spells:x","A":-3.5e19}}]})",
       {wide("injections[0].row.A", "-3.5e19")}},
      {"data/skills/lock.json", R"({"skills:a":1e300})", {"lock entry \"skills:a\" must be numeric"}},
      {"tlk/lock.json", R"({"a":1e300})", {"lock entry \"a\" must be numeric"}},
  });
}

// The game reads a 2DA cell or column name only up to a NUL byte: a text a
// row holds as a cell, and a column name, with one is refused, named by its
// JSON path. A TLK text, a text inside a list or object (written as JSON,
// escaped), the key and the id give no cell text.
TEST(ValidateJSONFile, TextsWithANULByte) {
  // The message shows the NUL as the four characters \x00, hence the doubled backslashes in the
  // expected texts. A raw NUL in these literals would end them early when they are turned into
  // strings.
  const auto cell = [](const std::string& at, const std::string& text) {
    return at + ": the text \"" + text + "\" holds a NUL byte, where the game ends a 2DA cell";
  };
  RunFileCases({
      {"data/spells/base.json",
       R"({"columns":["A","B\u0000","C","D"],"rows":[{"id":0,"A":"DE\u0000X","C":{"text":"a\u0000b"},"D":["\u0000"]},)"
       R"({"id":1,"A":"ok","C":"\u0000"}]})",
       {cell("rows[0].A", "DE\\x00X"), cell("rows[1].C", "\\x00"),
        "columns[1]: the column name \"B\\x00\" holds a NUL byte, where the game ends a 2DA column name"}},
      {"data/spells/modules/m.json",
       R"({"entries":{"spells:a":{"A":"\u0000"}},"overrides":[{"id":3,"A":"x\u0000"},{"id":4,"A":"x"}]})",
       {cell("entries.spells:a.A", "\\x00"), cell("overrides[0].A", "x\\x00")}},
      {"data/spells/global.json", R"({"injections":[{"row":{"key":"spells:x","A":"\u0000b"}}]})",
       {cell("injections[0].row.A", "\\x00b")}},
      {"data/spells/base.json", R"({"columns":["A"],"rows":[{"id":"7\u0000","A":"a"}]})", {}},
  });
}

TEST(ValidateJSONFile, GlobalFiles) {
  // The base has just Name and Label. The module file written in the loop adds Extra, so a default
  // for Extra is known only if the columns of the modules are taken in as well.
  const std::string base = R"({"columns":["Name","Label"],"rows":[]})";
  struct Case {
    std::string global;
    Strings want;
  } cases[] = {
      {R"({"position":" Prepend ","defaults":[{"match":"ALL","values":{"name":1}},{"match":{"source":"Entries"},"values":{"Extra":{"format":"{id}"}}}]})",
       {}},
      {R"({"position":"middle","defaults":[{"match":{"sourc":1},"values":{"Nope":{"format":"{bad}","x":1}}},5,{"bogus":1}]})",
       {"global position must be append or prepend",
        "global default 0 match.sourc is not supported (unsupported key; supported keys: source)",
        "global default 0 match.source is required", "global default 0 values.Nope is not a known column",
        "global default 0 values.Nope contains unsupported key \"x\" (supported keys: format)",
        "global default 0 values.Nope format token {bad} is not supported", "global default 1 must be an object",
        "global default 2 contains unsupported key \"bogus\" (supported keys: match, values)",
        "global default 2 values is required"}},
      {R"({"defaults":[{"match":{"source":"rows"},"values":[]},{"match":3,"values":{"Name":{"format":7}}}]})",
       {"global default 0 match.source is not supported", "global default 0 values must be an object",
        "global default 1 match must be all or an object", "global default 1 values.Name format must be a string"}},
      {R"({"other":1,"injections":[{"row":{"key":"a","WIKI":1}},{"any_present":[]},{"row":{"key":"a"}},7]})",
       {"global.json root contains unsupported key \"other\" (supported keys: columns, entries, overrides, defaults, "
        "position, injections)",
        "row 0 uses deprecated wiki field \"WIKI\"; move it into meta.wiki", "global injection 1 must contain a row object",
        "global injection 1 any_present must contain at least one condition",
        "row 1 repeats key \"a\" already declared by row 0", "global injection 3 must be an object"}},
      {R"({"injections":{}})", {"global injections must be a JSON array"}},
  };
  // The position is trimmed and read without regard to case, and so are "ALL" and "Entries". In
  // the injections case two counts run side by side: injections are numbered by their place in the
  // list, but rows only where a row exists. Injection 1 has none, so the row of injection 2 is row
  // 1, which repeats the key of row 0.
  for (const Case& c : cases) {
    TopdataProject p;
    p.Put("data/spells/base.json", base);
    p.Put("data/spells/modules/m.json", R"({"columns":["Extra"],"rows":[]})");
    const std::string path = p.Put("data/spells/global.json", c.global);
    ValidationReport r;
    validateJSONFile(topdataFile(p.Source(""), path), kFileKindData, r);
    Strings want = c.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(SortedMessages(r), want) << c.global;
  }

  // Without a sibling base.json: one finding, however many defaults.
  TopdataProject p;
  // The empty defaults would each draw "values is required" if they were checked one by one. With
  // no base dataset there are no columns to judge them by, and a single finding takes the place of
  // all three.
  const std::string path = p.Put("data/spells/global.json", R"({"defaults":[{},{},{}]})");
  ValidationReport r;
  validateJSONFile(topdataFile(p.Source(""), path), kFileKindData, r);
  EXPECT_EQ(SortedMessages(r), Strings{"global defaults require a sibling base.json dataset"});
}

TEST(ValidateJSONFile, TLKDialogAndState) {
  // State ids may be written as strings, lock ids may not. A fraction is cut off, so 0.9 becomes 0
  // and collides with 0. Unlike in lockfiles, ids of zero and below are compared too, so -1 and
  // "-1" collide. A language of null counts as present and is refused, while the number 0 is a
  // valid id.
  RunFileCases({
      {"tlk/lock.json", R"({"a":"1","b":2,"c":2})",
       {"lock entry \"a\" must be numeric", "lock id collision between \"b\" and \"c\" at id 2"}},
      {"tlk/modules/x.json", R"({"entries":"x","language":null})",
       {"TLK entries must be a JSON object or array",
        "TLK language must be a string or numeric language id when present"}},
      {"base_dialog.json", R"({"language":0})", {}},
      {"base_dialog.json", R"({"entries":null,"language":"en"})", {"base_dialog entries must be a JSON object or array"}},
      {".tlk_state.json", R"({"version":1})", {"TLK state file must contain an entries object"}},
      {".tlk_state.json",
       R"({"entries":{"a":{"id":0},"b":{"id":0.9},"c":[],"d":{},"e":{"id":"x7"},"f":{"id":1e300},"g":{"id":-1},"h":{"id":"-1"}}})",
       {"TLK state id collision between \"a\" and \"b\"", "TLK state entry \"c\" must be an object",
        "TLK state entry \"d\" is missing id", "TLK state entry \"e\" id must be numeric",
        "TLK state entry \"f\" id must be numeric", "TLK state id collision between \"g\" and \"h\""}},
  });
}

// Every compile is gated by the real validation.
TEST(CompileGate, ErrorsStopTheCompileAndWarningsReachProgress) {
  TopdataProject p;
  // The fixture is used here without a base dialog, so that one warning is left over when the
  // error has been removed.
  PutSkillsAndRef(p);
  p.Put("tlk/lock.json", "{}");
  p.Put("data/skills/modules/m.json", R"({"rows":[],"rows":[]})");
  testing::Lines progress;
  auto r = BuildNativeWithOptions(p.Load(), {.Progress = progress.func()});
  ASSERT_FALSE(r);
  // The failed build counts and shows errors only. The warning about the base dialog is present in
  // this tree as well but takes no part in the error text.
  EXPECT_EQ(r.error().text(), "topdata validation failed with 1 error(s): error: duplicate JSON object key \"rows\" [" +
                                  p.Source("data/skills/modules/m.json") + "]");
  // The gate has to come before the first write. Besides the output directory, a compile would
  // also leave the lockfile and the TLK state in the source tree, so all three are looked for.
  EXPECT_FALSE(base::Exists(p("build")));
  EXPECT_FALSE(base::Exists(p.Source("data/skills/lock.json")));
  EXPECT_FALSE(base::Exists(p.Source(".tlk_state.json")));

  // The error goes away with the module directory, and the same project, loaded anew, must now
  // compile in spite of its warning.
  ASSERT_TRUE(base::RemoveAll(p.Source("data/skills/modules")));
  r = BuildNativeWithOptions(p.Load(), {.Progress = progress.func()});
  ASSERT_TRUE(r) << r.error().text();
  // This is an assertion because the two lines below index into the list, which would be undefined
  // behaviour on a shorter one.
  ASSERT_GE(progress.lines.size(), 2u);
  EXPECT_EQ(progress.lines[0], "topdata validation warnings: 1");
  EXPECT_EQ(progress.lines[1], "warning: base_dialog.json is missing; dialog migration is not canonical yet [" +
                                   p.Source("base_dialog.json") + "]");
  EXPECT_TRUE(base::Exists(p.Out("2da/skills.2da"))) << r->Compiled2DADir;
}

// A cell beyond the 64-bit integers stops the compile before anything is
// written, naming the file and the member; one within them is an integer.
TEST(CompileGate, ACellBeyondTheIntegersStopsTheCompile) {
  TopdataProject p;
  PutCleanTree(p);
  // The row is overridden by its key, so the number would end up in the Label cell of the compiled
  // table if the gate let it through.
  const std::string module = p.Put("data/skills/modules/m.json", R"({"overrides":[{"key":"skills:hide","Label":1.5e300}]})");
  auto r = BuildNativeWithOptions(p.Load(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "topdata validation failed with 1 error(s): error: overrides[0].Label: the number 1.5e300 is a whole number "
            "beyond the range of a 64-bit integer [" + module + "]");
  EXPECT_FALSE(base::Exists(p("build")));

  // The lower limit is about -9.223e18, so this value is just inside it.
  p.Put("data/skills/modules/m.json", R"({"overrides":[{"key":"skills:hide","Label":-9.2e18}]})");
  r = BuildNativeWithOptions(p.Load(), {});
  ASSERT_TRUE(r) << r.error().text();
  auto table = base::ReadFile(p.Out("2da/skills.2da"));
  ASSERT_TRUE(table);
  // The tabs on both sides tie the match to a complete cell. The number must be written out in
  // full digits, neither in exponent form nor cut short.
  EXPECT_NE(table->find("\t-9200000000000000000\t"), std::string::npos) << *table;
}

// The range is judged by the digits: 2^63-1 is refused once, for digits a
// float does not hold. Every error counted is shown, one a line.
TEST(CompileGate, EveryErrorCountedIsShownOnce) {
  TopdataProject p;
  PutCleanTree(p);
  // This is the largest 64-bit integer, but the nearest float is 2^63, one more and already out of
  // range. Judged by the float it would be called too large. Judged by its digits it is refused
  // for lost precision, and just once.
  const std::string module =
      p.Put("data/skills/modules/m.json", R"({"overrides":[{"key":"skills:hide","Label":9223372036854775807}]})");
  auto r = BuildNativeWithOptions(p.Load(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "topdata validation failed with 1 error(s): error: overrides[0].Label: "
                              "the whole number 9223372036854775807 has more digits than a 64-bit float holds [" +
                                  module + "]");

  // The same row now holds two independent faults, a text with a NUL byte and a number past the
  // range, to show that the first does not hide the second.
  p.Put("data/skills/modules/m.json", R"({"overrides":[{"key":"skills:hide","Label":"DE\u0000X","X":1e19}]})");
  r = BuildNativeWithOptions(p.Load(), {});
  ASSERT_FALSE(r);
  // The number in the heading equals the number of lines that follow it. The errors are separated
  // by a line break, with none after the last.
  EXPECT_EQ(r.error().text(),
            "topdata validation failed with 2 error(s): error: overrides[0].Label: the text \"DE\\x00X\" holds a NUL "
            "byte, where the game ends a 2DA cell [" + module + "]\n"
            "error: overrides[0].X: the number 1e19 is a whole number beyond the range of a 64-bit integer [" + module + "]");
  EXPECT_FALSE(base::Exists(p("build")));
}

// The other path tests of this suite rest on this function: whatever lies above the source is cut
// off before names such as "modules" are looked for.
TEST(TopdataFile, TreeFormIsRelativeToTheSource) {
  EXPECT_EQ(topdataFile("/w/modules/td", "/w/modules/td/data/x.json").Tree, "/data/x.json");
  // A path outside the source has nothing to cut off and is kept whole.
  EXPECT_EQ(topdataFile("/w/td", "/elsewhere/data/x.json").Tree, "/elsewhere/data/x.json");
  // Backslashes become slashes, so later tests need to know one separator only. With an empty
  // source no leading slash is added.
  EXPECT_EQ(topdataFile("", "a\\data\\x.json").Tree, "a/data/x.json");
  const auto dp = parseTopdataDataPath("/data/feat/base.json");
  // The leading data directory is not among the segments, so the dataset's own directory comes
  // first.
  EXPECT_EQ(dp.Segments, (Strings{"feat", "base.json"}));
  EXPECT_TRUE(dp.BaseFile);
  // The name base.json is not enough. The file counts as a base file directly below the first
  // directory under data, and one level deeper it does not.
  EXPECT_FALSE(parseTopdataDataPath("/data/feat/x/base.json").BaseFile);
  // A path outside the data directory yields no segments, which is how a caller can tell it apart
  // from a data file.
  EXPECT_TRUE(parseTopdataDataPath("/other/x.json").Segments.empty());
}

}  // namespace
}  // namespace kilncraft::topdata
