// Safe-mode assessment of whole scripts: 10 MB scripts of mixed and of read-only statements in
// every dialect, a MySQL dump whose executable comments run the extra phases, and inputs built to
// defeat the fixed budgets (deep parentheses, markers without an end), which must stay linear.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "bench_support.hpp"
#include "tw/sql/safe_mode.hpp"

namespace {

using tw::sql::SqlDialect;

constexpr std::size_t kTenMb = 10u << 20;

// No statement is destructive until the last, so nothing stops the evaluation early.
std::string mixed_script(std::size_t size) {
  static const char* statements[] = {
      "SELECT o.id, c.name, count(*) FROM orders o JOIN customers c ON c.id = o.customer_id "
      "WHERE o.total > 100 AND c.name LIKE 'A%' GROUP BY o.id, c.name ORDER BY 3 DESC;\n",
      "-- monthly balance correction\nUPDATE accounts SET balance = balance - 10 WHERE id = 42;\n",
      "INSERT INTO events (kind, payload) VALUES ('login', '{\"user\": 7}');\n",
      "WITH recent AS (SELECT * FROM events WHERE created_at > '2024-01-01') "
      "SELECT kind, count(*) FROM recent GROUP BY kind;\n",
      "(SELECT id FROM a WHERE x = 1) UNION ALL (SELECT id FROM b);\n",
      "EXPLAIN SELECT * FROM orders WHERE id = 1;\n",
      "CREATE INDEX idx_orders_total ON orders (total);\n",
      "/* lookup */ SELECT 'it''s', name AS \"Name\" FROM t WHERE t.id IN (1, 2, 3);\n",
      "DELETE FROM sessions WHERE expires_at < '2024-01-01';\n",
  };
  std::string s;
  s.reserve(size + 256);
  for (std::size_t i = 0; s.size() < size; ++i) s += statements[i % std::size(statements)];
  s += "DROP TABLE scratch;\n";
  return s;
}

// Read-only statements that call ordinary functions: the whole script is judged, and for
// postgres the look for calls of guarded built-in functions runs over all of it. With
// `paths`, every statement also holds plain literals with backslashes (Windows paths), which
// PostgreSQL reads a second time as a server without standard_conforming_strings would.
std::string read_only_script(std::size_t size, bool paths) {
  static const char* statements[] = {
      "SELECT o.id, c.name, count(*), coalesce(max(o.total), 0) FROM orders o JOIN customers c "
      "ON c.id = o.customer_id WHERE o.total > 100 AND lower(c.name) LIKE 'a%' GROUP BY o.id, "
      "c.name ORDER BY 3 DESC;\n",
      "WITH recent AS (SELECT * FROM events WHERE created_at > now() - interval '1 day') "
      "SELECT kind, count(*) FROM recent GROUP BY kind;\n",
      "(SELECT id FROM a WHERE x IN (1, 2, 3)) UNION ALL (SELECT id FROM b);\n",
      "/* lookup */ SELECT 'it''s', substring(name from 1 for 3) AS \"Name\" FROM t;\n",
  };
  static const char* path_statement =
      "SELECT id FROM files WHERE path IN ('C:\\data\\a.txt', 'D:\\b', 'E:\\c') AND "
      "length(path) > 3;\n";
  std::string s;
  s.reserve(size + 256);
  for (std::size_t i = 0; s.size() < size; ++i) {
    s += statements[i % std::size(statements)];
    if (paths) s += path_statement;
  }
  return s;
}

// Statements whose literals hold a backslash before their closing quote. With `parting`, as a
// dump written for a server without standard_conforming_strings has them ('O\'Brien'): the
// two readings of backslashes end such a literal at different quotes, so PostgreSQL reads every
// statement a second time. Without, they end in an escaped backslash ('C:\\data\\'), which
// both readings end at the same quote: only the check that they do is paid.
std::string backslash_quote_script(std::size_t size, bool parting) {
  const char* statement =
      parting ? "INSERT INTO people (id, name, city) VALUES (7, 'O\\'Brien', 'Dublin');\n"
              : "SELECT id, name FROM files WHERE path = 'C:\\\\data\\\\' AND length(name) > 3 "
                "ORDER BY id;\n";
  std::string s;
  s.reserve(size + 256);
  while (s.size() < size) s += statement;
  return s;
}

// What a MySQL dump looks like: version-gated settings around plain statements. With
// `distinct`, every group's rows and key differ, so that no two statements are the same text.
std::string mysql_dump(std::size_t size, bool distinct = false) {
  std::string s;
  s.reserve(size + 256);
  for (std::size_t i = 0; s.size() < size; ++i) {
    const std::string n = distinct ? std::to_string(i) : "1";
    s += "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n"
         "/*!40014 SET FOREIGN_KEY_CHECKS=0 */;\n"
         "INSERT INTO `t` VALUES (" +
         n +
         ",'a'),(2,'b'),(3,'c\\'d');\n"
         "SELECT /*!40001 SQL_NO_CACHE */ * FROM `t` WHERE id = " +
         n + ";\n";
  }
  return s;
}

// `target` is printed beside the figure (the time of one assessment).
void run(benchmark::State& state, const std::string& sql, SqlDialect dialect,
         const char* target = "no target") {
  for (auto _ : state) {
    auto a = tw::sql::evaluate_safe_mode(sql, tw::SafeModeLevel::Guarded, dialect);
    benchmark::DoNotOptimize(a);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sql.size()));
  state.SetLabel(target);
}

