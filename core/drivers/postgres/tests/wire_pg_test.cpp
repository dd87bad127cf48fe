// The wire client's request primitives against a real server: prepare, execute, row streaming
// with limits, simple queries, errors and notices, statement closing, type resolution, typed
// column reads, and connections that end.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "classify.hpp"
#include "pg_test_support.hpp"
#include "try_get_col.hpp"
#include "wire/connection.hpp"

namespace tw::postgres {
namespace {

using tw::testing::TestEnv;
using wire::Connection;
using wire::Param;
using wire::Row;
using wire::RowControl;
using wire::Statement;
using wire::WireResult;

template <class T>
using Aw = asio::awaitable<T>;

// gtest builds a new fixture object for each test, so each one gets its own session. Temporary
// tables, prepared statements and transaction state therefore do not carry over from test to test.
class WireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TW_REQUIRE_TEST_ENV("PG_HOST", "PG_PLAIN_PORT", "PG_DATABASE", "PG_ADMIN_USER",
                        "PG_ADMIN_PASSWORD", "PG_SCRAM_USER", "PG_SCRAM_PASSWORD");
    auto d = open();
    ASSERT_TRUE(d.has_value()) << d.error().to_string();
    driver_.emplace(std::move(*d));
  }

  // The arguments are names of environment entries, not the credentials themselves. Tests that
  // need a second session pass the SCRAM user's keys.
  static Result<PostgresDriver> open(const char* user_key = "PG_ADMIN_USER",
                                     const char* password_key = "PG_ADMIN_PASSWORD") {
    const auto& env = TestEnv::get();
    return net::block_on(
        PostgresDriver::connect_tcp_with_tls({.host = env["PG_HOST"],
                                              .port = testing::port_of("PG_PLAIN_PORT"),
                                              .user = env[user_key],
                                              .password = testing::secret(env[password_key]),
                                              .database = env["PG_DATABASE"],
                                              .tls_mode = TlsMode::Disable,
                                              .ca_file = std::nullopt}));
  }

  // The reference points into driver_, so it is usable only once SetUp has filled it.
  Connection& conn() { return PostgresDriverTestAccess::connection(*driver_); }

  // The coroutine lambda captures by reference and is a temporary. That works because block_on
  // returns its result within the same full expression, while the closure, this object and sql are
  // still alive.
  WireResult<Statement> prepare(std::string_view sql) {
    return net::block_on(
        *driver_, [&]() -> Aw<WireResult<Statement>> { co_return co_await conn().prepare(sql); }());
  }

  // Prepares and runs in one go. The statement is local to the coroutine, so it is dropped before
  // the caller sees the rows; a failure at either stage comes back as the same error type.
  WireResult<std::vector<Row>> rows(std::string_view sql) {
    return net::block_on(*driver_, [&]() -> Aw<WireResult<std::vector<Row>>> {
      auto st = co_await conn().prepare(sql);
      if (!st) co_return std::unexpected(st.error());
      co_return co_await conn().query_all(*st);
    }());
  }

  // Uses the simple protocol, which accepts several commands in one string and yields their
  // command tags rather than rows.
  WireResult<std::vector<std::string>> simple(std::string_view sql) {
    return net::block_on(*driver_, [&]() -> Aw<WireResult<std::vector<std::string>>> {
      co_return co_await conn().simple_query(sql);
    }());
  }

  // Goes through a prepared statement like rows, but returns the affected row count.
  WireResult<std::uint64_t> execute(std::string_view sql) {
    return net::block_on(*driver_, [&]() -> Aw<WireResult<std::uint64_t>> {
      auto st = co_await conn().prepare(sql);
      if (!st) co_return std::unexpected(st.error());
      co_return co_await conn().execute(*st);
    }());
  }

  std::optional<PostgresDriver> driver_;
};

// Drops the value type, so that results of different types can sit in one table of expected
// errors.
template <class T>
std::optional<TwError> error_of(const Result<T>& r) {
  if (r) return std::nullopt;
  return r.error();
}

// Reads a binary int4; the span must hold at least four bytes.
std::int32_t be32(std::span<const std::uint8_t> b) {
  return static_cast<std::int32_t>(wire::load_be32(b.data()));
}

