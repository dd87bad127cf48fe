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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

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

// The resident set of this process in KiB (0 when it cannot be read).
inline double resident_kib() {
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024;
}

// What a piece of work measured in a child process: the figure it returned, and the child's
// resident set before the work and at its peak, in KiB (the pages it shares with this process
// included).
struct ChildFigures {
  double value = 0;
  double start_kib = 0;
  double peak_kib = 0;
};

// Runs `work() -> double` in a child process of its own, on fresh memory as a program that does
// it once meets it (the freed memory it inherits is handed back first); none when the child
// fails.
template <class Work>
std::optional<ChildFigures> run_in_child(Work&& work) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    release_freed_memory();
    ChildFigures f;
    f.start_kib = resident_kib();
    f.value = work();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    f.peak_kib = static_cast<double>(usage.ru_maxrss);
    _exit(write(fds[1], &f, sizeof f) == sizeof f ? 0 : 1);
  }
  close(fds[1]);
  ChildFigures f;
  const bool got = child > 0 && read(fds[0], &f, sizeof f) == sizeof f;
  close(fds[0]);
  int status = 0;
  if (child <= 0 || waitpid(child, &status, 0) != child || !got || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return f;
}

// Minimum of the repetitions, for benchmarks whose target is one figure.
inline double minimum(const std::vector<double>& v) {
  return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

}  // namespace tw::bench
