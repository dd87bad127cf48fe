// PostgresDriver::list_schemas, list_databases and introspect_schema against the test cluster,
// on a fixture schema with a composite foreign key, expression and covering indexes, a
// partitioned table, plain and materialised views, functions, a procedure and an aggregate.

#include <gtest/gtest.h>

#include <algorithm>

#include "pg_test_support.hpp"

namespace tw {
// Readable failures: records print as their JSON form.
void PrintTo(const ColumnInfo& r, std::ostream* os) {
  *os << to_json(r);
}
void PrintTo(const IndexInfo& r, std::ostream* os) {
  *os << to_json(r);
}
void PrintTo(const ForeignKeyInfo& r, std::ostream* os) {
  *os << to_json(r);
}
void PrintTo(const FunctionInfo& r, std::ostream* os) {
  *os << to_json(r);
}
void PrintTo(const SchemaInfo& r, std::ostream* os) {
  *os << to_json(r);
}
}  // namespace tw

namespace tw::postgres {
namespace {

using tw::testing::TestEnv;

// The fixture and the tests splice this name into SQL without quotes, so it has to stay a plain
// lower-case identifier. The expected nextval default of child.id and the hostile name in
// SchemaThatDoesNotExistIsEmpty repeat it as literals and must change with it.
constexpr const char* kSchema = "tw_catalog_test";

// The two keys name entries of the test environment, not the credentials themselves. An empty
// database falls back to PG_DATABASE. The connection uses the plain port with TLS off, and a
// failed connect comes back in the Result for the caller to check.
Result<PostgresDriver> open(const char* user_key, const char* password_key,
                            const std::string& database = "") {
  const auto& env = TestEnv::get();
  return net::block_on(PostgresDriver::connect_tcp_with_tls(
      {.host = env["PG_HOST"],
       .port = testing::port_of("PG_PLAIN_PORT"),
       .user = env[user_key],
       .password = testing::secret(env[password_key]),
       .database = database.empty() ? env["PG_DATABASE"] : database,
       .tls_mode = TlsMode::Disable,
       .ca_file = std::nullopt}));
}

// One admin connection and one fixture schema serve the whole suite. What a test adds to the
// schema stays for the tests after it, so those that count its tables must run before
// DescribesTheRelationAStatementWrites, which adds w and soft. gtest's default order, that of
// definition, gives this.
class CatalogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the settings there is nothing to connect to. Returning quietly leaves admin_ null
    // and lets the check in SetUp deal with it for each test.
    if (!TestEnv::get()
             .missing({"PG_HOST", "PG_PLAIN_PORT", "PG_DATABASE", "PG_ADMIN_USER",
                       "PG_ADMIN_PASSWORD", "PG_SCRAM_USER", "PG_SCRAM_PASSWORD"})
             .empty()) {
      return;
    }
    auto d = open("PG_ADMIN_USER", "PG_ADMIN_PASSWORD");
    // The connect error is not kept. admin_ stays null, and the assertion in SetUp reports it for
    // each test as a failed connect.
    if (!d) return;
    admin_ = new PostgresDriver(std::move(*d));
    const std::string s = kSchema;
    // The order matters: the first statement clears what an aborted run left behind, parent must
    // exist before the foreign key of child, and measurements before its partition. The two rows
    // go in last and give parent a data size above zero.
    for (const std::string& sql : std::vector<std::string>{
             "DROP SCHEMA IF EXISTS " + s + " CASCADE",
             "CREATE SCHEMA " + s,
             "CREATE TABLE " + s +
                 ".parent (a int, b text, note text DEFAULT 'x', "
                 "PRIMARY KEY (a, b))",
             "COMMENT ON TABLE " + s + ".parent IS 'parent rows'",
             "CREATE TABLE " + s +
                 ".child (id serial PRIMARY KEY, pa int NOT NULL, "
                 "pb text NOT NULL, tags text[], "
                 "CONSTRAINT child_parent_fk FOREIGN KEY (pa, pb) "
                 "REFERENCES " +
                 s + ".parent (a, b) ON DELETE CASCADE)",
             "CREATE INDEX child_lower_pb ON " + s + ".child (lower(pb), pa)",
             "CREATE INDEX child_tags ON " + s + ".child USING gin (tags)",
             "CREATE INDEX child_pa_incl ON " + s + ".child (pa) INCLUDE (pb)",
             "CREATE TABLE " + s +
                 ".measurements (id int, at date NOT NULL) "
                 "PARTITION BY RANGE (at)",
             "CREATE TABLE " + s + ".measurements_2024 PARTITION OF " + s +
                 ".measurements FOR VALUES FROM ('2024-01-01') TO ('2025-01-01')",
             "CREATE VIEW " + s + ".child_view AS SELECT id, pa FROM " + s + ".child",
             "CREATE MATERIALIZED VIEW " + s +
                 ".parent_counts AS SELECT a, count(*) AS n "
                 "FROM " +
                 s + ".parent GROUP BY a",
             "CREATE FUNCTION " + s +
                 ".add(x int, y int) RETURNS int LANGUAGE sql "
                 "AS 'SELECT x + y'",
             "CREATE FUNCTION " + s +
                 ".add(x numeric, y numeric) RETURNS numeric "
                 "LANGUAGE sql AS 'SELECT x + y'",
             "CREATE FUNCTION " + s +
                 ".now_utc() RETURNS timestamptz LANGUAGE sql "
                 "AS 'SELECT now()'",
             "CREATE PROCEDURE " + s + ".reset(p int) LANGUAGE sql AS 'DELETE FROM " + s +
                 ".child WHERE pa = p'",
             "CREATE AGGREGATE " + s + ".my_sum(int) (sfunc = int4pl, stype = int)",
             "INSERT INTO " + s + ".parent VALUES (1, 'one'), (2, 'two')",
         }) {
      // The statements build on each other, so the first failure ends the setup. admin_ is already
      // set by then, which lets TearDownTestSuite drop a half-built schema.
      auto r = net::block_on(*admin_, admin_->execute_query(sql, std::nullopt));
      if (!r) {
        ADD_FAILURE() << sql << ": " << r.error().to_string();
        return;
      }
    }
  }

