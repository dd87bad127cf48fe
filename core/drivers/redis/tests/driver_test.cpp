// The driver against scripted peers: time-outs, the desynchronised mark, AUTH, the TLS fallback
// of `prefer`, and the key scan's walk over SCAN replies.
#include "tw/redis/driver.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <asio/ssl/error.hpp>
#include <chrono>
#include <map>

#include "driver_test_access.hpp"
#include "os_text.hpp"
#include "redis_connect.hpp"
#include "stub_server.hpp"

namespace {

using namespace std::chrono_literals;
using tw::ErrorCode;
using tw::SecretBuffer;
using tw::TlsMode;
using tw::redis::RedisDriver;
using tw::redis::RedisTimeouts;
using tw::redis::RespValue;
using tw::testing::read_command;
using tw::testing::send;
using tw::testing::SocketRespReader;
using tw::testing::StubServer;
using tw::testing::wait_for_close;

// Compared in full, as this is what the caller gets for a command on a connection that has lost
// its place in the reply stream.
constexpr const char* kDesync =
    "redis connection desynchronized after timeout or protocol error; reconnect required";

// The two limits that tests wait out, command and prefer_handshake, are 300 ms to keep the run
// short. The other two stay at 2 seconds, so that a slow machine does not fail a connect that
// should work.
RedisTimeouts short_timeouts() {
  RedisTimeouts t;
  t.connect = 2s;
  t.handshake = 2s;
  t.prefer_handshake = 300ms;
  t.command = 300ms;
  return t;
}

// Calls connect_redis directly, because the public entry point offers no way to pass these shorter
// limits.
tw::Result<RedisDriver> connect(std::uint16_t port, TlsMode mode = TlsMode::Disable,
                                std::optional<std::string> user = std::nullopt,
                                std::optional<std::string> password = std::nullopt,
                                std::optional<std::string> ca = std::nullopt,
                                std::string host = "127.0.0.1") {
  std::optional<SecretBuffer> secret;
  if (password) secret.emplace(*password);
  return tw::net::block_on(tw::redis::connect_redis({.host = std::move(host),
                                                     .port = port,
                                                     .username = std::move(user),
                                                     .password = std::move(secret),
                                                     .tls_mode = mode,
                                                     .ca_path = std::move(ca)},
                                                    short_timeouts()));
}

// Answers every command from `replies` in turn, recording it; then waits for the close.
StubServer::Handler scripted(StubServer*& self, std::vector<std::string> replies) {
  // The handler holds a reference to the caller's pointer, not its value: it has to exist before
  // the server does, so the pointer is still null at this time. It is read when a command arrives,
  // so the caller must set it before connecting and keep it alive as long as the server.
  return [&self, replies](asio::ip::tcp::socket& socket, int) {
    SocketRespReader reader(socket);
    for (const auto& reply : replies) {
      auto cmd = read_command(reader);
      // An empty command stands for a closed connection.
      if (cmd.empty()) return;
      // Recorded before the answer goes out, so a test that has received its reply also finds the
      // command in commands().
      self->record(std::move(cmd));
      send(socket, reply);
    }
    // Commands beyond the script are recorded but get no answer. Staying in this loop keeps the
    // socket open, so the driver runs into its time limit instead of seeing a close, and anything
    // it sends too much can be counted.
    for (;;) {
      auto cmd = read_command(reader);
      if (cmd.empty()) return;
      self->record(std::move(cmd));
    }
  };
}

// The member order matters: `self` comes first, so it is initialised before the server whose
// handler refers to it and is destroyed after it. The constructor body fills it in before a test
// can know the port. The pointer and the handler's reference both point into this object, so it
// has to stay where it is.
struct Scripted {
  StubServer* self = nullptr;
  StubServer server;
  explicit Scripted(std::vector<std::string> replies) : server(scripted(self, std::move(replies))) {
    self = &server;
  }
};

TEST(RedisCommand, TimeOutMidReplyMarksTheDriverDesynchronised) {
  Scripted stub({"*2\r\n$3\r\nabc\r\n"});  // the second element never comes
  auto driver = connect(stub.server.port());
  ASSERT_TRUE(driver.has_value()) << driver.error().message;

  // The header announces two elements and only one is sent, so the command waits inside the reply
  // until the 300 ms limit ends it.
  auto first = tw::net::block_on(*driver, driver->command({"LRANGE", "k", "0", "-1"}));
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), tw::TwError(ErrorCode::TransportFailed, "redis command timed out"));
  EXPECT_TRUE(driver->desynchronized());

  auto second = tw::net::block_on(*driver, driver->command({"PING"}));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), tw::TwError(ErrorCode::TransportFailed, kDesync));
  driver = tw::fail(ErrorCode::Internal, "closed");  // closes the connection
  EXPECT_EQ(stub.server.commands().size(), 1u);      // nothing was sent after the time-out
}

