#include <algorithm>
#include <functional>

#include "sqlite_internal.hpp"
#include "tw/core/unicode.hpp"
#include "tw/sqlite/driver.hpp"

namespace tw::sqlite {

namespace {

// Indexes and triggers are left out here. The order by name also fixes the order of tables, views
// and untyped columns in the result.
constexpr std::string_view kCatalogQuery =
    "SELECT name, type, sql FROM sqlite_master\n"
    "                 WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite_%'\n"
    "                 ORDER BY name ASC";

// A flat guess, not a measurement: 1000 rows are reported as 128000 bytes.
constexpr std::uint64_t kBytesPerRowEstimate = 128;

// A name between double quotes, or with '\'' a string literal.
std::string quoted(std::string_view name, char quote = '"') {
  // A quote inside the name is doubled, so it cannot end the quoted text early: a"b becomes
  // "a""b".
  std::string out(1, quote);
  for (char c : name) {
    if (c == quote) out += quote;
    out += c;
  }
  out += quote;
  return out;
}

std::string pragma(std::string_view head, std::string_view name) {
  return cat("PRAGMA ", head, "(", quoted(name), ")");
}

// One row of a catalog statement; reads refuse values of the wrong storage class.
class Row {
 public:
  // The statement is borrowed and must outlive the Row. Reads refer to whichever row the statement
  // is on now, so values are copied out before the next step.
  explicit Row(sqlite3_stmt* st) : st_(st) {}

  bool is_null(int i) const { return sqlite3_column_type(st_, i) == SQLITE_NULL; }

  Result<std::string> text(int i) const {
    // The type is asked first because sqlite3_column_text may convert the value, after which its
    // reported type is no longer meaningful.
    int type = sqlite3_column_type(st_, i);
    if (type != SQLITE_TEXT) return type_error(i, type);
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
    // The length is read after the text call, so it counts the bytes of that UTF-8 text, and
    // embedded zero bytes are kept.
    return std::string(p != nullptr ? p : "",
                       static_cast<std::size_t>(sqlite3_column_bytes(st_, i)));
  }

  Result<std::optional<std::string>> optional_text(int i) const {
    // Only NULL becomes an empty optional; a number or blob is still an error.
    if (is_null(i)) return std::optional<std::string>();
    auto t = text(i);
    if (!t) return std::unexpected(std::move(t.error()));
    return std::optional<std::string>(std::move(*t));
  }

  Result<std::int64_t> integer(int i) const {
    int type = sqlite3_column_type(st_, i);
    if (type != SQLITE_INTEGER) return type_error(i, type);
    return sqlite3_column_int64(st_, i);
  }

 private:
  std::unexpected<TwError> type_error(int i, int type) const {
    // SQLite numbers its storage classes from 1 to 5, so entry 0 is filler. A NULL met by text(1)
    // in a column called name reads "Invalid column type Null at index: 1, name: name".
    static constexpr std::string_view kNames[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
    std::string_view type_name = type >= 1 && type <= 5 ? kNames[type] : "Unknown";
    const char* name = sqlite3_column_name(st_, i);
    return fail(ErrorCode::StorageFailed, cat("Invalid column type ", type_name, " at index: ", i,
                                              ", name: ", name != nullptr ? name : ""));
  }

  sqlite3_stmt* st_;
};

// Prepares `sql` and hands every row to `on_row`; any failure is StorageFailed.
Result<void> for_each_row(sqlite3* db, const std::string& sql,
                          const std::function<Result<void>(const Row&)>& on_row) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), 0, &raw, nullptr);
  StmtPtr stmt(raw);
  if (rc != SQLITE_OK) return fail(ErrorCode::StorageFailed, prepare_error_text(db, rc, sql));
  // Text without a statement prepares to null, which counts as success with no rows.
  if (!stmt) return {};
  Row row(stmt.get());
  // An error from the callback stops the loop and is passed on unchanged; the statement is
  // finalized on the way out.
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    if (auto r = on_row(row); !r) return r;
  }
  if (rc != SQLITE_DONE) return fail(ErrorCode::StorageFailed, engine_text(db, rc));
  return {};
}

