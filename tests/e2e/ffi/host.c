/* A C11 host of libtw_ffi, compiled against the installed header: SQLite files and in-memory
 * databases, the PostgreSQL test server over verified TLS, the Redis test server; exact replies.
 *
 * Usage: host <work-dir>. The servers come from the environment (PG_HOST, PG_TLS_PORT,
 * PG_ADMIN_USER, PG_ADMIN_PASSWORD, PG_DATABASE, TLS_CA_FILE, REDIS_HOST, REDIS_PORT,
 * REDIS_PASSWORD). Prints one line per failed check and exits 1 if there was any. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tw_ffi.h>

#include "host_support.h"

/* Runs a script and checks its whole envelope, the handle and time taken from the reply. */
static uint64_t execute_expect(uint64_t session, const char* sql, uint64_t limit,
                               const char* columns, const char* counts) {
  char expected[2048];
  char* reply = tw_session_execute_query_json(session, sql, limit);
  /* The handle and the time differ from run to run, so both are copied out of the reply into the
     expected text. Both are read before the reply goes to expect_reply, and the pointer is not
     used after that. */
  const uint64_t handle = json_u64(reply, "result_handle");
  /* counts is a ready JSON fragment holding both row_count and affected_rows, since the latter may
     be a number or null. truncated is fixed at false, so this helper only suits scripts whose
     result is not cut by the limit. */
  snprintf(expected, sizeof expected,
           "{\"result_handle\":%" PRIu64 ",\"columns\":%s,%s,\"execution_time_ms\":%" PRIu64
           ",\"truncated\":false}",
           handle, columns, counts, json_u64(reply, "execution_time_ms"));
  expect_reply(sql, reply, expected);
  return handle;
}

static void expect_viewport(const char* what, uint64_t result, uint64_t start, uint64_t count,
                            const char* expected) {
  expect_reply(what, tw_cursor_fetch_viewport_json(result, start, count), expected);
}

static void boundary(void) {
  expect_reply("version", tw_core_version(), "0.1.0");
  /* This holds only while no earlier call in the process has failed, which is why main runs this
     function first. */
  expect_last_error("fresh last error", "");
  tw_string_free(NULL);
}