// Both replies arrive whole, so it is their content and not a time-out that fails the command.
// After either one the reader cannot tell where the next reply would begin, so the driver refuses
// the PING.
TEST(RedisCommand, FailuresThatDesynchronise) {
  struct Case {
    const char* name;
    std::string reply;
    const char* message;
  };
  std::string deep;
  // Seventeen arrays of one element, each inside the last, with the integer 1 at the centre:
  // well-formed RESP, but deeper than the reader accepts.
  for (int i = 0; i < 17; ++i) deep += "*1\r\n";
  deep += ":1\r\n";
  // In the malformed case the header promises three bytes and "abc" delivers them, but "XY" stands
  // where the closing CRLF has to be.
  const std::vector<Case> cases = {
      {"limit", deep, "RESP nesting depth limit exceeded"},
      {"malformed", "$3\r\nabcXY\r\n", "malformed RESP bulk string CRLF terminator"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted stub({c.reply});
    // Declared after the stub and so destroyed before it: the driver closes its connection first,
    // which lets the handler's read loop end.
    auto driver = connect(stub.server.port());
    ASSERT_TRUE(driver.has_value()) << driver.error().message;
    auto first = tw::net::block_on(*driver, driver->command({"GET", "k"}));
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().message, c.message);
    auto second = tw::net::block_on(*driver, driver->command({"PING"}));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message, kDesync);
  }
}

TEST(RedisCommand, PeerClosingMidReplyDesynchronises) {
  // Announces three elements, sends one and returns, which ends the connection. The driver has to
  // report the close at once as an error of its own, not as a time-out.
  StubServer server([](asio::ip::tcp::socket& socket, int) {
    SocketRespReader reader(socket);
    read_command(reader);
    send(socket, "*3\r\n:1\r\n");
  });
  auto driver = connect(server.port());
  ASSERT_TRUE(driver.has_value()) << driver.error().message;
  auto first = tw::net::block_on(*driver, driver->command({"GET", "k"}));
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message, "redis connection closed unexpectedly");
  EXPECT_TRUE(driver->desynchronized());
}

// The first answer is an error but a complete reply, so it comes back as a value and leaves the
// connection usable. The second puts a push message of two elements, "invalidate" and an empty
// array, in front of the PONG. The driver has to skip it, or PING would get the push as its
// answer.
TEST(RedisCommand, ErrorReplyIsAValueAndTheNextCommandWorks) {
  Scripted stub({"-WRONGTYPE Operation against a key holding the wrong kind of value\r\n",
                 ">2\r\n+invalidate\r\n*0\r\n+PONG\r\n"});
  auto driver = connect(stub.server.port());
  ASSERT_TRUE(driver.has_value()) << driver.error().message;
  auto first = tw::net::block_on(*driver, driver->command({"LPUSH", "str", "x"}));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(*first,
            RespValue(RespValue::Error{"WRONGTYPE Operation against a key holding the wrong kind "
                                       "of value"}));
  EXPECT_FALSE(driver->desynchronized());
  auto second = tw::net::block_on(*driver, driver->command({"PING"}));
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(*second, RespValue(RespValue::SimpleString{"PONG"}));
}

TEST(RedisConnect, AuthArguments) {
  struct Case {
    const char* name;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::vector<std::string> first_command;
  };
  // Only the user name is trimmed: " alice " is sent as "alice", while the password " s3cret "
  // keeps its spaces, as they may belong to it. A name of blanks counts as none and gives AUTH
  // with the password alone. Without a password there is no AUTH, so the first command seen is the
  // test's own PING.
  const std::vector<Case> cases = {
      {"password_only", std::nullopt, "s3cret", {"AUTH", "s3cret"}},
      {"blank_user", "  \t", "s3cret", {"AUTH", "s3cret"}},
      {"user_trimmed", " alice ", " s3cret ", {"AUTH", "alice", " s3cret "}},
      {"user_without_password", "alice", std::nullopt, {"PING"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Where AUTH is sent, it takes the +OK and the PING takes the +PONG. In the last case the PING
    // gets the +OK, which is enough because the test only asks whether the command succeeded.
    Scripted stub({"+OK\r\n", "+PONG\r\n"});
    auto driver = connect(stub.server.port(), TlsMode::Disable, c.user, c.password);
    ASSERT_TRUE(driver.has_value()) << driver.error().message;
    ASSERT_TRUE(tw::net::block_on(*driver, driver->command({"PING"})).has_value());
    auto commands = stub.server.commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), c.first_command);
  }
}

