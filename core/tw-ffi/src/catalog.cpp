// The three catalog exports and the column-type cache.

#include "catalog.hpp"

#include <set>
#include <utility>
#include <vector>

#include "boundary.hpp"
#include "registry.hpp"
#include "tw/core/unicode.hpp"
#include "tw/net/runtime.hpp"
#include "tw_ffi.h"
#include "typed_cell.hpp"

namespace tw::ffi {

namespace {

// Answers the host's three catalog calls as JSON and keeps, per session, what introspection
// learned about column types and key columns. Each call branches on the driver held by the
// session's connection: SQLite is asked directly, PostgreSQL through the shared runtime, and what
// remains is answered as Redis from fixed data. Introspection also writes: it refills
// session.column_types and session.key_columns, both keyed by normalised schema and table. The
// lookups further down read those maps without asking a server, so a table is unknown to them
// until its schema has been introspected.
constexpr int kRedisDatabases = 16;

// Plain strings become JSON strings and other records write themselves through write_json. An
// empty vector still gives an array, so the host gets [] and not an error.
template <class Record>
char* json_array_reply(const std::vector<Record>& records) {
  return json_ok([&](json::JsonWriter& w) {
    w.begin_array();
    for (const auto& r : records) {
      if constexpr (std::is_same_v<Record, std::string>) {
        w.string(r);
      } else {
        r.write_json(w);
      }
    }
    w.end_array();
  });
}

// Runs a PostgreSQL catalog operation on the shared runtime; `failure_code` for its error.
template <class T>
CallResult<T> on_postgres(postgres::PostgresDriver& driver,
                          asio::awaitable<Result<T>> (postgres::PostgresDriver::*operation)(),
                          std::string_view failure_code) {
  // Checked before the coroutine is created, so a runtime that could not start is reported as an
  // internal error and not under failure_code, which is kept for the operation itself.
  if (auto pool = runtime(); !pool) {
    return call_error(code::kInternal, std::move(pool.error().message));
  }
  // Blocks the calling thread until the operation has finished.
  auto r = net::block_on(driver, (driver.*operation)());
  if (!r) return call_error(failure_code, std::move(r.error().message));
  return std::move(*r);
}

char* list_databases(SessionState& session) {
  auto& connection = session.driver.connection;
  if (auto* sqlite = std::get_if<sqlite::SqliteDriver>(&connection)) {
    return json_array_reply(sqlite->list_databases());
  }
  if (auto* postgres = std::get_if<postgres::PostgresDriver>(&connection)) {
    auto r = on_postgres(*postgres, &postgres::PostgresDriver::list_databases, code::kQueryFailed);
    if (!r) return json_err(r.error());
    return json_array_reply(*r);
  }
  std::vector<DatabaseInfo> databases;
  // Redis is not queried: the names run from db0 to db15, db0 is marked as the default, and the
  // sizes are left unset.
  for (int i = 0; i < kRedisDatabases; ++i) {
    databases.push_back(DatabaseInfo{
        .name = "db" + std::to_string(i), .size_bytes = std::nullopt, .is_default = i == 0});
  }
  return json_array_reply(databases);
}

char* list_schemas(SessionState& session) {
  auto& connection = session.driver.connection;
  if (std::holds_alternative<sqlite::SqliteDriver>(connection)) {
    return json_array_reply(std::vector<std::string>{"main"});
  }
  if (auto* postgres = std::get_if<postgres::PostgresDriver>(&connection)) {
    auto r = on_postgres(*postgres, &postgres::PostgresDriver::list_schemas, code::kQueryFailed);
    if (!r) return json_err(r.error());
    return json_array_reply(*r);
  }
  // The session's own database stands as the single schema, the same name redis_schema gives its
  // description.
  return json_array_reply(std::vector<std::string>{session.database});
}

// The one table of a Redis session's schema: its keys with their type and time to live.
SchemaInfo redis_schema(const std::string& database) {
  // The type names given here end up in the column cache as well, in upper case: ttl's int64 is
  // cached as INT64.
  auto column = [](std::string name, std::string type, bool key) {
    return ColumnInfo{.name = std::move(name),
                      .data_type = std::move(type),
                      .nullable = false,
                      .default_expr = std::nullopt,
                      .is_primary_key = key,
                      .extra = std::nullopt,
                      .comment = std::nullopt};
  };
  TableInfo keys{.schema = database,
                 .name = "keys",
                 .estimated_rows = std::nullopt,
                 .columns = {column("key", "string", true), column("type", "string", false),
                             column("ttl", "int64", false)},
                 .indexes = {},
                 .foreign_keys = {},
                 .stats = std::nullopt};
  return SchemaInfo{.name = database, .tables = {std::move(keys)}, .views = {}, .functions = {}};
}

// A schema's description and what its records cannot tell: SQLite's columns declared without a
// type, the columns of PostgreSQL's views, materialised views and foreign tables.
struct Described {
  // The part that is sent to the host; the two lists below only feed the cache.
  SchemaInfo schema;
  std::vector<sqlite::UntypedColumn> untyped_columns;
  std::vector<postgres::RelationColumn> view_columns;
};

// The schema argument matters to PostgreSQL alone, where an empty one means public. SQLite is
// introspected without it, and Redis is described under the session's database whatever was asked
// for.
CallResult<Described> describe_schema(SessionState& session, const std::string& schema) {
  auto& connection = session.driver.connection;
  if (auto* sqlite = std::get_if<sqlite::SqliteDriver>(&connection)) {
    auto r = sqlite->introspect_schema_with_untyped_columns();
    if (!r) return call_error(code::kIntrospectFailed, std::move(r.error().message));
    return Described{std::move(r->schema), std::move(r->untyped_columns), {}};
  }
  if (auto* postgres = std::get_if<postgres::PostgresDriver>(&connection)) {
    if (auto pool = runtime(); !pool) {
      return call_error(code::kInternal, std::move(pool.error().message));
    }
    // The name goes to the server untrimmed.
    auto r = net::block_on(*postgres, postgres->introspect_schema_with_view_columns(
                                          schema.empty() ? "public" : schema));
    if (!r) return call_error(code::kIntrospectFailed, std::move(r.error().message));
    return Described{std::move(r->schema), {}, std::move(r->view_columns)};
  }
  return Described{redis_schema(session.database), {}, {}};
}

// A failed description returns before the cache is touched, so the types and keys of an earlier
// introspection stay usable. On success the cache is refilled before the reply is built.
char* introspect_schema(SessionState& session, const std::string& schema) {
  auto described = describe_schema(session, schema);
  if (!described) return json_err(described.error());
  cache_column_types(session, described->schema, described->untyped_columns,
                     described->view_columns);
  return json_ok([&](json::JsonWriter& w) { described->schema.write_json(w); });
}

// None has three causes that the caller cannot tell apart: the table is not cached, the column is
// not in it, or the column is cached without a type.
std::optional<std::string> cached_type(const SessionState& session, TableKey key,
                                       std::string_view column) {
  auto table = session.column_types.find(key);
  if (table == session.column_types.end()) return std::nullopt;
  auto type = table->second.find(column);
  if (type == table->second.end()) return std::nullopt;
  return type->second;
}

}  // namespace

void cache_column_types(SessionState& session, const SchemaInfo& schema,
                        const std::vector<sqlite::UntypedColumn>& untyped,
                        const std::vector<postgres::RelationColumn>& view_columns) {
  const std::string name = normalize_schema(session, schema.name);
  // A current table stays current, with its schema: the host still shows it, and the edits it
  // stages there must not fall into the unkeyed ledger, which another table could take over.
  if (session.current_table.empty()) session.current_schema = name;
  // Both maps drop the whole schema first, so a table that has disappeared since the last
  // introspection leaves no types or key behind. Entries of other schemas stay.
  std::erase_if(session.column_types, [&](const auto& entry) { return entry.first.first == name; });
  std::erase_if(session.key_columns, [&](const auto& entry) { return entry.first.first == name; });
  // Holds views into the strings of `untyped`, which outlives the set, so looking up each column
  // copies no names.
  std::set<std::pair<std::string_view, std::string_view>> untyped_names;
  for (const auto& c : untyped) untyped_names.emplace(c.table, c.column);
  for (const TableInfo& table : schema.tables) {
    ColumnTypes types;
    std::vector<std::string> key;
    for (const ColumnInfo& column : table.columns) {
      std::optional<std::string> type;
      if (!untyped_names.contains({table.name, column.name})) {
        // Upper case makes types comparable across tables: integer in one and INTEGER in another
        // count as agreeing in column_type_for.
        type = unicode::ascii_upper(column.data_type);
      }
      // An untyped column is stored too, with an empty optional. Leaving it out would hide it from
      // untyped_columns_of and from the disagreement check in column_type_for.
      types.insert_or_assign(column.name, std::move(type));
      if (column.is_primary_key) key.push_back(column.name);
    }
    TableKey table_key{normalize_schema(session, table.schema), table.name};
    if (key.empty()) {
      // Keeps key_columns to tables that have a key. The erase above went by the described
      // schema's name, so this also clears an old key when the table's own schema normalises to a
      // different one.
      session.key_columns.erase(table_key);
    } else {
      // Copies table_key, because the insert into column_types below still needs it and moves it
      // away.
      session.key_columns.insert_or_assign(table_key, std::move(key));
    }
    session.column_types.insert_or_assign(std::move(table_key), std::move(types));
  }
  // A view's row is edited and filtered by its columns' types as a table's is; it has no key.
  for (const postgres::RelationColumn& c : view_columns) {
    // The first column of a view creates its entry and later ones join it. No key_columns entry is
    // made, so key_columns_of returns an empty list for a view.
    session.column_types[TableKey{name, c.relation}].insert_or_assign(
        c.column, unicode::ascii_upper(c.data_type));
  }
}

std::optional<std::string> column_type_for(const SessionState& session, std::string_view schema,
                                           std::string_view table, std::string_view column) {
  // A named table is decisive: when it or the column is not cached the answer is none, without
  // falling back to the current table or to the other tables.
  if (!table.empty()) {
    return cached_type(session, TableKey{normalize_schema(session, schema), table}, column);
  }
  if (!session.current_table.empty()) {
    const std::string_view current_schema = schema.empty() ? session.current_schema : schema;
    return cached_type(session,
                       TableKey{normalize_schema(session, current_schema), session.current_table},
                       column);
  }
  // A table that has the column without a type disagrees with every typed one.
  bool found = false;
  // `found` is needed because an empty `agreed` is itself a possible answer. With id as INTEGER in
  // two tables the result is INTEGER; a third with TEXT makes it none. If the first table has id
  // without a type and the next has TEXT, empty differs from TEXT and the result is again none.
  std::optional<std::string> agreed;
  for (const auto& [key, types] : session.column_types) {
    auto type = types.find(column);
    if (type == types.end()) continue;
    if (found && agreed != type->second) return std::nullopt;
    found = true;
    agreed = type->second;
  }
  return agreed;
}

// Null is decided before the lookup, so neither the text nor the column's type matters then.
CellValue typed_value(const SessionState& session, std::string_view schema, std::string_view table,
                      std::string_view column, std::string_view text, bool is_null) {
  if (is_null) return CellValue::null();
  // Kept in a local because the string_view passed to the parser points into it.
  const auto type = column_type_for(session, schema, table, column);
  return parse_typed_cell(text, false,
                          type ? std::optional<std::string_view>(*type) : std::nullopt);
}

// Returns a copy, so the list stays valid when a later introspection replaces the cache.
std::vector<std::string> key_columns_of(const SessionState& session, std::string_view schema,
                                        std::string_view table) {
  auto key = session.key_columns.find(TableKey{normalize_schema(session, schema), table});
  if (key == session.key_columns.end()) return {};
  return key->second;
}

// An empty result means either that the table is not cached or that all its cached columns have a
// type. The commit target takes its untyped columns from here.
session::UntypedColumns untyped_columns_of(const SessionState& session, std::string_view schema,
                                           std::string_view table) {
  session::UntypedColumns untyped;
  auto types = session.column_types.find(TableKey{normalize_schema(session, schema), table});
  if (types == session.column_types.end()) return untyped;
  for (const auto& [column, type] : types->second) {
    if (!type) untyped.insert(untyped.end(), column);
  }
  return untyped;
}

}  // namespace tw::ffi

using namespace tw::ffi;

extern "C" {

char* tw_session_list_databases_json(uint64_t session) {
  return trap_text([&] { return with_session(session, list_databases); });
}

char* tw_session_list_schemas_json(uint64_t session) {
  return trap_text([&] { return with_session(session, list_schemas); });
}

char* tw_session_introspect_schema_json(uint64_t session, const char* schema) {
  return trap_text([&] {
    // Copied into a string before the session is entered; the inner lambda refers to that copy.
    const std::string name = read_text(schema);
    return with_session(session, [&](SessionState& s) { return introspect_schema(s, name); });
  });
}

}  // extern "C"
