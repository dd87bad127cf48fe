/* tw_ffi.h: the C interface of libtw_ffi, for host applications (45 functions).
 *
 * Sessions on SQLite files and in-memory databases, PostgreSQL servers and Redis servers; SQL
 * (or Redis commands) run into stored results that the host pages through and exports as text;
 * catalog listings and schema descriptions; staged cell edits, inserts and deletes with undo,
 * redo, preview and a commit behind a safe-mode gate; browse SQL for a table page. Without a
 * session: SQL text services (tokens, statements, the statement at a cursor, completion,
 * formatting, safe-mode assessment of SQL and Redis commands), schema comparison into a
 * migration script, and connection settings imported from a URL or a tableplus connection list.
 *
 * Conventions of every call:
 * - Text arguments are NUL-terminated and read as UTF-8: NULL counts as the empty text, invalid
 *   bytes are read as U+FFFD. The library copies them at the start of the call and keeps no
 *   pointer of the host's.
 * - A text reply (char *) is never NULL. It is NUL-terminated UTF-8 that the host owns and hands
 *   back to tw_string_free exactly once, from any thread. JSON replies are compact; a failure is
 *   the object {"error":{"code":"...","message":"..."}}, whose message also becomes the calling
 *   thread's last error (tw_last_error).
 * - A handle reply is non-zero on success; 0 means failure, the reason being the calling thread's
 *   last error. Session and result handles come from one sequence and are never reused.
 * - The library speaks UTF-8 only, also to PostgreSQL, whose sessions it opens with
 *   client_encoding UTF8. A host that changes client_encoding (or turns
 *   standard_conforming_strings off) on a session gets the calls that write string literals
 *   refused, as said at tw_session_commit_staged_checked_json and
 *   tw_session_build_browse_sql_json, until it sets it back. The SQL these calls write for
 *   PostgreSQL puts a value holding a backslash in an escape string E'...' (each backslash and
 *   each quote doubled), so it reads the same if a reload of the server's configuration turns
 *   standard_conforming_strings off before it runs.
 * - Calls may come from any thread. Calls on one session run one at a time; calls on different
 *   sessions run in parallel. No fault inside the library crosses back into the host: a text
 *   call then answers the "internal_panic" error object, an open answers 0.
 *
 * This header stands alone (C11, <stdint.h> only): it carries its own export macro. */
#ifndef TW_FFI_H
#define TW_FFI_H

#include <stdint.h>

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(TW_FFI_BUILDING)
#define TW_FFI_API __declspec(dllexport)
#elif defined(TW_FFI_STATIC)
#define TW_FFI_API
#else
#define TW_FFI_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define TW_FFI_API __attribute__((visibility("default")))
#else
#define TW_FFI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Replies, last error, version ---------------------------------------------------------- */

/* A copy of the calling thread's last error message ("" when none was recorded); reading it
 * does not clear it. The host frees the reply with tw_string_free. */
TW_FFI_API char* tw_last_error(void);

/* Takes back a text reply of this library and releases it; NULL does nothing. */
TW_FFI_API void tw_string_free(char* text);

/* The library version, "0.1.0". The host frees the reply with tw_string_free. */
TW_FFI_API char* tw_core_version(void);

/* ---- Sessions ------------------------------------------------------------------------------ */

/* Opens a SQLite session read-write: an empty path or exactly ":memory:" is a private in-memory
 * database, anything else a file, created when missing. No network, no TLS. Returns the session
 * handle, or 0 with the reason in tw_last_error. Close it with tw_session_close. */
TW_FFI_API uint64_t tw_sqlite_open(const char* path);

/* As tw_sqlite_open, read-only: a missing file is an error and every writing statement is
 * refused. Returns the session handle or 0; close it with tw_session_close. */
TW_FFI_API uint64_t tw_sqlite_open_read_only(const char* path);