TEST_F(WireTest, PreparedStatementWithParametersAndBinaryResults) {
  auto st = prepare("SELECT $1::int4 + 1 AS next, $2::text AS label, NULL::int8 AS nothing");
  ASSERT_TRUE(st.has_value()) << st.error().text();
  ASSERT_EQ(st->param_types().size(), 2u);
  EXPECT_EQ(st->param_types()[0]->name, "int4");
  EXPECT_EQ(st->param_types()[1]->name, "text");
  ASSERT_EQ(st->columns()->size(), 3u);
  EXPECT_EQ((*st->columns())[0].name, "next");
  EXPECT_EQ((*st->columns())[1].type->name, "text");
  EXPECT_EQ((*st->columns())[2].type->oid, wire::oid::kInt8);

  // Parameters go out as text while results come back binary: "41" is sent as two characters, and
  // the sum 42 is read as a four-byte big-endian integer.
  const Param params[] = {{"41", wire::Format::Text}, {"héllo", wire::Format::Text}};
  auto r = net::block_on(*driver_, [&]() -> Aw<WireResult<std::vector<Row>>> {
    co_return co_await conn().query_all(*st, params);
  }());
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_EQ(r->size(), 1u);
  const Row& row = (*r)[0];
  ASSERT_EQ(row.size(), 3u);
  EXPECT_EQ(be32(*row.raw(0)), 42);
  EXPECT_EQ(try_get_col<std::string>(row, 1).value(), "héllo");
  EXPECT_TRUE(row.is_null(2));
}

TEST_F(WireTest, ExecuteReportsAffectedRows) {
  ASSERT_TRUE(simple("CREATE TEMP TABLE t (a int)").has_value());
  // The counts build on each other: five rows go in and the update sets all five to 1, so the
  // delete for a = 2 finds none. A command whose tag carries no number counts as 0.
  EXPECT_EQ(execute("INSERT INTO t SELECT generate_series(1, 5)").value(), 5u);
  EXPECT_EQ(execute("UPDATE t SET a = 1").value(), 5u);
  EXPECT_EQ(execute("DELETE FROM t WHERE a = 2").value(), 0u);
  EXPECT_EQ(execute("CREATE TEMP TABLE u (b int)").value(), 0u);
  EXPECT_EQ(execute("").value(), 0u);  // an empty query is no error
}

TEST_F(WireTest, RowLimitAndStoppingLeaveTheConnectionUsable) {
  auto st = prepare("SELECT generate_series(1, 10)");
  ASSERT_TRUE(st.has_value());
  struct Case {
    // Zero means no limit.
    std::uint32_t max_rows;
    int stop_after;  // 0: never
    std::uint64_t rows;
    bool suspended;
    bool stopped;
    const char* tag;
  };
  // A suspended query has no command tag, because the server has not completed it. With a limit of
  // 11 the ten rows run out first, so the query completes. When the handler stops after two rows
  // without a limit, the tag still says SELECT 10: the server finished and the remaining rows were
  // skipped. With a limit of 5 and a stop at 2, both flags are set.
  const Case cases[] = {
      {0, 0, 10, false, false, "SELECT 10"},
      {3, 0, 3, true, false, ""},
      // The server stops at the limit without looking further.
      {10, 0, 10, true, false, ""},
      {11, 0, 10, false, false, "SELECT 10"},
      {0, 2, 2, false, true, "SELECT 10"},
      {5, 2, 2, true, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.max_rows) + "/" + std::to_string(c.stop_after));
    std::vector<std::int32_t> seen;
    // Stop is returned from the row that reaches the wanted number, so that row is still counted:
    // stop_after 2 leaves two entries in seen.
    wire::RowHandler handler = [&](const wire::DataRowView& row) {
      seen.push_back(be32(*row.raw(0)));
      return c.stop_after != 0 && static_cast<int>(seen.size()) >= c.stop_after
                 ? RowControl::Stop
                 : RowControl::Continue;
    };
    auto out = net::block_on(*driver_, [&]() -> Aw<WireResult<wire::QueryOutcome>> {
      co_return co_await conn().query(*st, {}, handler, c.max_rows);
    }());
    ASSERT_TRUE(out.has_value()) << out.error().text();
    EXPECT_EQ(out->rows, c.rows);
    EXPECT_EQ(seen.size(), c.rows);
    // Safe to call front here, as the smallest case delivers two rows.
    EXPECT_EQ(seen.front(), 1);
    EXPECT_EQ(out->suspended, c.suspended);
    EXPECT_EQ(out->stopped, c.stopped);
    EXPECT_EQ(out->command_tag, c.tag);
    // The next request sees only its own answer.
    auto one = rows("SELECT 7");
    ASSERT_TRUE(one.has_value()) << one.error().text();
    EXPECT_EQ(be32(*(*one)[0].raw(0)), 7);
  }
}