void BM_MixedScript10Mb(benchmark::State& state) {
  static const std::string sql = mixed_script(kTenMb);
  run(state, sql, static_cast<SqlDialect>(state.range(0)), "target < 200 ms");
}
BENCHMARK(BM_MixedScript10Mb)
    ->ArgName("dialect")
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_ReadOnlyScript10Mb(benchmark::State& state) {
  static const std::string sql = read_only_script(kTenMb, false);
  run(state, sql, static_cast<SqlDialect>(state.range(0)), "target < 200 ms");
}
BENCHMARK(BM_ReadOnlyScript10Mb)
    ->ArgName("dialect")
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_ReadOnlyScriptWithPaths10Mb(benchmark::State& state) {
  static const std::string sql = read_only_script(kTenMb, true);
  run(state, sql, SqlDialect::Postgres, "target < 200 ms");
}
BENCHMARK(BM_ReadOnlyScriptWithPaths10Mb)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BackslashQuoteScript10Mb(benchmark::State& state) {
  static const std::string alike = backslash_quote_script(kTenMb, false);
  static const std::string parting = backslash_quote_script(kTenMb, true);
  run(state, state.range(0) != 0 ? parting : alike, SqlDialect::Postgres);
}
BENCHMARK(BM_BackslashQuoteScript10Mb)
    ->ArgName("parting")
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Each assessment in a child process of its own, timed there: fresh memory, as a program that
// assesses one script meets it. The figure is the minimum of the runs, beside the child's peak
// resident memory (the pages it shares with this process included). With `distinct`, no
// statement is repeated, so that each is judged on its own.
void BM_MysqlDumpWithExecutableComments(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string sql = mysql_dump(size, state.range(1) != 0);
  double best_ms = 1e300;
  double peak_mb = 0;
  for (auto _ : state) {
    auto figures = tw::bench::run_in_child([&] {
      const auto start = std::chrono::steady_clock::now();
      auto a = tw::sql::evaluate_safe_mode(sql, tw::SafeModeLevel::Guarded, SqlDialect::Mysql);
      benchmark::DoNotOptimize(a);
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    if (!figures) {
      state.SkipWithError("the measuring child process failed");
      return;
    }
    state.SetIterationTime(figures->value);
    best_ms = std::min(best_ms, figures->value * 1e3);
    peak_mb = std::max(peak_mb, figures->peak_kib * 1024 / 1e6);
  }
  state.counters["min_ms"] = best_ms;
  state.counters["child_peak_MB"] = peak_mb;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sql.size()));
  state.SetLabel(size == (1 << 20) ? "min_ms: target < 100 ms" : "no target");
}
BENCHMARK(BM_MysqlDumpWithExecutableComments)
    ->ArgNames({"bytes", "distinct"})
    ->Args({64 << 10, 0})
    ->Args({1 << 20, 0})
    ->Args({1 << 20, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

// Parentheses nested far beyond the depth limit: blocked after eight levels.
void BM_DeepParentheses(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string sql = std::string(n, '(') + "SELECT 1" + std::string(n, ')');
  run(state, sql, SqlDialect::Postgres);
}
BENCHMARK(BM_DeepParentheses)->Range(1 << 12, 1 << 20)->Unit(benchmark::kMillisecond);

// Markers whose bodies never end: every scan is bounded by the budgets or the memoised search.
void BM_UnterminatedMarkers(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::string sql;
  while (sql.size() < n) sql += "SELECT 1 /*!50000 # x ";
  run(state, sql, SqlDialect::Mysql);
}
BENCHMARK(BM_UnterminatedMarkers)->Range(1 << 12, 1 << 20)->Unit(benchmark::kMillisecond);

// Many statements without semicolons in one T-SQL batch: each statement walks only its own scope.
void BM_MssqlBatchWithoutSemicolons(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::string sql;
  while (sql.size() < n)
    sql +=
        "SELECT a FROM t ORDER BY a OFFSET 0 ROWS FETCH NEXT 5 ROWS ONLY UPDATE t SET a = (1) "
        "WHERE b = 2 ";
  run(state, sql, SqlDialect::Mssql);
}
BENCHMARK(BM_MssqlBatchWithoutSemicolons)->Range(1 << 12, 1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
