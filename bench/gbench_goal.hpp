// GOAL lines for Google benchmarks: a reporter that prints the usual console
// table and keeps each run's real time per iteration by its name (of
// repetitions, the best), and one GOAL line of a figure beside its floor
// when both ran (a filter may have left either out).
//
//   int main(int argc, char** argv) {
//     return bench::runWithGoals(argc, argv, [](const bench::keepingReporter& kept) {
//       bench::goalBeside(kept, "write2DA", "BM_Write2DA/real_time", "BM_Write2DAFloor/real_time", "FILE*",
//                         "<= 2 x");
//     });
//   }
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "goal.hpp"

namespace kilncraft::bench {

class keepingReporter : public benchmark::ConsoleReporter {
 public:
  keepingReporter() : ConsoleReporter(::isatty(1) ? OO_ColorTabular : OO_Tabular) {}
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const double secs = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      auto [it, fresh] = seconds.try_emplace(r.benchmark_name(), secs);
      if (!fresh) it->second = std::min(it->second, secs);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

inline void goalBeside(const keepingReporter& kept, const std::string& figure, const std::string& measured,
                       const std::string& floor, const std::string& what, const std::string& goal) {
  auto m = kept.seconds.find(measured), f = kept.seconds.find(floor);
  if (m == kept.seconds.end() || f == kept.seconds.end()) return;
  goalLine(figure, m->second, "s", f->second, what, goal);
}

// Runs the benchmarks the arguments select, then `goals` with their times;
// the exit status of main (1 for an argument it does not know).
inline int runWithGoals(int argc, char** argv, const std::function<void(const keepingReporter&)>& goals) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  keepingReporter kept;
  benchmark::RunSpecifiedBenchmarks(&kept);
  benchmark::Shutdown();
  std::fflush(stdout);
  goals(kept);
  return 0;
}

}  // namespace kilncraft::bench
