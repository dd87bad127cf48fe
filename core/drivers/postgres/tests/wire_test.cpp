// The wire client against scripted servers: start-up, authentication exchanges and protocol
// faults, without a real server.

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <deque>
#include <functional>
#include <thread>

#include "server_messages.hpp"
#include "wire/connection.hpp"

namespace tw::postgres::wire {
namespace {

using namespace tw::testing;

// Leaving the password out keeps c.password disengaged, which is how the "password missing" cases
// get their error; an empty string would instead set an empty password.
ConnectConfig config(std::optional<std::string_view> password = std::nullopt) {
  ConnectConfig c;
  c.user = "alice";
  c.database = "db";
  if (password) c.password.emplace(*password);
  return c;
}

// The stream moves into the connection, so a test that wants to look at it afterwards takes a raw
// pointer first and uses it only while the result is alive.
WireResult<std::unique_ptr<Connection>> start(std::unique_ptr<ByteStream> stream, ConnectConfig c) {
  return run_local(Connection::start(std::move(stream), std::move(c)));
}

// Gives the client the server's answer to each message it writes.
class ScriptedStream final : public ByteStream {
 public:
  using Responder = std::function<Bytes(const Bytes& written)>;
  explicit ScriptedStream(Responder r) : respond_(std::move(r)) {}

  asio::awaitable<std::expected<std::size_t, StreamError>> read_some(
      std::span<std::uint8_t> buf) override {
    // With nothing pending the read fails at once instead of waiting. A client that asks for more
    // than the script supplies therefore ends with an error and cannot hang the test.
    if (pending_.empty()) co_return std::unexpected(StreamError{true, "end of stream"});
    // Hands over at most what the caller's buffer holds and keeps the rest for the next read, so
    // one answer may be spread over several reads.
    std::size_t n = std::min(buf.size(), pending_.size());
    for (std::size_t i = 0; i < n; ++i) {
      buf[i] = pending_.front();
      pending_.pop_front();
    }
    co_return n;
  }
  asio::awaitable<std::expected<void, StreamError>> write_all(
      std::span<const std::uint8_t> data) override {
    // The responder runs once per write_all call and sees just the bytes of that call. Responders
    // that count steps rely on the client sending each message in a single write.
    Bytes answer = respond_(Bytes(data.begin(), data.end()));
    // Answers go behind bytes not yet read, so the client sees them in the order of its writes.
    pending_.insert(pending_.end(), answer.begin(), answer.end());
    co_return std::expected<void, StreamError>{};
  }
  asio::awaitable<void> shutdown() override { co_return; }
  std::optional<std::vector<std::uint8_t>> channel_binding() const override { return binding; }

  // Set by a test before the stream is handed to start. When it is empty the client has no channel
  // binding data to offer.
  std::optional<std::vector<std::uint8_t>> binding;

