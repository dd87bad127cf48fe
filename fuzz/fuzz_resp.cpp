// Feeds arbitrary bytes to the RESP decoder in random chunks. The outcome (value or error, and
// where the reader stopped) must not depend on the chunking.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "tw/redis/resp.hpp"

namespace {

struct Outcome {
  tw::Result<tw::redis::RespValue> value;
  std::size_t position;
};

Outcome decode(std::string_view wire, std::vector<std::size_t> chunks,
               const tw::redis::RespBudget& start) {
  tw::redis::MemoryRespReader reader(wire, std::move(chunks));
  tw::redis::RespBudget budget = start;
  auto value = tw::redis::read_resp_value(reader, budget);
  return {std::move(value), reader.position()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t seed = 0;
  std::memcpy(&seed, data, 4);
  const std::string_view wire(reinterpret_cast<const char*>(data) + 4, size - 4);

  // Low bits of the seed pick a tight budget now and then, so the limits are reached.
  tw::redis::RespBudget budget;
  if ((seed & 3) == 0) {
    budget.remaining_elements = (seed >> 2) % 64;
    budget.remaining_bytes = (seed >> 8) % 512;
  }

  std::vector<std::size_t> chunks;
  std::uint32_t x = seed | 1;
  for (int i = 0; i < 16; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    chunks.push_back(1 + (x % ((x & 0x100) ? 4 : 97)));
  }

  Outcome whole = decode(wire, {}, budget);
  Outcome chunked = decode(wire, chunks, budget);

  if (whole.value.has_value() != chunked.value.has_value()) std::abort();
  if (whole.value.has_value()) {
    if (!(*whole.value == *chunked.value)) std::abort();
    if (whole.position != chunked.position) std::abort();
  } else if (whole.value.error() != chunked.value.error()) {
    std::abort();
  }
  return 0;
}
