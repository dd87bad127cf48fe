/* A C11 host of libtw_ffi's calls without a session (SQL text services, schema comparison,
 * connection imports) and of the export of stored results, compiled against the installed
 * header: exact replies, hostile option words, NULL and invalid UTF-8 arguments. No server.
 *
 * Prints one line per failed check and exits 1 if there was any. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tw_ffi.h>

#include "host_support.h"

#define ERR(code, message) "{\"error\":{\"code\":\"" code "\",\"message\":\"" message "\"}}"
#define TOK(kind, b0, b1, u0, ul)                                                           \
  "{\"kind\":\"" kind "\",\"byte_start\":" #b0 ",\"byte_end\":" #b1 ",\"utf16_start\":" #u0 \
  ",\"utf16_len\":" #ul "}"
#define SPAN(b0, b1, text) "{\"byte_start\":" #b0 ",\"byte_end\":" #b1 ",\"text\":\"" text "\"}"
#define ITEM(label, detail, kind, score) \
  "{\"label\":\"" label "\",\"detail\":\"" detail "\",\"kind\":\"" kind "\",\"score\":" #score "}"
#define VERDICT(cls, action, reason) \
  "{\"safety_class\":\"" cls "\",\"action\":\"" action "\",\"reason\":\"" reason "\"}"
#define COL(name, type, nullable, pk)                                        \
  "{\"name\":\"" name "\",\"data_type\":\"" type "\",\"nullable\":" nullable \
  ",\"is_primary_key\":" pk "}"
#define TABLE(schema, name, columns)                                       \
  "{\"schema\":\"" schema "\",\"name\":\"" name "\",\"columns\":[" columns \
  "],\"indexes\":[],\"foreign_keys\":[]}"
#define PLAN(items, sql, warnings) \
  "{\"items\":[" items "],\"migration_sql\":[" sql "],\"warnings\":[" warnings "]}"
#define FFFD "\xEF\xBF\xBD"
#define EMOJI "\xF0\x9F\x98\x80" /* 4 bytes, 2 UTF-16 units */

/* ---- SQL text services and the comparison ---------------------------------------------------- */

enum text_call {
  TOKENS,
  SPLIT,
  AT_CURSOR,
  COMPLETE,
  BEAUTIFY,
  SAFE_MODE,
  REDIS_SAFE_MODE,
  COMPARE
};

/* One call: `text` is the SQL, the Redis command or the source schema; `extra` the tables JSON,
 * the level or the target schema. */
struct text_case {
  enum text_call call;
  const char* what;
  const char* text;
  uint64_t cursor;
  const char* extra;
  const char* dialect;
  const char* expected;
};

static char* text_reply(const struct text_case* c) {
  switch (c->call) {
    case TOKENS:
      return tw_sql_highlight_tokens_json(c->text, c->dialect);
    case SPLIT:
      return tw_sql_split_statements_json(c->text, c->dialect);
    case AT_CURSOR:
      return tw_sql_statement_at_cursor_json(c->text, c->cursor, c->dialect);
    case COMPLETE:
      return tw_sql_complete_json(c->text, c->cursor, c->extra, c->dialect);
    case BEAUTIFY:
      return tw_sql_beautify(c->text, c->dialect);
    case SAFE_MODE:
      return tw_sql_evaluate_safe_mode_json(c->text, c->extra, c->dialect);
    case REDIS_SAFE_MODE:
      return tw_sql_evaluate_redis_safe_mode_json(c->text, c->extra);
    case COMPARE:
      return tw_compare_schemas_json(c->text, c->extra, c->dialect);
  }
  return NULL;
}

/* clang-format off */

/* "`a` #b": quoted identifier and comment (mysql, clickhouse), identifier and parameter (sqlite),
 * operators (postgres, duckdb), identifier "#b" (mssql). */
#define PROBE "`a` #b"
#define PROBE_MYSQL                                                                      \
  "[" TOK("identifier", 0, 3, 0, 3) "," TOK("whitespace", 3, 4, 3, 1) ","                \
      TOK("comment", 4, 6, 4, 2) "]"
#define PROBE_SQLITE                                                                     \
  "[" TOK("identifier", 0, 3, 0, 3) "," TOK("whitespace", 3, 4, 3, 1) ","                \
      TOK("parameter", 4, 6, 4, 2) "]"
#define PROBE_OPERATORS                                                                  \
  TOK("operator", 0, 1, 0, 1) "," TOK("identifier", 1, 2, 1, 1) ","                      \
  TOK("operator", 2, 3, 2, 1) "," TOK("whitespace", 3, 4, 3, 1)
#define PROBE_POSTGRES                                                                   \
  "[" PROBE_OPERATORS "," TOK("operator", 4, 5, 4, 1) "," TOK("identifier", 5, 6, 5, 1) "]"
#define PROBE_MSSQL "[" PROBE_OPERATORS "," TOK("identifier", 4, 6, 4, 2) "]"

#define USERS                                                                            \
  TABLE("public", "users",                                                               \
        COL("id", "integer", "false", "true") "," COL("email", "text", "true", "false"))
#define TABLES "[" USERS "," TABLE("public", "t\\u00e9", "") "]"
#define KEYWORD(label) ITEM(label, "SQL keyword", "keyword", 90)
#define KEYWORDS_T                                                                       \
  KEYWORD("DELETE FROM") "," KEYWORD("DISTINCT") "," KEYWORD("INSERT INTO") ","          \
  KEYWORD("LEFT JOIN") "," KEYWORD("LIMIT") "," KEYWORD("OFFSET") ","                    \
  KEYWORD("RETURNING") "," KEYWORD("SELECT") "," KEYWORD("UPDATE")

/* Comparison: the source wants app.users with name varchar(80) NOT NULL and a new column email;
 * the target has name text NULL and a table legacy besides. */
#define SOURCE6                                                                          \
  "[" TABLE("app", "users",                                                              \
            COL("id", "integer", "false", "true") ","                                    \
            COL("name", "varchar(80)", "false", "false") ","                             \
            COL("email", "text", "true", "false")) "]"
#define TARGET6                                                                          \
  "[" TABLE("app", "users",                                                              \
            COL("id", "integer", "false", "true") "," COL("name", "text", "true", "false")) \
  "," TABLE("app", "legacy", COL("x", "int", "true", "false")) "]"
