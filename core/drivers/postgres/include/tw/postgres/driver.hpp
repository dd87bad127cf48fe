#pragma once

// PostgresDriver: one open connection to a PostgreSQL server.
//
// Every operation is a coroutine; a plain caller drives it with tw::net::block_on. A driver
// exists only after a complete connect (TCP, TLS as the mode asks, authentication, and the
// one-row answer to "SHOW server_version"); dropping it closes the connection. Operations on one
// driver must not overlap; the callers serialise them. The driver must be dropped before the
// runtime that it was connected on.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tw/core/enums.hpp"
#include "tw/core/error.hpp"
#include "tw/core/result_set.hpp"
#include "tw/core/schema.hpp"
#include "tw/core/secret.hpp"
#include "tw/core/transaction.hpp"
#include "tw/net/tls.hpp"

namespace tw::postgres {

namespace wire {
class Connection;
struct CancelTarget;
}  // namespace wire

// The TLS configuration (tw/net/tls.hpp): the CA file's certificates, or the platform's trusted
// roots, as trust anchors; TLS 1.2 and 1.3; the host name checked unless `check_host_name` is
// false, in which case the VerifyCaVerifier checks the chain only.
using net::build_tls_client_config;
using net::VerifyCaVerifier;

// What a connect needs. Texts are sent as given: an empty user or database is sent empty. The
// password is wiped when authentication ends.
struct PostgresConnectOptions {
  std::string host = {};
  std::uint16_t port = 5432;
  std::string user = {};
  std::optional<SecretBuffer> password = std::nullopt;
  std::string database = {};
  TlsMode tls_mode = TlsMode::Prefer;
  std::optional<std::string> ca_file =
      std::nullopt;  // PEM file of trusted roots; unused with Disable
};

// A column of a view, a materialised view or a foreign table. The schema description lists the
// columns of tables only, yet a row of such a relation is edited and filtered by its columns'
// types too. `data_type` is the type's own name, as for a table's column (int4, text, _int4; a
// domain's base type).
struct RelationColumn {
  std::string relation;
  std::string column;
  std::string data_type;

  friend bool operator==(const RelationColumn&, const RelationColumn&) = default;
};

// The schema description together with what its records cannot tell.
struct PostgresIntrospection {
  SchemaInfo schema;
  // By relation name, then in column order.
  std::vector<RelationColumn> view_columns;
};

// Stops the statement that one connection is running, from any thread, without its driver (which
// it may outlive). It holds what a CancelRequest needs: the server address that the connection
// reached, its backend key and, for a TLS connection, its TLS configuration (the request then goes
// over TLS, checked as the connection was). The statement running when the server takes the
// request fails with SQLSTATE 57014, and its operation reports that as its error ("postgres
// execute failed: ERROR: canceling statement due to user request", code InvalidArgument); a
// connection that runs nothing is not affected. Copies share one read-only state.
class PostgresCancelToken {
 public:
  // The whole exchange (connect, TLS, request and the server's close) within this time.
  static constexpr std::chrono::seconds kCancelLimit{10};

  // Sends the request on a connection of its own and waits on the calling thread until the server
  // has taken it and closed that connection: true then, and the request can no longer reach a
  // statement sent afterwards. False when nothing could be sent or the close was not seen in
  // time. Runs its own event loop, so any thread may call it, also one of the driver's runtime.
  bool cancel() const;

 private:
  friend class PostgresDriver;
  std::shared_ptr<const wire::CancelTarget> target_;
};

class PostgresDriver {
 public:
  // Fixed time limit of the TCP connect, per resolved address.
  static constexpr std::chrono::seconds kConnectTimeout{10};

  // Connects with the options' `tls_mode`:
  //   disable      plain TCP; `ca_file` is not looked at
  //   prefer       TLS with the host name checked; plain text only when the server answers that
  //                it has no TLS (never after a failed handshake)
  //   require      TLS with the host name checked; a server without TLS is refused
  //   verify_ca    TLS with the chain checked but not the host name
  //   verify_full  as require
  // Errors: the TLS configuration's (TlsVerificationFailed, nothing
  // sent yet); then "postgres connect failed: ..." (disable, prefer) or "postgres TLS connect
  // failed: ..." (the others) and "SHOW server_version failed: ..." with the code chosen by
  // classify_pg_error; "postgres column #0 decode error: ..." (Internal) for the version.
  static asio::awaitable<Result<PostgresDriver>> connect_tcp_with_tls(
      PostgresConnectOptions options);

  PostgresDriver(PostgresDriver&&) noexcept;
  PostgresDriver& operator=(PostgresDriver&&) noexcept;
  ~PostgresDriver();

