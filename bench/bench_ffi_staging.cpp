// The C library's commit of staged changes. Target: with 10,000 cell edits staged through the
// exported calls on a SQLite file, the commit takes at most 1.5x the time of running the same
// statements (those of the preview) in one transaction straight through the SQLite driver.
// The two run in turn, the table reset before each; the figures are the minimum of five runs.
// Staging and preview are timed too, for information.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "temp_sqlite_db.hpp"
#include "tw/core/json.hpp"
#include "tw/sqlite/driver.hpp"
#include "tw_ffi.h"

namespace {

constexpr int kEdits = 10'000;
constexpr const char* kReset = "UPDATE t SET name = 'name ' || id";

// A database file of kEdits rows.
const tw::bench::TempSqliteDb& fixture() {
  static const tw::bench::TempSqliteDb db(
      "tw-bench-staging", {"CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER)",
                           tw::bench::fill_rows("t", kEdits, "x, 'name ' || x, x")});
  return db;
}

void stage_edits(std::uint64_t session) {
  for (int i = 1; i <= kEdits; ++i) {
    const std::string id = std::to_string(i);
    char* snapshot = tw_session_stage_edit_json(session, "id", id.c_str(), "name",
                                                ("name " + id).c_str(), ("edited " + id).c_str());
    tw_string_free(snapshot);
  }
}

// The statements of the staged plan, as the preview gives them.
std::vector<std::string> preview_statements(std::uint64_t session) {
  char* reply = tw_session_preview_sql_json(session, "", "t", "off");
  auto plan = tw::json::parse(reply);
  tw_string_free(reply);
  std::vector<std::string> statements;
  if (!plan) return statements;
  for (const auto& s : plan->find("statements")->as_array()) statements.push_back(s.as_string());
  return statements;
}

void BM_CommitVersusDriverTransaction(benchmark::State& state) {
  auto driver = tw::sqlite::SqliteDriver::open_file(fixture().path());
  const std::uint64_t session = tw_sqlite_open(fixture().path().c_str());
  if (!driver || session == 0) {
    state.SkipWithError("cannot open the fixture");
    return;
  }
  tw_string_free(tw_session_introspect_schema_json(session, ""));
  tw_string_free(tw_session_build_browse_sql_json(session, "", "t", "", "", "", 0, 0, 0));
  auto reset = [&] {
    if (!driver->execute_query(kReset, std::nullopt)) std::abort();
  };

  tw::bench::RatioReport report("commit", "driver");
  double best_staging = 1e300;
  double best_preview = 1e300;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset();
    const double staging = tw::bench::timed_run_ms(state, false, [&] { stage_edits(session); });
    std::vector<std::string> statements;
    const double preview =
        tw::bench::timed_run_ms(state, false, [&] { statements = preview_statements(session); });
    if (statements.size() != static_cast<std::size_t>(kEdits)) {
      state.SkipWithError("the preview has not one statement per edit");
      break;
    }
    best_staging = std::min(best_staging, staging);
    best_preview = std::min(best_preview, preview);

    bool failed = false;
    auto commit = [&] {
      char* reply = tw_session_commit_staged_json(session, "", "t");
      failed |= std::string_view(reply).starts_with("{\"error\"");
      tw_string_free(reply);
    };
    auto direct = [&] { failed |= !driver->execute_transaction(statements); };
    double commit_ms = 0;
    double direct_ms = 0;
    if (run++ % 2 == 0) {
      commit_ms = tw::bench::timed_run_ms(state, false, commit);
      reset();
      direct_ms = tw::bench::timed_run_ms(state, false, direct);
    } else {
      direct_ms = tw::bench::timed_run_ms(state, false, direct);
      reset();
      commit_ms = tw::bench::timed_run_ms(state, false, commit);
    }
    if (failed) {
      state.SkipWithError("a commit failed");
      break;
    }
    report.add(commit_ms, direct_ms);
    state.ResumeTiming();
  }
  report.finish(state, "commit <= 1.5x driver");
  state.counters["staging_10k_ms"] = best_staging;
  state.counters["preview_ms"] = best_preview;
  tw_session_close(session);
}

BENCHMARK(BM_CommitVersusDriverTransaction)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tw::bench::keep_freed_memory();
  fixture();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
