#pragma once

// The platform's trusted root certificates, used when a connection names no CA file.
//
// When SSL_CERT_FILE is set (to anything, also to nothing) or SSL_CERT_DIR holds at least one
// non-empty entry, the roots are the certificates of that PEM file and of every file in each
// listed directory, and the system store is not read. Otherwise the roots are the system's: on
// Windows the certificates of the current user's and the local machine's ROOT certificate
// stores that are valid for every use or for server authentication; on Linux the system bundle
// (/etc/ssl/certs/ca-certificates.crt and the other usual locations).
// A file or directory that cannot be read, or is not valid PEM, contributes nothing; the reason
// is kept in `errors`.

#include <cstdint>
#include <string>
#include <vector>

namespace tw::net {

struct TrustedRoots {
  std::vector<std::vector<std::uint8_t>> certificates;  // DER, sorted, no duplicates
  std::vector<std::string> errors;
};

TrustedRoots load_platform_trusted_roots();

}  // namespace tw::net
