// The driver against the Redis 7 test servers of scripts/test-servers.sh.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "driver_test_access.hpp"
#include "redis_connect.hpp"
#include "stub_server.hpp"
#include "test_env.hpp"
#include "tw/redis/driver.hpp"

namespace {

using namespace std::chrono_literals;
using tw::ErrorCode;
using tw::SecretBuffer;
using tw::TlsMode;
using tw::redis::RedisDriver;
using tw::redis::RespValue;

using Arr = RespValue::Array;
using Bulk = RespValue::Bulk;
using Int = RespValue::Integer;
using Bool = RespValue::Boolean;
using Num = RespValue::Number;

// Each test opens its own connection through connect() or admin(), so no driver state passes from
// one test to the next. The data on the servers does outlive a test, which is why the tests that
// write use a key or a database number of their own.
class RedisServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // These are all the settings that the tests read through get(); a test that reads another one
    // needs its key added here.
    TW_REQUIRE_TEST_ENV("REDIS_PORT", "REDIS_TLS_PORT", "REDIS_OTHERHOST_TLS_PORT",
                        "REDIS_PASSWORD", "REDIS_ACL_USER", "REDIS_ACL_PASSWORD",
                        "REDIS_NOSCAN_USER", "REDIS_NOSCAN_PASSWORD", "TLS_CA_FILE",
                        "TLS_UNTRUSTED_CA_FILE");
  }

  static std::string get(std::string_view key) { return tw::testing::TestEnv::get()[key]; }
  // The setting has to be a plain decimal port number: stoi throws on text that does not start
  // with one, and the cast would wrap a value above 65535.
  static std::uint16_t port(std::string_view key) {
    return static_cast<std::uint16_t>(std::stoi(get(key)));
  }

  // Uses the public entry point, so the driver's own time limits apply. A failure comes back as a
  // value, because many tests here expect the connect to fail and look at the error.
  tw::Result<RedisDriver> connect(std::uint16_t port, TlsMode mode = TlsMode::Disable,
                                  std::optional<std::string> user = std::nullopt,
                                  std::optional<std::string> password = std::nullopt,
                                  std::optional<std::string> ca = std::nullopt,
                                  std::string host = "127.0.0.1") const {
    // A missing password has to stay a missing secret rather than become an empty one, since that
    // difference decides whether AUTH is sent.
    std::optional<SecretBuffer> secret;
    if (password) secret.emplace(*password);
    return tw::net::block_on(RedisDriver::connect_tcp_with_options({.host = std::move(host),
                                                                    .port = port,
                                                                    .username = std::move(user),
                                                                    .password = std::move(secret),
                                                                    .tls_mode = mode,
                                                                    .ca_path = std::move(ca)}));
  }

  // The default user on the plain port.
  RedisDriver admin() const {
    auto d = connect(port("REDIS_PORT"), TlsMode::Disable, std::nullopt, get("REDIS_PASSWORD"));
    EXPECT_TRUE(d.has_value()) << d.error().message;
    return std::move(*d);
  }

  // Fails the test only when the command itself fails, as on a time-out. An error reply from Redis
  // passes and is returned as a RespValue::Error, so a caller that cares has to look at the value.
  // EXPECT is used because gtest's ASSERT macros need a function that returns void; after a
  // failure the caller gets a default value.
  static RespValue ok(RedisDriver& driver, std::vector<std::string> args) {
    auto reply = tw::net::block_on(driver, driver.command(std::move(args)));
    EXPECT_TRUE(reply.has_value()) << reply.error().message;
    return reply ? std::move(*reply) : RespValue{};
  }
};

// Lets a test compare text without caring whether the server chose a simple string, a bulk string
// or an error. A null bulk has no bytes, so it falls through to debug_string along with numbers,
// arrays and the rest.
std::string text_of(const RespValue& v) {
  if (const auto* s = v.get_if<RespValue::SimpleString>()) return s->text;
  if (const auto* b = v.get_if<Bulk>(); b && b->bytes) return *b->bytes;
  if (const auto* e = v.get_if<RespValue::Error>()) return e->text;
  return tw::redis::debug_string(v);
}