// The columns of `table`; those declared without a type are also added to `untyped`.
Result<std::vector<ColumnInfo>> read_columns(sqlite3* db, std::string_view table,
                                             std::vector<UntypedColumn>& untyped) {
  std::vector<ColumnInfo> columns;
  // table_xinfo, unlike table_info, also lists hidden and generated columns. Its fields are read
  // by position: 1 name, 2 type, 3 not-null flag, 4 default, 5 key position, 6 hidden kind.
  auto done = for_each_row(db, pragma("table_xinfo", table), [&](const Row& row) -> Result<void> {
    auto hidden = row.integer(6);
    if (!hidden) return std::unexpected(hidden.error());
    // Kind 1 is a hidden column of a virtual table and is skipped; 2 and 3 are generated columns,
    // which stay and are marked below.
    if (*hidden == 1) return {};
    ColumnInfo col;
    auto name = row.text(1);
    auto type = row.text(2);
    auto notnull = row.integer(3);
    auto dflt = row.optional_text(4);
    auto pk = row.integer(5);
    if (!name) return std::unexpected(name.error());
    if (!type) return std::unexpected(type.error());
    if (!notnull) return std::unexpected(notnull.error());
    if (!dflt) return std::unexpected(dflt.error());
    if (!pk) return std::unexpected(pk.error());
    // This has to come before the moves below, which empty both the name and the type.
    if (type->empty()) untyped.push_back(UntypedColumn{std::string(table), *name});
    col.name = std::move(*name);
    col.data_type = type->empty() ? "TEXT" : std::move(*type);
    col.nullable = *notnull == 0;
    col.default_expr = std::move(*dflt);
    // The value is the column's place in the key, counted from 1, with 0 for columns outside it.
    // PRIMARY KEY (b, a) gives b 1 and a 2; just the membership is kept here.
    col.is_primary_key = *pk > 0;
    if (*hidden == 2) col.extra = "GENERATED VIRTUAL";
    if (*hidden == 3) col.extra = "GENERATED STORED";
    columns.push_back(std::move(col));
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return columns;
}

Result<std::vector<IndexInfo>> read_indexes(sqlite3* db, std::string_view table) {
  std::vector<IndexInfo> indexes;
  // The list is read to its end before the columns of each index are queried, so the references
  // taken in the second loop point into a vector that no longer grows.
  auto listed = for_each_row(db, pragma("index_list", table), [&](const Row& row) -> Result<void> {
    auto name = row.text(1);
    auto unique = row.integer(2);
    auto origin = row.text(3);
    if (!name) return std::unexpected(name.error());
    if (!unique) return std::unexpected(unique.error());
    if (!origin) return std::unexpected(origin.error());
    IndexInfo index;
    index.name = std::move(*name);
    index.is_unique = *unique != 0;
    // The origin is "pk" for an index made by a PRIMARY KEY clause. An INTEGER PRIMARY KEY that is
    // the rowid has no index of its own, so such a table shows no primary index.
    index.is_primary = *origin == "pk";
    index.index_type = "BTREE";
    indexes.push_back(std::move(index));
    return {};
  });
  if (!listed) return std::unexpected(std::move(listed.error()));
  for (auto& index : indexes) {
    auto read =
        for_each_row(db, pragma("index_info", index.name), [&](const Row& row) -> Result<void> {
          auto name = row.optional_text(2);
          if (!name) return std::unexpected(name.error());
          // SQLite gives no name for an indexed expression. An index on (a, lower(b)) is listed as
          // a, <expr>, which keeps the positions right.
          index.columns.push_back(*name ? std::move(**name) : "<expr>");
          return {};
        });
    if (!read) return std::unexpected(std::move(read.error()));
  }
  return indexes;
}

// The primary-key column at position `seq` of `table` (the first one when `seq` is past the
// end); empty when the table has no primary key or cannot be read.
std::string referenced_key_column(sqlite3* db, std::string_view table, std::int64_t seq) {
  std::vector<std::pair<std::int64_t, std::string>> keys;
  auto read = for_each_row(db, pragma("table_xinfo", table), [&](const Row& row) -> Result<void> {
    auto pk = row.integer(5);
    auto name = row.text(1);
    if (!pk) return std::unexpected(pk.error());
    if (!name) return std::unexpected(name.error());
    if (*pk > 0) keys.emplace_back(*pk, std::move(*name));
    return {};
  });
  if (!read || keys.empty()) return {};
  // Rows arrive in table order, which may differ from key order. For columns a, b with PRIMARY KEY
  // (b, a) the pairs (2, a), (1, b) become b, a, so `seq` 0 picks b and 1 picks a.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The cast turns a negative `seq` into a huge number, so it falls back to the first key column
  // as well.
  auto at = static_cast<std::uint64_t>(seq) < keys.size() ? static_cast<std::size_t>(seq) : 0;
  return keys[at].second;
}

Result<std::vector<ForeignKeyInfo>> read_foreign_keys(sqlite3* db, std::string_view table) {
  std::vector<ForeignKeyInfo> keys;
  // There is one row per column pair, so a two-column key yields two entries that share an id and
  // therefore a name, such as fk_orders_0.
  auto done =
      for_each_row(db, pragma("foreign_key_list", table), [&](const Row& row) -> Result<void> {
        auto id = row.integer(0);
        auto ref_table = row.text(2);
        auto from = row.text(3);
        auto to = row.optional_text(4);
        auto on_update = row.optional_text(5);
        auto on_delete = row.optional_text(6);
        if (!id) return std::unexpected(id.error());
        if (!ref_table) return std::unexpected(ref_table.error());
        if (!from) return std::unexpected(from.error());
        if (!to) return std::unexpected(to.error());
        if (!on_update) return std::unexpected(on_update.error());
        if (!on_delete) return std::unexpected(on_delete.error());
        std::int64_t seq = 0;
        // The position within the key matters just for the lookup below, so an unreadable one
        // counts as 0 instead of failing the read.
        if (auto s = row.integer(1); s && *s > 0) seq = *s;
        ForeignKeyInfo fk;
        fk.name = cat("fk_", table, "_", *id);
        fk.column = std::move(*from);
        fk.ref_schema = "main";
        // The parent column is NULL when REFERENCES names a table alone; the key then points at
        // that table's primary key. The result may be empty if no such key is found.
        fk.ref_column =
            (*to && !(*to)->empty()) ? std::move(**to) : referenced_key_column(db, *ref_table, seq);
        // Moved after the lookup above, which still reads the table name.
        fk.ref_table = std::move(*ref_table);
        fk.on_delete = std::move(*on_delete);
        fk.on_update = std::move(*on_update);
        keys.push_back(std::move(fk));
        return {};
      });
  if (!done) return std::unexpected(std::move(done.error()));
  return keys;
}

// Exact row count; empty when the table cannot be counted (say, a virtual table whose
// module is missing).
std::optional<std::uint64_t> count_rows(sqlite3* db, std::string_view table) {
  std::optional<std::uint64_t> count;
  // Counting makes SQLite walk the table or one of its indexes, so introspection takes longer as
  // tables grow.
  auto done = for_each_row(db, "SELECT COUNT(*) FROM " + quoted(table),
                           [&](const Row& row) -> Result<void> {
                             auto n = row.integer(0);
                             if (!n) return std::unexpected(n.error());
                             count = static_cast<std::uint64_t>(std::max<std::int64_t>(*n, 0));
                             return {};
                           });
  if (!done) return std::nullopt;
  return count;
}

// A catalog row copied out, so that the catalog statement is finished before the queries for each
// table begin.
struct CatalogEntry {
  std::string name;
  std::string type;
  std::optional<std::string> sql;
};

}  // namespace

Result<WriteTarget> SqliteDriver::describe_write_target(std::optional<std::string_view> schema,
                                                        std::string_view table) {
  sqlite3* db = conn_.get();
  // Where the name leads: the given schema's, else "temp" before the others (as SQLite looks).
  std::optional<std::pair<std::string, std::string>> found;  // (schema, type)
  // The table-valued form takes the name as a string literal, hence the single quotes, and returns
  // one row for each schema that holds the name.
  auto listed = for_each_row(
      db, cat("SELECT schema, type FROM pragma_table_list(", quoted(table, '\''), ")"),
      [&](const Row& row) -> Result<void> {
        auto in = row.text(0);
        auto type = row.text(1);
        if (!in) return std::unexpected(in.error());
        if (!type) return std::unexpected(type.error());
        // With a schema given, names match regardless of ASCII case. Without one, the first row is
        // kept unless a "temp" row follows: main, temp ends with temp, and temp, main stays with
        // temp.
        const bool wanted = schema ? unicode::iequals_ascii(*in, *schema) : !found || *in == "temp";
        if (wanted) found.emplace(std::move(*in), std::move(*type));
        return {};
      });
  if (!listed) return std::unexpected(std::move(listed.error()));
  WriteTarget target;
  // An unknown name is a success with no columns, so callers must check for an empty list.
  if (!found) return target;
  target.count_untold = found->second == "view";
  // The schema found above is named explicitly, so the columns come from that table and not from a
  // namesake in another schema.
  const std::string sql = cat("PRAGMA ", quoted(found->first), ".table_xinfo(", quoted(table), ")");
  auto read = for_each_row(db, sql, [&](const Row& row) -> Result<void> {
    auto name = row.text(1);
    auto hidden = row.integer(6);
    if (!name) return std::unexpected(name.error());
    if (!hidden) return std::unexpected(hidden.error());
    if (*hidden == 1) return {};
    target.columns.push_back(
        WriteTargetColumn{.name = std::move(*name), .generated = *hidden == 2 || *hidden == 3});
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return target;
}

Result<SchemaInfo> SqliteDriver::introspect_schema() {
  auto described = introspect_schema_with_untyped_columns();
  if (!described) return std::unexpected(std::move(described.error()));
  return std::move(described->schema);
}

Result<SqliteIntrospection> SqliteDriver::introspect_schema_with_untyped_columns() {
  sqlite3* db = conn_.get();
  std::vector<CatalogEntry> entries;
  auto listed = for_each_row(db, std::string(kCatalogQuery), [&](const Row& row) -> Result<void> {
    auto name = row.text(0);
    auto type = row.text(1);
    auto sql = row.optional_text(2);
    if (!name) return std::unexpected(name.error());
    if (!type) return std::unexpected(type.error());
    if (!sql) return std::unexpected(sql.error());
    entries.push_back({std::move(*name), std::move(*type), std::move(*sql)});
    return {};
  });
  if (!listed) return std::unexpected(std::move(listed.error()));

  SqliteIntrospection described;
  SchemaInfo& schema = described.schema;
  schema.name = "main";
  for (auto& entry : entries) {
    // Views carry their name and SQL text; no columns, indexes or counts are read for them.
    if (entry.type == "view") {
      schema.views.push_back(ViewInfo{"main", std::move(entry.name), std::move(entry.sql)});
      continue;
    }
    TableInfo table;
    table.schema = "main";
    auto columns = read_columns(db, entry.name, described.untyped_columns);
    if (!columns) return std::unexpected(std::move(columns.error()));
    auto indexes = read_indexes(db, entry.name);
    if (!indexes) return std::unexpected(std::move(indexes.error()));
    auto foreign_keys = read_foreign_keys(db, entry.name);
    if (!foreign_keys) return std::unexpected(std::move(foreign_keys.error()));
    table.columns = std::move(*columns);
    table.indexes = std::move(*indexes);
    table.foreign_keys = std::move(*foreign_keys);
    table.estimated_rows = count_rows(db, entry.name);
    TableStats stats;
    if (table.estimated_rows) {
      std::uint64_t n = *table.estimated_rows;
      // Saturates instead of wrapping: from 2^57 rows on, the product with 128 would no longer fit
      // in 64 bits.
      stats.data_size_bytes =
          n > UINT64_MAX / kBytesPerRowEstimate ? UINT64_MAX : n * kBytesPerRowEstimate;
    }
    // Index space is not estimated, so the total repeats the data size.
    stats.total_size_bytes = stats.data_size_bytes;
    table.stats = stats;
    // The name is moved last because the reads above still use entry.name.
    table.name = std::move(entry.name);
    schema.tables.push_back(std::move(table));
  }
  return described;
}

}  // namespace tw::sqlite
