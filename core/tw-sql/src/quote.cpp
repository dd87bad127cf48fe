/*
 * Writes names, strings and typed cell values as SQL source text for a chosen dialect. The append
 * functions add to the caller's buffer without clearing it, and the quote functions run them on a
 * fresh string. append_quoted_literal() branches on the kind of cell and sends text-like kinds,
 * and decimals that cannot stand bare, through append_quoted_string_literal(), so string escaping
 * lives in one place. No state is kept between calls, but for Postgres the output also depends on
 * the PgBackslashes argument.
 */
#include "tw/sql/quote.hpp"

#include <charconv>
#include <cmath>

namespace tw::sql {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes two digits per byte, high half first: 0x1f gives "1f". No bytes give no digits, so the
// wrapper the caller puts around them stands for an empty value.
void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0x0f]);
  }
}

// Dialects whose plain '...' strings treat a backslash as the start of an escape by default. Left
// single there, the backslash of a text ending in one would take the closing quote along. Postgres
// is decided apart, in append_quoted_string_literal().
bool backslash_escapes(SqlDialect d) {
  return d == SqlDialect::Mysql || d == SqlDialect::Clickhouse;
}

// Optional sign, digits with at most one interior point; anything else is not safe bare.
bool is_bare_decimal(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  // Runs after the sign is gone, so it rejects a lone "-" as well as "", ".5" and "5.". "-12.50"
  // passes, while "1e5" fails in the loop below and ends up quoted.
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  bool seen_point = false;
  for (char c : s) {
    if (c == '.') {
      if (seen_point) return false;
      seen_point = true;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

void append_non_finite(std::string& out, double v, SqlDialect d) {
  // Indexes the three-entry tables below, which must keep this order. NaN is tested first because
  // v > 0 is false for it and would pick the -inf entry.
  const int which = std::isnan(v) ? 0 : (v > 0 ? 1 : 2);  // NaN, +inf, -inf
  switch (d) {
    case SqlDialect::Postgres: {
      static constexpr std::string_view k[] = {"'NaN'::double precision",
                                               "'Infinity'::double precision",
                                               "'-Infinity'::double precision"};
      out += k[which];
      return;
    }
    case SqlDialect::Duckdb: {
      static constexpr std::string_view k[] = {"'NaN'::DOUBLE", "'Infinity'::DOUBLE",
                                               "'-Infinity'::DOUBLE"};
      out += k[which];
      return;
    }
    case SqlDialect::Clickhouse: {
      static constexpr std::string_view k[] = {"nan", "inf", "-inf"};
      out += k[which];
      return;
    }
    case SqlDialect::Sqlite: {
      // SQLite reads an overflowing literal as infinity; it has no NaN.
      static constexpr std::string_view k[] = {"NULL", "9e999", "-9e999"};
      out += k[which];
      return;
    }
    case SqlDialect::Mysql:
    case SqlDialect::Mssql:
      out += "NULL";
      return;
  }
  out += "NULL";
}

}  // namespace

void append_quoted_identifier(std::string& out, std::string_view name, SqlDialect dialect) {
  switch (dialect) {
    case SqlDialect::Mysql:
      out.push_back('`');
      for (char c : name) {
        // Only the closing delimiter needs doubling: a`b becomes `a``b`.
        if (c == '`') out.push_back('`');
        out.push_back(c);
      }
      out.push_back('`');
      return;
    case SqlDialect::Mssql:
      out.push_back('[');
      for (char c : name) {
        // An opening bracket inside the name is left alone, since only "]" can end it: a]b becomes
        // [a]]b].
        if (c == ']') out.push_back(']');
        out.push_back(c);
      }
      out.push_back(']');
      return;
    case SqlDialect::Clickhouse:
      out.push_back('"');
      for (char c : name) {
        // The backslash is escaped too, because it starts an escape inside ClickHouse's quoted
        // names: a"b becomes "a\"b".
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
      }
      out.push_back('"');
      return;
    case SqlDialect::Postgres:
    case SqlDialect::Sqlite:
    case SqlDialect::Duckdb:
      break;
  }
  // The standard form shared by the three dialects that break out of the switch: a"b becomes
  // "a""b".
  out.push_back('"');
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

std::string quote_identifier(std::string_view name, SqlDialect dialect) {
  std::string out;
  out.reserve(name.size() + 2);
  append_quoted_identifier(out, name, dialect);
  return out;
}

void append_quoted_string_literal(std::string& out, std::string_view text, SqlDialect dialect,
                                  PgBackslashes pg) {
  // An escape string reads its doubled backslashes as one whatever the server's setting; the
  // plain form is kept where no backslash could be read two ways.
  const bool escape_string = dialect == SqlDialect::Postgres &&
                             pg == PgBackslashes::EitherSetting &&
                             text.find('\\') != std::string_view::npos;
  const bool backslashes = escape_string || backslash_escapes(dialect);
  if (escape_string) out.push_back('E');
  out.push_back('\'');
  for (char c : text) {
    // Both characters are escaped by writing them twice. For Postgres with EitherSetting, a\b'c
    // becomes E'a\\b''c'; otherwise its backslash stays single and the result is 'a\b''c'.
    if (c == '\'' || (backslashes && c == '\\')) out.push_back(c);
    out.push_back(c);
  }
  out.push_back('\'');
}

std::string quote_string_literal(std::string_view text, SqlDialect dialect, PgBackslashes pg) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted_string_literal(out, text, dialect, pg);
  return out;
}

void append_quoted_literal(std::string& out, const CellView& v, SqlDialect dialect,
                           PgBackslashes pg) {
  switch (v.kind) {
    case CellKind::Null:
      out += "NULL";
      return;
    case CellKind::Int64: {
      // The longest 64-bit value takes a sign and 19 digits, so the conversion cannot run out of
      // room and its error code needs no check.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.i);
      out.append(buf, r.ptr);
      return;
    }
    case CellKind::Float64:
      if (std::isfinite(v.f)) {
        json::append_display_float(out, v.f);
      } else {
        append_non_finite(out, v.f, dialect);
      }
      return;
    case CellKind::Decimal:
      // The text goes out unquoted only if it is nothing but sign, digits and an interior point; a
      // value such as "NaN" becomes a string literal.
      if (is_bare_decimal(v.text)) {
        out += v.text;
      } else {
        append_quoted_string_literal(out, v.text, dialect, pg);
      }
      return;
    case CellKind::Bool:
      // T-SQL has no TRUE or FALSE literal, so a bare word there would be read as a name.
      if (dialect == SqlDialect::Sqlite || dialect == SqlDialect::Mssql) {
        out += v.b ? "1" : "0";
      } else {
        out += v.b ? "TRUE" : "FALSE";
      }
      return;
    case CellKind::Text:
    case CellKind::Timestamp:
    case CellKind::Json:
      append_quoted_string_literal(out, v.text, dialect, pg);
      return;
    case CellKind::Binary:
      switch (dialect) {
        case SqlDialect::Postgres:
          // The bytea input form starts with a backslash itself.
          out += pg == PgBackslashes::EitherSetting ? "E'\\\\x" : "'\\x";
          // Hex digits need no escaping in any dialect, so the bytes bypass the string quoting.
          // The byte 0x1f gives E'\\x1f'::bytea with EitherSetting and '\x1f'::bytea without.
          append_hex(out, v.bytes);
          out += "'::bytea";
          return;
        case SqlDialect::Duckdb:
          out += "from_hex('";
          append_hex(out, v.bytes);
          out += "')";
          return;
        case SqlDialect::Mssql:
          // A T-SQL binary constant carries no quotes, and 0x with no digits is the empty value.
          out += "0x";
          append_hex(out, v.bytes);
          return;
        case SqlDialect::Clickhouse:
          out += "unhex('";
          append_hex(out, v.bytes);
          out += "')";
          return;
        case SqlDialect::Mysql:
        case SqlDialect::Sqlite:
          out += "X'";
          append_hex(out, v.bytes);
          out += "'";
          return;
      }
      return;
  }
}

std::string quote_literal(const CellValue& value, SqlDialect dialect, PgBackslashes pg) {
  std::string out;
  append_quoted_literal(out, value.view(), dialect, pg);
  return out;
}

}  // namespace tw::sql
