#pragma once

// Failures of the PostgreSQL wire client.
//
// A failure is either the server's ErrorResponse (`server` set) or a client-side failure made
// of a kind text and an optional cause. The kind texts are fixed, because the error
// classification looks for words in them:
//   kind_connect         a TCP connect that failed or timed out
//   kind_tls             anything in TLS set-up: an invalid host name, a server that declines
//                        TLS when TLS is required, the handshake, the certificate check
//   kind_authentication  a client-side authentication failure (no password, a bad SCRAM
//                        exchange, an unsupported method)
//   kind_closed          the connection is closed (by the server, or after an earlier failure)
//   kind_io              reading from or writing to the socket failed
//   kind_protocol        the server sent something the protocol does not allow here
//   kind_timeout         the server did not complete start-up in time
//   kind_encode          a text to send cannot be encoded (an embedded NUL byte, too long)
//   kind_row_count       a statement gave another number of rows than required
//   kind_busy            two requests on one connection at once (a bug of the caller)

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tw::postgres::wire {

inline constexpr std::string_view kind_connect = "error connecting to server";
inline constexpr std::string_view kind_tls = "error performing TLS handshake";
inline constexpr std::string_view kind_authentication = "authentication error";
inline constexpr std::string_view kind_closed = "connection closed";
inline constexpr std::string_view kind_io = "error communicating with the server";
inline constexpr std::string_view kind_protocol = "unexpected message from server";
inline constexpr std::string_view kind_timeout = "timeout waiting for server";
inline constexpr std::string_view kind_encode = "error encoding message to server";
inline constexpr std::string_view kind_row_count = "query returned an unexpected number of rows";
inline constexpr std::string_view kind_busy = "connection busy with another request";

// The fields of an ErrorResponse or NoticeResponse. `severity` is the possibly localised 'S'
// field; the others are empty or absent when the server did not send them.
struct ServerError {
  std::string severity;                          // S
  std::string severity_nonlocalized;             // V
  std::string code;                              // C (SQLSTATE)
  std::string message;                           // M
  std::optional<std::string> detail;             // D
  std::optional<std::string> hint;               // H
  std::optional<std::string> position;           // P
  std::optional<std::string> internal_position;  // p
  std::optional<std::string> internal_query;     // q
  std::optional<std::string> where;              // W
  std::optional<std::string> schema;             // s
  std::optional<std::string> table;              // t
  std::optional<std::string> column;             // c
  std::optional<std::string> datatype;           // d
  std::optional<std::string> constraint;         // n
  std::optional<std::string> file;               // F
  std::optional<std::string> line;               // L
  std::optional<std::string> routine;            // R

  // "<severity>: <message>", then "\nDETAIL: <detail>" and "\nHINT: <hint>" when present.
  std::string text() const;
  // FATAL or PANIC: the server closes the connection after it.
  bool ends_session() const;
};

// Parses the body of an ErrorResponse or NoticeResponse. Unknown field types are skipped;
// nothing when the body is not a list of NUL-terminated fields ending in a zero byte.
std::optional<ServerError> parse_error_fields(std::span<const std::uint8_t> body);

struct WireError {
  std::optional<ServerError> server;
  std::string kind;
  std::optional<std::string> cause;

  static WireError from_server(ServerError e) { return WireError{std::move(e), {}, {}}; }
  static WireError client(std::string_view kind, std::optional<std::string> cause = {}) {
    return WireError{std::nullopt, std::string(kind), std::move(cause)};
  }

  // The server error's text, or the kind followed by ": " and the cause.
  std::string text() const;
};

template <class T>
using WireResult = std::expected<T, WireError>;

inline std::unexpected<WireError> wire_fail(std::string_view kind,
                                            std::optional<std::string> cause = {}) {
  return std::unexpected(WireError::client(kind, std::move(cause)));
}

}  // namespace tw::postgres::wire
