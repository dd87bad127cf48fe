#pragma once

// A PostgreSQL frontend/backend protocol 3.0 client: one connection.
//
// Start-up: TCP (a time limit per address), the TLS request and handshake as the policy asks,
// the start-up message with exactly "client_encoding" = "UTF8", "user" and "database" (both
// always sent, also when empty), then authentication: SCRAM-SHA-256, SCRAM-SHA-256-PLUS with
// tls-server-end-point channel binding (the server's final signature is checked), MD5, or a
// clear-text password. The password is wiped as soon as authentication ends, with everything
// derived from it.
//
// Requests: the extended query protocol (prepare, execute, query with a row handler) and the
// simple query protocol. Each request writes its messages, reads the answer up to ReadyForQuery
// and returns; messages the server sends between requests (notices, parameter changes) are read
// with the next request. The one background task is a CancelRequest that a query's row handler
// asked for (RowControl::Cancel): that query returns early, and the next request settles it. A
// connection does one request at a time; its caller serialises them. After a failure that leaves
// the protocol state unknown (a broken socket, an unexpected message, a FATAL error) the
// connection is closed and every later request fails with kind_closed.
//
// All requests are coroutines for the executor the connection was created on. Arguments passed
// by view (SQL text, parameters) must stay alive until the request has been awaited.
//
// A query that keeps at most `cap` rows, decoding each as it arrives (inside a coroutine):
//   auto st = co_await conn.prepare(sql);             // columns with resolved types
//   RowHandler on_row = [&](const DataRowView& row) {  // row.raw(i): binary value or NULL
//     ...;
//     return RowControl::Continue;
//   };
//   auto out = co_await conn.query(*st, {}, on_row, cap + 1);  // rows > cap: truncated
// A transaction: simple_query("START TRANSACTION"), statements, simple_query("COMMIT"); to
// abandon it without waiting, queue_simple_query("ROLLBACK") and send_queued().

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cancel.hpp"
#include "errors.hpp"
#include "protocol.hpp"
#include "stream.hpp"
#include "tw/core/secret.hpp"
#include "types.hpp"

namespace tw::postgres::wire {

enum class TlsPolicy : std::uint8_t {
  None,     // plain TCP, no TLS request
  Prefer,   // ask for TLS; continue in plain text only when the server answers that it has none
  Require,  // ask for TLS; a server without TLS fails the connect
};

// Runs the TLS client handshake over a connected socket.
class TlsConnector {
 public:
  virtual ~TlsConnector() = default;
  // The TLS stream, or the reason of the failure.
  virtual asio::awaitable<std::expected<std::unique_ptr<ByteStream>, std::string>> connect(
      asio::ip::tcp::socket socket) = 0;
};

// Makes the connector for a host; asked before any connection is opened.
class TlsConnectorFactory {
 public:
  virtual ~TlsConnectorFactory() = default;
  // The reason on failure, reported as a TLS failure.
  virtual std::expected<std::unique_ptr<TlsConnector>, std::string> make_connector(
      std::string_view host) const = 0;
};

struct ConnectConfig {
  std::string host;
  std::uint16_t port = 5432;
  std::string user;
  std::optional<SecretBuffer> password;
  std::string database;
  std::chrono::steady_clock::duration connect_timeout = std::chrono::seconds(10);  // per address
  // The TLS request, the handshake and authentication up to ReadyForQuery.
  std::chrono::steady_clock::duration startup_timeout = std::chrono::seconds(30);
  TlsPolicy tls = TlsPolicy::None;
  std::shared_ptr<const TlsConnectorFactory> tls_factory;  // needed unless tls is None
  // A server that asks for more SCRAM iterations is refused (each costs the client CPU time).
  std::uint32_t max_scram_iterations = 10'000'000;
};

enum class TransactionStatus : char { Idle = 'I', InTransaction = 'T', Failed = 'E' };

// One column of a statement's result, from RowDescription, with its type resolved.
struct Column {
  std::string name;
  std::uint32_t table_oid = 0;
  std::int16_t column_id = 0;
  TypePtr type;
  std::int16_t type_size = 0;
  std::int32_t type_modifier = -1;
};
using Columns = std::shared_ptr<const std::vector<Column>>;

// Where one value lies in a DataRow body; length -1 is NULL.
struct CellRange {
  std::uint32_t offset = 0;
  std::int32_t length = -1;
};

class Row;

// A DataRow as it arrives, valid only while the row handler runs.
class DataRowView {
 public:
  std::size_t size() const { return cells_->size(); }
  const Column& column(std::size_t i) const { return (*columns_)[i]; }
  const Columns& columns() const { return columns_; }
  bool is_null(std::size_t i) const { return (*cells_)[i].length < 0; }
  // The value's bytes in the requested result format; nothing for NULL. Needs i < size().
  std::optional<std::span<const std::uint8_t>> raw(std::size_t i) const {
    const CellRange& c = (*cells_)[i];
    if (c.length < 0) return std::nullopt;
    return body_.subspan(c.offset, static_cast<std::size_t>(c.length));
  }
  Row to_row() const;

