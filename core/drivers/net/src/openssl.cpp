/*
 * Turns the calling thread's OpenSSL error queue into one message: the oldest entry's reason, or
 * its numeric form when no reason text is known.
 */
#include "tw/net/openssl.hpp"

#include <openssl/err.h>

namespace tw::net {

std::string take_openssl_error() {
  unsigned long first = ERR_get_error();
  std::string text;
  if (first != 0) {
    const char* reason = ERR_reason_error_string(first);
    if (reason != nullptr) {
      text = reason;
    } else {
      char buf[256];
      ERR_error_string_n(first, buf, sizeof buf);
      text = buf;
    }
  }
  // Drops the remaining entries, which would otherwise be reported for a later, unrelated failure.
  ERR_clear_error();
  return text.empty() ? std::string("unknown error") : text;
}

}  // namespace tw::net
