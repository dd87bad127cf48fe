/* tw_ffi.h: the C interface of libtw_ffi, for host applications.
 *
 * Sessions on SQLite files and in-memory databases, PostgreSQL servers and Redis servers; SQL
 * (or Redis commands) run into stored results that the host pages through; catalog listings and
 * schema descriptions.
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
 * functions) as JSON; SQLite ignores the name, PostgreSQL reads "public" for an empty one. It
 * becomes the session's current schema. The host frees the reply with tw_string_free. */
TW_FFI_API char* tw_session_introspect_schema_json(uint64_t session, const char* schema);

#ifdef __cplusplus
}
#endif

#endif /* TW_FFI_H */