 private:
  friend class Connection;
  DataRowView(const Columns& columns, std::span<const std::uint8_t> body,
              const std::vector<CellRange>& cells)
      : columns_(columns), body_(body), cells_(&cells) {}
  const Columns& columns_;
  std::span<const std::uint8_t> body_;
  const std::vector<CellRange>* cells_;
};

// A DataRow kept after its request ended.
class Row {
 public:
  std::size_t size() const { return cells_.size(); }
  const Column& column(std::size_t i) const { return (*columns_)[i]; }
  const Columns& columns() const { return columns_; }
  bool is_null(std::size_t i) const { return cells_[i].length < 0; }
  std::optional<std::span<const std::uint8_t>> raw(std::size_t i) const {
    const CellRange& c = cells_[i];
    if (c.length < 0) return std::nullopt;
    return std::span<const std::uint8_t>(data_).subspan(c.offset,
                                                        static_cast<std::size_t>(c.length));
  }

 private:
  friend class DataRowView;
  Columns columns_;
  std::vector<std::uint8_t> data_;
  std::vector<CellRange> cells_;
};

// A prepared statement. Copies share it; when the last copy goes, the statement is closed on the
// server with the connection's next request.
class Statement {
 public:
  const std::string& name() const;
  const Columns& columns() const;
  const std::vector<TypePtr>& param_types() const;

 private:
  friend class Connection;
  struct Data;
  std::shared_ptr<Data> data_;
};

enum class RowControl : std::uint8_t {
  Continue,
  Stop,  // no further rows wanted; the rest of the answer is read and dropped
  // No further rows wanted, and the statement may be stopped on the server with a CancelRequest;
  // the rest of its answer, the server error of the cancel included, is read and dropped with
  // the next request. Only for a statement whose stopping undoes nothing that anyone relies on
  // (a plain read outside a transaction block).
  Cancel,
};
using RowHandler = std::function<RowControl(const DataRowView&)>;

struct QueryOutcome {
  std::uint64_t rows = 0;  // rows handed to the handler
  // The server stopped at max_rows; it does not look whether more rows would have come, so
  // ask for one row more than needed to learn that.
  bool suspended = false;
  bool stopped = false;    // the handler stopped; the rest of the answer was read and dropped
  bool cancelled = false;  // the handler answered Cancel; the rest is settled with the next request
  std::string command_tag;                     // "SELECT 3"; empty when suspended
  std::optional<std::uint64_t> affected_rows;  // the number at the end of the tag
};

class Connection {
  struct Private {};
  friend struct ConnectionTestAccess;

 public:
  // TCP, TLS and start-up as described at the top of this file.
  static asio::awaitable<WireResult<std::unique_ptr<Connection>>> connect(ConnectConfig config);
  // Start-up over a stream that is already open (the TLS fields of `config` are not used).
  static asio::awaitable<WireResult<std::unique_ptr<Connection>>> start(
      std::unique_ptr<ByteStream> stream, ConnectConfig config);

  Connection(Private, std::unique_ptr<ByteStream> stream, asio::any_io_executor executor);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const asio::any_io_executor& executor() const { return executor_; }