 private:
  Responder respond_;
  std::deque<std::uint8_t> pending_;
};

std::string text_of(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

TEST(WireStartup, SendsExactlyTheStartupParametersAndRecordsTheServerState) {
  // The result must not depend on how the bytes are cut up: 1 splits every header and length
  // field, 7 cuts at uneven places, and 65536 is larger than the whole script.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 16}) {
    SCOPED_TRACE(chunk);
    // The values differ from what a client might assume by default: the string setting is off and
    // the secret key is negative, so a key read as unsigned would show. The notice in between must
    // not disturb start-up.
    Bytes server =
        join({auth(0), param_status("standard_conforming_strings", "off"),
              param_status("server_version", "15.4"), fields('N', {{'S', "NOTICE"}, {'M', "hi"}}),
              backend_key(7, -9), ready('I')});
    auto stream = std::make_unique<MemoryStream>(server, chunk);
    auto* raw = stream.get();
    auto conn = start(std::move(stream), config());
    ASSERT_TRUE(conn.has_value()) << conn.error().text();
    // Each piece is built with an explicit length because the text contains zero bytes, at which a
    // plain C string would end. The length field counts itself: 8 + 21 + 11 + 12 + 1 = 53, which
    // is 0x35. The next four bytes are protocol version 3.0, and the single zero at the end closes
    // the parameter list.
    const std::string expected_startup =
        std::string("\0\0\0\x35\0\x03\0\0", 8) + std::string("client_encoding\0UTF8\0", 21) +
        std::string("user\0alice\0", 11) + std::string("database\0db\0", 12) + std::string(1, '\0');
    EXPECT_EQ(text_of(raw->written()), expected_startup);
    EXPECT_FALSE((*conn)->standard_conforming_strings());
    EXPECT_EQ((*conn)->parameter("server_version"), "15.4");
    EXPECT_EQ((*conn)->backend_key().process_id, 7);
    EXPECT_EQ((*conn)->backend_key().secret_key, -9);
    EXPECT_EQ((*conn)->authentication_method(), "trust");
    EXPECT_FALSE((*conn)->is_closed());
  }
}

// The server names each encoding one way (UNICODE stays as the client spelled it); an
// encoding it did not report is trusted for nothing.
TEST(WireStartup, ClientEncodingAsTheServerReportsIt) {
  struct Case {
    std::optional<std::string_view> reported;
    bool utf8;
    // True when a byte in the ASCII range can be taken for that ASCII character. In encodings such
    // as SJIS, BIG5 and GBK the second byte of a character may fall in that range, for instance on
    // a backslash, while in EUC_JP those bytes have the high bit set.
    bool ascii_safe;
  };
  const Case cases[] = {
      {"UTF8", true, true},     {"UNICODE", true, true}, {"LATIN1", false, true},
      {"WIN1252", false, true}, {"EUC_JP", false, true}, {"SQL_ASCII", false, true},
      {"KOI8U", false, true},   {"SJIS", false, false},  {"SHIFT_JIS_2004", false, false},
      {"BIG5", false, false},   {"GBK", false, false},   {"GB18030", false, false},
      {"UHC", false, false},    {"JOHAB", false, false}, {std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported.value_or("(none)"));
    // The case without a value leaves the status message out altogether instead of sending an
    // empty name, so both answers must come out false from silence alone.
    Bytes server = c.reported ? join({auth(0), param_status("client_encoding", *c.reported),
                                      backend_key(7, 9), ready('I')})
                              : join({auth(0), backend_key(7, 9), ready('I')});
    auto conn = start(std::make_unique<MemoryStream>(server), config());
    ASSERT_TRUE(conn.has_value()) << conn.error().text();
    EXPECT_EQ((*conn)->client_encoding_utf8(), c.utf8);
    EXPECT_EQ((*conn)->client_encoding_ascii_safe(), c.ascii_safe);
  }
}

TEST(WireStartup, EmptyUserAndDatabaseAreSentEmpty) {
  auto stream = std::make_unique<MemoryStream>(startup_ok());
  auto* raw = stream.get();
  ConnectConfig c;
  auto conn = start(std::move(stream), std::move(c));
  ASSERT_TRUE(conn.has_value());
  // An empty value still takes its terminator, hence two zero bytes after each name. The count is
  // 4 + 2 + 8 + 2 = 16, and it has to be given because of those zeros.
  EXPECT_NE(text_of(raw->written()).find(std::string("user\0\0database\0\0", 16)),
            std::string::npos);
}

TEST(WireStartup, FailuresAreCleanErrors) {
  // A message length includes its own four bytes, so 3 is below the smallest possible value.
  Bytes short_len = {'R', 0, 0, 0, 3};
  Bytes long_control = {'R', 0, 0x20, 0, 4};             // 2 MiB announced for a control message
  // Unlike the control message above, this length is not refused: the expected error is the closed
  // connection, because a data row may be far larger than a control message.
  Bytes long_row = {'D', 0x3F, 0xFF, 0xFF, 0xFF, 0, 1};  // ~1 GiB announced, 2 bytes sent
  struct Case {
    const char* name;
    Bytes server;
    std::optional<std::string_view> password;
    std::string text;
  };
  // Order matters in these scripts. The same stray row is reported as "during authentication" when
  // it comes first and as "during start-up" once auth(0) has been accepted. Request 7 is a known
  // method that is not supported, whereas 99 is not known at all. The malformed error has a
  // correct length, 4 + 2 = 6, but its field text lacks the terminating zero.
  const Case cases[] = {
      {"closed at once", {}, std::nullopt, "connection closed"},
      {"closed mid-message", {'R', 0, 0, 0, 8, 0}, std::nullopt, "connection closed"},
      {"clear text without password", auth(3), std::nullopt,
       "authentication error: password missing"},
      {"md5 without password", auth(5, "salt"), std::nullopt,
       "authentication error: password missing"},
      {"SASL without password", sasl_mechanisms({"SCRAM-SHA-256"}), std::nullopt,
       "authentication error: password missing"},
      {"no usable SASL mechanism", sasl_mechanisms({"SCRAM-SHA-1", "X"}), "pw",
       "authentication error: no supported SASL mechanism among: SCRAM-SHA-1, X"},
      {"GSSAPI", auth(7), "pw",
       "authentication error: unsupported authentication method (request 7)"},
      {"unknown request", auth(99), "pw",
       "unexpected message from server: authentication request 99"},
      {"SASL continue out of turn", auth(11, "r=x"), "pw",
       "unexpected message from server: authentication request 11"},
      {"server error",
       fields('E', {{'S', "FATAL"},
                    {'V', "FATAL"},
                    {'C', "28P01"},
                    {'M', "password authentication failed for user \"alice\""}}),
       "pw", "FATAL: password authentication failed for user \"alice\""},
      {"malformed error",
       {'E', 0, 0, 0, 6, 'S', 'x'},
       std::nullopt,
       "unexpected message from server: malformed ErrorResponse"},
      {"row during authentication", data_row({}), std::nullopt,
       "unexpected message from server: message 'D' during authentication"},
      {"length below four", short_len, std::nullopt,
       "unexpected message from server: message 'R' with length 3"},
      {"oversized control message", long_control, std::nullopt,
       "unexpected message from server: message 'R' with length 2097156"},
      {"announced huge row, then closed", join({auth(0), long_row}), std::nullopt,
       "connection closed"},
      {"row during start-up", join({auth(0), data_row({})}), std::nullopt,
       "unexpected message from server: message 'D' during start-up"},
      {"bad ready status", join({auth(0), ready('Q')}), std::nullopt,
       "unexpected message from server: malformed ReadyForQuery"},
      {"non-printable type", join({auth(0), msg('\x01', {})}), std::nullopt,
       "unexpected message from server: message 0x01 during start-up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = start(std::make_unique<MemoryStream>(c.server), config(c.password));
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().text(), c.text);
  }
}

TEST(WireStartup, ServerErrorKeepsItsFields) {
  // The '?' field has no known meaning and must be passed over without spoiling the fields around
  // it.
  auto conn = start(std::make_unique<MemoryStream>(fields('E', {{'S', "FATAL"},
                                                                {'V', "FATAL"},
                                                                {'C', "3D000"},
                                                                {'M', "no db"},
                                                                {'D', "detail"},
                                                                {'H', "hint"},
                                                                {'R', "InitPostgres"},
                                                                {'?', "x"}})),
                    config());
  ASSERT_FALSE(conn.has_value());
  ASSERT_TRUE(conn.error().server.has_value());
  const ServerError& e = *conn.error().server;
  EXPECT_EQ(e.code, "3D000");
  EXPECT_EQ(e.routine, "InitPostgres");
  EXPECT_TRUE(e.ends_session());
  // Detail and hint are added on lines of their own, while the code and the routine stay out of
  // the text and are reached only through the fields.
  EXPECT_EQ(conn.error().text(), "FATAL: no db\nDETAIL: detail\nHINT: hint");
}

TEST(WireStartup, PasswordMessages) {
  const std::uint8_t salt[] = {1, 2, 3, 4};
  struct Case {
    Bytes request;
    std::string sent;
    const char* method;
  };
  // The lengths count themselves and the closing zero: "secret" gives 4 + 6 + 1 = 11 (0x0b), and
  // "md5" with 32 hex digits gives 4 + 35 + 1 = 40 (0x28). The digest depends on the user name
  // from config, the password and the salt, so changing any of these means a new expected value.
  const Case cases[] = {
      {auth(3), std::string("p\0\0\0\x0bsecret\0", 12), "password"},
      {auth(5, std::string_view(reinterpret_cast<const char*>(salt), 4)),
       std::string("p\0\0\0\x28", 5) + "md598a0412b9c31436fc53776e863350083" + std::string(1, '\0'),
       "md5"},
  };
  for (const auto& c : cases) {
    auto stream = std::make_unique<MemoryStream>(join({c.request, startup_ok()}));
    auto* raw = stream.get();
    auto conn = start(std::move(stream), config("secret"));
    ASSERT_TRUE(conn.has_value()) << conn.error().text();
    // Only the end is compared, since the start-up message was written to the same stream before
    // the password message.
    EXPECT_TRUE(text_of(raw->written()).ends_with(c.sent));
    EXPECT_EQ((*conn)->authentication_method(), c.method);
  }
}

// The nonce the client put in its client-first-message.
std::string client_nonce(const Bytes& sasl_initial) {
  std::string s = text_of(sasl_initial);
  // The nonce is the last attribute of that message, so everything after "r=" belongs to it.
  return s.substr(s.find("r=") + 2);
}

TEST(WireStartup, ScramExchangeFaults) {
  struct Case {
    const char* name;
    std::function<Bytes(const std::string& nonce)> server_first;
    Bytes server_final;
    std::string text;
  };
  // A valid first answer repeats the client's nonce and adds its own part, here "srv". Two
  // iterations keep the key derivation quick.
  auto good_first = [](const std::string& n) { return auth(11, "r=" + n + "srv,s=QUJD,i=2"); };
  // The first two cases fail on the server's first message, so their final message stays empty.
  // "final skipped" matters most: a server that simply reports success has not shown that it knows
  // the password, and the client must refuse it even though auth(0) normally ends authentication.
  const Case cases[] = {
      {"nonce not extended",
       [](const std::string& n) { return auth(11, "r=" + n + ",s=QUJD,i=2"); },
       {},
       "authentication error: invalid SCRAM nonce"},
      {"too many iterations",
       [](const std::string& n) { return auth(11, "r=" + n + "x,s=QUJD,i=4000000000"); },
       {},
       "authentication error: SCRAM iteration count 4000000000 above the limit of 10000000"},
      {"final skipped", good_first, join({auth(0), ready()}),
       "authentication error: server ended SCRAM authentication without proof"},
      {"wrong signature", good_first, auth(12, "v=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="),
       "authentication error: SCRAM server signature does not match"},
      {"server refuses the proof", good_first,
       fields('E', {{'S', "FATAL"}, {'V', "FATAL"}, {'C', "28P01"}, {'M', "bad password"}}),
       "FATAL: bad password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int step = 0;
    // The steps follow the client's writes: 0 is the start-up message, 1 the client's first SCRAM
    // message with the nonce, 2 its proof. Capturing by reference works because start finishes
    // within this iteration.
    auto stream = std::make_unique<ScriptedStream>([&](const Bytes& w) -> Bytes {
      switch (step++) {
        case 0:
          return sasl_mechanisms({"SCRAM-SHA-256"});
        case 1:
          return c.server_first(client_nonce(w));
        case 2:
          return c.server_final;
        default:
          return {};
      }
    });
    auto conn = start(std::move(stream), config("pw"));
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().text(), c.text);
  }
}

TEST(WireStartup, ChannelBindingIsOfferedWhenTheStreamHasIt) {
  struct Case {
    std::initializer_list<std::string_view> mechanisms;
    bool has_binding;
    std::string_view mechanism_sent;
    std::string_view gs2;
  };
  // The prefix tells the server what the client thinks of channel binding: "p=" uses it, "y" means
  // the client could but the server did not offer it, and "n" means the client cannot. The second
  // and third cases send the same mechanism and differ only here.
  const Case cases[] = {
      {{"SCRAM-SHA-256-PLUS", "SCRAM-SHA-256"},
       true,
       "SCRAM-SHA-256-PLUS",
       "p=tls-server-end-point,,"},
      {{"SCRAM-SHA-256"}, true, "SCRAM-SHA-256", "y,,"},
      {{"SCRAM-SHA-256-PLUS", "SCRAM-SHA-256"}, false, "SCRAM-SHA-256", "n,,"},
  };
  for (const auto& c : cases) {
    std::string initial;
    int step = 0;
    auto stream = std::make_unique<ScriptedStream>([&](const Bytes& w) -> Bytes {
      // The first write is the start-up message; the second is the one under test. It is kept, and
      // the empty answer then makes the client's next read fail.
      if (step++ == 0) return sasl_mechanisms(c.mechanisms);
      initial = text_of(w);
      return {};
    });
    if (c.has_binding) stream->binding = std::vector<std::uint8_t>(32, 1);
    auto conn = start(std::move(stream), config("pw"));
    ASSERT_FALSE(conn.has_value());  // the script ends after the first SASL message
    // The closing zero is part of the search, because "SCRAM-SHA-256" alone would also be found
    // inside "SCRAM-SHA-256-PLUS".
    EXPECT_NE(initial.find(std::string(c.mechanism_sent) + '\0'), std::string::npos) << initial;
    // The user name inside the SCRAM message is empty; the server takes it from the start-up
    // message.
    EXPECT_NE(initial.find(std::string(c.gs2) + "n=,r="), std::string::npos) << initial;
  }
}

template <class T>
using Aw = asio::awaitable<T>;

TEST(WireQuery, ProtocolFaultsCloseTheConnection) {
  // prepare answers, then a row with two values for one column.
  Bytes server =
      join({startup_ok(), msg('1', {}), param_description({}), row_description({{"n", oid::kInt4}}),
            ready(), msg('2', {}), data_row({"\0\0\0\x05"}), data_row({"a", "b"})});
  auto conn = start(std::make_unique<MemoryStream>(server), config());
  ASSERT_TRUE(conn.has_value()) << conn.error().text();
  auto& c = **conn;
  std::vector<std::string> seen;
  // The closure is a named local because the coroutine reaches its captures through it, so it has
  // to outlive run_local. The handler h likewise lives in the coroutine's frame until the query
  // has ended.
  auto body = [&]() -> Aw<WireResult<QueryOutcome>> {
    auto st = co_await c.prepare("SELECT n");
    if (!st) co_return std::unexpected(st.error());
    RowHandler h = [&](const DataRowView& row) {
      auto v = row.raw(0);
      seen.emplace_back(v->begin(), v->end());
      return RowControl::Continue;
    };
    co_return co_await c.query(*st, {}, h);
  };
  auto r = run_local(body());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(),
            "unexpected message from server: DataRow with 2 values for 1 columns");
  // The sound row was delivered before the fault; the bad one was refused before it reached the
  // handler.
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_TRUE(c.is_closed());
  // The fault is final: a later query fails at once with a closed connection instead of reading on
  // from a stream whose position can no longer be relied on. The temporary closure lasts until the
  // end of this full expression, which covers the whole run.
  auto again = run_local([&]() -> Aw<WireResult<std::vector<std::string>>> {
    co_return co_await c.simple_query("SELECT 1");
  }());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "connection closed");
}

