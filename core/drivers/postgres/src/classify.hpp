#pragma once

#include <string_view>

#include "tw/core/error.hpp"
#include "wire/errors.hpp"

namespace tw::postgres {

// Turns a failure of the wire client into a TwError whose message is `context`, ": " and the
// failure's text. A server error is classified by its SQLSTATE alone; a client-side failure by
// words of its text: "authentication error" or "password authentication" give
// AuthenticationFailed; "error performing tls handshake" or "certificate" (any letter case),
// and with `tls` also "tls", "ssl" or "handshake", give TlsVerificationFailed; anything else
// gives TransportFailed.
TwError classify_pg_error(const wire::WireError& failure, std::string_view context, bool tls);

// The code for a SQLSTATE (the table of the server-error branch above).
ErrorCode classify_sqlstate(std::string_view sqlstate);

}  // namespace tw::postgres