#define ITEMS6(users, legacy)                                                            \
  "{\"kind\":\"alter_column_type\",\"table\":\"" users                                   \
  "\",\"column\":\"name\",\"from_type\":\"text\",\"to_type\":\"varchar(80)\"},"          \
  "{\"kind\":\"alter_column_nullability\",\"table\":\"" users                            \
  "\",\"column\":\"name\",\"nullable\":false},"                                          \
  "{\"kind\":\"add_column\",\"table\":\"" users                                          \
  "\",\"column\":{\"name\":\"email\",\"data_type\":\"text\",\"nullable\":true,"          \
  "\"default_expr\":null,\"is_primary_key\":false,\"extra\":null,\"comment\":null}},"    \
  "{\"kind\":\"drop_table\",\"table\":\"" legacy "\"}"
/* postgres and duckdb write the same script */
#define SCRIPT6_POSTGRES                                                                 \
  "\"ALTER TABLE \\\"app\\\".\\\"users\\\" ALTER COLUMN \\\"name\\\" TYPE varchar(80) "  \
  "USING \\\"name\\\"::varchar(80);\","                                                  \
  "\"ALTER TABLE \\\"app\\\".\\\"users\\\" ALTER COLUMN \\\"name\\\" SET NOT NULL;\","   \
  "\"ALTER TABLE \\\"app\\\".\\\"users\\\" ADD COLUMN \\\"email\\\" text;\","            \
  "\"DROP TABLE \\\"app\\\".\\\"legacy\\\";\""
#define DROP_USERS_PLAN(sql) PLAN("{\"kind\":\"drop_table\",\"table\":\"users\"}", sql, "")

/* A PostgreSQL built-in whose effect no read-only transaction holds back. */
#define TERMINATE "SELECT pg_terminate_backend(1234)"
#define TERMINATE_REASON                                                                 \
  "Function pg_terminate_backend signals other server processes, which a read-only "     \
  "transaction does not stop"

