/*
 * Pins the managed hash of empty content to one fixed digest.
 */
#include <gtest/gtest.h>
#include "wiki/wiki_deploy.hpp"
TEST(Smoke, X) { EXPECT_EQ(kilncraft::wiki::computeManagedHash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"); }