  static void TearDownTestSuite() {
    // Null when the settings were missing or the connect failed. The result of the drop is
    // ignored, as the first setup statement of the next run drops the schema again.
    if (admin_) {
      (void)net::block_on(
          *admin_, admin_->execute_query(
                       std::string("DROP SCHEMA IF EXISTS ") + kSchema + " CASCADE", std::nullopt));
      delete admin_;
      admin_ = nullptr;
    }
  }

  // The settings are checked before the pointer, so that missing settings are not reported as a
  // failed connect.
  void SetUp() override {
    TW_REQUIRE_TEST_ENV("PG_HOST", "PG_PLAIN_PORT", "PG_DATABASE", "PG_ADMIN_USER",
                        "PG_ADMIN_PASSWORD", "PG_SCRAM_USER", "PG_SCRAM_PASSWORD");
    ASSERT_NE(admin_, nullptr) << "connect failed";
  }

  PostgresDriver& admin() { return *admin_; }

  // ASSERT_TRUE returns from must only, not from the calling test. After a failed statement the
  // test is marked as failed but goes on, so the later clean-up statements still run.
  void must(const std::string& sql) {
    auto r = net::block_on(admin(), admin().execute_query(sql, std::nullopt));
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().to_string();
  }

  static PostgresDriver* admin_;
};

PostgresDriver* CatalogTest::admin_ = nullptr;