TEST_F(RedisServer, PlainConnectWithPassword) {
  RedisDriver driver = admin();
  EXPECT_EQ(tw::redis::RedisDriverTestAccess::stream(driver).debug_name(), "RedisStream::Plain");
  EXPECT_EQ(text_of(ok(driver, {"PING"})), "PONG");
  // The explicit length of 3 keeps the NUL byte and the "b" after it; built from the literal
  // alone, the string would end after "a". Getting the same three bytes back shows that values
  // travel by length and not up to a terminator.
  EXPECT_EQ(text_of(ok(driver, {"SET", "tw:plain", std::string("a\0b", 3)})), "OK");
  EXPECT_EQ(ok(driver, {"GET", "tw:plain"}), RespValue(Bulk{std::string("a\0b", 3)}));
}

// A user name without a password is not enough for AUTH, so the connect succeeds and the server
// turns down the first command instead. That refusal is a complete reply and arrives as an Error
// value, not as a failed Result.
TEST_F(RedisServer, NoPasswordSendsNoAuth) {
  auto driver = connect(port("REDIS_PORT"), TlsMode::Disable, get("REDIS_ACL_USER"));
  ASSERT_TRUE(driver.has_value()) << driver.error().message;
  EXPECT_EQ(ok(*driver, {"PING"}), RespValue(RespValue::Error{"NOAUTH Authentication required."}));
}

// Runs once without a user name and once with the ACL user. Both times the connect itself fails,
// and the message is the server's own text with nothing put in front.
TEST_F(RedisServer, WrongPassword) {
  for (std::optional<std::string> user :
       {std::optional<std::string>{}, std::optional<std::string>{get("REDIS_ACL_USER")}}) {
    auto driver = connect(port("REDIS_PORT"), TlsMode::Disable, user, "wrong-password");
    ASSERT_FALSE(driver.has_value());
    EXPECT_EQ(driver.error(),
              tw::TwError(ErrorCode::AuthenticationFailed,
                          "WRONGPASS invalid username-password pair or user is disabled."));
  }
}

// The user name is trimmed before AUTH: the ACL name with a space on both sides still logs in as
// that user, and a name of three spaces counts as none, which leaves the default user. ACL WHOAMI
// has the server say whom it accepted.
TEST_F(RedisServer, AclUserAndBlankUserName) {
  struct Case {
    std::string user;
    std::string password_key;
    std::string whoami;
  };
  // The second member is the key of the password setting, not the password; get() looks it up at
  // the connect below.
  for (const auto& c :
       {Case{" " + get("REDIS_ACL_USER") + " ", "REDIS_ACL_PASSWORD", get("REDIS_ACL_USER")},
        Case{"   ", "REDIS_PASSWORD", "default"}}) {
    auto driver = connect(port("REDIS_PORT"), TlsMode::Disable, c.user, get(c.password_key));
    ASSERT_TRUE(driver.has_value()) << driver.error().message;
    EXPECT_EQ(text_of(ok(*driver, {"ACL", "WHOAMI"})), c.whoami);
  }
}

TEST_F(RedisServer, TlsModesWithTheTrustedCa) {
  for (TlsMode mode : {TlsMode::Prefer, TlsMode::Require, TlsMode::VerifyCa, TlsMode::VerifyFull}) {
    for (std::string host : {"127.0.0.1", "localhost"}) {
      SCOPED_TRACE(std::string(tw::to_word(mode)) + " " + host);
      auto driver = connect(port("REDIS_TLS_PORT"), mode, std::nullopt, get("REDIS_PASSWORD"),
                            get("TLS_CA_FILE"), host);
      ASSERT_TRUE(driver.has_value()) << driver.error().message;
      EXPECT_EQ(tw::redis::RedisDriverTestAccess::stream(*driver).debug_name(), "RedisStream::Tls");
      EXPECT_EQ(text_of(ok(*driver, {"PING"})), "PONG");
    }
  }
}

// The first text of a TLS failure, by mode.
std::string handshake_prefix(TlsMode mode) {
  // Prefer is the one mode that can fall back to plain text, so its message also says that it did
  // not do so here.
  return mode == TlsMode::Prefer ? "redis TLS handshake failed (refusing plaintext downgrade): "
                                 : "redis TLS handshake failed: ";
}

// The host is localhost, which the test above shows the certificate to cover, so the CA is the
// only thing wrong. Prefer and Require refuse as well: a certificate that fails its check means
// the peer does speak TLS, so there is no ground for a plain connection.
TEST_F(RedisServer, UntrustedCaIsRefusedInEveryMode) {
  for (TlsMode mode : {TlsMode::Prefer, TlsMode::Require, TlsMode::VerifyCa, TlsMode::VerifyFull}) {
    SCOPED_TRACE(tw::to_word(mode));
    auto driver = connect(port("REDIS_TLS_PORT"), mode, std::nullopt, get("REDIS_PASSWORD"),
                          get("TLS_UNTRUSTED_CA_FILE"), "localhost");
    ASSERT_FALSE(driver.has_value());
    EXPECT_EQ(driver.error().code, ErrorCode::TlsVerificationFailed);
    EXPECT_TRUE(
        driver.error().message.starts_with(handshake_prefix(mode) + "certificate verify failed"))
        << driver.error().message;
  }
}

