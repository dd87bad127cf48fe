// The trusted roots from the Windows certificate store: read when SSL_CERT_FILE and SSL_CERT_DIR
// name none, limited to certificates valid for every use or for server authentication.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "test_certs.hpp"
#include "tw/net/pem.hpp"
#include "tw/net/trust_store.hpp"
#include "windows_cert_store.hpp"

namespace tw::net {
namespace {

#ifndef _WIN32

// Puts self-signed certificates into the user's root store and checks which of them
// load_platform_trusted_roots gives back; builds for other platforms get a skipped test of the
// same name. A case pairs a certificate's own usage extension with an optional usage property of
// the store, and its certificate counts as trusted only if neither rules out server
// authentication. The SSL_CERT_* variables have to be cleared before the first read. The
// placements live in an inner block, so the last read sees the store without them.
TEST(WindowsRootStore, ServerAuthenticationRootsOfTheUserStore) {
  GTEST_SKIP() << "the Windows certificate store exists on Windows only; Linux reads a bundle "
                  "file, and its SSL_CERT_FILE / SSL_CERT_DIR reading is tls_config_test's";
}

#else

using tw::testing::ScopedEnv;

// Takes the first PEM section only. No section and an unreadable one both give an empty vector,
// which the test refuses before it places anything.
std::vector<std::uint8_t> der_of(const std::string& pem) {
  PemReader reader(pem);
  auto section = reader.next();
  if (!section || !*section) return {};
  return (*section)->der;
}

// Asks for exactly one copy, so a trusted root that was listed twice would fail its case too.
bool holds(const TrustedRoots& roots, const std::vector<std::uint8_t>& der) {
  return std::count(roots.certificates.begin(), roots.certificates.end(), der) == 1;
}

TEST(WindowsRootStore, ServerAuthenticationRootsOfTheUserStore) {
  if (!tw::testing::running_under_wine()) {
    GTEST_SKIP() << "Windows asks the user to confirm each root a program adds to the store";
  }
  using tw::testing::ScopedRootCertificate;
  using Usages = std::vector<std::string>;
  const std::string server_auth = "1.3.6.1.5.5.7.3.1";
  const std::string client_auth = "1.3.6.1.5.5.7.3.2";
  struct Case {
    const char* what;
    std::vector<std::uint8_t> der;
    // nullopt means no property, while an empty list is a property that permits no use: "tw any
    // use" with the first is expected to be trusted, "tw no use" with the second is not.
    std::optional<Usages> property;  // the store's usage property, narrowing the extension
    bool trusted;
  };
  Case cases[] = {
      {"no usage restriction", der_of(testing::self_signed_pem("tw any use")), std::nullopt, true},
      {"server authentication among others",
       der_of(testing::self_signed_pem("tw server", "clientAuth,serverAuth")), std::nullopt, true},
      {"client authentication only", der_of(testing::self_signed_pem("tw client", "clientAuth")),
       std::nullopt, false},
      {"narrowed to server authentication by the store",
       der_of(testing::self_signed_pem("tw prop server")), Usages{server_auth}, true},
      {"narrowed to client authentication by the store",
       der_of(testing::self_signed_pem("tw prop client")), Usages{client_auth}, false},
      {"valid for no use", der_of(testing::self_signed_pem("tw no use")), Usages{}, false},
  };
  ScopedEnv file("SSL_CERT_FILE", std::nullopt);
  ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
  {
    std::vector<std::unique_ptr<ScopedRootCertificate> > placed;
    for (const auto& c : cases) {
      ASSERT_FALSE(c.der.empty());
      placed.push_back(std::make_unique<ScopedRootCertificate>(c.der, c.property));
      // Fatal, because a certificate that never reached the store would let the untrusted cases
      // pass without testing anything.
      ASSERT_TRUE(placed.back()->placed()) << c.what;
    }
    const TrustedRoots roots = load_platform_trusted_roots();
    for (const auto& c : cases) EXPECT_EQ(holds(roots, c.der), c.trusted) << c.what;

    // Set, even to nothing, SSL_CERT_FILE replaces the store.
    ScopedEnv empty("SSL_CERT_FILE", std::string());
    // The certificates are still placed here, so only the variable can empty the result. `empty`
    // ends with this block, and the read below goes to the store again.
    EXPECT_TRUE(load_platform_trusted_roots().certificates.empty());
  }
  // Taken out of the store again: trusted no more.
  const TrustedRoots after = load_platform_trusted_roots();
  for (const auto& c : cases) EXPECT_FALSE(holds(after, c.der)) << c.what;
}

#endif

}  // namespace
}  // namespace tw::net
