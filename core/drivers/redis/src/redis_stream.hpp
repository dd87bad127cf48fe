#pragma once

// RedisStream: the transport under a RedisDriver, a plain TCP socket or a TLS stream over one.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "tw/net/tls_stream.hpp"

namespace tw::redis {

// The transport of one connection.
class RedisStream {
 public:
  using Plain = asio::ip::tcp::socket;
  using Tls = std::unique_ptr<net::TlsStream>;

  explicit RedisStream(Plain socket) : stream_(std::move(socket)) {}
  explicit RedisStream(Tls stream) : stream_(std::move(stream)) {}

  // Some bytes, or an error (the end of the stream is asio::error::eof).
  asio::awaitable<std::pair<std::error_code, std::size_t>> read_some(std::span<std::uint8_t> out);
  // All of `bytes`, or an error.
  asio::awaitable<std::error_code> write_all(std::string_view bytes);
  // The text of an error of this stream.
  std::string error_text(const std::error_code& ec) const;
  // The executor the connection's socket belongs to.
  asio::any_io_executor executor() noexcept;
  // Closes the connection at once.
  void close() noexcept;

  bool is_tls() const noexcept { return std::holds_alternative<Tls>(stream_); }
  std::string_view debug_name() const noexcept {
    return is_tls() ? "RedisStream::Tls" : "RedisStream::Plain";
  }

 private:
  std::variant<Plain, Tls> stream_;
};

}  // namespace tw::redis
