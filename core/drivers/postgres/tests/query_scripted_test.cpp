// PostgresDriver::execute_query against a scripted server on a loopback socket, for what a real
// server never sends: values that cannot be decoded, text that is not UTF-8, a socket closed
// without a goodbye in the middle of the rows; and for what the client asks of the server (the
// Execute row limit).

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <map>
#include <mutex>
#include <thread>

#include "server_messages.hpp"
#include "tw/net/runtime.hpp"
#include "tw/postgres/driver.hpp"

namespace tw::postgres {
namespace {

using namespace tw::testing;
using wire::append_be32;
using wire::Bytes;
using wire::load_be32;

// One canned answer. Column names are string_views, so they must outlive the server; the tests
// pass literals. An empty columns list makes Describe answer NoData instead of a row description.
struct ScriptedStatement {
  std::vector<std::pair<std::string_view, std::uint32_t>> columns;
  std::vector<Bytes> rows;  // DataRow messages
  std::string tag;
  // nullopt means the socket is never dropped. The cut happens only when a further row is about to
  // be sent, so the count must be smaller than rows.size().
  std::optional<std::size_t> hang_up_after;  // close the socket after this many rows
};

// Answers the extended protocol from a table of statements keyed by their text; everything else
// fails with a syntax error. One client at a time; records each Execute's row limit.
class ScriptedServer {
 public:
  // Port 0 lets the system pick a free port. The acceptor is already listening when the
  // constructor returns, so a client may connect before the thread reaches accept().
  explicit ScriptedServer(std::map<std::string, ScriptedStatement, std::less<>> script)
      : script_(std::move(script)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    // The driver runs this query while connecting, so every script needs it. It replaces an entry
    // with the same text.
    script_["SHOW server_version"] =
        ScriptedStatement{{{"server_version", 25}}, {data_row({"15.4"})}, "SHOW", {}};
    // Started last, once the script is complete and every member is constructed. serve() reads
    // script_ without a lock, so the map must not change from here on.
    thread_ = std::thread([this] { serve(); });
  }
  // join() waits for serve() to return, which with a connected client takes a Terminate message or
  // the end of its socket. The tests declare the server before the driver, so the driver is
  // destroyed first.
  ~ScriptedServer() {
    asio::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // Returns a copy under the lock, because the server thread appends to the list while the test
  // thread reads it.
  std::vector<std::uint32_t> limits() {
    std::lock_guard lock(mu_);
    return limits_;
  }

 private:
  // Handles messages strictly in order, writing each reply at once instead of saving them up for
  // Sync. Any socket error ends the thread quietly; the test then sees it only through the
  // driver's result.
  void serve() {
    asio::error_code ec;
    asio::ip::tcp::socket s(io_);
    acceptor_.accept(s, ec);
    if (ec) return;
    s.set_option(asio::ip::tcp::no_delay(true), ec);
    // Start-up: a length-prefixed message without a type byte.
    std::uint8_t len[4];
    // The comma operator makes ec the condition, not the byte count. asio::read fills the whole
    // buffer or sets ec.
    if (asio::read(s, asio::buffer(len), ec); ec) return;
    // The length field counts its own four bytes, hence the minus 4. The body is read only to
    // clear it from the stream; user and database are not checked.
    Bytes startup(load_be32(len) - 4);
    if (asio::read(s, asio::buffer(startup), ec); ec) return;
    if (asio::write(s, asio::buffer(startup_ok()), ec); ec) return;

    std::map<std::string, std::string> statements;  // name -> text
    // Set by Bind and used by Execute, so Bind has to come first. The pointer stays valid because
    // script_ is no longer modified.
    const ScriptedStatement* bound = nullptr;
    // Set by a failed Parse and cleared by Sync, as in the real protocol.
    bool failed = false;
    bool hang_up = false;
    for (;;) {
      std::uint8_t head[5];
      if (asio::read(s, asio::buffer(head), ec); ec) return;
      // A message without a body, such as Sync, has length 4 and gives an empty buffer, for which
      // the read below returns at once.
      Bytes body(load_be32(head + 1) - 4);
      if (asio::read(s, asio::buffer(body), ec); ec) return;
      const char type = static_cast<char>(head[0]);
      // Reads a NUL-terminated string from the body, stopping at the end of the body if no NUL
      // comes. The result's size plus one is the distance to the next field.
      auto cstr = [&](std::size_t at) {
        std::string out;
        while (at < body.size() && body[at] != 0) out.push_back(static_cast<char>(body[at++]));
        return out;
      };
      Bytes out;
      // After an error everything up to Sync is dropped unanswered, so the Describe, Bind and
      // Execute a client has already sent do not produce extra replies.
      if (failed && type != 'S') continue;
      switch (type) {
        case 'P': {
          std::string name = cstr(0);
          // The statement name comes first, then its NUL, then the SQL text. The text must match a
          // script key exactly.
          std::string sql = cstr(name.size() + 1);
          if (script_.find(sql) == script_.end()) {
            out = fields('E', {{'S', "ERROR"}, {'C', "42601"}, {'M', "scripted syntax error"}});
            failed = true;
          } else {
            statements[name] = sql;
            out = msg('1', {});
          }
          break;
        }
        case 'D': {
          // Byte 0 of the body says whether a statement or a portal is described; it is skipped,
          // and the name is looked up as a statement.
          const auto& st = script_.at(statements.at(cstr(1)));
          out = param_description({});
          Bytes desc;
          if (st.columns.empty()) {
            desc = msg('n', {});
          } else {
            Bytes b;
            wire::append_be16(b, static_cast<std::uint16_t>(st.columns.size()));
            for (const auto& [name, oid] : st.columns) {
              put(b, name);
              append_be32(b, 0);
              wire::append_be16(b, 0);
              append_be32(b, oid);
              // Size and modifier are both -1, meaning variable length and no modifier. The final
              // 1 announces binary format, so scripted rows must hold binary values.
              wire::append_be16(b, 0xFFFF);
              append_be32(b, 0xFFFFFFFF);
              wire::append_be16(b, 1);
            }
            desc = msg('T', b);
          }
          out.insert(out.end(), desc.begin(), desc.end());
          break;
        }
        case 'B': {
          std::string portal = cstr(0);
          // Bind carries the portal name first and the statement name second. The portal name is
          // used only to find where the second one starts.
          bound = &script_.at(statements.at(cstr(portal.size() + 1)));
          out = msg('2', {});
          break;
        }
        case 'E': {
          // The row limit is the last four bytes of Execute, after the portal name; 0 means no
          // limit.
          const std::uint32_t limit = load_be32(body.data() + body.size() - 4);
          {
            std::lock_guard lock(mu_);
            limits_.push_back(limit);
          }
          std::size_t sent = 0;
          for (const auto& row : bound->rows) {
            // With hang_up_after at 4 and ten rows, rows 0 to 3 go out and the fifth triggers the
            // cut.
            if (bound->hang_up_after && sent == *bound->hang_up_after) {
              hang_up = true;
              break;
            }
            if (limit != 0 && sent == limit) break;
            out.insert(out.end(), row.begin(), row.end());
            ++sent;
          }
          // Leaves the switch with the rows but no closing message, so the client still expects
          // more. The socket itself is closed at the next Sync.
          if (hang_up) break;
          // Reaching the limit gives PortalSuspended, even if no row is left. With ten rows, limit
          // 4 sends four and suspends, while limit 11 sends all ten and completes with the tag.
          Bytes end = (limit != 0 && sent == limit) ? msg('s', {}) : command_complete(bound->tag);
          out.insert(out.end(), end.begin(), end.end());
          break;
        }
        case 'C':
          out = msg('3', {});
          break;
        case 'S':
          if (hang_up) {
            // Everything the client sent has been read, so the close is a clean end of stream.
            s.close(ec);
            return;
          }
          out = ready();
          failed = false;
          break;
        case 'Q':
          // Any simple query succeeds with the same tag, whatever its text.
          out = join({command_complete("SET"), ready()});
          break;
        case 'X':
          return;
        default:
          return;
      }
      if (asio::write(s, asio::buffer(out), ec); ec) return;
    }
  }

  std::map<std::string, ScriptedStatement, std::less<>> script_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::uint32_t> limits_;
};

// Four big-endian bytes, the binary form of a 32-bit integer: be(3) gives 00 00 00 03.
std::string be(std::int32_t v) {
  Bytes b;
  append_be32(b, static_cast<std::uint32_t>(v));
  return std::string(b.begin(), b.end());
}

TEST(ScriptedQuery, UndecodableValueInTheThirdRowFailsTheCall) {
  // numeric with sign bits 0x0001 in row 3.
  const std::string good("\x00\x01\x00\x00\x00\x00\x00\x00\x00\x07", 10);
  // The explicit length is needed because the bytes start with a NUL, where a plain string
  // constructor would stop.
  const std::string bad("\x00\x00\x00\x00\x00\x01\x00\x00", 8);
  ScriptedServer server({{"SELECT n",
                          {{{"id", 23}, {"n", 1700}},
                           {data_row({be(1), good}), data_row({be(2), good}),
                            data_row({be(3), bad}), data_row({be(4), good})},
                           "SELECT 4",
                           {}}}});
  // TLS has to be off: the server takes the first message it reads as the start-up message and
  // knows no TLS negotiation.
  auto d = net::block_on(PostgresDriver::connect_tcp_with_tls({.host = "127.0.0.1",
                                                               .port = server.port(),
                                                               .user = "u",
                                                               .database = "db",
                                                               .tls_mode = TlsMode::Disable}));
  ASSERT_TRUE(d.has_value()) << d.error().to_string();
  auto rs = net::block_on(*d, d->execute_query("SELECT n"));
  // Two good rows came before the bad one, yet the call returns an error and no partial result.
  ASSERT_FALSE(rs.has_value());
  EXPECT_EQ(rs.error().code, ErrorCode::Internal);
  // The column number in the message counts from 0, so #1 is n, the second column.
  EXPECT_EQ(rs.error().message,
            "failed to decode postgres column #1 (numeric): error deserializing column 1: invalid "
            "PostgreSQL NUMERIC sign bits");
  // The rest of the answer was read: the connection goes on.
  auto again = net::block_on(*d, d->execute_query("SHOW server_version"));
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  EXPECT_EQ(again->cell(0, 0)->as_text(), "15.4");
}

TEST(ScriptedQuery, TextThatIsNotUtf8BecomesABinaryCell) {
  ScriptedServer server(
      {{"SELECT t",
        {{{"t", 1043}},
         {data_row({"ok"}), data_row({std::string("a\xff", 2)}), data_row({"fine"})},
         "SELECT 3",
         {}}}});
  auto d = net::block_on(PostgresDriver::connect_tcp_with_tls({.host = "127.0.0.1",
                                                               .port = server.port(),
                                                               .user = "u",
                                                               .database = "db",
                                                               .tls_mode = TlsMode::Disable}));
  ASSERT_TRUE(d.has_value()) << d.error().to_string();
  auto rs = net::block_on(*d, d->execute_query("SELECT t"));
  ASSERT_TRUE(rs.has_value()) << rs.error().to_string();
  ASSERT_EQ(rs->row_count, 3u);
  // The column keeps its Text type; only the cell that fails to decode changes kind, and the rows
  // around it stay text.
  EXPECT_EQ(rs->columns[0].col_type, ColumnType::Text);
  EXPECT_EQ(rs->cell(0, 0)->kind(), CellKind::Text);
  EXPECT_EQ(rs->cell(1, 0)->kind(), CellKind::Binary);
  EXPECT_EQ(rs->cell(1, 0)->as_bytes(), (tw::Bytes{'a', 0xff}));
  EXPECT_EQ(rs->cell(2, 0)->as_text(), "fine");
}

TEST(ScriptedQuery, ExecuteAsksForOneRowBeyondTheCap) {
  // A statement that calls a function which may write: the server has to stop where the cap
  // does (a plain read is cancelled instead, against the real server).
  constexpr const char* kSql = "SELECT nextval('g')";
  std::vector<Bytes> rows;
  for (int i = 0; i < 10; ++i) rows.push_back(data_row({be(i)}));
  ScriptedServer server({{kSql, {{{"g", 23}}, rows, "SELECT 10", {}}}});
  auto d = net::block_on(PostgresDriver::connect_tcp_with_tls({.host = "127.0.0.1",
                                                               .port = server.port(),
                                                               .user = "u",
                                                               .database = "db",
                                                               .tls_mode = TlsMode::Disable}));
  ASSERT_TRUE(d.has_value()) << d.error().to_string();
  // The driver asks for cap + 1 rows, so that the extra row reveals truncation without being kept:
  // cap 3 asks for 4, keeps 3 and reports truncated, while cap 10 asks for 11, gets 10 and does
  // not. The limit must fit a signed 32-bit integer, so 2147483646 is the largest cap that is
  // passed on; from 2147483647 up, 0 is sent, which also keeps the largest 64-bit cap from
  // wrapping.
  struct {
    std::optional<std::uint64_t> cap;
    std::uint32_t limit;
    std::uint64_t kept;
    bool truncated;
  } const cases[] = {
      {std::nullopt, 0, 10, false},
      {0, 1, 0, true},
      {3, 4, 3, true},
      {10, 11, 10, false},
      {2147483646, 2147483647, 10, false},
      {2147483647, 0, 10, false},
      {std::numeric_limits<std::uint64_t>::max(), 0, 10, false},
  };
  std::vector<std::uint32_t> expected{0};  // SHOW server_version during connect
  for (const auto& c : cases) {
    auto rs = net::block_on(*d, d->execute_query(kSql, c.cap));
    ASSERT_TRUE(rs.has_value()) << rs.error().to_string();
    EXPECT_EQ(rs->row_count, c.kept);
    EXPECT_EQ(rs->truncated, c.truncated);
    expected.push_back(c.limit);
  }
  // Comparing the whole list also proves that each query sends exactly one Execute. The server
  // records a limit before it replies, so the list is complete once the last query has returned.
  EXPECT_EQ(server.limits(), expected);
}

TEST(ScriptedQuery, SocketClosedDuringTheRows) {
  std::vector<Bytes> rows;
  for (int i = 0; i < 10; ++i) rows.push_back(data_row({be(i)}));
  // The 4 cuts the answer after four of the ten rows.
  ScriptedServer server({{"SELECT g", {{{"g", 23}}, rows, "SELECT 10", 4}}});
  auto d = net::block_on(PostgresDriver::connect_tcp_with_tls({.host = "127.0.0.1",
                                                               .port = server.port(),
                                                               .user = "u",
                                                               .database = "db",
                                                               .tls_mode = TlsMode::Disable}));
  ASSERT_TRUE(d.has_value()) << d.error().to_string();
  auto rs = net::block_on(*d, d->execute_query("SELECT g"));
  ASSERT_FALSE(rs.has_value());
  EXPECT_EQ(rs.error().code, ErrorCode::TransportFailed);
  EXPECT_EQ(rs.error().message, "postgres row stream failed: connection closed");
  // The connection is not usable after the loss: a second query fails with the same code, unlike
  // after a decoding error, where the connection goes on.
  auto next = net::block_on(*d, d->execute_query("SELECT g"));
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().code, ErrorCode::TransportFailed);
}

}  // namespace
}  // namespace tw::postgres
