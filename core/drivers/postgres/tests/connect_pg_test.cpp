// PostgresDriver::connect_tcp_with_tls against the test clusters: TLS modes, certificates,
// trust stores, authentication methods and connect failures.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "os_text.hpp"
#include "pg_test_support.hpp"
#include "try_get_col.hpp"
#include "tw/core/platform.hpp"
#include "tw/net/files.hpp"
#include "tw/net/pem.hpp"
#include "tw/postgres/channel_binding.hpp"
#include "windows_cert_store.hpp"
#include "wire/connection.hpp"

namespace tw::postgres {
namespace {

using testing::port_of;
using testing::ScopedEnv;
using tw::testing::TestEnv;

// Each test here talks to live servers whose addresses, accounts and certificate files come from
// environment variables. The servers differ by port, so a case picks its server by naming a port
// key.
class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This list holds each variable the tests of this class read; a test that needs a new key has
    // to add it here.
    TW_REQUIRE_TEST_ENV("PG_HOST", "PG_TLS_PORT", "PG_PLAIN_PORT", "PG_EC_PORT",
                        "PG_OTHERHOST_PORT", "PG_EXPIRED_PORT", "PG_UNTRUSTED_PORT", "PG_DATABASE",
                        "PG_SCRAM_USER", "PG_SCRAM_PASSWORD", "PG_MD5_USER", "PG_MD5_PASSWORD",
                        "PG_CLEAR_USER", "PG_CLEAR_PASSWORD", "TLS_CA_FILE", "TLS_CA_EC_FILE",
                        "TLS_SERVER_KEY", "TLS_SERVER_EC_CERT", "TLS_SERVER_CERT");
  }

  const TestEnv& env() const { return TestEnv::get(); }

  // Connects as the SCRAM user and blocks until the attempt ends. An empty host means PG_HOST. A
  // ca of std::nullopt names no CA file, which leaves the roots to the platform's trust store,
  // while a path is used as given, even if the file does not exist.
  Result<PostgresDriver> scram(const char* port_key, TlsMode mode, std::optional<std::string> ca,
                               std::string host = "") {
    return net::block_on(PostgresDriver::connect_tcp_with_tls(
        {.host = host.empty() ? env()["PG_HOST"] : host,
         .port = port_of(port_key),
         .user = env()["PG_SCRAM_USER"],
         .password = testing::secret(env()["PG_SCRAM_PASSWORD"]),
         .database = env()["PG_DATABASE"],
         .tls_mode = mode,
         .ca_file = std::move(ca)}));
  }