/* Connects to PostgreSQL with TLS mode "prefer": TLS whenever the server offers it, with the
 * server's certificate chain and host name verified against the platform's trusted roots (a
 * failed verification fails the open, it never falls back to plain text); plain text only when
 * the server declines TLS. An empty password sends none. Returns the session handle or 0 with
 * the reason in tw_last_error; close it with tw_session_close. */
TW_FFI_API uint64_t tw_postgres_open(const char* host, uint16_t port, const char* user,
                                     const char* password, const char* database);

/* Connects to PostgreSQL with the TLS mode given as a word: "disable" (plain text, no TLS),
 * "prefer" (as tw_postgres_open; also the empty text), "require" and "verify_full" (TLS, chain
 * and host name verified), "verify_ca" (TLS, chain verified, host name not checked); also "0",
 * "off", "none", "false", "disabled", "allow", "preferred", "1", "true", "required",
 * "verify-ca", "verify-full", "verify_identity", in any ASCII case, blanks around ignored.
 * ca_path names a PEM file of trusted roots used instead of the platform's (blank: none).
 * Returns the session handle, or 0 with the reason in tw_last_error (an unknown word gives
 * "unsupported tls_mode '<word>'"); close it with tw_session_close. */
TW_FFI_API uint64_t tw_postgres_open_tls(const char* host, uint16_t port, const char* user,
                                         const char* password, const char* database,
                                         const char* tls_mode, const char* ca_path);

/* Connects to Redis in plain text, WITHOUT TLS (use tw_redis_open_tls for TLS); authenticates
 * with AUTH when the password is not empty. The session starts on database db0. Returns the
 * session handle or 0 with the reason in tw_last_error; close it with tw_session_close. */
TW_FFI_API uint64_t tw_redis_open(const char* host, uint16_t port, const char* password);

/* Connects to Redis with the TLS mode given as a word (the words of tw_postgres_open_tls):
 * "disable" is plain text; "prefer" (also the empty text) verifies the certificate when the
 * server speaks TLS and falls back to plain text only when it does not speak TLS at all and no
 * CA file was given; "require", "verify_full" check chain and host name; "verify_ca" the chain
 * only. ca_path names a PEM file of trusted roots (blank: the platform's). An empty username
 * sends AUTH with the password alone. Returns the session handle or 0 with the reason in
 * tw_last_error; close it with tw_session_close. */
TW_FFI_API uint64_t tw_redis_open_tls(const char* host, uint16_t port, const char* username,
                                      const char* password, const char* tls_mode,
                                      const char* ca_path);

/* Closes a session and frees every result it made. A call still running on the session on
 * another thread keeps the connection until it returns (its result is then not stored). Unknown
 * handles are ignored. */
TW_FFI_API void tw_session_close(uint64_t session);

/* ---- Queries and result cursors ------------------------------------------------------------ */

/* Runs a script on the session: on SQLite and PostgreSQL the statements one after another (no
 * transaction; the first failure ends the script, earlier statements stay applied), on Redis one
 * command line (an empty text or one starting "SELECT * FROM" lists keys). row_limit 0 means no
 * limit. The last result is stored under a new result handle (at most 512 are kept; the oldest
 * goes first) and described without its rows:
 * {"result_handle","columns","row_count","affected_rows","execution_time_ms","truncated"}.
 * The host frees the reply with tw_string_free and the result with tw_cursor_free. */
TW_FFI_API char* tw_session_execute_query_json(uint64_t session, const char* sql,
                                               uint64_t row_limit);

/* Rows row_start up to row_start + row_count of a stored result:
 * {"row_start","rows":[[{"null","text"},...],...],"total_rows"}, each cell with its display text.
 * The host frees the reply with tw_string_free. */
TW_FFI_API char* tw_cursor_fetch_viewport_json(uint64_t result, uint64_t row_start,
                                               uint64_t row_count);

/* Frees a stored result; unknown handles are ignored. */
TW_FFI_API void tw_cursor_free(uint64_t result);