// The pointer refers into s.tables and is valid only while s lives unchanged. Null means that no
// table has the name, so callers assert on it before they read through it.
const TableInfo* find_table(const SchemaInfo& s, std::string_view name) {
  for (const auto& t : s.tables) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

const IndexInfo* find_index(const TableInfo& t, std::string_view name) {
  for (const auto& i : t.indexes) {
    if (i.name == name) return &i;
  }
  return nullptr;
}

TEST_F(CatalogTest, IntrospectsTheFixtureSchema) {
  auto info = net::block_on(admin(), admin().introspect_schema(kSchema));
  ASSERT_TRUE(info.has_value()) << info.error().to_string();
  EXPECT_EQ(info->name, kSchema);

  // The names are collected in the order given and compared as a whole, so the check covers the
  // sorting by name as well as the set of tables.
  std::vector<std::string> names;
  for (const auto& t : info->tables) {
    names.push_back(t.name);
    EXPECT_EQ(t.schema, kSchema);
    // A fatal check, because the lines below read through the optional.
    ASSERT_TRUE(t.stats.has_value());
    EXPECT_GE(t.stats->total_size_bytes, t.stats->data_size_bytes);
    // Never analysed: the estimate shows 0, not -1.
    EXPECT_EQ(t.estimated_rows, 0u) << t.name;
  }
  // Partitioned tables and their partitions are tables; views are not.
  EXPECT_EQ(names,
            (std::vector<std::string>{"child", "measurements", "measurements_2024", "parent"}));

  const TableInfo* parent = find_table(*info, "parent");
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->stats->comment, "parent rows");
  EXPECT_GT(parent->stats->data_size_bytes, 0u);
  EXPECT_GT(parent->stats->index_size_bytes, 0u);
  ASSERT_EQ(parent->columns.size(), 3u);
  // The table declares a and b without NOT NULL; the primary key is what makes them not nullable.
  EXPECT_EQ(parent->columns[0],
            (ColumnInfo{"a", "int4", false, std::nullopt, true, std::nullopt, std::nullopt}));
  EXPECT_EQ(parent->columns[1],
            (ColumnInfo{"b", "text", false, std::nullopt, true, std::nullopt, std::nullopt}));
  // The server prints a default back from its parsed form, so DEFAULT 'x' on a text column returns
  // with an explicit cast.
  EXPECT_EQ(parent->columns[2],
            (ColumnInfo{"note", "text", true, "'x'::text", false, std::nullopt, std::nullopt}));
  EXPECT_TRUE(parent->foreign_keys.empty());

  const TableInfo* child = find_table(*info, "child");
  ASSERT_NE(child, nullptr);
  // A table without a comment has no value here, rather than an empty string.
  EXPECT_FALSE(child->stats->comment.has_value());
  ASSERT_EQ(child->columns.size(), 4u);
  EXPECT_EQ(child->columns[0].name, "id");
  // A serial column is an integer with a sequence default. The sequence name carries its schema
  // because that schema is not on the session's search_path.
  EXPECT_EQ(child->columns[0].default_expr, "nextval('tw_catalog_test.child_id_seq'::regclass)");
  EXPECT_TRUE(child->columns[0].is_primary_key);
  EXPECT_EQ(child->columns[3].name, "tags");
  // Array types go by their internal name, the element type with a leading underscore, so text[]
  // is _text.
  EXPECT_EQ(child->columns[3].data_type, "_text");
  EXPECT_TRUE(child->columns[3].nullable);

  // A two-column foreign key gives two records with one name, in key order.
  ASSERT_EQ(child->foreign_keys.size(), 2u);
  // The last two values are the delete and update actions. The constraint sets only ON DELETE
  // CASCADE, and the omitted update action shows as PostgreSQL's default, NO ACTION.
  EXPECT_EQ(child->foreign_keys[0], (ForeignKeyInfo{"child_parent_fk", "pa", kSchema, "parent", "a",
                                                    "CASCADE", "NO ACTION"}));
  EXPECT_EQ(child->foreign_keys[1], (ForeignKeyInfo{"child_parent_fk", "pb", kSchema, "parent", "b",
                                                    "CASCADE", "NO ACTION"}));

  // Three indexes come from CREATE INDEX and the fourth, child_pkey, from the primary key. They
  // are looked up by name, so their order is not checked.
  ASSERT_EQ(child->indexes.size(), 4u);
  const IndexInfo* pkey = find_index(*child, "child_pkey");
  ASSERT_NE(pkey, nullptr);
  EXPECT_EQ(*pkey, (IndexInfo{"child_pkey", {"id"}, true, true, "btree"}));
  const IndexInfo* expr = find_index(*child, "child_lower_pb");
  ASSERT_NE(expr, nullptr);
  // An expression key appears as its SQL text, in key order beside the plain columns.
  EXPECT_EQ(*expr, (IndexInfo{"child_lower_pb", {"lower(pb)", "pa"}, false, false, "btree"}));
  const IndexInfo* gin = find_index(*child, "child_tags");
  ASSERT_NE(gin, nullptr);
  EXPECT_EQ(*gin, (IndexInfo{"child_tags", {"tags"}, false, false, "gin"}));
  const IndexInfo* covering = find_index(*child, "child_pa_incl");
  ASSERT_NE(covering, nullptr);
  // The INCLUDE column follows the key columns in the same list, with nothing in the list to mark
  // it as not being part of the key.
  EXPECT_EQ(covering->columns, (std::vector<std::string>{"pa", "pb"}));

  const TableInfo* partitioned = find_table(*info, "measurements");
  ASSERT_NE(partitioned, nullptr);
  ASSERT_EQ(partitioned->columns.size(), 2u);
  EXPECT_EQ(partitioned->columns[1].name, "at");
  EXPECT_EQ(partitioned->columns[1].data_type, "date");

  // Views (plain and materialised) appear only as views.
  ASSERT_EQ(info->views.size(), 2u);
  EXPECT_EQ(info->views[0].name, "child_view");
  EXPECT_EQ(info->views[1].name, "parent_counts");
  for (const auto& v : info->views) {
    EXPECT_EQ(v.schema, kSchema);
    ASSERT_TRUE(v.definition.has_value());
    // Only the keyword is looked for, because the server lays out a view's definition in its own
    // way.
    EXPECT_NE(v.definition->find("SELECT"), std::string::npos) << *v.definition;
  }

  // Routines by name; the aggregate is left out; both overloads are listed.
  std::vector<FunctionInfo> functions = info->functions;
  // Fatal, as the sort and the indexing below need the elements to be there.
  ASSERT_EQ(functions.size(), 4u);
  // The two overloads share the name add, and their order is not taken for granted. Sorting just
  // this pair by arguments puts "x integer, ..." before "x numeric, ..." and leaves the other
  // positions to prove the order by name.
  std::sort(functions.begin(), functions.begin() + 2,
            [](const FunctionInfo& a, const FunctionInfo& b) { return a.arguments < b.arguments; });
  EXPECT_EQ(functions[0], (FunctionInfo{kSchema, "add", "x integer, y integer", "integer"}));
  EXPECT_EQ(functions[1], (FunctionInfo{kSchema, "add", "x numeric, y numeric", "numeric"}));
  EXPECT_EQ(functions[2], (FunctionInfo{kSchema, "now_utc", "", "timestamp with time zone"}));
  // A procedure returns nothing and is listed with void. Its argument text includes the IN mode,
  // which the functions' texts do not.
  EXPECT_EQ(functions[3], (FunctionInfo{kSchema, "reset", "IN p integer", "void"}));
}

