/*
 * Opens Redis connections over plain TCP or TLS, runs one command at a time on them, and lists
 * keys with their type and time to live. connect_redis connects the socket, performs the handshake
 * if TLS is wanted, wraps the result in a RedisDriver and authenticates through the same
 * round_trip that later commands use. round_trip races write_and_read against the command timeout.
 * write_and_read feeds socket bytes to a RespDecoder until one reply is complete. The flag
 * desynchronized_ ties the calls together: once an exchange breaks off midway, the driver refuses
 * further commands and a new connection is needed.
 */
#include "tw/redis/driver.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <charconv>
#include <unordered_set>

#include "redis_connect.hpp"
#include "redis_stream.hpp"
#include "tw/core/unicode.hpp"
#include "tw/net/connect.hpp"

namespace tw::redis {
namespace {

using asio::use_awaitable;
using asio::experimental::as_tuple;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kMsgDesynchronized =
    "redis connection desynchronized after timeout or protocol error; reconnect required";

// Runs `op` and keeps its result, so that it can be raced against a timer.
template <class T>
asio::awaitable<void> store_into(asio::awaitable<T> op, std::optional<T>& out) {
  // Awaits the operation and builds its result in place in `out`. If the timer wins, `out` is
  // still empty, so callers must check the in-time flag before they dereference it.
  out.emplace(co_await std::move(op));
}

// Tells a timeout, where `out` was never filled, from a failed connect, where `out` holds an
// error. Both become TransportFailed with different texts. `host` is taken by value so that it
// lives in the coroutine frame while the connect is suspended.
asio::awaitable<Result<asio::ip::tcp::socket>> connect_within(std::string host, std::uint16_t port,
                                                              Clock::duration limit) {
  std::optional<Result<asio::ip::tcp::socket>> out;
  // The per-address limit starts after name resolution, so the overall limit always ends first.
  const bool in_time =
      co_await net::complete_within(store_into(net::connect_tcp(host, port, limit), out), limit);
  if (!in_time) co_return fail(ErrorCode::TransportFailed, "redis connect timed out");
  if (!*out)
    co_return fail(ErrorCode::TransportFailed, "redis connect failed: " + out->error().message);
  co_return std::move(**out);
}

using HandshakeResult = std::expected<std::unique_ptr<net::TlsStream>, net::TlsHandshakeError>;

// Empty optional: the time ran out.
asio::awaitable<std::optional<HandshakeResult>> handshake_within(asio::ip::tcp::socket socket,
                                                                 net::TlsClientConfigPtr config,
                                                                 net::ServerName name,
                                                                 Clock::duration limit) {
  // Two layers of outcome: the optional says whether the handshake ended in time, the expected
  // inside it whether it succeeded. The socket is moved into the handshake, so the caller cannot
  // use it again after a failure.
  std::optional<HandshakeResult> out;
  const bool in_time = co_await net::complete_within(
      store_into(net::tls_client_handshake_with_code(std::move(socket), std::move(config),
                                                     std::move(name)),
                 out),
      limit);
  if (!in_time) co_return std::nullopt;
  co_return std::move(out);
}

// The RESP encoding of a command that carries a secret, built in a buffer of the exact size that
// is wiped when released.
SecretBuffer encode_secret_command(std::initializer_list<std::string_view> arguments) {
  auto digits = [](std::size_t n) {
    std::size_t d = 1;
    while (n >= 10) {
      n /= 10;
      ++d;
    }
    return d;
  };
  // The size counts prefix, digits and CRLF for each header, plus the bytes and CRLF of each
  // argument. For {"AUTH", "pw"}: "*2\r\n" is 3 + 1 = 4, "$4\r\nAUTH\r\n" is 10 and "$2\r\npw\r\n"
  // is 8, so 22 bytes in all. It must stay in step with the appends below.
  std::size_t size = 3 + digits(arguments.size());
  for (auto a : arguments) size += 1 + digits(a.size()) + 2 + a.size() + 2;
  SecretBuffer out(size);
  auto put_count = [&out](char prefix, std::size_t n) {
    // One prefix character and the at most 20 digits of a 64-bit count fit in 24 bytes, so
    // to_chars cannot run out of room.
    char buf[24];
    buf[0] = prefix;
    auto [end, ec] = std::to_chars(buf + 1, buf + sizeof buf, n);
    (void)ec;
    out.append(std::string_view(buf, static_cast<std::size_t>(end - buf)));
    out.append("\r\n");
  };
  put_count('*', arguments.size());
  for (auto a : arguments) {
    put_count('$', a.size());
    out.append(a);
    out.append("\r\n");
  }
  return out;
}

// The column order here must match the order of the cells that scan_keys pushes: key, type, ttl.
ColumnarResultSet new_scan_result() {
  return ColumnarResultSet({
      ColumnMeta{"key", "string", ColumnType::Text, true, std::nullopt},
      ColumnMeta{"type", "string", ColumnType::Text, false, std::nullopt},
      ColumnMeta{"ttl", "int64", ColumnType::Int64, false, std::nullopt},
  });
}

}  // namespace

Result<net::TlsClientConfigPtr> build_redis_tls_config(std::optional<std::string_view> ca_path,
                                                       bool check_host_name) {
  return net::build_tls_client_config(ca_path, check_host_name);
}

// Decides whether a failed handshake looks like a peer that does not speak TLS. connect_redis uses
// the answer in Prefer mode to choose between a plain-text retry and an error, so adding a code
// here widens the set of failures that lead to plain text. Certificate errors are not in the list
// and yield false.
bool is_non_tls_peer_error(const std::error_code& ec) {
  if (!ec) return false;
  if (ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
      ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
    return true;
  }
  if (ec.category() == asio::error::get_ssl_category()) {
    const auto code = static_cast<unsigned long>(ec.value());
    // OpenSSL reason numbers are unique only within one library, so the library part is checked
    // before the reason is compared with the SSL_R_ constants.
    if (ERR_GET_LIB(code) != ERR_LIB_SSL) return false;
    switch (ERR_GET_REASON(code)) {
      case SSL_R_UNEXPECTED_EOF_WHILE_READING:  // closed mid-handshake
      case SSL_R_WRONG_VERSION_NUMBER:          // a record header that is not TLS
      case SSL_R_BAD_RECORD_TYPE:               // a record content type that is not TLS
        return true;
      default:
        return false;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// RedisStream

asio::awaitable<std::pair<std::error_code, std::size_t>> RedisStream::read_some(
    std::span<std::uint8_t> out) {
  auto buffer = asio::buffer(out.data(), out.size());
  if (auto* plain = std::get_if<Plain>(&stream_)) {
    // as_tuple returns the error code as a value instead of throwing, so that callers can tell the
    // end of the stream from other failures with a plain comparison.
    auto [ec, n] = co_await plain->async_read_some(buffer, as_tuple(use_awaitable));
    co_return std::pair{ec, n};
  }
  auto [ec, n] = co_await std::get<Tls>(stream_)->async_read_some(buffer, as_tuple(use_awaitable));
  co_return std::pair{ec, n};
}

asio::awaitable<std::error_code> RedisStream::write_all(std::string_view bytes) {
  auto buffer = asio::buffer(bytes.data(), bytes.size());
  if (auto* plain = std::get_if<Plain>(&stream_)) {
    // async_write repeats partial writes until the whole buffer is sent or an error occurs, so the
    // byte count adds nothing and is dropped.
    auto [ec, n] = co_await asio::async_write(*plain, buffer, as_tuple(use_awaitable));
    co_return ec;
  }
  auto [ec, n] =
      co_await asio::async_write(*std::get<Tls>(stream_), buffer, as_tuple(use_awaitable));
  co_return ec;
}

std::string RedisStream::error_text(const std::error_code& ec) const {
  return net::tls_error_text(ec);
}

asio::any_io_executor RedisStream::executor() noexcept {
  if (auto* plain = std::get_if<Plain>(&stream_)) return plain->get_executor();
  return std::get<Tls>(stream_)->lowest_layer().get_executor();
}

// Shuts down and closes the TCP socket directly, without a TLS closing exchange, so it never waits
// for the peer. Errors are ignored because the connection may already be gone. The Tls pointer may
// be null, hence the test in the second branch.
void RedisStream::close() noexcept {
  std::error_code ignored;
  if (auto* plain = std::get_if<Plain>(&stream_)) {
    plain->shutdown(asio::socket_base::shutdown_both, ignored);
    plain->close(ignored);
  } else if (auto& tls = std::get<Tls>(stream_)) {
    tls->lowest_layer().shutdown(asio::socket_base::shutdown_both, ignored);
    tls->lowest_layer().close(ignored);
  }
}

// ---------------------------------------------------------------------------------------------
// RedisDriver

asio::any_io_executor RedisDriver::executor() const noexcept {
  return stream_->executor();
}

// The stream and the read buffer live on the heap, so moving a driver hands over pointers and does
// not copy the buffer or relocate the socket object.
RedisDriver::RedisDriver(RedisStream stream, Clock::duration command_timeout)
    : stream_(std::make_unique<RedisStream>(std::move(stream))),
      buffer_(std::make_unique<std::array<std::uint8_t, kReadBufferSize>>()),
      command_timeout_(command_timeout) {}

RedisDriver::RedisDriver(RedisDriver&&) noexcept = default;
RedisDriver& RedisDriver::operator=(RedisDriver&&) noexcept = default;

// A moved-from driver has a null stream_ and nothing to close. Otherwise this also ends the
// connection when connect_redis returns early after the driver was built, for example on a refused
// AUTH.
RedisDriver::~RedisDriver() {
  if (stream_) stream_->close();
}

asio::awaitable<Result<RedisDriver>> RedisDriver::connect_tcp_with_options(
    RedisConnectOptions options) {
  return connect_redis(std::move(options), RedisTimeouts{});
}

asio::awaitable<Result<RedisDriver>> connect_redis(RedisConnectOptions options,
                                                   RedisTimeouts timeouts) {
  // These references point into `options`, which is a by-value parameter and therefore lives in
  // the coroutine frame across every co_await below.
  const std::string& host = options.host;
  const std::uint16_t port = options.port;
  const std::optional<std::string>& username = options.username;
  std::optional<SecretBuffer>& password = options.password;
  const TlsMode tls_mode = options.tls_mode;
  const std::optional<std::string>& ca_path = options.ca_path;
  auto socket = co_await connect_within(host, port, timeouts.connect);
  if (!socket) co_return std::unexpected(std::move(socket.error()));

  std::optional<RedisStream> stream;
  if (tls_mode == TlsMode::Disable) {
    stream.emplace(std::move(*socket));
  } else {
    // VerifyCa is the one TLS mode that leaves the host name unchecked; the others, Prefer
    // included, ask for the check.
    const bool check_host_name = tls_mode != TlsMode::VerifyCa;
    auto config = build_redis_tls_config(
        ca_path ? std::optional<std::string_view>(*ca_path) : std::nullopt, check_host_name);
    if (!config) co_return std::unexpected(std::move(config.error()));
    auto name = net::parse_server_name(host);
    if (!name) {
      co_return fail(ErrorCode::TlsVerificationFailed, "invalid Redis TLS host: " + name.error());
    }
    const bool prefer = tls_mode == TlsMode::Prefer;
    auto done = co_await handshake_within(std::move(*socket), std::move(*config), std::move(*name),
                                          prefer ? timeouts.prefer_handshake : timeouts.handshake);
    // A timeout is an error even in Prefer mode: silence does not show that the peer lacks TLS, so
    // no plain-text attempt follows and the message names the setting to change.
    if (!done) {
      co_return fail(ErrorCode::TlsVerificationFailed,
                     prefer ? "redis TLS handshake timed out (set tls_mode=disable for plaintext "
                              "Redis)"
                            : "redis TLS handshake timed out");
    }
    if (*done) {
      stream.emplace(std::move(**done));
    } else if (!prefer) {
      co_return fail(ErrorCode::TlsVerificationFailed,
                     "redis TLS handshake failed: " + done->error().reason);
    } else if (!ca_path && is_non_tls_peer_error(done->error().code)) {
      // The peer does not speak TLS and no CA file asked for it: start over in plain text.
      done.reset();
      // The first socket was moved into the handshake and has already carried TLS bytes, so plain
      // text needs a fresh connection. This second connect gets the full connect limit again.
      auto plain = co_await connect_within(host, port, timeouts.connect);
      if (!plain) co_return std::unexpected(std::move(plain.error()));
      stream.emplace(std::move(*plain));
    } else {
      co_return fail(
          ErrorCode::TlsVerificationFailed,
          "redis TLS handshake failed (refusing plaintext downgrade): " + done->error().reason);
    }
  }

  // The driver is built before authentication so that AUTH runs through round_trip, under the
  // command timeout and the same reply decoding as other commands.
  RedisDriver driver(std::move(*stream), timeouts.command);
  if (password) {
    // A missing username, or one that trims to nothing, selects the one-argument form AUTH
    // password; otherwise AUTH user password is sent.
    const std::string_view user = username ? unicode::trim(*username) : std::string_view{};
    SecretBuffer encoded = user.empty() ? encode_secret_command({"AUTH", password->view()})
                                        : encode_secret_command({"AUTH", user, password->view()});
    auto reply = co_await driver.round_trip(encoded.view());
    // Both buffers are wiped before the reply is examined, so that the error returns below are
    // covered as well as the success path.
    encoded.wipe();
    password->wipe();
    // A failed exchange keeps its own error code; an error reply from the server, which is a
    // successfully decoded value, becomes AuthenticationFailed.
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (const auto* error = reply->get_if<RespValue::Error>()) {
      co_return fail(ErrorCode::AuthenticationFailed, error->text);
    }
  }
  co_return std::move(driver);
}

asio::awaitable<Result<RespValue>> RedisDriver::command_bytes(std::vector<std::string> arguments) {
  if (desynchronized_) co_return fail(ErrorCode::TransportFailed, std::string(kMsgDesynchronized));
  // `encoded` stays in this coroutine's frame until round_trip finishes, which keeps the
  // string_view passed to it valid. The check above avoids encoding for a dead connection;
  // round_trip repeats it because connect_redis calls it directly.
  const std::string encoded = encode_resp_command_bytes(arguments);
  co_return co_await round_trip(encoded);
}

asio::awaitable<Result<RespValue>> RedisDriver::round_trip(std::string_view encoded) {
  if (desynchronized_) co_return fail(ErrorCode::TransportFailed, std::string(kMsgDesynchronized));
  // Set until the whole reply has been read: anything else leaves the connection out of step.
  desynchronized_ = true;
  std::optional<Result<RespValue>> out;
  const bool in_time =
      co_await net::complete_within(store_into(write_and_read(encoded), out), command_timeout_);
  if (!in_time) co_return fail(ErrorCode::TransportFailed, "redis command timed out");
  // An error reply such as "-ERR ..." is a complete value, so it clears the flag too. Timeouts,
  // transport failures and malformed replies leave it set for good.
  if (*out) desynchronized_ = false;
  co_return std::move(*out);
}

asio::awaitable<Result<RespValue>> RedisDriver::write_and_read(std::string_view encoded) {
  if (auto ec = co_await stream_->write_all(encoded)) {
    co_return fail(ErrorCode::TransportFailed, stream_->error_text(ec));
  }
  // Each reply gets a fresh budget, so a large reply does not reduce what the next one may use.
  RespBudget budget;
  auto decoder = RespDecoder::value(budget, 0);
  for (;;) {
    std::size_t consumed = 0;
    // Bytes left over from an earlier read are offered first, and the socket is read only when the
    // decoder wants more. The range from buffer_begin_ to buffer_end_ holds what has not been
    // consumed; anything after a finished reply stays there for the next call.
    auto status = decoder.feed(
        std::span<const std::uint8_t>(buffer_->data() + buffer_begin_, buffer_end_ - buffer_begin_),
        consumed);
    buffer_begin_ += consumed;
    if (status != RespDecoder::Status::NeedMore) break;
    // Overwriting the whole buffer loses nothing, because feed returns NeedMore only after it has
    // consumed all the bytes it was given.
    auto [ec, n] = co_await stream_->read_some(std::span<std::uint8_t>(*buffer_));
    if (ec == asio::error::eof) {
      // The decoder chooses the error text, since it knows whether the stream ended inside a
      // payload, at its terminator or elsewhere.
      decoder.end_of_stream();
      break;
    }
    if (ec) {
      decoder.fail_with(TwError(ErrorCode::TransportFailed, stream_->error_text(ec)));
      break;
    }
    buffer_begin_ = 0;
    buffer_end_ = n;
  }
  if (decoder.status() != RespDecoder::Status::Done)
    co_return std::unexpected(decoder.take_error());
  co_return decoder.take_value();
}

asio::awaitable<Result<ColumnarResultSet>> RedisDriver::scan_keys(std::string pattern,
                                                                  std::uint64_t limit) {
  constexpr int kMaxScanCalls = 64;
  // A limit of 0 is treated as 1. The COUNT argument is capped at 200: a limit of 50 sends "50", a
  // limit of 1000 sends "200". COUNT is a hint to Redis, so a batch may hold more or fewer keys
  // and the row limit must still be enforced below.
  const std::uint64_t max_rows = limit == 0 ? 1 : limit;
  const std::string count = std::to_string(std::min<std::uint64_t>(max_rows, 200));
  ColumnarResultSet result = new_scan_result();
  std::string cursor = "0";
  // SCAN may return the same key more than once during an iteration; this set keeps each key to
  // one row.
  std::unordered_set<std::string> seen;

  for (int call = 1; call <= kMaxScanCalls; ++call) {
    // Arguments are built before co_await: GCC 12 cannot keep string literals of a braced list
    // alive across a suspension.
    std::vector<std::string> scan{"SCAN", cursor, "MATCH", pattern, "COUNT", count};
    auto reply = co_await command(std::move(scan));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (const auto* error = reply->get_if<RespValue::Error>()) {
      ErrorCode code = ErrorCode::InvalidArgument;
      if (error->text.starts_with("NOAUTH")) {
        code = ErrorCode::AuthenticationFailed;
      } else if (error->text.starts_with("NOPERM")) {
        code = ErrorCode::PermissionDenied;
      }
      co_return fail(code, "redis SCAN failed: " + error->text);
    }
    const auto* items = reply->get_if<RespValue::Array>();
    if (items == nullptr) {
      co_return fail(ErrorCode::TransportFailed, "unexpected non-array reply to Redis SCAN");
    }

    // A missing or non-bulk cursor leaves "0", which ends the scan after this batch instead of
    // looping on an unknown position.
    std::string next = "0";
    if (!items->items.empty()) {
      const auto* c = items->items[0].get_if<RespValue::Bulk>();
      if (c != nullptr && c->bytes) next = unicode::lossy_utf8(*c->bytes);
    }
    const RespValue::Array* keys =
        items->items.size() > 1 ? items->items[1].get_if<RespValue::Array>() : nullptr;
    if (keys != nullptr) {
      for (const auto& element : keys->items) {
        // Tested before each element, so `truncated` is set only if another element follows a full
        // result. With max_rows 2, a batch [a, b] and cursor "0" ends untruncated, while [a, b, c]
        // stops at c.
        if (result.row_count >= max_rows) {
          result.truncated = true;
          co_return std::move(result);
        }
        const auto* key = element.get_if<RespValue::Bulk>();
        if (key == nullptr || !key->bytes) continue;
        if (!seen.insert(*key->bytes).second) continue;

        // Each new key costs two more round trips, TYPE and TTL, each with its own command
        // timeout. The raw key bytes are sent, so binary keys work unchanged.
        std::vector<std::string> type_command{"TYPE", *key->bytes};
        auto type_reply = co_await command_bytes(std::move(type_command));
        if (!type_reply) co_return std::unexpected(std::move(type_reply.error()));
        // A server error for a single key is shown in its type cell and the scan goes on; a
        // transport failure ends the scan, because the connection can no longer be used.
        std::string type = "unknown";
        if (const auto* s = type_reply->get_if<RespValue::SimpleString>()) {
          type = s->text;
        } else if (const auto* e = type_reply->get_if<RespValue::Error>()) {
          type = "ERR: " + e->text;
        }

        std::vector<std::string> ttl_command{"TTL", *key->bytes};
        auto ttl_reply = co_await command_bytes(std::move(ttl_command));
        if (!ttl_reply) co_return std::unexpected(std::move(ttl_reply.error()));
        const auto* ttl = ttl_reply->get_if<RespValue::Integer>();

        const std::string& bytes = *key->bytes;
        // Bytes that are not valid UTF-8 become a binary cell, so the key is kept exactly instead
        // of being altered by replacement characters.
        CellValue key_cell = unicode::find_utf8_fault(bytes)
                                 ? CellValue::binary(Bytes(bytes.begin(), bytes.end()))
                                 : CellValue::text(bytes);
        result.push_row({std::move(key_cell), CellValue::text(std::move(type)),
                         CellValue::int64(ttl != nullptr ? ttl->value : -1)});
      }
    }

    if (next == "0") co_return std::move(result);
    // The cursor is not "0" here, so the server's iteration is unfinished. Stopping because of the
    // row limit or after the 64th call therefore marks the result as truncated. An empty batch
    // alone does not stop the loop, since SCAN may return no keys and still have more to visit.
    if (result.row_count >= max_rows || call == kMaxScanCalls) {
      result.truncated = true;
      co_return std::move(result);
    }
    cursor = std::move(next);
  }
  co_return std::move(result);  // not reached: the last call returns above
}

}  // namespace tw::redis
