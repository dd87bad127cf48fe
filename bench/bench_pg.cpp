// The PostgreSQL driver beside the real `psql` client binary (not Debian's wrapper script in
// PATH), on the tables of bench/pg_tables.sql that bench/compare-cli.sh reads too: each
// benchmark alternates the two commands round by round and reports the minimum of each (at
// least five rounds) beside its target. Needs the test servers (scripts/test-servers.sh,
// TW_TEST_ENV); without them every benchmark is skipped.
//   PgReadVsPsqlCsv1M    1,000,000 rows into a ColumnarResultSet / `psql --csv` to /dev/null
//   PgAggregateVsPsql    the aggregate over tw_bench.t4m (4,000,000 rows), capped read / psql
//   PgFirstRowsCap1000   `SELECT * FROM tw_bench.t4m` with the default cap of 1000

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "test_env.hpp"
#include "tw/net/runtime.hpp"
#include "tw/postgres/driver.hpp"

namespace {

constexpr std::uint64_t kRows = 1'000'000;
constexpr int kRounds = 7;
constexpr const char* kSelect1M = "SELECT i, f, t, n, ts FROM tw_bench.rows_1m";
constexpr const char* kAggregate =
    "SELECT count(*), sum(length(descr)), max(score) FROM tw_bench.t4m WHERE descr LIKE "
    "'%comma%'";
constexpr const char* kSelectAll = "SELECT * FROM tw_bench.t4m";

using tw::postgres::PostgresDriver;
using Clock = std::chrono::steady_clock;

struct Fixture {
  std::unique_ptr<PostgresDriver> driver;
  std::string problem;
  std::string psql_command;
};

// The real client: PSQL when set, else the newest /usr/lib/postgresql/<v>/bin/psql.
std::string psql_binary() {
  if (const char* p = std::getenv("PSQL"); p != nullptr && *p != '\0') return p;
  std::string best;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    auto candidate = e.path() / "bin" / "psql";
    if (std::filesystem::exists(candidate, ec) && candidate.string() > best) {
      best = candidate.string();
    }
  }
  return best;
}

// The statements of bench/pg_tables.sql: blocks ending in a semicolon at the end of a line.
std::vector<std::string> table_statements() {
  std::ifstream in(std::string(TW_BENCH_DIR) + "/pg_tables.sql");
  std::vector<std::string> out;
  std::string line, current;
  while (std::getline(in, line)) {
    if (line.rfind("--", 0) == 0) continue;
    current += line + "\n";
    if (!line.empty() && line.back() == ';') {
      current.erase(current.size() - 2);  // the semicolon and line feed
      out.push_back(current);
      current.clear();
    }
  }
  return out;
}

Fixture make_fixture() {
  Fixture f;
  const auto& env = tw::testing::TestEnv::get();
  f.problem = env.missing(
      {"PG_HOST", "PG_PLAIN_PORT", "PG_DATABASE", "PG_ADMIN_USER", "PG_ADMIN_PASSWORD"});
  if (!f.problem.empty()) return f;
  const std::string psql = psql_binary();
  if (psql.empty()) {
    f.problem = "no psql client binary (set PSQL)";
    return f;
  }
  auto rt = tw::net::shared_runtime();
  if (!rt) {
    f.problem = rt.error().to_string();
    return f;
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(env["PG_PLAIN_PORT"]));
  tw::postgres::PostgresConnectOptions options{
      .host = env["PG_HOST"],
      .port = port,
      .user = env["PG_ADMIN_USER"],
      .password = tw::SecretBuffer(env["PG_ADMIN_PASSWORD"]),
      .database = env["PG_DATABASE"],
      .tls_mode = tw::TlsMode::Disable,
  };
  auto d = tw::net::block_on(**rt, PostgresDriver::connect_tcp_with_tls(std::move(options)));
  if (!d) {
    f.problem = d.error().to_string();
    return f;
  }
  f.driver = std::make_unique<PostgresDriver>(std::move(*d));

  // Built once per cluster and kept.
  auto ready = tw::net::block_on(
      *f.driver, f.driver->execute_query("SELECT to_regclass('tw_bench.ready') IS NOT NULL"));
  if (!ready || !ready->cell(0, 0) || !ready->cell(0, 0)->as_bool()) {
    for (const std::string& sql : table_statements()) {
      auto r = tw::net::block_on(*f.driver, f.driver->execute_query(sql));
      if (!r) {
        f.problem = sql + ": " + r.error().to_string();
        return f;
      }
    }
  }
  // psql reads the password from the environment of this process.
  setenv("PGPASSWORD", env["PG_ADMIN_PASSWORD"].c_str(), 1);
  f.psql_command = psql + " -X -q -h " + env["PG_HOST"] + " -p " + env["PG_PLAIN_PORT"] + " -U " +
                   env["PG_ADMIN_USER"] + " -d " + env["PG_DATABASE"] + " --csv -c \"";
  return f;
}

