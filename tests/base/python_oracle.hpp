// python3 as a test oracle: runs a short script with text on its standard
// input and gives back what it printed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/process.hpp"
#include "kit/process.hpp"

namespace kilncraft::base::testing {

// Runs `python3 -c script` with `input`; fails the test when python3 is
// missing or the script fails.
inline std::string RunPython(const std::string& script, const std::string& input = "") {
  auto python = LookPath("python3");
  if (!python) {
    ADD_FAILURE() << "python3 is needed as a test oracle: " << python.error().text();
    return "";
  }
  testkit::RunOptions opts;
  opts.stdinText = input;
  const auto out = testkit::Run({*python, "-c", script}, opts);
  EXPECT_EQ(out.code, 0) << out.err;
  return out.out;
}

}  // namespace kilncraft::base::testing
