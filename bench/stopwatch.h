// What the forms' and the texts' timers share: seconds on the steady clock,
// and the median of a run's repetitions.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

using clock_type = std::chrono::steady_clock;

inline double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
