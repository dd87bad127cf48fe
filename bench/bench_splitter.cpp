// Statement splitting of a 10 MB dump and beautifying of a 1 MB script, per dialect.
#include <benchmark/benchmark.h>

#include <string>

#include "../core/tw-sql/src/lexer_internal.hpp"
#include "tw/sql/beautify.hpp"
#include "tw/sql/splitter.hpp"

namespace {

using tw::sql::SqlDialect;

// A dump as the command-line tools write it: DDL, a trigger with a body, and many INSERTs of
// numbers, strings (some with semicolons and doubled quotes) and NULLs; mssql batches end in GO.
std::string make_dump(std::size_t target_bytes, bool go_batches) {
  std::string s;
  s.reserve(target_bytes + 4096);
  s += "-- dump of database shop\nBEGIN TRANSACTION;\n";
  s += "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL, note TEXT, "
       "balance REAL DEFAULT 0);\n";
  s += "CREATE TRIGGER audit AFTER UPDATE ON customers BEGIN INSERT INTO log VALUES (NEW.id, "
       "CASE WHEN NEW.balance < 0 THEN 'negative; check' ELSE 'ok' END); END;\n";
  std::size_t i = 0;
  while (s.size() < target_bytes) {
    s += "INSERT INTO customers VALUES(";
    s += std::to_string(i);
    s += ",'Customer ";
    s += std::to_string(i * 7919 % 100003);
    s += (i % 5 == 0) ? "','it''s; a note'," : "',NULL,";
    s += std::to_string(i % 1000);
    s += ".25);\n";
    if (go_batches && i % 1000 == 999) s += "GO\n";
    if (i % 5000 == 0) s += "/* checkpoint */\n";
    ++i;
  }
  s += "CREATE INDEX customers_name ON customers(name);\nCOMMIT;\n";
  return s;
}

// A script for the formatter: queries with joins, subqueries, casts, comments and literals.
std::string make_script(std::size_t target_bytes) {
  std::string s;
  s.reserve(target_bytes + 1024);
  std::size_t i = 0;
  while (s.size() < target_bytes) {
    s += "select c.id, c.name,count (o.id) as n, cast(sum(o.total) as numeric) total -- per row\n"
         "from customers c left outer join orders o on o.customer_id=c.id\n"
         "where c.balance>=";
    s += std::to_string(i % 97);
    s += " and c.name like 'A%' and c.id in (select customer_id from vip /* list */ where "
         "level>2)\ngroup by c.id,c.name having count(o.id)>1 order by n desc limit 10;\n";
    ++i;
  }
  return s;
}

void BM_SplitDump(benchmark::State& state, SqlDialect dialect) {
  const std::string dump = make_dump(10 * 1024 * 1024, dialect == SqlDialect::Mssql);
  std::size_t statements = 0;
  for (auto _ : state) {
    auto spans = tw::sql::split_statements(dump, dialect);
    statements = spans.size();
    benchmark::DoNotOptimize(spans);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dump.size()));
  state.counters["statements"] = static_cast<double>(statements);
  state.SetLabel("target >= 100 MB/s");
}

// The lexer alone on the same dump: the part of the split that is tokenising. Its token list
// always takes fresh pages (mappings of its own from 2 MiB on).
void BM_TokenizeDump(benchmark::State& state, SqlDialect dialect) {
  const std::string dump = make_dump(10 * 1024 * 1024, dialect == SqlDialect::Mssql);
  for (auto _ : state) {
    auto tokens = tw::sql::detail::lex(dump, dialect);
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dump.size()));
  state.SetLabel("target >= 150 MB/s");
}

void BM_Beautify(benchmark::State& state, SqlDialect dialect) {
  const std::string script = make_script(1024 * 1024);
  for (auto _ : state) {
    auto out = tw::sql::beautify_sql(script, dialect);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
  state.SetLabel("no target");
}

BENCHMARK_CAPTURE(BM_SplitDump, sqlite, SqlDialect::Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SplitDump, postgres, SqlDialect::Postgres)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SplitDump, mysql, SqlDialect::Mysql)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SplitDump, duckdb, SqlDialect::Duckdb)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SplitDump, mssql, SqlDialect::Mssql)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SplitDump, clickhouse, SqlDialect::Clickhouse)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TokenizeDump, sqlite, SqlDialect::Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Beautify, postgres, SqlDialect::Postgres)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Beautify, mysql, SqlDialect::Mysql)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