  // What the server itself says about the session's encryption.
  static bool server_sees_ssl(PostgresDriver& d) {
    // The query goes over the wire connection inside the driver. The row is picked by the
    // session's own backend process id, so exactly one is expected.
    auto& conn = PostgresDriverTestAccess::connection(d);
    // The coroutine reaches conn through the lambda object, so the lambda is kept in a named
    // variable that outlives the blocking call below.
    auto run = [&]() -> asio::awaitable<Result<bool>> {
      auto st = co_await conn.prepare("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
      if (!st) co_return fail(ErrorCode::Internal, st.error().text());
      auto rows = co_await conn.query_all(*st);
      if (!rows || rows->size() != 1) co_return fail(ErrorCode::Internal, "no row");
      co_return try_get_col<bool>((*rows)[0], 0);
    };
    auto r = net::block_on(d, run());
    // EXPECT rather than ASSERT, because ASSERT only works in functions that return void. A failed
    // query is recorded here and then reported to the caller as false.
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r.value_or(false);
  }
};

const char* mode_name(TlsMode m) {
  // There is no default label, so compilers that warn about unhandled enumerators point here when
  // a mode is added. The return after the switch covers values outside the enumeration.
  switch (m) {
    case TlsMode::Disable:
      return "disable";
    case TlsMode::Prefer:
      return "prefer";
    case TlsMode::Require:
      return "require";
    case TlsMode::VerifyCa:
      return "verify_ca";
    case TlsMode::VerifyFull:
      return "verify_full";
  }
  return "?";
}

struct ModeCase {
  TlsMode mode;
  const char* port_key;
  const char* host;  // empty: PG_HOST (127.0.0.1)
  bool connects;
  bool tls;                   // when it connects: encrypted?
  // Compared with the whole message, not only with its start.
  const char* message_start;  // when it fails (code TlsVerificationFailed)
};

TEST_F(ConnectTest, EachModeAgainstServersWithAndWithoutTls) {
  // On the server without TLS, Prefer falls back to plain text while the three stricter modes
  // refuse. On the TLS server, VerifyFull must pass by address and by "localhost", so that
  // server's certificate has to cover both names.
  const ModeCase cases[] = {
      {TlsMode::Disable, "PG_TLS_PORT", "", true, false, ""},
      {TlsMode::Prefer, "PG_TLS_PORT", "", true, true, ""},
      {TlsMode::Require, "PG_TLS_PORT", "", true, true, ""},
      {TlsMode::VerifyCa, "PG_TLS_PORT", "", true, true, ""},
      {TlsMode::VerifyFull, "PG_TLS_PORT", "", true, true, ""},
      {TlsMode::VerifyFull, "PG_TLS_PORT", "localhost", true, true, ""},
      {TlsMode::Disable, "PG_PLAIN_PORT", "", true, false, ""},
      {TlsMode::Prefer, "PG_PLAIN_PORT", "", true, false, ""},
      {TlsMode::Require, "PG_PLAIN_PORT", "", false, false,
       "postgres TLS connect failed: error performing TLS handshake: server does not support TLS"},
      {TlsMode::VerifyCa, "PG_PLAIN_PORT", "", false, false,
       "postgres TLS connect failed: error performing TLS handshake: server does not support TLS"},
      {TlsMode::VerifyFull, "PG_PLAIN_PORT", "", false, false,
       "postgres TLS connect failed: error performing TLS handshake: server does not support TLS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(mode_name(c.mode)) + " on " + c.port_key + " " + c.host);
    // The CA file is passed in each case, Disable included, so the mode is what decides whether it
    // matters.
    auto d = scram(c.port_key, c.mode, env()["TLS_CA_FILE"], c.host);
    if (!c.connects) {
      ASSERT_FALSE(d.has_value());
      EXPECT_EQ(d.error().code, ErrorCode::TlsVerificationFailed);
      EXPECT_EQ(d.error().message, c.message_start);
      continue;
    }
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(d.has_value()) << d.error().to_string();
    // Encryption is checked from both ends: first the server's view of the session, then the
    // client's own flag.
    EXPECT_EQ(server_sees_ssl(*d), c.tls);
    EXPECT_EQ(PostgresDriverTestAccess::connection(*d).is_tls(), c.tls);
    EXPECT_EQ(d->database(), env()["PG_DATABASE"]);
    // Ties the test servers to major version 15; moving them to another one means changing this
    // prefix.
    EXPECT_TRUE(d->server_version().starts_with("15.")) << d->server_version();
  }
}

TEST_F(ConnectTest, CertificatesThatOnlySomeModesAccept) {
  struct Case {
    const char* port_key;
    const char* host;
    TlsMode mode;
    bool connects;
    const char* expected;  // the message when refused
  };
  // Prefer gives up encryption only when the server offers none. Once a handshake starts, a bad
  // certificate ends the attempt instead of causing a plain-text retry. Require also checks the
  // chain and the host name, so it refuses the same certificates as VerifyFull here. Disable
  // reaches the untrusted server because no certificate is looked at. The context differs too:
  // Prefer reports "postgres connect failed", the stricter modes "postgres TLS connect failed".
  const Case cases[] = {
      // Signed by a CA that the CA file does not hold.
      {"PG_UNTRUSTED_PORT", "", TlsMode::Disable, true, ""},
      {"PG_UNTRUSTED_PORT", "", TlsMode::Prefer, false,
       "postgres connect failed: error performing TLS handshake: certificate verify failed: "
       "unable to get local issuer certificate"},
      {"PG_UNTRUSTED_PORT", "", TlsMode::Require, false,
       "postgres TLS connect failed: error performing TLS handshake: certificate verify failed: "
       "unable to get local issuer certificate"},
      {"PG_UNTRUSTED_PORT", "", TlsMode::VerifyCa, false,
       "postgres TLS connect failed: error performing TLS handshake: certificate verify failed: "
       "unable to get local issuer certificate"},
      {"PG_UNTRUSTED_PORT", "", TlsMode::VerifyFull, false,
       "postgres TLS connect failed: error performing TLS handshake: certificate verify failed: "
       "unable to get local issuer certificate"},
      // Names another host: only verify_ca accepts it, by address and by name.
      {"PG_OTHERHOST_PORT", "", TlsMode::VerifyCa, true, ""},
      {"PG_OTHERHOST_PORT", "localhost", TlsMode::VerifyCa, true, ""},
      {"PG_OTHERHOST_PORT", "", TlsMode::Prefer, false,
       "postgres connect failed: error performing TLS handshake: certificate verify failed: "
       "IP address mismatch"},
      {"PG_OTHERHOST_PORT", "", TlsMode::Require, false,
       "postgres TLS connect failed: error performing TLS handshake: certificate verify failed: "
       "IP address mismatch"},
      {"PG_OTHERHOST_PORT", "localhost", TlsMode::VerifyFull, false,
       "postgres TLS connect failed: error performing TLS handshake: certificate verify failed: "
       "hostname mismatch"},
      // Expired: refused in every TLS mode, verify_ca included.
      {"PG_EXPIRED_PORT", "", TlsMode::Prefer, false,
       "postgres connect failed: error performing TLS handshake: certificate verify failed: "
       "certificate has expired"},
      {"PG_EXPIRED_PORT", "", TlsMode::VerifyCa, false,
       "postgres TLS connect failed: error performing TLS handshake: certificate verify failed: "
       "certificate has expired"},
      {"PG_EXPIRED_PORT", "", TlsMode::VerifyFull, false,
       "postgres TLS connect failed: error performing TLS handshake: certificate verify failed: "
       "certificate has expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(mode_name(c.mode)) + " on " + c.port_key + " " + c.host);
    auto d = scram(c.port_key, c.mode, env()["TLS_CA_FILE"], c.host);
    if (c.connects) {
      ASSERT_TRUE(d.has_value()) << d.error().to_string();
      continue;
    }
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().code, ErrorCode::TlsVerificationFailed);
    // OpenSSL's verdict texts differ in letter case between versions.
    std::string got = d.error().message, want = c.expected;
    // Pointers let one loop lower both strings in place. The cast to unsigned char is needed
    // because std::tolower is undefined for negative values other than EOF.
    for (auto* s : {&got, &want}) {
      for (char& ch : *s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    EXPECT_EQ(got, want);
  }
}

// A listener that counts the connections it accepts, to prove that none was attempted.
class CountingListener {
 public:
  // Port 0 lets the system choose a free port, which port() reports afterwards.
  CountingListener() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    // The first accept must be queued before the thread starts, because run() returns at once when
    // there is no work.
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~CountingListener() {
    // An accept is still pending at this point, so run() would not return by itself. The thread
    // must be joined before the members go, as its handlers use them and destroying a joinable
    // std::thread terminates the program.
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  int accepted() const { return accepted_.load(); }

 private:
  void accept() {
    // Each handler queues the next accept, which keeps run() busy and the count going. On an error
    // the chain ends without counting.
    acceptor_.async_accept([this](std::error_code ec, asio::ip::tcp::socket s) {
      if (ec) return;
      ++accepted_;
      s.close();
      accept();
    });
  }
  // Declared before the acceptor, which is built from it and has to be destroyed first.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  // Atomic because the listener's thread increments it while the test's thread reads it.
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

TEST_F(ConnectTest, CaFileProblemsFailBeforeAnyConnection) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  auto dir = std::filesystem::temp_directory_path() / ("tw_ca_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // A CA file that holds only a private key.
  auto key_only = (dir / "key-only.pem").string();
  {
    auto key = net::read_whole_file(env()["TLS_SERVER_KEY"], 1 << 20);
    ASSERT_TRUE(key.has_value());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a connect attempt reads it.
    std::ofstream(key_only) << *key;
  }
  const auto missing = (dir / "does-not-exist.pem").string();

  CountingListener listener;
  struct Case {
    std::string ca;
    TlsMode mode;
    const char* message;
  };
  // Prefer is listed for both problems because it must fail as well: an unusable CA file is no
  // reason to go on without TLS. The messages carry no "connect failed" context, unlike errors
  // from an attempted connection.
  const Case cases[] = {
      {missing, TlsMode::Prefer, "read TLS CA file: No such file or directory"},
      {missing, TlsMode::VerifyFull, "read TLS CA file: No such file or directory"},
      {key_only, TlsMode::Prefer, "TLS CA PEM file contains no certificates"},
      {key_only, TlsMode::VerifyCa, "TLS CA PEM file contains no certificates"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ca + " " + mode_name(c.mode));
    // The user, password and database are placeholders, since no attempt should get as far as
    // sending them.
    auto d = net::block_on(PostgresDriver::connect_tcp_with_tls({.host = "127.0.0.1",
                                                                 .port = listener.port(),
                                                                 .user = "u",
                                                                 .password = testing::secret("p"),
                                                                 .database = "db",
                                                                 .tls_mode = c.mode,
                                                                 .ca_file = c.ca}));
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().code, ErrorCode::TlsVerificationFailed);
    EXPECT_EQ(d.error().message, c.message);
  }
  // Read once after the loop, so the zero speaks for all four attempts.
  EXPECT_EQ(listener.accepted(), 0);

  // disable never looks at the CA file.
  auto d = scram("PG_PLAIN_PORT", TlsMode::Disable, missing);
  EXPECT_TRUE(d.has_value()) << d.error().to_string();
  std::filesystem::remove_all(dir);
}

TEST_F(ConnectTest, PlatformTrustStoreFromTheEnvironment) {
  // The test CA as the platform's only root: verify_full needs no CA file.
  {
    // Each block here fixes both variables, so values set on the machine that runs the tests
    // cannot influence the result. std::nullopt removes a variable, which is not the same as
    // setting it to an empty string.
    ScopedEnv file("SSL_CERT_FILE", env()["TLS_CA_FILE"]);
    ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
    auto d = scram("PG_TLS_PORT", TlsMode::VerifyFull, std::nullopt);
    EXPECT_TRUE(d.has_value()) << d.error().to_string();
  }
  // The test CA in a directory named by SSL_CERT_DIR (after an empty entry).
  {
    auto dir =
        std::filesystem::temp_directory_path() / ("tw_certdir_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(env()["TLS_CA_FILE"], dir / "ca.pem",
                               std::filesystem::copy_options::overwrite_existing);
    ScopedEnv file("SSL_CERT_FILE", std::nullopt);
    // With a colon as separator the value looks like ":/tmp/tw_certdir_42". The lookup has to get
    // past the empty first entry and still read the directory after it.
    ScopedEnv cert_dir("SSL_CERT_DIR", platform::kPathListSeparator + dir.string());
    auto d = scram("PG_TLS_PORT", TlsMode::Require, std::nullopt);
    EXPECT_TRUE(d.has_value()) << d.error().to_string();
    std::filesystem::remove_all(dir);
  }
  // SSL_CERT_FILE set but empty: no roots at all, and the system bundle stays unread.
  {
    ScopedEnv file("SSL_CERT_FILE", std::string());
    ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
    auto ca = scram("PG_TLS_PORT", TlsMode::VerifyCa, std::nullopt);
    ASSERT_FALSE(ca.has_value());
    EXPECT_EQ(ca.error().code, ErrorCode::TlsVerificationFailed);
    // With no roots, VerifyCa fails while its verifier is being set up, so the message has no
    // connect context. VerifyFull below goes as far as the handshake and fails there.
    EXPECT_EQ(ca.error().message, "tls verify-ca verifier: no root anchors");
    auto full = scram("PG_TLS_PORT", TlsMode::VerifyFull, std::nullopt);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().code, ErrorCode::TlsVerificationFailed);
    // Only the start is compared, which leaves OpenSSL's reason for the refusal open.
    EXPECT_TRUE(full.error().message.starts_with(
        "postgres TLS connect failed: error performing TLS handshake: certificate verify failed"))
        << full.error().message;
  }
  // The machine's own roots do not hold the test CA.
  {
    ScopedEnv file("SSL_CERT_FILE", std::nullopt);
    ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
    // Prefer is used to show that an unknown issuer is fatal even in the most lenient mode that
    // uses TLS.
    auto d = scram("PG_TLS_PORT", TlsMode::Prefer, std::nullopt);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().code, ErrorCode::TlsVerificationFailed);
    EXPECT_TRUE(d.error().message.starts_with("postgres connect failed: "));
  }
}

// Returns the DER bytes of the first PEM block in the file. An unreadable file, a parse error and
// a file without a block all give an empty vector, so callers see no error of their own.
std::vector<std::uint8_t> cert_der(const std::string& path) {
  auto text = net::read_whole_file(path, 1 << 20);
  if (!text) return {};
  net::PemReader r(*text);
  auto s = r.next();
  if (!s || !*s) return {};
  return (*s)->der;
}

TEST_F(ConnectTest, VerifyFullWithTheRootInTheWindowsCertificateStore) {
#ifndef _WIN32
  GTEST_SKIP() << "the system store is the Windows certificate store only on Windows; Linux's "
                  "bundle under /etc/ssl takes no test root (SSL_CERT_FILE stands in for it in "
                  "PlatformTrustStoreFromTheEnvironment)";
#else
  if (!tw::testing::running_under_wine()) {
    GTEST_SKIP() << "Windows asks the user to confirm each root a program adds to the store";
  }
  // With both variables removed, the root can only come from the certificate store.
  ScopedEnv file("SSL_CERT_FILE", std::nullopt);
  ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
  // A lambda returning void, so that ASSERT may be used inside. It runs before and after the root
  // is placed: the first run shows that the test CA was not trusted already, the second that trust
  // ends with the root's removal.
  auto refused = [&] {
    auto d = scram("PG_TLS_PORT", TlsMode::VerifyFull, std::nullopt);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().code, ErrorCode::TlsVerificationFailed);
    EXPECT_TRUE(d.error().message.starts_with(
        "postgres TLS connect failed: error performing TLS handshake: certificate verify failed"))
        << d.error().message;
  };
  // The private test CA is in no store (and no file on the host is read in its place).
  refused();
  {
    // The root is in the store only for this block. placed() is asserted first, so a failure to
    // add it is not mistaken for a failed verification.
    tw::testing::ScopedRootCertificate root(cert_der(env()["TLS_CA_FILE"]));
    ASSERT_TRUE(root.placed());
    auto d = scram("PG_TLS_PORT", TlsMode::VerifyFull, std::nullopt);
    EXPECT_TRUE(d.has_value()) << d.error().to_string();
  }
  // The root is gone again, so this also shows that an earlier success does not carry over to a
  // new connection.
  refused();
#endif
}

TEST_F(ConnectTest, ScramWithChannelBindingOverRsaAndEcdsaCertificates) {
  struct Case {
    const char* port_key;
    const char* ca_key;
    const char* cert_key;
    std::size_t binding_size;
  };
  // The two certificates call for different hashes, 32 bytes for SHA-256 and 48 for SHA-384, so
  // both choices are tried against a real server. Each case brings the CA file for its own server.
  const Case cases[] = {
      {"PG_TLS_PORT", "TLS_CA_FILE", "TLS_SERVER_CERT", 32},
      {"PG_EC_PORT", "TLS_CA_EC_FILE", "TLS_SERVER_EC_CERT", 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port_key);
    // The server checks the binding against its own certificate, so a successful -PLUS
    // exchange proves that the digest and its hash were right.
    EXPECT_EQ(compute_tls_server_end_point(cert_der(env()[c.cert_key])).size(), c.binding_size);
    // VerifyFull is used so that the binding is tested on a fully checked connection.
    auto d = scram(c.port_key, TlsMode::VerifyFull, env()[c.ca_key]);
    ASSERT_TRUE(d.has_value()) << d.error().to_string();
    EXPECT_EQ(PostgresDriverTestAccess::connection(*d).authentication_method(),
              "SCRAM-SHA-256-PLUS");
  }
  // Without TLS there is nothing to bind to.
  auto plain = scram("PG_PLAIN_PORT", TlsMode::Prefer, env()["TLS_CA_FILE"]);
  // Prefer falls back to plain text on this server, and the login must still succeed with the
  // method that has no -PLUS suffix.
  ASSERT_TRUE(plain.has_value()) << plain.error().to_string();
  EXPECT_EQ(PostgresDriverTestAccess::connection(*plain).authentication_method(), "SCRAM-SHA-256");
}

TEST_F(ConnectTest, AuthenticationMethods) {
  struct Case {
    const char* user_key;
    const char* password_key;
    const char* port_key;
    TlsMode mode;
    const char* method;
  };
  // Each account is tried once without and once with TLS. The method must be the same both times,
  // since encryption adds channel binding only to SCRAM.
  const Case cases[] = {
      {"PG_MD5_USER", "PG_MD5_PASSWORD", "PG_PLAIN_PORT", TlsMode::Disable, "md5"},
      {"PG_MD5_USER", "PG_MD5_PASSWORD", "PG_TLS_PORT", TlsMode::VerifyFull, "md5"},
      {"PG_CLEAR_USER", "PG_CLEAR_PASSWORD", "PG_PLAIN_PORT", TlsMode::Disable, "password"},
      {"PG_CLEAR_USER", "PG_CLEAR_PASSWORD", "PG_TLS_PORT", TlsMode::Require, "password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user_key) + " " + mode_name(c.mode));
    // Called directly because scram() is fixed to a single account.
    auto d = net::block_on(
        PostgresDriver::connect_tcp_with_tls({.host = env()["PG_HOST"],
                                              .port = port_of(c.port_key),
                                              .user = env()[c.user_key],
                                              .password = testing::secret(env()[c.password_key]),
                                              .database = env()["PG_DATABASE"],
                                              .tls_mode = c.mode,
                                              .ca_file = env()["TLS_CA_FILE"]}));
    ASSERT_TRUE(d.has_value()) << d.error().to_string();
    EXPECT_EQ(PostgresDriverTestAccess::connection(*d).authentication_method(), c.method);
  }
}

TEST_F(ConnectTest, AuthenticationFailures) {
  // The texts are std::string because some messages are put together at run time from user names;
  // a const char* would point into a destroyed temporary.
  struct Case {
    std::string user;
    // std::nullopt stands for no password at all, which is a different failure from a wrong one.
    std::optional<std::string> password;
    TlsMode mode;
    ErrorCode code;
    std::string message;
  };
  const std::string scram_user = env()["PG_SCRAM_USER"];
  // Messages with "FATAL:" are the server's answer. "authentication error: password missing" is
  // the client's own, raised when the server asks for a password and there is none. The VerifyFull
  // case alone has the "TLS connect" context, although Prefer uses TLS on this port too: the
  // context follows the mode, not the encryption.
  const Case cases[] = {
      {scram_user, "wrong", TlsMode::Prefer, ErrorCode::AuthenticationFailed,
       "postgres connect failed: FATAL: password authentication failed for user \"" + scram_user +
           "\""},
      {env()["PG_MD5_USER"], "wrong", TlsMode::Disable, ErrorCode::AuthenticationFailed,
       "postgres connect failed: FATAL: password authentication failed for user \"" +
           env()["PG_MD5_USER"] + "\""},
      {env()["PG_CLEAR_USER"], "wrong", TlsMode::VerifyFull, ErrorCode::AuthenticationFailed,
       "postgres TLS connect failed: FATAL: password authentication failed for user \"" +
           env()["PG_CLEAR_USER"] + "\""},
      // Sent empty, not replaced by the operating system's user name.
      {"", "x", TlsMode::Prefer, ErrorCode::AuthenticationFailed,
       "postgres connect failed: FATAL: no PostgreSQL user name specified in startup packet"},
      {scram_user, std::nullopt, TlsMode::Prefer, ErrorCode::AuthenticationFailed,
       "postgres connect failed: authentication error: password missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + " " + mode_name(c.mode));
    auto d =
        net::block_on(PostgresDriver::connect_tcp_with_tls({.host = env()["PG_HOST"],
                                                            .port = port_of("PG_TLS_PORT"),
                                                            .user = c.user,
                                                            .password = testing::secret(c.password),
                                                            .database = env()["PG_DATABASE"],
                                                            .tls_mode = c.mode,
                                                            .ca_file = env()["TLS_CA_FILE"]}));
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().code, c.code);
    EXPECT_EQ(d.error().message, c.message);
  }
}

TEST_F(ConnectTest, TransportFailures) {
  // A port with no listener: take a free one and close it again.
  std::uint16_t port = 0;
  {
    // The inner scope closes the acceptor before the first attempt, so connecting is refused right
    // away instead of waiting for a timeout.
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  // These modes cover both context texts. A refused connection must be TransportFailed in each of
  // them, even where TLS was demanded.
  for (TlsMode mode : {TlsMode::Disable, TlsMode::Prefer, TlsMode::VerifyFull}) {
    SCOPED_TRACE(mode_name(mode));
    auto d = net::block_on(PostgresDriver::connect_tcp_with_tls({.host = "127.0.0.1",
                                                                 .port = port,
                                                                 .user = "u",
                                                                 .password = testing::secret("p"),
                                                                 .database = "db",
                                                                 .tls_mode = mode,
                                                                 .ca_file = env()["TLS_CA_FILE"]}));
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().code, ErrorCode::TransportFailed);
    std::string context =
        mode == TlsMode::VerifyFull ? "postgres TLS connect failed" : "postgres connect failed";
    // The system's wording for a refused connection differs between platforms, so a helper
    // supplies it.
    EXPECT_EQ(d.error().message,
              context + ": error connecting to server: " + tw::testing::refused_connection_text());
  }
}

TEST_F(ConnectTest, HostTextThatIsNoServerName) {
  // Also against a server without TLS, and also in prefer: the name is checked first.
  for (TlsMode mode : {TlsMode::Prefer, TlsMode::Require}) {
    SCOPED_TRACE(mode_name(mode));
    // "bad host!" could not be resolved either, so a lookup made first would end in a different
    // error. The TLS error shows that the name is checked before the network is used.
    auto d = net::block_on(PostgresDriver::connect_tcp_with_tls({.host = "bad host!",
                                                                 .port = port_of("PG_PLAIN_PORT"),
                                                                 .user = "u",
                                                                 .password = testing::secret("p"),
                                                                 .database = "db",
                                                                 .tls_mode = mode,
                                                                 .ca_file = env()["TLS_CA_FILE"]}));
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().code, ErrorCode::TlsVerificationFailed);
    // Only the end is compared because the two modes put different contexts in front.
    EXPECT_TRUE(d.error().message.ends_with(
        "error performing TLS handshake: invalid TLS host: invalid DNS name"))
        << d.error().message;
  }
}

TEST_F(ConnectTest, StandardConformingStringsFollowsTheServer) {
  auto d = scram("PG_TLS_PORT", TlsMode::VerifyFull, env()["TLS_CA_FILE"]);
  ASSERT_TRUE(d.has_value()) << d.error().to_string();
  // The server reports this setting when the session starts, and the driver is expected to have
  // picked it up by now.
  EXPECT_TRUE(d->standard_conforming_strings());
  auto& conn = PostgresDriverTestAccess::connection(*d);
  auto off = [&]() -> asio::awaitable<postgres::wire::WireResult<std::vector<std::string>>> {
    // The statement goes through the wire connection, past the driver's own methods, so the driver
    // can learn of the change only from the server's report.
    co_return co_await conn.simple_query("SET standard_conforming_strings = off");
  };
  auto r = net::block_on(*d, off());
  ASSERT_TRUE(r.has_value()) << r.error().text();
  // A stale true would be harmful: with the setting off, the server treats backslashes in ordinary
  // string literals as escapes, so quoting has to follow the current value.
  EXPECT_FALSE(d->standard_conforming_strings());
}

}  // namespace
}  // namespace tw::postgres
