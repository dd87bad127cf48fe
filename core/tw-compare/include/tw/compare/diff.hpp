#pragma once

// Schema comparison: the differences between a source schema (the state wanted) and a target
// schema (the state that exists) as typed items, plus the migration script of one dialect that
// turns the target into the source and the warnings for what that dialect cannot express.
// Pure computation: it never fails and touches nothing but its arguments.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tw/core/json.hpp"
#include "tw/core/schema.hpp"
#include "tw/sql/dialect.hpp"

namespace tw::compare {

// A table's identity on either side: (schema, name), compared byte for byte.
using TableKey = std::pair<std::string, std::string>;

TableKey table_key(const TableInfo& table);

// "schema.name" (plain texts) when the schema is not empty, not "public" and the dialect is not
// sqlite; otherwise the name alone. Used for the `table` of items and in warnings.
std::string display_table(std::string_view schema, std::string_view name, sql::SqlDialect dialect);

// The item variants. Every text is a copy of an input text, never cleaned or quoted.
struct CreateTable {
  std::string table;
  friend bool operator==(const CreateTable&, const CreateTable&) = default;
};
struct DropTable {
  std::string table;
  friend bool operator==(const DropTable&, const DropTable&) = default;
};
struct AddColumn {
  std::string table;
  ColumnInfo column;  // the whole source column
  friend bool operator==(const AddColumn&, const AddColumn&) = default;
};
struct DropColumn {
  std::string table;
  std::string column;
  friend bool operator==(const DropColumn&, const DropColumn&) = default;
};
struct AlterColumnType {
  std::string table;
  std::string column;
  std::string from_type;  // target's
  std::string to_type;    // source's
  friend bool operator==(const AlterColumnType&, const AlterColumnType&) = default;
};
struct AlterColumnNullability {
  std::string table;
  std::string column;
  bool nullable = true;  // source's
  friend bool operator==(const AlterColumnNullability&, const AlterColumnNullability&) = default;
};
struct AlterColumnDefault {
  std::string table;
  std::string column;
  std::optional<std::string> default_expr;  // source's
  friend bool operator==(const AlterColumnDefault&, const AlterColumnDefault&) = default;
};
struct CreateIndex {
  std::string table;
  std::string index;
  friend bool operator==(const CreateIndex&, const CreateIndex&) = default;
};
struct DropIndex {
  std::string table;
  std::string index;
  friend bool operator==(const DropIndex&, const DropIndex&) = default;
};

struct SchemaDiffItem {
  using Variant = std::variant<CreateTable, DropTable, AddColumn, DropColumn, AlterColumnType,
                               AlterColumnNullability, AlterColumnDefault, CreateIndex, DropIndex>;
  Variant value;

  // "create_table", "drop_table", "add_column", ...: the "kind" of the JSON form.
  std::string_view kind() const;
  const std::string& table() const;

  // {"kind","table", then the variant's fields in declaration order}
  void write_json(json::JsonWriter& w) const;
  friend bool operator==(const SchemaDiffItem&, const SchemaDiffItem&) = default;
};

struct SchemaDiffPlan {
  std::vector<SchemaDiffItem> items;
  std::vector<std::string> migration_sql;  // one complete statement per entry
  std::vector<std::string> warnings;

  // {"items","migration_sql","warnings"}
  void write_json(json::JsonWriter& w) const;
  friend bool operator==(const SchemaDiffPlan&, const SchemaDiffPlan&) = default;
};

// What must change in `target` to make it equal to `source`, with the script for `dialect`.
SchemaDiffPlan diff_schemas(std::span<const TableInfo> source, std::span<const TableInfo> target,
                            sql::SqlDialect dialect);

// `diff_schemas` written as compact JSON: the reply of the library's comparison call.
std::string diff_schemas_json(std::span<const TableInfo> source, std::span<const TableInfo> target,
                              sql::SqlDialect dialect);

}  // namespace tw::compare
