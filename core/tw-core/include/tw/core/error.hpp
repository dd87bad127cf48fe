#pragma once

// Errors as values: TwError (a code and a message) and Result<T> = std::expected<T, TwError>,
// returned at every fallible seam.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tw {

enum class ErrorCode : std::uint8_t {
  InvalidArgument,
  InvalidOrigin,
  UnsupportedFeature,
  SafeModeBlocked,
  TransportFailed,
  TlsVerificationFailed,
  AuthenticationFailed,
  PermissionDenied,
  NotFound,
  Conflict,
  CursorExpired,
  RateLimited,
  CryptoFailed,
  StorageFailed,
  Internal,
};

// The code's name exactly as users see it ("StorageFailed").
std::string_view error_code_name(ErrorCode code) noexcept;

struct TwError {
  ErrorCode code = ErrorCode::Internal;
  std::string message;

  TwError() = default;
  TwError(ErrorCode c, std::string m) : code(c), message(std::move(m)) {}
  TwError(ErrorCode c, std::string_view m) : code(c), message(m) {}
  TwError(ErrorCode c, const char* m) : code(c), message(m) {}

  // "<CodeName>: <message>"
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const TwError&, const TwError&) = default;
};

template <class T>
using Result = std::expected<T, TwError>;

// Shorthand for `return tw::fail(ErrorCode::X, "...")` in functions returning Result<T>.
[[nodiscard]] inline std::unexpected<TwError> fail(ErrorCode code, std::string message) {
  return std::unexpected<TwError>(TwError{code, std::move(message)});
}

}  // namespace tw
