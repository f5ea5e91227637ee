// `kilncraft topdata convert` through the built program, in scratch
// directories with and without a project above them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fileio.hpp"
#include "base/paths.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"
#include "topdata/convert/convert.hpp"
#include "topdata/convert/fixtures.hpp"

namespace kilncraft::topdata {
namespace {

using testkit::Outcome;
using testkit::Slurp;
using testkit::TempDir;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string& kIn = fixtures::kGameLike2DA;

const std::string kDup = "2DA V2.0\n\nLABEL Name\n1 Foo 10\n2 Foo 10\n3 Foo 10\n";

const std::string kProjectYAML = "module: {name: Test, resref: testmod}\ntopdata: {source: topdata}\n";

// Runs `kilncraft topdata convert ARGS` in `dir`.
Outcome convert(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"topdata", "convert"});
  return testkit::RunProgram(args, {.dir = dir});
}

// The same in-process: the converter's entry in `dir`, its warnings and
// error printed as the program prints them; for the tables of cases. (The
// command itself answers an empty argument list; the converter never sees one.)
Outcome convertHere(const std::string& dir, const std::vector<std::string>& args) {
  testkit::CurrentDir cd(dir);
  std::ostringstream out;
  Outcome o;
  const base::Status st = RunConvertCommand(args, out, [&o](std::string_view line) { o.err += std::string(line) + "\n"; });
  o.code = st ? 0 : 1;
  o.out = out.str();
  if (!st) o.err = st.error().text() + "\n";
  return o;
}

// A scratch directory whose path is canonical (paths in messages are the
// ones the program builds from its working directory).
struct Scratch {
  TempDir tmp;
  std::string root = std::filesystem::canonical(tmp.path()).string();
  std::string Write(const std::string& rel, const std::string& data) const {
    return tmp.Write(rel, data);
  }
  std::string operator()(const std::string& rel) const { return root + "/" + rel; }
};

TEST(ConvertCLI, UsageAndArgumentErrors) {
  Scratch s;
  s.Write("in.2da", kIn);
  const std::string json = "usage: convert-topdata 2da-to-json [flags] <input.2da> <output.json>";
  const std::string back = "usage: convert-topdata json-to-2da <input.json> <output.2da>";
  const std::string module =
      "usage: convert-topdata 2da-to-module [--namespace <dataset>] [--name <module-name>] [--type entries|override] "
      "[flags] <input.2da> [output.json]";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  const Case cases[] = {
      {{}, 1, "", "usage: convert-topdata <2da-to-json|2da-to-module|json-to-2da> ...\n"},
      {{"2da-to-json", "--help"}, 0, json + "\n", ""},
      {{"json-to-2da", "-h"}, 0, back + "\n", ""},
      {{"2da-to-module", "--help", "in.2da"}, 0, module + "\n", ""},
      {{"2da-to-json", "in.2da"}, 1, "", json + "\n"},
      {{"2da-to-json", "in.2da", "a.json", "b.json"}, 1, "", json + "\n"},
      {{"json-to-2da", "a.json"}, 1, "", back + "\n"},
      {{"json-to-2da", "a.json", "b.2da", "c"}, 1, "", back + "\n"},
      {{"2da-to-module", "--namespace", "feat"}, 1, "", module + "\n"},
      {{"2da-to-module", "a", "b", "c"}, 1, "", module + "\n"},
      {{"2da-to-json", "--collision", "Error", "in.2da", "out.json"}, 1, "", "unsupported collision mode \"Error\"\n"},
      {{"2da-to-json", "--type", "entries", "in.2da", "out.json"}, 1, "", "2da-to-json does not accept --type\n"},
      {{"2da-to-json", "--format=x", "in.2da", "out.json"}, 1, "", "2da-to-json does not accept --format\n"},
      {{"2da-to-json", "--bogus", "in.2da", "out.json"}, 1, "", "unknown flag \"--bogus\"\n"},
      {{"2da-to-json", "in.2da", "--help", "out.json"}, 1, "", "unknown flag \"--help\"\n"},
      {{"2da-to-json", "in.2da", "out.json", "--namespace"}, 1, "", "--namespace requires a value\n"},
      {{"2da-to-module", "in.2da", "--format"}, 1, "", "--format requires a value\n"},
      {{"2da-to-module", "--namespace", "feat", "--type", "Entries", "in.2da", "m.json"},
       1,
       "",
       "unsupported module type \"Entries\"\n"},
      {{"2da-to-module", "in.2da", "m.json"},
       1,
       "",
       "2da-to-module requires --namespace or a topdata/templates/config.yaml entry for the input table\n"},
      {{"2da-to-module", "--namespace", "feat", "--name", "Epic", "in.2da"},
       1,
       "",
       "2da-to-module requires an explicit output path when not run inside a project root\n"},
      {{"bogus"}, 1, "", "unknown convert-topdata subcommand \"bogus\"\n"},
  };
  // The first case goes through the program, the others run in-process.
  for (const auto& c : cases) {
    Outcome o = &c == cases ? convert(s.root, c.args) : convertHere(s.root, c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(o.code, c.code) << label;
    // A help text goes on with the flags its subcommand takes.
    EXPECT_EQ(o.out.substr(0, c.out.size()), c.out) << label;
    if (c.out.empty() || c.out == back + "\n") {
      EXPECT_EQ(o.out, c.out) << label;
    }
    EXPECT_EQ(o.err, c.err) << label;
  }
  Outcome help = convertHere(s.root, {"2da-to-module", "--help"});
  for (const char* flag : {"--namespace", "--key-field", "--name", "--collision", "--base-dialog", "--format", "--type"}) {
    EXPECT_NE(help.out.find(std::string("\n  ") + flag + " "), std::string::npos) << flag << "\n" << help.out;
  }
  help = convertHere(s.root, {"2da-to-json", "--help"});
  EXPECT_NE(help.out.find("\n  --key-field "), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("--type"), std::string::npos) << help.out;
  // Nothing was written by any of them.
  auto entries = base::ReadDirSorted(s.root);
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 1u);
}

