/*
 * Writes schema records as JSON objects, each record type emitting its members in a fixed order.
 * Nested records go out through write_list, so a SchemaInfo writes its tables, and each table its
 * columns, indexes and foreign keys, in one pass over the same writer. Each method opens and
 * closes its own object; a key in front of it is the caller's task. read_table_infos looks for the
 * member names written for tables, so a name changed here has to change there too.
 */
#include "tw/core/schema.hpp"

namespace tw {
namespace {

// An empty list gives an empty array and not a missing member. Record needs a const write_json
// that takes the writer.
template <class Record>
void write_list(json::JsonWriter& w, std::string_view name, const std::vector<Record>& list) {
  w.key(name);
  w.begin_array();
  for (const auto& r : list) r.write_json(w);
  w.end_array();
}

void write_strings(json::JsonWriter& w, std::string_view name,
                   const std::vector<std::string>& list) {
  w.key(name);
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

// For strings that are always present, empty ones included; optional strings go through
// member_opt_string.
void text(json::JsonWriter& w, std::string_view name, const std::string& v) {
  w.key(name);
  w.string(v);
}

}  // namespace

void DatabaseInfo::write_json(json::JsonWriter& w) const {
  w.begin_object();
  text(w, "name", name);
  w.member_opt_u64("size_bytes", size_bytes);
  w.member("is_default", is_default);
  w.end_object();
}

void ColumnInfo::write_json(json::JsonWriter& w) const {
  w.begin_object();
  text(w, "name", name);
  text(w, "data_type", data_type);
  w.member("nullable", nullable);
  w.member_opt_string("default_expr", default_expr);
  w.member("is_primary_key", is_primary_key);
  w.member_opt_string("extra", extra);
  w.member_opt_string("comment", comment);
  w.end_object();
}

void IndexInfo::write_json(json::JsonWriter& w) const {
  w.begin_object();
  text(w, "name", name);
  write_strings(w, "columns", columns);
  w.member("is_unique", is_unique);
  w.member("is_primary", is_primary);
  text(w, "index_type", index_type);
  w.end_object();
}

void ForeignKeyInfo::write_json(json::JsonWriter& w) const {
  w.begin_object();
  text(w, "name", name);
  text(w, "column", column);
  text(w, "ref_schema", ref_schema);
  text(w, "ref_table", ref_table);
  text(w, "ref_column", ref_column);
  w.member_opt_string("on_delete", on_delete);
  w.member_opt_string("on_update", on_update);
  w.end_object();
}

void TableStats::write_json(json::JsonWriter& w) const {
  w.begin_object();
  w.member_u64("data_size_bytes", data_size_bytes);
  w.member_u64("index_size_bytes", index_size_bytes);
  w.member_u64("total_size_bytes", total_size_bytes);
  w.member_opt_string("comment", comment);
  w.end_object();
}

void TableInfo::write_json(json::JsonWriter& w) const {
  w.begin_object();
  text(w, "schema", schema);
  text(w, "name", name);
  w.member_opt_u64("estimated_rows", estimated_rows);
  write_list(w, "columns", columns);
  write_list(w, "indexes", indexes);
  write_list(w, "foreign_keys", foreign_keys);
  // The key is written in both cases, so it must be followed by a value: a table without
  // statistics gets an explicit null.
  w.key("stats");
  if (stats) {
    stats->write_json(w);
  } else {
    w.null();
  }
  w.end_object();
}

void ViewInfo::write_json(json::JsonWriter& w) const {
  w.begin_object();
  text(w, "schema", schema);
  text(w, "name", name);
  w.member_opt_string("definition", definition);
  w.end_object();
}

void FunctionInfo::write_json(json::JsonWriter& w) const {
  w.begin_object();
  text(w, "schema", schema);
  text(w, "name", name);
  text(w, "arguments", arguments);
  text(w, "return_type", return_type);
  w.end_object();
}

void SchemaInfo::write_json(json::JsonWriter& w) const {
  w.begin_object();
  text(w, "name", name);
  write_list(w, "tables", tables);
  write_list(w, "views", views);
  write_list(w, "functions", functions);
  w.end_object();
}

}  // namespace tw
