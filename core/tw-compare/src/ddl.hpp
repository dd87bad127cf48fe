#pragma once

// The statements of the migration script per dialect, and the warnings that stand in for the
// statements a dialect does not have. Names are always quoted; type, default and extra texts
// are always cleaned first.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tw/core/schema.hpp"
#include "tw/sql/dialect.hpp"

namespace tw::compare {

// Where statements and warnings go, in the order the passes meet them.
struct Script {
  std::vector<std::string>& statements;
  std::vector<std::string>& warnings;
};

// "name type[ NOT NULL][ DEFAULT d][ extra (mysql)][ PRIMARY KEY (when inline)]"
std::string format_column_def(const ColumnInfo& column, sql::SqlDialect dialect,
                              bool inline_primary_key);

// CREATE TABLE with the column definitions, the composite primary key and `fk_clauses`.
std::string create_table_sql(const TableInfo& table, std::string_view qualified,
                             std::span<const std::string> fk_clauses, sql::SqlDialect dialect);

// CREATE [UNIQUE ]INDEX for an index of `qualified`.
std::string create_index_sql(const IndexInfo& index, std::string_view qualified,
                             sql::SqlDialect dialect);

std::string drop_index_sql(std::string_view schema, std::string_view qualified,
                           std::string_view index, sql::SqlDialect dialect);

// SQLite keeps every name that begins with "sqlite_" (any case) to itself: the indexes it makes
// for UNIQUE and PRIMARY KEY constraints (sqlite_autoindex_<table>_<n>) can be neither created
// nor dropped by name, so the sqlite script never names one.
bool sqlite_reserved_name(std::string_view name);

// The unique indexes among `indexes` whose names SQLite reserves, in the order SQLite numbered
// them (by the <n> of sqlite_autoindex_<table>_<n>, other names after them in list order), so
// that a table created with their UNIQUE clauses in this order gets the same index names.
std::vector<const IndexInfo*> sqlite_unique_constraints(std::span<const IndexInfo> indexes);

// "UNIQUE (a, b)": the table constraint that stands in for such an index in CREATE TABLE.
std::string unique_clause(const IndexInfo& index, sql::SqlDialect dialect);

// The warnings that stand in for the sqlite statements naming a reserved index: kept as a
// UNIQUE clause of a created table, skipped (not unique), added or dropped on a changed table.
std::string sqlite_unique_kept_warning(const IndexInfo& index, std::string_view table);
std::string sqlite_index_skipped_warning(const IndexInfo& index, std::string_view table);
std::string sqlite_unique_add_warning(const IndexInfo& index, std::string_view table);
std::string sqlite_index_drop_warning(const IndexInfo& index, std::string_view table);

// Table being changed: its qualified name for statements and display name for warnings.
struct ChangedTable {
  std::string qualified;
  std::string display;
};

void append_add_column(const ChangedTable& table, const ColumnInfo& column, sql::SqlDialect dialect,
                       Script out);

struct ColumnChange {
  bool type = false;
  bool nullability = false;
  bool default_value = false;

  bool any() const { return type || nullability || default_value; }
};

// The statements (or warnings) that bring `target` to `source` for the changes found.
void append_alter_column(const ChangedTable& table, const ColumnInfo& source,
                         const ColumnInfo& target, ColumnChange change, sql::SqlDialect dialect,
                         Script out);

}  // namespace tw::compare
