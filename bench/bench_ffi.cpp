// The C library's query path. Targets:
// - executing a 1,000,000-row SELECT on a SQLite file (limit 0) takes at most 1.3x the SQLite
//   driver's own read of the same rows;
// - a viewport of 100 rows of that result takes under 0.2 ms at its start, middle and end;
// - short queries on 8 threads with 8 sessions reach at least 5x the rate of one thread.
// Without a target, beside its figure from before it was written straight into the reply: one
// viewport of all 1,000,000 rows, against paging through the same rows 100 at a time, and the
// memory it needs at its peak.
// Each timed benchmark runs five times, the repetitions of all of them interleaved; the figures are
// the minimum (the best rate). Result memory is released outside the timed part.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "temp_sqlite_db.hpp"
#include "tw/sqlite/driver.hpp"
#include "tw_ffi.h"

namespace {

constexpr int kRows = 1'000'000;
constexpr const char* kSelect = "SELECT id, name, amount, note FROM t";

// The whole-result viewport as it was when its reply was built in a string of its own and then
// copied: the minimum of five runs each, from this program built on that code, run in turn with
// the same program built on the present code under the condition noted.
constexpr double kBeforeWholeFreshMs = 262;
constexpr double kBeforeWholeWarmMs = 178;
constexpr double kBeforePagedMs = 155;
constexpr double kBeforeWholePeakMiB = 367;
constexpr const char* kBeforeCondition = "8 cores shared with other builds, load average 10";

// A database file of kRows rows: an integer key, a text, a real and a mostly null text.
const tw::bench::TempSqliteDb& fixture() {
  static const tw::bench::TempSqliteDb db(
      "tw-bench-ffi",
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, amount REAL, note TEXT)",
       tw::bench::fill_rows("t", kRows,
                            "x, 'customer ' || x, x * 0.5, CASE WHEN x % 10 = 0 THEN 'vip' END")});
  return db;
}

std::uint64_t result_handle(const char* reply) {
  std::uint64_t handle = 0;
  if (std::sscanf(reply, "{\"result_handle\":%" SCNu64, &handle) != 1) return 0;
  return handle;
}

void BM_DriverRead(benchmark::State& state) {
  auto driver = tw::sqlite::SqliteDriver::open_file_read_only(fixture().path());
  if (!driver) {
    state.SkipWithError(driver.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    auto result = driver->execute_query_bounded(kSelect, {});
    state.PauseTiming();
    if (!result || result->row_count != kRows) state.SkipWithError("driver read failed");
    result = tw::ColumnarResultSet();
    state.ResumeTiming();
  }
}

void BM_LibraryExecute(benchmark::State& state) {
  const std::uint64_t session = tw_sqlite_open_read_only(fixture().path().c_str());
  for (auto _ : state) {
    char* reply = tw_session_execute_query_json(session, kSelect, 0);
    state.PauseTiming();
    const std::uint64_t handle = result_handle(reply);
    if (handle == 0) state.SkipWithError(reply);
    tw_string_free(reply);
    tw_cursor_free(handle);
    state.ResumeTiming();
  }
  tw_session_close(session);
}

// The stored result of kSelect, made once and kept for the life of the process.
std::uint64_t stored_result() {
  static const std::uint64_t stored = [] {
    const std::uint64_t session = tw_sqlite_open_read_only(fixture().path().c_str());
    char* reply = tw_session_execute_query_json(session, kSelect, 0);
    const std::uint64_t handle = result_handle(reply);
    tw_string_free(reply);
    return handle;
  }();
  return stored;
}

// Viewports of 100 rows of the stored result at a position (0, middle, end).
void BM_Viewport(benchmark::State& state) {
  const std::uint64_t stored = stored_result();
  const auto start = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    char* page = tw_cursor_fetch_viewport_json(stored, start, 100);
    benchmark::DoNotOptimize(page);
    tw_string_free(page);
  }
}

