/*
 * Puts TLS under the PostgreSQL wire client. The factory parses the host into a server name and
 * makes a connector, the connector runs the handshake over a connected socket, and the resulting
 * stream carries the reads and writes. One TLS configuration is handed along all three. Failures
 * travel as returned values: text up to the handshake, StreamError afterwards.
 */
#include "tls_connector.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>

#include "tw/net/connect.hpp"
#include "tw/postgres/channel_binding.hpp"

namespace tw::postgres {
namespace {

// Makes an await return its error code in a tuple instead of throwing, so that each caller can
// convert it.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

wire::StreamError to_stream_error(const std::error_code& ec) {
  // A peer that closes without a close notification has still closed the stream.
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
    return wire::StreamError{true, net::tls_error_text(ec)};
  }
  return wire::StreamError{false, net::tls_error_text(ec)};
}

}  // namespace

TlsPgStream::TlsPgStream(std::unique_ptr<net::TlsStream> stream, net::TlsClientConfigPtr config)
    : stream_(std::move(stream)), config_(std::move(config)) {
  // The peer's certificate is known only after the handshake, so the stream passed in must have
  // completed it. Without a certificate no binding is computed.
  auto der = net::peer_certificate_der(*stream_);
  if (!der.empty()) binding_ = compute_tls_server_end_point(der);
}

asio::awaitable<std::expected<std::size_t, wire::StreamError>> TlsPgStream::read_some(
    std::span<std::uint8_t> buf) {
  // May return fewer bytes than buf holds; buf must stay valid until the await ends.
  auto [ec, n] = co_await stream_->async_read_some(asio::buffer(buf.data(), buf.size()), kTuple);
  if (ec) co_return std::unexpected(to_stream_error(ec));
  co_return n;
}

asio::awaitable<std::expected<void, wire::StreamError>> TlsPgStream::write_all(
    std::span<const std::uint8_t> data) {
  auto [ec, n] =
      co_await asio::async_write(*stream_, asio::buffer(data.data(), data.size()), kTuple);
  if (ec) co_return std::unexpected(to_stream_error(ec));
  if (n != data.size()) co_return std::unexpected(wire::StreamError{false, "write zero"});
  co_return std::expected<void, wire::StreamError>{};
}

asio::awaitable<void> TlsPgStream::shutdown() {
  if (shut_down_) co_return;
  // Set before the first await, so a second call made during the wait returns at once.
  shut_down_ = true;
  // The close notification goes out at once; waiting for the peer's answer is bounded, as a
  // server that has what it needs may just close.
  auto notify = [this]() -> asio::awaitable<void> {
    auto [ec] = co_await stream_->async_shutdown(kTuple);
    (void)ec;
  };
  // The lambda's captures live in notify, not in the coroutine frame, so notify has to be a named
  // object that outlasts this await.
  co_await net::complete_within(notify(), std::chrono::seconds(1));
  std::error_code ignored;
  // The socket is closed whether or not the peer answered, and errors are dropped because nothing
  // more can be done with the stream.
  stream_->lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream_->lowest_layer().close(ignored);
}

asio::awaitable<std::expected<std::unique_ptr<wire::ByteStream>, std::string>>
PgTlsConnector::connect(asio::ip::tcp::socket socket) {
  auto tls = co_await net::tls_client_handshake(std::move(socket), config_, name_);
  if (!tls) co_return std::unexpected(tls.error());
  co_return std::make_unique<TlsPgStream>(std::move(*tls), config_);
}

std::expected<std::unique_ptr<wire::TlsConnector>, std::string>
PgTlsConnectorFactory::make_connector(std::string_view host) const {
  // A host that does not parse fails here, before a connector exists or a handshake starts.
  auto name = net::parse_server_name(host);
  if (!name) return std::unexpected("invalid TLS host: " + name.error());
  return std::make_unique<PgTlsConnector>(std::move(*name), config_);
}

}  // namespace tw::postgres
