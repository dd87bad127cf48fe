// Catalog calls on SQLite sessions, and the column-type cache behind them.

#include "catalog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ffi_test_support.hpp"
#include "registry.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::execute;
using testing::take;

// A SQLite session on an in-memory database reports main as both its single database and its
// single schema. The size is given as null, not as 0 or left out, so the JSON keeps the field even
// when there is no figure for it.
TEST(SqliteCatalog, ListsItsOneDatabaseAndSchema) {
  const std::uint64_t s = tw_sqlite_open(":memory:");
  EXPECT_EQ(take(tw_session_list_databases_json(s)),
            R"([{"name":"main","size_bytes":null,"is_default":true}])");
  EXPECT_EQ(take(tw_session_list_schemas_json(s)), R"(["main"])");
  tw_session_close(s);
}

// The schema name passed in doesn't matter for SQLite: "whatever" and a null pointer both describe
// main. The call also has a side effect, checked here on the session state itself: it caches the
// column types that later lookups read.
TEST(SqliteCatalog, IntrospectionIgnoresTheNameAndFillsTheCache) {
  const std::uint64_t s = tw_sqlite_open(":memory:");
  // The four columns cover the ways a type can be declared: lower case, with a length, mixed case,
  // and not at all.
  execute(
      s, "CREATE TABLE items(id integer PRIMARY KEY, label varchar(20) NOT NULL, note Text, bare)");
  const std::string described = take(tw_session_introspect_schema_json(s, "whatever"));
  EXPECT_TRUE(described.starts_with(R"({"name":"main","tables":[{"schema":)")) << described;
  EXPECT_NE(described.find(R"("name":"items")"), std::string::npos) << described;
  EXPECT_EQ(take(tw_session_introspect_schema_json(s, nullptr)), described);

  auto session = get_session(s);
  auto state = session->lock();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ((*state)->current_schema, "main");
  // A blank schema with a named table resolves to main here, and the type comes back upper-cased
  // with its length kept.
  EXPECT_EQ(column_type_for(**state, "", "items", "label"), "VARCHAR(20)");
  // Blanks around the schema name are trimmed before the lookup.
  EXPECT_EQ(column_type_for(**state, " main ", "items", "id"), "INTEGER");
  EXPECT_EQ(column_type_for(**state, "main", "items", "note"), "TEXT");
  // The description reports TEXT for a column that has no declared type, so a caller can't tell it
  // from a real TEXT column there. The cache keeps the two apart and gives no type.
  EXPECT_NE(described.find(R"({"name":"bare","data_type":"TEXT",)"), std::string::npos);
  EXPECT_EQ(column_type_for(**state, "main", "items", "bare"), std::nullopt)
      << "declared without a type, whatever the description says";
  EXPECT_EQ(column_type_for(**state, "main", "items", "missing"), std::nullopt);
  // SQLite itself would accept Items for items, but the cache compares names case by case, so
  // callers must pass the spelling that introspection reported.
  EXPECT_EQ(column_type_for(**state, "main", "Items", "id"), std::nullopt) << "exact names";
  // The locked state is given up before the session is closed, so the close doesn't run while this
  // test still holds it.
  state.reset();
  tw_session_close(s);
}

// A SQLite session state with a cache filled from hand-made schema descriptions.
class ColumnTypeCacheTest : public ::testing::Test {
 protected:
  // Columns keep the given order and duplicates are not merged; both matter to tests below. Types
  // are stored as written, so any upper-casing seen in a result was done by the cache. No column
  // is marked as a key.
  static TableInfo table(std::string schema, std::string name,
                         std::vector<std::pair<std::string, std::string>> columns) {
    TableInfo t;
    t.schema = std::move(schema);
    t.name = std::move(name);
    for (auto& [column, type] : columns) {
      ColumnInfo c;
      c.name = column;
      c.data_type = type;
      t.columns.push_back(std::move(c));
    }
    return t;
  }

  // Each test gets its own state, with an empty cache and no current table. The SQLite driver
  // makes main the default schema for lookups that name a table but no schema.
  SessionState state_{SessionState{.database = "app.db",
                                   .current_schema = "main",
                                   .current_table = "",
                                   .driver = {*sqlite::SqliteDriver::open_in_memory()},
                                   .ledgers = {},
                                   .column_types = {},
                                   .key_columns = {},
                                   .read_only = false,
                                   .dialect = sql::SqlDialect::Sqlite}};
};

