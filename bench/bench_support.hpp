#pragma once

// Helpers for benchmarks that compare two pieces of work honestly: each run starts on fresh
// memory, the two run in turn, and the minimum of several runs is reported beside its target.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tw::bench {

// Makes the allocator keep what is freed, large blocks included, so that a run can reuse what
// an earlier run freed (as a long-lived host's allocator does once warm); call first in main.
inline void keep_freed_memory() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

// Hands freed memory back to the kernel, so that the next run faults in fresh pages as a new
// process would instead of reusing what the previous run left behind.
inline void release_freed_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// Runs `work` once and returns its wall time in milliseconds. With `fresh`, freed memory is
// handed back first (not timed), so the run pays for its pages as a new process does; without
// it the run reuses what earlier runs freed, as a long-lived host does.
template <class Work>
double timed_run_ms(benchmark::State& state, bool fresh, Work&& work) {
  if (fresh) {
    state.PauseTiming();
    release_freed_memory();
    state.ResumeTiming();
  }
  const auto start = std::chrono::steady_clock::now();
  work();
  const std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - start;
  return d.count();
}

// The minimum over runs of each of two measured pieces of work and their ratio, as counters:
// `<a>_ms`, `<b>_ms` and `ratio` (a over b), with the target in the label.
class RatioReport {
 public:
  RatioReport(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {}

  void add(double a_ms, double b_ms) {
    best_a_ = std::min(best_a_, a_ms);
    best_b_ = std::min(best_b_, b_ms);
  }

  void finish(benchmark::State& state, const std::string& target) const {
    state.counters[a_ + "_ms"] = best_a_;
    state.counters[b_ + "_ms"] = best_b_;
    state.counters["ratio"] = best_a_ / best_b_;
    state.SetLabel("min of " + std::to_string(state.iterations()) + " runs each; target " + target);
  }

 private:
  std::string a_;
  std::string b_;
  double best_a_ = std::numeric_limits<double>::infinity();
  double best_b_ = std::numeric_limits<double>::infinity();
};

// Minimum of the repetitions, for benchmarks whose target is one figure.
inline double minimum(const std::vector<double>& v) {
  return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

}  // namespace tw::bench
