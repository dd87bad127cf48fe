// Cell output and result-set throughput: JSON and display text of 1,000,000 cells, appending and
// reading 1,000,000 rows, and the JSON of 1,000,000 small objects. Appends start on fresh memory;
// the small objects are written once into a buffer the writer has already grown (the writer's
// own cost; target under 100 ms) and once into a new buffer on fresh memory.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.hpp"
#include "tw/core/cell.hpp"
#include "tw/core/json.hpp"
#include "tw/core/result_set.hpp"

namespace {

constexpr std::size_t kCells = 1'000'000;

// A realistic mix: mostly numbers and short texts, some nulls, booleans and small blobs.
std::vector<tw::CellValue> make_cells() {
  std::vector<tw::CellValue> cells;
  cells.reserve(kCells);
  for (std::size_t i = 0; i < kCells; ++i) {
    switch (i % 8) {
      case 0:
        cells.push_back(tw::CellValue::int64(static_cast<std::int64_t>(i * 7919)));
        break;
      case 1:
        cells.push_back(tw::CellValue::float64(static_cast<double>(i) / 7.0));
        break;
      case 2:
        cells.push_back(tw::CellValue::text("customer " + std::to_string(i)));
        break;
      case 3:
        cells.push_back(tw::CellValue::null());
        break;
      case 4:
        cells.push_back(tw::CellValue::boolean(i % 3 == 0));
        break;
      case 5:
        cells.push_back(tw::CellValue::timestamp("2024-05-06 07:08:09"));
        break;
      case 6:
        cells.push_back(tw::CellValue::decimal("12345.67"));
        break;
      default:
        cells.push_back(tw::CellValue::binary({1, 2, 3, 4, 5, 6}));
        break;
    }
  }
  return cells;
}

const std::vector<tw::CellValue>& cells() {
  static const std::vector<tw::CellValue> c = make_cells();
  return c;
}

void BM_CellJson_1M(benchmark::State& state) {
  const auto& cs = cells();
  std::string out;
  for (auto _ : state) {
    out.clear();
    tw::json::JsonWriter w(out);
    w.begin_array();
    for (const auto& c : cs) c.write_json(w);
    w.end_array();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kCells);
  state.SetBytesProcessed(state.iterations() * out.size());
}
BENCHMARK(BM_CellJson_1M)->Unit(benchmark::kMillisecond);

void BM_CellDisplay_1M(benchmark::State& state) {
  const auto& cs = cells();
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (const auto& c : cs) {
      c.append_display_text(out);
      out.push_back('\n');
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(BM_CellDisplay_1M)->Unit(benchmark::kMillisecond);

// One small record per row, as a viewport or an export writes them.
void write_small_objects(std::string& out) {
  out.clear();
  tw::json::JsonWriter w(out);
  w.begin_array();
  for (std::size_t i = 0; i < kCells; ++i) {
    w.begin_object();
    w.member_u64("id", i);
    w.member("name", "row");
    w.member("null", false);
    w.key("score");
    w.float64(static_cast<double>(i) * 0.25);
    w.end_object();
  }
  w.end_array();
  benchmark::DoNotOptimize(out.data());
}

void BM_SmallObjectsJson_1M(benchmark::State& state) {
  const bool fresh = state.range(0) != 0;
  std::string out;
  if (!fresh) write_small_objects(out);  // grown and faulted in before timing
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      std::string().swap(out);
      tw::bench::release_freed_memory();
      state.ResumeTiming();
    }
    write_small_objects(out);
  }
  state.SetItemsProcessed(state.iterations() * kCells);
  if (!fresh) state.SetLabel("target < 100 ms");
}
BENCHMARK(BM_SmallObjectsJson_1M)
    ->ArgName("fresh")
    ->Arg(0)
    ->Arg(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", tw::bench::minimum)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

std::vector<tw::ColumnMeta> bench_columns() {
  return {{"id", "INTEGER", tw::ColumnType::Int64, true, {}},
          {"price", "REAL", tw::ColumnType::Float64, false, {}},
          {"active", "BOOLEAN", tw::ColumnType::Bool, false, {}},
          {"name", "TEXT", tw::ColumnType::Text, false, {}}};
}

// 1,000,000 rows of four columns appended cell by cell.
void BM_ResultSetAppend_1M(benchmark::State& state) {
  const std::string name = "a name";
  for (auto _ : state) {
    state.PauseTiming();
    tw::bench::release_freed_memory();
    state.ResumeTiming();
    tw::ColumnarResultSet rs(bench_columns());
    for (std::size_t i = 0; i < kCells; ++i) {
      rs.push_cell(tw::CellValue::int64(static_cast<std::int64_t>(i)));
      rs.push_cell(tw::CellValue::float64(static_cast<double>(i) * 0.5));
      rs.push_cell(tw::CellValue::boolean(i & 1));
      rs.push_cell(tw::CellValue::text(name));
      rs.end_row();
    }
    benchmark::DoNotOptimize(rs.row_count);
  }
  state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(BM_ResultSetAppend_1M)->Unit(benchmark::kMillisecond);

// Reading every cell of 1,000,000 rows through borrowed views into display text.
void BM_ResultSetReadDisplay_1M(benchmark::State& state) {
  tw::ColumnarResultSet rs(bench_columns());
  for (std::size_t i = 0; i < kCells; ++i) {
    rs.push_row({tw::CellValue::int64(static_cast<std::int64_t>(i)),
                 tw::CellValue::float64(static_cast<double>(i) * 0.5),
                 tw::CellValue::boolean(i & 1), tw::CellValue::text("a name")});
  }
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (std::uint64_t r = 0; r < rs.row_count; ++r) {
      for (std::uint64_t c = 0; c < 4; ++c) rs.cell_view(r, c).append_display_text(out);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kCells * 4);
}
BENCHMARK(BM_ResultSetReadDisplay_1M)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