// An error reply to AUTH is not handed over as a value, as it would be for a command: the connect
// fails and no driver is returned.
TEST(RedisConnect, AuthErrorReplyFailsTheConnect) {
  Scripted stub({"-WRONGPASS invalid username-password pair or user is disabled.\r\n"});
  auto driver = connect(stub.server.port(), TlsMode::Disable, std::nullopt, "nope");
  ASSERT_FALSE(driver.has_value());
  EXPECT_EQ(driver.error(),
            tw::TwError(ErrorCode::AuthenticationFailed,
                        "WRONGPASS invalid username-password pair or user is disabled."));
}

TEST(RedisConnect, RefusedConnection) {
  // The stub is started just to get a port number from the system, and its end at the closing
  // brace frees the port again. The number has to be kept outside that block.
  std::uint16_t port = 0;
  {
    StubServer server([](asio::ip::tcp::socket&, int) {});
    port = server.port();
  }  // nothing listens there any more
  auto driver = connect(port);
  ASSERT_FALSE(driver.has_value());
  // The last part of the message is the operating system's own wording, so it comes from a helper
  // instead of being written out here.
  EXPECT_EQ(driver.error(),
            tw::TwError(ErrorCode::TransportFailed,
                        "redis connect failed: " + tw::testing::refused_connection_text()));
}

TEST(RedisConnect, NonTlsPeerErrors) {
  // Builds an error code in the form OpenSSL failures have in asio: library and reason packed into
  // one number, in the SSL category.
  auto ssl_error = [](int reason) {
    return std::error_code(static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, reason)),
                           asio::error::get_ssl_category());
  };
  // The true cases are what a peer without TLS can cause: it closes, resets, or answers with bytes
  // that are no TLS record. In Prefer mode, true leads to a plain connection, so a failed
  // certificate check or a time-out must give false.
  const std::vector<std::pair<std::error_code, bool>> cases = {
      {asio::error::eof, true},
      {asio::error::connection_reset, true},
      {asio::error::broken_pipe, true},
      {asio::ssl::error::stream_truncated, true},
      {ssl_error(SSL_R_WRONG_VERSION_NUMBER), true},
      {ssl_error(SSL_R_BAD_RECORD_TYPE), true},
      {asio::error::timed_out, false},
      {asio::error::connection_refused, false},
      {asio::error::operation_aborted, false},
      {ssl_error(SSL_R_CERTIFICATE_VERIFY_FAILED), false},
      {std::error_code(), false},
  };
  for (const auto& [ec, expected] : cases) {
    EXPECT_EQ(tw::redis::is_non_tls_peer_error(ec), expected) << ec.message();
  }
}

// Peers that do not speak TLS, as `prefer` sees them on its first connection.
enum class PlainPeer { AnswersText, Closes, Resets };

StubServer::Handler plain_peer(StubServer*& self, PlainPeer first) {
  // Connection 0 carries the TLS attempt and is broken off in the way `first` asks for. Later
  // connections speak RESP and answer PONG to whatever is sent, which is what a driver that falls
  // back will meet.
  return [&self, first](asio::ip::tcp::socket& socket, int index) {
    if (index == 0) {
      std::array<char, 4096> hello;
      std::error_code ec;
      // The bytes are taken off the socket first because closing with unread data can turn into a
      // reset on common systems, and then Closes and Resets would test the same thing. The result
      // of the read does not matter.
      socket.read_some(asio::buffer(hello), ec);  // the ClientHello
      switch (first) {
        case PlainPeer::AnswersText:
          send(socket, "-ERR unknown command\r\n");
          break;
        case PlainPeer::Closes:
          break;
        case PlainPeer::Resets:
          // Linger switched on with a time of zero makes the close send a reset instead of an
          // orderly end.
          socket.set_option(asio::socket_base::linger(true, 0), ec);
          break;
      }
      return;
    }
    SocketRespReader reader(socket);
    for (;;) {
      auto cmd = read_command(reader);
      if (cmd.empty()) return;
      self->record(cmd);
      send(socket, "+PONG\r\n");
    }
  };
}

