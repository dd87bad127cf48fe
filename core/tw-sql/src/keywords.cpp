#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "tw/sql/lexer.hpp"

namespace tw::sql {
namespace {

using namespace std::string_view_literals;

// A word of up to 24 bytes packed big-endian into three integers, zero-padded: comparing the
// integers compares the bytes, and a word sorts before its extensions, as text comparison does.
// Lookups are on every word of a text, so they avoid calls to memcmp.
struct Key {
  std::uint64_t w[3] = {0, 0, 0};

  static constexpr Key of(std::string_view s) {
    Key k;
    for (std::size_t i = 0; i < s.size() && i < 24; ++i) {
      auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(s[i]));
      k.w[i / 8] |= byte << (56 - 8 * (i % 8));
    }
    return k;
  }
  friend constexpr bool operator<(const Key& a, const Key& b) {
    if (a.w[0] != b.w[0]) return a.w[0] < b.w[0];
    if (a.w[1] != b.w[1]) return a.w[1] < b.w[1];
    return a.w[2] < b.w[2];
  }
};

template <std::size_t N>
constexpr std::array<Key, N> keys_of(const std::array<std::string_view, N>& words) {
  std::array<Key, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = Key::of(words[i]);
  return out;
}

// Ascending byte order, a word before its extensions.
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

template <std::size_t N>
constexpr bool sorted(const std::array<std::string_view, N>& words) {
  for (std::size_t i = 1; i < N; ++i) {
    if (!(words[i - 1] < words[i]) || !(Key::of(words[i - 1]) < Key::of(words[i]))) return false;
  }
  return true;
}
static_assert(sorted(kKeywordWords));
static_assert(sorted(kFunctionWords));

constexpr auto kKeywords = keys_of(kKeywordWords);
constexpr auto kFunctions = keys_of(kFunctionWords);

template <std::size_t N>
bool contains(const std::array<Key, N>& keys, std::string_view word, std::size_t longest) {
  if (word.empty() || word.size() > longest) return false;
  return std::binary_search(keys.begin(), keys.end(), Key::of(word));
}

}  // namespace

bool is_keyword(std::string_view word) noexcept { return contains(kKeywords, word, 17); }

bool is_builtin_function(std::string_view word) noexcept { return contains(kFunctions, word, 18); }

}  // namespace tw::sql