static void sqlite_file(const char* work_dir) {
  char path[1024];
  uint64_t db;
  uint64_t result;
  snprintf(path, sizeof path, "%s/host.db", work_dir);
  /* A file left by an earlier run in the same directory would make the CREATE TABLE below fail.
     The result is ignored because the file is normally absent. */
  remove(path);
  db = tw_sqlite_open(path);
  expect_true("sqlite file opens", db != 0);
  expect_last_error("an open clears the last error", "");

  execute_expect(db, "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, price REAL)", 0, "[]",
                 "\"row_count\":0,\"affected_rows\":0");
  /* The script holds two statements and the reply counts both: 2 rows from the first and 1 from
     the second give affected_rows 3. */
  execute_expect(db,
                 "INSERT INTO items VALUES (1, 'tea', 2.5), (2, NULL, 4); "
                 "INSERT INTO items VALUES (3, 'caf\xC3\xA9', 1e-7)",
                 0, "[]", "\"row_count\":0,\"affected_rows\":3");
  /* A SELECT reports affected_rows as null, not 0. The id column is the table's primary key, yet
     the result's column data says is_primary_key false. A limit of 0 still returns all three rows. */
  result = execute_expect(
      db, "SELECT id, name, price FROM items ORDER BY id", 0,
      "[{\"name\":\"id\",\"type_name\":\"INTEGER\",\"col_type\":\"int64\",\"is_primary_key\":false,"
      "\"foreign_key_table\":null},"
      "{\"name\":\"name\",\"type_name\":\"TEXT\",\"col_type\":\"text\",\"is_primary_key\":false,"
      "\"foreign_key_table\":null},"
      "{\"name\":\"price\",\"type_name\":\"REAL\",\"col_type\":\"float64\",\"is_primary_key\":"
      "false,"
      "\"foreign_key_table\":null}]",
      "\"row_count\":3,\"affected_rows\":null");
  /* Five rows are asked for from row 1 of 3, so rows 1 and 2 come back while total_rows stays 3. A
     null cell carries the text NULL and is told apart by its flag. The REAL values print as 4,
     with no decimal part, and 0.0000001, with no exponent. */
  expect_viewport("viewport", result, 1, 5,
                  "{\"row_start\":1,\"rows\":["
                  "[{\"null\":false,\"text\":\"2\"},{\"null\":true,\"text\":\"NULL\"},"
                  "{\"null\":false,\"text\":\"4\"}],"
                  "[{\"null\":false,\"text\":\"3\"},{\"null\":false,\"text\":\"caf\xC3\xA9\"},"
                  "{\"null\":false,\"text\":\"0.0000001\"}]],\"total_rows\":3}");
  /* A start beyond the last row is not an error: row_start is echoed, rows is empty and the total
     is still given. */
  expect_viewport("viewport past the end", result, 7, 2,
                  "{\"row_start\":7,\"rows\":[],\"total_rows\":3}");

  expect_reply("failing statement", tw_session_execute_query_json(db, "SELECT * FROM nope", 0),
               "{\"error\":{\"code\":\"query_failed\",\"message\":\"no such table: nope\"}}");
  /* The same message is reported twice, in the reply's envelope and as the last error. This check
     comes straight after the failing call, before another call can change it. */
  expect_last_error("last error after a failure", "no such table: nope");

  /* The database is listed under the file's base name, without the work directory. */
  expect_reply("sqlite databases", tw_session_list_databases_json(db),
               "[{\"name\":\"host.db\",\"size_bytes\":null,\"is_default\":true}]");
  expect_reply("sqlite schemas", tw_session_list_schemas_json(db), "[\"main\"]");
  /* SQLite has the one schema main here, so the schema argument has no effect on the reply. Only
     the start is compared, up to the first table's name. */
  expect_prefix("sqlite introspection", tw_session_introspect_schema_json(db, "ignored"),
                "{\"name\":\"main\",\"tables\":[{\"schema\":\"main\",\"name\":\"items\",");

  tw_cursor_free(result);
  /* A stale handle must give an error envelope. The session is still open here, so the error comes
     from freeing the result alone. */
  expect_viewport("freed result", result, 0, 1,
                  "{\"error\":{\"code\":\"not_found\",\"message\":\"invalid result handle\"}}");
  tw_session_close(db);
  expect_reply("closed session", tw_session_list_schemas_json(db),
               "{\"error\":{\"code\":\"not_found\",\"message\":\"invalid session handle\"}}");
}

static void sqlite_memory(void) {
  uint64_t a = tw_sqlite_open(":memory:");
  /* NULL in place of a path opens an in-memory database too, separate from the one opened as
     :memory:. */
  uint64_t b = tw_sqlite_open(NULL);
  uint64_t result;
  expect_true("in-memory databases open", a != 0 && b != 0 && a != b);
  /* The empty envelope: a fresh handle and nothing else. */
  {
    char expected[256];
    char* reply = tw_session_execute_query_json(a, "", 0);
    /* Written out instead of using execute_expect, because an empty script must report a time of
       exactly 0 and that helper would accept whatever time the reply gives. */
    snprintf(expected, sizeof expected,
             "{\"result_handle\":%" PRIu64
             ",\"columns\":[],\"row_count\":0,\"affected_rows\":null,\"execution_time_ms\":0,"
             "\"truncated\":false}",
             json_u64(reply, "result_handle"));
    expect_reply("empty envelope", reply, expected);
  }
  execute_handle(a, "CREATE TABLE only_in_a(x)");
  expect_reply("databases are private",
               tw_session_execute_query_json(b, "SELECT * FROM only_in_a", 0),
               "{\"error\":{\"code\":\"query_failed\",\"message\":\"no such table: only_in_a\"}}");
  result = execute_handle(a, "SELECT 'x' || char(0) || 'y' AS nul");
  /* The zero byte travels as the six-character JSON escape, so the reply remains one C string and
     the y after it is not lost. */
  expect_viewport("NUL in a cell", result, 0, 1,
                  "{\"row_start\":0,\"rows\":[[{\"null\":false,\"text\":\"x\\u0000y\"}]],"
                  "\"total_rows\":1}");
  expect_reply("memory databases", tw_session_list_databases_json(a),
               "[{\"name\":\"main\",\"size_bytes\":null,\"is_default\":true}]");
  tw_session_close(a);
  tw_session_close(b);
  /* This result was never freed by tw_cursor_free; closing its session is what makes the handle
     invalid. */
  expect_viewport("results go with their session", result, 0, 1,
                  "{\"error\":{\"code\":\"not_found\",\"message\":\"invalid result handle\"}}");
}