TEST(RedisConnect, PreferFallsBackToPlainTextOnANonTlsPeer) {
  for (PlainPeer peer : {PlainPeer::AnswersText, PlainPeer::Closes, PlainPeer::Resets}) {
    SCOPED_TRACE(static_cast<int>(peer));
    StubServer* self = nullptr;
    StubServer server(plain_peer(self, peer));
    // Has to be set before the connect, since the handler goes through this pointer when the first
    // command arrives.
    self = &server;
    auto driver = connect(server.port(), TlsMode::Prefer);
    ASSERT_TRUE(driver.has_value()) << driver.error().message;
    EXPECT_EQ(tw::redis::RedisDriverTestAccess::stream(*driver).debug_name(), "RedisStream::Plain");
    auto pong = tw::net::block_on(*driver, driver->command({"PING"}));
    ASSERT_TRUE(pong.has_value()) << pong.error().message;
    // One connection for the failed handshake and a new one for plain text. The first cannot be
    // used again, because the peer has already received the ClientHello on it.
    EXPECT_EQ(server.connections(), 2);
  }
}

// The same peer that makes Prefer fall back has to fail here, and the single connection shows that
// no plain attempt followed.
TEST(RedisConnect, RequireRefusesANonTlsPeer) {
  StubServer* self = nullptr;
  StubServer server(plain_peer(self, PlainPeer::AnswersText));
  self = &server;
  auto driver = connect(server.port(), TlsMode::Require);
  ASSERT_FALSE(driver.has_value());
  EXPECT_EQ(driver.error().code, ErrorCode::TlsVerificationFailed);
  EXPECT_TRUE(driver.error().message.starts_with("redis TLS handshake failed: "))
      << driver.error().message;
  EXPECT_EQ(server.connections(), 1);
}

// Silence does not show that the peer lacks TLS, so after the 300 ms of prefer_handshake the
// connect fails instead of falling back. The message names the setting to change if the server is
// in fact plain.
TEST(RedisConnect, PreferTimesOutOnASilentPeerWithoutFallingBack) {
  StubServer server([](asio::ip::tcp::socket& socket, int) { wait_for_close(socket); });
  auto driver = connect(server.port(), TlsMode::Prefer);
  ASSERT_FALSE(driver.has_value());
  EXPECT_EQ(
      driver.error(),
      tw::TwError(ErrorCode::TlsVerificationFailed,
                  "redis TLS handshake timed out (set tls_mode=disable for plaintext Redis)"));
  EXPECT_EQ(server.connections(), 1);
}

// The public entry point keeps the fixed 5-second limit of `prefer`.
TEST(RedisConnect, PreferHandshakeLimitIsFiveSeconds) {
  StubServer server([](asio::ip::tcp::socket& socket, int) { wait_for_close(socket); });
  const auto start = std::chrono::steady_clock::now();
  auto driver = tw::net::block_on(RedisDriver::connect_tcp_with_options(
      {.host = "127.0.0.1", .port = server.port(), .tls_mode = TlsMode::Prefer}));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(driver.has_value());
  EXPECT_EQ(driver.error().message,
            "redis TLS handshake timed out (set tls_mode=disable for plaintext Redis)");
  // This test has to wait out the real limit, as the public call takes none. The upper bound
  // leaves room for a slow machine but would still catch a limit that was doubled.
  EXPECT_GE(elapsed, 5s);
  EXPECT_LT(elapsed, 10s);
}

TEST(RedisConnect, HostThatIsNoTlsServerNameFailsBeforeTheHandshake) {
  StubServer server([](asio::ip::tcp::socket& socket, int) { wait_for_close(socket); });
  // "127.1" resolves to 127.0.0.1 but is neither a DNS name nor an address in canonical form.
  auto driver =
      connect(server.port(), TlsMode::Require, std::nullopt, std::nullopt, std::nullopt, "127.1");
  ASSERT_FALSE(driver.has_value());
  EXPECT_EQ(driver.error().code, ErrorCode::TlsVerificationFailed);
  // The text has no handshake prefix, which shows that the name was refused before any TLS
  // exchange.
  EXPECT_TRUE(driver.error().message.starts_with("invalid Redis TLS host: "))
      << driver.error().message;
}