// The otherhost server's certificate comes from the trusted CA but names other-host.test only.
TEST_F(RedisServer, CertificateForAnotherHostPassesOnlyVerifyCa) {
  for (TlsMode mode : {TlsMode::Prefer, TlsMode::Require, TlsMode::VerifyCa, TlsMode::VerifyFull}) {
    SCOPED_TRACE(tw::to_word(mode));
    auto driver = connect(port("REDIS_OTHERHOST_TLS_PORT"), mode, std::nullopt,
                          get("REDIS_PASSWORD"), get("TLS_CA_FILE"), "localhost");
    // VerifyCa checks the chain but not the name, so it alone accepts this certificate. Prefer and
    // Require check the name too and fail just as VerifyFull does.
    if (mode == TlsMode::VerifyCa) {
      ASSERT_TRUE(driver.has_value()) << driver.error().message;
      EXPECT_EQ(text_of(ok(*driver, {"PING"})), "PONG");
      continue;
    }
    ASSERT_FALSE(driver.has_value());
    EXPECT_EQ(driver.error().code, ErrorCode::TlsVerificationFailed);
    EXPECT_TRUE(
        driver.error().message.starts_with(handshake_prefix(mode) + "certificate verify failed"))
        << driver.error().message;
  }
}

// The message carries no handshake prefix, not even in Prefer mode: the failure comes from reading
// the file and is not taken as a reason to go on in plain text.
TEST_F(RedisServer, MissingCaFileFailsInEveryTlsMode) {
  for (TlsMode mode : {TlsMode::Prefer, TlsMode::Require, TlsMode::VerifyCa, TlsMode::VerifyFull}) {
    auto driver = connect(port("REDIS_TLS_PORT"), mode, std::nullopt, get("REDIS_PASSWORD"),
                          "/nonexistent/ca.pem", "localhost");
    ASSERT_FALSE(driver.has_value());
    EXPECT_EQ(driver.error().code, ErrorCode::TlsVerificationFailed);
    EXPECT_TRUE(driver.error().message.starts_with("read TLS CA file: ")) << driver.error().message;
  }
}

TEST_F(RedisServer, EveryDebugProtocolType) {
  auto driver = connect(port("REDIS_TLS_PORT"), TlsMode::VerifyFull, std::nullopt,
                        get("REDIS_PASSWORD"), get("TLS_CA_FILE"), "localhost");
  ASSERT_TRUE(driver.has_value()) << driver.error().message;
  // HELLO 3 has to come first, because maps, sets, booleans and push messages exist on the wire
  // only in RESP3. Its own reply is a map, which the reader delivers as an array.
  ASSERT_TRUE(ok(*driver, {"HELLO", "3"}).is<Arr>());
  // What the reader makes of each type: a set becomes an array, and a map becomes a flat array of
  // key, value, key, value, so three pairs give six elements. Doubles and big numbers keep their
  // digits as text, which loses no precision. Null is a bulk without bytes. Attributes and push
  // messages are dropped and the reply behind them is returned. A verbatim string keeps its "txt:"
  // prefix.
  const std::vector<std::pair<std::string, RespValue>> cases = {
      {"string", Bulk{"Hello World"}},
      {"integer", Int{12345}},
      {"double", Num{"3.141"}},
      {"bignum", Num{"1234567999999999999999999999999999999"}},
      {"null", Bulk{}},
      {"array", Arr{{Int{0}, Int{1}, Int{2}}}},
      {"set", Arr{{Int{0}, Int{1}, Int{2}}}},
      {"map", Arr{{Int{0}, Bool{false}, Int{1}, Bool{true}, Int{2}, Bool{false}}}},
      {"attrib", Bulk{"Some real reply following the attribute"}},
      {"push", Bulk{"Some real reply following the push reply"}},
      {"true", Bool{true}},
      {"false", Bool{false}},
      {"verbatim", Bulk{"txt:This is a verbatim\nstring"}},
  };
  for (const auto& [type, expected] : cases) {
    SCOPED_TRACE(type);
    EXPECT_EQ(ok(*driver, {"DEBUG", "PROTOCOL", type}), expected);
  }
  // The connection is still in step after all of them.
  EXPECT_EQ(text_of(ok(*driver, {"PING"})), "PONG");
}

