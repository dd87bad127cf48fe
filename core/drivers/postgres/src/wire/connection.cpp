/*
 * Runs a PostgreSQL session over a byte stream, from start-up and authentication to statements,
 * type lookups and cancels. A request builds its messages in wbuf_, send_request writes them
 * behind any queued work, and a read loop takes the answer up to ReadyForQuery unless a cancel
 * ends it early. Bytes arrive through fill and leave through take_buffered as views into rbuf_,
 * valid only until the next fill. RequestGuard admits one request at a time, and closed_, once
 * set, refuses all later ones. pending_answers_ counts the ReadyForQuery messages still owed to
 * dropped work; they are drained before a new answer is read.
 */
#include "connection.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <charconv>
#include <cstring>

#include "auth.hpp"
#include "tw/net/connect.hpp"
#include "tw/net/error_text.hpp"

namespace tw::postgres::wire {
namespace {

// The size rbuf_ gets on its first growth; later ones double it to 256 KiB, 512 KiB and so on.
constexpr std::size_t kInitialBuffer = 128 * 1024;
// The server builds no message above 1 GiB; short control messages are far smaller.
constexpr std::size_t kMaxLongBody = std::size_t{1} << 30;
constexpr std::size_t kMaxShortBody = std::size_t{1} << 20;
// Bounds the catalog queries that resolve_type makes for one unknown oid.
constexpr int kMaxTypeDepth = 8;
// The whole exchange of a CancelRequest: connect, TLS, request, and the server's close.
constexpr auto kCancelLimit = std::chrono::seconds(10);

// Picks the length limit that take_buffered applies. The listed kinds carry rows, texts or lists
// whose size depends on the data; a type byte not listed, known or not, gets the short limit.
bool is_long_message(char type) {
  switch (type) {
    case 'D':
    case 'T':
    case 'd':
    case 'E':
    case 'N':
    case 'A':
    case 't':
      return true;
    default:
      return false;
  }
}

// Makes a type byte fit for an error text: 'Z' is shown quoted, and the byte 7 becomes 0x07.
std::string describe_type(char type) {
  auto c = static_cast<unsigned char>(type);
  if (c >= 0x20 && c < 0x7f) return std::string("'") + type + "'";
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("0x") + kHex[c >> 4] + kHex[c & 15];
}

// Takes the number after the last space: "INSERT 0 5" gives 5 and "SELECT 3" gives 3. "BEGIN" has
// no space and "CREATE TABLE" no number there, so both give nothing.
std::optional<std::uint64_t> rows_from_tag(std::string_view tag) {
  auto sp = tag.rfind(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  std::string_view last = tag.substr(sp + 1);
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(last.data(), last.data() + last.size(), n);
  if (ec != std::errc() || p != last.data() + last.size()) return std::nullopt;
  return n;
}

// Overwrites a buffer that held a password-bearing message.
void wipe_bytes(Bytes& b) {
  if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
  b.clear();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rows and statements

Row DataRowView::to_row() const {
  Row r;
  r.columns_ = columns_;
  // The whole body is copied, so the cell offsets, which count from the start of the body, hold
  // for the copy too. The view's own bytes lie in the read buffer, and its cells are reused for
  // the next row.
  r.data_.assign(body_.begin(), body_.end());
  r.cells_ = *cells_;
  return r;
}

// Copies of a Statement share this object. When the last one goes, its name is queued for closing
// on the server. The queue is held weakly, so a statement may outlive its connection; there is
// then nothing left to close.
struct Statement::Data {
  std::string name;
  Columns columns;
  std::vector<TypePtr> param_types;
  std::weak_ptr<std::vector<std::string>> to_close;

  ~Data() {
    // A destructor cannot wait for network traffic, so the name is only noted here, and the next
    // send_request sends the Close.
    if (auto q = to_close.lock()) q->push_back(std::move(name));
  }
};

// This and the two accessors below need a statement that came from prepare; a default-made one has
// no data_. query tests for that before it calls them.
const std::string& Statement::name() const {
  return data_->name;
}
const Columns& Statement::columns() const {
  return data_->columns;
}
const std::vector<TypePtr>& Statement::param_types() const {
  return data_->param_types;
}

// Marks the connection busy for one request; refuses a second request at the same time.
class Connection::RequestGuard {
 public:
  explicit RequestGuard(Connection& c) : c_(c) {}
  // Kept apart from the constructor so that a refusal can be returned as an error value. Callers
  // have to leave when it fails.
  WireResult<void> enter() {
    if (c_.closed_) return wire_fail(kind_closed);
    if (c_.busy_) return wire_fail(kind_busy);
    c_.busy_ = true;
    entered_ = true;
    return {};
  }
  ~RequestGuard() {
    // Only a guard that got in may clear the flag. Without this test, a refused second request
    // would mark the connection free while the first is still reading.
    if (entered_) c_.busy_ = false;
  }
  RequestGuard(const RequestGuard&) = delete;
  RequestGuard& operator=(const RequestGuard&) = delete;

 private:
  Connection& c_;
  bool entered_ = false;
};

// ---------------------------------------------------------------------------------------------
// Construction and start-up

Connection::Connection(Private, std::unique_ptr<ByteStream> stream, asio::any_io_executor executor)
    : stream_(std::move(stream)),
      executor_(std::move(executor)),
      to_close_(std::make_shared<std::vector<std::string>>()) {}

// Sends no Terminate: that needs close(), which has to be awaited.
Connection::~Connection() = default;

bool Connection::is_tls() const {
  return stream_ && stream_->is_tls();
}

std::optional<std::string_view> Connection::parameter(std::string_view name) const {
  auto it = params_.find(name);
  if (it == params_.end()) return std::nullopt;
  // The view points into params_, and a later ParameterStatus for the same name replaces that
  // text, so copy the value to keep it across requests.
  return std::string_view(it->second);
}

// Everything is copied into the target, since the cancel may run on after the connection is gone.
// A connection made by start has no endpoint, and its cancels end as NotSent.
CancelTarget Connection::cancel_target() const {
  CancelTarget t;
  t.endpoint = endpoint_;
  t.key = key_;
  t.host = host_;
  if (is_tls()) {
    t.tls_factory = tls_factory_;
    // Never in clear text for a TLS connection: without its TLS layer there is no cancel.
    if (!t.tls_factory) t.endpoint.reset();
  }
  return t;
}

bool Connection::standard_conforming_strings() const {
  auto v = parameter("standard_conforming_strings");
  // A parameter the server has not reported counts as off, which is the answer that promises
  // nothing about how backslashes are read.
  return v && *v == "on";
}

bool Connection::client_encoding_utf8() const {
  auto v = parameter("client_encoding");
  return v && (*v == "UTF8" || *v == "UNICODE");
}

bool Connection::client_encoding_ascii_safe() const {
  // The server-side encodings, as the server names them; an encoding not listed (a client-only
  // one, or one this list does not know) counts as unsafe.
  static constexpr std::string_view kAsciiSafe[] = {
      "SQL_ASCII",     "EUC_JP",  "EUC_CN",  "EUC_KR",  "EUC_TW",     "EUC_JIS_2004", "UTF8",
      "MULE_INTERNAL", "LATIN1",  "LATIN2",  "LATIN3",  "LATIN4",     "LATIN5",       "LATIN6",
      "LATIN7",        "LATIN8",  "LATIN9",  "LATIN10", "WIN1256",    "WIN1258",      "WIN866",
      "WIN874",        "KOI8R",   "WIN1251", "WIN1252", "ISO_8859_5", "ISO_8859_6",   "ISO_8859_7",
      "ISO_8859_8",    "WIN1250", "WIN1253", "WIN1254", "WIN1255",    "WIN1257",      "KOI8U"};
  if (client_encoding_utf8()) return true;
  auto v = parameter("client_encoding");
  return v && std::ranges::find(kAsciiSafe, *v) != std::end(kAsciiSafe);
}

asio::awaitable<WireResult<std::unique_ptr<Connection>>> Connection::connect(ConnectConfig config) {
  // The connector is made before the network is touched: a host text that is no server name
  // fails here, also when the server would turn out to have no TLS.
  std::unique_ptr<TlsConnector> connector;
  if (config.tls != TlsPolicy::None) {
    if (!config.tls_factory) {
      co_return wire_fail(kind_tls, std::string("no TLS connector configured"));
    }
    auto c = config.tls_factory->make_connector(config.host);
    if (!c) co_return wire_fail(kind_tls, c.error());
    connector = std::move(*c);
  }

  auto socket = co_await net::connect_tcp(config.host, config.port, config.connect_timeout);
  if (!socket) co_return wire_fail(kind_connect, socket.error().message);
  // The address is read now because the socket is moved away below. A failure here does not fail
  // the connect; it only leaves the connection without an address for cancels.
  std::error_code endpoint_error;
  const auto endpoint = socket->remote_endpoint(endpoint_error);

  auto ex = co_await asio::this_coro::executor;
  // Both results start out as a timeout and are overwritten as the steps finish, so a step that
  // was cut off or not reached still holds an error.
  WireResult<std::unique_ptr<ByteStream>> stream = wire_fail(kind_timeout);
  WireResult<void> started = wire_fail(kind_timeout);
  std::unique_ptr<Connection> conn;
  // One time limit covers the TLS request, the handshake and authentication.
  auto limit = config.startup_timeout;
  // The lambda is a named local on purpose: its coroutine reaches the captures through the lambda
  // object, which therefore has to live until complete_within returns.
  auto whole = [&]() -> asio::awaitable<void> {
    co_await negotiate(std::move(*socket), connector.get(), config, stream);
    if (!stream) co_return;
    conn = std::make_unique<Connection>(Private{}, std::move(*stream), ex);
    co_await conn->run_startup(config, started);
  };
  bool in_time = co_await net::complete_within(whole(), limit);
  // run_startup wipes the password itself, but it is not reached when negotiation fails and may be
  // cut off by the limit, so it is wiped here for those paths.
  if (config.password) config.password->wipe();
  if (!in_time) co_return wire_fail(kind_timeout);
  // The stream error has to be tested before started: when negotiation failed, start-up did not
  // run and started still holds its preset timeout.
  if (!stream) co_return std::unexpected(stream.error());
  if (!started) co_return std::unexpected(started.error());
  // A cancel goes to the very address this connection reached, as this connection went.
  if (!endpoint_error) conn->endpoint_ = endpoint;
  conn->host_ = config.host;
  // The session may be in clear text although a factory was configured, when the policy allows
  // that and the server declined. Cancels then go in clear text too, so no factory is kept.
  if (conn->is_tls()) conn->tls_factory_ = config.tls_factory;
  co_return std::move(conn);
}

asio::awaitable<WireResult<std::unique_ptr<Connection>>> Connection::start(
    std::unique_ptr<ByteStream> stream, ConnectConfig config) {
  auto ex = co_await asio::this_coro::executor;
  auto conn = std::make_unique<Connection>(Private{}, std::move(stream), ex);
  WireResult<void> started = wire_fail(kind_timeout);
  bool in_time =
      co_await net::complete_within(conn->run_startup(config, started), config.startup_timeout);
  if (config.password) config.password->wipe();
  if (!in_time) co_return wire_fail(kind_timeout);
  if (!started) co_return std::unexpected(started.error());
  co_return std::move(conn);
}

// The result goes through out, which the caller has preset with an error. On success it holds
// either the plain socket or the TLS session, ready for the start-up message.
asio::awaitable<void> Connection::negotiate(asio::ip::tcp::socket socket, TlsConnector* connector,
                                            ConnectConfig& config,
                                            WireResult<std::unique_ptr<ByteStream>>& out) {
  if (config.tls == TlsPolicy::None) {
    out = std::make_unique<PlainStream>(std::move(socket));
    co_return;
  }
  // The TLS request goes out before the start-up message, while the socket is still in clear text;
  // the server answers it with one bare byte instead of a normal message.
  Bytes req;
  frontend::ssl_request(req);
  auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(req), kTuple);
  (void)wn;
  if (wec) {
    out = wire_fail(kind_io, net::error_text(wec));
    co_return;
  }
  // Exactly one byte: anything the server sent after it belongs to the TLS handshake and must
  // not be taken as protocol data.
  std::uint8_t answer = 0;
  auto [rec, rn] = co_await asio::async_read(socket, asio::buffer(&answer, 1), kTuple);
  (void)rn;
  if (rec) {
    // A server that hangs up instead of answering is reported as closed, and other read failures
    // as I/O errors with their text.
    out =
        rec == asio::error::eof ? wire_fail(kind_closed) : wire_fail(kind_io, net::error_text(rec));
    co_return;
  }
  if (answer == 'S') {
    auto tls = co_await connector->connect(std::move(socket));
    if (!tls) {
      out = wire_fail(kind_tls, tls.error());
    } else {
      out = std::move(*tls);
    }
    co_return;
  }
  if (answer == 'N') {
    if (config.tls == TlsPolicy::Require) {
      out = wire_fail(kind_tls, std::string("server does not support TLS"));
    } else {
      // After declining, the server waits for the start-up message on the same connection, so the
      // socket is used on as it is.
      out = std::make_unique<PlainStream>(std::move(socket));
    }
    co_return;
  }
  out = wire_fail(kind_protocol, "unexpected answer " + describe_type(static_cast<char>(answer)) +
                                     " to the TLS request");
}

// Sends the start-up message, authenticates, and then reads until the first ReadyForQuery.
// ParameterStatus and notices on the way are taken in by next, so the loop has only the key, the
// ready message and errors to handle.
asio::awaitable<void> Connection::run_startup(ConnectConfig& config, WireResult<void>& out) {
  const std::pair<std::string_view, std::string_view> params[] = {
      {"client_encoding", "UTF8"},
      {"user", config.user},
      {"database", config.database},
  };
  Bytes msg;
  // Encoding can fail only before a byte has been sent. The session is still marked closed,
  // because without start-up no request could work on it.
  if (!frontend::startup(msg, params)) {
    out = wire_fail(kind_encode,
                    std::string("user or database name holds a NUL byte or is too long"));
    closed_ = true;
    co_return;
  }
  if (auto w = co_await write(msg); !w) {
    out = std::unexpected(w.error());
    co_return;
  }
  auto auth = co_await authenticate(config);
  // Authentication has ended, one way or the other: the password goes now.
  if (config.password) config.password->wipe();
  if (!auth) {
    out = std::unexpected(auth.error());
    co_return;
  }
  for (;;) {
    auto m = co_await next();
    if (!m) {
      out = std::unexpected(m.error());
      co_return;
    }
    switch (m->type) {
      case 'K': {
        BodyReader r(m->body);
        auto pid = r.i32();
        auto secret = r.i32();
        // Both numbers must be present and nothing may follow them; key_ is set only from a
        // complete pair and is what a later cancel sends.
        if (!pid || !secret || !r.at_end()) {
          out = std::unexpected(protocol_error("malformed BackendKeyData"));
          co_return;
        }
        key_ = BackendKeyData{*pid, *secret};
        break;
      }
      case 'Z':
        out = on_ready(*m);
        co_return;
      case 'E': {
        auto e = on_server_error(m->body);
        closed_ = true;  // an error during start-up always ends the session
        out = std::unexpected(std::move(e));
        co_return;
      }
      default:
        out = std::unexpected(
            protocol_error("message " + describe_type(m->type) + " during start-up"));
        co_return;
    }
  }
}

// Answers the server's requests until AuthenticationOk, code 0. A password answer is only sent
// here; the verdict arrives as the next message, which the next turn of the loop reads.
asio::awaitable<WireResult<void>> Connection::authenticate(ConnectConfig& config) {
  for (;;) {
    auto m = co_await next();
    if (!m) co_return std::unexpected(m.error());
    if (m->type == 'E') {
      auto e = on_server_error(m->body);
      // Set whatever the severity says: after an error at this point the server does not go on to
      // ReadyForQuery.
      closed_ = true;
      co_return std::unexpected(std::move(e));
    }
    if (m->type == 'v') {
      // NegotiateProtocolVersion: the server supports an older minor version or not all the
      // options we sent (we send none); 3.0 goes on.
      continue;
    }
    if (m->type != 'R') {
      co_return std::unexpected(
          protocol_error("message " + describe_type(m->type) + " during authentication"));
    }
    BodyReader r(m->body);
    auto code = r.i32();
    if (!code) co_return std::unexpected(protocol_error("malformed authentication request"));
    switch (*code) {
      case 0:
        if (!r.at_end()) co_return std::unexpected(protocol_error("malformed AuthenticationOk"));
        co_return WireResult<void>{};
      case 3: {  // clear-text password
        if (!config.password)
          co_return wire_fail(kind_authentication, std::string("password missing"));
        std::string_view pw = config.password->view();
        if (pw.find('\0') != std::string_view::npos) {
          co_return wire_fail(kind_authentication, std::string("password holds a NUL byte"));
        }
        Bytes out;
        // Room is reserved up front because a growing vector would leave earlier copies of the
        // password in freed memory, where wipe_bytes cannot reach them.
        out.reserve(frontend::password_message_size(pw.size()));
        out.push_back('p');
        // The length counts itself and the closing NUL but not the type byte: for "abc" it is 4 +
        // 3 + 1 = 8, with 9 bytes on the wire.
        append_be32(out, static_cast<std::uint32_t>(4 + pw.size() + 1));
        out.insert(out.end(), pw.begin(), pw.end());
        out.push_back(0);
        auto w = co_await write(out);
        // Wiped before the result is looked at, so a failed write leaves no password behind
        // either.
        wipe_bytes(out);
        if (!w) co_return std::unexpected(w.error());
        auth_method_ = "password";
        break;
      }
      case 5: {  // MD5
        auto salt = r.bytes(4);
        if (!salt || !r.at_end())
          co_return std::unexpected(protocol_error("malformed MD5 request"));
        if (!config.password)
          co_return wire_fail(kind_authentication, std::string("password missing"));
        // The salt still points into the read buffer. That holds because it is hashed before
        // anything more is read.
        SecretBuffer hashed = md5_password(config.password->view(), config.user, *salt);
        if (hashed.empty())
          co_return wire_fail(kind_authentication, std::string("MD5 unavailable"));
        Bytes out;
        out.reserve(frontend::password_message_size(hashed.size()));
        out.push_back('p');
        append_be32(out, static_cast<std::uint32_t>(4 + hashed.size() + 1));
        out.insert(out.end(), hashed.view().begin(), hashed.view().end());
        out.push_back(0);
        auto w = co_await write(out);
        wipe_bytes(out);
        if (!w) co_return std::unexpected(w.error());
        auth_method_ = "md5";
        break;
      }
      case 10: {  // SASL
        std::vector<std::string_view> mechanisms;
        for (;;) {
          auto mech = r.cstr();
          if (!mech) co_return std::unexpected(protocol_error("malformed SASL mechanism list"));
          // An empty name ends the list, and the body must end with it.
          if (mech->empty()) break;
          mechanisms.push_back(*mech);
        }
        if (!r.at_end()) co_return std::unexpected(protocol_error("malformed SASL mechanism list"));
        if (!config.password)
          co_return wire_fail(kind_authentication, std::string("password missing"));
        // The mechanism names point into the read buffer, which the exchange reuses: copy.
        std::vector<std::string> names(mechanisms.begin(), mechanisms.end());
        std::vector<std::string_view> views(names.begin(), names.end());
        // scram returns once the server's signature has been checked. AuthenticationOk still
        // follows and is read by the next turn of the loop.
        auto s = co_await scram(views, config.password->view(), config.max_scram_iterations);
        if (!s) co_return std::unexpected(s.error());
        break;
      }
      case 2:
      case 6:
      case 7:
      case 8:
      case 9:
        // These codes are known methods that this client does not speak, so they count as an
        // authentication failure, while an unknown code below counts as a broken protocol.
        co_return wire_fail(kind_authentication, "unsupported authentication method (request " +
                                                     std::to_string(*code) + ")");
      default:
        co_return std::unexpected(
            protocol_error("authentication request " + std::to_string(*code)));
    }
  }
}

// Runs the exchange in four messages: our first, the server's first, our final with the proof, and
// the server's final with its signature. The password is used only inside client_final, and the
// views passed in must stay valid until then.
asio::awaitable<WireResult<void>> Connection::scram(std::span<const std::string_view> mechanisms,
                                                    std::string_view password,
                                                    std::uint32_t max_iterations) {
  auto client = ScramClient::choose(mechanisms, stream_->channel_binding());
  if (!client) {
    std::string list;
    for (auto m : mechanisms) list += (list.empty() ? "" : ", ") + std::string(m);
    co_return wire_fail(kind_authentication, "no supported SASL mechanism among: " + list);
  }
  std::string first = client->client_first();
  std::string_view mech = client->mechanism();
  auth_method_ = std::string(mech);
  Bytes out;
  out.push_back('p');
  // The length covers itself, the mechanism name with its NUL, a 4-byte size and the first
  // message. For SCRAM-SHA-256 with "n,,n=,r=" and a 24-character nonce that is 4 + 13 + 1 + 4 +
  // 32 = 54.
  append_be32(out, static_cast<std::uint32_t>(4 + mech.size() + 1 + 4 + first.size()));
  out.insert(out.end(), mech.begin(), mech.end());
  out.push_back(0);
  append_be32(out, static_cast<std::uint32_t>(first.size()));
  out.insert(out.end(), first.begin(), first.end());
  if (auto w = co_await write(out); !w) co_return std::unexpected(w.error());

  // AuthenticationSASLContinue with server-first-message.
  auto expect_sasl = [this](std::int32_t want) -> asio::awaitable<WireResult<std::string>> {
    auto m = co_await next();
    if (!m) co_return std::unexpected(m.error());
    if (m->type == 'E') {
      auto e = on_server_error(m->body);
      closed_ = true;
      co_return std::unexpected(std::move(e));
    }
    BodyReader r(m->body);
    auto code = r.i32();
    if (m->type == 'R' && code && *code == 0) {
      // A server that skips its final message never proves that it knows the password.
      closed_ = true;
      co_return wire_fail(kind_authentication,
                          std::string("server ended SCRAM authentication without proof"));
    }
    if (m->type != 'R' || !code || *code != want) {
      co_return std::unexpected(protocol_error(want == 11
                                                   ? "expected the SCRAM server-first-message"
                                                   : "expected the SCRAM server-final-message"));
    }
    auto rest = r.rest();
    // Copied, because the text lies in the read buffer and is still needed after later reads.
    co_return std::string(reinterpret_cast<const char*>(rest.data()), rest.size());
  };

  auto server_first = co_await expect_sasl(11);
  if (!server_first) co_return std::unexpected(server_first.error());
  auto final_msg = client->client_final(*server_first, password, max_iterations);
  if (!final_msg) co_return wire_fail(kind_authentication, final_msg.error());
  {
    Bytes msg;
    msg.reserve(frontend::sasl_response_size(final_msg->size()));
    msg.push_back('p');
    // The response is the raw payload: there is no closing NUL as in a password message and no
    // inner size as in the first SASL message.
    append_be32(msg, static_cast<std::uint32_t>(4 + final_msg->size()));
    msg.insert(msg.end(), final_msg->view().begin(), final_msg->view().end());
    // From here the proof exists only in msg, which is wiped after the write whether or not that
    // succeeded.
    final_msg->wipe();
    auto w = co_await write(msg);
    wipe_bytes(msg);
    if (!w) co_return std::unexpected(w.error());
  }
  auto server_final = co_await expect_sasl(12);
  if (!server_final) co_return std::unexpected(server_final.error());
  // The server's signature is checked before success is reported. A mismatch ends the session even
  // if the server accepted our proof.
  if (auto v = client->verify_server_final(*server_final); !v) {
    closed_ = true;
    co_return wire_fail(kind_authentication, v.error());
  }
  co_return WireResult<void>{};
}

// ---------------------------------------------------------------------------------------------
// Reading and writing

WireError Connection::fail_closed(WireError e) {
  closed_ = true;
  return e;
}

WireError Connection::protocol_error(std::string what) {
  return fail_closed(WireError::client(kind_protocol, std::move(what)));
}

// An ordinary statement error leaves the session open and ReadyForQuery still to come, while a
// fatal or unreadable one sets closed_. Callers test closed_ afterwards to know whether to read
// on.
WireError Connection::on_server_error(std::span<const std::uint8_t> body) {
  auto e = parse_error_fields(body);
  if (!e) return protocol_error("malformed ErrorResponse");
  if (e->ends_session()) closed_ = true;
  return WireError::from_server(std::move(*e));
}

// Has three outcomes: an error for a bad header, an empty optional when more bytes are needed, or
// one message taken off the buffer. Taking it only moves rstart_; the bytes stay in place until
// fill shifts or reallocates them.
WireResult<std::optional<Connection::Message>> Connection::take_buffered() {
  std::size_t avail = rend_ - rstart_;
  if (avail < 5) return std::optional<Message>{};
  const std::uint8_t* p = rbuf_.data() + rstart_;
  char type = static_cast<char>(p[0]);
  std::uint32_t len = load_be32(p + 1);
  std::size_t limit = is_long_message(type) ? kMaxLongBody : kMaxShortBody;
  // The length counts itself but not the type byte, so 4 is the least. It is checked as soon as
  // the header is there, before waiting for the body. A CommandComplete for "SELECT 1" announces 4
  // + 9 = 13 and takes 14 bytes.
  if (len < 4 || len - 4 > limit) {
    return std::unexpected(
        protocol_error("message " + describe_type(type) + " with length " + std::to_string(len)));
  }
  if (avail < 1 + std::size_t{len}) return std::optional<Message>{};
  Message m{type, std::span<const std::uint8_t>(p + 5, len - 4)};
  rstart_ += 1 + std::size_t{len};
  return std::optional<Message>{m};
}

// Makes one read, for when take_buffered found no complete message. One read may bring less than a
// message or several of them, so callers go back to take_buffered afterwards.
asio::awaitable<WireResult<void>> Connection::fill() {
  // How many bytes the message at rstart_ needs in all.
  std::size_t need = 5;
  if (rend_ - rstart_ >= 5) need = 1 + std::size_t{load_be32(rbuf_.data() + rstart_ + 1)};
  // The remainder moves to the front only when it is empty or the message cannot fit behind
  // rstart_. In a buffer of 131072 bytes with 72 left at 131000 and 200 needed, those 72 move to
  // the start and the rest of the buffer becomes free.
  if (rstart_ > 0 && (rstart_ == rend_ || rbuf_.size() - rstart_ < need)) {
    std::memmove(rbuf_.data(), rbuf_.data() + rstart_, rend_ - rstart_);
    rend_ -= rstart_;
    rstart_ = 0;
  }
  if (rend_ == rbuf_.size()) {
    // Grow only when full and at most double, so that memory follows what arrived, not what a
    // length field announced.
    rbuf_.resize(std::max(kInitialBuffer, rbuf_.size() * 2));
  }
  auto n = co_await stream_->read_some(
      std::span<std::uint8_t>(rbuf_.data() + rend_, rbuf_.size() - rend_));
  if (!n) {
    // A read failure is final for the session. An orderly close gets its own kind, so callers can
    // tell it from a transport error.
    if (n.error().closed) co_return std::unexpected(fail_closed(WireError::client(kind_closed)));
    co_return std::unexpected(fail_closed(WireError::client(kind_io, n.error().text)));
  }
  rend_ += *n;
  co_return WireResult<void>{};
}

asio::awaitable<WireResult<Connection::Message>> Connection::next_raw() {
  for (;;) {
    auto m = take_buffered();
    if (!m) co_return std::unexpected(m.error());
    if (*m) co_return **m;
    auto f = co_await fill();
    if (!f) co_return std::unexpected(f.error());
  }
}

// Takes in the messages that the server may send at any moment, also in the middle of an answer,
// and returns true when the caller should just read on. The notice handler is called right here,
// while the request is under way.
bool Connection::handle_async(const Message& m) {
  switch (m.type) {
    case 'N':
      if (notice_handler_) {
        if (auto n = parse_error_fields(m.body)) notice_handler_(*n);
      }
      return true;
    case 'S': {
      BodyReader r(m.body);
      auto name = r.cstr();
      auto value = r.cstr();
      // Stored during any request, so a SET that the server reports shows in parameter() at once.
      // A malformed report is dropped without ending the session.
      if (name && value && r.at_end()) params_[std::string(*name)] = std::string(*value);
      return true;
    }
    case 'A':
      return true;  // LISTEN is not used; notifications are dropped
    default:
      return false;
  }
}

// The reading loops use this in place of next_raw, so their switches need no cases for notices,
// parameter reports and notifications.
asio::awaitable<WireResult<Connection::Message>> Connection::next() {
  for (;;) {
    auto m = co_await next_raw();
    if (!m) co_return m;
    if (!handle_async(*m)) co_return m;
  }
}

asio::awaitable<WireResult<void>> Connection::write(std::span<const std::uint8_t> bytes) {
  auto w = co_await stream_->write_all(bytes);
  // Any write failure closes the session: part of a message may already be out, and nothing sent
  // after it could be understood.
  if (!w) {
    if (w.error().closed) co_return std::unexpected(fail_closed(WireError::client(kind_closed)));
    co_return std::unexpected(fail_closed(WireError::client(kind_io, w.error().text)));
  }
  co_return WireResult<void>{};
}

// The single status byte tells where the transaction stands after the request: idle, open, or
// failed and waiting for a rollback.
WireResult<void> Connection::on_ready(const Message& m) {
  if (m.body.size() != 1) return std::unexpected(protocol_error("malformed ReadyForQuery"));
  switch (m.body[0]) {
    case 'I':
      tx_status_ = TransactionStatus::Idle;
      break;
    case 'T':
      tx_status_ = TransactionStatus::InTransaction;
      break;
    case 'E':
      tx_status_ = TransactionStatus::Failed;
      break;
    default:
      return std::unexpected(protocol_error("malformed ReadyForQuery"));
  }
  return {};
}

std::string Connection::next_statement_name() {
  // The counter only goes up, so a name is not used again and a Close still queued for an old
  // statement cannot hit a newer one.
  return "tw_s" + std::to_string(next_statement_id_++);
}

// Sends what earlier calls queued (statement closes, fire-and-forget queries) ahead of wbuf_,
// then reads and drops their answers, so that the next message read belongs to this request.
asio::awaitable<WireResult<void>> Connection::send_request() {
  // An unsettled cancel comes first, as its signal could otherwise hit the request waiting in
  // wbuf_. When settling fails that request is not sent, and wbuf_ is emptied.
  if (pending_cancel_) {
    if (auto s = co_await settle_cancel(); !s) {
      wbuf_.clear();
      co_return s;
    }
  }
  Bytes prefix;
  std::size_t answers = 0;
  if (!to_close_->empty()) {
    for (const auto& name : *to_close_) frontend::close(prefix, 'S', name);
    to_close_->clear();
    frontend::sync(prefix);
    // A single Sync ends all the closes, so they bring one ReadyForQuery together, while each
    // queued query brings its own. Three closes and two queries make 1 + 2 = 3 answers.
    ++answers;
  }
  for (const auto& q : queued_queries_) {
    if (frontend::query(prefix, q)) ++answers;
  }
  queued_queries_.clear();
  if (!prefix.empty()) {
    // The queued work and the new request go out in one write, which saves a round trip and keeps
    // the queued work ahead.
    prefix.insert(prefix.end(), wbuf_.begin(), wbuf_.end());
    wbuf_.swap(prefix);
  }
  auto w = co_await write(wbuf_);
  wbuf_.clear();
  if (!w) co_return w;
  // Added to, not set: send_queued may have left answers that are still unread, and those arrive
  // first.
  pending_answers_ += answers;
  while (pending_answers_ > 0) {
    auto d = co_await drain_one();
    if (!d) co_return d;
    --pending_answers_;
  }
  co_return WireResult<void>{};
}

// Reads up to and including one ReadyForQuery, which is one unit of pending_answers_. The caller
// does the counting down.
asio::awaitable<WireResult<void>> Connection::drain_one() {
  for (;;) {
    auto m = co_await next();
    if (!m) co_return std::unexpected(m.error());
    switch (m->type) {
      case 'Z':
        co_return on_ready(*m);
      case 'E': {
        auto e = on_server_error(m->body);
        // After a fatal error no ReadyForQuery follows, so reading on would only wait for the end
        // of the stream.
        if (closed_) co_return std::unexpected(std::move(e));
        break;  // the answer to a dropped request: its failure is nobody's business now
      }
      case '1':
      case '2':
      case '3':
      case 'C':
      case 'D':
      case 'I':
      case 'n':
      case 's':
      case 'T':
      case 't':
        break;
      default:
        co_return std::unexpected(protocol_error("message " + describe_type(m->type) +
                                                 " in the answer to a dropped request"));
    }
  }
}

// Skips to ReadyForQuery so that the connection can be used again, then hands back the given
// error, or a later one that ended the session. Every return path holds an error, which is why
// callers take .error() without testing.
asio::awaitable<WireResult<void>> Connection::finish_after_error(const WireError& e) {
  if (closed_) co_return std::unexpected(e);
  for (;;) {
    auto m = co_await next();
    if (!m) co_return std::unexpected(m.error());
    if (m->type == 'Z') {
      if (auto r = on_ready(*m); !r) co_return r;
      co_return std::unexpected(e);
    }
    // Anything else after an error until ReadyForQuery is dropped (a CopyData tail, ...).
    if (m->type == 'E') {
      auto again = on_server_error(m->body);
      if (closed_) co_return std::unexpected(std::move(again));
    }
  }
}

// Fills cells_ with the place of each value in the body; the vector is reused from row to row. For
// "ab" and a NULL the body is 00 02, 00 00 00 02, 61 62, ff ff ff ff, and the cells become offset
// 6 length 2 and offset 12 length -1.
WireResult<void> Connection::parse_data_row(const Message& m, std::size_t columns) {
  const std::uint8_t* p = m.body.data();
  std::size_t size = m.body.size();
  if (size < 2) return std::unexpected(protocol_error("malformed DataRow"));
  std::size_t count = load_be16(p);
  if (count != columns) {
    return std::unexpected(protocol_error("DataRow with " + std::to_string(count) + " values for " +
                                          std::to_string(columns) + " columns"));
  }
  cells_.resize(count);
  std::size_t pos = 2;
  for (std::size_t i = 0; i < count; ++i) {
    // pos does not pass size, as it moves only over bytes already checked, so the subtraction
    // cannot wrap.
    if (size - pos < 4) return std::unexpected(protocol_error("malformed DataRow"));
    auto len = static_cast<std::int32_t>(load_be32(p + pos));
    pos += 4;
    // -1 stands for NULL and 0 for an empty value; both take no bytes after the length.
    if (len < -1) return std::unexpected(protocol_error("malformed DataRow"));
    cells_[i].offset = static_cast<std::uint32_t>(pos);
    cells_[i].length = len;
    if (len > 0) {
      if (size - pos < static_cast<std::size_t>(len)) {
        return std::unexpected(protocol_error("malformed DataRow"));
      }
      pos += static_cast<std::size_t>(len);
    }
  }
  if (pos != size) return std::unexpected(protocol_error("malformed DataRow"));
  return {};
}

// COPY FROM STDIN is not supported: fail it, and Sync again, as the server ignores the Sync
// that arrived during copy-in.
asio::awaitable<WireResult<void>> Connection::handle_copy_in() {
  Bytes msg;
  // The server answers this with an ErrorResponse carrying the text, which the caller's loop then
  // reads like any other failed statement.
  frontend::copy_fail(msg, "COPY FROM STDIN is not supported by this client");
  frontend::sync(msg);
  co_return co_await write(msg);
}

// ---------------------------------------------------------------------------------------------
// Requests

asio::awaitable<WireResult<Connection::Described>> Connection::describe_statement(
    std::string_view sql, std::span<const std::uint32_t> param_types) {
  RequestGuard guard(*this);
  if (auto g = guard.enter(); !g) co_return std::unexpected(g.error());
  Described d;
  d.name = next_statement_name();
  wbuf_.clear();
  if (!frontend::parse(wbuf_, d.name, sql, param_types) ||
      !frontend::describe(wbuf_, 'S', d.name)) {
    wbuf_.clear();
    co_return wire_fail(kind_encode, std::string("statement text holds a NUL byte or is too long"));
  }
  frontend::sync(wbuf_);
  if (auto s = co_await send_request(); !s) co_return std::unexpected(s.error());

  bool parsed = false;
  for (;;) {
    auto m = co_await next();
    if (!m) co_return std::unexpected(m.error());
    switch (m->type) {
      case '1':
        parsed = true;
        break;
      case 't': {
        BodyReader r(m->body);
        auto n = r.i16();
        if (!n || *n < 0)
          co_return std::unexpected(protocol_error("malformed ParameterDescription"));
        for (int i = 0; i < *n; ++i) {
          auto oid = r.u32();
          if (!oid) co_return std::unexpected(protocol_error("malformed ParameterDescription"));
          d.param_oids.push_back(*oid);
        }
        if (!r.at_end())
          co_return std::unexpected(protocol_error("malformed ParameterDescription"));
        break;
      }
      case 'T': {
        BodyReader r(m->body);
        auto n = r.i16();
        if (!n || *n < 0) co_return std::unexpected(protocol_error("malformed RowDescription"));
        for (int i = 0; i < *n; ++i) {
          // A failed read fails every later one, so checking the last is enough.
          auto cname = r.cstr();
          auto table = r.u32();
          auto col = r.i16();
          auto type = r.u32();
          auto size = r.i16();
          auto mod = r.i32();
          auto format = r.i16();
          if (!format) co_return std::unexpected(protocol_error("malformed RowDescription"));
          Column c;
          c.name = std::string(*cname);
          c.table_oid = *table;
          c.column_id = *col;
          c.type_size = *size;
          c.type_modifier = *mod;
          // Only the oid is noted. Looking up an unknown type is a request of its own, which
          // cannot run while this answer is still being read, so prepare does it afterwards.
          d.column_oids.push_back(*type);
          d.columns.push_back(std::move(c));
        }
        if (!r.at_end()) co_return std::unexpected(protocol_error("malformed RowDescription"));
        break;
      }
      // NoData: the statement returns no rows, and the column list stays empty.
      case 'n':
        break;
      case 'E': {
        auto e = on_server_error(m->body);
        // The rest of the answer is read first, so after a plain SQL error the connection is ready
        // for the next request.
        co_return std::unexpected((co_await finish_after_error(e)).error());
      }
      case 'Z': {
        if (auto r = on_ready(*m); !r) co_return std::unexpected(r.error());
        if (!parsed) co_return std::unexpected(protocol_error("no ParseComplete"));
        co_return d;
      }
      default:
        co_return std::unexpected(
            protocol_error("message " + describe_type(m->type) + " in the answer to Parse"));
    }
  }
}

asio::awaitable<WireResult<Statement>> Connection::prepare(
    std::string_view sql, std::span<const std::uint32_t> param_types) {
  // prepare takes no RequestGuard itself. describe_statement gives its guard up on return, and the
  // lookups below take their own; a guard held here would make them fail as busy.
  auto d = co_await describe_statement(sql, param_types);
  if (!d) co_return std::unexpected(d.error());
  // From here on the statement exists on the server; dropping `st` closes it.
  Statement st;
  st.data_ = std::make_shared<Statement::Data>();
  st.data_->name = std::move(d->name);
  // Set before the lookups, which can fail: the early returns below then drop st, and its
  // destructor queues the Close.
  st.data_->to_close = to_close_;
  st.data_->param_types.resize(d->param_oids.size());
  // The statement and cols share one vector. The column types are filled in through cols, before
  // the statement is handed out.
  auto cols = std::make_shared<std::vector<Column>>(std::move(d->columns));
  st.data_->columns = cols;
  // Resolving may run catalog requests of its own.
  for (std::size_t i = 0; i < d->param_oids.size(); ++i) {
    auto t = co_await resolve_type(d->param_oids[i]);
    if (!t) co_return std::unexpected(t.error());
    st.data_->param_types[i] = *t;
  }
  for (std::size_t i = 0; i < d->column_oids.size(); ++i) {
    auto t = co_await resolve_type(d->column_oids[i]);
    if (!t) co_return std::unexpected(t.error());
    (*cols)[i].type = *t;
  }
  co_return st;
}

asio::awaitable<WireResult<std::uint64_t>> Connection::execute(const Statement& statement,
                                                               std::span<const Param> params) {
  std::uint64_t affected = 0;
  RowHandler drop = [](const DataRowView&) { return RowControl::Continue; };
  auto r = co_await query(statement, params, drop, 0, Format::Binary);
  if (!r) co_return std::unexpected(r.error());
  // A tag without a count, as from CREATE TABLE, gives 0.
  affected = r->affected_rows.value_or(0);
  co_return affected;
}

// A cancel running beside the request that asked for it, on the connection's executor; `done`
// is cancelled when it has finished.
struct Connection::CancelWait {
  explicit CancelWait(const asio::any_io_executor& ex)
      : done(ex, asio::steady_timer::time_point::max()) {}
  asio::steady_timer done;
  bool finished = false;
  CancelOutcome outcome = CancelOutcome::NotSent;
};

// Holds no reference to the connection: it may outlive a request that failed meanwhile.
asio::awaitable<void> Connection::run_cancel(CancelTarget target,
                                             std::chrono::steady_clock::duration delay,
                                             std::shared_ptr<CancelWait> wait) {
  if (delay.count() > 0) {
    asio::steady_timer hold(co_await asio::this_coro::executor, delay);
    auto [ec] = co_await hold.async_wait(kTuple);
    (void)ec;
  }
  wait->outcome = co_await send_cancel_request(std::move(target), kCancelLimit);
  // Set before the signal. Cancelling a timer wakes only those already waiting, so settle_cancel
  // tests this flag first and does not wait for a signal that has passed.
  wait->finished = true;
  wait->done.cancel();
}

// Binds the unnamed portal and executes it in a single batch closed by Sync. The guard covers
// sending and reading; when a row handler asks for a cancel, it is released before the answer has
// been read to its end.
asio::awaitable<WireResult<QueryOutcome>> Connection::query(const Statement& statement,
                                                            std::span<const Param> params,
                                                            const RowHandler& on_row,
                                                            std::uint32_t max_rows,
                                                            Format result_format, bool* bound_out) {
  RequestGuard guard(*this);
  if (auto g = guard.enter(); !g) co_return std::unexpected(g.error());
  if (!statement.data_) co_return wire_fail(kind_encode, std::string("statement not prepared"));
  wbuf_.clear();
  // A max_rows of 0 means no limit. With a limit the server stops after that many rows and the
  // outcome is marked suspended; no second Execute is sent for the rest.
  if (!frontend::bind(wbuf_, "", statement.name(), params, result_format) ||
      !frontend::execute(wbuf_, "", max_rows)) {
    wbuf_.clear();
    co_return wire_fail(kind_encode, std::string("parameters too long or row limit too large"));
  }
  frontend::sync(wbuf_);
  if (auto s = co_await send_request(); !s) co_return std::unexpected(s.error());

  co_return co_await read_answer(statement, on_row, bound_out);
}

asio::awaitable<WireResult<void>> Connection::settle_cancel() {
  // Moving leaves pending_cancel_ empty, so a cancel is settled once even if one of the steps
  // below fails.
  std::shared_ptr<CancelWait> cancel = std::move(pending_cancel_);
  // The rest of the cancelled answer first: a backend blocked in sending it would not see the
  // cancel before it could send on.
  while (pending_answers_ > 0) {
    if (auto d = co_await drain_one(); !d) co_return d;
    --pending_answers_;
  }
  // Then the cancel itself: the next request may go only once the cancel can no longer reach it,
  // after the server has taken it (a backend that has finished drops it before it reads its next
  // command) or when it was never sent.
  if (!cancel->finished) {
    auto [ec] = co_await cancel->done.async_wait(kTuple);
    (void)ec;
  }
  // The signal may still arrive and would strike whichever statement runs then, so the session is
  // given up. Delivered and NotSent both rule that out.
  if (cancel->outcome == CancelOutcome::Unknown) {
    co_await stream_->shutdown();
    co_return std::unexpected(fail_closed(WireError::client(kind_closed)));
  }
  co_return WireResult<void>{};
}

asio::awaitable<WireResult<QueryOutcome>> Connection::read_answer(const Statement& statement,
                                                                  const RowHandler& on_row,
                                                                  bool* bound_out) {
  // Refers into the statement's shared data, so the caller keeps the statement alive until the
  // answer has been read.
  const Columns& columns = statement.columns();
  const std::size_t ncols = columns->size();
  QueryOutcome out;
  bool bound = false;
  for (;;) {
    // Rows are taken straight from the buffer; only an empty buffer suspends.
    auto buffered = take_buffered();
    if (!buffered) co_return std::unexpected(buffered.error());
    if (!*buffered) {
      auto f = co_await fill();
      if (!f) co_return std::unexpected(f.error());
      continue;
    }
    const Message& m = **buffered;
    if (handle_async(m)) continue;
    switch (m.type) {
      case '2':
        bound = true;
        // Written at once, so the caller can tell an error in binding the parameters from one
        // during execution, also when this method returns an error.
        if (bound_out) *bound_out = true;
        break;
      case 'D': {
        if (!bound) co_return std::unexpected(protocol_error("DataRow before BindComplete"));
        // After a stop the remaining rows are read and dropped without being parsed or counted,
        // because ReadyForQuery lies behind them.
        if (out.stopped) break;
        if (auto p = parse_data_row(m, ncols); !p) co_return std::unexpected(p.error());
        ++out.rows;
        // The view points into the read buffer and cells_, so it holds only during this call; a
        // handler that keeps a row copies it with to_row.
        const RowControl control = on_row(DataRowView(columns, m.body, cells_));
        if (control == RowControl::Continue) break;
        out.stopped = true;
        if (control == RowControl::Cancel) {
          // The rows wanted are here: the request ends now, and the rest of the answer and the
          // cancel are settled before the next request.
          auto cancel = std::make_shared<CancelWait>(executor_);
          asio::co_spawn(executor_, run_cancel(cancel_target(), cancel_delay_, cancel),
                         asio::detached);
          pending_cancel_ = std::move(cancel);
          // Hands the unread rest of this answer, up to its ReadyForQuery, over to settle_cancel.
          // Without this count the next request would take these rows for its own.
          ++pending_answers_;
          out.cancelled = true;
          co_return out;
        }
        break;
      }
      case 'C': {
        BodyReader r(m.body);
        auto tag = r.cstr();
        if (!tag || !r.at_end())
          co_return std::unexpected(protocol_error("malformed CommandComplete"));
        out.command_tag = std::string(*tag);
        out.affected_rows = rows_from_tag(*tag);
        break;
      }
      case 'I':
        break;
      case 's':
        out.suspended = true;
        break;
      case 'G':
        // Reading then goes on, and the error that follows takes the 'E' branch.
        if (auto c = co_await handle_copy_in(); !c) co_return std::unexpected(c.error());
        break;
      case 'H':
      case 'd':
      case 'c':
        break;  // COPY TO STDOUT: the data is dropped like rows without a handler
      case 'E': {
        auto e = on_server_error(m.body);
        co_return std::unexpected((co_await finish_after_error(e)).error());
      }
      case 'Z': {
        if (auto r = on_ready(m); !r) co_return std::unexpected(r.error());
        co_return out;
      }
      default:
        co_return std::unexpected(
            protocol_error("message " + describe_type(m.type) + " in the answer to Execute"));
    }
  }
}

asio::awaitable<WireResult<std::vector<Row>>> Connection::query_all(const Statement& statement,
                                                                    std::span<const Param> params) {
  std::vector<Row> rows;
  // The handler copies each row, so the result stays valid after the buffer is reused, but the
  // full result is held in memory.
  RowHandler keep = [&rows](const DataRowView& row) {
    rows.push_back(row.to_row());
    return RowControl::Continue;
  };
  auto r = co_await query(statement, params, keep, 0, Format::Binary);
  if (!r) co_return std::unexpected(r.error());
  co_return rows;
}

// The text may hold several statements, and the result has one tag for each that completed. If one
// fails, the tags gathered so far are dropped and the error is returned.
asio::awaitable<WireResult<std::vector<std::string>>> Connection::simple_query(
    std::string_view sql) {
  RequestGuard guard(*this);
  if (auto g = guard.enter(); !g) co_return std::unexpected(g.error());
  wbuf_.clear();
  if (!frontend::query(wbuf_, sql)) {
    wbuf_.clear();
    co_return wire_fail(kind_encode, std::string("statement text holds a NUL byte or is too long"));
  }
  if (auto s = co_await send_request(); !s) co_return std::unexpected(s.error());
  std::vector<std::string> tags;
  std::optional<WireError> error;
  for (;;) {
    auto m = co_await next();
    if (!m) co_return std::unexpected(m.error());
    switch (m->type) {
      case 'T':
      case 'D':
      case 'I':
      case 'H':
      case 'd':
      case 'c':
        break;
      case 'C': {
        BodyReader r(m->body);
        auto tag = r.cstr();
        if (!tag || !r.at_end())
          co_return std::unexpected(protocol_error("malformed CommandComplete"));
        tags.emplace_back(*tag);
        break;
      }
      case 'G': {
        // In the simple protocol a CopyFail alone ends the copy.
        Bytes msg;
        frontend::copy_fail(msg, "COPY FROM STDIN is not supported by this client");
        if (auto w = co_await write(msg); !w) co_return std::unexpected(w.error());
        break;
      }
      case 'E': {
        auto e = on_server_error(m->body);
        if (closed_) co_return std::unexpected(std::move(e));
        // The error is kept while reading goes on to ReadyForQuery, so the next request does not
        // find the rest of this answer. The first error is the one reported.
        if (!error) error = std::move(e);
        break;
      }
      case 'Z': {
        if (auto r = on_ready(*m); !r) co_return std::unexpected(r.error());
        if (error) co_return std::unexpected(std::move(*error));
        co_return tags;
      }
      default:
        co_return std::unexpected(
            protocol_error("message " + describe_type(m->type) + " in the answer to Query"));
    }
  }
}

// Only stores the text; send_queued or the next request sends it. A text with a NUL byte is
// dropped here, as there is no caller waiting for an error.
void Connection::queue_simple_query(std::string sql) {
  if (sql.find('\0') != std::string::npos) return;
  queued_queries_.push_back(std::move(sql));
}

// Writes the queued queries without reading their answers, so the caller does not wait for the
// server. Statement closes stay queued for the next request.
asio::awaitable<void> Connection::send_queued() {
  // With a cancel pending, the text waits for the next request, which settles the cancel first.
  if (closed_ || busy_ || queued_queries_.empty() || pending_cancel_) co_return;
  // Held during the write so that no request can put its own messages on the stream at the same
  // time.
  RequestGuard guard(*this);
  if (auto g = guard.enter(); !g) co_return;
  Bytes msg;
  std::size_t answers = 0;
  for (const auto& q : queued_queries_) {
    if (frontend::query(msg, q)) ++answers;
  }
  queued_queries_.clear();
  if (auto w = co_await write(msg); !w) co_return;
  // Each query sent owes one ReadyForQuery; the next send_request reads and drops them before its
  // own answer.
  pending_answers_ += answers;
}

// Looks in the built-in types, then in this connection's cache, and asks the catalog last. Must
// not be called inside a request, because the catalog query takes the guard itself.
asio::awaitable<WireResult<TypePtr>> Connection::resolve_type(std::uint32_t oid) {
  // Nested types (an array of a domain over an enum) are resolved iteratively with a bound, so
  // that a catalog that loops cannot recurse without end.
  struct Pending {
    std::uint32_t oid;
    std::string name, schema;
    char typtype;
    char category;
    std::uint32_t inner;
  };
  if (auto t = builtin_type(oid)) co_return t;
  if (auto it = types_.find(oid); it != types_.end()) co_return it->second;

  if (!typeinfo_) {
    // The lookup statement's own columns are built-in; a server that claims otherwise gets
    // placeholders instead of a lookup within the lookup.
    if (preparing_typeinfo_) {
      // The placeholder is named by its number and is not put into types_, so a later call can
      // still resolve the oid properly.
      co_return std::make_shared<const PgType>(
          PgType{oid, std::to_string(oid), "", TypeKind::Simple, nullptr});
    }
    preparing_typeinfo_ = true;
    static constexpr std::uint32_t kOidParam[] = {oid::kOid};
    auto st = co_await prepare(
        "SELECT t.typname, n.nspname, t.typtype, t.typcategory, t.typelem, t.typbasetype, "
        "r.rngsubtype, mr.rngtypid "
        "FROM pg_catalog.pg_type t "
        "JOIN pg_catalog.pg_namespace n ON n.oid = t.typnamespace "
        "LEFT JOIN pg_catalog.pg_range r ON r.rngtypid = t.oid "
        "LEFT JOIN pg_catalog.pg_range mr ON mr.rngmultitypid = t.oid "
        "WHERE t.oid = $1",
        kOidParam);
    // Reset before the error check, so that after a failure the next call tries to prepare the
    // lookup again.
    preparing_typeinfo_ = false;
    if (!st) co_return std::unexpected(st.error());
    typeinfo_ = std::move(*st);
  }

  // Holds the types from the outside in: for an array over a domain over an enum the entries are
  // array, domain, enum. Each entry's inner oid names the next one.
  std::vector<Pending> chain;
  std::uint32_t current = oid;
  for (int depth = 0;; ++depth) {
    if (depth >= kMaxTypeDepth) break;
    // The parameter is sent in binary, as four bytes with the highest first: oid 16385 goes out as
    // 00 00 40 01.
    std::uint8_t be[4] = {
        static_cast<std::uint8_t>(current >> 24), static_cast<std::uint8_t>(current >> 16),
        static_cast<std::uint8_t>(current >> 8), static_cast<std::uint8_t>(current)};
    Param p{std::string_view(reinterpret_cast<const char*>(be), 4), Format::Binary};
    auto rows = co_await query_all(*typeinfo_, std::span<const Param>(&p, 1));
    if (!rows) co_return std::unexpected(rows.error());
    // These values stand when the catalog has no such row: the type is named by its number and
    // ends up as a simple type without an inner one, so an unknown oid does not fail the
    // statement.
    Pending pend{current, std::to_string(current), "", 'b', 'U', 0};
    if (rows->size() == 1 && (*rows)[0].size() == 8) {
      const Row& row = (*rows)[0];
      auto text = [&](std::size_t i) {
        auto v = row.raw(i);
        return v ? std::string(reinterpret_cast<const char*>(v->data()), v->size()) : std::string();
      };
      auto chr = [&](std::size_t i) {
        auto v = row.raw(i);
        return v && v->size() == 1 ? static_cast<char>((*v)[0]) : '\0';
      };
      auto oidv = [&](std::size_t i) -> std::uint32_t {
        auto v = row.raw(i);
        // The outer joins give NULL where a type is no range or multirange; that becomes 0, which
        // means no inner type.
        return v && v->size() == 4 ? load_be32(v->data()) : 0;
      };
      pend.name = text(0);
      pend.schema = text(1);
      pend.typtype = chr(2);
      pend.category = chr(3);
      // Which column names the inner type depends on the kind: 5 is a domain's base type, 6 a
      // range's subtype, 7 a multirange's range, and 4 an array's element.
      switch (pend.typtype) {
        case 'd':
          pend.inner = oidv(5);
          break;
        case 'r':
          pend.inner = oidv(6);
          break;
        case 'm':
          pend.inner = oidv(7);
          break;
        case 'b':
          // Some types that are no arrays, such as point, also have an element type in the
          // catalog, so the category has to confirm it.
          pend.inner = pend.category == 'A' ? oidv(4) : 0;
          break;
        default:
          pend.inner = 0;
          break;
      }
    }
    chain.push_back(std::move(pend));
    std::uint32_t inner = chain.back().inner;
    // Stops at a type that needs no further query: there is no inner one, or it is built in or
    // cached.
    if (inner == 0 || builtin_type(inner) || types_.count(inner) != 0) break;
    bool seen =
        std::any_of(chain.begin(), chain.end(), [&](const Pending& x) { return x.oid == inner; });
    if (seen) break;
    current = inner;
  }

  // Build from the innermost outwards.
  TypePtr built;
  // Going backwards, each inner type is already in types_ when the type around it looks for it.
  // Where the walk ended at the depth limit or at a loop, the inner type is not found and its
  // pointer stays null.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    TypePtr inner;
    if (it->inner != 0) {
      if (auto b = builtin_type(it->inner)) {
        inner = b;
      } else if (auto c = types_.find(it->inner); c != types_.end()) {
        inner = c->second;
      }
    }
    TypeKind kind = TypeKind::Simple;
    switch (it->typtype) {
      case 'e':
        kind = TypeKind::Enum;
        break;
      case 'p':
        kind = TypeKind::Pseudo;
        break;
      case 'd':
        kind = TypeKind::Domain;
        break;
      case 'r':
        kind = TypeKind::Range;
        break;
      case 'm':
        kind = TypeKind::Multirange;
        break;
      case 'c':
        kind = TypeKind::Composite;
        break;
      default:
        // A base type has a nonzero inner oid only if the category said array, so this test is
        // enough to tell the two apart.
        kind = it->inner != 0 ? TypeKind::Array : TypeKind::Simple;
        break;
    }
    built = std::make_shared<const PgType>(PgType{it->oid, it->name, it->schema, kind, inner});
    // Every type of the chain is cached, not just the one asked for, and stays so for the life of
    // the connection; a type altered later on the server keeps its first description here.
    types_[it->oid] = built;
  }
  // The oid asked for is the first entry of the chain and so the last one built, which means at()
  // finds it.
  co_return types_.at(oid);
}

asio::awaitable<void> Connection::close() {
  // A cancel still under way goes on by itself: the statement it stops would otherwise run until
  // the server notices that the client has gone, and it can reach no other session.
  pending_cancel_.reset();
  if (closed_ || !stream_) co_return;
  // Set before the first wait, so no request can start while the goodbye is being sent, and a
  // second close returns at once.
  closed_ = true;
  Bytes msg;
  frontend::terminate(msg);
  // The result is ignored because the stream is shut down next in either case.
  auto w = co_await stream_->write_all(msg);
  (void)w;
  co_await stream_->shutdown();
}

}  // namespace tw::postgres::wire
