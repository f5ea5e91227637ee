// A hook into the phases of a wiki build (buildWiki, wiki.hpp), for
// measuring where its time goes.
//
//   wikiBuildPhaseObserver() = [&](std::string_view phase) { lap(phase); };
#pragma once

#include <functional>
#include <string_view>

namespace kilncraft::topdata {

// Optional: called with a phase name as each phase of a wiki build begins
// ("digest", "context", "pages", "status pages", "indexing", "index and
// state") and with "" at its end, on every way out. For measuring.
std::function<void(std::string_view phase)>& wikiBuildPhaseObserver();

}  // namespace kilncraft::topdata
