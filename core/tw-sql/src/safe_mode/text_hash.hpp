#pragma once

// A hash of bytes that joins: the hash of a text follows from those of its pieces, however it is
// cut. Readings of a script kept as different sequences of pieces can still be found equal.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tw::sql::safe_mode {

// A polynomial hash modulo the prime 2^61 - 1.
struct TextHash {
  static constexpr std::uint64_t kMod = (std::uint64_t{1} << 61) - 1;
  static constexpr std::uint64_t kBase = 0x1F2E3D4C5B6A7ull;

  std::uint64_t hash = 0;
  std::uint64_t power = 1;  // kBase^size
  std::size_t size = 0;

  static std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t s = a + b;
    return s >= kMod ? s - kMod : s;
  }
  // a * b modulo kMod, from 32-bit halves (2^64 is 8 modulo kMod).
  static std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t a1 = a >> 32, a0 = a & 0xFFFFFFFFu;
    const std::uint64_t b1 = b >> 32, b0 = b & 0xFFFFFFFFu;
    const std::uint64_t high = a1 * b1;           // times 2^64
    const std::uint64_t mid = a1 * b0 + a0 * b1;  // times 2^32
    const std::uint64_t low = a0 * b0;
    std::uint64_t s =
        (high << 3) + (mid >> 29) + ((mid & ((1u << 29) - 1)) << 32) + (low >> 61) + (low & kMod);
    s = (s & kMod) + (s >> 61);
    return s >= kMod ? s - kMod : s;
  }

  static TextHash of(std::string_view s) {
    TextHash h;
    std::uint64_t v = 0;
    for (const char c : s) v = add(mul(v, kBase), static_cast<unsigned char>(c) + 1u);
    h.hash = v;
    h.power = power_of(s.size());
    h.size = s.size();
    return h;
  }

  static std::uint64_t power_of(std::size_t n) {
    std::uint64_t result = 1;
    std::uint64_t base = kBase;
    for (; n > 0; n >>= 1) {
      if (n & 1) result = mul(result, base);
      base = mul(base, base);
    }
    return result;
  }

  // This text followed by `next`.
  void append(const TextHash& next) {
    hash = add(mul(hash, next.power), next.hash);
    power = mul(power, next.power);
    size += next.size;
  }
};

}  // namespace tw::sql::safe_mode
