// RESP decoding throughput: one reply holding an array of 999,999 short bulk strings (the array
// frame itself takes the millionth element of a reply's budget), read whole and through
// 8192-byte reads as the driver's socket buffer delivers it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "tw/redis/resp.hpp"

namespace {

const std::string& array_reply() {
  static const std::string wire = [] {
    std::string s = "*999999\r\n";
    char item[32];
    for (int i = 0; i < 999999; ++i) {
      int n = std::snprintf(item, sizeof item, "$10\r\nkey:%06d\r\n", i);
      s.append(item, static_cast<std::size_t>(n));
    }
    return s;
  }();
  return wire;
}

void decode(benchmark::State& state, std::vector<std::size_t> chunks) {
  const std::string& wire = array_reply();
  for (auto _ : state) {
    tw::redis::MemoryRespReader reader(wire, chunks);
    tw::redis::RespBudget budget;
    auto value = tw::redis::read_resp_value(reader, budget);
    if (!value) {
      state.SkipWithError(value.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(value);
    state.PauseTiming();
    value = tw::redis::RespValue{};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}

void BM_RespArrayOfShortBulks(benchmark::State& state) {
  decode(state, {});
}
void BM_RespArrayOfShortBulksBy8K(benchmark::State& state) {
  decode(state, {8192});
}

BENCHMARK(BM_RespArrayOfShortBulks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RespArrayOfShortBulksBy8K)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
