// `topdata validate` and `topdata build` through the built program on
// hostile trees: chains and nesting far past what the compiler follows, and
// an .editorconfig pattern that a backtracking matcher never finishes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"
#include "project_fixture.hpp"
#include "topdata/core/resolve.hpp"

namespace kilncraft::topdata {
namespace {

using ::testing::HasSubstr;
using testing::TopdataProject;

// Runs the program on a 1 MiB stack (threads take the same size): deep
// input must end in a message there too. Frames of the address-sanitizer
// build are several times larger: it gets 8 MiB, as its fuzz runs do.
#ifdef KILNCRAFT_SANITIZED_BUILD
constexpr const char* kSmallStack = "ulimit -s 8192 && exec \"$@\"";
#else
constexpr const char* kSmallStack = "ulimit -s 1024 && exec \"$@\"";
#endif
testkit::Outcome RunSmallStack(const TopdataProject& p, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/bin/sh", "-c", kSmallStack, "sh", testkit::ProgramPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return testkit::Run(argv, {.dir = p.path()});
}

// Rows "c:r0" .. of one plain table; `row(i)` gives the members after the key.
std::string chainTable(int rows, const std::function<std::string(int)>& row) {
  std::string json = R"({"columns":["Label","Parent"],"rows":[)";
  for (int i = 0; i < rows; ++i) {
    if (i > 0) json += ",";
    json += R"({"key":"c:r)" + std::to_string(i) + "\"" + row(i) + "}";
  }
  return json + "]}";
}

std::string next(int i) { return "c:r" + std::to_string(i + 1); }

TEST(TopdataLimitsCLI, DeepChainsAndNestingEndInAMessage) {
  const std::string limit = std::to_string(kMaxResolveDepth);
  struct Case {
    const char* name;
    std::string table;  // data/c.json
    std::string want;   // in the error output of validate and build
  } cases[] = {
      {"reference chain",
       chainTable(1000,
                  [](int i) {
                    return i == 999 ? std::string(R"(,"Label":"end")")
                                     : R"(,"Label":{"ref":")" + next(i) + R"(","field":"Label"})";
                  }),
       "dataset c: resolving c:r0.Label: references and inheritance nest deeper than " + limit +
           " levels (stopped at c:r" + limit + ".Label)"},
      {"whole-row inheritance chain",
       chainTable(1000,
                  [](int i) {
                    return i == 999 ? std::string(R"(,"Label":"end")")
                                      : R"(,"inherit":{"ref":")" + next(i) + R"("})";
                  }),
       "dataset c: resolving c:r0: references and inheritance nest deeper than " + limit + " levels (stopped at c:r" +
           limit + ")"},
      {"row inheritance sugar chain",
       chainTable(1000,
                  [](int i) {
                    return i == 999 ? std::string(R"(,"Label":"end")")
                                      : R"(,"Parent":{"id":")" + next(i) +
                                            R"("},"inherit":{"from":"Parent","fields":["Label"]})";
                  }),
       "dataset c: resolving c:r0.Label: references and inheritance nest deeper than " + limit +
           " levels (stopped at c:r" + limit + ".Label)"},
  };
  for (const auto& c : cases) {
    TopdataProject p;
    p.Put("data/c.json", c.table);
    auto o = RunSmallStack(p, {"topdata", "validate"});
    EXPECT_EQ(o.code, 1) << c.name << ": " << o.err;
    EXPECT_THAT(o.err, HasSubstr(c.want)) << c.name;
    o = RunSmallStack(p, {"topdata", "build"});
    EXPECT_EQ(o.code, 1) << c.name << ": " << o.err;
    EXPECT_THAT(o.err, HasSubstr(c.want)) << c.name;
  }

  // Nesting past the reader's limit names the file; at the limit a row
  // builds.
  TopdataProject p;
  const std::string deep = p.Put("data/deep.json", R"({"rows":[{"key":"deep:a","Label":)" + std::string(9990, '[') +
                                                        std::string(9990, ']') + "}]}");
  auto o = RunSmallStack(p, {"topdata", "validate"});
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_THAT(o.err, HasSubstr("invalid JSON: exceeded max depth [" + deep + "]"));
  o = RunSmallStack(p, {"topdata", "build"});
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_THAT(o.err, HasSubstr("invalid JSON: exceeded max depth [" + deep + "]"));

  // The document, "rows" and the row hold the cell: 125 levels of lists.
  p.Put("data/deep.json", R"({"columns":["Label"],"rows":[{"key":"deep:a","Label":)" + std::string(125, '[') +
                              std::string(125, ']') + "}]}");
  o = RunSmallStack(p, {"topdata", "validate"});
  EXPECT_EQ(o.code, 0) << o.err;
  o = RunSmallStack(p, {"topdata", "build"});
  EXPECT_EQ(o.code, 0) << o.err;
}

// A section pattern with many stars that does not match the lockfile's path
// beside two that do: the build ends at once with the lockfile laid out as
// the matching sections ask.
TEST(TopdataLimitsCLI, ManyStarEditorconfigPatternIsQuick) {
  TopdataProject p;
  std::string stars;
  for (int i = 0; i < 16; ++i) stars += "**a";
  const std::string dir(48, 'a');
  p.Write(".editorconfig", "root = true\n[**/lock.json]\nindent_style = tab\n[" + stars +
                               "**b/lock.json]\nindent_size = 7\n[topdata/data/*a*a*a*a*a*a*a*a*a*a*a*a/lock.json]\n"
                               "end_of_line = crlf\n");
  p.Put("data/" + dir + "/t.json", R"({"columns":["Label"],"rows":[{"key":"t:x","Label":"X"}]})");
  auto o = testkit::RunProgram({"topdata", "build"}, {.dir = p.path()});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(testkit::Slurp(p.Source("data/" + dir + "/lock.json")), "{\r\n\t\"t:x\": 0\r\n}\r\n");
}

}  // namespace
}  // namespace kilncraft::topdata
