/*
 * Names error codes and joins a code's name with its message into one line of text.
 */
#include "tw/core/error.hpp"

namespace tw {

std::string_view error_code_name(ErrorCode code) noexcept {
  // Without a default label, compilers that warn about unhandled enumerators can point out a code
  // added without a name.
  switch (code) {
    case ErrorCode::InvalidArgument: return "InvalidArgument";
    case ErrorCode::InvalidOrigin: return "InvalidOrigin";
    case ErrorCode::UnsupportedFeature: return "UnsupportedFeature";
    case ErrorCode::SafeModeBlocked: return "SafeModeBlocked";
    case ErrorCode::TransportFailed: return "TransportFailed";
    case ErrorCode::TlsVerificationFailed: return "TlsVerificationFailed";
    case ErrorCode::AuthenticationFailed: return "AuthenticationFailed";
    case ErrorCode::PermissionDenied: return "PermissionDenied";
    case ErrorCode::NotFound: return "NotFound";
    case ErrorCode::Conflict: return "Conflict";
    case ErrorCode::CursorExpired: return "CursorExpired";
    case ErrorCode::RateLimited: return "RateLimited";
    case ErrorCode::CryptoFailed: return "CryptoFailed";
    case ErrorCode::StorageFailed: return "StorageFailed";
    case ErrorCode::Internal: return "Internal";
  }
  // Reached only by a number that matches no enumerator, which then reads as an internal error.
  return "Internal";
}

// NotFound with the message "no table" gives "NotFound: no table"; an empty message still leaves
// the colon and space.
std::string TwError::to_string() const {
  std::string out(error_code_name(code));
  out += ": ";
  out += message;
  return out;
}

}  // namespace tw