TEST_F(RedisServer, ErrorReplyAndDatabaseSwitching) {
  RedisDriver driver = admin();
  ok(driver, {"SELECT", "3"});
  ok(driver, {"SET", "tw:db", "three"});
  // LPUSH on a string key draws an error reply, but a complete one, so the connection stays in
  // step and the commands after it still work.
  auto wrong = ok(driver, {"LPUSH", "tw:db", "x"});
  ASSERT_TRUE(wrong.is<RespValue::Error>());
  EXPECT_TRUE(text_of(wrong).starts_with("WRONGTYPE")) << text_of(wrong);
  EXPECT_FALSE(driver.desynchronized());
  ok(driver, {"SELECT", "4"});
  // The key was written in database 3 only, so database 4 answers null. Going back to 3 and
  // finding the value shows that SELECT took effect both times.
  EXPECT_EQ(ok(driver, {"GET", "tw:db"}), RespValue(Bulk{}));
  ok(driver, {"SELECT", "3"});
  EXPECT_EQ(ok(driver, {"GET", "tw:db"}), RespValue(Bulk{"three"}));
  ok(driver, {"DEL", "tw:db"});
}

// A server that does not answer in time: the command fails and the driver refuses to go on.
TEST_F(RedisServer, SlowReplyTimesOutAndDesynchronises) {
  tw::redis::RedisTimeouts timeouts;
  // The limit is half of the 600 ms that the server is told to sleep below, so the command gives
  // up well before the answer can come. connect_redis is called directly because it accepts the
  // limits as an argument.
  timeouts.command = 300ms;
  auto driver =
      tw::net::block_on(tw::redis::connect_redis({.host = "127.0.0.1",
                                                  .port = port("REDIS_PORT"),
                                                  .password = SecretBuffer(get("REDIS_PASSWORD"))},
                                                 timeouts));
  ASSERT_TRUE(driver.has_value()) << driver.error().message;
  auto slow = tw::net::block_on(*driver, driver->command({"DEBUG", "SLEEP", "0.6"}));
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error(), tw::TwError(ErrorCode::TransportFailed, "redis command timed out"));
  // The answer to DEBUG SLEEP may still be on its way. If the PING were sent, it could be given
  // that late reply, and the replies after it would be shifted by one in the same way.
  auto next = tw::net::block_on(*driver, driver->command({"PING"}));
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().message,
            "redis connection desynchronized after timeout or protocol error; reconnect required");
}

// This user can log in but may not run SCAN. Unlike command(), which hands an error reply back as
// a value, scan_keys turns it into a failed Result and maps NOPERM to PermissionDenied.
TEST_F(RedisServer, ScanRefusedByAcl) {
  auto driver = connect(port("REDIS_PORT"), TlsMode::Disable, get("REDIS_NOSCAN_USER"),
                        get("REDIS_NOSCAN_PASSWORD"));
  ASSERT_TRUE(driver.has_value()) << driver.error().message;
  auto scan = tw::net::block_on(*driver, driver->scan_keys("*", 10));
  ASSERT_FALSE(scan.has_value());
  EXPECT_EQ(scan.error().code, ErrorCode::PermissionDenied);
  EXPECT_TRUE(scan.error().message.starts_with("redis SCAN failed: NOPERM"))
      << scan.error().message;
}

