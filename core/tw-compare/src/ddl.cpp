/*
 * Writes the SQL statements of a migration script: creating tables, creating and dropping indexes,
 * and adding or altering columns, each in the syntax of the requested dialect. Identifiers are
 * quoted, while types, defaults and extra column attributes go through sanitize_ddl_fragment()
 * first. The creating and dropping functions return one finished statement; the column functions
 * append to a script's statements, or to its warnings where the dialect has no direct statement.
 * Indexes with names SQLite reserves are handled apart, as UNIQUE clauses or warnings. The caller
 * supplies table names already qualified.
 */
#include "ddl.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>

#include "names.hpp"
#include "sanitize.hpp"
#include "tw/core/unicode.hpp"
#include "tw/sql/quote.hpp"

namespace tw::compare {
namespace {

using sql::SqlDialect;

std::string quoted(std::string_view name, SqlDialect dialect) {
  return sql::quote_identifier(name, dialect);
}

// The cleaned default, or empty when there is none or nothing of it survives cleaning.
std::string cleaned_default(const ColumnInfo& column, SqlDialect dialect) {
  return column.default_expr ? sanitize_ddl_fragment(*column.default_expr, dialect) : std::string();
}

}  // namespace

// Builds the definition in a fixed order: name, type, NOT NULL, DEFAULT, MySQL extra, PRIMARY KEY.
// A nullable column gets no keyword. For example, a required `id` of type integer with default 0
// ends in "integer NOT NULL DEFAULT 0".
std::string format_column_def(const ColumnInfo& column, SqlDialect dialect,
                              bool inline_primary_key) {
  std::string out = quoted(column.name, dialect);
  out += ' ';
  out += sanitize_ddl_fragment(column.data_type, dialect);
  if (!column.nullable) out += " NOT NULL";
  // A default that cleaning reduces to nothing must not leave a bare DEFAULT keyword behind.
  if (std::string d = cleaned_default(column, dialect); !d.empty()) {
    out += " DEFAULT ";
    out += d;
  }
  if (dialect == SqlDialect::Mysql && column.extra) {
    if (std::string e = sanitize_ddl_fragment(*column.extra, dialect); !e.empty()) {
      out += ' ';
      out += e;
    }
  }
  if (inline_primary_key && column.is_primary_key) out += " PRIMARY KEY";
  return out;
}

std::string create_table_sql(const TableInfo& table, std::string_view qualified,
                             std::span<const std::string> fk_clauses, SqlDialect dialect) {
  std::vector<std::string> key_columns;
  for (const ColumnInfo& c : table.columns) {
    if (c.is_primary_key) key_columns.push_back(c.name);
  }
  // A key of one column is written beside that column. Two or more need the table-level clause
  // below, because a table can have only one PRIMARY KEY and marking each column would declare
  // several.
  const bool inline_key = key_columns.size() == 1;

  std::string out = cat({"CREATE TABLE ", qualified, " (\n  "});
  bool first = true;
  // Called before every entry, so that columns, the key and the extra clauses share one comma rule
  // and no comma trails at the end.
  auto separate = [&] {
    if (!first) out += ",\n  ";
    first = false;
  };
  for (const ColumnInfo& c : table.columns) {
    separate();
    out += format_column_def(c, dialect, inline_key);
  }
  if (key_columns.size() >= 2) {
    separate();
    out += "PRIMARY KEY (";
    append_quoted_list(out, key_columns, dialect);
    out += ')';
  }
  for (const std::string& clause : fk_clauses) {
    separate();
    out += clause;
  }
  out += "\n);";
  return out;
}

std::string create_index_sql(const IndexInfo& index, std::string_view qualified,
                             SqlDialect dialect) {
  std::string out = index.is_unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
  sql::append_quoted_identifier(out, index.name, dialect);
  out += " ON ";
  out += qualified;
  out += " (";
  append_quoted_list(out, index.columns, dialect);
  out += ");";
  return out;
}

// MySQL and SQL Server name the table after ON, and ClickHouse drops an index through ALTER TABLE.
// The others drop it by name, so `schema` matters only for PostgreSQL and DuckDB.
std::string drop_index_sql(std::string_view schema, std::string_view qualified,
                           std::string_view index, SqlDialect dialect) {
  const std::string name = quoted(index, dialect);
  switch (dialect) {
    case SqlDialect::Mysql:
    case SqlDialect::Mssql:
      return cat({"DROP INDEX ", name, " ON ", qualified, ";"});
    case SqlDialect::Sqlite:
      return cat({"DROP INDEX ", name, ";"});
    case SqlDialect::Clickhouse:
      return cat({"ALTER TABLE ", qualified, " DROP INDEX ", name, ";"});
    case SqlDialect::Postgres:
    case SqlDialect::Duckdb:
      break;
  }
  // The index lives in its table's schema.
  if (schema.empty()) return cat({"DROP INDEX ", name, ";"});
  return cat({"DROP INDEX ", quoted(schema, dialect), ".", name, ";"});
}

bool sqlite_reserved_name(std::string_view name) {
  // A name shorter than seven characters is compared whole and simply does not match.
  return unicode::iequals_ascii(name.substr(0, 7), "sqlite_");
}

namespace {

// The <n> of sqlite_autoindex_<table>_<n>; nothing for any other name.
std::optional<std::uint64_t> autoindex_number(std::string_view name) {
  constexpr std::string_view kPrefix = "sqlite_autoindex_";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  const std::size_t underscore = name.rfind('_');
  const std::string_view digits = name.substr(underscore + 1);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The last underscore must lie beyond the prefix. In "sqlite_autoindex_users_2" it is at 22 and
  // the number is 2; in "sqlite_autoindex_5" it is at 16, inside the 17-character prefix, so there
  // is no table part and no number.
  if (underscore < kPrefix.size() || digits.empty() || ec != std::errc() ||
      end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return n;
}

// The column names, bare, joined by ", ".
std::string plain_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

}  // namespace

// Picks the unique, non-primary indexes with reserved names that have columns. The pointers refer
// into `indexes`, which must outlive the result.
std::vector<const IndexInfo*> sqlite_unique_constraints(std::span<const IndexInfo> indexes) {
  std::vector<const IndexInfo*> out;
  for (const IndexInfo& i : indexes) {
    if (i.is_unique && !i.is_primary && !i.columns.empty() && sqlite_reserved_name(i.name)) {
      out.push_back(&i);
    }
  }
  // Numbers are compared as integers, so _2 comes before _10. Names without a number go last and,
  // as the sort is stable, keep their input order.
  std::stable_sort(out.begin(), out.end(), [](const IndexInfo* a, const IndexInfo* b) {
    const auto x = autoindex_number(a->name);
    const auto y = autoindex_number(b->name);
    return x && (!y || *x < *y);
  });
  return out;
}

// A clause for use inside CREATE TABLE, hence no closing semicolon.
std::string unique_clause(const IndexInfo& index, SqlDialect dialect) {
  std::string out = "UNIQUE (";
  append_quoted_list(out, index.columns, dialect);
  out += ')';
  return out;
}

// For a reserved index whose uniqueness the new table declares itself. Warnings use bare names,
// since they are read and not executed.
std::string sqlite_unique_kept_warning(const IndexInfo& index, std::string_view table) {
  return cat({"SQLite reserves index name ", index.name, "; CREATE TABLE ", table,
              " carries UNIQUE (", plain_list(index.columns), ") instead"});
}

std::string sqlite_index_skipped_warning(const IndexInfo& index, std::string_view table) {
  return cat({"SQLite reserves index name ", index.name, "; skipped CREATE INDEX on ", table, " (",
              plain_list(index.columns), ")"});
}

std::string sqlite_unique_add_warning(const IndexInfo& index, std::string_view table) {
  return cat(
      {"SQLite requires table rebuild to add UNIQUE (", plain_list(index.columns), ") to ", table});
}

std::string sqlite_index_drop_warning(const IndexInfo& index, std::string_view table) {
  return cat({"SQLite requires table rebuild to drop ", index.name, " from ", table});
}

void append_add_column(const ChangedTable& table, const ColumnInfo& column, SqlDialect dialect,
                       Script out) {
  // The key is never written inline here, even for a column marked as part of the primary key.
  const std::string def = format_column_def(column, dialect, false);
  // SQL Server takes ADD without the COLUMN keyword.
  if (dialect == SqlDialect::Mssql) {
    out.statements.push_back(cat({"ALTER TABLE ", table.qualified, " ADD ", def, ";"}));
    return;
  }
  // SQLite refuses to add such a column because existing rows would have no value for it. The
  // statement is still written, with the warning beside it.
  if (dialect == SqlDialect::Sqlite && !column.nullable &&
      (!column.default_expr || unicode::is_blank(*column.default_expr))) {
    out.warnings.push_back(cat({"SQLite ADD COLUMN ", table.display, ".", column.name,
                                " is NOT NULL without DEFAULT; supply a DEFAULT value"}));
  }
  out.statements.push_back(cat({"ALTER TABLE ", table.qualified, " ADD COLUMN ", def, ";"}));
}

// Brings one column from `target` to `source`. PostgreSQL and DuckDB get a statement per changed
// property, MySQL gets a full redefinition, and SQLite gets warnings only.
void append_alter_column(const ChangedTable& table, const ColumnInfo& source,
                         const ColumnInfo& target, ColumnChange change, SqlDialect dialect,
                         Script out) {
  if (!change.any()) return;
  const std::string& q = table.qualified;
  const std::string c = quoted(source.name, dialect);
  auto type = [&] { return sanitize_ddl_fragment(source.data_type, dialect); };
  const std::string_view null_text = source.nullable ? " NULL" : " NOT NULL";

  switch (dialect) {
    case SqlDialect::Postgres:
    case SqlDialect::Duckdb: {
      const std::string head = cat({"ALTER TABLE ", q, " ALTER COLUMN ", c});
      // A default of the old type may not cast to the new one: drop it first, set it after.
      const bool dropped = change.type && target.default_expr.has_value();
      if (dropped) out.statements.push_back(head + " DROP DEFAULT;");
      if (change.type) {
        const std::string t = type();
        out.statements.push_back(cat({head, " TYPE ", t, " USING ", c, "::", t, ";"}));
      }
      if (change.nullability) {
        out.statements.push_back(head + (source.nullable ? " DROP NOT NULL;" : " SET NOT NULL;"));
      }
      // A default dropped for the type change has to be set again even if it did not itself
      // change. When the source has none, the earlier drop already did the work and is not
      // repeated.
      if (change.default_value || dropped) {
        if (std::string f = cleaned_default(source, dialect); !f.empty()) {
          out.statements.push_back(cat({head, " SET DEFAULT ", f, ";"}));
        } else if (!dropped) {
          out.statements.push_back(head + " DROP DEFAULT;");
        }
      }
      return;
    }
    case SqlDialect::Mysql: {
      // MODIFY COLUMN replaces the whole definition, so type, nullability, default and extra are
      // all restated whichever of them changed; one left out would be lost.
      std::string stmt = cat({"ALTER TABLE ", q, " MODIFY COLUMN ", c, " ", type(), null_text});
      if (std::string f = cleaned_default(source, dialect); !f.empty()) {
        stmt += " DEFAULT ";
        stmt += f;
      }
      if (source.extra) {
        if (std::string e = sanitize_ddl_fragment(*source.extra, dialect); !e.empty()) {
          stmt += ' ';
          stmt += e;
        }
      }
      stmt += ';';
      out.statements.push_back(std::move(stmt));
      return;
    }
    case SqlDialect::Mssql:
      // Type and nullability share one statement here, so a change of either restates both.
      if (change.type || change.nullability) {
        out.statements.push_back(
            cat({"ALTER TABLE ", q, " ALTER COLUMN ", c, " ", type(), null_text, ";"}));
      }
      if (change.default_value) {
        out.warnings.push_back(
            cat({"MSSQL requires dropping/adding a named DEFAULT constraint to change default on ",
                 table.display, ".", source.name}));
      }
      return;
    case SqlDialect::Sqlite:
      // Each changed property adds its own warning, so one column can give up to three.
      if (change.type) {
        out.warnings.push_back(
            cat({"SQLite requires table rebuild to alter ", table.display, ".", source.name,
                 " from ", sanitize_ddl_fragment(target.data_type, dialect), " to ", type()}));
      }
      if (change.nullability) {
        out.warnings.push_back(cat({"SQLite requires table rebuild to change nullability of ",
                                    table.display, ".", source.name}));
      }
      if (change.default_value) {
        out.warnings.push_back(cat({"SQLite requires table rebuild to change default of ",
                                    table.display, ".", source.name}));
      }
      return;
    case SqlDialect::Clickhouse: {
      const std::string head = cat({"ALTER TABLE ", q, " MODIFY COLUMN ", c});
      // When the source has a default, a single statement restates type and default together,
      // whichever changed.
      if (std::string f = cleaned_default(source, dialect); !f.empty()) {
        out.statements.push_back(cat({head, " ", type(), " DEFAULT ", f, ";"}));
        return;
      }
      // REMOVE DEFAULT is written only if the target has a default to remove, and it comes before
      // the type change so that the old expression is gone by then.
      if (change.default_value && target.default_expr) {
        out.statements.push_back(head + " REMOVE DEFAULT;");
      }
      if (change.type) out.statements.push_back(cat({head, " ", type(), ";"}));
      return;
    }
  }
}

}  // namespace tw::compare
