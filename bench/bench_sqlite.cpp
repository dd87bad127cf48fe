// Reading a large SQLite result into a ColumnarResultSet, against a bare sqlite3_step loop that
// reads the same values. Both read the same file; the first run warms the page cache. Every run
// starts on fresh memory, as a new process would, except BM_DriverOverBareLoop/fresh:0, which
// reuses what earlier runs freed. BM_DriverOverBareLoop runs the two in turn and reports the
// minimum of each and their ratio; target: at most 1.5.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "temp_sqlite_db.hpp"
#include "tw/sqlite/driver.hpp"

namespace {

constexpr int kRows = 1'000'000;
constexpr const char* kSelect = "SELECT i, r, s, b, n FROM t";

// A database file of kRows rows of five columns: integer, real, text, blob and NULL.
const tw::bench::TempSqliteDb& fixture() {
  static const tw::bench::TempSqliteDb db(
      "tw-bench-sqlite",
      {"CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)",
       tw::bench::fill_rows("t", kRows, "x, x * 0.25, 'row-' || x, randomblob(16), NULL")});
  return db;
}

// Reads the whole result into a result set, as `tarnwick query` does with a row cap.
bool read_into_result_set(tw::sqlite::SqliteDriver& driver, std::optional<std::uint64_t> cap) {
  auto result = driver.execute_query(kSelect, cap);
  if (!result || result->row_count != static_cast<std::uint64_t>(kRows)) return false;
  benchmark::DoNotOptimize(result->row_count);
  return true;
}

// Steps through the result reading every value, keeping nothing.
void bare_step_loop(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v3(db, kSelect, -1, 0, &st, nullptr);
  std::uint64_t sum = 0;
  std::uint64_t rows = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    sum += static_cast<std::uint64_t>(sqlite3_column_int64(st, 0));
    sum += static_cast<std::uint64_t>(sqlite3_column_double(st, 1));
    const unsigned char* text = sqlite3_column_text(st, 2);
    sum += static_cast<std::uint64_t>(sqlite3_column_bytes(st, 2)) + text[0];
    const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(st, 3));
    sum += static_cast<std::uint64_t>(sqlite3_column_bytes(st, 3)) + blob[0];
    sum += static_cast<std::uint64_t>(sqlite3_column_type(st, 4));
    ++rows;
  }
  sqlite3_finalize(st);
  benchmark::DoNotOptimize(sum);
  benchmark::DoNotOptimize(rows);
}

sqlite3* open_read_only(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

void BM_SqliteDriverIntoColumnarResultSet(benchmark::State& state) {
  auto driver = tw::sqlite::SqliteDriver::open_file_read_only(fixture().path());
  if (!driver) {
    state.SkipWithError(driver.error().to_string().c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    tw::bench::release_freed_memory();
    state.ResumeTiming();
    if (!read_into_result_set(*driver, std::nullopt)) {
      state.SkipWithError("query failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_BareSqlite3StepLoop(benchmark::State& state) {
  sqlite3* db = open_read_only(fixture().path());
  if (db == nullptr) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) bare_step_loop(db);
  state.SetItemsProcessed(state.iterations() * kRows);
  sqlite3_close(db);
}

// The driver (without and with a row cap) against the bare loop, in turn, on fresh memory or on
// memory that earlier runs freed.
void BM_DriverOverBareLoop(benchmark::State& state) {
  const std::optional<std::uint64_t> cap =
      state.range(0) != 0 ? std::optional<std::uint64_t>(kRows) : std::nullopt;
  const bool fresh = state.range(1) != 0;
  auto driver = tw::sqlite::SqliteDriver::open_file_read_only(fixture().path());
  sqlite3* db = open_read_only(fixture().path());
  if (!driver || db == nullptr) {
    state.SkipWithError("open failed");
    sqlite3_close(db);
    return;
  }
  tw::bench::RatioReport report("driver", "bare");
  for (auto _ : state) {
    bool ok = true;
    const double driver_ms =
        tw::bench::timed_run_ms(state, fresh, [&] { ok = read_into_result_set(*driver, cap); });
    const double bare_ms = tw::bench::timed_run_ms(state, fresh, [&] { bare_step_loop(db); });
    if (!ok) {
      state.SkipWithError("query failed");
      break;
    }
    report.add(driver_ms, bare_ms);
  }
  report.finish(state, "ratio <= 1.50");
  sqlite3_close(db);
}

// The least any copying reader pays: the same loop copying each value into plain vectors
// (one heap block per blob, as a byte lane holds them).
void BM_StepLoopIntoPlainVectors(benchmark::State& state) {
  sqlite3* db = open_read_only(fixture().path());
  if (db == nullptr) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    tw::bench::release_freed_memory();
    state.ResumeTiming();
    std::vector<std::int64_t> ints;
    std::vector<double> reals;
    std::vector<std::string> texts;
    std::vector<std::vector<std::uint8_t>> blobs;
    std::vector<bool> nulls;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v3(db, kSelect, -1, 0, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      ints.push_back(sqlite3_column_int64(st, 0));
      reals.push_back(sqlite3_column_double(st, 1));
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
      texts.emplace_back(text, static_cast<std::size_t>(sqlite3_column_bytes(st, 2)));
      const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 3));
      blobs.emplace_back(blob, blob + sqlite3_column_bytes(st, 3));
      nulls.push_back(sqlite3_column_type(st, 4) == SQLITE_NULL);
    }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(ints.data());
    benchmark::DoNotOptimize(blobs.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  sqlite3_close(db);
}

BENCHMARK(BM_BareSqlite3StepLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StepLoopIntoPlainVectors)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteDriverIntoColumnarResultSet)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DriverOverBareLoop)
    ->ArgNames({"capped", "fresh"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  tw::bench::keep_freed_memory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
