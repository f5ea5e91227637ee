/*
 * Calls the nwsync command's entry point in process, with string streams in place of standard
 * output and error, and pins the exit codes, the stream that each text goes to and the exact
 * wording.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "nwsync/nwsync.hpp"

namespace kilncraft::nwsync {
namespace {

TEST(Run, UsageAndSubcommands) {
  EXPECT_EQ(kUsage.size(), 1503u);
  EXPECT_EQ(std::count(kUsage.begin(), kUsage.end(), '\n'), 25);

  std::ostringstream out, err;
  EXPECT_EQ(nwsync::Run({}, out, err), 64);
  EXPECT_EQ(err.str(), kUsage);
  EXPECT_EQ(out.str(), "");

  for (const char* help : {"-h", "help", "--help"}) {
    std::ostringstream o, e;
    EXPECT_EQ(nwsync::Run({help}, o, e), 0);
    EXPECT_EQ(o.str(), kUsage);
    EXPECT_EQ(e.str(), "");
  }

  std::ostringstream o2, e2;
  // Subcommand names are case-sensitive. Unlike a plain help request, a wrong name sends the usage
  // text to the error stream.
  EXPECT_EQ(nwsync::Run({"Emit"}, o2, e2), 64);
  EXPECT_EQ(e2.str(), "nwsync: unknown subcommand \"Emit\"\n\n" + std::string(kUsage));

  for (const char* sub : {"emit", "assemble", "verify"}) {
    std::ostringstream o, e;
    EXPECT_EQ(nwsync::Run({sub}, o, e), 70) << sub;
    EXPECT_EQ(e.str(), std::string("nwsync ") + sub + ": this subcommand is not available in this build yet\n");
  }
}

}  // namespace
}  // namespace kilncraft::nwsync