// Views, materialised views and foreign tables are no tables of the description; their columns
// come beside it, typed as a table's columns are (a domain by its base type, an array as _int4),
// in column order, a dropped column left out.
TEST_F(CatalogTest, GivesTheColumnsOfViewsAndForeignTablesBesideTheDescription) {
  // A schema of its own keeps these objects out of the table counts made on the shared fixture.
  const std::string s = "tw_catalog_views";
  must("DROP SCHEMA IF EXISTS " + s + " CASCADE");
  must("CREATE SCHEMA " + s);
  // There is no IF NOT EXISTS, so file_fdw must be available on the server and not yet installed
  // in this database. The foreign server below lies in no schema; it depends on the extension's
  // wrapper and goes when CASCADE drops the schema holding the extension.
  must("CREATE EXTENSION file_fdw SCHEMA " + s);
  must("CREATE SERVER tw_catalog_files FOREIGN DATA WRAPPER file_fdw");
  must("CREATE DOMAIN " + s + ".code AS varchar(8)");
  must("CREATE TABLE " + s + ".items (id int PRIMARY KEY, code " + s + ".code)");
  must("CREATE VIEW " + s + ".item_codes AS SELECT code, ARRAY[id] AS ids FROM " + s + ".items");
  must("CREATE MATERIALIZED VIEW " + s + ".item_count AS SELECT count(*) AS n FROM " + s +
       ".items");
  must("CREATE FOREIGN TABLE " + s +
       ".imported (gone text, sku text, qty numeric(6, 2)) SERVER tw_catalog_files "
       "OPTIONS (filename '/dev/null', format 'csv')");
  // The dropped column was the first one. PostgreSQL keeps its slot in the catalog, so the
  // expected list shows that the slot is skipped and the columns start at sku.
  must("ALTER FOREIGN TABLE " + s + ".imported DROP COLUMN gone");

  // Both descriptions are taken before the schema is dropped, and the drop comes before the
  // assertions, so a failed assertion does not leave the schema behind.
  auto described = net::block_on(admin(), admin().introspect_schema_with_view_columns(s));
  auto plain = net::block_on(admin(), admin().introspect_schema(s));
  must("DROP SCHEMA " + s + " CASCADE");
  ASSERT_TRUE(described.has_value()) << described.error().to_string();
  ASSERT_TRUE(plain.has_value()) << plain.error().to_string();
  EXPECT_EQ(described->schema, *plain);
  // Sorted by relation name, then by column position: sku stays before qty. Type modifiers are not
  // shown, so numeric(6, 2) is numeric, and count(*) is a bigint, hence int8.
  EXPECT_EQ(described->view_columns, (std::vector<RelationColumn>{
                                         {"imported", "sku", "text"},
                                         {"imported", "qty", "numeric"},
                                         {"item_codes", "code", "varchar"},
                                         {"item_codes", "ids", "_int4"},
                                         {"item_count", "n", "int8"},
                                     }));
  // The columns statement describes the domain column of the table the same way.
  ASSERT_EQ(plain->tables.size(), 1u);
  EXPECT_EQ(plain->tables[0].columns.at(1).data_type, "varchar");
}