// ---------------------------------------------------------------------------------------------
// Key scan against a scripted keyspace.

// (Built by appending: GCC 12 warns falsely on "literal" + std::string.)
std::string bulk(std::string_view s) {
  // bulk("abc") gives "$3\r\nabc\r\n". The length counts bytes, so keys that hold binary data are
  // framed correctly too.
  std::string out(1, '$');
  out.append(std::to_string(s.size())).append("\r\n").append(s).append("\r\n");
  return out;
}

// Builds the two-element answer of SCAN, the next cursor and then the key list. scan_reply("7",
// {"a", "b"}) is an array of the bulk "7" and an array of two bulks. The cursor "0" tells the
// driver that the walk is over.
std::string scan_reply(std::string_view cursor, const std::vector<std::string>& keys) {
  std::string out("*2\r\n");
  out.append(bulk(cursor)).append(1, '*').append(std::to_string(keys.size())).append("\r\n");
  for (const auto& k : keys) out += bulk(k);
  return out;
}

// SCAN answers come from `pages` in turn (the last one repeats); TYPE and TTL from the tables.
struct Keyspace {
  // At least one page is needed, as the handler repeats the last one by taking the index size() -
  // 1.
  std::vector<std::string> pages;
  std::map<std::string, std::string> types = {};  // raw replies
  std::map<std::string, std::string> ttls = {};
};

StubServer::Handler keyspace_peer(StubServer*& self, Keyspace ks) {
  return [&self, ks](asio::ip::tcp::socket& socket, int) {
    SocketRespReader reader(socket);
    // Belongs to one connection, so a new connection would start again at the first page.
    std::size_t page = 0;
    for (;;) {
      auto cmd = read_command(reader);
      if (cmd.empty()) return;
      self->record(cmd);
      if (cmd[0] == "SCAN") {
        // With two pages the calls get the first, the second, and then the second again. A single
        // page whose cursor is not "0" therefore makes a walk without an end.
        send(socket, ks.pages[std::min(page++, ks.pages.size() - 1)]);
      } else if (cmd[0] == "TYPE") {
        auto it = ks.types.find(cmd[1]);
        // Keys missing from the tables count as strings without expiry, so a test lists only the
        // keys that differ.
        send(socket, it != ks.types.end() ? it->second : "+string\r\n");
      } else if (cmd[0] == "TTL") {
        auto it = ks.ttls.find(cmd[1]);
        send(socket, it != ks.ttls.end() ? it->second : ":-1\r\n");
      } else {
        send(socket, "-ERR unexpected\r\n");
      }
    }
  };
}

struct ScanRun {
  tw::Result<tw::ColumnarResultSet> result;
  std::vector<std::vector<std::string>> commands;
};

// Runs one scan against its own stub and returns the outcome together with the commands the peer
// saw. Both are taken out before driver and server go away, so tests can look at them afterwards.
// If the connect fails, its error becomes the result and the command list is empty.
ScanRun scan(Keyspace ks, std::uint64_t limit) {
  StubServer* self = nullptr;
  StubServer server(keyspace_peer(self, std::move(ks)));
  self = &server;
  auto driver = connect(server.port());
  if (!driver) return {std::unexpected(driver.error()), {}};
  auto result = tw::net::block_on(*driver, driver->scan_keys("*", limit));
  driver = tw::fail(ErrorCode::Internal, "closed");
  return {std::move(result), server.commands()};
}

std::vector<std::string> scan_counts(const ScanRun& r) {
  std::vector<std::string> counts;
  for (const auto& c : r.commands) {
    // The command is SCAN, cursor, MATCH, pattern, COUNT, number, so index 5 is the number. at()
    // throws if the driver should send fewer arguments.
    if (c[0] == "SCAN") counts.push_back(c.at(5));
  }
  return counts;
}

std::size_t count_of(const ScanRun& r, std::string_view name) {
  std::size_t n = 0;
  // A match adds 1, as true converts to 1. c[0] exists because the peer returns on an empty
  // command before recording it.
  for (const auto& c : r.commands) n += c[0] == name;
  return n;
}

