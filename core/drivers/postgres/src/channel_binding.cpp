/*
 * Computes the hash of a server certificate that TLS channel binding of type tls-server-end-point
 * uses. compute_tls_server_end_point gets the digest from choose_hash, which walks the certificate
 * with read_der_tlv as far as the signature algorithm's OID; for RSASSA-PSS, pss_hash goes on into
 * the parameters. A parse failure or an unlisted OID anywhere on that walk ends in SHA-256, so
 * choosing a hash reports no error. The digest covers all the bytes passed in, not just the part
 * that was walked.
 */
#include "tw/postgres/channel_binding.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace tw::postgres {
namespace {

enum class Hash { Sha256, Sha384, Sha512 };

// These tables hold an OID's content bytes without tag and length, because they are compared with
// the value part of a parsed element.
constexpr std::array<std::uint8_t, 8> kEcdsaSha384 = {0x2A, 0x86, 0x48, 0xCE,
                                                      0x3D, 0x04, 0x03, 0x03};
constexpr std::array<std::uint8_t, 8> kEcdsaSha512 = {0x2A, 0x86, 0x48, 0xCE,
                                                      0x3D, 0x04, 0x03, 0x04};
constexpr std::array<std::uint8_t, 9> kRsaSha384 = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                    0x0D, 0x01, 0x01, 0x0C};
constexpr std::array<std::uint8_t, 9> kRsaSha512 = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                    0x0D, 0x01, 0x01, 0x0D};
constexpr std::array<std::uint8_t, 9> kRsaPss = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                 0x0D, 0x01, 0x01, 0x0A};
constexpr std::array<std::uint8_t, 9> kSha384 = {0x60, 0x86, 0x48, 0x01, 0x65,
                                                 0x03, 0x04, 0x02, 0x02};
constexpr std::array<std::uint8_t, 9> kSha512 = {0x60, 0x86, 0x48, 0x01, 0x65,
                                                 0x03, 0x04, 0x02, 0x03};

template <std::size_t N>
bool equals(std::span<const std::uint8_t> v, const std::array<std::uint8_t, N>& want) {
  // The size test comes first, so std::equal cannot run past the end of v and a mere prefix does
  // not match.
  return v.size() == N && std::equal(v.begin(), v.end(), want.begin());
}

// RSASSA-PSS names its hash in the parameters: SEQUENCE { [0] { SEQUENCE { OID ... } } ... }.
Hash pss_hash(std::span<const std::uint8_t> after_oid) {
  auto params = read_der_tlv(after_oid);
  if (!params || params->tag != 0x30) return Hash::Sha256;
  // Only the first parameter is looked at. If the hash field is left out, the standard default is
  // SHA-1, which this binding type replaces by SHA-256, the same result as the fallback here.
  auto explicit_hash = read_der_tlv(params->value);
  if (!explicit_hash || explicit_hash->tag != 0xA0) return Hash::Sha256;
  auto alg = read_der_tlv(explicit_hash->value);
  if (!alg || alg->tag != 0x30) return Hash::Sha256;
  auto oid = read_der_tlv(alg->value);
  if (!oid || oid->tag != 0x06) return Hash::Sha256;
  if (equals(oid->value, kSha384)) return Hash::Sha384;
  if (equals(oid->value, kSha512)) return Hash::Sha512;
  return Hash::Sha256;
}

Hash choose_hash(std::span<const std::uint8_t> der) {
  auto cert = read_der_tlv(der);
  if (!cert || cert->tag != 0x30 || cert->value.size() < 2) return Hash::Sha256;
  auto tbs = read_der_tlv(cert->value);
  if (!tbs || tbs->rest.size() < 2) return Hash::Sha256;
  // What follows the first element of the certificate is the outer signature algorithm, so the
  // large signed part is skipped by its length and never parsed.
  auto alg = read_der_tlv(tbs->rest);
  if (!alg || alg->tag != 0x30 || alg->value.size() < 2) return Hash::Sha256;
  auto oid = read_der_tlv(alg->value);
  if (!oid || oid->tag != 0x06) return Hash::Sha256;
  if (equals(oid->value, kEcdsaSha384) || equals(oid->value, kRsaSha384)) return Hash::Sha384;
  if (equals(oid->value, kEcdsaSha512) || equals(oid->value, kRsaSha512)) return Hash::Sha512;
  // oid->rest ends where the algorithm SEQUENCE ends, so pss_hash cannot stray into the signature
  // that follows.
  if (equals(oid->value, kRsaPss)) return pss_hash(oid->rest);
  return Hash::Sha256;
}

}  // namespace

// Splits one element off the front: its tag, its value and the bytes after it. Callers descend by
// parsing the value and step sideways by parsing the rest.
std::optional<DerTlv> read_der_tlv(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2) return std::nullopt;
  std::uint8_t tag = bytes[0];
  std::uint8_t first = bytes[1];
  std::size_t pos = 2;
  std::uint64_t len = 0;
  if (first < 0x80) {
    len = first;
  } else if (first >= 0x81 && first <= 0x84) {
    // In the long form the low bits count the length bytes that follow, most significant first:
    // 0x82 0x01 0x0A gives n = 2 and len = 266. Four bytes at most are accepted, so len cannot
    // overflow; 0x80, the indefinite form, is refused because DER does not allow it.
    std::size_t n = first - 0x80;
    if (bytes.size() - pos < n) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) len = (len << 8) | bytes[pos + i];
    pos += n;
  } else {
    return std::nullopt;
  }
  // Comparing with the bytes left, not adding len to pos, avoids overflow and keeps both subspan
  // calls within range.
  if (len > bytes.size() - pos) return std::nullopt;
  auto value = bytes.subspan(pos, static_cast<std::size_t>(len));
  return DerTlv{tag, value, bytes.subspan(pos + static_cast<std::size_t>(len))};
}

std::vector<std::uint8_t> compute_tls_server_end_point(std::span<const std::uint8_t> cert_der) {
  const EVP_MD* md = EVP_sha256();
  switch (choose_hash(cert_der)) {
    case Hash::Sha256:
      md = EVP_sha256();
      break;
    case Hash::Sha384:
      md = EVP_sha384();
      break;
    case Hash::Sha512:
      md = EVP_sha512();
      break;
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int len = 0;
  if (EVP_Digest(cert_der.data(), cert_der.size(), out.data(), &len, md, nullptr) != 1) {
    // Digests of memory do not fail short of running out of memory, which ends the process.
    out.assign(out.size(), 0);
  }
  return out;
}

}  // namespace tw::postgres