TEST_F(ColumnTypeCacheTest, WithoutATableTheTypeIsTheOneAllCachedTablesAgreeOn) {
  cache_column_types(state_, SchemaInfo{.name = "main",
                                        .tables = {table("main", "a", {{"id", "integer"}}),
                                                   table("main", "b", {{"id", "INTEGER"}}),
                                                   table("main", "c", {{"v", "text"}})},
                                        .views = {},
                                        .functions = {}});
  // Types are compared after upper-casing, so integer in a and INTEGER in b agree. Table c has no
  // id and takes no part.
  EXPECT_EQ(column_type_for(state_, "", "", "id"), "INTEGER");
  EXPECT_EQ(column_type_for(state_, "", "", "v"), "TEXT");
  EXPECT_EQ(column_type_for(state_, "", "", "nowhere"), std::nullopt);

  // This schema is added beside main and becomes the current one, as no table is current. The
  // lookup still spans both schemas: if it were narrowed to the current one, it would answer TEXT.
  cache_column_types(state_, SchemaInfo{.name = "other",
                                        .tables = {table("other", "d", {{"id", "text"}})},
                                        .views = {},
                                        .functions = {}});
  EXPECT_EQ(column_type_for(state_, "", "", "id"), std::nullopt) << "INTEGER against TEXT";
}

TEST_F(ColumnTypeCacheTest, WithoutATableTheCurrentTableAndSchemaAreUsed) {
  cache_column_types(state_, SchemaInfo{.name = "s1",
                                        .tables = {table("s1", "t", {{"x", "int"}})},
                                        .views = {},
                                        .functions = {}});
  cache_column_types(state_, SchemaInfo{.name = "s2",
                                        .tables = {table("s2", "t", {{"x", "real"}})},
                                        .views = {},
                                        .functions = {}});
  EXPECT_EQ(state_.current_schema, "s2");
  // The table is set only after both schemas are cached. Set before the second call, it would have
  // held the current schema at s1, and the next lookup would give INT.
  state_.current_table = "t";
  EXPECT_EQ(column_type_for(state_, "", "", "x"), "REAL") << "the current schema";
  EXPECT_EQ(column_type_for(state_, "s1", "", "x"), "INT") << "the given schema";
  // With a table, a blank schema is the driver's default schema, not the current one.
  EXPECT_EQ(column_type_for(state_, "", "t", "x"), std::nullopt);
}

TEST_F(ColumnTypeCacheTest, IntrospectionReplacesTheSchemaAsAWholeAndKeepsACurrentTable) {
  cache_column_types(state_,
                     SchemaInfo{.name = "main",
                                .tables = {table("main", "gone", {{"a", "blob"}}),
                                           table("main", "kept", {{"a", "int"}, {"a", "text"}})},
                                .views = {},
                                .functions = {}});
  // Column a is listed twice, as int and then text, and the second entry overwrites the first.
  EXPECT_EQ(column_type_for(state_, "main", "kept", "a"), "TEXT") << "the later column wins";
  state_.current_table = "kept";
  cache_column_types(state_, SchemaInfo{.name = "main",
                                        .tables = {table("main", "kept", {{"a", "int"}})},
                                        .views = {},
                                        .functions = {}});
  // Caching main again drops tables missing from the new description; merging would have left BLOB
  // here.
  EXPECT_EQ(column_type_for(state_, "main", "gone", "a"), std::nullopt);
  EXPECT_EQ(state_.current_table, "kept") << "the same schema keeps the current table";

  // The name has blanks around it and is expected back trimmed, as other, once the current schema
  // moves.
  const SchemaInfo other{.name = " other ", .tables = {}, .views = {}, .functions = {}};
  cache_column_types(state_, other);
  EXPECT_EQ(state_.current_schema, "main") << "another schema leaves the current table's";
  EXPECT_EQ(state_.current_table, "kept");
  EXPECT_EQ(column_type_for(state_, "main", "kept", "a"), "INT") << "other schemas stay cached";
  // The same call is repeated with no current table, which shows that the current table alone
  // decides whether the schema moves.
  state_.current_table.clear();
  cache_column_types(state_, other);
  EXPECT_EQ(state_.current_schema, "other") << "without a current table the schema moves";
  EXPECT_EQ(state_.current_table, "");
}