  // What the server reported with ParameterStatus (server_version, TimeZone, ...).
  std::optional<std::string_view> parameter(std::string_view name) const;
  const std::map<std::string, std::string, std::less<>>& parameters() const { return params_; }
  // True when the server reports standard_conforming_strings as "on": only then is a string
  // literal without E prefix free of backslash escapes.
  bool standard_conforming_strings() const;
  // True when the server reports client_encoding as UTF8 (or as UNICODE, the alias it keeps as
  // the client spelled it): only then does text sent as UTF-8 arrive as written.
  bool client_encoding_utf8() const;
  // True when the reported client_encoding is one in which every byte below 0x80 is the ASCII
  // character it names and never part of a longer character (UTF8 and every other encoding a
  // server can be created with). In the client-only ones (SJIS, SHIFT_JIS_2004, BIG5, GBK,
  // GB18030, UHC, JOHAB) such a byte can end a two-byte character, taking in a backslash.
  bool client_encoding_ascii_safe() const;
  BackendKeyData backend_key() const { return key_; }
  // What a CancelRequest for this connection needs (no address for a connection started over a
  // stream given to it).
  CancelTarget cancel_target() const;
  // Whether a CancelRequest can be sent at all (see cancel_target).
  bool can_cancel() const { return cancel_target().endpoint.has_value(); }
  TransactionStatus transaction_status() const { return tx_status_; }
  bool is_closed() const { return closed_; }
  // How the server authenticated us: "SCRAM-SHA-256-PLUS", "SCRAM-SHA-256", "md5", "password",
  // or "trust" when it asked for nothing.
  std::string_view authentication_method() const { return auth_method_; }
  bool is_tls() const;
  // Called for each NoticeResponse; notices are dropped when none is set.
  void set_notice_handler(std::function<void(const ServerError&)> handler) {
    notice_handler_ = std::move(handler);
  }

  // Parse + Describe: a named statement with its parameter and result types, every type
  // resolved (built-in types by table, others through the catalog, cached per connection).
  asio::awaitable<WireResult<Statement>> prepare(std::string_view sql,
                                                 std::span<const std::uint32_t> param_types = {});

  // Bind + Execute: runs the statement, drops any rows, and gives the number at the end of its
  // command tag (0 for tags without one, such as CREATE TABLE).
  asio::awaitable<WireResult<std::uint64_t>> execute(const Statement& statement,
                                                     std::span<const Param> params = {});

  // Bind + Execute(max_rows): hands each row to `on_row` as it arrives, in `result_format`.
  // With max_rows > 0 the server sends at most that many rows and stops (suspended) when it
  // reaches the limit; the rest of the result is never produced (and the server plans the
  // statement without parallel workers). A handler that answers Stop gets no further rows; the
  // rest of the answer is read and dropped without being looked at. One that answers Cancel gets
  // no further rows either: the request returns at once, and a CancelRequest stops the statement
  // on the server. The next request first reads and drops the rest of that answer (the server
  // error of the cancel included) and waits until the cancel can no longer reach it; a cancel
  // whose fate stays unknown closes the connection instead. Closing lets the cancel go on alone.
  // `bound`, when given, is set once BindComplete has arrived: a failure before it is a failure
  // to start the statement, one after it a failure while it runs.
  asio::awaitable<WireResult<QueryOutcome>> query(
      const Statement& statement, std::span<const Param> params, const RowHandler& on_row,
      std::uint32_t max_rows = 0, Format result_format = Format::Binary, bool* bound = nullptr);

  // Every row of the statement, kept (binary format).
  asio::awaitable<WireResult<std::vector<Row>>> query_all(const Statement& statement,
                                                          std::span<const Param> params = {});

  // The simple query protocol: the command tags of the statements in `sql`; rows are dropped.
  asio::awaitable<WireResult<std::vector<std::string>>> simple_query(std::string_view sql);

  // Sends `sql` with the next request without waiting for its answer, which is read and dropped
  // then (used to roll back a transaction that is abandoned). A text that cannot be sent is
  // dropped.
  void queue_simple_query(std::string sql);
  // Writes what queue_simple_query queued now, without reading the answers (they are read and
  // dropped with the next request). Used where the server should act at once, as in rolling
  // back a failed transaction. A failed write closes the connection; nothing is reported.
  asio::awaitable<void> send_queued();

  // The type with this OID, looked up in the catalog when it is not built in.
  asio::awaitable<WireResult<TypePtr>> resolve_type(std::uint32_t oid);

  // Sends Terminate and shuts the stream down; the connection is closed afterwards.
  asio::awaitable<void> close();