TEST(RedisScan, ThreeKeysInOneCall) {
  // The rows keep the order of the SCAN reply: "a" takes both defaults, "b" shows the list type
  // and "c" the time to live of 120.
  auto r = scan({.pages = {scan_reply("0", {"a", "b", "c"})},
                 .types = {{"b", "+list\r\n"}},
                 .ttls = {{"c", ":120\r\n"}}},
                10);
  ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
  const auto& rs = *r.result;
  ASSERT_EQ(rs.row_count, 3u);
  EXPECT_FALSE(rs.truncated);
  EXPECT_FALSE(rs.affected_rows.has_value());
  EXPECT_EQ(rs.execution_time_ms, 0u);
  ASSERT_EQ(rs.columns.size(), 3u);
  EXPECT_EQ(rs.columns[0],
            (tw::ColumnMeta{"key", "string", tw::ColumnType::Text, true, std::nullopt}));
  EXPECT_EQ(rs.columns[1],
            (tw::ColumnMeta{"type", "string", tw::ColumnType::Text, false, std::nullopt}));
  EXPECT_EQ(rs.columns[2],
            (tw::ColumnMeta{"ttl", "int64", tw::ColumnType::Int64, false, std::nullopt}));
  EXPECT_EQ(*rs.cell(1, 0), tw::CellValue::text("b"));
  EXPECT_EQ(*rs.cell(1, 1), tw::CellValue::text("list"));
  EXPECT_EQ(*rs.cell(0, 2), tw::CellValue::int64(-1));
  EXPECT_EQ(*rs.cell(2, 2), tw::CellValue::int64(120));
  EXPECT_EQ(r.commands.front(),
            (std::vector<std::string>{"SCAN", "0", "MATCH", "*", "COUNT", "10"}));
  // The first reply already carries the cursor "0", so a second call would be one too many.
  EXPECT_EQ(count_of(r, "SCAN"), 1u);
}

TEST(RedisScan, CountArgumentFollowsTheLimit) {
  struct Case {
    std::uint64_t limit;
    const char* count;
    std::uint64_t rows;
  };
  // COUNT is the limit held between 1 and 200: 0 becomes 1, 1000 becomes 200, and 200 stays. A
  // limit of 0 also gives one row, so it acts as a limit of 1 and not as "no limit".
  for (const auto& c : {Case{0, "1", 1}, Case{1000, "200", 3}, Case{200, "200", 3}}) {
    auto r = scan({.pages = {scan_reply("0", {"a", "b", "c"})}}, c.limit);
    ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
    EXPECT_EQ(scan_counts(r), std::vector<std::string>{c.count});
    EXPECT_EQ(r.result->row_count, c.rows);
  }
}

// One page brings five keys for a limit of two. TYPE and TTL cost a request each, so they must be
// sent for k1 and k2 only. The cursor is "0", yet the result is truncated, because three keys were
// left out.
TEST(RedisScan, LimitStopsBeforeTheNextKeysTypeAndTtl) {
  auto r = scan({.pages = {scan_reply("0", {"k1", "k2", "k3", "k4", "k5"})}}, 2);
  ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
  EXPECT_EQ(r.result->row_count, 2u);
  EXPECT_TRUE(r.result->truncated);
  EXPECT_EQ(count_of(r, "TYPE"), 2u);
  EXPECT_EQ(count_of(r, "TTL"), 2u);
}

TEST(RedisScan, KeyReturnedTwiceGivesOneRow) {
  auto r = scan({.pages = {scan_reply("7", {"a", "b"}), scan_reply("0", {"b", "c", "a"})}}, 10);
  ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
  EXPECT_EQ(r.result->row_count, 3u);
  EXPECT_FALSE(r.result->truncated);
  // The first SCAN plus TYPE and TTL for "a" and "b" fill the places 0 to 4, so place 5 is the
  // second SCAN. It has to pass on the cursor "7" from the first reply.
  EXPECT_EQ(r.commands[5], (std::vector<std::string>{"SCAN", "7", "MATCH", "*", "COUNT", "10"}));
}

