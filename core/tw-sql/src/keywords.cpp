#include <algorithm>
#include <array>
#include <string_view>

#include "tw/sql/lexer.hpp"

namespace tw::sql {
namespace {

using namespace std::string_view_literals;

// Ascending byte order; std::string_view's ordering puts a prefix before its extensions.
constexpr std::array kKeywords{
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
static_assert(kKeywords.size() == 110);

constexpr std::array kFunctions{
    "AVG"sv,      "COALESCE"sv,   "CONCAT"sv,     "COUNT"sv,     "DATE_TRUNC"sv,
    "DENSE_RANK"sv, "EXTRACT"sv,  "JSONB_BUILD_OBJECT"sv,         "JSON_AGG"sv,
    "LOWER"sv,    "MAX"sv,        "MIN"sv,        "NOW"sv,       "NULLIF"sv,
    "RANK"sv,     "ROW_NUMBER"sv, "SUBSTRING"sv,  "SUM"sv,       "TRIM"sv,
    "UPPER"sv,    "UUIDV7"sv,
};
static_assert(kFunctions.size() == 21);

template <std::size_t N>
constexpr bool sorted(const std::array<std::string_view, N>& words) {
  for (std::size_t i = 1; i < N; ++i) {
    if (!(words[i - 1] < words[i])) return false;
  }
  return true;
}
static_assert(sorted(kKeywords));
static_assert(sorted(kFunctions));

}  // namespace

bool is_keyword(std::string_view word) noexcept {
  return std::binary_search(kKeywords.begin(), kKeywords.end(), word);
}

bool is_builtin_function(std::string_view word) noexcept {
  return std::binary_search(kFunctions.begin(), kFunctions.end(), word);
}

}  // namespace tw::sql
