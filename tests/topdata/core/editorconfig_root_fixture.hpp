// A scratch tree for the lockfile formatting tests.
#pragma once

#include "kit/kit.hpp"

namespace kilncraft::topdata::testing {

// A scratch tree whose top .editorconfig ends the search for more.
struct EditorconfigRootTree : testkit::TempDir {
  EditorconfigRootTree() { Write(".editorconfig", "root = true\n"); }
};

}  // namespace kilncraft::topdata::testing
