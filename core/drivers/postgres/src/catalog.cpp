// PostgresDriver::list_schemas, PostgresDriver::list_databases and
// PostgresDriver::introspect_schema: fixed catalog statements, each prepared and received whole
// before it is read.

#include <map>

#include "classify.hpp"
#include "try_get_col.hpp"
#include "tw/postgres/driver.hpp"
#include "wire/connection.hpp"

namespace tw::postgres {
namespace {

// Describes the structure of a database by running catalog queries on the driver's connection and
// turning their rows into plain records. The operations go through fetch_all, which binds at most
// one text parameter, and then decode the columns by position with TW_READ, so a select list and
// the indexes that read it must change together. introspect_schema groups columns, foreign keys
// and indexes by table name in memory and attaches them to the tables fetched before them. A
// failed statement or an undecodable value ends the operation with its error and no partial
// result. No transaction is opened here, so consecutive statements may see different states of the
// catalog.
constexpr std::string_view kListSchemasContext = "list_schemas failed";
// Shared by the databases, tables, columns, foreign keys and write target statements, as
// kViewsContext is by view definitions and view columns; the context alone does not tell which of
// them failed.
constexpr std::string_view kMetadataContext = "postgres metadata query failed";
constexpr std::string_view kIndexesContext = "introspect indexes failed";
constexpr std::string_view kViewsContext = "introspect views failed";
constexpr std::string_view kFunctionsContext = "introspect functions failed";

// The CASE key sorts "public" as 0 and the others as 1, then the name decides: app, public, zoo
// come back as public, app, zoo.
constexpr std::string_view kListSchemasSql =
    "SELECT nspname FROM pg_namespace "
    "WHERE nspname NOT LIKE 'pg_%' AND nspname <> 'information_schema' "
    "ORDER BY CASE WHEN nspname = 'public' THEN 0 ELSE 1 END, nspname ASC";

// pg_database_size raises an error for a database that the user may not connect to, and that would
// fail the whole listing. The CASE calls it only where CONNECT is granted and gives NULL
// elsewhere.
constexpr std::string_view kListDatabasesSql =
    "SELECT datname, CASE WHEN has_database_privilege(datname, 'CONNECT') "
    "THEN pg_database_size(oid)::bigint ELSE NULL END "
    "FROM pg_database WHERE datistemplate = false ORDER BY datname ASC";

// reltuples is the planner's estimate and can be -1 for a table never analysed, which GREATEST
// turns into 0. The size functions give NULL for a relation dropped in the meantime, hence the
// COALESCE. The total also counts TOAST data and the auxiliary forks, so it can exceed data plus
// indexes.
constexpr std::string_view kTablesSql =
    "SELECT c.relname, GREATEST(c.reltuples::bigint, 0)::bigint, "
    "COALESCE(pg_relation_size(c.oid), 0)::bigint, COALESCE(pg_indexes_size(c.oid), 0)::bigint, "
    "COALESCE(pg_total_relation_size(c.oid), 0)::bigint, obj_description(c.oid, 'pg_class') "
    "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
    "WHERE n.nspname = $1 AND c.relkind IN ('r', 'p') ORDER BY c.relname ASC";

// The key test compares the table name on both sides of the join because PostgreSQL allows
// constraints of the same name on different tables of one schema; without it, another table's key
// columns could mark a column here. information_schema.columns covers views as well, so rows for
// them arrive too and are left unused by introspect_schema.
constexpr std::string_view kColumnsSql =
    "SELECT c.table_name, c.column_name, c.udt_name, (c.is_nullable = 'YES') AS is_nullable, "
    "c.column_default, EXISTS ( SELECT 1 FROM information_schema.table_constraints tc "
    "JOIN information_schema.key_column_usage kcu ON tc.constraint_name = kcu.constraint_name "
    "AND tc.table_schema = kcu.table_schema WHERE tc.constraint_type = 'PRIMARY KEY' "
    "AND tc.table_schema = c.table_schema AND tc.table_name = c.table_name "
    "AND kcu.table_name = c.table_name AND kcu.column_name = c.column_name ) AS is_pk "
    "FROM information_schema.columns c WHERE c.table_schema = $1 "
    "ORDER BY c.table_name ASC, c.ordinal_position ASC";

// Builds the CASE by joining adjacent string literals, so `col` must itself be a literal. A code
// outside the five gives NULL, which is read as an absent action.
#define TW_FK_ACTION(col)                                                        \
  "CASE " col                                                                    \
  " WHEN 'a' THEN 'NO ACTION' WHEN 'r' THEN 'RESTRICT' WHEN 'c' THEN 'CASCADE' " \
  "WHEN 'n' THEN 'SET NULL' WHEN 'd' THEN 'SET DEFAULT' ELSE NULL END"

// unnest walks conkey and confkey in step, which pairs each referencing column with its referenced
// one: conkey {2,3} and confkey {1,4} give (2,1) with ord 1 and (3,4) with ord 2. Sorting by ord
// last keeps the pairs of one constraint in key order.
constexpr std::string_view kForeignKeysSql =
    "SELECT src_tbl.relname, con.conname, src_att.attname, ref_ns.nspname, ref_tbl.relname, "
    "ref_att.attname, " TW_FK_ACTION("con.confdeltype") ", " TW_FK_ACTION("con.confupdtype") " "
    "FROM pg_constraint con "
    "JOIN pg_class src_tbl ON src_tbl.oid = con.conrelid "
    "JOIN pg_namespace src_ns ON src_ns.oid = src_tbl.relnamespace "
    "JOIN pg_class ref_tbl ON ref_tbl.oid = con.confrelid "
    "JOIN pg_namespace ref_ns ON ref_ns.oid = ref_tbl.relnamespace "
    "JOIN LATERAL unnest(con.conkey, con.confkey) WITH ORDINALITY AS cols(src_attnum, ref_attnum, "
    "ord) ON TRUE "
    "JOIN pg_attribute src_att ON src_att.attrelid = src_tbl.oid "
    "AND src_att.attnum = cols.src_attnum "
    "JOIN pg_attribute ref_att ON ref_att.attrelid = ref_tbl.oid "
    "AND ref_att.attnum = cols.ref_attnum "
    "WHERE con.contype = 'f' AND src_ns.nspname = $1 "
    "ORDER BY src_tbl.relname ASC, con.conname ASC, cols.ord ASC";

#undef TW_FK_ACTION

// $1 is the table as a statement names it, so that it resolves by the same search_path. Columns
// of the types in the list decode into cells whose literals read back exactly; the others are
// read in their text form. Only rules other than a view's own "_RETURN" and INSTEAD OF triggers
// (tgtype bit 64) leave the changed-row count untold.
constexpr std::string_view kWriteTargetSql =
    "SELECT a.attname, a.attgenerated <> '', a.attidentity = 'a', "
    "has_column_privilege(c.oid, a.attnum, 'SELECT'), "
    "COALESCE(NULLIF(ty.typbasetype, 0), a.atttypid)::oid::bigint NOT IN "
    "(16, 17, 19, 20, 21, 23, 25, 114, 700, 701, 1042, 1043, 1082, 1083, 1114, 1184, 1700, 2950, "
    "3802), "
    "EXISTS (SELECT 1 FROM pg_rewrite r WHERE r.ev_class = c.oid AND r.rulename <> '_RETURN') "
    "OR EXISTS (SELECT 1 FROM pg_trigger g WHERE g.tgrelid = c.oid AND g.tgtype & 64 <> 0) "
    "FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 "
    "AND NOT a.attisdropped JOIN pg_type ty ON ty.oid = a.atttypid "
    "WHERE c.oid = to_regclass($1) ORDER BY a.attnum";

// indkey holds 0 for an expression, for which the LEFT JOIN finds no attribute, so COALESCE falls
// back to the text of that index column. An index on (id, lower(name)) thus gives {id,
// lower(name)}; an inner join would lose the second entry. ORDER BY k.ord keeps the index's column
// order, while the indexes themselves come in no set order.
constexpr std::string_view kIndexesSql =
    "SELECT t.relname, i.relname, ix.indisunique, ix.indisprimary, am.amname, "
    "ARRAY( SELECT COALESCE(a.attname, pg_get_indexdef(ix.indexrelid, k.ord::int, true)) "
    "FROM unnest(ix.indkey) WITH ORDINALITY AS k(attnum, ord) "
    "LEFT JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = k.attnum AND k.attnum > 0 "
    "ORDER BY k.ord ) "
    "FROM pg_index ix JOIN pg_class t ON t.oid = ix.indrelid "
    "JOIN pg_class i ON i.oid = ix.indexrelid JOIN pg_am am ON am.oid = i.relam "
    "JOIN pg_namespace n ON n.oid = t.relnamespace WHERE n.nspname = $1";

constexpr std::string_view kViewsSql =
    "SELECT c.relname, pg_get_viewdef(c.oid, true) "
    "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
    "WHERE n.nspname = $1 AND c.relkind IN ('v', 'm') ORDER BY c.relname ASC";

// The columns of the relations other than tables that a row can be read from; the type as the
// columns statement names a table column's (the base type of a domain). information_schema
// leaves materialised views out, so the catalog is read directly.
constexpr std::string_view kViewColumnsSql =
    "SELECT c.relname, a.attname, COALESCE(bt.typname, t.typname) "
    "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
    "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
    "JOIN pg_type t ON t.oid = a.atttypid "
    "LEFT JOIN pg_type bt ON t.typtype = 'd' AND bt.oid = t.typbasetype "
    "WHERE n.nspname = $1 AND c.relkind IN ('v', 'm', 'f') "
    "ORDER BY c.relname ASC, a.attnum ASC";

// Takes functions, procedures and window functions; aggregates are left out. A procedure can have
// a NULL result type, which becomes 'void'. Overloads share a proname and come as separate rows,
// told apart by their arguments and in no set order among themselves.
constexpr std::string_view kFunctionsSql =
    "SELECT p.proname, COALESCE(pg_get_function_identity_arguments(p.oid), ''), "
    "COALESCE(pg_get_function_result(p.oid), 'void') "
    "FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
    "WHERE n.nspname = $1 AND p.prokind IN ('f', 'p', 'w') ORDER BY p.proname ASC";

// Prepares `sql` and receives every row, with `param` as the text of $1 when given.
asio::awaitable<Result<std::vector<wire::Row>>> fetch_all(wire::Connection& conn,
                                                          std::string_view sql,
                                                          std::string_view context,
                                                          const std::string* param = nullptr) {
  auto st = co_await conn.prepare(sql);
  if (!st) co_return std::unexpected(classify_pg_error(st.error(), context, false));
  // `params` points at `p`, and `p` views the caller's string, so both must stay alive until
  // query_all has finished. That is why `p` is declared outside the `if`. Without a parameter the
  // span stays empty.
  wire::Param p;
  std::span<const wire::Param> params;
  if (param) {
    p.value = std::string_view(*param);
    params = std::span<const wire::Param>(&p, 1);
  }
  auto rows = co_await conn.query_all(*st, params);
  if (!rows) co_return std::unexpected(classify_pg_error(rows.error(), context, false));
  co_return std::move(*rows);
}

// A plain cast would turn -1 into 18446744073709551615; this gives 0.
std::uint64_t non_negative(std::int64_t v) {
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// Reads column `i` of `row` as T into `out`, or returns its error from the enclosing function.
#define TW_READ(out, T, row, i)                           \
  do {                                                    \
    auto tw_v_ = try_get_col<T>(row, i);                  \
    if (!tw_v_) co_return std::unexpected(tw_v_.error()); \
    out = std::move(*tw_v_);                              \
  } while (0)

}  // namespace

asio::awaitable<Result<std::vector<std::string>>> PostgresDriver::list_schemas() {
  auto rows = co_await fetch_all(*conn_, kListSchemasSql, kListSchemasContext);
  if (!rows) co_return std::unexpected(rows.error());
  std::vector<std::string> names;
  names.reserve(rows->size());
  for (const auto& row : *rows) {
    std::string name;
    // TW_READ contains a co_return, so it works only directly in a coroutine's body. One name that
    // does not decode drops those already collected.
    TW_READ(name, std::string, row, 0);
    names.push_back(std::move(name));
  }
  co_return names;
}

asio::awaitable<Result<std::vector<DatabaseInfo>>> PostgresDriver::list_databases() {
  auto rows = co_await fetch_all(*conn_, kListDatabasesSql, kMetadataContext);
  if (!rows) co_return std::unexpected(rows.error());
  std::vector<DatabaseInfo> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    DatabaseInfo db;
    // Optional because the statement gives NULL where the user lacks CONNECT; size_bytes is then
    // left unset rather than reported as 0.
    std::optional<std::int64_t> size;
    TW_READ(db.name, std::string, row, 0);
    TW_READ(size, std::optional<std::int64_t>, row, 1);
    if (size && *size >= 0) db.size_bytes = static_cast<std::uint64_t>(*size);
    // An exact comparison with the name passed to the connect: if that was empty, no database is
    // marked.
    db.is_default = db.name == database_;
    out.push_back(std::move(db));
  }
  co_return out;
}

// The statements run strictly one after another, since they share one connection. The table list
// is read first and decides which tables are reported: details of a table created after it find no
// owner and are dropped, and a table removed after it may appear with empty lists.
asio::awaitable<Result<SchemaInfo>> PostgresDriver::introspect_schema(std::string schema) {
  wire::Connection& conn = *conn_;

  auto tables = co_await fetch_all(conn, kTablesSql, kMetadataContext, &schema);
  if (!tables) co_return std::unexpected(tables.error());

  // Grouping by name replaces a query per table. Rows are appended as they arrive, so each list
  // keeps the statement's ordinal_position order.
  std::map<std::string, std::vector<ColumnInfo>> columns;
  {
    auto rows = co_await fetch_all(conn, kColumnsSql, kMetadataContext, &schema);
    if (!rows) co_return std::unexpected(rows.error());
    for (const auto& row : *rows) {
      std::string table;
      ColumnInfo c;
      TW_READ(table, std::string, row, 0);
      TW_READ(c.name, std::string, row, 1);
      TW_READ(c.data_type, std::string, row, 2);
      TW_READ(c.nullable, bool, row, 3);
      TW_READ(c.default_expr, std::optional<std::string>, row, 4);
      TW_READ(c.is_primary_key, bool, row, 5);
      columns[std::move(table)].push_back(std::move(c));
    }
  }

  // Holds one entry per column pair, not per constraint: a two-column key gives two ForeignKeyInfo
  // records with the same name, next to each other.
  std::map<std::string, std::vector<ForeignKeyInfo>> foreign_keys;
  {
    auto rows = co_await fetch_all(conn, kForeignKeysSql, kMetadataContext, &schema);
    if (!rows) co_return std::unexpected(rows.error());
    for (const auto& row : *rows) {
      std::string table;
      ForeignKeyInfo fk;
      TW_READ(table, std::string, row, 0);
      TW_READ(fk.name, std::string, row, 1);
      TW_READ(fk.column, std::string, row, 2);
      TW_READ(fk.ref_schema, std::string, row, 3);
      TW_READ(fk.ref_table, std::string, row, 4);
      TW_READ(fk.ref_column, std::string, row, 5);
      TW_READ(fk.on_delete, std::optional<std::string>, row, 6);
      TW_READ(fk.on_update, std::optional<std::string>, row, 7);
      foreign_keys[std::move(table)].push_back(std::move(fk));
    }
  }

  std::map<std::string, std::vector<IndexInfo>> indexes;
  {
    auto rows = co_await fetch_all(conn, kIndexesSql, kIndexesContext, &schema);
    if (!rows) co_return std::unexpected(rows.error());
    for (const auto& row : *rows) {
      std::string table;
      IndexInfo ix;
      TW_READ(table, std::string, row, 0);
      TW_READ(ix.name, std::string, row, 1);
      TW_READ(ix.is_unique, bool, row, 2);
      TW_READ(ix.is_primary, bool, row, 3);
      TW_READ(ix.index_type, std::string, row, 4);
      TW_READ(ix.columns, std::vector<std::string>, row, 5);
      indexes[std::move(table)].push_back(std::move(ix));
    }
  }

  SchemaInfo info;
  info.name = schema;
  info.tables.reserve(tables->size());
  for (const auto& row : *tables) {
    TableInfo t;
    // Read as signed because PostgreSQL's bigint is signed; the conversion to unsigned happens
    // below, after the check for negative values.
    std::int64_t estimate = 0;
    std::int64_t data_size = 0;
    std::int64_t index_size = 0;
    std::int64_t total_size = 0;
    std::optional<std::string> comment;
    TW_READ(t.name, std::string, row, 0);
    TW_READ(estimate, std::int64_t, row, 1);
    TW_READ(data_size, std::int64_t, row, 2);
    TW_READ(index_size, std::int64_t, row, 3);
    TW_READ(total_size, std::int64_t, row, 4);
    TW_READ(comment, std::optional<std::string>, row, 5);
    t.schema = schema;
    // The statement has already raised negative estimates to 0, so 0 can also mean a table that
    // was never analysed, not just an empty one.
    if (estimate >= 0) t.estimated_rows = static_cast<std::uint64_t>(estimate);
    // The lists can be moved out of the maps because a relation name is unique within a schema, so
    // no key is looked up for a second table. A name without an entry leaves the list empty, as
    // for a table without indexes.
    if (auto it = columns.find(t.name); it != columns.end()) t.columns = std::move(it->second);
    if (auto it = indexes.find(t.name); it != indexes.end()) t.indexes = std::move(it->second);
    if (auto it = foreign_keys.find(t.name); it != foreign_keys.end()) {
      t.foreign_keys = std::move(it->second);
    }
    // Positional: data, index and total size, then the comment. Swapping two of the sizes would
    // still compile.
    t.stats = TableStats{non_negative(data_size), non_negative(index_size),
                         non_negative(total_size), std::move(comment)};
    // `t` is moved only now because t.name is the key for the three lookups above.
    info.tables.push_back(std::move(t));
  }

  {
    auto rows = co_await fetch_all(conn, kViewsSql, kViewsContext, &schema);
    if (!rows) co_return std::unexpected(rows.error());
    info.views.reserve(rows->size());
    for (const auto& row : *rows) {
      ViewInfo v;
      v.schema = schema;
      TW_READ(v.name, std::string, row, 0);
      TW_READ(v.definition, std::optional<std::string>, row, 1);
      info.views.push_back(std::move(v));
    }
  }

  {
    auto rows = co_await fetch_all(conn, kFunctionsSql, kFunctionsContext, &schema);
    if (!rows) co_return std::unexpected(rows.error());
    info.functions.reserve(rows->size());
    for (const auto& row : *rows) {
      FunctionInfo f;
      f.schema = schema;
      TW_READ(f.name, std::string, row, 0);
      TW_READ(f.arguments, std::string, row, 1);
      TW_READ(f.return_type, std::string, row, 2);
      info.functions.push_back(std::move(f));
    }
  }
  co_return info;
}

asio::awaitable<Result<PostgresIntrospection>> PostgresDriver::introspect_schema_with_view_columns(
    std::string schema) {
  // `schema` is passed as a copy, not moved, because the view columns statement below still binds
  // it.
  auto info = co_await introspect_schema(schema);
  if (!info) co_return std::unexpected(info.error());
  PostgresIntrospection described{std::move(*info), {}};
  auto rows = co_await fetch_all(*conn_, kViewColumnsSql, kViewsContext, &schema);
  if (!rows) co_return std::unexpected(rows.error());
  described.view_columns.reserve(rows->size());
  for (const auto& row : *rows) {
    RelationColumn c;
    TW_READ(c.relation, std::string, row, 0);
    TW_READ(c.column, std::string, row, 1);
    TW_READ(c.data_type, std::string, row, 2);
    described.view_columns.push_back(std::move(c));
  }
  co_return described;
}

asio::awaitable<Result<WriteTarget>> PostgresDriver::describe_write_target(
    std::string table_reference) {
  // The reference is bound as text and resolved by to_regclass, which gives NULL for an unknown
  // name. The comparison with c.oid then matches nothing, and the empty row set becomes a target
  // without columns instead of an error.
  auto rows = co_await fetch_all(*conn_, kWriteTargetSql, kMetadataContext, &table_reference);
  if (!rows) co_return std::unexpected(rows.error());
  WriteTarget target;
  target.columns.reserve(rows->size());
  for (const auto& row : *rows) {
    WriteTargetColumn c;
    bool untold = false;
    TW_READ(c.name, std::string, row, 0);
    TW_READ(c.generated, bool, row, 1);
    TW_READ(c.identity_always, bool, row, 2);
    TW_READ(c.readable, bool, row, 3);
    // The base type decides for a domain: with typbasetype 23 it is judged as 23, which is in the
    // statement's list, so this is false. A type with typbasetype 0 is judged by its own oid;
    // 16500, say, is not in the list, so this is true.
    TW_READ(c.read_as_text, bool, row, 4);
    TW_READ(untold, bool, row, 5);
    // The flag belongs to the relation, and the statement repeats the same value on each row, so
    // overwriting it is harmless. With no rows it keeps its default.
    target.count_untold = untold;
    target.columns.push_back(std::move(c));
  }
  co_return target;
}

#undef TW_READ

}  // namespace tw::postgres
