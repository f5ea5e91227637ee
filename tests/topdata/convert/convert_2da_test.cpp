// The convert command's file side: the 2DA reader, the writers, and
// json-to-2da's files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "base/text.hpp"
#include "kit/kit.hpp"
#include "topdata/convert/convert.hpp"
#include "topdata/convert/internal/conversions.hpp"
#include "topdata/convert/internal/table_files.hpp"
#include "topdata/convert/fixtures.hpp"

namespace kilncraft::topdata {
namespace {

using testkit::Slurp;
using testkit::TempDir;
using ::testing::ElementsAre;

using fixtures::kGameLike2DA;

std::vector<Value> cells(std::initializer_list<Value> v) { return v; }

TEST(Parse2DAFile, ReadsAGameLikeTable) {
  TempDir dir;
  auto t = parse2DAFile(dir.Write("in.2da", kGameLike2DA));
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_THAT(t->columns, ElementsAre("LABEL", "Name", "Icon", "Description"));
  ASSERT_EQ(t->rows.size(), 4u);
  std::vector<int64_t> ids;
  for (const auto& r : t->rows) ids.push_back(r.id);
  EXPECT_THAT(ids, ElementsAre(0, 1, 3, 2));  // file order
  EXPECT_EQ(t->rows[0].cells, cells({"PowerAttack", 421, "ife_power attack", "****"}));
  EXPECT_EQ(t->rows[1].cells, cells({"Cleave", 422, "ife_cleave", "****"}));  // short row filled
  EXPECT_EQ(t->rows[2].cells, cells({"Dodge", "007", "ife_dodge", "+5"}));     // texts kept as written
  // "" keeps its place as the empty text; the cell that is not UTF-8 reads
  // as Windows-1252, and so the whole table.
  EXPECT_EQ(t->rows[3].cells, cells({"Two Words", "****", "", "Caf\xC3\xA9"}));
  EXPECT_EQ(t->notes.windows1252Cells, 1u);
  EXPECT_TRUE(t->windows1252);
  EXPECT_FALSE(t->defaultValue);

  // The same text with LF line ends reads the same.
  std::string lf = kGameLike2DA;
  for (size_t p; (p = lf.find("\r\n")) != std::string::npos;) lf.erase(p, 1);
  auto t2 = parse2DAFile(dir.Write("lf.2da", lf));
  ASSERT_TRUE(t2);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(t2->rows[i].id, t->rows[i].id);
    EXPECT_EQ(t2->rows[i].cells, t->rows[i].cells);
  }
}

TEST(Parse2DAFile, RowLines) {
  TempDir dir;
  auto t = parse2DAFile(dir.Write("in.2da",
                                  "2DA V2.0\n"
                                  "A B C\n"
                                  "\"\"\n"                    // only a quote pair: skipped
                                  "7 x\n"
                                  "007 y\n"));  // 007 reads as 7
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), dir("in.2da") + ": duplicate 2DA row id 7");

  t = parse2DAFile(dir.Write("in.2da",
                             "2DA V2.0\n"
                             "A B C\n"
                             "\"\"\n"
                             "007 \"two words\" ****\n"
                             "\"\" 8 \"\" x\n"         // "" in the id's place holds none; after it, a cell
                             "-2 \"open quote  runs on\n"
                             "9 a\\b\t\t\"\" \"\"\n"));  // a backslash is plain
  ASSERT_TRUE(t) << t.error().text();
  ASSERT_EQ(t->rows.size(), 4u);
  EXPECT_EQ(t->rows[0].id, 7);
  EXPECT_EQ(t->rows[0].cells, cells({"two words", "****", "****"}));
  EXPECT_EQ(t->rows[1].id, 8);
  EXPECT_EQ(t->rows[1].cells, cells({"", "x", "****"}));
  EXPECT_EQ(t->rows[2].id, -2);
  EXPECT_EQ(t->rows[2].cells, cells({"open quote  runs on", "****", "****"}));
  EXPECT_EQ(t->rows[3].cells, cells({"a\\b", "", ""}));
}

TEST(Parse2DAFile, HeaderLines) {
  struct Case {
    std::string first;
    bool ok;
  };
  const Case cases[] = {
      {"2DA V2.0", true},  {"   2DA V2.0", true}, {"2DA V2.0 by some tool", true},
      {"2DAX", true},      {"2da V2.0", false},  {"V2.0 2DA", false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.Write("h.2da", c.first + "\nA\n0 x\n");
    auto t = parse2DAFile(path);
    EXPECT_EQ(bool(t), c.ok) << c.first;
    if (!c.ok && !t) {
      EXPECT_EQ(t.error().text(), path + ": invalid 2DA file");
    }
  }
  // Fewer than two non-blank lines.
  const std::string path = dir.Write("short.2da", "2DA V2.0\n\n   \n");
  auto t = parse2DAFile(path);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), path + ": invalid 2DA file");
}

