// What the changelog tests share about the stand-in Gitea server.
#pragma once

#include <string>

namespace kilncraft::changelog::fixtures {

// The API path of the test repository's pull requests; append the number.
inline const std::string kPulls = "/api/v1/repos/owner/repo/pulls/";

}  // namespace kilncraft::changelog::fixtures
