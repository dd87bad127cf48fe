// Reading 1,000,000 rows (int8, float8, text, numeric, timestamptz) from the PostgreSQL test
// cluster into a ColumnarResultSet, beside `psql --csv -c` of the same query written to
// /dev/null, and the time to the first rows with a cap of 1000. Needs the test servers
// (scripts/test-servers.sh, TW_TEST_ENV); without them every benchmark is skipped.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "test_env.hpp"
#include "tw/net/runtime.hpp"
#include "tw/postgres/driver.hpp"

namespace {

constexpr std::uint64_t kRows = 1'000'000;
constexpr const char* kTable = "tw_bench.rows_1m";
constexpr const char* kSelect = "SELECT i, f, t, n, ts FROM tw_bench.rows_1m";

using tw::postgres::PostgresDriver;

struct Fixture {
  std::unique_ptr<PostgresDriver> driver;
  std::string problem;
  std::string psql_command;
};

Fixture make_fixture() {
  Fixture f;
  const auto& env = tw::testing::TestEnv::get();
  f.problem = env.missing(
      {"PG_HOST", "PG_PLAIN_PORT", "PG_DATABASE", "PG_ADMIN_USER", "PG_ADMIN_PASSWORD"});
  if (!f.problem.empty()) return f;
  auto rt = tw::net::shared_runtime();
  if (!rt) {
    f.problem = rt.error().to_string();
    return f;
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(env["PG_PLAIN_PORT"]));
  auto d = tw::net::block_on(**rt, PostgresDriver::connect_tcp_with_tls({
                                       .host = env["PG_HOST"],
                                       .port = port,
                                       .user = env["PG_ADMIN_USER"],
                                       .password = tw::SecretBuffer(env["PG_ADMIN_PASSWORD"]),
                                       .database = env["PG_DATABASE"],
                                       .tls_mode = tw::TlsMode::Disable,
                                   }));
  if (!d) {
    f.problem = d.error().to_string();
    return f;
  }
  f.driver = std::make_unique<PostgresDriver>(std::move(*d));

  // The table is built once per cluster and kept.
  auto count = tw::net::block_on(
      *f.driver, f.driver->execute_query(std::string("SELECT count(*) FROM ") + kTable));
  const bool ready = count && count->cell(0, 0) && count->cell(0, 0)->as_int64() == 1'000'000;
  if (!ready) {
    for (const std::string sql : {
             "CREATE SCHEMA IF NOT EXISTS tw_bench",
             "DROP TABLE IF EXISTS tw_bench.rows_1m",
             "CREATE TABLE tw_bench.rows_1m (i int8, f float8, t text, n numeric, ts timestamptz)",
             "INSERT INTO tw_bench.rows_1m SELECT g, g * 1.37, md5(g::text), "
             "round(g / 7.0, 4), '2020-01-01 00:00:00+00'::timestamptz + g * interval '1.5 s' "
             "FROM generate_series(1, 1000000) g",
             "VACUUM ANALYZE tw_bench.rows_1m",
         }) {
      auto r = tw::net::block_on(*f.driver, f.driver->execute_query(sql));
      if (!r) {
        f.problem = sql + ": " + r.error().to_string();
        return f;
      }
    }
  }
  // psql reads the password from the environment of this process.
  setenv("PGPASSWORD", env["PG_ADMIN_PASSWORD"].c_str(), 1);
  f.psql_command = "psql -X -q -h " + env["PG_HOST"] + " -p " + env["PG_PLAIN_PORT"] + " -U " +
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

void BM_PgExecuteQuery1M(benchmark::State& state) {
  if (!usable(state)) return;
  for (auto _ : state) {
    auto rs = tw::net::block_on(*fixture().driver, fixture().driver->execute_query(kSelect));
    if (!rs || rs->row_count != kRows) {
      state.SkipWithError(rs ? "wrong row count" : rs.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(rs->row_count);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

void BM_PsqlCsvToDevNull1M(benchmark::State& state) {
  if (!usable(state)) return;
  const std::string cmd = fixture().psql_command + kSelect + "\" > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("psql failed");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

// psql's own start-up and connection, which the run above includes.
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

void BM_PgFirstRowsCap1000(benchmark::State& state) {
  if (!usable(state)) return;
  for (auto _ : state) {
    auto rs = tw::net::block_on(*fixture().driver, fixture().driver->execute_query(kSelect, 1000));
    if (!rs || rs->row_count != 1000 || !rs->truncated) {
      state.SkipWithError(rs ? "wrong row count" : rs.error().to_string().c_str());
      return;
    }
  }
}

BENCHMARK(BM_PgExecuteQuery1M)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_PsqlCsvToDevNull1M)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_PsqlStartAndConnect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PgFirstRowsCap1000)->Unit(benchmark::kMillisecond)->UseRealTime();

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