TEST_F(ColumnTypeCacheTest, AColumnDeclaredWithoutATypeHasNoneAndAgreesWithNoTypedOne) {
  const SchemaInfo schema{.name = "main",
                          .tables = {table("main", "a", {{"id", "TEXT"}, {"v", "TEXT"}}),
                                     table("main", "b", {{"id", "INTEGER"}, {"v", "TEXT"}})},
                          .views = {},
                          .functions = {}};
  // The third argument lists the columns declared without a type, since the description alone
  // shows TEXT for them. An entry naming a column that the table lacks, as b.x does, changes
  // nothing.
  cache_column_types(state_, schema,
                     {{.table = "a", .column = "id"}, {.table = "b", .column = "x"}});
  EXPECT_EQ(column_type_for(state_, "", "a", "id"), std::nullopt);
  EXPECT_EQ(column_type_for(state_, "", "a", "v"), "TEXT");
  EXPECT_EQ(column_type_for(state_, "", "b", "id"), "INTEGER");
  // An untyped column counts as a disagreement. If it were skipped, b alone would decide and the
  // answer would be INTEGER.
  EXPECT_EQ(column_type_for(state_, "", "", "id"), std::nullopt) << "untyped against INTEGER";
  state_.current_table = "a";
  EXPECT_EQ(column_type_for(state_, "", "", "id"), std::nullopt) << "the current table's";
}

// The columns of views come beside the tables' and are typed as theirs are; each table's key is
// cached with it. Both go with the schema: a view or a key no longer reported is forgotten.
TEST_F(ColumnTypeCacheTest, ViewColumnsAndTableKeysAreReplacedWithTheSchema) {
  TableInfo keyed = table("s", "t", {{"a", "int4"}, {"b", "text"}, {"c", "text"}});
  // The key columns a and c have b between them, so the key is gathered from the flags in column
  // order and need not be contiguous.
  keyed.columns[0].is_primary_key = true;
  keyed.columns[2].is_primary_key = true;
  // View columns arrive in the fourth argument as view, column and type, while the description's
  // own list of views stays empty.
  cache_column_types(state_,
                     SchemaInfo{.name = "s",
                                .tables = {keyed, table("s", "plain", {{"v", "text"}})},
                                .views = {},
                                .functions = {}},
                     {}, {{"items_view", "code", "text"}, {"items_view", "qty", "int4"}});
  EXPECT_EQ(column_type_for(state_, "s", "items_view", "code"), "TEXT");
  EXPECT_EQ(column_type_for(state_, "s", "items_view", "qty"), "INT4");
  EXPECT_EQ(key_columns_of(state_, "s", "t"), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(key_columns_of(state_, " s ", "t"), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(key_columns_of(state_, "s", "plain").empty());
  // A view has no key, and the result is an empty list, the same as for a table without one.
  EXPECT_TRUE(key_columns_of(state_, "s", "items_view").empty());

  cache_column_types(
      state_,
      SchemaInfo{
          .name = "s", .tables = {table("s", "t", {{"a", "int4"}})}, .views = {}, .functions = {}});
  EXPECT_EQ(column_type_for(state_, "s", "items_view", "code"), std::nullopt);
  // Table t is still reported, but without a key flag, so the old key a, c must not survive.
  EXPECT_TRUE(key_columns_of(state_, "s", "t").empty());
}

// Bytes outside ASCII pass through unchanged: the t between the two accented letters becomes T,
// while the UTF-8 bytes C3 A9 around it stay as they are. Upper-casing byte by byte in another
// character set could break such a sequence.
TEST_F(ColumnTypeCacheTest, OnlyAsciiLettersAreUpperCased) {
  cache_column_types(
      state_, SchemaInfo{.name = "main",
                         .tables = {table("", "t", {{"c", "varchar(20) \xC3\xA9t\xC3\xA9"}})},
                         .views = {},
                         .functions = {}});
  EXPECT_EQ(column_type_for(state_, "main", "t", "c"), "VARCHAR(20) \xC3\xA9T\xC3\xA9");
}

}  // namespace
}  // namespace tw::ffi