TEST_F(CatalogTest, SchemaThatDoesNotExistIsEmpty) {
  // An absent name, a name that would end a string literal and drop the fixture if it were pasted
  // into SQL, and an empty name. Each must give a description with that name and empty lists, not
  // an error.
  for (const std::string name :
       {"tw_catalog_no_such_schema", "x'; DROP SCHEMA tw_catalog_test; --", ""}) {
    auto info = net::block_on(admin(), admin().introspect_schema(name));
    ASSERT_TRUE(info.has_value()) << info.error().to_string();
    EXPECT_EQ(*info, (SchemaInfo{name, {}, {}, {}}));
  }
  // The schema text went as a parameter: nothing was dropped.
  auto still = net::block_on(admin(), admin().introspect_schema(kSchema));
  ASSERT_TRUE(still.has_value());
  // Four is the number of fixture tables, partition included.
  EXPECT_EQ(still->tables.size(), 4u);
}

// This user must be neither superuser nor owner, and has no grant on parent. The table and its
// sizes are still listed; only the columns are held back, as an empty list and not as a failure.
TEST_F(CatalogTest, ColumnsTheUserMayNotSee) {
  auto user = open("PG_SCRAM_USER", "PG_SCRAM_PASSWORD");
  ASSERT_TRUE(user.has_value()) << user.error().to_string();
  auto info = net::block_on(*user, user->introspect_schema(kSchema));
  ASSERT_TRUE(info.has_value()) << info.error().to_string();
  const TableInfo* parent = find_table(*info, "parent");
  ASSERT_NE(parent, nullptr);
  EXPECT_TRUE(parent->columns.empty());
  EXPECT_GT(parent->stats->data_size_bytes, 0u);
}

