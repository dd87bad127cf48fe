// Export throughput over a 1,000,000-row, five-column result: into a new in-memory buffer per
// run on fresh memory (as the library's export call does), and into a sink that only counts the
// bytes (as the program's standard output on /dev/null). BM_MarkdownOverCsv runs the two formats
// in turn into the counting sink and reports the minimum of each and their ratio; target: at
// most 1.15.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.hpp"
#include "tw/exporter/export.hpp"

namespace {

using tw::CellValue;
using tw::ColumnarResultSet;
using tw::ColumnMeta;
using tw::ColumnType;
using tw::exporter::ExportFormat;

// Built once, on the first call, and shared by every benchmark here. Callers fetch it before their
// timed loop, because the call that builds the million rows would otherwise carry that cost in its
// figure.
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
      // Values vary by row but are the same in every run. The price cycles every 100,000 rows from
      // 0.25 to 1000.24, so row 150 gets 1.75. The seconds are 10 + i % 50, which stays within 10
      // to 59 and so always has two digits.
      r.push_row({CellValue::int64(i * 7919), CellValue::text("customer " + std::to_string(i)),
                  CellValue::float64(static_cast<double>(i % 100000) / 100.0 + 0.25),
                  CellValue::boolean(i % 3 == 0),
                  CellValue::timestamp("2024-05-17 12:34:" + std::to_string(10 + i % 50))});
    }
    return r;
  }();
  return rs;
}

// Takes every byte and keeps none.
class CountingSink final : public tw::exporter::ByteSink {
 public:
  // Reports success for every chunk, so a failed export into this sink comes from the exporter.
  tw::Result<void> write(std::string_view bytes) override {
    bytes_ += bytes.size();
    benchmark::DoNotOptimize(bytes.data());
    return {};
  }
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::uint64_t bytes_ = 0;
};

// Uses a new sink per call, so no count carries over. The result is false if the export failed,
// which the caller has to check.
bool export_counted(ExportFormat format) {
  CountingSink sink;
  auto r = tw::exporter::export_result_set(sample(), format, "bench", tw::sql::SqlDialect::Postgres,
                                           sink);
  benchmark::DoNotOptimize(sink.bytes());
  return r.has_value();
}

void export_format(benchmark::State& state, ExportFormat format) {
  const auto& rs = sample();
  for (auto _ : state) {
    // The previous iteration's output string is destroyed by now, so its pages can be handed back
    // here, outside the timing.
    state.PauseTiming();
    tw::bench::release_freed_memory();
    state.ResumeTiming();
    // Declared inside the timed part and without a reserve, so the buffer's growth and its release
    // at the end of the body both count.
    std::string out;
    tw::exporter::StringSink sink(out);
    auto r =
        tw::exporter::export_result_set(rs, format, "bench", tw::sql::SqlDialect::Postgres, sink);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(out.data());
    // The setter replaces the total, so the earlier sum is read back and this run's size added.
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
void BM_ExportMarkdown(benchmark::State& s) {
  export_format(s, ExportFormat::Markdown);
}
void BM_ExportHtml(benchmark::State& s) {
  export_format(s, ExportFormat::Html);
}

void BM_MarkdownOverCsv(benchmark::State& state) {
  // Builds the table before the loop, or the first Markdown run would pay for it and skew the
  // ratio.
  sample();
  tw::bench::RatioReport report("markdown", "csv");
  for (auto _ : state) {
    // Cleared by a failure of either export; the pair is then dropped before it reaches the
    // report.
    bool ok = true;
    const double markdown_ms =
        tw::bench::timed_run_ms(state, true, [&] { ok &= export_counted(ExportFormat::Markdown); });
    const double csv_ms =
        tw::bench::timed_run_ms(state, true, [&] { ok &= export_counted(ExportFormat::Csv); });
    if (!ok) {
      state.SkipWithError("export failed");
      break;
    }
    report.add(markdown_ms, csv_ms);
  }
  report.finish(state, "ratio <= 1.15");
}

BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportJsonl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportMarkdown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportHtml)->Unit(benchmark::kMillisecond);
// Each iteration is one Markdown and CSV pair, so seven iterations give seven timings of each
// format to take the minimum from.
BENCHMARK(BM_MarkdownOverCsv)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
