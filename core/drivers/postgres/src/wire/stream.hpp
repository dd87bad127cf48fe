#pragma once

// The byte stream the wire client speaks over: plain TCP, TLS (supplied by the driver), or memory
// (tests and fuzzing).

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace tw::postgres::wire {

// The completion token of the wire client's awaited operations: an error comes back as a value.
inline constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// What ended a read or a write.
struct StreamError {
  bool closed = false;  // the peer ended the stream
  std::string text;     // the reason otherwise
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Reads at least one byte into `buf` (which is not empty).
  virtual asio::awaitable<std::expected<std::size_t, StreamError>> read_some(
      std::span<std::uint8_t> buf) = 0;
  // Writes all of `data` and flushes it.
  virtual asio::awaitable<std::expected<void, StreamError>> write_all(
      std::span<const std::uint8_t> data) = 0;
  // Ends the stream: TLS sends its close notification once; then the socket is shut down.
  // Best effort; never fails.
  virtual asio::awaitable<void> shutdown() = 0;

  // The tls-server-end-point channel-binding data, when the stream is TLS and the server
  // presented a certificate.
  virtual std::optional<std::vector<std::uint8_t>> channel_binding() const { return std::nullopt; }
  virtual bool is_tls() const { return false; }
};

// Plain TCP.
class PlainStream final : public ByteStream {
 public:
  explicit PlainStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  asio::awaitable<std::expected<std::size_t, StreamError>> read_some(
      std::span<std::uint8_t> buf) override;
  asio::awaitable<std::expected<void, StreamError>> write_all(
      std::span<const std::uint8_t> data) override;
  asio::awaitable<void> shutdown() override;

  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
};

// Serves fixed bytes as what the server sends, `chunk` bytes per read at most, then reports the
// stream closed; keeps what the client writes. For tests and fuzzing.
class MemoryStream final : public ByteStream {
 public:
  explicit MemoryStream(std::vector<std::uint8_t> input, std::size_t chunk = 1 << 16)
      : input_(std::move(input)), chunk_(chunk == 0 ? 1 : chunk) {}

  asio::awaitable<std::expected<std::size_t, StreamError>> read_some(
      std::span<std::uint8_t> buf) override;
  asio::awaitable<std::expected<void, StreamError>> write_all(
      std::span<const std::uint8_t> data) override;
  asio::awaitable<void> shutdown() override;

  void set_channel_binding(std::vector<std::uint8_t> data) { binding_ = std::move(data); }
  std::optional<std::vector<std::uint8_t>> channel_binding() const override { return binding_; }
  bool is_tls() const override { return binding_.has_value(); }

  const std::vector<std::uint8_t>& written() const { return written_; }
  // Adds bytes to what the server will send.
  void feed(std::span<const std::uint8_t> bytes) {
    input_.insert(input_.end(), bytes.begin(), bytes.end());
  }

 private:
  std::vector<std::uint8_t> input_;
  std::size_t pos_ = 0;
  std::size_t chunk_;
  std::vector<std::uint8_t> written_;
  std::optional<std::vector<std::uint8_t>> binding_;
};

}  // namespace tw::postgres::wire
