/*
 * Builds column, index, foreign key and table records in single expressions, so that a test can
 * write a whole schema as nested calls. Arguments are taken by value and moved into the record,
 * which therefore owns its data. Nothing is checked or derived across fields, so a test can also
 * build inconsistent records.
 */
#pragma once

// Compact construction of schema records for the comparison tests.

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tw/core/schema.hpp"

namespace tw::testing {

// A default_expr of nullopt means no default, which differs from an empty string. Setting
// primary_key leaves nullable as passed; pk() sets both.
inline ColumnInfo col(std::string name, std::string type, bool nullable = true,
                      std::optional<std::string> default_expr = std::nullopt,
                      bool primary_key = false) {
  ColumnInfo c;
  c.name = std::move(name);
  c.data_type = std::move(type);
  c.nullable = nullable;
  c.default_expr = std::move(default_expr);
  c.is_primary_key = primary_key;
  return c;
}

inline ColumnInfo pk(std::string name, std::string type) {
  return col(std::move(name), std::move(type), false, std::nullopt, true);
}

// A primary index is not made unique by itself; pass both flags when both are meant.
inline IndexInfo index(std::string name, std::vector<std::string> columns, bool unique = false,
                       bool primary = false) {
  IndexInfo i;
  i.name = std::move(name);
  i.columns = std::move(columns);
  i.is_unique = unique;
  i.is_primary = primary;
  i.index_type = "btree";
  return i;
}

// Covers a single column pair. on_delete comes before ref_schema and both accept a string, so
// swapped arguments still compile.
inline ForeignKeyInfo fk(std::string name, std::string column, std::string ref_table,
                         std::string ref_column, std::optional<std::string> on_delete = {},
                         std::string ref_schema = {}) {
  ForeignKeyInfo f;
  f.name = std::move(name);
  f.column = std::move(column);
  f.ref_schema = std::move(ref_schema);
  f.ref_table = std::move(ref_table);
  f.ref_column = std::move(ref_column);
  f.on_delete = std::move(on_delete);
  return f;
}

inline TableInfo table(std::string schema, std::string name, std::vector<ColumnInfo> columns,
                       std::vector<IndexInfo> indexes = {},
                       std::vector<ForeignKeyInfo> foreign_keys = {}) {
  TableInfo t;
  t.schema = std::move(schema);
  t.name = std::move(name);
  t.columns = std::move(columns);
  t.indexes = std::move(indexes);
  t.foreign_keys = std::move(foreign_keys);
  return t;
}

}  // namespace tw::testing
