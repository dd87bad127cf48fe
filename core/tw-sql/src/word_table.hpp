#pragma once

// Fixed tables of upper-case words for lookups that run on every word of a text: a word of up
// to 24 bytes is packed into three integers (little-endian, zero-padded) and found by hashing in
// an open-addressing table, with one probe or two and no call to compare. Each word carries a
// small value, 0 meaning absent; a word listed twice gets both values or-ed together.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace tw::sql::detail {

inline constexpr std::size_t kMaxPackedWord = 24;

struct PackedWord {
  std::uint64_t w[3] = {0, 0, 0};
  std::uint64_t len = 0;

  // Longer words are not packed (len stays past kMaxPackedWord and no table holds them).
  static constexpr PackedWord of(std::string_view s) {
    PackedWord p;
    p.len = s.size();
    if (s.size() > kMaxPackedWord) return p;
    for (std::size_t i = 0; i < s.size(); ++i) {
      p.w[i / 8] |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i])) << (8 * (i % 8));
    }
    return p;
  }
  friend constexpr bool operator==(const PackedWord&, const PackedWord&) = default;
};

template <std::size_t Slots>
class WordTable {
  static_assert(Slots >= 2 && std::has_single_bit(Slots));

 public:
  constexpr WordTable() = default;
  constexpr WordTable(std::initializer_list<std::string_view> words, std::uint8_t value) {
    for (std::string_view word : words) add(word, value);
  }

  constexpr void add(std::string_view word, std::uint8_t value) {
    const PackedWord key = PackedWord::of(word);
    if (value == 0 || key.len == 0 || key.len > kMaxPackedWord) {
      throw "a listed word needs a value and at most 24 bytes";  // fails the constant evaluation
    }
    for (std::size_t i = home(key);; i = (i + 1) & kMask) {
      if (slots_[i].value == 0) {
        slots_[i] = Slot{key, value};
        return;
      }
      if (slots_[i].key == key) {
        slots_[i].value |= value;
        return;
      }
    }
  }

  std::uint8_t find(const PackedWord& key) const noexcept {
    for (std::size_t i = home(key);; i = (i + 1) & kMask) {
      const Slot& s = slots_[i];
      if (s.value == 0) return 0;
      if (s.key.len == key.len && s.key.w[0] == key.w[0] && s.key.w[1] == key.w[1] &&
          s.key.w[2] == key.w[2]) {
        return s.value;
      }
    }
  }
  std::uint8_t find(std::string_view word) const noexcept {
    return word.empty() || word.size() > kMaxPackedWord ? 0 : find(PackedWord::of(word));
  }

  // The longest run of slots a lookup walks; kept short by the table's size.
  constexpr std::size_t longest_probe() const {
    std::size_t longest = 0;
    for (std::size_t i = 0; i < Slots; ++i) {
      if (slots_[i].value != 0) {
        longest = std::max(longest, ((i + Slots - home(slots_[i].key)) & kMask) + 1);
      }
    }
    return longest;
  }

 private:
  static constexpr std::size_t kMask = Slots - 1;

  struct Slot {
    PackedWord key;
    std::uint8_t value = 0;
  };

  static constexpr std::size_t home(const PackedWord& p) {
    std::uint64_t h = p.w[0] ^ std::rotl(p.w[1], 23) ^ std::rotl(p.w[2], 47) ^ p.len;
    h = (h ^ (h >> 31)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> (64 - std::countr_zero(Slots)));  // the best-mixed bits
  }

  std::array<Slot, Slots> slots_{};
};

}  // namespace tw::sql::detail
