// Export throughput over a 1,000,000-row, five-column result into an in-memory buffer.
#include <benchmark/benchmark.h>

#include <string>

#include "tw/exporter/export.hpp"

namespace {

using tw::CellValue;
using tw::ColumnarResultSet;
using tw::ColumnMeta;
using tw::ColumnType;
using tw::exporter::ExportFormat;

const ColumnarResultSet& sample() {
  static const ColumnarResultSet rs = [] {
    auto col = [](const char* name, ColumnType t) {
      ColumnMeta m;
      m.name = name;
      m.col_type = t;
      return m;
    };
    ColumnarResultSet r({col("id", ColumnType::Int64), col("name", ColumnType::Text),
                         col("price", ColumnType::Float64), col("active", ColumnType::Bool),
                         col("created_at", ColumnType::Timestamp)});
    for (std::int64_t i = 0; i < 1'000'000; ++i) {
      r.push_row({CellValue::int64(i * 7919), CellValue::text("customer " + std::to_string(i)),
                  CellValue::float64(static_cast<double>(i % 100000) / 100.0 + 0.25),
                  CellValue::boolean(i % 3 == 0),
                  CellValue::timestamp("2024-05-17 12:34:" + std::to_string(10 + i % 50))});
    }
    return r;
  }();
  return rs;
}

void export_format(benchmark::State& state, ExportFormat format) {
  const auto& rs = sample();
  std::string out;
  for (auto _ : state) {
    out.clear();
    tw::exporter::StringSink sink(out);
    auto r =
        tw::exporter::export_result_set(rs, format, "bench", tw::sql::SqlDialect::Postgres, sink);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(out.data());
    state.SetBytesProcessed(state.bytes_processed() + static_cast<std::int64_t>(out.size()));
  }
}

void BM_ExportCsv(benchmark::State& s) {
  export_format(s, ExportFormat::Csv);
}
void BM_ExportJson(benchmark::State& s) {
  export_format(s, ExportFormat::Json);
}
void BM_ExportJsonl(benchmark::State& s) {
  export_format(s, ExportFormat::Jsonl);
}
void BM_ExportSql(benchmark::State& s) {
  export_format(s, ExportFormat::Sql);
}

BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportJsonl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportSql)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
