// Staging, snapshot and commit plan of a ledger holding N staged edits, ten cells per row
// (100,000 edits across 10,000 rows, and twice that). Targets: each step linear (twice the
// edits take at most 2.2x the time) and the plan for 100,000 edits under 200 ms. Each size runs
// five times with the repetitions of both sizes interleaved; the figures are the minimum. Each
// staging run starts from an empty ledger; freed memory stays in the process (as in a long-lived
// host), since on a virtual machine the first touch of fresh pages costs more than the work.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tw/session/ledger.hpp"

namespace {

using tw::CellValue;
using tw::session::KeyValues;
using tw::session::PendingChangeLedger;
using tw::session::PrimaryKeyRef;

constexpr int kCellsPerRow = 10;
constexpr std::int64_t kSmall = 100000;

struct Edit {
  PrimaryKeyRef pk;
  KeyValues pk_values;
  std::string column;
  CellValue old_value;
  CellValue new_value;
};

// Edit i goes to row i / 10 and column i % 10, with a text or number value.
std::vector<Edit> make_edits(std::int64_t n) {
  std::vector<Edit> edits;
  edits.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    KeyValues key{{"id", CellValue::int64(i / kCellsPerRow)}};
    const int c = static_cast<int>(i % kCellsPerRow);
    edits.push_back(
        Edit{PrimaryKeyRef::from_pairs(key), std::move(key), "col_" + std::to_string(c),
             CellValue::text("old value"),
             c % 2 ? CellValue::int64(i) : CellValue::text("it's row " + std::to_string(i))});
  }
  return edits;
}

void stage_all(PendingChangeLedger& l, const std::vector<Edit>& edits) {
  for (const auto& e : edits) l.stage_edit(e.pk, e.pk_values, e.column, e.old_value, e.new_value);
}

const std::vector<Edit>& edits_for(std::int64_t n) {
  static std::map<std::int64_t, std::vector<Edit>> cache;
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, make_edits(n)).first;
  return it->second;
}

const PendingChangeLedger& ledger_for(std::int64_t n) {
  static std::map<std::int64_t, PendingChangeLedger> cache;
  auto it = cache.find(n);
  if (it == cache.end()) {
    PendingChangeLedger l;
    stage_all(l, edits_for(n));
    it = cache.emplace(n, std::move(l)).first;
  }
  return it->second;
}

void BM_Stage(benchmark::State& state) {
  const auto& edits = edits_for(state.range(0));
  for (auto _ : state) {
    PendingChangeLedger l;
    stage_all(l, edits);
    benchmark::DoNotOptimize(l.pending_count());
  }
}

void BM_Snapshot(benchmark::State& state) {
  const auto& l = ledger_for(state.range(0));
  for (auto _ : state) {
    auto json = l.staged_snapshot().to_json();
    benchmark::DoNotOptimize(json.data());
  }
}

void BM_CommitPlan(benchmark::State& state) {
  const auto& l = ledger_for(state.range(0));
  const tw::session::CommitTarget target{"public",
                                         "ffi-session",
                                         "appdb",
                                         "orders",
                                         tw::sql::SqlDialect::Postgres,
                                         tw::SafeModeLevel::Guarded};
  for (auto _ : state) {
    auto plan = l.build_commit_plan(target, 1700000000);
    benchmark::DoNotOptimize(plan.statements.data());
  }
}

#define SIZES ->Arg(kSmall)->Arg(2 * kSmall)->Unit(benchmark::kMillisecond)->Repetitions(5)
BENCHMARK(BM_Stage) SIZES;
BENCHMARK(BM_Snapshot) SIZES;
BENCHMARK(BM_CommitPlan) SIZES;

// Keeps the minimum over the repetitions of each benchmark, by name ("BM_Stage/100000").
class MinimumReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const std::string name = r.run_name.function_name + "/" + r.run_name.args;
      const double ms = r.GetAdjustedRealTime();
      auto [it, added] = minimum_.emplace(name, ms);
      if (!added && ms < it->second) it->second = ms;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double min_ms(const std::string& name) const {
    auto it = minimum_.find(name);
    return it == minimum_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> minimum_;
};

}  // namespace

int main(int argc, char** argv) {
  // Keep freed memory in the process, as a long-lived host does, so that every run measures the
  // ledger's work rather than the kernel handing pages back and forth.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  MinimumReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nminimum of 5 runs, %lld and %lld edits (10 per row):\n",
              static_cast<long long>(kSmall), static_cast<long long>(2 * kSmall));
  for (const char* name : {"BM_Stage", "BM_Snapshot", "BM_CommitPlan"}) {
    const double small = reporter.min_ms(std::string(name) + "/" + std::to_string(kSmall));
    const double large = reporter.min_ms(std::string(name) + "/" + std::to_string(2 * kSmall));
    if (small <= 0.0 || large <= 0.0) continue;
    std::printf("  %-14s %8.1f ms  %8.1f ms  ratio %.2f (target <= 2.2)\n", name, small, large,
                large / small);
  }
  const double plan = reporter.min_ms("BM_CommitPlan/" + std::to_string(kSmall));
  if (plan > 0.0) std::printf("  commit plan for 100,000 edits: %.1f ms (target < 200 ms)\n", plan);
  benchmark::Shutdown();
  return 0;
}
