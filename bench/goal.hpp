// The GOAL line a benchmark prints for each of its figures, collected by
// bench/run-all.sh (whose header describes the line):
//   GOAL | <figure> | <value> <unit> | <floor> <unit> <what> | <goal>
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace kilncraft::bench {

inline std::string goalNumber(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, std::fabs(v) >= 1e4 ? "%.0f" : "%.4g", v);
  return buf;
}

// `value` beside its floor (`floor` in the same `unit`, `what` names it);
// `goal` is "<op> <bound> <unit>", e.g. "<= 1.5 x" for the ratio
// value/floor or "< 0.5 s" for the value itself.
inline void goalLine(const std::string& figure, double value, const std::string& unit, double floor,
                     const std::string& what, const std::string& goal) {
  std::printf("GOAL | %s | %s %s | %s %s%s%s | %s\n", figure.c_str(), goalNumber(value).c_str(), unit.c_str(),
              goalNumber(floor).c_str(), unit.c_str(), what.empty() ? "" : " ", what.c_str(), goal.c_str());
  std::fflush(stdout);
}

// A figure with a goal of its own and no floor, e.g. "< 600 MiB".
inline void goalLine(const std::string& figure, double value, const std::string& unit, const std::string& goal) {
  std::printf("GOAL | %s | %s %s | - | %s\n", figure.c_str(), goalNumber(value).c_str(), unit.c_str(), goal.c_str());
  std::fflush(stdout);
}

}  // namespace kilncraft::bench
