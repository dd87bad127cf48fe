// Tokenizing speed on a generated SQL dump, and the hostile inputs that would make a naive
// lexer quadratic, each next to a plain input of the same size in the same dialect.
//
// Every figure is taken with fresh memory, as a program that tokenizes a text once meets it:
// each iteration's token list comes from pages the process has not touched yet.
// TW_BENCH_KEEP_FREED_MEMORY=1 lets the allocator keep freed memory instead, to see what the
// page faults cost.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "../core/tw-sql/src/lexer_internal.hpp"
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

// The lexer's own token list, which the splitter and safe mode read.
void run(benchmark::State& state, const std::string& text, SqlDialect dialect) {
  std::size_t tokens = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto list = tw::sql::detail::lex(text, dialect);
    tokens = list.size();
    bytes = list.memory_bytes();
    benchmark::DoNotOptimize(list);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["list_MiB"] = static_cast<double>(bytes) / kMiB;
}

void BM_Dump10MB(benchmark::State& state) {
  run(state, dump_10mb(), static_cast<SqlDialect>(state.range(0)));
  state.SetLabel("target >= 150 MB/s");
}
BENCHMARK(BM_Dump10MB)->ArgName("dialect")->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// tokenize(): the same tokens as the list above, as the 40-byte public values with UTF-16
// offsets, for callers that hand tokens out.
void BM_TokenizePublic10MB(benchmark::State& state) {
  std::size_t tokens = 0;
  for (auto _ : state) {
    auto out = tw::sql::tokenize(dump_10mb(), static_cast<SqlDialect>(state.range(0)));
    tokens = out.size();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dump_10mb().size()));
  state.counters["tokens"] = static_cast<double>(tokens);
  state.SetLabel("no target");
}
BENCHMARK(BM_TokenizePublic10MB)->ArgName("dialect")->Arg(0)->Unit(benchmark::kMillisecond);

// Peak memory of a process that makes 100 MB of dump text and tokenizes it, measured in a child
// process of its own so that nothing else this program did counts.
void BM_PeakMemory100MB(benchmark::State& state) {
  double peak_mb = 0;
  for (auto _ : state) {
    const pid_t child = fork();
    if (child == 0) {
      const std::string text = make_dump(100 * kMiB);
      auto list = tw::sql::detail::lex(text, SqlDialect::Postgres);
      benchmark::DoNotOptimize(list);
      _exit(list.empty() ? 1 : 0);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      state.SkipWithError("the measuring child process failed");
      return;
    }
    peak_mb = static_cast<double>(usage.ru_maxrss) * 1024 / 1e6;  // ru_maxrss is in KiB
  }
  state.counters["peak_MB"] = peak_mb;
  state.SetLabel("target < 600 MB");
}
BENCHMARK(BM_PeakMemory100MB)->Iterations(1)->Unit(benchmark::kMillisecond);

// Plain 1 MiB: the first MiB of the dump.
void BM_Plain1MiB(benchmark::State& state) {
  static const std::string text = dump_10mb().substr(0, kMiB);
  run(state, text, static_cast<SqlDialect>(state.range(0)));
}
BENCHMARK(BM_Plain1MiB)->ArgName("dialect")->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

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

int main(int argc, char** argv) {
#ifdef __GLIBC__
  if (std::getenv("TW_BENCH_KEEP_FREED_MEMORY") != nullptr) {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  } else {
    // A fixed threshold stops glibc from raising it after the first large free, which would
    // quietly recycle the previous iteration's pages (below 32 MiB).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  }
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