static const struct text_case text_cases[] = {
    /* Tokens: offsets of the text as read, after invalid UTF-8 became U+FFFD. */
    {TOKENS, "tokens of NULL", NULL, 0, NULL, NULL, "[]"},
    {TOKENS, "tokens of the empty text", "", 0, NULL, "mysql", "[]"},
    {TOKENS, "tokens around a 4-byte character", "SELECT '" EMOJI "', x", 0, NULL, "postgres",
     "[" TOK("keyword", 0, 6, 0, 6) "," TOK("whitespace", 6, 7, 6, 1) ","
         TOK("string_literal", 7, 13, 7, 4) "," TOK("punctuation", 13, 14, 11, 1) ","
         TOK("whitespace", 14, 15, 12, 1) "," TOK("identifier", 15, 16, 13, 1) "]"},
    {TOKENS, "tokens after an invalid byte", "SELECT '\xFF' x", 0, NULL, NULL,
     "[" TOK("keyword", 0, 6, 0, 6) "," TOK("whitespace", 6, 7, 6, 1) ","
         TOK("string_literal", 7, 12, 7, 3) "," TOK("whitespace", 12, 13, 10, 1) ","
         TOK("identifier", 13, 14, 11, 1) "]"},
    {TOKENS, "dialect mysql", PROBE, 0, NULL, "mysql", PROBE_MYSQL},
    {TOKENS, "dialect MySQL with blanks", PROBE, 0, NULL, " MySQL\t", PROBE_MYSQL},
    {TOKENS, "dialect MYSQL", PROBE, 0, NULL, "MYSQL", PROBE_MYSQL},
    {TOKENS, "dialect CLICKHOUSE", PROBE, 0, NULL, "CLICKHOUSE", PROBE_MYSQL},
    {TOKENS, "dialect sqlite between Unicode blanks", PROBE, 0, NULL, "\xC2\xA0sqlite\xE2\x80\x83",
     PROBE_SQLITE},
    {TOKENS, "dialect MSSQL", PROBE, 0, NULL, "MSSQL", PROBE_MSSQL},
    {TOKENS, "dialect postgresql means postgres", PROBE, 0, NULL, "postgresql", PROBE_POSTGRES},
    {TOKENS, "dialect pg means postgres", PROBE, 0, NULL, "pg", PROBE_POSTGRES},
    {TOKENS, "dialect NULL means postgres", PROBE, 0, NULL, NULL, PROBE_POSTGRES},
    {TOKENS, "dialect with an invalid byte means postgres", PROBE, 0, NULL, "my\xFFsql",
     PROBE_POSTGRES},
    {TOKENS, "dialect my sql means postgres", PROBE, 0, NULL, "my sql", PROBE_POSTGRES},
    {TOKENS, "dialect with a fullwidth letter means postgres", PROBE, 0, NULL, "\xEF\xBD\x8Dysql",
     PROBE_POSTGRES},

    /* Statements. */
    {SPLIT, "split NULL", NULL, 0, NULL, NULL, "[]"},
    {SPLIT, "split blanks, comments and semicolons", "  ;; -- c\n /* d */ ;", 0, NULL, NULL, "[]"},
    {SPLIT, "split two statements", "SELECT 1; SELECT 2;;  -- c\n", 0, NULL, "sqlite",
     "[" SPAN(0, 9, "SELECT 1") "," SPAN(10, 19, "SELECT 2") "]"},
    {SPLIT, "split after an invalid byte and a 4-byte character",
     "SELECT '\xFF'; SELECT '" EMOJI "'", 0, NULL, NULL,
     "[" SPAN(0, 13, "SELECT '" FFFD "'") "," SPAN(14, 27, "SELECT '" EMOJI "'") "]"},
    {SPLIT, "split at GO in mssql", "SELECT 1\nGO\nSELECT 2\n", 0, NULL, " mssql ",
     "[" SPAN(0, 8, "SELECT 1") "," SPAN(12, 20, "SELECT 2") "]"},
    {SPLIT, "no GO batches in postgres", "SELECT 1\nGO\nSELECT 2\n", 0, NULL, "",
     "[" SPAN(0, 20, "SELECT 1\\nGO\\nSELECT 2") "]"},
    {SPLIT, "a trigger body stays whole",
     "CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET x=1; END; SELECT 1", 0, NULL, "sqlite",
     "[" SPAN(0, 64, "CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET x=1; END") ","
         SPAN(65, 73, "SELECT 1") "]"},

    /* The statement at a cursor. */
    {AT_CURSOR, "statement at a cursor in NULL", NULL, 0, NULL, NULL, "null"},
    {AT_CURSOR, "statement at a cursor in comments only", " -- only\n ;", 3, NULL, NULL, "null"},
    {AT_CURSOR, "cursor far past the end", "SELECT 1; SELECT 2", UINT64_MAX, NULL, NULL,
     SPAN(10, 18, "SELECT 2")},
    {AT_CURSOR, "cursor inside the second statement", "SELECT 1; SELECT 2", 12, NULL, NULL,
     SPAN(10, 18, "SELECT 2")},
    {AT_CURSOR, "cursor right after a semicolon", "SELECT 1; SELECT 2", 9, NULL, NULL,
     SPAN(0, 9, "SELECT 1")},
    {AT_CURSOR, "cursor in the blanks between statements", "SELECT 1;   SELECT 2", 10, NULL, NULL,
     SPAN(0, 9, "SELECT 1")},
    {AT_CURSOR, "cursor before the first statement", "  SELECT 1; SELECT 2", 0, NULL, NULL,
     SPAN(2, 11, "SELECT 1")},
    {AT_CURSOR, "cursor offsets after an invalid byte", "SELECT '\xFF'; SELECT 2", 14, NULL, NULL,
     SPAN(14, 22, "SELECT 2")},

    /* Completion. */
    {COMPLETE, "complete a column", "SELECT em FROM users", 9, TABLES, "",
     "[" ITEM("email", "users \xC2\xB7 text", "column", 180) ","
         ITEM("DELETE FROM", "SQL keyword", "keyword", 65) "]"},
    {COMPLETE, "complete with the cursor far past the end", "SELECT * FROM us", UINT64_MAX, TABLES,
     "", "[" ITEM("users", "public.users", "table", 380) "]"},
    {COMPLETE, "cursor inside a 2-byte character: the text before it", "SELECT * FROM t\xC3\xA9",
     16, TABLES, "", "[" ITEM("t\xC3\xA9", "public.t\xC3\xA9", "table", 380) "," KEYWORDS_T "]"},
    {COMPLETE, "cursor after the 2-byte character", "SELECT * FROM t\xC3\xA9", 17, TABLES, "",
     "[" ITEM("t\xC3\xA9", "public.t\xC3\xA9", "table", 400) "]"},
    {COMPLETE, "tables JSON of blanks", "SELECT * FROM us", 16, " \n\t ", "", "[]"},
    {COMPLETE, "tables JSON NULL", "SEL", 3, NULL, NULL,
     "[" ITEM("SELECT", "SQL keyword", "keyword", 120) "]"},
    {COMPLETE, "tables JSON with a duplicate key", "SEL", 3,
     "[{\"schema\":\"s\",\"name\":\"a\",\"name\":\"b\",\"columns\":[],\"indexes\":[],"
     "\"foreign_keys\":[]}]",
     "",
     ERR("invalid_argument", "invalid tables JSON: duplicate field `name` at line 1 column 32")},
    {COMPLETE, "tables JSON an object", "SEL", 3, " {} ", "",
     ERR("invalid_argument",
         "invalid tables JSON: invalid type: map, expected a sequence at line 1 column 0")},
    {COMPLETE, "tables JSON with an invalid byte", "SEL", 3, "[\xFF]", "",
     ERR("invalid_argument", "invalid tables JSON: expected value at line 1 column 2")},

    /* Formatting: plain text. */
    {BEAUTIFY, "beautify NULL", NULL, 0, NULL, NULL, ""},
    {BEAUTIFY, "beautify mysql", "select a,`b` from t where x=1", 0, NULL, "MySQL",
     "SELECT a, `b`\nFROM t\nWHERE x = 1"},
    {BEAUTIFY, "beautify keeps an invalid byte as U+FFFD", "select '\xFF'", 0, NULL, NULL,
     "SELECT '" FFFD "'"},

    /* Safe mode: blank and unknown levels mean alert. */
    {SAFE_MODE, "safe mode of SELECT 1", "SELECT 1", 0, NULL, NULL,
     VERDICT("read_only", "allow", "Read-only query")},
    {SAFE_MODE, "DELETE without WHERE, level GUARDED", "DELETE FROM t", 0, " GUARDED ", "",
     VERDICT("destructive", "require_biometric",
             "DELETE statement has NO WHERE clause and will delete every row")},
    {SAFE_MODE, "level of blanks is alert", "UPDATE t SET a=1 WHERE id=2; SELECT 1", 0, "  ",
     "mysql", VERDICT("mutating_with_where", "confirm", "UPDATE statement modifies matching rows")},
    {SAFE_MODE, "unknown level is alert", "DROP TABLE t", 0, "bogus", NULL,
     VERDICT("destructive", "confirm", "DROP permanently destroys data or schema objects")},
    {SAFE_MODE, "level Off", "CREATE TABLE t(x int)", 0, "Off", NULL,
     VERDICT("ddl", "allow", "CREATE modifies database schema or permissions")},
    /* PostgreSQL (NULL and unknown dialect words too) refuses built-ins that write from a
     * query; other dialects do not know them. */
    {SAFE_MODE, "backend signal, guarded", TERMINATE, 0, "guarded", "postgres",
     VERDICT("mutating_with_where", "require_biometric", TERMINATE_REASON)},
    {SAFE_MODE, "backend signal, alert", TERMINATE, 0, "alert", NULL,
     VERDICT("mutating_with_where", "confirm", TERMINATE_REASON)},
    {SAFE_MODE, "backend signal, off", TERMINATE, 0, "off", "pg",
     VERDICT("mutating_with_where", "allow", TERMINATE_REASON)},
    {SAFE_MODE, "sequence moved in a predicate", "SELECT 1 WHERE (setval('s', 1000) > 0)", 0,
     "guarded", "postgresql",
     VERDICT("mutating_with_where", "require_biometric",
             "Function setval changes a sequence, which a rollback does not undo")},
    {SAFE_MODE, "large object created", "SELECT 1 WHERE lo_from_bytea(0, 'x') > 0", 0, "alert",
     "", VERDICT("mutating_with_where", "confirm", "Function lo_from_bytea writes large objects")},
    {SAFE_MODE, "session setting changed",
     "SELECT 1 WHERE set_config('search_path', 'pg_temp', false) IS NOT NULL", 0, "guarded", NULL,
     VERDICT("mutating_with_where", "require_biometric",
             "Function set_config changes a setting of the session")},
    {SAFE_MODE, "a write keeps its own verdict", "DELETE FROM t; " TERMINATE, 0, "guarded", NULL,
     VERDICT("destructive", "require_biometric",
             "DELETE statement has NO WHERE clause and will delete every row")},
    {SAFE_MODE, "backend signal in sqlite", TERMINATE, 0, "guarded", "sqlite",
     VERDICT("read_only", "allow", "Read-only query")},
    {SAFE_MODE, "sequence in duckdb", "SELECT nextval('s')", 0, "guarded", "duckdb",
     VERDICT("read_only", "allow", "Read-only query")},
    {REDIS_SAFE_MODE, "empty Redis command", "   ", 0, "off", NULL,
     VERDICT("read_only", "allow", "Empty Redis command")},
    {REDIS_SAFE_MODE, "NULL Redis command", NULL, 0, NULL, NULL,
     VERDICT("read_only", "allow", "Empty Redis command")},
    {REDIS_SAFE_MODE, "FLUSHALL at the blank level", "  FLUSHALL ", 0, "\t", NULL,
     VERDICT("destructive", "confirm", "Destructive or privileged Redis command FLUSHALL")},
    {REDIS_SAFE_MODE, "quoted arguments", "set \"a b\" 'c d'", 0, "guarded", NULL,
     VERDICT("mutating_with_where", "require_biometric", "Mutating Redis command SET")},
    {REDIS_SAFE_MODE, "inspection subcommand", "CONFIG GET maxmemory", 0, "guarded", NULL,
     VERDICT("read_only", "allow", "Read-only Redis CONFIG GET")},

    /* Comparison. */
    {COMPARE, "compare two empty schemas", "[]", 0, " [ ] ", NULL, PLAN("", "", "")},
    {COMPARE, "compare an empty source with one table", "[]", 0, "[" USERS "]", "",
     DROP_USERS_PLAN("\"DROP TABLE \\\"public\\\".\\\"users\\\";\"")},
    {COMPARE, "dialect MSSQL with blanks", "[]", 0, "[" USERS "]", " MSSQL ",
     DROP_USERS_PLAN("\"DROP TABLE [public].[users];\"")},
    {COMPARE, "dialect postgresql means postgres", "[]", 0, "[" USERS "]", "postgresql",
     DROP_USERS_PLAN("\"DROP TABLE \\\"public\\\".\\\"users\\\";\"")},
    {COMPARE, "an invalid source is named whatever the target", "{}", 0, "nope", "",
     ERR("invalid_argument",
         "invalid source schema JSON: invalid type: map, expected a sequence at line 1 column 0")},
    {COMPARE, "an invalid target is named", "[]", 0, "nope", "",
     ERR("invalid_argument", "invalid target schema JSON: expected ident at line 1 column 2")},
    {COMPARE, "a NULL source", NULL, 0, "[]", "",
     ERR("invalid_argument",
         "invalid source schema JSON: EOF while parsing a value at line 1 column 0")},
    {COMPARE, "a NULL target", "[]", 0, NULL, "",
     ERR("invalid_argument",
         "invalid target schema JSON: EOF while parsing a value at line 1 column 0")},
    {COMPARE, "a table without columns",
     "[{\"schema\":\"s\",\"name\":\"t\",\"indexes\":[],\"foreign_keys\":[]}]", 0, "[]", "",
     ERR("invalid_argument",
         "invalid source schema JSON: missing field `columns` at line 1 column 57")},
    {COMPARE, "nullable not a boolean", "[]", 0,
     "[" TABLE("s", "t",
               "{\"name\":\"c\",\"data_type\":\"int\",\"nullable\":\"yes\","
               "\"is_primary_key\":false}") "]",
     "",
     ERR("invalid_argument",
         "invalid target schema JSON: invalid type: string \\\"yes\\\", "
         "expected a boolean at line 1 column 83")},
    {COMPARE, "text after the array", "[] x", 0, "[]", "",
     ERR("invalid_argument", "invalid source schema JSON: trailing characters at line 1 column 4")},
    {COMPARE, "a table name with an invalid byte",
     "[" TABLE("public", "t\xFF", COL("c", "int", "true", "false")) "]", 0, "[]", "sqlite",
     PLAN("{\"kind\":\"create_table\",\"table\":\"t" FFFD "\"}",
          "\"CREATE TABLE \\\"t" FFFD "\\\" (\\n  \\\"c\\\" int\\n);\"", "")},
    {COMPARE, "six dialects: postgres", SOURCE6, 0, TARGET6, "postgres",
     PLAN(ITEMS6("app.users", "app.legacy"), SCRIPT6_POSTGRES, "")},
    {COMPARE, "six dialects: mysql", SOURCE6, 0, TARGET6, "mysql",
     PLAN(ITEMS6("app.users", "app.legacy"),
          "\"ALTER TABLE `app`.`users` MODIFY COLUMN `name` varchar(80) NOT NULL;\","
          "\"ALTER TABLE `app`.`users` ADD COLUMN `email` text;\",\"DROP TABLE `app`.`legacy`;\"",
          "")},
    {COMPARE, "six dialects: sqlite", SOURCE6, 0, TARGET6, "sqlite",
     PLAN(ITEMS6("users", "legacy"),
          "\"ALTER TABLE \\\"users\\\" ADD COLUMN \\\"email\\\" text;\","
          "\"DROP TABLE \\\"legacy\\\";\"",
          "\"SQLite requires table rebuild to alter users.name from text to varchar(80)\","
          "\"SQLite requires table rebuild to change nullability of users.name\"")},
    {COMPARE, "six dialects: duckdb", SOURCE6, 0, TARGET6, "duckdb",
     PLAN(ITEMS6("app.users", "app.legacy"), SCRIPT6_POSTGRES, "")},
    {COMPARE, "six dialects: mssql", SOURCE6, 0, TARGET6, "mssql",
     PLAN(ITEMS6("app.users", "app.legacy"),
          "\"ALTER TABLE [app].[users] ALTER COLUMN [name] varchar(80) NOT NULL;\","
          "\"ALTER TABLE [app].[users] ADD [email] text;\",\"DROP TABLE [app].[legacy];\"",
          "")},
    {COMPARE, "six dialects: clickhouse", SOURCE6, 0, TARGET6, "clickhouse",
     PLAN(ITEMS6("app.users", "app.legacy"),
          "\"ALTER TABLE \\\"app\\\".\\\"users\\\" MODIFY COLUMN \\\"name\\\" varchar(80);\","
          "\"ALTER TABLE \\\"app\\\".\\\"users\\\" ADD COLUMN \\\"email\\\" text;\","
          "\"DROP TABLE \\\"app\\\".\\\"legacy\\\";\"",
          "")},
};

