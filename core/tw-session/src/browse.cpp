#include "tw/session/browse.hpp"

#include <algorithm>
#include <charconv>

#include "tw/core/unicode.hpp"
#include "tw/session/raw_where.hpp"
#include "tw/sql/quote.hpp"

namespace tw::session {
namespace {

using sql::SqlDialect;

// The host runs the text later, perhaps after a reload of the server's configuration changed
// standard_conforming_strings: the literals must read the same under either setting.
void append_literal(std::string& out, std::string_view text, SqlDialect dialect) {
  sql::append_quoted_string_literal(out, text, dialect, sql::PgBackslashes::EitherSetting);
}

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The raw WHERE text, trimmed, when it is present and not blank.
std::optional<std::string_view> raw_predicate(const TableBrowseRequest& request) {
  if (!request.raw_where) return std::nullopt;
  const auto trimmed = unicode::trim(*request.raw_where);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The operand of a contains test with LIKE's wildcards and the escape character escaped.
std::string like_pattern(std::string_view value, SqlDialect dialect) {
  std::string out = "%";
  for (char c : value) {
    if (c == '\\' || c == '%' || c == '_' || (c == '[' && dialect == SqlDialect::Mssql)) {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  out.push_back('%');
  return out;
}

// is_null and is_not_null ignore the value; every other operator writes it.
bool has_operand(FilterOp op) {
  return op != FilterOp::IsNull && op != FilterOp::IsNotNull;
}

void append_rule(std::string& out, const FilterRule& rule, SqlDialect dialect) {
  sql::append_quoted_identifier(out, rule.column, dialect);
  const char* comparison = nullptr;
  switch (rule.op) {
    case FilterOp::Eq:
      comparison = " = ";
      break;
    case FilterOp::NotEq:
      comparison = " <> ";
      break;
    case FilterOp::Gt:
      comparison = " > ";
      break;
    case FilterOp::Gte:
      comparison = " >= ";
      break;
    case FilterOp::Lt:
      comparison = " < ";
      break;
    case FilterOp::Lte:
      comparison = " <= ";
      break;
    case FilterOp::IsNull:
      out += " IS NULL";
      return;
    case FilterOp::IsNotNull:
      out += " IS NOT NULL";
      return;
    case FilterOp::Contains: {
      out += dialect == SqlDialect::Postgres ? "::text ILIKE " : " LIKE ";
      append_literal(out, like_pattern(rule.value, dialect), dialect);
      // ClickHouse's LIKE knows the backslash escapes and takes no ESCAPE clause.
      if (dialect != SqlDialect::Clickhouse) {
        out += " ESCAPE ";
        append_literal(out, "\\", dialect);
      }
      return;
    }
  }
  out += comparison;
  if (rule.typed_value) {
    sql::append_quoted_literal(out, rule.typed_value->view(), dialect,
                               sql::PgBackslashes::EitherSetting);
  } else {
    append_literal(out, rule.value, dialect);
  }
}

// An eq or not_eq rule on a column declared without a type: the rows that show its value,
// whatever kind they hold it as. False, and nothing written, for any other rule.
bool append_untyped_rule(std::string& out, const FilterRule& rule,
                         const TableBrowseRequest& request) {
  if ((rule.op != FilterOp::Eq && rule.op != FilterOp::NotEq) ||
      !request.untyped_columns.contains(rule.column)) {
    return false;
  }
  sql::append_quoted_identifier(out, rule.column, request.dialect);
  append_untyped_match(out, rule.value, request.dialect, rule.op == FilterOp::NotEq);
  return true;
}

}  // namespace

std::string_view to_word(FilterOp op) noexcept {
  switch (op) {
    case FilterOp::Eq:
      return "eq";
    case FilterOp::NotEq:
      return "not_eq";
    case FilterOp::Gt:
      return "gt";
    case FilterOp::Gte:
      return "gte";
    case FilterOp::Lt:
      return "lt";
    case FilterOp::Lte:
      return "lte";
    case FilterOp::Contains:
      return "contains";
    case FilterOp::IsNull:
      return "is_null";
    case FilterOp::IsNotNull:
      return "is_not_null";
  }
  return "eq";
}

std::expected<std::string, std::string> try_build_table_browse_query(
    const TableBrowseRequest& request) {
  if (raw_predicate(request)) {
    if (auto ok = validate_raw_where_predicate(*request.raw_where, request.dialect); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  return build_table_browse_query(request);
}

bool browse_writes_literals(const TableBrowseRequest& request) {
  if (raw_predicate(request)) return true;
  return std::ranges::any_of(request.filters,
                             [](const FilterRule& rule) { return has_operand(rule.op); });
}

std::string build_table_browse_query(const TableBrowseRequest& request) {
  const SqlDialect d = request.dialect;
  std::string out = "SELECT * FROM ";
  if (request.schema && !request.schema->empty() &&
      (d != SqlDialect::Sqlite || request.qualify_sqlite_schema)) {
    sql::append_quoted_identifier(out, *request.schema, d);
    out.push_back('.');
  }
  sql::append_quoted_identifier(out, request.table, d);

  if (auto raw = raw_predicate(request)) {
    // The closing parenthesis on a line of its own: a trailing line comment cannot hide it.
    out += " WHERE (\n";
    out += *raw;
    out += "\n)";
  } else if (!request.filters.empty()) {
    out += " WHERE ";
    bool first = true;
    for (const auto& rule : request.filters) {
      if (!first) out += rule.join_or ? " OR " : " AND ";
      first = false;
      if (!append_untyped_rule(out, rule, request)) append_rule(out, rule, d);
    }
  }

  switch (request.sort_direction) {
    case BrowseSortDirection::Asc:
    case BrowseSortDirection::Desc: {
      const std::string_view direction =
          request.sort_direction == BrowseSortDirection::Asc ? " ASC" : " DESC";
      out += " ORDER BY ";
      sql::append_quoted_identifier(out, request.sort_column, d);
      out += direction;
      // Without a unique order the server may order ties differently for each OFFSET (a top-N
      // sort keeps another set of them per page).
      for (const std::string& key : request.key_columns) {
        if (key == request.sort_column) continue;
        out += ", ";
        sql::append_quoted_identifier(out, key, d);
        out += direction;
      }
      break;
    }
    case BrowseSortDirection::None:
      // OFFSET ... FETCH needs an ORDER BY in T-SQL.
      if (d == SqlDialect::Mssql) out += " ORDER BY (SELECT NULL)";
      break;
  }

  if (d == SqlDialect::Mssql) {
    out += " OFFSET ";
    append_u64(out, request.offset);
    out += " ROWS FETCH NEXT ";
    append_u64(out, request.limit);
    out += " ROWS ONLY";
  } else {
    out += " LIMIT ";
    append_u64(out, request.limit);
    out += " OFFSET ";
    append_u64(out, request.offset);
  }
  return out;
}

}  // namespace tw::session