TEST_F(WireTest, LargeValuesCrossTheReadBuffer) {
  // The small integer after the three million bytes shows that reading resumes at the right place
  // once the large value is complete.
  auto r = rows("SELECT repeat('x', 3000000), 5::int4");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ((*r)[0].raw(0)->size(), 3000000u);
  EXPECT_EQ(be32(*(*r)[0].raw(1)), 5);
}

TEST_F(WireTest, ServerErrorsCarryTheirFieldsAndTheConnectionGoesOn) {
  // Position is a one-based character index that arrives as text, so an error at the very first
  // word gives "1".
  auto syntax = prepare("SELEC 1");
  ASSERT_FALSE(syntax.has_value());
  ASSERT_TRUE(syntax.error().server.has_value());
  EXPECT_EQ(syntax.error().server->code, "42601");
  EXPECT_EQ(syntax.error().server->position, "1");

  // The extended protocol allows one command per prepared statement; simple is the way to send
  // several.
  auto multi = prepare("SELECT 1; SELECT 2");
  ASSERT_FALSE(multi.has_value());
  EXPECT_EQ(multi.error().text(),
            "ERROR: cannot insert multiple commands into a prepared statement");

  auto div = rows("SELECT 1 / 0");
  ASSERT_FALSE(div.has_value());
  EXPECT_EQ(div.error().server->code, "22012");
  EXPECT_EQ(div.error().text(), "ERROR: division by zero");

  // Raising the unique-violation code 23505 by hand exercises the Conflict classification without
  // needing a table. The classified message is the given context, then severity and message, with
  // detail and hint on lines of their own.
  auto raised = simple(
      "DO $$ BEGIN RAISE EXCEPTION 'boom' USING DETAIL = 'd1', HINT = 'h1', "
      "ERRCODE = '23505'; END $$");
  ASSERT_FALSE(raised.has_value());
  EXPECT_EQ(raised.error().server->severity, "ERROR");
  EXPECT_EQ(raised.error().server->severity_nonlocalized, "ERROR");
  EXPECT_EQ(raised.error().server->detail, "d1");
  EXPECT_EQ(raised.error().server->hint, "h1");
  auto classified = classify_pg_error(raised.error(), "statement #2 failed", false);
  EXPECT_EQ(classified.code, ErrorCode::Conflict);
  EXPECT_EQ(classified.message, "statement #2 failed: ERROR: boom\nDETAIL: d1\nHINT: h1");

  // The same connection has now been through four server errors and must still answer a fresh
  // request.
  auto after = rows("SELECT 3");
  ASSERT_TRUE(after.has_value()) << after.error().text();
  EXPECT_EQ(be32(*(*after)[0].raw(0)), 3);
}

TEST_F(WireTest, NoticesReachTheHandler) {
  std::vector<std::string> notices;
  // Notices arrive among the replies to a request, so the list is already filled when simple
  // returns.
  conn().set_notice_handler([&](const wire::ServerError& n) { notices.push_back(n.message); });
  ASSERT_TRUE(simple("DO $$ BEGIN RAISE NOTICE 'hello %', 1; END $$").has_value());
  EXPECT_EQ(notices, std::vector<std::string>{"hello 1"});
}

TEST_F(WireTest, SimpleQueryGivesEveryCommandTag) {
  // A SELECT tag ends in its row count, while SET has no number.
  auto tags = simple("SELECT 1; SELECT generate_series(1, 3); SET application_name = 'x'");
  ASSERT_TRUE(tags.has_value()) << tags.error().text();
  EXPECT_EQ(*tags, (std::vector<std::string>{"SELECT 1", "SELECT 3", "SET"}));
}