// The relation that a statement naming it writes, found by the session's search_path: each
// column with its generated, identity ALWAYS, readable and read-as-text marks (domains by their
// base type), dropped columns left out; only rules other than a view's own and INSTEAD OF
// triggers leave the count untold.
TEST_F(CatalogTest, DescribesTheRelationAStatementWrites) {
  const std::string s = kSchema;
  // These objects go into the shared fixture schema and are dropped with it at the end of the
  // suite. The domains must precede w, w its views, and the trigger function its trigger.
  for (const std::string& sql : std::vector<std::string>{
           "CREATE DOMAIN " + s + ".amount AS numeric(10, 2)",
           "CREATE DOMAIN " + s + ".span AS interval",
           "CREATE TABLE " + s +
               ".w(id bigint GENERATED ALWAYS AS IDENTITY, gone int, "
               "d int GENERATED BY DEFAULT AS IDENTITY, g int GENERATED ALWAYS AS (d * 2) STORED, "
               "b bytea, f real, a " +
               s + ".amount, p " + s + ".span, arr int[], at timestamptz)",
           "ALTER TABLE " + s + ".w DROP COLUMN gone",
           "CREATE TABLE " + s + ".soft(id int, deleted boolean)",
           "CREATE RULE soft_delete AS ON DELETE TO " + s + ".soft DO INSTEAD UPDATE " + s +
               ".soft SET deleted = true WHERE id = OLD.id",
           "CREATE VIEW " + s + ".plain_view AS SELECT id, b FROM " + s + ".w",
           "CREATE VIEW " + s + ".trigger_view AS SELECT id FROM " + s + ".w",
           "CREATE FUNCTION " + s +
               ".nothing() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN RETURN NULL; END'",
           "CREATE TRIGGER instead INSTEAD OF UPDATE ON " + s +
               ".trigger_view FOR EACH ROW "
               "EXECUTE FUNCTION " +
               s + ".nothing()",
           "GRANT USAGE ON SCHEMA " + s + " TO " + TestEnv::get()["PG_SCRAM_USER"],
           "GRANT SELECT (id, b) ON " + s + ".w TO " + TestEnv::get()["PG_SCRAM_USER"],
       }) {
    must(sql);
  }
  // Flattens a description into one string, each column with its marks and a trailing space, so
  // one comparison covers names, order and marks. A failed call is recorded and then treated as
  // having no columns.
  auto shape = [](PostgresDriver& d, const std::string& reference) {
    auto t = net::block_on(d, d.describe_write_target(reference));
    EXPECT_TRUE(t.has_value()) << t.error().to_string();
    std::string out = t && t->count_untold ? "untold:" : "";
    for (const WriteTargetColumn& c : t ? t->columns : std::vector<WriteTargetColumn>{}) {
      out += c.name;
      if (c.generated) out += "/generated";
      if (c.identity_always) out += "/always";
      if (!c.readable) out += "/unreadable";
      if (c.read_as_text) out += "/text";
      out += ' ';
    }
    return out;
  };
  // The dropped column is missing, and d has no mark because BY DEFAULT identity accepts a given
  // value. The interval domain p and the array arr are read as text, while the numeric domain a is
  // not.
  EXPECT_EQ(shape(admin(), s + ".w"), "id/always d g/generated b f a p/text arr/text at ");
  EXPECT_EQ(shape(admin(), "\"" + s + "\".\"w\""), shape(admin(), s + ".w"));
  EXPECT_EQ(shape(admin(), s + ".soft"), "untold:id deleted ");
  EXPECT_EQ(shape(admin(), s + ".plain_view"), "id b ");
  EXPECT_EQ(shape(admin(), s + ".trigger_view"), "untold:id ");
  // A relation that is not found is a successful answer without columns, not an error.
  EXPECT_EQ(shape(admin(), s + ".missing"), "");
  EXPECT_EQ(shape(admin(), "w"), "") << "not on the search_path";

  auto user = open("PG_SCRAM_USER", "PG_SCRAM_PASSWORD");
  ASSERT_TRUE(user.has_value()) << user.error().to_string();
  // The user may select id and b only. The other marks are the same as for the admin.
  EXPECT_EQ(shape(*user, s + ".w"),
            "id/always d/unreadable g/generated/unreadable b f/unreadable a/unreadable "
            "p/unreadable/text arr/unreadable/text at/unreadable ");
  // This takes back the use of the schema only; the column grants on w last until the table is
  // dropped.
  must("REVOKE ALL ON SCHEMA " + s + " FROM " + TestEnv::get()["PG_SCRAM_USER"]);
}

