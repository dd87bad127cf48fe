#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "lexer_internal.hpp"
#include "tw/sql/lexer.hpp"

namespace tw::sql {
namespace {

using namespace std::string_view_literals;

constexpr std::array kKeywordWords{
    "ADD"sv,          "ALL"sv,
    "ALTER"sv,        "ANALYZE"sv,
    "AND"sv,          "AS"sv,
    "ASC"sv,          "ATTACH"sv,
    "BEGIN"sv,        "BETWEEN"sv,
    "BY"sv,           "CALL"sv,
    "CASE"sv,         "CAST"sv,
    "CHECK"sv,        "CLUSTER"sv,
    "COALESCE"sv,     "COLUMN"sv,
    "COMMIT"sv,       "CONFLICT"sv,
    "CONSTRAINT"sv,   "COPY"sv,
    "CREATE"sv,       "CROSS"sv,
    "CURRENT_DATE"sv, "CURRENT_TIMESTAMP"sv,
    "DATABASE"sv,     "DEFAULT"sv,
    "DELETE"sv,       "DESC"sv,
    "DESCRIBE"sv,     "DETACH"sv,
    "DISCARD"sv,      "DISTINCT"sv,
    "DO"sv,           "DROP"sv,
    "ELSE"sv,         "END"sv,
    "EXCEPT"sv,       "EXISTS"sv,
    "EXPLAIN"sv,      "FALSE"sv,
    "FETCH"sv,        "FILTER"sv,
    "FOR"sv,          "FOREIGN"sv,
    "FROM"sv,         "FULL"sv,
    "FUNCTION"sv,     "GRANT"sv,
    "GROUP"sv,        "HAVING"sv,
    "IF"sv,           "ILIKE"sv,
    "IN"sv,           "INDEX"sv,
    "INNER"sv,        "INSERT"sv,
    "INTERSECT"sv,    "INTO"sv,
    "IS"sv,           "JOIN"sv,
    "KEY"sv,          "LEFT"sv,
    "LIKE"sv,         "LIMIT"sv,
    "MERGE"sv,        "NOT"sv,
    "NULL"sv,         "OFFSET"sv,
    "ON"sv,           "OR"sv,
    "ORDER"sv,        "OUTER"sv,
    "OVER"sv,         "PARTITION"sv,
    "PRAGMA"sv,       "PRIMARY"sv,
    "PROGRAM"sv,      "RECURSIVE"sv,
    "REFERENCES"sv,   "REINDEX"sv,
    "RENAME"sv,       "REPLACE"sv,
    "RETURNING"sv,    "REVOKE"sv,
    "RIGHT"sv,        "ROLLBACK"sv,
    "SCHEMA"sv,       "SELECT"sv,
    "SET"sv,          "SHOW"sv,
    "TABLE"sv,        "TEMP"sv,
    "TEMPORARY"sv,    "THEN"sv,
    "TRANSACTION"sv,  "TRUE"sv,
    "TRUNCATE"sv,     "UNION"sv,
    "UNIQUE"sv,       "UPDATE"sv,
    "USING"sv,        "VACUUM"sv,
    "VALUES"sv,       "VIEW"sv,
    "WHEN"sv,         "WHERE"sv,
    "WINDOW"sv,       "WITH"sv,
};
static_assert(kKeywordWords.size() == 110);

constexpr std::array kFunctionWords{
    "AVG"sv,        "COALESCE"sv,   "CONCAT"sv,  "COUNT"sv,
    "DATE_TRUNC"sv, "DENSE_RANK"sv, "EXTRACT"sv, "JSONB_BUILD_OBJECT"sv,
    "JSON_AGG"sv,   "LOWER"sv,      "MAX"sv,     "MIN"sv,
    "NOW"sv,        "NULLIF"sv,     "RANK"sv,    "ROW_NUMBER"sv,
    "SUBSTRING"sv,  "SUM"sv,        "TRIM"sv,    "UPPER"sv,
    "UUIDV7"sv,
};
static_assert(kFunctionWords.size() == 21);

// The lookups run on every word of a text, so they hash instead of searching: a word of up to 24
// bytes is packed into three integers (little-endian, zero-padded) and found in an
// open-addressing table with one probe or two, compared without a call.
constexpr std::size_t kMaxPacked = 24;

struct Packed {
  std::uint64_t w[3] = {0, 0, 0};
  std::uint64_t len = 0;

  static constexpr Packed of(std::string_view s) {
    Packed p;
    p.len = s.size();
    for (std::size_t i = 0; i < s.size() && i < kMaxPacked; ++i) {
      p.w[i / 8] |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i])) << (8 * (i % 8));
    }
    return p;
  }
  friend constexpr bool operator==(const Packed&, const Packed&) = default;
};

