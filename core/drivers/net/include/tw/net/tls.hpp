#pragma once

// TLS client configuration shared by the PostgreSQL and Redis drivers.
//
// A configuration is built afresh for every connection attempt from an optional CA file and a
// host-name check flag, and is immutable afterwards (hold it through TlsClientConfigPtr).
//
//   mode          configuration   host-name check   verifier
//   disable       none            -                 -
//   prefer        yes             yes               standard
//   require       yes             yes               standard
//   verify_ca     yes             no                VerifyCaVerifier
//   verify_full   yes             yes               standard
//
// Every failure of build_tls_client_config has code TlsVerificationFailed and one of the
// messages "read TLS CA file: {}", "parse TLS CA PEM: {}", "add TLS CA cert: {}",
// "TLS CA PEM file contains no certificates", "tls config: {}", "tls verify-ca verifier: {}".

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tw/core/enums.hpp"
#include "tw/core/error.hpp"
#include "tw/net/openssl.hpp"

namespace tw::net {

// The name a client expects its server to prove: a DNS name or an IP address, parsed from the
// host text of a connection.
struct ServerName {
  enum class Kind : std::uint8_t { Dns, Ip };
  Kind kind = Kind::Dns;
  std::string text;  // the DNS name as given, or the address in its canonical form

  friend bool operator==(const ServerName&, const ServerName&) = default;
};

// True when `text` is an IPv4 address as read on every platform here: four decimal parts of 0 to
// 255 joined by dots, without leading zeros or anything else (what inet_pton takes on Linux;
// Windows' own readers take short and hexadecimal forms such as "127.1" too).
bool is_ipv4_text(std::string_view text) noexcept;

// The same for IPv6 text: groups of one to four hexadecimal digits joined by colons, at most one
// "::" standing for at least one zero group, an IPv4 address in the form above as the last 32
// bits, no zone and no brackets (again what inet_pton takes on Linux; Windows' reader takes
// "[::1]" and more).
bool is_ipv6_text(std::string_view text) noexcept;

// Nothing but the reason ("invalid DNS name") when `host` is neither an IP address nor a valid
// DNS name (labels of letters, digits, '-' and '_', at most 63 bytes each and 253 in all, not
// starting or ending with '-', the last label not all digits, one optional trailing dot).
std::expected<ServerName, std::string> parse_server_name(std::string_view host);

// The standard verifier: chain to a trust anchor, signatures, validity periods, usage for server
// authentication, and last the server name.
class StandardVerifier {
 public:
  explicit StandardVerifier(X509_STORE* roots);  // takes a reference of its own
  ~StandardVerifier();
  StandardVerifier(const StandardVerifier&) = delete;
  StandardVerifier& operator=(const StandardVerifier&) = delete;

  std::size_t root_count() const;
  X509_STORE* roots() const { return roots_; }

 private:
  X509_STORE* roots_;
};

// Checks the chain like the standard verifier and accepts a certificate that does not cover the
// server name: of the failures only the name mismatch is forgiven, every other one (unknown
// issuer, expired, bad signature, ...) still ends the handshake. The name is still sent as SNI.
class VerifyCaVerifier {
 public:
  explicit VerifyCaVerifier(std::shared_ptr<const StandardVerifier> inner)
      : inner_(std::move(inner)) {}

  const std::shared_ptr<const StandardVerifier>& inner() const { return inner_; }
  std::string debug_text() const;

  // True for the failures that mean "the certificate is not valid for this name".
  static bool is_name_mismatch(int x509_error) noexcept;
  // The OpenSSL verification callback that implements the forgiveness.
  static int verify_callback(int preverify_ok, X509_STORE_CTX* ctx) noexcept;

 private:
  std::shared_ptr<const StandardVerifier> inner_;
};

class TlsClientConfig {
 public:
  TlsClientConfig(SslCtxPtr ctx, bool check_host_name,
                  std::shared_ptr<const VerifyCaVerifier> verify_ca);

  SSL_CTX* native_handle() const { return ctx_.get(); }
  bool checks_host_name() const { return check_host_name_; }
  std::size_t trust_anchor_count() const;
  // Set when the host-name check is off.
  const VerifyCaVerifier* verify_ca_verifier() const { return verify_ca_.get(); }

  // A client session for one connection to `name`: SNI for a DNS name, and the name that the
  // certificate must cover. The reason on failure.
  std::expected<SslPtr, std::string> new_session(const ServerName& name) const;

 private:
  SslCtxPtr ctx_;
  bool check_host_name_;
  std::shared_ptr<const VerifyCaVerifier> verify_ca_;
};

using TlsClientConfigPtr = std::shared_ptr<const TlsClientConfig>;

// See the table at the top. With `ca_file` the file's certificates are the only trust anchors;
// without it the platform's trusted roots are (trust_store.hpp), possibly none.
[[nodiscard]] Result<TlsClientConfigPtr> build_tls_client_config(
    std::optional<std::string_view> ca_file, bool check_host_name);

// Whether a mode uses TLS at all, and whether it checks the host name.
constexpr bool tls_mode_uses_tls(TlsMode mode) {
  return mode != TlsMode::Disable;
}
constexpr bool tls_mode_checks_host_name(TlsMode mode) {
  return mode != TlsMode::VerifyCa;
}

}  // namespace tw::net
