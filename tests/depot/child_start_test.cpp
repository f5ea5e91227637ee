// The command tests run the built program while their loopback servers keep
// threads busy: starting a child must not depend on what those threads hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::depot {
namespace {

// Other threads allocate and replace an environment variable without pause
// while children start with variables set and removed. A child that
// allocated or touched the environment between fork and exec would
// inherit the allocator's or the environment's lock held by one of them
// and never reach exec (the run's guard then kills it and fails the case).
TEST(ChildStart, WhileOtherThreadsHoldLocks) {
  testkit::EnvGuard gone("KC_CHILD_START_GONE", "present");
  testkit::EnvGuard busy("KC_CHILD_START_BUSY", "a");
  std::vector<std::jthread> load;
  // Replacing a variable with a value seen before takes the environment's
  // lock and allocates nothing. The strings environ points at are never
  // freed, so the copy of the environment made before each fork stays valid.
  load.emplace_back([](std::stop_token stop) {
    for (unsigned i = 0; !stop.stop_requested(); ++i) ::setenv("KC_CHILD_START_BUSY", i % 2 ? "a" : "b", 1);
  });
  // Batches of allocations drain and refill the allocator's caches, which
  // takes its shared locks.
  for (int t = 0; t < 2; ++t) {
    load.emplace_back([t](std::stop_token stop) {
      std::vector<std::unique_ptr<char[]>> held(512);
      while (!stop.stop_requested()) {
        for (size_t i = 0; i < held.size(); ++i) held[i] = std::make_unique<char[]>(16 + (i + t) % 7 * 24);
        for (auto& p : held) p.reset();
      }
    });
  }
  testkit::RunOptions opts;
  opts.setEnv = {{"KC_CHILD_START_SET", "set"}};
  opts.unsetEnv = {"KC_CHILD_START_GONE"};
  for (int i = 0; i < 40; ++i) {
    const testkit::Outcome o = testkit::Run(
        {"/bin/sh", "-c", "printf '%s %s' \"$KC_CHILD_START_SET\" \"${KC_CHILD_START_GONE-unset}\""}, opts);
    ASSERT_EQ(o.code, 0) << "run " << i << ": " << o.err;
    ASSERT_EQ(o.out, "set unset") << "run " << i;
  }
  load.clear();  // stops and joins the threads before the guards restore the variables
}

}  // namespace
}  // namespace kilncraft::depot
