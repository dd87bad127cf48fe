/*
 * Builds the TLS client configuration and the sessions made from it. The builder fills a
 * certificate store from the CA file or the platform's roots, hands it to an OpenSSL context
 * limited to TLS 1.2 and 1.3, and installs either OpenSSL's own verification or a callback that
 * forgives name mismatches. Host text is parsed into a DNS name or an address, and each new
 * session is given that name to verify. Stores are reference-counted, so a verifier and a context
 * can share one.
 */
#include "tw/net/tls.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <asio/ip/address.hpp>

#include "tw/core/unicode.hpp"
#include "tw/net/files.hpp"
#include "tw/net/pem.hpp"
#include "tw/net/trust_store.hpp"

namespace tw::net {
namespace {

// Runs a state machine in which the state describes the label being read: Numeric holds while it
// has only digits, and Hyphen means that its latest character is '-', which may not end a label.
// "db-1.example" ends in Label and passes; "10.0.0" ends in Numeric and "db-" in Hyphen, so both
// fail.
bool is_valid_dns_name(std::string_view name) {
  constexpr std::size_t kMaxLabel = 63;
  constexpr std::size_t kMaxName = 253;
  if (name.empty() || name.size() > kMaxName) return false;
  enum class State { Start, AfterDot, Numeric, Label, Hyphen };
  State state = State::Start;
  std::size_t len = 0;
  auto is_alpha = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  for (char c : name) {
    bool at_label_start = state == State::Start || state == State::AfterDot;
    if (c == '.') {
      if (at_label_start || state == State::Hyphen) return false;
      state = State::AfterDot;
      len = 0;
      continue;
    }
    // len counts the characters already taken, so the 64th of a label is refused here.
    if (!at_label_start && len >= kMaxLabel) return false;
    if (at_label_start) {
      if (is_digit(c)) {
        state = State::Numeric;
      } else if (is_alpha(c)) {
        state = State::Label;
      } else {
        return false;
      }
      len = 1;
      continue;
    }
    if (c == '-') {
      state = State::Hyphen;
    } else if (is_digit(c)) {
      // Any label that is not purely digits so far becomes Label, also after a hyphen.
      if (state != State::Numeric) state = State::Label;
    } else if (is_alpha(c)) {
      state = State::Label;
    } else {
      return false;
    }
    ++len;
  }
  // A trailing dot is allowed; a last label of digits only would be mistaken for an address.
  return state == State::Label || state == State::AfterDot;
}

}  // namespace

bool is_ipv4_text(std::string_view text) noexcept {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    const std::size_t start = i;
    unsigned value = 0;
    // Taking up to four digits lets "1234" fail the range test as a whole, and value cannot pass
    // 9999, so it does not overflow.
    while (i < text.size() && i - start < 4 && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    const std::size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    if (++parts == 4) return i == text.size();
    if (i >= text.size() || text[i] != '.') return false;
    ++i;
  }
}

bool is_ipv6_text(std::string_view text) noexcept {
  constexpr int kGroups = 8;
  if (text.empty()) return false;
  std::size_t i = 0;
  if (text[0] == ':') {  // only as the start of a leading "::"
    if (text.size() < 2 || text[1] != ':') return false;
    // Skips only the first colon; the loop meets the second with no digits before it and records
    // the gap.
    i = 1;
  }
  int groups = 0;  // 16-bit groups written
  bool gap = false;
  std::size_t digits = 0;
  std::size_t token = i;  // where the current group began
  while (i < text.size()) {
    const char c = text[i++];
    if (unicode::hex_digit_value(c) >= 0) {
      if (digits == 4) return false;
      ++digits;
      continue;
    }
    if (c == ':') {
      token = i;
      // No digits before a colon means the second colon of a "::"; another one, as in "1:::2" or
      // "1::2::3", is refused.
      if (digits == 0) {
        if (gap) return false;
        gap = true;
        continue;
      }
      // A single colon may not end the text: "1:" fails, while the last colon of "1::" is taken by
      // the branch above.
      if (i == text.size() || groups == kGroups) return false;
      ++groups;
      digits = 0;
      continue;
    }
    // The last 32 bits as IPv4 text, from the start of this group to the end.
    if (c == '.' && groups + 2 <= kGroups && is_ipv4_text(text.substr(token))) {
      groups += 2;
      digits = 0;
      break;
    }
    return false;
  }
  if (digits > 0) {
    if (groups == kGroups) return false;
    ++groups;
  }
  // The gap must stand for at least one group, so eight written groups beside a "::" fail.
  return gap ? groups < kGroups : groups == kGroups;
}

std::expected<ServerName, std::string> parse_server_name(std::string_view host) {
  // Address text is judged here rather than by the system's reader, which takes other forms on
  // Windows than on Linux. Accepted IPv4 text is already in its canonical form.
  if (is_ipv4_text(host)) return ServerName{ServerName::Kind::Ip, std::string(host)};
  if (is_ipv6_text(host)) {
    std::error_code ec;
    // Gives different spellings one text: "0:0:0:0:0:0:0:1" becomes "::1".
    auto addr = asio::ip::make_address_v6(std::string(host), ec);
    if (!ec) return ServerName{ServerName::Kind::Ip, addr.to_string()};
  }
  if (!is_valid_dns_name(host)) return std::unexpected(std::string("invalid DNS name"));
  return ServerName{ServerName::Kind::Dns, std::string(host)};
}

StandardVerifier::StandardVerifier(X509_STORE* roots) : roots_(roots) {
  X509_STORE_up_ref(roots_);
}

StandardVerifier::~StandardVerifier() {
  X509_STORE_free(roots_);
}

std::size_t StandardVerifier::root_count() const {
  STACK_OF(X509_OBJECT)* objs = X509_STORE_get0_objects(roots_);
  return objs == nullptr ? 0 : static_cast<std::size_t>(sk_X509_OBJECT_num(objs));
}

std::string VerifyCaVerifier::debug_text() const {
  return "VerifyCaVerifier { inner: StandardVerifier { roots: " +
         std::to_string(inner_ ? inner_->root_count() : 0) + " } }";
}

bool VerifyCaVerifier::is_name_mismatch(int x509_error) noexcept {
  return x509_error == X509_V_ERR_HOSTNAME_MISMATCH || x509_error == X509_V_ERR_IP_ADDRESS_MISMATCH;
}

// Returning 1 lets the verification go on, so a failure found after a forgiven mismatch comes back
// here with its own code. That one gets 0, which ends the handshake.
int VerifyCaVerifier::verify_callback(int preverify_ok, X509_STORE_CTX* ctx) noexcept {
  if (preverify_ok == 1) return 1;
  if (is_name_mismatch(X509_STORE_CTX_get_error(ctx))) {
    // Forgive and clear the verdict, so that the session reports a verified peer.
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return 1;
  }
  return 0;
}

TlsClientConfig::TlsClientConfig(SslCtxPtr ctx, bool check_host_name,
                                 std::shared_ptr<const VerifyCaVerifier> verify_ca)
    : ctx_(std::move(ctx)), check_host_name_(check_host_name), verify_ca_(std::move(verify_ca)) {}

std::size_t TlsClientConfig::trust_anchor_count() const {
  // The temporary verifier takes a reference to the store and drops it again, so the context's own
  // reference is untouched.
  return StandardVerifier(SSL_CTX_get_cert_store(ctx_.get())).root_count();
}

// The expected name is set even when the host-name check is off; the mismatch is then raised by
// OpenSSL and forgiven by the callback.
std::expected<SslPtr, std::string> TlsClientConfig::new_session(const ServerName& name) const {
  SslPtr ssl(SSL_new(ctx_.get()));
  if (!ssl) return std::unexpected(take_openssl_error());
  // Only the certificate's subject alternative names count, not its common name, and a wildcard
  // must fill a whole label: "*.example.com" can match, "db*.example.com" cannot.
  SSL_set_hostflags(ssl.get(),
                    X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  if (name.kind == ServerName::Kind::Dns) {
    std::string host = name.text;
    // SNI and certificate names carry no trailing dot, so "db.example.com." is sent and matched as
    // "db.example.com".
    if (!host.empty() && host.back() == '.') host.pop_back();
    if (SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1 ||
        SSL_set1_host(ssl.get(), host.c_str()) != 1) {
      return std::unexpected(take_openssl_error());
    }
  } else if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), name.text.c_str()) != 1) {
    return std::unexpected(take_openssl_error());
  }
  return ssl;
}

