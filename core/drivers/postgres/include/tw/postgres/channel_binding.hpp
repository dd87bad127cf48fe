#pragma once

// tls-server-end-point channel binding (RFC 5929) for SCRAM-SHA-256-PLUS.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tw::postgres {

// One DER element: its tag byte, its value, and the bytes after it.
struct DerTlv {
  std::uint8_t tag = 0;
  std::span<const std::uint8_t> value;
  std::span<const std::uint8_t> rest;
};

// Reads one element: a one-byte tag; a short length below 0x80, or 0x81..0x84 followed by 1 to 4
// big-endian length bytes (non-minimal forms accepted). Nothing for fewer than 2 bytes, the
// indefinite form 0x80, 0x85 and above, missing length bytes, or a value longer than the input.
std::optional<DerTlv> read_der_tlv(std::span<const std::uint8_t> bytes);

// The digest of the whole certificate, with the hash its signature algorithm names:
// SHA-384 for ecdsa-with-SHA384 and sha384WithRSAEncryption, SHA-512 for ecdsa-with-SHA512 and
// sha512WithRSAEncryption, for RSASSA-PSS the hash of its parameters (SHA-384 or SHA-512),
// SHA-256 for everything else and whenever the structure cannot be walked. Always 32, 48 or 64
// bytes.
std::vector<std::uint8_t> compute_tls_server_end_point(std::span<const std::uint8_t> cert_der);

}  // namespace tw::postgres
