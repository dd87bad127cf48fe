// Tokenizing speed on a generated SQL dump, and the hostile inputs that would make a naive
// lexer quadratic, each next to a plain input of the same size in the same dialect.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "tw/sql/lexer.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

using tw::sql::SqlDialect;

constexpr std::size_t kMiB = 1024 * 1024;

// A dump in the shape a database tool writes: DDL, comments and multi-row INSERTs with text,
// integer and decimal values.
std::string make_dump(std::size_t size) {
  std::mt19937 rng(42);
  static const char* kWords[] = {"alpha", "beta",  "gamma", "delta", "it''s",   "quote",
                                 "line",  "entry", "naïve", "value", "O''Brien", "x"};
  std::string out;
  out.reserve(size + 4096);
  int table = 0;
  while (out.size() < size) {
    ++table;
    out += "-- Table structure for table t" + std::to_string(table) + "\n";
    out += "/* generated dump */\n";
    out += "CREATE TABLE t" + std::to_string(table) +
           " (\n  id INTEGER PRIMARY KEY,\n  name VARCHAR(255) NOT NULL,\n"
           "  price DECIMAL(10,2) DEFAULT 0.00,\n  created_at TIMESTAMP,\n  note TEXT\n);\n";
    for (int batch = 0; batch < 20 && out.size() < size; ++batch) {
      out += "INSERT INTO t" + std::to_string(table) +
             " (id, name, price, created_at, note) VALUES\n";
      for (int row = 0; row < 50; ++row) {
        auto id = rng() % 1000000;
        std::string note = rng() % 4 == 0 ? "NULL" : "'" + std::string(kWords[rng() % 12]) + "'";
        out += "  (" + std::to_string(id) + ", '" + kWords[rng() % 12] + " " + kWords[rng() % 12] +
               "', " + std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100) +
               ", '2024-05-" + std::to_string(10 + rng() % 18) + " 12:34:56', " +
               note +
               (row == 49 ? ");\n" : "),\n");
      }
    }
  }
  out.resize(size);
  return out;
}

const std::string& dump_10mb() {
  static const std::string dump = make_dump(10 * kMiB);
  return dump;
}

std::string repeat_to(std::string_view unit, std::size_t size) {
  std::string s;
  s.reserve(size + unit.size());
  while (s.size() < size) s += unit;
  s.resize(size);
  return s;
}

void run(benchmark::State& state, const std::string& text, SqlDialect dialect) {
  std::size_t tokens = 0;
  for (auto _ : state) {
    auto out = tw::sql::tokenize(text, dialect);
    tokens = out.size();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}

void BM_Dump10MB(benchmark::State& state) {
  run(state, dump_10mb(), static_cast<SqlDialect>(state.range(0)));
}
BENCHMARK(BM_Dump10MB)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// Plain 1 MiB: the first MiB of the dump.
void BM_Plain1MiB(benchmark::State& state) {
  static const std::string text = dump_10mb().substr(0, kMiB);
  run(state, text, static_cast<SqlDialect>(state.range(0)));
}
BENCHMARK(BM_Plain1MiB)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_HostileSqliteColons(benchmark::State& state) {
  static const std::string text = repeat_to(":", kMiB);
  run(state, text, SqlDialect::Sqlite);
}
void BM_HostileSqliteParens(benchmark::State& state) {
  static const std::string text = repeat_to("$a(", kMiB);
  run(state, text, SqlDialect::Sqlite);
}
void BM_HostileClickhouseHeredocs(benchmark::State& state) {
  static const std::string text = repeat_to("$a$ ", kMiB);
  run(state, text, SqlDialect::Clickhouse);
}
// Distinct tags, none of which closes: every lookup would scan to the end without the index.
void BM_HostileClickhouseUnclosedHeredocs(benchmark::State& state) {
  static const std::string text = [] {
    std::string s;
    for (std::size_t i = 0; s.size() < kMiB; ++i) s += "$t" + std::to_string(i) + "$ ";
    s.resize(kMiB);
    return s;
  }();
  run(state, text, SqlDialect::Clickhouse);
}
void BM_HostileClickhouseBraces(benchmark::State& state) {
  static const std::string text = repeat_to("{", kMiB);
  run(state, text, SqlDialect::Clickhouse);
}
void BM_HostilePostgresDollars(benchmark::State& state) {
  static const std::string text = repeat_to("$a", kMiB);
  run(state, text, SqlDialect::Postgres);
}
BENCHMARK(BM_HostileSqliteColons)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileSqliteParens)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileClickhouseHeredocs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileClickhouseUnclosedHeredocs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileClickhouseBraces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostilePostgresDollars)->Unit(benchmark::kMillisecond);

}  // namespace

// glibc hands a freed block above 32 MiB back to the kernel at once, so each iteration of a
// large input would mostly time the kernel zeroing fresh pages for the token list (and a plain
// 1 MiB list, under that size, would not pay it). Keeping freed memory measures the lexer alike
// for all inputs; TW_BENCH_FRESH_MEMORY=1 keeps glibc's defaults to see the difference.
int main(int argc, char** argv) {
#ifdef __GLIBC__
  if (std::getenv("TW_BENCH_FRESH_MEMORY") == nullptr) {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
