/*
 * Opens a separate connection to ask the server to stop one backend's work, and reports how far
 * that got. exchange goes through connect, optional TLS, request and wait, and notes its progress
 * in a Stage owned by send_cancel_request. That variable outlives exchange, so the outcome can be
 * told even when the time limit cuts the work off halfway.
 */
#include "cancel.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "connection.hpp"
#include "stream.hpp"
#include "tw/net/connect.hpp"

namespace tw::postgres::wire {
namespace {

// Where the exchange got to; what it means for the outcome is decided by the caller.
enum class Stage : std::uint8_t { Connecting, Sending, Waiting, Closed };

asio::awaitable<void> exchange(const CancelTarget& target, Stage& stage) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(ex);
  auto [cec] = co_await socket.async_connect(*target.endpoint, kTuple);
  // This and the other early returns before the request is written leave stage at Connecting,
  // which the caller reports as NotSent.
  if (cec) co_return;

  std::unique_ptr<ByteStream> stream;
  if (target.tls_factory) {
    auto connector = target.tls_factory->make_connector(target.host);
    if (!connector) co_return;
    Bytes req;
    frontend::ssl_request(req);
    auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(req), kTuple);
    (void)wn;
    std::uint8_t answer = 0;
    if (wec) co_return;
    auto [rec, rn] = co_await asio::async_read(socket, asio::buffer(&answer, 1), kTuple);
    (void)rn;
    // A server that now declines TLS does not get the key in clear text.
    if (rec || answer != 'S') co_return;
    auto tls = co_await (*connector)->connect(std::move(socket));
    if (!tls) co_return;
    stream = std::move(*tls);
  } else {
    stream = std::make_unique<PlainStream>(std::move(socket));
  }

  Bytes msg;
  frontend::cancel_request(msg, target.key);
  // Set before the write, not after it: a write that fails or is cut off may already have put the
  // request on the wire, and that must count as Unknown.
  stage = Stage::Sending;
  if (auto w = co_await stream->write_all(msg); !w) co_return;
  stage = Stage::Waiting;
  // The server answers nothing; any end of the stream is its close.
  std::uint8_t sink[64];
  for (;;) {
    auto r = co_await stream->read_some(sink);
    if (!r) break;
  }
  // Set before the shutdown, so a limit that runs out during the shutdown still yields Delivered.
  stage = Stage::Closed;
  co_await stream->shutdown();
}

}  // namespace

namespace frontend {
void cancel_request(Bytes& out, const BackendKeyData& key) {
  // The message has no type byte. Its length counts itself: four fields of 4 bytes make 16.
  append_be32(out, 16);
  append_be32(out, static_cast<std::uint32_t>(kCancelRequestCode));
  append_be32(out, static_cast<std::uint32_t>(key.process_id));
  append_be32(out, static_cast<std::uint32_t>(key.secret_key));
}
}  // namespace frontend

asio::awaitable<CancelOutcome> send_cancel_request(CancelTarget target,
                                                   std::chrono::steady_clock::duration limit) {
  if (!target.endpoint) co_return CancelOutcome::NotSent;
  Stage stage = Stage::Connecting;
  // Whether the limit was met is not looked at, since stage says more: a timeout while connecting
  // is still NotSent.
  co_await net::complete_within(exchange(target, stage), limit);
  switch (stage) {
    case Stage::Connecting:
      co_return CancelOutcome::NotSent;
    case Stage::Closed:
      co_return CancelOutcome::Delivered;
    case Stage::Sending:
    case Stage::Waiting:
      break;
  }
  co_return CancelOutcome::Unknown;
}

}  // namespace tw::postgres::wire
