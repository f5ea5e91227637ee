#include <gtest/gtest.h>

#include <sstream>

#include "menu/menu.hpp"

namespace kilncraft::menu {
namespace {

std::vector<Item> items(int n) {
  std::vector<Item> out;
  for (int i = 1; i <= n; ++i) {
    std::string name = i == 2 ? "module build" : "b s" + std::to_string(i);
    out.push_back({name, "desc " + std::to_string(i), {"b", "s" + std::to_string(i)}, "", {}});
  }
  return out;
}

TEST(Select, DrawsTheNumberedMenu) {
  std::vector<Item> list = items(10);
  list[1].Usage = "kilncraft module build [--quiet|--verbose|--debug]";
  list[1].Options = {"--one   first", "--two   second"};
  std::istringstream in("2\n");
  std::ostringstream out;
  auto r = Select(out, in, list);
  ASSERT_TRUE(r.has_value());
  std::string want = "\033[1m\033[36mKilncraft\033[0m — pick a command:\n\n";
  for (int i = 1; i <= 10; ++i) {
    std::string num = (i < 10 ? " " : "") + std::to_string(i);
    std::string label = list[static_cast<size_t>(i - 1)].Label;
    label.resize(12, ' ');
    want += "  \033[36m" + num + "\033[0m  \033[1m" + label + "\033[0m  \033[2mdesc " + std::to_string(i) +
            "\033[0m\n";
  }
  want += "   \033[36mq\033[0m  quit\n\nselection: ";
  want += "\nusage: kilncraft module build [--quiet|--verbose|--debug]\noptions:\n  --one   first\n  --two   second\n";
  want += "\narguments (press Enter to use defaults): ";
  EXPECT_EQ(out.str(), want);
}

TEST(Select, Choices) {
  struct Case {
    std::string input;
    bool quit;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"", true, {}, ""},
      {"\n", true, {}, ""},
      {"  q \n", true, {}, ""},
      {"Q\n", true, {}, ""},
      {"3\n\n", false, {"b", "s3"}, ""},
      {"3", false, {"b", "s3"}, ""},  // input ends before a line break
      {" 3 \n  --debug\t'a b' \n", false, {"b", "s3", "--debug", "'a", "b'"}, ""},
      {"+3\n", false, {"b", "s3"}, ""},
      {"03\n", false, {"b", "s3"}, ""},
      {"0\n", false, {}, "invalid selection \"0\""},
      {"4\n", false, {}, "invalid selection \"4\""},
      {"-1\n", false, {}, "invalid selection \"-1\""},
      {"abc\n", false, {}, "invalid selection \"abc\""},
      {"3x\n", false, {}, "invalid selection \"3x\""},
      {"99999999999999999999999\n", false, {}, "invalid selection \"99999999999999999999999\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::istringstream in(c.input);
    std::ostringstream out;
    auto r = Select(out, in, items(3));
    if (!c.err.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), c.err);
      continue;
    }
    ASSERT_TRUE(r.has_value());
    if (c.quit) {
      EXPECT_FALSE(r->has_value());
    } else {
      ASSERT_TRUE(r->has_value());
      EXPECT_EQ(**r, c.args);
    }
  }
}

TEST(Select, NoItems) {
  std::istringstream in("1\n");
  std::ostringstream out;
  auto r = Select(out, in, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "no commands available");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace kilncraft::menu