  // The server's answer to "SHOW server_version".
  const std::string& server_version() const { return server_version_; }
  // The database name exactly as passed to the connect call.
  const std::string& database() const { return database_; }
  // Whether the server reports standard_conforming_strings "on" (recorded from ParameterStatus,
  // kept up to date). Generated string literals must not be sent where it is off.
  bool standard_conforming_strings() const;
  // Whether the server reports client_encoding as UTF8 (recorded likewise): only then is text
  // sent as UTF-8 read as written. A host's SET can change it after the connect asked for UTF8.
  bool client_encoding_utf8() const;
  // Whether the reported client_encoding keeps every byte below 0x80 an ASCII character of its
  // own (UTF8 and the other server-side encodings). In the client-only ones (SJIS, BIG5, GBK,
  // ...) a backslash can be read as the second byte of a character, so a quote it escaped in a
  // literal would end the literal there.
  bool client_encoding_ascii_safe() const;
  // The executor the connection's socket belongs to; run operations there.
  asio::any_io_executor executor() const;
  bool is_closed() const;
  // A token that cancels what this connection runs at the time it is used.
  PostgresCancelToken cancel_token() const;

  // Runs one statement (extended protocol, no parameters, binary results) and gives its rows,
  // decoded as they arrive. Statements without result columns give no columns and
  // affected_rows (0 when the server reports no count). With `max_rows`, at most that many rows
  // are kept and `truncated` says that another row existed (0 keeps no row but still tells
  // whether one exists); nothing beyond that row is decoded. How the server stops: a plain read
  // (a query that writes and locks nothing and calls no function beyond built-in readers such
  // as count or lower) outside a transaction block runs unbounded, so that the server may plan
  // it with parallel workers, and is cancelled once the row beyond the cap has arrived, which
  // undoes nothing (the server sends rows in blocks of a few kilobytes, so a read whose rows come
  // slowly may wait for the block that holds that row). The call returns as soon as that row is
  // here; the next operation first reads the rest of the answer (the cancel's error is its
  // normal end) and waits until the cancel can no longer reach it; dropping the driver lets the
  // cancel go on alone. Any other statement is asked for one row beyond the cap and nothing more
  // is produced, so what it did up to there stays.
  // execution_time_ms covers preparation, execution and decoding.
  // Errors: "postgres prepare failed: ...", "postgres execute failed: ...", "postgres query
  // failed: ..." (the statement could not start), "postgres row stream failed: ..." (it failed
  // while running), each classified by classify_pg_error; a value that cannot be decoded gives
  // Internal "failed to decode postgres column #<i> (<type>): ...". No partial result is given.
  asio::awaitable<Result<ColumnarResultSet>> execute_query(
      std::string sql, std::optional<std::uint64_t> max_rows = std::nullopt);

  // Runs the statements in order inside one transaction ("START TRANSACTION" ... "COMMIT") and
  // gives the sum of their affected-row counts (wrapping on overflow). The first failure, or the
  // first refusal of `options.check_changes` (given each statement's count from its completion
  // tag), rolls the transaction back and runs nothing further. The queries of `options.read`
  // run as execute_query does, without a row limit. Errors: "postgres begin
  // transaction failed: ...", "statement #<k> failed: ..." (k from 1), "postgres commit failed:
  // ...", or the refusal as given.
  asio::awaitable<Result<std::uint64_t>> execute_transaction(std::vector<std::string> statements,
                                                             TransactionOptions options = {});

  // The relation that statements naming `table_reference` (an SQL name as a statement writes
  // it, quoted, schema-qualified or not) reach by the session's search_path: its columns in
  // table order with their generated, identity ALWAYS and readable marks and how they are read
  // back, and whether its rules or INSTEAD OF triggers leave the changed-row count untold. No
  // such relation: no columns. Error context "postgres metadata query failed".
  asio::awaitable<Result<WriteTarget>> describe_write_target(std::string table_reference);

  // The schemas of the database: "public" first, then the others by name; names matching
  // pg_% (the underscore matching any character) and "information_schema" are left out.
  // Error context "list_schemas failed".
  asio::awaitable<Result<std::vector<std::string>>> list_schemas();

  // The databases that are not templates, by name; size_bytes only where the user may connect;
  // is_default for the one named exactly as the connect call's database.
  // Error context "postgres metadata query failed".
  asio::awaitable<Result<std::vector<DatabaseInfo>>> list_databases();

  // Tables (ordinary and partitioned) with columns, indexes, foreign keys, sizes and comment,
  // views (plain and materialised) and routines of `schema`, sent as a bound parameter. A
  // schema that does not exist gives an empty SchemaInfo of that name.
  asio::awaitable<Result<SchemaInfo>> introspect_schema(std::string schema);
  // The same description, and the columns of the schema's views, materialised views and foreign
  // tables (one statement more). Error context of that statement "introspect views failed".
  asio::awaitable<Result<PostgresIntrospection>> introspect_schema_with_view_columns(
      std::string schema);

 private:
  friend struct PostgresDriverTestAccess;

  PostgresDriver(std::unique_ptr<wire::Connection> conn, std::string server_version,
                 std::string database);

  // The caller's read of `statement` at `when` inside the open transaction; its failure as
  // "statement #<k> failed: ...", or none.
  asio::awaitable<std::optional<TwError>> read_in_transaction(std::size_t statement, ReadPoint when,
                                                              const TransactionOptions& options);

  std::unique_ptr<wire::Connection> conn_;
  std::string server_version_;
  std::string database_;
};

}  // namespace tw::postgres