static void postgres(void) {
  const char* host = env("PG_HOST");
  const uint16_t port = (uint16_t)atoi(env("PG_TLS_PORT"));
  const char* database = env("PG_DATABASE");
  const char* ca = env("TLS_CA_FILE");
  uint64_t admin;
  uint64_t user;
  uint64_t result;

  expect_true("unknown tls mode refused",
              tw_postgres_open_tls(host, port, "u", "p", database, "strict", ca) == 0);
  expect_last_error("unknown tls mode message", "unsupported tls_mode 'strict'");

  admin = tw_postgres_open_tls(host, port, env("PG_ADMIN_USER"), env("PG_ADMIN_PASSWORD"), database,
                               "verify-full", ca);
  expect_true("admin opens with verify-full", admin != 0);
  /* The role is not dropped at the end of the run, so dropping it here is what lets the next run
     create it again. */
  execute_handle(admin,
                 "DROP ROLE IF EXISTS tw_ffi_host; "
                 "CREATE ROLE tw_ffi_host LOGIN PASSWORD 'colon:at@percent%end'");

  /* The password holds a colon, an at sign and a percent sign, which would split or alter a
     connection URL if put in unescaped. The mode is spelled with capitals and an underscore to
     check that this form is accepted as well. */
  user = tw_postgres_open_tls(host, port, "tw_ffi_host", "colon:at@percent%end", database,
                              "VERIFY_FULL", ca);
  expect_true("user with a password of URL characters opens", user != 0);
  /* pg_stat_ssl has a row per backend; filtering on its own pid makes the server itself confirm
     that this connection is encrypted. */
  result = execute_handle(user,
                          "SELECT current_user, ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
  expect_viewport("postgres viewport", result, 0, 1,
                  "{\"row_start\":0,\"rows\":[[{\"null\":false,\"text\":\"tw_ffi_host\"},"
                  "{\"null\":false,\"text\":\"true\"}]],\"total_rows\":1}");
  expect_prefix("postgres schemas", tw_session_list_schemas_json(user), "[\"public\"");
  expect_prefix("postgres introspection", tw_session_introspect_schema_json(user, ""),
                "{\"name\":\"public\",\"tables\":[");
  {
    char expected[256];
    /* The size changes with the server's contents, so the expected text stops right after the
       size_bytes key. */
    snprintf(expected, sizeof expected, "\"name\":\"%s\",\"size_bytes\":", database);
    char* databases = tw_session_list_databases_json(user);
    expect_true("postgres databases", strstr(databases, expected) != NULL);
    /* strstr only reads the reply, so it is freed by hand here. */
    tw_string_free(databases);
  }
  tw_session_close(user);
  tw_session_close(admin);
}

static void redis(void) {
  const char* host = env("REDIS_HOST");
  const uint16_t port = (uint16_t)atoi(env("REDIS_PORT"));
  uint64_t session;
  uint64_t result;
  /* Room for the whole list: the 16 entries built below take 836 characters, and the brackets and
     terminator bring that to 839. */
  char databases[1024] = "[";
  int i;

  expect_true("unknown redis tls mode refused",
              tw_redis_open_tls(host, port, "", "", "Strict ", "") == 0);
  /* The message shows the mode in lower case without its trailing space, so the name is normalised
     before it is refused. */
  expect_last_error("unknown redis tls mode message", "unsupported tls_mode 'strict'");

  session = tw_redis_open(host, port, env("REDIS_PASSWORD"));
  expect_true("redis opens", session != 0);
  /* The selection lasts across calls on the session. It must come before FLUSHDB, which empties
     the selected database and would otherwise wipe the one the session started in. */
  execute_handle(session, "select 12");
  execute_handle(session, "FLUSHDB");
  /* Both quote styles group words, so three values are pushed and the integer reply is 3, held in
     a single row. */
  result = execute_expect(session, "RPUSH fruits apple \"blood orange\" 'kiwi'", 0,
                          "[{\"name\":\"response\",\"type_name\":\"text\",\"col_type\":\"text\","
                          "\"is_primary_key\":false,\"foreign_key_table\":null}]",
                          "\"row_count\":1,\"affected_rows\":null");
  expect_viewport("redis integer reply", result, 0, 1,
                  "{\"row_start\":0,\"rows\":[[{\"null\":false,\"text\":\"3\"}]],"
                  "\"total_rows\":1}");
  result = execute_handle(session, "LRANGE fruits 0 -1");
  expect_viewport("redis rows", result, 0, 10,
                  "{\"row_start\":0,\"rows\":[[{\"null\":false,\"text\":\"apple\"}],"
                  "[{\"null\":false,\"text\":\"blood orange\"}],"
                  "[{\"null\":false,\"text\":\"kiwi\"}]],\"total_rows\":3}");
  result = execute_handle(session, "GET missing");
  /* Unlike a SQL null, a missing key gives an ordinary cell with the text (nil) and the null flag
     false. */
  expect_viewport("redis nil", result, 0, 1,
                  "{\"row_start\":0,\"rows\":[[{\"null\":false,\"text\":\"(nil)\"}]],"
                  "\"total_rows\":1}");
  result = execute_handle(session, "WRONGCMD");
  /* An error from the Redis server arrives as a result row, not as an error envelope. The first
     ERR: is put before the server's own text, which starts with ERR itself. */
  expect_viewport("redis error reply", result, 0, 1,
                  "{\"row_start\":0,\"rows\":[[{\"null\":false,\"text\":\"ERR: ERR unknown "
                  "command 'WRONGCMD', with args beginning with: \"}]],\"total_rows\":1}");
  result = execute_handle(session, "");
  /* An empty script on a Redis session lists the keys, as key, type and time to live, where -1
     means no expiry. The total of 1 relies on the earlier FLUSHDB. */
  expect_viewport("redis scan", result, 0, 1,
                  "{\"row_start\":0,\"rows\":[[{\"null\":false,\"text\":\"fruits\"},"
                  "{\"null\":false,\"text\":\"list\"},{\"null\":false,\"text\":\"-1\"}]],"
                  "\"total_rows\":1}");

  execute_handle(session, "select 3");
  expect_reply("redis schemas after select 3", tw_session_list_schemas_json(session), "[\"db3\"]");
  for (i = 0; i < 16; ++i) {
    char entry[96];
    /* db0 stays the default although db3 is selected at this point. The comma goes before each
       entry except the first. */
    snprintf(entry, sizeof entry, "%s{\"name\":\"db%d\",\"size_bytes\":null,\"is_default\":%s}",
             i ? "," : "", i, i ? "false" : "true");
    strcat(databases, entry);
  }
  strcat(databases, "]");
  expect_reply("redis databases", tw_session_list_databases_json(session), databases);
  expect_reply(
      "redis introspection", tw_session_introspect_schema_json(session, ""),
      "{\"name\":\"db3\",\"tables\":[{\"schema\":\"db3\",\"name\":\"keys\",\"estimated_rows\":null,"
      "\"columns\":["
      "{\"name\":\"key\",\"data_type\":\"string\",\"nullable\":false,\"default_expr\":null,"
      "\"is_primary_key\":true,\"extra\":null,\"comment\":null},"
      "{\"name\":\"type\",\"data_type\":\"string\",\"nullable\":false,\"default_expr\":null,"
      "\"is_primary_key\":false,\"extra\":null,\"comment\":null},"
      "{\"name\":\"ttl\",\"data_type\":\"int64\",\"nullable\":false,\"default_expr\":null,"
      "\"is_primary_key\":false,\"extra\":null,\"comment\":null}],"
      "\"indexes\":[],\"foreign_keys\":[],\"stats\":null}],\"views\":[],\"functions\":[]}");
  tw_session_close(session);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: host <work-dir>\n");
    return 2;
  }
  boundary();
  sqlite_file(argv[1]);
  sqlite_memory();
  postgres();
  redis();
  if (failures == 0) printf("all checks passed\n");
  /* The count itself is not returned: an exit status keeps only 8 bits on POSIX systems, so 256
     failures would read as success. A usage error gives 2 to stay distinct from failed checks. */
  return failures == 0 ? 0 : 1;
}