TEST_F(WireTest, DroppedStatementsAreClosedOnTheServer) {
  // The counting query is itself a prepared statement and appears in the view. It adds one to
  // every reading, so comparisons between readings still hold.
  auto count = [&] {
    auto r = rows("SELECT count(*)::int8 FROM pg_prepared_statements");
    return try_get_col<std::int64_t>(r.value()[0], 0).value();
  };
  const auto before = count();
  {
    // Both handles must stay alive until the count below; leaving the block destroys them, and the
    // next request must already find them closed on the server.
    auto a = prepare("SELECT 1");
    auto b = prepare("SELECT 2");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(count(), before + 2);
  }
  EXPECT_EQ(count(), before);
}

TEST_F(WireTest, QueuedRollbackEndsAFailedTransaction) {
  ASSERT_TRUE(simple("START TRANSACTION").has_value());
  // An error inside an explicit transaction makes the server refuse further queries until a
  // rollback.
  ASSERT_FALSE(rows("SELECT 1 / 0").has_value());
  EXPECT_EQ(conn().transaction_status(), wire::TransactionStatus::Failed);
  // Nothing is awaited here. The next query can succeed only if the queued ROLLBACK reaches the
  // server ahead of it.
  conn().queue_simple_query("ROLLBACK");
  auto r = rows("SELECT 1");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(conn().transaction_status(), wire::TransactionStatus::Idle);
}

TEST_F(WireTest, CopyFromStdinFailsCleanly) {
  ASSERT_TRUE(simple("CREATE TEMP TABLE c (a int)").has_value());
  // The client has no data to supply, so the copy has to be aborted for the session to go on; the
  // server reports that as 57014, query canceled. Both the extended and the simple path are
  // checked.
  auto ext = execute("COPY c FROM STDIN");
  ASSERT_FALSE(ext.has_value());
  EXPECT_EQ(ext.error().server->code, "57014");
  auto smp = simple("COPY c FROM STDIN");
  ASSERT_FALSE(smp.has_value());
  EXPECT_EQ(smp.error().server->code, "57014");
  // Copying out needs nothing from the client, so it succeeds and reports its one row.
  EXPECT_EQ(execute("COPY (SELECT 1) TO STDOUT").value(), 1u);
  EXPECT_TRUE(rows("SELECT 1").has_value());
}

TEST_F(WireTest, TextThatCannotBeSentIsRefusedBeforeSending) {
  // The explicit length keeps the embedded zero byte: 8 characters, the zero and two dashes make
  // 11. Protocol strings end at the first zero, so such text cannot be represented.
  auto st = prepare(std::string_view("SELECT 1\0--", 11));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().kind, wire::kind_encode);
  EXPECT_TRUE(rows("SELECT 1").has_value());
}

TEST_F(WireTest, TypesOutsideTheBuiltInsAreResolvedThroughTheCatalog) {
  // The process id keeps test processes running at the same time on one host from colliding on the
  // schema name. Unlike temporary tables, the schema outlives the session and is dropped at the
  // end.
  const std::string schema = "tw_wire_types_" + std::to_string(::getpid());
  ASSERT_TRUE(simple("CREATE SCHEMA " + schema + "; CREATE TYPE " + schema +
                     ".mood AS ENUM ('sad', 'ok'); CREATE DOMAIN " + schema + ".mood_d AS " +
                     schema + ".mood")
                  .has_value());
  // The citext and ltree columns need those extensions installed in the test database.
  auto st = prepare("SELECT 'ok'::" + schema + ".mood, 'ok'::" + schema + ".mood_d, ARRAY['ok']::" +
                    schema + ".mood_d[], 'a'::citext, 'a.b'::ltree, int4range(1, 2)");
  ASSERT_TRUE(st.has_value()) << st.error().text();
  // What inner points to depends on the kind: the element type for an array, the base type for a
  // domain, the subtype for a range. Column 2 therefore goes from array to domain mood_d to enum
  // mood, and unwrap_domains jumps straight from the domain to the enum.
  const auto& c = *st->columns();
  EXPECT_EQ(c[0].type->name, "mood");
  EXPECT_EQ(c[0].type->schema, schema);
  EXPECT_EQ(c[0].type->kind, wire::TypeKind::Enum);
  // Result columns of a domain type are described with the base type.
  EXPECT_EQ(c[1].type->name, "mood");
  EXPECT_EQ(c[2].type->kind, wire::TypeKind::Array);
  EXPECT_EQ(c[2].type->inner->name, "mood_d");
  EXPECT_EQ(c[2].type->inner->kind, wire::TypeKind::Domain);
  EXPECT_EQ(c[2].type->inner->unwrap_domains().name, "mood");
  EXPECT_EQ(c[2].type->inner->inner->kind, wire::TypeKind::Enum);
  EXPECT_EQ(c[3].type->name, "citext");
  EXPECT_EQ(c[4].type->name, "ltree");
  EXPECT_EQ(c[5].type->kind, wire::TypeKind::Range);
  EXPECT_EQ(c[5].type->inner->name, "int4");
  ASSERT_TRUE(simple("DROP SCHEMA " + schema + " CASCADE").has_value());
}