TEST(ConvertCLI, RoundTripOfAGameLikeTable) {
  Scratch s;
  s.Write("in.2da", kIn);
  Outcome o = convert(s.root, {"2da-to-json", "--namespace", "feat", "in.2da", "out.json"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "");
  // Its row 3 stands before row 2, which json-to-2da gives back in id order.
  EXPECT_EQ(o.err,
            "warning: in.2da: 1 cell is not UTF-8 and was read as Windows-1252\n"
            "warning: in.2da: row labels are not ascending: row 2 stands at position 3, after row 3; json-to-2da "
            "writes rows in id order, which puts other rows at these positions (the game reads rows by position)\n");
  const auto row = [](std::string_view desc, std::string_view icon, std::string_view label, std::string_view name,
                      int id, std::string_view key) {
    return "    {\n      \"Description\": " + std::string(desc) + ",\n      \"Icon\": " + std::string(icon) +
           ",\n      \"LABEL\": " + std::string(label) + ",\n      \"Name\": " + std::string(name) +
           ",\n      \"id\": " + std::to_string(id) + ",\n      \"key\": \"" + std::string(key) + "\"\n    }";
  };
  EXPECT_EQ(Slurp(s("out.json")),
            "{\n  \"columns\": [\n    \"LABEL\",\n    \"Name\",\n    \"Icon\",\n    \"Description\"\n  ],\n"
            "  \"encoding\": \"windows-1252\",\n  \"rows\": [\n" +
                row("\"****\"", "\"ife_power attack\"", "\"PowerAttack\"", "421", 0, "feat:powerattack") + ",\n" +
                row("\"****\"", "\"ife_cleave\"", "\"Cleave\"", "422", 1, "feat:cleave") + ",\n" +
                row("\"+5\"", "\"ife_dodge\"", "\"Dodge\"", "\"007\"", 3, "feat:dodge") + ",\n" +
                row("\"Caf\xC3\xA9\"", "\"\"", "\"Two Words\"", "\"****\"", 2, "feat:two_words") +
                "\n  ]\n}\n");

  o = convert(s.root, {"json-to-2da", "out.json", "back.2da"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(Slurp(s("back.2da")), fixtures::kGameLikeBack2DA);
}

// What 2da-to-module adds to that warning: its files carry no encoding,
// and the compile writes them in the dataset's.
const std::string kModuleUTF8Warning =
    "warning: in.2da: topdata build writes these texts as UTF-8 unless the dataset's base file says "
    "\"encoding\": \"windows-1252\"; the game reads 2DA text as Windows-1252 and would show other characters\n";

// Cells that are not UTF-8 are read as Windows-1252, with one warning per
// file that counts them (column names too); UTF-8 tables give none. A
// module file (entries or override rows) has no encoding member, so
// 2da-to-module says what topdata build makes of such texts.
TEST(ConvertCLI, Windows1252CellsAreReadWithOneWarning) {
  Scratch s;
  struct Case {
    std::string table, holds, warning;
  } cases[] = {
      {"2DA V2.0\n\nA B\n0 a \"Good\x85 bye\"\n", "\"B\": \"Good\xE2\x80\xA6 bye\"",
       "warning: in.2da: 1 cell is not UTF-8 and was read as Windows-1252\n"},
      {"2DA V2.0\n\nNam\xE9 B\n0 \xE9t\xE9 plain\n1 ok \"\xFF\"\n", "\"Nam\xC3\xA9\": \"\xC3\xA9t\xC3\xA9\"",
       "warning: in.2da: 3 cells are not UTF-8 and were read as Windows-1252\n"},
      {"2DA V2.0\n\nA\n0 caf\xC3\xA9\n", "\"caf\xC3\xA9\"", ""},
  };
  for (const auto& c : cases) {
    s.Write("in.2da", c.table);
    Outcome o = convertHere(s.root, {"2da-to-json", "in.2da", "out.json"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, c.warning);
    EXPECT_THAT(Slurp(s("out.json")), HasSubstr(c.holds));
    // Override rows here; entries in ModuleFilesInsideAProject.
    o = convertHere(s.root, {"2da-to-module", "--namespace", "ns", "--type", "override", "in.2da", "out.json"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, c.warning.empty() ? "" : c.warning + kModuleUTF8Warning);
  }
}

// Tables as the game and its tools write them come back from 2da-to-json
// and json-to-2da in the bytes they came in: their code page, their
// DEFAULT line.
TEST(ConvertCLI, RealTablesGoBackInTheirBytes) {
  Scratch s;
  struct Case {
    std::string name, table, holds;
  } cases[] = {
      // An ellipsis (0x85), Czech letters (0x9A, 0xE8), and in the same
      // table bytes that would read as UTF-8 (C3 A9): every cell is read in
      // the table's one code page, so each goes back as it came.
      {"windows-1252", "2DA V2.0\n\nLABEL\tName\n0\t\"Wait\x85 no\"\tP\x9A" "es\n1\t\xE8" "aj\t\xC3\xA9\n",
       "\"encoding\": \"windows-1252\""},
      {"default line", "2DA V2.0\nDEFAULT: ****\nA\tB\n0\t1\t2\n", "\"default\": \"****\""},
      {"quoted default in windows-1252", "2DA V2.0\nDEFAULT: \"n\xE9 x\"\nA\n0\t\xFF\n", "\"default\": \"n\xC3\xA9 x\""},
      {"empty default", "2DA V2.0\nDEFAULT:\nA\n0\t1\n", "\"default\": \"\""},
      {"utf-8 stays utf-8", "2DA V2.0\n\nA\n0\tcaf\xC3\xA9\n", "\"caf\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    s.Write("in.2da", c.table);
    Outcome o = convertHere(s.root, {"2da-to-json", "in.2da", "in.json"});
    ASSERT_EQ(o.code, 0) << c.name << ": " << o.err;
    const std::string json = Slurp(s("in.json"));
    EXPECT_THAT(json, HasSubstr(c.holds)) << c.name;
    if (c.name == "utf-8 stays utf-8") {
      EXPECT_THAT(json, Not(HasSubstr("encoding"))) << c.name;
    }
    o = convertHere(s.root, {"json-to-2da", "in.json", "back.2da"});
    ASSERT_EQ(o.code, 0) << c.name << ": " << o.err;
    EXPECT_EQ(Slurp(s("back.2da")), c.table) << c.name;
  }
}

TEST(ConvertCLI, RealTableShapes) {
  Scratch s;
  // A byte-order mark before the header is passed over.
  s.Write("bom.2da", "\xEF\xBB\xBF" "2DA V2.0\n\nA\n0\tx\n");
  Outcome o = convertHere(s.root, {"2da-to-json", "bom.2da", "bom.json"});
  ASSERT_EQ(o.code, 0) << o.err;
  o = convertHere(s.root, {"json-to-2da", "bom.json", "bom2.2da"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(Slurp(s("bom2.2da")), "2DA V2.0\n\nA\n0\tx\n");

  // A quote left open runs to the end of its line, with a warning each.
  s.Write("open.2da", "2DA V2.0\n\nA \"B\n0 \"x y\n1 a b\n2 c \"d\n");
  o = convertHere(s.root, {"2da-to-json", "open.2da", "open.json"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err,
            "warning: open.2da: the column line ends inside a double quote; the rest of it was read as one column name\n"
            "warning: open.2da: row 0 ends inside a double quote; the rest of its line was read as one cell\n"
            "warning: open.2da: row 2 ends inside a double quote; the rest of its line was read as one cell\n");
  EXPECT_THAT(Slurp(s("open.json")), HasSubstr("\"A\": \"x y\""));

  struct Refused {
    std::string table, error;
  } refused[] = {
      {"2DA V2.0\n\nA B A\n0 1 2 3\n", "in.2da: repeated 2DA column \"A\"\n"},
      {"2DA V2.0\nDEFAULT: a b\nA\n", "in.2da: DEFAULT line holds 2 values\n"},
      {"2DA V2.0\nDEFAULT: 0\n", "in.2da: missing 2DA columns\n"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" "2DA V2.0\n\nA\n", "in.2da: invalid 2DA file\n"},
  };
  for (const auto& r : refused) {
    s.Write("in.2da", r.table);
    o = convertHere(s.root, {"2da-to-json", "in.2da", "in.json"});
    EXPECT_EQ(o.code, 1) << r.table;
    EXPECT_EQ(o.err, r.error) << r.table;
  }
}

// json-to-2da of a document that says its table is Windows-1252.
TEST(ConvertCLI, Windows1252TablesAreWrittenInTheCodePage) {
  Scratch s;
  struct Case {
    std::string json, table, error;
  } cases[] = {
      {R"({"columns":["A","B"],"encoding":"Windows-1252","rows":[{"id":0,"A":"\u2026","B":"\u00e9 \u0161"}]})",
       "2DA V2.0\n\nA\tB\n0\t\x85\t\"\xE9 \x9A\"\n", ""},
      {R"({"columns":["A"],"encoding":null,"rows":[{"id":0,"A":"\u2026"}]})", "2DA V2.0\n\nA\n0\t\xE2\x80\xA6\n", ""},
      {R"({"columns":["A","B"],"default":"\u00e9","encoding":"windows-1252","rows":[{"id":4,"A":1,"B":"x"}]})",
       "2DA V2.0\nDEFAULT: \xE9\nA\tB\n4\t1\tx\n", ""},
      {R"({"columns":["A","B"],"encoding":"windows-1252","rows":[{"id":0,"A":"a"},{"id":3,"B":"snow \u2603"}]})", "",
       "out.2da: row 3 column B: character U+2603 has no Windows-1252 byte\n"},
      {R"({"columns":["A","\u2603"],"encoding":"windows-1252","rows":[]})", "",
       "out.2da: 2da column \"\u2603\": character U+2603 has no Windows-1252 byte\n"},
      {R"({"columns":["A"],"encoding":"utf-16","rows":[]})", "", "in.json: unknown text encoding \"utf-16\"\n"},
      {R"({"columns":["A"],"encoding":1252,"rows":[]})", "",
       "in.json: field \"encoding\": expected text, got a number\n"},
  };
  for (const auto& c : cases) {
    s.Write("in.json", c.json);
    ::unlink(s("out.2da").c_str());
    Outcome o = convertHere(s.root, {"json-to-2da", "in.json", "out.2da"});
    if (!c.error.empty()) {
      EXPECT_EQ(o.code, 1) << c.json;
      if (c.error.ends_with('\n')) {
        EXPECT_EQ(o.err, c.error) << c.json;
      } else {
        EXPECT_THAT(o.err, HasSubstr(c.error)) << c.json;
      }
      EXPECT_FALSE(std::filesystem::exists(s("out.2da"))) << c.json;
      continue;
    }
    ASSERT_EQ(o.code, 0) << c.json << ": " << o.err;
    EXPECT_EQ(Slurp(s("out.2da")), c.table) << c.json;
  }
}

TEST(ConvertCLI, KeyCollisionsAndFailedOutputs) {
  Scratch s;
  s.Write("dup.2da", kDup);
  Outcome o = convert(s.root, {"2da-to-json", "--namespace=feat", "dup.2da", "dup.json"});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string doc = Slurp(s("dup.json"));
  EXPECT_THAT(doc, HasSubstr("\"key\": \"feat:foo\"\n"));
  EXPECT_THAT(doc, HasSubstr("\"key\": \"feat:foo_10\"\n"));
  EXPECT_THAT(doc, HasSubstr("\"key\": \"feat:foo_3\"\n"));

  o = convert(s.root, {"2da-to-module", "--namespace", "feat", "dup.2da", "m.json"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "duplicate generated key \"feat:foo\" for row 3 (already used by row 1)\n");
  EXPECT_FALSE(base::Exists(s("m.json")));

  // An existing output stays as it was, and no temporary file is left.
  s.Write("m.json", "old\n");
  o = convert(s.root, {"2da-to-module", "--namespace", "feat", "dup.2da", "m.json"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(Slurp(s("m.json")), "old\n");
  s.Write("bad.json", R"({"columns":["A"],"rows":[{"id":1,"A":"x"},{"id":1,"A":"y"}]})");
  s.Write("back.2da", "old\n");
  o = convert(s.root, {"json-to-2da", "bad.json", "back.2da"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "bad.json: rows 0 and 1 share id 1\n");
  EXPECT_EQ(Slurp(s("back.2da")), "old\n");
  auto entries = base::ReadDirSorted(s.root);
  ASSERT_TRUE(entries);
  for (const auto& e : *entries) EXPECT_FALSE(e.name.ends_with(".tmp")) << e.name;

  // Reader errors name the file as given.
  s.Write("bad.2da", "2DA V2.0\nA B\n5 x y z\n");
  o = convert(s.root, {"2da-to-json", "bad.2da", "x.json"});
  EXPECT_EQ(o.err, "bad.2da: row 5 has 3 values but only 2 columns are declared\n");
}

// A conversion refused because its output is a file it reads: the
// arguments and the refusal before its hint.
struct RefusedOutput {
  std::vector<std::string> args;
  std::string err;
};

// Runs each case in `dir` (the first through the program, the others
// in-process): exit 1, the refusal with its hint, nothing on standard output.
void ExpectRefusedOutputs(const std::string& dir, std::span<const RefusedOutput> cases) {
  for (const RefusedOutput& c : cases) {
    Outcome o = &c == cases.data() ? convert(dir, c.args) : convertHere(dir, c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(o.code, 1) << label;
    EXPECT_EQ(o.err, c.err + ": write the conversion to another file\n") << label;
    EXPECT_EQ(o.out, "") << label;
  }
}

// An output that is the input file (by its name, another spelling, a link
// either way, a hard link) is refused before anything is written, naming
// both; the input keeps its bytes.
TEST(ConvertCLI, AnOutputThatIsTheInputIsRefused) {
  Scratch s;
  const std::string table = "2DA V2.0\n\nLABEL\n0 Caf\xE9\n";
  const std::string json = "{\"columns\": [\"LABEL\"], \"rows\": [{\"id\": 0, \"LABEL\": \"x\"}]}\n";
  s.Write("t.2da", table);
  s.Write("t.json", json);
  ASSERT_EQ(::symlink("t.json", s("link.json").c_str()), 0);
  ASSERT_EQ(::symlink("t.2da", s("link.2da").c_str()), 0);
  ASSERT_EQ(::link(s("t.2da").c_str(), s("hard.2da").c_str()), 0);
  ASSERT_EQ(::symlink(".", s("here").c_str()), 0);
  const RefusedOutput cases[] = {
      {{"json-to-2da", "t.json", "t.json"}, "output t.json is the input t.json"},
      {{"json-to-2da", "t.json", "./t.json"}, "output ./t.json is the input t.json"},
      {{"json-to-2da", "t.json", "link.json"}, "output link.json is the input t.json"},
      {{"json-to-2da", "link.json", "t.json"}, "output t.json is the input link.json"},
      {{"2da-to-json", "t.2da", "t.2da"}, "output t.2da is the input t.2da"},
      {{"2da-to-json", "t.2da", "hard.2da"}, "output hard.2da is the input t.2da"},
      {{"2da-to-json", "t.2da", "here/t.2da"}, "output here/t.2da is the input t.2da"},
      {{"2da-to-json", "link.2da", s("t.2da")}, "output " + s("t.2da") + " is the input link.2da"},
      {{"2da-to-module", "--namespace", "feat", "t.2da", "t.2da"}, "output t.2da is the input t.2da"},
      {{"2da-to-module", "--type", "override", "--namespace", "feat", "t.2da", "link.2da"},
       "output link.2da is the input t.2da"},
  };
  ExpectRefusedOutputs(s.root, cases);
  EXPECT_EQ(Slurp(s("t.2da")), table);
  EXPECT_EQ(Slurp(s("t.json")), json);
  auto info = base::Lstat(s("link.json"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type, base::FileType::Symlink);
  auto entries = base::ReadDirSorted(s.root);
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 6u);  // nothing written, no temporary file

  // Another file is written as before.
  Outcome o = convertHere(s.root, {"2da-to-json", "t.2da", "other.json"});
  EXPECT_EQ(o.code, 0) << o.err;
}

// An output that is not a file (a named pipe, a device, a directory, also
// through a link) is refused before the input is read and stays as it was;
// a link is followed: the file it leads to gets what a plain output gets,
// made when there is none yet, and the link stays. A file that is replaced
// keeps its permission bits; a new one gets 0666 less the umask.
TEST(ConvertCLI, OutputsThatAreNotFiles) {
  const testkit::UmaskGuard umask(testkit::kOddOutputsUmask);
  Scratch s;
  s.Write("t.2da", "2DA V2.0\n\nLABEL Name\n0 Foo 10\n1 Bar 11\n");
  s.Write("t.json", R"({"columns": ["LABEL", "Name"], "rows": [{"id": 0, "LABEL": "Foo", "Name": 10}]})");
  testkit::MakeOddOutputs(s.root);
  const std::vector<std::string> commands[] = {
      {"json-to-2da", "t.json"},
      {"2da-to-json", "--namespace", "feat", "t.2da"},
      {"2da-to-module", "--namespace", "feat", "t.2da"},
      {"2da-to-module", "--namespace", "feat", "--type", "override", "t.2da"},
      {"2da-to-json", "missing.2da"},
  };
  const auto with = [](std::vector<std::string> args, const std::string& output) {
    args.push_back(output);
    return args;
  };
  for (const auto& command : commands) {
    const std::string label = ::testing::PrintToString(command);
    const bool missing = command.back() == "missing.2da";
    if (!missing) std::remove(s("plain.out").c_str());  // each makes it anew
    Outcome plain = convert(s.root, with(command, "plain.out"));
    EXPECT_EQ(plain.code, missing ? 1 : 0) << label << ": " << plain.err;
    if (!missing) {
      EXPECT_EQ(testkit::PermOf(s("plain.out")), 0666 & ~testkit::kOddOutputsUmask) << label;
    }
    for (const testkit::RefusedOutput& r : testkit::kRefusedOutputs) {
      Outcome o = convert(s.root, with(command, r.name));
      EXPECT_EQ(o.code, 1) << label;
      EXPECT_EQ(o.err, std::string(r.name) + ": " + r.why + "\n") << label;
      EXPECT_EQ(o.out, "") << label;
      EXPECT_EQ(testkit::KindOf(s(r.name)), r.kind) << label;
    }
    if (missing) continue;
    for (const testkit::WrittenOutput& w : testkit::kWrittenOutputs) {
      Outcome o = convert(s.root, with(command, w.name));
      EXPECT_EQ(o.code, 0) << label << " " << w.name << ": " << o.err;
      EXPECT_EQ(o.out, plain.out) << label;
      EXPECT_EQ(testkit::KindOf(s(w.name)), w.kind) << label;
      EXPECT_EQ(Slurp(s(w.file)), Slurp(s("plain.out"))) << label << " " << w.name;
      EXPECT_EQ(testkit::PermOf(s(w.file)), w.perm) << label << " " << w.name;
    }
    ASSERT_EQ(std::remove(s("made").c_str()), 0);
  }
  // Nothing else was made: no temporary file beside any of them.
  EXPECT_EQ(testkit::Names(s.root), (std::vector<std::string>{"dangling", "device", "dir", "fifo", "link", "plain.out",
                                                              "private", "t.2da", "t.json", "target", "to-dir"}));
  EXPECT_EQ(testkit::Names(s("dir")), std::vector<std::string>{});
}

// /dev/stdout as the output is what standard output is: a pipe is refused
// and nothing is made; a file is replaced; a file deleted while open, which
// no path names any more, is refused and no file of an invented name
// ("gone.json (deleted)") is made.
TEST(ConvertCLI, StandardOutputAsTheOutput) {
  Scratch s;
  s.Write("t.2da", "2DA V2.0\n\nLABEL Name\n0 Foo 10\n");
  const std::vector<std::string> command = {"2da-to-json", "t.2da"};
  const auto to = [&command](const std::string& output) {
    std::vector<std::string> args = {"topdata", "convert"};
    args.insert(args.end(), command.begin(), command.end());
    args.push_back(output);
    return args;
  };
  Outcome o = testkit::RunProgram(to("plain.json"), {.dir = s.root});
  ASSERT_EQ(o.code, 0) << o.err;

  o = testkit::RunProgram(to("/dev/stdout"), {.dir = s.root});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "/dev/stdout: not a regular file\n");
  EXPECT_EQ(o.out, "");

  o = testkit::RunProgram(to("/dev/stdout"), {.dir = s.root, .stdoutPath = s("redirected.json")});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(Slurp(s("redirected.json")), Slurp(s("plain.json")));

  const std::string shell = "exec >gone.json && rm gone.json && exec \"$@\"";
  std::vector<std::string> argv = {"/bin/sh", "-c", shell, "sh", testkit::ProgramPath()};
  for (const std::string& arg : to("/dev/stdout")) argv.push_back(arg);
  o = testkit::Run(argv, {.dir = s.root});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "/dev/stdout: opens a file that its link does not name (/proc/self/fd/1 -> " + s("gone.json") +
                       " (deleted))\n");
  EXPECT_EQ(testkit::Names(s.root), (std::vector<std::string>{"plain.json", "redirected.json", "t.2da"}));
}

// Conversions that go through but would change what the game reads warn:
// 2da-to-json of a 2DA whose row labels do not ascend, once, naming the
// first row out of order (json-to-2da writes rows in id order); json-to-2da
// of rows with members that name no column, once per name with the first
// row holding it (and the column it names in another letter case), "id"
// and "key" being row members of their own.
TEST(ConvertCLI, ConversionsThatChangeTheTableWarn) {
  Scratch s;
  struct Case {
    std::string input, text;
    std::vector<std::string> args;
    std::string err, output;
  } cases[] = {
      {"cls_feat.2da", "2DA V2.0\n\nFeatLabel FeatIndex\n2 Second 20\n1 First 10\n5 Fifth 50\n3 Third 30\n",
       {"2da-to-json", "cls_feat.2da", "out.json"},
       "warning: cls_feat.2da: row labels are not ascending: row 1 stands at position 1, after row 2; json-to-2da "
       "writes rows in id order, which puts other rows at these positions (the game reads rows by position)\n",
       ""},
      {"sorted.2da", "2DA V2.0\n\nFeatLabel FeatIndex\n0 A 1\n2 B 2\n7 C 3\n", {"2da-to-json", "sorted.2da", "out.json"},
       "", ""},
      {"t.json", R"({"columns": ["LABEL", "Name"], "rows": [
          {"id": 1, "key": "feat:a", "LABEL": "A", "Lable": "x"},
          {"id": 0, "key": "feat:b", "LABEL": "B", "Lable": "y", "Icon": "ife_b"},
          {"id": 2, "Icon": "ife_c", "name": 3}]})",
       {"json-to-2da", "t.json", "out.2da"},
       "warning: t.json: row 0: member \"Lable\" names no column and is not written\n"
       "warning: t.json: row 1: member \"Icon\" names no column and is not written\n"
       "warning: t.json: row 2: member \"name\" names no column and is not written (the column is \"Name\")\n",
       "2DA V2.0\n\nLABEL\tName\n0\tB\t****\n1\tA\t****\n2\t****\t****\n"},
  };
  for (const auto& c : cases) {
    s.Write(c.input, c.text);
    Outcome o = convertHere(s.root, c.args);
    ASSERT_EQ(o.code, 0) << c.input << ": " << o.err;
    EXPECT_EQ(o.err, c.err) << c.input;
    if (!c.output.empty()) {
      EXPECT_EQ(Slurp(s(c.args.back())), c.output) << c.input;
    }
  }
}

TEST(ConvertCLI, ModuleFilesInsideAProject) {
  Scratch s;
  s.Write("modbench.yaml", kProjectYAML);
  s.Write("in.2da", kIn);
  const std::string modules = s("topdata/data/feat/modules/");

  Outcome o = convert(s.root, {"2da-to-module", "--namespace", "feat", "--name", "Epic Feats", "in.2da"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "converted entries: 4\n");
  EXPECT_EQ(o.err, "warning: in.2da: 1 cell is not UTF-8 and was read as Windows-1252\n" + kModuleUTF8Warning);
  EXPECT_EQ(Slurp(modules + "add_feat_epic_feats.json"),
            "{\n  \"entries\": {\n"
            "    \"feat:cleave\": {\n      \"Icon\": \"ife_cleave\",\n      \"LABEL\": \"Cleave\",\n"
            "      \"Name\": 422\n    },\n"
            "    \"feat:dodge\": {\n      \"Description\": \"+5\",\n      \"Icon\": \"ife_dodge\",\n"
            "      \"LABEL\": \"Dodge\",\n      \"Name\": \"007\"\n    },\n"
            "    \"feat:powerattack\": {\n      \"Icon\": \"ife_power attack\",\n      \"LABEL\": \"PowerAttack\",\n"
            "      \"Name\": 421\n    },\n"
            "    \"feat:two_words\": {\n      \"Description\": \"Caf\xC3\xA9\",\n      \"LABEL\": \"Two Words\"\n"
            "    }\n  }\n}\n");

  s.Write("topdata/templates/config.yaml", "module_output:\n  filename_prefixes:\n    override: Fixes/Old\n");
  o = convert(s.root, {"2da-to-module", "--namespace", "feat", "--name", "Epic Feats", "--type", "overrides", "in.2da"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "converted overrides: 4\n");
  const std::string overrides = Slurp(modules + "fixes_old_feat_epic_feats.json");
  EXPECT_THAT(overrides, ::testing::StartsWith("{\n  \"overrides\": [\n    {\n      \"Icon\": \"ife_power attack\",\n"));
  EXPECT_THAT(overrides, ::testing::Not(HasSubstr("key")));

  // Without --name the input's own name; from a subdirectory the same tree.
  s.Write("sub/imports/feat.2da", kIn);
  o = convert(s("sub"), {"2da-to-module", "--namespace", "classes/feats", "imports/feat.2da"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(base::IsRegular(s("topdata/data/classes/feats/modules/feat.json")));

  // A --name that keeps no character.
  o = convert(s.root, {"2da-to-module", "--namespace", "feat", "--name", "!!!", "in.2da"});
  EXPECT_EQ(o.err, "invalid --name \"!!!\"\n");
}

// The module file 2da-to-module places in the topdata tree when no output
// is typed is never written through a link: a link committed there (to a
// file outside the project, to the dataset's own base.json, to nowhere) is
// refused, naming it, and what it leads to stays as it was; a directory
// there is refused too. The same link typed as the output is the user's
// choice and is followed.
TEST(ConvertCLI, AModuleFileItPlacesIsNeverWrittenThroughALink) {
  Scratch s;
  s.Write("proj/modbench.yaml", kProjectYAML);
  s.Write("proj/sk.2da", kIn);
  s.Write("outside", "outside\n");
  s.Write("proj/topdata/data/skills/base.json", "base\n");
  const std::string modules = s("proj/topdata/data/skills/modules/");
  ASSERT_TRUE(base::MkdirAll(modules + "add_skills_dir.json"));
  struct Case {
    const char* name;  // --name
    const char* link;  // the link made at the module file; null: none made
    std::string err;
  } cases[] = {
      {"ov", "../../../../../outside", "module file " + modules + "add_skills_ov.json is a symbolic link"},
      {"lb", "../base.json", "module file " + modules + "add_skills_lb.json is a symbolic link"},
      {"nw", "../nowhere.json", "module file " + modules + "add_skills_nw.json is a symbolic link"},
      {"dir", nullptr, modules + "add_skills_dir.json: is a directory"},
  };
  for (const Case& c : cases) {
    const std::string file = modules + "add_skills_" + c.name + ".json";
    if (c.link != nullptr) {
      ASSERT_EQ(::symlink(c.link, file.c_str()), 0) << c.name;
    }
    Outcome o = convert(s("proj"), {"2da-to-module", "--namespace", "skills", "--name", c.name, "sk.2da"});
    EXPECT_EQ(o.code, 1) << c.name;
    EXPECT_EQ(o.err, c.err + "\n") << c.name;
    EXPECT_EQ(o.out, "") << c.name;
    EXPECT_EQ(testkit::KindOf(file), c.link != nullptr ? "link" : "directory") << c.name;
  }
  EXPECT_EQ(Slurp(s("outside")), "outside\n");
  EXPECT_EQ(Slurp(s("proj/topdata/data/skills/base.json")), "base\n");
  EXPECT_EQ(testkit::Names(modules),
            (std::vector<std::string>{"add_skills_dir.json", "add_skills_lb.json", "add_skills_nw.json",
                                      "add_skills_ov.json"}));
  EXPECT_EQ(testkit::Names(s("proj/topdata/data/skills")), (std::vector<std::string>{"base.json", "modules"}));

  Outcome o = convert(s("proj"), {"2da-to-module", "--namespace", "skills", "sk.2da",
                                  "topdata/data/skills/modules/add_skills_lb.json"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(testkit::KindOf(modules + "add_skills_lb.json"), "link");
  EXPECT_THAT(Slurp(s("proj/topdata/data/skills/base.json")), HasSubstr("\"skills:powerattack\""));
}

// Nor is it written through a folder on its way that leads out of the
// project: such a link, wherever it stands between the project root and the
// module file, is refused before anything is read, naming the link, and the
// folder outside keeps what it held. A link that stays inside the project
// is followed.
TEST(ConvertCLI, AModuleFileItPlacesNeverLeavesTheProjectThroughAFolder) {
  struct Case {
    const char* link;    // the folder made a link, below the project
    const char* target;  // its text
    bool refused;
  } cases[] = {
      {"topdata/data/skills/modules", "../../../../outside", true},
      {"topdata/data/skills", "../../../outside", true},
      {"topdata/data", "../../outside", true},
      {"topdata/data/skills/modules", "../../../../proj/shared", false},
  };
  for (const Case& c : cases) {
    Scratch s;
    s.Write("proj/modbench.yaml", kProjectYAML);
    s.Write("proj/shared/keep", "");
    s.Write("outside/add_skills_ov.json", "outside\n");
    s.Write("outside/modules/add_skills_ov.json", "outside\n");
    s.Write("outside/skills/modules/add_skills_ov.json", "outside\n");
    s.Write("sk.2da", kIn);
    ASSERT_TRUE(base::MkdirAll(base::path::Dir(s("proj/" + std::string(c.link)))));
    ASSERT_EQ(::symlink(c.target, s("proj/" + std::string(c.link)).c_str()), 0) << c.link;
    Outcome o = convert(s("proj"), {"2da-to-module", "--namespace", "skills", "--name", "ov", "../sk.2da"});
    if (!c.refused) {
      EXPECT_EQ(o.code, 0) << c.link << o.err;
      EXPECT_THAT(Slurp(s("proj/shared/add_skills_ov.json")), HasSubstr("\"skills:powerattack\""));
      continue;
    }
    EXPECT_EQ(o.code, 1) << c.link;
    EXPECT_EQ(o.err, s("proj/" + std::string(c.link)) + ": link points outside the project (" + s("outside") + ")\n")
        << c.link;
    EXPECT_EQ(o.out, "") << c.link;
    for (const char* f : {"add_skills_ov.json", "modules/add_skills_ov.json", "skills/modules/add_skills_ov.json"}) {
      EXPECT_EQ(Slurp(s("outside/" + std::string(f))), "outside\n") << c.link << " " << f;
    }
  }
}

// The folder is looked at before the work and held at the write: swapped in
// a tight loop between a link inside the project and one leading out of it
// while the command runs again and again, it never lets the module file
// out. Each run writes inside or is refused naming the link.
TEST(ConvertCLI, AModuleFileStaysInTheProjectWhileItsFolderIsSwapped) {
  Scratch s;
  s.Write("proj/modbench.yaml", kProjectYAML);
  s.Write("proj/shared/keep", "");
  s.Write("outside/keep", "");
  s.Write("sk.2da", kIn);
  ASSERT_TRUE(base::MkdirAll(s("proj/topdata/data/skills")));
  const std::string link = s("proj/topdata/data/skills/modules");
  ASSERT_EQ(::symlink("../../../shared", link.c_str()), 0);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string next = link + ".next";
    for (bool out = true; !stop.load(); out = !out) {
      (void)::symlink(out ? "../../../../outside" : "../../../shared", next.c_str());
      (void)::rename(next.c_str(), link.c_str());
    }
  });
  const std::string refusal = link + ": link points outside the project (" + s("outside") + ")\n";
  int written = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (int i = 0; i < 40 && std::chrono::steady_clock::now() < deadline; ++i) {
    Outcome o = convert(s("proj"), {"2da-to-module", "--namespace", "skills", "--name", "ov", "../sk.2da"});
    if (o.code == 0) {
      ++written;
      EXPECT_THAT(o.out, HasSubstr("converted entries:"));
    } else {
      // Refused by the look before the work, or at the write (after the
      // input's warnings).
      EXPECT_EQ(o.code, 1);
      EXPECT_THAT(o.err, EndsWith(refusal));
    }
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(testkit::Names(s("outside")), std::vector<std::string>{"keep"});
  if (written > 0) {
    EXPECT_THAT(Slurp(s("proj/shared/add_skills_ov.json")), HasSubstr("\"skills:powerattack\""));
  }
}

// No output is a configuration file the command read: the project's (by
// any name: another spelling, a path through "..", a link, a hard link) or
// the convert template configuration. Each is refused before anything is
// written, naming both, and keeps its bytes.
TEST(ConvertCLI, AnOutputThatIsAConfigurationItReadIsRefused) {
  Scratch s;
  const std::string templates = "tables:\n  skills: {namespace: skills}\n";
  s.Write("modbench.yaml", kProjectYAML);
  s.Write("topdata/templates/config.yaml", templates);
  s.Write("sk.2da", kIn);
  ASSERT_EQ(::symlink("modbench.yaml", s("cfg.yaml").c_str()), 0);
  ASSERT_EQ(::link(s("modbench.yaml").c_str(), s("hard.yaml").c_str()), 0);
  const std::string config = s("modbench.yaml");
  const std::string module = "2da-to-module";
  const std::string json = "2da-to-json";
  const RefusedOutput cases[] = {
      {{json, "sk.2da", "modbench.yaml"}, "output modbench.yaml is the project configuration " + config},
      {{json, "sk.2da", "topdata/../modbench.yaml"},
       "output topdata/../modbench.yaml is the project configuration " + config},
      {{json, "sk.2da", "cfg.yaml"}, "output cfg.yaml is the project configuration " + config},
      {{json, "sk.2da", "hard.yaml"}, "output hard.yaml is the project configuration " + config},
      {{module, "--namespace", "skills", "sk.2da", "modbench.yaml"},
       "output modbench.yaml is the project configuration " + config},
      {{module, "--type", "override", "--namespace", "skills", "sk.2da", s("hard.yaml")},
       "output " + s("hard.yaml") + " is the project configuration " + config},
      {{json, "sk.2da", "topdata/templates/config.yaml"},
       "output topdata/templates/config.yaml is the convert template configuration " +
           s("topdata/templates/config.yaml")},
  };
  ExpectRefusedOutputs(s.root, cases);
  EXPECT_EQ(Slurp(s("modbench.yaml")), kProjectYAML);
  EXPECT_EQ(Slurp(s("topdata/templates/config.yaml")), templates);
  EXPECT_EQ(testkit::KindOf(s("cfg.yaml")), "link");
  EXPECT_EQ(testkit::Names(s.root),
            (std::vector<std::string>{"cfg.yaml", "hard.yaml", "modbench.yaml", "sk.2da", "topdata"}));
}

TEST(ConvertCLI, NamespacesThatWouldLeaveTheDataDirectory) {
  Scratch s;
  s.Write("modbench.yaml", kProjectYAML);
  // The input does not exist: the namespace is refused before it is read.
  for (std::string ns : {"../../x", "feat/../../x", "feat//x", "/etc", "feat/", ".", "feat/./x"}) {
    Outcome o = convertHere(s.root, {"2da-to-module", "--namespace", ns, "--name", "x", "absent.2da"});
    EXPECT_EQ(o.code, 1) << ns;
    EXPECT_EQ(o.err, "invalid namespace \"" + ns + "\": segments must be plain names (not empty, \".\" or \"..\")\n");
  }
  EXPECT_FALSE(base::Exists(s("topdata")));
  EXPECT_FALSE(base::Exists(s("x")));

  // Keys are not affected: with an output path any namespace converts.
  s.Write("in.2da", kIn);
  Outcome o = convert(s.root, {"2da-to-module", "--namespace", "../x", "in.2da", "m.json"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_THAT(Slurp(s("m.json")), HasSubstr("\"../x:powerattack\""));
}

TEST(ConvertCLI, TemplateConfiguration) {
  Scratch s;
  s.Write("modbench.yaml", kProjectYAML);
  s.Write("topdata/templates/config.yaml",
          "tables:\n"
          "  feat:\n    namespace: feat\n    key_fields: [LABEL]\n"
          "  epic:\n    namespace: Feat:Epic\n"
          "  spells/base.2da:\n    namespace: spell\n"
          "unknown_key: ignored\n");
  s.Write("topdata/templates/feat.2da", kIn);
  s.Write("topdata/templates/spells/base.2da", kIn);
  s.Write("in.2da", kIn);

  // An input under the templates directory takes its table's namespace,
  // but needs --name (or an output path) for a module file.
  Outcome o = convert(s.root, {"2da-to-module", "topdata/templates/feat.2da"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err,
            "2da-to-module requires --name when converting from topdata/templates without an explicit output path\n");
  o = convert(s.root, {"2da-to-module", "--name", "core", "topdata/templates/feat.2da"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(base::IsRegular(s("topdata/data/feat/modules/add_feat_core.json")));
  o = convert(s.root, {"2da-to-json", "topdata/templates/spells/base.2da", "spells.json"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_THAT(Slurp(s("spells.json")), HasSubstr("\"spell:powerattack\""));

  // An output under data/<namespace> takes the table of the longest
  // namespace directory; the flags win where given.
  o = convert(s.root, {"2da-to-json", "in.2da", "topdata/data/feat/x.json"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_THAT(Slurp(s("topdata/data/feat/x.json")), HasSubstr("\"key\": \"feat:powerattack\""));
  o = convert(s.root, {"2da-to-json", "--namespace=", "in.2da", "topdata/data/feat/epic/x.json"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_THAT(Slurp(s("topdata/data/feat/epic/x.json")), HasSubstr("\"key\": \"Feat:Epic:powerattack\""));
  o = convert(s.root, {"2da-to-json", "--namespace", "mine", "in.2da", "topdata/data/feat/y.json"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_THAT(Slurp(s("topdata/data/feat/y.json")), HasSubstr("\"key\": \"mine:powerattack\""));
  o = convert(s.root, {"2da-to-json", "--key-field", "Name", "in.2da", "topdata/data/feat/z.json"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_THAT(Slurp(s("topdata/data/feat/z.json")), HasSubstr("\"key\": \"feat:421\""));
}

TEST(ConvertCLI, TemplateConfigurationFilesAndFailures) {
  Scratch s;
  s.Write("modbench.yaml", kProjectYAML);
  s.Write("in.2da", kIn);
  // JSON, with member names in any letter case.
  s.Write("topdata/templates/config.json",
          R"({"Module_Output":{"filename_prefixes":{"entries":"Core Fix"}},"tables":{"in":{"namespace":"x"}}})");
  Outcome o = convert(s.root, {"2da-to-module", "--namespace", "feat", "--name", "a", "in.2da"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(base::IsRegular(s("topdata/data/feat/modules/core_fix_feat_a.json")));

  struct Case {
    std::string file, text, error;
  };
  const std::string dir = s("topdata/templates/");
  const Case cases[] = {
      {"config.yml", "module_output:\n  filename_prefixes:\n    entries: '!!!'\n",
       "validate " + dir + "config.yml: module_output.filename_prefixes.entries must contain at least one "
                           "filename-safe character"},
      {"config.yaml", "module_output:\n  filename_prefixes:\n    entry: x\n",
       "validate " + dir + "config.yaml: unsupported module_output.filename_prefixes key \"entry\"; expected entries "
                           "or override"},
      {"config.yaml", "tables: [1]\n", "parse " + dir + "config.yaml: "},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir + "config.yaml");
    std::filesystem::remove(dir + "config.yml");
    s.Write("topdata/templates/" + c.file, c.text);
    // Every conversion reads the configuration, 2da-to-json too.
    o = convertHere(s.root, {"2da-to-json", "--namespace", "feat", "in.2da", "o.json"});
    EXPECT_EQ(o.code, 1) << c.text;
    EXPECT_THAT(o.err, ::testing::StartsWith(c.error)) << c.text;
  }

  // A project configuration that does not load fails every conversion.
  s.Write("modbench.yaml", "module: {name: Test, resref: testmod}\nbogus: 1\n");
  o = convert(s.root, {"2da-to-json", "--namespace", "feat", "in.2da", "o.json"});
  EXPECT_EQ(o.code, 1);
  EXPECT_FALSE(base::Exists(s("o.json")));
}

}  // namespace
}  // namespace kilncraft::topdata
