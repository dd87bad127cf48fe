/*
 * Reduces a failure of the wire client to one ErrorCode and a message. Failures that carry a
 * server error go through classify_sqlstate, and the others are judged by searching their
 * lower-cased text. The text tests overlap, so their order decides the result.
 */
#include "classify.hpp"

namespace tw::postgres {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

}  // namespace

// The first two characters are the class. Classes 28 and 08 match as a whole, so "28P01" gives
// AuthenticationFailed, while "42601" and an empty string fall through to InvalidArgument.
ErrorCode classify_sqlstate(std::string_view s) {
  if (s.size() >= 2) {
    std::string_view cls = s.substr(0, 2);
    if (cls == "28") return ErrorCode::AuthenticationFailed;
    if (s.size() == 5 && s == "42501") return ErrorCode::PermissionDenied;
    if (cls == "08") return ErrorCode::TransportFailed;
  }
  if (s.size() == 5) {
    // Class 57 is not matched as a whole: 57014, a cancelled query, is no lost connection.
    if (s == "57P01" || s == "57P02" || s == "57P03") return ErrorCode::TransportFailed;
    if (s == "23505" || s == "40001" || s == "40P01") return ErrorCode::Conflict;
    if (s == "53300") return ErrorCode::RateLimited;
  }
  if (s.size() >= 2 && s.substr(0, 2) == "XX") return ErrorCode::Internal;
  return ErrorCode::InvalidArgument;
}

TwError classify_pg_error(const wire::WireError& failure, std::string_view context, bool tls) {
  std::string text = failure.text();
  std::string message = std::string(context) + ": " + text;
  // Returning here keeps words in a server's message, such as "certificate", from changing the
  // code.
  if (failure.server) return TwError(classify_sqlstate(failure.server->code), std::move(message));

  std::string lower = ascii_lower(text);
  ErrorCode code = ErrorCode::TransportFailed;
  // Tested first, so an authentication failure that also mentions SSL stays one.
  if (contains(lower, "authentication error") || contains(lower, "password authentication")) {
    code = ErrorCode::AuthenticationFailed;
  } else if (contains(lower, "error performing tls handshake") || contains(lower, "certificate") ||
             (tls &&
              (contains(lower, "tls") || contains(lower, "ssl") || contains(lower, "handshake")))) {
    code = ErrorCode::TlsVerificationFailed;
  }
  return TwError(code, std::move(message));
}

}  // namespace tw::postgres