/* clang-format on */

static void text_services(void) {
  size_t i;
  for (i = 0; i < sizeof text_cases / sizeof text_cases[0]; ++i) {
    expect_reply(text_cases[i].what, text_reply(&text_cases[i]), text_cases[i].expected);
  }
  /* The only failing text service leaves its message as the thread's last error; a later
   * successful call keeps it. */
  tw_string_free(tw_sql_complete_json("", 0, "{}", ""));
  tw_string_free(tw_sql_split_statements_json("SELECT 1", ""));
  expect_last_error("last error of unreadable tables JSON",
                    "invalid tables JSON: invalid type: map, expected a sequence at line 1 "
                    "column 0");
  tw_string_free(tw_compare_schemas_json("[]", "[", ""));
  expect_last_error("last error of an unreadable target",
                    "invalid target schema JSON: EOF while parsing a list at line 1 column 1");
}

/* Tables JSON whose one table carries an ignored key "x" holding `levels` nested arrays; with
 * the outer array and the table object that makes levels + 2. */
static char* deep_tables_json(size_t levels) {
  static const char head[] =
      "[{\"schema\":\"s\",\"name\":\"t\",\"columns\":[],\"indexes\":[],\"foreign_keys\":[],\"x\":";
  const size_t head_len = sizeof head - 1;
  char* text = malloc(head_len + 2 * levels + 3);
  if (text == NULL) abort();
  memcpy(text, head, head_len);
  memset(text + head_len, '[', levels);
  memset(text + head_len + levels, ']', levels);
  strcpy(text + head_len + 2 * levels, "}]");
  return text;
}

