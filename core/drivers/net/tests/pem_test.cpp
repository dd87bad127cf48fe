#include "tw/net/pem.hpp"

#include <gtest/gtest.h>

#include "tw/net/base64.hpp"

namespace tw::net {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(Base64, RoundTripsAndRefusesMalformedText) {
  struct Case {
    std::string_view raw;
    std::string_view encoded;
  };
  const Case cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(bytes(c.raw)), c.encoded);
    EXPECT_EQ(base64_decode(c.encoded), bytes(c.raw));
  }
  for (std::string_view bad : {"Zg=", "Zg", "Z===", "Zm9v=", "Zg==Zg==", "Zm9*", "Zm 9v"}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

// Every section of a text, or the first error.
std::expected<std::vector<PemSection>, std::string> read_all(std::string_view text) {
  PemReader r(text);
  std::vector<PemSection> out;
  for (;;) {
    auto s = r.next();
    if (!s) return std::unexpected(s.error());
    if (!*s) return out;
    out.push_back(std::move(**s));
  }
}

TEST(PemReader, ReadsSectionsInOrderAndSkipsTextAround) {
  auto got = read_all(
      "a note\r\n-----BEGIN CERTIFICATE-----\r\nZm9v\r\nYmFy\r\n-----END CERTIFICATE-----\r\n"
      "between\n-----BEGIN PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n\nZg==\n"
      "-----END PRIVATE KEY-----\ntrailer");
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].label, "CERTIFICATE");
  EXPECT_EQ((*got)[0].der, bytes("foobar"));
  EXPECT_EQ((*got)[1].label, "PRIVATE KEY");
  EXPECT_EQ((*got)[1].der, bytes("f"));
  EXPECT_EQ(read_all("no sections here")->size(), 0u);
}

TEST(PemReader, MalformedSectionsGiveTheirReason) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"-----BEGIN CERTIFICATE-----\nZm9v\n", "section end \"-----END CERTIFICATE-----\" missing"},
      {"-----BEGIN CERTIFICATE-----\nZm9v\n-----END PRIVATE KEY-----\n",
       "section end \"-----END PRIVATE KEY-----\" does not match \"-----END CERTIFICATE-----\""},
      {"-----BEGIN CERTIFICATE-----\nZm9*\n-----END CERTIFICATE-----\n",
       "invalid base64 in section \"CERTIFICATE\""},
      {"-----BEGIN CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\n",
       "section begins inside section \"CERTIFICATE\""},
  };
  for (const auto& c : cases) {
    auto got = read_all(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), c.error);
  }
}

}  // namespace
}  // namespace tw::net