TEST(WireQuery, MessagesBetweenRowsAreHandled) {
  std::vector<std::string> notices;
  Bytes server = join({startup_ok(), msg('1', {}), param_description({}),
                       row_description({{"t", oid::kText}}), ready(), msg('2', {}), data_row({"a"}),
                       fields('N', {{'S', "NOTICE"}, {'M', "careful"}}),
                       param_status("standard_conforming_strings", "off"), data_row({std::nullopt}),
                       command_complete("SELECT 2"), ready('T')});
  // A chunk size of 3 is smaller than a message header of five bytes, so messages also have to be
  // put together across reads.
  auto conn = start(std::make_unique<MemoryStream>(server, 3), config());
  ASSERT_TRUE(conn.has_value()) << conn.error().text();
  auto& c = **conn;
  // The handler keeps a reference to notices, which is declared before the connection and so
  // outlives it.
  c.set_notice_handler([&](const ServerError& e) { notices.push_back(e.message); });
  std::vector<std::optional<std::string>> seen;
  auto body = [&]() -> Aw<WireResult<QueryOutcome>> {
    auto st = co_await c.prepare("SELECT t");
    if (!st) co_return std::unexpected(st.error());
    RowHandler h = [&](const DataRowView& row) {
      auto v = row.raw(0);
      // A null column comes as an empty optional and is kept apart from an empty string.
      seen.push_back(v ? std::optional<std::string>(std::string(v->begin(), v->end()))
                       : std::nullopt);
      return RowControl::Continue;
    };
    co_return co_await c.query(*st, {}, h);
  };
  auto r = run_local(body());
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->rows, 2u);
  // This figure comes from the "SELECT 2" tag, while rows counts what was delivered; the script
  // makes them agree.
  EXPECT_EQ(r->affected_rows, 2u);
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"a", std::nullopt}));
  EXPECT_EQ(notices, std::vector<std::string>{"careful"});
  // The setting was changed by a status message between two rows, and it must take effect without
  // waiting for the query to end.
  EXPECT_FALSE(c.standard_conforming_strings());
  EXPECT_EQ(c.transaction_status(), TransactionStatus::InTransaction);
}

}  // namespace
}  // namespace tw::postgres::wire