constexpr std::size_t kSlots = 512;  // about four slots a word: misses (most words) end at once
constexpr std::size_t kMask = kSlots - 1;

constexpr std::size_t slot_of(const Packed& p) {
  std::uint64_t h =
      p.w[0] ^ ((p.w[1] << 23) | (p.w[1] >> 41)) ^ ((p.w[2] << 47) | (p.w[2] >> 17)) ^ p.len;
  h *= 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(h >> 55) & kMask;
}

struct Slot {
  Packed key;
  std::uint8_t classes = 0;  // 0: empty
};

constexpr void insert(std::array<Slot, kSlots>& table, std::string_view word, std::uint8_t cls) {
  const Packed key = Packed::of(word);
  for (std::size_t i = slot_of(key);; i = (i + 1) & kMask) {
    if (table[i].classes == 0) {
      table[i] = Slot{key, cls};
      return;
    }
    if (table[i].key == key) {
      table[i].classes |= cls;
      return;
    }
  }
}

constexpr std::array<Slot, kSlots> make_table() {
  std::array<Slot, kSlots> table{};
  for (std::string_view w : kKeywordWords) insert(table, w, detail::kWordKeyword);
  for (std::string_view w : kFunctionWords) insert(table, w, detail::kWordFunction);
  return table;
}

constexpr auto kTable = make_table();

constexpr std::size_t longest_probe() {
  std::size_t longest = 0;
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (kTable[i].classes == 0) continue;
    const std::size_t home = slot_of(kTable[i].key);
    longest = std::max(longest, ((i + kSlots - home) & kMask) + 1);
  }
  return longest;
}
static_assert(longest_probe() <= 3, "the word hash clusters; pick other rotations");

// The unaligned loads below read the packed form in memory order.
static_assert(std::endian::native == std::endian::little);

constexpr std::size_t kLongestWord = 18;  // JSONB_BUILD_OBJECT
static_assert(kLongestWord <= kMaxPacked);

std::uint8_t find(const Packed& key) noexcept {
  for (std::size_t i = slot_of(key);; i = (i + 1) & kMask) {
    const Slot& s = kTable[i];
    if (s.classes == 0) return 0;
    if (s.key.len == key.len && s.key.w[0] == key.w[0] && s.key.w[1] == key.w[1] &&
        s.key.w[2] == key.w[2]) {
      return s.classes;
    }
  }
}

std::uint8_t classes_of_exact(std::string_view word) noexcept {
  if (word.empty() || word.size() > kLongestWord) return 0;
  return find(Packed::of(word));
}

// ASCII lower-case letters of eight bytes below 0x80 turned upper case, all at once.
constexpr std::uint64_t upper_ascii8(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  const std::uint64_t from_a = (w + 0x1F * kOnes) & (0x80 * kOnes);  // byte >= 'a'
  const std::uint64_t past_z = (w + 0x05 * kOnes) & (0x80 * kOnes);  // byte >= '{'
  return w - ((from_a & ~past_z) >> 2);
}
static_assert(upper_ascii8(Packed::of("select_z").w[0]) == Packed::of("SELECT_Z").w[0]);
static_assert(upper_ascii8(Packed::of("@[`{AZaz").w[0]) == Packed::of("@[`{AZAZ").w[0]);

}  // namespace

bool is_keyword(std::string_view word) noexcept {
  return (classes_of_exact(word) & detail::kWordKeyword) != 0;
}

bool is_builtin_function(std::string_view word) noexcept {
  return (classes_of_exact(word) & detail::kWordFunction) != 0;
}

namespace detail {

std::uint8_t ascii_word_classes(const unsigned char* p, std::size_t len,
                                std::size_t readable) noexcept {
  if (len < 2 || len > kLongestWord) return 0;
  Packed key;
  key.len = len;
  if (readable >= kMaxPacked) {
    std::memcpy(key.w, p, kMaxPacked);
    const std::size_t full = len / 8;
    const std::size_t rest = len % 8;
    if (rest != 0) key.w[full] &= (std::uint64_t{1} << (8 * rest)) - 1;
    for (std::size_t i = full + (rest != 0 ? 1 : 0); i < 3; ++i) key.w[i] = 0;
  } else {
    for (std::size_t i = 0; i < len; ++i) {
      key.w[i / 8] |= static_cast<std::uint64_t>(p[i]) << (8 * (i % 8));
    }
  }
  for (std::uint64_t& w : key.w) w = upper_ascii8(w);
  return find(key);
}

}  // namespace detail

}  // namespace tw::sql