TEST(Parse2DAFile, Errors) {
  struct Case {
    std::string text;
    std::string error;  // after "<path>: "
  };
  const Case cases[] = {
      {"2DA V2.0\nA B\n3 x\n+3 y\n", "duplicate 2DA row id 3"},
      {"2DA V2.0\nA B\n12abc x\n", "invalid 2DA row id \"12abc\""},
      {"2DA V2.0\nA B\nAction37 x\n", "invalid 2DA row id \"Action37\""},
      {"2DA V2.0\nA B\n99999999999999999999 x\n", "invalid 2DA row id \"99999999999999999999\""},
      {"2DA V2.0\nA B\n5 x y z\n", "row 5 has 3 values but only 2 columns are declared"},
      {"2DA V2.0\n\"\"\n0 x\n", "missing 2DA columns"},
      {"2DA V2.0\nLABEL id\n0 x\n", "2DA column \"id\" is reserved for the row id or key"},
      {"2DA V2.0\nkey LABEL\n0 x\n", "2DA column \"key\" is reserved for the row id or key"},
      {"2DA V2.0\nA B A\n0 x y z\n", "repeated 2DA column \"A\""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.Write("e.2da", c.text);
    auto t = parse2DAFile(path);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error().text(), path + ": " + c.error);
  }
  // Column names compare exactly: "ID" and "Key" are ordinary columns.
  auto t = parse2DAFile(dir.Write("ok.2da", "2DA V2.0\nID Key\n0 a b\n"));
  EXPECT_TRUE(t);

  auto missing = parse2DAFile(dir("none.2da"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "read " + dir("none.2da") + ": open " + dir("none.2da") + ": no such file or directory");
}

TEST(Split2DALine, FollowsTheTokenRule) {
  struct Case {
    std::string line;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"a  b\t\tc \t d", {"a", "b", "c", "d"}},
      {"7 \"two words\" ****", {"7", "two words", "****"}},
      {"a \"\" b", {"a", "b"}},  // an empty quoted pair holds no place
      {"x\"y z\"w", {"xy zw"}},  // a quote toggles inside a token
      {"a \"b  c", {"a", "b  c"}},
      {"a\\ b\\\"c d\"", {"a\\", "b\\c d"}},
      {"Caf\xE9 \xC3\xA9t\xC3\xA9", {"Caf\xC3\xA9", "\xC3\xA9t\xC3\xA9"}},
      {"Good\x85 bye", {"Good\xE2\x80\xA6", "bye"}},
      // A token that is not UTF-8 is Windows-1252 as a whole, its UTF-8-like
      // pairs too; the quotes still only toggle.
      {"\"\xC3\xA9 \xE9\" \x81\x9D", {"\xC3\x83\xC2\xA9 \xC3\xA9", "\xC2\x81\xC2\x9D"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split2DALine(c.line), c.tokens) << c.line;
}

// The tokens the readers take from a line, word at a time, as text.
std::vector<std::string> fastTokens(std::string_view line, bool rowLine) {
  twoDATokens tokens;
  tokenize2DALine(line, rowLine, tokens);
  std::vector<std::string> out;
  for (size_t i = 0; i < tokens.size(); ++i) out.emplace_back(tokens[i]);
  return out;
}

TEST(Tokenize2DALine, GivesTheTokensOfTheRule) {
  // Separators, quotes and UTF-8 around the 8-byte boundaries of the
  // word-at-a-time scan, in row lines and other lines.
  std::vector<std::string> lines = {
      "",
      "   \t  ",
      "0   PowerAttack   421   \"ife_power attack\"   ****",
      "1\tCleave\t422\tife_cleave",
      "2   \"Two Words\"   ****   \"\"   Caf\xE9",
      "3 \"\" \"\" x\"\"y \"a\"\"b\" \"unclosed  text",
      "4 a\"b c\"d \"\"\"\" \"\t\" \"\xC3\xA9 \xE9\"",
      "\"\" 5 \"\"",
      "abcdefgh ijklmnop\tqrstuvwx\"yz abcdefg\"hijklmno pqrstuvw",
      "12345678\"12345678\"12345678 \xE2\x80\xA8\xE2\x80 \xF0\x9F\x98\x80\xF0",
      "x\ry \x01\x7F \xFF\xFE\xFD\xFC\xFB\xFA\xF9\xF8\xF7 end",
  };
  // And random lines over an alphabet of the bytes that matter.
  const std::vector<std::string> alphabet = {"a", "7", " ", "  ", "\t", "\"", "\"\"", "\xE9", "\xC3\xA9", "\xE2\x80\xA8",
                                             "\xC3", "\r", "****", "-", "abcdefghij"};
  uint32_t seed = 29;
  for (int n = 0; n < 3000; ++n) {
    std::string line;
    seed = seed * 1103515245 + 12345;
    const int parts = static_cast<int>((seed >> 16) % 24);
    for (int k = 0; k < parts; ++k) {
      seed = seed * 1103515245 + 12345;
      line += alphabet[(seed >> 16) % alphabet.size()];
    }
    lines.push_back(line);
  }
  twoDATokens reused;  // one buffer for every line, as the readers use it
  for (const auto& line : lines) {
    for (bool rowLine : {false, true}) {
      const std::vector<std::string> want = split2DALine(line, rowLine);
      EXPECT_EQ(fastTokens(line, rowLine), want) << "[" << line << "] row line " << rowLine;
      tokenize2DALine(line, rowLine, reused);
      ASSERT_EQ(reused.size(), want.size()) << line;
      for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(reused[i], want[i]) << line;
    }
  }
}

TEST(TrimConvertSpace, TrimsLikeTrimSpace) {
  for (std::string_view s : {"", " ", "\r\n", "a", " a b \t", "\v\fx\r", "\xC2\xA0x\xC2\xA0", " \xE3\x80\x80 x \xE2\x80\xA8\r",
                             "\xC2\x85", "x\xE9", "\xE9 ", " \xC2", "\x1Fx\x1F", "\xE2\x80\x8A\t"}) {
    EXPECT_EQ(trimConvertSpace(s), base::TrimSpace(s)) << "[" << s << "]";
  }
}

TEST(ReadConvertInput, ReadsBigFilesInPartsAndSmallOnesWhole) {
  TempDir dir;
  std::string block;
  for (int i = 0; i < 5000; ++i) block += "row " + std::to_string(i) + " \xE9\n";
  std::string big;
  while (big.size() < (size_t{9} << 20)) big += block;
  big += "the end";
  for (const std::string& text : {big, std::string("small\n"), std::string()}) {
    const std::string path = dir.Write("in.txt", text);
    auto got = readConvertInput(path);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_TRUE(*got == text) << text.size() << " bytes read as " << got->size();
  }
  auto missing = readConvertInput(dir("none.txt"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + dir("none.txt") + ": no such file or directory");
  auto directory = readConvertInput(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().text(), "read " + dir.path() + ": is a directory");
}

TEST(SmartConvertScalar, OnlyCanonicalDecimalsBecomeIntegers) {
  struct Case {
    std::string token;
    Value want;
  };
  const Case cases[] = {
      {"0", 0},
      {"421", 421},
      {"-12", -12},
      {"9007199254740992", int64_t{9007199254740992}},
      {"-9007199254740992", int64_t{-9007199254740992}},
      {"9007199254740993", "9007199254740993"},
      {"007", "007"},
      {"+5", "+5"},
      {"-0", "-0"},
      {"-", "-"},
      {"1.5", "1.5"},
      {"12abc", "12abc"},
      {"****", "****"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(smartConvertScalar(c.token), c.want) << c.token;
}

TEST(ConvertJSONTo2DA, SortsByIdAndWritesCellsIntoNewFolders) {
  TempDir dir;
  const std::string in = dir.Write("in.json", R"({"columns": ["LABEL", "Name", "Cost"], "rows": [
      {"id": 3, "LABEL": "c", "Name": "", "Cost": 1.5},
      {"id": 1.0, "LABEL": "two words", "Name": 10.0},
      {"id": "2", "LABEL": true}]})");
  const std::string path = dir("out/sub/t.2da");
  auto st = convertJSONTo2DA(in, path);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(Slurp(path),
            "2DA V2.0\n\nLABEL\tName\tCost\n"
            "1\t\"two words\"\t10\t****\n"
            "2\t1\t****\t****\n"
            "3\tc\t****\t1.5\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // The input's read error comes back unchanged, and nothing is written.
  auto absent = convertJSONTo2DA(dir("absent.json"), dir("absent/t.2da"));
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().sys_errno(), ENOENT) << absent.error().text();
  EXPECT_FALSE(base::Exists(dir("absent")));
}

TEST(Writers, AFailedWriteLeavesTheOldOutput) {
  TempDir dir;
  // A target that cannot be replaced: the temporary file goes again.
  ASSERT_TRUE(base::MkdirAll(dir("taken.json")));
  EXPECT_FALSE(writeJSONFile(dir("taken.json"), "{}\n"));
  EXPECT_FALSE(base::Exists(dir("taken.json.tmp")));

  ASSERT_TRUE(writeJSONFile(dir("a/b/c.json"), "{}\n"));
  EXPECT_EQ(Slurp(dir("a/b/c.json")), "{}\n");
}

// A game-like table to JSON and back: sorted by id, tab-separated, in its
// code page; whole, and with the rows read in pieces as small as a row.
TEST(Writers, RoundTrip) {
  TempDir dir;
  auto t = parse2DAFile(dir.Write("in.2da", kGameLike2DA));
  ASSERT_TRUE(t);
  auto doc = convert2DAToJSON(*t, convertOptions{.Namespace = "feat", .Collision = "suffix"});
  ASSERT_TRUE(doc);
  ASSERT_TRUE(writeJSONFile(dir("out.json"), doc->json));
  for (size_t chunk : {kConvertChunkBytes, size_t{1}, size_t{64}}) {
    auto st = convertJSONTo2DA(dir("out.json"), dir("back.2da"), chunk);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(Slurp(dir("back.2da")), fixtures::kGameLikeBack2DA) << chunk;
  }
}

}  // namespace
}  // namespace kilncraft::topdata