// One viewport of every row of the stored result (a reply of about 130 MB), on fresh memory
// (freed pages handed back first, untimed, as a host meets its first long reply) or on warm
// memory (what earlier runs freed is reused).
void BM_WholeViewport(benchmark::State& state) {
  const std::uint64_t stored = stored_result();
  const bool fresh = state.range(0) == 1;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const double ms = tw::bench::timed_run_ms(state, fresh, [&] {
      char* page = tw_cursor_fetch_viewport_json(stored, 0, kRows);
      bytes = std::strlen(page);
      tw_string_free(page);
    });
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
}

// The memory that one viewport of every row needs at its peak, above what the process held
// before: the growth of the resident set of a child process that makes only the viewport.
void BM_WholeViewportPeak(benchmark::State& state) {
  const std::uint64_t stored = stored_result();
  double peak_mib = 0;
  for (auto _ : state) {
    auto figures = tw::bench::run_in_child([&] {
      char* page = tw_cursor_fetch_viewport_json(stored, 0, kRows);
      benchmark::DoNotOptimize(page);
      tw_string_free(page);
      return 0.0;
    });
    if (!figures) {
      state.SkipWithError("the measuring child process failed");
      return;
    }
    peak_mib = std::max(peak_mib, (figures->peak_kib - figures->start_kib) / 1024);
  }
  state.counters["peak_MiB"] = peak_mib;
}

// The same rows read as a host pages through them: viewports of 100 rows from start to end.
void BM_PagedViewports(benchmark::State& state) {
  const std::uint64_t stored = stored_result();
  for (auto _ : state) {
    for (std::uint64_t start = 0; start < kRows; start += 100) {
      char* page = tw_cursor_fetch_viewport_json(stored, start, 100);
      benchmark::DoNotOptimize(page);
      tw_string_free(page);
    }
  }
}

// One short query per iteration, each thread on its own session.
void BM_ShortQueries(benchmark::State& state) {
  const std::uint64_t session = tw_sqlite_open(":memory:");
  for (auto _ : state) {
    char* reply = tw_session_execute_query_json(session, "SELECT 1", 0);
    tw_cursor_free(result_handle(reply));
    tw_string_free(reply);
  }
  state.SetItemsProcessed(state.iterations());
  tw_session_close(session);
}

BENCHMARK(BM_DriverRead)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryExecute)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Viewport)
    ->Arg(0)
    ->Arg(kRows / 2)
    ->Arg(kRows - 100)
    ->Repetitions(5)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeViewport)
    ->ArgName("fresh")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeViewportPeak)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PagedViewports)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