Result<TlsClientConfigPtr> build_tls_client_config(std::optional<std::string_view> ca_file,
                                                   bool check_host_name) {
  constexpr auto kCode = ErrorCode::TlsVerificationFailed;
  // take_openssl_error reports the oldest entry, so one left by earlier work on this thread would
  // be given as the reason here.
  ERR_clear_error();
  X509StorePtr store(X509_STORE_new());
  if (!store) return fail(kCode, "tls config: " + take_openssl_error());

  if (ca_file) {
    auto text = read_whole_file(std::string(*ca_file), kMaxCertificateFileBytes);
    if (!text) return fail(kCode, "read TLS CA file: " + text.error());
    PemReader reader(*text);
    bool any = false;
    for (;;) {
      auto section = reader.next();
      if (!section) return fail(kCode, "parse TLS CA PEM: " + section.error());
      if (!*section) break;
      // Other sections, such as a private key, are passed over, but a malformed one still fails
      // the whole file in the reader.
      if ((*section)->label != "CERTIFICATE") continue;
      any = true;
      const auto& der = (*section)->der;
      const unsigned char* p = der.data();
      X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
      if (!cert) return fail(kCode, "add TLS CA cert: " + take_openssl_error());
      // d2i_X509 moves p past the bytes it used, so p short of the end means extra data.
      if (p != der.data() + der.size()) {
        return fail(kCode, "add TLS CA cert: trailing data after the certificate");
      }
      // The store takes a reference of its own; cert releases the local one at the end of the
      // round.
      if (X509_STORE_add_cert(store.get(), cert.get()) != 1) {
        return fail(kCode, "add TLS CA cert: " + take_openssl_error());
      }
    }
    if (!any) return fail(kCode, "TLS CA PEM file contains no certificates");
  } else {
    // Certificates that cannot be added are skipped; the store may end up empty.
    for (const auto& der : load_platform_trusted_roots().certificates) {
      const unsigned char* p = der.data();
      X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
      if (cert) X509_STORE_add_cert(store.get(), cert.get());
    }
    // Skipped certificates leave entries that a later failure would report as its own reason.
    ERR_clear_error();
  }
  // Every certificate given is a trust anchor, also an intermediate one.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);

  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return fail(kCode, "tls config: " + take_openssl_error());
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) != 1) {
    return fail(kCode, "tls config: " + take_openssl_error());
  }
  // The context takes over this reference to the store, hence release(); until here an early
  // return frees the store through its own pointer.
  SSL_CTX_set_cert_store(ctx.get(), store.release());

  std::shared_ptr<const VerifyCaVerifier> verify_ca;
  if (check_host_name) {
    // Without SSL_VERIFY_PEER a client would complete the handshake despite a failed verification.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  } else {
    auto inner = std::make_shared<const StandardVerifier>(SSL_CTX_get_cert_store(ctx.get()));
    // Only the platform's roots can leave the store empty, since a CA file without certificates
    // has failed above. With the host-name check on, an empty store is accepted, and the lack of a
    // trust anchor shows only in the handshake.
    if (inner->root_count() == 0) return fail(kCode, "tls verify-ca verifier: no root anchors");
    verify_ca = std::make_shared<const VerifyCaVerifier>(std::move(inner));
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, &VerifyCaVerifier::verify_callback);
  }
  return std::make_shared<const TlsClientConfig>(std::move(ctx), check_host_name,
                                                 std::move(verify_ca));
}

}  // namespace tw::net