/* ---- Catalog ------------------------------------------------------------------------------- */

/* The databases of the session's server as a JSON array of {"name","size_bytes","is_default"}.
 * The host frees the reply with tw_string_free. */
TW_FFI_API char* tw_session_list_databases_json(uint64_t session);

/* The schema names of the session's database as a JSON array of strings. The host frees the
 * reply with tw_string_free. */
TW_FFI_API char* tw_session_list_schemas_json(uint64_t session);

/* The description of one schema (tables with columns, indexes and foreign keys, views,
 * functions) as JSON; SQLite ignores the name, PostgreSQL reads "public" for an empty one. While
 * the session has no current table, the schema becomes its current schema; a current table stays
 * current, with its schema, whatever schema is introspected (the current-table staging calls go
 * on acting on it). The host frees the reply with tw_string_free. */
TW_FFI_API char* tw_session_introspect_schema_json(uint64_t session, const char* schema);

/* ---- Staging, commit and browse ------------------------------------------------------------ */

/* Staged changes live in the library, one ledger per (schema, table) of the session, until they
 * are committed or discarded; nothing reaches the database before a commit. A blank schema means
 * the session's default one ("main", "public", or a Redis session's database). Value texts are
 * typed by the column types of the latest tw_session_introspect_schema_json: those of the tables
 * and, on PostgreSQL, of the views, materialised views and foreign tables (an integer column
 * stages the text 42 as the integer 42, a text column of a view the text 42 as text; a text that
 * does not fit its type stays text). On a SQLite column declared without a type, which can hold
 * the integer 8 and the text '8' as two values, a staged key and an "eq" or "not_eq" browse
 * filter find every row that shows the value (8 finds the number 8 and the text '8'; 08 and 8.0
 * find only that text; -0 finds the real -0.0 and the text '-0', inf the infinite real and the
 * text 'inf'). A number there is compared by value, so a zero also finds the other zeros (0, 0.0,
 * -0.0); a commit refuses a key that finds more than one row.
 *
 * Every staging, undo, redo and snapshot call replies with the ledger's snapshot:
 * {"pending_count","can_undo","can_redo","edits":[{"pk_key","column","new_value","is_null"}],
 *  "deleted_pks":[...],"inserted_rows":[{"temp_id","values":{...}}]}
 * or an error object ("invalid_argument" for a blank name or unreadable JSON). The host frees
 * every reply with tw_string_free.
 *
 * The current-table calls act on the session's current table (set by
 * tw_session_build_browse_sql_json and the named-table staging calls, and left as it is by
 * tw_session_introspect_schema_json); a primary key there is one column and its value text, the
 * exact text "NULL" meaning null. Before any table is current they stage into a ledger of the
 * current schema that no table owns yet; the snapshot, undo, redo, preview and commit of a table
 * of that schema use that ledger as long as the table has no staged changes of its own. */

/* Stages a cell edit of the current table: row pk_column = pk_value, column from old_value to
 * new_value ("NULL" meaning null). */
TW_FFI_API char* tw_session_stage_edit_json(uint64_t session, const char* pk_column,
                                            const char* pk_value, const char* column,
                                            const char* old_value, const char* new_value);

/* Stages the delete of the row pk_column = pk_value of the current table; original_row_json is
 * the row as the host knows it, {"column":"text" or null,...} (blank: no values). */
TW_FFI_API char* tw_session_stage_delete_json(uint64_t session, const char* pk_column,
                                              const char* pk_value,
                                              const char* original_row_json);

/* Stages a new row of the current table under the host's temporary id (a second call with the
 * same id replaces it); values_json is {"column":"text" or null,...}. */
TW_FFI_API char* tw_session_stage_insert_json(uint64_t session, const char* temp_id,
                                              const char* values_json);

