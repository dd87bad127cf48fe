#pragma once

// The TLS layer the driver hands to the wire client.

#include <memory>

#include "tw/net/tls.hpp"
#include "tw/net/tls_stream.hpp"
#include "wire/connection.hpp"
#include "wire/stream.hpp"

namespace tw::postgres {

// The TLS session over the TCP socket, on which the protocol then runs.
class TlsPgStream final : public wire::ByteStream {
 public:
  TlsPgStream(std::unique_ptr<net::TlsStream> stream, net::TlsClientConfigPtr config);

  asio::awaitable<std::expected<std::size_t, wire::StreamError>> read_some(
      std::span<std::uint8_t> buf) override;
  asio::awaitable<std::expected<void, wire::StreamError>> write_all(
      std::span<const std::uint8_t> data) override;
  // Sends the close notification once, then shuts the socket down.
  asio::awaitable<void> shutdown() override;

  // compute_tls_server_end_point of the server's own certificate, when it presented one.
  std::optional<std::vector<std::uint8_t>> channel_binding() const override { return binding_; }
  bool is_tls() const override { return true; }

 private:
  std::unique_ptr<net::TlsStream> stream_;
  net::TlsClientConfigPtr config_;
  std::optional<std::vector<std::uint8_t>> binding_;
  bool shut_down_ = false;
};

// Runs the handshake for one server name.
class PgTlsConnector final : public wire::TlsConnector {
 public:
  PgTlsConnector(net::ServerName name, net::TlsClientConfigPtr config)
      : name_(std::move(name)), config_(std::move(config)) {}

  asio::awaitable<std::expected<std::unique_ptr<wire::ByteStream>, std::string>> connect(
      asio::ip::tcp::socket socket) override;

 private:
  net::ServerName name_;
  net::TlsClientConfigPtr config_;
};

// Holds the shared configuration and makes a connector per host. A host text that is neither a
// DNS name nor an IP address gives "invalid TLS host: {}".
class PgTlsConnectorFactory final : public wire::TlsConnectorFactory {
 public:
  explicit PgTlsConnectorFactory(net::TlsClientConfigPtr config) : config_(std::move(config)) {}

  std::expected<std::unique_ptr<wire::TlsConnector>, std::string> make_connector(
      std::string_view host) const override;

 private:
  net::TlsClientConfigPtr config_;
};

}  // namespace tw::postgres
