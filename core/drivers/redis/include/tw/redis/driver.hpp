#pragma once

// The Redis driver: one TCP connection, plain or inside TLS, authenticated with AUTH, carrying
// one command at a time under a time-out.
//
// Every operation is an asio coroutine; a plain call drives it with tw::net::block_on. A driver
// is used by one caller at a time.

#include <array>
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tw/core/enums.hpp"
#include "tw/core/error.hpp"
#include "tw/core/result_set.hpp"
#include "tw/core/secret.hpp"
#include "tw/net/tls.hpp"
#include "tw/redis/resp.hpp"

namespace tw::redis {

// The Redis driver's TLS configuration: the shared builder, same modes and messages.
[[nodiscard]] Result<net::TlsClientConfigPtr> build_redis_tls_config(
    std::optional<std::string_view> ca_path, bool check_host_name);

// Whether a failed TLS handshake shows a peer that does not speak TLS: it reset or closed the
// connection mid-handshake, or answered with bytes that are not a TLS record.
bool is_non_tls_peer_error(const std::error_code& ec);

// The transport of one connection, plain or TLS (private to the driver).
class RedisStream;

// What a connect needs. The password buffer is wiped as soon as AUTH has been answered; a blank
// user name is not sent.
struct RedisConnectOptions {
  std::string host = {};
  std::uint16_t port = 6379;
  std::optional<std::string> username = std::nullopt;
  std::optional<SecretBuffer> password = std::nullopt;
  TlsMode tls_mode = TlsMode::Disable;
  std::optional<std::string> ca_path = std::nullopt;  // PEM file of trusted roots
};

struct RedisTimeouts;

class RedisDriver {
 public:
  RedisDriver(RedisDriver&&) noexcept;
  RedisDriver& operator=(RedisDriver&&) noexcept;
  ~RedisDriver();

  // Connects (10 s), applies the TLS mode (handshake 10 s; 5 s and a guarded plain-text fallback
  // for `prefer`) and, when a password is given, sends AUTH (with the trimmed user name when it
  // is not blank). The password buffer is wiped as soon as AUTH has been answered.
  static asio::awaitable<Result<RedisDriver>> connect_tcp_with_options(RedisConnectOptions options);

  // Sends one command and reads exactly one reply within 30 seconds. An error reply is a value.
  // After a time-out or a transport or protocol failure the driver refuses every later command.
  asio::awaitable<Result<RespValue>> command_bytes(std::vector<std::string> arguments);
  asio::awaitable<Result<RespValue>> command(std::vector<std::string> arguments) {
    return command_bytes(std::move(arguments));
  }

  // Walks the key space with SCAN (at most 64 calls, COUNT at most 200) and gives key, type and
  // ttl for at most `limit` keys (1 when 0).
  asio::awaitable<Result<ColumnarResultSet>> scan_keys(std::string pattern, std::uint64_t limit);

  bool desynchronized() const noexcept { return desynchronized_; }
  // The executor the connection's socket belongs to; run operations there.
  asio::any_io_executor executor() const noexcept;

 private:
  friend struct RedisDriverTestAccess;
  friend asio::awaitable<Result<RedisDriver>> connect_redis(RedisConnectOptions, RedisTimeouts);
  RedisDriver(RedisStream stream, std::chrono::steady_clock::duration command_timeout);

  // Writes the encoded command and reads its reply, under the command time-out.
  asio::awaitable<Result<RespValue>> round_trip(std::string_view encoded);
  asio::awaitable<Result<RespValue>> write_and_read(std::string_view encoded);

  static constexpr std::size_t kReadBufferSize = 8192;

  std::unique_ptr<RedisStream> stream_;
  std::unique_ptr<std::array<std::uint8_t, kReadBufferSize>> buffer_;
  std::size_t buffer_begin_ = 0;
  std::size_t buffer_end_ = 0;
  bool desynchronized_ = false;
  std::chrono::steady_clock::duration command_timeout_;
};

}  // namespace tw::redis
