/*
 * Builds tiny DER certificates byte by byte and checks the code that splits one tag-length-value
 * element off a buffer and the code that hashes a certificate with the hash its signature
 * algorithm calls for. The helpers nest: tlv writes one element, seq and oid wrap it, and cert
 * puts the algorithm between a filler body and a dummy signature. Expected digests come from
 * OpenSSL over the same bytes, so what is tested is the choice of hash. Input that cannot be
 * parsed still has to yield a SHA-256 digest.
 */
#include "tw/postgres/channel_binding.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

namespace tw::postgres {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One DER element with the shortest length form.
Bytes tlv(std::uint8_t tag, const Bytes& value) {
  Bytes out;
  // Four extra bytes fit the longest header written here: tag, 0x82 and two length bytes.
  out.reserve(value.size() + 4);
  out.push_back(tag);
  std::size_t n = value.size();
  // A value of 5 bytes gets the length 05, one of 200 gets 81 C8, and one of 300 (0x012C) gets 82
  // 01 2C. The final cast below keeps the low byte, which completes each form. Values must stay
  // under 65536 bytes.
  if (n >= 0x100) {
    out.push_back(0x82);
    out.push_back(static_cast<std::uint8_t>(n >> 8));
  } else if (n >= 0x80) {
    out.push_back(0x81);
  }
  out.push_back(static_cast<std::uint8_t>(n));
  for (auto b : value) out.push_back(b);
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) {
    for (auto b : p) out.push_back(b);
  }
  return out;
}
Bytes seq(std::initializer_list<Bytes> parts) {
  return tlv(0x30, cat(parts));
}
Bytes oid(const Bytes& v) {
  return tlv(0x06, v);
}
const Bytes kNull = {0x05, 0x00};

// A certificate shape: to-be-signed part, signature algorithm, signature.
Bytes cert(const Bytes& algorithm) {
  // The body comes to 47 bytes (2 + 3 + 42), so after the outer two-byte header the algorithm
  // element starts at offset 49. The truncated case relies on this: its 30 bytes end inside the
  // body.
  Bytes tbs = seq({tlv(0x02, {0x01}), tlv(0x04, Bytes(40, 0xAB))});
  return seq({tbs, algorithm, tlv(0x03, {0x00, 0x01, 0x02})});
}

// These are OID contents without tag and length, which oid() adds. Within a family they differ
// only in the last byte, so a match has to cover the whole value.
const Bytes kEcdsaSha256 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
const Bytes kEcdsaSha384 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x03};
const Bytes kEcdsaSha512 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x04};
const Bytes kRsaSha1 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05};
const Bytes kRsaSha256 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
const Bytes kRsaSha384 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C};
const Bytes kRsaSha512 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D};
const Bytes kRsaPss = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
const Bytes kEd25519 = {0x2B, 0x65, 0x70};
const Bytes kSha256 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const Bytes kSha384 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
const Bytes kSha512 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};

Bytes pss(const Bytes& params) {
  return seq({oid(kRsaPss), params});
}
Bytes pss_with_hash(const Bytes& hash_oid) {
  // The hash sits under tag 0xA0. The integer 64 under 0xA2 is the same for each hash, so only the
  // 0xA0 element can explain a different digest size.
  return pss(seq({tlv(0xA0, seq({oid(hash_oid), kNull})), tlv(0xA2, tlv(0x02, {0x40}))}));
}

Bytes digest(std::size_t size, const Bytes& data) {
  // Sizes other than 32, 48 and 64 match no hash and would leave the buffer zeroed.
  Bytes out(size);
  if (size == 32) SHA256(data.data(), data.size(), out.data());
  if (size == 48) SHA384(data.data(), data.size(), out.data());
  if (size == 64) SHA512(data.data(), data.size(), out.data());
  return out;
}

