// Reader of a list of TableInfo records. Records may come as objects (members in any order,
// unknown members skipped, each field at most once) or as arrays holding every field in order.

#include <optional>
#include <string>
#include <vector>

#include "tw/core/json_parser.hpp"
#include "tw/core/json_record_reader.hpp"
#include "tw/core/schema.hpp"

namespace tw {

namespace {

using json::detail::err;
using json::detail::Field;
using json::detail::Parser;
using json::detail::R;
using json::detail::read_bool;
using json::detail::read_optional;
using json::detail::read_record;
using json::detail::read_seq;
using json::detail::read_string;
using json::detail::read_u64;

// Field readers, one per member type.
#define TW_STRING(Rec, member)       \
  [](Parser& p, Rec& r) -> R<void> { \
    auto v = read_string(p);         \
    if (!v) return err(v.error());   \
    r.member = std::move(*v);        \
    return {};                       \
  }
// Here *v is itself an optional, so an empty one is a successful read that leaves the member
// empty. Like the other macros, this expands to a lambda without captures that works on the parser
// and record passed to it and sets the member only after a successful read.
#define TW_OPT_STRING(Rec, member)                       \
  [](Parser& p, Rec& r) -> R<void> {                     \
    auto v = read_optional<std::string>(p, read_string); \
    if (!v) return err(v.error());                       \
    r.member = std::move(*v);                            \
    return {};                                           \
  }
// The test is on the result and not on the boolean inside it, so a false that was read properly is
// stored and not taken for an error.
#define TW_BOOL(Rec, member)         \
  [](Parser& p, Rec& r) -> R<void> { \
    auto v = read_bool(p);           \
    if (!v) return err(v.error());   \
    r.member = *v;                   \
    return {};                       \
  }
// For numbers that have to be there; TW_OPT_U64 is the counterpart for members that may stay
// empty.
#define TW_U64(Rec, member)          \
  [](Parser& p, Rec& r) -> R<void> { \
    auto v = read_u64(p);            \
    if (!v) return err(v.error());   \
    r.member = *v;                   \
    return {};                       \
  }
#define TW_OPT_U64(Rec, member)                         \
  [](Parser& p, Rec& r) -> R<void> {                    \
    auto v = read_optional<std::uint64_t>(p, read_u64); \
    if (!v) return err(v.error());                      \
    r.member = *v;                                      \
    return {};                                          \
  }

// Gives the string list the same one-argument shape as the record readers.
R<std::vector<std::string>> read_string_list(Parser& p) {
  return read_seq<std::string>(p, read_string);
}

// Driven by a table that pairs each member name with its reader. The order of the entries is the
// order of values in the array form and matches what ColumnInfo::write_json writes, so a new field
// needs the same place in both.
R<ColumnInfo> read_column(Parser& p) {
  // The flag is false just for the fields whose members are optional. The table is static and thus
  // built once, on the first call.
  static const Field<ColumnInfo> fields[] = {
      {"name", true, TW_STRING(ColumnInfo, name)},
      {"data_type", true, TW_STRING(ColumnInfo, data_type)},
      {"nullable", true, TW_BOOL(ColumnInfo, nullable)},
      {"default_expr", false, TW_OPT_STRING(ColumnInfo, default_expr)},
      {"is_primary_key", true, TW_BOOL(ColumnInfo, is_primary_key)},
      {"extra", false, TW_OPT_STRING(ColumnInfo, extra)},
      {"comment", false, TW_OPT_STRING(ColumnInfo, comment)},
  };
  // The second text names the number of entries in the table, 7 here, and has to follow when a
  // field is added or removed.
  return read_record(p, "ColumnInfo", "struct ColumnInfo with 7 elements", fields);
}

R<IndexInfo> read_index(Parser& p) {
  static const Field<IndexInfo> fields[] = {
      {"name", true, TW_STRING(IndexInfo, name)},
      {"columns", true,
       [](Parser& p, IndexInfo& r) -> R<void> {
         // p is the lambda's own parameter and hides the function's. That matters because the
         // static table outlives the call that built it, so its readers must not hold on to that
         // call's parser.
         auto v = read_string_list(p);
         if (!v) return err(v.error());
         r.columns = std::move(*v);
         return {};
       }},
      {"is_unique", true, TW_BOOL(IndexInfo, is_unique)},
      {"is_primary", true, TW_BOOL(IndexInfo, is_primary)},
      {"index_type", true, TW_STRING(IndexInfo, index_type)},
  };
  return read_record(p, "IndexInfo", "struct IndexInfo with 5 elements", fields);
}

// The referenced schema, table and column are all flagged as required, so a reference within the
// same schema has to name it too; only the two actions may be left out.
R<ForeignKeyInfo> read_foreign_key(Parser& p) {
  static const Field<ForeignKeyInfo> fields[] = {
      {"name", true, TW_STRING(ForeignKeyInfo, name)},
      {"column", true, TW_STRING(ForeignKeyInfo, column)},
      {"ref_schema", true, TW_STRING(ForeignKeyInfo, ref_schema)},
      {"ref_table", true, TW_STRING(ForeignKeyInfo, ref_table)},
      {"ref_column", true, TW_STRING(ForeignKeyInfo, ref_column)},
      {"on_delete", false, TW_OPT_STRING(ForeignKeyInfo, on_delete)},
      {"on_update", false, TW_OPT_STRING(ForeignKeyInfo, on_update)},
  };
  return read_record(p, "ForeignKeyInfo", "struct ForeignKeyInfo with 7 elements", fields);
}

// The three sizes have no optional form. A table without statistics therefore leaves out the whole
// record, through the stats field of TableInfo, and not single sizes.
R<TableStats> read_stats(Parser& p) {
  static const Field<TableStats> fields[] = {
      {"data_size_bytes", true, TW_U64(TableStats, data_size_bytes)},
      {"index_size_bytes", true, TW_U64(TableStats, index_size_bytes)},
      {"total_size_bytes", true, TW_U64(TableStats, total_size_bytes)},
      {"comment", false, TW_OPT_STRING(TableStats, comment)},
  };
  return read_record(p, "TableStats", "struct TableStats with 4 elements", fields);
}

// Ties the nested readers together. Each list is read in full by the reader of its element type
// before it is moved into the record, and each level hands a failure up with err, so a fault in
// one column is reported as a fault of the table.
R<TableInfo> read_table(Parser& p) {
  static const Field<TableInfo> fields[] = {
      {"schema", true, TW_STRING(TableInfo, schema)},
      {"name", true, TW_STRING(TableInfo, name)},
      {"estimated_rows", false, TW_OPT_U64(TableInfo, estimated_rows)},
      {"columns", true,
       [](Parser& p, TableInfo& r) -> R<void> {
         auto v = read_seq<ColumnInfo>(p, read_column);
         if (!v) return err(v.error());
         r.columns = std::move(*v);
         return {};
       }},
      {"indexes", true,
       [](Parser& p, TableInfo& r) -> R<void> {
         auto v = read_seq<IndexInfo>(p, read_index);
         if (!v) return err(v.error());
         r.indexes = std::move(*v);
         return {};
       }},
      {"foreign_keys", true,
       [](Parser& p, TableInfo& r) -> R<void> {
         auto v = read_seq<ForeignKeyInfo>(p, read_foreign_key);
         if (!v) return err(v.error());
         r.foreign_keys = std::move(*v);
         return {};
       }},
      {"stats", false,
       [](Parser& p, TableInfo& r) -> R<void> {
         // The one nested record that may be absent. TableInfo::write_json writes null when there
         // are no statistics, which is the case read_optional is there for.
         auto v = read_optional<TableStats>(p, read_stats);
         if (!v) return err(v.error());
         r.stats = std::move(*v);
         return {};
       }},
  };
  return read_record(p, "TableInfo", "struct TableInfo with 7 elements", fields);
}

#undef TW_STRING
#undef TW_OPT_STRING
#undef TW_BOOL
#undef TW_U64
#undef TW_OPT_U64

}  // namespace

// Reads the whole text as one sequence of tables. The caller gets either the full list or an
// error, not the tables read before a fault.
Result<std::vector<TableInfo>> read_table_infos(std::string_view json_text) {
  return json::detail::read_document_seq<TableInfo>(json_text, read_table);
}

}  // namespace tw
