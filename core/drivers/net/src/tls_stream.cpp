/*
 * Turns a connected TCP socket into a TLS stream by running the client handshake, and words its
 * failures. The configuration first makes a session for the server name; the stream then owns both
 * socket and session, and is handed to the caller only after a successful handshake. One variant
 * does the work and keeps the error code, the other calls it and passes on just the reason.
 */
#include "tw/net/tls_stream.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>

#include "tw/net/error_text.hpp"

namespace tw::net {

std::string tls_error_text(const std::error_code& ec) {
  // These two are worded here, before the general text, because they mean that the peer closed the
  // connection early.
  if (ec == asio::ssl::error::stream_truncated) return "stream truncated";
  if (ec == asio::error::eof) return "unexpected end of stream";
  std::string text = error_text(ec);
  return text.empty() ? "unknown error" : text;
}

asio::awaitable<std::expected<std::unique_ptr<TlsStream>, TlsHandshakeError>>
tls_client_handshake_with_code(asio::ip::tcp::socket socket, TlsClientConfigPtr config,
                               ServerName name) {
  auto session = config->new_session(name);
  if (!session) co_return std::unexpected(TlsHandshakeError{{}, session.error()});
  // The stream takes ownership of the session, so the smart pointer must give it up to avoid a
  // double free.
  auto stream = std::make_unique<TlsStream>(std::move(socket), session->release());
  auto [ec] = co_await stream->async_handshake(asio::ssl::stream_base::client,
                                               asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) {
    // The stream's error does not say why a certificate was refused, but the session keeps the
    // verdict. X509_V_OK here means that the handshake failed for another reason, such as a closed
    // socket.
    long verdict = SSL_get_verify_result(stream->native_handle());
    if (verdict != X509_V_OK) {
      co_return std::unexpected(TlsHandshakeError{
          ec, std::string("certificate verify failed: ") + X509_verify_cert_error_string(verdict)});
    }
    co_return std::unexpected(TlsHandshakeError{ec, tls_error_text(ec)});
  }
  co_return std::move(stream);
}

asio::awaitable<std::expected<std::unique_ptr<TlsStream>, std::string>> tls_client_handshake(
    asio::ip::tcp::socket socket, TlsClientConfigPtr config, ServerName name) {
  auto done = co_await tls_client_handshake_with_code(std::move(socket), std::move(config),
                                                      std::move(name));
  if (!done) co_return std::unexpected(std::move(done.error().reason));
  co_return std::move(*done);
}

std::vector<std::uint8_t> peer_certificate_der(const TlsStream& stream) {
  // The certificate is borrowed from the session and must not be freed here. The cast is needed
  // because native_handle() is not const.
  X509* cert = SSL_get0_peer_certificate(const_cast<TlsStream&>(stream).native_handle());
  if (cert == nullptr) return {};
  // With a null target i2d_X509 only returns the length, which sizes the buffer for the second
  // call.
  int len = i2d_X509(cert, nullptr);
  if (len <= 0) return {};
  std::vector<std::uint8_t> der(static_cast<std::size_t>(len));
  // i2d_X509 advances the pointer it is given, so it gets a copy.
  unsigned char* p = der.data();
  i2d_X509(cert, &p);
  return der;
}

}  // namespace tw::net