TEST(ReadDerTlv, ReadsOneElement) {
  struct Case {
    Bytes in;
    bool ok;
    std::uint8_t tag;
    std::size_t value_size;
    std::size_t rest_size;
  };
  // value_size and rest_size split what follows the header: 04 02 'a' 'b' 'c' has length 2, so the
  // value is "ab" and one byte remains.
  const Case cases[] = {
      {{}, false, 0, 0, 0},
      {{0x30}, false, 0, 0, 0},
      {{0x30, 0x00}, true, 0x30, 0, 0},
      {{0x04, 0x02, 'a', 'b', 'c'}, true, 0x04, 2, 1},
      {{0x04, 0x80, 'a', 0x00, 0x00}, false, 0, 0, 0},        // indefinite length
      {{0x04, 0x85, 0, 0, 0, 0, 1, 'a'}, false, 0, 0, 0},     // five length bytes
      {{0x04, 0x81, 0x05, 1, 2, 3, 4, 5}, true, 0x04, 5, 0},  // non-minimal, accepted
      {{0x04, 0x82, 0x00, 0x03, 1, 2, 3, 9}, true, 0x04, 3, 1},
      {{0x04, 0x81}, false, 0, 0, 0},  // length byte missing
      {{0x04, 0x83, 0x00, 0x00}, false, 0, 0, 0},
      {{0x04, 0x03, 'a', 'b'}, false, 0, 0, 0},  // value runs past the end
      {{0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, false, 0, 0, 0},
      {{0xA0, 0x01, 0x00}, true, 0xA0, 1, 0},
  };
  for (const auto& c : cases) {
    auto got = read_der_tlv(c.in);
    // ASSERT ends the test on a mismatch, so got is not dereferenced below without a value.
    ASSERT_EQ(got.has_value(), c.ok) << ::testing::PrintToString(c.in);
    if (!c.ok) continue;
    EXPECT_EQ(got->tag, c.tag);
    EXPECT_EQ(got->value.size(), c.value_size);
    EXPECT_EQ(got->rest.size(), c.rest_size);
    if (c.value_size > 0) {
      // The value must be a view into the input, not a copy. For 04 82 00 03 1 2 3 9 the start is
      // 8 - 1 - 3 = 4, just after the header.
      EXPECT_EQ(got->value.data(), c.in.data() + (c.in.size() - c.rest_size - c.value_size));
    }
  }
}

TEST(ComputeTlsServerEndPoint, HashFollowsTheSignatureAlgorithm) {
  const Bytes ecdsa384 = cert(seq({oid(kEcdsaSha384)}));
  struct Case {
    const char* name;
    Bytes der;
    std::size_t size;
  };
  // SHA-1 is raised to SHA-256, and so is any shape from which no hash can be read. The SHA-512
  // OID under 0xA1 does not count, nor does an OID's content under the octet string tag 0x04.
  // Trailing bytes leave the algorithm readable, so that case keeps SHA-384.
  const Case cases[] = {
      {"ecdsa-with-SHA256", cert(seq({oid(kEcdsaSha256)})), 32},
      {"ecdsa-with-SHA384", ecdsa384, 48},
      {"ecdsa-with-SHA512", cert(seq({oid(kEcdsaSha512)})), 64},
      {"sha1WithRSA", cert(seq({oid(kRsaSha1), kNull})), 32},
      {"sha256WithRSA", cert(seq({oid(kRsaSha256), kNull})), 32},
      {"sha384WithRSA", cert(seq({oid(kRsaSha384), kNull})), 48},
      {"sha512WithRSA", cert(seq({oid(kRsaSha512), kNull})), 64},
      {"Ed25519", cert(seq({oid(kEd25519)})), 32},
      {"PSS SHA-512", cert(pss_with_hash(kSha512)), 64},
      {"PSS SHA-384", cert(pss_with_hash(kSha384)), 48},
      {"PSS SHA-256", cert(pss_with_hash(kSha256)), 32},
      {"PSS without parameters", cert(seq({oid(kRsaPss)})), 32},
      {"PSS with empty parameters", cert(pss(seq({}))), 32},
      {"PSS with mask function first", cert(pss(seq({tlv(0xA1, seq({oid(kSha512)}))}))), 32},
      {"PSS hash not an OID", cert(pss(seq({tlv(0xA0, seq({tlv(0x04, kSha512)}))}))), 32},
      {"algorithm not an OID", cert(seq({tlv(0x04, kEcdsaSha384)})), 32},
      {"truncated", Bytes(ecdsa384.begin(), ecdsa384.begin() + 30), 32},
      {"trailing bytes kept in the digest", cat({ecdsa384, {0x00, 0x01}}), 48},
      {"not a sequence", cat({{0x31}, Bytes(ecdsa384.begin() + 1, ecdsa384.end())}), 32},
      {"empty", {}, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = compute_tls_server_end_point(c.der);
    // The digest covers the input as given, with damage and trailing bytes included.
    EXPECT_EQ(got, digest(c.size, c.der));
  }
}

}  // namespace
}  // namespace tw::postgres