Fixture& fixture() {
  static Fixture f = make_fixture();
  return f;
}

bool usable(benchmark::State& state) {
  if (!fixture().problem.empty()) {
    state.SkipWithError(("test servers unavailable: " + fixture().problem).c_str());
    return false;
  }
  return true;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One round of ours; false (with the state's error set) when the result is not as expected.
using Ours = bool (*)(benchmark::State&);

bool read_1m(benchmark::State& state) {
  auto rs = tw::net::block_on(*fixture().driver, fixture().driver->execute_query(kSelect1M));
  if (rs && rs->row_count == kRows) return true;
  state.SkipWithError(rs ? "wrong row count" : rs.error().to_string().c_str());
  return false;
}

bool aggregate(benchmark::State& state) {
  auto rs = tw::net::block_on(*fixture().driver, fixture().driver->execute_query(kAggregate, 1000));
  if (rs && rs->row_count == 1) return true;
  state.SkipWithError(rs ? "wrong row count" : rs.error().to_string().c_str());
  return false;
}

bool first_rows(benchmark::State& state) {
  auto rs = tw::net::block_on(*fixture().driver, fixture().driver->execute_query(kSelectAll, 1000));
  if (rs && rs->row_count == 1000 && rs->truncated) return true;
  state.SkipWithError(rs ? "wrong row count" : rs.error().to_string().c_str());
  return false;
}

// Rounds of ours then the peer's command; the reported time is ours, the counters the minima.
void alternate(benchmark::State& state, Ours ours, const char* peer_sql, double target) {
  if (!usable(state)) return;
  const std::string peer =
      peer_sql ? fixture().psql_command + peer_sql + "\" > /dev/null" : std::string();
  double ours_min = 1e300, peer_min = 1e300;
  for (auto _ : state) {
    auto start = Clock::now();
    if (!ours(state)) return;
    const double t = ms_since(start);
    ours_min = std::min(ours_min, t);
    state.SetIterationTime(t / 1000.0);
    if (!peer.empty()) {
      start = Clock::now();
      if (std::system(peer.c_str()) != 0) {
        state.SkipWithError("psql failed");
        return;
      }
      peer_min = std::min(peer_min, ms_since(start));
    }
  }
  state.counters["min_ms"] = ours_min;
  if (!peer.empty()) {
    state.counters["psql_min_ms"] = peer_min;
    state.counters["ratio"] = ours_min / peer_min;
  }
  state.counters["target"] = target;
}

void BM_PgReadVsPsqlCsv1M(benchmark::State& state) {
  // Target of the program's csv export (bench/compare-cli.sh); this is the driver's share.
  alternate(state, read_1m, kSelect1M, 0.80);
}

void BM_PgAggregateVsPsql(benchmark::State& state) {
  alternate(state, aggregate, kAggregate, 1.10);
}

void BM_PgFirstRowsCap1000(benchmark::State& state) {
  // Target: the program's first byte in under 50 ms, start-up and connect included.
  alternate(state, first_rows, nullptr, 50.0);
}

// psql's own start-up and connection, which its figures above include.
void BM_PsqlStartAndConnect(benchmark::State& state) {
  if (!usable(state)) return;
  const std::string cmd = fixture().psql_command + "SELECT 1\" > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("psql failed");
      return;
    }
  }
}

BENCHMARK(BM_PgReadVsPsqlCsv1M)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kRounds);
BENCHMARK(BM_PgAggregateVsPsql)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kRounds);
BENCHMARK(BM_PgFirstRowsCap1000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kRounds);
BENCHMARK(BM_PsqlStartAndConnect)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kRounds);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  // Dropped before the process-wide runtime goes away.
  fixture().driver.reset();
  benchmark::Shutdown();
  return 0;
}