 private:
  struct Message {
    char type;
    std::span<const std::uint8_t> body;
  };
  class RequestGuard;
  struct Described {
    std::string name;
    std::vector<std::uint32_t> param_oids;
    std::vector<std::uint32_t> column_oids;
    std::vector<Column> columns;
  };
  asio::awaitable<WireResult<Described>> describe_statement(
      std::string_view sql, std::span<const std::uint32_t> param_types);

  static asio::awaitable<void> negotiate(asio::ip::tcp::socket socket, TlsConnector* connector,
                                         ConnectConfig& config,
                                         WireResult<std::unique_ptr<ByteStream>>& out);
  asio::awaitable<void> run_startup(ConnectConfig& config, WireResult<void>& out);
  asio::awaitable<WireResult<void>> authenticate(ConnectConfig& config);
  asio::awaitable<WireResult<void>> scram(std::span<const std::string_view> mechanisms,
                                          std::string_view password, std::uint32_t max_iterations);

  // Reading. take_buffered gives the next complete message in the buffer (nothing when more
  // bytes are needed); fill reads more.
  WireResult<std::optional<Message>> take_buffered();
  asio::awaitable<WireResult<void>> fill();
  asio::awaitable<WireResult<Message>> next_raw();
  // Like next_raw, but handles NoticeResponse, ParameterStatus and NotificationResponse.
  asio::awaitable<WireResult<Message>> next();
  // Handles a message that may arrive at any time; true when it was one.
  bool handle_async(const Message& m);

  // Writing.
  asio::awaitable<WireResult<void>> write(std::span<const std::uint8_t> bytes);
  asio::awaitable<WireResult<void>> send_request();  // queued work + wbuf_, then drains

  WireError fail_closed(WireError e);
  WireError protocol_error(std::string what);
  WireError on_server_error(std::span<const std::uint8_t> body);
  // After an ErrorResponse: reads up to ReadyForQuery unless the error ended the session.
  asio::awaitable<WireResult<void>> finish_after_error(const WireError& e);
  WireResult<void> on_ready(const Message& m);
  asio::awaitable<WireResult<void>> drain_one();
  WireResult<void> parse_data_row(const Message& m, std::size_t columns);
  asio::awaitable<WireResult<void>> handle_copy_in();
  std::string next_statement_name();

  struct CancelWait;
  static asio::awaitable<void> run_cancel(CancelTarget target,
                                          std::chrono::steady_clock::duration delay,
                                          std::shared_ptr<CancelWait> wait);
  asio::awaitable<WireResult<QueryOutcome>> read_answer(const Statement& statement,
                                                        const RowHandler& on_row, bool* bound_out);
  // Reads and drops the rest of a cancelled answer and waits until the cancel is settled.
  asio::awaitable<WireResult<void>> settle_cancel();

  std::unique_ptr<ByteStream> stream_;
  asio::any_io_executor executor_;
  std::optional<asio::ip::tcp::endpoint> endpoint_;  // where connect() reached the server
  std::string host_;
  std::shared_ptr<const TlsConnectorFactory> tls_factory_;  // kept for a TLS cancel
  std::vector<std::uint8_t> rbuf_;
  std::size_t rstart_ = 0;
  std::size_t rend_ = 0;
  Bytes wbuf_;
  std::map<std::string, std::string, std::less<>> params_;
  BackendKeyData key_;
  TransactionStatus tx_status_ = TransactionStatus::Idle;
  bool closed_ = false;
  std::string auth_method_ = "trust";
  bool busy_ = false;
  std::size_t pending_answers_ = 0;
  std::shared_ptr<std::vector<std::string>> to_close_;
  std::vector<std::string> queued_queries_;
  std::uint64_t next_statement_id_ = 0;
  std::vector<CellRange> cells_;
  std::unordered_map<std::uint32_t, TypePtr> types_;
  std::optional<Statement> typeinfo_;
  bool preparing_typeinfo_ = false;
  std::function<void(const ServerError&)> notice_handler_;
  std::shared_ptr<CancelWait> pending_cancel_;  // sent by a request that returned early
  // How long a cancel is held back before it is sent; zero but in tests of late cancels.
  std::chrono::steady_clock::duration cancel_delay_{};
};

}  // namespace tw::postgres::wire