/* Undoes, or redoes, the latest staging step of the current table. */
TW_FFI_API char* tw_session_undo_json(uint64_t session);
TW_FFI_API char* tw_session_redo_json(uint64_t session);

/* The snapshot of the current table's staged changes. */
TW_FFI_API char* tw_session_staged_snapshot_json(uint64_t session);

/* Stages a cell edit of schema.table, which becomes the current table. pk_json is a JSON array
 * with one entry per key column, in key order; each entry is either an object
 * {"col":"id","val":"7","is_null":false} ("col" required, "val" a string or null, "is_null" a
 * boolean, both optional; other keys ignored) or an array ["id","7",false] of the same three in
 * that order, whose last one or two may be left out. So [{"col":"id","val":"7"}] and
 * [["id","7"]] name the row id = 7, and [{"col":"a","val":"1"},{"col":"b","val":"x"}] a row by
 * two columns; a bare ["id","7"] is refused. A key value is null when "is_null" is true or
 * "val" is null or absent; a number as "val" is refused (values are texts). A non-zero
 * old_is_null / new_is_null makes that value null whatever its text. */
TW_FFI_API char* tw_session_stage_edit_pk_json(uint64_t session, const char* schema,
                                               const char* table, const char* pk_json,
                                               const char* column, const char* old_value,
                                               int32_t old_is_null, const char* new_value,
                                               int32_t new_is_null);

/* Stages the delete of a row of schema.table (key as for tw_session_stage_edit_pk_json, row as
 * for tw_session_stage_delete_json); the table becomes the current table. */
TW_FFI_API char* tw_session_stage_delete_pk_json(uint64_t session, const char* schema,
                                                 const char* table, const char* pk_json,
                                                 const char* original_row_json);

/* Stages a new row of schema.table (as tw_session_stage_insert_json); the table becomes the
 * current table. */
TW_FFI_API char* tw_session_stage_insert_table_json(uint64_t session, const char* schema,
                                                    const char* table, const char* temp_id,
                                                    const char* values_json);

/* Undoes, or redoes, the latest staging step of schema.table; its snapshot. */
TW_FFI_API char* tw_session_undo_table_json(uint64_t session, const char* schema,
                                            const char* table);
TW_FFI_API char* tw_session_redo_table_json(uint64_t session, const char* schema,
                                            const char* table);

/* The snapshot of schema.table's staged changes. */
TW_FFI_API char* tw_session_staged_snapshot_table_json(uint64_t session, const char* schema,
                                                       const char* table);

/* Throws away every staged change of the session. Unknown handles are ignored. */
TW_FFI_API void tw_session_discard_staged(uint64_t session);

/* Throws away the staged changes of schema.table. Unknown handles are ignored. */
TW_FFI_API void tw_session_discard_staged_table(uint64_t session, const char* schema,
                                                const char* table);