TEST_F(CatalogTest, ListSchemas) {
  // pg and pgx mark the edge of the filter: pg has to be listed and pgx not, the split that the
  // LIKE pattern 'pg_%' makes, where the underscore stands for any one character.
  must("DROP SCHEMA IF EXISTS pgx");
  must("DROP SCHEMA IF EXISTS pg");
  must("CREATE SCHEMA pgx");
  must("CREATE SCHEMA pg");
  auto schemas = net::block_on(admin(), admin().list_schemas());
  // Dropped before the assertions, so a failure does not leave the two schemas behind.
  must("DROP SCHEMA pgx");
  must("DROP SCHEMA pg");
  ASSERT_TRUE(schemas.has_value()) << schemas.error().to_string();
  ASSERT_FALSE(schemas->empty());
  EXPECT_EQ(schemas->front(), "public");
  // public is taken out of the order and put first; only the rest is sorted. The check above for
  // an empty list makes begin() + 1 valid.
  EXPECT_TRUE(std::is_sorted(schemas->begin() + 1, schemas->end()));
  auto has = [&](std::string_view n) {
    return std::find(schemas->begin(), schemas->end(), n) != schemas->end();
  };
  EXPECT_TRUE(has("pg"));
  EXPECT_TRUE(has(kSchema));
  EXPECT_FALSE(has("pgx"));
  EXPECT_FALSE(has("pg_catalog"));
  EXPECT_FALSE(has("information_schema"));
}

TEST_F(CatalogTest, ListDatabases) {
  const std::string locked = "tw_catalog_test_locked";
  auto exists = net::block_on(
      admin(), admin().execute_query("SELECT 1 FROM pg_database WHERE datname = '" + locked + "'",
                                     std::nullopt));
  ASSERT_TRUE(exists.has_value());
  // The database is created once and kept for later runs, since nothing here drops it.
  if (exists->row_count == 0) must("CREATE DATABASE " + locked);
  // PostgreSQL gives PUBLIC the right to connect by default. Without it an ordinary user may not
  // ask for the database's size, so the listing has to show the entry with no size instead of
  // failing as a whole.
  must("REVOKE CONNECT ON DATABASE " + locked + " FROM PUBLIC");

  const std::string current = TestEnv::get()["PG_DATABASE"];
  auto user = open("PG_SCRAM_USER", "PG_SCRAM_PASSWORD");
  ASSERT_TRUE(user.has_value()) << user.error().to_string();
  auto dbs = net::block_on(*user, user->list_databases());
  ASSERT_TRUE(dbs.has_value()) << dbs.error().to_string();
  std::vector<std::string> names;
  for (const auto& db : *dbs) {
    names.push_back(db.name);
    // The default is the database this session is connected to. The user must be able to connect
    // to each other listed database, or its size would be missing too.
    EXPECT_EQ(db.is_default, db.name == current) << db.name;
    if (db.name == locked) {
      EXPECT_FALSE(db.size_bytes.has_value());
    } else {
      EXPECT_TRUE(db.size_bytes.has_value()) << db.name;
    }
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(std::find(names.begin(), names.end(), current), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), locked), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "template0"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "template1"), names.end());
}

TEST_F(CatalogTest, FailuresOnAClosedConnection) {
  // A connection of its own, because the test ends it and admin_ must survive for the other tests.
  auto d = open("PG_ADMIN_USER", "PG_ADMIN_PASSWORD");
  ASSERT_TRUE(d.has_value()) << d.error().to_string();
  // The session terminates its own backend, so even this statement gets an error in place of its
  // row.
  auto killed = net::block_on(
      *d, d->execute_query("SELECT pg_terminate_backend(pg_backend_pid())", std::nullopt));
  ASSERT_FALSE(killed.has_value());

  auto schemas = net::block_on(*d, d->list_schemas());
  ASSERT_FALSE(schemas.has_value());
  // list_schemas puts its own name in the message, while the calls below share one metadata text.
  // Each must report the lost transport rather than an empty list.
  EXPECT_EQ(schemas.error(),
            TwError(ErrorCode::TransportFailed, "list_schemas failed: connection closed"));
  auto dbs = net::block_on(*d, d->list_databases());
  ASSERT_FALSE(dbs.has_value());
  EXPECT_EQ(dbs.error(), TwError(ErrorCode::TransportFailed,
                                 "postgres metadata query failed: connection closed"));
  auto info = net::block_on(*d, d->introspect_schema("public"));
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error(), TwError(ErrorCode::TransportFailed,
                                  "postgres metadata query failed: connection closed"));
  auto described = net::block_on(*d, d->introspect_schema_with_view_columns("public"));
  ASSERT_FALSE(described.has_value());
  EXPECT_EQ(described.error(), info.error());
}

}  // namespace
}  // namespace tw::postgres