// A few thousand keys of every type, half of them with a time to live.
TEST_F(RedisServer, KeyScanGivesTypeAndTtl) {
  constexpr int kPerType = 2000;
  RedisDriver driver = admin();
  // SELECT holds for this connection, so the FLUSHDB that follows empties database 9 and leaves
  // the keys of the other tests alone.
  ok(driver, {"SELECT", "9"});
  ok(driver, {"FLUSHDB"});
  // Made by one script on the server rather than 18,000 round trips.
  ok(driver, {"EVAL", R"lua(
    for i = 0, tonumber(ARGV[1]) - 1 do
      redis.call('SET', 'string:' .. i, 'v')
      redis.call('RPUSH', 'list:' .. i, 'v')
      redis.call('SADD', 'set:' .. i, 'v')
      redis.call('ZADD', 'zset:' .. i, 1, 'v')
      redis.call('HSET', 'hash:' .. i, 'f', 'v')
      redis.call('XADD', 'stream:' .. i, '*', 'f', 'v')
      if i % 2 == 0 then
        for _, t in ipairs({'string', 'list', 'set', 'zset', 'hash', 'stream'}) do
          redis.call('EXPIRE', t .. ':' .. i, 1000)
        end
      end
    end
    return redis.call('DBSIZE'))lua",
              "0", std::to_string(kPerType)});
  // Six types of 2,000 keys make 12,000. The limits checked below rest on this number, so a wrong
  // count ends the test here.
  ASSERT_EQ(ok(driver, {"DBSIZE"}), RespValue(Int{6 * kPerType}));
  // Six bytes: "bin:" and two bytes that cannot occur in UTF-8, so the key has to come back as a
  // Binary cell and not as text.
  const std::string binary_key("bin:\xff\xfe", 6);

  // Works out the expected row from the key name alone. "hash:1000" must have the type hash and,
  // being even, a time to live; "hash:1001" must show -1, which is Redis's answer for a key that
  // does not expire. The binary key has no index and is checked apart.
  auto check_rows = [&](const tw::ColumnarResultSet& rs) {
    std::set<std::string> keys;
    for (std::uint64_t r = 0; r < rs.row_count; ++r) {
      const auto key = *rs.cell(r, 0);
      const auto type = rs.cell(r, 1)->as_text();
      const auto ttl = rs.cell(r, 2)->as_int64();
      if (key.kind() == tw::CellKind::Binary) {
        EXPECT_EQ(std::string(key.as_bytes().begin(), key.as_bytes().end()), binary_key);
        EXPECT_EQ(type, "string");
        EXPECT_EQ(ttl, -1);
        continue;
      }
      const std::string& name = key.as_text();
      // SCAN may return the same key more than once; a failing insert would show that the driver
      // let a repeat through.
      EXPECT_TRUE(keys.insert(name).second) << "duplicate " << name;
      EXPECT_EQ(name.substr(0, name.find(':')), type);
      const int index = std::stoi(name.substr(name.find(':') + 1));
      if (index % 2 == 0) {
        // The time to live counts down from 1,000 seconds while the test runs, so the check allows
        // for up to 100 seconds of delay.
        EXPECT_GT(ttl, 900) << name;
        EXPECT_LE(ttl, 1000) << name;
      } else {
        EXPECT_EQ(ttl, -1) << name;
      }
    }
  };

  // The limit is below the 12,000 keys present, so the scan must stop at exactly 5,000 rows and
  // say that it was cut short.
  auto all = tw::net::block_on(driver, driver.scan_keys("*", 5000));
  ASSERT_TRUE(all.has_value()) << all.error().message;
  EXPECT_EQ(all->row_count, 5000u);
  EXPECT_TRUE(all->truncated);
  check_rows(*all);

  // The server applies the pattern to the keys it has visited, so a call may return few matches or
  // none and still use up one of the allowed calls.
  auto hashes = tw::net::block_on(driver, driver.scan_keys("hash:*", 5000));
  ASSERT_TRUE(hashes.has_value()) << hashes.error().message;
  check_rows(*hashes);
  // 64 calls of COUNT 200 visit at most 12,800 slots of the 12,001-key table: the walk may or
  // may not finish, but what it returns is hashes only.
  EXPECT_LE(hashes->row_count, static_cast<std::uint64_t>(kPerType));
  // Without the truncated mark the cursor came back to 0, and then each of the 2,000 hashes must
  // be there.
  if (!hashes->truncated) {
    EXPECT_EQ(hashes->row_count, static_cast<std::uint64_t>(kPerType));
  }

  ok(driver, {"FLUSHDB"});
  // A key that is not UTF-8, alone in its database.
  ok(driver, {"SELECT", "10"});
  ok(driver, {"FLUSHDB"});
  ok(driver, {"SET", binary_key, "v"});
  auto binary = tw::net::block_on(driver, driver.scan_keys("*", 10));
  ASSERT_TRUE(binary.has_value()) << binary.error().message;
  ASSERT_EQ(binary->row_count, 1u);
  EXPECT_FALSE(binary->truncated);
  EXPECT_EQ(binary->cell(0, 0)->kind(), tw::CellKind::Binary);
  check_rows(*binary);
  // Leaves database 10 empty, as the flush above did for database 9.
  ok(driver, {"FLUSHDB"});
}

}  // namespace