/* Preview and commit read the ledger of schema.table; the statements name the table as follows.
 * SQLite: a blank schema and "main" (in any case) name the table alone, which SQLite finds in
 * the main database; any other schema (an attached database, "temp") is named, trimmed, before
 * the table. PostgreSQL: a blank schema names the table alone, so the server's search_path
 * decides (the ledger is the one staged under "public"); any other schema is named as given.
 * Redis: a blank schema is the session's current database; such a plan is previewed, never
 * committed.
 *
 * Each rewind entry's "rollback_sql" reverses its statement; the library never runs it. That of
 * an inserted row deletes every row holding all the inserted values: on a table whose key the
 * server makes (serial, identity, rowid) and that was not staged, every row with the same other
 * values goes, so it can delete more rows than the one inserted. A commit writes the rollback of
 * an UPDATE or a DELETE from the row as it reads it inside the transaction just before the
 * statement, so that it puts back exactly what was there (bytes as bytes, not their preview):
 * the edited cells' values, or the deleted row inserted again without its generated columns and,
 * on PostgreSQL, with OVERRIDING SYSTEM VALUE when it has an identity column that is always
 * generated; a row that a DELETE left in place (a rule or trigger that marks it deleted instead)
 * is updated back. Its "before_json" then holds the values read. An empty "rollback_sql" says
 * that the change cannot be reversed from what was read: the key matched no row or several just
 * before the statement, or the session may not read a column it would need. A preview's rollback
 * texts are written from the staged values (the host's texts) instead.
 *
 * A commit's UPDATEs and DELETEs must each change exactly the one row their key names. When one
 * finds none (the row was deleted, or its key changed, since it was read) or more than one, the
 * whole commit fails with "commit_failed" and the message "statement #<n> failed: the row to
 * <update|delete> with <column> = <value>[ and <column> = <value>...] was not found; it may have
 * been changed since it was read", or with "is not unique (<k> rows matched)" in place of "was
 * not found". On a view, or a table whose rules or INSTEAD OF triggers do the work (the engine
 * then counts no row, or another statement's rows), the rows that the key matches just before
 * the statement count instead. INSERTs are not checked.
 *
 * The commit plan of schema.table's staged changes, without touching the database:
 * {"statements":[...],"rewind_entries":[...],"strictest_safe_mode":{"safety_class","action",
 * "reason"}}. safe_mode is "off", "alert" (also blank or any other word) or "guarded", ASCII case
 * ignored. The host frees the reply with tw_string_free. */
TW_FFI_API char* tw_session_preview_sql_json(uint64_t session, const char* schema,
                                             const char* table, const char* safe_mode);

/* Commits schema.table's staged changes in one transaction after the safe-mode gate: a plan
 * whose strictest action is "confirm" needs confirmed != 0 (else
 * "safe_mode_confirmation_required"), one whose action is "require_biometric" needs
 * biometric != 0 (else "safe_mode_biometric_required"). On success the ledger is emptied and the
 * reply is {"affected_rows","committed_statements","rewind_entries":[...]}, each entry holding
 * the SQL that reverses its statement; on failure ("commit_failed") the database and the staged
 * changes are as before. Read-only sessions answer "permission_denied", Redis sessions
 * "unsupported". On a PostgreSQL connection whose standard_conforming_strings is off or whose
 * client_encoding is not UTF8, staged changes are refused with "invalid_argument" before any SQL
 * is built (and so is their preview); nothing is sent and the staged changes stay. The host frees
 * the reply with tw_string_free. */
TW_FFI_API char* tw_session_commit_staged_checked_json(uint64_t session, const char* schema,
                                                       const char* table, const char* safe_mode,
                                                       int32_t confirmed, int32_t biometric);

/* As tw_session_commit_staged_checked_json without the gate. */
TW_FFI_API char* tw_session_commit_staged_json(uint64_t session, const char* schema,
                                               const char* table);

/* The SELECT of one page of schema.table, as {"sql":"..."} for the host to run with
 * tw_session_execute_query_json; the table becomes the current table and is named as preview and
 * commit name it (a SQLite table outside "main" with its schema). filters_json is a list of rules
 * [{"column","op","value","join_or"},...] with op one of "eq", "not_eq", "gt", "gte", "lt", "lte",
 * "contains", "is_null", "is_not_null" (blank: none); a rule whose column or value holds U+0000 is
 * refused with "invalid_argument". Values are written as quoted texts, except on SQLite, where the
 * value of an "eq", "not_eq", "gt", "gte", "lt" or "lte" rule on a column of an introspected type
 * is written as staging types it (false on a BOOLEAN column as 0, as a commit writes it);
 * PostgreSQL reads a quoted text as the column's type itself. A non-blank raw_where replaces the
 * filters and must be one read-only predicate. A blank sort_column sorts nothing; limit 0 means
 * 500. A sorted page is then ordered by the table's primary-key columns that it is not sorted by,
 * in column order and in the same direction, as the latest tw_session_introspect_schema_json of its
 * schema reported them, so that consecutive pages neither repeat nor skip rows that tie on
 * sort_column; a table without a declared key (a SQLite table is not ordered by its rowid), a view,
 * or a table not introspected is sorted by sort_column alone. On a PostgreSQL connection whose
 * standard_conforming_strings is off, or whose client_encoding can read a backslash as part of a
 * multibyte character (SJIS, SHIFT_JIS_2004, BIG5, GBK, GB18030, UHC, JOHAB), a call with a
 * raw_where or with a rule that has a value (every op but "is_null" and "is_not_null") is refused
 * with "invalid_argument"; names, sort and paging alone are still built. The host frees the reply
 * with tw_string_free. */
