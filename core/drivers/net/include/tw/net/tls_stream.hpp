#pragma once

// The TLS client handshake over a connected TCP socket.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "tw/net/tls.hpp"

namespace tw::net {

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

// Runs the client handshake for `name` with `config`. On failure the reason: for a refused
// certificate "certificate verify failed: <the check's verdict>", otherwise the TLS library's or
// the socket's reason ("wrong version number (SSL routines)", "stream truncated", ...).
asio::awaitable<std::expected<std::unique_ptr<TlsStream>, std::string>> tls_client_handshake(
    asio::ip::tcp::socket socket, TlsClientConfigPtr config, ServerName name);

// The same, with the stream's error code kept beside the reason, for callers that must tell
// kinds of failure apart (a peer that does not speak TLS at all, for one). The code is empty
// when the session could not be set up.
struct TlsHandshakeError {
  std::error_code code;
  std::string reason;
};
asio::awaitable<std::expected<std::unique_ptr<TlsStream>, TlsHandshakeError>>
tls_client_handshake_with_code(asio::ip::tcp::socket socket, TlsClientConfigPtr config,
                               ServerName name);

// The DER of the first certificate the peer presented (its own), or nothing.
std::vector<std::uint8_t> peer_certificate_der(const TlsStream& stream);

// A readable reason for an error of a TLS stream.
std::string tls_error_text(const std::error_code& ec);

}  // namespace tw::net
