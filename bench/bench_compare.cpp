// Schema comparison of two schemas of 2,000 tables (30 columns, 5 indexes and 3 foreign keys
// each) that differ in 10 % of the columns; and of 4,000 such tables, to see that the time grows
// linearly. Targets: the plan of 2,000 tables in under 100 ms; 4,000 tables in at most 2.2 times
// the time of 2,000. After the Google Benchmark runs, the minimum of several alternated runs of
// each size is printed beside its target.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tw/compare/diff.hpp"

namespace {

using tw::sql::SqlDialect;

std::string table_name(int i) {
  return "table_" + std::to_string(i);
}

// `changed`: every tenth column of every table differs, by type, default or nullability in
// turn, so that a tenth of all columns differ.
std::vector<tw::TableInfo> make_schema(int tables, bool changed) {
  std::vector<tw::TableInfo> out;
  out.reserve(static_cast<std::size_t>(tables));
  for (int t = 0; t < tables; ++t) {
    tw::TableInfo table;
    table.schema = "app";
    table.name = table_name(t);
    for (int c = 0; c < 30; ++c) {
      tw::ColumnInfo col;
      col.name = c == 0 ? "id" : "column_" + std::to_string(c);
      col.data_type = c % 3 == 0 ? "integer" : c % 3 == 1 ? "text" : "numeric(12,2)";
      col.nullable = c != 0;
      col.is_primary_key = c == 0;
      if (c % 4 == 1) col.default_expr = "'value'";
      if (changed && c % 10 == 5) {
        switch ((t + c / 10) % 3) {
          case 0:
            col.data_type = "bigint";
            break;
          case 1:
            col.default_expr = "42";
            break;
          default:
            col.nullable = !col.nullable;
            break;
        }
      }
      table.columns.push_back(std::move(col));
    }
    for (int i = 0; i < 5; ++i) {
      tw::IndexInfo index;
      index.name = table.name + "_idx_" + std::to_string(i);
      index.columns = {"column_" + std::to_string(i + 1), "column_" + std::to_string(i + 10)};
      index.is_unique = i == 0;
      index.is_primary = false;
      index.index_type = "btree";
      table.indexes.push_back(std::move(index));
    }
    for (int f = 1; f <= 3; ++f) {
      tw::ForeignKeyInfo fk;
      fk.name = table.name + "_fk_" + std::to_string(f);
      fk.column = "column_" + std::to_string(f + 20);
      fk.ref_table = table_name((t + tables - f) % tables);
      fk.ref_column = "id";
      fk.on_delete = "CASCADE";
      table.foreign_keys.push_back(std::move(fk));
    }
    out.push_back(std::move(table));
  }
  return out;
}

struct Pair {
  std::vector<tw::TableInfo> source;
  std::vector<tw::TableInfo> target;
};

const Pair& pair_of(int tables) {
  static const Pair p2000{make_schema(2000, true), make_schema(2000, false)};
  static const Pair p4000{make_schema(4000, true), make_schema(4000, false)};
  return tables == 2000 ? p2000 : p4000;
}

void BM_DiffSchemas(benchmark::State& state) {
  const Pair& p = pair_of(static_cast<int>(state.range(0)));
  std::size_t statements = 0;
  for (auto _ : state) {
    auto plan = tw::compare::diff_schemas(p.source, p.target, SqlDialect::Postgres);
    statements = plan.migration_sql.size();
    benchmark::DoNotOptimize(plan);
  }
  state.counters["statements"] = static_cast<double>(statements);
}

void BM_DiffSchemasJson(benchmark::State& state) {
  const Pair& p = pair_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto json = tw::compare::diff_schemas_json(p.source, p.target, SqlDialect::Postgres);
    benchmark::DoNotOptimize(json);
  }
}

BENCHMARK(BM_DiffSchemas)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffSchemasJson)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

// Milliseconds of one plan, its release not counted.
double time_plan(const Pair& p) {
  const auto start = std::chrono::steady_clock::now();
  auto plan = tw::compare::diff_schemas(p.source, p.target, SqlDialect::Postgres);
  const auto end = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(plan);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

void print_targets() {
  constexpr int kRuns = 15;
  double best2000 = 1e300;
  double best4000 = 1e300;
  for (int i = 0; i < kRuns; ++i) {  // alternated, so both sizes see the same machine state
    best2000 = std::min(best2000, time_plan(pair_of(2000)));
    best4000 = std::min(best4000, time_plan(pair_of(4000)));
  }
  std::printf("diff_schemas, 2,000 tables: %.1f ms, minimum of %d (target: under 100 ms)\n",
              best2000, kRuns);
  std::printf(
      "diff_schemas, 4,000 tables: %.1f ms, minimum of %d; %.2fx the 2,000-table time "
      "(target: at most 2.2x)\n",
      best4000, kRuns, best4000 / best2000);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_targets();
  return 0;
}