TW_FFI_API char* tw_session_build_browse_sql_json(uint64_t session, const char* schema,
                                                  const char* table, const char* filters_json,
                                                  const char* raw_where, const char* sort_column,
                                                  int32_t descending, uint64_t limit,
                                                  uint64_t offset);

/* ---- SQL text services (no session, no state; any thread at any time) ----------------------
 *
 * The dialect word of these calls, of tw_compare_schemas_json and of tw_export_result is one of
 * "mysql", "sqlite", "duckdb", "mssql", "clickhouse" (blanks around and ASCII case ignored);
 * every other word, NULL and "" included, means postgres. Byte and UTF-16 offsets refer to the
 * text as read, invalid UTF-8 already replaced by U+FFFD. */

/* The tokens of the text for syntax highlighting, white space and comments included:
 * [{"kind","byte_start","byte_end","utf16_start","utf16_len"},...], "kind" being "whitespace",
 * "keyword", "function", "identifier", "string_literal", "number_literal", "comment",
 * "operator", "punctuation" or "parameter". The host frees the reply with tw_string_free. */
TW_FFI_API char* tw_sql_highlight_tokens_json(const char* sql, const char* dialect);

/* The statements of a script: [{"byte_start","byte_end","text"},...], each text trimmed; blocks,
 * strings and comments respected (mssql also splits at GO lines). The host frees the reply with
 * tw_string_free. */
TW_FFI_API char* tw_sql_split_statements_json(const char* sql, const char* dialect);

/* The statement at a byte offset: {"byte_start","byte_end","text"} of the statement holding it,
 * else the one ending at it, else the last one before it, else the first; the four characters
 * null when the text has no statement. The host frees the reply with tw_string_free. */
TW_FFI_API char* tw_sql_statement_at_cursor_json(const char* sql, uint64_t cursor,
                                                 const char* dialect);

/* Completion at a byte offset (clamped to the text, moved back to the start of its character):
 * [{"label","detail","kind","score"},...], best first, "detail" null when there is none.
 * tables_json is a JSON array of table descriptions as tw_session_introspect_schema_json writes
 * them (blank: none); an unreadable one answers "invalid_argument" with "invalid tables JSON: "
 * and the reader's description. The host frees the reply with tw_string_free. */
TW_FFI_API char* tw_sql_complete_json(const char* sql, uint64_t cursor, const char* tables_json,
                                      const char* dialect);

/* The SQL formatted (upper-case keywords, top-level clauses on lines of their own), as plain
 * text, not JSON. The host frees the reply with tw_string_free. */
TW_FFI_API char* tw_sql_beautify(const char* sql, const char* dialect);

/* The safe-mode assessment of a script, its most severe statement:
 * {"safety_class","action","reason"}. level is "off", "guarded" or "alert" (blank and every
 * other word: alert; blanks around and ASCII case ignored). In the postgres dialect a script that
 * reads as a query but calls a built-in function that writes or acts outside the transaction
 * (pg_terminate_backend, dblink, nextval, setval, large-object writes, set_config, pg_notify,
 * ...) is "mutating_with_where", its reason naming the function; a function written by a user
 * is not known and can still write. The host frees the reply with tw_string_free. */
