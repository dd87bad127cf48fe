// The TLS client configuration: trust anchors from a CA file or the platform store, the
// verifier choice, and every failure message.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#ifndef _WIN32
#include <arpa/inet.h>
#endif

#include "os_text.hpp"
#include "scoped_env.hpp"
#include "test_certs.hpp"
#include "tw/core/platform.hpp"
#include "tw/net/base64.hpp"
#include "tw/net/tls.hpp"
#include "tw/net/trust_store.hpp"

namespace tw::net {
namespace {

namespace fs = std::filesystem;

using tw::testing::ScopedEnv;

class TlsConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tw_tls_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& text) {
    auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

  fs::path dir_;
};

const std::string kKeyPem =
    "-----BEGIN PRIVATE "
    "KEY-----\nMC4CAQAwBQYDK2VwBCIEIH2SvYxOIz2yqyQ1lrXq1g8gGQ6pW+JlH1xkq2qbC4dU\n"
    "-----END PRIVATE KEY-----\n";

std::string cert_section(std::string_view der) {
  std::vector<std::uint8_t> b(der.begin(), der.end());
  return "-----BEGIN CERTIFICATE-----\n" + base64_encode(b) + "\n-----END CERTIFICATE-----\n";
}

TEST_F(TlsConfigTest, CaFileFailuresHaveTheirMessages) {
  const std::string good = testing::self_signed_pem("good");
  struct Case {
    std::string path;
    std::string message;  // exact, or a prefix when it ends with ": "
  };
  const Case cases[] = {
      {(dir_ / "missing.pem").string(), "read TLS CA file: No such file or directory"},
      {dir_.string(), "read TLS CA file: " + tw::testing::directory_open_text()},
      {write("empty.pem", ""), "TLS CA PEM file contains no certificates"},
      {write("key.pem", kKeyPem), "TLS CA PEM file contains no certificates"},
      {write("open.pem", good + "-----BEGIN CERTIFICATE-----\nZm9v\n"),
       "parse TLS CA PEM: section end \"-----END CERTIFICATE-----\" missing"},
      // The second certificate is not DER; the first one is not kept either.
      {write("bad-der.pem", good + cert_section("not a certificate")), "add TLS CA cert: "},
      // Certificates are added as they are read: the bad one fails before the later fault.
      {write("bad-then-open.pem", cert_section("xx") + "-----BEGIN CERTIFICATE-----\n"),
       "add TLS CA cert: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (bool host_check : {true, false}) {
      auto cfg = build_tls_client_config(c.path, host_check);
      ASSERT_FALSE(cfg.has_value());
      EXPECT_EQ(cfg.error().code, ErrorCode::TlsVerificationFailed);
      if (c.message.ends_with(": ")) {
        EXPECT_TRUE(cfg.error().message.starts_with(c.message)) << cfg.error().message;
        EXPECT_GT(cfg.error().message.size(), c.message.size());
      } else {
        EXPECT_EQ(cfg.error().message, c.message);
      }
    }
  }
}

TEST_F(TlsConfigTest, CaFileCertificatesAreTheOnlyAnchors) {
  auto path = write("two.pem", kKeyPem + testing::self_signed_pem("a") + "text between\n" +
                                   testing::self_signed_pem("b"));
  {
    ScopedEnv file("SSL_CERT_FILE", std::nullopt);  // the system store would add many more
    ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
    auto full = build_tls_client_config(path, true);
    ASSERT_TRUE(full.has_value()) << full.error().message;
    EXPECT_EQ((*full)->trust_anchor_count(), 2u);
    EXPECT_TRUE((*full)->checks_host_name());
    EXPECT_EQ((*full)->verify_ca_verifier(), nullptr);
    auto ca = build_tls_client_config(path, false);
    ASSERT_TRUE(ca.has_value()) << ca.error().message;
    EXPECT_FALSE((*ca)->checks_host_name());
    ASSERT_NE((*ca)->verify_ca_verifier(), nullptr);
    EXPECT_EQ((*ca)->verify_ca_verifier()->debug_text(),
              "VerifyCaVerifier { inner: StandardVerifier { roots: 2 } }");
  }
}

TEST_F(TlsConfigTest, EmptyStoreRefusesOnlyTheVerifyCaVerifier) {
  ScopedEnv file("SSL_CERT_FILE", std::string());
  ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
  auto ca = build_tls_client_config(std::nullopt, false);
  ASSERT_FALSE(ca.has_value());
  EXPECT_EQ(ca.error().code, ErrorCode::TlsVerificationFailed);
  EXPECT_EQ(ca.error().message, "tls verify-ca verifier: no root anchors");
  auto full = build_tls_client_config(std::nullopt, true);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ((*full)->trust_anchor_count(), 0u);
}

TEST_F(TlsConfigTest, TrustStoreFromSslCertFileAndDirectories) {
  const std::string a = testing::self_signed_pem("a");
  const std::string b = testing::self_signed_pem("b");
  const std::string c = testing::self_signed_pem("c");
  auto file = write("file.pem", a);
  fs::create_directories(dir_ / "d1" / "sub");
  fs::create_directories(dir_ / "d2");
  write("d1/dup.pem", a);                                  // same as SSL_CERT_FILE's
  write("d1/b.pem", b + "-----BEGIN CERTIFICATE-----\n");  // malformed: contributes nothing
  write("d1/sub/c.pem", c);                                // not read: directories are not walked
  write("d2/c.pem", c);
  write("d2/noise.txt", "not pem at all");
  const std::string sep(1, platform::kPathListSeparator);
  {
    ScopedEnv f("SSL_CERT_FILE", file);
    ScopedEnv d("SSL_CERT_DIR", (dir_ / "d1").string() + sep + sep + (dir_ / "d2").string() + sep +
                                    (dir_ / "absent").string());
    auto roots = load_platform_trusted_roots();
    EXPECT_EQ(roots.certificates.size(), 2u);  // a (once) and c
    EXPECT_EQ(roots.errors.size(), 2u);        // the malformed file, the absent directory
  }
  {
    // SSL_CERT_DIR alone, with only empty entries, does not replace the system store.
    ScopedEnv f("SSL_CERT_FILE", std::nullopt);
    ScopedEnv d("SSL_CERT_DIR", sep + sep);
#ifdef _WIN32
    const bool system_has_roots = true;  // the certificate store; Wine's holds the host's roots
#else
    const bool system_has_roots = fs::exists("/etc/ssl/certs/ca-certificates.crt");
#endif
    if (system_has_roots) {
      EXPECT_GT(load_platform_trusted_roots().certificates.size(), 10u);
    }
  }
  {
    ScopedEnv f("SSL_CERT_FILE", (dir_ / "absent.pem").string());
    ScopedEnv d("SSL_CERT_DIR", std::nullopt);
    auto roots = load_platform_trusted_roots();
    EXPECT_TRUE(roots.certificates.empty());
    EXPECT_EQ(roots.errors.size(), 1u);
  }
}

TEST_F(TlsConfigTest, CaFilesAndDirectoriesNamedInUtf8) {
  // Made with the standard library's own UTF-8 paths, read through the UTF-8 texts.
  auto utf8 = [](const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
  };
  const std::string name = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
  const fs::path sub = dir_ / fs::path(std::u8string(name.begin(), name.end()));
  fs::create_directories(sub);
  std::ofstream(sub / "a.pem", std::ios::binary) << testing::self_signed_pem("a");
  std::ofstream(sub / fs::path(std::u8string(name.begin(), name.end()) + u8".pem"),
                std::ios::binary)
      << testing::self_signed_pem("b");

  auto cfg = build_tls_client_config(utf8(sub / "a.pem"), true);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message;
  EXPECT_EQ((*cfg)->trust_anchor_count(), 1u);
  {
    ScopedEnv f("SSL_CERT_FILE", utf8(sub / "a.pem"));
    ScopedEnv d("SSL_CERT_DIR", std::nullopt);
    EXPECT_EQ(load_platform_trusted_roots().certificates.size(), 1u);
  }
  {
    ScopedEnv f("SSL_CERT_FILE", std::nullopt);
    ScopedEnv d("SSL_CERT_DIR", utf8(sub));
    const auto roots = load_platform_trusted_roots();
    EXPECT_EQ(roots.certificates.size(), 2u);
    EXPECT_TRUE(roots.errors.empty()) << roots.errors.front();
  }
}

TEST(ServerName, ParsesAddressesAndDnsNames) {
  struct Case {
    std::string_view host;
    bool ok;
    ServerName::Kind kind;
    std::string_view text;
  };
  using K = ServerName::Kind;
  const std::string long_label(64, 'a');
  const std::string long_name = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                std::string(63, 'c') + "." + std::string(63, 'd');  // 255
  const Case cases[] = {
      {"localhost", true, K::Dns, "localhost"},
      {"localhost.", true, K::Dns, "localhost."},
      {"db-1.example_x.com", true, K::Dns, "db-1.example_x.com"},
      {"127.0.0.1", true, K::Ip, "127.0.0.1"},
      {"::1", true, K::Ip, "::1"},
      {"0:0:0:0:0:0:0:1", true, K::Ip, "::1"},
      {"", false, K::Dns, ""},
      {"bad host!", false, K::Dns, ""},
      {".", false, K::Dns, ""},
      {"a..b", false, K::Dns, ""},
      {"-a.com", false, K::Dns, ""},
      {"a-.com", false, K::Dns, ""},
      {"123", false, K::Dns, ""},
      {"a.123", false, K::Dns, ""},
      // IPv4 is read strictly on every platform: no short, octal or hexadecimal forms.
      {"0.0.0.0", true, K::Ip, "0.0.0.0"},
      {"255.255.255.255", true, K::Ip, "255.255.255.255"},
      {"127.1", false, K::Dns, ""},
      {"1.2.3", false, K::Dns, ""},
      {"0x7f.0.0.1", false, K::Dns, ""},
      {"01.2.3.4", false, K::Dns, ""},
      {"1.2.3.256", false, K::Dns, ""},
      {"1.2.3.4.", true, K::Dns, "1.2.3.4."},  // a trailing dot makes it a name
      {"::ffff:127.1", false, K::Dns, ""},
      {"1:2:3:4:5:6:7", false, K::Dns, ""},
      {"::ffff:127.0.0.1", true, K::Ip, "::ffff:127.0.0.1"},
      {"fe80::1%eth0", false, K::Dns, ""},
      {"[::1]", false, K::Dns, ""},
      {long_label, false, K::Dns, ""},
      {long_name, false, K::Dns, ""},
  };
  for (const auto& c : cases) {
    auto got = parse_server_name(c.host);
    ASSERT_EQ(got.has_value(), c.ok) << c.host;
    if (!c.ok) {
      EXPECT_EQ(got.error(), "invalid DNS name");
      continue;
    }
    EXPECT_EQ(got->kind, c.kind) << c.host;
    EXPECT_EQ(got->text, c.text);
  }
}

TEST(Ipv4Text, OnlyFourDecimalPartsWithoutLeadingZeros) {
  for (std::string_view ok : {"0.0.0.0", "1.2.3.4", "10.0.0.255", "255.255.255.255"}) {
    EXPECT_TRUE(is_ipv4_text(ok)) << ok;
  }
  for (std::string_view bad : {"",           "123",        "127.1",
                               "1.2.3",      "1.2.3.4.5",  "1.2.3.4.",
                               ".1.2.3.4",   "1..2.3",     "256.0.0.1",
                               "1.2.3.1000", "00.1.2.3",   "01.2.3.4",
                               "1.2.3.04",   "0x7f.0.0.1", "1.2.3.4 ",
                               " 1.2.3.4",   "+1.2.3.4",   "1.2.3.-4",
                               "1.2.3.4/8",  "1.2.3.4:80", "\xEF\xBC\x91.2.3.4"}) {
    EXPECT_FALSE(is_ipv4_text(bad)) << bad;
  }
}

TEST(Ipv6Text, GroupsGapAndEmbeddedIpv4) {
  for (std::string_view ok : {"::", "::1", "1::", "1:2:3:4:5:6:7:8", "1::8", "FFFF::abcd:0",
                              "::ffff:127.0.0.1", "1:2:3:4:5:6:1.2.3.4", "::1.2.3.4"}) {
    EXPECT_TRUE(is_ipv6_text(ok)) << ok;
  }
  for (std::string_view bad : {"",
                               ":",
                               ":::",
                               "1",
                               ":1",
                               "1:",
                               "1:2:3:4:5:6:7",
                               "1:2:3:4:5:6:7:8:9",
                               "1:2:3:4:5:6:7:8::",
                               "1::2::3",
                               "12345::",
                               "[::1]",
                               "::1%1",
                               "fe80::1%eth0",
                               "::ffff:127.1",
                               "::ffff:01.2.3.4",
                               "1:2:3:4:5:6:7:1.2.3.4",
                               "::1.2.3.4:5",
                               "::g",
                               "1.2.3.4"}) {
    EXPECT_FALSE(is_ipv6_text(bad)) << bad;
  }
}

#ifndef _WIN32
// The same reading as Linux's inet_pton, whose verdict the program took before it read address
// text itself: many generated texts must get the same answer, and some of them a yes.
void expect_same_as_inet_pton(int family, bool (*ours)(std::string_view) noexcept,
                              const std::function<std::string()>& next) {
  int accepted = 0;
  for (int n = 0; n < 100000; ++n) {
    const std::string s = next();
    unsigned char buf[16];
    const bool system = ::inet_pton(family, s.c_str(), buf) == 1;
    ASSERT_EQ(ours(s), system) << s;
    accepted += system;
  }
  EXPECT_GT(accepted, 100);
}

TEST(Ipv4Text, AgreesWithLinuxInetPton) {
  std::mt19937 rng(20240611);
  // Dotted runs of digits, mostly of a plausible shape, sometimes with a stray character.
  const std::string digits = "0123456789";
  const std::string strays = "x -+:.";
  std::uniform_int_distribution<int> part_count(1, 5);
  std::uniform_int_distribution<std::size_t> digit_count(0, 4);
  std::uniform_int_distribution<std::size_t> digit(0, digits.size() - 1);
  std::uniform_int_distribution<std::size_t> stray(0, strays.size() - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  expect_same_as_inet_pton(AF_INET, &is_ipv4_text, [&] {
    std::string s;
    const int parts = part_count(rng);
    for (int p = 0; p < parts; ++p) {
      if (p > 0) s += '.';
      // Small numbers often, so that many texts are in range.
      const std::size_t count = percent(rng) < 60 ? 1 + percent(rng) % 3 : digit_count(rng);
      for (std::size_t d = 0; d < count; ++d) s += digits[digit(rng)];
      if (percent(rng) < 3) s += strays[stray(rng)];
    }
    return s;
  });
}

TEST(Ipv6Text, AgreesWithLinuxInetPton) {
  std::mt19937 rng(20240612);
  const std::string_view pieces[] = {"",      "",        "0",     "1",        "ab", "FfFf",
                                     "12345", "1.2.3.4", "127.1", "01.2.3.4", "g",  "%1"};
  std::uniform_int_distribution<int> piece_count(1, 10);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
  expect_same_as_inet_pton(AF_INET6, &is_ipv6_text, [&] {
    std::string s;
    const int count = piece_count(rng);
    for (int p = 0; p < count; ++p) {
      if (p > 0) s += ':';
      s += pieces[piece(rng)];
    }
    return s;
  });
}
#endif

TEST(VerifyCaVerifier, ForgivesOnlyNameMismatches) {
  EXPECT_TRUE(VerifyCaVerifier::is_name_mismatch(X509_V_ERR_HOSTNAME_MISMATCH));
  EXPECT_TRUE(VerifyCaVerifier::is_name_mismatch(X509_V_ERR_IP_ADDRESS_MISMATCH));
  for (int err : {X509_V_ERR_CERT_HAS_EXPIRED, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
                  X509_V_ERR_CERT_SIGNATURE_FAILURE, X509_V_ERR_EMAIL_MISMATCH,
                  X509_V_ERR_INVALID_PURPOSE, X509_V_ERR_CERT_NOT_YET_VALID}) {
    EXPECT_FALSE(VerifyCaVerifier::is_name_mismatch(err)) << err;
  }
}

}  // namespace
}  // namespace tw::net
