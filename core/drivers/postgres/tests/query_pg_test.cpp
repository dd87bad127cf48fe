// PostgresDriver::execute_query and PostgresDriver::execute_transaction against the test
// cluster: every type round-trips from an SQL literal to its cell kind and display text; row
// caps; affected-row counts; failures and their contexts; transactions that fail part-way; a
// connection that the server ends during a query.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "cell_decode.hpp"
#include "pg_test_support.hpp"
#include "wire/connection.hpp"

namespace tw::postgres {
namespace {

using tw::testing::TestEnv;

// Each test sends SQL over one administrator connection held in a static of the QueryTest fixture
// and compares the result set or the error with exact expected values. The fixture's suite setup
// connects and builds a scratch schema, and the suite teardown drops the schema and closes the
// connection. Because tests of a suite share that connection and schema, a test that needs a table
// in a known state drops and recreates it first, and no test may leave a transaction open. Where
// one connection cannot prove the point, a second one is opened through open_admin. The SQL in the
// tests spells the schema name out, so this constant cannot be changed alone.
constexpr const char* kSchema = "tw_query_test";

// Gives a new connection on every call, independent of the fixture's, so a test can look at
// committed data from outside or lose the connection without harm to the others. An empty
// `database` means the one named by PG_DATABASE. A failed connect comes back in the Result, and
// the caller has to check it before use.
Result<PostgresDriver> open_admin(const std::string& database = "") {
  const auto& env = TestEnv::get();
  // The port and the TLS mode go together: this is the plain port, so TLS is disabled and no CA
  // file is given. Designated initializers must follow the declaration order of the fields.
  return net::block_on(PostgresDriver::connect_tcp_with_tls(
      {.host = env["PG_HOST"],
       .port = testing::port_of("PG_PLAIN_PORT"),
       .user = env["PG_ADMIN_USER"],
       .password = testing::secret(env["PG_ADMIN_PASSWORD"]),
       .database = database.empty() ? env["PG_DATABASE"] : database,
       .tls_mode = TlsMode::Disable,
       .ca_file = std::nullopt}));
}

// Runs statements that must succeed.
void must(PostgresDriver& d, std::initializer_list<std::string> statements) {
  // Stops at the first failing statement, since later ones usually build on earlier ones.
  // ASSERT_TRUE returns from the enclosing function, which is why this helper has to return void;
  // the return ends this helper only, and the calling test goes on with a failure recorded.
  for (const auto& s : statements) {
    auto r = net::block_on(d, d.execute_query(s));
    ASSERT_TRUE(r.has_value()) << s << ": " << r.error().to_string();
  }
}

std::string text_of(const ColumnarResultSet& rs, std::uint64_t row, std::uint64_t col) {
  auto c = rs.cell(row, col);
  return c ? c->display_text() : "<none>";
}

// Owns the shared connection and the schema around the tests of a suite. GoogleTest runs the
// suite-level hooks once per suite, and RoundTripTest, which derives from this class, is a suite
// of its own: the hooks run for it as well, with a new connection and a rebuilt schema. This works
// with one static pointer because suites run one after the other and the teardown resets it.
class QueryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // With settings missing there is nothing to connect to, so the setup ends quietly and driver_
    // stays null. SetUp names the same five variables; a variable added to one list belongs in the
    // other too.
    if (!TestEnv::get()
             .missing(
                 {"PG_HOST", "PG_PLAIN_PORT", "PG_DATABASE", "PG_ADMIN_USER", "PG_ADMIN_PASSWORD"})
             .empty()) {
      return;
    }
    auto d = open_admin();
    // The connect error is not reported here. The null driver_ carries the failure to SetUp, where
    // every test of the suite then fails with "connect failed".
    if (!d) return;
    driver_ = new PostgresDriver(std::move(*d));
    // The fixture types live in a schema of their own; citext needs the extension, which the
    // superuser installs once per database.
    const std::string s = kSchema;
    // The order matters. Dropping the schema first clears what an interrupted earlier run left,
    // CASCADE taking its types and tables along. The domain label has to exist before short_label,
    // which is a domain over it and so makes a two-level chain down to text.
    for (const std::string& sql : std::vector<std::string>{
             "CREATE EXTENSION IF NOT EXISTS citext",
             "DROP SCHEMA IF EXISTS " + s + " CASCADE",
             "CREATE SCHEMA " + s,
             "CREATE TYPE " + s + ".mood AS ENUM ('happy', 'sad')",
             "CREATE DOMAIN " + s + ".posint AS int4 CHECK (VALUE > 0)",
             "CREATE DOMAIN " + s + ".label AS text",
             "CREATE DOMAIN " + s + ".short_label AS " + s + ".label",
         }) {
      auto r = net::block_on(*driver_, driver_->execute_query(sql));
      if (!r) {
        // After a failed statement the rest are skipped, because they depend on it. driver_ stays
        // set, so TearDownTestSuite still drops the schema and closes the connection.
        ADD_FAILURE() << sql << ": " << r.error().to_string();
        return;
      }
    }
  }

  static void TearDownTestSuite() {
    // The pointer is null when the setup never connected, and then there is nothing to drop. The
    // result of the drop is discarded: a schema left over here is removed by the next setup's DROP
    // SCHEMA.
    if (driver_) {
      (void)net::block_on(*driver_, driver_->execute_query(std::string("DROP SCHEMA IF EXISTS ") +
                                                           kSchema + " CASCADE"));
      delete driver_;
      // Resetting the pointer keeps a later suite whose own connect fails from finding the deleted
      // driver: SetUp tells the two cases apart only by null.
      driver_ = nullptr;
    }
  }

  // Runs before each test. The check for the settings comes first so that an environment without a
  // test cluster is dealt with as such and not reported as a failed connect.
  void SetUp() override {
    TW_REQUIRE_TEST_ENV("PG_HOST", "PG_PLAIN_PORT", "PG_DATABASE", "PG_ADMIN_USER",
                        "PG_ADMIN_PASSWORD");
    ASSERT_NE(driver_, nullptr) << "connect failed";
  }

  PostgresDriver& db() { return *driver_; }

  // Owned by the suite hooks: allocated in SetUpTestSuite and deleted in TearDownTestSuite. It is
  // static because GoogleTest creates a new fixture object for each test, while the connection has
  // to outlive them.
  static PostgresDriver* driver_;
};

PostgresDriver* QueryTest::driver_ = nullptr;

