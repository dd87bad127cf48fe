/*
 * Runs the SCRAM-SHA-256 client and the MD5 password hash against fixed inputs, with no server
 * involved. A client is chosen from the mechanisms on offer, then goes through client_first,
 * client_final and verify_server_final in that order, each step relying on what the one before it
 * stored. Fixed nonces make the messages reproducible, so they can be compared byte for byte. The
 * failure tables change one server message at a time and pin the exact error text.
 */
#include <gtest/gtest.h>

#include "tw/net/base64.hpp"
#include "wire/auth.hpp"

namespace tw::postgres::wire {
namespace {

// RFC 7677, section 3.
constexpr std::string_view kNonce = "rOprNGfwEbeRWgbNEkqO";
// The server's nonce must begin with the client's own nonce and add to it; here everything from
// the percent sign on is the server's part.
constexpr std::string_view kServerFirst =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
// The c= value biws is base64 for "n,,", the header that client_first sent, so the server can see
// that it arrived unchanged.
constexpr std::string_view kClientFinal =
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
    "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
constexpr std::string_view kServerFinal = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

const std::string_view kPlain[] = {kScramSha256};

// Each call gives a fresh client, because the exchange leaves state behind. The check is EXPECT
// because gtest's ASSERT macros return void and cannot be used in a function that returns a value.
ScramClient rfc_client() {
  auto c = ScramClient::choose(kPlain, std::nullopt, std::string(kNonce));
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

TEST(Scram, Rfc7677Exchange) {
  auto c = rfc_client();
  EXPECT_EQ(c.client_first("user"), "n,,n=user,r=rOprNGfwEbeRWgbNEkqO");
  // The last argument is the highest iteration count the client accepts; the 4096 asked for here
  // is below it.
  auto final_msg = c.client_final(kServerFirst, "pencil", 10000);
  ASSERT_TRUE(final_msg.has_value()) << final_msg.error();
  EXPECT_EQ(final_msg->view(), kClientFinal);
  EXPECT_TRUE(c.verify_server_final(kServerFinal).has_value());
}

TEST(Scram, RefusesWhatTheServerGetsWrong) {
  struct Case {
    std::string server_first;
    std::string error;
  };
  const std::string s = "s=W22ZaJ0SNY7soEsUEjb6gQ==";
  const std::string r = "r=rOprNGfwEbeRWgbNEkqOxyz";
  // Each row spoils one part of an otherwise well-formed message. The base nonce r extends the
  // client's with "xyz", so those rows get past the nonce check and fail on the later field. The
  // count 10001 is one above the limit passed below, and the row with s before r shows that field
  // order matters.
  const Case cases[] = {
      {"r=someoneelse," + s + ",i=4096", "invalid SCRAM nonce"},
      {"r=rOprNGfwEbeRWgbNEkqO," + s + ",i=4096", "invalid SCRAM nonce"},  // not extended
      {r + ",s=,i=4096", "invalid SCRAM salt"},
      {r + ",s=***,i=4096", "invalid SCRAM salt"},
      {r + "," + s + ",i=0", "invalid SCRAM iteration count"},
      {r + "," + s + ",i=12x", "invalid SCRAM iteration count"},
      {r + "," + s + ",i=10001", "SCRAM iteration count 10001 above the limit of 10000"},
      {r + "," + s + ",i=4096,m=ext", "unsupported SCRAM mandatory extension"},
      {s + "," + r + ",i=4096", "invalid SCRAM server-first-message"},
      {"garbage", "invalid SCRAM server-first-message"},
  };
  for (const auto& c : cases) {
    auto client = rfc_client();
    client.client_first("user");
    auto got = client.client_final(c.server_first, "pencil", 10000);
    ASSERT_FALSE(got.has_value()) << c.server_first;
    EXPECT_EQ(got.error(), c.error);
  }

  // The first signature differs from the right one in its first character only. "AAAA" is valid
  // base64 but decodes to three bytes, far short of a SHA-256 signature, and must count as a
  // mismatch too.
  const std::pair<std::string_view, std::string_view> finals[] = {
      {"v=7rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=", "SCRAM server signature does not match"},
      {"v=AAAA", "SCRAM server signature does not match"},
      {"e=invalid-proof", "SCRAM server error: invalid-proof"},
      {"x=1", "invalid SCRAM server-final-message"},
  };
  for (const auto& [msg, error] : finals) {
    auto client = rfc_client();
    client.client_first("user");
    ASSERT_TRUE(client.client_final(kServerFirst, "pencil", 10000).has_value());
    auto got = client.verify_server_final(msg);
    ASSERT_FALSE(got.has_value()) << msg;
    EXPECT_EQ(got.error(), error);
  }
  // Even the correct server message is refused when no client_final came before it, as there is no
  // computed signature to compare it with.
  auto early = rfc_client();
  EXPECT_FALSE(early.verify_server_final(kServerFinal).has_value());
}

TEST(Scram, MechanismAndChannelBindingChoice) {
  const std::vector<std::uint8_t> binding(32, 0x5A);
  const std::string_view both[] = {kScramSha256Plus, kScramSha256};
  const std::string_view plus_only[] = {kScramSha256Plus};
  const std::string_view other[] = {"SCRAM-SHA-1"};

  auto bound = ScramClient::choose(both, binding, std::string("abc"));
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(bound->mechanism(), kScramSha256Plus);
  EXPECT_EQ(bound->client_first(), "p=tls-server-end-point,,n=,r=abc");
  // The server extends nonce "abc" to "abcdef"; QUJD is base64 for the salt "ABC", and one
  // iteration is within the limit of 10.
  auto final_msg = bound->client_final("r=abcdef,s=QUJD,i=1", "pw", 10);
  ASSERT_TRUE(final_msg.has_value());
  // With channel binding, c= carries the header from client_first followed by the raw binding
  // bytes, all base64-encoded together. The proof after p= is not compared here.
  std::vector<std::uint8_t> cbind{'p', '=', 't', 'l', 's', '-', 's', 'e', 'r', 'v', 'e', 'r',
                                  '-', 'e', 'n', 'd', '-', 'p', 'o', 'i', 'n', 't', ',', ','};
  cbind.insert(cbind.end(), binding.begin(), binding.end());
  EXPECT_TRUE(final_msg->view().starts_with("c=" + net::base64_encode(cbind) + ",r=abcdef,p="));

  // The "y" flag tells the server that the client could bind but saw no PLUS mechanism offered. A
  // server that did offer one can then detect that its list was altered on the way.
  auto unrequested = ScramClient::choose(kPlain, binding, std::string("abc"));
  ASSERT_TRUE(unrequested.has_value());
  EXPECT_EQ(unrequested->mechanism(), kScramSha256);
  EXPECT_EQ(unrequested->client_first(), "y,,n=,r=abc");

  // Without binding data the PLUS offer is passed over, and the flag is "n" rather than "y".
  auto unbound = ScramClient::choose(both, std::nullopt, std::string("abc"));
  ASSERT_TRUE(unbound.has_value());
  EXPECT_EQ(unbound->mechanism(), kScramSha256);
  EXPECT_EQ(unbound->client_first(), "n,,n=,r=abc");

  EXPECT_FALSE(ScramClient::choose(plus_only, std::nullopt).has_value());
  EXPECT_FALSE(ScramClient::choose(other, binding).has_value());

  // With no nonce given the client makes its own, so only the length can be checked: 24 characters
  // after the fixed prefix.
  auto random = ScramClient::choose(kPlain, std::nullopt);
  ASSERT_TRUE(random.has_value());
  EXPECT_EQ(random->client_first().size(), std::string("n,,n=,r=").size() + 24);
}

TEST(Md5Password, MatchesTheServerFormula) {
  // The four salt bytes come from the server's authentication request. The result is the literal
  // "md5" followed by 32 hex digits.
  const std::uint8_t salt[] = {1, 2, 3, 4};
  EXPECT_EQ(md5_password("secret", "alice", salt).view(), "md2159190e4bb6e0c2d7f1d457d9eee2ff0");
}

}  // namespace
}  // namespace tw::postgres::wire
