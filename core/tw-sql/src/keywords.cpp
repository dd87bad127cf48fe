/*
 * Tells whether a word is a SQL keyword, a built-in function name or both, from one hash table
 * filled at compile time. Each word is stored with a class bit, and both public predicates read
 * the same table and test their own bit. The lexer's entry takes raw bytes instead: it packs them
 * into 64-bit words, turns those upper case eight bytes at a time and looks up the packed form, so
 * no string is built.
 */
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "lexer_internal.hpp"
#include "tw/sql/lexer.hpp"
#include "word_table.hpp"

namespace tw::sql {
namespace {

using namespace std::string_view_literals;
using detail::PackedWord;

// clang-format off
constexpr std::array kKeywordWords{
    "ADD"sv,        "ALL"sv,        "ALTER"sv,       "ANALYZE"sv,      "AND"sv,
    "AS"sv,         "ASC"sv,        "ATTACH"sv,      "BEGIN"sv,        "BETWEEN"sv,
    "BY"sv,         "CALL"sv,       "CASE"sv,        "CAST"sv,         "CHECK"sv,
    "CLUSTER"sv,    "COALESCE"sv,   "COLUMN"sv,      "COMMIT"sv,       "CONFLICT"sv,
    "CONSTRAINT"sv, "COPY"sv,       "CREATE"sv,      "CROSS"sv,        "CURRENT_DATE"sv,
    "CURRENT_TIMESTAMP"sv,          "DATABASE"sv,    "DEFAULT"sv,      "DELETE"sv,
    "DESC"sv,       "DESCRIBE"sv,   "DETACH"sv,      "DISCARD"sv,      "DISTINCT"sv,
    "DO"sv,         "DROP"sv,       "ELSE"sv,        "END"sv,          "EXCEPT"sv,
    "EXISTS"sv,     "EXPLAIN"sv,    "FALSE"sv,       "FETCH"sv,        "FILTER"sv,
    "FOR"sv,        "FOREIGN"sv,    "FROM"sv,        "FULL"sv,         "FUNCTION"sv,
    "GRANT"sv,      "GROUP"sv,      "HAVING"sv,      "IF"sv,           "ILIKE"sv,
    "IN"sv,         "INDEX"sv,      "INNER"sv,       "INSERT"sv,       "INTERSECT"sv,
    "INTO"sv,       "IS"sv,         "JOIN"sv,        "KEY"sv,          "LEFT"sv,
    "LIKE"sv,       "LIMIT"sv,      "MERGE"sv,       "NOT"sv,          "NULL"sv,
    "OFFSET"sv,     "ON"sv,         "OR"sv,          "ORDER"sv,        "OUTER"sv,
    "OVER"sv,       "PARTITION"sv,  "PRAGMA"sv,      "PRIMARY"sv,      "PROGRAM"sv,
    "RECURSIVE"sv,  "REFERENCES"sv, "REINDEX"sv,     "RENAME"sv,       "REPLACE"sv,
    "RETURNING"sv,  "REVOKE"sv,     "RIGHT"sv,       "ROLLBACK"sv,     "SCHEMA"sv,
    "SELECT"sv,     "SET"sv,        "SHOW"sv,        "TABLE"sv,        "TEMP"sv,
    "TEMPORARY"sv,  "THEN"sv,       "TRANSACTION"sv, "TRUE"sv,         "TRUNCATE"sv,
    "UNION"sv,      "UNIQUE"sv,     "UPDATE"sv,      "USING"sv,        "VACUUM"sv,
    "VALUES"sv,     "VIEW"sv,       "WHEN"sv,        "WHERE"sv,        "WINDOW"sv,
    "WITH"sv,
};
static_assert(kKeywordWords.size() == 110);

constexpr std::array kFunctionWords{
    "AVG"sv,        "COALESCE"sv,   "CONCAT"sv,     "COUNT"sv,     "DATE_TRUNC"sv,
    "DENSE_RANK"sv, "EXTRACT"sv,    "JSONB_BUILD_OBJECT"sv,        "JSON_AGG"sv,
    "LOWER"sv,      "MAX"sv,        "MIN"sv,        "NOW"sv,       "NULLIF"sv,
    "RANK"sv,       "ROW_NUMBER"sv, "SUBSTRING"sv,  "SUM"sv,       "TRIM"sv,
    "UPPER"sv,      "UUIDV7"sv,
};
static_assert(kFunctionWords.size() == 21);
// clang-format on

// About four slots a word: misses, most words of a text, end at the first empty slot.
constexpr auto kTable = [] {
  detail::WordTable<512> table;
  for (std::string_view w : kKeywordWords) table.add(w, detail::kWordKeyword);
  for (std::string_view w : kFunctionWords) table.add(w, detail::kWordFunction);
  return table;
}();
// A new word that lengthens a probe chain past four slots stops the build here instead of slowing
// the lookups.
static_assert(kTable.longest_probe() <= 4, "the word hash clusters");

// Longer words are turned away before packing, so a longer entry in either list needs this limit
// raised to be found by ascii_word_classes.
constexpr std::size_t kLongestWord = 18;  // JSONB_BUILD_OBJECT

// ASCII lower-case letters of eight bytes below 0x80 turned upper case, all at once.
constexpr std::uint64_t upper_ascii8(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  // Adding 0x1F sets a byte's top bit from 0x61 up, and adding 0x05 sets it from 0x7B up. Bytes
  // below 0x80 reach at most 0x9E, so no carry spills into the next byte.
  const std::uint64_t from_a = (w + 0x1F * kOnes) & (0x80 * kOnes);  // byte >= 'a'
  const std::uint64_t past_z = (w + 0x05 * kOnes) & (0x80 * kOnes);  // byte >= '{'
  // The 0x80 left in each lower-case byte becomes 0x20 after the shift, the distance between the
  // cases: 0x61 - 0x20 = 0x41.
  return w - ((from_a & ~past_z) >> 2);
}
static_assert(upper_ascii8(PackedWord::of("select_z").w[0]) == PackedWord::of("SELECT_Z").w[0]);
// The characters just outside both letter ranges must come through unchanged.
static_assert(upper_ascii8(PackedWord::of("@[`{AZaz").w[0]) == PackedWord::of("@[`{AZAZ").w[0]);

// The unaligned load below reads the packed form in memory order.
static_assert(std::endian::native == std::endian::little);

}  // namespace

bool is_keyword(std::string_view word) noexcept {
  return (kTable.find(word) & detail::kWordKeyword) != 0;
}

bool is_builtin_function(std::string_view word) noexcept {
  return (kTable.find(word) & detail::kWordFunction) != 0;
}

namespace detail {

std::uint8_t ascii_word_classes(const unsigned char* p, std::size_t len,
                                std::size_t readable) noexcept {
  // The shortest words in the lists have two bytes.
  if (len < 2 || len > kLongestWord) return 0;
  PackedWord key;
  key.len = len;
  if (readable >= kMaxPackedWord) {
    std::memcpy(key.w, p, kMaxPackedWord);
    const std::size_t full = len / 8;
    const std::size_t rest = len % 8;
    // The copy above may bring in bytes after the word, which must be cleared or the key would not
    // match. With len 10, full is 1 and rest is 2: w[1] keeps its low 16 bits and w[2] becomes
    // zero.
    if (rest != 0) key.w[full] &= (std::uint64_t{1} << (8 * rest)) - 1;
    for (std::size_t i = full + (rest != 0 ? 1 : 0); i < 3; ++i) key.w[i] = 0;
  } else {
    // Near the end of the text a full-size copy would read past it, so the bytes are placed one by
    // one, giving the same layout as the load above.
    for (std::size_t i = 0; i < len; ++i) {
      key.w[i / 8] |= static_cast<std::uint64_t>(p[i]) << (8 * (i % 8));
    }
  }
  for (std::uint64_t& w : key.w) w = upper_ascii8(w);
  return kTable.find(key);
}

}  // namespace detail

}  // namespace tw::sql