/* An ignored key takes part in the 127-level limit like any other value; the 128th level is
 * refused at its opening bracket, however deep the text goes on. */
static void deep_ignored_key(void) {
  static const struct {
    size_t levels;
    const char* expected;
  } cases[] = {
      {125, "[" ITEM("SELECT", "SQL keyword", "keyword", 120) "]"},
      {126, ERR("invalid_argument",
                "invalid tables JSON: recursion limit exceeded at line 1 column 200")},
      {100000, ERR("invalid_argument",
                   "invalid tables JSON: recursion limit exceeded at line 1 column 200")},
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char what[64];
    char* tables = deep_tables_json(cases[i].levels);
    snprintf(what, sizeof what, "%zu levels in an ignored key", cases[i].levels + 2);
    expect_reply(what, tw_sql_complete_json("SEL", 3, tables, ""), cases[i].expected);
    free(tables);
  }
}

/* ---- Export -------------------------------------------------------------------------------- */

/* A result of one row: an integer, a text with csv, markdown and html specials, a null, a blob,
 * a text holding a NUL byte, a negative float and a formula under a repeated column name. */
#define ALL_KINDS                                                                                 \
  "SELECT 1 AS id, 'a,b|<c>\"' AS txt, NULL AS n, x'00ff' AS bin, 'x' || char(0) || 'y' AS nul, " \
  "-1.5 AS f, '=SUM(A1)' AS id"
#define INSERT_VALUES "(1, 'a,b|<c>\"', NULL, %s, 'xy', -1.5, '=SUM(A1)');\n"

struct export_case {
  const char* what;
  const char* format;
  const char* table;
  const char* dialect;
  const char* expected;
};

static const struct export_case export_cases[] = {
    {"csv", "csv", NULL, NULL,
     "id,txt,n,bin,nul,f,id\n1,\"a,b|<c>\"\"\",,\\x00ff,xy,-1.5,'=SUM(A1)\n"},
    {"tsv", "tsv", NULL, NULL,
     "id\ttxt\tn\tbin\tnul\tf\tid\n1\t\"a,b|<c>\"\"\"\t\t\\x00ff\txy\t-1.5\t'=SUM(A1)\n"},
    {"json", "json", NULL, NULL,
     "[\n  {\"bin\":\"\\\\x00ff\",\"f\":-1.5,\"id\":1,\"id_2\":\"=SUM(A1)\",\"n\":null,"
     "\"nul\":\"x\\u0000y\",\"txt\":\"a,b|<c>\\\"\"}\n]\n"},
    {"jsonl", "jsonl", NULL, NULL,
     "{\"bin\":\"\\\\x00ff\",\"f\":-1.5,\"id\":1,\"id_2\":\"=SUM(A1)\",\"n\":null,"
     "\"nul\":\"x\\u0000y\",\"txt\":\"a,b|<c>\\\"\"}\n"},
    {"sql", "sql", " public.users ", "postgres",
     "INSERT INTO \"public\".\"users\" (\"id\", \"txt\", \"n\", \"bin\", \"nul\", \"f\", \"id_2\") "
     "VALUES (1, 'a,b|<c>\"', NULL, E'\\\\x00ff'::bytea, 'xy', -1.5, '=SUM(A1)');\n"},
    {"html", "html", NULL, NULL,
     "<table><thead><tr>\n<th>id</th><th>txt</th><th>n</th><th>bin</th><th>nul</th><th>f</th>"
     "<th>id</th></tr></thead><tbody>\n<tr><td>1</td><td>a,b|&lt;c&gt;&quot;</td><td>NULL</td>"
     "<td>\\x00ff</td><td>xy</td><td>-1.5</td><td>=SUM(A1)</td></tr>\n</tbody></table>\n"},
    {"markdown", "markdown", NULL, NULL,
     "| id | txt | n | bin | nul | f | id |\n| --- | --- | --- | --- | --- | --- | --- |\n"
     "| 1 | a,b\\|&lt;c&gt;\" | NULL | \\\\x00ff | xy | -1.5 | =SUM(A1) |\n"},
};

