// The first byte picks the dialect; the rest is two JSON arrays of tables (source, then target)
// separated by a NUL byte. Whatever the two lists hold, the comparison must answer, its JSON must
// read back, and every statement of the script must be one statement in which every name of
// the input stands only as a closed quoted identifier.
//
// To see the names in the statements, every non-empty name of the input is marked with a DEL
// byte in front: the fragment cleaner turns DEL into a space, so a token that holds one comes
// from a name. Marking keeps every equality and order among the names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tw/compare/diff.hpp"
#include "tw/core/json.hpp"
#include "tw/core/schema.hpp"
#include "tw/sql/lexer.hpp"

namespace {

using tw::sql::SqlDialect;
using tw::sql::SqlTokenKind;

constexpr char kMark = '\x7f';

void mark(std::string& name, std::set<std::string>& names) {
  if (name.empty()) return;
  name.insert(name.begin(), kMark);
  names.insert(name);
}

void mark_tables(std::vector<tw::TableInfo>& tables, std::set<std::string>& names) {
  for (auto& t : tables) {
    mark(t.schema, names);
    mark(t.name, names);
    for (auto& c : t.columns) mark(c.name, names);
    for (auto& i : t.indexes) {
      mark(i.name, names);
      for (auto& c : i.columns) mark(c, names);
    }
    for (auto& f : t.foreign_keys) {
      mark(f.name, names);
      mark(f.column, names);
      mark(f.ref_schema, names);
      mark(f.ref_table, names);
      mark(f.ref_column, names);
    }
  }
}

char opening_quote(SqlDialect d) {
  switch (d) {
    case SqlDialect::Mysql:
      return '`';
    case SqlDialect::Mssql:
      return '[';
    default:
      return '"';
  }
}

// The name inside one quoted identifier written by the dialect's identifier quoting.
std::string unquote(std::string_view token, SqlDialect d) {
  std::string out;
  const std::string_view body = token.substr(1, token.size() - 2);
  const char close = d == SqlDialect::Mysql ? '`' : d == SqlDialect::Mssql ? ']' : '"';
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (d == SqlDialect::Clickhouse && body[i] == '\\' && i + 1 < body.size()) {
      out += body[++i];
    } else if (body[i] == close && i + 1 < body.size() && body[i + 1] == close) {
      out += body[++i];
    } else {
      out += body[i];
    }
  }
  return out;
}

bool opens_quoted_identifier(std::string_view s, SqlDialect d) {
  if (s.empty()) return false;
  if (s[0] == '"' || s[0] == '`' || s[0] == '[') return true;
  if ((d == SqlDialect::Postgres || d == SqlDialect::Duckdb) && s.size() >= 3 &&
      (s[0] == 'U' || s[0] == 'u') && s[1] == '&' && s[2] == '"') {
    return true;
  }
  return d == SqlDialect::Clickhouse && s.starts_with("\xE2\x80\x9C");
}

void check_statement(const std::string& stmt, SqlDialect d, const std::set<std::string>& names) {
  const auto tokens = tw::sql::tokenize(stmt, d);
  long depth = 0;
  const tw::sql::SqlToken* last = nullptr;
  for (const auto& t : tokens) {
    const std::string_view s =
        std::string_view(stmt).substr(t.byte_start, t.byte_end - t.byte_start);
    if (t.kind == SqlTokenKind::Comment) std::abort();
    if (t.kind == SqlTokenKind::StringLiteral && !tw::sql::is_closed_string_literal(s, d)) {
      std::abort();
    }
    if (t.kind == SqlTokenKind::Identifier && opens_quoted_identifier(s, d) &&
        !tw::sql::is_closed_quoted_identifier(s, d)) {
      std::abort();
    }
    if (s.find(kMark) != std::string_view::npos) {
      // A name: one whole quoted identifier of the dialect's own form.
      if (t.kind != SqlTokenKind::Identifier || s.size() < 2 || s[0] != opening_quote(d) ||
          !tw::sql::is_closed_quoted_identifier(s, d) || !names.contains(unquote(s, d))) {
        std::abort();
      }
    }
    if (t.kind == SqlTokenKind::Punctuation) {
      if (s == "(") ++depth;
      if (s == ")" && --depth < 0) std::abort();
      if (s == ";" && t.byte_end != stmt.size()) std::abort();  // one statement only
    }
    if (!tw::sql::is_trivia(t.kind)) last = &t;
  }
  if (depth != 0) std::abort();
  if (last == nullptr || last->byte_end != stmt.size() || stmt.back() != ';') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto dialect = static_cast<SqlDialect>(data[0] % 6);
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto split = rest.find('\0');
  if (split == std::string_view::npos) return 0;
  auto source = tw::read_table_infos(rest.substr(0, split));
  auto target = tw::read_table_infos(rest.substr(split + 1));
  if (!source || !target) return 0;

  std::set<std::string> names;
  mark_tables(*source, names);
  mark_tables(*target, names);

  const tw::compare::SchemaDiffPlan plan = tw::compare::diff_schemas(*source, *target, dialect);
  std::string json;
  tw::json::JsonWriter w(json);
  plan.write_json(w);
  if (!tw::json::parse(json)) std::abort();
  for (const auto& stmt : plan.migration_sql) check_statement(stmt, dialect, names);
  return 0;
}
