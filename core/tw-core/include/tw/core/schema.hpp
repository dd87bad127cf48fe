#pragma once

// Schema description records (databases, tables, columns, indexes, foreign keys, views, routines)
// with their JSON writers and reader. Plain values owned by the caller.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tw/core/error.hpp"
#include "tw/core/json.hpp"

namespace tw {

// Each record writes itself as one JSON object, members in field order, absent optionals as
// null. `to_json` is a shorthand for a writer of the given layout into a new string.

struct DatabaseInfo {
  std::string name;
  std::optional<std::uint64_t> size_bytes;
  bool is_default = false;

  void write_json(json::JsonWriter& w) const;
  friend bool operator==(const DatabaseInfo&, const DatabaseInfo&) = default;
};

struct ColumnInfo {
  std::string name;
  std::string data_type;
  bool nullable = true;
  std::optional<std::string> default_expr;
  bool is_primary_key = false;
  std::optional<std::string> extra;
  std::optional<std::string> comment;

  void write_json(json::JsonWriter& w) const;
  friend bool operator==(const ColumnInfo&, const ColumnInfo&) = default;
};

struct IndexInfo {
  std::string name;
  std::vector<std::string> columns;
  bool is_unique = false;
  bool is_primary = false;
  std::string index_type;

  void write_json(json::JsonWriter& w) const;
  friend bool operator==(const IndexInfo&, const IndexInfo&) = default;
};

struct ForeignKeyInfo {
  std::string name;
  std::string column;
  std::string ref_schema;
  std::string ref_table;
  std::string ref_column;
  std::optional<std::string> on_delete;
  std::optional<std::string> on_update;

  void write_json(json::JsonWriter& w) const;
  friend bool operator==(const ForeignKeyInfo&, const ForeignKeyInfo&) = default;
};

struct TableStats {
  std::uint64_t data_size_bytes = 0;
  std::uint64_t index_size_bytes = 0;
  std::uint64_t total_size_bytes = 0;
  std::optional<std::string> comment;

  void write_json(json::JsonWriter& w) const;
  friend bool operator==(const TableStats&, const TableStats&) = default;
};

struct TableInfo {
  std::string schema;
  std::string name;
  std::optional<std::uint64_t> estimated_rows;
  std::vector<ColumnInfo> columns;
  std::vector<IndexInfo> indexes;
  std::vector<ForeignKeyInfo> foreign_keys;
  std::optional<TableStats> stats;

  void write_json(json::JsonWriter& w) const;
  friend bool operator==(const TableInfo&, const TableInfo&) = default;
};

struct ViewInfo {
  std::string schema;
  std::string name;
  std::optional<std::string> definition;

  void write_json(json::JsonWriter& w) const;
  friend bool operator==(const ViewInfo&, const ViewInfo&) = default;
};

struct FunctionInfo {
  std::string schema;
  std::string name;
  std::string arguments;
  std::string return_type;

  void write_json(json::JsonWriter& w) const;
  friend bool operator==(const FunctionInfo&, const FunctionInfo&) = default;
};

struct SchemaInfo {
  std::string name;
  std::vector<TableInfo> tables;
  std::vector<ViewInfo> views;
  std::vector<FunctionInfo> functions;

  void write_json(json::JsonWriter& w) const;
  friend bool operator==(const SchemaInfo&, const SchemaInfo&) = default;
};

template <class Record>
std::string to_json(const Record& r, json::Layout layout = json::Layout::Compact) {
  std::string out;
  json::JsonWriter w(out, layout);
  r.write_json(w);
  return out;
}

template <class Record>
std::string list_to_json(const std::vector<Record>& list,
                         json::Layout layout = json::Layout::Compact) {
  std::string out;
  json::JsonWriter w(out, layout);
  w.begin_array();
  for (const auto& r : list) r.write_json(w);
  w.end_array();
  return out;
}

// Reads a JSON array of table objects (object or array form per record). On failure the
// message is the reader's description with " at line L column C"; code InvalidArgument.
Result<std::vector<TableInfo>> read_table_infos(std::string_view json_text);

}  // namespace tw