/* Words that must select the same as the canonical word of the second column. */
static const char* const format_words[][2] = {
    {" JSON ", "json"},       {"CSV\n", "csv"},         {"Tsv", "tsv"},
    {"\xC2\xA0html", "html"}, {"Markdown", "markdown"}, {"md", "markdown"},
    {"xml", "markdown"},      {"", "markdown"},         {NULL, "markdown"},
    {"c\xFFsv", "markdown"},  {"json l", "markdown"},   {"SQL", "sql"},
};

/* The sql export of the table "s.t" tells all six dialects apart (identifier quoting, the
 * blob literal, the table reference not split for sqlite). */
static const char* const dialect_literals[][2] = {
    {"postgres",
     "INSERT INTO \"s\".\"t\" (\"id\", \"txt\", \"n\", \"bin\", \"nul\", \"f\", \"id_2\") "
     "VALUES " INSERT_VALUES},
    {"mysql",
     "INSERT INTO `s`.`t` (`id`, `txt`, `n`, `bin`, `nul`, `f`, `id_2`) VALUES " INSERT_VALUES},
    {"sqlite",
     "INSERT INTO \"s.t\" (\"id\", \"txt\", \"n\", \"bin\", \"nul\", \"f\", \"id_2\") "
     "VALUES " INSERT_VALUES},
    {"duckdb",
     "INSERT INTO \"s\".\"t\" (\"id\", \"txt\", \"n\", \"bin\", \"nul\", \"f\", \"id_2\") "
     "VALUES " INSERT_VALUES},
    {"mssql",
     "INSERT INTO [s].[t] ([id], [txt], [n], [bin], [nul], [f], [id_2]) VALUES " INSERT_VALUES},
    {"clickhouse",
     "INSERT INTO \"s\".\"t\" (\"id\", \"txt\", \"n\", \"bin\", \"nul\", \"f\", "
     "\"id_2\") VALUES " INSERT_VALUES},
};
static const char* const blob_literals[] = {"E'\\\\x00ff'::bytea", "X'00ff'", "X'00ff'",
                                            "from_hex('00ff')",    "0x00ff",  "unhex('00ff')"};
static const char* const dialect_words[][2] = {
    {" MySQL ", "mysql"},         {"SQLite", "sqlite"},
    {"DUCKDB\n", "duckdb"},       {"\tmssql", "mssql"},
    {"ClickHouse", "clickhouse"}, {"postgresql", "postgres"},
    {"pg", "postgres"},           {"", "postgres"},
    {NULL, "postgres"},           {"sqlite3", "postgres"},
    {"my\xFFsql", "postgres"},
};

static char* export_sql(uint64_t result, const char* dialect) {
  return tw_export_result(result, "sql", "s.t", dialect);
}

static void export_calls(void) {
  const uint64_t session = tw_sqlite_open(":memory:");
  const uint64_t result = execute_handle(session, ALL_KINDS);
  uint64_t no_columns;
  size_t i, j;
  char expected[2048];

  for (i = 0; i < sizeof export_cases / sizeof export_cases[0]; ++i) {
    const struct export_case* c = &export_cases[i];
    expect_reply(c->what, tw_export_result(result, c->format, c->table, c->dialect), c->expected);
  }
  for (i = 0; i < sizeof format_words / sizeof format_words[0]; ++i) {
    char* canonical = tw_export_result(result, format_words[i][1], "", "");
    snprintf(expected, sizeof expected, "format word \"%s\" selects %s",
             format_words[i][0] ? format_words[i][0] : "(NULL)", format_words[i][1]);
    expect_reply(expected, tw_export_result(result, format_words[i][0], "", ""), canonical);
    tw_string_free(canonical);
  }
  for (i = 0; i < 6; ++i) {
    snprintf(expected, sizeof expected, dialect_literals[i][1], blob_literals[i]);
    expect_reply(dialect_literals[i][0], export_sql(result, dialect_literals[i][0]), expected);
  }
  for (i = 0; i < sizeof dialect_words / sizeof dialect_words[0]; ++i) {
    for (j = 0; j < 6 && strcmp(dialect_literals[j][0], dialect_words[i][1]) != 0; ++j) {
    }
    snprintf(expected, sizeof expected, dialect_literals[j][1], blob_literals[j]);
    expect_reply(dialect_words[i][0] ? dialect_words[i][0] : "dialect NULL",
                 export_sql(result, dialect_words[i][0]), expected);
  }
  expect_prefix("blank table name", tw_export_result(result, "sql", " \t", "postgres"),
                "INSERT INTO \"export_table\" (");
  expect_prefix("NULL table name", tw_export_result(result, "sql", NULL, "postgres"),
                "INSERT INTO \"export_table\" (");
  expect_prefix("table name with an invalid byte", tw_export_result(result, "sql", "t\xFF", ""),
                "INSERT INTO \"t" FFFD "\" (");

  no_columns = execute_handle(session, "CREATE TABLE t(x)");
  expect_reply("no columns as sql", tw_export_result(no_columns, "sql", "t", ""), "");
  expect_reply("no columns as markdown", tw_export_result(no_columns, "", "", ""),
               "OK (0 row(s) affected)\n");
  expect_reply("no columns as csv", tw_export_result(no_columns, "csv", "", ""), "\n");
  expect_reply("no rows as json",
               tw_export_result(execute_handle(session, "SELECT * FROM t"), "json", "", ""),
               "[\n]\n");

  tw_cursor_free(no_columns);
  expect_reply("freed result", tw_export_result(no_columns, "csv", "", ""),
               ERR("not_found", "invalid result handle"));
  expect_last_error("last error of a freed result", "invalid result handle");
  expect_reply("handle 0", tw_export_result(0, NULL, NULL, NULL),
               ERR("not_found", "invalid result handle"));
  /* 512 further results push the first one out. */
  for (i = 0; i < 512; ++i) {
    tw_string_free(tw_session_execute_query_json(session, "SELECT 1", 0));
  }
  expect_reply("evicted result", tw_export_result(result, "csv", "", ""),
               ERR("not_found", "invalid result handle"));
  tw_session_close(session);
}

