// The C library's text calls and its export. Targets:
// - tw_sql_split_statements_json and tw_sql_highlight_tokens_json on a 10 MB script reach at
//   least 0.8x the throughput of the C++ calls underneath, the service and the writing of its
//   JSON form into a string (ratio = C++ time / library time, so >= 0.8); service_ms is the
//   service alone, for reference;
// - tw_export_result of a 1,000,000-row stored result as csv writes at least 250 MB/s of reply;
//   cpp_MB_per_s is the C++ exporter writing the same result into a string, for reference.
// The library call and the C++ calls run in turn, each run on fresh memory (freed pages handed
// back first, outside the timing), as a host meets a long reply; the export also runs on warm
// memory (fresh:0, last: from then on freed memory is kept and reused), which shows the work
// without the page faults. Every figure is the minimum over the runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench_support.hpp"
#include "registry.hpp"
#include "tw/core/json.hpp"
#include "tw/exporter/export.hpp"
#include "tw/sql/lexer.hpp"
#include "tw/sql/splitter.hpp"
#include "tw_ffi.h"

namespace {

using tw::sql::SqlDialect;

constexpr std::size_t kScriptBytes = std::size_t{10} << 20;
constexpr int kExportRows = 1'000'000;

// A 10 MB script of mixed statements: queries, DML with strings and comments, non-ASCII text, a
// trigger with a body.
const std::string& script() {
  static const std::string text = [] {
    const std::string block =
        "SELECT u.id, u.name, count(o.id) AS orders -- per customer\n"
        "FROM users u LEFT JOIN orders o ON o.user_id = u.id\n"
        "WHERE u.created_at > '2024-01-01' AND u.city = 'Zürich'\n"
        "GROUP BY u.id, u.name ORDER BY orders DESC LIMIT 50;\n"
        "INSERT INTO audit (actor, note, amount) VALUES ($1, 'it''s done /* not a comment */', "
        "12.5e3);\n"
        "/* block comment\n   over two lines */\n"
        "UPDATE accounts SET balance = balance - 100 WHERE id = 42 RETURNING balance;\n"
        "CREATE TRIGGER trg AFTER INSERT ON t BEGIN UPDATE t SET n = n + 1; END;\n"
        "DELETE FROM sessions WHERE expires_at < now() - interval '1 day';\n";
    std::string s;
    s.reserve(kScriptBytes + block.size());
    while (s.size() < kScriptBytes) s += block;
    return s;
  }();
  return text;
}

template <class Records>
std::size_t json_size(const Records& records) {
  std::string out;
  tw::json::JsonWriter w(out);
  w.begin_array();
  for (const auto& r : records) r.write_json(w);
  w.end_array();
  benchmark::DoNotOptimize(out.data());
  return out.size();
}

std::size_t reply_size(char* reply) {
  const std::size_t n = std::strlen(reply);
  tw_string_free(reply);
  return n;
}

// Runs the service alone, the C++ calls and the library call in turn, `rounds` times; the last
// two return the length of their text, which must agree.
template <class Service, class Cpp, class Library>
void ratio_runs(benchmark::State& state, Service&& service, Cpp&& cpp, Library&& library) {
  script();
  tw::bench::RatioReport report("cpp", "library");
  double service_ms = 1e300;
  for (auto _ : state) {
    std::size_t cpp_bytes = 0;
    std::size_t library_bytes = 0;
    service_ms = std::min(service_ms, tw::bench::timed_run_ms(state, true, service));
    const double cpp_ms = tw::bench::timed_run_ms(state, true, [&] { cpp_bytes = cpp(); });
    const double library_ms =
        tw::bench::timed_run_ms(state, true, [&] { library_bytes = library(); });
    if (cpp_bytes != library_bytes) {
      state.SkipWithError("the library's reply differs in length from the C++ text");
      return;
    }
    report.add(cpp_ms, library_ms);
  }
  report.finish(state, "ratio >= 0.8");
  state.counters["service_ms"] = service_ms;
}

void BM_SplitStatements(benchmark::State& state) {
  ratio_runs(
      state,
      [] { benchmark::DoNotOptimize(tw::sql::split_statements(script(), SqlDialect::Postgres)); },
      [] { return json_size(tw::sql::split_statements(script(), SqlDialect::Postgres)); },
      [] { return reply_size(tw_sql_split_statements_json(script().c_str(), "postgres")); });
}

void BM_HighlightTokens(benchmark::State& state) {
  ratio_runs(
      state, [] { benchmark::DoNotOptimize(tw::sql::tokenize(script(), SqlDialect::Postgres)); },
      [] { return json_size(tw::sql::tokenize(script(), SqlDialect::Postgres)); },
      [] { return reply_size(tw_sql_highlight_tokens_json(script().c_str(), "postgres")); });
}

// A stored result of 1,000,000 rows: an integer, a text, a real and a mostly null text.
std::uint64_t stored_result() {
  static const std::uint64_t handle = [] {
    const std::uint64_t session = tw_sqlite_open(":memory:");
    const std::string sql =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
        std::to_string(kExportRows) +
        ") SELECT x AS id, 'customer ' || x AS name, x * 0.25 AS amount, "
        "CASE WHEN x % 10 = 0 THEN 'vip, \"gold\"' END AS note FROM c";
    char* reply = tw_session_execute_query_json(session, sql.c_str(), 0);
    std::uint64_t h = 0;
    std::sscanf(reply, "{\"result_handle\":%" SCNu64, &h);
    tw_string_free(reply);
    return h;
  }();
  return handle;
}

void BM_ExportCsv(benchmark::State& state) {
  const std::uint64_t handle = stored_result();
  auto result = tw::ffi::find_result(handle);
  if (!result) {
    state.SkipWithError("no stored result");
    return;
  }
  tw::bench::RatioReport report("cpp", "library");
  std::size_t bytes = 0;
  double best_cpp_ms = 1e300;
  double best_library_ms = 1e300;
  const bool fresh = state.range(0) == 1;
  if (!fresh) tw::bench::keep_freed_memory();
  for (auto _ : state) {
    std::size_t cpp_bytes = 0;
    const double cpp_ms = tw::bench::timed_run_ms(state, fresh, [&] {
      std::string out;
      tw::exporter::StringSink sink(out);
      if (!tw::exporter::export_result_set(**result, tw::exporter::ExportFormat::Csv, "",
                                           SqlDialect::Postgres, sink)) {
        out.clear();
      }
      cpp_bytes = out.size();
    });
    const double library_ms = tw::bench::timed_run_ms(
        state, fresh, [&] { bytes = reply_size(tw_export_result(handle, "csv", "", "")); });
    if (bytes != cpp_bytes || bytes < 1000) {
      state.SkipWithError("the export failed");
      return;
    }
    report.add(cpp_ms, library_ms);
    best_cpp_ms = std::min(best_cpp_ms, cpp_ms);
    best_library_ms = std::min(best_library_ms, library_ms);
  }
  report.finish(state, "MB_per_s >= 250");
  state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["MB_per_s"] = static_cast<double>(bytes) / 1e3 / best_library_ms;
  state.counters["cpp_MB_per_s"] = static_cast<double>(bytes) / 1e3 / best_cpp_ms;
}

BENCHMARK(BM_SplitStatements)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HighlightTokens)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportCsv)
    ->ArgName("fresh")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
