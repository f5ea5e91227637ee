/*
 * Checks which values count as switched on, and that the process environment and a fixed map can
 * both be read through the same lookup type.
 */
#include "base/env.hpp"

#include <gtest/gtest.h>

namespace kilncraft::base {
namespace {

TEST(Env, SwitchValues) {
  struct Case { std::string value; bool on; };
  // Letter case and surrounding white space do not matter, including the UTF-8 no-break and
  // ideographic spaces around "yes"; the space inside "o n" does.
  const Case cases[] = {
      {"1", true},     {"on", true},     {"ON", true},     {"Yes", true},
      {"true", true},  {"TRUE", true},   {" true\n", true}, {"\xc2\xa0yes\xe3\x80\x80", true},
      {"", false},     {"0", false},     {"off", false},   {"no", false},
      {"false", false}, {"y", false},    {"2", false},     {"t", false},
      {"truee", false}, {"o n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(EnvSwitchOn(c.value), c.on) << c.value;
}

TEST(Env, ProcessEnvironment) {
  const std::string name = "KILNCRAFT_BASE_ENV_TEST";
  // Clears a value the test run may have inherited, so the absent case is real.
  ASSERT_TRUE(Unsetenv(name).has_value());
  EXPECT_EQ(Getenv(name), std::nullopt);
  EXPECT_FALSE(EnvEnabled(name));
  ASSERT_TRUE(Setenv(name, "").has_value());
  EXPECT_EQ(Getenv(name), std::optional<std::string>(""));  // set but empty
  ASSERT_TRUE(Setenv(name, " Yes ").has_value());
  EXPECT_TRUE(EnvEnabled(name));
  const EnvLookup env = ProcessEnv();
  EXPECT_EQ(env(name), std::optional<std::string>(" Yes "));
  EXPECT_TRUE(EnvEnabled(env, name));
  ASSERT_TRUE(Unsetenv(name).has_value());
  // The lookup was taken before the removal and still notices it, so it reads the live
  // environment, not a snapshot.
  EXPECT_EQ(env(name), std::nullopt);

  EXPECT_EQ(Getenv(""), std::nullopt);
  EXPECT_EQ(Getenv("A=B"), std::nullopt);
  auto bad = Setenv("A=B", "x");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "setenv: invalid argument");
}

TEST(Env, MapEnv) {
  const EnvLookup env = MapEnv({{"CI", "true"}, {"EMPTY", ""}});
  EXPECT_EQ(env("CI"), std::optional<std::string>("true"));
  EXPECT_EQ(env("EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(env("PATH"), std::nullopt);
  EXPECT_TRUE(EnvEnabled(env, "CI"));
  // Empty and absent differ for the lookup, but both count as off.
  EXPECT_FALSE(EnvEnabled(env, "EMPTY"));
  EXPECT_FALSE(EnvEnabled(env, "MISSING"));
}

}  // namespace
}  // namespace kilncraft::base