/* ---- Connection imports -------------------------------------------------------------------- */

/* What a record must hold; the JSON fragments (database ... tags) are written as they stand. */
struct config {
  const char *name, *engine, *environment, *host;
  unsigned port;
  const char *database, *username, *file_path, *tls_mode, *tls_ca_path, *ssh, *safe_mode, *folder,
      *tags;
};
#define S(text) "\"" text "\""
#define NONE "null"

/* Appends the record's JSON with the id written as <uuid>. */
static void append_config(char* out, size_t size, const struct config* c) {
  const size_t used = strlen(out);
  snprintf(out + used, size - used,
           "{\"id\":\"<uuid>\",\"name\":\"%s\",\"engine\":\"%s\",\"environment\":\"%s\","
           "\"host\":\"%s\",\"port\":%u,\"database\":%s,\"username\":%s,\"file_path\":%s,"
           "\"tls_mode\":\"%s\",\"tls_ca_path\":%s,\"ssh\":%s,\"safe_mode\":\"%s\","
           "\"ai_policy\":\"ask\",\"folder\":%s,\"tags\":%s,\"favorite\":false,"
           "\"secret_envelope_id\":null,\"read_only\":false}",
           c->name, c->engine, c->environment, c->host, c->port, c->database, c->username,
           c->file_path, c->tls_mode, c->tls_ca_path, c->ssh, c->safe_mode, c->folder, c->tags);
}

/* Replaces every "id":"<version-7 UUID>" of a reply by "id":"<uuid>"; other ids stay. */
static char* mask_ids(char* reply) {
  static const char key[] = "\"id\":\"";
  char* at = reply;
  while ((at = strstr(at, key)) != NULL) {
    char* uuid = at + strlen(key);
    int valid =
        strlen(uuid) > 36 && uuid[36] == '"' && uuid[14] == '7' && strchr("89ab", uuid[19]) != NULL;
    int k;
    for (k = 0; k < 36 && valid; ++k) {
      valid = (k == 8 || k == 13 || k == 18 || k == 23) ? uuid[k] == '-'
                                                        : strchr("0123456789abcdef", uuid[k]) != 0;
    }
    if (valid) {
      memcpy(uuid, "<uuid>", 6);
      memmove(uuid + 6, uuid + 36, strlen(uuid + 36) + 1);
    }
    at = uuid;
  }
  return reply;
}

struct url_case {
  const char* what;
  const char* url;
  const char* name;
  struct config expected;
};

static const struct url_case url_cases[] = {
    {"a password in the URL is never read",
     "postgres://alice:s3cret-pw@dbhost:6543/sales?sslmode=verify-full",
     NULL,
     {"Pg (dbhost)", "postgres", "staging", "dbhost", 6543, S("sales"), S("alice"), NONE,
      "verify_full", NONE, NONE, "alert", NONE, "[]"}},
    {"an encoded password with an unencoded @",
     "mysql://bob:s3cret%40x@y@10.0.0.7/shop",
     "",
     {"My (10.0.0.7)", "mysql", "staging", "10.0.0.7", 3306, S("shop"), S("bob"), NONE, "prefer",
      NONE, NONE, "alert", NONE, "[]"}},
    {"a blank name gives the default",
     "sqlite:///var/db/app%20main.db?mode=ro#x",
     " \t ",
     {"Local File DB", "sqlite", "local", "", 0, NONE, NONE, S("/var/db/app main.db"), "disable",
      NONE, NONE, "off", S("LOCAL"), "[]"}},
    {"a name keeps its blanks",
     "  POSTGRESQL://localhost/app  ",
     " my db ",
     {" my db ", "postgres", "local", "localhost", 5432, S("app"), NONE, NONE, "prefer", NONE, NONE,
      "off", NONE, "[]"}},
    {"a name with an invalid byte",
     "rediss://cache:6380",
     "n\xFF",
     {"n" FFFD, "redis", "staging", "cache", 6380, NONE, NONE, NONE, "verify_full", NONE, NONE,
      "alert", NONE, "[]"}},
    {"the first TLS key decides; a CA file",
     "mysql://[::1]:3307/db?encrypt=&sslmode=require&"
     "sslrootcert=%2Fetc%2Fca.pem",
     NULL,
     {"My (::1)", "mysql", "local", "::1", 3307, S("db"), NONE, NONE, "prefer", S("/etc/ca.pem"),
      NONE, "off", NONE, "[]"}},
};

static const char* const url_failures[][2] = {
    {"nothing", "connection URL must contain scheme://"},
    {NULL, "connection URL must contain scheme://"},
    {"ftp://files", "unsupported URL scheme ftp"},
    {"duckdb://", "SQLite/DuckDB URL is missing a file path"},
    {"postgres://u:s3cret/pw@h/db",
     "malformed connection URL: percent-encode reserved characters ('/', '?', '#', '@') in "
     "credentials"},
    {"postgres://u:s3cret@h:65536", "invalid port in connection URL"},
    {"postgres://u:s3cret@:5432", "connection URL is missing host"},
    {"redis://h?tls=verify", "unsupported TLS mode 'verify' in connection URL"},
};

