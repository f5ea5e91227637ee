#include <gtest/gtest.h>

#include "buildinfo/buildinfo.hpp"

namespace kilncraft::buildinfo {
namespace {

TEST(Revision, FixedThenRecordedThenDevel) {
  EXPECT_EQ(resolveRevision("0123456789ab", "0123456789abcdef0123456789abcdef01234567"), "0123456789ab");
  EXPECT_EQ(resolveRevision("", "0123456789abcdef0123456789abcdef01234567"),
            "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(resolveRevision("", ""), "devel");
}

}  // namespace
}  // namespace kilncraft::buildinfo
