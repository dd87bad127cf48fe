#pragma once

// The SELECT that fetches one page of a table: every column, filtered by simple rules or by a
// raw WHERE predicate (validated first), sorted by one column, limited and offset, in one
// dialect's syntax. Names go through quote_identifier and every operand through quote_literal,
// as a text literal unless the caller typed it (in postgres an escape string E'...' when it
// holds a backslash, so that it reads the same whatever the server's
// standard_conforming_strings). Builds text only.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tw/core/cell.hpp"
#include "tw/core/error.hpp"
#include "tw/session/untyped_match.hpp"
#include "tw/sql/dialect.hpp"

namespace tw::session {

enum class FilterOp : std::uint8_t { Eq, NotEq, Gt, Gte, Lt, Lte, Contains, IsNull, IsNotNull };

// "eq", "not_eq", "gt", "gte", "lt", "lte", "contains", "is_null", "is_not_null".
std::string_view to_word(FilterOp op) noexcept;

struct FilterRule {
  std::string column;
  FilterOp op = FilterOp::Eq;
  std::string value;     // ignored by is_null and is_not_null
  bool join_or = false;  // joins this rule to the ones before it; ignored on the first rule
  // The value as its column's type reads it, set by the caller (never read from JSON): a
  // comparison (eq to lte) then writes this cell's literal in place of the quoted text, as a
  // commit writes the staged value (a SQLite boolean column holds 0 and 1, never 'false').
  std::optional<CellValue> typed_value = std::nullopt;

  friend bool operator==(const FilterRule&, const FilterRule&) = default;
};

enum class BrowseSortDirection : std::uint8_t { Asc, Desc, None };

struct TableBrowseRequest {
  std::optional<std::string> schema;     // dropped for sqlite unless qualify_sqlite_schema
  std::optional<std::string> raw_where;  // replaces the filters when not blank
  std::string table;
  std::vector<FilterRule> filters;
  std::uint64_t limit = 500;
  std::uint64_t offset = 0;
  std::string sort_column;  // used unless sort_direction is None
  BrowseSortDirection sort_direction = BrowseSortDirection::None;
  sql::SqlDialect dialect = sql::SqlDialect::Postgres;
  // For a sqlite table outside the connection's main database (an attached database, "temp"):
  // left unqualified, the SELECT would read the first table of that name SQLite finds.
  bool qualify_sqlite_schema = false;
  // Columns declared without a type: an eq or not_eq rule on one of them matches the rows that
  // show its value as append_untyped_match writes it, as a staged key of that column does.
  UntypedColumns untyped_columns = {};
  // The table's primary-key columns, when known. A sorted page is also ordered by those of them
  // it is not sorted by, in the sort's direction: rows that tie on the sort column then keep one
  // order from page to page, so that pages neither repeat nor skip rows.
  std::vector<std::string> key_columns = {};
};

// Validates a non-blank raw WHERE text, then builds; a refusal is the validator's message.
std::expected<std::string, std::string> try_build_table_browse_query(
    const TableBrowseRequest& request);

// Builds without validating; callers pass a raw WHERE text only once it passed validation.
std::string build_table_browse_query(const TableBrowseRequest& request);

// Whether the SELECT of `request` carries text that the server reads by its string-literal
// rules: a raw WHERE text (which replaces the filters), or a rule with an operand (every operator
// but is_null and is_not_null writes its value as a string literal whatever the column's type;
// contains adds its escape character as one more). Names are identifiers and never count.
bool browse_writes_literals(const TableBrowseRequest& request);

// Reads a JSON array of filter rules. A rule is an object with "column", "op", "value" and
// "join_or" (all required, each at most once, other keys ignored) or an array of those four in
// that order; an operator is its word or an object {"<word>": null}. On failure the message is
// the reader's description with its line and column; code InvalidArgument.
Result<std::vector<FilterRule>> read_filter_rules(std::string_view json_text);

}  // namespace tw::session
