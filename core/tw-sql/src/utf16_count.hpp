#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tw::sql::detail {

// UTF-16 units of a byte range by the byte rule of utf16_units(), eight bytes at a time: an
// ASCII run adds its length, and only words with high bits need the bit counts.
inline std::uint64_t count_utf16(const unsigned char* p, std::size_t len) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::uint64_t units = len;
  std::size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if ((w & kHigh) == 0) continue;
    std::uint64_t continuation = w & kHigh & ~(w << 1);
    std::uint64_t four_byte_lead = w & (w << 1) & (w << 2) & (w << 3) & kHigh;
    units -= static_cast<std::uint64_t>(std::popcount(continuation));
    units += static_cast<std::uint64_t>(std::popcount(four_byte_lead));
  }
  for (; i < len; ++i) {
    unsigned char c = p[i];
    if (c >= 0x80) {
      if (c < 0xC0) --units;
      else if (c >= 0xF0) ++units;
    }
  }
  return units;
}

}  // namespace tw::sql::detail