// The same short queries straight through the SQLite driver: how far this machine lets eight
// threads go at all while the figures are taken.
void BM_DriverShortQueries(benchmark::State& state) {
  auto driver = tw::sqlite::SqliteDriver::open_in_memory();
  if (!driver) {
    state.SkipWithError(driver.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    auto result = driver->execute_query_bounded("SELECT 1", {});
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ShortQueries)->Threads(1)->Threads(8)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_DriverShortQueries)->Threads(1)->Threads(8)->Repetitions(5)->UseRealTime();

// Keeps, by benchmark name, the minimum time and the maximum of each counter over the
// repetitions.
class BestReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const std::string name = r.benchmark_name();
      const double time = r.GetAdjustedRealTime();
      auto [t, added] = min_time_.emplace(name, time);
      if (!added && time < t->second) t->second = time;
      for (const auto& [counter, value] : r.counters) {
        double& best = max_counter_[name + " " + counter];
        best = std::max(best, value.value);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double min_time(const std::string& name) const { return find(min_time_, name); }
  double max_rate(const std::string& name) const { return max_counter(name, "items_per_second"); }
  double max_counter(const std::string& name, const std::string& counter) const {
    return find(max_counter_, name + " " + counter);
  }

 private:
  static double find(const std::map<std::string, double>& m, const std::string& name) {
    auto it = m.find(name);
    return it == m.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> min_time_;
  std::map<std::string, double> max_counter_;
};

}  // namespace

int main(int argc, char** argv) {
  // Freed result memory stays in the process, as in a long-lived host, so that each run measures
  // reading rows rather than the kernel handing pages back and forth.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  fixture();
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  BestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nbest of 5 runs:\n");
  const double driver = reporter.min_time("BM_DriverRead/iterations:1/repeats:5");
  const double library = reporter.min_time("BM_LibraryExecute/iterations:1/repeats:5");
  if (driver > 0.0 && library > 0.0) {
    std::printf(
        "  execute of 1,000,000 rows: %.1f ms, driver read %.1f ms, ratio %.2f "
        "(target <= 1.3)\n",
        library, driver, library / driver);
  }
  for (const auto& [label, start] : std::vector<std::pair<const char*, int>>{
           {"start", 0}, {"middle", kRows / 2}, {"end", kRows - 100}}) {
    const double us = reporter.min_time("BM_Viewport/" + std::to_string(start) + "/repeats:5");
    if (us > 0.0) {
      std::printf("  viewport of 100 rows at the %-6s: %.3f ms (target < 0.2 ms)\n", label,
                  us / 1000.0);
    }
  }
  const std::string whole_fresh_name =
      "BM_WholeViewport/fresh:1/iterations:1/repeats:5/manual_time";
  const double whole_fresh = reporter.min_time(whole_fresh_name);
  const double whole_warm =
      reporter.min_time("BM_WholeViewport/fresh:0/iterations:1/repeats:5/manual_time");
  const double paged = reporter.min_time("BM_PagedViewports/iterations:1/repeats:5");
  const double peak = reporter.max_counter("BM_WholeViewportPeak/iterations:3", "peak_MiB");
  if (whole_fresh > 0.0 && whole_warm > 0.0 && paged > 0.0) {
    std::printf(
        "  one viewport of all 1,000,000 rows (%.1f MB): %.1f ms on fresh memory, %.1f ms warm;"
        " paging through them 100 rows at a time: %.1f ms; ratio %.2f fresh, %.2f warm\n",
        reporter.max_counter(whole_fresh_name, "reply_MB"), whole_fresh, whole_warm, paged,
        whole_fresh / paged, whole_warm / paged);
  }
  if (peak > 0.0) {
    std::printf("  its peak memory above what the process held: %.0f MiB\n", peak);
  }
  if (whole_fresh > 0.0 || peak > 0.0) {
    std::printf(
        "    before it was written straight into the reply: %.0f ms fresh, %.0f ms warm, paging "
        "%.0f ms, ratio %.2f fresh, %.2f warm; peak %.0f MiB (%s)\n",
        kBeforeWholeFreshMs, kBeforeWholeWarmMs, kBeforePagedMs,
        kBeforeWholeFreshMs / kBeforePagedMs, kBeforeWholeWarmMs / kBeforePagedMs,
        kBeforeWholePeakMiB, kBeforeCondition);
  }
  for (const char* name : {"BM_ShortQueries", "BM_DriverShortQueries"}) {
    const double one = reporter.max_rate(std::string(name) + "/repeats:5/real_time/threads:1");
    const double eight = reporter.max_rate(std::string(name) + "/repeats:5/real_time/threads:8");
    if (one <= 0.0 || eight <= 0.0) continue;
    if (std::string_view(name) == "BM_ShortQueries") {
      std::printf(
          "  short queries: %.0f/s on 1 thread, %.0f/s on 8 threads with 8 sessions, "
          "%.1fx (target >= 5x)\n",
          one, eight, eight / one);
    } else {
      std::printf(
          "  the same through the driver alone: %.0f/s, %.0f/s, %.1fx (the machine's "
          "reach right now, no target)\n",
          one, eight, eight / one);
    }
  }
  benchmark::Shutdown();
  return 0;
}