// One row of the type table: an SQL expression and what the driver must report for it. The
// column's type and the cell's kind are separate expectations because they can differ: an xid
// column is Text while its cell is Int64, and a point column is Text while its cell is Binary.
struct RoundTrip {
  // Pasted as it stands between "SELECT " and " AS v", so it must be a single expression. A
  // negative number needs parentheses before a cast, since :: binds tighter than the minus sign:
  // -2147483648::int4 would cast 2147483648 first and overflow.
  const char* expr;
  // The name the driver reports, not the one written in the expression. A domain shows its base
  // type, so posint gives int4 and short_label gives text through two levels. An array shows the
  // element's name with a leading underscore, and there a domain keeps its own name: an array of
  // posint is _posint.
  const char* type_name;
  ColumnType col_type;
  CellKind kind;
  // The exact display text. Binary cells show at most 16 bytes in hex and then the full size: the
  // point has 16 bytes and is shown whole, while ROW(1, 'a') has 25 and is cut with "...". Those
  // 25 are a 4-byte field count, 12 bytes for the int4 field (type, length, value) and 9 for the
  // one-letter text. A float4 is widened to double first, so 0.1 reads 0.10000000149011612.
  const char* text;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of RoundTrip. Without it, a failing case would print the struct's raw bytes instead of its SQL
// expression.
void PrintTo(const RoundTrip& r, std::ostream* os) {
  *os << r.expr;
}

// Type names of the fixture types (schema tw_query_test) are reported without their schema.
const RoundTrip kRoundTrips[] = {
    {"true", "bool", ColumnType::Bool, CellKind::Bool, "true"},
    {"'\\x0102'::bytea", "bytea", ColumnType::Binary, CellKind::Binary, "\\x0102 (2 B)"},
    {"''::bytea", "bytea", ColumnType::Binary, CellKind::Binary, "\\x (0 B)"},
    {"(-1)::int2", "int2", ColumnType::Int64, CellKind::Int64, "-1"},
    {"(-2147483648)::int4", "int4", ColumnType::Int64, CellKind::Int64, "-2147483648"},
    {"(-9223372036854775808)::int8", "int8", ColumnType::Int64, CellKind::Int64,
     "-9223372036854775808"},
    {"4294967295::oid", "oid", ColumnType::Int64, CellKind::Int64, "4294967295"},
    {"'42'::xid", "xid", ColumnType::Text, CellKind::Int64, "42"},
    {"'7'::cid", "cid", ColumnType::Text, CellKind::Int64, "7"},
    {"'(0,1)'::tid", "tid", ColumnType::Text, CellKind::Text, "(0,1)"},
    {"0.1::float4", "float4", ColumnType::Float64, CellKind::Float64, "0.10000000149011612"},
    {"'NaN'::float8", "float8", ColumnType::Float64, CellKind::Float64, "NaN"},
    {"'-Infinity'::float8", "float8", ColumnType::Float64, CellKind::Float64, "-inf"},
    {"1e16::float8", "float8", ColumnType::Float64, CellKind::Float64, "10000000000000000"},
    {"'NaN'::numeric", "numeric", ColumnType::Decimal, CellKind::Decimal, "NaN"},
    {"'Infinity'::numeric", "numeric", ColumnType::Decimal, CellKind::Decimal, "Infinity"},
    {"'-Infinity'::numeric", "numeric", ColumnType::Decimal, CellKind::Decimal, "-Infinity"},
    {"'123456789012345678901234567890.123456789012345678901234567890'::numeric", "numeric",
     ColumnType::Decimal, CellKind::Decimal,
     "123456789012345678901234567890.123456789012345678901234567890"},
    {"1e-20::numeric", "numeric", ColumnType::Decimal, CellKind::Decimal, "0.00000000000000000001"},
    {"'1E+30'::numeric", "numeric", ColumnType::Decimal, CellKind::Decimal,
     "1000000000000000000000000000000"},
    {"'-0.000100'::numeric", "numeric", ColumnType::Decimal, CellKind::Decimal, "-0.000100"},
    {"0::numeric(10,2)", "numeric", ColumnType::Decimal, CellKind::Decimal, "0.00"},
    {"'-12.340'::numeric", "numeric", ColumnType::Decimal, CellKind::Decimal, "-12.340"},
    {"'123.45'::money", "money", ColumnType::Text, CellKind::Text, "123.45"},
    {"'-0.01'::money", "money", ColumnType::Text, CellKind::Text, "-0.01"},
    {"'{\"a\": [1, 2]}'::json", "json", ColumnType::Json, CellKind::Json, "{\"a\": [1, 2]}"},
    {"'{\"b\":1, \"a\":2}'::jsonb", "jsonb", ColumnType::Json, CellKind::Json,
     "{\"a\": 2, \"b\": 1}"},
    {"'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid", "uuid", ColumnType::Text, CellKind::Text,
     "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
    {"'2000-01-01'::date", "date", ColumnType::Timestamp, CellKind::Timestamp, "2000-01-01"},
    {"'2024-02-29'::date", "date", ColumnType::Timestamp, CellKind::Timestamp, "2024-02-29"},
    {"'0001-01-01'::date", "date", ColumnType::Timestamp, CellKind::Timestamp, "0001-01-01"},
    {"'0001-12-31 BC'::date", "date", ColumnType::Timestamp, CellKind::Timestamp, "0001-12-31 BC"},
    {"'4714-11-24 BC'::date", "date", ColumnType::Timestamp, CellKind::Timestamp, "4714-11-24 BC"},
    {"'5874897-12-31'::date", "date", ColumnType::Timestamp, CellKind::Timestamp, "5874897-12-31"},
    {"'infinity'::date", "date", ColumnType::Timestamp, CellKind::Timestamp, "infinity"},
    {"'-infinity'::date", "date", ColumnType::Timestamp, CellKind::Timestamp, "-infinity"},
    {"'24:00:00'::time", "time", ColumnType::Timestamp, CellKind::Timestamp, "24:00:00"},
    {"'08:05:09.5'::time", "time", ColumnType::Timestamp, CellKind::Timestamp, "08:05:09.5"},
    {"'23:59:59.999999'::time", "time", ColumnType::Timestamp, CellKind::Timestamp,
     "23:59:59.999999"},
    {"'12:34:56+05:30'::timetz", "timetz", ColumnType::Timestamp, CellKind::Timestamp,
     "12:34:56+05:30"},
    {"'10:00:00-08'::timetz", "timetz", ColumnType::Timestamp, CellKind::Timestamp,
     "10:00:00-08:00"},
    {"'00:00:00+00'::timetz", "timetz", ColumnType::Timestamp, CellKind::Timestamp,
     "00:00:00+00:00"},
    {"'01:02:03-01:01:01'::timetz", "timetz", ColumnType::Timestamp, CellKind::Timestamp,
     "01:02:03-01:01:01"},
    {"'2024-01-02 03:04:05.25'::timestamp", "timestamp", ColumnType::Timestamp, CellKind::Timestamp,
     "2024-01-02 03:04:05.25"},
    {"'0044-03-15 12:00:00 BC'::timestamp", "timestamp", ColumnType::Timestamp, CellKind::Timestamp,
     "0044-03-15 12:00:00 BC"},
    {"'294276-12-31 23:59:59.999999'::timestamp", "timestamp", ColumnType::Timestamp,
     CellKind::Timestamp, "294276-12-31 23:59:59.999999"},
    {"'infinity'::timestamp", "timestamp", ColumnType::Timestamp, CellKind::Timestamp, "infinity"},
    {"'2024-01-02 03:04:05.25+02'::timestamptz", "timestamptz", ColumnType::Timestamp,
     CellKind::Timestamp, "2024-01-02 01:04:05.25Z"},
    {"'2024-07-01 12:00:00 America/New_York'::timestamptz", "timestamptz", ColumnType::Timestamp,
     CellKind::Timestamp, "2024-07-01 16:00:00Z"},
    {"'0044-03-15 12:00:00+00 BC'::timestamptz", "timestamptz", ColumnType::Timestamp,
     CellKind::Timestamp, "0044-03-15 12:00:00Z BC"},
    {"'-infinity'::timestamptz", "timestamptz", ColumnType::Timestamp, CellKind::Timestamp,
     "-infinity"},
    {"'1 year 2 months 3 days 04:05:06.789'::interval", "interval", ColumnType::Text,
     CellKind::Text, "1 year 2 mons 3 days 04:05:06.789"},
    {"'-1 year -2 mons +3 days -04:05:06'::interval", "interval", ColumnType::Text, CellKind::Text,
     "-1 year -2 mons 3 days -04:05:06"},
    {"'-1 day'::interval", "interval", ColumnType::Text, CellKind::Text, "-1 day"},
    {"'0'::interval", "interval", ColumnType::Text, CellKind::Text, "00:00:00"},
    {"'-13 months'::interval", "interval", ColumnType::Text, CellKind::Text, "-1 year -1 mon"},
    {"'100 hours'::interval", "interval", ColumnType::Text, CellKind::Text, "100:00:00"},
    {"'1 microsecond'::interval", "interval", ColumnType::Text, CellKind::Text, "00:00:00.000001"},
    {"'1 mon -1 day'::interval", "interval", ColumnType::Text, CellKind::Text, "1 mon -1 day"},
    {"'192.168.0.1'::inet", "inet", ColumnType::Text, CellKind::Text, "192.168.0.1"},
    {"'192.168.0.1/24'::inet", "inet", ColumnType::Text, CellKind::Text, "192.168.0.1/24"},
    {"'192.168.0.1/32'::cidr", "cidr", ColumnType::Text, CellKind::Text, "192.168.0.1/32"},
    {"'10.0.0.0/8'::cidr", "cidr", ColumnType::Text, CellKind::Text, "10.0.0.0/8"},
    {"'::1'::inet", "inet", ColumnType::Text, CellKind::Text, "::1"},
    {"'2001:db8::1/64'::inet", "inet", ColumnType::Text, CellKind::Text, "2001:db8::1/64"},
    {"'2001:DB8:0:0:1:0:0:1'::inet", "inet", ColumnType::Text, CellKind::Text, "2001:db8::1:0:0:1"},
    {"'::ffff:1.2.3.4'::inet", "inet", ColumnType::Text, CellKind::Text, "::ffff:1.2.3.4"},
    {"'2001:db8::/32'::cidr", "cidr", ColumnType::Text, CellKind::Text, "2001:db8::/32"},
    {"'08:00:2b:01:02:03'::macaddr", "macaddr", ColumnType::Text, CellKind::Text,
     "08:00:2b:01:02:03"},
    {"'08:00:2b:01:02:03:04:05'::macaddr8", "macaddr8", ColumnType::Text, CellKind::Text,
     "08:00:2b:01:02:03:04:05"},
    {"B'101'::bit(3)", "bit", ColumnType::Text, CellKind::Text, "101"},
    {"''::varbit", "varbit", ColumnType::Text, CellKind::Text, ""},
    {"B'1010101011'::varbit", "varbit", ColumnType::Text, CellKind::Text, "1010101011"},
    {"'16/B374D848'::pg_lsn", "pg_lsn", ColumnType::Text, CellKind::Text, "16/B374D848"},
    {"'h\xc3\xa9llo'::text", "text", ColumnType::Text, CellKind::Text, "h\xc3\xa9llo"},
    {"'v'::varchar(5)", "varchar", ColumnType::Text, CellKind::Text, "v"},
    {"'ab'::char(4)", "bpchar", ColumnType::Text, CellKind::Text, "ab  "},
    {"'x'::name", "name", ColumnType::Text, CellKind::Text, "x"},
    {"'<a/>'::xml", "xml", ColumnType::Text, CellKind::Text, "<a/>"},
    {"'x'::\"char\"", "char", ColumnType::Text, CellKind::Binary, "\\x78 (1 B)"},
    {"'(1,2)'::point", "point", ColumnType::Text, CellKind::Binary,
     "\\x3ff00000000000004000000000000000 (16 B)"},
    {"ROW(1, 'a')", "record", ColumnType::Text, CellKind::Binary,
     "\\x00000002000000170000000400000001... (25 B)"},
    {"'happy'::tw_query_test.mood", "mood", ColumnType::Text, CellKind::Text, "happy"},
    {"'MiXeD'::citext", "citext", ColumnType::Text, CellKind::Text, "MiXeD"},
    {"5::tw_query_test.posint", "int4", ColumnType::Int64, CellKind::Int64, "5"},
    {"'x y'::tw_query_test.short_label", "text", ColumnType::Text, CellKind::Text, "x y"},
    {"'{1,2,3}'::int4[]", "_int4", ColumnType::Text, CellKind::Text, "{1,2,3}"},
    {"'{{1,2},{3,4}}'::int4[]", "_int4", ColumnType::Text, CellKind::Text, "{{1,2},{3,4}}"},
    {"'{{{1},{2}},{{3},{4}}}'::int4[]", "_int4", ColumnType::Text, CellKind::Text,
     "{{{1},{2}},{{3},{4}}}"},
    {"'[0:1]={7,8}'::int4[]", "_int4", ColumnType::Text, CellKind::Text, "{7,8}"},
    {"'[-2:-1][3:4]={{1,2},{3,4}}'::int4[]", "_int4", ColumnType::Text, CellKind::Text,
     "{{1,2},{3,4}}"},
    {"'{}'::int4[]", "_int4", ColumnType::Text, CellKind::Text, "{}"},
    {"ARRAY[NULL::int4, 2]", "_int4", ColumnType::Text, CellKind::Text, "{NULL,2}"},
    {"ARRAY['a b', NULL, '', 'NULL', 'plain']", "_text", ColumnType::Text, CellKind::Text,
     "{\"a b\",NULL,\"\",\"NULL\",plain}"},
    {"ARRAY['a\"b', 'c\\d', '{x}', 'e,f']", "_text", ColumnType::Text, CellKind::Text,
     "{\"a\\\"b\",\"c\\\\d\",\"{x}\",\"e,f\"}"},
    {"ARRAY['2024-01-02 03:04:05'::timestamp]", "_timestamp", ColumnType::Text, CellKind::Text,
     "{\"2024-01-02 03:04:05\"}"},
    {"ARRAY['\\x0102'::bytea]", "_bytea", ColumnType::Text, CellKind::Text, "{\"\\\\x0102\"}"},
    {"ARRAY[1.5, NULL]::numeric[]", "_numeric", ColumnType::Text, CellKind::Text, "{1.5,NULL}"},
    {"ARRAY[0.1::float8, 'NaN', 'Infinity']", "_float8", ColumnType::Text, CellKind::Text,
     "{0.1,NaN,inf}"},
    {"ARRAY[true, false]", "_bool", ColumnType::Text, CellKind::Text, "{true,false}"},
    {"ARRAY['1 day'::interval]", "_interval", ColumnType::Text, CellKind::Text, "{\"1 day\"}"},
    {"ARRAY['{\"a\": 1}'::jsonb]", "_jsonb", ColumnType::Text, CellKind::Text,
     "{\"{\\\"a\\\": 1}\"}"},
    {"ARRAY['10.0.0.0/8'::cidr, '::1'::inet]", "_inet", ColumnType::Text, CellKind::Text,
     "{10.0.0.0/8,::1}"},
    {"ARRAY['happy', 'sad']::tw_query_test.mood[]", "_mood", ColumnType::Text, CellKind::Text,
     "{happy,sad}"},
    {"ARRAY[3::tw_query_test.posint]", "_posint", ColumnType::Text, CellKind::Text, "{3}"},
    {"ARRAY['Ab'::citext]", "_citext", ColumnType::Text, CellKind::Text, "{Ab}"},
    {"ARRAY['(1,2)'::point]", "_point", ColumnType::Text, CellKind::Text,
     "{\"\\\\x3ff00000000000004000000000000000\"}"},
};

// Combines the fixture's connection with a table row as parameter. Since it derives from
// QueryTest, the fixture types such as mood and posint exist before the first row is run.
class RoundTripTest : public QueryTest, public ::testing::WithParamInterface<RoundTrip> {};

// Runs one table row as a one-column, one-row query and checks the metadata before the cell. The
// ASSERT lines guard the accesses after them: columns[0] needs one column, and the cell must exist
// before its kind is read. The enums are compared through to_word so that a mismatch prints words.
TEST_P(RoundTripTest, LiteralGivesKindAndDisplayText) {
  const RoundTrip& c = GetParam();
  auto rs = net::block_on(db(), db().execute_query(std::string("SELECT ") + c.expr + " AS v"));
  ASSERT_TRUE(rs.has_value()) << rs.error().to_string();
  ASSERT_EQ(rs->columns.size(), 1u);
  EXPECT_EQ(rs->columns[0].name, "v");
  EXPECT_EQ(rs->columns[0].type_name, c.type_name);
  EXPECT_EQ(to_word(rs->columns[0].col_type), to_word(c.col_type));
  // The column comes from an expression and not from a table, so there is no key for it to belong
  // to.
  EXPECT_FALSE(rs->columns[0].is_primary_key);
  EXPECT_FALSE(rs->columns[0].foreign_key_table.has_value());
  ASSERT_EQ(rs->row_count, 1u);
  auto cell = rs->cell(0, 0);
  ASSERT_TRUE(cell.has_value());
  EXPECT_EQ(to_word(cell->kind()), to_word(c.kind));
  EXPECT_EQ(cell->display_text(), c.text);
  // A statement that returns rows carries no affected count at all, which is different from a
  // count of 0. AffectedRowsAndReturning checks the other side.
  EXPECT_FALSE(rs->affected_rows.has_value());
  EXPECT_FALSE(rs->truncated);
}

// Test names end in the row's index in the table by default, so a row inserted in the middle
// renumbers the ones after it. Add rows at the end to keep the names stable.
INSTANTIATE_TEST_SUITE_P(Types, RoundTripTest, ::testing::ValuesIn(kRoundTrips));

// Each column has another type, because a NULL must come out as CellKind::Null whatever its column
// stores. The loop bound 7 is the number of selected expressions and has to change with them.
TEST_F(QueryTest, NullCellsInEveryLane) {
  auto rs = net::block_on(
      db(),
      db().execute_query("SELECT NULL::int8, NULL::float8, NULL::bool, NULL::text, NULL::bytea, "
                         "NULL::numeric, NULL::tw_query_test.mood"));
  ASSERT_TRUE(rs.has_value()) << rs.error().to_string();
  ASSERT_EQ(rs->row_count, 1u);
  for (std::uint64_t c = 0; c < 7; ++c) {
    EXPECT_EQ(rs->cell(0, c)->kind(), CellKind::Null) << c;
  }
}

// Spot-checks the far end of a large result to show that values and rows stay aligned across
// columns. Row indexes start at 0 and g at 1, so row 4999 holds g = 5000: 5000 * 0.5 is 2500, and
// 5000 / 4 as numeric keeps the server's 16 decimals.
TEST_F(QueryTest, ManyRowsKeepEveryValue) {
  auto rs = net::block_on(
      db(), db().execute_query("SELECT g::int8, g * 0.5::float8, 't' || g, g::numeric / 4, "
                               "CASE WHEN g % 3 = 0 THEN NULL ELSE '2000-01-01'::timestamptz + g * "
                               "interval '1 second' END FROM generate_series(1, 5000) g"));
  ASSERT_TRUE(rs.has_value()) << rs.error().to_string();
  ASSERT_EQ(rs->row_count, 5000u);
  EXPECT_EQ(text_of(*rs, 4999, 0), "5000");
  EXPECT_EQ(text_of(*rs, 4999, 1), "2500");
  EXPECT_EQ(text_of(*rs, 4999, 2), "t5000");
  EXPECT_EQ(text_of(*rs, 4999, 3), "1250.0000000000000000");
  // Row 3 holds g = 4, hence four seconds after midnight. The literal '2000-01-01' has no zone and
  // is read in the session's time zone, so the expected text holds for a UTC session. Row 2 holds
  // g = 3, a multiple of 3, and is therefore NULL.
  EXPECT_EQ(text_of(*rs, 3, 4), "2000-01-01 00:00:04Z");
  EXPECT_EQ(rs->cell(2, 4)->kind(), CellKind::Null);
  EXPECT_EQ(rs->cell(3, 3)->kind(), CellKind::Decimal);
}

// One combination of available rows and cap. An absent cap means no limit, while a cap of 0 is a
// real limit that keeps nothing. `truncated` is true only if a row was left out: 3 rows under cap
// 3 are complete, 4 rows are not.
struct CapCase {
  int rows;
  std::optional<std::uint64_t> cap;
  std::uint64_t kept;
  bool truncated;
};

TEST_F(QueryTest, RowCap) {
  // The largest cap for which the server is asked for cap + 1 rows, and the first beyond it.
  constexpr auto kBig = std::uint64_t{std::numeric_limits<std::int32_t>::max()};
  const CapCase cases[] = {
      {5, std::nullopt, 5, false},
      {3, 3, 3, false},
      {4, 3, 3, true},
      {0, 3, 0, false},
      {1, 0, 0, true},
      {0, 0, 0, false},
      {5, kBig, 5, false},
      {5, kBig - 1, 5, false},
      {5, 2, 2, true},
      {5, std::numeric_limits<std::uint64_t>::max(), 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("rows " + std::to_string(c.rows) + " cap " +
                 (c.cap ? std::to_string(*c.cap) : std::string("none")));
    auto rs = net::block_on(
        db(), db().execute_query(
                  "SELECT g FROM generate_series(1, " + std::to_string(c.rows) + ") g", c.cap));
    ASSERT_TRUE(rs.has_value()) << rs.error().to_string();
    EXPECT_EQ(rs->row_count, c.kept);
    EXPECT_EQ(rs->truncated, c.truncated);
    ASSERT_EQ(rs->columns.size(), 1u);
    // The rows are numbered from 1, so the last kept one has the value of `kept`. With nothing
    // kept, kept - 1 would wrap around, so the check is left out.
    if (c.kept > 0) {
      EXPECT_EQ(text_of(*rs, c.kept - 1, 0), std::to_string(c.kept));
    }
  }
}

TEST_F(QueryTest, RowCapStopsTheServerOneRowPastTheCap) {
  // A sequence created anew starts at 1, so once nextval has been called, last_value equals the
  // number of calls. One left from an earlier run would already have advanced.
  must(db(),
       {"DROP SEQUENCE IF EXISTS tw_query_test.cap_seq", "CREATE SEQUENCE tw_query_test.cap_seq"});
  auto rs = net::block_on(
      db(), db().execute_query(
                "SELECT nextval('tw_query_test.cap_seq') FROM generate_series(1, 100000)", 3));
  ASSERT_TRUE(rs.has_value()) << rs.error().to_string();
  EXPECT_EQ(rs->row_count, 3u);
  EXPECT_TRUE(rs->truncated);
  // Only the row that showed the truncation was produced beyond the cap.
  auto last =
      net::block_on(db(), db().execute_query("SELECT last_value FROM tw_query_test.cap_seq"));
  ASSERT_TRUE(last.has_value()) << last.error().to_string();
  EXPECT_EQ(text_of(*last, 0, 0), "4");
}

TEST_F(QueryTest, AffectedRowsAndReturning) {
  // The table is dropped first because FailuresCarryTheirContext also creates it, and the CREATE
  // TABLE below is itself under test and must not find it there.
  must(db(), {"DROP TABLE IF EXISTS tw_query_test.t"});
  auto created = net::block_on(db(), db().execute_query("CREATE TABLE tw_query_test.t (a int)"));
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  EXPECT_TRUE(created->columns.empty());
  EXPECT_EQ(created->row_count, 0u);
  // affected_rows is an optional, so comparing it with 0u also fails when it is absent: a
  // statement without a result set must report a count, even if that is 0.
  EXPECT_EQ(created->affected_rows, 0u);
  EXPECT_FALSE(created->truncated);

  auto inserted = net::block_on(
      db(),
      db().execute_query("INSERT INTO tw_query_test.t SELECT g FROM generate_series(1, 5) g"));
  ASSERT_TRUE(inserted.has_value()) << inserted.error().to_string();
  EXPECT_EQ(inserted->affected_rows, 5u);

  // The cap of 2 limits returned rows, not changed ones. All 5 rows are updated and counted, and
  // since the statement returns none, nothing is truncated.
  auto updated = net::block_on(db(), db().execute_query("UPDATE tw_query_test.t SET a = 1", 2));
  ASSERT_TRUE(updated.has_value()) << updated.error().to_string();
  EXPECT_TRUE(updated->columns.empty());
  EXPECT_EQ(updated->affected_rows, 5u);
  EXPECT_FALSE(updated->truncated);

  auto returning =
      net::block_on(db(), db().execute_query("INSERT INTO tw_query_test.t VALUES (7) RETURNING a"));
  ASSERT_TRUE(returning.has_value()) << returning.error().to_string();
  ASSERT_EQ(returning->columns.size(), 1u);
  EXPECT_EQ(returning->columns[0].name, "a");
  EXPECT_EQ(returning->row_count, 1u);
  EXPECT_EQ(text_of(*returning, 0, 0), "7");
  // RETURNING makes the INSERT a statement with rows. It then reports its result like a SELECT,
  // without a count, although it changed a row.
  EXPECT_FALSE(returning->affected_rows.has_value());

  auto empty = net::block_on(db(), db().execute_query(""));
  ASSERT_TRUE(empty.has_value()) << empty.error().to_string();
  EXPECT_TRUE(empty->columns.empty());
  EXPECT_EQ(empty->affected_rows, 0u);
}

TEST_F(QueryTest, ExecutionTimeCoversTheStatement) {
  auto rs = net::block_on(db(), db().execute_query("SELECT pg_sleep(0.05)"));
  ASSERT_TRUE(rs.has_value()) << rs.error().to_string();
  // pg_sleep(0.05) holds the statement for 50 ms on the server, which gives a firm lower bound.
  // There is no upper bound, as that would depend on the machine's load.
  EXPECT_GE(rs->execution_time_ms, 50u);
}

// The message prefix tells at which stage a statement failed. Errors in the text or its names show
// at prepare, and division by zero while rows are read. A failed start is "query failed" for a
// statement with rows and "execute failed" for one without. In the g - 3 case two good rows
// precede the error, yet the call returns only the error and no partial result.
TEST_F(QueryTest, FailuresCarryTheirContext) {
  struct {
    const char* sql;
    ErrorCode code;
    const char* message;
  } const cases[] = {
      {"SELECT 1; SELECT 2", ErrorCode::InvalidArgument,
       "postgres prepare failed: ERROR: cannot insert multiple commands into a prepared "
       "statement"},
      {"SELECT * FROM tw_query_test.no_such_table", ErrorCode::InvalidArgument,
       "postgres prepare failed: ERROR: relation \"tw_query_test.no_such_table\" does not exist"},
      {"SELECT 1 / g FROM generate_series(0, 1) g", ErrorCode::InvalidArgument,
       "postgres row stream failed: ERROR: division by zero"},
      {"SELECT g, 1 / (g - 3) FROM generate_series(1, 5) g", ErrorCode::InvalidArgument,
       "postgres row stream failed: ERROR: division by zero"},
      {"DO $$ BEGIN RAISE EXCEPTION 'boom' USING ERRCODE = '40001', DETAIL = 'd', HINT = 'h'; "
       "END $$",
       ErrorCode::Conflict, "postgres execute failed: ERROR: boom\nDETAIL: d\nHINT: h"},
      // No parameters are ever bound: the statement cannot start (SQLSTATE 08P01).
      {"SELECT $1::int", ErrorCode::TransportFailed,
       "postgres query failed: ERROR: bind message supplies 0 parameters, but prepared "
       "statement \""},
      {"DELETE FROM tw_query_test.t WHERE a = $1", ErrorCode::TransportFailed,
       "postgres execute failed: ERROR: bind message supplies 0 parameters, but prepared "
       "statement \""},
  };
  // The DELETE case has to get past prepare to fail at bind. Without the table it would fail
  // earlier with an unknown relation.
  must(db(), {"CREATE TABLE IF NOT EXISTS tw_query_test.t (a int)"});
  for (const auto& c : cases) {
    auto rs = net::block_on(db(), db().execute_query(c.sql));
    ASSERT_FALSE(rs.has_value()) << c.sql;
    EXPECT_EQ(rs.error().code, c.code) << c.sql;
    const std::string_view want = c.message;
    // An expected text that ends in a double quote stops just before the prepared statement's
    // name, which is not fixed, so it is compared as a prefix; rfind(want, 0) yields 0 only for a
    // match at the start. The other texts must match in full, so none of them may end in a quote.
    if (want.ends_with('"')) {
      EXPECT_EQ(rs.error().message.rfind(want, 0), 0u) << rs.error().message;
    } else {
      EXPECT_EQ(rs.error().message, want);
    }
  }
  // None of these failures may cost the connection, not even those with the code TransportFailed:
  // the server's error leaves the session usable for the next statement.
  auto after = net::block_on(db(), db().execute_query("SELECT 1"));
  EXPECT_TRUE(after.has_value());
}

// The total adds up the statements' counts: 4 inserted, 2 updated, 0 for CREATE INDEX and 1
// deleted make 7. The count(*) afterwards finds the 3 remaining rows. An empty list is a success
// with a total of 0.
TEST_F(QueryTest, TransactionSumsAffectedRows) {
  must(db(), {"DROP TABLE IF EXISTS tw_query_test.tx",
              "CREATE TABLE tw_query_test.tx (id int PRIMARY KEY, v int)"});
  auto total = net::block_on(
      db(), db().execute_transaction({"INSERT INTO tw_query_test.tx SELECT g, 0 FROM "
                                      "generate_series(1, 4) g",
                                      "UPDATE tw_query_test.tx SET v = 1 WHERE id <= 2",
                                      "CREATE INDEX ON tw_query_test.tx (v)",
                                      "DELETE FROM tw_query_test.tx WHERE id = 4"}));
  ASSERT_TRUE(total.has_value()) << total.error().to_string();
  EXPECT_EQ(*total, 7u);
  auto rows = net::block_on(db(), db().execute_query("SELECT count(*) FROM tw_query_test.tx"));
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(text_of(*rows, 0, 0), "3");

  auto empty = net::block_on(db(), db().execute_transaction({}));
  ASSERT_TRUE(empty.has_value()) << empty.error().to_string();
  EXPECT_EQ(*empty, 0u);
}

// The first statement succeeds, the second repeats id 2 and fails, and the third would leave a
// lasting trace if it ran. The error names the failing statement counted from 1, so index 1 is
// "statement #2". The unique violation is reported as Conflict.
TEST_F(QueryTest, FailingStatementLeavesNothingBehind) {
  must(db(),
       {"DROP TABLE IF EXISTS tw_query_test.tx2",
        "CREATE TABLE tw_query_test.tx2 (id int PRIMARY KEY)",
        "DROP SEQUENCE IF EXISTS tw_query_test.tx2_seq", "CREATE SEQUENCE tw_query_test.tx2_seq"});
  auto r =
      net::block_on(db(), db().execute_transaction({"INSERT INTO tw_query_test.tx2 VALUES (1), (2)",
                                                    "INSERT INTO tw_query_test.tx2 VALUES (2)",
                                                    "SELECT nextval('tw_query_test.tx2_seq')"}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ErrorCode::Conflict);
  EXPECT_EQ(r.error().message,
            "statement #2 failed: ERROR: duplicate key value violates unique constraint "
            "\"tx2_pkey\"\nDETAIL: Key (id)=(2) already exists.");

  // Another session sees no row (the rollback has reached the server), and the third
  // statement never ran: a sequence is not rolled back, yet it was never advanced.
  auto other = open_admin();
  ASSERT_TRUE(other.has_value()) << other.error().to_string();
  auto rows = net::block_on(*other, other->execute_query("SELECT count(*) FROM tw_query_test.tx2"));
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
  EXPECT_EQ(text_of(*rows, 0, 0), "0");
  // is_called is read rather than last_value because a new sequence has last_value 1 both before
  // and after its first nextval; only is_called changes.
  auto seq =
      net::block_on(*other, other->execute_query("SELECT is_called FROM tw_query_test.tx2_seq"));
  ASSERT_TRUE(seq.has_value());
  EXPECT_EQ(text_of(*seq, 0, 0), "false");
  // The table is not locked by a transaction left open.
  auto drop = net::block_on(*other, other->execute_query("DROP TABLE tw_query_test.tx2"));
  EXPECT_TRUE(drop.has_value()) << drop.error().to_string();

  // The failing connection goes on outside any transaction.
  auto next = net::block_on(db(), db().execute_query("SELECT 1"));
  ASSERT_TRUE(next.has_value()) << next.error().to_string();
  // A successful SELECT 1 would not prove this, since it also works inside an open transaction.
  // The wire client's status shows whether the session has really left it.
  EXPECT_EQ(PostgresDriverTestAccess::connection(db()).transaction_status(),
            wire::TransactionStatus::Idle);

  // A statement that cannot even be parsed is reported in the same way as one that fails while
  // running, with its position first. "SELECT 1" before it shows that statements with rows are
  // accepted in a transaction.
  auto prepare_fail = net::block_on(db(), db().execute_transaction({"SELECT 1", "SELEC 2"}));
  ASSERT_FALSE(prepare_fail.has_value());
  EXPECT_EQ(prepare_fail.error().code, ErrorCode::InvalidArgument);
  EXPECT_EQ(prepare_fail.error().message.rfind("statement #2 failed: ERROR: syntax error", 0), 0u)
      << prepare_fail.error().message;
}

// Each statement's count from its completion tag reaches the check; a refusal is the call's
// error as given, rolls back what ran before it and runs nothing after it.
TEST_F(QueryTest, TransactionChecksEachStatementsCount) {
  must(db(), {"DROP TABLE IF EXISTS tw_query_test.tx3",
              "CREATE TABLE tw_query_test.tx3 (id int PRIMARY KEY, v text)",
              "INSERT INTO tw_query_test.tx3 VALUES (1, 'a'), (2, 'b'), (3, 'c')"});
  std::vector<std::pair<std::size_t, std::uint64_t>> seen;
  // An empty optional accepts the count and lets the transaction go on; an error would refuse it.
  // `seen` collects the calls in order, with statement indexes that start at 0.
  auto record = [&](std::size_t k, std::uint64_t changed) {
    seen.emplace_back(k, changed);
    return std::optional<TwError>();
  };
  auto total = net::block_on(
      db(), db().execute_transaction({"UPDATE tw_query_test.tx3 SET v = 'x' WHERE id = 9",
                                      "UPDATE tw_query_test.tx3 SET v = v || '1'",
                                      "CREATE INDEX ON tw_query_test.tx3 (v)",
                                      "DELETE FROM tw_query_test.tx3 WHERE id = 3"},
                                     {.check_changes = record}));
  ASSERT_TRUE(total.has_value()) << total.error().to_string();
  EXPECT_EQ(*total, 4u);
  // No row has id 9, so the first UPDATE reports 0, which is still passed to the check. Then come
  // 3 updated rows, 0 for the index and 1 deleted, which make the total of 4.
  const std::vector<std::pair<std::size_t, std::uint64_t>> expected{{0, 0}, {1, 3}, {2, 0}, {3, 1}};
  EXPECT_EQ(seen, expected);

  seen.clear();
  // The row with id 3 was deleted by the committed transaction above, so this DELETE changes 0
  // rows and the check refuses it. `seen` therefore ends at index 1, and the third statement is
  // never reached.
  auto refused = net::block_on(
      db(), db().execute_transaction({"UPDATE tw_query_test.tx3 SET v = 'y' WHERE id = 1",
                                      "DELETE FROM tw_query_test.tx3 WHERE id = 3",
                                      "UPDATE tw_query_test.tx3 SET v = 'y' WHERE id = 2"},
                                     {.check_changes = [&](std::size_t k, std::uint64_t changed) {
                                       record(k, changed);
                                       return changed == 1 ? std::nullopt
                                                           : std::optional(TwError(
                                                                 ErrorCode::Conflict, "row gone"));
                                     }}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), TwError(ErrorCode::Conflict, "row gone"));
  const std::vector<std::pair<std::size_t, std::uint64_t>> until_refused{{0, 1}, {1, 0}};
  EXPECT_EQ(seen, until_refused);
  // Read on the same connection, after its rollback: the first UPDATE is undone.
  auto rows = net::block_on(
      db(), db().execute_query("SELECT string_agg(v, ',' ORDER BY id) FROM tw_query_test.tx3"));
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
  EXPECT_EQ(text_of(*rows, 0, 0), "a1,b1");
  EXPECT_EQ(PostgresDriverTestAccess::connection(db()).transaction_status(),
            wire::TransactionStatus::Idle);
}

// The caller's reads run inside the transaction, before and after the statements they ask for,
// and see what ran before them; a read that fails rolls everything back.
TEST_F(QueryTest, TransactionReadsBeforeAndAfterAStatement) {
  must(db(), {"DROP TABLE IF EXISTS tw_query_test.tx4",
              "CREATE TABLE tw_query_test.tx4 (id int PRIMARY KEY, v text)",
              "INSERT INTO tw_query_test.tx4 VALUES (1, 'a'), (2, 'b')"});
  std::vector<std::string> seen;
  // `read` returns the SQL to run at a given point, or nothing to skip that point, and `take_read`
  // receives the rows. The lambda in `take_read` refers to `seen`, which has to live as long as
  // the options are used.
  TransactionOptions options{
      .read = [](std::size_t k, ReadPoint when) -> std::optional<std::string> {
        // Skipping the point after statement 0 leaves three reads of four possible ones, which
        // shows that each point is asked for separately.
        if (k == 0 && when == ReadPoint::After) return std::nullopt;
        return "SELECT count(*), string_agg(v, '') FROM tw_query_test.tx4 WHERE id = 1";
      },
      .take_read =
          [&](std::size_t k, ReadPoint when, ColumnarResultSet rows) {
            seen.push_back(std::to_string(k) +
                           (when == ReadPoint::Before ? " before " : " after ") +
                           text_of(rows, 0, 0) + " " + text_of(rows, 0, 1));
          },
      .check_changes = {}};
  auto total = net::block_on(
      db(), db().execute_transaction({"UPDATE tw_query_test.tx4 SET v = 'z' WHERE id = 1",
                                      "DELETE FROM tw_query_test.tx4 WHERE id = 1"},
                                     options));
  ASSERT_TRUE(total.has_value()) << total.error().to_string();
  // The read before statement 1 already sees the 'z' written by statement 0 in the same
  // transaction. After the DELETE the count is 0, and string_agg over no rows is NULL, which
  // displays as "NULL".
  EXPECT_EQ(seen, (std::vector<std::string>{"0 before 1 a", "1 before 1 z", "1 after 0 NULL"}));

  // The column "nothing" does not exist, so the read before statement 1 fails in prepare. Its
  // error carries the position of the statement it belongs to, counted from 1. By then statement 0
  // has set 'w', so the rollback has something to undo.
  options.read = [](std::size_t k, ReadPoint) -> std::optional<std::string> {
    return k == 1 ? std::optional<std::string>("SELECT nothing FROM tw_query_test.tx4")
                  : std::nullopt;
  };
  auto failed = net::block_on(
      db(), db().execute_transaction({"UPDATE tw_query_test.tx4 SET v = 'w' WHERE id = 2",
                                      "DELETE FROM tw_query_test.tx4 WHERE id = 2"},
                                     options));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message.rfind("statement #2 failed: postgres prepare failed: ", 0), 0u)
      << failed.error().message;
  auto rows = net::block_on(
      db(), db().execute_query("SELECT string_agg(v, ',' ORDER BY id) FROM tw_query_test.tx4"));
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
  // Row 1 was deleted by the first, committed transaction, so only row 2 is left. It would read
  // "w" if the failed read had not rolled the UPDATE back.
  EXPECT_EQ(text_of(*rows, 0, 0), "b");
  EXPECT_EQ(PostgresDriverTestAccess::connection(db()).transaction_status(),
            wire::TransactionStatus::Idle);
}

// The constraint is deferred, so the duplicate passes both INSERTs and is found only at commit.
// The error therefore names the commit and no statement, but keeps the Conflict code of a unique
// violation. The empty table shows that nothing was stored.
TEST_F(QueryTest, CommitFailure) {
  must(db(), {"DROP TABLE IF EXISTS tw_query_test.deferred",
              "CREATE TABLE tw_query_test.deferred (id int, "
              "CONSTRAINT deferred_id UNIQUE (id) DEFERRABLE INITIALLY DEFERRED)"});
  auto r = net::block_on(
      db(), db().execute_transaction({"INSERT INTO tw_query_test.deferred VALUES (1)",
                                      "INSERT INTO tw_query_test.deferred VALUES (1)"}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ErrorCode::Conflict);
  EXPECT_EQ(r.error().message.rfind("postgres commit failed: ERROR: duplicate key value", 0), 0u)
      << r.error().message;
  auto rows =
      net::block_on(db(), db().execute_query("SELECT count(*) FROM tw_query_test.deferred"));
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
  EXPECT_EQ(text_of(*rows, 0, 0), "0");
}

// A second connection serves as the victim, so that the fixture's own survives and can send the
// termination. The backend's pid is read beforehand because the victim's connection is busy once
// the long query runs.
TEST_F(QueryTest, ConnectionEndedByTheServerDuringAQuery) {
  auto victim = open_admin();
  ASSERT_TRUE(victim.has_value()) << victim.error().to_string();
  auto pid_rs = net::block_on(*victim, victim->execute_query("SELECT pg_backend_pid()"));
  ASSERT_TRUE(pid_rs.has_value());
  const std::string pid = text_of(*pid_rs, 0, 0);

  // Filled by the thread and read only after join, which orders the two accesses. The optional is
  // needed because there is no result to hold until the query ends.
  std::optional<Result<ColumnarResultSet>> outcome;
  std::thread running([&] {
    outcome.emplace(net::block_on(
        *victim,
        victim->execute_query("SELECT g, pg_sleep(0.01) FROM generate_series(1, 3000) g")));
  });
  // Terminated only once the statement has run for a while, so that rows are already streaming:
  // the backend is "active" from the statement's first protocol message on, before any row.
  bool terminated = false;
  // Each round terminates the backend only if it matches all conditions; otherwise the query
  // returns no row and the loop tries again 10 ms later. The 'active' condition excludes the idle
  // time after the pid query, whose query_start would already be old enough.
  for (int i = 0; i < 500 && !terminated; ++i) {
    auto r = net::block_on(
        db(), db().execute_query(
                  "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid = " + pid +
                  " AND state = 'active' AND now() - query_start > interval '200 ms'"));
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    terminated = r->row_count == 1;
    if (!terminated) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  running.join();
  ASSERT_TRUE(terminated);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().code, ErrorCode::TransportFailed);
  EXPECT_EQ(outcome->error().message.rfind("postgres row stream failed: ", 0), 0u)
      << outcome->error().message;

  // The loss is permanent for this driver: it does not reconnect, and later calls fail at their
  // first step, prepare for a query and begin for a transaction, with the same "connection
  // closed".
  auto next = net::block_on(*victim, victim->execute_query("SELECT 1"));
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().code, ErrorCode::TransportFailed);
  EXPECT_EQ(next.error().message, "postgres prepare failed: connection closed");
  auto tx = net::block_on(*victim, victim->execute_transaction({"SELECT 1"}));
  ASSERT_FALSE(tx.has_value());
  EXPECT_EQ(tx.error().code, ErrorCode::TransportFailed);
  EXPECT_EQ(tx.error().message, "postgres begin transaction failed: connection closed");
}

// Goes below the driver to the wire client, keeps whole rows and converts single cells by hand.
// This covers extract_pg_cell without the result set in between, including an index that the
// driver's own loop over columns would not produce.
TEST_F(QueryTest, ExtractPgCellOnKeptRows) {
  auto& conn = PostgresDriverTestAccess::connection(db());
  auto rows = net::block_on(
      db().executor(), [&]() -> asio::awaitable<wire::WireResult<std::vector<wire::Row>>> {
        auto st = co_await conn.prepare("SELECT 'x'::tw_query_test.label, NULL::int4");
        if (!st) co_return std::unexpected(st.error());
        co_return co_await conn.query_all(*st);
      }());
  ASSERT_TRUE(rows.has_value()) << rows.error().text();
  ASSERT_EQ(rows->size(), 1u);
  const wire::Row& row = (*rows)[0];
  // The column's type comes from the row's own metadata. For the domain label the cell still has
  // to be Text, as it is for its base type.
  auto a = extract_pg_cell(row, 0, *row.column(0).type);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->kind(), CellKind::Text);
  EXPECT_EQ(a->as_text(), "x");
  auto b = extract_pg_cell(row, 1, *row.column(1).type);
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(b->is_null());
  // The row has columns 0 and 1, so index 2 is the first one past the end. The type of column 1 is
  // passed since there is none for column 2. The call must answer with an Internal error, distinct
  // from the NULL cell above, which is a valid value.
  auto out_of_range = extract_pg_cell(row, 2, *row.column(1).type);
  ASSERT_FALSE(out_of_range.has_value());
  EXPECT_EQ(out_of_range.error().code, ErrorCode::Internal);
}

}  // namespace
}  // namespace tw::postgres