TEST(RedisScan, OddKeysAndReplies) {
  const std::string binary_key("k\xff\xfe", 3);
  // The key list is written by hand because scan_reply can only make bulk strings. Its five
  // elements are the binary key, a null, the integer 5, "gone" and "odd".
  auto r = scan({.pages = {"*2\r\n$1\r\n0\r\n*5\r\n" + bulk(binary_key) + "$-1\r\n:5\r\n" +
                           bulk("gone") + bulk("odd") + ""},
                 .types = {{"gone", "+none\r\n"}, {"odd", "-ERR no type\r\n"}},
                 .ttls = {{"gone", ":-2\r\n"}, {"odd", "+what\r\n"}}},
                10);
  ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
  const auto& rs = *r.result;
  ASSERT_EQ(rs.row_count, 3u);  // the null and the integer elements are skipped
  EXPECT_EQ(*rs.cell(0, 0), tw::CellValue::binary(tw::Bytes{'k', 0xff, 0xfe}));
  // "gone" stands for a key that vanished after SCAN had returned it. Redis then answers "none"
  // and -2, and the row is kept with those values instead of being dropped.
  EXPECT_EQ(*rs.cell(1, 1), tw::CellValue::text("none"));
  EXPECT_EQ(*rs.cell(1, 2), tw::CellValue::int64(-2));
  // An error reply to TYPE does not end the scan: the cell shows "ERR: " followed by the server's
  // text, which here begins with ERR itself. A TTL reply that is no integer becomes -1.
  EXPECT_EQ(*rs.cell(2, 1), tw::CellValue::text("ERR: ERR no type"));
  EXPECT_EQ(*rs.cell(2, 2), tw::CellValue::int64(-1));
}

// The only page repeats, with the cursor "42" and no keys, so neither the cursor nor the limit
// would end the walk. The cap on SCAN calls does, and the result is marked truncated because the
// cursor never reached "0".
TEST(RedisScan, CursorThatNeverEndsStopsAfter64Calls) {
  auto r = scan({.pages = {scan_reply("42", {})}}, 10);
  ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
  EXPECT_EQ(r.result->row_count, 0u);
  EXPECT_TRUE(r.result->truncated);
  EXPECT_EQ(count_of(r, "SCAN"), 64u);
}

// The first page fills the limit exactly and leaves no key over, so the truncated mark can only
// come from the cursor "5". The second page must not be asked for.
TEST(RedisScan, LimitReachedWithCursorLeftIsTruncated) {
  auto r = scan({.pages = {scan_reply("5", {"a", "b"}), scan_reply("0", {"c"})}}, 2);
  ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
  EXPECT_EQ(r.result->row_count, 2u);
  EXPECT_TRUE(r.result->truncated);
  EXPECT_EQ(count_of(r, "SCAN"), 1u);
}

TEST(RedisScan, RefusedOrOddScanReplies) {
  struct Case {
    std::string reply;
    tw::TwError error;
  };
  // The first word of the error reply decides the code: NOPERM, NOAUTH, or here a plain ERR, which
  // gives InvalidArgument. A reply that is neither an error nor an array counts as a fault of the
  // transport.
  const std::vector<Case> cases = {
      {"-NOPERM this user has no permissions to run the 'scan' command\r\n",
       {ErrorCode::PermissionDenied,
        "redis SCAN failed: NOPERM this user has no permissions to run the 'scan' command"}},
      {"-NOAUTH Authentication required.\r\n",
       {ErrorCode::AuthenticationFailed, "redis SCAN failed: NOAUTH Authentication required."}},
      {"-ERR invalid cursor\r\n",
       {ErrorCode::InvalidArgument, "redis SCAN failed: ERR invalid cursor"}},
      {"+OK\r\n", {ErrorCode::TransportFailed, "unexpected non-array reply to Redis SCAN"}},
  };
  for (const auto& c : cases) {
    auto r = scan({.pages = {c.reply}}, 10);
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error(), c.error);
  }
}

TEST(RedisScan, ShortOrOddArraysEndTheScan) {
  // No elements, a null cursor, a non-array key list: cursor "0" and no keys.
  for (std::string reply :
       {"*0\r\n", "*2\r\n$-1\r\n*1\r\n$1\r\na\r\n", "*2\r\n$1\r\n9\r\n:3\r\n"}) {
    auto r = scan({.pages = {reply, scan_reply("0", {"late"})}}, 10);
    ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
    EXPECT_FALSE(r.result->truncated);
    // The third reply has a usable cursor, "9", and an integer where the keys should be. It counts
    // as a page without keys, so the walk goes on and a second SCAN fetches the page with "late".
    // The other two replies have no usable cursor and end the walk after one call.
    EXPECT_EQ(count_of(r, "SCAN"), reply.starts_with("*2\r\n$1\r\n9") ? 2u : 1u);
  }
}

}  // namespace