namespace tw::postgres::wire {
namespace {

// A server that accepts connections and never says anything.
class SilentServer {
 public:
  // Port 0 lets the system pick a free one, which port() then reports, so tests running side by
  // side do not collide.
  SilentServer() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    // The accept is queued before the thread starts; with no work pending, run() would return at
    // once and nobody would accept.
    acceptor_.async_accept([this](std::error_code ec, asio::ip::tcp::socket s) {
      // Keeping the socket holds the connection open. If it were dropped here, the client would
      // see a closed connection instead of silence.
      if (!ec) held_ = std::move(s);
    });
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SilentServer() {
    // Stopping first ends run() even when no client ever connected; otherwise the join could wait
    // for ever.
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  // Declared first so that it is destroyed last, after the acceptor and the socket that depend on
  // it.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::optional<asio::ip::tcp::socket> held_;
  std::thread thread_;
};

TEST(WireConnect, AServerThatNeverAnswersRunsIntoTheStartupLimit) {
  // The two policies wait at different places: without TLS the client waits for an answer to its
  // start-up message, with Prefer for the answer to its TLS request. The limit has to cover both.
  for (TlsPolicy policy : {TlsPolicy::None, TlsPolicy::Prefer}) {
    SilentServer server;
    ConnectConfig c = config("pw");
    c.host = "127.0.0.1";
    c.port = server.port();
    c.tls = policy;
    c.startup_timeout = std::chrono::milliseconds(200);
    // The TLS request is answered by nobody, so the connector is never used.
    struct Accepting final : TlsConnectorFactory {
      std::expected<std::unique_ptr<TlsConnector>, std::string> make_connector(
          std::string_view) const override {
        return std::unique_ptr<TlsConnector>();
      }
    };
    if (policy != TlsPolicy::None) c.tls_factory = std::make_shared<Accepting>();
    auto started = std::chrono::steady_clock::now();
    auto conn = run_local(Connection::connect(std::move(c)));
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().text(), "timeout waiting for server");
    // The bound is far above the 200 ms limit so that a slow machine does not fail the test, yet
    // low enough to show that the configured limit ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
}

}  // namespace
}  // namespace tw::postgres::wire