TEST_F(WireTest, TryGetColReadsStrictly) {
  // Columns are numbered from 0 to 14 below. Column 7 is an int4 beside the int8 in column 6, and
  // columns 9, 11 and 12 hold the NULL element, the two-dimensional array and the NULL text for
  // the error cases.
  auto r = rows(
      "SELECT 'a'::text, 'b'::varchar, 'c'::bpchar, 'd'::name, 'e'::citext, 'f.g'::ltree, "
      "9::int8, 9::int4, true, ARRAY['x', NULL]::text[], ARRAY['p', 'q']::name[], "
      "ARRAY[['a']]::text[], NULL::text, NULL::int8, '{}'::text[]");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  const Row& row = (*r)[0];
  EXPECT_EQ(try_get_col<std::string>(row, 0).value(), "a");
  EXPECT_EQ(try_get_col<std::string>(row, 1).value(), "b");
  EXPECT_EQ(try_get_col<std::string>(row, 2).value(), "c");
  EXPECT_EQ(try_get_col<std::string>(row, 3).value(), "d");
  EXPECT_EQ(try_get_col<std::string>(row, 4).value(), "e");
  EXPECT_EQ(try_get_col<std::string>(row, 5).value(), "f.g");
  EXPECT_EQ(try_get_col<std::int64_t>(row, 6).value(), 9);
  EXPECT_EQ(try_get_col<bool>(row, 8).value(), true);
  EXPECT_EQ(try_get_col<std::vector<std::string>>(row, 10).value(),
            (std::vector<std::string>{"p", "q"}));
  // A NULL is readable only through an optional; the same column read as a plain string is an
  // error in the table below.
  EXPECT_EQ(try_get_col<std::optional<std::string>>(row, 12).value(), std::nullopt);
  EXPECT_EQ(try_get_col<std::optional<std::int64_t>>(row, 13).value(), std::nullopt);
  // An empty array is a value, not a NULL, and reads as an empty vector.
  EXPECT_EQ(try_get_col<std::vector<std::string>>(row, 14).value(), std::vector<std::string>{});

  struct Bad {
    std::optional<TwError> error;
    const char* message;
  };
  // Each failing read runs while the table is being built. No conversion is attempted between
  // types: int4 is not widened to 64 bits and int8 is not rendered as text. Index 15 is one past
  // the last column.
  const Bad bad[] = {
      {error_of(try_get_col<std::int64_t>(row, 7)),
       "postgres column #7 decode error: cannot read postgres type int4 as a 64-bit integer"},
      {error_of(try_get_col<std::string>(row, 6)),
       "postgres column #6 decode error: cannot read postgres type int8 as text"},
      {error_of(try_get_col<bool>(row, 0)),
       "postgres column #0 decode error: cannot read postgres type text as a boolean"},
      {error_of(try_get_col<std::string>(row, 12)),
       "postgres column #12 decode error: unexpected NULL value"},
      {error_of(try_get_col<std::vector<std::string>>(row, 9)),
       "postgres column #9 decode error: unexpected NULL element"},
      {error_of(try_get_col<std::vector<std::string>>(row, 11)),
       "postgres column #11 decode error: array has more than one dimension"},
      {error_of(try_get_col<std::string>(row, 15)),
       "postgres column #15 decode error: column index out of range for a row of 15 columns"},
  };
  for (const auto& b : bad) {
    ASSERT_TRUE(b.error.has_value()) << b.message;
    EXPECT_EQ(b.error->code, ErrorCode::Internal);
    EXPECT_EQ(b.error->message, b.message);
  }
}

