/*
 * Checks how a failure on the wire becomes an ErrorCode and a message. Errors sent by the server
 * are judged by their SQLSTATE alone, while client-side failures are judged by their kind, the
 * words of their cause and a flag for TLS. In both cases the message is the caller's context, a
 * colon and the error's own text.
 */
#include "classify.hpp"

#include <gtest/gtest.h>

namespace tw::postgres {
namespace {

// Detail and hint stay unset unless given, which lets the message test check that their lines are
// left out.
wire::WireError server(std::string code, std::string message,
                       std::optional<std::string> detail = {},
                       std::optional<std::string> hint = {}) {
  wire::ServerError e;
  e.severity = "ERROR";
  e.severity_nonlocalized = "ERROR";
  e.code = std::move(code);
  e.message = std::move(message);
  e.detail = std::move(detail);
  e.hint = std::move(hint);
  return wire::WireError::from_server(std::move(e));
}

TEST(ClassifyPgError, ServerErrorsBySqlstate) {
  struct Case {
    const char* sqlstate;
    ErrorCode code;
  };
  // Some codes count by their two-character class, so "08" alone acts like "08006" and "XX" like
  // "XX000". Others must match in full: "4250" and "425010" are not taken for "42501", and 53300
  // is RateLimited while 53200 is not. "2" and "" are shorter than a class and must fall through
  // to InvalidArgument.
  const Case cases[] = {
      {"28P01", ErrorCode::AuthenticationFailed},
      {"28000", ErrorCode::AuthenticationFailed},
      {"42501", ErrorCode::PermissionDenied},
      {"42P01", ErrorCode::InvalidArgument},
      {"42601", ErrorCode::InvalidArgument},
      {"08006", ErrorCode::TransportFailed},
      {"08", ErrorCode::TransportFailed},
      {"57P01", ErrorCode::TransportFailed},
      {"57P02", ErrorCode::TransportFailed},
      {"57P03", ErrorCode::TransportFailed},
      {"57014", ErrorCode::InvalidArgument},
      {"23505", ErrorCode::Conflict},
      {"40001", ErrorCode::Conflict},
      {"40P01", ErrorCode::Conflict},
      {"23503", ErrorCode::InvalidArgument},
      {"53300", ErrorCode::RateLimited},
      {"53200", ErrorCode::InvalidArgument},
      {"XX000", ErrorCode::Internal},
      {"XX", ErrorCode::Internal},
      {"4250", ErrorCode::InvalidArgument},
      {"425010", ErrorCode::InvalidArgument},
      {"2", ErrorCode::InvalidArgument},
      {"", ErrorCode::InvalidArgument},
  };
  for (const auto& c : cases) {
    // A server message that mentions certificates keeps its SQLSTATE's code.
    auto e = classify_pg_error(server(c.sqlstate, "bad certificate handshake over TLS"),
                               "postgres query failed", true);
    EXPECT_EQ(e.code, c.code) << c.sqlstate;
  }
}

TEST(ClassifyPgError, ServerMessageForm) {
  auto one = classify_pg_error(server("28P01", "password authentication failed for user \"u\""),
                               "postgres connect failed", false);
  EXPECT_EQ(one.code, ErrorCode::AuthenticationFailed);
  EXPECT_EQ(one.message,
            "postgres connect failed: ERROR: password authentication failed for user \"u\"");
  // With both extras present, each gets a line of its own, detail before hint.
  auto three = classify_pg_error(server("22012", "m", "d", "h"), "statement #2 failed", false);
  EXPECT_EQ(three.message, "statement #2 failed: ERROR: m\nDETAIL: d\nHINT: h");
  // A missing detail leaves no empty line between message and hint.
  auto hint_only = classify_pg_error(server("22012", "m", {}, "h"), "c", false);
  EXPECT_EQ(hint_only.message, "c: ERROR: m\nHINT: h");
}

TEST(ClassifyPgError, ClientFailuresByTheirWords) {
  struct Case {
    std::string_view kind;
    // Without a cause, the text is the kind's wording alone; otherwise the cause follows after a
    // colon.
    std::optional<std::string> cause;
    bool tls;
    ErrorCode code;
  };
  using E = ErrorCode;
  // The flag decides ambiguous words: "tls alert received" is TransportFailed without it and
  // TlsVerificationFailed with it. "Certificate" needs no flag, and neither does kind_tls. A true
  // flag alone is not enough, as "Connection reset by peer" stays TransportFailed. "password
  // authentication refused" counts as an authentication failure even under kind_io. The causes
  // vary in letter case on purpose, since the match must not depend on it.
  const Case cases[] = {
      {wire::kind_authentication, "password missing", false, E::AuthenticationFailed},
      {wire::kind_io, "password authentication refused", false, E::AuthenticationFailed},
      {wire::kind_tls, "invalid TLS host: invalid DNS name", false, E::TlsVerificationFailed},
      {wire::kind_tls, "server does not support TLS", true, E::TlsVerificationFailed},
      // "authentication error" wins over the TLS words.
      {wire::kind_authentication, "bad TLS certificate", true, E::AuthenticationFailed},
      {wire::kind_io, "Certificate revoked", false, E::TlsVerificationFailed},
      {wire::kind_io, "tls alert received", false, E::TransportFailed},
      {wire::kind_io, "tls alert received", true, E::TlsVerificationFailed},
      {wire::kind_io, "SSL routines", true, E::TlsVerificationFailed},
      {wire::kind_io, "Handshake interrupted", true, E::TlsVerificationFailed},
      {wire::kind_io, "Connection reset by peer", true, E::TransportFailed},
      {wire::kind_closed, std::nullopt, true, E::TransportFailed},
      {wire::kind_connect, "Connection refused", false, E::TransportFailed},
      {wire::kind_timeout, std::nullopt, false, E::TransportFailed},
      {wire::kind_protocol, "message 'x' during start-up", false, E::TransportFailed},
      {wire::kind_row_count, std::nullopt, false, E::TransportFailed},
  };
  for (const auto& c : cases) {
    auto err = wire::WireError::client(c.kind, c.cause);
    auto e = classify_pg_error(err, "ctx", c.tls);
    SCOPED_TRACE(err.text());
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, "ctx: " + err.text());
  }
  // The loop compares against err.text() itself and would pass whatever that returned, so the
  // wording is pinned here for one error without a cause and one with.
  EXPECT_EQ(wire::WireError::client(wire::kind_closed).text(), "connection closed");
  EXPECT_EQ(wire::WireError::client(wire::kind_tls, "x").text(),
            "error performing TLS handshake: x");
}

}  // namespace
}  // namespace tw::postgres