TW_FFI_API char* tw_sql_evaluate_safe_mode_json(const char* sql, const char* level,
                                                const char* dialect);

/* The safe-mode assessment of one Redis command line, split as tw_session_execute_query_json
 * splits it: {"safety_class","action","reason"}; level as for tw_sql_evaluate_safe_mode_json.
 * The host frees the reply with tw_string_free. */
TW_FFI_API char* tw_sql_evaluate_redis_safe_mode_json(const char* command, const char* level);

/* ---- Schema comparison, export, import (no session) ---------------------------------------- */

/* Compares two schemas, each a JSON array of table descriptions as
 * tw_session_introspect_schema_json writes them: source is the state wanted, target the state
 * that exists. Replies {"items":[...],"migration_sql":[...],"warnings":[...]}, the script
 * turning the target into the source in the dialect. An unreadable schema answers
 * "invalid_argument" with "invalid source schema JSON: " or "invalid target schema JSON: " and
 * the reader's description (the source is read first). The host frees the reply with
 * tw_string_free.
 *
 * What the comparison leaves out, and what a script does when applied:
 * - The primary keys and foreign keys of a table present on both sides are not compared.
 * - New tables are created before existing tables are changed, so a new table's foreign key to
 *   a column that the script adds to an existing table fails on PostgreSQL.
 * - A type change for postgres and duckdb converts the values with USING column::type;
 *   PostgreSQL cuts text longer than a new varchar(n) to n characters without an error
 *   (varchar(50) to varchar(5) turns 'abcdefghij' into 'abcde').
 * - UNIQUE constraints are compared as the unique indexes behind them: one is created as a
 *   plain unique index, and removing one drops its index by name, which PostgreSQL refuses. For
 *   sqlite the indexes SQLite names itself (sqlite_autoindex_*) are never named: a new table
 *   carries them as UNIQUE clauses; on an existing table they are left as they are, with a
 *   warning.
 * - Sequences and identity columns are not created: a serial column's default names a sequence
 *   that the script does not create, an identity column becomes a plain column, and SQLite's
 *   AUTOINCREMENT is not carried.
 * - The library runs no script in a transaction of its own: given to
 *   tw_session_execute_query_json, a script that fails part-way leaves its earlier statements
 *   applied. */
TW_FFI_API char* tw_compare_schemas_json(const char* source_json, const char* target_json,
                                         const char* dialect);

/* A stored result as text, the plain reply itself (not JSON): format "csv", "tsv", "json",
 * "jsonl", "sql" or "html" (blanks around and ASCII case ignored; every other word: markdown).
 * csv and tsv put an apostrophe before text a spreadsheet would run as a formula. table_name
 * and dialect serve sql only (blank table name: export_table). NUL bytes of cells are left
 * out (json and jsonl write them escaped, as \u0000). Failures: "not_found" (result freed,
 * evicted or unknown), "export_failed". The host frees the reply with tw_string_free. */
TW_FFI_API char* tw_export_result(uint64_t result, const char* format, const char* table_name,
                                  const char* dialect);

/* The connection settings a URL describes (postgres, mysql, sqlite, redis, ... 19 schemes) as a
 * JSON object {"id","name","engine",...,"read_only"}; a password in the URL is never read,
 * kept or replied. name (kept as given) names the connection unless it is blank. A URL that
 * cannot be read answers "import_failed". The host frees the reply with tw_string_free. */
TW_FFI_API char* tw_import_connection_url_json(const char* url, const char* name);

/* The connections of a tableplus connection list (the text of its XML property list) as a JSON
 * array of the objects of tw_import_connection_url_json; passwords are never read. Never fails:
 * what cannot be read gives fewer entries, "[]" at worst. The host frees the reply with
 * tw_string_free. */
TW_FFI_API char* tw_import_tableplus_plist_json(const char* xml);

#ifdef __cplusplus
}
#endif

#endif /* TW_FFI_H */