// The server sends this id at start-up; it identifies the session in pg_stat_activity and to
// pg_terminate_backend.
std::int64_t backend_pid(Connection& c) {
  return c.backend_key().process_id;
}

// Asks through a separate session, since the one being examined may be gone. A query that fails
// turns into -1 and so reads as not alive.
bool backend_alive(WireTest& t, std::int64_t pid, std::optional<PostgresDriver>& admin) {
  (void)t;
  auto& conn = PostgresDriverTestAccess::connection(*admin);
  // The named closure outlives the coroutine it creates, which refers to conn and pid through it.
  auto query = [&]() -> Aw<Result<std::int64_t>> {
    auto st = co_await conn.prepare("SELECT count(*)::int8 FROM pg_stat_activity WHERE pid = " +
                                    std::to_string(pid));
    if (!st) co_return fail(ErrorCode::Internal, st.error().text());
    auto rows = co_await conn.query_all(*st);
    if (!rows) co_return fail(ErrorCode::Internal, rows.error().text());
    co_return try_get_col<std::int64_t>((*rows)[0], 0);
  };
  return net::block_on(*admin, query()).value_or(-1) > 0;
}

TEST_F(WireTest, DroppingTheDriverEndsTheSession) {
  auto other = open("PG_SCRAM_USER", "PG_SCRAM_PASSWORD");
  ASSERT_TRUE(other.has_value());
  const auto pid = backend_pid(PostgresDriverTestAccess::connection(*other));
  ASSERT_TRUE(backend_alive(*this, pid, driver_));
  { PostgresDriver gone = std::move(*other); }
  bool alive = true;
  // The server notices the closed connection in its own time, so this polls up to 100 times at 50
  // ms intervals, about five seconds, and stops as soon as the backend is gone.
  for (int i = 0; i < 100 && alive; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    alive = backend_alive(*this, pid, driver_);
  }
  EXPECT_FALSE(alive);
}

TEST_F(WireTest, ASessionEndedByTheServerIsReportedAsClosed) {
  auto victim = open("PG_SCRAM_USER", "PG_SCRAM_PASSWORD");
  ASSERT_TRUE(victim.has_value());
  const auto pid = backend_pid(PostgresDriverTestAccess::connection(*victim));
  // Waits until the backend is gone.
  auto killed = rows("SELECT pg_terminate_backend(" + std::to_string(pid) + ", 10000)");
  ASSERT_TRUE(killed.has_value()) << killed.error().text();
  ASSERT_TRUE(try_get_col<bool>((*killed)[0], 0).value());

  auto& vc = PostgresDriverTestAccess::connection(*victim);
  // Each call creates a new coroutine, which is needed because an awaitable can be awaited only
  // once.
  auto attempt = [&]() -> Aw<WireResult<std::vector<std::string>>> {
    co_return co_await vc.simple_query("SELECT 1");
  };
  auto first = net::block_on(*victim, attempt());
  ASSERT_FALSE(first.has_value());
  // The server's farewell (57P01) when it was still buffered, else the closed socket.
  auto classified = classify_pg_error(first.error(), "postgres query failed", false);
  EXPECT_EQ(classified.code, ErrorCode::TransportFailed) << classified.message;
  // The first failure marks the connection closed, so the second attempt fails with a fixed text.
  // Both errors must classify the same way, whichever form the first one took.
  EXPECT_TRUE(vc.is_closed());
  auto second = net::block_on(*victim, attempt());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "connection closed");
  EXPECT_EQ(classify_pg_error(second.error(), "postgres query failed", false).code,
            ErrorCode::TransportFailed);
}

}  // namespace
}  // namespace tw::postgres
