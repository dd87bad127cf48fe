#pragma once

// Completion at a cursor in SQL text: keywords, tables, columns and functions that fit there, as
// items the caller owns.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tw/core/schema.hpp"
#include "tw/sql/dialect.hpp"

namespace tw::json {
class JsonWriter;
}

namespace tw::sql {

enum class CompletionKind : std::uint8_t { Keyword, Table, Column, Function };

// "keyword", "table", "column", "function".
std::string_view to_word(CompletionKind kind) noexcept;

struct CompletionItem {
  std::string label;                  // the word to insert
  std::optional<std::string> detail;  // a short description
  CompletionKind kind = CompletionKind::Keyword;
  std::int32_t score = 0;  // higher is better

  // {"label","detail","kind","score"}; an absent detail as null.
  void write_json(json::JsonWriter& w) const;

  friend bool operator==(const CompletionItem&, const CompletionItem&) = default;
};

// Case-insensitive (ASCII) match of a typed word against a candidate: 10 for an empty typed
// word, 100 equal, 80 prefix, 50 substring, 25 subsequence, else no score.
std::optional<std::int32_t> fuzzy_score(std::string_view candidate, std::string_view typed);

// At most 25 candidates (tables, columns, keyword phrases) for the word being typed at byte
// offset `cursor`, best first. Never fails.
std::vector<CompletionItem> complete_sql(std::string_view sql, std::uint64_t cursor,
                                         const std::vector<TableInfo>& tables, SqlDialect dialect);

}  // namespace tw::sql