/* One connection entry of each engine, one of an unknown driver (dropped), passwords beside. */
static const char* const plist_entries[] = {
    "<dict><key>Driver</key><string> PostgreSQL </string><key>ConnectionName</key>"
    "<string>Prod PG</string><key>DatabaseHost</key><string>db.example</string>"
    "<key>DatabasePort</key><string> +6543 </string><key>DatabaseName</key><string>sales</string>"
    "<key>DatabaseUser</key><string>alice</string><key>DatabasePassword</key>"
    "<string>s3cret-pw</string><key>Enviroment</key><string>prod</string>"
    "<key>Environment</key><string>stg</string><key>TlsMode</key><string>verify-full</string>"
    "<key>GroupID</key><string>team</string><key>ServerAddress</key><string>bastion</string>"
    "<key>ServerPort</key><string>2222</string><key>ServerUser</key><string>ops</string>"
    "<key>ServerPrivateKeyName</key><string>id_ed25519</string></dict>",
    "<dict><key>Driver</key><string>mysql</string><key>DatabasePort</key><string>99999</string>"
    "<key>TlsMode</key><string></string><key>TlsKeyName</key><string>client-cert</string></dict>",
    "<dict><key>Driver</key><string>sqlite</string><key>DatabaseName</key><string>x.db</string>"
    "</dict>",
    "<dict><key>Driver</key><string>duckdb</string><key>DatabasePath</key>"
    "<string>/data/a.duckdb</string><key>Environment</key><string>Staging</string></dict>",
    "<dict><key>Driver</key><string>MicrosoftSQLServer</string><key>OverSSH</key>"
    "<string>FALSE</string><key>ServerAddress</key><string>b</string><key>TlsMode</key>"
    "<string>strict</string></dict>",
    "<dict><key>Driver</key><string>clickhouse</string><key>DatabasePort</key><string>0</string>"
    "<key>TlsMode</key><string>disable</string></dict>",
    "<dict><key>Driver</key><string>redis</string><key>ServerAddress</key><string>jump</string>"
    "</dict>",
    "<dict><key>Driver</key><string>mongodb</string><key>ConnectionName</key>"
    "<string>a&lt;b caf\xFF</string></dict>",
    "<dict><key>Driver</key><string>cassandra</string><key>TlsMode</key>"
    "<string>verify_ca</string><key>DatabaseHost</key><string></string></dict>",
    "<dict><key>Driver</key><string>oracle</string></dict>",
};

#define IMPORTED "[\"imported-tableplus\"]"
static const struct config plist_configs[] = {
    {"Prod PG", "postgres", "production", "db.example", 6543, S("sales"), S("alice"), NONE,
     "verify_full", NONE,
     "{\"enabled\":true,\"host\":\"bastion\",\"port\":2222,\"username\":\"ops\","
     "\"auth_kind\":\"private_key\",\"private_key_path\":\"id_ed25519\",\"jump_host\":null}",
     "guarded", S("team"), IMPORTED},
    {"Imported My", "mysql", "local", "", 3306, NONE, NONE, NONE, "require", NONE, NONE, "off",
     NONE, IMPORTED},
    {"Imported Sq", "sqlite", "local", "", 0, S("x.db"), NONE, S("x.db"), "prefer", NONE, NONE,
     "off", NONE, IMPORTED},
    {"Imported Dk", "duckdb", "staging", "", 0, NONE, NONE, S("/data/a.duckdb"), "prefer", NONE,
     NONE, "alert", NONE, IMPORTED},
    {"Imported Ms", "mssql", "local", "", 1433, NONE, NONE, NONE, "require", NONE, NONE, "off",
     NONE, IMPORTED},
    {"Imported Ch", "clickhouse", "local", "", 0, NONE, NONE, NONE, "disable", NONE, NONE, "off",
     NONE, IMPORTED},
    {"Imported Rd", "redis", "local", "", 6379, NONE, NONE, NONE, "prefer", NONE,
     "{\"enabled\":true,\"host\":\"jump\",\"port\":22,\"username\":\"\",\"auth_kind\":\"agent\","
     "\"private_key_path\":null,\"jump_host\":null}",
     "off", NONE, IMPORTED},
    {"a<b caf" FFFD, "mongodb", "local", "", 27017, NONE, NONE, NONE, "prefer", NONE, NONE, "off",
     NONE, IMPORTED},
    {"Imported Cs", "cassandra", "local", "", 9042, NONE, NONE, NONE, "verify_ca", NONE, NONE,
     "off", NONE, IMPORTED},
};

static void imports(void) {
  char expected[8192];
  char plist[8192] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist>\n"
      "<plist version=\"1.0\"><array>";
  char* reply;
  size_t i;

  for (i = 0; i < sizeof url_cases / sizeof url_cases[0]; ++i) {
    expected[0] = '\0';
    append_config(expected, sizeof expected, &url_cases[i].expected);
    reply = tw_import_connection_url_json(url_cases[i].url, url_cases[i].name);
    expect_true(url_cases[i].what, strstr(reply, "s3cret") == NULL);
    expect_reply(url_cases[i].what, mask_ids(reply), expected);
  }
  for (i = 0; i < sizeof url_failures / sizeof url_failures[0]; ++i) {
    snprintf(expected, sizeof expected,
             "{\"error\":{\"code\":\"import_failed\",\"message\":\"%s\"}}", url_failures[i][1]);
    expect_reply(url_failures[i][1], tw_import_connection_url_json(url_failures[i][0], "n"),
                 expected);
    expect_last_error(url_failures[i][1], url_failures[i][1]);
  }

  for (i = 0; i < sizeof plist_entries / sizeof plist_entries[0]; ++i) {
    strcat(plist, plist_entries[i]);
  }
  strcat(plist, "</array></plist>\n");
  strcpy(expected, "[");
  for (i = 0; i < sizeof plist_configs / sizeof plist_configs[0]; ++i) {
    if (i > 0) strcat(expected, ",");
    append_config(expected, sizeof expected, &plist_configs[i]);
  }
  strcat(expected, "]");
  reply = tw_import_tableplus_plist_json(plist);
  expect_true("plist passwords are never read", strstr(reply, "s3cret") == NULL);
  expect_reply("plist of every engine kind", mask_ids(reply), expected);
  expect_reply("plist NULL", tw_import_tableplus_plist_json(NULL), "[]");
  expect_reply("plist empty", tw_import_tableplus_plist_json(""), "[]");
  expect_reply("plist not a property list", tw_import_tableplus_plist_json("{\"Driver\":1}"), "[]");
  plist[strlen(plist) - 30] = '\0'; /* cut inside the last entries: the array fails */
  expect_reply("plist cut short", tw_import_tableplus_plist_json(plist), "[]");
}

int main(void) {
  text_services();
  deep_ignored_key();
  export_calls();
  imports();
  if (failures == 0) printf("all checks passed\n");
  return failures == 0 ? 0 : 1;
}
